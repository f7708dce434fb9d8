// Free functions the application core, the screens and the platform services share. None keeps
// state between calls.
#pragma once

#include "sdk/qora_enums.h"

#include <QString>
#include <QStringList>

namespace utils {

// ---- patterns ----
// True when the whole trimmed value matches the pattern as a regular expression; false when the
// trimmed value or the trimmed pattern is empty, or the pattern is not a valid expression. The
// pattern is anchored as a group, so every alternative of "a|b" must match the whole value.
bool RegExpExactMatch(QString value, QString pattern);

// ---- names and numbers ----
// The SDK log level by name ("VERBOSE" 6, "NETWORK" 3, "NOTIFY" 2, "WARN" 1, "DEBUG" 5,
// "REQRESP" 7), ignoring case, untrimmed; any other text 0.
QORALoggingLevel GetQoraLoggingLevelFromString(QString name);
// The number of a control-panel button action (trimmed, ignoring case); 0 for none.
int GetActionEnum(QString action);

// ---- files and the INI file ----
// The whole file (a Qt resource path too) as UTF-8 text up to the first zero byte; empty, with
// a warning in the log, when the trimmed path is empty or the file cannot be opened.
QString ReadDataFromFile(QString path);
// True when the folder that would hold path exists (the file itself need not).
bool checkFileExists(QString path);
// One trimmed text value of the INI file (AppStateMgr::GetIniFile). Clears both outputs; false
// with error "INI file not found" when the file's folder is missing; otherwise true, with the
// value (the default when the key is absent), or empty when the file cannot be read.
bool getIniConfigStr(QString group, QString key, QString defaultValue, QString& value, QString& error);

// The name filter of a file dialog for what a web page's upload field accepts (MIME groups,
// MIME types, extensions with their dot): filters joined by ";;", "All Files (*.*)" last.
QString getAcceptFilterString(QStringList accepted);
// The pattern list "(*.a;*.b)" of one of the six MIME groups ("image/*", ...; exact); else empty.
QString getGroupFilterStringForMimeType(QString group);
// "<description>(*<extension>)" from the first file-type table that holds the extension (with
// its dot, case-sensitive); else empty.
QString getSpecificFilterStringForMimeType(QString extension);
// The filter as Qt's file dialog reads it: ";" between patterns inside parentheses become blanks.
QString toDialogNameFilter(const QString& filter);

// ---- keyless scrambling of stored values ----
// Both trim their argument in place. Text of characters 1..255 takes the long-standing form
// (each character's byte nibble-swapped, as UTF-8, in Base64); text with any other character
// takes the extended form: kScrambleExtendedPrefix, then the Base64 of its nibble-swapped UTF-8
// bytes. Unscramble reads both forms.
extern const QLatin1String kScrambleExtendedPrefix;
QString Scramble(QString& text);
QString Unscramble(QString& text);

// ---- user and machine ----
// The log-in name ("LOGNAME" as the privileged relaunch forwards it); empty when unset.
QString getSystemUserName();
// The directory (Active Directory / Kerberos) domain of the machine, empty when none. Bounded
// by the setting "app_directory_domain_timeout_ms".
QString getUserDnsDomain();

// ---- time ----
// A gateway time stamp ("YYYY-MM-DD HH:MM:SS ZZZ") in local time, in Qt's text date form, for
// the zones UTC, IST, EDT and EST; "NA" for an empty stamp; any other stamp unchanged.
QString ConvertToLocalDateTime(QString timestamp, QString other);

// ---- text shown in widgets ----
// Text that comes from the gateway, the SDK or a peer (status and error messages, targets),
// made into rich text that a label shows literally: markup characters escaped, blanks kept,
// line feeds as line breaks. Built-in texts keep their markup and are not passed through here.
QString PlainTextToRichText(const QString& text);
// A resource text with its %1 filled. Resource files may leave the placeholder out (the built-in
// welcome text has none); the text is then used as it is, without Qt's missing-argument warning.
QString FillPlaceholder(const QString& text, const QString& value);

// ---- caps lock ----
// Shows the toast "CapsLock is on" (no header) when the caps-lock indicator is on.
void CheckCapsLockState();

}  // namespace utils

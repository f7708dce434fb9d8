/*
 * Defines the texts of the INI groups and keys and the functions that turn stored text into typed
 * values and back. Readers that take a QSettings object use its current position, so it must stand
 * at the top level; each ends the groups it began. Those that take a path open the file
 * themselves, sync, and look at the status before reading a value. Group details go through a
 * writer and a reader that must agree on scrambled key names, on scrambled values and on "NONE" as
 * the mark for no group. The remembered-user check then works on the details and the list that
 * were read.
 */
#include "appcore/app_ini.h"

#include "appcore/utils.h"
#include "appcore/zv_logging.h"

namespace AppIni {

// A const object at namespace scope is private to its source file by default. The extern
// declarations in the included header give these constants external linkage, so a new one needs
// its declaration there too, or other files fail to link.
const QString SYSTEM_PROXY = QStringLiteral("SystemProxy");
const QString SYSTEM_BYPASS = QStringLiteral("SystemBypass");
const QString SYSTEM_PROXY_AUTO_DETECT = QStringLiteral("SystemProxyAutoDetect");
const QString SYSTEM_PROXY_PAC_URL = QStringLiteral("SystemProxyPACURL");
const QString SYSTEM_PROXY_USER = QStringLiteral("SystemProxyUser");
const QString SYSTEM_PROXY_PSWD = QStringLiteral("SystemProxyPswd");
const QString REPLACE_SYSTEM_PROXY = QStringLiteral("ReplaceSystemProxy");
const QString DISABLE_SYSTEM_PROXY = QStringLiteral("DisableSystemProxy");
const QString SYSTEM_PROXY_STATE = QStringLiteral("SystemProxyState");
const QString ALLOWED_EXTERNAL_APPLICATIONS = QStringLiteral("AllowedExternalApplications");
const QString GRP_LOGGING = QStringLiteral("LOGGING");
const QString LOGGING_LEVEL = QStringLiteral("Level");
const QString GRP_GENERALSETTINGS = QStringLiteral("GENERALSETTINGS");
const QString AUTOINIT = QStringLiteral("AUTOINIT");
const QString ASK_BEFORE_DOWNLOAD = QStringLiteral("AskBeforeDownload");
const QString DOWNLOAD_DIR = QStringLiteral("DownloadDir");
const QString GRP_UPGRADE = QStringLiteral("Upgrade");
// Too general to stand alone: "Enabled" gets its meaning from the group opened before it, here
// "Upgrade".
const QString UPGRADE_ENABLED = QStringLiteral("Enabled");
const QString GRP_CACHE = QStringLiteral("CACHE");
const QString REMEMBEREDGRP = QStringLiteral("REMEMBEREDGRP");
const QString DEFAULTGRP = QStringLiteral("DEFAULTGRP");
const QString GRP_USERGRPS = QStringLiteral("USERGRPS");
// Differs from the text of GRP_USERGRPS only by the missing final S, so the two are easily
// confused when reading a settings file.
const QString GRP_USERGRP_OLD = QStringLiteral("USERGRP");
const QString GROUP_NAME_LIST = QStringLiteral("GROUP_NAME_LIST");
const QString GRP_USER_GROUP_DETAILS = QStringLiteral("USER_GROUP_DETAILS");
// The group-detail functions below use only GRP_USER_GROUP_DETAILS; entries under this older group
// are not seen by them.
const QString GRP_GROUP_DETAILS_OLD = QStringLiteral("GROUP_DETAILS");
const QString USERID_DISPLAY_TYPE = QStringLiteral("USERID_DISPLAY_TYPE");
const QString USERID_SUBMISSION_TYPE = QStringLiteral("USERID_SUBMISSION_TYPE");
const QString SEPARATOR = QStringLiteral("SEPARATOR");
const QString USERNAME_OLD = QStringLiteral("USERNAME");
// This and FQDN are stored values, not keys; RelativeText and RelativeFlag translate between them
// and the integer flags.
const QString RELATIVE = QStringLiteral("RELATIVE");
const QString FQDN = QStringLiteral("FQDN");
const QString GRP_PROXY = QStringLiteral("Proxy");
const QString PROXY_MODE = QStringLiteral("ProxyMode");
const QString PROXY_EXCEPTION_LIST = QStringLiteral("ExceptionList");
const QString PROXY_IP = QStringLiteral("ProxyIP");
const QString PROXY_PORT = QStringLiteral("ProxyPort");
const QString PROXY_USER = QStringLiteral("ProxyUser");
const QString PROXY_PASSWORD = QStringLiteral("ProxyPassword");
const QString PROXY_PAC_URL = QStringLiteral("ProxyPacURL");
const QString PROXY_AUTO_DETECT = QStringLiteral("ProxyAutoDetect");
const QString PROXY_IS_SET_GLOBAL = QStringLiteral("IsSetGlobalProxy");
const QString PROXY_SETTINGS_LOCATION = QStringLiteral("SettingsLocation");
const QString GRP_EXTERNAL_APPLICATIONS = QStringLiteral("ExternalApplications");
const QString GROUP_DETAILS_GROUP_KEY_CLEAR = QStringLiteral("GROUPNAME");
const QString GROUP_DETAILS_USER_KEY_CLEAR = QStringLiteral("USERID");

// Computed anew on each call, so Scramble must give the same text for the same input each time. If
// its result changed, entries already written would remain under the old key and ReadGroupDetails
// would report "NONE".
QString GroupDetailsGroupKey() {
  QString clear = GROUP_DETAILS_GROUP_KEY_CLEAR;
  return utils::Scramble(clear);
}

// The same condition holds here: reader and writer meet only if both calls yield the same
// scrambled key.
QString GroupDetailsUserKey() {
  QString clear = GROUP_DETAILS_USER_KEY_CLEAR;
  return utils::Scramble(clear);
}

// " False " gives true, while "0", "no" and an empty text give false. Callers negate the result,
// so a key that is present but empty counts as switched on.
bool IsFalseText(const QString& value) {
  return value.trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}

// "a;;b;" gives "a" and "b". Parts are not trimmed, so "a; b" gives "a" and " b", and a part made
// of blanks alone is kept.
QStringList SplitList(const QString& value) {
  return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// Nothing is escaped, so a value must not contain ";" itself: "a;b" would come back from SplitList
// as two entries. Empty values vanish on the way back.
QString JoinList(const QStringList& values) {
  return values.join(QLatin1Char(';'));
}

// The flag is reduced to two states: 2 is written as "RELATIVE" and read back as 1.
QString RelativeText(int relative) {
  return relative != 0 ? RELATIVE : FQDN;
}

// The comparison is exact, with no trimming and no folding of case, so "fqdn" or an empty text
// yields 1.
int RelativeFlag(const QString& value) {
  return value == FQDN ? 0 : 1;
}

bool IsSystemSettingsLocation(const QString& value) {
  return value.trimmed().compare(QLatin1String("SYSTEM"), Qt::CaseInsensitive) == 0;
}

// Defaults are given as text so that a missing key passes through the same test as a stored one:
// "true" leaves autoInit on, "false" leaves askBeforeDownload off.
StartupSettings ReadStartupSettings(QSettings& settings) {
  StartupSettings out;
  settings.beginGroup(GRP_GENERALSETTINGS);
  out.autoInit = !IsFalseText(settings.value(AUTOINIT, QStringLiteral("true")).toString());
  out.askBeforeDownload = !IsFalseText(settings.value(ASK_BEFORE_DOWNLOAD, QStringLiteral("false")).toString());
  settings.endGroup();
  return out;
}

// Both failure paths return before any value is read, so upgrades are switched off only by a
// readable file that says so.
bool ReadUpgradeEnabled(const QString& iniPath) {
  if (!utils::checkFileExists(iniPath)) {
    TSLOG_ERROR("INI file not found.");
    return true;
  }
  QSettings settings(iniPath, QSettings::IniFormat);
  // Syncing first takes in changes made to the file by others and lets a read or format error show
  // in status(), which is tested next.
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    TSLOG_ERROR("%s", QStringLiteral("Load Upgrade Setting failed: status=%1").arg(settings.status()).toUtf8().constData());
    return true;
  }
  settings.beginGroup(GRP_UPGRADE);
  const bool enabled = !IsFalseText(settings.value(UPGRADE_ENABLED, QStringLiteral("true")).toString());
  settings.endGroup();
  return enabled;
}

// Unlike ReadUpgradeEnabled, a missing file does not end the call: QSettings treats it as empty
// without an error, so the result is true and level becomes the one for "NOTIFY".
bool ReadSdkLoggingLevel(const QString& iniPath, QORALoggingLevel& level) {
  if (!utils::checkFileExists(iniPath)) TSLOG_ERROR("INI file not found.");
  QSettings settings(iniPath, QSettings::IniFormat);
  settings.sync();
  // Leaving before the assignment is what keeps the caller's level unchanged on failure; nothing
  // is logged here, so the caller has to act on the result.
  if (settings.status() != QSettings::NoError) return false;
  settings.beginGroup(GRP_LOGGING);
  level = utils::GetQoraLoggingLevelFromString(settings.value(LOGGING_LEVEL, QStringLiteral("NOTIFY")).toString());
  settings.endGroup();
  return true;
}

// The two nested groups make the path USER_GROUP_DETAILS/agentId, and each needs its own endGroup.
// Leaving one out would make the caller's next access land inside the agent's group.
AppTypes::GroupDetails_s ReadGroupDetails(QSettings& settings, const QString& agentId) {
  AppTypes::GroupDetails_s out;
  settings.beginGroup(GRP_USER_GROUP_DETAILS);
  settings.beginGroup(agentId);
  QString group = settings.value(GroupDetailsGroupKey()).toString();
  // The substitute "NONE" is clear text and bypasses Unscramble; only a stored value is
  // unscrambled.
  out.groupName = group.isEmpty() ? QStringLiteral("NONE") : utils::Unscramble(group);
  out.displayRelative = RelativeFlag(settings.value(USERID_DISPLAY_TYPE, RELATIVE).toString());
  out.submissionRelative = RelativeFlag(settings.value(USERID_SUBMISSION_TYPE, RELATIVE).toString());
  out.separator = settings.value(SEPARATOR).toString();
  QString user = settings.value(GroupDetailsUserKey()).toString();
  out.userId = utils::Unscramble(user);
  settings.endGroup();
  settings.endGroup();
  return out;
}

QStringList ReadRememberedUsers(QSettings& settings) {
  settings.beginGroup(GRP_CACHE);
  // Only the ends of the whole text are trimmed: " u1;u2 " gives "u1" and "u2", but blanks around
  // an inner ";" stay part of the ids. The stored order is kept.
  const QStringList users = SplitList(settings.value(REMEMBEREDGRP).toString().trimmed());
  settings.endGroup();
  return users;
}

// Rebuilds the id in the form in which it is sent and looks for that whole text. With user "u1",
// separator "@" and group "g1", a submissionRelative of 0 looks for "u1@g1" and any other value
// for "u1". displayRelative plays no part.
bool IsRememberedUser(const QStringList& remembered, const AppTypes::GroupDetails_s& details) {
  const QString user = details.userId.trimmed();
  if (user.isEmpty()) return false;
  const QString group = details.groupName.trimmed();
  // "NONE" is the placeholder that the reader and the writer use for no group. Without this test
  // the search would be for "u1@NONE".
  const bool withGroup = details.submissionRelative == 0 && !group.isEmpty() &&
                         group.compare(QLatin1String("NONE"), Qt::CaseInsensitive) != 0;
  const QString sent = withGroup ? user + details.separator.trimmed() + group : user;
  return remembered.contains(sent, Qt::CaseInsensitive);
}

// The counterpart of ReadGroupDetails; keys, scrambling and flag texts must change in both
// together. setValue only changes the settings object in memory, and the file follows when that
// object syncs or is destroyed.
void WriteGroupDetails(QSettings& settings, const QString& agentId, const AppTypes::GroupDetails_s& details) {
  // Trimming serves only to detect a blank name; a real name is stored with its blanks, whereas
  // the separator is stored trimmed.
  QString group = details.groupName.trimmed().isEmpty() ? QStringLiteral("NONE") : details.groupName;
  QString user = details.userId;
  settings.beginGroup(GRP_USER_GROUP_DETAILS);
  settings.beginGroup(agentId);
  settings.setValue(GroupDetailsGroupKey(), utils::Scramble(group));
  settings.setValue(USERID_DISPLAY_TYPE, RelativeText(details.displayRelative));
  settings.setValue(USERID_SUBMISSION_TYPE, RelativeText(details.submissionRelative));
  settings.setValue(SEPARATOR, details.separator.trimmed());
  settings.setValue(GroupDetailsUserKey(), utils::Scramble(user));
  settings.endGroup();
  settings.endGroup();
}

// The caller states which form it holds, since nothing in the text is examined to tell them apart.
// Clear text is returned unchanged, and the scrambled form is unscrambled from a copy, leaving the
// caller's string as it was.
QString ReadLegacyPassword(const QString& stored, bool scrambled) {
  if (!scrambled) return stored;
  QString copy = stored;
  return utils::Unscramble(copy);
}

}  // namespace AppIni

// The application log and the SDK log. Records of the application log are a line feed, the
// local date-time in ISO 8601 form without zone, ":", the milliseconds since 1970, a 15-character
// level tag and the printf-formatted message, flushed at once; SDK-log records are the SDK's own
// line followed by a line feed. Each file is written under its own lock, so records of different
// threads never interleave. The writers may be called from any thread at any time; before
// setupLogSystem, or when a file could not be opened, they write nothing.
#pragma once

#include <QString>

#include <cstdio>

#define ZV_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

namespace ZvLogging {

extern FILE* logFilePtr;     // the application log, null when it is not open
extern FILE* sdkLogFilePtr;  // the SDK log, null when it is not open

// Stores both streams and reads the environment switches ("ZAVRID_LOG_ERROR",
// "ZAVRID_LOG_NOTIFY", "ZAVRID_LOG_WARNING", "ZAVRID_LOG_INSTRUMENT"): a level is turned off
// only by the exact text "0"; the instrument switch also silences the SDK log.
void setupLogSystem(FILE* appLog, FILE* sdkLog);

// Creates "<appDir>/logs/" (0700) and opens "<appName trimmed>.log" and "SDK.log" in it for
// reading and appending (0600), then hands both to setupLogSystem, also when an open failed.
// Nothing is followed through a link: a link, or a folder or file of another user, in place of
// "logs/" or a log file leaves that log closed.
void openLogFiles(const QString& appDir, const QString& appName);
// The same inside the open application directory appDirFd.
void openLogFilesAt(int appDirFd, const QString& appName);

// Writes one SDK line as it is (percent signs included) to the SDK log.
void writeSdkLine(const QString& line);

}  // namespace ZvLogging

// Replaces text with the record's date-time: ISO local date and time, ":", milliseconds since 1970.
void getCurrentDateTime(QString& text);

void TSLOG_ERROR(const char* format, ...) ZV_PRINTF_FORMAT(1, 2);
void TSLOG_NOTIFY(const char* format, ...) ZV_PRINTF_FORMAT(1, 2);
void TSLOG_WARN(const char* format, ...) ZV_PRINTF_FORMAT(1, 2);
void TSLOG_INSTRUMENT(const char* format, ...) ZV_PRINTF_FORMAT(1, 2);
// Writes nothing; kept so that debug records can stay in the code.
void TSLOG_DEBUG(const char* format, ...) ZV_PRINTF_FORMAT(1, 2);
// One record of the SDK log.
void SDK_LOG(const char* format, ...) ZV_PRINTF_FORMAT(1, 2);

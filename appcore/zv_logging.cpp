/*
 * Keeps two append-only log streams, one for the application and one for the SDK, and writes
 * printf-style records to them. Opening runs from the application directory to its log folder,
 * then to the two files, and ends in setupLogSystem, which publishes the streams and reads the
 * level switches. A writer first checks its switch, then takes the lock of its file, and only then
 * looks at the stream pointer, so the pointers must be changed under the same locks.
 */
#include "appcore/zv_logging.h"

#include "platform/private_dir.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace ZvLogging {
FILE* logFilePtr = nullptr;
FILE* sdkLogFilePtr = nullptr;
}  // namespace ZvLogging

namespace {

// All levels are on until setupLogSystem reads the environment. The flags are atomic because the
// writers test them before taking a lock.
std::atomic<bool> errorLogDisabled{false};
std::atomic<bool> notifyLogDisabled{false};
std::atomic<bool> warningLogDisabled{false};
std::atomic<bool> instrumentLogDisabled{false};

// One lock per file, held from the header to the flush.
std::mutex& appLogLock() {
  static std::mutex m;
  return m;
}
std::mutex& sdkLogLock() {
  static std::mutex m;
  return m;
}

bool switchedOff(const char* name) {
  const char* value = std::getenv(name);
  return value && std::strcmp(value, "0") == 0;
}

// Consumes args, which the caller has started and must end. The time is taken under the lock, so
// records stand in the file in the order of their time readings.
void writeRecord(const char* tag, const char* format, va_list args) {
  std::lock_guard<std::mutex> guard(appLogLock());
  FILE* out = ZvLogging::logFilePtr;
  QByteArray header;
  try {
    QString when;
    getCurrentDateTime(when);
    header = "\n" + when.toUtf8() + tag;
  } catch (const std::bad_alloc&) {
    if (out) {
      // Memory ran out while the header was built, so the record is written without any further
      // QString work: the format goes out as it stands, its placeholders unfilled.
      std::fputs("ERRLOG    : ", out);
      std::fputs(format, out);
      std::fflush(out);
    }
    return;
  }
  if (!out) return;
  std::fwrite(header.constData(), 1, static_cast<size_t>(header.size()), out);
  std::vfprintf(out, format, args);
  std::fflush(out);
}

// Opens (creating 0600) a log file of the folder logsFd for reading and appending, never
// through a link; an existing file is narrowed to 0600 too, since log records name users.
FILE* openLog(int logsFd, const QString& name) {
  if (logsFd < 0) return nullptr;
  std::string error;
  const int fd = platform_open_private_file(logsFd, QFile::encodeName(name).toStdString(), O_RDWR | O_APPEND | O_CREAT,
                                            &error);
  if (fd < 0) {
    std::fprintf(stderr, "qora-client: log file not opened: %s\n", error.c_str());
    return nullptr;
  }
  // "a+" agrees with the O_RDWR and O_APPEND flags of the descriptor. The stream owns the
  // descriptor only when fdopen succeeds; after a failure it must be closed here.
  FILE* f = ::fdopen(fd, "a+");
  if (!f) ::close(fd);
  return f;
}

}  // namespace

void getCurrentDateTime(QString& text) {
  text = QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(':') +
         QString::number(QDateTime::currentMSecsSinceEpoch());
}

namespace ZvLogging {

void setupLogSystem(FILE* appLog, FILE* sdkLog) {
  {
    // A writer in the middle of a record finishes on the old stream before the pointer changes.
    // The two locks are taken one after the other, never together, so they cannot deadlock.
    std::lock_guard<std::mutex> guard(appLogLock());
    logFilePtr = appLog;
  }
  {
    std::lock_guard<std::mutex> guard(sdkLogLock());
    sdkLogFilePtr = sdkLog;
  }
  errorLogDisabled = switchedOff("ZAVRID_LOG_ERROR");
  notifyLogDisabled = switchedOff("ZAVRID_LOG_NOTIFY");
  warningLogDisabled = switchedOff("ZAVRID_LOG_WARNING");
  instrumentLogDisabled = switchedOff("ZAVRID_LOG_INSTRUMENT");
}

void openLogFiles(const QString& appDir, const QString& appName) {
  QDir().mkpath(appDir);
  // A failed mkpath shows up here as -1, as does a link in place of the folder. The -1 is passed
  // on so that setupLogSystem still runs, with null streams.
  const int dirFd = ::open(QFile::encodeName(appDir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  openLogFilesAt(dirFd, appName);
  if (dirFd >= 0) ::close(dirFd);
}

void openLogFilesAt(int appDirFd, const QString& appName) {
  std::string error;
  const int logs = appDirFd < 0 ? -1 : platform_open_private_subdir(appDirFd, "logs", true, &error);
  if (appDirFd >= 0 && logs < 0) std::fprintf(stderr, "qora-client: logs not opened: %s\n", error.c_str());
  // The folder may have been made by an earlier version with other bits.
  if (logs >= 0) (void)::fchmod(logs, 0700);
  FILE* appLog = openLog(logs, appName.trimmed() + QStringLiteral(".log"));
  FILE* sdkLog = openLog(logs, QStringLiteral("SDK") + QStringLiteral(".log"));
  // The open log files do not depend on the folder's descriptor. appDirFd stays open, since it
  // belongs to the caller.
  if (logs >= 0) ::close(logs);
  setupLogSystem(appLog, sdkLog);
}

void writeSdkLine(const QString& line) {
  // The text is written literally: passed as an argument, never as the format.
  SDK_LOG("%s", line.toUtf8().constData());
}

}  // namespace ZvLogging

// This has to be a macro: va_start works only inside the variadic function itself, and the return
// must leave that function before any formatting or locking.
#define ZV_WRITE_LEVEL(flag, tag)        \
  do {                                   \
    if (flag) return;                    \
    va_list args;                        \
    va_start(args, format);              \
    writeRecord(tag, format, args);      \
    va_end(args);                        \
  } while (0)

void TSLOG_ERROR(const char* format, ...) { ZV_WRITE_LEVEL(errorLogDisabled, " : ERROR     : "); }
void TSLOG_NOTIFY(const char* format, ...) { ZV_WRITE_LEVEL(notifyLogDisabled, " : SUCCESS   : "); }
void TSLOG_WARN(const char* format, ...) { ZV_WRITE_LEVEL(warningLogDisabled, " : WARNING   : "); }
void TSLOG_INSTRUMENT(const char* format, ...) { ZV_WRITE_LEVEL(instrumentLogDisabled, " : INSTRUMENT: "); }

// The arguments of a call are still evaluated, so they should have no costly work in them.
void TSLOG_DEBUG(const char*, ...) {}

// Unlike an application record, this one carries no time or level and ends, rather than begins,
// with the line feed.
void SDK_LOG(const char* format, ...) {
  if (instrumentLogDisabled) return;
  std::lock_guard<std::mutex> guard(sdkLogLock());
  FILE* out = ZvLogging::sdkLogFilePtr;
  if (!out) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fputc('\n', out);
  std::fflush(out);
}

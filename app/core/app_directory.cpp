#include "app/core/app_directory.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace AppDirectory {

const char* const kAppDirEnv = "QORA_APP_DIR";

namespace {

// Writable as the process is now: a probe file is created and removed (permission bits alone
// do not tell a read-only mount or an ACL).
bool writable(const QString& folder) {
  QTemporaryFile probe(folder + QStringLiteral("/.qora-probe-XXXXXX"));
  return probe.open();
}

}  // namespace

QString Resolve(const QString& optionDir, const QString& envDir, const QString& executableDir,
                const QString& iniFileName) {
  const bool given = !optionDir.isEmpty() || !envDir.isEmpty();
  const QString chosen = !optionDir.isEmpty() ? optionDir : (!envDir.isEmpty() ? envDir : executableDir);
  if (chosen.isEmpty()) return QString();
  const QString folder = QDir::cleanPath(QFileInfo(QDir::current(), chosen).absoluteFilePath());

  const QFileInfo info(folder);
  if (info.exists()) {
    if (!info.isDir()) return QString();
    const QDir dir(folder);
    const bool empty = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
    if (given && !empty && !dir.exists(iniFileName)) return QString();
  } else if (!QDir().mkpath(folder)) {
    return QString();
  }
  return writable(folder) ? folder : QString();
}

}  // namespace AppDirectory

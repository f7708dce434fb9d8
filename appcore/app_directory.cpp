/*
 * Settles on one folder, checks it and keeps it open as a process-wide descriptor. Resolve works
 * first on the path, then on the opened folder, and stores the descriptor only when every check
 * has passed, so a refusal leaves an earlier one in place. RemoveEntry works relative to that
 * descriptor and fails until Resolve has succeeded once.
 */
#include "appcore/app_directory.h"

#include "appcore/app_literals.h"
#include "platform/private_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace AppDirectory {

const char* const kAppDirEnv = "QORA_APP_DIR";
const char* const kStagingFolder = "Staging";

namespace {

// Descriptor() hands out this very number, not a duplicate, so a caller must not close it.
std::atomic<int> g_descriptor{-1};

QString text(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

// Writable as the process is now: a probe file is created and removed (permission bits alone
// do not tell a read-only mount or an ACL).
QString writeProblem(int fd) {
  const std::string probe = ".qora-probe-" + std::to_string(::getpid());
  // O_EXCL makes sure the probe is a new file, so the unlink below cannot remove something that
  // was there before.
  const int file = ::openat(fd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) return QStringLiteral("it cannot be written (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
  ::close(file);
  ::unlinkat(fd, probe.c_str(), 0);
  return QString();
}

// Creates the folder and its missing parents (0700); the reason when that fails.
QString createProblem(const QString& folder) {
  // Expects an absolute path: "/a/b" is made as "/a", then "/a/b". Parents that exist give EEXIST
  // and are passed over.
  QString made;
  for (const QString& segment : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    made += QLatin1Char('/') + segment;
    if (::mkdir(QFile::encodeName(made).constData(), 0700) != 0 && errno != EEXIST) {
      return QStringLiteral("it cannot be created (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
  }
  return QString();
}

}  // namespace

// Resolve checks exactly these names, so an entry the program starts to use must be added here to
// be checked.
QStringList OwnEntries(const QString& iniFileName) {
  return {iniFileName,
          AppLiterals::DOWNLOAD_LIST_FILE + AppLiterals::INI_EXTENSION,
          QStringLiteral("logs"),
          AppLiterals::RESOURCE_FILE,
          QStringLiteral("data.db"),
          QStringLiteral("data.db-journal"),
          QStringLiteral("credentials.sealed"),
          QStringLiteral("credentials.key"),
          QStringLiteral("system_proxy.state"),
          QStringLiteral("Downloads"),
          QString::fromLatin1(kStagingFolder)};
}

Result Resolve(const QString& optionDir, const QString& envDir, const QString& executableDir,
               const QString& iniFileName) {
  Result result;
  const bool given = !optionDir.isEmpty() || !envDir.isEmpty();
  const QString chosen = !optionDir.isEmpty() ? optionDir : (!envDir.isEmpty() ? envDir : executableDir);
  if (chosen.isEmpty()) {
    result.error = QStringLiteral("no folder was given");
    return result;
  }
  // cleanPath works on the text alone: "/a/link/.." becomes "/a", wherever the link points.
  result.folder = QDir::cleanPath(QFileInfo(QDir::current(), chosen).absoluteFilePath());
  const QFileInfo info(result.folder);
  if (info.exists() && !info.isDir()) {
    result.error = QStringLiteral("it is not a folder");
    return result;
  }
  if (!info.exists()) {
    result.error = createProblem(result.folder);
    if (!result.error.isEmpty()) return result;
  } else {
    const QDir dir(result.folder);
    // Hidden and system entries count, so a folder with a single dot file is not empty.
    const bool empty = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
    if (given && !empty && !dir.exists(iniFileName)) {
      result.error = QStringLiteral("it holds files of something else and no %1").arg(iniFileName);
      return result;
    }
  }
  // Links on the way are resolved once here; from now on the folder is named without them.
  const QString canonical = QFileInfo(result.folder).canonicalFilePath();
  // The canonical path is empty when the folder cannot be resolved; the cleaned path then stays
  // for the checks below.
  if (!canonical.isEmpty()) result.folder = canonical;

  const uid_t euid = ::geteuid();
  const std::string problem = platform_private_path_problem(QFile::encodeName(result.folder).toStdString(), euid);
  if (!problem.empty()) {
    result.error = text(problem);
    return result;
  }
  // The path has just been freed of links, so O_NOFOLLOW fails only if a link has since taken the
  // folder's place. The checks after this use the descriptor and stay with this folder even if its
  // name is moved.
  const int fd = ::open(QFile::encodeName(result.folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    result.error = QStringLiteral("it cannot be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return result;
  }
  QString why = text(platform_private_dir_problem(fd, euid));
  if (why.isEmpty()) why = writeProblem(fd);
  for (const QString& entry : OwnEntries(iniFileName)) {
    // The first reason found is the one reported.
    if (!why.isEmpty()) break;
    why = text(platform_private_entry_problem(fd, QFile::encodeName(entry).toStdString(), euid));
  }
  if (!why.isEmpty()) {
    ::close(fd);
    result.error = why;
    return result;
  }
  // A second successful Resolve closes the earlier descriptor, so callers should ask Descriptor()
  // again rather than keep the number.
  const int previous = g_descriptor.exchange(fd);
  if (previous >= 0) ::close(previous);
  return result;
}

int Descriptor() { return g_descriptor.load(); }

bool RemoveEntry(const QString& name, QString* error) {
  const int fd = Descriptor();
  if (fd < 0) {
    if (error) *error = QStringLiteral("no application directory");
    return false;
  }
  std::string why;
  // "Folder/entry": the entry inside the private folder of that name.
  const int slash = name.indexOf(QLatin1Char('/'));
  int parent = fd;
  // "Downloads/a.txt" gives the folder "Downloads" and the entry "a.txt"; only the first slash
  // splits.
  if (slash > 0) {
    parent = platform_open_private_subdir(fd, QFile::encodeName(name.left(slash)).toStdString(), false, &why);
    if (parent < 0) {
      if (error) *error = text(why);
      return false;
    }
  }
  const QString entry = slash > 0 ? name.mid(slash + 1) : name;
  const bool removed = platform_remove_tree_at(parent, QFile::encodeName(entry).toStdString(), &why);
  // Without a subfolder, parent is the shared descriptor, which must stay open.
  if (parent != fd) ::close(parent);
  if (!removed && error) *error = text(why);
  return removed;
}

}  // namespace AppDirectory

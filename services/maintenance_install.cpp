#include "services/maintenance_install.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace MaintenanceInstall {

namespace {

const QLatin1String kUpdaterFlag("--updater");
const QLatin1String kRepositoryOption("--add-repository=");
const QLatin1String kScriptOption("--script");
const QLatin1String kFileScheme("file://");
const QLatin1String kStagingSuffix(".maintenance-new");
// What the kernel appends to the executable's path of a process whose file was replaced.
const QLatin1String kDeletedMark(" (deleted)");

bool inside(const QString& path, const QString& tree) {
  return path == tree || path.startsWith(tree + QLatin1Char('/'));
}

// The canonical form of the deepest folder of path that exists (path itself when it does).
QString existingAncestor(QString path) {
  while (!path.isEmpty()) {
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) return info.canonicalFilePath();
    const QString parent = info.path();
    if (parent == path) break;
    path = parent;
  }
  return QString();
}

struct Item {
  QString source;
  QString target;
  bool folder = false;
};

}  // namespace

Request ParseArguments(const QStringList& arguments) {
  Request request;
  bool updater = false;
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments.at(i);
    if (a == kUpdaterFlag) {
      updater = true;
    } else if (a.startsWith(kRepositoryOption)) {
      const QString url = a.mid(kRepositoryOption.size());
      if (!url.startsWith(kFileScheme)) {
        request.error = QStringLiteral("the repository is not a local folder: ") + url;
        return request;
      }
      request.repository = QDir::cleanPath(url.mid(kFileScheme.size()));
    } else if (a == kScriptOption && i + 1 < arguments.size()) {
      request.script = arguments.at(++i);
    } else {
      request.error = QStringLiteral("unknown argument: ") + a;
      return request;
    }
  }
  if (!updater) {
    request.error = QStringLiteral("only updates are supported (--updater)");
  } else if (request.repository.isEmpty() || !QDir::isAbsolutePath(request.repository) ||
             request.repository == QLatin1String("/")) {
    request.error = QStringLiteral("no repository folder (--add-repository=file:///<folder>)");
  } else {
    request.valid = true;
  }
  return request;
}

QList<qint64> ProgramsRunningFrom(const QString& tree, qint64 exceptPid) {
  QList<qint64> running;
  const QString root = QDir(tree).canonicalPath();
  if (root.isEmpty()) return running;
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& name : pids) {
    bool numeric = false;
    const qint64 pid = name.toLongLong(&numeric);
    if (!numeric || pid == exceptPid) continue;
    // Processes of other users cannot be read without privilege; the tool runs with the
    // program's, so it sees the program's.
    QString exe = QFileInfo(QStringLiteral("/proc/") + name + QStringLiteral("/exe")).symLinkTarget();
    if (exe.endsWith(kDeletedMark)) exe.chop(kDeletedMark.size());
    if (!exe.isEmpty() && exe.startsWith(root + QLatin1Char('/'))) running << pid;
  }
  return running;
}

bool WaitForProgramsToEnd(const QString& tree, qint64 exceptPid, qint64 timeoutMs, int pollMs) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    if (ProgramsRunningFrom(tree, exceptPid).isEmpty()) return true;
    if (clock.elapsed() >= timeoutMs) return false;
    QThread::msleep(static_cast<unsigned long>(pollMs));
  }
}

bool InstallRepository(const QString& repository, const QString& tree, const QString& script, QString* error) {
  const auto refuse = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  const QString repo = QFileInfo(repository).canonicalFilePath();
  const QString root = QFileInfo(tree).canonicalFilePath();
  if (repo.isEmpty() || !QFileInfo(repo).isDir()) return refuse(QStringLiteral("no repository folder ") + repository);
  if (root.isEmpty() || !QFileInfo(root).isDir()) return refuse(QStringLiteral("no install folder ") + tree);
  // The repository usually lies inside the tree (the download folder beside the program); the
  // tree inside the repository could not be updated from it.
  if (inside(root, repo)) return refuse(QStringLiteral("the install folder lies inside the repository"));
  const QString skipped = script.isEmpty() ? QString() : QFileInfo(script).absoluteFilePath();
  const uint owner = static_cast<uint>(geteuid());
  if (QFileInfo(repo).ownerId() != owner) return refuse(QStringLiteral("the repository belongs to another user"));

  // Every entry is checked before anything is written.
  QList<Item> items;
  QDirIterator it(repo, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    const QString relative = QDir(repo).relativeFilePath(path);
    if (info.isSymLink()) return refuse(QStringLiteral("link in the repository: ") + relative);
    if (!info.isDir() && !info.isFile()) return refuse(QStringLiteral("special file in the repository: ") + relative);
    if (info.ownerId() != owner) return refuse(QStringLiteral("repository entry of another user: ") + relative);
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) ||
        relative.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
      return refuse(QStringLiteral("path leaves the repository: ") + relative);
    }
    if (!skipped.isEmpty() && info.absoluteFilePath() == skipped) continue;
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + relative);
    // A link inside the tree could lead the copy out of it: the deepest existing folder on
    // the way must still lie inside.
    const QFileInfo targetInfo(target);
    if (targetInfo.isSymLink()) return refuse(QStringLiteral("target is a link: ") + relative);
    const QString anchor = existingAncestor(target);
    if (!inside(target, root) || anchor.isEmpty() || !inside(anchor, root)) {
      return refuse(QStringLiteral("path leaves the install folder: ") + relative);
    }
    if (inside(target, repo) || inside(anchor, repo)) {
      return refuse(QStringLiteral("path leads into the repository: ") + relative);
    }
    if (targetInfo.exists() && targetInfo.isDir() != info.isDir()) {
      return refuse(QStringLiteral("a file and a folder of the same name: ") + relative);
    }
    items << Item{path, target, info.isDir()};
  }

  // Folders first, then every file staged beside its target, then the renames.
  QStringList staged;
  const auto unstage = [&staged] {
    for (const QString& s : staged) QFile::remove(s);
  };
  for (const Item& item : items) {
    if (item.folder && !QDir().mkpath(item.target)) return refuse(QStringLiteral("cannot create ") + item.target);
  }
  for (const Item& item : items) {
    if (item.folder) continue;
    const QString stage = item.target + kStagingSuffix;
    QFile::remove(stage);
    // The mode is copied as it is: QFile's permissions of a file read as root would add the
    // bits root may use anyway.
    struct stat source {};
    if (!QFile::copy(item.source, stage) || ::stat(QFile::encodeName(item.source).constData(), &source) != 0 ||
        ::chmod(QFile::encodeName(stage).constData(), source.st_mode & 07777) != 0) {
      QFile::remove(stage);
      unstage();
      return refuse(QStringLiteral("cannot write ") + stage);
    }
    staged << stage;
  }
  for (const Item& item : items) {
    if (item.folder) continue;
    const QString stage = item.target + kStagingSuffix;
    if (::rename(QFile::encodeName(stage).constData(), QFile::encodeName(item.target).constData()) != 0) {
      unstage();
      return refuse(QStringLiteral("cannot replace ") + item.target);
    }
    staged.removeOne(stage);
  }
  return true;
}

}  // namespace MaintenanceInstall

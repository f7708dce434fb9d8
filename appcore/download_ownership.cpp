/*
 * Prepares the folder for downloads and decides whether a downloaded file may be opened at all.
 * PrepareFolder refuses a folder that contains the application directory, makes a direct child of
 * that directory through descriptors, and leaves other places to UserFileAccess. Both public
 * functions report a refusal as false plus a text, and the caller may pass null for the text.
 */
#include "appcore/download_ownership.h"

#include "appcore/app_directory.h"
#include "appcore/app_state_mgr.h"
#include "appcore/user_file_access.h"
#include "platform/invoking_user.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace DownloadOwnership {

namespace {

QString errnoText(const QString& what) { return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)); }

// The folder name directly inside the application directory, through its descriptor: made when
// missing and handed to the user as a descriptor; an existing one must be a folder (no link) of
// the user's or the program's own.
bool prepareInAppDirectory(const QString& name, QString* error) {
  InvokingUser user;
  std::string why;
  if (!platform_invoking_user(&user, &why)) {
    if (error) *error = QString::fromStdString(why);
    return false;
  }
  const int appDir = AppDirectory::Descriptor();
  if (appDir < 0) {
    if (error) *error = QStringLiteral("no application directory");
    return false;
  }
  const QByteArray entry = QFile::encodeName(name);
  // An existing entry is no error here; the open and the owner check below decide whether it is
  // acceptable.
  if (::mkdirat(appDir, entry.constData(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = errnoText(QStringLiteral("cannot create ") + name);
    return false;
  }
  // O_NOFOLLOW and O_DIRECTORY make a link or a plain file fail here. From now on the checks and
  // changes go through fd, so swapping the name afterwards cannot redirect them.
  const int fd = ::openat(appDir, entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno == ELOOP || errno == ENOTDIR ? name + QStringLiteral(" is a link or not a folder")
                                                           : errnoText(QStringLiteral("cannot open ") + name);
    return false;
  }
  struct stat st;
  // ok carries the first failure: later steps are skipped, but the descriptor is still closed.
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && st.st_uid != user.uid && st.st_uid != ::geteuid()) {
    if (error) *error = name + QStringLiteral(" belongs to another user");
    ok = false;
  }
  if (ok && user.switch_needed && st.st_uid != user.uid && ::fchown(fd, user.uid, user.gid) != 0) {
    if (error) *error = errnoText(QStringLiteral("cannot hand ") + name + QStringLiteral(" to the desktop user"));
    ok = false;
  }
  // Compares all permission bits, so an existing folder with 0755 is narrowed to 0700 while one
  // with 0700 is left alone.
  if (ok && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    if (error) *error = errnoText(QStringLiteral("cannot make ") + name + QStringLiteral(" private"));
    ok = false;
  }
  ::close(fd);
  // The user must pass through the application directory to reach the folder; its own files
  // stay 0600.
  if (ok && user.switch_needed) {
    struct stat dir;
    // Only adds bits: 0700 becomes 0711, and 0755 stays because it already holds them.
    if (::fstat(appDir, &dir) == 0 && (dir.st_mode & 0711) != 0711 && ::fchmod(appDir, (dir.st_mode & 07777) | 0711) != 0) {
      if (error) *error = errnoText(QStringLiteral("cannot make the application directory traversable"));
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool PrepareFolder(const QString& folder, QString* error) {
  const QString target = QDir::cleanPath(QDir(folder).absolutePath());
  const QString appDir = QDir::cleanPath(AppStateMgr::GetAppDirPath());
  // The added slash keeps the match to whole path parts: for /home/u/app the target /home/u is
  // refused, /home/ua is not. The root needs its own test, since "/" plus a slash gives "//",
  // which starts no clean path.
  if (!appDir.isEmpty() && (target == appDir || appDir.startsWith(target + QLatin1Char('/')) || target == "/")) {
    if (error) *error = QStringLiteral("the download folder %1 holds the application directory").arg(target);
    return false;
  }
  // Only a direct child of the application directory qualifies; a deeper folder takes the path
  // below.
  if (!appDir.isEmpty() && QFileInfo(target).path() == appDir && AppDirectory::Descriptor() >= 0) {
    return prepareInAppDirectory(QFileInfo(target).fileName(), error);
  }
  return UserFileAccess::MakeUserFolder(target, error);
}

bool MayOpenAsUser(QString* why) {
  InvokingUser user;
  std::string error;
  if (!platform_invoking_user(&user, &error)) {
    if (why) *why = QString::fromStdString(error);
    return false;
  }
  if (user.uid == 0) {
    if (why) *why = QStringLiteral("no desktop user other than root to open it as");
    return false;
  }
  return true;
}

}  // namespace DownloadOwnership

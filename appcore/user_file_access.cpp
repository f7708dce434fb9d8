/*
 * Carries file content between files opened as the invoking user and a staging area under the
 * application directory. StageUserFile copies a user's file into a new folder from
 * NewStagingFolder, and PlaceForUser copies a staged file out to a user's path; ReadUserFile and
 * MakeUserFolder work without staging. Each operation on a user's path looks up the invoking user
 * first and stops if that fails. Failure shows as false or an empty string, with the reason in
 * error when the caller passed one.
 */
#include "appcore/user_file_access.h"

#include "appcore/app_directory.h"
#include "appcore/app_state_mgr.h"
#include "platform/invoking_user.h"
#include "platform/private_dir.h"
#include "platform/user_files.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace UserFileAccess {

namespace {

QString text(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

bool invokingUser(InvokingUser* user, QString* error) {
  std::string why;
  if (platform_invoking_user(user, &why)) return true;
  if (error) *error = text(why);
  return false;
}

// Closes a descriptor at the end of a scope.
struct Fd {
  // Negative means nothing to close. A copy of this struct would close the same descriptor twice,
  // so keep each one a single local.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool ActsForAnotherUser() {
  InvokingUser user;
  // A failed lookup also gives false, and the short circuit keeps switch_needed from being read
  // before it is filled.
  return invokingUser(&user, nullptr) && user.switch_needed;
}

QString NewStagingFolder(QString* error) {
  const int appDir = AppDirectory::Descriptor();
  const QString appPath = AppStateMgr::GetAppDirPath();
  if (appDir < 0 || appPath.isEmpty()) {
    if (error) *error = QStringLiteral("no application directory");
    return QString();
  }
  std::string why;
  Fd staging{platform_open_private_subdir(appDir, AppDirectory::kStagingFolder, true, &why)};
  if (staging.fd < 0) {
    if (error) *error = text(why);
    return QString();
  }
  // A random name gives each call its own folder, so two staged files both called report.pdf do
  // not collide.
  const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (::mkdirat(staging.fd, QFile::encodeName(name).constData(), 0700) != 0) {
    if (error) *error = QStringLiteral("cannot make a staging folder: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
  }
  return appPath + QLatin1Char('/') + QLatin1String(AppDirectory::kStagingFolder) + QLatin1Char('/') + name;
}

QString StageUserFile(const QString& path, QString* error) {
  InvokingUser user;
  if (!invokingUser(&user, error)) return QString();
  std::string why;
  Fd source{platform_open_as_user(user, QFile::encodeName(path).toStdString(), O_RDONLY, 0, &why)};
  if (source.fd < 0) {
    if (error) *error = text(why);
    return QString();
  }
  struct stat st;
  // Checks the descriptor already open, so the file tested is the file copied even if the path is
  // changed meanwhile. A folder can be opened read-only too and is turned away here.
  if (::fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = path + QStringLiteral(": not a plain file");
    return QString();
  }
  const QString folder = NewStagingFolder(error);
  if (folder.isEmpty()) return QString();
  // Keeps only the last part of the path: /home/a/b.pdf becomes b.pdf in the new folder.
  const QString staged = folder + QLatin1Char('/') + QFileInfo(path).fileName();
  Fd copy{::open(QFile::encodeName(staged).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (copy.fd < 0 || !platform_copy_descriptor(source.fd, copy.fd, &why)) {
    if (error) *error = path + QStringLiteral(": ") + (copy.fd < 0 ? QStringLiteral("cannot stage it") : text(why));
    QFile::remove(staged);
    return QString();
  }
  return staged;
}

bool PlaceForUser(const QString& staged, const QString& target, bool replace, QString* error) {
  InvokingUser user;
  if (!invokingUser(&user, error)) return false;
  Fd source{::open(QFile::encodeName(staged).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (source.fd < 0) {
    if (error) *error = staged + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  std::string why;
  // With replace an existing target is emptied first; without it O_EXCL makes the open fail if the
  // target exists.
  const int flags = O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL);
  Fd out{platform_open_as_user(user, QFile::encodeName(target).toStdString(), flags, 0666, &why)};
  if (out.fd < 0) {
    if (error) *error = text(why);
    return false;
  }
  // fsync brings out delayed write errors before success is reported.
  if (!platform_copy_descriptor(source.fd, out.fd, &why) || ::fsync(out.fd) != 0) {
    if (error) *error = target + QStringLiteral(": ") + text(why);
    return false;
  }
  return true;
}

// Reads up to maxBytes + 1 bytes and still returns true: with a limit of 1000, a content of 1001
// bytes tells the caller that the file is too long.
bool ReadUserFile(const QString& path, qint64 maxBytes, QByteArray* content, QString* error) {
  InvokingUser user;
  if (!invokingUser(&user, error)) return false;
  std::string why;
  Fd in{platform_open_as_user(user, QFile::encodeName(path).toStdString(), O_RDONLY, 0, &why)};
  if (in.fd < 0) {
    if (error) *error = text(why);
    return false;
  }
  QFile file;
  // A QFile opened on a descriptor does not close it by default, so the Fd above remains the one
  // owner.
  if (!file.open(in.fd, QIODevice::ReadOnly)) {
    if (error) *error = path + QStringLiteral(": ") + file.errorString();
    return false;
  }
  *content = file.read(maxBytes + 1);
  return true;
}

bool MakeUserFolder(const QString& path, QString* error) {
  InvokingUser user;
  if (!invokingUser(&user, error)) return false;
  std::string why;
  if (platform_make_folder_as_user(user, QFile::encodeName(path).toStdString(), &why)) return true;
  if (error) *error = text(why);
  return false;
}

}  // namespace UserFileAccess

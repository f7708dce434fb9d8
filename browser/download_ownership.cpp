/*
 * Decides who owns downloaded files and folders by asking the platform layer which user the
 * process acts for. Both hand-over functions do nothing unless a switch of user is needed.
 * Failures are logged and not returned, so callers go on either way.
 */
#include "browser/download_ownership.h"

#include "app/core/app_state_mgr.h"
#include "app/core/zv_logging.h"
#include "platform/invoking_user.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace DownloadOwnership {

namespace {

bool actingForAnotherUser() {
  InvokingUser user;
  std::string error;
  if (!platform_invoking_user(&user, &error)) {
    TSLOG_ERROR("Downloads stay with root: %s", error.c_str());
    return false;
  }
  return user.switch_needed;
}

void makeTraversable(const QString& folder) {
  // 0711 lets others pass through the folder to a path they know, but not list it.
  if (::chmod(QFile::encodeName(folder).constData(), 0711) != 0) {
    TSLOG_WARN("Cannot make %s traversable", folder.toUtf8().constData());
  }
}

void giveAway(const QString& path) {
  std::string error;
  if (!platform_give_to_invoking_user(QFile::encodeName(path).toStdString(), &error)) {
    TSLOG_ERROR("%s", error.c_str());
  }
}

}  // namespace

void PrepareFolder(const QString& folder) {
  if (!actingForAnotherUser()) return;
  const QString target = QDir::cleanPath(QDir(folder).absolutePath());
  const QString appDir = QDir::cleanPath(AppStateMgr::GetAppDirPath());
  // With the application in /opt/app, both /opt/app and /opt are refused. The added slash keeps
  // /opt/ap from matching, and "/" needs its own test because "//" would match nothing.
  if (!appDir.isEmpty() && (target == appDir || appDir.startsWith(target + QLatin1Char('/')) || target == "/")) {
    TSLOG_WARN("The download folder %s holds the application directory; it stays with root",
               target.toUtf8().constData());
    return;
  }
  if (!appDir.isEmpty() && target.startsWith(appDir + QLatin1Char('/'))) {
    makeTraversable(appDir);
    // For /opt/app/a/b this opens /opt/app/a; the target itself is given away below.
    for (QString step = QFileInfo(target).path(); step != appDir && step.startsWith(appDir + QLatin1Char('/'));
         step = QFileInfo(step).path()) {
      makeTraversable(step);
    }
  }
  giveAway(target);
}

void HandOver(const QString& file) {
  if (actingForAnotherUser()) giveAway(file);
}

bool MayOpenAsUser(QString* why) {
  InvokingUser user;
  std::string error;
  if (!platform_invoking_user(&user, &error)) {
    if (why) *why = QString::fromStdString(error);
    return false;
  }
  // Tests the uid rather than switch_needed: a client already running as an ordinary user needs no
  // switch and may open files.
  if (user.uid == 0) {
    if (why) *why = QStringLiteral("no desktop user other than root to open it as");
    return false;
  }
  return true;
}

}  // namespace DownloadOwnership

// An application update from the updater's answer to the installer: the user is told of an
// available update (a forced one starts at once, an optional one when the user agrees), a
// downloaded optional update waits for the exit, and a forced one closes the application once
// its installer runs. The updater checks each package's integrity before it installs; a refused
// package arrives here as a failed download like any other.
#include "app/app_controller.h"

#include "app/app_window_calls.h"
#include "appcore/app_state_mgr.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/mbox.h"

namespace {

constexpr int kAlertMs = 3000;
constexpr int kUpdateStartedBalloonMs = 10000;
constexpr int kUpdateReadyBalloonMs = 30000;

}  // namespace

void AppController::OnUpdateProcessed(bool available, bool forced, QString version, QString message) {
  AppWindowCalls& window = appwindow::Calls(mainWidget);
  window.HideProgressFrame();
  if (!available) {
    TSLOG_ERROR("%s", message.toUtf8().constData());
    return;
  }
  const QString found = QStringLiteral("%1 update available - new version#(%2)")
                            .arg(forced ? QStringLiteral("Mandatory") : QStringLiteral("New"), version);
  TSLOG_NOTIFY("%s", found.toUtf8().constData());
  if (forced) {
    MBox::ShowMessage(AppTypes::MBICON_INFO, message, 0);
    window.ShowProgressFrame();
    StartUpgrade();
    return;
  }
  if (!MBox::ShowMessage(AppTypes::MBICON_QUESTION, message, 0)) {
    TSLOG_NOTIFY("User cancelled update");
    return;
  }
  StartUpgrade();
}

void AppController::StartUpgrade() {
  emit InitiateUpgrade();
  if (!appwindow::Calls(mainWidget).TraySupportsMessages()) return;
  emit ShowBalloonMessage(zvui::APPLICATION_NAME.text(), QStringLiteral("Thank You. Application update process initiated..."),
                          QIcon(zvui::APP_IMAGE_SMALL.text()), kUpdateStartedBalloonMs);
}

void AppController::OnUpdateDownloadedAndReadyToInstall() {
  AppWindowCalls& window = appwindow::Calls(mainWidget);
  AppStateMgr::SetUpgradeStatus(UPGRADE_DOWNLOADED);
  window.Alert(kAlertMs);
  if (!window.TraySupportsMessages()) return;
  emit ShowBalloonMessage(zvui::APPLICATION_NAME.text(),
                          QStringLiteral("Application update is downloaded and ready to install, you need to logout "
                                         "and close the app in-order to install updates"),
                          QIcon(zvui::APP_IMAGE_SMALL.text()), kUpdateReadyBalloonMs);
}

void AppController::OnUpdateDownloadInstallFinished(bool success, QString message) {
  AppWindowCalls& window = appwindow::Calls(mainWidget);
  if (success) {
    TSLOG_NOTIFY("Exiting application to perform update");
    window.ShowProgressFrame();
    InitiateExitSequence();
    return;
  }
  window.HideProgressFrame();
  QString text = QStringLiteral("Unable to update application, error - ") + message;
  TSLOG_ERROR("%s", text.toUtf8().constData());
  MBox::ShowMessage(AppTypes::MBICON_INFO, text, 0);
}

// How a session or the SDK ends and what the user sees then: the log-off result and its
// failure, the termination result (for exit, or after a cancelled challenge), the end of a
// session by the gateway (which replaces the SDK controller and its thread), a blocked user and
// an SDK error that needs the user to know.
#include "app/app_controller.h"

#include "app/app_window_calls.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "browser/browser_engine.h"
#include "browser/virtual_keyboard.h"
#include "services/proxy_mgr.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/mbox.h"

#include <QTextDocument>
#include <QThread>

// ---- log-off and termination ---------------------------------------------------------------------

void AppController::OnUserLoggedOff(QORAChallengeResponse response, QORAError error) {
  if (mainWidget) mainWidget->DoPreLogOutHouseKeeping();
  AppStateMgr::SetTotpMode(TOTP_MODE_OFF);
  ShowLoggedOffView();
  pendingNotificationIds.clear();
  if (error.errorCode != 0) return;
  // Back on the application session: the first challenge of the next login follows.
  AppStateMgr::SetAppState(APP_STATE_CHALLENGE);
  ModifyAppStateDetails(response);
  RestoreRememberedUser();
}

void AppController::ShowLoggedOffView() {
  AppStateMgr::ResetAppStateOnLogOff();
  ClearDashboardFlags();
  if (mainWidget) mainWidget->HideProgressFrame();
  AppStateMgr::SetAppState(APP_STATE_LOGGED_OFF);
  if (mainWidget) mainWidget->respectAppState();
  iwaUrlsAnswered.clear();
}

void AppController::OnLoggedOff(QoraStatus* status) {
  ShowLoggedOffView();
  TSLOG_ERROR("Error occurred while logoff - %d, terminating session", status ? status->errorCode : 0);
  ReleaseCallBackStatus(status);
  // A session that could not be closed is not left half open: the SDK ends.
  DestroyWebSingletons();
  StopMonitoringClipBoard();
  emit QoraTerminate();
}

void AppController::OnTerminated(QoraStatus* status) {
  AppStateMgr::ResetAppState();
  ClearDashboardFlags();
  iwaUrlsAnswered.clear();
  TSLOG_NOTIFY("Terminated with error %d", status ? status->errorCode : 0);
  ReleaseCallBackStatus(status);
  if (mExitApplication) {
    VirtualKeyboard::destroyInstance();
    if (mainWidget) mainWidget->hide();
    if (AppStateMgr::GetUpgradeStatus() == UPGRADE_DOWNLOADED) emit InstallUpdates();
    QCoreApplication::exit(0);
    return;
  }
  // A cancelled challenge, or an end nobody asked for: the user may start again.
  AppStateMgr::SetAppState(APP_STATE_START);
  AppStateMgr::SetSdkInitialized(false);
  if (mainWidget) {
    mainWidget->HideProgressFrame();
    mainWidget->respectAppState();
  }
}

// ---- the gateway ends the session ------------------------------------------------------------------

void AppController::closeActiveModalDialog() {
  AppStateMgr::InitiateLogOffOnDeviceDelete(false);
  AppStateMgr::SetSdkInitialized(false);
  // What waited to be said of the session is moot now: the session's end is the message.
  MBox::DiscardWaiting();
  while (QWidget* modal = QApplication::activeModalWidget()) {
    modal->close();
    // A dialog that refuses to close would keep this loop going for ever.
    if (QApplication::activeModalWidget() == modal) break;
  }
}

namespace {

// The API number the SDK gives failures of its server-push requests (packed error, bits 21-27): a
// session that ends with one ended because the gateway could no longer be reached for it.
constexpr int kServerPushApi = 105;

bool lostConnection(const QORAError& error) { return ((error.longErrorCode >> 21) & 0x7F) == kServerPushApi; }

}  // namespace

void AppController::SessionExpiryMessage(const QORARequestStatus& status, const QORAError& error,
                                         bool downloadInProgress, QString& text, int& code) {
  if (error.errorCode != 0 && lostConnection(error)) {
    // What failed on the way is in the log and the code; the user needs to know the session is
    // gone and what to do.
    text = QStringLiteral("The connection to the server was lost and your session has ended. Please log in again.");
    code = error.errorCode;
  } else if (error.errorCode != 0) {
    text = QString::fromStdString(error.errorString);
    code = error.errorCode;
  } else if (status.statusCode != 100 && !QString::fromStdString(status.statusMessage).isEmpty()) {
    text = QString::fromStdString(status.statusMessage);
    code = status.statusCode;
  } else {
    text = downloadInProgress ? zvui::SESSION_TIMEOUT_ON_DOWNLOAD.text() : QString();
    code = 0;
  }
  if (text.trimmed().isEmpty()) text = zvui::SESSION_TIMEOUT.text();
}

void AppController::OnSessionTimedOutWithError(QORARequestStatus status, QORAError error) {
  if (mainWidget) mainWidget->HideProgressFrame();
  ProxyMgr().CheckAndRevertSystemProxy(true);
  const bool downloading = BrowserEngine::Downloading();
  DestroyWebSingletons();
  StopMonitoringClipBoard();
  ClearDashboardFlags();
  AppStateMgr::SetSdkInitialized(false);
  AppStateMgr::SetAppState(APP_STATE_LOGGED_OFF);
  if (mainWidget) mainWidget->respectAppState();
  AppStateMgr::ResetAppState();
  if (mainWidget) mainWidget->respectAppState();

  QString text;
  int code = 0;
  SessionExpiryMessage(status, error, downloading, text, code);
  TSLOG_NOTIFY("Session ended by the gateway - %d, %s", code, text.toUtf8().constData());

  // The old SDK controller goes only once its thread has finished, so none of its slots can
  // still run. The wait has no limit: that thread never waits for this one.
  if (sdkThread) {
    sdkThread->quit();
    sdkThread->wait();
  }
  if (qoraController) {
    qoraController->disconnect();
    delete qoraController;
    qoraController = nullptr;
  }
  instantiateQoraController();
  MBox::ShowMessage(AppTypes::MBICON_ERROR, text, code);
}

// ---- the user's decisions ------------------------------------------------------------------------------

QString AppController::BlockedUserQuestion(const QString& gatewayMessage) {
  const QString message = gatewayMessage.trimmed();
  const QString question = zvui::UNBLOCK_ACCOUNT_QUESTION.text();
  if (message.isEmpty()) return question;
  // The gateway's text is shown as text: one that looks like markup is escaped, and the line
  // break between the two written as markup too.
  if (Qt::mightBeRichText(message) || Qt::mightBeRichText(question)) {
    return QStringLiteral("<span>%1<br>%2</span>").arg(message.toHtmlEscaped(), question.toHtmlEscaped());
  }
  return message + QLatin1Char('\n') + question;
}

void AppController::handleBlockedUser(QORAAuthResponse* response) {
  QString message = response ? QString::fromStdString(response->challengeResponse.status.statusMessage) : QString();
  const int code = response ? response->challengeResponse.status.statusCode : 0;
  delete response;
  TSLOG_NOTIFY("User blocked - %d, %s", code, message.toUtf8().constData());
  appwindow::Calls(mainWidget).ShowAttemptsExhausted();  // not the count from before the last answer
  // "Yes" starts the unblock flow: the box asks that, under the gateway's own words.
  QString question = BlockedUserQuestion(message);
  if (MBox::ShowMessage(AppTypes::MBICON_QUESTION, question, code)) {
    emit ResetBlockedUserAccount();
    return;
  }
  AppStateMgr::ClearAppStateOnSwitchUser();
  emit ResetSDKAuthState();
}

void AppController::OnHandleSDKError(QORAError error, QString /*message*/) {
  // A request the SDK refused at once (a resend, a forgotten password) brings no new challenge:
  // the screen that asked is filled again from its record instead of staying frozen.
  if (mainWidget) mainWidget->RestoreHostedChallenge();
  QString text = QString::fromStdString(error.errorString);
  MBox::ShowMessage(AppTypes::MBICON_ERROR, text, error.longErrorCode);
}

// How the application is held together: the main window's requests, the updater, and the SDK
// controller on its worker thread. Every connection is unique (a second identical one is
// refused) and automatic: a call crosses threads queued whenever sender and receiver live on
// different threads when the signal is emitted.
#include "app/app_controller.h"

#include "appcore/app_state_mgr.h"
#include "appcore/proxy_seam.h"
#include "appcore/qora_controller.h"
#include "services/proxy_mgr.h"
#include "services/updater.h"
#include "ui/challenges/app_widget.h"

#include <QFrame>
#include <QThread>

namespace {

constexpr Qt::ConnectionType kUnique = Qt::UniqueConnection;

// The SDK controller restores the system proxy through the proxy manager, on its own thread,
// before the SDK logs off or ends (a local manager per call: it keeps no state).
class ProxyMgrRestore : public proxyseam::SystemProxy {
 public:
  void CheckAndRevertSystemProxy(bool bLogOff) override { ProxyMgr().CheckAndRevertSystemProxy(bLogOff); }
};

}  // namespace

void AppController::registerQoraDataTypes() { RegisterQoraMetaTypes(); }

void AppController::SetupConnections() {
  if (!mainWidget) return;
  connect(mainWidget, &AppWidget::WidgetCloseRequested, this, &AppController::MainWidgetCloseRequested, kUnique);
  connect(mainWidget, &AppWidget::RequestChallengeCancel, this, &AppController::HandleChallengeCancelRequest, kUnique);
  connect(mainWidget, &AppWidget::RequestSwitchUser, this, &AppController::HandleSwitchUser, kUnique);
  connect(mainWidget, &AppWidget::UpdateDeviceDetails, this, &AppController::UpdateDeviceDetails, kUnique);
  connect(this, &AppController::HandleDeviceMgmtFrameOnError, mainWidget, &AppWidget::ResetDeviceMgmtFrameOnError,
          kUnique);
}

void AppController::SetupUpdaterConnections() {
  if (!updater) return;
  connect(updater, &Updater::UpdateProcessed, this, &AppController::OnUpdateProcessed, kUnique);
  connect(updater, &Updater::UpdateDownloadInstallFinished, this, &AppController::OnUpdateDownloadInstallFinished,
          kUnique);
  connect(this, &AppController::InitiateUpgrade, updater, &Updater::DownloadAndInstallUpdates, kUnique);
  connect(updater, &Updater::UpdateDownloadedReadyToInstall, this,
          &AppController::OnUpdateDownloadedAndReadyToInstall, kUnique);
  // The install is requested just before the application leaves its event loop, and clean-up
  // stops the updater's thread right after: a queued call could be dropped with that thread.
  // RequestInstallUpdate runs here and waits until the install has run on the updater's thread
  // when that thread runs, or installs at once when it does not.
  connect(this, &AppController::InstallUpdates, updater, &Updater::RequestInstallUpdate,
          Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
}

void AppController::instantiateQoraController() {
  static ProxyMgrRestore proxyRestore;
  if (!proxyseam::GetSystemProxy()) proxyseam::SetSystemProxy(&proxyRestore);
  if (!sdkThread) sdkThread = new QThread(this);
  qoraController = new QoraController();
  AppStateMgr::SetSdkVersion(QoraController::QoraGetSdkVersion());

  using Q = QoraController;
  using A = AppController;
  Q* q = qoraController;

  // The main window's requests to the SDK controller.
  if (mainWidget) {
    AppWidget* w = mainWidget;
    connect(w, &AppWidget::Initialize, q, &Q::QoraInitialize, kUnique);
    connect(w, &AppWidget::AddLoginId, q, &Q::QoraAddLoginId, kUnique);
    connect(w, &AppWidget::SubmitAuthResponse, q, &Q::QoraHandleAuthResponse, kUnique);
    connect(w, &AppWidget::LogOff, q, &Q::QoraLogOff, kUnique);
    connect(w, &AppWidget::GetAllChallenges, q, &Q::QoraGetAllChallenges, kUnique);
    connect(w, &AppWidget::InitiateUpdateSequence, q, &Q::QoraHandleInitiateUpdateSequence, kUnique);
    connect(w, &AppWidget::GetRegisteredDeviceDetails, q, &Q::QoraGetRegisteredDeviceDetails, kUnique);
    connect(w, &AppWidget::GetNotifications, q, &Q::QoraGetNotifications, kUnique);
    connect(w, &AppWidget::PollForNotifications, q, &Q::QoraGetNotificationsEx, kUnique);
    connect(w, &AppWidget::GetNotificationHistory, q, &Q::QoraGetNotificationHistory, kUnique);
    connect(w, &AppWidget::UpdateNotification, q, &Q::UpdateNotification, kUnique);
    connect(w, &AppWidget::ForgotPassword, q, &Q::QoraForgotPassword, kUnique);
    connect(w, &AppWidget::ForgotPasswordByUserID, q, &Q::QoraForgotPasswordByUserID, kUnique);
    connect(w, &AppWidget::ResendActivationCode, q, &Q::QoraResendActivationCode, kUnique);
    connect(w, &AppWidget::ForgotLoginId, q, &Q::QoraForgotLoginId, kUnique);
    connect(w, &AppWidget::InitiateActivateDeviceFallbackOption, q, &Q::QoraFallbackToNewDeviceActivationFlow,
            kUnique);
    connect(w, &AppWidget::AppWidgetForgotPasswsordByUserID, q, &Q::QoraForgotPasswordByUserID, kUnique);
    connect(w, &AppWidget::RequestNewJWTToken, q, &Q::QoraRequestNewJWTToken, kUnique);
    connect(w, &AppWidget::RequestTotpForUser, q, &Q::QoraGenerateTotp, kUnique);
  }

  // This controller's requests to the SDK controller.
  connect(this, &A::ResetBlockedUserAccount, q, &Q::QoraResetBlockedUserAccount, kUnique);
  connect(this, &A::QoraTerminate, q, &Q::QoraTerminate, kUnique);
  connect(this, &A::QoraLogOff, q, &Q::QoraLogOff, kUnique);
  connect(this, &A::RequestGetConfig, q, &Q::QoraGetConfig, kUnique);
  connect(this, &A::UpdateDeviceDetails, q, &Q::UpdateDeviceDetails, kUnique);
  connect(this, &A::ProvideIwaCreds, q, &Q::ProvideIwaCreds, kUnique);
  connect(this, &A::ResetSDKAuthState, q, &Q::QoraResetSDKAuthState, kUnique);

  // The SDK controller's results to this controller.
  connect(q, &Q::PrintSdkLogs, this, &A::WriteLogsToFile, kUnique);
  connect(q, &Q::SDKInitialized, this, &A::OnSdkInitialized, kUnique);
  connect(q, &Q::InitializeFailed, this, &A::OnInitializedFailure, kUnique);
  connect(q, &Q::UserLoggedIn, this, &A::OnUserLoggedIn, kUnique);
  connect(q, &Q::UserLoggedOffEx, this, &A::OnUserLoggedOff, kUnique);
  connect(q, &Q::CredsForUpdate, this, &A::OnCredsForUpdate, kUnique);
  connect(q, &Q::handleBlockedUser, this, &A::handleBlockedUser, kUnique);
  connect(q, &Q::UpdateResponse, this, &A::OnUpdateResponse, kUnique);
  connect(q, &Q::Terminated, this, &A::OnTerminated, kUnique);
  connect(q, &Q::UserLoggedOff, this, &A::OnLoggedOff, kUnique);
  connect(q, &Q::ConfigReceived, this, &A::OnConfigReceived, kUnique);
  connect(q, &Q::SessionTimeOutWithError, this, &A::OnSessionTimedOutWithError, kUnique);
  connect(q, &Q::RegisteredDeviceDetailsRcvd, this, &A::OnGetRegisteredDeviceDetails, kUnique);
  connect(q, &Q::DeviceDetailsUpdated, this, &A::OnDeviceDetailsUpdated, kUnique);
  connect(q, &Q::GetIwaCreds, this, &A::OnGetIwaCreds, kUnique);
  connect(q, &Q::NotificationsReceived, this, &A::OnQoraGetNotifications, kUnique);
  connect(q, &Q::NotificationPollReceived, this, &A::OnNotificationPollReceived, kUnique);
  connect(q, &Q::NotificationHistoryReceived, this, &A::OnQoraGetNotificationHistory, kUnique);
  connect(q, &Q::NotificationUpdated, this, &A::OnQoraNotificationUpdated, kUnique);
  connect(q, &Q::ForgotLoginIdStatus, this, &A::OnForgotLoginIdStatus, kUnique);
  connect(q, &Q::LoginIdUpdateStatus, this, &A::OnLoginIdUpdateStatus, kUnique);
  connect(q, &Q::FallbackToNewDeviceActivationFlowStatus, this, &A::OnActivateDeviceFallBackStatus, kUnique);
  connect(q, &Q::NewJWTTokenReceived, this, &A::OnNewJWTTokenResponseReceived, kUnique);
  connect(q, &Q::showSysTrayMessage, this, &A::RelaySysTrayMessage, kUnique);
  connect(q, &Q::closeModalDialog, this, &A::closeActiveModalDialog, kUnique);
  connect(q, &Q::TOTPGenerated, this, &A::OnTotpGenerated, kUnique);
  connect(q, &Q::TotpRegistrationStatusReceived, this, &A::OnTotpRegistrationStatusReceived, kUnique);
  connect(q, &Q::OnSDKErrorReceived, this, &A::OnHandleSDKError, kUnique);

  // Between the SDK controller, the main window and this controller.
  if (mainWidget) {
    connect(q, &Q::handleChallenge, mainWidget, &AppWidget::handleChallenge, kUnique);
    connect(mainWidget, &AppWidget::RequestToggleService, this, &A::ToggleService, kUnique);
    connect(this, &A::ServiceToggleHandled, mainWidget, &AppWidget::OnServiceToggleResponse, kUnique);
    connect(q, &Q::ShowAppWidget, mainWidget, &AppWidget::BringToTop, kUnique);
  }

  // From here on the SDK controller's slots run on the worker thread.
  sdkThread->start(QThread::InheritPriority);
  qoraController->moveToThread(sdkThread);
}

void AppController::RelaySysTrayMessage(QString title, QString message, QString iconPath, int msecs) {
  emit ShowBalloonMessage(title, message, QIcon(iconPath), msecs);
}

// Handlers whose work the application does not do yet. Each accepts its signal, logs that it
// came, and releases the record it is handed (the receiver owns it), so nothing leaks.
#include "app/app_controller.h"

#include "app/core/zv_logging.h"

namespace {
// Handlers here reduce to one log line naming the handler, so arrived("OnTotpGenerated") writes
// "OnTotpGenerated: not handled yet". Arguments taken by value need no cleanup, while a raw status
// or notification record goes on to the release function for its type. No state is kept between
// calls, so the signals may come in any order.
void arrived(const char* handler) { TSLOG_INSTRUMENT("%s: not handled yet", handler); }
}  // namespace

// The frame is only borrowed, unlike the records below, so it must not be deleted here.
void AppController::ToggleService(QFrame*, QString, bool) { arrived("ToggleService"); }

void AppController::OnUpdateProcessed(bool, bool, QString, QString) { arrived("OnUpdateProcessed"); }
void AppController::OnUpdateDownloadInstallFinished(bool, QString) { arrived("OnUpdateDownloadInstallFinished"); }
void AppController::OnUpdateDownloadedAndReadyToInstall() { arrived("OnUpdateDownloadedAndReadyToInstall"); }

void AppController::OnUpdateResponse(QString, QString, QORARequestStatus, QORAError) { arrived("OnUpdateResponse"); }
void AppController::OnGetRegisteredDeviceDetails(QoraStatus* status) {
  arrived("OnGetRegisteredDeviceDetails");
  // Status records go back through this call and notification records through ReleaseNotfDetails;
  // the two must not be swapped.
  ReleaseCallBackStatus(status);
}
void AppController::OnDeviceDetailsUpdated(QoraStatus* status) {
  arrived("OnDeviceDetailsUpdated");
  ReleaseCallBackStatus(status);
}
void AppController::OnGetIwaCreds(QString) { arrived("OnGetIwaCreds"); }
void AppController::OnQoraGetNotifications(QoraNotfDetails* details) {
  arrived("OnQoraGetNotifications");
  // This ends the record's life, so any code that reads it has to come before this line.
  ReleaseNotfDetails(details);
}
void AppController::OnNotificationPollReceived(QoraNotfDetails* details) {
  arrived("OnNotificationPollReceived");
  ReleaseNotfDetails(details);
}
void AppController::OnQoraGetNotificationHistory(QoraNotfDetails* details) {
  arrived("OnQoraGetNotificationHistory");
  ReleaseNotfDetails(details);
}
void AppController::OnQoraNotificationUpdated(QoraNotfDetails* details) {
  arrived("OnQoraNotificationUpdated");
  ReleaseNotfDetails(details);
}
void AppController::OnForgotLoginIdStatus(QORARequestStatus, QORAError) { arrived("OnForgotLoginIdStatus"); }
void AppController::OnLoginIdUpdateStatus(QORARequestStatus, QORAError) { arrived("OnLoginIdUpdateStatus"); }
void AppController::OnActivateDeviceFallBackStatus(QORAError) { arrived("OnActivateDeviceFallBackStatus"); }
void AppController::OnNewJWTTokenResponseReceived(QString, QORARequestStatus, QORAError) {
  arrived("OnNewJWTTokenResponseReceived");
}
// The parameters stay unnamed, and only the handler's name is logged, which keeps the user name
// and code out of the log.
void AppController::OnTotpGenerated(QString, QString, int, QORAError) { arrived("OnTotpGenerated"); }
void AppController::OnTotpRegistrationStatusReceived(QORAError) { arrived("OnTotpRegistrationStatusReceived"); }

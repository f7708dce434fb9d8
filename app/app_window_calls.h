// What the application controller's result handlers ask of the main window, the tray and the
// window system, behind one narrow interface. The program uses the forwarder to its AppWidget;
// tests install a recorder. GUI thread only.
#pragma once

#include "appcore/app_types.h"
#include "appcore/sdk_result_records.h"

#include <QString>

#include <vector>

class AppWidget;

class AppWindowCalls {
 public:
  virtual ~AppWindowCalls() = default;

  // ---- the window's busy overlay and its place on the screen
  virtual void ShowProgressFrame() = 0;
  virtual void HideProgressFrame() = 0;
  virtual void BringToTop() = 0;
  // Lets the window show the view of the stored application state.
  virtual void respectAppState() = 0;
  // Back to the dashboard's home screen.
  virtual void on_btnHome_clicked() = 0;
  // The gateway blocked the user: the screen shown says no attempts are left.
  virtual void ShowAttemptsExhausted() {}

  // ---- devices
  // The device list with the gateway's status code and message and the end of the cooling
  // period (code 46). The screen copies what it shows.
  virtual void ShowDeviceMgmtFrame(const std::vector<QORADeviceDetails>& devices, int statusCode,
                                   const QString& statusMessage, const QString& coolingPeriodExpiry) = 0;
  // Asks for the device list again (the window's request to the SDK controller).
  virtual void FetchDeviceDetails() = 0;

  // ---- notifications
  virtual void SetNotificationBellIcon(bool pending) = 0;
  virtual void ResetNotificationIcon() = 0;
  virtual void StartNotificationPoller() = 0;
  // The pending list (NOTF_VIEW_LIVE, details->notifications) or the history page
  // (NOTF_VIEW_HISTORY, details->history); the screen copies what it shows.
  virtual void ShowNotificationsFrame(AppTypes::NotfViewState view, const QoraNotfDetails_s& details, int count) = 0;
  // The window's request for the pending notifications (empty enterprise, 0 records, start 1).
  virtual void GetNotifications() = 0;

  // ---- login ids, credentials and time-based codes
  // 0 add a login id, 1 the login-id limit, 2 the forgotten login id.
  virtual void ShowLoginIDFrame(int mode) = 0;
  // The update of the credential starts again (the window's request to the SDK controller).
  virtual void InitiateUpdateSequence(const QString& credentialType) = 0;
  virtual void ShowTOTPFrame(const QString& userId, const QString& code, int expirySeconds, const QORAError_s& error) = 0;

  // ---- window system and tray
  // Draws the user's attention to the main window for msecs.
  virtual void Alert(int msecs) = 0;
  // Whether the tray icon can show balloon messages here.
  virtual bool TraySupportsMessages() = 0;
};

namespace appwindow {

// The installed calls (a test's recorder), else the forwarder to the given window.
AppWindowCalls& Calls(AppWidget* window);
// Install (null removes); the caller keeps ownership.
void Install(AppWindowCalls* calls);

}  // namespace appwindow

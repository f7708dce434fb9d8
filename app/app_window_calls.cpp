#include "app/app_window_calls.h"

#include "app/core/zv_logging.h"
#include "ui/challenges/app_widget.h"

#include <QApplication>
#include <QSystemTrayIcon>

namespace {

// Forwards to the main window; the operations the window does not offer yet are logged.
class WidgetCalls final : public AppWindowCalls {
 public:
  AppWidget* window = nullptr;

  void ShowProgressFrame() override {
    if (window) window->ShowProgressFrame();
  }
  void HideProgressFrame() override {
    if (window) window->HideProgressFrame();
  }
  void BringToTop() override {
    if (window) window->BringToTop();
  }
  void respectAppState() override {
    if (window) window->respectAppState();
  }
  void on_btnHome_clicked() override { notYet("on_btnHome_clicked"); }
  void ShowDeviceMgmtFrame(const std::vector<QORADeviceDetails>&, int, const QString&, const QString&) override {
    notYet("ShowDeviceMgmtFrame");
  }
  void FetchDeviceDetails() override {
    if (window) emit window->GetRegisteredDeviceDetails();
  }
  void SetNotificationBellIcon(bool) override { notYet("SetNotificationBellIcon"); }
  void ResetNotificationIcon() override { notYet("ResetNotificationIcon"); }
  void StartNotificationPoller() override { notYet("StartNotificationPoller"); }
  void ShowNotificationsFrame(AppTypes::NotfViewState, const QoraNotfDetails_s&, int) override {
    notYet("ShowNotificationsFrame");
  }
  void GetNotifications() override {
    if (window) emit window->GetNotifications(QString(), 0, 1, QString(), QString());
  }
  void ShowLoginIDFrame(int mode) override {
    if (window) window->ShowLoginIDFrame(mode);
  }
  void InitiateUpdateSequence(const QString& credentialType) override {
    if (window) emit window->InitiateUpdateSequence(credentialType);
  }
  void ShowTOTPFrame(const QString& userId, const QString& code, int expirySeconds,
                     const QORAError_s& error) override {
    if (window) window->ShowTOTPFrame(userId, code, expirySeconds, error);
  }
  void Alert(int msecs) override {
    if (window) QApplication::alert(window, msecs);
  }
  bool TraySupportsMessages() override {
    return QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
  }

 private:
  static void notYet(const char* operation) { TSLOG_INSTRUMENT("Main window: %s not available yet", operation); }
};

AppWindowCalls* installed = nullptr;

}  // namespace

namespace appwindow {

AppWindowCalls& Calls(AppWidget* window) {
  if (installed) return *installed;
  static WidgetCalls forwarder;
  forwarder.window = window;
  return forwarder;
}

void Install(AppWindowCalls* calls) { installed = calls; }

}  // namespace appwindow

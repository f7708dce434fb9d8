/*
 * Passes the controller's requests on to the main window, or to whatever Install has put in its
 * place. Calls chooses the target each time: the installed object wins, otherwise one shared
 * forwarder is pointed at the given window. Some requests call the window's methods, others emit
 * its signals and so travel over the connections made to the SDK controller. With a null window
 * the forwarded requests do nothing.
 */
#include "app/app_window_calls.h"

#include "ui/challenges/app_widget.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QVector>

namespace {

// Forwards to the main window.
class WidgetCalls final : public AppWindowCalls {
 public:
  // Not owned. Calls sets it anew each time the forwarder is returned, so a reference kept from an
  // earlier call follows the window given last.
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
  void on_btnHome_clicked() override {
    if (window) window->on_btnHome_clicked();
  }
  void ShowAttemptsExhausted() override {
    if (window) window->ShowAttemptsExhausted();
  }
  void ShowDeviceMgmtFrame(const std::vector<QORADeviceDetails>& devices, int statusCode, const QString& message,
                           const QString& coolingEnd) override {
    // The device screen owns the list it is given: it gets a copy of the controller's.
    if (window) window->ShowDeviceMgmtFrame(new std::vector<QORADeviceDetails>(devices), statusCode, message, coolingEnd);
  }
  void FetchDeviceDetails() override {
    // Emitted on the window's behalf: the request takes the window's own connection to the SDK
    // controller, queued to its thread when that differs from this one.
    if (window) emit window->GetRegisteredDeviceDetails();
  }
  void SetNotificationBellIcon(bool pending) override {
    if (window) window->SetNotificationBellIcon(pending);
  }
  void ResetNotificationIcon() override {
    if (window) window->ResetNotificationIcon();
  }
  void StartNotificationPoller() override {
    if (window) window->StartNotificationPoller();
  }
  void ShowNotificationsFrame(AppTypes::NotfViewState view, const QoraNotfDetails_s& details, int count) override {
    if (!window) return;
    // The list screens read the entries as a QVector and copy what they show.
    if (view == AppTypes::NOTF_VIEW_LIVE) {
      // Lives only until the end of this branch, so the window must not keep the pointer. A null
      // list still shows the screen, with no entries; count is passed on as given, not taken from
      // the entries.
      QVector<QORANotification> entries;
      if (details.notifications) entries = QVector<QORANotification>(details.notifications->begin(), details.notifications->end());
      window->ShowNotificationsFrame(view, &entries, count);
    } else {
      // Any view other than NOTF_VIEW_LIVE is shown from the history list.
      QVector<QORANotificationHistory> entries;
      if (details.history) entries = QVector<QORANotificationHistory>(details.history->begin(), details.history->end());
      window->ShowNotificationsFrame(view, &entries, count);
    }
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
    // Qt ignores the alert when the window is already active; 0 msecs would keep it up until the
    // window is activated.
    if (window) QApplication::alert(window, msecs);
  }
  bool TraySupportsMessages() override {
    // Both checks are needed, as a tray may exist without balloon support. The window plays no
    // part, so the answer also holds when it is null.
    return QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
  }
};

AppWindowCalls* installed = nullptr;

}  // namespace

namespace appwindow {

AppWindowCalls& Calls(AppWidget* window) {
  if (installed) return *installed;
  // Built on first use and kept until the process ends, so the returned reference stays valid.
  static WidgetCalls forwarder;
  forwarder.window = window;
  return forwarder;
}

// Only the pointer is stored: pass null before deleting the object, or Calls would hand out a
// dangling reference.
void Install(AppWindowCalls* calls) { installed = calls; }

}  // namespace appwindow

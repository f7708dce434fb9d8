// Records what the application controller's result handlers ask of the main window, in order,
// as short texts ("HideProgressFrame", "ShowLoginIDFrame 2", ...), with the lists the
// notification and device screens were handed (copied, as the screens copy them). The tray's
// balloon support is as the test sets it. Installs itself for its lifetime.
#pragma once

#include "app/app_window_calls.h"

#include <QStringList>

// Takes the main window's place while result handlers run, by registering itself as the target of
// the window calls. Each action a handler asks for adds one text to a shared list, so a test can
// check both that a call came and its place among the others. The two list screens also keep what
// they were given, replaced at each showing. The question about the tray is answered from a field
// the test sets and leaves no entry.
class RecordingWindow : public AppWindowCalls {
 public:
  RecordingWindow() { appwindow::Install(this); }
  // Puts null in place whatever is installed by then, so a second recorder must be created only
  // after the first is gone.
  ~RecordingWindow() override { appwindow::Install(nullptr); }

  QStringList calls;
  bool traySupportsMessages = false;
  QStringList shownIds;  // the identifiers of the last notification list shown
  std::vector<QORADeviceDetails> shownDevices;

  // Counts the entries that begin with the text, escaped so that its characters match literally.
  // "ShowLoginIDFrame" counts every mode, and "ShowLoginIDFrame 2" would also count a mode 20.
  int count(const QString& call) const { return calls.filter(QRegExp(QStringLiteral("^") + QRegExp::escape(call))).size(); }
  int indexOf(const QString& call) const {
    for (int i = 0; i < calls.size(); ++i) {
      if (calls[i].startsWith(call)) return i;
    }
    return -1;
  }

  void ShowProgressFrame() override { calls << QStringLiteral("ShowProgressFrame"); }
  void HideProgressFrame() override { calls << QStringLiteral("HideProgressFrame"); }
  void BringToTop() override { calls << QStringLiteral("BringToTop"); }
  void respectAppState() override { calls << QStringLiteral("respectAppState"); }
  void on_btnHome_clicked() override { calls << QStringLiteral("on_btnHome_clicked"); }
  void ShowDeviceMgmtFrame(const std::vector<QORADeviceDetails>& devices, int statusCode, const QString& statusMessage,
                           const QString& expiry) override {
    shownDevices = devices;
    // Both texts go in with one call, so a "%4" inside the status message stays as it is. Two
    // devices, code 0, "OK" and an empty expiry give "ShowDeviceMgmtFrame 2 0 OK " with a space at
    // the end.
    calls << QStringLiteral("ShowDeviceMgmtFrame %1 %2 %3 %4").arg(devices.size()).arg(statusCode).arg(statusMessage, expiry);
  }
  void FetchDeviceDetails() override { calls << QStringLiteral("FetchDeviceDetails"); }
  void SetNotificationBellIcon(bool pending) override {
    calls << QStringLiteral("SetNotificationBellIcon %1").arg(pending ? "pending" : "none");
  }
  void ResetNotificationIcon() override { calls << QStringLiteral("ResetNotificationIcon"); }
  void StartNotificationPoller() override { calls << QStringLiteral("StartNotificationPoller"); }
  void ShowNotificationsFrame(AppTypes::NotfViewState view, const QoraNotfDetails_s& details, int count) override {
    // Cleared first, so a null list leaves no ids from an earlier showing.
    shownIds.clear();
    if (view == AppTypes::NOTF_VIEW_LIVE && details.notifications) {
      for (const auto& n : *details.notifications) shownIds << QString::fromStdString(n.notification_uuid);
    }
    if (view == AppTypes::NOTF_VIEW_HISTORY && details.history) {
      for (const auto& h : *details.history) shownIds << QString::fromStdString(h.notification_uuid);
    }
    calls << QStringLiteral("ShowNotificationsFrame %1 %2").arg(view == AppTypes::NOTF_VIEW_LIVE ? "live" : "history").arg(count);
  }
  void GetNotifications() override { calls << QStringLiteral("GetNotifications"); }
  void ShowLoginIDFrame(int mode) override { calls << QStringLiteral("ShowLoginIDFrame %1").arg(mode); }
  void InitiateUpdateSequence(const QString& type) override { calls << QStringLiteral("InitiateUpdateSequence ") + type; }
  void ShowTOTPFrame(const QString& user, const QString& code, int seconds, const QORAError_s& error) override {
    calls << QStringLiteral("ShowTOTPFrame %1 %2 %3 %4").arg(user, code).arg(seconds).arg(int(error.errorCode));
  }
  void Alert(int msecs) override { calls << QStringLiteral("Alert %1").arg(msecs); }
  bool TraySupportsMessages() override { return traySupportsMessages; }
};

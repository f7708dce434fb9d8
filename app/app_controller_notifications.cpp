// The four notification results: the pending list (the initial fetch after login, the bell and
// the refresh after an answer), the poll, the answer's result and a history page. They drive the
// bell, the notification screens, the window alert, the tray balloon for new notifications, the
// toast when there are none, and message boxes for failures. pendingNotificationIds tells new
// notifications from known ones.
#include "app/app_controller.h"

#include "app/app_window_calls.h"
#include "appcore/app_state_mgr.h"
#include "appcore/ui_seams.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/mbox.h"

#include <memory>

namespace {

const char kInvalidResponse[] = "Invalid response received";
constexpr int kAlertMs = 3000;
constexpr int kNewNotificationBalloonMs = 30000;
// Gateway refusals of an answer after which the pending list is not fetched again.
constexpr int kNoRefreshAfter[] = {110, 127, 141, 153};

struct NotfDeleter {
  void operator()(QoraNotfDetails* details) const { ReleaseNotfDetails(details); }
};
using OwnedNotf = std::unique_ptr<QoraNotfDetails, NotfDeleter>;

struct Outcome {
  bool ok = false;
  QString message;
  int code = 0;
};

// A result succeeds when the SDK reports no error and the gateway the success code.
Outcome outcomeOf(const QoraNotfDetails* details, const char* sdkFailure, int successCode) {
  Outcome o;
  if (!details) {
    o.message = QString::fromLatin1(kInvalidResponse);
  } else if (details->errorCode != 0) {
    o.message = QString::fromLatin1(sdkFailure);
    o.code = details->errorCode;
  } else {
    const int status = details->responseStatus ? details->responseStatus->statusCode : 0;
    if (status == successCode) {
      o.ok = true;
    } else {
      o.message = details->responseStatus ? QString::fromStdString(details->responseStatus->statusMessage) : QString();
      o.code = status;
    }
  }
  return o;
}

// The notification screen is up and there is nothing pending: the bell goes back to idle.
void resetBellWhenNothingShown(AppWindowCalls& window, const QoraNotfDetails* details) {
  if (AppStateMgr::IsNotificationFrameActive() && (!details || details->count == 0)) window.ResetNotificationIcon();
}

}  // namespace

bool AppController::UpdatePendingNotificationIds(const QoraNotfDetails& details, bool alwaysPrune) {
  QStringList received;
  if (details.notifications) {
    for (const QORANotification& n : *details.notifications) {
      const QString id = QString::fromStdString(n.notification_uuid).trimmed();
      if (!received.contains(id)) received << id;
    }
  }
  bool added = false;
  for (const QString& id : received) {
    if (pendingNotificationIds.contains(id)) continue;
    pendingNotificationIds << id;
    added = true;
  }
  // Notifications that are no longer pending go: the list is rebuilt from what was received.
  if ((alwaysPrune || added) && pendingNotificationIds.size() > details.count) pendingNotificationIds = received;
  return added;
}

void AppController::ShowNewNotificationsBalloon() {
  const int n = pendingNotificationIds.size();
  const QString text = QStringLiteral("You have %1 new %2")
                           .arg(n)
                           .arg(n == 1 ? QStringLiteral("notification") : QStringLiteral("notifications"));
  emit ShowBalloonMessage(zvui::APPLICATION_NAME.text(), text, QIcon(zvui::APP_IMAGE_SMALL.text()),
                          kNewNotificationBalloonMs);
}

void AppController::OnQoraGetNotifications(QoraNotfDetails* record) {
  OwnedNotf details(record);
  AppWindowCalls& window = appwindow::Calls(mainWidget);
  const bool initialFetch = AppStateMgr::IsInitialGetNotificationInProgress();
  if (initialFetch) {
    AppStateMgr::SetInitialGetNotificationInProgress(false);
    window.StartNotificationPoller();
  }
  Outcome o = outcomeOf(details.get(), "Error occurred while fetching notification", 0);
  window.HideProgressFrame();
  if (!o.ok) {
    TSLOG_WARN("Get notification call failed with error - %s:%d", o.message.toUtf8().constData(), o.code);
    if (!initialFetch) MBox::ShowMessage(AppTypes::MBICON_ERROR, o.message, o.code);
  } else if (details->count < 1) {
    pendingNotificationIds.clear();
    window.SetNotificationBellIcon(false);
    if (!initialFetch) OnShowNotificationToast(details->count);
    TSLOG_NOTIFY("No Notifications to display");
  } else {
    window.Alert(kAlertMs);
    TSLOG_NOTIFY("Notification count received - %d", details->count);
    window.BringToTop();
    window.SetNotificationBellIcon(true);
    UpdatePendingNotificationIds(*details, true);
    window.ShowNotificationsFrame(AppTypes::NOTF_VIEW_LIVE, *details, details->count);
  }
  resetBellWhenNothingShown(window, details.get());
}

void AppController::OnNotificationPollReceived(QoraNotfDetails* record) {
  OwnedNotf details(record);
  AppWindowCalls& window = appwindow::Calls(mainWidget);
  Outcome o = outcomeOf(details.get(), "Error occurred while polling for notification", 0);
  if (!o.ok) {
    TSLOG_ERROR("Notification Poll Failure: %s-%d", o.message.toUtf8().constData(), o.code);
  } else if (details->count < 1) {
    window.SetNotificationBellIcon(false);
  } else {
    window.SetNotificationBellIcon(true);
    const bool added = UpdatePendingNotificationIds(*details, false);
    window.Alert(kAlertMs);
    if (AppStateMgr::IsNotificationFrameActive() || (added && !AppStateMgr::IsStepUpFrameActive())) {
      window.ShowNotificationsFrame(AppTypes::NOTF_VIEW_LIVE, *details, details->count);
    }
    if (added && window.TraySupportsMessages()) ShowNewNotificationsBalloon();
  }
  resetBellWhenNothingShown(window, details.get());
}

void AppController::OnQoraNotificationUpdated(QoraNotfDetails* record) {
  OwnedNotf details(record);
  AppWindowCalls& window = appwindow::Calls(mainWidget);
  Outcome o = outcomeOf(details.get(), "Error occurred while updating notification", 100);
  // The SDK's own failure (the gateway not reached, an answer it could not read): the list is not
  // fetched again by itself, which would only fail the same way and say so a second time.
  const bool sdkFailure = !details || details->errorCode != 0;
  details.reset();
  if (o.ok) {
    const QString answered = AppStateMgr::GetUUIDOfUpdatedNotification();
    if (!answered.isEmpty()) pendingNotificationIds.removeOne(answered);
  } else {
    window.HideProgressFrame();
    MBox::ShowMessage(AppTypes::MBICON_ERROR, o.message, o.code);
    if (sdkFailure) return;
    for (int code : kNoRefreshAfter) {
      if (o.code == code) return;
    }
  }
  window.ShowProgressFrame();
  window.GetNotifications();
}

void AppController::OnQoraGetNotificationHistory(QoraNotfDetails* record) {
  OwnedNotf details(record);
  AppWindowCalls& window = appwindow::Calls(mainWidget);
  Outcome o = outcomeOf(details.get(), "Error occurred while fetching notification history", 0);
  if (o.ok) {
    window.ShowNotificationsFrame(AppTypes::NOTF_VIEW_HISTORY, *details, details->count);
    window.HideProgressFrame();
    return;
  }
  window.HideProgressFrame();
  MBox::ShowMessage(AppTypes::MBICON_ERROR, o.message, o.code);
}

void AppController::OnShowNotificationToast(int count) {
  QString text;
  if (count == 1) {
    text = QStringLiteral("You have %1 active notification").arg(1);
  } else if (count > 1) {
    text = QStringLiteral("You have %1 active notifications").arg(count);
  } else {
    text = QStringLiteral("You have no new active notifications");
  }
  const QString header = QStringLiteral("%1 Notification").arg(zvui::APPLICATION_NAME.text());
  uiseam::ShowToast(header, text);
}

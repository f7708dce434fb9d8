// The remaining requests and results between the main window and the SDK: a service switch
// (run on the SDK worker, answered queued), the SDK's request for Windows-login credentials, the
// result of a credential update, of the forgotten-login-id and login-id requests, of the
// fall-back to new-device activation and of an access-token request, and the time-based codes.
#include "app/app_controller.h"

#include "app/app_window_calls.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "appcore/secret_text.h"
#include "appcore/ui_seams.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/mbox.h"

#include <QFrame>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

namespace {

constexpr int kRequestSucceeded = 100;
constexpr int kLoginIdLimitExceeded = 142;
constexpr int kLoginIdFrameForgotten = 2;

// The answer to one service switch. The worker fills it; whenever it goes (after the worker ran,
// or unrun when the SDK controller went first) the answer is posted to the GUI thread, so the
// switch always gets one.
struct ServiceToggleReply {
  QPointer<QFrame> frame;
  QString service;
  bool on = false;
  int result = 0;
  bool found = false;
  QORAService_s record;
  std::function<void(QFrame*, int, bool, const QORAService_s&)> deliver;

  ~ServiceToggleReply() {
    auto deliverTo = deliver;
    QPointer<QFrame> f = frame;
    const int r = result;
    const bool k = found;
    const QORAService_s rec = record;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [deliverTo, f, r, k, rec] { deliverTo(f.data(), r, k, rec); },
        Qt::QueuedConnection);
  }
};

// The host of a URL the SDK asks credentials for (a bare host name too).
QString hostOf(const QString& url) {
  QUrl parsed(url.trimmed());
  if (parsed.host().isEmpty()) parsed = QUrl::fromUserInput(url.trimmed());
  return parsed.host();
}

// Whether the host is the target host of one of the session's services.
bool isSessionServiceHost(const QString& host) {
  if (host.isEmpty()) return false;
  for (const QORAService_s& service : AppStateMgr::GetServiceDetails()) {
    if (host.compare(QString::fromStdString(service.targetHost).trimmed(), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QString errorText(const QORAError_s& error) { return QString::fromStdString(error.errorString); }
QString statusText(const QORARequestStatus_s& status) { return QString::fromStdString(status.statusMessage); }

}  // namespace

// ---- services ----------------------------------------------------------------------------------------

void AppController::ToggleService(QFrame* frame, QString service, bool on) {
  QPointer<QFrame> target(frame);
  auto answerNow = [this, target](int result) {
    QMetaObject::invokeMethod(
        this, [this, target, result] { emit ServiceToggleHandled(target.data(), result); }, Qt::QueuedConnection);
  };
  if (service.trimmed().isEmpty()) {
    TSLOG_NOTIFY("Invalid service");
    answerNow(QORA_ERR_INVALID_SERVICE);
    return;
  }
  // Without the SDK controller, or while another switch runs, the switch goes back.
  if (!qoraController || serviceToggleRunning) {
    answerNow(on ? QORA_ERR_START_SERVICE : QORA_ERR_STOP_SERVICE);
    return;
  }
  RunServiceToggle(frame, service, on);
}

void AppController::RunServiceToggle(QFrame* frame, const QString& service, bool on) {
  serviceToggleRunning = true;
  appwindow::Calls(mainWidget).ShowProgressFrame();
  auto reply = std::make_shared<ServiceToggleReply>();
  reply->frame = frame;
  reply->service = service;
  reply->on = on;
  reply->result = on ? QORA_ERR_START_SERVICE : QORA_ERR_STOP_SERVICE;  // unless the worker runs
  reply->deliver = [this](QFrame* f, int result, bool found, const QORAService_s& record) {
    if (found) {
      AppStateMgr::UpdateServiceDetails(record);
    } else if (result != 0) {
      TSLOG_ERROR("Unable to perform service operation, error : %d", result);
    }
    serviceToggleRunning = false;
    appwindow::Calls(mainWidget).HideProgressFrame();
    emit ServiceToggleHandled(f, result);
  };
  QoraController* sdk = qoraController;
  QMetaObject::invokeMethod(
      sdk,
      [sdk, reply] {
        QString name = reply->service;
        reply->result = sdk->QoraServiceStartStop(name, reply->on);
        if (reply->result != 0) return;
        reply->found = sdk->QoraGetServiceByName(name, reply->record) == 0;
      },
      Qt::QueuedConnection);
}

// ---- Windows-login credentials -----------------------------------------------------------------------

void AppController::OnGetIwaCreds(QString url) {
  // The session's own credentials go once per URL, and only to the session's services: a second
  // request for the URL means they were refused, and any other host asks the user.
  if (AppStateMgr::GetAppState() == APP_STATE_DASHBOARD && iwaUrlsAnswered.value(url, 0) == 0 &&
      isSessionServiceHost(hostOf(url))) {
    iwaUrlsAnswered.insert(url, 0);
    const QString user = AppStateMgr::GetSessionUsername();
    QString password = AppStateMgr::GetSessionPassword();
    iwaUrlsAnswered.insert(url, 1);
    emit ProvideIwaCreds(true, user, password, url);
    SecretQString::wipe(password);
    return;
  }
  appwindow::Calls(mainWidget).BringToTop();
  QString user;
  QString password;
  const bool given = uiseam::RequestIwaCreds(url, user, password);
  if (!given) {
    user.clear();
    SecretQString::wipe(password);
  }
  emit ProvideIwaCreds(given, user, password, url);
  SecretQString::wipe(password);
}

// ---- credential updates and login ids ----------------------------------------------------------------

void AppController::OnUpdateResponse(QString, QString credentialType, QORARequestStatus status, QORAError error) {
  AppWindowCalls& window = appwindow::Calls(mainWidget);
  window.HideProgressFrame();
  // A failed update is said once and the dashboard comes back; the user starts the update again
  // when he wants to. Starting it again from here would send at once into whatever failed (a
  // gateway that is gone, or one that refuses every time), and each failure would start another.
  if (error.longErrorCode != 0) {
    window.on_btnHome_clicked();
    QString text = errorText(error);
    MBox::ShowMessage(AppTypes::MBICON_ERROR, text, error.longErrorCode);
    return;
  }
  QString message = statusText(status);
  switch (status.statusCode) {
    case kRequestSucceeded: {
      QString text = QStringLiteral("User credential updated successfully.");
      if (credentialType.compare(QStringLiteral("password"), Qt::CaseInsensitive) == 0) {
        text = zvui::UPDATE_PASS_SUCCESS_MSG.text();
        QString updated = AppStateMgr::GetUpdatedPassword();
        if (!updated.isEmpty()) {
          AppStateMgr::SetSessionPassword(updated);
          AppStateMgr::SetUpdatedPassword(QString());
        }
        SecretQString::wipe(updated);
      } else if (credentialType.compare(QStringLiteral("secqa"), Qt::CaseInsensitive) == 0) {
        text = zvui::UPDATE_SECQA_SUCCESS_MSG.text();
      }
      window.on_btnHome_clicked();
      MBox::ShowMessage(AppTypes::MBICON_INFO, text, 0);
      return;
    }
    case 153:
      MBox::ShowMessage(AppTypes::MBICON_ERROR, message, 153);
      return;
    case 119:
      window.on_btnHome_clicked();
      MBox::ShowMessage(AppTypes::MBICON_ERROR, message, 119);
      return;
    default:
      window.on_btnHome_clicked();
      MBox::ShowMessage(AppTypes::MBICON_ERROR, message, status.statusCode);
      return;
  }
}

void AppController::OnForgotLoginIdStatus(QORARequestStatus status, QORAError error) {
  AppWindowCalls& window = appwindow::Calls(mainWidget);
  window.HideProgressFrame();
  if (error.errorCode != 0) {
    window.ShowLoginIDFrame(kLoginIdFrameForgotten);
    QString text = errorText(error);
    MBox::ShowMessage(AppTypes::MBICON_ERROR, text, error.errorCode);
    return;
  }
  QString message = statusText(status);
  if (status.statusCode == kRequestSucceeded) {
    MBox::ShowMessage(AppTypes::MBICON_INFO, message, 0);
    ResetCoreState();
    return;
  }
  window.ShowLoginIDFrame(kLoginIdFrameForgotten);
  MBox::ShowMessage(AppTypes::MBICON_ERROR, message, status.statusCode);
}

void AppController::OnLoginIdUpdateStatus(QORARequestStatus status, QORAError error) {
  AppWindowCalls& window = appwindow::Calls(mainWidget);
  window.HideProgressFrame();
  const int mode = AppStateMgr::GetLoginIdMode() == 1 ? 1 : 0;
  if (error.errorCode == 0 && status.statusCode == kRequestSucceeded) {
    uiseam::ShowToast(QString(), statusText(status));
    window.respectAppState();
    return;
  }
  if (error.errorCode == 0) {
    // The gateway refused the login id: the user sees why, on the screen it came from.
    window.ShowLoginIDFrame(mode);
    QString message = statusText(status);
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, status.statusCode);
    return;
  }
  if (error.errorCode == kLoginIdLimitExceeded) {
    window.on_btnHome_clicked();
  } else {
    window.ShowLoginIDFrame(mode);
  }
  QString text = errorText(error);
  MBox::ShowMessage(AppTypes::MBICON_ERROR, text, error.errorCode);
}

void AppController::OnActivateDeviceFallBackStatus(QORAError error) {
  if (error.errorCode == 0) return;
  QString text = errorText(error);
  MBox::ShowMessage(AppTypes::MBICON_ERROR, text, error.errorCode);
  HandleSwitchUser();
}

// ---- access tokens and time-based codes --------------------------------------------------------------

void AppController::OnNewJWTTokenResponseReceived(QString, QORARequestStatus status, QORAError error) {
  if (error.longErrorCode != 0) {
    TSLOG_NOTIFY("Access token generation failed long error (%d), short error (%d), reason (%s)", error.longErrorCode,
                 int(error.errorCode), error.errorString.c_str());
  } else if (status.statusCode != kRequestSucceeded) {
    TSLOG_NOTIFY("Access token generation failed status code (%d), status message (%s)", status.statusCode,
                 status.statusMessage.c_str());
  }
}

void AppController::OnTotpGenerated(QString userName, QString code, int validitySeconds, QORAError error) {
  appwindow::Calls(mainWidget).ShowTOTPFrame(userName, code, validitySeconds, error);
}

void AppController::OnTotpRegistrationStatusReceived(QORAError) { HandleOnlineTotpMode(); }

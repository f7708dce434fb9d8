// The results of the device screens' requests: the registered device list (or why there is
// none) and the result of a rename or delete. Each handler owns the record it is handed.
#include "app/app_controller.h"

#include "app/app_window_calls.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "appcore/zv_logging.h"
#include "ui/challenges/mbox.h"

#include <memory>

namespace {

const char kNoErrorText[] = "Error in validating device details response.";
const char kEmptyList[] = "Device list empty, kindly try again or contact admin";
const char kUpdated[] = "Device record updated successfully.";
// The gateway's cooling period after a device change: the list is shown with its message.
constexpr int kCoolingPeriod = 46;
// The user was logged out for security reasons and has to activate the device again.
constexpr int kLoggedOutForSecurity = 414;

struct StatusDeleter {
  void operator()(QoraStatus* status) const { ReleaseCallBackStatus(status); }
};
using OwnedStatus = std::unique_ptr<QoraStatus, StatusDeleter>;

// The SDK's text for a failed request, or the built-in one when the SDK has none.
QString sdkErrorText(QORAErrorID id) {
  QString text = QoraController::GetErrorString(id).trimmed();
  if (text.isEmpty()) text = QString::fromLatin1(kNoErrorText);
  return text;
}

// The gateway's message travels in its JSON, which is UTF-8: read as UTF-8, so that a message
// with accents or other non-ASCII letters reaches the user as the gateway wrote it.
QString statusMessage(const QoraStatus& status) {
  return status.responseStatus ? QString::fromStdString(status.responseStatus->statusMessage).trimmed() : QString();
}
int statusCode(const QoraStatus& status) { return status.responseStatus ? status.responseStatus->statusCode : 0; }

}  // namespace

void AppController::OnGetRegisteredDeviceDetails(QoraStatus* record) {
  OwnedStatus status(record);
  AppWindowCalls& window = appwindow::Calls(mainWidget);
  window.HideProgressFrame();
  if (!status) {
    QString text = QString::fromLatin1(kNoErrorText);
    MBox::ShowMessage(AppTypes::MBICON_ERROR, text, 0);
    return;
  }
  if (status->errorCode != 0) {
    QString text = sdkErrorText(QoraController::GetErrorInfo(status->errorCode));
    // A request that met the end of the session (the gateway lost, the user already told so and
    // back at the start screen) fails for want of a session: a second box would only say that
    // the SDK is no longer running.
    if (!AppStateMgr::IsSdkInitialized()) {
      TSLOG_WARN("Device list request failed after the session ended (%d): %s", status->errorCode, qUtf8Printable(text));
      return;
    }
    MBox::ShowMessage(AppTypes::MBICON_ERROR, text, status->errorCode);
    return;
  }
  QString message = statusMessage(*status);
  const int code = statusCode(*status);
  if (status->devices && !status->devices->empty()) {
    window.ShowDeviceMgmtFrame(*status->devices, code, message, status->text);
    if (code != 0 && code != kCoolingPeriod) MBox::ShowMessage(AppTypes::MBICON_ERROR, message, code);
    return;
  }
  QString text = status->message.trimmed();
  if (text.isEmpty()) text = QString::fromLatin1(kEmptyList);
  MBox::ShowMessage(AppTypes::MBICON_ERROR, text, 0);
}

void AppController::OnDeviceDetailsUpdated(QoraStatus* record) {
  OwnedStatus status(record);
  AppWindowCalls& window = appwindow::Calls(mainWidget);
  window.HideProgressFrame();
  // A missing record is a failure without a code.
  const int errorCode = status ? status->errorCode : 0;
  if (!status || errorCode != 0) {
    const QORAErrorID id = status ? QoraController::GetErrorInfo(errorCode) : QORAErrorID(0);
    QString text = sdkErrorText(id);
    status.reset();
    if (id == kLoggedOutForSecurity) {
      MBox::ShowMessage(AppTypes::MBICON_INFO, text, 0);
      return;
    }
    emit HandleDeviceMgmtFrameOnError();
    MBox::ShowMessage(AppTypes::MBICON_ERROR, text, errorCode);
    return;
  }
  const int code = statusCode(*status);
  if (code != 0) {
    QString message = statusMessage(*status);
    TSLOG_ERROR("Update device details response failed - %d:%s", code, message.toUtf8().constData());
    status.reset();
    emit HandleDeviceMgmtFrameOnError();
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, code);
    return;
  }
  status.reset();
  QString text = QString::fromLatin1(kUpdated);
  MBox::ShowMessage(AppTypes::MBICON_INFO, text, 0);
  if (AppStateMgr::IsSdkInitialized()) window.FetchDeviceDetails();
}

// User registration before login: the "Register" object of the registration page, the
// enrolment request that carries the submitted form to the gateway's enrolment service through
// the SDK's HTTP path, and the way back to the first challenge.
#include "app/app_controller.h"
#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/zv_logging.h"
#include "browser/user_registration_js_bridge.h"
#include "sdk/qora_ex.h"
#include "ui/challenges/app_widget.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include <memory>

namespace {

const char kRegisterObject[] = "Register";
// The code shown when the form cannot travel as header fields: the HTTP path's own code for
// a request it refuses.
constexpr int kInvalidRequest = 291;

// RFC 7230 token characters: a field name of anything else is not a header name.
bool isHeaderName(const QString& name) {
  if (name.isEmpty()) return false;
  for (QChar c : name) {
    const ushort u = c.unicode();
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                    QByteArrayLiteral("!#$%&'*+-.^_`|~").contains(char(u));
    if (!ok || u > 0x7e) return false;
  }
  return true;
}

// A value may not end its header line early or hide a second one.
bool isHeaderValue(const QString& value) {
  for (QChar c : value) {
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0) return false;
  }
  return true;
}

QString asText(const QVariant& value) {
  const QJsonValue json = QJsonValue::fromVariant(value);
  if (json.isArray()) return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
  if (json.isObject()) return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
  return value.toString();
}

// What the network thread hands back to the GUI thread.
struct Outcome {
  int error = 0;
  int status = 0;
  QString statusText;
  QString body;
};

// Runs on the network runtime's thread: the answer goes to the GUI thread, the request away.
int onEnrolmentResponse(QORAHttpStatus_s* status) {
  Outcome outcome;
  outcome.error = status->errorCode;
  if (status->response) {
    outcome.status = status->response->statusCode;
    outcome.statusText = QString::fromStdString(status->response->statusMessage);
    if (status->response->body) {
      outcome.body = QString::fromUtf8(reinterpret_cast<const char*>(status->response->body),
                                       status->response->bodyLength);
    }
  }
  delete status->request;
  auto* target = static_cast<QPointer<AppController>*>(status->appContext);
  QPointer<AppController> controller = *target;
  delete target;
  if (controller) {
    QMetaObject::invokeMethod(
        controller, [controller, outcome] { if (controller) controller->FinishUserRegistration(
                                                outcome.error, outcome.status, outcome.statusText, outcome.body); },
        Qt::QueuedConnection);
  }
  return 0;
}

}  // namespace

void AppController::instantiateUserRegJsBridge() {
  // The controller owns the bridge (it lives as long as the program); the store only lends it to
  // the pages and forgets it when it goes.
  auto* bridge = new UserRegistrationJSBridge(this);
  AppStateMgr::addJavascriptAPIObject(AppTypes::JSB_USER_REGISTRATION, QLatin1String(kRegisterObject), bridge);
  connect(bridge, &QObject::destroyed, [bridge] {
    AppStateMgr::takeJavascriptAPIObject(AppTypes::JSB_USER_REGISTRATION, QLatin1String(kRegisterObject), bridge);
  });
  connect(bridge, &UserRegistrationJSBridge::SubmitUserData, this, &AppController::OnSubmitUserData,
          Qt::UniqueConnection);
  connect(this, &AppController::OnUserRegistered, bridge, &UserRegistrationJSBridge::OnUserRegistrationFinished,
          Qt::UniqueConnection);
  connect(bridge, &UserRegistrationJSBridge::ShowCheckUserFrame, this, &AppController::ReturnToFirstChallenge,
          Qt::UniqueConnection);
}

void AppController::ReturnToFirstChallenge() {
  AppStateMgr::SetAppState(APP_STATE_CHALLENGE);
  if (mainWidget) mainWidget->respectAppState();
  // The SDK raises the first challenge of a login again.
  emit ResetSDKAuthState();
}

void AppController::OnSubmitUserData(QVariantMap userDataMap) {
  if (mainWidget) mainWidget->ShowProgressFrame();
  auto request = std::make_unique<QORAHTTPRequest_s>();
  request->method = QORA_HTTP_POST;
  QString host;
  int port = 0;
  AppStateMgr::GetCurrentProfileHostPort(host, port);
  request->url = AppSettings::Text("app_enrolment_url").replace(QLatin1String("${gateway_host}"), host.trimmed())
                     .toStdString();
  bool valid = true;
  for (auto it = userDataMap.cbegin(); it != userDataMap.cend(); ++it) {
    const QString value = asText(it.value());
    if (!isHeaderName(it.key()) || !isHeaderValue(value)) {
      valid = false;
      break;
    }
    request->headers[it.key().toStdString()] = value.toStdString();
  }
  const QJsonObject fixed = QJsonDocument::fromJson(AppSettings::Text("app_enrolment_headers").toUtf8()).object();
  for (auto it = fixed.begin(); it != fixed.end(); ++it) {
    request->headers[it.key().toStdString()] = it.value().toString().toStdString();
  }
  // A POST without body says so.
  request->headers["Content-Length"] = "0";
  if (!valid) {
    TSLOG_ERROR("User registration form refused: a field cannot travel as a header field");
    FinishUserRegistration(kInvalidRequest, 0, QString(), QString());
    return;
  }
  int requestId = 0;
  auto* context = new QPointer<AppController>(this);
  QORAHTTPRequest_s* sent = request.release();
  const QORAError_s result = QORAEx::GetInstance()->openHttpConnection(sent, onEnrolmentResponse, context, requestId);
  if (result.longErrorCode != 0) {
    delete sent;
    delete context;
    FinishUserRegistration(result.longErrorCode, 0, QString(), QString());
  }
}

void AppController::FinishUserRegistration(int nErrorCode, int nStatusCode, QString qszStatusMsg,
                                           QString qszResponse) {
  if (mainWidget) mainWidget->HideProgressFrame();
  emit OnUserRegistered(nErrorCode, nStatusCode, qszStatusMsg, qszResponse);
}

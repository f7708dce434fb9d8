/*
 * Turns the form's JSON text into a SubmitUserData signal, and the application's reply into one
 * message box and, in most branches, a signal to leave the page. SubmitUserDetails checks only
 * that the text is a JSON object; the outcome comes in separately through
 * OnUserRegistrationFinished, which tests the SDK error, the HTTP status and the body in that
 * order. The object has no fields, so nothing here ties a reply to a particular form.
 */
#include "browser/user_registration_js_bridge.h"

#include "appcore/ui_seams.h"
#include "appcore/zv_logging.h"

#include <QJsonDocument>
#include <QJsonObject>

UserRegistrationJSBridge::UserRegistrationJSBridge(QObject* parent) : QObject(parent) {}

int UserRegistrationJSBridge::SubmitUserDetails(QString userData) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(userData.toUtf8(), &error);
  QString message;
  int code = 0;
  if (error.error != QJsonParseError::NoError) {
    message = error.errorString();
    code = error.error;
  } else if (!doc.isObject()) {
    message = QStringLiteral("Invalid Json Document");
  } else {
    // Field names and values are not checked here; nested JSON objects arrive as nested maps.
    emit SubmitUserData(doc.object().toVariantMap());
    return 0;
  }
  TSLOG_DEBUG("Error %d, Message: %s", code, qUtf8Printable(message));
  uiseam::ShowMessage(AppTypes::MBICON_ERROR, message, code);
  return code;
}

void UserRegistrationJSBridge::CancelRegistration() { emit ShowCheckUserFrame(); }

void UserRegistrationJSBridge::OnUserRegistrationFinished(int nErrorCode, int nStatusCode, QString qszStatusMsg,
                                                          QString qszResponse) {
  QString message;
  AppTypes::MBIcon icon = AppTypes::MBICON_INFO;
  int code = 0;
  bool leave = true;
  if (nErrorCode != 0) {
    TSLOG_ERROR("Error occured while registering user - error code - %d", nErrorCode);
    message = QStringLiteral("User Registration failed. Internal error occured.");
    code = nErrorCode;
  } else if (nStatusCode != 200) {
    // Only 200 passes, so 201 lands here too. The status goes to the log alone: for 500 the box
    // gets code 0.
    TSLOG_ERROR("User registration status failure - status code:%d, status message:%s", nStatusCode,
                qUtf8Printable(qszStatusMsg));
    message = QStringLiteral("User Registration failed. Request failed.");
  } else {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(qszResponse.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
      TSLOG_ERROR("User registration json parse error, error code:%d, message-%s", error.error,
                  qUtf8Printable(error.errorString()));
      message = error.errorString();
      code = error.error;
    } else if (!doc.isObject()) {
      TSLOG_ERROR("Invalid json receivced in user registration response");
      message = QStringLiteral("User registration failed. Invalid response received.");
    } else {
      const QJsonObject reply = doc.object();
      // The type is tested as well as the value because toBool() gives false for a missing member,
      // which would otherwise look like a success.
      const QJsonValue isError = reply.value(QStringLiteral("isError"));
      if (isError.isBool() && isError.toBool()) {
        message = reply.value(QStringLiteral("errorMessage")).toString().trimmed();
        icon = AppTypes::MBICON_ERROR;
        leave = false;
      } else if (isError.isBool()) {
        message = reply.value(QStringLiteral("successMessage")).toString().trimmed();
      }
    }
  }
  uiseam::ShowMessage(icon, message, code);
  if (leave) emit ShowCheckUserFrame();
}

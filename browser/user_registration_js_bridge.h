// The object ("Register") through which the user-registration page hands the enrolment form
// to the application, gives up, and learns the outcome, which it tells the user in a box;
// except when the gateway reports an error in the form, the page is then left. The registry of
// published objects owns it.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

class UserRegistrationJSBridge : public QObject {
  Q_OBJECT

 public:
  explicit UserRegistrationJSBridge(QObject* parent = nullptr);

 signals:
  // Published to the page; the application never emits it.
  void OnUserRegistered(QString response);
  // Leave the registration page for the first challenge.
  void ShowCheckUserFrame();
  // The form to send.
  void SubmitUserData(QVariantMap userDataMap);

 public slots:
  // The application's answer: the SDK's error (0 when the request went through), the HTTP
  // status and its text, and the response body.
  void OnUserRegistrationFinished(int nErrorCode, int nStatusCode, QString qszStatusMsg, QString qszResponse);
  // The form as a JSON object; 0, or the code of the error shown.
  int SubmitUserDetails(QString userData);
  void CancelRegistration();
};

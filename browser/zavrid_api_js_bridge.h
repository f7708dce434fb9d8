// The object through which dashboard, quick-app ("ZAVRIDAPI") and app-viewer
// ("ZAVRID_APP_VIEWER_API") pages ask the application to act: a dashboard button's action,
// macro replacement, a check of the logged-in user's password, whether a credential update is
// offered, and the answer to a biometric capture request. It keeps no state; the registry of
// published objects owns every instance. Pages call the public slots through the web channel;
// bad input is reported in an error box and its code returned.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class ZAVRID_APIJSBridge : public QObject {
  Q_OBJECT

 public:
  explicit ZAVRID_APIJSBridge(QObject* parent = nullptr);

  static constexpr int kPagePasswordAttempts = 5;

 signals:
  void CP_RequestGenerateAccessCodeFrame();
  void CP_RequestOpenExternalApp(QString qszPath, QString qszExe, QString qszArgs);
  void CP_RequestShowUpdateCredentialsFrame(int nChlngType);
  void CP_RequestShowDeviceMgmtFrame();
  void CP_RequestHandleBrowser(QString qszUrl, QString qszSpecs);
  void CP_RequestGetNotificationHistory();
  void CP_RequestRequestLoginIDFrame(int nLoginIDFrmMode);
  void CP_CheckForNotifications();
  void CP_ShowDashBoard();
  void CP_RequestQuickApp(QString qszUrl);

 public slots:
  // The button's handler data: a JSON object with the texts "action", "params" and "exe".
  // 0, or the code of the error shown.
  int HandleButtonClick(QString qszButtonHandlerData);
  // Both: the trimmed text with the application's macros replaced (for an address, each
  // value put in percent-encoded).
  QString ReplaceMacrosFromURL(QString qszUrl);
  QString GetStringValue(QString qszKey);
  // Whether the trimmed text is the logged-in user's password. After kPagePasswordAttempts
  // wrong answers in a session every answer is false until the next login.
  bool VerifyUserPassword(QString qszUserPass);
  void TransactionAuthorization();
  void SwitchToControlPanel();
  // Whether the gateway offers an update of "password" or "secqa" (any letter case, untrimmed).
  bool HideUpdateCredButton(QString CredentialType);
  // Biometric capture is not available: a fixed answer naming the user.
  QString captureUsersBiometrics(QString aUserId, QString nBioModality, QStringList nBioIndex, QString aImgReq);

 private slots:
  // Not published (private): pages reach it through HandleButtonClick.
  void HandleClick(QString qszAction, QString qszParams, QString qszExecutable);

 private:
  // Opens an http or https address with the desktop's browser, as the desktop user.
  void OpenUrl(const QString& qszExecutable);
};

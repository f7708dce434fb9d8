// The application controller: builds and wires the application, runs start-up and exit and
// handles every result the SDK reports. Its logging members open the two log files and carry
// the SDK's lines into the SDK log. The wiring (app_controller_wiring.cpp) connects the main
// window, the SDK controller on its worker thread, the updater and this object.
#pragma once

#include "app/core/qora_meta_types.h"
#include "app/core/sdk_result_records.h"
#include "sdk/qora_enums.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <QVector>

class AppWidget;
class QFrame;
class QoraController;
class QThread;
class Updater;

class AppController : public QObject {
  Q_OBJECT

 public:
  explicit AppController(QObject* parent = nullptr);

  // Creates "logs/" in the application directory and opens the application log (named after
  // the application) and the SDK log.
  void SetupLoggingFramework(QString defaultAppName);
  // Reads the SDK's log level from the INI file ("LOGGING"/"Level", default "NOTIFY") into the
  // state store; an unreadable file keeps the earlier level.
  void ReadLoggingLevel();

  // ---- wiring
  // The main window's requests to this controller and the relays between the two (once).
  void SetupConnections();
  // The updater's results and this controller's requests to it (once).
  void SetupUpdaterConnections();
  // The names under which records travel in queued signals; before any SDK controller exists.
  void registerQoraDataTypes();
  // Creates the SDK controller, wires it to the main window and this controller and starts it
  // on the SDK worker thread. Again after a session expired, once the previous one is deleted.
  void instantiateQoraController();

 signals:
  void QoraTerminate();
  void QoraLogOff();
  void ServiceToggleHandled(QFrame* sender, int status);
  void RequestGetConfig(QString configKey);
  void UpdateDeviceDetails(QORADeviceDetails* device);
  void ProvideIwaCreds(bool status, QString user, QString password, QString url);
  void InitiateUpgrade();
  void InstallUpdates();
  void ResetSDKAuthState();
  void ShowBalloonMessage(QString title, QString message, QIcon icon, int msecs);
  void ResetBlockedUserAccount();
  void HandleDeviceMgmtFrameOnError();

 public slots:
  // One line of the SDK, written literally to the SDK log (the level is not used).
  void WriteLogsToFile(QORALoggingLevel level, QString line);

  // The main window's requests.
  void MainWidgetCloseRequested();
  void HandleChallengeCancelRequest();
  void HandleSwitchUser();
  void ToggleService(QFrame* rSenderObj, QString pSvc, bool bState);

  // The updater's results.
  void OnUpdateProcessed(bool available, bool forced, QString version, QString message);
  void OnUpdateDownloadInstallFinished(bool success, QString message);
  void OnUpdateDownloadedAndReadyToInstall();

  // The SDK controller's results.
  void OnSdkInitialized(QORAChallengeResponse response);
  void OnInitializedFailure(QORAError error);
  void OnUserLoggedIn(QORAChallengeResponse response);
  void OnUserLoggedOff(QORAChallengeResponse response, QORAError error);
  void OnCredsForUpdate(QString userId, QVector<QString> credentials);
  void handleBlockedUser(QORAAuthResponse* response);
  void OnUpdateResponse(QString userId, QString credentialType, QORARequestStatus status, QORAError error);
  void OnTerminated(QoraStatus* status);
  void OnLoggedOff(QoraStatus* status);
  void OnConfigReceived(QoraStatus* status);
  void OnSessionTimedOutWithError(QORARequestStatus status, QORAError error);
  void OnGetRegisteredDeviceDetails(QoraStatus* status);
  void OnDeviceDetailsUpdated(QoraStatus* status);
  void OnGetIwaCreds(QString url);
  void OnQoraGetNotifications(QoraNotfDetails* details);
  void OnNotificationPollReceived(QoraNotfDetails* details);
  void OnQoraGetNotificationHistory(QoraNotfDetails* details);
  void OnQoraNotificationUpdated(QoraNotfDetails* details);
  void OnForgotLoginIdStatus(QORARequestStatus status, QORAError error);
  void OnLoginIdUpdateStatus(QORARequestStatus status, QORAError error);
  void OnActivateDeviceFallBackStatus(QORAError error);
  void OnNewJWTTokenResponseReceived(QString json, QORARequestStatus status, QORAError error);
  void closeActiveModalDialog();
  void OnTotpGenerated(QString userName, QString code, int validitySeconds, QORAError error);
  void OnTotpRegistrationStatusReceived(QORAError error);
  void OnHandleSDKError(QORAError error, QString message);
  // The SDK controller's tray notice of an ended session, relayed as ShowBalloonMessage with
  // the icon made from its resource path.
  void RelaySysTrayMessage(QString title, QString message, QString iconPath, int msecs);

 protected:
  AppWidget* mainWidget = nullptr;
  QoraController* qoraController = nullptr;
  Updater* updater = nullptr;
  QThread* sdkThread = nullptr;
  QThread* updaterThread = nullptr;
};

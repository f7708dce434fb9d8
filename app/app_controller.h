// The application controller: the application object of the running client. It builds and
// wires the application, runs start-up and the two ways out (at once, or through the SDK's
// termination), owns the main window, the SDK controller and the updater with their threads,
// the single-instance guard and the tray icon, and handles every result the SDK reports.
// Everything here runs on the GUI thread.
#pragma once

#include "appcore/app_directory.h"

#include "appcore/app_types.h"
#include "appcore/qora_meta_types.h"
#include "appcore/sdk_result_records.h"
#include "sdk/qora_enums.h"

#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <QVector>

class AppWidget;
class QFrame;
class QoraController;
class QThread;
class SingleInstanceGuard;
class Updater;

class AppController : public QApplication {
  Q_OBJECT

 public:
  AppController(int& argc, char** argv);
  ~AppController() override;

  // The whole life of the running client: the controller, the GPU probe, the style, the start
  // message, the single-instance check, Initialize and the event loop, then the clean-up.
  // The process's exit status: 0, or 1 when the client could not run (no usable application
  // directory).
  static int InitiateApplication(int& argc, char** argv);

  // Builds and wires the application; false when it cannot run (no usable application
  // directory: the user has been told in a box and on standard error).
  bool Initialize();

  static bool isGPUAvailable();
  // The application directory (see appcore/app_directory.h) and why it cannot be used.
  static AppDirectory::Result AppAccessibleDir();
  void loadStyleSheet(QString path);

  // Releases the owned objects and stops the threads (the destructor calls it).
  void CleanUp();
  // Begins the exit: through the SDK's termination when it is initialised, else at once.
  void InitiateExitSequence();
  void ResetCoreState();

  SingleInstanceGuard* GetInstanceChecker();

  // Creates "logs/" in the application directory and opens the application log (named after
  // the application) and the SDK log.
  void SetupLoggingFramework(QString defaultAppName);
  // Reads the SDK's log level from the INI file ("LOGGING"/"Level", default "NOTIFY") into the
  // state store; an unreadable file keeps the earlier level.
  void ReadLoggingLevel();

  // The start-up settings of the INI file: the default group ("CACHE"/"DEFAULTGRP") is
  // forgotten, automatic start ("GENERALSETTINGS"/"AUTOINIT") is on unless the value is
  // "false" in any letter case, and asking before downloads ("AskBeforeDownload") is on unless
  // the value is missing or "false" in any letter case.
  void ReadStartupSettings();

  // ---- wiring (app_controller_wiring.cpp); every connection unique and automatic
  // The main window's requests to this controller and the relays between the two (once).
  void SetupConnections();
  // The updater's results and this controller's requests to it (once).
  void SetupUpdaterConnections();
  // The names under which records travel in queued signals; before any SDK controller exists.
  void registerQoraDataTypes();
  // Creates the SDK controller, wires it to the main window and this controller and starts it
  // on the SDK worker thread. Again after a session expired, once the previous one is deleted.
  void instantiateQoraController();
  // ---- the way from initialisation to the dashboard (app_controller_session.cpp)
  // The session's local proxy (application and system proxy) and its services, for the
  // initialisation, login and log-off results.
  void ModifyAppStateDetails(QORAChallengeResponse response);
  // Shows the dashboard once both the login and the credentials report have arrived (or asks
  // for the configuration list first when no control-panel mode is known yet).
  void proceedToDashBoard();

  // ---- gateway configuration and settings (app_controller_config.cpp)
  // Applies the gateway's configuration list: control-panel mode and the update location.
  void ParseConfigData(QString config);
  // "Upgrade"/"Enabled" of the INI file; updates stay on unless it is "false".
  bool IsUpgradeEnabled();
  // The download folder from the INI file ("GENERALSETTINGS"/"DownloadDir"), created when it
  // is missing; the default folder when it cannot be used.
  void SetDownloadLocationFromIni();

  // ---- the user's group per connection agent in the INI file (app_controller_groups.cpp)
  // Migrates the earlier plain layout, then loads the current agent's record into the store.
  void GetGroupDetailsFromIni();
  // Writes the store's group details as the current agent's record.
  void SetGroupDetailsInIni();
  // After a log-off: the agent's record back in the state store when its user asked to be
  // remembered, so the next check-user screen offers that id as a restart does.
  void RestoreRememberedUser();
  // Writes one agent's record (scrambled) and carries the earlier plain group list over.
  void SetEncryptedGroupDetailsInIni(QString agentId, AppTypes::GroupDetails_s details);

  // The text and code of the message shown when the gateway ends the session: the SDK's error,
  // else the gateway's status message, else the built-in texts (the one about cancelled
  // downloads when a download was running).
  static void SessionExpiryMessage(const QORARequestStatus& status, const QORAError& error, bool downloadInProgress,
                                   QString& text, int& code);
  // The blocked user's box: the gateway's message, then the question whether to unblock.
  static QString BlockedUserQuestion(const QString& gatewayMessage);

  // ---- user registration before login (app_controller_registration.cpp)
  // Publishes the registration page's "Register" object (page kind 1) and wires it to this
  // controller; once, at start-up, before any registration page can load.
  void instantiateUserRegJsBridge();
  // Hides the busy overlay and reports the enrolment outcome (OnUserRegistered).
  void FinishUserRegistration(int nErrorCode, int nStatusCode, QString qszStatusMsg, QString qszResponse);

  // Set when the exit sequence begins and never reset: the termination handler tells a
  // termination for exit from one after a cancelled challenge by it.
  static bool mExitApplication;

 public slots:
  // One line of the SDK, written literally to the SDK log (the level is not used).
  void WriteLogsToFile(QORALoggingLevel level, QString line);

  void MainWidgetCloseRequested();
  void HandleChallengeCancelRequest();
  void HandleSwitchUser();
  void HandleDuplicateInstance();
  void OnSystemTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
  void OnSystemTrayMessageClicked();
  void StartMonitoringClipBoard();
  void StopMonitoringClipBoard();
  void ClipBoardChanged(QClipboard::Mode mode);
  void ClipBoardDataChanged();

  // The registration page's form: sent as header fields of an enrolment request through the
  // gateway; the outcome comes back as OnUserRegistered.
  void OnSubmitUserData(QVariantMap userDataMap);
  // The registration page is left: back to the first challenge of a login.
  void ReturnToFirstChallenge();

  // The main window's service switch.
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
  // The toast after a pending-list request that found n notifications (none: "no new").
  void OnShowNotificationToast(int count);
  void OnForgotLoginIdStatus(QORARequestStatus status, QORAError error);
  void OnLoginIdUpdateStatus(QORARequestStatus status, QORAError error);
  void OnActivateDeviceFallBackStatus(QORAError error);
  void OnNewJWTTokenResponseReceived(QString json, QORARequestStatus status, QORAError error);
  void closeActiveModalDialog();
  void OnTotpGenerated(QString userName, QString code, int validitySeconds, QORAError error);
  void OnTotpRegistrationStatusReceived(QORAError error);
  void OnHandleSDKError(QORAError error, QString message);
  // Offers the time-based code button online when a registered user is the session's user or
  // one of its login ids.
  void HandleOnlineTotpMode();
  // The SDK controller's tray notice of an ended session, relayed as ShowBalloonMessage with
  // the icon made from its resource path.
  void RelaySysTrayMessage(QString title, QString message, QString iconPath, int msecs);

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
  // The enrolment outcome, after the busy overlay is hidden: the SDK's error (0 when the
  // request went through), the HTTP status and its text, and the response body.
  void OnUserRegistered(int nErrorCode, int nStatusCode, QString qszStatusMsg, QString qszResponse);

 private:
  // Ends the application without the SDK: the keyboard goes, the window hides, a downloaded
  // update is handed to the updater, and the event loop is left with 0.
  void LeaveAtOnce();
  // The keyboard, the download manager and the browser, before the SDK is terminated.
  void DestroyWebSingletons();
  // The gateway's application settings (initialisation) and the user's settings (login).
  void ApplyAppSettings(const QString& settings);
  void ApplyUserSettings(const QString& settings);
  // Puts the session user first in the remembered users, and the user's group first in the
  // remembered groups, of the INI file.
  void RememberUserAndGroup();
  // Hands the update location, the proxy into the gateway and this installation's details to
  // the updater.
  void ConfigureUpdater(const QString& url);
  // Starts the updater's thread and asks it, queued, for an update check; the busy overlay stays
  // until the updater reports.
  void StartUpdateCheck();
  // Takes the received identifiers (trimmed) into pendingNotificationIds, in the order first
  // seen; true when one was new. When it then holds more than the result's count (tested always
  // with alwaysPrune, else only after an addition) it becomes exactly the received list.
  bool UpdatePendingNotificationIds(const QoraNotfDetails& details, bool alwaysPrune);
  // The tray balloon "You have n new notification(s)" for the pending identifiers.
  void ShowNewNotificationsBalloon();
  // Starts or stops a service on the SDK worker; the result comes back through
  // ServiceToggleHandled on the GUI thread.
  void RunServiceToggle(QFrame* frame, const QString& service, bool on);
  // Starts the download of an accepted update, with the balloon where the tray shows them.
  void StartUpgrade();
  // Shows the dashboard (from the challenge or logged-off view) and starts the update check.
  void EnterDashboard();
  // Forgets a half-received login: a session that ends between the two reports must not carry
  // one into the next login.
  void ClearDashboardFlags();
  // The user session is gone: the state store's log-off reset and the logged-off view.
  void ShowLoggedOffView();

  SingleInstanceGuard* instanceChecker = nullptr;

 protected:
  // What the wiring connects (its test looks at them through a subclass).
  AppWidget* mainWidget = nullptr;
  QoraController* qoraController = nullptr;  // the SDK controller, made by instantiateQoraController
  Updater* updater = nullptr;
  QThread* sdkThread = nullptr;
  QThread* updaterThread = nullptr;
  // The identifiers of the pending notifications, in the order first seen.
  QStringList pendingNotificationIds;
  // The two reports that together lead to the dashboard.
  bool userLoggedIn = false;
  bool credsForUpdateReceived = false;

 private:
  QMap<QString, int> iwaUrlsAnswered;
  QSystemTrayIcon* trayIcon = nullptr;
  QClipboard* clipboard = nullptr;
  // A service start or stop is running on the SDK worker; other switches wait for it.
  bool serviceToggleRunning = false;
};

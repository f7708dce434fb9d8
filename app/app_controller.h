// The application controller: the application object of the running client. It builds and
// wires the application, runs start-up and the two ways out (at once, or through the SDK's
// termination), owns the main window, the SDK controller and the updater with their threads,
// the single-instance guard and the tray icon, and handles every result the SDK reports.
// Everything here runs on the GUI thread.
#pragma once

#include "app/core/app_types.h"
#include "sdk/qora_enums.h"

#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>

class AppWidget;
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
  static void InitiateApplication(int& argc, char** argv);

  // Builds and wires the application; false when it cannot run (no usable application
  // directory: the user has been told).
  bool Initialize();

  static bool isGPUAvailable();
  // The application directory (see app/core/app_directory.h); empty when there is none usable.
  static QString AppAccessibleDir();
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

  // Wiring of the main window, the SDK controller and the updater.
  void SetupConnections();
  void SetupUpdaterConnections();
  void registerQoraDataTypes();
  void instantiateQoraController();
  // The download folder from the INI file.
  void SetDownloadLocationFromIni();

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

 signals:
  void QoraTerminate();
  void ResetSDKAuthState();
  void InstallUpdates();
  void ShowBalloonMessage(QString title, QString message, QIcon icon, int msecs);

 private:
  // Ends the application without the SDK: the keyboard goes, the window hides, a downloaded
  // update is handed to the updater, and the event loop is left with 0.
  void LeaveAtOnce();
  // The keyboard, the download manager and the browser, before the SDK is terminated.
  void DestroyWebSingletons();

  SingleInstanceGuard* instanceChecker = nullptr;
  AppWidget* mainWidget = nullptr;
  QObject* qoraController = nullptr;  // the SDK controller, made by instantiateQoraController
  Updater* updater = nullptr;
  QThread* sdkThread = nullptr;
  QThread* updaterThread = nullptr;
  QMap<QString, int> iwaUrlsAnswered;
  QSystemTrayIcon* trayIcon = nullptr;
  QStringList pendingNotificationIds;
  QClipboard* clipboard = nullptr;
};

// The updater: finds, downloads and installs updates of the application on a thread of its
// own. For now it records what it is asked (services/service_call_log.h), installs nothing and
// answers every check with "no update".
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class Updater : public QObject {
  Q_OBJECT

 public:
  Updater();

  void SetAppDetails(QString appName, QString appVersion, QString appDir, QString platform, QString ipv4,
                     QString userName, QString primaryGroup, QStringList secondaryGroups, QString toolPrefix);
  void SetProxySettings(QString host, int port);
  void SetUpgradeCheckUrl(QString url);

 public slots:
  // Ends with UpdateProcessed.
  void CheckForUpdates();
  void DownloadAndInstallUpdates();
  // True when the maintenance tool started.
  bool InstallUpdate();

 signals:
  void UpdateProcessed(bool available, bool forced, QString version, QString message);
  void UpdateDownloadInstallFinished(bool success, QString message);
  void UpdateDownloadedReadyToInstall();

 private:
  QString checkUrl_;
};

// The updater: finds out whether a newer version of the application is offered to this user on
// this computer, downloads the package, checks it and hands it to the maintenance tool that
// stands beside the program (services/maintenance_tool_main.cpp), at once for a mandatory
// update or when the application closes for an optional one.
//
// The application controller moves the updater to a thread of its own; its slots run there,
// reached through queued calls, and wait in local event loops. What a check finds is read by the
// download later on the same thread; the details the application hands it from its own thread
// are kept under a lock, and the two flags that guard the download folder are atomic.
//
// What the application hands the updater is also recorded in services/service_call_log.h, so
// the application's handlers can be tested against it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QStringList>

#include <atomic>

class QUrl;

class Updater : public QObject {
  Q_OBJECT

 public:
  Updater();

  // The proxy of both downloads (the local proxy into the gateway's tunnels); used when the
  // host is not empty and the port is 1 to 65535.
  void SetProxySettings(QString host, int port);
  void SetUpgradeCheckUrl(QString url);
  // Every text is stored trimmed, the groups unchanged. The platform is not taken from here:
  // the updater looks for its own platform name (setting "updater_platform_name"), whatever
  // platform the client reports to the gateway, so a package for another system is never taken.
  void SetAppDetails(QString appName, QString appVersion, QString appDir, QString platform, QString ipv4,
                     QString userName, QString primaryGroup, QStringList secondaryGroups, QString toolPrefix);

  // The folder of the maintenance tool: the program's own folder unless a test names another.
  void SetMaintenanceToolFolder(QString folder);
  // Where InstallUpdate starts the tool: the tool folder + the prefix + "MaintenanceTool".
  QString MaintenanceToolPath() const;

  // Fetches the update configuration: true with its text (up to a NUL byte) in message, false
  // with the error text.
  bool GetUpdateConf(QString& message);
  // True when the configuration offers this user on this platform a newer version; message is
  // then the configuration's "message", otherwise the reason.
  bool ParseUpdateConfig(QString configData, QString& message);
  // True when the user and the computer are eligible by the kind and pattern of the
  // configuration; an empty kind or pattern admits everyone, an unknown kind no one.
  bool ValidateRegEx(QString patternKey, QString pattern);
  // Downloads the offered package, checks it and unpacks it; false with a message (empty when
  // there is nothing more precise to say).
  bool DownloadUpdate(QString& message);

 public slots:
  // Ends with UpdateProcessed.
  void CheckForUpdates();
  // Ends with UpdateDownloadInstallFinished, or with UpdateDownloadedReadyToInstall for an
  // optional update that waits for the application to close.
  void DownloadAndInstallUpdates();
  // Starts the maintenance tool on the unpacked package; true when it started.
  bool InstallUpdate();
  // The install request of the closing application. Runs on the caller's thread and hands the
  // install to the updater's thread, waiting until it has run there, when that thread is
  // another running thread; otherwise it installs at once. A request made just before the
  // application stops the updater's thread is therefore never lost.
  void RequestInstallUpdate();
  // Certificate errors of a download; they are logged and never ignored.
  void sslErrors(const QList<QSslError>& errors);

 signals:
  void UpdateProcessed(bool bAvailable, bool bIsForce, QString qszNewVersion, QString qszMessage);
  void UpdateDownloadInstallFinished(bool bSuccess, QString qszMessage);
  void UpdateDownloadedReadyToInstall();

 private:
  struct Fetched {
    bool ok = false;
    bool overTls = false;  // came from an https URL (its certificate verified)
    QByteArray body;
    QString error;  // the network error text when !ok
  };
  // What the application hands the updater through the setters (on its own thread); each slot
  // works on a copy taken at its start.
  struct Details {
    QString proxyHost;
    int proxyPort = 0;
    QString upgradeCheckUrl;
    QString appDir;
    QString appName;
    QString appVersion;
    QString localIp;
    QString userName;
    QString primaryGroup;
    QStringList secondaryGroups;
    QString toolPrefix;
    QString toolFolder;
  };
  Details details() const;
  static QString DownloadFolder(const Details& d);
  // Makes "Downloads/" below appDir a private folder of this process's user; false when it
  // cannot be made or something else stands there.
  static bool MakePrivateDownloadFolder(const QString& appDir);
  static QString ToolPath(const Details& d);

  // GET through the proxy of the details. limitMs bounds the whole transfer, or with stallLimit
  // the time without any data.
  Fetched Fetch(const Details& d, const QUrl& url, qint64 limitMs, bool stallLimit);
  // The checks of the written package file against the digest: true when it may be unpacked,
  // else false with the reason (empty when there is none more precise than "unknown").
  static bool VerifyPackage(const QString& zipPath, const QByteArray& digest, QString& refusal);
  // Fetches the package's detached signature beside the package file and checks it with the
  // update key; false with the reason.
  bool FetchAndVerifySignature(const Details& d, QString& refusal);

  mutable QMutex detailsLock_;
  Details details_;
  const QString platformName_;
  // What the last check found.
  QString upgradeTo_;
  QString patternValue_;
  QString patternKey_;
  QString packageUrl_;
  // What the download wrote.
  QString packageFile_;
  QString unpackedFolder_;
  bool forced_ = false;
  bool available_ = false;

  // The package's digest from the same "os" entry as packageUrl, and whether that
  // configuration came over verified TLS.
  QString packageDigestHex_;
  bool packageDigestOverTls_ = false;
  bool lastConfigOverTls_ = false;  // of the last configuration fetched
  // A check leaves the download folder alone while a download runs or a downloaded update waits
  // for its install.
  std::atomic<bool> downloading_{false};
  std::atomic<bool> packageReady_{false};
};

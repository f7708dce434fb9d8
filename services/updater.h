// The updater: checks the gateway's update configuration, downloads a package and hands it to
// the installer. It lives on a thread of its own; the application controller talks to it
// through the signals and slots below.
#pragma once

#include <QObject>
#include <QString>

class Updater : public QObject {
  Q_OBJECT

 public:
  explicit Updater(QObject* parent = nullptr);

 signals:
  // Update available, update forced, the new version, and the text to show (or why none applies).
  void UpdateProcessed(bool available, bool forced, QString version, QString message);
  // The end of a forced install, or of a failed download or install.
  void UpdateDownloadInstallFinished(bool success, QString message);
  // An optional update is downloaded and waits to be installed when the application exits.
  void UpdateDownloadedReadyToInstall();

 public slots:
  void DownloadAndInstallUpdates();
  bool InstallUpdate();
};

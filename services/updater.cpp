#include "services/updater.h"

#include "services/service_call_log.h"

Updater::Updater() : QObject(nullptr) {}

void Updater::SetAppDetails(QString appName, QString appVersion, QString appDir, QString platform, QString ipv4,
                            QString userName, QString primaryGroup, QStringList secondaryGroups, QString toolPrefix) {
  ServiceCallLog::Record(QStringLiteral("Updater::SetAppDetails(%1,%2,%3,%4,%5,%6,%7,%8,%9)")
                             .arg(appName.trimmed(), appVersion.trimmed(), appDir.trimmed(), platform.trimmed(),
                                  ipv4.trimmed(), userName.trimmed(), primaryGroup.trimmed(),
                                  secondaryGroups.join(QLatin1Char(';')), toolPrefix.trimmed()));
}

void Updater::SetProxySettings(QString host, int port) {
  ServiceCallLog::Record(QStringLiteral("Updater::SetProxySettings(%1,%2)").arg(host.trimmed()).arg(port));
}

void Updater::SetUpgradeCheckUrl(QString url) {
  checkUrl_ = url.trimmed();
  ServiceCallLog::Record(QStringLiteral("Updater::SetUpgradeCheckUrl(%1)").arg(checkUrl_));
}

void Updater::CheckForUpdates() {
  ServiceCallLog::Record(QStringLiteral("Updater::CheckForUpdates()"));
  emit UpdateProcessed(false, false, QString(),
                       checkUrl_.isEmpty() ? QStringLiteral("Empty or invalid upgrade url")
                                           : QStringLiteral("Application is up-to-date"));
}

void Updater::DownloadAndInstallUpdates() {
  ServiceCallLog::Record(QStringLiteral("Updater::DownloadAndInstallUpdates()"));
  emit UpdateDownloadInstallFinished(false, QStringLiteral("Update not available"));
}

bool Updater::InstallUpdate() {
  ServiceCallLog::Record(QStringLiteral("Updater::InstallUpdate()"));
  return false;
}

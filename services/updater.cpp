#include "services/updater.h"

Updater::Updater(QObject* parent) : QObject(parent) {}

void Updater::DownloadAndInstallUpdates() {
  // Nothing to download until an update check has found one.
  emit UpdateDownloadInstallFinished(false, QStringLiteral("Update not available"));
}

bool Updater::InstallUpdate() { return false; }

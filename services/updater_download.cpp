// The updater's download of an offered package, its checks, and the start of the maintenance
// tool on the unpacked package.
#include "services/updater.h"

#include "appcore/app_settings.h"
#include "appcore/zv_logging.h"
#include "services/service_call_log.h"
#include "services/update_package.h"
#include "services/update_signature.h"
#include "services/updater_texts.h"
#include "platform/private_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include <quazip/JlCompress.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Sets the flag for the life of a scope.
class FlagScope {
 public:
  explicit FlagScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

QString Updater::MaintenanceToolPath() const { return ToolPath(details()); }

bool Updater::MakePrivateDownloadFolder(const QString& appDir) {
  // The package is written and unpacked in "Downloads/" of the application directory, made
  // (0700) and checked through the directory's descriptor: a link or a folder of another user
  // there is refused, never followed.
  if (!QDir().mkpath(appDir)) return false;
  const int dirFd = ::open(QFile::encodeName(appDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  std::string error;
  const int downloads = platform_open_private_subdir(dirFd, "Downloads", true, &error);
  ::close(dirFd);
  if (downloads < 0) {
    TSLOG_ERROR("Update download folder refused: %s", error.c_str());
    return false;
  }
  ::close(downloads);
  return true;
}

QString Updater::ToolPath(const Details& d) {
  const QString folder = d.toolFolder.isEmpty() ? QCoreApplication::applicationDirPath() : d.toolFolder;
  return folder + QLatin1Char('/') + d.toolPrefix + QStringLiteral("MaintenanceTool");
}

void Updater::DownloadAndInstallUpdates() {
  ServiceCallLog::Record(QStringLiteral("Updater::DownloadAndInstallUpdates()"));
  QString message;
  if (!available_) {
    emit UpdateDownloadInstallFinished(false, UpdaterText::kUpdateNotAvailable);
    return;
  }
  // A check may run while the download waits; the update that was taken is the one to finish.
  const bool mandatory = forced_;
  if (DownloadUpdate(message)) {
    if (!mandatory) {
      emit UpdateDownloadedReadyToInstall();
      return;
    }
    if (InstallUpdate()) {
      emit UpdateDownloadInstallFinished(true, message);
    } else {
      emit UpdateDownloadInstallFinished(false, UpdaterText::kToolDidNotStart);
    }
    return;
  }
  emit UpdateDownloadInstallFinished(false, message.trimmed().isEmpty() ? UpdaterText::kReasonUnknown : message);
}

bool Updater::DownloadUpdate(QString& message) {
  const Details d = details();
  message.clear();
  FlagScope running(downloading_);
  // A package that could not be verified afterwards is not fetched at all. The URL and the
  // digest are taken now: a check that runs during the wait may find another offer.
  if (!packageDigestOverTls_) {
    message = UpdaterText::kConfigNotOverTls;
    return false;
  }
  const QByteArray digest = UpdatePackage::DigestFromHex(packageDigestHex_);
  if (digest.isEmpty()) {
    message = UpdaterText::kNoDigest;
    return false;
  }

  const Fetched fetched =
      Fetch(d, QUrl::fromUserInput(packageUrl_), AppSettings::Integer("updater_package_stall_timeout_ms"), true);
  if (!fetched.ok) {
    message = UpdaterText::kDownloadFailedPrefix + fetched.error;
    return false;
  }
  const QString folder = DownloadFolder(d);
  if (!MakePrivateDownloadFolder(d.appDir)) {
    message = UpdaterText::kCannotCreateDownloadDir;
    return false;
  }
  unpackedFolder_ = folder + d.appName;
  packageFile_ = unpackedFolder_ + QStringLiteral(".zip");
  QFile package(packageFile_);
  if (!package.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    message = UpdaterText::kCannotOpenPackagePrefix + package.errorString();
    return false;
  }
  const bool written = package.write(fetched.body) == fetched.body.size() && package.flush();
  const QString writeError = package.errorString();
  package.close();
  if (!written) {
    QFile::remove(packageFile_);
    message = UpdaterText::kDownloadFailedPrefix + writeError;
    return false;
  }

  QString refusal;
  if (!VerifyPackage(packageFile_, digest, refusal) || !FetchAndVerifySignature(d, refusal)) {
    QFile::remove(packageFile_);
    QFile::remove(UpdateSignature::SignatureOf(packageFile_));
    message = refusal;
    return false;
  }
  // The repository holds exactly this package's files, nothing of an earlier one. The package
  // and its signature stay beside it: the maintenance tool checks them again before it installs.
  packageReady_ = false;
  QDir(unpackedFolder_).removeRecursively();
  const QStringList files = JlCompress::extractDir(packageFile_, unpackedFolder_);
  if (files.isEmpty()) {
    QFile::remove(packageFile_);
    QFile::remove(UpdateSignature::SignatureOf(packageFile_));
    return false;
  }
  packageReady_ = true;
  return true;
}

bool Updater::FetchAndVerifySignature(const Details& d, QString& refusal) {
  // The detached signature lies at the package's address with ".sig" added to its path.
  QUrl address = QUrl::fromUserInput(packageUrl_);
  address.setPath(address.path() + QStringLiteral(".sig"));
  const Fetched fetched = Fetch(d, address, AppSettings::Integer("updater_package_stall_timeout_ms"), true);
  const QString signature = UpdateSignature::SignatureOf(packageFile_);
  QFile::remove(signature);
  if (fetched.ok) {
    QFile file(signature);
    if (!file.open(QIODevice::WriteOnly) || file.write(fetched.body) != fetched.body.size() || !file.flush()) {
      refusal = UpdaterText::kDownloadFailedPrefix + file.errorString();
      return false;
    }
  }
  QString why;
  if (UpdateSignature::Verify(packageFile_, signature, AppSettings::Text("update_public_key").toUtf8(), &why)) return true;
  refusal = UpdaterText::kSignatureRefusedPrefix + why;
  return false;
}

bool Updater::VerifyPackage(const QString& zipPath, const QByteArray& digest, QString& refusal) {
  refusal.clear();
  if (!UpdatePackage::FileMatchesDigest(zipPath, digest)) {
    refusal = UpdaterText::kDigestMismatch;
    return false;
  }
  QString entry;
  switch (UpdatePackage::ScanEntries(zipPath, &entry)) {
    case UpdatePackage::EntryScan::Safe:
      return true;
    case UpdatePackage::EntryScan::Unsafe:
      refusal = UpdaterText::kUnsafeArchiveEntry.arg(entry);
      return false;
    case UpdatePackage::EntryScan::Unreadable:
      break;
  }
  // An archive that cannot even be listed is not unpacked; it ends without a reason of its own.
  return false;
}

bool Updater::InstallUpdate() {
  ServiceCallLog::Record(QStringLiteral("Updater::InstallUpdate()"));
  // Only a package this updater downloaded and checked goes to the tool.
  if (!packageReady_) {
    TSLOG_ERROR("No checked update package to install");
    return false;
  }
  const Details d = details();
  QStringList arguments{QStringLiteral("--updater"), QStringLiteral("--add-repository=file:///") + unpackedFolder_};
  const QString script = DownloadFolder(d) + d.appName + QStringLiteral("/auto_update.qs");
  if (QFile::exists(script)) arguments << QStringLiteral("--script") << script;
  const QString tool = ToolPath(d);
  const bool started = QProcess::startDetached(tool, arguments, d.appDir);
  if (!started) TSLOG_ERROR("Failed to start the maintenance tool %s", tool.toUtf8().constData());
  return started;
}

void Updater::RequestInstallUpdate() {
  QThread* own = thread();
  if (own && own != QThread::currentThread() && own->isRunning()) {
    bool started = false;
    QMetaObject::invokeMethod(this, &Updater::InstallUpdate, Qt::BlockingQueuedConnection, &started);
    return;
  }
  InstallUpdate();
}

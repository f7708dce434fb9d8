// The updater's settings, the update check and the eligibility rules of the configuration.
#include "services/updater.h"

#include "appcore/app_settings.h"
#include "appcore/utils.h"
#include "services/service_call_log.h"
#include "services/updater_texts.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>
#include <QVersionNumber>

namespace {

// The rule kinds that "pattern_key" of the configuration can name, in any letter case;
// ValidateRegEx returns false for a kind not listed here.
const QLatin1String kKindIp("IP");
const QLatin1String kKindUserIdRegex("USERIDREGEX");
const QLatin1String kKindAppVersions("APPVERSIONS");
const QLatin1String kKindUserName("USERNAME");
const QLatin1String kKindUserGroup("USERGROUP");

bool sameKind(const QString& kind, QLatin1String name) { return kind.compare(name, Qt::CaseInsensitive) == 0; }

// The text of a JSON member, or empty when it is missing or no string.
QString memberText(const QJsonObject& object, const char* key) {
  return object.value(QLatin1String(key)).toString().trimmed();
}

}  // namespace

// The platform name is read from the settings once, so a changed setting takes effect only with a
// new Updater.
Updater::Updater() : QObject(nullptr), platformName_(AppSettings::Text("updater_platform_name").trimmed()) {
  // Certificate errors travel to sslErrors queued when a reply lives on another thread.
  qRegisterMetaType<QList<QSslError>>();
}

void Updater::SetProxySettings(QString host, int port) {
  {
    QMutexLocker lock(&detailsLock_);
    details_.proxyHost = host.trimmed();
    details_.proxyPort = port;
  }
  // Recorded after the block has released detailsLock_, so this lock and the trace's own are not
  // held together.
  ServiceCallLog::Record(QStringLiteral("Updater::SetProxySettings(%1,%2)").arg(host.trimmed()).arg(port));
}

void Updater::SetUpgradeCheckUrl(QString url) {
  {
    QMutexLocker lock(&detailsLock_);
    details_.upgradeCheckUrl = url.trimmed();
  }
  ServiceCallLog::Record(QStringLiteral("Updater::SetUpgradeCheckUrl(%1)").arg(url.trimmed()));
}

// The platform argument goes only into the trace; ParseUpdateConfig picks the package by
// platformName_.
void Updater::SetAppDetails(QString appName, QString appVersion, QString appDir, QString platform, QString ipv4,
                            QString userName, QString primaryGroup, QStringList secondaryGroups, QString toolPrefix) {
  {
    QMutexLocker lock(&detailsLock_);
    details_.appName = appName.trimmed();
    details_.appVersion = appVersion.trimmed();
    details_.appDir = appDir.trimmed();
    details_.localIp = ipv4.trimmed();
    details_.userName = userName.trimmed();
    details_.primaryGroup = primaryGroup.trimmed();
    details_.secondaryGroups = secondaryGroups;
    details_.toolPrefix = toolPrefix.trimmed();
  }
  ServiceCallLog::Record(QStringLiteral("Updater::SetAppDetails(%1,%2,%3,%4,%5,%6,%7,%8,%9)")
                             .arg(appName.trimmed(), appVersion.trimmed(), appDir.trimmed(), platform.trimmed(),
                                  ipv4.trimmed(), userName.trimmed(), primaryGroup.trimmed(),
                                  secondaryGroups.join(QLatin1Char(';')), toolPrefix.trimmed()));
}

void Updater::SetMaintenanceToolFolder(QString folder) {
  QMutexLocker lock(&detailsLock_);
  details_.toolFolder = folder.trimmed();
}

// Hands out a copy made under the lock, so a caller works with one consistent set of values while
// setters on other threads go on.
Updater::Details Updater::details() const {
  QMutexLocker lock(&detailsLock_);
  return details_;
}

// Runs one check through fetch and parse and emits UpdateProcessed once at the end, on success and
// failure alike. The message is then the configuration's own text or the reason why there is no
// update.
void Updater::CheckForUpdates() {
  ServiceCallLog::Record(QStringLiteral("Updater::CheckForUpdates()"));
  const Details d = details();
  // Reset here because ParseUpdateConfig sets it only after the version test; a check that ends
  // earlier would otherwise report the value of the one before.
  forced_ = false;
  QString message;
  // Left-overs of an earlier download go, but never the folder of a download that is running
  // (the check may run inside its wait) or of a downloaded update that waits for its install.
  if (!d.appDir.isEmpty() && !downloading_ && !packageReady_) QDir(DownloadFolder(d)).removeRecursively();

  bool result = false;
  if (d.upgradeCheckUrl.isEmpty()) {
    message = UpdaterText::kEmptyUpgradeUrl;
  } else {
    QString config;
    if (GetUpdateConf(config)) {
      result = ParseUpdateConfig(config, message);
    } else {
      // On failure GetUpdateConf has put the finished error text where the configuration would be.
      message = config;
    }
  }
  // Set before the signal, so a directly connected slot already sees the new state.
  available_ = result;
  emit UpdateProcessed(result, forced_, upgradeTo_, message);
}

bool Updater::GetUpdateConf(QString& message) {
  const Details d = details();
  message.clear();
  // Cleared ahead of the early returns, so a failed fetch does not keep the TLS mark of an earlier
  // configuration.
  lastConfigOverTls_ = false;
  if (d.upgradeCheckUrl.isEmpty()) {
    message = UpdaterText::kFetchConfigFailed.arg(UpdaterText::kEmptyUpdateUrl);
    return false;
  }
  const Fetched fetched = Fetch(d, QUrl::fromUserInput(d.upgradeCheckUrl),
                                AppSettings::Integer("updater_config_timeout_ms"), false);
  if (!fetched.ok) {
    message = UpdaterText::kFetchConfigFailed.arg(fetched.error);
    return false;
  }
  lastConfigOverTls_ = fetched.overTls;
  QByteArray body = fetched.body;
  // The text ends at the first zero byte, since the JSON parser would reject what follows the
  // document. A zero at position 0 leaves an empty text, which ParseUpdateConfig reports as empty
  // data.
  const int zero = body.indexOf('\0');
  if (zero >= 0) body.truncate(zero);
  message = QString::fromUtf8(body);
  return true;
}

// Tests in order: readable JSON, a newer version, an eligible user, a package for this platform.
// The first failure supplies the reason. Members are filled on the way, so upgradeTo_ and forced_
// can hold values of a configuration that is then turned down; only the result tells whether an
// update is available.
bool Updater::ParseUpdateConfig(QString configData, QString& message) {
  const auto notAvailable = [&message](const QString& reason) {
    message = UpdaterText::kNotAvailableTemplate.arg(reason);
    return false;
  };
  message = UpdaterText::kNotAvailableTemplate;
  if (configData.trimmed().isEmpty()) return notAvailable(UpdaterText::kEmptyConfigData);

  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(configData.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    return notAvailable(UpdaterText::kUnableToParseJson + error.errorString());
  }
  // Valid JSON that is no object, such as an array, becomes an empty object and ends at the test
  // for empty versions.
  const QJsonObject root = doc.isObject() ? doc.object() : QJsonObject();
  upgradeTo_ = memberText(root, "upgrade_to");
  const QString appVersion = details().appVersion;
  if (upgradeTo_.isEmpty() || appVersion.isEmpty()) return notAvailable(UpdaterText::kVersionsEmpty);
  // Compares segment by segment as numbers: 1.10 is newer than 1.9. Nothing is normalized, so
  // 1.2.0 counts as newer than 1.2. An "upgrade_to" that does not start with a number yields a
  // null version and counts as up to date.
  if (QVersionNumber::compare(QVersionNumber::fromString(appVersion), QVersionNumber::fromString(upgradeTo_)) >= 0) {
    return notAvailable(UpdaterText::kUpToDate);
  }

  patternKey_ = memberText(root, "pattern_key");
  patternValue_ = memberText(root, "pattern");
  // Only a JSON boolean counts; the string "true" reads as false.
  forced_ = root.value(QLatin1String("force_update")).toBool(false);
  const QJsonArray platforms = root.value(QLatin1String("os")).toArray();
  if (!ValidateRegEx(patternKey_, patternValue_)) return notAvailable(UpdaterText::kNotEligible);

  // The first complete entry for this platform wins; later ones for the same platform are not
  // looked at.
  for (const QJsonValue& value : platforms) {
    const QJsonObject entry = value.toObject();
    const QString platform = memberText(entry, "platform");
    const QString url = memberText(entry, "download_url");
    if (platform.isEmpty() || url.isEmpty() || platform.compare(platformName_, Qt::CaseInsensitive) != 0) continue;
    packageUrl_ = url;
    packageDigestHex_ = memberText(entry, "sha256");
    // Copied beside the digest because the next fetch changes lastConfigOverTls_, while this must
    // keep describing the configuration the digest came from.
    packageDigestOverTls_ = lastConfigOverTls_;
    message = memberText(root, "message");
    return true;
  }
  return notAvailable(UpdaterText::kNotConfigured);
}

// Without a kind or a pattern there is no restriction and everyone is eligible.
bool Updater::ValidateRegEx(QString patternKey, QString pattern) {
  const QString kind = patternKey.trimmed();
  const QString rule = pattern.trimmed();
  if (kind.isEmpty() || rule.isEmpty()) return true;

  const Details d = details();
  if (sameKind(kind, kKindIp)) return utils::RegExpExactMatch(d.localIp, rule);
  if (sameKind(kind, kKindUserIdRegex)) return utils::RegExpExactMatch(d.userName, rule);

  const QStringList parts = rule.split(QLatin1Char(';'), Qt::SkipEmptyParts);
  if (sameKind(kind, kKindAppVersions) || sameKind(kind, kKindUserName)) {
    // The parts are compared as written: blanks around ";" belong to the names.
    const QString& own = sameKind(kind, kKindAppVersions) ? d.appVersion : d.userName;
    return parts.contains(own, Qt::CaseSensitive);
  }
  if (sameKind(kind, kKindUserGroup)) {
    for (const QString& part : parts) {
      // A part is "primary" or "primary::secondary". With primary group Staff and secondary group
      // Lab, "Staff" and "Staff::Lab" match, while "Staff::Ops" and "Lab" do not. Pieces after the
      // second are ignored.
      const QStringList pieces = part.trimmed().split(QStringLiteral("::"), Qt::SkipEmptyParts);
      if (pieces.isEmpty() || pieces.first().trimmed() != d.primaryGroup) continue;
      if (pieces.size() < 2 || d.secondaryGroups.contains(pieces.at(1).trimmed(), Qt::CaseSensitive)) return true;
    }
    return false;
  }
  return false;
}

// An empty appDir would give "/Downloads/" at the file system root, which is why CheckForUpdates
// tests appDir before it removes this folder.
QString Updater::DownloadFolder(const Details& d) { return d.appDir + QStringLiteral("/Downloads/"); }

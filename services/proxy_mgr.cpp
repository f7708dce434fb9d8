// The user's proxy settings and the application-wide proxy.
#include "services/proxy_mgr.h"

#include "appcore/app_ini.h"
#include "appcore/app_state_mgr.h"
#include "appcore/secret_text.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "services/proxy_password.h"
#include "services/service_call_log.h"

#include <QNetworkProxy>
#include <QSettings>

namespace {

QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

void logError(const QString& text) { TSLOG_ERROR("%s", text.toUtf8().constData()); }

// An INI file without a mode counts as system mode, so a first start takes the system's proxy.
bool isSystemMode(const QString& mode) {
  return mode.trimmed().isEmpty() || mode.compare(QLatin1String("SYSTEM"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Works in a fixed order: the password store, the INI group, then AppStateMgr. A failure returns
// before the next step, so this method hands AppStateMgr only settings whose write succeeded.
bool ProxyMgr::SetQSettings(QSettings* settings, AppProxy_s* proxy) {
  // Tested first, so that a read-only file leaves the password store unchanged.
  if (!settings->isWritable()) return false;
  // The password leaves the file: the protected store keeps it, before anything that refers to
  // it is written.
  QString error;
  if (!ProxyPassword::Save(settings->fileName(), proxy->password, &error)) {
    TSLOG_ERROR("Unable to keep the proxy password: %s", error.toUtf8().constData());
    return false;
  }
  settings->beginGroup(AppIni::GRP_PROXY);
  settings->setValue(AppIni::PROXY_MODE, proxy->mode);
  settings->setValue(AppIni::PROXY_EXCEPTION_LIST, proxy->exceptions);
  settings->setValue(AppIni::PROXY_IP, proxy->host);
  settings->setValue(AppIni::PROXY_PORT, proxy->port);
  settings->setValue(AppIni::PROXY_USER, proxy->user);
  // Empties the entry, which also removes a scrambled password that an older run left there.
  settings->setValue(AppIni::PROXY_PASSWORD, QString());
  settings->setValue(AppIni::PROXY_PAC_URL, proxy->pacUrl);
  settings->setValue(AppIni::PROXY_AUTO_DETECT, proxy->autoDetect);
  settings->endGroup();
  // Writes the file now; without it the status would not yet show a failed write.
  settings->sync();
  if (settings->status() != QSettings::NoError) {
    logError(QStringLiteral("Failed to write to settings : status = %1").arg(settings->status()));
    return false;
  }
  AppStateMgr::SetProxySettings(proxy->host, proxy->port, proxy->user, proxy->password, proxy->exceptions,
                                proxy->mode);
  return true;
}

// Reading can also write: an old scrambled password is moved to the protected store and its entry
// emptied. False is returned only when the file cannot be loaded, and proxy is then untouched.
bool ProxyMgr::GetQSettings(QSettings* settings, AppProxy_s* proxy) {
  settings->sync();
  if (settings->status() != QSettings::NoError) return false;
  settings->beginGroup(AppIni::GRP_PROXY);
  proxy->mode = settings->value(AppIni::PROXY_MODE).toString();
  proxy->host = settings->value(AppIni::PROXY_IP).toString();
  proxy->port = settings->value(AppIni::PROXY_PORT, 0).toInt();
  proxy->user = settings->value(AppIni::PROXY_USER).toString();
  proxy->exceptions = settings->value(AppIni::PROXY_EXCEPTION_LIST).toString();
  proxy->pacUrl = settings->value(AppIni::PROXY_PAC_URL).toString();
  proxy->autoDetect = settings->value(AppIni::PROXY_AUTO_DETECT, false).toBool();
  const QString oldScrambled = settings->value(AppIni::PROXY_PASSWORD).toString().trimmed();
  ProxyPassword::Source source;
  proxy->password = ProxyPassword::Load(settings->fileName(), oldScrambled, &source);
  // A password that an older run left scrambled in the file moves into the protected store.
  QString error;
  if (source == ProxyPassword::Source::OldFile && settings->isWritable()) {
    if (ProxyPassword::Save(settings->fileName(), proxy->password, &error)) {
      // Emptied only after Save has worked, so a failed move leaves the password where it was.
      settings->setValue(AppIni::PROXY_PASSWORD, QString());
    } else {
      TSLOG_WARN("The proxy password stays in the settings file: %s", error.toUtf8().constData());
    }
  }
  settings->endGroup();
  settings->sync();
  // LoadProxySettingFromDatabase asks AppStateMgr before it opens the file. pacUrl and autoDetect
  // are not handed over.
  AppStateMgr::SetProxySettings(proxy->host, proxy->port, proxy->user, proxy->password, proxy->exceptions,
                                proxy->mode);
  return true;
}

bool ProxyMgr::StoreProxySettingInDatabase(QString& status, AppProxy_s* proxy) {
  const QString iniPath = AppStateMgr::GetIniFile();
  if (!utils::checkFileExists(iniPath)) {
    status = QStringLiteral("INI file not found.");
    return false;
  }
  QSettings settings(iniPath, QSettings::IniFormat);
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    status = QStringLiteral("Failed to load proxy settings : status=%1").arg(settings.status());
    logError(status);
    return false;
  }
  // False covers three cases: a file that is not writable, a password that could not be kept and a
  // failed write. The last two have already logged a line of their own.
  if (!SetQSettings(&settings, proxy)) {
    status = QStringLiteral("Store Proxy failed: ini file not writable");
    logError(status);
    return false;
  }
  status = QStringLiteral("Store Proxy Successful");
  return true;
}

bool ProxyMgr::LoadProxySettingFromDatabase(AppProxy_s* proxy) {
  ServiceCallLog::Scope trace(QStringLiteral("ProxyMgr::LoadProxySettingFromDatabase()"));
  if (AppStateMgr::IsProxySettingAvailable()) {
    // Only these six fields come back; pacUrl and autoDetect keep what the caller had in them.
    AppStateMgr::GetProxySettings(proxy->host, proxy->port, proxy->user, proxy->password, proxy->exceptions,
                                  proxy->mode);
    return true;
  }
  const QString iniPath = AppStateMgr::GetIniFile();
  if (!utils::checkFileExists(iniPath)) {
    TSLOG_ERROR("INI file not found.");
    return false;
  }
  {
    // The enclosing block ends the life of this object before StoreProxySettingInDatabase opens
    // another on the same file.
    QSettings settings(iniPath, QSettings::IniFormat);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
      logError(QStringLiteral("Load Proxy failed: status=%1").arg(settings.status()));
      return false;
    }
    GetQSettings(&settings, proxy);
  }

  if (isSystemMode(proxy->mode)) {
    TSLOG_NOTIFY("Fetching System Proxy Setting");
    AppProxy_s system;
    system.mode = QStringLiteral("SYSTEM");
    QString hostPort;
    GetSystemProxySpecs(&system, hostPort);
    // Wiped before the assignment, as the old text can no longer be reached through proxy
    // afterwards.
    SecretQString::wipe(proxy->password);
    *proxy = system;
    // The text is only logged: after a failed store the method still returns true, with the
    // system's settings in proxy.
    QString status;
    StoreProxySettingInDatabase(status, proxy);
    TSLOG_DEBUG("Initial Proxy Setting store to database : %s", status.toUtf8().constData());
    return true;
  }
  // A manual proxy is applied at start like the system one; "NONE" is not.
  return proxy->mode.trimmed().compare(QLatin1String("MANUAL"), Qt::CaseInsensitive) == 0 &&
         !proxy->host.trimmed().isEmpty();
}

// noProxy wins over host and port, which are then not looked at. A refused port leaves the proxy
// that was set before in force.
void ProxyMgr::SetApplicationProxy(QString host, int port, bool noProxy) {
  ServiceCallLog::Scope trace(
      QStringLiteral("ProxyMgr::SetApplicationProxy(%1,%2,%3)").arg(host).arg(port).arg(flag(noProxy)));
  if (noProxy) {
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    return;
  }
  // Tested before the cast to quint16, which would turn 65537 into 1.
  if (port < 1 || port > 65535) {
    TSLOG_ERROR("Application proxy %s refused: port %d is not 1 to 65535", host.toUtf8().constData(), port);
    return;
  }
  QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port)));
}

void ProxyMgr::ResetProxyCoordinates(AppProxy_s* proxy) {
  // The wipe comes first, while the text can still be reached; the assignment then restores the
  // default values.
  SecretQString::wipe(proxy->password);
  *proxy = AppProxy_s();
}

bool ProxyMgr::WasGlobalProxyEnabled() {
  QSettings settings(AppStateMgr::GetIniFile(), QSettings::IniFormat);
  settings.sync();
  settings.beginGroup(AppIni::GRP_PROXY);
  // A missing file or entry reads as false. SetQSettings writes the same group but not this entry,
  // so storing a proxy keeps the flag.
  const bool enabled = settings.value(AppIni::PROXY_IS_SET_GLOBAL, false).toBool();
  settings.endGroup();
  settings.sync();
  return enabled;
}

void ProxyMgr::SetGlobalProxyEnabled(bool enabled) {
  ServiceCallLog::Scope trace(QStringLiteral("ProxyMgr::SetGlobalProxyEnabled(%1)").arg(flag(enabled)));
  QSettings settings(AppStateMgr::GetIniFile(), QSettings::IniFormat);
  settings.sync();
  settings.beginGroup(AppIni::GRP_PROXY);
  settings.setValue(AppIni::PROXY_IS_SET_GLOBAL, enabled);
  settings.endGroup();
  // Writes at once, so that a QSettings opened later, such as the one in WasGlobalProxyEnabled,
  // reads the new value. A failure is not reported.
  settings.sync();
}

// Looks nothing up: the call is traced and an empty string returned.
QString ProxyMgr::GetRegistryKey() {
  ServiceCallLog::Scope trace(QStringLiteral("ProxyMgr::GetRegistryKey()"));
  return QString();
}

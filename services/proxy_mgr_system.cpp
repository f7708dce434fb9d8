// The desktop's proxy setting: read, saved as the revert target, pointed at the local proxy,
// and put back.
#include "appcore/app_ini.h"
#include "appcore/app_state_mgr.h"
#include "appcore/secret_text.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "services/desktop_proxy.h"
#include "services/proxy_address.h"
#include "services/proxy_mgr.h"
#include "services/service_call_log.h"

#include <QSettings>

#include <mutex>

namespace {

QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

bool isTrueText(const QString& value) { return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0; }

// The GUI thread and the SDK worker thread both revert; a revert, a replacement or a snapshot
// reads and writes the desktop's setting and the saved copy, so they run one at a time.
std::recursive_mutex& desktopProxyLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The record's fields from what the desktop reported; untouched without a proxy host.
void fillFromDetails(const DesktopProxyDetails& details, AppProxy_s* proxy, QString& hostPort) {
  if (!details.found) return;
  proxy->host = details.host;
  proxy->port = details.port;
  proxy->user = details.user;
  proxy->password = details.password;
  proxy->exceptions = details.bypass;
  hostPort = ProxyAddress::Join(details.host, details.port);
}

// Points the desktop's web proxies at "host:port" with the bypass list, or turns them off.
void pointDesktopProxy(const QString& proxy, const QString& bypass, bool disable) {
  const ProxyAddress::HostPort target = ProxyAddress::Split(proxy);
  setMacSystemProxy(QStringLiteral("BOTH"), disable ? 0 : 1, target.host, target.port, QString(), QString(),
                    bypass.split(QLatin1Char(';'), Qt::SkipEmptyParts));
}

}  // namespace

bool ProxyMgr::GetSystemProxySpecs(AppProxy_s* proxy, QString& hostPort) {
  DesktopProxyDetails details;
  QString error;
  if (!getProxyDetails(&details, nullptr, &error))
    TSLOG_ERROR("Unable to read the desktop proxy setting: %s", error.toUtf8().constData());
  fillFromDetails(details, proxy, hostPort);
  proxy->mode = QStringLiteral("SYSTEM");
  return true;
}

bool ProxyMgr::CheckCurrentProxy() {
  ServiceCallLog::Scope trace(QStringLiteral("ProxyMgr::CheckCurrentProxy()"));
  std::lock_guard<std::recursive_mutex> guard(desktopProxyLock());
  DesktopProxyDetails details;
  SystemProxyState state;
  QString error;
  if (!getProxyDetails(&details, &state, &error)) {
    // Without a reading nothing is known to go back to; a revert target saved earlier stays.
    TSLOG_ERROR("Unable to read the desktop proxy setting: %s", error.toUtf8().constData());
    return true;
  }
  AppProxy_s current;
  QString hostPort;
  fillFromDetails(details, &current, hostPort);
  StoreSystemProxy(current.autoDetect, current.pacUrl, hostPort, current.exceptions, true, hostPort.isEmpty(),
                   QString(), QString(), QString::fromStdString(platform_proxy_state_to_text(state)));
  return true;
}

bool ProxyMgr::StoreSystemProxy(bool autoDetect, QString pacUrl, QString proxy, QString bypass, bool replace,
                                bool disable, QString user, QString /*password*/, QString exactState) {
  std::lock_guard<std::recursive_mutex> guard(desktopProxyLock());
  const QString iniPath = AppStateMgr::GetIniFile();
  if (!utils::checkFileExists(iniPath)) {
    TSLOG_ERROR("Unable to store system proxy - INI file not found.");
    return false;
  }
  QSettings settings(iniPath, QSettings::IniFormat);
  if (!settings.isWritable()) {
    TSLOG_ERROR("Unable to store system proxy, settings location not writeable");
    return false;
  }
  settings.setValue(AppIni::SYSTEM_PROXY_AUTO_DETECT, autoDetect);
  settings.setValue(AppIni::SYSTEM_PROXY_PAC_URL, pacUrl);
  settings.setValue(AppIni::SYSTEM_PROXY, proxy);
  settings.setValue(AppIni::SYSTEM_BYPASS, bypass);
  settings.setValue(AppIni::SYSTEM_PROXY_USER, user);
  // The revert never uses a password, so none is kept anywhere.
  settings.setValue(AppIni::SYSTEM_PROXY_PSWD, QString());
  settings.setValue(AppIni::REPLACE_SYSTEM_PROXY, flag(replace));
  settings.setValue(AppIni::DISABLE_SYSTEM_PROXY, flag(disable));
  settings.setValue(AppIni::SYSTEM_PROXY_STATE, exactState);
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    TSLOG_ERROR("%s", QStringLiteral("Store Proxy failed: status=%1").arg(settings.status()).toUtf8().constData());
    return false;
  }
  TSLOG_NOTIFY("Store Proxy Successful");
  return true;
}

bool ProxyMgr::SetGlobalSystemProxy(QString proxy, QString bypass, bool keepSaved, bool disable, QString user,
                                    QString /*password*/, QString pacUrl, bool autoDetect) {
  ServiceCallLog::Scope trace(QStringLiteral("ProxyMgr::SetGlobalSystemProxy(%1,%2,%3,%4,%5,%6,%7)")
                                  .arg(proxy, bypass, flag(keepSaved), flag(disable), user, pacUrl, flag(autoDetect)));
  std::lock_guard<std::recursive_mutex> guard(desktopProxyLock());
  pointDesktopProxy(proxy, bypass, disable);
  if (!keepSaved) StoreSystemProxy(false, QString(), QString(), QString(), false, false, QString(), QString());
  return true;
}

bool ProxyMgr::CheckAndRevertSystemProxy(bool keepSaved) {
  ServiceCallLog::Scope trace(QStringLiteral("ProxyMgr::CheckAndRevertSystemProxy(%1)").arg(flag(keepSaved)));
  std::lock_guard<std::recursive_mutex> guard(desktopProxyLock());
  applyStoredApplicationProxy();
  if (!WasGlobalProxyEnabled()) return true;
  const QString iniPath = AppStateMgr::GetIniFile();
  if (!utils::checkFileExists(iniPath)) return false;
  QString saved, bypass, replace, disable, exact;
  {
    QSettings settings(iniPath, QSettings::IniFormat);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
      TSLOG_ERROR("%s", QStringLiteral("Read System Proxy failed: status=%1").arg(settings.status()).toUtf8().constData());
      return false;
    }
    TSLOG_NOTIFY("Read System Proxy Successful");
    saved = settings.value(AppIni::SYSTEM_PROXY).toString();
    bypass = settings.value(AppIni::SYSTEM_BYPASS).toString();
    replace = settings.value(AppIni::REPLACE_SYSTEM_PROXY).toString();
    disable = settings.value(AppIni::DISABLE_SYSTEM_PROXY).toString();
    exact = settings.value(AppIni::SYSTEM_PROXY_STATE).toString();
  }
  const bool turnOff = isTrueText(disable);
  if (!turnOff && !isTrueText(replace)) return true;

  // The whole former setting when it was saved (a separate https proxy or an automatic setting
  // come back too); else the saved web proxy, or none.
  SystemProxyState former;
  bool restored = true;
  if (!exact.isEmpty() && platform_proxy_state_from_text(exact.toStdString(), &former)) {
    restored = applyDesktopProxyState(former);
  } else {
    if (!exact.isEmpty()) TSLOG_WARN("The saved desktop proxy setting cannot be read; the saved web proxy is used");
    pointDesktopProxy(saved, bypass, turnOff);
  }
  if (!keepSaved) {
    // A setting that could not be put back stays saved, so the next start tries again.
    if (restored) {
      StoreSystemProxy(false, QString(), QString(), QString(), false, false, QString(), QString());
    } else {
      TSLOG_ERROR("The desktop proxy setting was not put back; it stays saved for the next start");
    }
  }
  return true;
}

void ProxyMgr::applyStoredApplicationProxy() {
  QString host, user, password, exceptions, mode;
  int port = 0;
  if (AppStateMgr::IsProxySettingAvailable())
    AppStateMgr::GetProxySettings(host, port, user, password, exceptions, mode);
  SecretQString::wipe(password);
  host = host.trimmed();
  if (!host.isEmpty()) {
    SetApplicationProxy(host, port, false);
  } else {
    SetApplicationProxy(QString(), 0, true);
  }
}

#include "services/proxy_mgr.h"

#include "services/service_call_log.h"

namespace {
QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

bool ProxyMgr::CheckAndRevertSystemProxy(bool keepSaved) {
  ServiceCallLog::Record(QStringLiteral("ProxyMgr::CheckAndRevertSystemProxy(%1)").arg(flag(keepSaved)));
  return false;
}

void ProxyMgr::CheckCurrentProxy() {
  ServiceCallLog::Record(QStringLiteral("ProxyMgr::CheckCurrentProxy()"));
}

void ProxyMgr::SetGlobalSystemProxy(QString address, QString exceptions, bool keepSaved, bool disable, QString user,
                                    QString /*password*/, QString pacUrl, bool autoDetect) {
  // The password is never recorded.
  ServiceCallLog::Record(QStringLiteral("ProxyMgr::SetGlobalSystemProxy(%1,%2,%3,%4,%5,%6,%7)")
                             .arg(address, exceptions, flag(keepSaved), flag(disable), user, pacUrl, flag(autoDetect)));
}

void ProxyMgr::SetGlobalProxyEnabled(bool enabled) {
  ServiceCallLog::Record(QStringLiteral("ProxyMgr::SetGlobalProxyEnabled(%1)").arg(flag(enabled)));
}

void ProxyMgr::SetApplicationProxy(QString host, int port, bool noProxy) {
  ServiceCallLog::Record(QStringLiteral("ProxyMgr::SetApplicationProxy(%1,%2,%3)").arg(host).arg(port).arg(flag(noProxy)));
}

bool ProxyMgr::LoadProxySettingFromDatabase(AppProxy_s* /*proxy*/) {
  ServiceCallLog::Record(QStringLiteral("ProxyMgr::LoadProxySettingFromDatabase()"));
  return false;
}

QString ProxyMgr::GetRegistryKey() {
  ServiceCallLog::Record(QStringLiteral("ProxyMgr::GetRegistryKey()"));
  return QString();
}

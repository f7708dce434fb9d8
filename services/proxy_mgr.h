// The proxy manager: the user's proxy settings, the application-wide proxy and the system
// proxy. A plain class without state of its own; each caller creates one on the stack.
// For now every operation records its call (services/service_call_log.h) and changes nothing.
#pragma once

#include "app/core/app_types.h"

#include <QString>

class ProxyMgr {
 public:
  ProxyMgr() = default;

  // Restores a system proxy that the application left replaced; false: nothing to restore.
  bool CheckAndRevertSystemProxy(bool keepSaved);
  // Records the current system proxy so that it can be restored later.
  void CheckCurrentProxy();
  void SetGlobalSystemProxy(QString address, QString exceptions, bool keepSaved, bool disable, QString user,
                            QString password, QString pacUrl, bool autoDetect);
  void SetGlobalProxyEnabled(bool enabled);
  // The process-wide proxy of the application's own HTTP traffic.
  void SetApplicationProxy(QString host, int port, bool noProxy);
  // Fills the record with the user's saved settings; false: none loaded.
  bool LoadProxySettingFromDatabase(AppProxy_s* proxy);
  // The settings key of the system-proxy location (none on this platform).
  QString GetRegistryKey();
};

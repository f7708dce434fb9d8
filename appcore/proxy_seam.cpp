/*
 * Keeps the installed proxy manager in one atomic pointer, so that installing it and asking for a
 * restore may happen on different threads.
 */
#include "appcore/proxy_seam.h"

#include "appcore/zv_logging.h"

#include <atomic>

namespace proxyseam {

namespace {
std::atomic<SystemProxy*> g_proxy{nullptr};
}

void SetSystemProxy(SystemProxy* proxy) { g_proxy.store(proxy); }
SystemProxy* GetSystemProxy() { return g_proxy.load(); }

void CheckAndRevertSystemProxy(bool bLogOff) {
  // Loaded once, so the null test and the call use the same pointer even if another is installed
  // meanwhile.
  if (SystemProxy* proxy = g_proxy.load()) {
    proxy->CheckAndRevertSystemProxy(bLogOff);
    return;
  }
  TSLOG_WARN("No proxy manager to restore the system proxy (log-off %d)", bLogOff ? 1 : 0);
}

}  // namespace proxyseam

/*
 * Picks the gsettings backend when its probe succeeds, else the file backend, and separately holds
 * an unowned process-wide pointer that opening a backend does not set.
 */
#include "platform/system_proxy.h"

#include <atomic>

namespace {
std::atomic<SystemProxy*> g_proxy{nullptr};
}

std::unique_ptr<SystemProxy> platform_open_system_proxy(const SystemProxyOptions& options, std::string* why) {
  std::string why_not;
  if (platform_gsettings_proxy_reachable(options.gsettings, &why_not))
    return std::make_unique<GsettingsSystemProxy>(options.gsettings);
  if (why) *why = why_not;
  // Without an app_dir the record goes to the working directory.
  const std::string dir = options.app_dir.empty() ? std::string(".") : options.app_dir;
  return std::make_unique<FileSystemProxy>(dir + "/" + options.file_name);
}

SystemProxy* platform_system_proxy() { return g_proxy.load(); }

void platform_set_system_proxy(SystemProxy* proxy) { g_proxy.store(proxy); }

/*
 * Opens the credential store and the desktop proxy backend and registers them process-wide. The
 * platform layer receives raw pointers while the unique_ptrs here own the objects, so these must
 * not be reset while a service can still call through them.
 */
#include "services/session_backends.h"

#include "appcore/zv_logging.h"
#include "platform/credential_store.h"
#include "platform/system_proxy.h"

#include <memory>
#include <mutex>

namespace {

std::mutex g_lock;
std::unique_ptr<CredentialStore> g_store;
std::unique_ptr<SystemProxy> g_proxy;

}  // namespace

namespace SessionBackends {

void Install(const QString& appDir) {
  std::lock_guard<std::mutex> guard(g_lock);
  const std::string dir = appDir.toStdString();
  if (!platform_credential_store()) {
    CredentialStoreOptions options;
    options.app_dir = dir;
    g_store = platform_open_credential_store(options);
    platform_set_credential_store(g_store.get());
    TSLOG_NOTIFY("Protected credentials are kept in %s", g_store->describe().c_str());
  }
  // Tested apart from the store: when only one fake is installed, the other backend is still
  // opened here.
  if (!platform_system_proxy()) {
    SystemProxyOptions options;
    options.app_dir = dir;
    std::string why;
    g_proxy = platform_open_system_proxy(options, &why);
    platform_set_system_proxy(g_proxy.get());
    TSLOG_NOTIFY("The desktop proxy setting is reached through %s%s%s", g_proxy->describe().c_str(),
                 why.empty() ? "" : ": ", why.c_str());
  }
}

}  // namespace SessionBackends

// The QORAEx instance: its life, its host contexts, the error records and initialisation.
#include "sdk/qora_ex.h"

#include "core/challenge/totp.h"
#include "core/context/totp_context.h"
#include "core/challenge/challenge_engine.h"
#include "core/context/core_context.h"
#include "core/context/initialize.h"
#include "base/pellar/core_log.h"
#include "core/postlogin/postlogin_state.h"
#include "sdk/host/sqlite_handler.h"
#include "sdk/host/host_context.h"
#include "sdk/qora_callback_table.h"
#include "sdk/qora_error_info.h"
#include "sdk/qora_ex_internal.h"
#include "tunnels/tunnels.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Guards the instance pointer. Never held while the application or the core is called, nor
// while waiting for host calls to end.
std::mutex& instance_lock() {
  static std::mutex lock;
  return lock;
}

QORAEx* qoraObj = nullptr;

// Ended instances (see QORAExAccess::destroy); never destroyed, like the host contexts.
std::vector<QORAEx*>& retired_instances() {
  static std::vector<QORAEx*>* all = new std::vector<QORAEx*>();
  return *all;
}

core_ctx_t* load(core_ctx_t* const& field) { return __atomic_load_n(&field, __ATOMIC_ACQUIRE); }
totp_ctx_t* load(totp_ctx_t* const& field) { return __atomic_load_n(&field, __ATOMIC_ACQUIRE); }

void free_text(char*& text, bool secret) {
  if (!text) return;
  if (secret) OPENSSL_cleanse(text, std::strlen(text));
  std::free(text);
  text = nullptr;
}

char* copy_text(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::string trimmed(const std::string& text) { return kvstore::trim(text, kvstore::kTrimSet); }

}  // namespace

void install_core_layers() {
  core_challenge_install();
  core_postlogin_install();
  tunnels_install_hooks();
}

// ---- instance -------------------------------------------------------------------------------------

QORAEx* QORAEx::GetInstance() {
  std::lock_guard<std::mutex> guard(instance_lock());
  if (!qoraObj) qoraObj = new QORAEx();
  return qoraObj;
}

void QORAEx::DestroyInstance() { QORAExAccess::destroy(nullptr); }

void QORAExAccess::destroy(QORAEx* expected) {
  QORAEx* doomed = nullptr;
  {
    std::lock_guard<std::mutex> guard(instance_lock());
    if (!qoraObj || (expected && qoraObj != expected)) {
      // Already gone (the core's end destroys it from its own thread, right after telling the
      // application): the application's call still returns only once that thread has left
      // the callbacks, so the callbacks may be deleted after it.
      if (!expected) host_context_wait_idle();
      return;
    }
    doomed = qoraObj;
    qoraObj = nullptr;
  }
  // No host function reaches the object or its callbacks any more, and the ones that were
  // under way on other threads have returned.
  host_context_detach(doomed);
  // A time-based-code context the core did not destroy itself would be lost with the object; the
  // calls that may be using it end first. The core context is the core's: the object only lets
  // go of it.
  totp_ctx_t* totp = nullptr;
  core_gate_end([&] {
    totp = __atomic_exchange_n(&doomed->totpContext, static_cast<totp_ctx_t*>(nullptr), __ATOMIC_ACQ_REL);
    __atomic_store_n(&doomed->coreContext, static_cast<core_ctx_t*>(nullptr), __ATOMIC_RELEASE);
  });
  qora_release_totp_context(&totp);
  SqliteHandler::DestroyInstance();
  // The object itself is kept, empty: a call on another thread may have taken the instance just
  // before it ended, and it must find "not initialised" there, not freed memory. One small
  // object per core that ended, reachable for the rest of the process.
  retired_instances().push_back(doomed);
}

bool QORAExAccess::exists() {
  std::lock_guard<std::mutex> guard(instance_lock());
  return qoraObj != nullptr;
}

QORAError_s QORAEx::GetErrorInfo(int code) { return QORAErrorFromCode(code); }

core_ctx_t* QORAEx::currentCoreContext() const { return load(coreContext); }
totp_ctx_t* QORAEx::currentTotpContext() const { return load(totpContext); }

CoreUse QORAEx::core() const {
  return CoreUse([this](totp_ctx_t** totp) {
    *totp = load(totpContext);
    return load(coreContext);
  });
}

// ---- what the host functions reach ----------------------------------------------------------------

bridge_ctx_t* QORAExAccess::attach(QORAEx* object, QORACallbacksEx* callbacks, void* app_ctx) {
  return host_context_create(object, callbacks, app_ctx);
}

// Each of these holds a HostCall while it touches the object: the object cannot be deleted
// under it (DestroyInstance waits for running host calls).

void QORAExAccess::setCoreContext(const bridge_ctx_t* host, core_ctx_t* core) {
  HostCall call(host);
  if (QORAEx* object = call.object()) __atomic_store_n(&object->coreContext, core, __ATOMIC_RELEASE);
}

totp_ctx_t* QORAExAccess::takeTotpContext(const bridge_ctx_t* host) {
  HostCall call(host);
  QORAEx* object = call.object();
  if (!object) return nullptr;
  // The caller releases it: the calls that may be using it end first.
  totp_ctx_t* taken = nullptr;
  core_gate_end(
      [&] { taken = __atomic_exchange_n(&object->totpContext, static_cast<totp_ctx_t*>(nullptr), __ATOMIC_ACQ_REL); });
  return taken;
}

void QORAExAccess::endCoreContext(const bridge_ctx_t* host) {
  HostCall call(host);
  QORAEx* object = call.object();
  core_gate_end([&] {
    if (object) __atomic_store_n(&object->coreContext, static_cast<core_ctx_t*>(nullptr), __ATOMIC_RELEASE);
  });
}

void QORAExAccess::contexts(const bridge_ctx_t* host, core_ctx_t** core, totp_ctx_t** totp) {
  HostCall call(host);
  QORAEx* object = call.object();
  if (core) *core = object ? load(object->coreContext) : nullptr;
  if (totp) *totp = object ? load(object->totpContext) : nullptr;
}

void QORAExAccess::forgetContexts(QORAEx* object) {
  // DestroyInstance takes the instance out under this lock before it deletes it, so an object
  // that is still the instance here is not deleted before the lock is released.
  std::lock_guard<std::mutex> guard(instance_lock());
  if (object != qoraObj) return;
  __atomic_store_n(&object->coreContext, static_cast<core_ctx_t*>(nullptr), __ATOMIC_RELEASE);
  __atomic_store_n(&object->totpContext, static_cast<totp_ctx_t*>(nullptr), __ATOMIC_RELEASE);
}

void QORAExAccess::destroyIfAttached(const bridge_ctx_t* host) {
  HostCall call(host);
  if (QORAEx* object = call.object()) destroy(object);
}

void qora_release_totp_context(totp_ctx_t** holder) { DestroyTOTPContext(holder); }

void qora_log_contained(const char* what, const char* detail) {
  if (core_log_enabled(CORE_LOG_WARN)) {
    core_log(CORE_LOG_WARN, "the application's %s threw (%s); the call is treated as done", what, detail);
  } else {
    std::fprintf(stderr, "SDK: the application's %s threw (%s); the call is treated as done\n", what, detail);
  }
}

// ---- proxy settings -------------------------------------------------------------------------------

core_proxy_settings_t* initializeProxySettings(const QORAProxySettings_s* settings) {
  if (!settings) return nullptr;
  if (trimmed(settings->proxyHost).empty() || settings->proxyPort == 0) return nullptr;
  auto* proxy = static_cast<core_proxy_settings_t*>(std::calloc(1, sizeof(core_proxy_settings_t)));
  if (!proxy) return nullptr;
  proxy->host = const_cast<char*>(settings->proxyHost.c_str());
  proxy->port = settings->proxyPort;
  if (!trimmed(settings->proxyUsername).empty()) {
    proxy->user_name = const_cast<char*>(settings->proxyUsername.c_str());
    if (!trimmed(settings->proxyPassword).empty()) {
      proxy->password = const_cast<char*>(settings->proxyPassword.c_str());
    }
  }
  if (!settings->exceptionList.empty()) {
    proxy->exception_list =
        static_cast<char**>(std::calloc(settings->exceptionList.size() + 1, sizeof(char*)));
    if (!proxy->exception_list) {
      std::free(proxy);
      return nullptr;
    }
    for (size_t i = 0; i < settings->exceptionList.size(); ++i) {
      proxy->exception_list[i] = const_cast<char*>(settings->exceptionList[i].c_str());
    }
  }
  return proxy;
}

void freeProxySettings(core_proxy_settings_t* proxy) {
  if (!proxy) return;
  std::free(proxy->exception_list);
  std::free(proxy);
}

// ---- initialisation -------------------------------------------------------------------------------

void qora_ssl_record_deleter::operator()(core_ssl_certs_t* ssl) const {
  if (!ssl) return;
  free_text(ssl->client_cert, true);
  free_text(ssl->client_cert_password, true);
  std::free(ssl);
}

bool qora_new_ssl_record(const std::string* certificate, const std::string* password, int enabled,
                         qora_ssl_record_ptr& out) {
  out.reset(static_cast<core_ssl_certs_t*>(std::calloc(1, sizeof(core_ssl_certs_t))));
  if (!out) return false;
  if (certificate) {
    out->client_cert = copy_text(*certificate);
    if (!out->client_cert) return false;
    if (password) {
      out->client_cert_password = copy_text(*password);
      if (!out->client_cert_password) return false;
    }
  }
  out->enabled = enabled;
  return true;
}

void qora_option_list_deleter::operator()(char** list) const {
  if (!list) return;
  for (char** p = list; *p; ++p) std::free(*p);
  std::free(list);
}

bool qora_copy_options(const std::vector<std::string>& options, qora_option_list_ptr& out) {
  out.reset();
  if (options.empty()) return true;
  out.reset(static_cast<char**>(std::calloc(options.size() + 1, sizeof(char*))));
  if (!out) return false;
  for (size_t i = 0; i < options.size(); ++i) {
    out.get()[i] = copy_text(options[i]);
    if (!out.get()[i]) return false;
  }
  return true;
}

QORAError_s QORAEx::initialize(const std::string& host, uint16_t port, const std::string& agentInfo,
                               const std::string& cipherSpec, const std::string& cipherSalt,
                               const std::vector<std::string>& options, const QORAProxySettings_s* proxySettings,
                               const QORASSLCerts_s* sslCerts, QORALoggingLevel logLevel,
                               QORACallbacksEx* callbacks, void* appContext) {
  // 1. Checks, in this order, before anything is allocated.
  if (agentInfo.empty()) return GetErrorInfo(QORA_ERR_INVALID_CONNECTION_SETTINGS);
  if (!callbacks) return GetErrorInfo(QORA_ERR_INVALID_CALLBACKS);
  if (host.empty()) return GetErrorInfo(QORA_ERR_INVALID_HOST);
  if (port == 0) return GetErrorInfo(QORA_ERR_INVALID_PORT);

  // 2. The host context, attached to this object.
  bridge_ctx_t* bridge = QORAExAccess::attach(this, callbacks, appContext);

  // 3.-6. The table, the proxy and SSL records and the options: read by the core during the
  // call only.
  std::unique_ptr<core_callbacks_t, decltype(&std::free)> table(initializeCallbacks(), &std::free);
  if (!table) return GetErrorInfo(QORA_ERR_OUT_OF_MEMORY);
  std::unique_ptr<core_proxy_settings_t, decltype(&freeProxySettings)> proxy(initializeProxySettings(proxySettings),
                                                                            &freeProxySettings);
  qora_ssl_record_ptr ssl;
  if (sslCerts && sslCerts->sslEnabled != 0 &&
      !qora_new_ssl_record(sslCerts->clientCertificate,
                           sslCerts->clientCertificate ? sslCerts->clientCertificatePassword : nullptr, 1, ssl)) {
    return GetErrorInfo(QORA_ERR_OUT_OF_MEMORY);
  }
  qora_option_list_ptr option_list;
  if (!qora_copy_options(options, option_list)) return GetErrorInfo(QORA_ERR_OUT_OF_MEMORY);

  // 7. The key-value store lives in the application's directory (an empty answer falls back to
  // the executable's directory inside setDbPath, never the file-system root).
  std::string directory;
  qora_contain("getApplicationSpecificValues", [&] { directory = callbacks->getApplicationSpecificValues(QORA_APP_DATA_DIR); });
  SqliteHandler::GetInstance()->setDbPath(directory + "/");

  // 8. The core. It writes the context (and a new time-based-code context) through the fields'
  // addresses before its connection is queued, so that a failure reported later clears them.
  install_core_layers();
  const int result = coreInitialize(&coreContext, &totpContext, agentInfo.c_str(), nullptr, table.get(), host.c_str(),
                                    port, cipherSpec.c_str(), cipherSalt.c_str(), proxy.get(), ssl.get(),
                                    option_list.get(), static_cast<int>(logLevel), bridge);
  // 9.-10.
  return GetErrorInfo(result);
}

// QORA objects: their life beside their core, initialisation, resume, pause and terminate.
#include "sdk/qora.h"

#include "base/errors/core_error.h"
#include "core/context/core_context.h"
#include "core/context/initialize.h"
#include "core/context/pause_resume.h"
#include "sdk/core_call_gate.h"
#include "sdk/host/host_context.h"
#include "sdk/host/sqlite_handler.h"
#include "sdk/qora_callback_table.h"
#include "sdk/qora_ex_internal.h"
#include "sdk/qora_internal.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

namespace {

// Guards the context fields and the life fields of every QORA object. Never held while the core
// or the application is called, nor while an object is deleted.
std::mutex& state_lock() {
  static std::mutex* lock = new std::mutex();  // outlives the exit handlers, like the host contexts
  return *lock;
}

std::atomic<int> live_objects{0};

using older_table_ptr = std::unique_ptr<core_callbacks_legacy_t, decltype(&std::free)>;
using proxy_record_ptr = std::unique_ptr<core_proxy_settings_t, decltype(&freeProxySettings)>;

// The new object of a creation (initialize, resume) while the core is called: an end that the
// core reports meanwhile waits for the call; a failed creation ends the object. Tells whether the
// object still exists afterwards.
class Creation {
 public:
  explicit Creation(QORA* object) : object_(object) { operation_.emplace(object); }
  // Ends the creation; false when the object has gone (failed, or already ended by its core).
  bool done(bool succeeded, core_ctx_t* core, totp_ctx_t* totp);

 private:
  QORA* object_;
  std::optional<QORAOperation> operation_;
};

}  // namespace

// ---- the object's life ----------------------------------------------------------------------------

QORA::QORA() { live_objects.fetch_add(1); }

QORA::QORA(const QORA& /*other*/) : QORA() {}

QORA& QORA::operator=(const QORA& /*other*/) { return *this; }

QORA::~QORA() {
  const bridge_ctx_t* host = nullptr;
  {
    std::lock_guard<std::mutex> guard(state_lock());
    host = host_;
  }
  // From here on no callback of the core reaches this object or its callbacks, and those still
  // running on other threads have returned. What the termination below reports is dropped.
  if (host) host_context_detach_older(this);
  totp_ctx_t* totp = nullptr;
  {
    // The termination is a call like any other: the core, which may be ending the context on its
    // own thread right now, waits for it before the context goes.
    const CoreUse use([this, &totp](totp_ctx_t**) {
      std::lock_guard<std::mutex> guard(state_lock());
      core_ctx_t* core = coreContext;
      totp = totpContext;
      coreContext = nullptr;
      totpContext = nullptr;
      contextGone_ = true;
      return core;
    });
    if (use.core()) coreTerminate(use.core());
  }
  qora_release_totp_context(&totp);
  // The key-value store is shared by every core of the process: it is closed only when nothing
  // else can still be using it (a QORAEx keeps its directory and its records).
  if (live_objects.fetch_sub(1) == 1 && !QORAExAccess::exists()) SqliteHandler::DestroyInstance();
}

core_ctx_t* QORA::currentCoreContext() const {
  std::lock_guard<std::mutex> guard(state_lock());
  return coreContext;
}

QORAOperation::QORAOperation(QORA* object) : object_(object) {
  std::lock_guard<std::mutex> guard(state_lock());
  ++object_->running_;
}

QORAOperation::~QORAOperation() {
  bool last = false;
  {
    std::lock_guard<std::mutex> guard(state_lock());
    --object_->running_;
    last = object_->running_ == 0 && object_->ended_;
  }
  if (last) delete object_;
}

CoreUse QORAOperation::core() const {
  return CoreUse([this](totp_ctx_t**) {
    std::lock_guard<std::mutex> guard(state_lock());
    return object_->coreContext;
  });
}

void QORAOperation::forgetCore() const {
  std::lock_guard<std::mutex> guard(state_lock());
  object_->coreContext = nullptr;
  object_->contextGone_ = true;
}

// ---- what the host functions reach ----------------------------------------------------------------

bridge_ctx_t* QORAAccess::attach(QORA* object, QORACallbacks* callbacks, void* app_ctx) {
  bridge_ctx_t* host = host_context_create_older(object, callbacks, app_ctx);
  std::lock_guard<std::mutex> guard(state_lock());
  object->host_ = host;
  return host;
}

// Each of these runs inside a host call: the object it names cannot be deleted under it.

void QORAAccess::setCoreContext(const bridge_ctx_t* host, core_ctx_t* core) {
  HostCall call(host);
  QORA* object = call.old_object();
  if (!object) return;
  std::lock_guard<std::mutex> guard(state_lock());
  if (core && object->contextGone_) return;
  object->coreContext = core;
}

void QORAAccess::forgetCoreContext(const bridge_ctx_t* host) {
  HostCall call(host);
  QORA* object = call.old_object();
  if (!object) return;
  std::lock_guard<std::mutex> guard(state_lock());
  object->coreContext = nullptr;
  object->contextGone_ = true;
}

void QORAAccess::end(const bridge_ctx_t* host) {
  HostCall call(host);
  QORA* object = call.old_object();
  // Only the caller that takes the object out of its host context ends it: the application's
  // delete (which detaches first) or another report of the end may have come first.
  if (!object || !host_context_take_older(host, object)) return;
  finish(object);
}

void QORAAccess::finish(QORA* object) {
  bool now = false;
  {
    std::lock_guard<std::mutex> guard(state_lock());
    object->coreContext = nullptr;
    object->contextGone_ = true;
    object->ended_ = true;
    now = object->running_ == 0;
  }
  if (now) delete object;
}

const bridge_ctx_t* QORAAccess::adopt(QORA* object, core_ctx_t* core, totp_ctx_t* totp) {
  std::lock_guard<std::mutex> guard(state_lock());
  // The core may already have let the context go (a failure reported on its own thread before
  // the creating call returned): it is then not taken back.
  if (core && !object->contextGone_) object->coreContext = core;
  // A time-based-code context is the object's to release, whatever happens to it (the older
  // table never gets one from the core).
  if (totp) object->totpContext = totp;
  return object->host_;
}

bool QORAAccess::ended(QORA* object) {
  std::lock_guard<std::mutex> guard(state_lock());
  return object->ended_;
}

int QORAAccess::liveObjects() { return live_objects.load(); }

namespace {

bool Creation::done(bool succeeded, core_ctx_t* core, totp_ctx_t* totp) {
  const bridge_ctx_t* host = QORAAccess::adopt(object_, succeeded ? core : nullptr, totp);
  // A failed start ends the object. Whoever takes it out of its host context ends it: here, or
  // an end the core reported meanwhile.
  if (!succeeded && host_context_take_older(host, object_)) QORAAccess::finish(object_);
  const bool gone = QORAAccess::ended(object_);
  operation_.reset();  // deletes an ended object (unless another operation still runs on it)
  return !gone;
}

}  // namespace

// ---- class-wide operations ------------------------------------------------------------------------

int QORA::getErrorInfo(int code) { return coreGetErrorInfo(code); }

std::string QORA::getSdkVersion() {
  const char* version = coreGetSdkVersion();
  return version ? std::string(version) : std::string();
}

int QORA::initialize(QORA** qora, const std::string& agentInfo, QORACallbacks* callbacks, const std::string& host,
                     uint16_t port, const std::string& cipherSpec, const std::string& cipherSalt,
                     const QORAProxySettings_s* proxySettings, const QORASSLCerts_s* sslCerts,
                     const std::vector<std::string>& options, QORALoggingLevel logLevel, void* appContext) {
  // 1. Checks, in this order. A failed check empties the out place but leaves what the caller
  // held there alone: it is not this call's to delete (and may be no object at all).
  if (!qora) return QORA_ERR_INVALID_CORE_CONTEXT;
  *qora = nullptr;
  if (agentInfo.empty()) return QORA_ERR_INVALID_CONNECTION_SETTINGS;
  if (!callbacks) return QORA_ERR_INVALID_CALLBACKS;
  if (host.empty()) return QORA_ERR_INVALID_HOST;
  if (port == 0) return QORA_ERR_INVALID_PORT;

  // 2.-4. The table, the proxy record, the SSL record and the options: read by the core during
  // the call only. The SSL record carries the certificate with the enabled flag 0, so the core
  // does not use it: this form connects without a client certificate.
  older_table_ptr table(initializeOlderCallbacks(), &std::free);
  proxy_record_ptr proxy(initializeProxySettings(proxySettings), &freeProxySettings);
  qora_ssl_record_ptr ssl;
  qora_option_list_ptr option_list;
  if (!table) return QORA_ERR_OUT_OF_MEMORY;
  if (sslCerts && sslCerts->clientCertificate &&
      !qora_new_ssl_record(sslCerts->clientCertificate, sslCerts->clientCertificatePassword, 0, ssl)) {
    return QORA_ERR_OUT_OF_MEMORY;
  }
  if (!qora_copy_options(options, option_list)) return QORA_ERR_OUT_OF_MEMORY;

  QORA* object = new (std::nothrow) QORA();
  if (!object) return QORA_ERR_OUT_OF_MEMORY;
  bridge_ctx_t* bridge = QORAAccess::attach(object, callbacks, appContext);
  *qora = object;

  // 5. The core. Statuses may reach the object on the core's thread before this returns.
  Creation creation(object);
  core_ctx_t* core = nullptr;
  totp_ctx_t* totp = nullptr;
  install_core_layers();
  const int result = coreInitialize(&core, &totp, agentInfo.c_str(), table.get(), nullptr, host.c_str(), port,
                                    cipherSpec.c_str(), cipherSalt.c_str(), proxy.get(), ssl.get(), option_list.get(),
                                    static_cast<int>(logLevel), bridge);
  // 6. A failed start takes the object along and empties the out place.
  if (!creation.done(result == 0, core, totp)) *qora = nullptr;
  return result;
}

int QORA::resumeRuntime(QORA** qora, const std::string& savedState, QORACallbacks* callbacks,
                        const QORAProxySettings_s* proxySettings, QORALoggingLevel logLevel, void* appContext) {
  // 1. Checks, in this order (the out place is emptied, never deleted through).
  if (savedState.empty()) {
    if (qora) *qora = nullptr;
    return QORA_ERR_INVALID_RESUME_DATA;
  }
  if (!callbacks) {
    if (qora) *qora = nullptr;
    return QORA_ERR_INVALID_CALLBACKS;
  }
  if (!qora) return QORA_ERR_INVALID_CORE_CONTEXT;
  *qora = nullptr;

  // 2. The table and the proxy record (when settings are given).
  older_table_ptr table(initializeOlderCallbacks(), &std::free);
  if (!table) return QORA_ERR_OUT_OF_MEMORY;
  proxy_record_ptr proxy(initializeProxySettings(proxySettings), &freeProxySettings);

  QORA* object = new (std::nothrow) QORA();
  if (!object) return QORA_ERR_OUT_OF_MEMORY;
  bridge_ctx_t* bridge = QORAAccess::attach(object, callbacks, appContext);
  *qora = object;

  // 3. The core builds a new context and runtime from the saved state.
  Creation creation(object);
  core_ctx_t* core = nullptr;
  const int result = coreResumeRuntime(&core, savedState.c_str(), static_cast<int>(savedState.size()), table.get(),
                                       nullptr, proxy.get(), static_cast<int>(logLevel), bridge);
  // 4.
  if (!creation.done(result == 0, core, nullptr)) *qora = nullptr;
  return result;
}

// ---- pause and terminate --------------------------------------------------------------------------

int QORA::pauseRuntime(std::string& savedState) {
  QORAOperation operation(this);
  char* blob = nullptr;
  int length = 0;
  const int result = corePauseRuntime(operation.core(), &blob, &length);
  savedState.clear();
  if (result != 0) {
    std::free(blob);
    return result;
  }
  // The core context now lives only in the saved state (and ends on the core's thread).
  operation.forgetCore();
  if (!blob || length <= 0) {
    std::free(blob);
    return QORA_ERR_INVALID_RESUME_DATA;
  }
  savedState.assign(blob, static_cast<size_t>(length));
  // The blob is the whole state of the session, encrypted; the copy handed out is the only one
  // kept.
  OPENSSL_cleanse(blob, static_cast<size_t>(length));
  std::free(blob);
  return 0;
}

int QORA::terminate() {
  QORAOperation operation(this);
  const int result = coreTerminate(operation.core());
  if (result == 0) operation.forgetCore();
  return result;
}

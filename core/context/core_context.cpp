// The core context: lock, allocation with defaults, proxy settings and destruction.
#include "core/context/core_context.h"

#include <openssl/crypto.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/context/context_errors.h"
#include "core/context/mtls_key_ahead.h"
#include "core/context/engine_hooks.h"
#include "core/context/lifecycle_hooks.h"
#include "base/crypto/protected_text.h"
#include "core/context/saved_state.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/session_services.h"
#include "base/crypto/cipher_spec.h"
#include "base/crypto/crypto_settings.h"
#include "base/errors/error_state.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "gateway/auther_owner.h"
#include "vunt/vunt.h"

namespace {

// Counts the context locks the current thread holds, summed over all contexts. Each thread has its
// own copy, so changing it needs no synchronisation, and core_ctx_assert_unlocked can test it
// without touching a context.
thread_local int t_lock_depth = 0;

// Indexed by the state minus CORE_CTX_STATE_PRIMARY: offset 1 gives "CORE_CTX_SECONDARY", offsets
// 2 to 5 fall in the gap and read as invalid, offset 6 is the timed-out state. The order must
// follow the state values.
const char* const kStateNames[] = {"CORE_CTX_PRIMARY", "CORE_CTX_SECONDARY", "CORE_CTX_INVALID", "CORE_CTX_INVALID",
                                   "CORE_CTX_INVALID", "CORE_CTX_INVALID",   "CORE_CTX_TIMEDOUT"};

// The text "host:port" that bypass entries are also matched against (at most 256 characters).
std::string host_and_port(const char* host, uint32_t port) {
  char buf[257];
  // A null host is written as empty text, so port 443 alone gives ":443". Longer text is cut by
  // snprintf and still terminated.
  std::snprintf(buf, sizeof(buf), "%s:%u", host ? host : "", port);
  return buf;
}

}  // namespace

// ---- state names ----------------------------------------------------------------------------

const char* core_ctx_state_name(int state) {
  // The range test keeps the subtraction inside the table. A new state beyond
  // CORE_CTX_STATE_TIMEDOUT needs both a new entry and a wider test.
  if (state >= CORE_CTX_STATE_PRIMARY && state <= CORE_CTX_STATE_TIMEDOUT) {
    return kStateNames[state - CORE_CTX_STATE_PRIMARY];
  }
  return "CORE_CTX_INVALID";
}

// ---- the lock -------------------------------------------------------------------------------

namespace {

// The depth rises only once the lock is held, so a thread still waiting is not counted. The
// gateway's authers get this same pair through the owner hooks, which keeps their locking in the
// count too.
void lock_context(core_ctx_t* ctx) {
  ctx->lock.lock();
  ++t_lock_depth;
}

void unlock_context(core_ctx_t* ctx) {
  --t_lock_depth;
  ctx->lock.unlock();
}

}  // namespace

// A null context gives a guard that does nothing, and its destructor then has nothing to release.
core_ctx_lock_t::core_ctx_lock_t(core_ctx_t* ctx) : ctx_(ctx) {
  if (ctx_) lock_context(ctx_);
}

core_ctx_lock_t::~core_ctx_lock_t() { unlock(); }

// Clearing ctx_ lets a caller release early: the destructor calls this again, finds null and
// leaves the lock and the depth alone.
void core_ctx_lock_t::unlock() {
  if (ctx_) {
    unlock_context(ctx_);
    ctx_ = nullptr;
  }
}

int core_ctx_lock_depth(void) { return t_lock_depth; }

void core_ctx_assert_unlocked(void) {
  // The check is an assert, so it disappears when NDEBUG is defined. It covers locks held by the
  // calling thread, not by others.
  assert(t_lock_depth == 0 && "a host callback must not be called while the core context is locked");
}

// Takes the host's callbacks and the identifying texts under one lock, so they belong to the same
// moment, and the caller can use them after the lock is released. A null context returns the
// reference as constructed.
core_store_ref_t core_ctx_store_ref(core_ctx_t* ctx) {
  core_store_ref_t ref;
  if (!ctx) return ref;
  core_ctx_lock_t guard(ctx);
  ref.app_ctx = ctx->app_context;
  ref.fetch = ctx->callbacks.pfnFetchData;
  ref.store = ctx->callbacks.pfnStoreData;
  ref.clear = ctx->callbacks.pfnClearData;
  ref.has_app_uuid = core_copy_text(ctx->app_uuid, &ref.app_uuid);
  ref.has_user = core_copy_text(ctx->primary_user_id, &ref.user);
  return ref;
}

// ---- small helpers ----------------------------------------------------------------------------

void core_free_secret(char** text) {
  // The wipe must come before the free and covers the text up to its terminator, so this fits only
  // NUL-terminated secrets. OPENSSL_cleanse is used because a plain memset before free may be
  // optimised away.
  if (!text || !*text) return;
  OPENSSL_cleanse(*text, std::strlen(*text));
  std::free(*text);
  *text = nullptr;
}

// The list is an array ended by a null pointer, each entry allocated on its own. A list filled
// only partway works too, provided the unused slots are null.
void core_free_text_list(char*** list) {
  if (!list || !*list) return;
  for (char** p = *list; *p; ++p) std::free(*p);
  std::free(*list);
  *list = nullptr;
}

void core_free_permission_list(core_permission_t*** list) {
  if (!list || !*list) return;
  for (core_permission_t** p = *list; *p; ++p) {
    // The members go before the entry that points to them; afterwards there would be no way to
    // reach them.
    std::free((*p)->name);
    std::free(*p);
  }
  std::free(*list);
  *list = nullptr;
}

void core_free_sim_list(core_sim_entry_t*** list) {
  if (!list || !*list) return;
  for (core_sim_entry_t** p = *list; *p; ++p) {
    std::free((*p)->sim_type);
    std::free((*p)->carrier);
    std::free((*p)->slot);
    std::free(*p);
  }
  std::free(*list);
  *list = nullptr;
}

// Copies the terminator as well, so "abc" takes 4 bytes. Null comes back both for null input and
// for a failed allocation, so callers that must tell them apart check the input first, as
// core_replace_text does.
char* core_strdup(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out) std::memcpy(out, text, n + 1);
  return out;
}

// The copy is made before the old text is freed, so a failed allocation leaves the holder as it
// was, and text may even point into the old value. Null text empties the holder and counts as
// success.
bool core_replace_text(char** holder, const char* text) {
  char* copy = nullptr;
  if (text) {
    copy = core_strdup(text);
    if (!copy) return false;
  }
  std::free(*holder);
  *holder = copy;
  return true;
}

// ---- what the gateway's authers read of a context (gateway/auther_owner.h) --------------------------

namespace {

core_proxy_ctx_t* proxy_block(core_ctx_t* ctx) { return &ctx->proxy_ctx; }

void session_view(const core_session_t* session, auther_session_view_t* out) {
  *out = {};
  // Without a session the view stays zeroed, and present = 0 tells the reader so.
  if (!session) return;
  out->present = 1;
  out->key_info = session->zavrid_info;
  out->ssnid = session->ticket.ssnid;
  out->hashf = session->ticket.hashf;
  out->rnnc = session->ticket.rnnc;
}

void channel_sessions(core_ctx_t* ctx, auther_session_view_t* primary, auther_session_view_t* user,
                      int* user_ticket_channels) {
  session_view(ctx->primary_session, primary);
  session_view(ctx->secondary_session, user);
  *user_ticket_channels = ctx->sec_chnl_flag;
}

// Every context is a channel owner: the table goes in with the first one (later calls keep it).
void register_channel_owner() {
  if (auther_owner_hooks()) return;
  auther_owner_hooks_t hooks = {};
  hooks.lock = lock_context;
  hooks.unlock = unlock_context;
  hooks.proxy_block = proxy_block;
  hooks.sessions = channel_sessions;
  hooks.session_token = core_get_session_blob;
  auther_register_owner_hooks(&hooks);
}

}  // namespace

// ---- life -------------------------------------------------------------------------------------

core_ctx_t* core_ctx_new(void) {
  // The hooks go in before the context exists, so an auther never meets a context it has no way to
  // lock.
  register_channel_owner();
  // Value-initialisation zeroes every field before the lock is constructed.
  core_ctx_t* ctx = new (std::nothrow) core_ctx_t();
  // A failed attach is undone with a plain delete; core_ctx_delete would run the release hooks and
  // detach a state that was never attached.
  if (ctx && core_engine_state_attach(ctx) != 0) {
    delete ctx;
    return nullptr;
  }
  return ctx;
}

void core_ctx_delete(core_ctx_t* ctx) {
  if (!ctx) return;
  // The release hooks run first, while the context still has its engine state; the memory goes
  // last.
  core_run_context_release_hooks(ctx);
  core_mtls_key_ahead_release(ctx);
  core_engine_state_detach(ctx);
  delete ctx;
}

// Must run before proxy settings are applied, because it resets uses_proxy to 0 and would undo the
// decision of core_ctx_decide_proxy_use.
void core_ctx_apply_start_values(core_ctx_t* ctx) {
  ctx->proxy_ctx.uses_proxy = 0;
  ctx->proxy_ctx.reconnect = 0;
  ctx->proxy_ctx.auth_scheme = 0;
  ctx->proxy_ctx.attempts_left = 8;
  ctx->proxy_ctx.count_attempts = 1;
  ctx->data_signing_enabled = 1;
  // Sets all eight low bits.
  ctx->pass_change_flows = 0xFF;
  // Until the session-creation response brings the gateway's own values.
  ctx->totp_modified_ts = -1;
  ctx->mtls_key_size = 2048;
  ctx->mtls_cert_expiry_days = 365;
  ctx->terminate_session_on_lda_change = 1;
  ctx->is_access_server_enabled = 1;
  // The challenge engine's record and the post-login services' record have their own start values.
}

void core_free_chlng_cipher_specs(core_chlng_cipher_spec_t*** list) {
  if (!list || !*list) return;
  for (core_chlng_cipher_spec_t** e = *list; *e; ++e) {
    std::free((*e)->chlng_idx);
    core_free_text_list(&(*e)->cipher_spec);
    std::free((*e)->cipher_salt);
    std::free(*e);
  }
  std::free(*list);
  *list = nullptr;
}

core_session_t* core_ctx_current_session(core_ctx_t* ctx) {
  if (!ctx) return nullptr;
  core_ctx_lock_t guard(ctx);
  // The secondary session wins when both have a session id. One without an id is passed over, so
  // with a secondary still lacking its id the primary is returned, and null if neither has one.
  if (ctx->secondary_session && ctx->secondary_session->ticket.ssnid) return ctx->secondary_session;
  if (ctx->primary_session && ctx->primary_session->ticket.ssnid) return ctx->primary_session;
  return nullptr;
}

// All checks come before the first free, so rejected settings leave the record untouched. Past
// that point the old host and credentials are gone, and a later failure leaves the record without
// them. The text fields must be null or heap-allocated on entry.
int populate_core_proxy_settings(core_proxy_record_t* proxy, const core_proxy_settings_t* settings) {
  if (!proxy || !settings) return CTX_ERR_INVALID_ARGUMENTS;
  if (!settings->host || !*settings->host) return CTX_ERR_PROXY_NO_HOST;
  if (settings->port < 1 || settings->port > 65535) return CTX_ERR_PROXY_INVALID_PORT;

  std::free(proxy->host);
  core_free_secret(&proxy->user_name);
  core_free_secret(&proxy->password);
  int rc = 0;
  proxy->host = core_strdup(settings->host);
  if (!proxy->host) rc = CTX_ERR_NO_MEMORY;
  proxy->port = static_cast<uint32_t>(settings->port);
  // Credentials are kept only as a pair: a user name without a password is dropped.
  if (rc == 0 && settings->user_name && *settings->user_name && settings->password && *settings->password) {
    rc = intern_encrypt_secret_data(settings->user_name, &proxy->user_name);
    if (rc == 0) rc = intern_encrypt_secret_data(settings->password, &proxy->password);
  }
  if (rc == 0 && settings->exception_list && settings->exception_list[0]) {
    size_t n = 0;
    while (settings->exception_list[n]) ++n;
    // The extra zeroed slot ends the list: two exceptions take three slots. If copy i fails, slot
    // i is null, so core_free_text_list frees exactly the copies made before it.
    char** list = static_cast<char**>(std::calloc(n + 1, sizeof(char*)));
    if (!list) rc = CTX_ERR_NO_MEMORY;
    for (size_t i = 0; rc == 0 && i < n; ++i) {
      list[i] = core_strdup(settings->exception_list[i]);
      if (!list[i]) rc = CTX_ERR_NO_MEMORY;
    }
    if (rc == 0) {
      // The old list is given up only when the new one is complete.
      core_free_text_list(&proxy->bypass_list);
      proxy->bypass_list = list;
    } else {
      core_free_text_list(&list);
    }
  }
  if (rc != 0) {
    std::free(proxy->host);
    // An empty host is what core_ctx_decide_proxy_use reads as "no proxy", so a half-filled record
    // is not used.
    proxy->host = nullptr;
    core_free_secret(&proxy->user_name);
    core_free_secret(&proxy->password);
  }
  return rc;
}

// Decides afresh on each call: no host means no proxy, a host without exceptions means proxy, and
// otherwise the first matching exception turns it off.
void core_ctx_decide_proxy_use(core_ctx_t* ctx) {
  core_proxy_ctx_t& block = ctx->proxy_ctx;
  block.uses_proxy = 0;
  if (!block.proxy.host || !*block.proxy.host) return;
  if (!block.proxy.bypass_list) {
    block.uses_proxy = 1;
    return;
  }
  const std::string target = host_and_port(ctx->auth_hnip, ctx->auth_port);
  for (char** entry = block.proxy.bypass_list; *entry; ++entry) {
    // Each exception is tried against the bare host and against host and port, so for host "gw"
    // and port 443 an entry may be aimed at "gw" or at "gw:443".
    if (bypass_proxy_for_hnip(*entry, ctx->auth_hnip) || bypass_proxy_for_hnip(*entry, target.c_str())) {
      core_log(CORE_LOG_DEBUG, "Gateway %s matches proxy exception %s, connecting directly", ctx->auth_hnip, *entry);
      return;
    }
  }
  block.uses_proxy = 1;
}

int coreAllocAndInitcoreContext(core_ctx_t** out, const char* agent_key, const char* cipher_spec,
                                const char* cipher_salt, const char* host, uint32_t port,
                                const core_proxy_settings_t* proxy_settings) {
  if (!out) return CTX_ERR_INVALID_ARGUMENTS;
  *out = nullptr;
  if (!host || !*host) return CTX_ERR_NO_HOST;
  if (port < 1 || port > 65535) return CTX_ERR_INVALID_PORT;

  core_ctx_t* ctx = core_ctx_new();
  if (!ctx) return CTX_ERR_NO_MEMORY;
  ctx->auth_port = port;
  ctx->auth_hnip = core_strdup(host);
  if (!ctx->auth_hnip) {
    core_ctx_delete(ctx);
    return CTX_ERR_NO_MEMORY;
  }
  core_ctx_apply_start_values(ctx);

  ctx->primary_session = core_session_new();
  if (!ctx->primary_session) {
    *out = ctx;  // the caller destroys the partly built context
    return CTX_ERR_NO_MEMORY;
  }

  auto fail = [&](int rc) {
    // Uses the full teardown because the primary session already exists by now. The caller's
    // pointer was nulled at the start and stays null on this path.
    destroyCoreContext(&ctx);
    return rc;
  };

  int rc = intern_encrypt_secret_data(agent_key, &ctx->primary_session->zavrid_info);
  if (rc != 0) return fail(rc);

  if (cipher_spec && *cipher_spec) {
    cipher_spec_t* parsed = nullptr;
    // Parsed only to reject a malformed specification early; the result is dropped at once and the
    // text itself is what the context keeps.
    rc = parse_cipher_spec(cipher_spec, &parsed, nullptr);
    cipher_spec_free(&parsed);
    if (rc != 0) return fail(rc);
  }
  ctx->default_cipher_spec = core_strdup(cipher_spec && *cipher_spec ? cipher_spec : CORE_DEFAULT_CIPHER_SPEC);
  if (!ctx->default_cipher_spec) return fail(CTX_ERR_NO_MEMORY);

  if (cipher_salt && *cipher_salt) {
    ctx->default_cipher_salt = core_strdup(cipher_salt);
  } else {
    std::string iv = core_iv_string();
    ctx->default_cipher_salt = core_strdup(iv.c_str());
    // The temporary is wiped before the copy is checked, so it is cleared even when that
    // allocation failed.
    OPENSSL_cleanse(&iv[0], iv.size());
  }
  if (!ctx->default_cipher_salt) return fail(CTX_ERR_NO_MEMORY);

  if (proxy_settings) {
    rc = populate_core_proxy_settings(&ctx->proxy_ctx.proxy, proxy_settings);
    if (rc != 0) return fail(rc);
    core_ctx_decide_proxy_use(ctx);
  }

  // The pool is set up only if the stores opened, and either failure is reported as lack of
  // memory.
  if (core_session_services_open_stores(ctx->primary_session) != 0 ||
      initSessionChannelPool(&ctx->primary_session->channel_pool) != 0) {
    return fail(CTX_ERR_NO_MEMORY);
  }

  *out = ctx;
  return 0;
}

namespace {

// A session without tunnelled services has nothing running to stop.
void stop_session_services(core_ctx_t* ctx, core_session_t* session) {
  if (!session) return;
  bool has_services = false;
  {
    // The lock covers only the question; the stop itself runs after this guard has let go.
    core_ctx_lock_t guard(ctx);
    has_services = core_session_services_describe(session).has_services;
  }
  if (has_services) core_session_services_stop(session);
}

}  // namespace

// Ends a context in a fixed order: detach the host, drop context data, stop services, clear pools
// and sessions, then release. The caller must hold no context lock, and its pointer is nulled
// before the work starts.
void destroyCoreContext(core_ctx_t** holder) {
  core_ctx_assert_unlocked();
  core_clear_custom_error_msg();
  if (!holder || !*holder) return;
  core_ctx_t* ctx = *holder;
  *holder = nullptr;

  // The host forgets its pointer first; from here on nothing reaches the host with this context.
  pfnUpdateCoreContext_t update = nullptr;
  core_status_t_ status = {};
  core_log_fn_t log_fn = nullptr;
  void* log_ctx = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    // Test and mark happen under the same lock, so of two threads ending one context just one
    // carries on, and the host gets a single update. The callbacks needed later were copied to
    // locals because the originals are cleared here.
    if (ctx->destroyed) return;  // an ending already under way owns the rest
    update = ctx->callbacks.pfnUpdateCoreContext;
    status.app_ctx = ctx->app_context;
    status.host_status_cb = ctx->host_status_cb;
    log_fn = ctx->callbacks.pfnPrintLogRequest;
    log_ctx = ctx->app_context;
    // Whatever of the context still runs (channel clean-ups while the runtime ends, steps queued
    // before its shut-down) finds no host to call. The log entry goes too: logging is given up
    // below, and the runtime's final release must not take a later owner's logging with it.
    ctx->destroyed = 1;
    ctx->callbacks = core_callbacks_t{};
    ctx->status_cb = nullptr;
    ctx->host_status_cb = nullptr;
  }
  if (update) update(status);

  vunt_runtime_t* runtime = nullptr;
  core_session_t* user_session = nullptr;
  core_session_t* app_session = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    core_free_permission_list(&ctx->permission_list);
    core_free_secret(&ctx->device_tag);
    if (const auto dropped = core_engine_hooks()->context_destroyed) dropped(ctx);
    runtime = ctx->runtime;
    user_session = ctx->secondary_session;
    app_session = ctx->primary_session;
  }
  if (runtime) vunt_remove_timer_events(runtime);
  // Logging goes off only while it is still this context's: a resumed context may already have
  // installed its own entry, which must keep logging.
  if (log_fn) core_log_clear_if_owner(log_fn, log_ctx);

  stop_session_services(ctx, user_session);
  stop_session_services(ctx, app_session);

  // The user session goes before the app session, and each pool is cleared before its session is
  // destroyed. The pools are cleared outside this function's lock, the sessions destroyed under
  // it.
  clear_session_pool(ctx, CORE_POOL_USER_SESSION);
  {
    core_ctx_lock_t guard(ctx);
    destroy_session(&ctx->secondary_session);
  }
  clear_session_pool(ctx, CORE_POOL_APP_SESSION);
  {
    core_ctx_lock_t guard(ctx);
    destroy_session(&ctx->primary_session);
  }

  if (runtime) {
    // The runtime ends on its own thread and then releases the context (TerminateCoreContext);
    // it is woken directly when its command queue can no longer take the shut-down.
    const int rc = vunt_shutdown(runtime);
    if (rc != 0) core_log(CORE_LOG_WARN, "The runtime could not be told to end (%d)", rc);
  } else {
    // Without a runtime, as when coreAllocAndInitcoreContext fails partway, no other thread will
    // release the context, so it happens here.
    TerminateCoreContext(&ctx);
  }
}

// The names are string literals and must not be freed. An unknown kind gives null, which the
// caller has to check before using it as text.
const char* get_authenticator_name_from_enum(int kind) {
  switch (kind) {
    case CORE_LDA_FINGERPRINT: return "FingerPrint";
    case CORE_LDA_FACE: return "FaceRecognition";
    case CORE_LDA_PATTERN: return "Pattern";
    case CORE_LDA_PASSWORD: return "Password";
    case CORE_LDA_DEVICE: return "DeviceLDA";
    case CORE_LDA_IDV_SERVER_BIOMETRIC: return "IDVServerBiometric";
    default: return nullptr;
  }
}

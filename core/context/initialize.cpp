// coreInitialize / coreInitializeEx: from the connection profile to the queued initial connection.
#include "core/context/initialize.h"

#include <json-c/json.h>
#include <json-c/json_c_version.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors/core_error.h"
#include "base/errors/error_state.h"
#include "base/pellar/core_log.h"
#include "core/context/app_session.h"
#include "core/context/engine_hooks.h"
#include "core/context/process_values.h"
#include "core/context/request_path.h"
#include "core/context/saved_state.h"
#include "core/context/session_records.h"
#include "gateway/split_key.h"
#include "vunt/vunt.h"

namespace {

// Stands in for certificate and password when TLS is on without a client certificate, so the
// settings hold this text instead of null.
const char kEmpty[] = "EMPTY";

const char* yes_no(bool value) { return value ? "YES" : "NO"; }

// Shows only whether a secret was given: null and empty both log as "NULL", anything else as the
// fixed mask.
const char* masked(const char* secret) { return secret && *secret ? CORE_LOG_MASK : "NULL"; }

// Runs before check_arguments, so any pointer may still be null here and has to be tested before
// it is read or printed as text.
void log_startup(core_ctx_t** ctx_holder, totp_ctx_t** totp_holder, const core_callbacks_legacy_t* older,
                 const core_callbacks_t* newer, const char* host, int port, const char* cipher_spec,
                 const char* cipher_salt, const core_proxy_settings_t* proxy, const core_ssl_certs_t* ssl,
                 int log_level, void* app_ctx, const char* agent_info) {
  if (core_log_enabled(CORE_LOG_DEBUG)) {
    core_log(CORE_LOG_DEBUG, "--------------------SDK(Mod) Startup v%s--------------------", CORE_SDK_VERSION);
    core_log(CORE_LOG_DEBUG, "SDK_STARTUP_VERSION_STRINGS=> JSON_C-%s:OpenSSL-%s:CARES-%s:LibEvent-%s:Core-Priv-%s",
             json_c_version(), vunt_get_openssl_version(), vunt_get_cares_version(), vunt_get_libevent_version(),
             GetSDKPrivateVersionInfo());
    core_log(CORE_LOG_DEBUG,
             "Initialize api (%d) invoked with following parameters: api holder - %p, totp holder - %p, "
             "agent info - %s, older callbacks - %p, callbacks - %p, host - %s, port - %d, cipher spec - %s, "
             "cipher salt - %s, proxy settings - %s, ssl settings - %s, log level - %d, app context - %p",
             CORE_API_INITIALIZE, static_cast<void*>(ctx_holder), static_cast<void*>(totp_holder), masked(agent_info),
             static_cast<const void*>(older), static_cast<const void*>(newer), host ? host : "NULL", port,
             cipher_spec ? cipher_spec : "NULL", masked(cipher_salt), yes_no(proxy != nullptr), yes_no(ssl != nullptr),
             log_level, app_ctx);
  }
  // Proxy and TLS details have a log level of their own, tested apart from the debug lines above.
  if (!core_log_enabled(CORE_LOG_REQRESP)) return;
  if (proxy) {
    // The user name identifies an account at the proxy: masked like the password.
    core_log(CORE_LOG_REQRESP, "Proxy settings -\n Proxy IP-Port - %s:%d, Proxy Username - %s, Proxy password - %s",
             proxy->host ? proxy->host : "NULL", proxy->port, masked(proxy->user_name), masked(proxy->password));
    if (proxy->exception_list && proxy->exception_list[0]) {
      std::string joined;
      // The exception list has no count; a null entry ends it.
      for (char** e = proxy->exception_list; *e; ++e) joined += *e;
      core_log(CORE_LOG_REQRESP, "Exception List - %s", joined.c_str());
    } else {
      core_log(CORE_LOG_REQRESP, "Exception List - NULL");
    }
  }
  if (ssl) {
    // The PKCS#12 bundle carries the client's private key.
    core_log(CORE_LOG_REQRESP, "SSL enabled - %d, Client Certificate - %s, Client Certificate password - %s",
             ssl->enabled, masked(ssl->client_cert), masked(ssl->client_cert_password));
  }
}

// Makes a deep copy of a null-terminated list. A null result has two meanings, told apart by ok:
// true when the host gave no permissions, false when memory ran out.
core_permission_t** copy_permissions(core_permission_t** list, bool* ok) {
  *ok = true;
  if (!list || !list[0]) return nullptr;
  size_t n = 0;
  while (list[n]) ++n;
  // One slot more than the entries, zeroed, so the copy ends in null as the source does.
  core_permission_t** copy = static_cast<core_permission_t**>(std::calloc(n + 1, sizeof(core_permission_t*)));
  if (!copy) {
    *ok = false;
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) {
    copy[i] = static_cast<core_permission_t*>(std::calloc(1, sizeof(core_permission_t)));
    // On failure the list is still well formed for the release below. With three permissions and a
    // failure at the second, slot 0 is complete, slot 1 is null or has no name, and the rest are
    // null.
    if (!copy[i] || (list[i]->name && !(copy[i]->name = core_strdup(list[i]->name)))) {
      *ok = false;
      break;
    }
    copy[i]->required = list[i]->required;
    copy[i]->mandatory = list[i]->mandatory;
    copy[i]->status = list[i]->status;
  }
  // The entries made so far stand first in the zeroed list.
  if (!*ok) core_free_permission_list(&copy);
  return copy;
}

// A wiped-on-release heap text.
struct secret_text_t {
  char* text = nullptr;
  // Releases the text on every way out of a scope. Pass this type by pointer: a copy would hold
  // the same text and release it a second time.
  ~secret_text_t() { core_free_secret(&text); }
};

// Builds the time-based-code context from copies of the core context's values, with its own
// duplicate of the agent id, so it can outlive the core context. With with_core_ctx false it has
// no link back. It takes the context lock itself and returns null when memory runs out.
totp_ctx_t* make_totp_context(core_ctx_t* ctx, bool with_core_ctx) {
  totp_ctx_t* totp = static_cast<totp_ctx_t*>(std::calloc(1, sizeof(totp_ctx_t)));
  if (!totp) return nullptr;
  core_ctx_lock_t guard(ctx);
  totp->core_ctx = with_core_ctx ? ctx : nullptr;
  totp->app_ctx = ctx->app_context;
  totp->app_uuid = core_strdup(ctx->app_uuid);
  totp->callbacks = ctx->callbacks;
  totp->state = 1;
  totp->initialised = 1;
  totp->log_level = static_cast<int>(ctx->log_level);
  return totp;
}

// Packs an error with the step that hit it, so the host can tell where initialisation stopped.
int init_error(int step, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_INITIALIZE, step, error);
}

// The log entry: the newer table's, else the older one's, else the one already in place.
void configure_logging(const core_callbacks_legacy_t* older, const core_callbacks_t* newer, void* app_ctx,
                       int log_level) {
  core_log_fn_t log_fn = newer && newer->pfnPrintLogRequest ? newer->pfnPrintLogRequest
                         : older && older->pfnPrintLogRequest ? older->pfnPrintLogRequest
                                                              : core_log_get_entry(nullptr);
  core_log_configure(log_fn, app_ctx, log_level);
}

// The checks run in order and the first failure wins: a null host with port 0 reports the host,
// not the port. Exactly one callback table must be given, and ports 1 to 65535 pass.
int check_arguments(core_ctx_t** ctx_holder, const char* agent_info, const core_callbacks_legacy_t* older,
                    const core_callbacks_t* newer, const char* host, int port) {
  if (!ctx_holder) return init_error(CORE_INIT_STEP_ARGUMENTS, INIT_ERR_NO_API_HOLDER);
  if (!older && !newer) return init_error(CORE_INIT_STEP_ARGUMENTS, INIT_ERR_NO_CALLBACKS);
  if (older && newer) return init_error(CORE_INIT_STEP_ARGUMENTS, INIT_ERR_BOTH_TABLES);
  if (!host || !*host) return init_error(CORE_INIT_STEP_ARGUMENTS, INIT_ERR_NO_HOST);
  if (port < 1 || port > 65535) return init_error(CORE_INIT_STEP_ARGUMENTS, INIT_ERR_INVALID_PORT);
  if (!agent_info || !*agent_info) return init_error(CORE_INIT_STEP_ARGUMENTS, INIT_ERR_NO_AGENT_INFO);
  return 0;
}

// What the agent information gives the context: its id, the split key and the key's id.
struct agent_facts_t {
  std::string uuid;
  secret_text_t split_key;
  char* key_id = nullptr;  // handed to the context, else freed by the caller
};

// The agent information's outer layer gives the agent id and the protected split key.
int read_agent_record(const char* agent_info, std::string* uuid, secret_text_t* zavrid_text) {
  int error = 0;
  secret_text_t outer;
  // The outer text holds the protected split key, so it lives in a secret_text_t and is released
  // on the early returns as well.
  outer.text = intern_decrypt_agent_data(GQ_SALTED_KEY_MODE_AGENT, agent_info, &error, nullptr);
  if (!outer.text) return init_error(CORE_INIT_STEP_AGENT_OUTER, error);
  json_object* agent = json_tokener_parse(outer.text);
  if (!agent || !json_object_is_type(agent, json_type_object)) {
    // json_object_put accepts null, so this serves both a failed parse and JSON that is not an
    // object.
    json_object_put(agent);
    return init_error(CORE_INIT_STEP_AGENT_JSON, INIT_ERR_AGENT_JSON);
  }
  json_object* member = nullptr;
  // The string belongs to the JSON object, so it is copied before the object is released; the same
  // goes for the key text below.
  if (json_object_object_get_ex(agent, "agent_uuid", &member) && member) *uuid = json_object_get_string(member);
  json_object* zavrid = nullptr;
  // Presence is kept apart from type. A missing agent_zavrid gives INIT_ERR_AGENT_JSON, while one
  // that is JSON null, a number or an empty string ends as INIT_ERR_NO_AGENT_INFO.
  const bool has_zavrid = json_object_object_get_ex(agent, "agent_zavrid", &zavrid);
  if (zavrid && json_object_is_type(zavrid, json_type_string)) {
    zavrid_text->text = core_strdup(json_object_get_string(zavrid));
  }
  json_object_put(agent);
  // Wiped as soon as both members are copied out, ahead of the release at the end of the function.
  if (outer.text) OPENSSL_cleanse(outer.text, std::strlen(outer.text));
  // The agent id is judged first, so a record lacking both members reports the missing id.
  if (uuid->empty()) return init_error(CORE_INIT_STEP_AGENT_JSON, INIT_ERR_NO_AGENT_UUID);
  if (!has_zavrid) return init_error(CORE_INIT_STEP_AGENT_JSON, INIT_ERR_AGENT_JSON);
  if (!zavrid_text->text || !*zavrid_text->text) return init_error(CORE_INIT_STEP_AGENT_JSON, INIT_ERR_NO_AGENT_INFO);
  return 0;
}

// The agent information and its split key, which must be of the current version.
int read_agent_information(const char* agent_info, agent_facts_t* facts) {
  secret_text_t zavrid_text;
  int error = read_agent_record(agent_info, &facts->uuid, &zavrid_text);
  if (error != 0) return error;
  // The key text taken from the outer layer is itself encrypted, and this second pass uses a
  // different key mode.
  facts->split_key.text = intern_decrypt_agent_data(GQ_SALTED_KEY_MODE_LOCAL, zavrid_text.text, &error, nullptr);
  if (!facts->split_key.text) return init_error(CORE_INIT_STEP_AGENT_INNER, error);
  int32_t key_version = 0;
  error = validate_split_key_and_get_details_from_string(facts->split_key.text, &key_version, nullptr,
                                                         &facts->key_id);
  // Only the wrong-type error keeps its own code; any other validation failure becomes
  // INIT_ERR_INVALID_SPLIT_KEY. key_id may already be set when an error is returned, which is why
  // the caller frees it then.
  if (error != 0) {
    return init_error(CORE_INIT_STEP_SPLIT_KEY, error == INIT_ERR_SPLIT_KEY_TYPE ? error : INIT_ERR_INVALID_SPLIT_KEY);
  }
  if (key_version != GQ_KEY_VERSION_2) return init_error(CORE_INIT_STEP_SPLIT_KEY, INIT_ERR_SPLIT_KEY_TYPE);
  return 0;
}

// TLS of the gateway channels; the caller holds the lock.
void copy_tls_settings(core_ctx_t* ctx, const core_ssl_certs_t* ssl) {
  // Leaving ssl_settings null is how TLS is marked as off; start_runtime tests just that pointer.
  if (!ssl || !ssl->enabled) return;
  ctx->ssl_settings = static_cast<core_ssl_settings_t*>(std::calloc(1, sizeof(core_ssl_settings_t)));
  // Null here means memory ran out, not TLS off. fill_context tells the two apart by looking at
  // the host's request again.
  if (!ctx->ssl_settings) return;
  ctx->ssl_settings->enabled = 1;
  if (ssl->client_cert && *ssl->client_cert) {
    ctx->ssl_settings->client_cert = core_strdup(ssl->client_cert);
    ctx->ssl_settings->client_cert_password = core_strdup(ssl->client_cert_password);
  } else {
    ctx->ssl_settings->client_cert = core_strdup(kEmpty);
    ctx->ssl_settings->client_cert_password = core_strdup(kEmpty);
  }
}

// The new context's own facts: host context, agent, permissions, callbacks and TLS. False when
// something could not be copied.
bool fill_context(core_ctx_t* ctx, agent_facts_t* facts, core_permission_t** permissions,
                  const core_callbacks_legacy_t* older, const core_callbacks_t* newer, const core_ssl_certs_t* ssl,
                  void* app_ctx) {
  bool permissions_ok = true;
  // Copied before the lock is taken, since it needs nothing from the context.
  core_permission_t** permission_copy = copy_permissions(permissions, &permissions_ok);
  core_ctx_lock_t guard(ctx);
  ctx->app_context = app_ctx;
  // The level comes from the logger, which configure_logging must have set up before this.
  ctx->log_level = static_cast<uint32_t>(core_log_get_level());
  ctx->primary_session->zavrid_type = 2;
  ctx->app_uuid = core_strdup(facts->uuid.c_str());
  // The key id moves to the context. Clearing the source leaves one owner, so the caller no longer
  // has anything of it to free.
  ctx->app_id = facts->key_id;
  facts->key_id = nullptr;
  ctx->permission_list = permission_copy;
  core_copy_host_callbacks(ctx, older, newer);
  copy_tls_settings(ctx, ssl);
  // Checked only after everything is stored in the context, so after a false result the caller
  // just destroys the context. Missing ssl_settings count as a failure only when the host asked
  // for TLS.
  return ctx->app_uuid && ctx->app_id && permissions_ok && (!ssl || !ssl->enabled || ctx->ssl_settings);
}

// The platform name (asked once, not kept as an entry) and the host's values for the meta
// headers.
void ask_host_values(core_ctx_t* ctx, const core_callbacks_legacy_t* older, const core_callbacks_t* newer,
                     void* app_ctx) {
  // When the newer table is given it alone decides; a missing entry there does not fall back to
  // the older one.
  pfnGetPlatform_t platform_entry = newer ? newer->pfnGetPlatform : older ? older->pfnGetPlatform : nullptr;
  if (platform_entry) {
    char* platform = nullptr;
    // The host is called with no lock held here. It hands over the text, which is released below
    // with std::free and so must come from malloc or a relative.
    platform_entry(app_ctx, &platform);
    if (platform) {
      core_set_current_platform(platform);
      core_ctx_lock_t guard(ctx);
      core_replace_text(&ctx->platform, platform);
    }
    std::free(platform);
  }
  pfnGetWrapperSpecificValues_t values = newer ? newer->pfnGetWrapperSpecificValues : nullptr;
  if (values) {
    char* idv = nullptr;
    char* framework = nullptr;
    // Both values are asked for before the lock is taken. One the host leaves null keeps what the
    // context already has, and the returned texts are freed here.
    values(app_ctx, CORE_WRAPPER_IDV_SDK_VERSION, &idv);
    values(app_ctx, CORE_WRAPPER_SDK_FRAMEWORK, &framework);
    core_ctx_lock_t guard(ctx);
    if (idv) core_replace_text(&ctx->idv_sdk_version, idv);
    if (framework) core_replace_text(&ctx->sdk_framework, framework);
    std::free(idv);
    std::free(framework);
  }
}

// The network runtime, with the client certificate when TLS is on. 0 or the runtime's error.
int start_runtime(core_ctx_t* ctx, vunt_runtime_t** runtime) {
  std::string cert, cert_password;
  bool with_tls = false;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->ssl_settings) {
      with_tls = true;
      if (ctx->ssl_settings->client_cert) cert = ctx->ssl_settings->client_cert;
      if (ctx->ssl_settings->client_cert_password) cert_password = ctx->ssl_settings->client_cert_password;
    }
  }
  const int error = vunt_startup(runtime, ctx, with_tls ? cert.c_str() : nullptr,
                                 with_tls ? cert_password.c_str() : nullptr, core_ctx_runtime_release);
  // These local copies hold the client's key material and are wiped whether or not the start
  // succeeded.
  if (!cert.empty()) OPENSSL_cleanse(&cert[0], cert.size());
  if (!cert_password.empty()) OPENSSL_cleanse(&cert_password[0], cert_password.size());
  return error;
}

// Name resolution: the address family that reached the gateway last time first. True when the
// gateway's name is being resolved ahead of the connection.
bool start_name_resolution(core_ctx_t* ctx, vunt_runtime_t* runtime, char** dns_servers, const char* host) {
  core_store_ref_t store = core_ctx_store_ref(ctx);
  char* preference = nullptr;
  if (store.fetch) {
    core_ctx_assert_unlocked();
    // A failed fetch and an empty stored value both count as no preference, and whatever text came
    // back is freed before the pointer is cleared.
    if (store.fetch(store.app_ctx, VUNT_DNS_PROTO_PREF_RECORD, &preference, 0) != 0 || (preference && !*preference)) {
      std::free(preference);
      preference = nullptr;
    }
  }
  // The preference and the host's DNS servers are given to the runtime before the lookup starts,
  // so that it can use them.
  vunt_apply_stored_ip_protocol_preference(runtime, preference);
  std::free(preference);
  vunt_set_dns_server_list(runtime, dns_servers);
  return vunt_resolve_hnip(runtime, host) == 0;
}

}  // namespace

// Brings either table into the newer layout. With the newer one, status reports go to the engine's
// handler and the host's own entry is kept in host_status_cb; with the older one, both point to
// the host's entry.
void core_copy_host_callbacks(core_ctx_t* ctx, const core_callbacks_legacy_t* older, const core_callbacks_t* newer) {
  if (!ctx) return;
  if (newer) {
    ctx->callbacks = *newer;
    // The platform entry is asked once during initialisation and not kept.
    ctx->callbacks.pfnGetPlatform = nullptr;
    ctx->status_cb = core_engine_hooks()->status_handler;
    ctx->host_status_cb = newer->pfnVuntStatusUpdate;
    return;
  }
  if (!older) return;
  core_callbacks_t& c = ctx->callbacks;
  // Cleared first, so entries that the older table does not supply stay null, which callers test
  // for.
  c = core_callbacks_t{};
  c.pfnVuntStatusUpdate = older->pfnVuntStatusUpdate;
  c.pfnDeviceFPRequested = older->pfnDeviceFPRequested;
  c.pfnGetCredentials = older->pfnGetCredentials;
  c.pfnGetDeviceToken = older->pfnGetDeviceToken;
  c.pfnVuntHttpResponse = older->pfnVuntHttpResponse;
  c.pfnSessionTimeout = older->pfnSessionTimeout;
  c.pfnUpdateCoreContext = older->pfnUpdateCoreContext;
  c.pfnPrintLogRequest = older->pfnPrintLogRequest;
  c.pfnStoreCRData = older->pfnStoreCRData;
  c.pfnClearCRData = older->pfnClearCRData;
  c.pfnFetchCRData = older->pfnFetchCRData;
  c.pfnCheckIsCRDataAvailable = older->pfnCheckIsCRDataAvailable;
  c.pfnGetOwnPID = older->pfnGetOwnPID;
  c.pfnGetRequestor = older->pfnGetRequestor;
  c.pfnStorePrivateKey = older->pfnStorePrivateKey;
  c.pfnFetchPrivateKey = older->pfnFetchPrivateKey;
  c.pfnClearPrivateKey = older->pfnClearPrivateKey;
  ctx->status_cb = older->pfnVuntStatusUpdate;
  ctx->host_status_cb = older->pfnVuntStatusUpdate;
}

int coreInitialize(core_ctx_t** ctx_holder, totp_ctx_t** totp_holder, const char* agent_info,
                   const core_callbacks_legacy_t* older, const core_callbacks_t* newer, const char* host, int port,
                   const char* cipher_spec, const char* cipher_salt, const core_proxy_settings_t* proxy,
                   const core_ssl_certs_t* ssl, char** dns_servers, int log_level, void* app_ctx) {
  return coreInitializeEx(ctx_holder, totp_holder, agent_info, older, newer, host, port, cipher_spec, cipher_salt,
                          proxy, ssl, dns_servers, log_level, app_ctx, nullptr);
}

// Checks the arguments, decrypts the agent information, builds the context, starts the runtime and
// queues the first connection. A result of 0 means only that the connection is queued; a later
// failure is reported through core_report_init_failure. An error returned from here is the sole
// report of it, and the context has been destroyed.
int coreInitializeEx(core_ctx_t** ctx_holder, totp_ctx_t** totp_holder, const char* agent_info,
                     const core_callbacks_legacy_t* older, const core_callbacks_t* newer, const char* host, int port,
                     const char* cipher_spec, const char* cipher_salt, const core_proxy_settings_t* proxy,
                     const core_ssl_certs_t* ssl, char** dns_servers, int log_level, void* app_ctx,
                     core_permission_t** permissions) {
  // Comes first, so that the startup lines and any argument error after them find the host's log
  // entry in place.
  configure_logging(older, newer, app_ctx, log_level);
  log_startup(ctx_holder, totp_holder, older, newer, host, port, cipher_spec, cipher_salt, proxy, ssl, log_level,
              app_ctx, agent_info);
  int error = check_arguments(ctx_holder, agent_info, older, newer, host, port);
  if (error != 0) return error;

  // Process-wide values and the handshake framework.
  gTerminateError.store(0);
  // Drops the platform of an earlier initialisation, which would otherwise remain when this host
  // supplies none.
  core_set_current_platform(nullptr);
  if (newer) core_set_session_terminated_entry(newer->pfnSessionTerminated);
  initialize_gq_framework();

  agent_facts_t agent;
  error = read_agent_information(agent_info, &agent);
  if (error != 0) {
    std::free(agent.key_id);
    return error;
  }

  core_log(CORE_LOG_NOTIFY, "Initializing SDK...");
  core_ctx_t* ctx = nullptr;
  error = coreAllocAndInitcoreContext(&ctx, agent.split_key.text, cipher_spec, cipher_salt, host,
                                      static_cast<uint32_t>(port), proxy);
  if (error != 0) {
    // The key id has not been handed over yet; that happens in fill_context, so until then it is
    // freed here.
    std::free(agent.key_id);
    destroyCoreContext(&ctx);
    return init_error(CORE_INIT_STEP_CONTEXT, error);
  }
  // Used once the context is filled: it owns the key id and the copies by then, so destroying it
  // is the clean-up needed.
  auto fail = [&](int step, int rc) {
    destroyCoreContext(&ctx);
    return init_error(step, rc);
  };
  if (!fill_context(ctx, &agent, permissions, older, newer, ssl, app_ctx)) return fail(CORE_INIT_STEP_CONTEXT, 26);
  ask_host_values(ctx, older, newer, app_ctx);

  vunt_runtime_t* runtime = nullptr;
  error = start_runtime(ctx, &runtime);
  if (error != 0 || !runtime) {
    // The newer host still gets a time-based-code context when the network runtime cannot start.
    // It is built before the core context is destroyed, because its values are read from there,
    // and it has no link to it.
    if (newer && totp_holder && !*totp_holder) *totp_holder = make_totp_context(ctx, false);
    return fail(CORE_INIT_STEP_RUNTIME, error != 0 ? error : INIT_ERR_NO_RUNTIME);
  }
  {
    core_ctx_lock_t guard(ctx);
    ctx->runtime = runtime;
  }
  const bool preresolving = start_name_resolution(ctx, runtime, dns_servers, host);

  // Before the connection is queued (from then on the loop thread may end the context at any
  // moment): the time-based-code context, and the context in the host's holder, so that a
  // failure reported later clears it through the context-update entry.
  totp_ctx_t* totp = nullptr;
  // A context already in the host's holder is kept, not replaced.
  if (newer && totp_holder && !*totp_holder) totp = make_totp_context(ctx, true);
  // Remembered so that a failure below can put back what the holder held before.
  core_ctx_t* previous = *ctx_holder;
  *ctx_holder = ctx;
  if (totp) *totp_holder = totp;

  // The initial connection.
  core_connect_request_t* record = new_init_connect_record(ctx);
  if (!record) {
    *ctx_holder = previous;
    // The host keeps its time-based-code context, but the core context is about to be destroyed,
    // so the link is cut first.
    if (totp) totp->core_ctx = nullptr;
    return fail(CORE_INIT_STEP_CONNECT, 26);
  }
  {
    core_ctx_lock_t guard(ctx);
    // Set before the connection is queued, because the loop thread may read the state as soon as
    // it is.
    ctx->core_state = CORE_CTX_STATE_CONNECTING;
  }
  // The last argument is 1 when the gateway's name is already being resolved, 0 when that lookup
  // could not be started.
  error = core_connect_record(ctx, record, core_channel_connect_cb, preresolving ? 1 : 0);
  if (error != 0) {
    // The connection was not queued, so the record is still owned here and no callback will free
    // it.
    core_free_connect_request(&record);
    *ctx_holder = previous;
    if (totp) totp->core_ctx = nullptr;
    return fail(CORE_INIT_STEP_CONNECT, error);
  }
  return 0;
}

// The core context: the one record that holds everything the core knows about one SDK instance.
//
// ============================================================================================
// THE LOCKING RULE (every piece of code that touches a core_ctx_t follows it)
//
//   1. Lock to touch.  After the context has been handed out (coreAllocAndInitcoreContext or
//      deserialize_core_ctx returned it), every read and every write of any field of the
//      context, of its sessions and of anything they own happens while the calling thread holds
//      the context's lock:
//
//          core_ctx_lock_t guard(ctx);      // RAII; released at the end of the scope
//
//      The lock is recursive, so a helper may take it again inside a locked caller. The loop
//      thread (response handlers, queued steps, timers) takes it exactly like a caller's thread
//      (getters, public entry points); nothing is exempt "because it runs on the loop thread".
//
//   2. Never call out while locked.  Do not hold the lock while calling a host callback
//      (ctx->callbacks.*, ctx->status_cb, ctx->host_status_cb), anything that may block on the
//      loop thread (vunt_startup, vunt_shutdown), or a core function documented as "calls the
//      host" (the record store helpers, FetchOrGenerateToken, SaveUserInLocalStorage, ...).
//      Copy what the call needs under the lock (core_ctx_store_ref for the store entries),
//      release the lock, then call. Host callbacks may call back into the core on this thread or
//      wait for another thread that does; holding the lock across them deadlocks.
//      core_ctx_assert_unlocked() checks the rule (debug builds) and sits before every host call.
//
//   3. The lock guards the fields, not the context's life.  Only the loop thread (or the thread
//      that failed to initialise or resume, before any loop runs) destroys a context, and the
//      host stops using the pointer when the context-update entry tells it to.
//
// Process-wide values (log level and entry, terminate error, custom error text) have their own
// guards in base/pellar/core_log.h and base/errors/error_state.h.
// ============================================================================================
//
// Texts are NUL-terminated heap strings owned by the context; "protected text" is the Base64
// output of intern_encrypt_secret_data (base/crypto/protected_text.h), also owned. Lists are
// NULL-terminated heap arrays of owned elements. Every text a getter hands out is a new copy
// that the caller frees with free().
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/context/core_callbacks.h"
#include "gateway/proxy_settings.h"

typedef struct vunt_runtime_s vunt_runtime_t;
typedef struct vunt_channel_s vunt_channel_t;
typedef struct core_session_t core_session_t;
typedef struct core_challenge_t core_challenge_t;
struct core_engine_state_t;  // the challenge engine's state
struct core_postlogin_state_t;  // the post-login services' record

// The core's version text, sent as "API-SDK-VERSION" and saved with a paused context.
#define CORE_SDK_VERSION "25.10.03"
// The default cipher specification of data at rest and data packets.
#define CORE_DEFAULT_CIPHER_SPEC "AES/256/CFB/NoPadding:SHA-256"

// ---- states -------------------------------------------------------------------------------------

enum core_ctx_state_t {
  CORE_CTX_STATE_RESTORED = 0,        // freshly restored, or the session-creation response being handled
  CORE_CTX_STATE_CONNECTING = 1,      // connection for the session-creation request queued
  CORE_CTX_STATE_RESUME_QUEUED = 2,   // runtime restarted; the resume step waits on the loop thread
  CORE_CTX_STATE_PRIMARY = 3,         // application session established ("CORE_CTX_PRIMARY")
  CORE_CTX_STATE_SECONDARY = 4,       // user session established ("CORE_CTX_SECONDARY")
  CORE_CTX_STATE_PAUSING = 5,         // pause requested
  CORE_CTX_STATE_PAUSED = 6,
  CORE_CTX_STATE_TERMINATING = 7,     // application-session invalidation queued
  CORE_CTX_STATE_INVALIDATED = 8,     // application session invalidated; destroyed right after
  CORE_CTX_STATE_TIMEDOUT = 9,        // the gateway reported the session as timed out ("CORE_CTX_TIMEDOUT")
  CORE_CTX_STATE_LOGGING_OFF = 10,    // user-session invalidation queued
};

// The name a state is saved under: states 3, 4 and 9 have their own, every other is
// "CORE_CTX_INVALID".
const char* core_ctx_state_name(int state);

// ---- records kept in the context ---------------------------------------------------------------

// The host's proxy record handed to initialisation and resume (the texts stay the caller's).
typedef struct core_proxy_settings_t {
  char* host;
  int port;
  char* user_name;            // or NULL
  char* password;             // or NULL
  char** exception_list;      // NULL-terminated bypass patterns, or NULL
} core_proxy_settings_t;

// The host's TLS record handed to initialisation.
typedef struct core_ssl_certs_t {
  char* client_cert;           // Base64 PKCS#12, or NULL
  char* client_cert_password;  // or NULL
  int enabled;
} core_ssl_certs_t;

// TLS settings of the gateway channels; present only when TLS is enabled.
typedef struct core_ssl_settings_t {
  char* client_cert;           // "SSL_P12_CERT"; "EMPTY" when there is none
  char* client_cert_password;  // "SSL_P12_CERT_PASS"
  int32_t enabled;
} core_ssl_settings_t;

// One entry of the per-challenge cipher list ("chlng_cipher_spec").
typedef struct core_chlng_cipher_spec_t {
  char* chlng_idx;      // "chlng_idx"
  char** cipher_spec;   // "cipher_spec", NULL-terminated
  char* cipher_salt;    // "cipher_salt"
} core_chlng_cipher_spec_t;

// A host permission record given to coreInitializeEx.
typedef struct core_permission_t {
  uint32_t required;
  uint32_t mandatory;
  uint32_t status;
  char* name;
} core_permission_t;

// The access and refresh tokens of the user session.
typedef struct core_jwt_tokens_t {
  char* access_token;
  char* refresh_token;
} core_jwt_tokens_t;

// The mutual-TLS record of the user session request and response.
typedef struct core_mtls_cert_t {
  char* private_key;  // PEM of the key pair behind the signing request
  char* client_p12;   // stored encrypted form, then the PKCS#12 text
} core_mtls_cert_t;

// One available group ("groupName", "groupDescription").
typedef struct core_group_t {
  char* name;
  char* description;
} core_group_t;

// One entry of the step-up retry list ("stepup_retries").
typedef struct core_stepup_retry_t {
  char* name;
  int32_t retries;
} core_stepup_retry_t;

// The pending verification request: a channel waiting for the user's approval elsewhere.
typedef struct core_pending_verify_auth_t {
  vunt_channel_t* channel;
  void* request;      // the cleaner's argument
  int32_t discarded;  // given up off the loop thread: its reply is dropped, the loop ends it
} core_pending_verify_auth_t;

// One SIM of the device as the host reported it for SIM binding (texts owned, each may be NULL).
typedef struct core_sim_entry_t {
  char* sim_type;
  char* carrier;
  char* slot;
} core_sim_entry_t;

// ---- the context ------------------------------------------------------------------------------

struct core_ctx_t {
  // ---- host link
  void* app_context;                 // the host context; first argument of every host callback
  core_callbacks_t callbacks;        // copy of the host's table (the older table is mapped onto it)
  pfnVuntStatusUpdate_t status_cb;   // where the core delivers every status record
  pfnVuntStatusUpdate_t host_status_cb;  // the host's status entry, copied into every status record
  char* platform;                    // the host's platform name ("MACOS"), sent as "OS-PLATFORM"

  // ---- identity, runtime and sessions
  vunt_runtime_t* runtime;           // owned
  char* default_cipher_spec;
  char* default_cipher_salt;
  char* auth_hnip;                   // gateway host
  char* auth_server_name;            // from the first "auth-server-name" response header
  char* device_id;
  core_session_t* primary_session;   // the application session
  core_session_t* secondary_session; // the user session (or its user-info form)
  uint32_t auth_port;
  int32_t core_state;                // core_ctx_state_t

  // ---- connection
  core_proxy_ctx_t proxy_ctx;        // uses_proxy, reconnect, auth_scheme, attempts_left, count_attempts, proxy
  core_ssl_settings_t* ssl_settings; // present only when TLS is enabled
  char* alt_hnip;                    // alternate gateway endpoint, used while use_alt_endpoint is 1
  uint32_t alt_port;
  int32_t use_alt_endpoint;
  int32_t tunnel_req_resp_timeout;   // seconds; 0 = none
  char** saved_dns_servers;          // DNS server list read from a saved state, for the new runtime
                                     // (a context with a runtime saves the runtime's own list)

  // ---- privacy keys (protected text and its length)
  char* app_session_key;
  char* user_session_key;            // the challenge engine's user_session_privacy_key
  char* device_key;
  char* agent_key;
  char* user_key;
  int32_t app_session_key_len;
  int32_t user_session_key_len;
  int32_t device_key_len;
  int32_t agent_key_len;
  int32_t user_key_len;

  // ---- agent and application
  char* app_uuid;                    // "agent_uuid"; first part of every record name; "APP-UUID"
  char* app_id;                      // from the agent's split key; "APP-ID"
  char* device_tag;                  // the stored device identifier of an earlier run
  core_permission_t** permission_list;
  uint32_t log_level;

  // ---- gateway settings (session creation)
  int32_t dfp_time_interval;
  int32_t own_pid;
  int32_t secure_proxy_port;
  int32_t session_timeout;
  int32_t session_idle_timeout;
  int32_t login_id_mandatory;        // "is_login_id_mandate"
  int32_t is_totp_enabled;
  int32_t reset_totp_config;
  double totp_modified_ts;           // -1 when unknown
  int32_t secure_storage_available;  // the host's store accepted a class-1 record
  int32_t mtls_key_size;             // 2048
  int32_t mtls_cert_expiry_days;     // 365
  int32_t terminate_session_on_lda_change;  // 1
  int32_t is_access_server_enabled;  // 1
  uint8_t pass_change_flows;         // bits 0-4: flows in which the session stays open (the
                                     // challenge engine's keep_session_on_password_change)
  int* idle_notice_intervals;        // zero-terminated
  int* hard_notice_intervals;        // zero-terminated
  char* idle_notice_text;            // with "__SECONDS_LEFT__"
  char* hard_notice_text;
  int32_t notice_flags;              // bit 0: the hard-time-out notice was sent
  int32_t nt_access_log_enabled;     // the non-tunnel configuration asked for access logs

  // ---- meta header values
  char* app_version;
  char* idv_sdk_version;
  char* sdk_framework;
  char* app_name;
  char* os_version;

  // ---- user and login state
  // The challenge engine's own state (login flow, local device authentication, SIM binding):
  // created, cleared and released by the engine (core/challenge/engine_state.h), guarded by the
  // context's lock like every field here.
  struct core_engine_state_t* engine;
  // The fields below stay here because they are facts of the user session, not of the engine's
  // flow: the request path writes them from the user session reply, puts them into the saved
  // state, and builds channels and requests from them, while the engine reads and updates them
  // during the login (the values only the engine's flow keeps are in its record).
  char* zavrid_cipher_spec;
  char* zavrid_cipher_salt;
  core_chlng_cipher_spec_t** chlng_cipher_specs;
  char* user_id;                     // login id of the current user
  char* primary_user_id;             // "primary_user_Id" (the challenge engine's primary_user_Id)
  char* primary_user_name;
  char* chlng_batch_user_ids[2];
  uint32_t saved_auth_type;
  char* response_json;               // last challenge response JSON
  int* user_data_encryption_key_index;
  int32_t user_data_encryption_key_count;
  int* user_data_decryption_key_index;
  int32_t user_data_decryption_key_count;
  char* uri;
  char* user_data;
  char* init_chlng;
  char* update_challenges;
  int32_t has_server_data;
  int32_t sec_chnl_flag;             // 1: channels authenticate with the user session's ticket
  char* notification_resp;
  int32_t is_ad_user;
  int32_t is_r_upgrade_required;
  int32_t is_secure_storage;
  uint32_t data_signing_enabled;     // 1
  char* user_role;

  // ---- challenge flow (challenge engine)
  char* workflow_name;
  int32_t is_update_challenge;
  int32_t auth_flags;                // bit 0 "is_user_pass_set", bit 1 "is_lda_token_set"
  core_pending_verify_auth_t pending_verify_auth;
  int32_t password_expired_status;   // 118 while the login stays open for the password update
  char* password_expiry_ts;          // "PASS_EXP_TS": decimal milliseconds since 1970
  char* sdk_chlng_mode;              // "SDK_CHLNG_MODE"

  // ---- kept secrets (protected text)
  char* encrypted_pass_response;
  char* user_token;
  char* encrypted_login_password;    // the login credential; copied for the TOTP registration
  char* encrypted_login_lda_secret;

  // ---- local device authentication
  int32_t chlng_auth_type;           // e_core_chlng_auth_type: 0, 1, 2, 5
  int32_t authenticated_with_type;   // e_core_lda_type_t: 1, 2, 3, 4, 9, 11
  int32_t manage_lda_auth_level;
  char* manage_lda_authenticator;
  core_stepup_retry_t** stepup_retries;

  // ---- post-login services
  struct core_postlogin_state_t* postlogin;  // their own record (core/postlogin/postlogin_state.h), or NULL
  core_jwt_tokens_t* jwt_tokens;
  core_mtls_cert_t* mtls_cert;
  struct core_mtls_key_ahead_t* mtls_key_ahead;  // the next certificate's key (core/context/mtls_key_ahead.h), or NULL

  // ---- ending
  int32_t destroyed;                  // 1 once destroyCoreContext ran: nothing reaches the host any
                                      // more, handlers still running during the runtime's end do nothing
  int32_t push_resubscribe_attempts;  // failed push subscriptions in a row (re-subscription back-off)
  int32_t push_serial;                // which user session push requests belong to: a log-off moves
                                      // it on, so late answers of the ended session are dropped
  int64_t push_lost_since_ms;         // steady-clock ms of the first push failure in a row, 0: none
  int32_t push_failures;              // push subscriptions failed in a row since the last success
  int64_t push_subscribed_ms;         // steady-clock ms when the push channel was last subscribed
  struct core_connect_registry_t* pending_connects;  // connect records handed to the runtime and not
                                                     // yet freed (core/context/request_path.h)

  // ---- the lock (see the rule at the top)
  std::recursive_mutex lock;
};

// ---- the lock ------------------------------------------------------------------------------------

class core_ctx_lock_t {
 public:
  explicit core_ctx_lock_t(core_ctx_t* ctx);
  ~core_ctx_lock_t();
  core_ctx_lock_t(const core_ctx_lock_t&) = delete;
  core_ctx_lock_t& operator=(const core_ctx_lock_t&) = delete;
  // Releases early (the destructor then does nothing).
  void unlock();

 private:
  core_ctx_t* ctx_;
};

// How many context locks the calling thread holds (any context).
int core_ctx_lock_depth(void);
// Aborts a debug build when the calling thread holds a context lock (rule 2).
void core_ctx_assert_unlocked(void);

// Copies a context text that may be unset (a copy taken under the lock for use after it);
// true when it was set.
inline bool core_copy_text(const char* text, std::string* out) {
  if (!text) return false;
  *out = text;
  return true;
}

// What a call into the host's record store needs, copied under the lock.
struct core_store_ref_t {
  void* app_ctx = nullptr;
  pfnFetchData_t fetch = nullptr;
  pfnStoreData_t store = nullptr;
  pfnClearData_t clear = nullptr;
  std::string app_uuid;          // empty when the context has none
  std::string user;              // primary user id; empty when none
  bool has_app_uuid = false;
  bool has_user = false;
};
core_store_ref_t core_ctx_store_ref(core_ctx_t* ctx);

// ---- life ----------------------------------------------------------------------------------------

// A new zeroed context (with its lock); NULL without memory. Only coreAllocAndInitcoreContext and
// the saved-state reader make contexts; TerminateCoreContext releases them.
core_ctx_t* core_ctx_new(void);
// Releases the record itself and what the layers above keep in it (their release hooks run);
// nothing else it points to.
void core_ctx_delete(core_ctx_t* ctx);
// Sets the start values of a new context (proxy-answer budget, flags that start at 1 or -1).
// Both a new context and one built from a saved state start from them.
void core_ctx_apply_start_values(core_ctx_t* ctx);

// Allocates a context with its application session and defaults. Plain core error number:
// 27 no output, 30 no host, 32 port outside 1..65535, 26 memory, or the error of the step that
// failed (the partial context is destroyed once its application session exists; after a failed
// session allocation it is handed out with 26 for the caller to destroy).
int coreAllocAndInitcoreContext(core_ctx_t** out, const char* agent_key, const char* cipher_spec,
                                const char* cipher_salt, const char* host, uint32_t port,
                                const core_proxy_settings_t* proxy_settings);

// Copies the host's proxy settings into a record: 27 no record, 35 no host, 36 port outside
// 1..65535, 26 memory, or a protection error (host, user name and password copies are then freed).
int populate_core_proxy_settings(core_proxy_record_t* proxy, const core_proxy_settings_t* settings);

// Decides uses_proxy for the gateway host and port: 1 when the proxy has a host and no bypass
// entry matches the host or "host:port". Caller holds the lock or owns the context alone.
void core_ctx_decide_proxy_use(core_ctx_t* ctx);

// Tears the context down (calls the host's context-update entry, stops services, releases the
// sessions and asks the runtime to end; the runtime's end releases the rest). From then on the
// context reaches the host no more: its callback table and status handlers are cleared and it is
// marked destroyed, so that handlers of its channels and steps still queued on its runtime (which
// may run while the runtime ends) leave it alone. Call it without the lock, at most once per
// context. The holder is cleared.
void destroyCoreContext(core_ctx_t** holder);

// ---- public getters (packed error word, layer 1, the getter's API number, operation 0) ---------

int coreGetDefaultCipherSpec(core_ctx_t* ctx, char** out);
int coreGetDefaultCipherSalt(core_ctx_t* ctx, char** out);
int coreGetSessionID(core_ctx_t* ctx, char** out);
int coreGetAgentID(core_ctx_t* ctx, char** out);
int coreGetDeviceID(core_ctx_t* ctx, char** out);
// The constant version text; never fails; not freed.
const char* coreGetSdkVersion(void);

// The UUID inside the user's split key (plain error number): 48, 128, 31/49 by state, 195 no
// user session, 33 no key text, the decryption error, 34 when the key does not validate.
int getUserUUID(core_ctx_t* ctx, char** out);

// Looks a named value up in a session ticket's token list (the user session's when force_primary
// is 0, sec_chnl_flag is 1 and it has a ticket; else the application session's). *out points at
// the stored value, valid only while the caller holds the lock. 48, 44, 27, 61, 57, 58, 73, 74.
int core_get_session_blob(core_ctx_t* ctx, const char* name, int force_primary, char** out);

// The session that requests use: the user session when it exists and has a session id, else the
// application session when it has one; NULL otherwise. Caller holds the lock.
core_session_t* core_ctx_current_session(core_ctx_t* ctx);

// The authenticator name of a kind: 1 "FingerPrint", 2 "FaceRecognition", 3 "Pattern",
// 4 "Password", 9 "DeviceLDA", 11 "IDVServerBiometric"; NULL for every other kind. Not a copy.
const char* get_authenticator_name_from_enum(int kind);

// ---- small helpers shared by the context's files ---------------------------------------------

// free() of a heap text after wiping it.
void core_free_secret(char** text);
// Frees the per-challenge cipher list and clears the holder.
void core_free_chlng_cipher_specs(core_chlng_cipher_spec_t*** list);
// Frees a NULL-terminated list of texts and clears the holder.
void core_free_text_list(char*** list);
// Frees a NULL-terminated permission list and its names; *list becomes NULL.
void core_free_permission_list(core_permission_t*** list);
// Frees a NULL-terminated SIM list with its texts and clears the holder.
void core_free_sim_list(core_sim_entry_t*** list);
// A heap copy of a text (NULL for NULL).
char* core_strdup(const char* text);
// Replaces *holder with a copy of text (NULL clears it). false when out of memory.
bool core_replace_text(char** holder, const char* text);

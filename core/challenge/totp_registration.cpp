// Registration of the code-generator configuration with the gateway ("/validateTOTP.htm"): the
// core proves that it computes the gateway's codes and, when the gateway agrees, keeps the
// configuration encrypted under the login secret. Also the re-encryption of the stored
// configuration when the login secret changes.
//
// Runs on the loop thread (the user-session reply starts it). The host hears of the outcome
// through pfnTotpRegistrationStatus while the user is logged in.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "core/challenge/challenge_model.h"
#include "core/challenge/engine_state.h"
#include "core/challenge/totp.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/privacy_scope.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "core/context/standard_headers.h"
#include "core/context/user_records.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_settings.h"
#include "base/crypto/storage_keys.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "base/pellar/pellar.h"
#include "base/pellar/secret_string.h"
#include "vunt/vunt.h"

namespace {

const char kValidatePath[] = "/validateTOTP.htm";
// The kOp values become the operation part of the reported error word and tell at which step the
// registration ended.
enum { kOpHeaders = 62, kOpTotpHeader = 56, kOpStream = 58, kOpQueue = 77, kOpResponse = 93, kOpResult = 110,
       kOpCleanup = 111 };
enum { kErrArgs = 27, kErrNoContext = 48, kErrNoRecord = 62, kStatusSessionExpired = 31 };
const int kIdvScope = CORE_SCOPE_DEVICE | CORE_SCOPE_USER | CORE_SCOPE_AGENT;

// What travels with the request: one block (the request path frees a failed request's payload
// with free()), the stored form behind the fixed part.
struct registration_payload_t {
  // The allowance from the configuration; on acceptance it sets both the attempts left and their
  // default.
  int32_t attempts;
  // Kept from the moment of the request, because the stored form was encrypted for this login and
  // its record is named after it.
  int32_t kind;       // the authenticator the user logged in with
  int32_t auth_type;  // the user's authentication type
  // Length of the stored form without its terminating NUL.
  int32_t stored_len;
};

// Works only on a block made by new_payload, which puts the text and its NUL directly behind the
// fixed part.
const char* stored_of(const registration_payload_t* p) { return reinterpret_cast<const char*>(p + 1); }

// Returns null when memory runs out. The text must already be encrypted, as it is later stored
// unchanged.
registration_payload_t* new_payload(int attempts, int kind, int auth_type, const std::string& stored) {
  auto* p = static_cast<registration_payload_t*>(std::calloc(1, sizeof(registration_payload_t) + stored.size() + 1));
  if (!p) return nullptr;
  p->attempts = attempts;
  p->kind = kind;
  p->auth_type = auth_type;
  p->stored_len = static_cast<int32_t>(stored.size());
  std::memcpy(reinterpret_cast<char*>(p + 1), stored.c_str(), stored.size() + 1);
  return p;
}

// Frees the payload first and clears the pointer, so core_free_queued_request meets a record
// without one. A null or already emptied record is accepted.
void free_record(core_queued_request_t** record) {
  if (!record || !*record) return;
  std::free((*record)->payload);
  (*record)->payload = nullptr;
  core_free_queued_request(record);
}

// The host hears of the registration while the user is logged in.
void report(core_ctx_t* ctx, int error_word) {
  pfnTotpRegistrationStatus_t entry = nullptr;
  void* host = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    // The outcome is dropped without notice when the context is destroyed or no longer in the
    // logged-in state.
    if (ctx->destroyed || ctx->core_state != CORE_CTX_STATE_SECONDARY) return;
    entry = ctx->callbacks.pfnTotpRegistrationStatus;
    host = ctx->app_context;
  }
  if (!entry) return;
  // The entry and the host pointer were copied under the lock so that the call can happen without
  // it; the host may call back into the core from its handler.
  core_ctx_assert_unlocked();
  entry(host, error_word);
}

// Takes the context lock itself; the callers here do not hold it at that point.
void set_registration_state(core_ctx_t* ctx, int state) {
  core_ctx_lock_t guard(ctx);
  ctx->engine->totp_registration_state = state;
}

// Encrypts text with a plain secret in the stored configuration's form (Base64).
int seal(const std::string& secret, const std::string& text, std::string* out) {
  const std::string iv = core_iv_string();
  unsigned char* sealed = nullptr;
  int32_t sealed_len = 0;
  uint16_t operation = 0;
  const int rc = core_encrypt_digest(CORE_TOTP_CIPHER_SPEC, reinterpret_cast<const unsigned char*>(secret.data()),
                                     static_cast<int32_t>(secret.size()),
                                     reinterpret_cast<const unsigned char*>(iv.data()), static_cast<int32_t>(iv.size()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int32_t>(text.size()), &operation, &sealed, &sealed_len, 1, 1);
  if (rc == 0 && sealed) out->assign(reinterpret_cast<char*>(sealed), static_cast<size_t>(sealed_len));
  std::free(sealed);
  return rc;
}

int unseal(const std::string& secret, const std::string& stored, core_secret_string_t* out) {
  const std::string iv = core_iv_string();
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  uint16_t operation = 0;
  int rc = core_decrypt_digest(CORE_TOTP_CIPHER_SPEC, reinterpret_cast<const unsigned char*>(secret.data()),
                               static_cast<int32_t>(secret.size()), reinterpret_cast<const unsigned char*>(iv.data()),
                               static_cast<int32_t>(iv.size()), &operation,
                               reinterpret_cast<const unsigned char*>(stored.data()),
                               static_cast<int32_t>(stored.size()), &plain, &plain_len, 1, 1);
  // A configuration is never empty, so an empty result is treated as a failed decryption.
  if (rc == 0 && (!plain || plain_len <= 0)) rc = kErrArgs;
  if (rc == 0) out->value.assign(reinterpret_cast<char*>(plain), static_cast<size_t>(plain_len));
  if (plain) {
    // The clear text now lives in *out, so the working copy is wiped before it is freed. The
    // length is clamped because a negative one would turn into a huge size_t.
    OPENSSL_cleanse(plain, static_cast<size_t>(plain_len > 0 ? plain_len : 0));
    std::free(plain);
  }
  return rc;
}

// What the registration reads of the context.
struct login_view_t {
  int auth_type = 0;
  int kind = 0;
  core_secret_string_t login_password;   // protected
  core_secret_string_t login_lda_secret;  // protected
  std::string spec, salt, host;
  uint32_t port = 0;
};

void take_login_view(core_ctx_t* ctx, login_view_t* v) {
  core_ctx_lock_t guard(ctx);
  v->auth_type = ctx->chlng_auth_type;
  v->kind = ctx->authenticated_with_type;
  // Pointers that are null in the context leave the matching strings empty.
  if (ctx->encrypted_login_password) v->login_password.value = ctx->encrypted_login_password;
  if (ctx->encrypted_login_lda_secret) v->login_lda_secret.value = ctx->encrypted_login_lda_secret;
  if (ctx->default_cipher_spec) v->spec = ctx->default_cipher_spec;
  if (ctx->default_cipher_salt) v->salt = ctx->default_cipher_salt;
  if (ctx->auth_hnip) v->host = ctx->auth_hnip;
  v->port = ctx->auth_port;
}

// The stored form encrypted under the login secret (or, after an identity-verification login,
// as a data packet). Plain error.
int protect_stored_form(core_ctx_t* ctx, const login_view_t& v, const std::string& stored, std::string* out) {
  // Passwordless users who logged in by neither of the two LDA kinds take the packet route, which
  // uses no login secret. All others go on to the secret below.
  if (v.auth_type == CORE_CHLNG_AUTH_PASSWORDLESS && v.kind != CORE_LDA_PASSWORD && v.kind != CORE_LDA_DEVICE) {
    unsigned char* packet = nullptr;
    int32_t packet_len = 0;
    const int packed = coreEncryptDataPacket(ctx, kIdvScope, v.spec.c_str(), v.salt.c_str(),
                                             reinterpret_cast<const unsigned char*>(stored.data()),
                                             static_cast<int32_t>(stored.size()), &packet, &packet_len);
    if (packed != 0) {
      uint16_t error = 0;
      // The packet function returns a composed error word. Only its plain error is kept, because
      // validate_seed builds a new word around it; should that part be 0, kErrArgs keeps the
      // failure visible.
      core_decode_error(packed, nullptr, nullptr, nullptr, &error);
      return error != 0 ? static_cast<int>(error) : static_cast<int>(kErrArgs);
    }
    size_t text_len = 0;
    // The packet is binary, while payload and record store handle the stored form as a C string,
    // hence Base64.
    char* text = base64_encode(&text_len, packet, static_cast<size_t>(packet_len));
    std::free(packet);
    if (!text) return CORE_ERR_NO_MEMORY;
    out->assign(text, text_len);
    std::free(text);
    return 0;
  }
  core_secret_string_t secret;
  const std::string& protected_secret =
      v.kind == CORE_LDA_PASSWORD ? v.login_password.value : v.login_lda_secret.value;
  if (!core_open_protected_text(protected_secret.c_str(), &secret)) return kErrArgs;
  return seal(secret.value, stored, out);
}

// Status 100: the configuration, its counters and the user's entry in the list of users with codes.
void keep_registration(core_ctx_t* ctx, const registration_payload_t* p) {
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  std::string user;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->user_id) user = ctx->user_id;
  }
  // These pointers lead into ref, so ref has to outlive the calls that use them. Null means that
  // the part is not set.
  const char* app_uuid = ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr;
  const char* puid = ref.has_user ? ref.user.c_str() : nullptr;
  // The record is named after the login that sent the request, not after the context's present
  // one, since that login decided how the text was encrypted.
  const char* name = totp_authenticator_name(p->auth_type, p->kind);
  core_log(CORE_LOG_DEBUG, "Generating key for totp config");
  core_log(CORE_LOG_DEBUG, "Storing totp config");
  core_record_store(ref, totp_config_record_name(app_uuid, puid, name ? name : ""), stored_of(p), 0);
  core_log(CORE_LOG_DEBUG, "Generating key for totp attempts left");
  const std::string attempts = core_record_name(app_uuid, puid, STORAGE_TAG_ATTEMPTS_LEFT);
  const std::string defaults = core_record_name(app_uuid, puid, STORAGE_TAG_DEFAULT_ATTEMPTS_LEFT);
  // The running counter and its default start equal: an allowance of 3 stores 3 in both.
  UpdateTOTPAttempts(ref.store, ref.app_ctx, attempts.c_str(), p->attempts);
  UpdateTOTPAttempts(ref.store, ref.app_ctx, defaults.c_str(), p->attempts);
  core_log(CORE_LOG_DEBUG, "Storing user in totp users list");
  if (!user.empty()) SaveUserInLocalStorage(ctx, CORE_TOTP_USER_LIST, user.c_str());
}

// Deletes every code-generator record of the context's user.
void clear_user_totp(core_ctx_t* ctx) {
  core_callbacks_t callbacks = {};
  void* host = nullptr;
  std::string app_uuid, puid, user;
  {
    core_ctx_lock_t guard(ctx);
    callbacks = ctx->callbacks;
    host = ctx->app_context;
    if (ctx->app_uuid) app_uuid = ctx->app_uuid;
    if (ctx->primary_user_id) puid = ctx->primary_user_id;
    if (ctx->user_id) user = ctx->user_id;
  }
  ClearLocalTotpStorage(host, app_uuid.c_str(), puid.c_str(), user.c_str(), callbacks);
}

// Moves one stored configuration from one secret to another; the nameless record is replaced
// by the named one when target is given. Plain error.
int reseal_record(const core_store_ref_t& ref, const std::string& from_name, const std::string& to_name,
                  const char* previous_secret, const char* new_secret, bool delete_from) {
  core_secret_t stored;
  if (!core_record_fetch(ref, from_name, 0, &stored)) return -1;  // nothing stored
  // Checked only after the fetch, so a missing secret is no error for a user who has nothing
  // stored.
  if (!previous_secret || !new_secret) return kErrArgs;
  core_secret_string_t plain;
  int rc = unseal(previous_secret, stored.value, &plain);
  if (rc != 0) return rc;
  std::string sealed;
  // Both the opening and the new encryption must succeed before the store is touched; an error up
  // to here leaves the old record in place.
  rc = seal(new_secret, plain.value, &sealed);
  if (rc != 0) return rc;
  // Clearing has to come before storing, because both names can be the same: without a name for
  // the new authenticator the target is the nameless record too. The other order would delete what
  // was just written.
  if (delete_from) core_record_clear(ref, from_name);
  return core_record_store(ref, to_name, sealed.c_str(), 0) == 0 ? 0 : CORE_ERR_NO_MEMORY;
}

void log_reseal_failure(int error) {
  core_log(CORE_LOG_DEBUG,
           "Error ocured while re-securing TOTP config w.r.t changed authentication mechanism, clearing stored data - "
           "e - %d, o = %d",
           error, 0);
}

}  // namespace

// ---- registration ------------------------------------------------------------------------------------------

void validate_seed(core_ctx_t* ctx, char* protected_config) {
  core_log(CORE_LOG_DEBUG, "Validating TOTP seed with the gateway");
  if (!ctx) {
    core_free_secret(&protected_config);
    return;
  }
  core_secret_string_t config_text;
  const bool opened = core_open_protected_text(protected_config, &config_text);
  core_free_secret(&protected_config);
  // Stays 0 for failures before the request is built: opening, parsing, encrypting or computing
  // the code.
  int operation = 0;
  int rc = opened ? 0 : TOTP_ERR_BAD_CONFIG;
  totp_config_t config;
  if (rc == 0) rc = parse_totp_config(config_text.value.c_str(), &config);
  login_view_t v;
  take_login_view(ctx, &v);
  std::string protected_stored;
  // Encrypted before anything is sent, so that a configuration that cannot be protected is not
  // registered, and the waiting request does not carry the seed in clear.
  if (rc == 0) rc = protect_stored_form(ctx, v, totp_stored_form(config), &protected_stored);
  std::string code;
  // The code is tied to the current time step, so it is computed right before the request is
  // built.
  if (rc == 0) rc = compute_totp(config, static_cast<int64_t>(std::time(nullptr)), &code, nullptr);

  http_message_t* message = nullptr;
  if (rc == 0) {
    rc = format_http_header_request(ctx, kValidatePath, v.host.c_str(), static_cast<int>(v.port), CORE_HTTP_METHOD_POST,
                                    &message, -1);
    if (rc != 0) operation = kOpHeaders;
  }
  if (rc == 0) {
    rc = lifecycle::add_header(message, "TOTP", code.c_str());
    if (rc != 0) operation = kOpTotpHeader;
  }
  // Wiped whether or not the header was added; the string is empty when an earlier step failed.
  if (!code.empty()) OPENSSL_cleanse(&code[0], code.size());
  core_queued_request_t* record = nullptr;
  if (rc == 0) {
    rc = lifecycle::make_request_record(ctx, message, CORE_API_VALIDATE_TOTP_SEED, &record);
    if (rc != 0) operation = kOpStream;
  }
  // Done on success and failure alike; after this only the record is carried on.
  free_http_message(&message);
  if (rc == 0) {
    // From here the payload belongs to the record and goes with it in free_record.
    record->payload = new_payload(config.attempts, v.kind, v.auth_type, protected_stored);
    if (!record->payload) {
      rc = CORE_ERR_NO_MEMORY;
      operation = kOpStream;
      free_record(&record);
    }
  }
  if (rc == 0) {
    // Both handlers must be in place before queueing, since the loop may use the record
    // immediately.
    record->resp_handler = validate_totp_resp_cb;
    record->cleanup_handler = validate_totp_cleanup_cb;
    // In progress before it is queued: the loop may run the request (and its end) at once.
    set_registration_state(ctx, TOTP_REG_IN_PROGRESS);
    rc = queue_req_onto_vunt_channel(api_queued_request_handler_connect, ctx, record);
    // Once queued, the record belongs to the loop and must not be touched here. Only a refused
    // request is still ours to free, and the state set above is then taken back to failed.
    if (rc != 0) {
      operation = kOpQueue;
      free_record(&record);
      set_registration_state(ctx, TOTP_REG_FAILED);
    }
  }
  if (rc != 0) {
    core_log(CORE_LOG_DEBUG, "TOTP registration could not start - operation %d, error %d", operation, rc);
    report(ctx, core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_VALIDATE_TOTP_SEED, operation, rc));
  }
}

// Settles the registration from the gateway's reply. Returns -1 when the reply is gone or the
// session has expired, otherwise the byte count for the channel.
int validate_totp_resp_cb(vunt_channel_t* channel, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  core_ctx_t* ctx = record ? record->ctx : nullptr;
  if (!channel || !record || !ctx) return -1;
  lifecycle::reply_head_t head;
  // The record goes in by address together with free_record, so open_reply can dispose of it
  // itself.
  const lifecycle::reply_read_t read = lifecycle::open_reply(channel, &record, free_record, &head);
  if (read == lifecycle::reply_read_t::gone) return -1;
  // Nothing is freed while waiting, because the record is needed again when more of the reply
  // arrives.
  if (read == lifecycle::reply_read_t::wait) return static_cast<int>(head.got);
  int layer = CORE_ERR_LAYER_CORE;
  int operation = kOpResult;
  int error = 0;
  bool timed_out = false;
  if (read == lifecycle::reply_read_t::failed) {
    layer = head.layer;
    operation = kOpResponse;
    error = head.error;
    // An expired session is noticed in two places: here as a failed reply and below as a status
    // code in the body.
    timed_out = error == kStatusSessionExpired;
    set_registration_state(ctx, TOTP_REG_FAILED);
  } else {
    const char* body = head.body;
    if (core_log_enabled(CORE_LOG_REQRESP)) {
      core_log(CORE_LOG_REQRESP, "validate_totp_resp_cb in_buf_response_body =========== \n%s", body ? body : "");
    }
    json_object* doc = body && *body ? json_tokener_parse(body) : nullptr;
    if (!body || !*body) {
      error = TOTP_ERR_NO_BODY;
    } else if (!doc || !json_object_is_type(doc, json_type_object)) {
      error = TOTP_ERR_NOT_JSON;
    } else {
      json_object* status = lifecycle::member_of(doc, "status_code");
      const auto* payload = static_cast<const registration_payload_t*>(record->payload);
      if (!status) {
        // A reply that says nothing is no acceptance: the registration failed.
        set_registration_state(ctx, TOTP_REG_FAILED);
        error = TOTP_ERR_REGISTRATION_FAILED;
      } else {
        const int code = json_object_get_int(status);
        // Without a payload there would be nothing to store, so 100 counts as accepted only
        // together with one.
        if (code == 100 && payload) {
          // The payload is read here and therefore must not be freed before this call.
          keep_registration(ctx, payload);
          set_registration_state(ctx, TOTP_REG_NONE);
          // Success also reaches the host through the error word, with a value of its own instead
          // of 0.
          error = TOTP_ERR_REGISTERED;
        } else if (code == 101) {
          // Status 101 gets its own state, so a clock difference can be told from a refusal. The
          // server layer marks the number as the gateway's.
          set_registration_state(ctx, TOTP_REG_TIME_MISMATCH);
          error = code;
          layer = CORE_ERR_LAYER_SERVER;
        } else {
          set_registration_state(ctx, TOTP_REG_FAILED);
          // Status 0 is replaced, since an error of 0 would read as no error.
          error = code != 0 ? code : TOTP_ERR_REGISTRATION_FAILED;
          layer = CORE_ERR_LAYER_SERVER;
          timed_out = code == kStatusSessionExpired;
        }
      }
    }
    // The status object is part of the document and must not be used after this.
    if (doc) json_object_put(doc);
  }
  std::free(head.body);
  // The record is released before the host is told, so nothing of the request is left when the
  // host's handler runs.
  free_record(&record);
  const long got = lifecycle::release_reply_channel(ctx, channel, head.got, timed_out);
  // For an expired session the host gets no registration report from here; the flag was passed on
  // with the release of the channel.
  if (timed_out) return -1;
  report(ctx, core_generate_error(layer, CORE_API_VALIDATE_TOTP_SEED, operation, error));
  return static_cast<int>(got);
}

// The end of a request that brought no usable reply: releases the record, marks the registration
// failed and reports it.
int validate_totp_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return kErrNoRecord;
  // Read before the record is freed, as the pointer is gone with it.
  core_ctx_t* ctx = record->ctx;
  free_record(&record);
  if (!ctx) return kErrNoContext;
  // A destroyed context gets neither a new state nor a report.
  if (core_ctx_is_destroyed(ctx)) return error;
  set_registration_state(ctx, TOTP_REG_FAILED);
  lifecycle::request_failure_t f;
  // When cleanup_failure returns false the error is only handed back and the host hears nothing
  // from here.
  if (!lifecycle::cleanup_failure(ctx, channel, error, kOpCleanup, &f)) return f.error;
  report(ctx, core_generate_error(f.layer, CORE_API_VALIDATE_TOTP_SEED, f.operation, f.error));
  return f.error;
}

// ---- re-encryption -------------------------------------------------------------------------------------------

int intern_udpate_totp_config_to_local_storage_ex(core_ctx_t* ctx, int previous_kind, const char* previous_secret,
                                                   const char* new_secret) {
  if (!ctx) return 0;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  int enabled = 0, auth_type = 0, kind = 0;
  {
    core_ctx_lock_t guard(ctx);
    enabled = ctx->is_totp_enabled;
    auth_type = ctx->chlng_auth_type;
    kind = ctx->authenticated_with_type;
  }
  // Fetching, storing and clearing are all needed, because a change may have to read, replace and
  // remove records.
  if (enabled != 1 || !ref.fetch || !ref.store || !ref.clear) return 0;
  const char* app_uuid = ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr;
  const char* puid = ref.has_user ? ref.user.c_str() : nullptr;
  // Only passwordless users have one record name per authenticator; the others share "Password".
  const char* new_name = auth_type == CORE_CHLNG_AUTH_PASSWORDLESS ? get_authenticator_name_from_enum(kind) : "Password";
  const char* previous_name = get_authenticator_name_from_enum(previous_kind);
  const std::string target = totp_config_record_name(app_uuid, puid, new_name ? new_name : "");
  // The record named after the previous authenticator is tried first. It is not deleted, and when
  // the name did not change the store writes to the same record.
  int rc = previous_name ? reseal_record(ref, totp_config_record_name(app_uuid, puid, previous_name), target,
                                         previous_secret, new_secret, false)
                         : -1;
  // Only a missing record leads to the nameless one; a record that exists but cannot be opened is
  // an error and ends the search. The nameless record is removed once it is re-encrypted under its
  // new name.
  if (rc == -1) {
    rc = reseal_record(ref, totp_config_record_name(app_uuid, puid, ""), target, previous_secret, new_secret, true);
  }
  if (rc == -1) return 0;  // nothing stored
  if (rc != 0) {
    log_reseal_failure(rc);
    // A configuration left under the previous secret could not be opened with the new one, so all
    // of the user's records go and a new registration is needed. The error is still returned.
    clear_user_totp(ctx);
  }
  return rc;
}

// The variant for the nameless record alone; it does not look at whether the codes are enabled.
int intern_udpate_totp_config_to_local_storage(core_ctx_t* ctx, const char* previous_secret, const char* new_secret) {
  if (!ctx) return 0;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  if (!ref.fetch || !ref.store || !ref.clear) return 0;
  const std::string name = totp_config_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr,
                                                   ref.has_user ? ref.user.c_str() : nullptr, "");
  // Source and target are the same record, so storing replaces it and no separate deletion is
  // wanted.
  int rc = reseal_record(ref, name, name, previous_secret, new_secret, false);
  if (rc == -1) return 0;
  if (rc != 0) {
    log_reseal_failure(rc);
    clear_user_totp(ctx);
  }
  return rc;
}

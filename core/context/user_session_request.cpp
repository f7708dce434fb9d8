// The user-session request: "/createUserSession.htm" (or the path the last challenge reply
// named) with the standard headers, the digest list, the push token, the key-information version,
// the meta headers and the time-based-code registration decision, and a body with the user data
// for the gateway, the SIM-binding token, the login's workflow and authentication events and the
// certificate signing request of the user's mutual-TLS certificate.
#include "core/context/user_session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/engine_hooks.h"
#include "core/context/credential_record.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/mtls_key_ahead.h"
#include "core/context/privacy_scope.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "core/context/request_path.h"
#include "core/context/server_push.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/standard_headers.h"
#include "core/context/status_report.h"
#include "core/context/user_records.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_digest.h"
#include "base/crypto/crypto_rsa.h"
#include "base/crypto/crypto_settings.h"
#include "base/crypto/storage_keys.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "base/pellar/pellar.h"
#include "vunt/vunt.h"

using lifecycle::json_holder_t;

namespace {

// Builds the request that opens the user session and hands it to a user-session channel.
// create_user_session_request copies the context into a login_view_t once, and the steps then work
// from that copy: path and headers first, next the JSON body, then the queued record. Several
// steps also change state, such as clearing old time-based-code records, dropping the user data
// and replacing the context's certificate, so their order matters and a failed attempt is not
// undone. A step that can fail returns a failure_t, which ends the attempt and is reported to the
// host.
const char kUserSessionPath[] = "/createUserSession.htm";
// Used for configurations locked with the login secret; the others are opened with the context's
// default spec and salt.
const char kTotpSpec[] = "AES/256/CFB/NoPadding:SHA-256";
// Goes into the body in place of the encrypted user data once the device's secure storage has
// accepted that data.
const char kStoredOnDevice[] = "DATA_STORED_ON_SECURE_STORAGE";

// The kOp values tell the host which step failed, while the last entry is an error code that
// travels beside one of them.
enum {
  kOpDigestList = 35,
  kOpBody = 26,
  kOpHeaders = 56,
  kOpSerialise = 58,
  kOpMessage = 62,
  kErrEmptyDigestList = 130,
};

// An error of 0 means success, so returning {} lets the caller go on; the operation counts only
// together with an error.
struct failure_t {
  int operation = 0;
  int error = 0;
};

// Everything the request reads from the context, copied under the lock once.
struct login_view_t {
  // The strings are copies, so they stay valid when the context's own texts are freed or replaced
  // during the build.
  std::string uri, host, app_uuid, app_id, user_id, primary_user_id, platform, default_spec, default_salt;
  std::string zavrid_cipher_spec, zavrid_cipher_salt, user_data_chlng_text, sim_binding_token;
  // The flags tell an absent text from an empty one. They decide whether a body member is left
  // out, or whether a substitute is sent for it.
  bool has_uri = false, has_user_id = false, has_primary = false, has_spec = false, has_salt = false;
  bool has_platform = false, has_sim_token = false;
  uint32_t port = 0;
  int zavrid_ver = 0;
  int is_totp_enabled = 0, reset_totp_config = 0;
  double totp_modified_ts = -1;
  int chlng_auth_type = 0, authenticated_with = 0, password_expired = 0, inactive_user_state = 0;
  int user_data_pending = 0, user_data_chlng_idx = 0, secure_storage_available = 0;
  int sb_flags = 0, sim_binding_state = 0, is_ad_user = 0, is_access_server_enabled = 0;
  int mtls_key_size = 2048, mtls_cert_expiry_days = 365;
  core_callbacks_t callbacks = {};
  void* host_ctx = nullptr;
};

// A NULL source leaves the target as it was, which for a fresh view is the empty string; the flag,
// where given, records the difference.
void copy_text(const char* from, std::string* to, bool* has = nullptr) {
  if (has) *has = from != nullptr;
  if (from) *to = from;
}

login_view_t take_view(core_ctx_t* ctx) {
  login_view_t v;
  core_ctx_lock_t guard(ctx);
  copy_text(ctx->uri, &v.uri, &v.has_uri);
  copy_text(ctx->auth_hnip, &v.host);
  v.port = ctx->auth_port;
  copy_text(ctx->app_uuid, &v.app_uuid);
  copy_text(ctx->app_id, &v.app_id);
  copy_text(ctx->user_id, &v.user_id, &v.has_user_id);
  copy_text(ctx->primary_user_id, &v.primary_user_id, &v.has_primary);
  copy_text(ctx->platform, &v.platform, &v.has_platform);
  copy_text(ctx->default_cipher_spec, &v.default_spec);
  copy_text(ctx->default_cipher_salt, &v.default_salt);
  copy_text(ctx->zavrid_cipher_spec, &v.zavrid_cipher_spec, &v.has_spec);
  copy_text(ctx->zavrid_cipher_salt, &v.zavrid_cipher_salt, &v.has_salt);
  // The pointer belongs to the engine and is used only while the lock is held. It also feeds the
  // pending flag below.
  const char* user_data_chlng_text = core_engine_text(ctx, CORE_ENGINE_USER_DATA_CHLNG_TEXT);
  copy_text(user_data_chlng_text, &v.user_data_chlng_text);
  copy_text(core_engine_text(ctx, CORE_ENGINE_SIM_BINDING_TOKEN), &v.sim_binding_token, &v.has_sim_token);
  // Without a secondary session the version is 0, which the header step later sends as "V6".
  v.zavrid_ver = ctx->secondary_session ? ctx->secondary_session->zavrid_ver : 0;
  v.is_totp_enabled = ctx->is_totp_enabled;
  v.reset_totp_config = ctx->reset_totp_config;
  v.totp_modified_ts = ctx->totp_modified_ts;
  v.chlng_auth_type = ctx->chlng_auth_type;
  v.authenticated_with = ctx->authenticated_with_type;
  v.password_expired = ctx->password_expired_status;
  v.inactive_user_state = core_engine_value(ctx, CORE_ENGINE_INACTIVE_USER_STATE);
  // User data counts as pending only if its challenge text exists too, because the body entry is
  // built around that text.
  v.user_data_pending = core_engine_value(ctx, CORE_ENGINE_USER_DATA_PENDING) == 1 && user_data_chlng_text ? 1 : 0;
  v.user_data_chlng_idx = core_engine_value(ctx, CORE_ENGINE_USER_DATA_CHLNG_IDX);
  v.secure_storage_available = ctx->secure_storage_available;
  // Only the low eight bits are kept, so 0x102 becomes 0x02.
  v.sb_flags = static_cast<uint8_t>(core_engine_value(ctx, CORE_ENGINE_SB_FLAGS));
  v.sim_binding_state = core_engine_value(ctx, CORE_ENGINE_SIM_BINDING_STATE);
  v.is_ad_user = ctx->is_ad_user;
  v.is_access_server_enabled = ctx->is_access_server_enabled;
  v.mtls_key_size = ctx->mtls_key_size;
  v.mtls_cert_expiry_days = ctx->mtls_cert_expiry_days;
  v.callbacks = ctx->callbacks;
  v.host_ctx = ctx->app_context;
  return v;
}

// The plain login secret (the protected answer of the password challenge), or empty.
bool login_secret(core_ctx_t* ctx, core_secret_t* out) {
  // The protected text is copied under the lock and decrypted after it is released. Both the copy
  // and the plain buffer are wiped here, so the only plain text left is in the caller's
  // core_secret_t.
  std::string protected_text;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->encrypted_pass_response) return false;
    protected_text = ctx->encrypted_pass_response;
  }
  char* plain = nullptr;
  int32_t len = 0;
  const int rc = intern_decrypt_secret_data(protected_text.c_str(), &plain, &len);
  OPENSSL_cleanse(&protected_text[0], protected_text.size());
  if (rc != 0 || !plain) return false;
  out->value.assign(plain, static_cast<size_t>(len));
  core_free_secret(&plain);
  return true;
}

// Decrypts a stored time-based-code configuration; false when it cannot be read.
bool decrypt_totp_config(core_ctx_t* ctx, const login_view_t& v, const std::string& stored, core_secret_t* out) {
  // The login secret is the key unless the login is passwordless with a kind other than password
  // or device. A passwordless fingerprint login, for example, has no password to use and takes the
  // packet branch below.
  const bool with_secret = v.chlng_auth_type != CORE_CHLNG_AUTH_PASSWORDLESS || v.authenticated_with == CORE_LDA_PASSWORD ||
                           v.authenticated_with == CORE_LDA_DEVICE;
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  int rc = 0;
  if (with_secret) {
    core_secret_t secret;
    // No protected answer in the context means no key, so the configuration counts as unreadable
    // and the caller resets the registration.
    if (!login_secret(ctx, &secret)) return false;
    const std::string iv = core_iv_string();
    uint16_t operation = 0;
    rc = core_decrypt_digest(kTotpSpec, reinterpret_cast<const unsigned char*>(secret.value.data()),
                             static_cast<int32_t>(secret.value.size()), reinterpret_cast<const unsigned char*>(iv.data()),
                             static_cast<int32_t>(iv.size()), &operation,
                             reinterpret_cast<const unsigned char*>(stored.data()), static_cast<int32_t>(stored.size()),
                             &plain, &plain_len, 1, 1);
  } else {
    // This form is Base64 around a binary packet, so it is decoded first; an empty result is
    // refused before the packet reader sees it.
    size_t raw_len = 0;
    unsigned char* raw = base64_decode(&raw_len, stored.c_str(), static_cast<long>(stored.size()));
    if (!raw || raw_len == 0) {
      std::free(raw);
      return false;
    }
    rc = coreDecryptDataPacket(ctx, 14, v.default_spec.c_str(), v.default_salt.c_str(), raw,
                               static_cast<int32_t>(raw_len), &plain, &plain_len);
    std::free(raw);
  }
  if (rc != 0 || !plain || plain_len <= 0) {
    std::free(plain);
    return false;
  }
  out->value.assign(reinterpret_cast<char*>(plain), static_cast<size_t>(plain_len));
  // The plain configuration is wiped before its buffer is freed, leaving the caller's copy.
  OPENSSL_cleanse(plain, static_cast<size_t>(plain_len));
  std::free(plain);
  return true;
}

// The time-based-code decision. Returns -1 when no "GENERATE_SEED" header goes out, else 1 for
// "true" and 0 for "false".
int totp_decision(core_ctx_t* ctx, const login_view_t& v) {
  core_log(CORE_LOG_DEBUG, "Checking user registered for TOTP\nGenerating Key for totpseed");
  const core_callbacks_t& c = v.callbacks;
  // All four entries are needed because a reset fetches, stores, clears and drops the host's code
  // context. If one is missing, no record is touched and no header goes out.
  if (!c.pfnFetchData || !c.pfnStoreData || !c.pfnClearData || !c.pfnClearTotpCtx) return -1;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  const char* uuid = v.app_uuid.c_str();
  const char* puid = v.primary_user_id.c_str();
  // Passes both identifiers: the primary user names the records, and the login id is the entry in
  // the list of time-based-code users.
  auto clear_records = [&]() { ClearLocalTotpStorage(v.host_ctx, uuid, puid, v.user_id.c_str(), c); };

  bool start = false;
  // An ordered reset comes before everything else and skips reading the stored configuration. The
  // records go even when codes are disabled, although no header is sent then.
  if (v.reset_totp_config == 1) {
    core_log(CORE_LOG_DEBUG, "Clear TOTP config for user {%s}", puid);
    clear_records();
    start = true;
  } else if (v.is_totp_enabled == 1) {
    const char* kind_name = get_authenticator_name_from_enum(v.authenticated_with);
    // Has to match the name the configuration was stored under: the kind's own name for a
    // passwordless login, otherwise "Password". A passwordless kind without a name also falls back
    // to "Password".
    const char* auth_name =
        v.chlng_auth_type == CORE_CHLNG_AUTH_PASSWORDLESS && kind_name ? kind_name : "Password";
    core_log(CORE_LOG_DEBUG, "Fetching totpseed");
    const std::string name = core_record_name(uuid, puid, STORAGE_TAG_TOTP_CONFIG, auth_name);
    core_secret_t stored;
    bool found = core_record_fetch(ref, name, 0, &stored);
    if (!found) {
      // The older record without an authenticator name moves to the named one.
      const std::string old_name = core_record_name(uuid, puid, STORAGE_TAG_TOTP_CONFIG);
      found = core_record_fetch(ref, old_name, 0, &stored);
      // Moves the old record once: the bare name is cleared, the text is stored unchanged under
      // the new name, and the activated type is saved beside it. Later logins then find the named
      // record at the first fetch.
      if (found) {
        core_record_clear(ref, old_name);
        core_record_store(ref, name, stored.c_str(), 0);
        FetchClearSaveUserActivatedAuthType(ctx, CORE_AUTH_TYPE_SAVE, nullptr, nullptr);
      }
    }
    core_secret_t config;
    bool have_config = false;
    // Absent and unreadable configurations end the same way: the leftovers are cleared and, with
    // no configuration in hand, registration starts.
    if (!found) {
      core_log(CORE_LOG_DEBUG, "TOTP enabled but NULL config, proceeding to reset");
      clear_records();
    } else {
      core_log(CORE_LOG_DEBUG, "TOTP fetched config - {%s}", CORE_LOG_MASK);
      have_config = decrypt_totp_config(ctx, v, stored.value, &config);
      if (!have_config) {
        core_log(CORE_LOG_DEBUG, "TOTP enabled but failed to read config, proceeding to reset");
        clear_records();
      }
    }
    if (have_config) {
      core_log(CORE_LOG_DEBUG, "User already registered for TOTP, no need to start registration again.");
      json_holder_t doc(json_tokener_parse(config.c_str()));
      // The stamp may be stored under either key; the long one is preferred.
      json_object* stamp = lifecycle::member_of(doc.obj, "modifiedTimeStamp");
      if (!stamp) stamp = lifecycle::member_of(doc.obj, "mts");
      // Only a stamp that json-c parsed as a double is compared, so 5.0 takes part but 5 does not.
      // A missing stamp, or one of another type, leaves the configuration in place.
      if (stamp && json_object_is_type(stamp, json_type_double) &&
          json_object_get_double(stamp) != v.totp_modified_ts) {
        core_log(CORE_LOG_DEBUG, "Clearing TOTP config for user {%s} before re-reg", puid);
        clear_records();
      } else {
        // A configuration that stays in use gets its attempt counter reset by the engine, if that
        // hook is installed.
        if (const auto reset = core_engine_hooks()->reset_totp_attempts) {
          reset(c.pfnFetchData, c.pfnStoreData, v.host_ctx, uuid, puid);
        }
      }
    } else {
      start = true;
    }
  } else {
    core_log(CORE_LOG_DEBUG, "TOTP disabled for Agent{%s}, disabling TOTP for user{%s}", v.app_id.c_str(), puid);
    core_log(CORE_LOG_DEBUG, "Generating Key for totpseed");
    core_log(CORE_LOG_DEBUG, "Fetching totpseed");
    core_secret_t old;
    if (core_record_fetch(ref, core_record_name(uuid, puid, STORAGE_TAG_TOTP_CONFIG), 0, &old)) clear_records();
    start = true;
  }

  // With codes disabled the answer is "no header" whatever happened above, so those branches
  // matter only for the records they clear.
  if (v.is_totp_enabled != 1) return -1;
  // An expired password overrides the decision with "false", even after a reset that cleared the
  // records.
  if (v.password_expired == 118) {
    core_log(CORE_LOG_DEBUG, "Do not initiate TOTP registration process as password is expired");
    core_log(CORE_LOG_DEBUG, "Not starting user's TOTP registration process");
    return 0;
  }
  core_log(CORE_LOG_DEBUG, start ? "Starting user's TOTP registration process" : "Not starting user's TOTP registration process");
  return start ? 1 : 0;
}

// NULL for any other state, which the event then carries as a JSON null.
const char* workflow_event_name(int state) {
  switch (state) {
    case 1: return "FirstTimeUserActivation";
    case 2: return "AdditionalDeviceActivation";
    case 3: return "ForgotCredentials";
    case 4: return "NormalLogin";
    default: return nullptr;
  }
}

// "authenticated_with" of the authentication event; NULL for a kind without a name.
const char* authenticated_with_name(int authenticated_with, const char* platform, int is_ad_user) {
  // Letter case is ignored, and an unknown platform counts as not Android, so kind 1 then becomes
  // "TouchID".
  const bool android = platform && strcasecmp(platform, "android") == 0;
  switch (authenticated_with) {
    case 1: return android ? "Android Biometric" : "TouchID";
    case 2: return android ? "Android Biometric" : "FaceID";
    case 3: return "Pattern";
    // The directory flag changes the name of this kind only.
    case 4: return is_ad_user == 1 ? "AD Password" : "Password";
    case 9: return "DeviceLDA";
    case 11: return "IDVServerBiometric";
    default: return nullptr;
  }
}

json_object* sdk_logs(const login_view_t& v) {
  return core_login_events(v.inactive_user_state, v.authenticated_with, v.has_platform ? v.platform.c_str() : nullptr,
                           v.is_ad_user);
}

// A stored mutual-TLS record that can be used as it is: its Base64 packet, else empty.
bool usable_mtls_record(core_ctx_t* ctx, const login_view_t& v, std::string* signed_cert) {
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  core_secret_t stored;
  const std::string name = core_record_name(v.app_uuid.c_str(), v.primary_user_id.c_str(),
                                            STORAGE_TAG_MTLS_P12_CERT_DATA);
  bool usable = false;
  if (core_record_fetch(ref, name, 2, &stored)) {
    json_holder_t doc(json_tokener_parse(stored.c_str()));
    if (doc.obj && json_object_is_type(doc.obj, json_type_object)) {
      json_object* size = lifecycle::member_of(doc.obj, "mtls_key_size");
      // A record without a size counts as 2048, so it stays usable as long as the context also
      // asks for 2048.
      const int stored_size = size ? json_object_get_int(size) : 2048;
      const char* not_before = lifecycle::text_member(doc.obj, "cert_notbefore");
      const char* not_after = lifecycle::text_member(doc.obj, "cert_notafter");
      const bool signing_ts = lifecycle::member_of(doc.obj, "mtls_cert_signing_ts") != nullptr;
      const char* cert = lifecycle::text_member(doc.obj, "signed_cert");
      // The checks run from the key size to the dates and then the certificate. Only a record that
      // passes all of them sets the result, so a record that is not valid JSON or lacks a member
      // also ends as unusable.
      if (stored_size != v.mtls_key_size) {
        core_log(CORE_LOG_DEBUG, "mTLS certifcate key mismatch (%d)|(%d)", stored_size, v.mtls_key_size);
      } else if (!not_before || !not_after || !signing_ts) {
        core_log(CORE_LOG_DEBUG, "mTLS certifcate expired");
      } else if (rsa_check_cert_expiry(not_before, not_after) == 0 && cert && *cert) {
        *signed_cert = cert;
        usable = true;
      }
    }
  }
  // An unusable record is removed at once, so the next login does not check it again. The call is
  // also made when no record was found.
  if (!usable) ClearLocalMTLSStorage(ctx);
  return usable;
}

// A request path the gateway named must be a plain path.
failure_t user_session_path(const login_view_t& v, std::string* path) {
  *path = kUserSessionPath;
  // The default path stays unless the gateway named a non-empty one. A named path that is refused
  // fails the request; it does not fall back to the default.
  if (!v.has_uri || v.uri.empty()) return {};
  char* checked = nullptr;
  const int rc = core_check_gateway_path(v.uri.c_str(), &checked);
  if (rc != 0) return {kOpMessage, rc};
  *path = checked;
  std::free(checked);
  return {};
}

// "HASHF": the digests this client supports, as a bracketed list.
failure_t add_digest_list_header(http_message_t* message) {
  char* digests = nullptr;
  int rc = digest_supported_list(",", &digests);
  if (rc != 0) {
    std::free(digests);
    return {kOpDigestList, rc};
  }
  // An empty list is an error of its own, since "[]" would tell the gateway that no digest is
  // supported.
  if (!digests || !*digests) {
    std::free(digests);
    return {kOpBody, kErrEmptyDigestList};
  }
  // A list "A,B" is sent as "[A,B]".
  const std::string hashf = std::string("[") + digests + "]";
  std::free(digests);
  if ((rc = lifecycle::add_header(message, "HASHF", hashf.c_str())) != 0) return {kOpHeaders, rc};
  return {};
}

// The push token of the device, when the host has one ("DEVICE-TOKEN", and "PNS-TYPE" when the
// token is a JSON record naming its service).
failure_t add_device_token_headers(const login_view_t& v, http_message_t* message) {
  // A host without push support is normal: the headers are left out and the request goes on. The
  // same holds when the callback gives no token.
  if (!v.callbacks.pfnGetDeviceToken) {
    core_log(CORE_LOG_NOTIFY, "Get Device token callback NULL");
    return {};
  }
  core_log(CORE_LOG_NOTIFY, "Invoking - Get Device Token");
  char* token_text = nullptr;
  // The host's code runs next, and it must not be entered with the context's lock held.
  core_ctx_assert_unlocked();
  v.callbacks.pfnGetDeviceToken(&token_text, v.host_ctx);
  core_log(CORE_LOG_NOTIFY, "Returned - Get Device Token (%s)", token_text ? CORE_LOG_MASK : "NULL");
  if (!token_text) return {};
  std::string token = token_text;
  std::string pns_type;
  bool has_pns = false;
  json_holder_t doc(json_tokener_parse(token_text));
  // Only a JSON object is taken apart: {"deviceToken":"t1","pnsType":"p1"} sends t1 and p1 in two
  // headers. A token such as 123 also parses as JSON but is no object, so it is sent as it is, as
  // is an object without "deviceToken".
  if (doc.obj && json_object_is_type(doc.obj, json_type_object)) {
    const char* device_token = lifecycle::text_member(doc.obj, "deviceToken");
    const char* pns = lifecycle::text_member(doc.obj, "pnsType");
    if (device_token) token = device_token;
    if (pns) {
      pns_type = pns;
      has_pns = true;
    }
  }
  core_free_secret(&token_text);
  int rc = lifecycle::add_header(message, "DEVICE-TOKEN", token.c_str());
  if (rc == 0 && has_pns) rc = lifecycle::add_header(message, "PNS-TYPE", pns_type.c_str());
  // The copy must last until the header has been added; it is wiped on success and on failure
  // alike.
  OPENSSL_cleanse(&token[0], token.size());
  if (rc != 0) return {kOpHeaders, rc};
  return {};
}

// The request line, the standard headers and the login's own headers.
failure_t build_request_head(core_ctx_t* ctx, const login_view_t& v, http_message_t** message) {
  std::string path;
  // The path is checked before a message exists, so a refused path fails with nothing built.
  failure_t f = user_session_path(v, &path);
  if (f.error != 0) return f;
  int rc = format_http_header_request(ctx, path.c_str(), v.host.c_str(), static_cast<int>(v.port),
                                      CORE_HTTP_METHOD_POST, message, 0);
  if (rc != 0) return {kOpMessage, rc};
  if ((f = add_digest_list_header(*message)).error != 0) return f;
  if ((f = add_device_token_headers(v, *message)).error != 0) return f;
  // Only version 1 is named "V1"; every other value, including 0 for no secondary session, goes
  // out as "V6".
  if ((rc = lifecycle::add_header(*message, "ZAVRID-VERSION", v.zavrid_ver == 1 ? "V1" : "V6")) != 0) {
    return {kOpHeaders, rc};
  }
  if ((rc = intern_add_zavrid_meta_headers(ctx, *message)) != 0) return {kOpHeaders, rc};
  // Called last because it can clear or move stored records, so a failure in an earlier header
  // leaves them alone. A result of -1 adds no header, which is not the same as sending "false".
  const int generate_seed = totp_decision(ctx, v);
  if (generate_seed >= 0 &&
      (rc = lifecycle::add_header(*message, "GENERATE_SEED", generate_seed == 1 ? "true" : "false")) != 0) {
    return {kOpHeaders, rc};
  }
  return {};
}

// The user data closed for the gateway (or the stored marker when secure storage took it) with
// the members that go with it.
failure_t add_user_data_members(core_ctx_t* ctx, const login_view_t& v, json_object* body) {
  // With nothing pending, none of the members below appear in the body, not even the user id or
  // the timestamp.
  if (v.user_data_pending != 1) return {};
  {
    core_ctx_lock_t guard(ctx);
    // The flag drops before the encryption is tried, so it stays 0 even if the encryption then
    // fails. The view keeps the old value, so this step goes on.
    core_engine_set_value(ctx, CORE_ENGINE_USER_DATA_PENDING, 0);
  }
  char* encrypted = nullptr;
  const auto encrypt = core_engine_hooks()->encrypt_user_data;
  const int rc = encrypt ? encrypt(ctx, &encrypted) : CTX_ERR_NO_CONTEXT;
  // A missing hook gives the no-context error, and a success without any text is reported as lack
  // of memory, so the failure always carries a non-zero error.
  if (rc != 0 || !encrypted) {
    core_free_secret(&encrypted);
    return {kOpBody, rc != 0 ? rc : CORE_ERR_NO_MEMORY};
  }
  bool stored = false;
  // Secure storage is tried only where the device has it. If it refuses the data, the request
  // still succeeds and carries the encrypted text itself.
  if (v.secure_storage_available) {
    core_log(CORE_LOG_DEBUG, "EX-Storing user crdata");
    uint16_t operation = 0;
    if (core_store_user_zavrid(ctx, encrypted, &operation) == 0) {
      stored = true;
      // A short lock for one field, taken after the storage call has returned.
      core_ctx_lock_t guard(ctx);
      ctx->is_secure_storage = 1;
    }
  }
  char stamp[64] = {0};
  getCurrentTime(stamp, sizeof(stamp));
  // Tells the gateway how to read "user_data": true means the marker stands there, false the
  // encrypted text.
  json_object_object_add(body, "is_secure_storage", json_object_new_boolean(stored ? 1 : 0));
  json_object_object_add(body, "user_data",
                         lifecycle::user_data_list(v.user_data_chlng_text.c_str(), v.user_data_chlng_idx,
                                                   stored ? kStoredOnDevice : encrypted));
  if (v.has_user_id) json_object_object_add(body, "user_id", json_object_new_string(v.user_id.c_str()));
  json_object_object_add(body, "timestamp", json_object_new_string(stamp));
  json_object_object_add(body, "version", json_object_new_string(coreGetSdkVersion()));
  if (v.has_spec) {
    json_object_object_add(body, "zavrid_cipher_spec", json_object_new_string(v.zavrid_cipher_spec.c_str()));
  }
  if (v.has_salt) {
    json_object_object_add(body, "zavrid_cipher_salt", json_object_new_string(v.zavrid_cipher_salt.c_str()));
  }
  core_free_secret(&encrypted);
  core_ctx_lock_t guard(ctx);
  // Reached only when the members have been added. After an encryption failure the function has
  // returned earlier and the context keeps its user data.
  core_free_secret(&ctx->user_data);
  return {};
}

// A certificate of the user for mutual TLS: the stored one when it can serve as it is, else a new
// key whose signing request goes in the body. The context keeps what the reply completes.
void prepare_mtls_certificate(core_ctx_t* ctx, const login_view_t& v, json_object* body) {
  if (v.is_access_server_enabled != 1) {
    core_log(CORE_LOG_DEBUG, "Access server is disabled");
    return;
  }
  // Each of these early returns leaves the context's present certificate as it was and adds
  // nothing to the body.
  if (!v.has_platform || !v.callbacks.pfnFetchData) return;
  core_mtls_cert_t* cert = static_cast<core_mtls_cert_t*>(std::calloc(1, sizeof(core_mtls_cert_t)));
  if (!cert) return;
  std::string stored;
  // The stored certificate is looked at only in a normal login, state 4. In other states the check
  // is skipped, along with the removal it does, and a new key is made.
  const bool usable = v.inactive_user_state == 4 && usable_mtls_record(ctx, v, &stored);
  if (usable) {
    core_log(CORE_LOG_DEBUG, "MTLS cert found in local store");
    // Still the Base64 packet from the record, not yet opened here.
    cert->client_p12 = core_strdup(stored.c_str());
    OPENSSL_cleanse(&stored[0], stored.size());
  } else {
    core_log(CORE_LOG_DEBUG, "MTLS cert not found in local store, generating CSR for new cert");
    char* key_pem = nullptr;
    char* csr_pem = nullptr;
    int key_len = 0;
    int csr_len = 0;
    // The key made since the login began, else one made now.
    EVP_PKEY* ahead = core_mtls_key_ahead_take(ctx, v.mtls_key_size);
    const int generated =
        ahead ? rsa_certify_key(ahead, v.primary_user_id.c_str(), &key_pem, &key_len, &csr_pem, &csr_len, nullptr,
                                nullptr, 1, v.mtls_cert_expiry_days)
              : rsa_generate_key(v.primary_user_id.c_str(), &key_pem, &key_len, &csr_pem, &csr_len, nullptr, nullptr,
                                 1, v.mtls_key_size, v.mtls_cert_expiry_days);
    // The key is still owned here after the certifying call, and OpenSSL accepts NULL for the
    // other case.
    EVP_PKEY_free(ahead);
    if (generated == 0 && key_pem && csr_pem) {
      // The private key moves into the certificate and stays on the device; clearing the pointer
      // turns the release below into one of NULL. Only the signing request is sent.
      cert->private_key = key_pem;
      key_pem = nullptr;
      json_object_object_add(body, "mtls_csr_info", json_object_new_string(csr_pem));
    } else {
      // A generation error does not fail the login: the request goes without "mtls_csr_info", and
      // the certificate kept below is empty.
      core_log(CORE_LOG_DEBUG, "MTLS CSR generation error - %d", generated);
    }
    core_free_secret(&key_pem);
    std::free(csr_pem);
  }
  core_ctx_lock_t guard(ctx);
  // The old certificate and its secrets are freed under the same lock that installs the new one,
  // so another holder of the lock does not meet a freed pointer.
  if (ctx->mtls_cert) {
    core_free_secret(&ctx->mtls_cert->private_key);
    core_free_secret(&ctx->mtls_cert->client_p12);
    std::free(ctx->mtls_cert);
  }
  ctx->mtls_cert = cert;
}

// The user's secret entropy and activated authenticator, for later logins on this device.
void keep_user_token_for_device(core_ctx_t* ctx, const login_view_t& v) {
  // The token is stored only for a login with an authentication type and a host that can store.
  // The activated type below is saved in either case, and neither result can fail the request.
  if (v.chlng_auth_type != 0 && v.callbacks.pfnStoreData) {
    std::string token;
    bool has_token = false;
    {
      // The token is copied under the lock so that the host's store can be called without it.
      core_ctx_lock_t guard(ctx);
      has_token = core_copy_text(ctx->user_token, &token);
    }
    if (has_token) {
      core_record_store(core_ctx_store_ref(ctx),
                        core_record_name(v.app_uuid.c_str(), v.primary_user_id.c_str(), STORAGE_TAG_USER_TOKEN),
                        token.c_str(), 2);
      OPENSSL_cleanse(&token[0], token.size());
    }
  }
  FetchClearSaveUserActivatedAuthType(ctx, CORE_AUTH_TYPE_SAVE, nullptr, nullptr);
}

// The body: user data, SIM-binding token, the login's events and the certificate request.
failure_t build_request_body(core_ctx_t* ctx, const login_view_t& v, json_object* body) {
  // The only step of the body that can fail, so it runs first; on failure no certificate is made
  // and nothing is stored for the device.
  const failure_t f = add_user_data_members(ctx, v, body);
  if (f.error != 0) return f;
  // Both conditions must hold. Flags of 0x03 have the bit and 0x05 do not, and the state has to be
  // 7. A missing token still sends the member, as "NO_TOKEN", so the gateway can tell that case
  // from no SIM binding.
  if ((v.sb_flags & 0x02) && v.sim_binding_state == 7) {
    if (!v.has_sim_token) core_log(CORE_LOG_REQRESP, "SB token NOT found or invalid");
    json_object_object_add(body, "sb_token",
                           json_object_new_string(v.has_sim_token ? v.sim_binding_token.c_str() : "NO_TOKEN"));
  }
  // The value is itself an object with an "sdk_logs" array, so the name appears twice:
  // "sdk_logs":{"sdk_logs":[...]}.
  json_object_object_add(body, "sdk_logs", sdk_logs(v));
  prepare_mtls_certificate(ctx, v, body);
  keep_user_token_for_device(ctx, v);
  return {};
}

// A failed request is reported to the host while the login is still the primary flow.
void report_user_session_failure(core_ctx_t* ctx, const failure_t& f) {
  core_log(CORE_LOG_DEBUG, "User session request failed, operation - %d, error - %d", f.operation, f.error);
  core_status_target_t target = core_status_target(ctx, true);
  bool primary = false;
  {
    core_ctx_lock_t guard(ctx);
    // Read afresh, because the flow may have ended or the context been destroyed since the view
    // was taken; the host then hears nothing.
    primary = ctx->core_state == CORE_CTX_STATE_PRIMARY && !ctx->destroyed;
  }
  // Delivered with the lock released, since this leads into the host's status handler.
  if (primary) {
    core_status_deliver(target,
                        core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_CHECK_CHALLENGE, f.operation, f.error), 6,
                        nullptr);
  }
}

}  // namespace

json_object* core_login_events(int workflow_state, int authenticated_with, const char* platform, int is_ad_user) {
  json_object* entries = json_object_new_array();
  // Builds one array item from the inside out, each part becoming the property of the one around
  // it, so releasing the final object frees all. State 4 gives
  // {"tag":"user_workflow","details":[{"event_name":"workflow","events":[{"name":"NormalLogin"}]}]}.
  auto entry = [&](const char* tag, const char* event_name, const char* key, json_object* value) {
    json_object* event = json_object_new_object();
    json_object_object_add(event, key, value);
    json_object* events = json_object_new_array();
    json_object_array_add(events, event);
    json_object* detail = json_object_new_object();
    json_object_object_add(detail, "event_name", json_object_new_string(event_name));
    json_object_object_add(detail, "events", events);
    json_object* details = json_object_new_array();
    json_object_array_add(details, detail);
    json_object* item = json_object_new_object();
    json_object_object_add(item, "tag", json_object_new_string(tag));
    json_object_object_add(item, "details", details);
    json_object_array_add(entries, item);
  };
  // Two zero arguments leave the array empty, but the object with its "sdk_logs" member is
  // returned all the same.
  if (workflow_state != 0) {
    // A state the engine never sets names no workflow.
    const char* name = workflow_event_name(workflow_state);
    entry("user_workflow", "workflow", "name", name ? json_object_new_string(name) : nullptr);
  }
  if (authenticated_with != 0) {
    const char* name = authenticated_with_name(authenticated_with, platform, is_ad_user);
    entry("chlng_auth", "authentication", "authenticated_with", name ? json_object_new_string(name) : nullptr);
  }
  json_object* logs = json_object_new_object();
  json_object_object_add(logs, "sdk_logs", entries);
  return logs;
}

int create_user_session_request(core_ctx_t* ctx) {
  if (!ctx) return -1;
  http_message_t* message = nullptr;
  core_queued_request_t* record = nullptr;
  // The single way out on failure: it releases the message and the record, whichever exist by
  // then, reports the failure and gives -1. Both pointers start as NULL so that it can be called
  // at any step.
  auto fail = [&](const failure_t& f) {
    free_http_message(&message);
    core_free_queued_request(&record);
    report_user_session_failure(ctx, f);
    return -1;
  };

  // Taken once, so headers and body describe the same moment of the login even if the context
  // changes meanwhile.
  const login_view_t v = take_view(ctx);
  // The head comes before the body, so a bad path or header stops the attempt while the user data
  // is still pending and no key has been generated.
  failure_t f = build_request_head(ctx, v, &message);
  if (f.error != 0) return fail(f);
  json_holder_t body(json_object_new_object());
  if (!body.obj) return fail({kOpBody, CORE_ERR_NO_MEMORY});
  if ((f = build_request_body(ctx, v, body.obj)).error != 0) return fail(f);

  {
    std::string text = lifecycle::json_text(body.obj);
    const int rc = add_body(message, text.data(), text.size());
    // The serialised body can hold the user's data and tokens, so it is wiped before the result of
    // add_body is looked at.
    OPENSSL_cleanse(&text[0], text.size());
    if (rc != 0) return fail({kOpBody, rc});
  }
  int rc = lifecycle::make_request_record(ctx, message, CORE_API_CHECK_CHALLENGE, &record);
  // Lack of memory is reported as a body failure (26) and any other error as a serialising one
  // (58).
  if (rc != 0) return fail({rc == CORE_ERR_NO_MEMORY ? kOpBody : kOpSerialise, rc});
  // The record is what gets sent, so the message is no longer needed. A later failure may call the
  // release again through fail, which takes the same pointer's address.
  free_http_message(&message);
  // Both handlers must be in place before sending: the first receives the reply, the second is for
  // a record flushed without one.
  record->resp_handler = handle_create_user_session_response;
  record->cleanup_handler = handle_flush_cleanup_cb;

  // A pooled channel of the user session, or a new one.
  int operation = 0;
  // On failure the record is still freed here, by fail, and the operation code comes from the
  // sending step. After success this function no longer touches the record, and the outcome
  // arrives through the response handler.
  rc = lifecycle::send_on_user_session(ctx, record, &operation);
  if (rc != 0) return fail({operation, rc});
  return 0;
}

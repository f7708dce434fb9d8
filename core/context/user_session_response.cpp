// The answer to the user-session request: the user session is set up, the context switches to it
// and the login's outcome is reported as status type 6.
//
// The payload of the report (core_status_payload_t): services, flag byte and numbers B and C
// as for every session summary; status code and message of the last challenge reply; text_1 the
// client certificate (Base64 PKCS#12), text_2 the user settings (with "PASS_EXP_TS"), text_3 the
// configuration, text_4 the token JSON without "refresh_token", text_5 the SDK user settings.
#include <openssl/crypto.h>
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/context/status_payload.h"
#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/engine_hooks.h"
#include "core/context/lifecycle_hooks.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/privacy_scope.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "core/context/request_log.h"
#include "core/context/request_path.h"
#include "core/context/server_push.h"
#include "core/context/session_end.h"
#include "core/context/session_records.h"
#include "core/context/session_services.h"
#include "core/context/session_timeout.h"
#include "core/context/status_report.h"
#include "core/context/user_records.h"
#include "core/context/user_session.h"
#include "base/crypto/crypto_pkcs12.h"
#include "base/crypto/crypto_settings.h"
#include "base/crypto/storage_keys.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "vunt/vunt.h"

using lifecycle::json_holder_t;
using lifecycle::keep_privacy_key;
using lifecycle::member_of;
using lifecycle::text_member;

namespace {

// The kOp values name the step that failed and the kErr values the reason. Both travel in
// failure_t and are folded into the error word by core_generate_error, so changing a number
// changes what the host is told.
enum {
  kOpJson = 6,
  kOpStatus = 21,
  kOpTicket = 47,
  kOpTunnelConfig = 48,
  kOpNonTunnelConfig = 50,
  kOpResponse = 93,
  kErrJson = 133,
  kErrNoVuntConfig = 134,
  kErrNoTicket = 147,
  kErrTicketText = 160,
};

// 24 * 60 * 60 * 1000. The long long type keeps days * kDayMs in 64-bit arithmetic.
const long long kDayMs = 86400000LL;

// An error of 0 means success whatever the operation holds: the handler sets kOpStatus on its
// success path too, so test error and never operation.
struct failure_t {
  int layer = CORE_ERR_LAYER_CORE;
  int operation = 0;
  int error = 0;
};

// Wall-clock time in milliseconds, the unit of the expiry stamp it is compared with: 1700000000 s
// and 250000000 ns give 1700000000250. If the clock can't be read, ts stays zeroed and the result
// is 0, which the caller rejects.
long long now_ms() {
  struct timespec ts = {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The user settings with "PASS_EXP_TS" when the context holds a password-expiry time.
std::string user_settings_with_expiry(core_ctx_t* ctx, const char* settings) {
  std::string expiry;
  bool has_expiry = false;
  bool expired = false;
  {
    // Both values are copied under one lock so that they belong together; the JSON work below then
    // runs without holding it.
    core_ctx_lock_t guard(ctx);
    has_expiry = core_copy_text(ctx->password_expiry_ts, &expiry);
    expired = ctx->password_expired_status == 118;
  }
  // Without an expiry time the settings go back unchanged, with no "PASS_EXP_TS" key. Once past
  // this point and parsed, they get the key in every case, if only with an empty text.
  if (!has_expiry) return settings;
  json_holder_t doc(json_tokener_parse(settings));
  if (!doc.obj || !json_object_is_type(doc.obj, json_type_object)) {
    core_log(CORE_LOG_WARN, "User setting parsing failed");
    return settings;
  }
  std::string value;
  json_object* days_value = member_of(doc.obj, "PASS_EXP_INFO_DAYS");
  // A missing "PASS_EXP_INFO_DAYS" counts as 0 days, which leaves the value empty.
  const long long days = days_value ? json_object_get_int64(days_value) : 0;
  char* end = nullptr;
  errno = 0;
  const long long stamp = std::strtoll(expiry.c_str(), &end, 10);
  const long long now = now_ms();
  // The stamp is passed on only inside the notice window. With 5 days the window is 432000000 ms:
  // an expiry 3 days away (259200000) is sent, one 6 days away (518400000) gives an empty value. A
  // stamp already in the past gives a negative difference and is sent too, unless the expired
  // status is set.
  if (!expired && days >= 1) {
    // end still at the start of the text means that strtoll found no digits.
    if (now <= 0 || stamp <= 0 || end == expiry.c_str()) {
      core_log(CORE_LOG_DEBUG, "Epochs invalid");
    } else if (stamp - now <= days * kDayMs) {
      value = expiry;
    }
  }
  // An existing "PASS_EXP_TS" from the gateway is replaced. The document takes ownership of the
  // new string object.
  json_object_object_add(doc.obj, "PASS_EXP_TS", json_object_new_string(value.c_str()));
  return lifecycle::json_text(doc.obj);
}

// "sdk_user_settings" into the context.
void read_sdk_user_settings(core_ctx_t* ctx, const char* text) {
  if (!text || !*text) {
    core_log(CORE_LOG_DEBUG, "No sdk settings configured at user level");
    return;
  }
  // The text is parsed before the lock is taken, so malformed settings leave the context
  // untouched.
  json_holder_t doc(json_tokener_parse(text));
  if (!doc.obj || !json_object_is_type(doc.obj, json_type_object)) {
    core_log(CORE_LOG_DEBUG, "Invalid sdk settings json format");
    return;
  }
  core_ctx_lock_t guard(ctx);
  json_object* retries = member_of(doc.obj, "stepup_retries");
  if (retries && json_object_is_type(retries, json_type_object)) {
    // The new list is collected first and the old one released afterwards. If "stepup_retries" is
    // absent or not an object, the old list stays.
    std::vector<core_stepup_retry_t*> list;
    json_object_object_foreach(retries, key, value) {
      core_stepup_retry_t* entry = static_cast<core_stepup_retry_t*>(std::calloc(1, sizeof(core_stepup_retry_t)));
      // When memory runs out, the entries gathered so far are still installed.
      if (!entry) break;
      entry->name = core_strdup(key);
      entry->retries = json_object_get_int(value);
      list.push_back(entry);
    }
    if (ctx->stepup_retries) {
      // The walk relies on the null pointer that ends the array; each entry owns its name.
      for (core_stepup_retry_t** p = ctx->stepup_retries; *p; ++p) {
        std::free((*p)->name);
        std::free(*p);
      }
      std::free(ctx->stepup_retries);
      ctx->stepup_retries = nullptr;
    }
    // One slot more than there are entries, zeroed by calloc, supplies the closing null: 2 entries
    // take 3 pointers. An empty object therefore yields a list holding just the terminator.
    ctx->stepup_retries = static_cast<core_stepup_retry_t**>(std::calloc(list.size() + 1, sizeof(core_stepup_retry_t*)));
    for (size_t i = 0; i < list.size(); ++i) {
      if (ctx->stepup_retries) {
        ctx->stepup_retries[i] = list[i];
      } else {
        // Without the array nothing else owns the entries, so they are released here and the
        // context is left with no list.
        std::free(list[i]->name);
        std::free(list[i]);
      }
    }
  }
  const char* signing = text_member(doc.obj, "enable_data_digning");
  // Only the text "false", in any case, changes the flag; any other value or a missing member
  // leaves it as it was.
  if (signing && strcasecmp(signing, "false") == 0) ctx->data_signing_enabled = 0;
  const char* toggling = text_member(doc.obj, "disable_lda_toggling");
  if (toggling && strcasecmp(toggling, "true") == 0 && !ctx->sdk_chlng_mode) {
    core_engine_set_value(ctx, CORE_ENGINE_LDA_TOGGLE_STATE, 2);
  }
  json_object* level = member_of(doc.obj, "manage_lda_auth_level");
  if (level && json_object_is_type(level, json_type_int)) ctx->manage_lda_auth_level = json_object_get_int(level);
  const char* authenticator = text_member(doc.obj, "manage_lda_authenticator");
  // Like the level above, the authenticator keeps its earlier value when the settings don't
  // mention it.
  if (authenticator) core_replace_text(&ctx->manage_lda_authenticator, authenticator);
}

// Decrypts a stored form (Base64 of a scope-14 packet) into a text.
bool open_stored_certificate(core_ctx_t* ctx, const char* stored, std::string* out) {
  size_t raw_len = 0;
  unsigned char* raw = base64_decode(&raw_len, stored, static_cast<long>(std::strlen(stored)));
  if (!raw || raw_len == 0) {
    std::free(raw);
    return false;
  }
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  // Scope 14 has to match the one build_client_certificate seals with, or stored certificates
  // can't be opened again.
  const int rc = coreDecryptDataPacket(ctx, 14, nullptr, nullptr, raw, static_cast<int32_t>(raw_len), &plain, &plain_len);
  std::free(raw);
  if (rc != 0 || !plain || plain_len <= 0) {
    std::free(plain);
    return false;
  }
  out->assign(reinterpret_cast<char*>(plain), static_cast<size_t>(plain_len));
  // The plain buffer is wiped before it is freed because a PKCS#12 carries the private key. The
  // copy in out is for the caller to wipe, as add_client_certificate does at its end.
  OPENSSL_cleanse(plain, static_cast<size_t>(plain_len));
  std::free(plain);
  return true;
}

// The gateway-signed certificate into a PKCS#12, kept and stored for later logins. The PKCS#12
// text (empty when none was made).
std::string build_client_certificate(core_ctx_t* ctx, json_object* signed_info) {
  // This test comes before the private key is taken out of the context, so an answer without a
  // certificate does not use the key up.
  const char* cert_pem = text_member(signed_info, "signed_cert");
  if (!cert_pem) return "";
  std::vector<std::string> chain_texts;
  json_object* chain = member_of(signed_info, "mtls_ca_cert_chain");
  if (chain && json_object_is_type(chain, json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(chain); ++i) {
      json_object* item = json_object_array_get_idx(chain, i);
      // Entries that are not strings are skipped and don't fail the whole chain.
      if (item && json_object_is_type(item, json_type_string)) chain_texts.emplace_back(json_object_get_string(item));
    }
  }
  std::vector<const char*> chain_list;
  // The list borrows pointers into chain_texts, which must neither change nor go out of scope
  // until the export call has returned. The null pushed afterwards marks its end.
  for (const auto& c : chain_texts) chain_list.push_back(c.c_str());
  chain_list.push_back(nullptr);

  std::string platform, user, app_uuid;
  char* key_pem = nullptr;
  int key_size = 2048;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->platform) platform = ctx->platform;
    if (ctx->primary_user_id) user = ctx->primary_user_id;
    if (ctx->app_uuid) app_uuid = ctx->app_uuid;
    if (ctx->mtls_cert) {
      // The key is moved, not copied: the context loses it and key_pem becomes its owner. It is
      // released after the export whether that succeeds or fails, so another certificate needs a
      // new key in the context.
      key_pem = ctx->mtls_cert->private_key;
      ctx->mtls_cert->private_key = nullptr;
    }
    key_size = ctx->mtls_key_size;
  }
  size_t password_len = 0;
  char* password = core_pkcs12_export_password(&password_len);
  char* p12 = nullptr;
  char* not_before = nullptr;
  char* not_after = nullptr;
  const int rc = export_crt_to_pkcs12(platform.c_str(), password, user.c_str(), key_pem, cert_pem, chain_list.data(),
                                      &p12, &not_before, &not_after);
  // The export password is needed for this one call only and is wiped straight after it.
  if (password) {
    OPENSSL_cleanse(password, password_len);
    std::free(password);
  }
  core_free_secret(&key_pem);
  // All three outputs are released here because a failed export may have set some of them; free
  // accepts null.
  if (rc != 0 || !p12) {
    core_log(CORE_LOG_DEBUG, "MTLS client certificate not built - %d", rc);
    std::free(p12);
    std::free(not_before);
    std::free(not_after);
    return "";
  }
  // The returned text is copied now because p12 itself is handed to the context or released
  // further down.
  std::string certificate = p12;

  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  // Storing is a convenience for later logins. With no store, or when sealing or encoding fails,
  // the certificate is still returned and used for this session.
  if (ref.store) {
    unsigned char* packet = nullptr;
    int32_t packet_len = 0;
    const int sealed = coreEncryptDataPacket(ctx, 14, nullptr, nullptr, reinterpret_cast<const unsigned char*>(p12),
                                             static_cast<int32_t>(std::strlen(p12)), &packet, &packet_len);
    if (sealed != 0 || !packet) {
      core_log(CORE_LOG_DEBUG, "Failed to secure mTLS certificate");
    } else {
      size_t b64_len = 0;
      char* b64 = base64_encode(&b64_len, packet, static_cast<size_t>(packet_len));
      if (!b64) {
        core_log(CORE_LOG_DEBUG, "mTLS certificate encoding failed");
      } else {
        json_holder_t stored(json_object_new_object());
        // Here "signed_cert" holds the sealed PKCS#12 in Base64, not the PEM text that the gateway
        // sends under the same name.
        json_object_object_add(stored.obj, "signed_cert", json_object_new_string(b64));
        json_object_object_add(stored.obj, "cert_notbefore", json_object_new_string(not_before ? not_before : ""));
        json_object_object_add(stored.obj, "cert_notafter", json_object_new_string(not_after ? not_after : ""));
        json_object* signing_ts = member_of(signed_info, "mtls_cert_signing_ts");
        // The timestamp still belongs to signed_info, and adding it hands one reference to the
        // stored object. json_object_get takes that extra reference; without it both documents
        // would release the same object.
        if (signing_ts) json_object_object_add(stored.obj, "mtls_cert_signing_ts", json_object_get(signing_ts));
        json_object_object_add(stored.obj, "mtls_key_size", json_object_new_int(key_size));
        core_record_store(ref, core_record_name(app_uuid.c_str(), user.c_str(), STORAGE_TAG_MTLS_P12_CERT_DATA),
                          lifecycle::json_text(stored.obj).c_str(), 2);
        std::free(b64);
      }
    }
    std::free(packet);
  }
  {
    core_ctx_lock_t guard(ctx);
    // The lock was released during export and storage, so mtls_cert is looked up again. On
    // handover p12 is set to null, which turns the release below into a no-op; otherwise the text
    // is freed there.
    if (ctx->mtls_cert) {
      core_free_secret(&ctx->mtls_cert->client_p12);
      ctx->mtls_cert->client_p12 = p12;
      p12 = nullptr;
    }
  }
  core_free_secret(&p12);
  std::free(not_before);
  std::free(not_after);
  return certificate;
}

// The ticket and the gateway configuration of the user session.
bool read_session(core_ctx_t* ctx, json_object* doc, failure_t* failure) {
  // Records where reading stopped and returns false, so each check can leave with one statement.
  // The layer keeps its default, the core.
  auto fail = [&](int operation, int error) {
    failure->operation = operation;
    failure->error = error;
    return false;
  };
  json_object* ticket = member_of(doc, "session_ticket");
  if (!ticket) return fail(kOpJson, kErrNoTicket);
  // A missing ticket is reported as operation 6 with error 147, while one that is present but
  // empty or not a string gives operation 47 with error 160.
  const char* ticket_text = json_object_is_type(ticket, json_type_string) ? json_object_get_string(ticket) : nullptr;
  if (!ticket_text || !*ticket_text) return fail(kOpTicket, kErrTicketText);
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->secondary_session) ctx->secondary_session = core_session_new();
    if (!ctx->secondary_session) return fail(kOpTicket, CORE_ERR_NO_MEMORY);
    // A secondary session left from an earlier attempt is reused, so its old ticket is cleared
    // before the new one is read into it.
    core_session_ticket_clear(&ctx->secondary_session->ticket);
    const int rc = deserializeSessionTicket(ticket_text, &ctx->secondary_session->ticket);
    if (rc != 0) return fail(kOpTicket, rc);
  }
  json_object* vunt_config = member_of(doc, "vunt_config");
  if (!vunt_config) return fail(kOpJson, kErrNoVuntConfig);

  bool non_tunnel_failed = false;
  const int rc = lifecycle::read_gateway_config(ctx, &core_ctx_t::secondary_session, vunt_config, &non_tunnel_failed);
  // The flag tells which part of the configuration was refused: operation 50 for the non-tunnel
  // part, 48 otherwise, with the same rc as the error.
  if (rc != 0) return fail(non_tunnel_failed ? kOpNonTunnelConfig : kOpTunnelConfig, rc);
  return true;
}

// The user session's privacy keys. Returns the error of a key that could not be kept, else 0.
int keep_user_privacy_keys(core_ctx_t* ctx, json_object* doc) {
  // Both keys are tried even if the first fails. When both fail, the error of "user" replaces that
  // of "session".
  int key_error = 0;
  json_object* keys = member_of(doc, "privacy_keys");
  if (keys && json_object_is_type(keys, json_type_object)) {
    int rc = keep_privacy_key(ctx, keys, "session", &core_ctx_t::user_session_key, &core_ctx_t::user_session_key_len);
    if (rc != 0) key_error = rc;
    rc = keep_privacy_key(ctx, keys, "user", &core_ctx_t::user_key, &core_ctx_t::user_key_len);
    if (rc != 0) key_error = rc;
  }
  return key_error;
}

// This channel carries the answer through the session switch (which removes every other channel)
// and ends afterwards: it was opened before the user session had a ticket of its own.
void detach_answer_channel(vunt_channel_t* channel, core_queued_request_t* record) {
  // The cleaner is taken off the record and the channel alike, because the handler frees the
  // record itself; a cleaner running later would work on freed memory.
  record->cleanup_handler = nullptr;
  vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  vunt_ignore_channel_cleanup(channel);
}

void store_sim_binding_token(core_ctx_t* ctx) {
  bool store_sim_token = false;
  {
    core_ctx_lock_t guard(ctx);
    // The token is saved only when bit 0x02 is set, the state is 7 and a token is present. The
    // values are read under the lock, and the hook runs after its release.
    store_sim_token = (core_engine_value(ctx, CORE_ENGINE_SB_FLAGS) & 0x02) &&
                      core_engine_value(ctx, CORE_ENGINE_SIM_BINDING_STATE) == 7 &&
                      core_engine_text(ctx, CORE_ENGINE_SIM_BINDING_TOKEN);
  }
  if (!store_sim_token) return;
  const auto manage = core_engine_hooks()->manage_sim_binding_token;
  // A missing hook is given an error code merely so that it gets logged; the login goes on in
  // either case.
  const int rc = manage ? manage(ctx, 2, nullptr, nullptr) : CTX_ERR_NO_CONTEXT;
  if (rc != 0) core_log(CORE_LOG_DEBUG, "Failed to save SB token - %d", rc);
}

// The last logged-in user and the device's user list.
void remember_logged_in_user(core_ctx_t* ctx) {
  std::string user_id, primary, app_uuid;
  bool has_user = false, has_primary = false;
  core_callbacks_t callbacks = {};
  void* host = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    has_user = core_copy_text(ctx->user_id, &user_id);
    has_primary = core_copy_text(ctx->primary_user_id, &primary);
    if (ctx->app_uuid) app_uuid = ctx->app_uuid;
    // The callbacks and the host pointer are copied so that the user list can be updated without
    // holding the context lock.
    callbacks = ctx->callbacks;
    host = ctx->app_context;
  }
  core_log(CORE_LOG_NOTIFY, "Updating LLU user");
  if (!has_user) return;
  if (const auto save = core_engine_hooks()->save_last_user) save(ctx, user_id.c_str());
  // A login id other than the primary id takes the primary id's place in the user list.
  if (has_primary && strcasecmp(user_id.c_str(), primary.c_str()) != 0) {
    // The comparison ignores case, so "Bob" and "bob" count as one user and nothing is removed.
    RemoveUserFromUserList(primary.c_str(), app_uuid.c_str(), host, CORE_USER_LIST, callbacks);
  }
  SaveUserInLocalStorage(ctx, CORE_USER_LIST, user_id.c_str());
}

// The login secret stays for the time-based-code registration, which protects its configuration
// with it.
void keep_login_secret(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  if (ctx->encrypted_pass_response) {
    // A password goes to its own slot and any other method to the LDA slot. Flag 0x02 is set for
    // the device method only, so other methods leave a secret without a flag.
    if (ctx->authenticated_with_type == CORE_LDA_PASSWORD) {
      core_free_secret(&ctx->encrypted_login_password);
      ctx->encrypted_login_password = core_strdup(ctx->encrypted_pass_response);
      ctx->auth_flags |= 0x01;
    } else {
      core_free_secret(&ctx->encrypted_login_lda_secret);
      ctx->encrypted_login_lda_secret = core_strdup(ctx->encrypted_pass_response);
      if (ctx->authenticated_with_type == CORE_LDA_DEVICE) ctx->auth_flags |= 0x02;
    }
  }
  // The hook runs after the secret has been copied, and with the context lock still held.
  if (const auto drop_auth_options = core_engine_hooks()->drop_auth_options) drop_auth_options(ctx);
  std::free(ctx->uri);
  ctx->uri = nullptr;
}

// The user's client certificate: a new one signed by the gateway, or the one stored earlier.
void add_client_certificate(core_ctx_t* ctx, json_object* doc, core_status_payload_t* payload) {
  std::string certificate;
  const char* signed_text = text_member(doc, "mtls_signed_cert");
  // "mtls_signed_cert" is a string that itself contains JSON, hence the second parse.
  json_holder_t signed_info(signed_text ? json_tokener_parse(signed_text) : nullptr);
  if (signed_info.obj && text_member(signed_info.obj, "signed_cert")) {
    // If building fails the certificate stays empty: the stored one is tried only when the answer
    // brings no new one.
    certificate = build_client_certificate(ctx, signed_info.obj);
  } else {
    std::string stored;
    {
      core_ctx_lock_t guard(ctx);
      if (ctx->mtls_cert && ctx->mtls_cert->client_p12) stored = ctx->mtls_cert->client_p12;
    }
    if (!stored.empty() && !open_stored_certificate(ctx, stored.c_str(), &certificate)) {
      core_log(CORE_LOG_DEBUG, "Stored mTLS certificate could not be opened");
    }
  }
  if (!certificate.empty()) payload->text_1 = core_strdup(certificate.c_str());
  // Only the presence of each item is logged; the mask stands in for its content.
  core_log(CORE_LOG_REQRESP, "\n\nmTLS info-\nClientSignedCert: {%s}\n\nClientP12: {%s}\n\n",
           signed_info.obj && text_member(signed_info.obj, "signed_cert") ? CORE_LOG_MASK : "Certificate empty",
           certificate.empty() ? "P12 data empty" : CORE_LOG_MASK);
  // The payload has its own copy by now, so this working copy with the private key is wiped before
  // its memory is returned.
  if (!certificate.empty()) OPENSSL_cleanse(&certificate[0], certificate.size());
}

// The access and refresh tokens; the host gets them without the refresh token, which never
// leaves the core.
void take_access_tokens(core_ctx_t* ctx, json_object* doc, core_status_payload_t* payload) {
  json_object* tokens = member_of(doc, "token_response");
  if (!tokens || !json_object_is_type(tokens, json_type_object)) {
    core_log(CORE_LOG_NOTIFY, "Access token info not received in cussn response");
    return;
  }
  const char* access = text_member(tokens, "access_token");
  const char* refresh = text_member(tokens, "refresh_token");
  {
    core_ctx_lock_t guard(ctx);
    // An existing token structure is reused and its old texts are released first. An answer
    // without "token_response" has already returned above and leaves the earlier tokens in place.
    if (ctx->jwt_tokens) {
      core_free_secret(&ctx->jwt_tokens->access_token);
      core_free_secret(&ctx->jwt_tokens->refresh_token);
    } else {
      ctx->jwt_tokens = static_cast<core_jwt_tokens_t*>(std::calloc(1, sizeof(core_jwt_tokens_t)));
    }
    if (ctx->jwt_tokens) {
      ctx->jwt_tokens->access_token = core_strdup(access);
      ctx->jwt_tokens->refresh_token = core_strdup(refresh);
    }
  }
  // Serialising and parsing again gives an independent copy, so deleting the refresh token does
  // not alter the answer document.
  json_holder_t copy(json_tokener_parse(lifecycle::json_text(tokens).c_str()));
  if (copy.obj) {
    json_object_object_del(copy.obj, "refresh_token");
    payload->text_4 = core_strdup(lifecycle::json_text(copy.obj).c_str());
  }
}

// A time-based-code configuration the gateway sent is checked against the seed kept here.
void check_totp_config(core_ctx_t* ctx, json_object* doc) {
  bool totp_enabled = false;
  {
    core_ctx_lock_t guard(ctx);
    totp_enabled = ctx->is_totp_enabled == 1;
  }
  const char* totp = text_member(doc, "totpConfig");
  // The text "null" counts as no configuration, just like a missing or empty one.
  if (!totp_enabled || !totp || !*totp || strcasecmp(totp, "null") == 0) return;
  char* protected_config = nullptr;
  const auto validate = core_engine_hooks()->validate_seed;
  // The configuration is encrypted before it is passed on, so the hook gets the protected form;
  // with no hook the encryption is skipped.
  if (validate && intern_encrypt_secret_data(totp, &protected_config) == 0 && protected_config) {
    validate(ctx, protected_config);
  } else {
    core_free_secret(&protected_config);
  }
}

// The status code and message of the held login reply, and whether the user is a directory user.
void add_login_status(core_ctx_t* ctx, core_status_payload_t* payload) {
  int status = 0;
  char* message = nullptr;
  const auto status_of = core_engine_hooks()->status_from_response;
  if (status_of && status_of(ctx, &status, &message) == 0) {
    payload->status_code = status;
    std::free(payload->message);
    // The payload takes over the message, so its old one is freed first. On the failing branch the
    // message is freed here instead.
    payload->message = message;
  } else {
    std::free(message);
  }
  core_ctx_lock_t guard(ctx);
  payload->is_ad_user = ctx->is_ad_user;
}

// Everything after the session's own records. Returns the error of a privacy key that could not
// be kept (reported with the otherwise successful answer), else 0.
int complete_session(core_ctx_t* ctx, vunt_channel_t* channel, core_queued_request_t* record, json_object* doc,
                     core_status_payload_t* payload) {
  // A key that can't be kept does not stop the setup; its error is carried to the end and
  // returned.
  const int key_error = keep_user_privacy_keys(ctx, doc);

  // These texts point into doc, which the caller must keep alive until this function returns.
  const char* user_settings = text_member(doc, "user_settings");
  const char* sdk_settings = text_member(doc, "sdk_user_settings");
  const char* config = text_member(doc, "config");
  std::string settings_text;
  if (user_settings) settings_text = user_settings_with_expiry(ctx, user_settings);
  read_sdk_user_settings(ctx, sdk_settings);
  {
    core_ctx_lock_t guard(ctx);
    core_replace_text(&ctx->user_role, text_member(doc, "user_role"));
    if (ctx->secondary_session && ctx->primary_session) {
      // The new session inherits the proxy setting from the primary one, and this has to happen
      // while both still exist side by side, before the switch.
      ctx->secondary_session->system_wide_proxy = ctx->primary_session->system_wide_proxy;
    }
  }
  core_run_user_session_created_hooks(ctx);

  // Must come before switch_session, which would otherwise remove this channel while its answer is
  // still being handled.
  detach_answer_channel(channel, record);
  store_sim_binding_token(ctx);
  switch_session(ctx);
  remember_logged_in_user(ctx);
  keep_login_secret(ctx);

  // The summary is filled after the switch, so it is taken from the context as the switch left it.
  lifecycle::fill_session_summary(ctx, payload, false);
  if (user_settings) payload->text_2 = core_strdup(settings_text.c_str());
  if (sdk_settings) payload->text_5 = core_strdup(sdk_settings);
  if (config) payload->text_3 = core_strdup(config);
  add_client_certificate(ctx, doc, payload);
  take_access_tokens(ctx, doc, payload);
  check_totp_config(ctx, doc);
  add_login_status(ctx, payload);

  const int rc = intern_subscribe_for_server_push(ctx, 1);
  // Server push is an extra: a failed subscription is logged and does not turn the login into an
  // error.
  if (rc != 0) core_log(CORE_LOG_DEBUG, "Subscription for server events not queued - %d", rc);
  return key_error;
}

}  // namespace

// Runs whenever the channel has activity and may be called several times for one answer. While
// data is missing it returns early and leaves the record alive; once the answer is complete or has
// failed, it frees the record and reports once.
int handle_create_user_session_response(vunt_channel_t* channel, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  core_ctx_t* ctx = record ? record->ctx : nullptr;
  if (!record || !ctx || !channel) return -1;
  if (core_ctx_is_destroyed(ctx)) {
    // The cleaner is removed before the record is freed, so that closing the channel can't reach
    // it afterwards.
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    core_free_queued_request(&record);
    return -1;
  }
  {
    core_ctx_lock_t guard(ctx);
    core_engine_set_value(ctx, CORE_ENGINE_DISCARD_VERIFYAUTH, 0);
  }
  const long buffered = vunt_channel_read_buffer_length(channel);
  // Nothing has arrived yet, so the record and the handlers stay in place for the next call.
  if (buffered == 0) return 0;

  failure_t failure;
  core_status_payload_t* payload = nullptr;
  bool ok = false;
  long got = -1;
  if (buffered < 0) {
    failure.operation = kOpResponse;
    failure.error = REQ_ERR_NO_CHANNEL;
  } else {
    int return_code = 0;
    long content_length = -1;
    char* body = nullptr;
    int error = 0;
    got = parse_server_response(channel, ctx, &return_code, &content_length, &body, &error);
    if (got < 0 || error == REQ_ERR_SESSION_EXPIRED) {
      // A return code from the server puts the failure in the server layer; without one it is
      // counted as a core error.
      failure.layer = return_code != 0 ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_CORE;
      failure.operation = kOpResponse;
      failure.error = error;
      got = -1;
    } else if (content_length < 0 || got != content_length) {
      // The body is not complete or its length not yet known: with 4096 bytes announced and 1000
      // read, 1000 is returned and nothing is reported.
      return static_cast<int>(got);
    } else {
      if (core_log_enabled(CORE_LOG_REQRESP)) {
        core_log(CORE_LOG_REQRESP, "(%s) in_buf_response_body =========== \n%s",
                 lifecycle::channel_desc(channel).c_str(), core_mask_json_text(body ? body : "").c_str());
      }
      json_holder_t doc(json_tokener_parse(body ? body : ""));
      if (body) {
        // The body holds the session ticket and may hold tokens and keys, so it is wiped once
        // parsed. Setting it to null keeps the common free below from releasing it twice.
        OPENSSL_cleanse(body, std::strlen(body));
        std::free(body);
        body = nullptr;
      }
      if (!doc.obj || !json_object_is_type(doc.obj, json_type_object)) {
        failure.operation = kOpJson;
        failure.error = kErrJson;
      } else if (read_session(ctx, doc.obj, &failure)) {
        // The payload is created only after the ticket and configuration were accepted; earlier
        // failures are reported with a null payload.
        payload = core_new_status_payload();
        if (!payload) {
          failure.operation = kOpStatus;
          failure.error = CORE_ERR_NO_MEMORY;
        } else {
          const int key_error = complete_session(ctx, channel, record, doc.obj, payload);
          // A privacy key error still counts as a finished login: the host receives an error word
          // together with the full payload.
          ok = true;
          failure.operation = kOpStatus;
          failure.error = key_error;
        }
      }
    }
    std::free(body);
  }

  if (!ok) {
    // On success complete_session has already detached the cleaner; on failure it must happen
    // here, before the record is freed.
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    got = -1;
  }
  core_free_queued_request(&record);
  if (failure.error == REQ_ERR_SESSION_EXPIRED) {
    core_free_status_payload(&payload);
    {
      core_ctx_lock_t guard(ctx);
      ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
    }
    // An expired session is ended through the timeout path and no type 6 status is sent. The
    // context is passed by address and must not be used after this call.
    coreTerminateOnSessionTimeout(&ctx);
    return -1;
  }
  const int word = failure.error != 0
                       ? core_generate_error(failure.layer, CORE_API_CHECK_CHALLENGE, failure.operation, failure.error)
                       : 0;
  const core_status_target_t target = core_status_target(ctx, true);
  // The hooks run only for a login without any error, so a privacy key error skips them, as does a
  // host without a status callback.
  if (word == 0 && target.status_cb) core_run_login_complete_hooks(ctx);
  core_status_deliver(target, word, 6, payload);
  core_free_status_payload(&payload);
  if (ok) {
    // The answer's channel has done its work (see complete_session).
    vunt_channel_set_activity_handler(channel, nullptr, nullptr);
    // The activity handler is cleared first because its record is already freed; the shutdown must
    // not lead back into this function.
    vunt_channel_shutdown(channel, 1);
  }
  return static_cast<int>(got);
}

// The challenge engine's records in the host's store.
#include "core/challenge/engine_records.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/context/totp_context.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/privacy_scope.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/storage_keys.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"

namespace {

enum { kErrNoMemory = 26, kErrArgs = 27, kErrNoContext = 48 };

// Scope of the local device authentication data: device and agent keys.
const int kAuthSecretScope = CORE_SCOPE_DEVICE | CORE_SCOPE_AGENT;

// The slot is an optional output naming the step that failed, so callers that need only the error
// number may pass null.
void set_slot(uint16_t* slot, uint16_t value) {
  if (slot) *slot = value;
}

// The error part of a packed error word (data-packet functions report packed words).
int error_of(int packed) {
  uint16_t error = 0;
  core_decode_error(packed, nullptr, nullptr, nullptr, &error);
  return error;
}

// Working copy of what the authenticator-secret functions need from the context. It owns its
// strings, so the encryption and the host's store calls can run after the lock is released.
// has_secret tells a missing secret from one that was copied.
struct auth_context_t {
  core_store_ref_t ref;
  std::string spec;
  std::string salt;
  int secure_class = STORAGE_CLASS_ORDINARY;
  std::string secret;  // encrypted_pass_response
  bool has_secret = false;
};

// The store reference is taken before the guard, as everywhere in these functions, and the
// remaining fields are then copied under one lock so they belong together. A missing cipher spec
// or salt stays an empty string.
auth_context_t take_auth_context(core_ctx_t* ctx) {
  auth_context_t a;
  a.ref = core_ctx_store_ref(ctx);
  core_ctx_lock_t guard(ctx);
  if (ctx->default_cipher_spec) a.spec = ctx->default_cipher_spec;
  if (ctx->default_cipher_salt) a.salt = ctx->default_cipher_salt;
  // Storing and fetching both derive the class here, so a record is asked for under the class it
  // was written with as long as the availability flag has not changed in between.
  a.secure_class = ctx->secure_storage_available == 1 ? STORAGE_CLASS_SECURE : STORAGE_CLASS_ORDINARY;
  a.has_secret = core_copy_text(ctx->encrypted_pass_response, &a.secret);
  return a;
}

// Writes the context's secret in one of two forms, chosen by record_name. The pattern record is
// encrypted with the user's pattern as key input; other records become a data packet under the
// device and agent keys, encoded as base64. fetch_auth_secret has to mirror both forms, so change
// them together.
int store_auth_secret(core_ctx_t* ctx, const std::string& name, const char* record_name, uint16_t* slot,
                      const char* pattern) {
  core_log(CORE_LOG_DEBUG, "Fetching saving device auth info");
  auth_context_t a = take_auth_context(ctx);
  // Checked before anything is encrypted or written, so an existing record stays as it is when the
  // context holds no secret.
  if (!a.has_secret) return CORE_ER_ERR_NO_AUTH_SECRET;
  const auto* secret = reinterpret_cast<const unsigned char*>(a.secret.data());
  const int32_t secret_len = static_cast<int32_t>(a.secret.size());
  char* stored = nullptr;
  int rc = 0;
  if (strcasecmp(record_name, CORE_TOKEN_TAG_PATTERN) != 0) {
    unsigned char* packet = nullptr;
    int32_t packet_len = 0;
    // The packet function answers with a packed word, while callers of this function expect a
    // plain number. The slot therefore records the step and error_of extracts the number.
    const int packed = coreEncryptDataPacket(ctx, kAuthSecretScope, a.spec.c_str(), a.salt.c_str(), secret,
                                             secret_len, &packet, &packet_len);
    if (packed != 0) {
      set_slot(slot, CORE_ER_OP_PACKET_ENCRYPT);
      return error_of(packed);
    }
    // The packet is binary with an explicit length, but the store call takes text, so it is
    // encoded first. The raw packet is released before the result check so that both outcomes free
    // it.
    size_t b64_len = 0;
    stored = base64_encode(&b64_len, packet, static_cast<size_t>(packet_len));
    std::free(packet);
    if (!stored) return 93;
  } else {
    // The pattern is the key input here, so an empty one is refused as well as a null one.
    if (!pattern || !*pattern) return CORE_ER_ERR_NO_PATTERN;
    unsigned char* out = nullptr;
    int32_t out_len = 0;
    // The output is stored directly as text, without the base64 step of the other form; the fetch
    // side likewise passes the stored text straight to the decryption.
    rc = core_encrypt_digest(a.spec.c_str(), reinterpret_cast<const unsigned char*>(pattern),
                             static_cast<int32_t>(std::strlen(pattern)),
                             reinterpret_cast<const unsigned char*>(a.salt.data()), static_cast<int32_t>(a.salt.size()),
                             secret, secret_len, slot, &out, &out_len, 0, 1);
    if (rc != 0) return rc;
    stored = reinterpret_cast<char*>(out);
  }
  // Every store failure is folded into one error number, and the slot is left alone because it
  // names encryption steps only.
  rc = core_record_store(a.ref, name, stored, a.secure_class) == 0 ? 0 : CORE_ER_ERR_AUTH_SECRET_STORE;
  std::free(stored);
  return rc;
}

// Reverses store_auth_secret and hands the plain text to the caller through out. Out is written
// only on full success, so the caller should set it to null beforehand.
int fetch_auth_secret(core_ctx_t* ctx, const std::string& name, const char* record_name, char** out,
                      uint16_t* slot, const char* pattern) {
  core_log(CORE_LOG_DEBUG, "Fetching local device auth info");
  auth_context_t a = take_auth_context(ctx);
  core_secret_t stored;
  // This fetch answers true or false, unlike the protected fetch with its error numbers, so a
  // failure is reported simply as a missing record.
  if (!core_record_fetch(a.ref, name, a.secure_class, &stored)) return CORE_ER_ERR_NO_AUTH_RECORD;
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  if (strcasecmp(record_name, CORE_TOKEN_TAG_PATTERN) == 0) {
    // With no pattern given the call ends with 0 once the record has been found, and out stays
    // untouched. It then tells only that a pattern record exists; a result of 0 does not promise a
    // text.
    if (!pattern) return 0;
    const int rc = core_decrypt_digest(
        a.spec.c_str(), reinterpret_cast<const unsigned char*>(pattern), static_cast<int32_t>(std::strlen(pattern)),
        reinterpret_cast<const unsigned char*>(a.salt.data()), static_cast<int32_t>(a.salt.size()), slot,
        reinterpret_cast<const unsigned char*>(stored.value.data()), static_cast<int32_t>(stored.value.size()),
        &plain, &plain_len, 0, 1);
    if (rc != 0) return rc;
  } else {
    size_t raw_len = 0;
    unsigned char* raw = base64_decode(&raw_len, stored.c_str(), static_cast<long>(stored.value.size()));
    // A decoding that yields zero bytes counts as a failure too. The buffer can be non-null in
    // that case, hence the free before returning.
    if (!raw || raw_len == 0) {
      std::free(raw);
      return 92;
    }
    const int packed = coreDecryptDataPacket(ctx, kAuthSecretScope, a.spec.c_str(), a.salt.c_str(), raw,
                                             static_cast<int32_t>(raw_len), &plain, &plain_len);
    std::free(raw);
    if (packed != 0) {
      set_slot(slot, CORE_ER_OP_PACKET_DECRYPT);
      return error_of(packed);
    }
  }
  // The decrypted buffer is handed over here and must not be freed or read afterwards in this
  // function.
  char* text = take_plain_text(plain, static_cast<size_t>(plain_len));
  if (!text) return kErrNoMemory;
  *out = text;
  return 0;
}

// The authenticators a configuration can name: every one but the gateway's biometrics.
const char* configured_auth_name(int kind) {
  return kind == CORE_LDA_IDV_SERVER_BIOMETRIC ? nullptr : get_authenticator_name_from_enum(kind);
}

}  // namespace

// ---- login id -> primary user id --------------------------------------------------------------

int GetPUIDForLIDEx(pfnFetchData_t fetch, void* app_ctx, const char* app_uuid, const char* login_id, char** out) {
  // Works from a bare fetch callback, so the lookup is possible without a context; GetPUIDForLID
  // is the variant that takes these values from one.
  if (!fetch) return CORE_ER_ERR_NO_STORE_CALLBACK;
  if (!login_id || !out) return kErrArgs;
  const std::string name = core_record_name(app_uuid, login_id, STORAGE_TAG_LOGIN_ID);
  // When no record name can be formed the result is 0 and out is not written, so callers have to
  // check out as well as the result.
  if (name.empty()) return 0;
  // Only the fetch callback and its argument are filled in, which is enough for a read; this
  // reference cannot be used to store.
  core_store_ref_t ref;
  ref.fetch = fetch;
  ref.app_ctx = app_ctx;
  core_secret_t puid;
  // The record layer's own not-found code is translated into the engine's error number; other
  // errors, such as a failed decryption, pass through unchanged.
  const int rc = core_record_fetch_protected(ref, name, STORAGE_CLASS_ORDINARY, &puid);
  if (rc == CORE_RECORD_NOT_FOUND) return CORE_ER_ERR_NOT_FOUND;
  if (rc != 0) return rc;
  *out = core_strdup(puid.c_str());
  return *out ? 0 : kErrNoMemory;
}

// The reference is kept in a local because the pointers passed on point into its strings and must
// stay valid for the whole call.
int GetPUIDForLID(core_ctx_t* ctx, const char* login_id, char** out) {
  if (!ctx) return kErrNoContext;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  return GetPUIDForLIDEx(ref.fetch, ref.app_ctx, ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr, login_id, out);
}

// Writes one record for each known login id and one for the user id itself, all holding the same
// protected user id. A later GetPUIDForLID therefore finds the user by any of these names. With
// two login ids, three records are written.
int SaveLID_PUID_mapping(core_ctx_t* ctx) {
  if (!ctx) return kErrNoContext;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  std::vector<std::string> login_ids;
  {
    // The ids are copied under the lock because the list belongs to the engine state and could be
    // replaced while the host's store callback runs. The list ends with a null pointer.
    core_ctx_lock_t guard(ctx);
    if (ctx->engine->login_ids) {
      for (char** p = ctx->engine->login_ids; *p; ++p) login_ids.emplace_back(*p);
    }
  }
  if (!ref.has_user) return kErrArgs;
  if (!ref.store) return CORE_ER_ERR_NO_STORE_CALLBACK;
  const char* app_uuid = ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr;
  char* protected_puid = nullptr;
  // The user id is protected once and the same text is reused for all records, so it may be freed
  // only after the loop.
  int rc = intern_encrypt_secret_data(ref.user.c_str(), &protected_puid);
  if (rc != 0) return rc;
  // The user's own record goes first, and its failure ends the call before any login id is
  // written. A failure in the loop below is only remembered.
  if (core_record_store(ref, core_record_name(app_uuid, ref.user.c_str(), STORAGE_TAG_LOGIN_ID), protected_puid,
                        STORAGE_CLASS_ORDINARY) != 0) {
    std::free(protected_puid);
    return CORE_ER_ERR_LID_STORE;
  }
  for (const std::string& id : login_ids) {
    if (core_record_store(ref, core_record_name(app_uuid, id.c_str(), STORAGE_TAG_LOGIN_ID), protected_puid,
                          STORAGE_CLASS_ORDINARY) != 0) {
      rc = CORE_ER_ERR_LID_STORE;  // the remaining ids are still stored
    }
  }
  std::free(protected_puid);
  return rc;
}

// ---- tokens and authenticator secrets ------------------------------------------------------------

int FetchOrGenerateToken(core_ctx_t* ctx, char** out, int operation, const char* record_name, uint16_t* slot,
                         const char* pattern) {
  if (!ctx) {
    core_log(CORE_LOG_DEBUG, "Generating key for storage");
    return kErrNoContext;
  }
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  // Without a session user a null id is passed on, and the record name is then formed from that.
  return FetchOrGenerateTokenForUser(ctx, ref.has_user ? ref.user.c_str() : nullptr, out, operation, record_name,
                                     slot, pattern);
}

// Common entry for token and authenticator-secret records; operation picks the action and
// record_name the record. Generating and fetching hand the caller a text of its own to free.
// Storing the secret and clearing leave out untouched.
int FetchOrGenerateTokenForUser(core_ctx_t* ctx, const char* primary_user_id, char** out, int operation,
                                const char* record_name, uint16_t* slot, const char* pattern) {
  core_log(CORE_LOG_DEBUG, "Generating key for storage");
  if (!ctx) return kErrNoContext;
  if (!out || !record_name) return CORE_ER_ERR_TOKEN_ARGS;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  // Both callbacks are demanded up front, even for operations that use only one of them.
  if (!ref.store || !ref.fetch) return CORE_ER_ERR_NO_STORE_CALLBACK;
  const std::string name =
      core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr, primary_user_id, record_name);

  switch (operation) {
    case CORE_TOKEN_GENERATE: {
      char* token = nullptr;
      int token_len = 0;
      // The caller receives the 32-character plain token, while only its protected form goes to
      // the store.
      if (generate_random_alphanumeric_ex(32, &token, &token_len) != 0 || !token) return CORE_ER_ERR_TOKEN_GENERATE;
      char* protected_token = nullptr;
      const int rc = intern_encrypt_secret_data(token, &protected_token);
      if (rc != 0) {
        set_slot(slot, CORE_ER_OP_ENCRYPT);
        core_free_secret(&token);
        return rc;
      }
      // The user token is protected here as well, although it is not stored, so a failing
      // protection is reported before the caller gets the token. The protected copy is then
      // dropped.
      if (strcasecmp(record_name, CORE_TOKEN_TAG_USER_TOKEN) != 0) {
        core_log(CORE_LOG_DEBUG, "Storing token");
        // The token is handed out only after its record was written; otherwise the caller would
        // use a token that a later fetch could not return.
        if (core_record_store(ref, name, protected_token, STORAGE_CLASS_TOKENS) != 0) {
          std::free(protected_token);
          core_free_secret(&token);
          return CORE_ER_ERR_TOKEN_STORE;
        }
      } else {
        core_log(CORE_LOG_DEBUG, "Generated new entropy");  // the caller stores the user token
      }
      std::free(protected_token);
      *out = token;
      return 0;
    }
    case CORE_TOKEN_FETCH: {
      core_log(CORE_LOG_DEBUG, "Fetching token");
      core_secret_t token;
      // An absent record and an unreadable one are kept apart: the first gives the not-found error
      // with the slot untouched, the second the original error with the slot set to the decryption
      // step.
      const int rc = core_record_fetch_protected(ref, name, STORAGE_CLASS_TOKENS, &token);
      if (rc == CORE_RECORD_NOT_FOUND) return CORE_ER_ERR_NOT_FOUND;
      if (rc != 0) {
        set_slot(slot, CORE_ER_OP_DECRYPT);
        return rc;
      }
      *out = core_strdup(token.c_str());
      return *out ? 0 : kErrNoMemory;
    }
    // The record name comes from primary_user_id but the secret comes from the context, so the
    // caller must make sure that both belong to the same user.
    case CORE_TOKEN_STORE_AUTH_SECRET:
      return store_auth_secret(ctx, name, record_name, slot, pattern);
    case CORE_TOKEN_FETCH_AUTH_SECRET:
      return fetch_auth_secret(ctx, name, record_name, out, slot, pattern);
    case CORE_TOKEN_CLEAR:
      // The outcome of clearing is not passed on; the operation answers 0 whether or not a record
      // existed.
      core_record_clear(ref, name);
      return 0;
    default:
      return CORE_ER_ERR_BAD_OPERATION;
  }
}

// ---- last logged-in user -------------------------------------------------------------------------

int FetchLLUserFromLocalStorage(core_ctx_t* ctx) {
  // Loads the stored name into the engine state once. A name already in memory wins and the store
  // is not read again.
  if (!ctx) return 0;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->engine->last_logged_in_user) return 0;
  }
  core_log(CORE_LOG_DEBUG, "Generating key for LLU");
  // The lock is not held while the host's fetch callback runs; it is taken again just to set the
  // field.
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  const std::string name = core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr,
                                            STORAGE_TAG_LAST_LOGGED_IN_USER);
  core_log(CORE_LOG_DEBUG, "Fetching LLU");
  core_secret_t user;
  int rc = core_record_fetch_protected(ref, name, STORAGE_CLASS_ORDINARY, &user);
  // A missing record is reported the way its decryption would report a missing text.
  if (rc == CORE_RECORD_NOT_FOUND) rc = kErrArgs;
  if (rc == 0) {
    core_ctx_lock_t guard(ctx);
    if (!core_replace_text(&ctx->engine->last_logged_in_user, user.c_str())) rc = kErrNoMemory;
  }
  return rc;
}

int SaveLLUserInLocalStorage(core_ctx_t* ctx, const char* login_id) {
  if (!ctx || !login_id) return 0;
  {
    core_ctx_lock_t guard(ctx);
    // Names are compared without regard to case, and an equal one skips the store write. With
    // "anna" in memory, a login as "ANNA" returns 0 and keeps the spelling "anna".
    if (ctx->engine->last_logged_in_user && strcasecmp(ctx->engine->last_logged_in_user, login_id) == 0) return 0;
    if (!core_replace_text(&ctx->engine->last_logged_in_user, login_id)) return kErrNoMemory;
  }
  core_log(CORE_LOG_DEBUG, "generating key for saving LLU");
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  const std::string name = core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr,
                                            STORAGE_TAG_LAST_LOGGED_IN_USER);
  core_log(CORE_LOG_DEBUG, "Storing LLU");
  return core_record_store_protected(ref, name, login_id, STORAGE_CLASS_ORDINARY) == 0 ? 0 : CORE_ER_ERR_LLU_STORE;
}

int ClearLLUserFromLocalStorage(core_ctx_t* ctx) {
  core_log(CORE_LOG_DEBUG, "Clearing Stored LLU");
  if (!ctx) return 0;
  {
    // Memory and record have to go together. A name left in memory would make
    // SaveLLUserInLocalStorage skip the write for the same user, and a record left in the store
    // would be loaded again by the next fetch.
    core_ctx_lock_t guard(ctx);
    std::free(ctx->engine->last_logged_in_user);
    ctx->engine->last_logged_in_user = nullptr;
  }
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  core_record_clear(ref, core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr,
                                          STORAGE_TAG_LAST_LOGGED_IN_USER));
  return 0;
}

// ---- local-authentication category -----------------------------------------------------------------

int intern_save_lda_category(core_ctx_t* ctx) {
  // Saves the strength flag as plain "1" or "0", one record per user. The name and the storage
  // class must match those in intern_get_saved_lda_category, and the result is the store's own
  // answer.
  if (!ctx) return kErrNoContext;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  if (!ref.store) return CORE_ER_ERR_NO_STORE_CALLBACK;
  int strong = 0;
  {
    core_ctx_lock_t guard(ctx);
    strong = ctx->engine->lda_category_strong;
  }
  const std::string name = core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr,
                                            ref.has_user ? ref.user.c_str() : nullptr, STORAGE_TAG_LDA_CATEGORY);
  return core_record_store(ref, name, strong ? "1" : "0", STORAGE_CLASS_TOKENS);
}

int intern_get_saved_lda_category(core_ctx_t* ctx) {
  if (!ctx) return kErrNoContext;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  if (!ref.fetch) return CORE_ER_ERR_NO_STORE_CALLBACK;
  const std::string name = core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr,
                                            ref.has_user ? ref.user.c_str() : nullptr, STORAGE_TAG_LDA_CATEGORY);
  core_secret_t value;
  // The value read goes into lda_category, not into the lda_category_strong flag it was saved
  // from. Without a record the field keeps its value and the result is still 0; text that is no
  // number reads as 0.
  if (core_record_fetch(ref, name, STORAGE_CLASS_TOKENS, &value)) {
    core_ctx_lock_t guard(ctx);
    ctx->engine->lda_category = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
  }
  return 0;
}

// ---- configured authenticator ------------------------------------------------------------------------

int save_configured_auth_for_user(core_ctx_t* ctx) {
  if (!ctx) return kErrNoContext;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  int kind = 0;
  {
    // The ids, the state and the authenticator kind are read under one lock so that they describe
    // the same login. Outside the primary and secondary states, or without a user or store
    // callback, nothing is written and 0 is returned.
    core_ctx_lock_t guard(ctx);
    if (!ref.store || !ctx->user_id || !ctx->primary_user_id ||
        (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY)) {
      return 0;
    }
    kind = ctx->authenticated_with_type;
  }
  core_log(CORE_LOG_DEBUG, "generating key for configured auth");
  const std::string name = core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr, ref.user.c_str(),
                                            STORAGE_TAG_CONFIGURED_AUTH);
  // The kind is wrapped as a one-element array: kind 3 is stored as an object whose "auths" is
  // [3]. The array and number become owned by doc, so the single put below releases everything. It
  // has to follow the store call, because the JSON text belongs to doc too.
  json_object* doc = json_object_new_object();
  json_object* auths = json_object_new_array();
  json_object_array_add(auths, json_object_new_int(kind));
  json_object_object_add(doc, "auths", auths);
  core_log(CORE_LOG_DEBUG, "Storing configured auth");
  const int rc =
      core_record_store_protected(ref, name, json_object_to_json_string(doc),
                                  STORAGE_CLASS_ORDINARY);
  json_object_put(doc);
  // The category concerns local authenticators only, so a password login leaves the saved one
  // alone. Its result is dropped; the caller sees the outcome of the configured-authenticator
  // record.
  if (kind != CORE_LDA_PASSWORD) intern_save_lda_category(ctx);
  return rc;
}

// Reads back what save_configured_auth_for_user wrote. On a missing argument, callback or record
// the outputs are not written, so callers must initialise them. The name is not allocated here as
// a copy for the caller.
void get_configured_auth_for_user(core_ctx_t* ctx, const char* primary_user_id, const char** out_name,
                                  int* out_kind) {
  if (!ctx || !primary_user_id || !out_name) return;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  if (!ref.fetch) return;
  core_log(CORE_LOG_DEBUG, "Generating key for configured auth");
  const std::string name = core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr, primary_user_id,
                                            STORAGE_TAG_CONFIGURED_AUTH);
  core_log(CORE_LOG_DEBUG, "Fetching configured auth");
  core_secret_t text;
  // A text of one character or less cannot hold a JSON object, the shortest being two characters.
  if (core_record_fetch_protected(ref, name, STORAGE_CLASS_ORDINARY, &text) != 0 || text.value.size() <= 1) return;
  int kind = 0;
  json_object* doc = json_tokener_parse(text.c_str());
  json_object* auths = nullptr;
  if (doc && json_object_object_get_ex(doc, "auths", &auths) && json_object_is_type(auths, json_type_array)) {
    // The first usable entry wins, with kind 0 meaning that none was found yet. Entries that are
    // not integers or have no name are passed over: for ["x", 5, 7] the result is 5 if that kind
    // has a name, otherwise 7 is tried.
    for (size_t i = 0; i < json_object_array_length(auths) && kind == 0; ++i) {
      json_object* item = json_object_array_get_idx(auths, i);
      if (!json_object_is_type(item, json_type_int)) continue;
      const int value = json_object_get_int(item);
      if (configured_auth_name(value)) kind = value;
    }
  }
  // If the text did not parse or held no usable entry, kind is still 0 here and the outputs
  // describe kind 0.
  if (doc) json_object_put(doc);
  *out_name = configured_auth_name(kind);
  if (out_kind) *out_kind = kind;
}

// ---- saved password challenge ---------------------------------------------------------------------------

namespace {

// Shared reader behind both public functions. parse_ctx is handed only to the challenge parser and
// may be null; the store access relies on ref alone.
int read_saved_auth_chlng(core_ctx_t* parse_ctx, const core_store_ref_t& ref, const char* app_uuid,
                          core_challenge_t** out) {
  // The name holds no user id, so there is one saved challenge per application, not one per user.
  const std::string name = core_record_name(app_uuid, STORAGE_TAG_AUTH_CHALLENGES);
  core_secret_t text;
  int rc = core_record_fetch_protected(ref, name, STORAGE_CLASS_ORDINARY, &text);
  if (rc == CORE_RECORD_NOT_FOUND) rc = kErrArgs;  // as the decryption of a missing text
  // An empty record is not an error: the result is 0 and no challenge is produced. Text that is
  // not JSON ends the same way, so callers need to look at out.
  if (rc != 0 || text.empty()) return rc;
  json_object* element = json_tokener_parse(text.c_str());
  if (element) {
    core_parse_single_challenge(parse_ctx, element, out, CORE_CHLNG_OP_NOTIFICATION_AUTH, 0);
    json_object_put(element);
  }
  return rc;
}

}  // namespace

// Answers 0 without touching out when there is no context or when the fetch or clear callback is
// missing, so 0 alone does not mean that a challenge was found.
int core_get_saved_auth_chlng(core_ctx_t* ctx, core_challenge_t** out) {
  if (!ctx) return 0;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  if (!ref.fetch || !ref.clear) return 0;
  return read_saved_auth_chlng(ctx, ref, ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr, out);
}

// Prefers the context's store and turns to the time-based-code context only when there is no
// context or it has no fetch callback. On both paths the challenge is parsed without a context.
int core_get_saved_auth_chlng_ex(core_ctx_t* ctx, totp_ctx_t* source, core_challenge_t** out) {
  if (ctx) {
    const core_store_ref_t ref = core_ctx_store_ref(ctx);
    if (ref.fetch) return read_saved_auth_chlng(nullptr, ref, ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr, out);
  }
  // The reference is built by hand from the callbacks of source and is good for reading only; the
  // application id is passed separately.
  if (source && source->callbacks.pfnFetchData) {
    core_store_ref_t ref;
    ref.fetch = source->callbacks.pfnFetchData;
    ref.app_ctx = source->app_ctx;
    return read_saved_auth_chlng(nullptr, ref, source->app_uuid, out);
  }
  // With neither store at hand the result is 0 and out stays as the caller set it.
  return 0;
}

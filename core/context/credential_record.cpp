// Scope-1 secrets of the tunnels, the user credential record and the user's stored secret.
#include "core/context/credential_record.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/engine_hooks.h"
#include "core/context/privacy_scope.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_cipher.h"
#include "base/crypto/crypto_settings.h"
#include "base/crypto/storage_keys.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"

namespace {

// Both protect_user_data and recover_user_data pass this one fixed specification, independent of
// the context's default_cipher_spec. Records sealed under it outlive the process, so changing the
// text would leave those already stored unreadable.
const char kUserDataSpec[] = "AES/256/CFB/NoPadding:SHA-256";

// What the credential record needs of the context, copied under its lock.
struct cr_view_t {
  // The host's entries and the texts for record names. Holding copies lets the record functions
  // call the host without the context lock, as rule 2 demands.
  core_store_ref_t ref;
  std::string app_id;
  bool has_app_id = false;
  // Selects the record: any value but CORE_CHLNG_AUTH_NONE means the token record, while
  // CORE_CHLNG_AUTH_NONE means the user data record, which auth_kind then narrows down.
  int auth_type = 0;
  int auth_kind = 0;
  bool secure_in_force = false;   // both is_secure_storage and secure_storage_available
  bool has_batch_user = false;    // the login id kept for resetting a blocked account
  // The host's older storage entries. Each may be unset, so they are tested before use, and they
  // are asked only when the current record store does not serve the request.
  pfnStoreCRData_t old_store = nullptr;
  pfnFetchCRData_t old_fetch = nullptr;
  pfnCheckIsCRDataAvailable_t old_check = nullptr;
  pfnClearCRData_t old_clear = nullptr;

  // These three give NULL for a text the context did not have, so that unset stays distinct from
  // empty. The pointers lead into the view's own strings and must not outlive it.
  const char* app_uuid() const { return ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr; }
  const char* user() const { return ref.has_user ? ref.user.c_str() : nullptr; }
  const char* id() const { return has_app_id ? app_id.c_str() : nullptr; }
};

// Take a fresh view per operation: it is a snapshot, so a later change to the login state, such as
// the one core_check_is_cr_data_available makes, is not seen through an older view.
cr_view_t take_view(core_ctx_t* ctx) {
  cr_view_t v;
  v.ref = core_ctx_store_ref(ctx);
  core_ctx_lock_t guard(ctx);
  v.has_app_id = core_copy_text(ctx->app_id, &v.app_id);
  v.auth_type = ctx->chlng_auth_type;
  v.auth_kind = ctx->authenticated_with_type;
  v.secure_in_force = ctx->is_secure_storage == 1 && ctx->secure_storage_available == 1;
  v.has_batch_user = ctx->chlng_batch_user_ids[0] != nullptr;
  v.old_store = ctx->callbacks.pfnStoreCRData;
  v.old_fetch = ctx->callbacks.pfnFetchCRData;
  v.old_check = ctx->callbacks.pfnCheckIsCRDataAvailable;
  v.old_clear = ctx->callbacks.pfnClearCRData;
  return v;
}

// The authenticator name of the kinds that have a USERDATA record of their own.
const char* userdata_authenticator(int kind) {
  // The range test matters because get_authenticator_name_from_enum also knows kinds 9 and 11.
  // Kind 2 gives "FaceRecognition", whereas 9 gives NULL here although it has the name
  // "DeviceLDA".
  return kind >= CORE_LDA_FINGERPRINT && kind <= CORE_LDA_PASSWORD ? get_authenticator_name_from_enum(kind) : nullptr;
}

// Storing, fetching and checking build their names through these three helpers. A change to one of
// them makes records stored earlier impossible to find.
std::string token_record_name(const cr_view_t& v) {
  return core_record_name(v.app_uuid(), v.user(), ":", STORAGE_TAG_CREDENTIAL_TOKEN);
}

std::string userdata_record_name(const cr_view_t& v, const char* authenticator) {
  return core_record_name(v.app_uuid(), v.user(), STORAGE_TAG_USER_DATA, authenticator);
}

// The name carries no authenticator, so one random key serves the user's data records of every
// authenticator.
std::string random_key_record_name(const cr_view_t& v) {
  return core_record_name(v.app_uuid(), v.user(), STORAGE_TAG_SECURE_RANDOM_KEY);
}

// AES over the text under scope 1 (no tag): the key is SHA-256 of the key material and salt, the
// IV the salt repeated.
int scope1_cipher(core_ctx_t* ctx, int direction, const unsigned char* input, int32_t input_len, unsigned char** out,
                  int32_t* out_len) {
  unsigned char* material = nullptr;
  int32_t material_len = 0;
  char *salt = nullptr, *spec_text = nullptr;
  int32_t salt_len = 0;
  int rc = get_core_scope_values(ctx, CORE_SCOPE_SESSION, &material, &material_len, nullptr, &salt, &salt_len, nullptr,
                                 &spec_text);
  // From here on there is a single exit: each step runs only while rc is 0, and the releases at
  // the end run whichever step failed.
  if (rc != 0) return rc;
  cipher_spec_t* spec = nullptr;
  unsigned char* key = nullptr;
  int32_t key_len = 0;
  unsigned char* iv = nullptr;
  int32_t iv_len = 0;
  cipher_ctx_t* cipher = nullptr;
  rc = parse_cipher_spec(spec_text, &spec, nullptr);
  if (rc == 0) {
    rc = getSaltedKey(material, material_len, reinterpret_cast<const unsigned char*>(salt), salt_len, &key, &key_len);
  }
  // The cipher reads as many key bytes as its specification asks for, so a shorter derived key has
  // to be refused before cipher_init sees it.
  if (rc == 0 && key_len < spec->key_length) rc = CTX_ERR_KEY_TOO_SHORT;
  if (rc == 0) rc = cipher_blocksize(spec->algorithm, spec->key_length, spec->mode, &iv_len);
  // A mode that reports a length of 0 takes no IV, and iv then stays NULL.
  if (rc == 0 && iv_len > 0) {
    rc = core_get_block_size_iv(reinterpret_cast<const unsigned char*>(salt), salt_len, iv_len, &iv);
  }
  if (rc == 0) rc = cipher_init(spec, direction, key, iv, &cipher);
  // Clearing the pointer keeps cipher_spec_free below from releasing it a second time. When
  // cipher_init failed, the pointer is still set and is released there.
  if (rc == 0) spec = nullptr;  // the cipher owns it now
  if (rc == 0) {
    rc = direction == CIPHER_DIRECTION_ENCRYPT ? cipher_encrypt(cipher, input, input_len, out, out_len)
                                               : cipher_decrypt(cipher, input, input_len, out, out_len);
  }
  if (cipher) cipher_free(&cipher);
  cipher_spec_free(&spec);
  if (key) {
    OPENSSL_cleanse(key, static_cast<size_t>(key_len));
    std::free(key);
  }
  std::free(iv);
  // The key material, the derived key and the salt are wiped before their memory goes back to the
  // heap; the IV and the specification text are simply freed.
  OPENSSL_cleanse(material, static_cast<size_t>(material_len));
  std::free(material);
  core_free_secret(&salt);
  std::free(spec_text);
  return rc;
}

// The user data protected with the user's random key: Base64 of ciphertext || HMAC tag.
int protect_user_data(const char* random_key, const char* data, char** out, uint16_t* operation) {
  const std::string iv = core_iv_string();
  unsigned char* sealed = nullptr;
  int32_t sealed_len = 0;
  // The random key's characters serve directly as key material, without Base64 decoding.
  // recover_user_data has to pass the same key text, IV string and specification, or the record
  // does not open.
  const int rc = core_encrypt_digest(
      kUserDataSpec, reinterpret_cast<const unsigned char*>(random_key), static_cast<int32_t>(std::strlen(random_key)),
      reinterpret_cast<const unsigned char*>(iv.data()), static_cast<int32_t>(iv.size()),
      reinterpret_cast<const unsigned char*>(data), static_cast<int32_t>(std::strlen(data)), operation, &sealed,
      &sealed_len, 1, 0);
  if (rc != 0) return rc;
  size_t b64_len = 0;
  *out = base64_encode(&b64_len, sealed, static_cast<size_t>(sealed_len));
  std::free(sealed);
  return *out ? 0 : CTX_ERR_BASE64;
}

// Reverses protect_user_data. The caller owns the text placed in *out, which is written only on
// success.
int recover_user_data(const char* random_key, const std::string& stored, char** out, uint16_t* operation) {
  size_t raw_len = 0;
  unsigned char* raw = base64_decode(&raw_len, stored.c_str(), static_cast<long>(stored.size()));
  // An empty record decodes to no bytes and ends here as a Base64 error, before any decryption is
  // tried.
  if (!raw || raw_len == 0) {
    std::free(raw);
    return CTX_ERR_BASE64;
  }
  const std::string iv = core_iv_string();
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  const int rc = core_decrypt_digest(
      kUserDataSpec, reinterpret_cast<const unsigned char*>(random_key), static_cast<int32_t>(std::strlen(random_key)),
      reinterpret_cast<const unsigned char*>(iv.data()), static_cast<int32_t>(iv.size()), operation, raw,
      static_cast<int32_t>(raw_len), &plain, &plain_len, 1, 0);
  std::free(raw);
  if (rc != 0) return rc;
  char* text = take_plain_text(plain, static_cast<size_t>(plain_len));
  if (!text) return CTX_ERR_NO_MEMORY;
  *out = text;
  return 0;
}

}  // namespace

// ---- scope-1 secrets -----------------------------------------------------------------------------

int encrypt_data(core_ctx_t* ctx, const char* text, char** out) {
  // The result depends on the context's session scope values, so decrypt_data can open it only
  // while these are the same as now. *out is written only on success and belongs to the caller.
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  if (!text || !*text) return CORE_CR_ERR_EMPTY_TEXT;
  if (!out) return CTX_ERR_INVALID_ARGUMENTS;
  unsigned char* sealed = nullptr;
  int32_t sealed_len = 0;
  int rc = scope1_cipher(ctx, CIPHER_DIRECTION_ENCRYPT, reinterpret_cast<const unsigned char*>(text),
                         static_cast<int32_t>(std::strlen(text)), &sealed, &sealed_len);
  if (rc != 0) {
    std::free(sealed);
    return rc;
  }
  // A cipher that reports success but yields no bytes counts as a failure, so the caller never
  // receives an empty secret with return value 0.
  if (!sealed || sealed_len <= 0) {
    std::free(sealed);
    return CTX_ERR_NO_CIPHER_OUTPUT;
  }
  size_t b64_len = 0;
  char* b64 = base64_encode(&b64_len, sealed, static_cast<size_t>(sealed_len));
  std::free(sealed);
  if (!b64) return CTX_ERR_BASE64;
  *out = b64;
  return 0;
}

// The inverse of encrypt_data, with the same order of argument checks. An empty text is refused
// before decoding, and *out stays untouched on every error.
int decrypt_data(core_ctx_t* ctx, const char* text, char** out) {
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  if (!text || !*text) return CORE_CR_ERR_EMPTY_TEXT;
  if (!out) return CTX_ERR_INVALID_ARGUMENTS;
  size_t raw_len = 0;
  unsigned char* raw = base64_decode(&raw_len, text, static_cast<long>(std::strlen(text)));
  if (!raw || raw_len == 0) {
    std::free(raw);
    return CTX_ERR_BASE64;
  }
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  const int rc = scope1_cipher(ctx, CIPHER_DIRECTION_DECRYPT, raw, static_cast<int32_t>(raw_len), &plain, &plain_len);
  std::free(raw);
  if (rc != 0) {
    std::free(plain);
    return rc;
  }
  if (!plain || plain_len <= 0) {
    std::free(plain);
    return CTX_ERR_NO_CIPHER_OUTPUT;
  }
  char* textual = take_plain_text(plain, static_cast<size_t>(plain_len));
  if (!textual) return CTX_ERR_NO_MEMORY;
  *out = textual;
  return 0;
}

// ---- the credential record ------------------------------------------------------------------------

int core_check_is_cr_data_available(core_ctx_t* ctx) {
  // Returns 0 when a record exists. The fetched value is neither decrypted nor kept, so 0 does not
  // promise that core_get_user_zavrid can open it.
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  const cr_view_t v = take_view(ctx);
  if (!v.ref.fetch) return CORE_CR_ERR_NO_RECORD;
  core_secret_t stored;
  if (v.auth_type != CORE_CHLNG_AUTH_NONE) {
    core_log(CORE_LOG_DEBUG, "Generating key for cr data is available");
    if (core_record_fetch(v.ref, token_record_name(v), STORAGE_CLASS_ORDINARY, &stored)) return 0;
  } else {
    const char* authenticator = userdata_authenticator(v.auth_kind);
    // With a kind that has no record of its own, a reset of a blocked account still needs a name
    // to look under, so the engine's configured authenticator for this user is asked for.
    if (!authenticator && v.has_batch_user && v.user()) {
      if (const auto configured = core_engine_hooks()->configured_auth) configured(ctx, v.user(), &authenticator, nullptr);
    }
    core_log(CORE_LOG_DEBUG, "Generating key for cr data is available");
    if (core_record_fetch(v.ref, userdata_record_name(v, authenticator), STORAGE_CLASS_ORDINARY, &stored)) return 0;
  }
  if (v.old_fetch && v.old_check) {
    core_ctx_assert_unlocked();
    // Here 0 means that the older storage has a record.
    if (v.old_check(ctx, v.ref.app_ctx, v.user(), v.id()) == 0) {
      core_log(CORE_LOG_DEBUG, "MR data found in old storage setting default auth config to password");
      {
        // The inner scope releases the lock before the save hook runs. With the kind now set to
        // password, a later core_get_user_zavrid in the CORE_CHLNG_AUTH_NONE case looks for the
        // "Password" record, misses it, reads the older storage and migrates the value under that
        // name.
        core_ctx_lock_t guard(ctx);
        ctx->authenticated_with_type = CORE_LDA_PASSWORD;
      }
      if (const auto save = core_engine_hooks()->save_configured_auth) save(ctx);
      return 0;
    }
  }
  return CORE_CR_ERR_NO_RECORD;
}

// Tries the current record store first, then the older storage, moving a value found there to the
// current location. Call it without the context lock, since it reaches the host on both routes.
int core_get_user_zavrid(core_ctx_t* ctx, char** out, uint16_t* operation) {
  if (!ctx || !out) return CORE_CR_ERR_NOT_IN_FORCE;
  const cr_view_t v = take_view(ctx);
  if (!v.secure_in_force) return CORE_CR_ERR_NOT_IN_FORCE;

  // Remembers a miss on the user data route, because that miss is final only if there is no older
  // storage to ask.
  int pending = 0;
  if (v.ref.fetch) {
    core_log(CORE_LOG_DEBUG, "Fetching cr data from new storage");
    core_secret_t stored;
    if (v.auth_type != CORE_CHLNG_AUTH_NONE) {
      core_log(CORE_LOG_DEBUG, "Generating key for cr data");
      if (core_record_fetch(v.ref, token_record_name(v), STORAGE_CLASS_ORDINARY, &stored)) {
        // The token record was stored as protected text, so it opens without the user's random
        // key.
        return intern_decrypt_secret_data(stored.c_str(), out, nullptr);
      }
    } else {
      core_log(CORE_LOG_DEBUG, "Generating key for cr data");
      if (!core_record_fetch(v.ref, userdata_record_name(v, userdata_authenticator(v.auth_kind)),
                             STORAGE_CLASS_ORDINARY, &stored)) {
        pending = CORE_CR_ERR_NOT_FOUND;
      } else {
        core_log(CORE_LOG_DEBUG, "Generating key for secure random key");
        core_log(CORE_LOG_DEBUG, "Fetching secure random key");
        core_secret_t random_key;
        const int rc = core_record_fetch_protected(v.ref, random_key_record_name(v), STORAGE_CLASS_SECURE, &random_key);
        // The data record exists but its key does not. This ends the call with an error of its own
        // instead of falling back to the older storage.
        if (rc == CORE_RECORD_NOT_FOUND) return CORE_CR_ERR_NO_RANDOM_KEY;
        if (rc != 0) return rc;
        core_log(CORE_LOG_DEBUG, "Fetching cr data");
        return recover_user_data(random_key.c_str(), stored.value, out, operation);
      }
    }
  }

  if (!v.old_fetch) return pending;
  core_log(CORE_LOG_DEBUG, "Fetching cr data from old storage");
  core_ctx_assert_unlocked();
  char* old = nullptr;
  // Success without a text counts as not found, and a text delivered along with a failure is wiped
  // and freed.
  if (v.old_fetch(ctx, v.ref.app_ctx, v.user(), v.id(), &old) != 0 || !old) {
    core_free_secret(&old);
    return CORE_CR_ERR_NOT_FOUND;
  }
  core_log(CORE_LOG_DEBUG, "Getting cr data from old storage");
  *out = old;
  // The test for the store entry guards the only copy: without that entry, core_store_user_zavrid
  // would write the value back through old_store and return 0, and old_clear would then delete it.
  if (v.ref.store && v.old_clear) {
    // The record moves to the current location; the old copy goes only once the new one is stored.
    core_log(CORE_LOG_DEBUG, "Migrating to new location");
    // *out is already set, so a failed migration costs the caller nothing: the older copy stays
    // and the next fetch can try again.
    const int rc = core_store_user_zavrid(ctx, old, operation);
    if (rc == 0) {
      v.old_clear(ctx, v.ref.app_ctx, v.user(), v.id());
    } else {
      core_log(CORE_LOG_DEBUG, "Failed to migrate to new location error :%d", rc);
    }
  }
  return 0;
}

// Writes by the same choice that core_get_user_zavrid reads by: the token record, the user data
// record sealed with the random key, or the older storage when the host has no current store
// entry.
int core_store_user_zavrid(core_ctx_t* ctx, const char* data, uint16_t* operation) {
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  const cr_view_t v = take_view(ctx);
  // Stored only where it can be read back: both secure-storage flags must be set.
  if (!v.secure_in_force) return CTX_ERR_NO_CONTEXT;
  if (!data) return CTX_ERR_INVALID_ARGUMENTS;

  if (v.ref.store) {
    if (v.auth_type != CORE_CHLNG_AUTH_NONE) {
      core_log(CORE_LOG_DEBUG, "Generating key for cr data");
      core_log(CORE_LOG_DEBUG, "Storing cr data");
      return core_record_store_protected(v.ref, token_record_name(v), data, STORAGE_CLASS_ORDINARY);
    }
    core_log(CORE_LOG_DEBUG, "Generating key for secure random key");
    core_log(CORE_LOG_DEBUG, "Fetching secure random key");
    const std::string key_name = random_key_record_name(v);
    core_secret_t random_key;
    // An existing key is reused, because replacing it would make the user's records under other
    // authenticators unreadable.
    int rc = core_record_fetch_protected(v.ref, key_name, STORAGE_CLASS_SECURE, &random_key);
    // Only a definite miss leads to a new key. After any other error the key may still exist, and
    // overwriting it would lose the data sealed with it.
    if (rc == CORE_RECORD_NOT_FOUND) {
      char* generated = nullptr;
      int generated_len = 0;
      rc = generate_random_alphanumeric_ex(32, &generated, &generated_len);
      if (rc != 0) return rc;
      random_key.value.assign(generated, static_cast<size_t>(generated_len));
      core_free_secret(&generated);
      core_log(CORE_LOG_DEBUG, "Storing secure random key");
      // The key is stored before anything is sealed with it. If the host refuses it, the call ends
      // here and no record is left behind that nothing can open.
      if (core_record_store_protected(v.ref, key_name, random_key.c_str(), STORAGE_CLASS_SECURE) != 0) {
        return CORE_CR_ERR_RANDOM_KEY_REFUSED;
      }
    } else if (rc != 0) {
      return rc;
    }
    char* sealed = nullptr;
    rc = protect_user_data(random_key.c_str(), data, &sealed, operation);
    if (rc != 0) return rc;
    core_log(CORE_LOG_DEBUG, "Generating key for cr data");
    core_log(CORE_LOG_DEBUG, "Storing cr data");
    // The value is already encrypted, so it goes through the plain store call, unlike the token
    // above, which core_record_store_protected protects itself.
    rc = core_record_store(v.ref, userdata_record_name(v, userdata_authenticator(v.auth_kind)), sealed,
                           STORAGE_CLASS_ORDINARY);
    std::free(sealed);
    return rc;
  }

  if (v.old_store) {
    core_log(CORE_LOG_DEBUG, "Storing cr data the old way");
    core_ctx_assert_unlocked();
    if (v.old_store(ctx, v.ref.app_ctx, v.user(), v.id(), data) != 0) {
      // Tells the caller that the failure came from the host's older storage entry; the record
      // store routes do not use this operation value.
      if (operation) *operation = CORE_CR_OP_OLD_STORE;
      return CORE_CR_ERR_OLD_STORE;
    }
  }
  return 0;
}

// ---- the user's stored secret ---------------------------------------------------------------------

int interGetSecretEntropyForUser(core_ctx_t* ctx, const char* login_id, char** out) {
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  if (!login_id || !out) return CTX_ERR_INVALID_ARGUMENTS;
  {
    // The lock covers only this check and is released before the engine hooks run, since fetching
    // a token calls the host.
    core_ctx_lock_t guard(ctx);
    if (ctx->chlng_auth_type == CORE_CHLNG_AUTH_NONE) return CORE_CR_ERR_NO_AUTH_TYPE;
  }
  const core_engine_hooks_t* hooks = core_engine_hooks();
  // Without these hooks the call returns 0 and leaves *out as it was. Callers should set *out to
  // NULL beforehand and test it, because 0 alone does not mean that a secret was found.
  if (!hooks->puid_for_login_id || !hooks->fetch_or_generate_token_for_user) return 0;
  char* puid = nullptr;
  hooks->puid_for_login_id(ctx, login_id, &puid);
  if (!puid) return 0;  // no mapping for this login id: no secret, no error
  // The token is read for that user directly; the context's current user stays as it was.
  const int rc = hooks->fetch_or_generate_token_for_user(ctx, puid, out, CORE_TOKEN_FETCH, CORE_TOKEN_TAG_USER_TOKEN,
                                                         nullptr, nullptr);
  std::free(puid);
  if (rc != 0) core_log(CORE_LOG_VERBOSE, "Failed to fetch Token - %d", rc);
  return rc;
}

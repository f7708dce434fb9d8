// The user data: the user's key information (a split-key text) that the gateway keeps closed
// under a secret of the user (password, activation code, the device's token or the application
// session's key). Both directions use the gateway's "zavrid_cipher_spec" and
// "zavrid_cipher_salt": key = PBKDF2 of the specification's digest over the secret and the salt,
// IV = the salt repeated to the cipher's IV length, no tag. The clear key information lives only
// in the user session record, protected.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_submit.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "base/crypto/protected_text.h"
#include "core/context/session_records.h"
#include "base/crypto/cipher_spec.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_cipher.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "gateway/split_key.h"

namespace {

// Bytes that are wiped when they go.
struct secret_bytes_t {
  // Size it once while empty: a vector that grows later moves its content and leaves the old block
  // unwiped.
  std::vector<unsigned char> b;
  ~secret_bytes_t() {
    if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
  }
};

// The user data's cipher of one direction over data. 0 with *out, or an error.
int user_data_cipher(const std::string& spec_text, const std::string& salt_b64, const char* secret,
                     int32_t secret_len, int direction, const unsigned char* data, int32_t len, secret_bytes_t* out) {
  cipher_spec_t* spec = nullptr;
  char* digest = nullptr;
  // An empty specification is passed as null, leaving the decision to the parser. The digest name
  // comes back as a separate allocation, which the holder frees.
  int rc = parse_cipher_spec(spec_text.empty() ? nullptr : spec_text.c_str(), &spec, &digest);
  if (rc != 0) return rc;
  std::unique_ptr<char, decltype(&std::free)> digest_holder(digest, &std::free);

  size_t salt_len = 0;
  unsigned char* salt = nullptr;
  if (!salt_b64.empty()) salt = base64_decode(&salt_len, salt_b64.c_str(), static_cast<long>(salt_b64.size()));
  // Only logged here; the key derivation below turns the missing salt into error 27, which
  // core_open_user_data tells apart from a wrong secret.
  if (!salt) core_log(CORE_LOG_DEBUG, "Unable to decode cSalt");
  std::unique_ptr<unsigned char, decltype(&std::free)> salt_holder(salt, &std::free);

  int32_t iv_len = 0;
  rc = cipher_blocksize(spec->algorithm, spec->key_length, spec->mode, &iv_len);
  unsigned char* iv = nullptr;
  // Without a salt, or for a cipher with an IV length of 0, the IV stays null.
  if (rc == 0 && iv_len > 0 && salt) {
    rc = core_get_block_size_iv(salt, static_cast<int32_t>(salt_len), iv_len, &iv);
  }
  std::unique_ptr<unsigned char, decltype(&std::free)> iv_holder(iv, &std::free);
  secret_bytes_t key;
  if (rc == 0) {
    // The key length comes from the specification, and the buffer must have that size before the
    // derivation writes into it.
    key.b.resize(static_cast<size_t>(spec->key_length));
    // Without a salt (none given, or not Base64) the derivation refuses with 27.
    rc = getSaltedKeyEx(digest, reinterpret_cast<const unsigned char*>(secret), secret_len, salt,
                        static_cast<int32_t>(salt_len), spec->key_length, key.b.data());
  }
  cipher_ctx_t* cipher = nullptr;
  if (rc == 0) rc = cipher_init(spec, direction, key.b.data(), iv, &cipher);
  if (rc != 0) {
    cipher_spec_free(&spec);
    return rc;
  }
  unsigned char* result = nullptr;
  int32_t result_len = 0;
  rc = direction == 1 ? cipher_encrypt(cipher, data, len, &result, &result_len)
                      : cipher_decrypt(cipher, data, len, &result, &result_len);
  // Freed before the result is checked, so success and failure both release it.
  cipher_free(&cipher);
  if (rc != 0) return rc;
  out->b.assign(result, result + result_len);
  // The content has been copied to *out, which wipes itself; this copy has to be wiped by hand.
  OPENSSL_cleanse(result, static_cast<size_t>(result_len));
  std::free(result);
  return 0;
}

// The version of the application session's key information (its protected split-key text);
// 0 when it does not read.
int32_t key_version_of(const std::string& protected_key) {
  if (protected_key.empty()) return 0;
  chlng::secret_text_t key;
  if (intern_decrypt_secret_data(protected_key.c_str(), &key.p, &key.len) != 0) return 0;
  int32_t version = 0;
  if (validate_split_key_and_get_details_from_string(key.p, &version, nullptr, nullptr) != 0) return 0;
  return version;
}

}  // namespace

// Opens the user data with a clear secret and keeps the key information, protected again, in the
// user session record. The inputs are copied under the lock, the cryptography runs without it, and
// the lock is taken again to store the result.
int core_open_user_data(core_ctx_t* ctx, const char* secret, int32_t secret_len) {
  if (!ctx) return CORE_SUB_ERR_NO_CONTEXT;
  std::string user_data, spec, salt, app_key;
  int32_t app_version = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->user_data) return CORE_SUB_ERR_NO_USER_DATA;
    user_data = ctx->user_data;
    if (ctx->zavrid_cipher_spec) spec = ctx->zavrid_cipher_spec;
    if (ctx->zavrid_cipher_salt) salt = ctx->zavrid_cipher_salt;
    if (ctx->primary_session) {
      app_version = ctx->primary_session->zavrid_ver;
      if (ctx->primary_session->zavrid_info) app_key = ctx->primary_session->zavrid_info;
    }
  }
  // A session whose version was not recorded has it read from its key text, outside the lock
  // because that means decrypting.
  if (app_version == 0) app_version = key_version_of(app_key);
  if (!secret || secret_len <= 0) return CORE_SUB_ERR_NO_SECRET;
  size_t raw_len = 0;
  unsigned char* raw = base64_decode(&raw_len, user_data.c_str(), static_cast<long>(user_data.size()));
  if (!raw) return CORE_SUB_ERR_BASE64;
  secret_bytes_t plain;
  int rc = user_data_cipher(spec, salt, secret, secret_len, 0, raw, static_cast<int32_t>(raw_len), &plain);
  std::free(raw);
  // Reported as it is, since a missing salt says nothing about whether the secret was right.
  if (rc == 27) return rc;  // no salt to derive the key from
  int32_t version = 0;
  std::string key_text;
  if (rc == 0) {
    key_text.assign(plain.b.begin(), plain.b.end());
    // Without a tag, decrypting with a wrong secret can still yield bytes. Whether they parse as a
    // split key is the actual test of the secret.
    rc = validate_split_key_and_get_details_from_string(key_text.c_str(), &version, nullptr, nullptr);
  }
  if (rc != 0) {
    if (!key_text.empty()) OPENSSL_cleanse(&key_text[0], key_text.size());
    // Whatever does not come out as a key was opened with the wrong secret.
    return rc == CORE_SUB_ERR_KEY_VERSION ? CORE_SUB_ERR_KEY_VERSION : CORE_SUB_ERR_WRONG_SECRET;
  }
  char* protected_key = nullptr;
  rc = intern_encrypt_secret_data(key_text.c_str(), &protected_key);
  // The clear text is wiped before the result of the protection is looked at, so both outcomes
  // leave none behind.
  OPENSSL_cleanse(&key_text[0], key_text.size());
  if (rc != 0) return rc;
  core_ctx_lock_t guard(ctx);
  if (!ctx->secondary_session) ctx->secondary_session = core_session_new();
  if (!ctx->secondary_session) {
    std::free(protected_key);
    return CORE_SUB_ERR_NO_MEMORY;
  }
  core_free_secret(&ctx->secondary_session->zavrid_info);
  // Ownership of the protected text passes to the session, after the former text was freed.
  ctx->secondary_session->zavrid_info = protected_key;
  ctx->secondary_session->zavrid_ver = version;
  // Compares the user's key version with the application's: 2 against 3 sets the flag, 3 against 3
  // clears it.
  ctx->is_r_upgrade_required = version != app_version ? 1 : 0;
  return 0;
}

// The entry for a protected secret: opens it and passes the clear text on. Missing user data is
// checked first so that it is reported ahead of any trouble with the secret; core_open_user_data
// checks again because the lock is released in between.
int decryptUserData(core_ctx_t* ctx, const char* secret) {
  if (!ctx) return CORE_SUB_ERR_NO_CONTEXT;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->user_data) return CORE_SUB_ERR_NO_USER_DATA;
  }
  if (!secret || !*secret) return CORE_SUB_ERR_NO_SECRET;
  chlng::secret_text_t clear;
  const int rc = intern_decrypt_secret_data(secret, &clear.p, &clear.len);
  if (rc != 0) return rc;
  return core_open_user_data(ctx, clear.p, clear.len);
}

// Encrypts the session's key information for the gateway. The caller's secret counts only for
// users without an authentication type; for the others it is replaced by a new token and may be
// null.
int core_close_user_data(core_ctx_t* ctx, const char* secret, int32_t secret_len, char** user_data) {
  if (!ctx) return CORE_SUB_ERR_NO_CONTEXT;
  std::string key_info, spec, salt;
  int auth_type = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->secondary_session) return CORE_SUB_ERR_STATE;
    if (!ctx->secondary_session->zavrid_info) return CORE_SUB_ERR_NO_KEY_INFO;
    auth_type = ctx->chlng_auth_type;
    if (auth_type == CORE_CHLNG_AUTH_NONE && !secret) return CORE_SUB_ERR_NO_SECRET;
    key_info = ctx->secondary_session->zavrid_info;
    if (ctx->zavrid_cipher_spec) spec = ctx->zavrid_cipher_spec;
    if (ctx->zavrid_cipher_salt) salt = ctx->zavrid_cipher_salt;
  }
  if (!user_data) return CORE_SUB_ERR_ARGS;

  chlng::secret_text_t token;
  int rc = 0;
  if (auth_type != CORE_CHLNG_AUTH_NONE) {
    // Users with an authentication type close their data under a fresh device token, which
    // the context keeps (protected) until the user session stores it.
    rc = FetchOrGenerateToken(ctx, &token.p, CORE_TOKEN_GENERATE, CORE_TOKEN_TAG_USER_TOKEN, nullptr, nullptr);
    if (rc != 0) return rc;
    token.len = static_cast<int32_t>(std::strlen(token.p));
    char* kept = nullptr;
    rc = intern_encrypt_secret_data(token.p, &kept);
    if (rc != 0) return rc;
    // Two separate copies, because the context and the engine state each free their own.
    char* entropy = core_strdup(kept);
    // This guard ends with the enclosing block, so the lock is released before the decryption and
    // encryption below.
    core_ctx_lock_t guard(ctx);
    core_free_secret(&ctx->user_token);
    ctx->user_token = kept;
    core_free_secret(&ctx->engine->user_secret_entropy);
    ctx->engine->user_secret_entropy = entropy;
    // Points into token, which is declared outside this block so that it outlives the encryption.
    secret = token.p;
    secret_len = token.len;
  }
  chlng::secret_text_t plain;
  rc = intern_decrypt_secret_data(key_info.c_str(), &plain.p, &plain.len);
  if (rc != 0) return rc;
  secret_bytes_t closed;
  rc = user_data_cipher(spec, salt, secret, secret_len, 1, reinterpret_cast<const unsigned char*>(plain.p), plain.len,
                        &closed);
  if (rc != 0) return rc;
  size_t b64_len = 0;
  char* b64 = base64_encode(&b64_len, closed.b.data(), closed.b.size());
  if (!b64) return CORE_SUB_ERR_BASE64_ENCODE;
  // The former value is freed only when the new one is ready, so an error leaves it untouched.
  // *user_data must therefore be null or an owned string on entry.
  core_free_secret(user_data);
  *user_data = b64;
  return 0;
}

// Closes the user data under the credential still pending in the engine state, which is held
// protected.
int encryptUserData(core_ctx_t* ctx, char** user_data) {
  if (!ctx) return CORE_SUB_ERR_NO_CONTEXT;
  std::string pending;
  int auth_type = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->secondary_session) return CORE_SUB_ERR_STATE;
    if (!ctx->secondary_session->zavrid_info) return CORE_SUB_ERR_NO_KEY_INFO;
    auth_type = ctx->chlng_auth_type;
    if (auth_type == CORE_CHLNG_AUTH_NONE && !ctx->engine->pending_credential) return CORE_SUB_ERR_NO_SECRET;
    if (ctx->engine->pending_credential) pending = ctx->engine->pending_credential;
  }
  if (!user_data) return CORE_SUB_ERR_ARGS;
  chlng::secret_text_t secret;
  // With an authentication type the secret stays null here, and core_close_user_data generates the
  // token to use instead.
  if (auth_type == CORE_CHLNG_AUTH_NONE) {
    const int rc = intern_decrypt_secret_data(pending.c_str(), &secret.p, &secret.len);
    OPENSSL_cleanse(&pending[0], pending.size());
    if (rc != 0) return rc;
  }
  // The session is checked again in there, since the lock was released after the checks above.
  return core_close_user_data(ctx, secret.p, secret.len, user_data);
}

// Key derivation and IVs of the core's symmetric layer.
#include <openssl/sha.h>

#include <cstdlib>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_errors.h"

int getSaltedKey(const unsigned char* key_material, int32_t key_material_len, const unsigned char* salt,
                 int32_t salt_len, unsigned char** key, int32_t* key_len) {
  if (!key_material || key_material_len <= 0 || !key || !key_len) return CORE_CRYPTO_ERR_INVALID_ARGUMENT;
  // A null salt and an empty one are passed on alike, as null with length 0, so both give the same
  // key.
  const bool with_salt = salt && salt_len > 0;
  return compute_hash("SHA-256", key_material, key_material_len, with_salt ? salt : nullptr, with_salt ? salt_len : 0,
                      key, key_len);
}

int getSaltedKeyEx(const char* digest, const unsigned char* key_material, int32_t key_material_len,
                   const unsigned char* salt, int32_t salt_len, int32_t key_len, unsigned char* out) {
  // Unlike getSaltedKey, this one insists on a salt, and the caller provides the buffer of key_len
  // bytes.
  if (!digest || !*digest || !key_material || key_material_len <= 0 || !salt || salt_len <= 0 || key_len <= 0 ||
      !out) {
    return CORE_CRYPTO_ERR_INVALID_ARGUMENT;
  }
  if (digest_supported(digest) != 0) return CORE_CRYPTO_ERR_SPEC_DIGEST;
  const int rc = digest_PKCS5_PBKDF2_HMAC(key_material, key_material_len, salt, salt_len, digest, key_len, out);
  // The helper's 1 for success becomes this layer's 0; other values pass through unchanged.
  return rc == 1 ? 0 : rc;
}

int core_get_block_size_iv(const unsigned char* salt, int32_t salt_len, int32_t iv_len, unsigned char** iv) {
  if (!salt || salt_len <= 0) return CORE_CRYPTO_ERR_NO_SALT;
  if (iv_len <= 0) return CORE_CRYPTO_ERR_NO_IV;
  if (!iv) return CORE_CRYPTO_ERR_NO_IV_OUTPUT;
  // The extra byte stays 0 behind the IV. The caller owns the buffer and frees it with free().
  unsigned char* buf = static_cast<unsigned char*>(std::calloc(1, static_cast<size_t>(iv_len) + 1));
  if (!buf) return CORE_CRYPTO_ERR_NO_MEMORY;
  // Repeats the salt until the IV is full, or cuts it short: 16 bytes from a 6-byte salt are its
  // bytes 0-5, 0-5 and 0-3.
  for (int32_t i = 0; i < iv_len; ++i) buf[i] = salt[i % salt_len];
  *iv = buf;
  return 0;
}

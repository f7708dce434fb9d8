// Protected text: AES-256-CFB under the salted private key of mode 0, Base64.
#include "base/crypto/protected_text.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/cipher_spec.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_cipher.h"
#include "base/crypto/crypto_errors.h"
#include "base/crypto/crypto_settings.h"
#include "base/crypto/salted_key.h"
#include "base/pellar/pellar.h"

namespace {

// The digest part goes unused: setup asks parse_cipher_spec for no digest text. CFB without
// padding keeps the length, so a 10-byte text gives 10 cipher bytes and 16 Base64 characters.
const char kProtectionSpec[] = "AES/256/CFB/NoPadding:SHA-256";

// Key, IV and cipher of one protection call; everything is wiped and freed on destruction.
struct protection_t {
  unsigned char* key = nullptr;
  int32_t key_len = 0;
  unsigned char* iv = nullptr;
  int32_t iv_len = 0;
  cipher_ctx_t* cipher = nullptr;

  // Runs on each return path of the callers, including a setup that stopped halfway, so each
  // member is tested before it is released. The lengths must still match their buffers here, since
  // they set how much is wiped.
  ~protection_t() {
    if (key) {
      OPENSSL_cleanse(key, static_cast<size_t>(key_len));
      std::free(key);
    }
    if (iv) {
      OPENSSL_cleanse(iv, static_cast<size_t>(iv_len));
      std::free(iv);
    }
    if (cipher) cipher_free(&cipher);
  }

  // Derives the key first, then the IV, then opens the cipher; the first error skips the later
  // steps. Whatever was made by then stays in the members for the destructor. Call it once per
  // object: a second call would overwrite pointers that are still owned.
  int setup(int direction) {
    cipher_spec_t* spec = nullptr;
    int rc = parse_cipher_spec(kProtectionSpec, &spec, nullptr);
    if (rc != 0) return rc;
    std::string iv_string = core_iv_string();
    rc = get_salted_private_key(GQ_SALTED_KEY_MODE_LOCAL, reinterpret_cast<const unsigned char*>(iv_string.data()),
                                static_cast<int32_t>(iv_string.size()), &key, &key_len, nullptr);
    // Checked before cipher_init, which gets the key as a bare pointer without its length.
    if (rc == 0 && key_len < spec->key_length) rc = CORE_CRYPTO_ERR_KEY_TOO_SHORT;
    if (rc == 0) {
      rc = cipher_blocksize(spec->algorithm, spec->key_length, spec->mode, &iv_len);
      if (rc == 0) {
        rc = core_get_block_size_iv(reinterpret_cast<const unsigned char*>(iv_string.data()),
                                    static_cast<int32_t>(iv_string.size()), iv_len, &iv);
      }
    }
    // Both derivations have read the string by now, and this line is also reached when one of them
    // failed.
    if (!iv_string.empty()) OPENSSL_cleanse(&iv_string[0], iv_string.size());
    if (rc == 0) rc = cipher_init(spec, direction, key, iv, &cipher);
    if (rc != 0 || !cipher) cipher_spec_free(&spec);  // a context that took the record owns it
    return rc;
  }
};

}  // namespace

int intern_encrypt_secret_data(const char* text, char** out) {
  if (!text || !out) return CORE_CRYPTO_ERR_INVALID_ARGUMENT;
  if (!*text) return CORE_CRYPTO_ERR_NO_CIPHER_OUTPUT;  // nothing to protect gives no cipher output
  protection_t p;
  int rc = p.setup(CIPHER_DIRECTION_ENCRYPT);
  if (rc != 0) return rc;
  unsigned char* cipher_text = nullptr;
  int32_t cipher_len = 0;
  // The length comes from strlen, so the terminator is not encrypted and the reader must add its
  // own.
  rc = cipher_encrypt(p.cipher, reinterpret_cast<const unsigned char*>(text), static_cast<int32_t>(std::strlen(text)),
                      &cipher_text, &cipher_len);
  if (rc != 0) {
    std::free(cipher_text);
    return rc;
  }
  if (!cipher_text || cipher_len <= 0) {
    std::free(cipher_text);
    return CORE_CRYPTO_ERR_NO_CIPHER_OUTPUT;
  }
  size_t b64_len = 0;
  char* b64 = base64_encode(&b64_len, cipher_text, static_cast<size_t>(cipher_len));
  std::free(cipher_text);
  if (!b64 || b64_len == 0) {
    std::free(b64);
    return CORE_CRYPTO_ERR_PROTECTED_BASE64;
  }
  *out = b64;
  return 0;
}

int intern_decrypt_secret_data(const char* protected_text, char** out, int32_t* out_len) {
  if (!protected_text || !out) return CORE_CRYPTO_ERR_INVALID_ARGUMENT;
  size_t raw_len = 0;
  unsigned char* raw = base64_decode(&raw_len, protected_text, static_cast<long>(std::strlen(protected_text)));
  if (!raw || raw_len == 0) {
    std::free(raw);
    return CORE_CRYPTO_ERR_PROTECTED_BASE64;
  }
  // Built only after the Base64 has decoded, so a malformed text costs no key derivation.
  protection_t p;
  int rc = p.setup(CIPHER_DIRECTION_DECRYPT);
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  // A failed setup falls through to the shared release of raw instead of returning at once.
  if (rc == 0) rc = cipher_decrypt(p.cipher, raw, static_cast<int32_t>(raw_len), &plain, &plain_len);
  std::free(raw);
  if (rc != 0) {
    std::free(plain);
    return rc;
  }
  if (!plain || plain_len <= 0) {
    std::free(plain);
    return CORE_CRYPTO_ERR_NO_CIPHER_OUTPUT;
  }
  char* text = take_plain_text(plain, static_cast<size_t>(plain_len));
  if (!text) return CORE_CRYPTO_ERR_NO_MEMORY;
  *out = text;
  if (out_len) *out_len = plain_len;
  return 0;
}

bool core_open_protected_text(const char* protected_text, core_secret_string_t* out) {
  if (!protected_text) return false;
  char* plain = nullptr;
  int32_t len = 0;
  const bool ok = intern_decrypt_secret_data(protected_text, &plain, &len) == 0 && plain;
  // Assigned with its length, so a NUL byte inside the plain text does not cut it short.
  if (ok) out->value.assign(plain, static_cast<size_t>(len));
  if (plain) {
    // The string holds its own copy by now; this heap copy is wiped before its memory goes back to
    // the allocator.
    OPENSSL_cleanse(plain, static_cast<size_t>(len));
    std::free(plain);
  }
  return ok;
}

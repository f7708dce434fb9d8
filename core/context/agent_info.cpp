// Decryption of the agent information of a connection profile: AES-256-CFB under the salted
// private key of the layer's mode, with the core's IV string as IV, over Base64 text.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/crypto_cipher.h"
#include "base/crypto/crypto_settings.h"
#include "base/pellar/pellar.h"
#include "core/context/initialize.h"
#include "gateway/split_key.h"

namespace {

// Turns Base64 text into a newly built plain string by fetching a key for the mode, setting up a
// decrypting cipher, decoding the text and decrypting it. Key and IV copies are wiped once the
// cipher is set up, before the text is looked at. Each failure returns null with a nonzero error.
enum { kModeCfb = 3, kKindBlock = 1, kNoPadding = 0 };

}  // namespace

char* intern_decrypt_agent_data(int mode, const char* text, int* out_error, uint16_t* out_detail) {
  int dummy = 0;
  int* error = out_error ? out_error : &dummy;
  *error = 0;

  unsigned char* key = nullptr;
  int32_t key_len = 0;
  int rc = get_salted_private_key(mode, nullptr, 0, &key, &key_len, out_detail);
  if (rc != 0 || !key) {
    *error = rc != 0 ? rc : INIT_ERR_AGENT_EMPTY;
    return nullptr;
  }
  std::string iv = core_iv_string();
  cipher_ctx_t* cipher = nullptr;
  rc = cipher_init_ex("AES", key_len, kModeCfb, kNoPadding, kKindBlock, CIPHER_DIRECTION_DECRYPT, key,
                      reinterpret_cast<const unsigned char*>(iv.data()), &cipher);
  // Wiped and freed before rc is checked, so the failure path leaves no key behind either; the
  // cipher must not depend on this buffer afterwards.
  OPENSSL_cleanse(key, static_cast<size_t>(key_len));
  std::free(key);
  if (!iv.empty()) OPENSSL_cleanse(&iv[0], iv.size());
  if (rc != 0) {
    *error = rc;
    return nullptr;
  }

  size_t raw_len = 0;
  // Null or empty text is not decoded and ends as INIT_ERR_AGENT_BASE64, the same as undecodable
  // text.
  unsigned char* raw = text && *text ? base64_decode(&raw_len, text, static_cast<long>(std::strlen(text))) : nullptr;
  if (!raw || raw_len == 0) {
    std::free(raw);
    cipher_free(&cipher);
    *error = INIT_ERR_AGENT_BASE64;
    return nullptr;
  }
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  rc = cipher_decrypt(cipher, raw, static_cast<int32_t>(raw_len), &plain, &plain_len);
  cipher_free(&cipher);
  std::free(raw);
  if (rc != 0 || !plain || plain_len <= 0) {
    if (plain) {
      // A negative length is clamped to 0, because as size_t it would become a huge wipe.
      OPENSSL_cleanse(plain, static_cast<size_t>(plain_len > 0 ? plain_len : 0));
      std::free(plain);
    }
    *error = rc != 0 ? rc : INIT_ERR_AGENT_EMPTY;
    return nullptr;
  }
  char* out = take_plain_text(plain, static_cast<size_t>(plain_len));
  if (!out) *error = 26;
  return out;
}

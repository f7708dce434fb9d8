/*
 * Derives a key by feeding a salt from the settings, then the caller's optional data, through one
 * SHA-256 digest, and wipes its copy of the salt on both the failing and the normal path.
 */
#include "base/crypto/salted_key.h"

#include <openssl/crypto.h>

#include <string>

#include "base/crypto/crypto_digest.h"
#include "base/pellar/core_settings.h"

namespace {

// The bytes are overwritten first, because clear() only resets the length and leaves them in the
// buffer.
void wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
  s->clear();
}

}  // namespace

int get_salted_private_key(int mode, const unsigned char* data, int32_t data_len, unsigned char** out_key,
                           int32_t* out_key_len, uint16_t* detail) {
  auto fail = [detail](int rc, uint16_t code) {
    if (detail) *detail = code;
    return rc;
  };
  if (!out_key || !out_key_len) return fail(GQ_ERR_SALTED_KEY_ARGS, GQ_SALTED_KEY_DETAIL_DIGEST);

  std::string salt = core_setting_string(mode == GQ_SALTED_KEY_MODE_AGENT ? "salt_agent" : "salt_private");
  digest_ctx_t* ctx = nullptr;
  int rc = digest_init("SHA-256", &ctx);
  if (rc != 0) {
    wipe(&salt);
    return fail(rc, GQ_SALTED_KEY_DETAIL_START);
  }
  rc = digest_update(ctx, reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int32_t>(salt.size()));
  // Without data the key depends on the salt alone.
  if (rc == 0 && data && data_len > 0) rc = digest_update(ctx, data, data_len);
  unsigned char* key = nullptr;
  uint32_t key_len = 0;
  if (rc == 0) rc = digest_final(ctx, &key, &key_len);
  // Released before rc is examined, so a failed update or final frees the context too.
  digest_free(&ctx);
  wipe(&salt);
  if (rc != 0) return fail(rc, GQ_SALTED_KEY_DETAIL_DIGEST);
  *out_key = key;
  *out_key_len = static_cast<int32_t>(key_len);
  return 0;
}

// Digest and HMAC helpers of the core's symmetric layer.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_errors.h"
#include "base/crypto/crypto_internal.h"

using crypto_internal::Secret;

namespace {

// Feeds data and (when given) the extra data, then finishes into a new buffer.
int digest_into(digest_ctx_t* ctx, const unsigned char* data, int32_t len, const unsigned char* extra,
                int32_t extra_len, unsigned char** out, int32_t* out_len) {
  // The two parts are hashed back to back with no separator or length between them, so "ab" with
  // extra "c" gives the same digest as "a" with extra "bc".
  int rc = digest_update(ctx, data, len);
  if (rc == 0 && extra && extra_len > 0) rc = digest_update(ctx, extra, extra_len);
  if (rc != 0) return rc;
  unsigned char* digest = nullptr;
  uint32_t n = 0;
  rc = digest_final(ctx, &digest, &n);
  // The caller's places are written only after the final step succeeds, so on an error they keep
  // what they held.
  if (rc != 0) return rc;
  *out = digest;
  *out_len = static_cast<int32_t>(n);
  return 0;
}

}  // namespace

// Bytes the caller has already fed into ctx count too, as a prefix of data.
int getDigest(digest_ctx_t* ctx, const unsigned char* data, int32_t len, const unsigned char* extra,
              int32_t extra_len, unsigned char** out, int32_t* out_len) {
  if (!ctx || !data || len <= 0 || !out || !out_len) return CORE_CRYPTO_ERR_INVALID_ARGUMENT;
  return digest_into(ctx, data, len, extra, extra_len, out, out_len);
}

int getDigestEx(const char* digest, const unsigned char* data, int32_t len, const unsigned char* extra,
                int32_t extra_len, unsigned char** out, int32_t* out_len) {
  if (!digest || !data || len <= 0 || !out || !out_len) return CORE_CRYPTO_ERR_INVALID_ARGUMENT;
  digest_ctx_t* ctx = nullptr;
  int rc = digest_init(digest, &ctx);
  if (rc != 0) return rc;
  rc = digest_into(ctx, data, len, extra, extra_len, out, out_len);
  // The context is released whether or not hashing succeeded; rc still carries the result of
  // digest_into.
  digest_free(&ctx);
  return rc;
}

int compute_hash(const char* digest, const unsigned char* data, int32_t len, const unsigned char* extra,
                 int32_t extra_len, unsigned char** out, int32_t* out_len) {
  return getDigestEx(digest, data, len, extra, extra_len, out, out_len);
}

// ctx supplies the block size and the inner hash while digest names the key hash and the outer
// hash, so both must stand for the same algorithm, and ctx must not have absorbed anything yet.
int get_hmac_data(digest_ctx_t* ctx, const char* digest, const unsigned char* data, int32_t len,
                  const unsigned char* key, int32_t key_len, unsigned char** out, int32_t* out_len) {
  if (!ctx || !digest || !data || len <= 0 || !key || key_len <= 0 || !out || !out_len || ctx->block_size <= 0) {
    return CORE_CRYPTO_ERR_INVALID_ARGUMENT;
  }
  const size_t block = static_cast<size_t>(ctx->block_size);

  // A key longer than the block is replaced by its digest; the key is then zero-padded.
  Secret hashed_key;
  // k points at either the caller's key or the buffer handed to hashed_key, which is declared
  // outside the branch so that it outlives the copies into the pads.
  const unsigned char* k = key;
  size_t k_len = static_cast<size_t>(key_len);
  // With SHA-256 (64-byte block) a 64-byte key is used as it is, while a 65-byte key shrinks to
  // its 32-byte digest.
  if (k_len > block) {
    unsigned char* h = nullptr;
    int32_t h_len = 0;
    int rc = getDigestEx(digest, key, key_len, nullptr, 0, &h, &h_len);
    if (rc != 0) return rc;
    hashed_key.reset(h, static_cast<size_t>(h_len));
    k = h;
    k_len = static_cast<size_t>(h_len);
  }
  Secret ipad(static_cast<unsigned char*>(std::calloc(1, block)), block);
  Secret opad(static_cast<unsigned char*>(std::calloc(1, block)), block);
  if (!ipad.get() || !opad.get()) return CORE_CRYPTO_ERR_NO_MEMORY;
  std::memcpy(ipad.get(), k, k_len);
  std::memcpy(opad.get(), k, k_len);
  // The loop covers the whole block, not just the key: with a 20-byte key and a 64-byte block,
  // bytes 20 to 63 become plain 0x36 and 0x5c.
  for (size_t i = 0; i < block; ++i) {
    ipad.get()[i] ^= 0x36;
    opad.get()[i] ^= 0x5c;
  }

  unsigned char* inner = nullptr;
  int32_t inner_len = 0;
  // The inner pad has to enter ctx before the data, giving H(ipad || data).
  int rc = digest_update(ctx, ipad.get(), static_cast<int32_t>(block));
  if (rc == 0) rc = digest_into(ctx, data, len, nullptr, 0, &inner, &inner_len);
  if (rc != 0) return rc;
  Secret inner_hash(inner, static_cast<size_t>(inner_len));

  digest_ctx_t* outer = nullptr;
  rc = digest_init(digest, &outer);
  if (rc != 0) return rc;
  // For SHA-256 the outer hash covers 64 pad bytes and the 32-byte inner digest, 96 in all.
  rc = digest_update(outer, opad.get(), static_cast<int32_t>(block));
  if (rc == 0) rc = digest_into(outer, inner, inner_len, nullptr, 0, out, out_len);
  digest_free(&outer);
  return rc;
}

#include "base/crypto/crypto_cipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/crypto/crypto_errors.h"
#include "base/crypto/keystream_ahead.h"

namespace {

constexpr int kGcmTagLength = 12;

struct CipherRow {
  int mode;
  int key_bits;
  const char* name;
  const EVP_CIPHER* (*cipher)(void);
  // For the stream kind, which runs update steps only and never produces or checks a tag: a
  // cipher that gives exactly the same bytes without the authenticator's work (NULL: the row's
  // own cipher runs). ChaCha20-Poly1305's updates are IETF ChaCha20 from block counter 1 (block
  // 0 keys the Poly1305 that the stream kind never finishes), so raw ChaCha20 with the counter
  // block 01 00 00 00 || nonce produces them at about one and a half times the speed.
  const EVP_CIPHER* (*keystream)(void);
};

// Searched in this order; the first row whose mode, key bits and name match wins.
const CipherRow kCipherTable[] = {
    {CIPHER_MODE_ECB, 128, "AES", EVP_aes_128_ecb, nullptr},
    {CIPHER_MODE_ECB, 192, "AES", EVP_aes_192_ecb, nullptr},
    {CIPHER_MODE_ECB, 256, "AES", EVP_aes_256_ecb, nullptr},
    {CIPHER_MODE_CBC, 128, "AES", EVP_aes_128_cbc, nullptr},
    {CIPHER_MODE_CBC, 192, "AES", EVP_aes_192_cbc, nullptr},
    {CIPHER_MODE_CBC, 256, "AES", EVP_aes_256_cbc, nullptr},
    {CIPHER_MODE_CFB, 128, "AES", EVP_aes_128_cfb128, nullptr},
    {CIPHER_MODE_CFB, 192, "AES", EVP_aes_192_cfb128, nullptr},
    {CIPHER_MODE_CFB, 256, "AES", EVP_aes_256_cfb128, nullptr},
    {CIPHER_MODE_OFB, 128, "AES", EVP_aes_128_ofb, nullptr},
    {CIPHER_MODE_OFB, 192, "AES", EVP_aes_192_ofb, nullptr},
    {CIPHER_MODE_OFB, 256, "AES", EVP_aes_256_ofb, nullptr},
    {CIPHER_MODE_CTR, 128, "AES", EVP_aes_128_ctr, nullptr},
    {CIPHER_MODE_CTR, 192, "AES", EVP_aes_192_ctr, nullptr},
    {CIPHER_MODE_CTR, 256, "AES", EVP_aes_256_ctr, nullptr},
    {CIPHER_MODE_GCM, 128, "AES", EVP_aes_128_gcm, nullptr},
    {CIPHER_MODE_GCM, 192, "AES", EVP_aes_192_gcm, nullptr},
    {CIPHER_MODE_GCM, 256, "AES", EVP_aes_256_gcm, nullptr},
    {CIPHER_MODE_NONE, 256, "CHACHA20_POLY1305", EVP_chacha20_poly1305, EVP_chacha20},
};

constexpr size_t kChaChaNonceLength = 12;
constexpr size_t kChaChaCounterBlockLength = 16;
constexpr uint64_t kChaChaBlock = 64;
// Pads are made for a direction once it has run this much.
constexpr uint64_t kAheadAfter = 1 << 20;
// ... and up to here: the 32-bit block counter stays far from its end, so every position a seek
// can ask for is one the counter reaches without wrapping.
constexpr uint64_t kAheadUntil = uint64_t{1} << 37;

// Sets a raw ChaCha20 context to byte offset `at` of its stream (block counter 1 + at / 64).
bool seek_keystream(EVP_CIPHER_CTX* evp, const unsigned char* nonce, uint64_t at) {
  const uint64_t counter = 1 + at / kChaChaBlock;
  if (counter > 0xFFFFFFFFu) return false;
  unsigned char counter_block[kChaChaCounterBlockLength];
  for (int i = 0; i < 4; ++i) counter_block[i] = static_cast<unsigned char>(counter >> (8 * i));
  std::memcpy(counter_block + 4, nonce, kChaChaNonceLength);
  bool ok = EVP_CipherInit_ex(evp, nullptr, nullptr, nullptr, counter_block, -1) == 1;
  const size_t skip = static_cast<size_t>(at % kChaChaBlock);
  if (ok && skip > 0) {
    unsigned char spent[kChaChaBlock] = {0};
    int n = 0;
    ok = EVP_CipherUpdate(evp, spent, &n, spent, static_cast<int>(skip)) == 1;
    OPENSSL_cleanse(spent, sizeof(spent));
  }
  OPENSSL_cleanse(counter_block, sizeof(counter_block));
  if (!ok) ERR_clear_error();
  return ok;
}

// A worker's own copy of a context's keystream.
class ChaChaSource : public crypto::KeystreamSource {
 public:
  ChaChaSource(EVP_CIPHER_CTX* evp, const unsigned char* nonce) : evp_(evp) {
    std::memcpy(nonce_, nonce, sizeof(nonce_));
  }
  ~ChaChaSource() override { EVP_CIPHER_CTX_free(evp_); }
  bool Make(uint64_t offset, unsigned char* out, size_t len) override {
    static const unsigned char kZeros[crypto::kKeystreamAheadBlock] = {0};
    int n = 0;
    if (len > sizeof(kZeros) || !seek_keystream(evp_, nonce_, offset)) return false;
    if (EVP_CipherUpdate(evp_, out, &n, kZeros, static_cast<int>(len)) != 1) {
      ERR_clear_error();
      return false;
    }
    return static_cast<size_t>(n) == len;
  }

 private:
  EVP_CIPHER_CTX* evp_;
  unsigned char nonce_[kChaChaNonceLength];
};

}  // namespace

struct cipher_stream_t {
  unsigned char nonce[kChaChaNonceLength];
  uint64_t pos = 0;      // bytes the stream has run
  uint64_t evp_pos = 0;  // where the context's own cipher stands
  bool ahead_tried = false;
  std::shared_ptr<crypto::KeystreamAhead> ahead;
};

namespace {

// The stream kind over a seekable keystream: pads where ready, the context's own cipher for the
// rest. False when the cipher fails.
bool run_stream(cipher_ctx_t* ctx, const unsigned char* in, unsigned char* out, size_t len) {
  cipher_stream_t* st = ctx->stream;
  if (!st->ahead_tried && st->pos >= kAheadAfter) {
    st->ahead_tried = true;
    std::vector<std::unique_ptr<crypto::KeystreamSource>> sources;
    for (size_t i = 0; i < crypto::kKeystreamAheadLanes; ++i) {
      EVP_CIPHER_CTX* copy = EVP_CIPHER_CTX_new();
      if (!copy || EVP_CIPHER_CTX_copy(copy, ctx->evp) != 1) {
        EVP_CIPHER_CTX_free(copy);
        ERR_clear_error();
        break;
      }
      sources.push_back(std::make_unique<ChaChaSource>(copy, st->nonce));
    }
    if (!sources.empty()) st->ahead = crypto::keystream_ahead_start(std::move(sources), st->pos);
  }
  if (st->ahead && st->pos >= kAheadUntil) crypto::keystream_ahead_stop(&st->ahead);
  size_t done = 0;
  while (done < len) {
    if (st->ahead) {
      const size_t padded = crypto::keystream_ahead_apply(st->ahead.get(), st->pos, in + done, out + done, len - done);
      st->pos += padded;
      done += padded;
      if (done == len) break;
    }
    // On to where the next pad may be ready (or to the end).
    size_t n = len - done;
    if (st->ahead) {
      const uint64_t to_block_end = crypto::kKeystreamAheadBlock - st->pos % crypto::kKeystreamAheadBlock;
      if (to_block_end < n) n = static_cast<size_t>(to_block_end);
    }
    if (st->evp_pos != st->pos && !seek_keystream(ctx->evp, st->nonce, st->pos)) return false;
    int made = 0;
    if (EVP_CipherUpdate(ctx->evp, out + done, &made, in + done, static_cast<int>(n)) != 1 ||
        static_cast<size_t>(made) != n) {
      ERR_clear_error();
      st->evp_pos = ~uint64_t{0};  // unknown: seek before the next use
      return false;
    }
    st->pos += n;
    st->evp_pos = st->pos;
    done += n;
    if (st->ahead) crypto::keystream_ahead_passed(st->ahead.get(), st->pos);
  }
  return true;
}

// One update of the stream kind into out (len bytes): through run_stream where the context keeps
// its position, else straight through the context's own update.
int stream_update(cipher_ctx_t* ctx, const unsigned char* data, int32_t len, unsigned char* out, int32_t* out_len,
                  int (*update)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int), int error) {
  if (!out) return error;
  if (ctx->stream) {
    if (!run_stream(ctx, data, out, static_cast<size_t>(len))) return error;
    *out_len = len;
    return 0;
  }
  int n = 0;
  if (update(ctx->evp, out, &n, data, len) != 1) {
    ERR_clear_error();
    return error;
  }
  *out_len = n;
  return 0;
}

const CipherRow* find_row(const char* name, long key_bits, int mode) {
  if (!name) return nullptr;
  for (const CipherRow& row : kCipherTable) {
    if (row.mode == mode && row.key_bits == key_bits && strcasecmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

const EVP_CIPHER* find_cipher(const char* name, long key_bits, int mode) {
  const CipherRow* row = find_row(name, key_bits, mode);
  return row ? row->cipher() : nullptr;
}

// Sets up the stream kind on the row's keystream cipher; false when the row has none (or no IV
// was given), so that the row's own cipher runs as before.
bool init_keystream(EVP_CIPHER_CTX* evp, const CipherRow* row, int direction, const unsigned char* key,
                    const unsigned char* iv, bool* failed) {
  *failed = false;
  if (!row->keystream || !iv) return false;
  // The row's IV is the 12-byte nonce; the keystream cipher takes counter 1 (little-endian) before it.
  unsigned char counter_block[kChaChaCounterBlockLength] = {1, 0, 0, 0};
  std::memcpy(counter_block + 4, iv, kChaChaNonceLength);
  *failed = EVP_CipherInit_ex(evp, row->keystream(), nullptr, key, counter_block, direction) != 1;
  OPENSSL_cleanse(counter_block, sizeof(counter_block));
  return true;
}

bool is_gcm(const cipher_ctx_t* ctx) {
  return ctx->spec && ctx->spec->kind == CIPHER_KIND_BLOCK && ctx->spec->mode == CIPHER_MODE_GCM;
}

bool padding_on(const cipher_ctx_t* ctx) { return ctx->spec && ctx->spec->padding != CIPHER_PADDING_NONE; }

}  // namespace

int cipher_init(cipher_spec_t* spec, int direction, const unsigned char* key, const unsigned char* iv,
                cipher_ctx_t** out) {
  if (!key) return CRYPTO_ERR_NO_KEY;
  if (!out || !spec) return CRYPTO_ERR_NO_CONTEXT;

  EVP_CIPHER_CTX* evp = EVP_CIPHER_CTX_new();
  if (!evp) return CRYPTO_ERR_NO_MEMORY;

  const int32_t key_bytes = spec->key_length;
  const CipherRow* row = find_row(spec->algorithm, static_cast<long>(key_bytes) * 8, spec->mode);
  const EVP_CIPHER* cipher = row ? row->cipher() : nullptr;
  auto fail = [&](int err) {
    EVP_CIPHER_CTX_free(evp);
    ERR_clear_error();
    return err;
  };
  if (!cipher) return fail(CRYPTO_ERR_NO_CIPHER);

  if (spec->kind == CIPHER_KIND_BLOCK) {
    if (direction != CIPHER_DIRECTION_ENCRYPT && direction != CIPHER_DIRECTION_DECRYPT) {
      return fail(CRYPTO_ERR_UNSUPPORTED);
    }
    const int init_err = direction == CIPHER_DIRECTION_ENCRYPT ? CRYPTO_ERR_ENCRYPT_INIT : CRYPTO_ERR_DECRYPT_INIT;
    if (spec->mode == CIPHER_MODE_GCM) {
      // The IV is a text; its length is the GCM IV length (12 for every IV the core uses).
      const size_t iv_len = iv ? std::strlen(reinterpret_cast<const char*>(iv)) : 0;
      if (EVP_CipherInit_ex(evp, cipher, nullptr, nullptr, nullptr, direction) != 1 ||
          EVP_CIPHER_CTX_ctrl(evp, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv_len), nullptr) != 1 ||
          EVP_CipherInit_ex(evp, nullptr, nullptr, key, iv, direction) != 1) {
        return fail(init_err);
      }
    } else {
      if (EVP_CipherInit_ex(evp, cipher, nullptr, key, iv, direction) != 1) return fail(init_err);
      EVP_CIPHER_CTX_set_padding(evp, spec->padding != CIPHER_PADDING_NONE ? 1 : 0);
    }
  }
  cipher_stream_t* stream = nullptr;
  if (spec->kind == CIPHER_KIND_STREAM) {
    bool failed = false;
    if (init_keystream(evp, row, direction, key, iv, &failed)) {
      stream = failed ? nullptr : new (std::nothrow) cipher_stream_t;
      if (!failed && !stream) return fail(CRYPTO_ERR_NO_MEMORY);
      if (stream) std::memcpy(stream->nonce, iv, kChaChaNonceLength);
    } else {
      failed = EVP_CipherInit_ex(evp, cipher, nullptr, key, iv, direction) != 1;
    }
    if (failed) return fail(CRYPTO_ERR_STREAM_INIT);
  }
  // Any other kind: the context exists but encrypt and decrypt refuse it (3003).

  cipher_ctx_t* ctx = static_cast<cipher_ctx_t*>(std::calloc(1, sizeof(cipher_ctx_t)));
  if (!ctx) {
    delete stream;
    return fail(CRYPTO_ERR_NO_MEMORY);
  }
  ctx->stream = stream;
  spec->key_length = key_bytes * 8;
  ctx->spec = spec;
  ctx->evp = evp;
  ctx->block_size = static_cast<uint32_t>(EVP_CIPHER_get_block_size(cipher));
  *out = ctx;
  return 0;
}

int cipher_init_ex(const char* name, int32_t key_length, int32_t mode, int32_t padding, int32_t kind,
                   int direction, const unsigned char* key, const unsigned char* iv, cipher_ctx_t** out) {
  cipher_spec_t* spec = static_cast<cipher_spec_t*>(std::calloc(1, sizeof(cipher_spec_t)));
  if (!spec) return CRYPTO_ERR_NO_MEMORY;
  if (name) {
    spec->algorithm = strdup(name);
    if (!spec->algorithm) {
      std::free(spec);
      return CRYPTO_ERR_NO_MEMORY;
    }
  }
  spec->key_length = key_length;
  spec->mode = mode;
  spec->padding = padding;
  spec->kind = kind;
  int rc = cipher_init(spec, direction, key, iv, out);
  if (rc != 0) cipher_spec_free(&spec);
  return rc;
}

int cipher_encrypt(cipher_ctx_t* ctx, const unsigned char* data, int32_t len, unsigned char** out,
                   int32_t* out_len) {
  if (!ctx || !ctx->evp || !ctx->spec || !out || !out_len) return CRYPTO_ERR_NO_CONTEXT;
  if (!data || len <= 0) return CRYPTO_ERR_NOTHING_TO_ENCRYPT;

  if (ctx->spec->kind == CIPHER_KIND_STREAM) {
    return stream_update(ctx, data, len, *out, out_len, EVP_EncryptUpdate, CRYPTO_ERR_STREAM_ENCRYPT);
  }
  if (ctx->spec->kind != CIPHER_KIND_BLOCK) return CRYPTO_ERR_UNSUPPORTED;

  const size_t cap = static_cast<size_t>(ctx->block_size) + static_cast<size_t>(len) + 1;
  unsigned char* buf = static_cast<unsigned char*>(std::calloc(1, cap));
  if (!buf) return CRYPTO_ERR_NO_MEMORY;
  auto release = [&] {
    OPENSSL_cleanse(buf, cap);
    std::free(buf);
  };
  auto fail = [&](int err) {
    release();
    ERR_clear_error();
    return err;
  };

  int n = 0;
  if (EVP_EncryptUpdate(ctx->evp, buf, &n, data, len) != 1) return fail(CRYPTO_ERR_ENCRYPT_UPDATE);
  int total = n;

  if (is_gcm(ctx)) {
    int fin = 0;
    if (EVP_EncryptFinal_ex(ctx->evp, buf + total, &fin) != 1) return fail(CRYPTO_ERR_ENCRYPT_FINAL);
    total += fin;
    unsigned char* sealed = static_cast<unsigned char*>(std::calloc(1, static_cast<size_t>(total) + kGcmTagLength + 1));
    if (!sealed) return fail(CRYPTO_ERR_NO_MEMORY);
    if (EVP_CIPHER_CTX_ctrl(ctx->evp, EVP_CTRL_GCM_GET_TAG, kGcmTagLength, sealed + total) != 1) {
      std::free(sealed);
      return fail(CRYPTO_ERR_ENCRYPT_FINAL);
    }
    std::memcpy(sealed, buf, static_cast<size_t>(total));
    release();
    *out = sealed;
    *out_len = total + kGcmTagLength;
    return 0;
  }

  if (padding_on(ctx)) {
    int fin = 0;
    if (EVP_EncryptFinal_ex(ctx->evp, buf + total, &fin) != 1) return fail(CRYPTO_ERR_ENCRYPT_FINAL);
    total += fin;
  }
  *out = buf;
  *out_len = total;
  return 0;
}

int cipher_decrypt(cipher_ctx_t* ctx, const unsigned char* data, int32_t len, unsigned char** out,
                   int32_t* out_len) {
  if (!ctx || !ctx->evp || !ctx->spec || !out || !out_len) return CRYPTO_ERR_NO_CONTEXT;
  if (!data || len <= 0) return CRYPTO_ERR_NOTHING_TO_DECRYPT;

  if (ctx->spec->kind == CIPHER_KIND_STREAM) {
    return stream_update(ctx, data, len, *out, out_len, EVP_DecryptUpdate, CRYPTO_ERR_STREAM_DECRYPT);
  }
  if (ctx->spec->kind != CIPHER_KIND_BLOCK) return CRYPTO_ERR_UNSUPPORTED;

  const bool gcm = is_gcm(ctx);
  if (gcm && len < kGcmTagLength) return CRYPTO_ERR_DECRYPT_UPDATE;
  const int32_t body = gcm ? len - kGcmTagLength : len;

  const size_t cap = static_cast<size_t>(ctx->block_size) + static_cast<size_t>(body) + 1;
  unsigned char* buf = static_cast<unsigned char*>(std::calloc(1, cap));
  if (!buf) return CRYPTO_ERR_NO_MEMORY;
  auto fail = [&](int err) {
    OPENSSL_cleanse(buf, cap);
    std::free(buf);
    ERR_clear_error();
    return err;
  };

  int n = 0;
  if (EVP_DecryptUpdate(ctx->evp, buf, &n, data, body) != 1) return fail(CRYPTO_ERR_DECRYPT_UPDATE);
  int total = n;

  if (gcm) {
    // OpenSSL compares the tag in constant time.
    unsigned char tag[kGcmTagLength];
    std::memcpy(tag, data + body, kGcmTagLength);
    int fin = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx->evp, EVP_CTRL_GCM_SET_TAG, kGcmTagLength, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx->evp, buf + total, &fin) != 1) {
      *out = nullptr;
      *out_len = 0;
      return fail(CRYPTO_ERR_DECRYPT_FINAL);
    }
    total += fin;
  } else if (padding_on(ctx)) {
    int fin = 0;
    if (EVP_DecryptFinal_ex(ctx->evp, buf + total, &fin) != 1) return fail(CRYPTO_ERR_DECRYPT_FINAL);
    total += fin;
  }
  *out = buf;
  *out_len = total;
  return 0;
}

int cipher_free(cipher_ctx_t** ctx) {
  if (!ctx || !*ctx) return CRYPTO_ERR_NO_CONTEXT;
  cipher_ctx_t* c = *ctx;
  if (c->stream) {
    crypto::keystream_ahead_stop(&c->stream->ahead);
    OPENSSL_cleanse(c->stream->nonce, sizeof(c->stream->nonce));
    delete c->stream;
  }
  EVP_CIPHER_CTX_free(c->evp);  // wipes the key schedule
  cipher_spec_free(&c->spec);
  std::free(c);
  *ctx = nullptr;
  return 0;
}

int cipher_supported_list(const char* /*separator*/, char** out) {
  if (!out) return CRYPTO_ERR_NO_CONTEXT;
  char* text = strdup(CIPHER_SUPPORTED_LIST);
  if (!text) return CRYPTO_ERR_NO_MEMORY;
  *out = text;
  return 0;
}

int cipher_supported(const char* name, int kind) {
  if (!name) return 1;
  if (kind == CIPHER_KIND_BLOCK) return strcasecmp(name, CIPHER_BLOCK_CIPHERS_LIST) == 0 ? 0 : 1;
  if (kind == CIPHER_KIND_STREAM) return strcasecmp(name, CIPHER_STREAM_CIPHERS_LIST) == 0 ? 0 : 1;
  return 1;
}

int cipher_type(const char* name, int* kind) {
  int k = CIPHER_KIND_UNKNOWN;
  if (name) {
    if (strncasecmp(name, CIPHER_BLOCK_CIPHERS_LIST, std::strlen(CIPHER_BLOCK_CIPHERS_LIST)) == 0) {
      k = CIPHER_KIND_BLOCK;
    } else if (strncasecmp(name, CIPHER_STREAM_CIPHERS_LIST, std::strlen(CIPHER_STREAM_CIPHERS_LIST)) == 0) {
      k = CIPHER_KIND_STREAM;
    }
  }
  if (kind) *kind = k;
  return k == CIPHER_KIND_UNKNOWN ? CRYPTO_ERR_UNKNOWN_CIPHER : 0;
}

int cipher_blocksize(const char* name, int32_t key_length, int32_t mode, int32_t* iv_length) {
  const EVP_CIPHER* cipher = find_cipher(name, static_cast<long>(key_length) * 8, mode);
  if (!cipher) return CRYPTO_ERR_UNKNOWN_CIPHER;
  if (iv_length) *iv_length = EVP_CIPHER_get_iv_length(cipher);
  return 0;
}

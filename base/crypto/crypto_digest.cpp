/*
 * Resolves digest names against one constant table and runs the chosen OpenSSL digest
 * incrementally, inside PBKDF2 or as a one-shot HMAC. Hashing calls get their algorithm from
 * digest_get_md, which also brings in the legacy provider when a row needs it. Incremental use
 * goes digest_init, digest_update for each piece, digest_final once, then digest_free, with
 * digest_ctx_t carrying the state. After a failed OpenSSL call the thread's error queue is
 * emptied, so callers see only the returned number.
 */
#include "base/crypto/crypto_digest.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/crypto_errors.h"
#include "base/crypto/crypto_internal.h"

namespace {

struct DigestRow {
  // Matched as a whole string apart from case: "sha-256" finds its row, "SHA256" does not.
  const char* name;
  // A getter rather than a method pointer, so the table stays constant data and OpenSSL is called
  // only for the row in use.
  const EVP_MD* (*md)(void);
  bool totp;
  // TOTP truncation reads four bytes from the offset, so the last usable one for SHA-1's 20 bytes
  // is 16 (bytes 16 to 19).
  int max_offset;
  bool legacy;  // needs OpenSSL's legacy provider
};

// Row order is the order digest_supported_list prints. A digest longer than 64 bytes would not fit
// DIGEST_HMAC_BUFFER_SIZE.
const DigestRow kDigestTable[] = {
    {"MD4", EVP_md4, false, 0, true},
    {"MD5", EVP_md5, false, 0, false},
    {"MD5-SHA1", EVP_md5_sha1, false, 0, false},
    {"SHA-1", EVP_sha1, true, 16, false},
    {"SHA-224", EVP_sha224, false, 0, false},
    {"SHA-256", EVP_sha256, true, 28, false},
    {"SHA-384", EVP_sha384, false, 0, false},
    {"SHA-512", EVP_sha512, true, 60, false},
};

const DigestRow* find_row(const char* name) {
  if (!name) return nullptr;
  for (const DigestRow& row : kDigestTable) {
    if (strcasecmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

}  // namespace

const EVP_MD* digest_get_md(const char* name) {
  const DigestRow* row = find_row(name);
  if (!row) return nullptr;
  // The result is not looked at: EVP_md4 returns its method even without the provider, so a failed
  // load surfaces later, in digest_init as CRYPTO_ERR_DIGEST_INIT.
  if (row->legacy) crypto_internal::load_legacy_provider();
  return row->md();
}

int digest_supported(const char* name) { return find_row(name) ? 0 : CRYPTO_ERR_UNKNOWN_DIGEST; }

int digest_supported_for_TOTP(const char* name) {
  const DigestRow* row = find_row(name);
  return row && row->totp ? 0 : CRYPTO_ERR_DIGEST_NOT_FOR_TOTP;
}

int digest_GET_TOTP_MAX_HMAC_INDEX_VALUE(const char* name) {
  const DigestRow* row = find_row(name);
  // 0 also comes back for listed digests without TOTP support, so it does not tell an unknown name
  // apart.
  return row ? row->max_offset : 0;
}

int digest_supported_list(const char* separator, char** out) {
  if (!out) return CRYPTO_ERR_DIGEST_OUTPUT_ARGS;
  std::string list;
  for (const DigestRow& row : kDigestTable) {
    // The emptiness test keeps the separator from leading the list: "," gives "MD4,MD5,...".
    if (!list.empty() && separator) list += separator;
    list += row.name;
  }
  char* text = strdup(list.c_str());
  if (!text) return CRYPTO_ERR_DIGEST_NO_MEMORY;
  *out = text;
  return 0;
}

int digest_init(const char* name, digest_ctx_t** out) {
  if (!name || !out) return CRYPTO_ERR_DIGEST_ARGS;
  const EVP_MD* md = digest_get_md(name);
  if (!md) return CRYPTO_ERR_UNKNOWN_DIGEST;
  // Zeroed memory lets digest_free take a half-built context, since freeing a null member does
  // nothing.
  digest_ctx_t* ctx = static_cast<digest_ctx_t*>(std::calloc(1, sizeof(digest_ctx_t)));
  if (!ctx) return CRYPTO_ERR_DIGEST_NO_MEMORY;
  ctx->name = strdup(name);
  ctx->evp = EVP_MD_CTX_new();
  if (!ctx->name || !ctx->evp) {
    digest_free(&ctx);
    return CRYPTO_ERR_DIGEST_NO_MEMORY;
  }
  if (EVP_DigestInit_ex(ctx->evp, md, nullptr) != 1) {
    ERR_clear_error();
    digest_free(&ctx);
    return CRYPTO_ERR_DIGEST_INIT;
  }
  ctx->block_size = EVP_MD_get_block_size(md);
  ctx->output_size = EVP_MD_get_size(md);
  *out = ctx;
  return 0;
}

int digest_update(digest_ctx_t* ctx, const unsigned char* data, int32_t len) {
  if (!ctx || !ctx->evp) return CRYPTO_ERR_NO_DIGEST_CONTEXT;
  // Empty input is an error here; the digest of an empty message comes from calling digest_final
  // straight after digest_init.
  if (!data || len <= 0) return CRYPTO_ERR_NOTHING_TO_DIGEST;
  if (EVP_DigestUpdate(ctx->evp, data, static_cast<size_t>(len)) != 1) {
    ERR_clear_error();
    return CRYPTO_ERR_DIGEST_UPDATE;
  }
  return 0;
}

int digest_final(digest_ctx_t* ctx, unsigned char** out, uint32_t* out_len) {
  if (!ctx || !ctx->evp) return CRYPTO_ERR_NO_DIGEST_CONTEXT;
  if (!out || !out_len) return CRYPTO_ERR_DIGEST_OUTPUT_ARGS;
  // If the context holds no positive size, the buffer is made large enough for the longest OpenSSL
  // digest.
  const size_t size = ctx->output_size > 0 ? static_cast<size_t>(ctx->output_size) : EVP_MAX_MD_SIZE;
  unsigned char* buf = static_cast<unsigned char*>(std::calloc(1, size + 1));
  if (!buf) return CRYPTO_ERR_DIGEST_NO_MEMORY;
  unsigned int n = 0;
  // This ends the computation: the context takes no further data afterwards and still has to go to
  // digest_free.
  if (EVP_DigestFinal_ex(ctx->evp, buf, &n) != 1) {
    ERR_clear_error();
    std::free(buf);
    *out = nullptr;
    return CRYPTO_ERR_DIGEST_FINAL;
  }
  *out = buf;
  *out_len = n;
  return 0;
}

int digest_free(digest_ctx_t** ctx) {
  if (!ctx || !*ctx) return CRYPTO_ERR_NO_DIGEST_CONTEXT;
  digest_ctx_t* c = *ctx;
  EVP_MD_CTX_free(c->evp);
  std::free(c->name);
  std::free(c);
  *ctx = nullptr;
  return 0;
}

int digest_PKCS5_PBKDF2_HMAC(const unsigned char* password, int32_t password_len, const unsigned char* salt,
                             int32_t salt_len, const char* digest, int32_t key_len, unsigned char* out) {
  if (!password || password_len <= 0 || !digest || !out || key_len <= 0) return CRYPTO_ERR_PBKDF2_ARGS;
  const EVP_MD* md = digest_get_md(digest);
  if (!md) return CRYPTO_ERR_PBKDF2_FAILED;
  // A null salt is passed with length 0, whatever salt_len says.
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password), password_len, salt, salt ? salt_len : 0,
                        CORE_PBKDF2_ITERATIONS, md, key_len, out) != 1) {
    ERR_clear_error();
    return CRYPTO_ERR_PBKDF2_FAILED;
  }
  return 1;
}

int digest_HMAC(const char* digest, const unsigned char* key, int32_t key_len, const unsigned char* data,
                int32_t data_len, unsigned char** mac, uint32_t* mac_len) {
  // Zero lengths pass, but the key and data pointers must still be non-null.
  if (!digest || !key || key_len < 0 || !data || data_len < 0 || !mac || !mac_len) return CRYPTO_ERR_HMAC_ARGS;
  const EVP_MD* md = digest_get_md(digest);
  if (!md) return CRYPTO_ERR_UNKNOWN_DIGEST;
  unsigned char* buf = static_cast<unsigned char*>(std::calloc(1, DIGEST_HMAC_BUFFER_SIZE));
  if (!buf) return CRYPTO_ERR_NO_MEMORY;
  unsigned int n = 0;
  // n receives the real MAC length, such as 32 for SHA-256; the rest of the 65 bytes stay zero.
  if (!HMAC(md, key, key_len, data, static_cast<size_t>(data_len), buf, &n) || n == 0) {
    ERR_clear_error();
    std::free(buf);
    return CRYPTO_ERR_HMAC_FAILED;
  }
  *mac = buf;
  *mac_len = n;
  return 0;
}

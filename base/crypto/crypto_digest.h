// Message digests over OpenSSL, chosen by name from one fixed table, plus PBKDF2 and one-shot
// HMAC. Names compare without regard to letter case.
//
//   name        TOTP  highest HMAC offset for TOTP (digest length - 4)
//   "MD4"       no    0
//   "MD5"       no    0
//   "MD5-SHA1"  no    0
//   "SHA-1"     yes   16
//   "SHA-224"   no    0
//   "SHA-256"   yes   28
//   "SHA-384"   no    0
//   "SHA-512"   yes   60
//
// MD4 lives in OpenSSL 3's legacy provider; asking for it loads that provider (the NTLM proxy
// exchange needs MD4).
#pragma once

#include <openssl/types.h>

#include <cstdint>

struct digest_ctx_t {
  char* name;            // owned copy
  EVP_MD_CTX* evp;       // owned
  int32_t block_size;
  int32_t output_size;   // bytes
};

// Iterations of every PBKDF2 derivation of the core.
#define CORE_PBKDF2_ITERATIONS 5000
// Size of the buffer digest_HMAC hands out: the longest table digest and a zero byte.
#define DIGEST_HMAC_BUFFER_SIZE 65

// Errors 3030 (name or output missing), 3028 (not in the table), 3022 (memory), 3031 (set-up).
int digest_init(const char* name, digest_ctx_t** out);
// Errors 3023 (no context), 3032 (no data or len <= 0), 3033.
int digest_update(digest_ctx_t* ctx, const unsigned char* data, int32_t len);
// The digest in a new zero-filled buffer of the output size. Errors 3023, 3034, 3022, 3035.
int digest_final(digest_ctx_t* ctx, unsigned char** out, uint32_t* out_len);
// Frees everything and clears the pointer; 3023 when there is nothing.
int digest_free(digest_ctx_t** ctx);

// The OpenSSL digest of a table name, or NULL.
const EVP_MD* digest_get_md(const char* name);
// 0 when the name is in the table, else 3028.
int digest_supported(const char* name);
// 0 for "SHA-1", "SHA-256" and "SHA-512", else 3029.
int digest_supported_for_TOTP(const char* name);
// The table's highest TOTP offset for the name; 0 for an unknown name.
int digest_GET_TOTP_MAX_HMAC_INDEX_VALUE(const char* name);
// All eight names in table order with the separator between them (none when NULL).
int digest_supported_list(const char* separator, char** out);

// PBKDF2-HMAC of the named digest, CORE_PBKDF2_ITERATIONS iterations, key_len bytes into out.
// Returns 1 on success (not 0); 3024 for a missing or empty password, a missing digest name or
// output, or key_len <= 0; 3026 when the derivation fails (an unknown digest included).
int digest_PKCS5_PBKDF2_HMAC(const unsigned char* password, int32_t password_len, const unsigned char* salt,
                             int32_t salt_len, const char* digest, int32_t key_len, unsigned char* out);

// One-shot HMAC into a new DIGEST_HMAC_BUFFER_SIZE-byte buffer. Errors 3025 (argument missing),
// 3028 (unknown digest), 3001 (memory), 3027 (the HMAC failed).
int digest_HMAC(const char* digest, const unsigned char* key, int32_t key_len, const unsigned char* data,
                int32_t data_len, unsigned char** mac, uint32_t* mac_len);

// The core's own symmetric protection over the crypto primitives: key derivation from key
// material and a salt, the IV made by repeating the salt, encrypt-then-HMAC of whole buffers
// under a cipher specification (optionally as Base64 text), digest and HMAC helpers, and the
// two random-text generators. Errors are the core's numbers (base/crypto/crypto_errors.h);
// errors of the primitives pass through unchanged. Every output is new heap memory that the
// caller frees with free(). No state: every call may run on any thread.
//
// Tagged encryption output: ciphertext || HMAC tag, the tag present only when the
// specification names a digest. The HMAC runs over the ciphertext with that digest and is
// keyed with the caller's key material itself (not the derived key).
#pragma once

#include <cstdint>

#include "base/crypto/cipher_spec.h"
#include "base/crypto/crypto_digest.h"

// Salted key: SHA-256 over the key material followed by the salt (left out when absent or
// empty); *key receives the 32-byte digest. 27 for missing key material, length <= 0 or a
// missing output place.
int getSaltedKey(const unsigned char* key_material, int32_t key_material_len, const unsigned char* salt,
                 int32_t salt_len, unsigned char** key, int32_t* key_len);

// PBKDF2-HMAC of the named digest (5000 iterations) with the key material as password into the
// caller's buffer of key_len bytes. 27 for any missing or empty input, 105 for a digest outside
// the table; errors of the primitive pass through.
int getSaltedKeyEx(const char* digest, const unsigned char* key_material, int32_t key_material_len,
                   const unsigned char* salt, int32_t salt_len, int32_t key_len, unsigned char* out);

// The IV: the salt's bytes repeated from its start until iv_len bytes are filled, in a new
// buffer with one spare zero byte. 119 missing salt or salt_len <= 0, 120 iv_len <= 0, 121 no
// output place, 26 memory.
int core_get_block_size_iv(const unsigned char* salt, int32_t salt_len, int32_t iv_len, unsigned char** iv);

// Encrypt-then-HMAC under a specification text. Key: PBKDF2 over the specification's digest
// when pbkdf2 == 1, else the salted key; the cipher uses its first key_length bytes. IV: the
// salt repeated to the cipher's IV length. base64 == 1 hands out Base64 text instead of bytes.
// *operation is set to 31 when the specification does not parse and left alone otherwise.
// Errors 52, 117, 116, 115, the parser's, 27, 105, 99, 119, 120, 91, 26 and the primitives'.
int core_encrypt_digest(const char* spec_text, const unsigned char* key_material, int32_t key_material_len,
                        const unsigned char* salt, int32_t salt_len, const unsigned char* input, int32_t input_len,
                        uint16_t* operation, unsigned char** output, int32_t* output_len, int pbkdf2, int base64);

// The reverse: Base64-decodes first when base64 == 1 (92 when that yields nothing), splits off
// and checks the tag (97 input not longer than the tag, 112 mismatch; nothing is decrypted
// then), derives key and IV the same way and decrypts. 27 when decryption yields nothing.
int core_decrypt_digest(const char* spec_text, const unsigned char* key_material, int32_t key_material_len,
                        const unsigned char* salt, int32_t salt_len, uint16_t* operation, const unsigned char* input,
                        int32_t input_len, unsigned char** output, int32_t* output_len, int pbkdf2, int base64);

// Key forms of the hashed-key twins (pbkdf2 == 1 still takes precedence).
enum core_key_form_t {
  CORE_KEY_FORM_RAW = 0,     // any value but 1 and 2: the key material itself
  CORE_KEY_FORM_SHA256 = 1,  // SHA-256 of the key material alone
  CORE_KEY_FORM_SALTED = 2,  // the salted key
};

// As core_encrypt_digest / core_decrypt_digest with the key made according to key_form, and
// salt_len <= 0 meaning that no IV is given to the cipher (OpenSSL then starts from an all-zero
// IV); a salt length above 0 with a missing salt gives 119.
int core_encrypt_digest_using_hashedkey(const char* spec_text, const unsigned char* key_material,
                                        int32_t key_material_len, const unsigned char* salt, int32_t salt_len,
                                        const unsigned char* input, int32_t input_len, uint16_t* operation,
                                        unsigned char** output, int32_t* output_len, int pbkdf2, int base64,
                                        int key_form);
int core_decrypt_digest_using_hashedkey(const char* spec_text, const unsigned char* key_material,
                                        int32_t key_material_len, const unsigned char* salt, int32_t salt_len,
                                        uint16_t* operation, const unsigned char* input, int32_t input_len,
                                        unsigned char** output, int32_t* output_len, int pbkdf2, int base64,
                                        int key_form);

// Digest of data followed by the extra data (only when given with a length above 0). 27 for a
// missing name, data, data length <= 0 or output place; the digest layer's errors otherwise.
int compute_hash(const char* digest, const unsigned char* data, int32_t len, const unsigned char* extra,
                 int32_t extra_len, unsigned char** out, int32_t* out_len);
int getDigestEx(const char* digest, const unsigned char* data, int32_t len, const unsigned char* extra,
                int32_t extra_len, unsigned char** out, int32_t* out_len);
// The same over a context the caller made with digest_init; the context stays the caller's and
// is finished by the call.
int getDigest(digest_ctx_t* ctx, const unsigned char* data, int32_t len, const unsigned char* extra,
              int32_t extra_len, unsigned char** out, int32_t* out_len);

// HMAC (RFC 2104, explicit pads). ctx is a fresh context of the named digest made by the
// caller and carries the inner hash (it is finished by the call); the key hash and the outer
// hash use new contexts. Equals a one-shot HMAC. 27 for anything missing or a length <= 0.
int get_hmac_data(digest_ctx_t* ctx, const char* digest, const unsigned char* data, int32_t len,
                  const unsigned char* key, int32_t key_len, unsigned char** out, int32_t* out_len);

// A random number of exactly `bits` bits (highest bit set) in decimal. length 0, or the number
// of digits: that text; otherwise a text of exactly `length` characters repeating the digits
// from the first. NULL for bits <= 0, length < 0 or a failure.
char* generate_random_integer_ex(int bits, int length);

// `length` characters taken cyclically from the 88-character Base64 text of SHA-512 over the
// current time (decimal seconds in a zero-filled 16-byte field) and a fresh 128-bit random
// number in decimal. *out_len receives length. 27 for length <= 0 or a missing place.
int generate_random_alphanumeric_ex(int length, char** out, int* out_len);

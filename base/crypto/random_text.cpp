// Random decimal and alphanumeric texts.
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_errors.h"
#include "base/crypto/crypto_internal.h"
#include "base/pellar/pellar.h"

using crypto_internal::Secret;

namespace {

// Size of the zero-filled field that carries the time in the alphanumeric generator.
constexpr size_t kTimeField = 16;
// With the top bit set the number lies between 2^127 and 2^128 - 1, which is 39 decimal digits in
// every case.
constexpr int kAlphanumericRandomBits = 128;

}  // namespace

// Makes a number of exactly the given bit count and prints it in decimal. Length 0 keeps the
// natural digits; another length cuts them or repeats them from the start. With 8 bits the value
// is 128 to 255: "200" becomes "20" for length 2 and "20020" for length 5.
char* generate_random_integer_ex(int bits, int length) {
  if (bits <= 0 || length < 0) return nullptr;
  BIGNUM* bn = BN_new();
  if (!bn) return nullptr;
  char* dec = nullptr;
  // The forced top bit rules out zero and leading zeros.
  if (BN_rand(bn, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1) dec = BN_bn2dec(bn);
  BN_clear_free(bn);
  if (!dec) return nullptr;

  const size_t digits = std::strlen(dec);
  const size_t n = (length == 0 || static_cast<size_t>(length) == digits) ? digits : static_cast<size_t>(length);
  char* text = static_cast<char*>(std::malloc(n + 1));
  if (text) {
    for (size_t i = 0; i < n; ++i) text[i] = dec[i % digits];
    text[n] = '\0';
  }
  // The digits come from OpenSSL's allocator and go back to it, while text is from malloc and is
  // released with free.
  OPENSSL_cleanse(dec, digits);
  OPENSSL_free(dec);
  return text;
}

// Hashes the time field followed by a random number with SHA-512 and fills the text from the
// digest's Base64 form. The outputs are written only on success.
int generate_random_alphanumeric_ex(int length, char** out, int* out_len) {
  if (length <= 0 || !out || !out_len) return CORE_CRYPTO_ERR_INVALID_ARGUMENT;

  unsigned char field[kTimeField] = {0};
  std::snprintf(reinterpret_cast<char*>(field), sizeof field, "%lld", static_cast<long long>(std::time(nullptr)));
  char* dec = generate_random_integer_ex(kAlphanumericRandomBits, 0);
  if (!dec) return CORE_CRYPTO_ERR_NO_MEMORY;
  const size_t dec_len = std::strlen(dec);
  Secret dec_owner(reinterpret_cast<unsigned char*>(dec), dec_len);

  unsigned char* digest = nullptr;
  int32_t digest_len = 0;
  // The whole 16-byte field is hashed, zeros included, so the time part has the same size however
  // many digits it has.
  int rc = compute_hash("SHA-512", field, static_cast<int32_t>(kTimeField), dec_owner.get(),
                        static_cast<int32_t>(dec_len), &digest, &digest_len);
  if (rc != 0) return rc;
  Secret digest_owner(digest, static_cast<size_t>(digest_len));

  size_t b64_len = 0;
  char* b64 = base64_encode(&b64_len, digest, static_cast<size_t>(digest_len));
  if (!b64 || b64_len == 0) {
    std::free(b64);
    return CORE_CRYPTO_ERR_NO_MEMORY;
  }
  Secret b64_owner(reinterpret_cast<unsigned char*>(b64), b64_len);

  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!text) return CORE_CRYPTO_ERR_NO_MEMORY;
  // 64 digest bytes give 88 Base64 characters; from index 88 on the text starts over.
  for (int i = 0; i < length; ++i) text[i] = b64[static_cast<size_t>(i) % b64_len];
  text[length] = '\0';
  *out = text;
  *out_len = length;
  return 0;
}

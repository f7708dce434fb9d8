// Decryption of stored or received sealed data (encrypt-then-HMAC) on hostile input.
//
// Input: a specification byte (row of the table below), a flag byte, a salt-length byte, then
// the data. Flag bit 0: the data is Base64 text; bits 1-2: key rule (salted key, or the
// hashed-key variant with the raw, SHA-256 or salted key). The key material is fixed. The
// PBKDF2 key is left out: it is made from the fixed key and salt alone, never from the data,
// and its 5000 rounds would take most of the time under the sanitizers.
//
// The data is decrypted as it is: a failure hands nothing out, a success hands out no more
// than the ciphertext could hold. It is also sealed and opened again: the round trip gives the
// data back, and a sealed text with a tag refuses any changed byte.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/cipher_spec.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_errors.h"
#include "fuzz/fuzz_support.h"

namespace {

const char* const kSpecs[] = {
    "AES/256/CBC/PKCS7Padding:SHA-256",
    "AES/128/CBC/PKCS7Padding",
    "AES/256/CFB/NoPadding:SHA-1",
    "AES/192/OFB/PaddingZeros",
    "AES/128/CTR/NoPadding:SHA-512",
    "AES/256/CBC/ISO10126Padding:SHA-384",
    "aes/192/cbc/ansix.923padding:md5",
    "AES/256/CFB/NoPadding",
    "AES/256/CBC/NoPadding:SHA-224",
    "AES/128/ECB/PKCS7Padding",
    "AES/256/CTR/NoPadding:MD5-SHA1",
    "AES/256/CBC/PKCS7Padding:NOT-A-DIGEST",
    "DES/56/CBC/PKCS7Padding",
};
constexpr size_t kSpecCount = sizeof kSpecs / sizeof kSpecs[0];

const unsigned char kKey[] = "fixed key material of the fuzz target";
const unsigned char kSalt[] = "salt bytes of the fuzz target, 32";

struct Call {
  const char* spec;
  int32_t salt_len;
  int pbkdf2;
  int base64;
  int rule;  // 0: core_*_digest; 1..3: the hashed-key twins with key form rule - 1

  int open(const unsigned char* in, int32_t in_len, unsigned char** out, int32_t* out_len) const {
    uint16_t op = 0;
    const unsigned char* salt = salt_len > 0 ? kSalt : nullptr;
    if (rule == 0) {
      return core_decrypt_digest(spec, kKey, sizeof kKey - 1, salt, salt_len, &op, in, in_len, out, out_len, pbkdf2,
                                 base64);
    }
    return core_decrypt_digest_using_hashedkey(spec, kKey, sizeof kKey - 1, salt, salt_len, &op, in, in_len, out,
                                               out_len, pbkdf2, base64, rule - 1);
  }
  int seal(const unsigned char* in, int32_t in_len, unsigned char** out, int32_t* out_len) const {
    uint16_t op = 0;
    const unsigned char* salt = salt_len > 0 ? kSalt : nullptr;
    if (rule == 0) {
      return core_encrypt_digest(spec, kKey, sizeof kKey - 1, salt, salt_len, in, in_len, &op, out, out_len, pbkdf2,
                                 base64);
    }
    return core_encrypt_digest_using_hashedkey(spec, kKey, sizeof kKey - 1, salt, salt_len, in, in_len, &op, out,
                                               out_len, pbkdf2, base64, rule - 1);
  }
};

// Plaintext bytes the cipher can return for a ciphertext of that many bytes.
size_t max_plain(const cipher_spec_t* spec, size_t ct_len) {
  if (spec->mode == CIPHER_MODE_ECB || spec->mode == CIPHER_MODE_CBC) return ct_len / 16 * 16;
  return ct_len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Call call;
  call.spec = kSpecs[data[0] % kSpecCount];
  call.base64 = data[1] & 1;
  call.rule = (data[1] >> 1) & 3;
  call.pbkdf2 = 0;
  call.salt_len = static_cast<int32_t>(data[2] % sizeof kSalt);
  data += 3;
  size -= 3;

  cipher_spec_t* spec = nullptr;
  char* digest = nullptr;
  const bool spec_ok = parse_cipher_spec(call.spec, &spec, &digest) == 0;
  std::free(digest);

  // The data as it arrived.
  fuzz::Heap<char> input = fuzz::exact_copy(data, size);
  unsigned char* plain = nullptr;
  int32_t plain_len = -5;
  const int rc = call.open(reinterpret_cast<const unsigned char*>(input.get()), static_cast<int32_t>(size), &plain,
                           &plain_len);
  fuzz::Heap<unsigned char> plain_owner(plain);
  if (rc != 0) {
    FUZZ_CHECK(plain == nullptr && plain_len == -5);
  } else {
    FUZZ_CHECK(spec_ok && plain != nullptr && plain_len > 0);
    FUZZ_CHECK(static_cast<size_t>(plain_len) <= max_plain(spec, size));
  }

  // Sealed and opened again.
  if (size > 0 && spec_ok) {
    unsigned char* sealed = nullptr;
    int32_t sealed_len = 0;
    if (call.seal(data, static_cast<int32_t>(size), &sealed, &sealed_len) == 0) {
      fuzz::Heap<unsigned char> sealed_owner(sealed);
      FUZZ_CHECK(sealed != nullptr && sealed_len > 0);
      unsigned char* opened = nullptr;
      int32_t opened_len = 0;
      FUZZ_CHECK(call.open(sealed, sealed_len, &opened, &opened_len) == 0);
      fuzz::Heap<unsigned char> opened_owner(opened);
      const size_t expected = (spec->mode == CIPHER_MODE_CBC && spec->padding == CIPHER_PADDING_NONE)
                                  ? size / 16 * 16
                                  : size;
      FUZZ_CHECK(static_cast<size_t>(opened_len) == expected);
      FUZZ_CHECK(std::memcmp(opened, data, expected) == 0);

      if (std::strchr(call.spec, ':') && !call.base64) {
        // Any changed byte of ciphertext or tag is refused before decryption.
        const size_t at = data[0] % static_cast<size_t>(sealed_len);
        sealed[at] ^= 0x01;
        unsigned char* forged = nullptr;
        int32_t forged_len = 0;
        FUZZ_CHECK(call.open(sealed, sealed_len, &forged, &forged_len) == CORE_CRYPTO_ERR_TAG_MISMATCH);
        FUZZ_CHECK(forged == nullptr);
      }
    }
  }
  cipher_spec_free(&spec);
  return 0;
}

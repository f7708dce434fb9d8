// Cipher-specification texts on hostile input.
//
// The input (up to its first NUL) is a specification text, parsed with and without a digest
// output. A success yields a record inside the table the parser knows, the same record either
// way, and the same record again from the canonical text written back from it. Every text that
// parses is then used for a whole encrypt-then-HMAC round trip with a fixed key: whatever
// encrypts must decrypt to the same bytes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/cipher_spec.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_digest.h"
#include "base/crypto/crypto_errors.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Spec {
  cipher_spec_t* spec = nullptr;
  char* digest = nullptr;
  int rc = 0;
  Spec(const char* text, bool want_digest) { rc = parse_cipher_spec(text, &spec, want_digest ? &digest : nullptr); }
  ~Spec() {
    cipher_spec_free(&spec);
    std::free(digest);
  }
  Spec(const Spec&) = delete;
  Spec& operator=(const Spec&) = delete;
};

bool same_record(const cipher_spec_t* a, const cipher_spec_t* b) {
  return std::strcmp(a->algorithm, b->algorithm) == 0 && a->key_length == b->key_length && a->mode == b->mode &&
         a->padding == b->padding && a->kind == b->kind;
}

const char* mode_name(int mode) {
  static const char* const kNames[] = {"", "ECB", "CBC", "CFB", "OFB", "CTR"};
  return kNames[mode];
}

const char* padding_name(int padding) {
  static const char* const kNames[] = {"NoPadding",       "PKCS7Padding",    "ISO78164Padding",
                                       "ANSIX.923Padding", "ISO10126Padding", "PaddingZeros"};
  return kNames[padding];
}

bool is_parser_error(int rc) {
  switch (rc) {
    case CORE_CRYPTO_ERR_INVALID_ARGUMENT:
    case CORE_CRYPTO_ERR_SPEC_NOT_AES:
    case CORE_CRYPTO_ERR_SPEC_MALFORMED:
    case CORE_CRYPTO_ERR_SPEC_ALGORITHM:
    case CORE_CRYPTO_ERR_SPEC_BITS:
    case CORE_CRYPTO_ERR_SPEC_MODE:
    case CORE_CRYPTO_ERR_SPEC_PADDING:
    case CORE_CRYPTO_ERR_SPEC_DIGEST:
    case CORE_CRYPTO_ERR_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

const unsigned char kKey[] = "fixed key material of the fuzz target";
const unsigned char kSalt[] = "0123456789abcdef";

// ECB and CBC without padding drop a trailing partial block by design; every other record keeps
// the whole plaintext.
void round_trip(const char* text, const cipher_spec_t* spec, const std::string& plain) {
  std::string expected = plain;
  if ((spec->mode == CIPHER_MODE_ECB || spec->mode == CIPHER_MODE_CBC) && spec->padding == CIPHER_PADDING_NONE) {
    expected.resize(plain.size() / 16 * 16);
  }
  for (int base64 = 0; base64 <= 1; ++base64) {
    unsigned char* sealed = nullptr;
    int32_t sealed_len = 0;
    uint16_t op = 0;
    const int rc = core_encrypt_digest(text, kKey, sizeof kKey - 1, kSalt, sizeof kSalt - 1,
                                       reinterpret_cast<const unsigned char*>(plain.data()),
                                       static_cast<int32_t>(plain.size()), &op, &sealed, &sealed_len, 0, base64);
    if (rc != 0) {
      FUZZ_CHECK(sealed == nullptr);
      continue;
    }
    FUZZ_CHECK(!expected.empty());
    fuzz::Heap<unsigned char> sealed_owner(sealed);
    FUZZ_CHECK(sealed_len > 0);
    unsigned char* opened = nullptr;
    int32_t opened_len = 0;
    const int back = core_decrypt_digest(text, kKey, sizeof kKey - 1, kSalt, sizeof kSalt - 1, &op, sealed, sealed_len,
                                         &opened, &opened_len, 0, base64);
    fuzz::Heap<unsigned char> opened_owner(opened);
    FUZZ_CHECK(back == 0);
    FUZZ_CHECK(opened_len == static_cast<int32_t>(expected.size()));
    FUZZ_CHECK(std::memcmp(opened, expected.data(), expected.size()) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Heap<char> text = fuzz::text_copy(data, size);

  Spec full(text.get(), true);
  Spec cipher_only(text.get(), false);
  FUZZ_CHECK(is_parser_error(full.rc) || full.rc == 0);
  FUZZ_CHECK(cipher_only.digest == nullptr);
  if (full.rc != 0) {
    FUZZ_CHECK(full.spec == nullptr && full.digest == nullptr);
    // Only the digest part is left unread without a digest output.
    FUZZ_CHECK(cipher_only.rc == (full.rc == CORE_CRYPTO_ERR_SPEC_DIGEST ? 0 : full.rc));
    if (cipher_only.rc != 0) return 0;
  } else {
    FUZZ_CHECK(cipher_only.rc == 0 && same_record(full.spec, cipher_only.spec));
  }
  const cipher_spec_t* s = cipher_only.spec;
  FUZZ_CHECK(s != nullptr && s->algorithm != nullptr);
  FUZZ_CHECK(s->key_length == 16 || s->key_length == 24 || s->key_length == 32);
  FUZZ_CHECK(s->mode >= CIPHER_MODE_ECB && s->mode <= CIPHER_MODE_CTR);
  FUZZ_CHECK(s->padding >= CIPHER_PADDING_NONE && s->padding <= CIPHER_PADDING_ZEROS);
  FUZZ_CHECK(s->kind == CIPHER_KIND_BLOCK);
  if (full.rc != 0) return 0;
  if (full.digest) FUZZ_CHECK(*full.digest && digest_supported(full.digest) == 0);

  // The canonical text of the record parses to the same record and digest.
  std::string canonical = std::string(s->algorithm) + "/" + std::to_string(s->key_length * 8) + "/" +
                          mode_name(s->mode) + "/" + padding_name(s->padding);
  if (full.digest) canonical += std::string(":") + full.digest;
  Spec again(canonical.c_str(), true);
  FUZZ_CHECK(again.rc == 0 && same_record(again.spec, s));
  FUZZ_CHECK((again.digest == nullptr) == (full.digest == nullptr));
  if (full.digest) FUZZ_CHECK(std::strcmp(again.digest, full.digest) == 0);

  round_trip(text.get(), s, std::string(text.get()));
  round_trip(text.get(), s, "x");
  return 0;
}

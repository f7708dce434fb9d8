// The cipher specification grammar: what parses into which record and every error it gives.
#include <gtest/gtest.h>

#include <string>

#include "base/crypto/cipher_spec.h"
#include "base/crypto/crypto_errors.h"

namespace {

// Feeds specification texts to parse_cipher_spec and compares the record, the digest part and the
// return code with tables. One table holds texts that parse, the other texts that are refused with
// the code each gives, and a few calls with missing output places follow. Parsed owns what a parse
// hands out, the record through cipher_spec_free and the digest through std::free. It lives for
// one loop turn, so each row starts with empty places and releases them even when an ASSERT
// returns early.
struct Parsed {
  int rc;
  cipher_spec_t* spec = nullptr;
  char* digest = nullptr;
  ~Parsed() {
    cipher_spec_free(&spec);
    std::free(digest);
  }
};

}  // namespace

TEST(CipherSpec, ParsesIntoRecords) {
  struct Case {
    const char* text;
    const char* algorithm;
    // The text gives the key length in bits and the record holds bytes, so 192 becomes 24. In
    // these rows ECB, CBC, CFB, OFB and CTR read as modes 1 to 5.
    int key_length, mode, padding;
    const char* digest;
  } cases[] = {
      {"AES/256/CFB/NoPadding:SHA-256", "AES", 32, 3, 0, "SHA-256"},
      {"aes/128/cbc/pkcs7padding", "aes", 16, 2, 1, nullptr},
      {"Aes/192/Ofb/ISO78164Padding:md5", "Aes", 24, 4, 2, "md5"},
      {"AES/256/ECB/ANSIX.923Padding", "AES", 32, 1, 3, nullptr},
      {"AES/256/CTR/ISO10126Padding:SHA-512 trailing words", "AES", 32, 5, 4, "SHA-512"},
      {"AES/128/CFB/PaddingZeros extra", "AES", 16, 3, 5, nullptr},
      {"AES/256/CFB/NoPadding:", "AES", 32, 3, 0, nullptr},
      {"AES/256/CFB/NoPadding: SHA-256", "AES", 32, 3, 0, nullptr},  // digest part ends at the blank
      {"AES/ 256/CFB/NoPadding", "AES", 32, 3, 0, nullptr},
      {"AES/256/CFB/   NoPadding", "AES", 32, 3, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p;
    // ASSERT rather than EXPECT, because the lines below dereference p.spec.
    ASSERT_EQ(0, parse_cipher_spec(c.text, &p.spec, &p.digest));
    // Names match in any letter case, but the record keeps the spelling of the text: "Aes" stays
    // "Aes".
    EXPECT_STREQ(c.algorithm, p.spec->algorithm);
    EXPECT_EQ(c.key_length, p.spec->key_length);
    EXPECT_EQ(c.mode, p.spec->mode);
    EXPECT_EQ(c.padding, p.spec->padding);
    EXPECT_EQ(CIPHER_KIND_BLOCK, p.spec->kind);
    if (c.digest) {
      EXPECT_STREQ(c.digest, p.digest);
    } else {
      // Nothing behind the ":" counts as no digest at all, so the place holds null and not an
      // empty string.
      EXPECT_EQ(nullptr, p.digest);
    }
  }
}

TEST(CipherSpec, ErrorTable) {
  struct Case {
    const char* text;
    // When false, the call gets a null digest place, which switches off the check of the digest
    // name.
    bool want_digest;
    int rc;
  } cases[] = {
      {"AES/256/GCM/NoPadding:SHA-256", true, CORE_CRYPTO_ERR_SPEC_MODE},
      {"AES/512/CFB/NoPadding:SHA-256", true, CORE_CRYPTO_ERR_SPEC_BITS},
      {"AES/-256/CFB/NoPadding", true, CORE_CRYPTO_ERR_SPEC_BITS},
      {"AESX/256/CFB/NoPadding:SHA-256", true, CORE_CRYPTO_ERR_SPEC_ALGORITHM},
      {"CHACHA20_POLY1305", true, CORE_CRYPTO_ERR_SPEC_NOT_AES},
      {"", true, CORE_CRYPTO_ERR_SPEC_NOT_AES},
      {":AES/256/CFB/NoPadding", true, CORE_CRYPTO_ERR_SPEC_NOT_AES},
      {"DES/256/CFB/NoPadding", true, CORE_CRYPTO_ERR_SPEC_NOT_AES},
      {"AES/256/CFB", true, CORE_CRYPTO_ERR_SPEC_MALFORMED},
      {"AES/256/CFB:SHA-256", true, CORE_CRYPTO_ERR_SPEC_MALFORMED},
      {"AES/256/CFB/", true, CORE_CRYPTO_ERR_SPEC_MALFORMED},
      {"AES/256/CFB/ ", true, CORE_CRYPTO_ERR_SPEC_MALFORMED},
      {"AES", true, CORE_CRYPTO_ERR_SPEC_MALFORMED},
      {"AES/x256/CFB/NoPadding", true, CORE_CRYPTO_ERR_SPEC_MALFORMED},
      {"AES/256x/CFB/NoPadding", true, CORE_CRYPTO_ERR_SPEC_MALFORMED},
      {"AES/256//NoPadding", true, CORE_CRYPTO_ERR_SPEC_MALFORMED},
      {"AES/256/CFBXY/NoPadding", true, CORE_CRYPTO_ERR_SPEC_MALFORMED},  // a mode of 5 characters: 94, not 95
      {"AES/256/CFBX/NoPadding", true, CORE_CRYPTO_ERR_SPEC_MODE},
      {"AESAESAESA/256/CFB/NoPadding", true, CORE_CRYPTO_ERR_SPEC_MALFORMED},
      {"AESAESAES/256/CFB/NoPadding", true, CORE_CRYPTO_ERR_SPEC_ALGORITHM},
      {"AES/256/CFB/NoPaddingNoPaddingNoPaddingNoPadding", true, CORE_CRYPTO_ERR_SPEC_MALFORMED},
      {"AES/256/CFB/PKCS5Padding", true, CORE_CRYPTO_ERR_SPEC_PADDING},
      {"AES/256/CFB/NoPadding:SHA-3", true, CORE_CRYPTO_ERR_SPEC_DIGEST},
      {"AES/256/CFB/NoPadding:SHA256", true, CORE_CRYPTO_ERR_SPEC_DIGEST},
      {"AES/256/CFB/NoPadding:MD5-SHA1:x", true, CORE_CRYPTO_ERR_SPEC_DIGEST},  // only the first ":" splits
      {"AES/256/CFB/NoPadding:SHA-3", false, 0},  // the digest is not asked for: not validated
      {nullptr, true, CORE_CRYPTO_ERR_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    Parsed p;
    // Stale values in the places must be cleared on failure.
    char* const stale = reinterpret_cast<char*>(0x1);
    // Address 1 is a marker that is never dereferenced. It must be gone from both places before
    // Parsed's destructor runs, which would otherwise try to free it.
    p.spec = reinterpret_cast<cipher_spec_t*>(0x1);
    p.digest = c.want_digest ? stale : nullptr;
    const int rc = parse_cipher_spec(c.text, &p.spec, c.want_digest ? &p.digest : nullptr);
    if (p.spec == reinterpret_cast<cipher_spec_t*>(0x1)) p.spec = nullptr;
    if (p.digest == stale) {
      p.digest = nullptr;
      // Non-fatal, so the return code of this row is still compared.
      ADD_FAILURE() << "digest place not cleared";
    }
    EXPECT_EQ(c.rc, rc);
    if (c.rc != 0) {
      EXPECT_EQ(nullptr, p.spec) << "record place cleared on failure";
    }
  }
  cipher_spec_t* spec = nullptr;
  // The record place is required even for a valid text, while the digest place may be null, as the
  // next call shows.
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, parse_cipher_spec("AES/256/CFB/NoPadding", nullptr, nullptr));
  EXPECT_EQ(0, parse_cipher_spec("AES/256/CFB/NoPadding", &spec, nullptr));
  cipher_spec_free(&spec);
  EXPECT_EQ(nullptr, spec);
}

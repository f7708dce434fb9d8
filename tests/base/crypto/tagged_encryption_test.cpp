// Key derivation, IVs and encrypt-then-HMAC of the core's symmetric layer against answers built
// with openssl enc, openssl kdf and Python's hmac/hashlib; the tag check; every error number.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_errors.h"
#include "base/pellar/pellar.h"
#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

struct Out {
  unsigned char* data = nullptr;
  int32_t len = -1;
  ~Out() { std::free(data); }
  std::string text() const { return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len)); }
  Bytes bytes() const { return Bytes(data, data + len); }
};

int32_t len_of(const Bytes& b) { return static_cast<int32_t>(b.size()); }

int encrypt_row(json_object* row, const Bytes& plain, uint16_t* op, Out* out) {
  const std::string spec = str(row, "spec");
  const Bytes km = hex(row, "key_material");
  const Bytes salt = hex(row, "salt");
  const int form = num(row, "key_form");
  const unsigned char* salt_ptr = salt.empty() ? nullptr : salt.data();
  if (form < 0) {
    return core_encrypt_digest(spec.c_str(), km.data(), len_of(km), salt_ptr, len_of(salt), plain.data(),
                               len_of(plain), op, &out->data, &out->len, num(row, "pbkdf2"), num(row, "base64"));
  }
  return core_encrypt_digest_using_hashedkey(spec.c_str(), km.data(), len_of(km), salt_ptr, len_of(salt), plain.data(),
                                             len_of(plain), op, &out->data, &out->len, num(row, "pbkdf2"),
                                             num(row, "base64"), form);
}

int decrypt_row(json_object* row, const Bytes& sealed, uint16_t* op, Out* out) {
  const std::string spec = str(row, "spec");
  const Bytes km = hex(row, "key_material");
  const Bytes salt = hex(row, "salt");
  const int form = num(row, "key_form");
  const unsigned char* salt_ptr = salt.empty() ? nullptr : salt.data();
  if (form < 0) {
    return core_decrypt_digest(spec.c_str(), km.data(), len_of(km), salt_ptr, len_of(salt), op, sealed.data(),
                               len_of(sealed), &out->data, &out->len, num(row, "pbkdf2"), num(row, "base64"));
  }
  return core_decrypt_digest_using_hashedkey(spec.c_str(), km.data(), len_of(km), salt_ptr, len_of(salt), op,
                                             sealed.data(), len_of(sealed), &out->data, &out->len, num(row, "pbkdf2"),
                                             num(row, "base64"), form);
}

// The raw (not Base64) bytes of a row's expected output.
Bytes raw_output(json_object* row) {
  if (num(row, "base64") != 1) return hex(row, "output");
  const std::string text = str(row, "output");
  size_t n = 0;
  Heap<unsigned char> raw(base64_decode(&n, text.c_str(), static_cast<long>(text.size())));
  return Bytes(raw.get(), raw.get() + n);
}

Bytes as_input(json_object* row, const Bytes& raw) {
  if (num(row, "base64") != 1) return raw;
  size_t n = 0;
  Heap<char> text(base64_encode(&n, raw.data(), raw.size()));
  return Bytes(text.get(), text.get() + n);
}

std::string label(json_object* row) {
  return str(row, "spec") + " form " + std::to_string(num(row, "key_form")) + " pbkdf2 " +
         std::to_string(num(row, "pbkdf2")) + " base64 " + std::to_string(num(row, "base64")) + " salt " +
         std::to_string(hex(row, "salt").size());
}

}  // namespace

TEST(KeyDerivation, SaltedKeyMatchesSha256) {
  for (json_object* row : array(vectors(), "salted_keys")) {
    const Bytes km = hex(row, "key_material");
    const Bytes salt = hex(row, "salt");
    Out key;
    ASSERT_EQ(0, getSaltedKey(km.data(), len_of(km), salt.empty() ? nullptr : salt.data(), len_of(salt), &key.data,
                              &key.len));
    EXPECT_EQ(str(row, "key"), to_hex(key.bytes()));
  }
  Out key;
  const unsigned char km[] = "k";
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, getSaltedKey(nullptr, 1, nullptr, 0, &key.data, &key.len));
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, getSaltedKey(km, 0, nullptr, 0, &key.data, &key.len));
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, getSaltedKey(km, 1, nullptr, 0, nullptr, &key.len));
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, getSaltedKey(km, 1, nullptr, 0, &key.data, nullptr));

  unsigned char out[32];
  const unsigned char salt[] = "salt";
  struct Case {
    const char* label;
    const char* digest;
    const unsigned char* km;
    int32_t km_len;
    const unsigned char* salt;
    int32_t salt_len;
    int32_t key_len;
    int rc;
  } cases[] = {
      {"no digest", nullptr, km, 1, salt, 4, 32, CORE_CRYPTO_ERR_INVALID_ARGUMENT},
      {"empty digest", "", km, 1, salt, 4, 32, CORE_CRYPTO_ERR_INVALID_ARGUMENT},
      {"no key material", "SHA-256", nullptr, 1, salt, 4, 32, CORE_CRYPTO_ERR_INVALID_ARGUMENT},
      {"no salt", "SHA-256", km, 1, nullptr, 4, 32, CORE_CRYPTO_ERR_INVALID_ARGUMENT},
      {"empty salt", "SHA-256", km, 1, salt, 0, 32, CORE_CRYPTO_ERR_INVALID_ARGUMENT},
      {"key length 0", "SHA-256", km, 1, salt, 4, 0, CORE_CRYPTO_ERR_INVALID_ARGUMENT},
      {"digest outside the table", "SHA3-256", km, 1, salt, 4, 32, CORE_CRYPTO_ERR_SPEC_DIGEST},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rc, getSaltedKeyEx(c.digest, c.km, c.km_len, c.salt, c.salt_len, c.key_len, out)) << c.label;
  }
}

TEST(KeyDerivation, IvRepeatsTheSalt) {
  struct Case {
    const char* salt;
    int32_t iv_len;
    const char* iv;
  } cases[] = {{"abcde", 16, "abcdeabcdeabcdea"},
               {"f3JffIRfw7TaU9p2", 16, "f3JffIRfw7TaU9p2"},
               {"0123456789abcdef0123", 16, "0123456789abcdef"},
               {"xy", 12, "xyxyxyxyxyxy"}};
  for (const Case& c : cases) {
    unsigned char* iv = nullptr;
    ASSERT_EQ(0, core_get_block_size_iv(reinterpret_cast<const unsigned char*>(c.salt),
                                        static_cast<int32_t>(std::strlen(c.salt)), c.iv_len, &iv));
    EXPECT_EQ(std::string(c.iv), std::string(reinterpret_cast<char*>(iv), static_cast<size_t>(c.iv_len)));
    EXPECT_EQ(0, iv[c.iv_len]) << "spare zero byte";
    std::free(iv);
  }
  unsigned char* iv = nullptr;
  const unsigned char salt[] = "abc";
  EXPECT_EQ(CORE_CRYPTO_ERR_NO_SALT, core_get_block_size_iv(nullptr, 3, 16, &iv));
  EXPECT_EQ(CORE_CRYPTO_ERR_NO_SALT, core_get_block_size_iv(salt, 0, 16, &iv));
  EXPECT_EQ(CORE_CRYPTO_ERR_NO_IV, core_get_block_size_iv(salt, 3, 0, &iv));
  EXPECT_EQ(CORE_CRYPTO_ERR_NO_IV_OUTPUT, core_get_block_size_iv(salt, 3, 16, nullptr));
  EXPECT_EQ(nullptr, iv);
}

// Every row: our output equals the independently built one, and decrypts back.
TEST(TaggedEncryption, KnownAnswersAndRoundTrip) {
  for (json_object* row : array(vectors(), "tagged")) {
    SCOPED_TRACE(label(row));
    const Bytes plain = hex(row, "plain");
    uint16_t op = 7;
    Out sealed;
    ASSERT_EQ(0, encrypt_row(row, plain, &op, &sealed));
    EXPECT_EQ(7, op) << "the operation slot is left alone on success";
    if (num(row, "base64") == 1) {
      EXPECT_EQ(str(row, "output"), sealed.text());
    } else {
      EXPECT_EQ(str(row, "output"), to_hex(sealed.bytes()));
    }
    Out back;
    ASSERT_EQ(0, decrypt_row(row, sealed.bytes(), &op, &back));
    EXPECT_EQ(to_hex(plain), to_hex(back.bytes()));
  }
}

// The default specification with a 10-byte input: 10 bytes of CFB ciphertext and a 32-byte
// SHA-256 tag.
TEST(TaggedEncryption, DefaultSpecificationLayout) {
  json_object* row = array(vectors(), "tagged")[0];
  ASSERT_EQ("AES/256/CFB/NoPadding:SHA-256", str(row, "spec"));
  ASSERT_EQ(0, num(row, "base64"));
  EXPECT_EQ(42u, hex(row, "output").size());
  EXPECT_EQ(10u, hex(row, "plain").size());
}

// Any changed byte of ciphertext or tag is refused (112) before anything is decrypted; an
// input no longer than the tag gives 97.
TEST(TaggedEncryption, TagCheck) {
  for (json_object* row : array(vectors(), "tagged")) {
    const size_t tag_len = static_cast<size_t>(num(row, "tag_len"));
    if (tag_len == 0) continue;
    SCOPED_TRACE(label(row));
    const Bytes raw = raw_output(row);
    for (size_t i = 0; i < raw.size(); ++i) {
      Bytes bad = raw;
      bad[i] ^= 0x20;
      Out out;
      EXPECT_EQ(CORE_CRYPTO_ERR_TAG_MISMATCH, decrypt_row(row, as_input(row, bad), nullptr, &out)) << "byte " << i;
      EXPECT_EQ(nullptr, out.data);
    }
    for (size_t len : {tag_len, tag_len - 1, size_t(1)}) {
      Out out;
      EXPECT_EQ(CORE_CRYPTO_ERR_INPUT_TOO_SHORT,
                decrypt_row(row, as_input(row, Bytes(raw.begin(), raw.begin() + len)), nullptr, &out))
          << len;
    }
  }
}

// Without a digest nothing is appended and nothing is checked.
TEST(TaggedEncryption, NoDigestNoTag) {
  const unsigned char km[] = "key material";
  const unsigned char salt[] = "f3JffIRfw7TaU9p2";
  const Bytes plain = bytes_of("twenty-three bytes long");
  Out sealed;
  ASSERT_EQ(0, core_encrypt_digest("AES/256/CFB/NoPadding", km, 12, salt, 16, plain.data(), len_of(plain), nullptr,
                                   &sealed.data, &sealed.len, 0, 0));
  EXPECT_EQ(len_of(plain), sealed.len);
  Bytes changed = sealed.bytes();
  changed[0] ^= 1;
  Out back;
  ASSERT_EQ(0, core_decrypt_digest("AES/256/CFB/NoPadding", km, 12, salt, 16, nullptr, changed.data(),
                                   len_of(changed), &back.data, &back.len, 0, 0));
  EXPECT_EQ(len_of(plain), back.len);
  EXPECT_NE(to_hex(plain), to_hex(back.bytes()));
}

TEST(TaggedEncryption, ErrorTable) {
  const unsigned char km[] = "key material";
  const unsigned char short_key[] = "0123456789";
  const unsigned char salt[] = "f3JffIRfw7TaU9p2";
  const unsigned char in[] = "0123456789";
  const char* spec = "AES/256/CFB/NoPadding:SHA-256";
  const char* untagged = "AES/256/CFB/NoPadding";
  constexpr int kSkip = -1;
  struct Case {
    const char* label;
    const char* spec;
    const unsigned char* km;
    int32_t km_len;
    const unsigned char* salt;
    int32_t salt_len;
    const unsigned char* in;
    int32_t in_len;
    bool out;
    int pbkdf2;
    int key_form;  // -1: core_encrypt_digest / core_decrypt_digest, else the twins
    int encrypt_rc;
    int decrypt_rc;
    uint16_t op;   // expected operation slot (7 = untouched)
  } cases[] = {
      {"no specification", nullptr, km, 12, salt, 16, in, 10, true, 0, -1, 52, 52, 7},
      {"no key material", spec, nullptr, 12, salt, 16, in, 10, true, 0, -1, 117, 117, 7},
      {"key material length 0", spec, km, 0, salt, 16, in, 10, true, 0, -1, 117, 117, 7},
      {"no input", spec, km, 12, salt, 16, nullptr, 10, true, 0, -1, 116, 116, 7},
      {"input length 0", spec, km, 12, salt, 16, in, 0, true, 0, -1, 116, 116, 7},
      {"no output place", spec, km, 12, salt, 16, in, 10, false, 0, -1, 115, 115, 7},
      {"not AES", "CHACHA20_POLY1305", km, 12, salt, 16, in, 10, true, 0, -1, 87, 87, 31},
      {"GCM is not a specification mode", "AES/256/GCM/NoPadding", km, 12, salt, 16, in, 10, true, 0, -1, 95, 95, 31},
      {"digest outside the table", "AES/256/CFB/NoPadding:SHA3", km, 12, salt, 16, in, 10, true, 0, -1, 105, 105, 31},
      {"ECB has no IV", "AES/256/ECB/PKCS7Padding", km, 12, salt, 16, in, 10, true, 0, -1, 120, 120, 7},
      {"no salt", untagged, km, 12, nullptr, 0, in, 10, true, 0, -1, 119, 119, 7},
      {"PBKDF2 without a digest", untagged, km, 12, salt, 16, in, 10, true, 1, -1, 27, 27, 7},
      // Decryption checks the tag first: ten bytes are too short for a SHA-256 tag.
      {"PBKDF2 without a salt", spec, km, 12, nullptr, 0, in, 10, true, 1, -1, 27, 97, 7},
      {"CBC without padding, input below a block", "AES/128/CBC/NoPadding", km, 12, salt, 16, in, 10, true, 0, -1, 91,
       27, 7},
      {"raw key shorter than the cipher's", untagged, short_key, 10, salt, 16, in, 10, true, 0, 0, 99, 99, 7},
      {"salt length without a salt", untagged, km, 12, nullptr, 16, in, 10, true, 0, 2, 119, 119, 7},
      {"ECB with a salt", "AES/256/ECB/NoPadding", km, 12, salt, 16, in, 10, true, 0, 1, 120, 120, 7},
      {"twin without a specification", nullptr, km, 12, salt, 16, in, 10, true, 0, 1, 52, 52, 7},
      {"twin with a cut specification", "AES/256", km, 12, salt, 16, in, 10, true, 0, 1, 94, 94, 31},
      {"twin PBKDF2 without a digest", untagged, km, 12, salt, 16, in, 10, true, 1, 1, 27, 27, 7},
      {"twin, tag longer than the input", spec, km, 12, salt, 16, in, 10, true, 0, 1, kSkip, 97, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (bool encrypt : {true, false}) {
      const int expected = encrypt ? c.encrypt_rc : c.decrypt_rc;
      if (expected == kSkip) continue;
      uint16_t op = 7;
      Out out;
      unsigned char** place = c.out ? &out.data : nullptr;
      int rc;
      if (c.key_form < 0) {
        rc = encrypt ? core_encrypt_digest(c.spec, c.km, c.km_len, c.salt, c.salt_len, c.in, c.in_len, &op, place,
                                           &out.len, c.pbkdf2, 0)
                     : core_decrypt_digest(c.spec, c.km, c.km_len, c.salt, c.salt_len, &op, c.in, c.in_len, place,
                                           &out.len, c.pbkdf2, 0);
      } else {
        rc = encrypt ? core_encrypt_digest_using_hashedkey(c.spec, c.km, c.km_len, c.salt, c.salt_len, c.in, c.in_len,
                                                           &op, place, &out.len, c.pbkdf2, 0, c.key_form)
                     : core_decrypt_digest_using_hashedkey(c.spec, c.km, c.km_len, c.salt, c.salt_len, &op, c.in,
                                                           c.in_len, place, &out.len, c.pbkdf2, 0, c.key_form);
      }
      EXPECT_EQ(expected, rc) << (encrypt ? "encrypt" : "decrypt");
      EXPECT_EQ(c.op, op) << (encrypt ? "encrypt" : "decrypt");
      EXPECT_EQ(nullptr, out.data);
    }
  }
}

// Base64 input that does not decode to at least one byte.
TEST(TaggedEncryption, DecryptOnlyErrors) {
  const unsigned char km[] = "key material";
  const unsigned char salt[] = "f3JffIRfw7TaU9p2";
  const std::string bad_b64 = "@@@@";
  const std::string short_b64 = "QQ";  // an incomplete group decodes to nothing
  for (const std::string& text : {bad_b64, short_b64}) {
    Out out;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.c_str());
    EXPECT_EQ(CORE_CRYPTO_ERR_BASE64, core_decrypt_digest("AES/256/CFB/NoPadding:SHA-256", km, 12, salt, 16, nullptr, in,
                                                          static_cast<int32_t>(text.size()), &out.data, &out.len, 0, 1))
        << text;
    EXPECT_EQ(CORE_CRYPTO_ERR_BASE64,
              core_decrypt_digest_using_hashedkey("AES/256/CFB/NoPadding", km, 12, salt, 16, nullptr, in,
                                                  static_cast<int32_t>(text.size()), &out.data, &out.len, 0, 1, 1))
        << text;
  }
}

TEST(CoreDigests, HashAndHmacHelperErrors) {
  const unsigned char data[] = "data";
  unsigned char* out = nullptr;
  int32_t len = 0;
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, compute_hash(nullptr, data, 4, nullptr, 0, &out, &len));
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, compute_hash("SHA-256", nullptr, 4, nullptr, 0, &out, &len));
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, getDigestEx("SHA-256", data, 0, nullptr, 0, &out, &len));
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, getDigestEx("SHA-256", data, 4, nullptr, 0, nullptr, &len));
  EXPECT_EQ(CRYPTO_ERR_UNKNOWN_DIGEST, getDigestEx("SHA-3", data, 4, nullptr, 0, &out, &len));
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, getDigest(nullptr, data, 4, nullptr, 0, &out, &len));

  digest_ctx_t* ctx = nullptr;
  ASSERT_EQ(0, digest_init("MD5", &ctx));
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, getDigest(ctx, data, -1, nullptr, 0, &out, &len));
  struct Case {
    const char* label;
    digest_ctx_t* ctx;
    const char* name;
    const unsigned char* data;
    int32_t len;
    const unsigned char* key;
    int32_t key_len;
  } cases[] = {
      {"no context", nullptr, "MD5", data, 4, data, 4}, {"no name", ctx, nullptr, data, 4, data, 4},
      {"no data", ctx, "MD5", nullptr, 4, data, 4},     {"data length 0", ctx, "MD5", data, 0, data, 4},
      {"no key", ctx, "MD5", data, 4, nullptr, 4},      {"key length 0", ctx, "MD5", data, 4, data, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, get_hmac_data(c.ctx, c.name, c.data, c.len, c.key, c.key_len, &out, &len))
        << c.label;
  }
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, get_hmac_data(ctx, "MD5", data, 4, data, 4, nullptr, &len));
  EXPECT_EQ(nullptr, out);
  digest_free(&ctx);
}

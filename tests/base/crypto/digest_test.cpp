// The digest table, PBKDF2 and HMAC against the openssl command line, the TOTP columns, and
// every error of the digest layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_digest.h"
#include "base/crypto/crypto_errors.h"
#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

std::string digest_with_context(const std::string& name, const Bytes& data, int* output_size) {
  digest_ctx_t* ctx = nullptr;
  EXPECT_EQ(0, digest_init(name.c_str(), &ctx));
  if (!ctx) return std::string();
  *output_size = ctx->output_size;
  // Fed in two pieces: the context keeps its state between updates.
  const int32_t half = static_cast<int32_t>(data.size() / 2);
  if (half > 0) {
    EXPECT_EQ(0, digest_update(ctx, data.data(), half));
  }
  EXPECT_EQ(0, digest_update(ctx, data.data() + half, static_cast<int32_t>(data.size()) - half));
  unsigned char* out = nullptr;
  uint32_t out_len = 0;
  EXPECT_EQ(0, digest_final(ctx, &out, &out_len));
  std::string result = to_hex(out, out_len);
  std::free(out);
  EXPECT_EQ(0, digest_free(&ctx));
  EXPECT_EQ(nullptr, ctx);
  return result;
}

}  // namespace

// All eight digests (MD4 included, which lives in OpenSSL's legacy provider) through the
// context API and through compute_hash with the data split into data and extra data.
TEST(DigestTable, EveryDigestMatchesOpenssl) {
  for (json_object* row : array(vectors(), "digests")) {
    const std::string name = str(row, "name");
    SCOPED_TRACE(name);
    const Bytes data = hex(row, "data");
    const std::string expected = str(row, "digest");
    int output_size = 0;
    EXPECT_EQ(expected, digest_with_context(name, data, &output_size));
    EXPECT_EQ(expected.size() / 2, static_cast<size_t>(output_size));

    Heap<unsigned char> out;
    unsigned char* raw = nullptr;
    int32_t len = 0;
    const int32_t head = static_cast<int32_t>(data.size()) > 1 ? 1 : static_cast<int32_t>(data.size());
    ASSERT_EQ(0, compute_hash(name.c_str(), data.data(), head, data.data() + head,
                              static_cast<int32_t>(data.size()) - head, &raw, &len));
    out.reset(raw);
    EXPECT_EQ(expected, to_hex(raw, static_cast<size_t>(len)));
  }
}

TEST(DigestTable, NamesCompareWithoutCaseAndListInOrder) {
  for (const char* name : {"sha-256", "Md5-Sha1", "md4"}) {
    EXPECT_EQ(0, digest_supported(name)) << name;
    EXPECT_NE(nullptr, digest_get_md(name)) << name;
  }
  EXPECT_EQ(nullptr, digest_get_md("SHA256"));
  char* list = nullptr;
  ASSERT_EQ(0, digest_supported_list(",", &list));
  EXPECT_STREQ("MD4,MD5,MD5-SHA1,SHA-1,SHA-224,SHA-256,SHA-384,SHA-512", list);
  std::free(list);
  ASSERT_EQ(0, digest_supported_list(" | ", &list));
  EXPECT_STREQ("MD4 | MD5 | MD5-SHA1 | SHA-1 | SHA-224 | SHA-256 | SHA-384 | SHA-512", list);
  std::free(list);
}

// The TOTP columns: allowed digests and the largest start of a 4-byte window in their HMAC.
TEST(DigestTable, TotpColumns) {
  struct Row {
    const char* name;
    int allowed;
    int offset;
  } rows[] = {
      {"MD4", CRYPTO_ERR_DIGEST_NOT_FOR_TOTP, 0}, {"MD5", CRYPTO_ERR_DIGEST_NOT_FOR_TOTP, 0},
      {"MD5-SHA1", CRYPTO_ERR_DIGEST_NOT_FOR_TOTP, 0}, {"SHA-1", 0, 16},
      {"SHA-224", CRYPTO_ERR_DIGEST_NOT_FOR_TOTP, 0}, {"sha-256", 0, 28},
      {"SHA-384", CRYPTO_ERR_DIGEST_NOT_FOR_TOTP, 0}, {"SHA-512", 0, 60},
      {"SHA-3", CRYPTO_ERR_DIGEST_NOT_FOR_TOTP, 0}, {nullptr, CRYPTO_ERR_DIGEST_NOT_FOR_TOTP, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name ? r.name : "(null)");
    EXPECT_EQ(r.allowed, digest_supported_for_TOTP(r.name));
    EXPECT_EQ(r.offset, digest_GET_TOTP_MAX_HMAC_INDEX_VALUE(r.name));
    if (r.allowed == 0) {
      digest_ctx_t* ctx = nullptr;
      ASSERT_EQ(0, digest_init(r.name, &ctx));
      EXPECT_EQ(ctx->output_size - 4, r.offset) << "offset = digest length - 4";
      digest_free(&ctx);
    }
  }
}

// One-shot HMAC and the explicit-pad HMAC of the core agree with openssl mac, for short keys and
// keys longer than the digest's block.
TEST(Hmac, OneShotAndExplicitPadsMatchOpenssl) {
  for (json_object* row : array(vectors(), "hmac")) {
    const std::string name = str(row, "name");
    const Bytes key = hex(row, "key");
    const Bytes data = hex(row, "data");
    SCOPED_TRACE(name + " key of " + std::to_string(key.size()) + " bytes");
    const std::string expected = str(row, "mac");

    unsigned char* mac = nullptr;
    uint32_t mac_len = 0;
    ASSERT_EQ(0, digest_HMAC(name.c_str(), key.data(), static_cast<int32_t>(key.size()), data.data(),
                             static_cast<int32_t>(data.size()), &mac, &mac_len));
    EXPECT_EQ(expected, to_hex(mac, mac_len));
    EXPECT_EQ(0, mac[mac_len]) << "room for a zero byte behind the MAC";
    std::free(mac);

    digest_ctx_t* ctx = nullptr;
    ASSERT_EQ(0, digest_init(name.c_str(), &ctx));
    unsigned char* out = nullptr;
    int32_t out_len = 0;
    EXPECT_EQ(0, get_hmac_data(ctx, name.c_str(), data.data(), static_cast<int32_t>(data.size()), key.data(),
                               static_cast<int32_t>(key.size()), &out, &out_len));
    EXPECT_EQ(expected, to_hex(out, static_cast<size_t>(out_len)));
    std::free(out);
    digest_free(&ctx);
  }
}

// PBKDF2 with 5000 iterations against openssl kdf; the primitive reports success as 1, the
// core's wrapper as 0.
TEST(Pbkdf2, MatchesOpensslKdf) {
  for (json_object* row : array(vectors(), "pbkdf2")) {
    const std::string digest = str(row, "digest");
    const int key_len = num(row, "key_len");
    SCOPED_TRACE(digest + " " + std::to_string(key_len));
    const Bytes password = hex(row, "password");
    const Bytes salt = hex(row, "salt");
    Bytes key(static_cast<size_t>(key_len));
    EXPECT_EQ(1, digest_PKCS5_PBKDF2_HMAC(password.data(), static_cast<int32_t>(password.size()), salt.data(),
                                          static_cast<int32_t>(salt.size()), digest.c_str(), key_len, key.data()));
    EXPECT_EQ(str(row, "key"), to_hex(key));

    Bytes again(static_cast<size_t>(key_len));
    EXPECT_EQ(0, getSaltedKeyEx(digest.c_str(), password.data(), static_cast<int32_t>(password.size()), salt.data(),
                                static_cast<int32_t>(salt.size()), key_len, again.data()));
    EXPECT_EQ(to_hex(key), to_hex(again));
  }
}

TEST(DigestErrors, Table) {
  digest_ctx_t* ctx = nullptr;
  EXPECT_EQ(CRYPTO_ERR_DIGEST_ARGS, digest_init(nullptr, &ctx));
  EXPECT_EQ(CRYPTO_ERR_DIGEST_ARGS, digest_init("SHA-256", nullptr));
  EXPECT_EQ(CRYPTO_ERR_UNKNOWN_DIGEST, digest_init("SHA3-256", &ctx));
  EXPECT_EQ(CRYPTO_ERR_UNKNOWN_DIGEST, digest_supported("SHA256"));
  EXPECT_EQ(CRYPTO_ERR_UNKNOWN_DIGEST, digest_supported(nullptr));
  EXPECT_EQ(nullptr, ctx);

  const unsigned char data[] = "data";
  unsigned char* out = nullptr;
  uint32_t out_len = 0;
  EXPECT_EQ(CRYPTO_ERR_NO_DIGEST_CONTEXT, digest_update(nullptr, data, 4));
  EXPECT_EQ(CRYPTO_ERR_NO_DIGEST_CONTEXT, digest_final(nullptr, &out, &out_len));
  EXPECT_EQ(CRYPTO_ERR_NO_DIGEST_CONTEXT, digest_free(&ctx));
  EXPECT_EQ(CRYPTO_ERR_NO_DIGEST_CONTEXT, digest_free(nullptr));
  ASSERT_EQ(0, digest_init("SHA-1", &ctx));
  EXPECT_EQ(CRYPTO_ERR_NOTHING_TO_DIGEST, digest_update(ctx, nullptr, 4));
  EXPECT_EQ(CRYPTO_ERR_NOTHING_TO_DIGEST, digest_update(ctx, data, 0));
  EXPECT_EQ(CRYPTO_ERR_NOTHING_TO_DIGEST, digest_update(ctx, data, -1));
  EXPECT_EQ(CRYPTO_ERR_DIGEST_OUTPUT_ARGS, digest_final(ctx, nullptr, &out_len));
  EXPECT_EQ(CRYPTO_ERR_DIGEST_OUTPUT_ARGS, digest_final(ctx, &out, nullptr));
  EXPECT_EQ(CRYPTO_ERR_DIGEST_OUTPUT_ARGS, digest_supported_list(",", nullptr));
  digest_free(&ctx);

  const unsigned char pw[] = "pw";
  const unsigned char salt[] = "salt";
  unsigned char key[32];
  struct Pbkdf2Case {
    const char* label;
    const unsigned char* password;
    int32_t password_len;
    const char* digest;
    int32_t key_len;
    unsigned char* out;
    int rc;
  } pbkdf2[] = {
      {"no password", nullptr, 2, "SHA-256", 32, key, CRYPTO_ERR_PBKDF2_ARGS},
      {"empty password", pw, 0, "SHA-256", 32, key, CRYPTO_ERR_PBKDF2_ARGS},
      {"no digest", pw, 2, nullptr, 32, key, CRYPTO_ERR_PBKDF2_ARGS},
      {"no output", pw, 2, "SHA-256", 32, nullptr, CRYPTO_ERR_PBKDF2_ARGS},
      {"key length 0", pw, 2, "SHA-256", 0, key, CRYPTO_ERR_PBKDF2_ARGS},
      {"unknown digest", pw, 2, "WHIRLPOOL", 32, key, CRYPTO_ERR_PBKDF2_FAILED},
  };
  for (const Pbkdf2Case& c : pbkdf2) {
    EXPECT_EQ(c.rc, digest_PKCS5_PBKDF2_HMAC(c.password, c.password_len, salt, 4, c.digest, c.key_len, c.out))
        << c.label;
  }

  unsigned char* mac = nullptr;
  uint32_t mac_len = 0;
  struct HmacCase {
    const char* label;
    const char* digest;
    const unsigned char* key;
    const unsigned char* data;
    unsigned char** mac;
    int rc;
  } hmacs[] = {
      {"no digest name", nullptr, pw, data, &mac, CRYPTO_ERR_HMAC_ARGS},
      {"no key", "SHA-256", nullptr, data, &mac, CRYPTO_ERR_HMAC_ARGS},
      {"no data", "SHA-256", pw, nullptr, &mac, CRYPTO_ERR_HMAC_ARGS},
      {"no output", "SHA-256", pw, data, nullptr, CRYPTO_ERR_HMAC_ARGS},
      {"unknown digest", "SHA-3", pw, data, &mac, CRYPTO_ERR_UNKNOWN_DIGEST},
  };
  for (const HmacCase& c : hmacs) {
    EXPECT_EQ(c.rc, digest_HMAC(c.digest, c.key, 2, c.data, 4, c.mac, &mac_len)) << c.label;
    EXPECT_EQ(nullptr, mac);
  }
}

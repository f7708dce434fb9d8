// EC key pairs, raw ECDH (against openssl pkeyutl -derive) and public keys from private keys.
#include <gtest/gtest.h>

#include <string>

#include "base/crypto/crypto_ec.h"
#include "base/crypto/crypto_errors.h"
#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

struct Pair {
  std::string priv, pub;
  int rc = -1;
};

Pair generate(const char* curve) {
  Pair p;
  char *priv = nullptr, *pub = nullptr;
  int priv_len = -1, pub_len = -1;
  p.rc = generate_ecc_keys(curve, &priv, &priv_len, &pub, &pub_len);
  if (p.rc == 0) {
    p.priv.assign(priv, static_cast<size_t>(priv_len));
    p.pub.assign(pub, static_cast<size_t>(pub_len));
  } else {
    EXPECT_EQ(nullptr, priv);
    EXPECT_EQ(nullptr, pub);
  }
  std::free(priv);
  std::free(pub);
  return p;
}

int ecdh(const std::string& priv, const std::string& peer, std::string* secret) {
  unsigned char* s = nullptr;
  int len = 0;
  int rc = ECDH_compute_shared_secret(priv.c_str(), peer.c_str(), &s, &len);
  if (rc == 0) *secret = to_hex(s, static_cast<size_t>(len));
  std::free(s);
  return rc;
}

}  // namespace

// Failure is reported (3063, 3051) instead of a success without outputs.
TEST(EcKeys, CurvesByAnyObjectNameAndFailures) {
  struct Case {
    const char* curve;
    int rc;
    size_t secret_bytes;
  } cases[] = {
      {"prime256v1", 0, 32},
      {"secp384r1", 0, 48},
      {"secp521r1", 0, 66},
      {"1.3.132.0.34", 0, 48},  // secp384r1 by OID
      {"no-such-curve", CRYPTO_ERR_EC_OWN_KEY, 0},
      {"sha256", CRYPTO_ERR_EC_OWN_KEY, 0},  // an object, but no curve
      {nullptr, CRYPTO_ERR_EC_OWN_KEY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curve ? c.curve : "(null)");
    const Pair a = generate(c.curve);
    ASSERT_EQ(c.rc, a.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(0u, a.priv.find("-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ(0u, a.pub.find("-----BEGIN PUBLIC KEY-----"));
    const Pair b = generate(c.curve);
    std::string ab, ba;
    ASSERT_EQ(0, ecdh(a.priv, b.pub, &ab));
    ASSERT_EQ(0, ecdh(b.priv, a.pub, &ba));
    EXPECT_EQ(ab, ba);
    EXPECT_EQ(c.secret_bytes * 2, ab.size());
  }
  char *priv = nullptr, *pub = nullptr;
  int len = 0;
  EXPECT_EQ(CRYPTO_ERR_ASYM_NO_MEMORY, generate_ecc_keys("prime256v1", nullptr, &len, &pub, &len));
  EXPECT_EQ(CRYPTO_ERR_ASYM_NO_MEMORY, generate_ecc_keys("prime256v1", &priv, &len, nullptr, &len));
}

TEST(Ecdh, MatchesOpensslDerive) {
  for (json_object* row : array(vectors(), "ec")) {
    SCOPED_TRACE(str(row, "curve"));
    std::string secret;
    ASSERT_EQ(0, ecdh(str(row, "a_private_pem"), str(row, "b_public_pem"), &secret));
    EXPECT_EQ(str(row, "shared"), secret);
    ASSERT_EQ(0, ecdh(str(row, "b_private_pem"), str(row, "a_public_pem"), &secret));
    EXPECT_EQ(str(row, "shared"), secret);
  }
}

TEST(Ecdh, ErrorTable) {
  const std::vector<json_object*> ec = array(vectors(), "ec");
  const std::string p256_priv = str(ec[0], "a_private_pem");
  const std::string p256_peer = str(ec[0], "b_public_pem");
  const std::string p384_peer = str(ec[1], "b_public_pem");
  json_object* rsa = member(vectors(), "rsa");
  const std::string rsa_priv = str(rsa, "private_pem");
  const std::string rsa_pub = str(rsa, "public_pem");
  struct Case {
    const char* label;
    const char* priv;
    const char* peer;
    int rc;
  } cases[] = {
      {"own key missing", nullptr, p256_peer.c_str(), CRYPTO_ERR_EC_OWN_KEY},
      {"own key empty", "", p256_peer.c_str(), CRYPTO_ERR_EC_OWN_KEY},
      {"own key does not parse", "garbage", p256_peer.c_str(), CRYPTO_ERR_EC_OWN_KEY},
      {"own key is RSA", rsa_priv.c_str(), p256_peer.c_str(), CRYPTO_ERR_EC_OWN_KEY},
      {"own key is a public key", p256_peer.c_str(), p256_peer.c_str(), CRYPTO_ERR_EC_OWN_KEY},
      {"peer key missing", p256_priv.c_str(), nullptr, CRYPTO_ERR_EC_PEER_KEY},
      {"peer key does not parse", p256_priv.c_str(), "garbage", CRYPTO_ERR_EC_PEER_KEY},
      {"peer key is RSA", p256_priv.c_str(), rsa_pub.c_str(), CRYPTO_ERR_EC_PEER_KEY},
      {"peer key on another curve", p256_priv.c_str(), p384_peer.c_str(), CRYPTO_ERR_EC_PEER_KEY},
  };
  for (const Case& c : cases) {
    unsigned char* secret = nullptr;
    int len = 0;
    EXPECT_EQ(c.rc, ECDH_compute_shared_secret(c.priv, c.peer, &secret, &len)) << c.label;
    EXPECT_EQ(nullptr, secret) << c.label;
  }
  int len = 0;
  EXPECT_EQ(CRYPTO_ERR_MISSING_ARGUMENT, ECDH_compute_shared_secret(p256_priv.c_str(), p256_peer.c_str(), nullptr, &len));
}

// The public key of a private key equals what openssl pkey -pubout wrote, for EC and RSA.
TEST(ExtractPublicKey, MatchesOpensslAndErrors) {
  json_object* rsa = member(vectors(), "rsa");
  std::vector<std::pair<std::string, std::string>> keys = {{str(rsa, "private_pem"), str(rsa, "public_pem")}};
  for (json_object* row : array(vectors(), "ec")) keys.emplace_back(str(row, "a_private_pem"), str(row, "a_public_pem"));
  for (const auto& k : keys) {
    char* pub = nullptr;
    int len = 0;
    ASSERT_EQ(0, core_extract_public_key(k.first.c_str(), &pub, &len));
    EXPECT_EQ(k.second, std::string(pub, static_cast<size_t>(len)));
    std::free(pub);
  }

  char* pub = nullptr;
  int len = 0;
  const std::string priv = keys[0].first;
  struct Case {
    const char* label;
    const char* priv;
    char** out;
    int* len;
    int rc;
  } cases[] = {
      {"no key", nullptr, &pub, &len, CRYPTO_ERR_MISSING_ARGUMENT},
      {"no output", priv.c_str(), nullptr, &len, CRYPTO_ERR_MISSING_ARGUMENT},
      {"no length", priv.c_str(), &pub, nullptr, CRYPTO_ERR_MISSING_ARGUMENT},
      {"empty key text", "", &pub, &len, CRYPTO_ERR_EXTRACT_KEY_OPEN},
      {"key does not parse", "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n", &pub, &len,
       CRYPTO_ERR_EXTRACT_KEY_PARSE},
      {"a public key", keys[0].second.c_str(), &pub, &len, CRYPTO_ERR_EXTRACT_KEY_PARSE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rc, core_extract_public_key(c.priv, c.out, c.len)) << c.label;
    EXPECT_EQ(nullptr, pub) << c.label;
  }
}

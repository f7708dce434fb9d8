// Run with OPENSSL_MODULES pointing at an empty place, so that OpenSSL's legacy provider cannot
// load: the "iOS" PKCS#12 export fails with 3067 and its log line, MD4 cannot start (3031),
// and everything that needs only the default provider keeps working.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_digest.h"
#include "base/crypto/crypto_errors.h"
#include "base/crypto/crypto_pkcs12.h"
#include "base/crypto/crypto_rsa.h"
#include "crypto_test_support.h"

using namespace crypto_test;

TEST(NoLegacyProvider, LegacyUsersFailCleanly) {
  ASSERT_NE(nullptr, std::getenv("OPENSSL_MODULES")) << "run through ctest";

  digest_ctx_t* ctx = nullptr;
  EXPECT_EQ(CRYPTO_ERR_DIGEST_INIT, digest_init("MD4", &ctx));
  EXPECT_EQ(nullptr, ctx);
  ASSERT_EQ(0, digest_init("MD5", &ctx));
  digest_free(&ctx);

  char *key = nullptr, *cert = nullptr;
  int key_len = 0, cert_len = 0;
  ASSERT_EQ(0, rsa_generate_key("cn", &key, &key_len, &cert, &cert_len, nullptr, nullptr, 0, 2048, 1));
  LogCapture log;
  char* b64 = nullptr;
  EXPECT_EQ(CRYPTO_ERR_PKCS12_CREATE, export_crt_to_pkcs12("iOS", "pw", "f", key, cert, nullptr, &b64, nullptr, nullptr));
  EXPECT_EQ(nullptr, b64);
  EXPECT_TRUE(log.contains("DEBUG   : Failed to load provider - error:")) << (log.lines().empty() ? "" : log.lines()[0]);
  EXPECT_EQ(0, export_crt_to_pkcs12(nullptr, "pw", "f", key, cert, nullptr, &b64, nullptr, nullptr));
  std::free(b64);
  std::free(key);
  std::free(cert);
}

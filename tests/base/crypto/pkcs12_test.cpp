// PKCS#12 export read back by the openssl command line, in OpenSSL 3's default algorithms and in
// the legacy algorithms of the "iOS" platform, plus the error numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/crypto/crypto_errors.h"
#include "base/crypto/crypto_pkcs12.h"
#include "base/crypto/crypto_rsa.h"
#include "base/crypto/crypto_settings.h"
#include "base/pellar/pellar.h"
#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

struct KeyAndCert {
  std::string key, cert;
};

KeyAndCert make(const char* cn) {
  KeyAndCert kc;
  char *key = nullptr, *cert = nullptr;
  int key_len = 0, cert_len = 0;
  EXPECT_EQ(0, rsa_generate_key(cn, &key, &key_len, &cert, &cert_len, nullptr, nullptr, 0, 2048, 30));
  if (key) kc.key = key;
  if (cert) kc.cert = cert;
  std::free(key);
  std::free(cert);
  return kc;
}

class Pkcs12Export : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    client_ = new KeyAndCert(make("client-user"));
    chain_ = new KeyAndCert(make("intermediate"));
  }
  static void TearDownTestSuite() {
    delete client_;
    delete chain_;
  }

  // The export password is the shared setting, decoded.
  std::string password() {
    size_t len = 0;
    char* pw = core_pkcs12_export_password(&len);
    EXPECT_NE(nullptr, pw);
    std::string s(pw ? pw : "", len);
    if (pw) m_memset(pw, 0, len);
    std::free(pw);
    return s;
  }

  // Exports and writes the DER to a file; returns its path ("" on failure).
  std::string export_to(const TempDir& dir, const char* platform, const char* const* chain, int* rc,
                        std::string* not_before = nullptr, std::string* not_after = nullptr) {
    char *b64 = nullptr, *nb = nullptr, *na = nullptr;
    const std::string pw = password();
    *rc = export_crt_to_pkcs12(platform, pw.c_str(), "client", client_->key.c_str(), client_->cert.c_str(), chain,
                               &b64, &nb, &na);
    if (*rc != 0) return "";
    size_t der_len = 0;
    Heap<unsigned char> der(base64_decode(&der_len, b64, static_cast<long>(std::strlen(b64))));
    if (not_before) *not_before = nb;
    if (not_after) *not_after = na;
    std::free(b64);
    std::free(nb);
    std::free(na);
    return dir.write("client.p12", Bytes(der.get(), der.get() + der_len));
  }

  static KeyAndCert* client_;
  static KeyAndCert* chain_;
};

KeyAndCert* Pkcs12Export::client_ = nullptr;
KeyAndCert* Pkcs12Export::chain_ = nullptr;

// The body of a PEM text (between the header and footer lines).
std::string pem_body(const std::string& pem) {
  const size_t start = pem.find('\n') + 1;
  const size_t end = pem.find("-----END");
  return pem.substr(start, end - start);
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(Pkcs12Export, DefaultAlgorithmsReadBackByOpenssl) {
  for (const char* platform : {static_cast<const char*>(nullptr), "macOS", "android"}) {
    SCOPED_TRACE(platform ? platform : "(no platform)");
    TempDir dir;
    int rc = -1;
    std::string nb, na;
    const std::string path = export_to(dir, platform, nullptr, &rc, &nb, &na);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, rsa_check_cert_expiry(nb.c_str(), na.c_str()));

    std::string out;
    const std::string pass = " -passin pass:" + password();
    ASSERT_EQ(0, run_openssl("pkcs12 -in " + path + pass + " -nodes", &out)) << out;
    EXPECT_NE(std::string::npos, out.find(pem_body(client_->cert))) << "the certificate";
    EXPECT_NE(std::string::npos, out.find(pem_body(client_->key))) << "the private key";
    EXPECT_NE(std::string::npos, out.find("friendlyName: client"));
    ASSERT_EQ(0, run_openssl("pkcs12 -in " + path + pass + " -info -noout", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("MAC: sha256")) << out;
    EXPECT_NE(std::string::npos, out.find("PBES2")) << out;
    EXPECT_NE(0, run_openssl("pkcs12 -in " + path + " -passin pass:wrong -nodes", &out)) << "password protects it";
  }
}

TEST_F(Pkcs12Export, LegacyAlgorithmsForIos) {
  for (const char* platform : {"iOS", "ios"}) {
    SCOPED_TRACE(platform);
    TempDir dir;
    int rc = -1;
    const std::string path = export_to(dir, platform, nullptr, &rc);
    ASSERT_EQ(0, rc);
    std::string out;
    const std::string pass = " -passin pass:" + password();
    ASSERT_EQ(0, run_openssl("pkcs12 -legacy -in " + path + pass + " -info -nodes", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("MAC: sha1, Iteration 1")) << out;
    EXPECT_NE(std::string::npos, out.find("pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048")) << out;
    EXPECT_NE(std::string::npos, out.find("pbeWithSHA1And40BitRC2-CBC, Iteration 2048")) << out;
    EXPECT_NE(std::string::npos, out.find(pem_body(client_->key)));
    EXPECT_NE(std::string::npos, out.find(pem_body(client_->cert)));
  }
}

TEST_F(Pkcs12Export, ChainEntriesThatDoNotParseAreSkipped) {
  TempDir dir;
  const char* chain[] = {chain_->cert.c_str(), "not a certificate", "", nullptr};
  int rc = -1;
  const std::string path = export_to(dir, nullptr, chain, &rc);
  ASSERT_EQ(0, rc);
  std::string out;
  ASSERT_EQ(0, run_openssl("pkcs12 -in " + path + " -passin pass:" + password() + " -nokeys", &out)) << out;
  EXPECT_EQ(2u, count(out, "-----BEGIN CERTIFICATE-----"));
  EXPECT_NE(std::string::npos, out.find(pem_body(chain_->cert)));
}

TEST_F(Pkcs12Export, ErrorTable) {
  const KeyAndCert& c = *client_;
  const KeyAndCert& other = *chain_;
  struct Case {
    const char* label;
    const char* key;
    const char* cert;
    bool out;
    int rc;
  } cases[] = {
      {"no output place", c.key.c_str(), c.cert.c_str(), false, CRYPTO_ERR_MISSING_ARGUMENT},
      {"no key", nullptr, c.cert.c_str(), true, CRYPTO_ERR_PRIVATE_KEY_OPEN},
      {"empty key", "", c.cert.c_str(), true, CRYPTO_ERR_PRIVATE_KEY_OPEN},
      {"key does not parse", "garbage", c.cert.c_str(), true, CRYPTO_ERR_PRIVATE_KEY_PARSE},
      {"no certificate", c.key.c_str(), nullptr, true, CRYPTO_ERR_CERT_OPEN},
      {"certificate does not parse", c.key.c_str(), "garbage", true, CRYPTO_ERR_CERT_PARSE},
      {"key of another certificate", other.key.c_str(), c.cert.c_str(), true, CRYPTO_ERR_PKCS12_CREATE},
  };
  for (const Case& k : cases) {
    char* b64 = nullptr;
    EXPECT_EQ(k.rc, export_crt_to_pkcs12(nullptr, "pw", "f", k.key, k.cert, nullptr, k.out ? &b64 : nullptr, nullptr,
                                         nullptr))
        << k.label;
    EXPECT_EQ(nullptr, b64) << k.label;
  }
}

// RSA keys, certificates and requests (checked by the openssl command line), SHA-256 signatures
// against a committed openssl signature, chunked RSA-OAEP in both directions with openssl
// pkeyutl, validity checks and the error numbers.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <string>

#include "base/crypto/crypto_ec.h"
#include "base/crypto/crypto_errors.h"
#include "base/crypto/crypto_rsa.h"
#include "base/pellar/pellar.h"
#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

struct Generated {
  std::string key, cert, not_before, not_after;
  int rc = -99;
};

Generated generate(const char* cn, int request, int bits, int days) {
  Generated g;
  char *key = nullptr, *cert = nullptr, *nb = nullptr, *na = nullptr;
  int key_len = 0, cert_len = 0;
  g.rc = rsa_generate_key(cn, &key, &key_len, &cert, &cert_len, &nb, &na, request, bits, days);
  if (g.rc == 0) {
    g.key.assign(key, static_cast<size_t>(key_len));
    g.cert.assign(cert, static_cast<size_t>(cert_len));
    g.not_before = nb;
    g.not_after = na;
  }
  std::free(key);
  std::free(cert);
  std::free(nb);
  std::free(na);
  return g;
}

// One certificate and one request for the whole file (key generation is the slow part).
const Generated& shared_cert() {
  static Generated g = generate("alice@example.com", 0, 2048, 0);
  return g;
}

X509* parse_cert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return x;
}

std::string name_text(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(bio);
  return s;
}

// Seconds from now to an ASN.1 time.
long seconds_from_now(const ASN1_TIME* t) {
  int days = 0, secs = 0;
  ASN1_TIME_diff(&days, &secs, nullptr, t);
  return days * 86400L + secs;
}

std::string asn1_text(time_t when) {
  char buf[32];
  struct tm tm;
  gmtime_r(&when, &tm);
  std::strftime(buf, sizeof buf, "%y%m%d%H%M%SZ", &tm);
  return buf;
}

std::string rsa_vector(const char* key) { return str(member(vectors(), "rsa"), key); }

}  // namespace

TEST(RsaGenerate, SelfSignedCertificateFields) {
  EXPECT_EQ(-1, generate("x", 0, 1024, 0).rc);
  EXPECT_EQ(-1, generate("x", 1, 2047, 30).rc);

  const Generated& g = shared_cert();
  ASSERT_EQ(0, g.rc);
  EXPECT_EQ(0u, g.key.find("-----BEGIN PRIVATE KEY-----")) << "unencrypted PKCS#8";
  X509* x = parse_cert(g.cert);
  ASSERT_NE(nullptr, x);
  EXPECT_EQ(X509_VERSION_3, X509_get_version(x));
  EXPECT_EQ(0, ASN1_INTEGER_get(X509_get0_serialNumber(x)));
  EXPECT_EQ("CN = alice@example.com", name_text(X509_get_subject_name(x)));
  EXPECT_EQ("O = ZELKOR INC, CN = ZAVRID", name_text(X509_get_issuer_name(x)));
  EXPECT_NEAR(-600, seconds_from_now(X509_get0_notBefore(x)), 30);
  EXPECT_NEAR(365L * 86400, seconds_from_now(X509_get0_notAfter(x)), 30);
  EXPECT_EQ(NID_sha256WithRSAEncryption, X509_get_signature_nid(x));
  EVP_PKEY* pub = X509_get0_pubkey(x);
  EXPECT_EQ(1, X509_verify(x, pub)) << "signed by its own key";
  EXPECT_EQ(2048, EVP_PKEY_get_bits(pub));
  EXPECT_EQ(g.not_before, std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(X509_get0_notBefore(x)))));
  EXPECT_EQ(g.not_after, std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(X509_get0_notAfter(x)))));
  EXPECT_EQ(0, rsa_check_cert_expiry(g.not_before.c_str(), g.not_after.c_str()));

  // The certificate's key is the key handed out.
  char* extracted = nullptr;
  int extracted_len = 0;
  ASSERT_EQ(0, core_extract_public_key(g.key.c_str(), &extracted, &extracted_len));
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(out, pub);
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  EXPECT_EQ(std::string(data, static_cast<size_t>(n)), std::string(extracted, static_cast<size_t>(extracted_len)));
  BIO_free(out);
  std::free(extracted);
  X509_free(x);
}

TEST(RsaGenerate, ValidityDays) {
  const Generated g = generate("bob", 0, 2048, 7);
  ASSERT_EQ(0, g.rc);
  X509* x = parse_cert(g.cert);
  ASSERT_NE(nullptr, x);
  EXPECT_NEAR(7L * 86400, seconds_from_now(X509_get0_notAfter(x)), 30);
  X509_free(x);
}

TEST(RsaGenerate, CertificateRequestVerifiesWithOpensslReq) {
  const Generated g = generate("device-user-01", 1, 2048, 30);
  ASSERT_EQ(0, g.rc);
  EXPECT_EQ(0u, g.cert.find("-----BEGIN CERTIFICATE REQUEST-----"));
  TempDir dir;
  const std::string path = dir.write("req.pem", g.cert);
  std::string output;
  EXPECT_EQ(0, run_openssl("req -in " + path + " -verify -noout -subject", &output)) << output;
  EXPECT_NE(std::string::npos, output.find("verify OK")) << output;
  EXPECT_NE(std::string::npos, output.find("CN = device-user-01")) << output;
  EXPECT_EQ(0, run_openssl("req -in " + path + " -noout -text", &output));
  EXPECT_NE(std::string::npos, output.find("sha256WithRSAEncryption")) << output;
}

TEST(RsaGenerate, MissingArgumentsFailWithOne) {
  char *key = nullptr, *cert = nullptr;
  int key_len = 0, cert_len = 0;
  EXPECT_EQ(1, rsa_generate_key(nullptr, &key, &key_len, &cert, &cert_len, nullptr, nullptr, 0, 2048, 1));
  EXPECT_EQ(1, rsa_generate_key("cn", nullptr, &key_len, &cert, &cert_len, nullptr, nullptr, 0, 2048, 1));
  EXPECT_EQ(1, rsa_generate_key("cn", &key, &key_len, nullptr, &cert_len, nullptr, nullptr, 0, 2048, 1));
  EXPECT_EQ(nullptr, key);
  EXPECT_EQ(nullptr, cert);
}

// A key made ahead and certified later: the request is for that very key (the private key text
// handed out is it), the key stays the caller's and can be certified again; keys that are not
// RSA of 2048 bits or more are refused.
TEST(RsaGenerate, KeyMadeAheadIsTheOneCertified) {
  EXPECT_EQ(nullptr, rsa_new_key(1024));
  EVP_PKEY* key = rsa_new_key(2048);
  ASSERT_NE(nullptr, key);
  for (int round = 0; round < 2; ++round) {
    char *key_pem = nullptr, *req_pem = nullptr;
    int key_len = 0, req_len = 0;
    ASSERT_EQ(0, rsa_certify_key(key, "device-user-02", &key_pem, &key_len, &req_pem, &req_len, nullptr, nullptr, 1,
                                 30));
    BIO* bio = BIO_new_mem_buf(req_pem, req_len);
    X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(nullptr, req);
    EXPECT_EQ(1, EVP_PKEY_eq(X509_REQ_get0_pubkey(req), key));
    EXPECT_EQ(1, X509_REQ_verify(req, key));
    X509_REQ_free(req);
    bio = BIO_new_mem_buf(key_pem, key_len);
    EVP_PKEY* handed = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(nullptr, handed);
    EXPECT_EQ(1, EVP_PKEY_eq(handed, key));
    EVP_PKEY_free(handed);
    std::free(key_pem);
    std::free(req_pem);
  }
  EVP_PKEY_free(key);

  EVP_PKEY* ec = EVP_EC_gen("P-256");
  ASSERT_NE(nullptr, ec);
  char *key_pem = nullptr, *req_pem = nullptr;
  int key_len = 0, req_len = 0;
  EXPECT_EQ(-1, rsa_certify_key(ec, "cn", &key_pem, &key_len, &req_pem, &req_len, nullptr, nullptr, 1, 30));
  EXPECT_EQ(1, rsa_certify_key(nullptr, "cn", &key_pem, &key_len, &req_pem, &req_len, nullptr, nullptr, 1, 30));
  EXPECT_EQ(nullptr, key_pem);
  EXPECT_EQ(nullptr, req_pem);
  EVP_PKEY_free(ec);
}

// PKCS#1 v1.5 signatures are deterministic: ours equals the one openssl dgst -sign made, and
// openssl's verifies with ours.
TEST(RsaSignature, MatchesOpensslAndVerifies) {
  const Bytes message = from_hex(rsa_vector("message"));
  const std::string expected_b64 = rsa_vector("signature_b64");
  unsigned char* sig = nullptr;
  int sig_len = 0;
  ASSERT_EQ(0, rsa_sign_message(message.data(), static_cast<int>(message.size()), rsa_vector("private_pem").c_str(),
                                &sig, &sig_len));
  ASSERT_EQ(256, sig_len);
  EXPECT_EQ(0, sig[sig_len]);
  size_t b64_len = 0;
  Heap<char> b64(base64_encode(&b64_len, sig, static_cast<size_t>(sig_len)));
  EXPECT_EQ(expected_b64, std::string(b64.get(), b64_len));
  std::free(sig);

  for (const char* key : {"public_pem", "public_pkcs1_pem"}) {
    EXPECT_EQ(0, rsa_verify_signature(message.data(), static_cast<int>(message.size()), rsa_vector(key).c_str(),
                                      expected_b64.c_str(), static_cast<int>(expected_b64.size())))
        << key;
  }

  LogCapture log;
  Bytes other = message;
  other[0] ^= 1;
  EXPECT_EQ(CRYPTO_ERR_SIGNATURE_MISMATCH,
            rsa_verify_signature(other.data(), static_cast<int>(other.size()), rsa_vector("public_pem").c_str(),
                                 expected_b64.c_str(), static_cast<int>(expected_b64.size())));
  EXPECT_TRUE(log.contains("SV failed: reason: ")) << "logged at the DEBUG level";
}

TEST(RsaSignature, ErrorTable) {
  const std::string priv = rsa_vector("private_pem");
  const std::string pub = rsa_vector("public_pem");
  json_object* ed = member(vectors(), "ed25519");
  const std::string ed_priv = str(ed, "private_pem");
  const std::string ed_pub = str(ed, "public_pem");
  const unsigned char msg[] = "message";
  unsigned char* sig = nullptr;
  int sig_len = 0;

  struct SignCase {
    const char* label;
    const unsigned char* msg;
    const char* key;
    bool out;
    int rc;
  } signs[] = {
      {"no message", nullptr, priv.c_str(), true, CRYPTO_ERR_MISSING_ARGUMENT},
      {"no output", msg, priv.c_str(), false, CRYPTO_ERR_MISSING_ARGUMENT},
      {"no key", msg, nullptr, true, CRYPTO_ERR_PRIVATE_KEY_OPEN},
      {"empty key", msg, "", true, CRYPTO_ERR_PRIVATE_KEY_OPEN},
      {"key does not parse", msg, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", true,
       CRYPTO_ERR_PRIVATE_KEY_PARSE},
      {"public key given", msg, pub.c_str(), true, CRYPTO_ERR_PRIVATE_KEY_PARSE},
      {"Ed25519 cannot sign with SHA-256", msg, ed_priv.c_str(), true, CRYPTO_ERR_SIGN_INIT},
  };
  for (const SignCase& c : signs) {
    EXPECT_EQ(c.rc, rsa_sign_message(c.msg, 7, c.key, c.out ? &sig : nullptr, &sig_len)) << c.label;
    EXPECT_EQ(nullptr, sig) << c.label;
  }

  const std::string good = rsa_vector("signature_b64");
  struct VerifyCase {
    const char* label;
    const unsigned char* msg;
    const char* key;
    const char* sig;
    int sig_len;
    int rc;
  } verifies[] = {
      {"no message", nullptr, pub.c_str(), good.c_str(), static_cast<int>(good.size()), CRYPTO_ERR_MISSING_ARGUMENT},
      {"no key", msg, nullptr, good.c_str(), static_cast<int>(good.size()), CRYPTO_ERR_MISSING_ARGUMENT},
      {"no signature", msg, pub.c_str(), nullptr, 4, CRYPTO_ERR_MISSING_ARGUMENT},
      {"signature length 0", msg, pub.c_str(), good.c_str(), 0, CRYPTO_ERR_MISSING_ARGUMENT},
      {"empty key text", msg, "", good.c_str(), static_cast<int>(good.size()), CRYPTO_ERR_PUBLIC_KEY_WRITE},
      {"key does not parse", msg, "not a key", good.c_str(), static_cast<int>(good.size()), CRYPTO_ERR_PUBLIC_KEY_READ},
      {"Ed25519 cannot verify SHA-256", msg, ed_pub.c_str(), good.c_str(), static_cast<int>(good.size()),
       CRYPTO_ERR_VERIFY_INIT},
      {"signature is not Base64", msg, pub.c_str(), "!!!!", 4, CRYPTO_ERR_VERIFY_ERROR},
      {"signature of another message", msg, pub.c_str(), good.c_str(), static_cast<int>(good.size()),
       CRYPTO_ERR_SIGNATURE_MISMATCH},
      {"truncated signature", msg, pub.c_str(), "AAAA", 4, CRYPTO_ERR_SIGNATURE_MISMATCH},
  };
  for (const VerifyCase& c : verifies) {
    EXPECT_EQ(c.rc, rsa_verify_signature(c.msg, 7, c.key, c.sig, c.sig_len)) << c.label;
  }
}

TEST(RsaExpiry, Table) {
  const time_t now = std::time(nullptr);
  const std::string ten_min_ago = asn1_text(now - 600);
  const std::string tomorrow = asn1_text(now + 86400);
  const std::string next_year = asn1_text(now + 365 * 86400);
  const std::string a_minute_ago = asn1_text(now - 60);
  const std::string last_year = asn1_text(now - 365 * 86400);
  struct Case {
    const char* label;
    const char* not_before;
    const char* not_after;
    int rc;
  } cases[] = {
      {"valid", ten_min_ago.c_str(), tomorrow.c_str(), 0},
      {"generalized time", "20000101000000Z", "20991231235959Z", 0},
      {"not yet valid", tomorrow.c_str(), next_year.c_str(), CRYPTO_ERR_CERT_NOT_YET_VALID},
      {"expired", last_year.c_str(), a_minute_ago.c_str(), CRYPTO_ERR_CERT_EXPIRED},
      {"not-before does not parse", "yesterday", tomorrow.c_str(), CRYPTO_ERR_CERT_NOT_YET_VALID},
      {"not-after does not parse", ten_min_ago.c_str(), "tomorrow", CRYPTO_ERR_CERT_EXPIRED},
      {"not-before missing", nullptr, tomorrow.c_str(), CRYPTO_ERR_CERT_NOT_YET_VALID},
      {"not-after missing", ten_min_ago.c_str(), nullptr, CRYPTO_ERR_CERT_EXPIRED},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, rsa_check_cert_expiry(c.not_before, c.not_after)) << c.label;
}

// 500 bytes -> 214 + 214 + 72 bytes of input -> three 256-byte blocks; each block is a
// standalone RSA-OAEP (SHA-1) ciphertext that openssl pkeyutl opens.
TEST(RsaOaep, ChunksRoundTripAndOpensslReadsEachBlock) {
  const std::string priv = rsa_vector("private_pem");
  const std::string pub = rsa_vector("public_pem");
  const Bytes plain = from_hex(rsa_vector("oaep_plain"));
  ASSERT_EQ(500u, plain.size());

  unsigned char* ct = nullptr;
  int ct_len = 0;
  ASSERT_EQ(0, rsa_public_encrypt(pub.c_str(), plain.data(), 500, &ct, &ct_len));
  ASSERT_EQ(768, ct_len);
  const Bytes blocks(ct, ct + ct_len);
  std::free(ct);

  TempDir dir;
  const std::string key_path = dir.write("key.pem", priv);
  const size_t chunk_sizes[] = {214, 214, 72};
  size_t offset = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string in = dir.write("block" + std::to_string(i), Bytes(blocks.begin() + i * 256, blocks.begin() + (i + 1) * 256));
    const std::string out = dir.file("plain" + std::to_string(i));
    std::string log;
    ASSERT_EQ(0, run_openssl("pkeyutl -decrypt -inkey " + key_path + " -pkeyopt rsa_padding_mode:oaep -in " + in +
                                 " -out " + out,
                             &log))
        << log;
    EXPECT_EQ(to_hex(Bytes(plain.begin() + offset, plain.begin() + offset + chunk_sizes[i])), to_hex(read_file(out)))
        << "block " << i;
    offset += chunk_sizes[i];
  }

  unsigned char* back = nullptr;
  int back_len = 0;
  ASSERT_EQ(0, rsa_private_decrypt(priv.c_str(), blocks.data(), static_cast<int>(blocks.size()), &back, &back_len));
  EXPECT_EQ(to_hex(plain), to_hex(back, static_cast<size_t>(back_len)));
  std::free(back);

  // Blocks made by openssl pkeyutl, plus trailing bytes that do not fill a block.
  Bytes foreign = from_hex(rsa_vector("oaep_cipher"));
  foreign.insert(foreign.end(), 100, 0xee);
  ASSERT_EQ(0, rsa_private_decrypt(priv.c_str(), foreign.data(), static_cast<int>(foreign.size()), &back, &back_len));
  EXPECT_EQ(to_hex(plain), to_hex(back, static_cast<size_t>(back_len)));
  std::free(back);
}

TEST(RsaOaep, OutputLengths) {
  const std::string pub = rsa_vector("public_pkcs1_pem");
  const Bytes data(700, 0x61);
  struct Case {
    int in;
    int out;
  } cases[] = {{0, 0}, {1, 256}, {214, 256}, {215, 512}, {428, 512}, {429, 768}, {700, 1024}};
  for (const Case& c : cases) {
    unsigned char* ct = nullptr;
    int ct_len = -1;
    ASSERT_EQ(0, rsa_public_encrypt(pub.c_str(), data.data(), c.in, &ct, &ct_len)) << c.in;
    EXPECT_EQ(c.out, ct_len) << c.in;
    std::free(ct);
  }
}

TEST(RsaOaep, ErrorTable) {
  const std::string priv = rsa_vector("private_pem");
  const std::string pub = rsa_vector("public_pem");
  const std::string ec_pub = str(array(vectors(), "ec")[0], "a_public_pem");
  const std::string ec_priv = str(array(vectors(), "ec")[0], "a_private_pem");
  const Bytes data(300, 1);
  unsigned char* out = nullptr;
  int out_len = 0;
  EXPECT_EQ(CRYPTO_ERR_OAEP_ENCRYPT, rsa_public_encrypt(nullptr, data.data(), 10, &out, &out_len));
  EXPECT_EQ(CRYPTO_ERR_OAEP_ENCRYPT, rsa_public_encrypt("garbage", data.data(), 10, &out, &out_len));
  EXPECT_EQ(CRYPTO_ERR_OAEP_ENCRYPT, rsa_public_encrypt(ec_pub.c_str(), data.data(), 10, &out, &out_len));
  EXPECT_EQ(CRYPTO_ERR_OAEP_ENCRYPT, rsa_public_encrypt(priv.c_str(), data.data(), 10, &out, &out_len))
      << "a private key is not a public key text";
  EXPECT_EQ(CRYPTO_ERR_OAEP_ENCRYPT, rsa_public_encrypt(pub.c_str(), nullptr, 10, &out, &out_len));
  EXPECT_EQ(CRYPTO_ERR_OAEP_ENCRYPT, rsa_public_encrypt(pub.c_str(), data.data(), -1, &out, &out_len));
  EXPECT_EQ(CRYPTO_ERR_MISSING_ARGUMENT, rsa_public_encrypt(pub.c_str(), data.data(), 10, nullptr, &out_len));

  Bytes blocks = from_hex(rsa_vector("oaep_cipher"));
  EXPECT_EQ(CRYPTO_ERR_OAEP_DECRYPT, rsa_private_decrypt(nullptr, blocks.data(), 256, &out, &out_len));
  EXPECT_EQ(CRYPTO_ERR_OAEP_DECRYPT, rsa_private_decrypt(pub.c_str(), blocks.data(), 256, &out, &out_len));
  EXPECT_EQ(CRYPTO_ERR_OAEP_DECRYPT, rsa_private_decrypt(ec_priv.c_str(), blocks.data(), 256, &out, &out_len));
  blocks[300] ^= 0x80;  // inside the second block
  EXPECT_EQ(CRYPTO_ERR_OAEP_DECRYPT,
            rsa_private_decrypt(priv.c_str(), blocks.data(), static_cast<int>(blocks.size()), &out, &out_len));
  EXPECT_EQ(CRYPTO_ERR_MISSING_ARGUMENT, rsa_private_decrypt(priv.c_str(), blocks.data(), 256, &out, nullptr));
  EXPECT_EQ(nullptr, out);
}

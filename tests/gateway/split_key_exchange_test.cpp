// The version-2 split-key methods of the key agreement without a session, against known answers
// computed with the openssl command line, and the alpha message read back with it.
#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/crypto/crypto_digest.h"
#include "base/crypto/crypto_ec.h"
#include "base/crypto/crypto_rsa.h"
#include "base/pellar/pellar.h"
#include "gateway/handshake_vectors.h"
#include "gateway/split_key.h"

namespace {

using bytes = std::vector<unsigned char>;

// The copy is made with malloc and includes the terminating zero, so strlen gives its length in
// SetUp and a test can release a replaced field with std::free, as EqualAlphaAndBetaHashBetaFirst
// does with alpha.
char* dup(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Passes the input to openssl through a temporary file named with -in and returns what the command
// prints on standard output. Error output is discarded and the exit status is not looked at, so a
// failed command shows up as text that the caller's own match rejects.
std::string run_openssl(const std::string& args, const bytes& input) {
  // mkstemp writes the real name over the X characters, so this has to be a writable array;
  // afterwards it holds the path used in the command and in unlink.
  char in_path[] = "/tmp/gwkat-in-XXXXXX";
  const int fd = mkstemp(in_path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  const std::string cmd = "openssl " + args + " -in " + in_path + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  // pclose has waited for the command to end, so openssl no longer needs the file when it is
  // removed.
  unlink(in_path);
  return out;
}

// Returns the path of a new file holding the text; the caller has to unlink it. The private key
// needs a file of its own because -in already carries the ciphertext in run_openssl.
std::string write_temp(const std::string& text) {
  char path[] = "/tmp/gwkat-key-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  return path;
}

// Each test starts with key_ as it stands after an alpha message, filled from fixed vectors
// instead of random draws, so the results of set_beta can be compared with known answers. The test
// of the alpha message itself parses a fresh key and lets the method fill it.
class SplitKeyExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    gq_initialize();
    key_ = parse(v_.text("client_private_key"), v_.text("gateway_public_key"));
    ASSERT_NE(key_, nullptr);
    // The state after the alpha message, with the values the vectors were made from.
    key_->alpha = dup(v_.text("alpha"));
    key_->alpha_len = static_cast<int32_t>(std::strlen(key_->alpha));
    key_->rand = dup(v_.text("own_rand"));
    key_->rand_len = static_cast<int32_t>(std::strlen(key_->rand));
    key_->ec_private_pem = dup(v_.text("client_ec_private_pem"));
    key_->ec_private_pem_len = static_cast<int32_t>(std::strlen(key_->ec_private_pem));
    key_->ec_public_text = dup(v_.text("client_ec_text"));
    key_->ec_public_text_len = static_cast<int32_t>(std::strlen(key_->ec_public_text));
    // The time in the beta message is measured against this value, not against the clock, so the
    // fixed ciphertext stays acceptable whenever the test runs.
    key_->time_stamp = v_.number("time_stamp");
  }
  void TearDown() override { gq_key_free(&key_); }

  // Builds the ten-line version-2 text with the two keys as its seventh and ninth lines. Parsing
  // does not decode them: "not*base64" still gives an object, and the error appears in the first
  // method that needs the key.
  gq_split_key_t* parse(const std::string& client_private, const std::string& gateway_public) {
    const std::string text = "9f1c2d3e-4a5b-6c7d-8e9f-a0b1c2d3e4f5\napp-id\nV6\nlabel\nprime256v1\n1\n" + client_private +
                             "\n" + v_.text("shared_text") + "\n" + gateway_public + "\nextra\n";
    gq_split_key_t* key = nullptr;
    EXPECT_EQ(gq_key_from_string(&key, text.c_str()), 0);
    return key;
  }

  // Returns the method's code and copies M1 into a vector, so that tests need not free the C
  // buffer. Pass null for m1 when the code alone matters; if the method hands out nothing, m1
  // keeps its old content.
  int set_beta(const bytes& ciphertext, int tolerance, bytes* m1) {
    const std::string gw = v_.text("gateway_ec_text");
    unsigned char* out = nullptr;
    int32_t out_len = 0;
    const int rc = gq_methods.pfn_rset_beta(key_, gw.c_str(), static_cast<int32_t>(gw.size()), ciphertext.data(),
                                            static_cast<int32_t>(ciphertext.size()), tolerance, &out, &out_len);
    if (m1 && out) m1->assign(out, out + out_len);
    std::free(out);
    return rc;
  }

  // RSA-OAEP of a text under the client's key (the beta plaintext forms).
  bytes beta_ciphertext(const std::string& plain) {
    // The vector is the Base64 of a PEM text. Going through std::string adds the terminating zero
    // that the C string argument below needs.
    const bytes pem_bytes = v_.b64("client_private_key");
    const std::string pem(pem_bytes.begin(), pem_bytes.end());
    char* pub = nullptr;
    int pub_len = 0;
    EXPECT_EQ(core_extract_public_key(pem.c_str(), &pub, &pub_len), 0);
    unsigned char* ct = nullptr;
    int ct_len = 0;
    EXPECT_EQ(rsa_public_encrypt(pub, reinterpret_cast<const unsigned char*>(plain.data()),
                                 static_cast<int>(plain.size()), &ct, &ct_len),
              0);
    bytes out(ct, ct + ct_len);
    std::free(ct);
    std::free(pub);
    return out;
  }

  gwt::Vectors v_;
  gq_split_key_t* key_ = nullptr;
};

// Runs the steps that follow the alpha message in their required order: set_beta stores K, M2 and
// the gateway's rand in key_, rver_n checks against M2, rget_E_SKh and rget_SK hand out derived
// values, and rver_e takes H to check the gateway's MAC.
TEST_F(SplitKeyExchange, BetaDerivesTheKnownKeysAndMacs) {
  bytes m1;
  ASSERT_EQ(set_beta(v_.b64("beta_ciphertext"), 5, &m1), 0);
  // alpha (39 digits) is the larger number although its text sorts first: K1 hashes it first.
  EXPECT_EQ(gwt::to_hex(m1.data(), m1.size()), v_.text("M1"));
  EXPECT_EQ(gwt::to_hex(key_->K, static_cast<size_t>(key_->K_len)), v_.text("K"));
  EXPECT_EQ(gwt::to_hex(key_->M2, static_cast<size_t>(key_->M2_len)), v_.text("M2"));
  EXPECT_EQ(std::string(key_->gateway_rand), v_.text("gateway_rand"));

  // M2 must match in length and in every byte.
  bytes m2 = v_.hex("M2");
  EXPECT_EQ(gq_methods.pfn_rver_n(key_, m2.data(), 64), 0);
  EXPECT_EQ(gq_methods.pfn_rver_n(key_, m2.data(), 63), -1);
  // Changing the lowest bit of the last of the 64 bytes shows that the comparison reaches the end;
  // the MAC below gets its change in the first byte instead.
  m2[63] ^= 1;
  EXPECT_NE(gq_methods.pfn_rver_n(key_, m2.data(), 64), 0);

  unsigned char *h = nullptr, *e = nullptr, *sk = nullptr;
  int32_t h_len = 0, e_len = 0, sk_len = 0;
  ASSERT_EQ(gq_methods.pfn_rget_E_SKh(key_, &h, &h_len, &e, &e_len), 0);
  EXPECT_EQ(gwt::to_hex(h, static_cast<size_t>(h_len)), v_.text("H"));
  EXPECT_EQ(gwt::to_hex(e, static_cast<size_t>(e_len)), v_.text("E"));
  ASSERT_EQ(gq_methods.pfn_rget_SK(key_, &sk, &sk_len), 0);
  EXPECT_EQ(gwt::to_hex(sk, static_cast<size_t>(sk_len)), v_.text("SK"));

  // The gateway's MAC over our rand.
  bytes mac = v_.hex("mac_own_rand");
  // H is an input here, so the three buffers handed out above are freed at the end of the test.
  EXPECT_EQ(gq_methods.pfn_rver_e(key_, h, h_len, mac.data(), 64), 0);
  EXPECT_EQ(gq_methods.pfn_rver_e(key_, h, h_len, mac.data(), 63), -1);
  mac[0] ^= 0x80;
  EXPECT_NE(gq_methods.pfn_rver_e(key_, h, h_len, mac.data(), 64), 0);
  std::free(h);
  std::free(e);
  std::free(sk);
}

TEST_F(SplitKeyExchange, EqualAlphaAndBetaHashBetaFirst) {
  // Replace alpha by beta's value: K1 is then SHA-512(beta || alpha) = SHA-512(beta || beta).
  std::free(key_->alpha);
  key_->alpha = dup(v_.text("beta"));
  key_->alpha_len = static_cast<int32_t>(std::strlen(key_->alpha));
  bytes m1;
  ASSERT_EQ(set_beta(v_.b64("beta_ciphertext"), 5, &m1), 0);
  // The M1 in the vectors belongs to the original alpha, so the expected value is computed here,
  // with the known K1 for equal numbers as the HMAC key.
  const bytes k1 = v_.hex("K1_equal_alpha_beta");
  // The order of the parts is fixed: gateway EC text, client EC text, shared text, gateway public
  // key, joined without separators. Swapping two of them gives another M1.
  const std::string data = v_.text("gateway_ec_text") + v_.text("client_ec_text") + v_.text("shared_text") +
                           v_.text("gateway_public_key");
  unsigned char* expected = nullptr;
  uint32_t expected_len = 0;
  ASSERT_EQ(digest_HMAC("SHA-512", k1.data(), static_cast<int32_t>(k1.size()),
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int32_t>(data.size()), &expected,
                        &expected_len),
            0);
  EXPECT_EQ(gwt::to_hex(m1.data(), m1.size()), gwt::to_hex(expected, expected_len));
  std::free(expected);
}

TEST_F(SplitKeyExchange, BetaRefusals) {
  const long long t = v_.number("time_stamp");
  // The plaintext has the form time:number:rand. A wrong form gives 331, an unusable or too
  // distant time 313. The tolerance counts in both directions and includes its limit: t - 5 with
  // tolerance 5 passes, t + 3 with tolerance 2 does not. For a positive t, subtracting the
  // earliest 64-bit time would exceed the 64-bit range.
  struct Case {
    const char* name;
    std::string plain;
    int tolerance;
    int expected;
  } cases[] = {
      {"three seconds off, tolerance 2", std::to_string(t + 3) + ":123:rand", 2, 313},
      {"ten seconds early, tolerance 5", std::to_string(t - 10) + ":123:rand", 5, 313},
      {"exactly at the tolerance", std::to_string(t - 5) + ":123:rand", 5, 0},
      {"time not a number", "soon:123:rand", 5, 313},
      // Times far from ours must not overflow the difference.
      {"earliest 64-bit time", "-9223372036854775808:123:rand", 65535, 313},
      {"latest 64-bit time", "9223372036854775807:123:rand", 65535, 313},
      {"beyond 64 bits", "9223372036854775808:123:rand", 65535, 313},
      {"negative tolerance", std::to_string(t) + ":123:rand", -1, 313},
      {"a single colon", std::to_string(t) + ":123rand", 5, 331},
      {"no colon", std::to_string(t), 5, 331},
      {"colon first", ":" + std::to_string(t) + ":rand", 5, 331},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is encrypted under the client's real key, so decryption succeeds and the code comes
    // from the check of the plaintext.
    EXPECT_EQ(set_beta(beta_ciphertext(c.plain), c.tolerance, nullptr), c.expected);
  }
}

TEST_F(SplitKeyExchange, AlphaMessageReadsBackWithTheGatewayKey) {
  gq_split_key_t* key = parse(v_.text("client_private_key"), v_.text("gateway_public_key"));
  ASSERT_NE(key, nullptr);
  char* public_text = nullptr;
  int32_t public_len = 0;
  unsigned char* ct = nullptr;
  int32_t ct_len = 0;
  // Taken before the call, so it is a lower bound for the time in the message. That time is set
  // inside the call, so the run time of openssl does not count towards the five seconds.
  const long long before = static_cast<long long>(time(nullptr));
  ASSERT_EQ(gq_methods.pfn_rget_alpha_rand_list(key, &public_text, &public_len, &ct, &ct_len), 0);
  EXPECT_EQ(ct_len, 256);  // one OAEP block of a 2048-bit key

  const std::string key_file = write_temp(v_.text("gateway_private_key_pem"));
  const std::string plain =
      run_openssl("pkeyutl -decrypt -inkey " + key_file + " -pkeyopt rsa_padding_mode:oaep", bytes(ct, ct + ct_len));
  unlink(key_file.c_str());
  std::smatch m;
  // regex_match must cover the whole plaintext, so extra characters before or after the three
  // fields fail too. The match results point into plain, which therefore has to stay alive while m
  // is used.
  ASSERT_TRUE(std::regex_match(plain, m, std::regex("([0-9]+):([0-9]{39}):(.{16})"))) << plain;
  EXPECT_GE(std::stoll(m[1]), before);
  EXPECT_LE(std::stoll(m[1]), before + 5);
  EXPECT_EQ(m[1].str(), std::to_string(key->time_stamp));
  EXPECT_EQ(m[2].str(), std::string(key->alpha));
  EXPECT_EQ(m[3].str(), std::string(key->rand));
  // The pattern alone would accept leading zeros; with this check alpha is at least 10^38.
  EXPECT_EQ(m[2].str()[0] != '0', true);

  // The public key text is the Base64 of an EC public key PEM on the key's curve.
  size_t pem_len = 0;
  unsigned char* pem = base64_decode(&pem_len, public_text, public_len);
  ASSERT_NE(pem, nullptr);
  const std::string description = run_openssl("pkey -pubin -noout -text", bytes(pem, pem + pem_len));
  EXPECT_NE(description.find("prime256v1"), std::string::npos) << description;
  std::free(pem);
  std::free(public_text);
  std::free(ct);

  // A second alpha message draws new values.
  const std::string first_alpha = key->alpha;
  // The call replaces the alpha held in key, which is why the first one was copied into a
  // std::string. The two output buffers were freed above, so their pointers can be reused.
  ASSERT_EQ(gq_methods.pfn_rget_alpha_rand_list(key, &public_text, &public_len, &ct, &ct_len), 0);
  EXPECT_NE(first_alpha, std::string(key->alpha));
  std::free(public_text);
  std::free(ct);
  gq_key_free(&key);
}

// Each of these methods has its own code for a missing object, so a caller can tell from the
// number which step failed. The second half covers keys that parse but cannot be decoded: 314 for
// the gateway's, 315 for the client's.
TEST_F(SplitKeyExchange, MissingObjectsAndUndecodableKeys) {
  char* text = nullptr;
  int32_t len = 0;
  unsigned char* bytes_out = nullptr;
  int32_t bytes_len = 0;
  unsigned char* other = nullptr;
  int32_t other_len = 0;
  const unsigned char some[4] = {1, 2, 3, 4};
  EXPECT_EQ(gq_methods.pfn_rget_alpha_rand_list(nullptr, &text, &len, &bytes_out, &bytes_len), 306);
  EXPECT_EQ(gq_methods.pfn_rset_beta(nullptr, "a", 1, some, 4, 5, &bytes_out, &bytes_len), 308);
  EXPECT_EQ(gq_methods.pfn_rver_n(nullptr, some, 4), 309);
  EXPECT_EQ(gq_methods.pfn_rget_E_SKh(nullptr, &bytes_out, &bytes_len, &other, &other_len), 310);
  EXPECT_EQ(gq_methods.pfn_rver_e(nullptr, some, 4, some, 4), 311);
  EXPECT_EQ(gq_methods.pfn_rget_SK(nullptr, &bytes_out, &bytes_len), 312);

  gq_split_key_t* bad_gateway = parse(v_.text("client_private_key"), "not*base64");
  ASSERT_NE(bad_gateway, nullptr);
  EXPECT_EQ(gq_methods.pfn_rget_alpha_rand_list(bad_gateway, &text, &len, &bytes_out, &bytes_len), 314);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(bytes_out, nullptr);
  gq_key_free(&bad_gateway);

  gq_split_key_t* bad_client = parse("not*base64", v_.text("gateway_public_key"));
  ASSERT_NE(bad_client, nullptr);
  // The state after the alpha message moves into bad_client, so that the undecodable private key
  // is what fails and not a missing alpha. Swapping instead of copying the pointers leaves each
  // string with one owner, so freeing both objects does not free it twice.
  std::swap(bad_client->alpha, key_->alpha);
  std::swap(bad_client->alpha_len, key_->alpha_len);
  std::swap(bad_client->ec_private_pem, key_->ec_private_pem);
  std::swap(bad_client->ec_private_pem_len, key_->ec_private_pem_len);
  std::swap(bad_client->ec_public_text, key_->ec_public_text);
  std::swap(bad_client->ec_public_text_len, key_->ec_public_text_len);
  const bytes ct = v_.b64("beta_ciphertext");
  EXPECT_EQ(gq_methods.pfn_rset_beta(bad_client, "a", 1, ct.data(), static_cast<int32_t>(ct.size()), 5, &bytes_out,
                                     &bytes_len),
            315);
  gq_key_free(&bad_client);
}

}  // namespace

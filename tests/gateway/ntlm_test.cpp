// The NTLM exchange: known answers of the published NTLMv2 example, the layout of the negotiate
// and authenticate messages, and rejected challenges.
#include "gateway/ntlm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/pellar/pellar.h"

namespace {

using bytes = std::vector<unsigned char>;

bytes from_hex(const std::string& hex) {
  bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string to_hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The example of the NTLMv2 authentication section of the MS-NLMP document ([MS-NLMP] 4.2.4,
// "NTLMv2 Authentication"): user "User", domain "Domain", password "Password", server challenge
// 0123456789abcdef, client challenge aa..aa, time 0, and the target information of the example's
// challenge message (NetBIOS domain "Domain", NetBIOS computer "Server", end of list).
const char kExampleTargetInfo[] = "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000";

ntlm_type3_input_t example_input(const bytes& target_info) {
  ntlm_type3_input_t in{};
  in.user_name = "User";
  in.domain = "Domain";
  in.password = "Password";
  const bytes server = from_hex("0123456789abcdef");
  std::memcpy(in.server_challenge, server.data(), 8);
  std::memset(in.client_challenge_lm, 0xaa, 8);
  std::memset(in.client_challenge_blob, 0xaa, 8);
  in.timestamp = 0;
  in.target_info = target_info.data();
  in.target_info_len = target_info.size();
  return in;
}

TEST(NtlmKnownAnswers, PublishedNtlmV2Example) {
  // [MS-NLMP] 4.2.4.1.1 NTOWFv2() and LMOWFv2().
  unsigned char v2[16];
  ASSERT_EQ(ntlm_v2_hash("User", "Domain", "Password", v2), 0);
  EXPECT_EQ(to_hex(v2, 16), "0c868a403bfd7a93a3001ef22ef02e3f");

  const bytes target_info = from_hex(kExampleTargetInfo);
  ntlm_type3_input_t in = example_input(target_info);
  unsigned char lm[24];
  unsigned char* nt = nullptr;
  size_t nt_len = 0;
  ASSERT_EQ(ntlm_v2_responses(&in, lm, &nt, &nt_len), 0);
  // [MS-NLMP] 4.2.4.2.1 LMv2 Response.
  EXPECT_EQ(to_hex(lm, 24), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  // [MS-NLMP] 4.2.4.2.2 NTLMv2 Response: NTProofStr, then the client data ("temp").
  ASSERT_EQ(nt_len, 16 + 28 + target_info.size() + 4);
  EXPECT_EQ(to_hex(nt, 16), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(to_hex(nt + 16, 28), "0101000000000000" "0000000000000000" "aaaaaaaaaaaaaaaa" "00000000");
  EXPECT_EQ(to_hex(nt + 44, target_info.size()), kExampleTargetInfo);
  EXPECT_EQ(to_hex(nt + 44 + target_info.size(), 4), "00000000");
  std::free(nt);
}

TEST(NtlmKnownAnswers, EmptyDomainAsTheExchangeSendsIt) {
  // Computed with the openssl command line (MD4 from the legacy provider, "openssl mac HMAC").
  unsigned char v2[16];
  ASSERT_EQ(ntlm_v2_hash("User", "", "Password", v2), 0);
  EXPECT_EQ(to_hex(v2, 16), "4cf86da43b3cd4785ab26bcee1e1884b");

  const bytes target_info = from_hex(kExampleTargetInfo);
  ntlm_type3_input_t in = example_input(target_info);
  in.domain = "";
  std::memcpy(in.client_challenge_lm, "0123abcd", 8);
  std::memcpy(in.client_challenge_blob, "fedc9876", 8);
  in.timestamp = 1700000000ULL * 10000000ULL + NTLM_EPOCH_OFFSET;

  unsigned char* msg = nullptr;
  size_t len = 0;
  ASSERT_EQ(ntlm_authenticate_message(&in, &msg, &len), 0);
  const size_t nt_len = 16 + 32 + target_info.size();
  ASSERT_EQ(len, 64 + 24 + nt_len + 8);
  EXPECT_EQ(std::memcmp(msg, "NTLMSSP\0", 8), 0);
  EXPECT_EQ(le32(msg + 8), 3u);
  // LM response: length 24 at 64; NT response right after it; empty domain; user name after the
  // NT response; empty workstation and session key; the flags.
  EXPECT_EQ(le16(msg + 12), 24);
  EXPECT_EQ(le16(msg + 14), 24);
  EXPECT_EQ(le32(msg + 16), 64u);
  EXPECT_EQ(le16(msg + 20), nt_len);
  EXPECT_EQ(le32(msg + 24), 88u);
  EXPECT_EQ(to_hex(msg + 28, 8), "0000000000000000");
  EXPECT_EQ(le16(msg + 36), 8);
  EXPECT_EQ(le32(msg + 40), 88u + nt_len);
  EXPECT_EQ(to_hex(msg + 44, 16), "00000000000000000000000000000000");
  EXPECT_EQ(le32(msg + 60), 0xA2888205u);
  EXPECT_EQ(to_hex(msg + 64, 24), "18e3e385dd5e773a4fafe58f5857a3a73031323361626364");
  EXPECT_EQ(to_hex(msg + 88, 16), "a8e7e4804188effc2e28a21548644250");
  EXPECT_EQ(to_hex(msg + 88 + 16 + 8, 8), "00006dc64717da01");  // the time stamp
  // The user name as given (not upper-cased), UTF-16LE.
  EXPECT_EQ(std::memcmp(msg + 88 + nt_len, "U\0s\0e\0r\0", 8), 0);
  std::free(msg);
}

TEST(NtlmMessages, NegotiateForABareSchemeWord) {
  for (const char* value : {"ntlm", "NTLM", "  NTLM  ", "Negotiate"}) {
    const size_t scheme_len = std::strncmp(value, "Nego", 4) == 0 ? 9 : 4;
    int kind = -5;
    char* token = nullptr;
    size_t token_len = 0;
    ASSERT_EQ(perform_ntlm_handshake("ntlm", scheme_len, value, std::strlen(value), "u", "p", &kind, &token, &token_len),
              0)
        << value;
    EXPECT_EQ(kind, NTLM_KIND_NEGOTIATE);
    EXPECT_EQ(token_len, 56u);
    size_t raw_len = 0;
    unsigned char* raw = base64_decode(&raw_len, token, static_cast<long>(token_len));
    ASSERT_EQ(raw_len, 40u);
    EXPECT_EQ(std::memcmp(raw, "NTLMSSP\0", 8), 0);
    EXPECT_EQ(le32(raw + 8), 1u);
    EXPECT_EQ(le32(raw + 12), 0xA2088207u);
    EXPECT_EQ(to_hex(raw + 16, 16), "00000000000000000000000000000000");
    EXPECT_EQ(to_hex(raw + 32, 8), "060380250000000f");  // version 6.3 build 9600, revision 15
    std::free(raw);
    std::free(token);
  }
}

// A challenge message as a server would send it: target name "Domain", the example's target
// information at the end.
bytes challenge_message(const bytes& target_info, uint32_t type = 2) {
  const bytes name = from_hex("44006f006d00610069006e00");
  bytes m(48, 0);
  std::memcpy(m.data(), "NTLMSSP\0", 8);
  m[8] = static_cast<unsigned char>(type);
  m[12] = static_cast<unsigned char>(name.size());
  m[14] = static_cast<unsigned char>(name.size());
  m[16] = 48;
  m[20] = 0x05;  // flags (ignored by the answer)
  m[21] = 0x02;
  m[22] = 0x89;
  m[23] = 0xa2;
  const bytes server = from_hex("0123456789abcdef");
  std::memcpy(&m[24], server.data(), 8);
  m[40] = static_cast<unsigned char>(target_info.size());
  m[42] = static_cast<unsigned char>(target_info.size());
  m[44] = static_cast<unsigned char>(48 + name.size());
  m.insert(m.end(), name.begin(), name.end());
  m.insert(m.end(), target_info.begin(), target_info.end());
  return m;
}

std::string header_value(const std::string& scheme, const bytes& msg) {
  size_t len = 0;
  char* b64 = base64_encode(&len, msg.data(), msg.size());
  std::string v = scheme + " " + std::string(b64, len);
  std::free(b64);
  return v;
}

// alice's answer (password "s3cret") to a challenge header: the decoded message, empty on failure.
bytes authenticate(const std::string& value, int* kind) {
  char* token = nullptr;
  size_t token_len = 0;
  if (perform_ntlm_handshake("ntlm", 4, value.c_str(), value.size(), "alice", "s3cret", kind, &token, &token_len) != 0) {
    return {};
  }
  size_t len = 0;
  unsigned char* msg = base64_decode(&len, token, static_cast<long>(token_len));
  std::free(token);
  bytes out(msg, msg + (msg ? len : 0));
  std::free(msg);
  return out;
}

TEST(NtlmMessages, AuthenticateAnswersAChallenge) {
  const bytes target_info = from_hex(kExampleTargetInfo);
  const std::string value = header_value("NTLM", challenge_message(target_info));
  int kind = -5;
  const bytes message = authenticate(value, &kind);
  EXPECT_EQ(kind, NTLM_KIND_AUTHENTICATE);
  const unsigned char* msg = message.data();
  const size_t nt_len = 16 + 32 + target_info.size();
  ASSERT_EQ(message.size(), 64 + 24 + nt_len + 10);
  EXPECT_EQ(le32(msg + 60), 0xA2888205u);
  EXPECT_EQ(std::memcmp(msg + 88 + nt_len, "a\0l\0i\0c\0e\0", 10), 0);

  // The answer verifies like a server would check it: rebuild both responses from what the
  // message carries (A at the end of the LM response, B and the time stamp inside the client
  // data) with the user's credentials and an empty domain.
  ntlm_type3_input_t in{};
  in.user_name = "alice";
  in.domain = "";
  in.password = "s3cret";
  const bytes server = from_hex("0123456789abcdef");
  std::memcpy(in.server_challenge, server.data(), 8);
  std::memcpy(in.client_challenge_lm, msg + 64 + 16, 8);
  std::memcpy(in.client_challenge_blob, msg + 88 + 16 + 16, 8);
  uint64_t ts = 0;
  for (int i = 7; i >= 0; --i) ts = (ts << 8) | msg[88 + 16 + 8 + i];
  in.timestamp = ts;
  in.target_info = target_info.data();
  in.target_info_len = target_info.size();
  unsigned char lm[24];
  unsigned char* nt = nullptr;
  size_t expect_nt_len = 0;
  ASSERT_EQ(ntlm_v2_responses(&in, lm, &nt, &expect_nt_len), 0);
  EXPECT_EQ(std::memcmp(lm, msg + 64, 24), 0);
  EXPECT_EQ(std::memcmp(nt, msg + 88, expect_nt_len), 0);
  std::free(nt);

  // The time stamp is near now.
  const uint64_t now = static_cast<uint64_t>(time(nullptr)) * 10000000ULL + NTLM_EPOCH_OFFSET;
  EXPECT_LE(ts, now);
  EXPECT_GE(ts + 600ULL * 10000000ULL, now);
}

// Client challenges are fresh random bytes, not hexadecimal characters: across a few answers A
// and B never repeat, differ from each other, and use byte values outside "0-9a-f" (that all 64
// bytes of four answers were hex digits has odds of about 1e-68).
TEST(NtlmMessages, ClientChallengesAreRandomBytes) {
  const std::string value = header_value("NTLM", challenge_message(from_hex(kExampleTargetInfo)));
  std::vector<std::string> seen;
  bool outside_hex = false;
  for (int round = 0; round < 4; ++round) {
    int kind = -5;
    const bytes message = authenticate(value, &kind);
    ASSERT_GT(message.size(), 88u + 32u);
    const unsigned char* msg = message.data();
    const unsigned char* a = msg + 64 + 16;       // behind the LMv2 proof
    const unsigned char* b = msg + 88 + 16 + 16;  // inside the client data
    for (const unsigned char* c : {a, b}) {
      seen.push_back(to_hex(c, 8));
      for (int i = 0; i < 8; ++i) outside_hex |= std::strchr("0123456789abcdef", c[i]) == nullptr || c[i] == 0;
    }
  }
  for (size_t i = 0; i < seen.size(); ++i) {
    for (size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]);
  }
  EXPECT_TRUE(outside_hex);
}

TEST(NtlmMessages, AChallengeWithoutTargetInformation) {
  // A minimal server's challenge (this one as squid's fake NTLM helper sends it): the flags do
  // not announce target information, and the target name sits where its buffer would be.
  const std::string value = "NTLM TlRMTVNTUAACAAAACQAJAK6qqqoHggiiVijQPMcM7I8AAAAAAAA6AFdPUktHUk9VUA==";
  int kind = -5;
  char* token = nullptr;
  size_t token_len = 0;
  ASSERT_EQ(perform_ntlm_handshake("ntlm", 4, value.c_str(), value.size(), "bob", "pw", &kind, &token, &token_len), 0);
  EXPECT_EQ(kind, NTLM_KIND_AUTHENTICATE);
  size_t len = 0;
  unsigned char* msg = base64_decode(&len, token, static_cast<long>(token_len));
  ASSERT_EQ(len, 64u + 24u + 48u + 6u);  // NT response: proof and client data without target information
  EXPECT_EQ(le16(msg + 20), 48);
  std::free(msg);
  std::free(token);
}

TEST(NtlmMessages, RejectedChallenges) {
  const bytes target_info = from_hex(kExampleTargetInfo);
  bytes not_a_challenge = challenge_message(target_info, 3);
  bytes bad_signature = challenge_message(target_info);
  bad_signature[0] = 'X';
  bytes info_outside = challenge_message(target_info);
  info_outside[40] = 0xff;  // target information runs past the end
  bytes truncated = challenge_message(target_info);
  truncated.resize(40);
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      {"type 3 instead of 2", header_value("NTLM", not_a_challenge)},
      {"signature", header_value("NTLM", bad_signature)},
      {"target information outside", header_value("NTLM", info_outside)},
      {"shorter than a challenge", header_value("NTLM", truncated)},
      {"not Base64", "NTLM !!!!"},
  };
  for (const auto& c : cases) {
    int kind = -5;
    char* token = nullptr;
    size_t token_len = 0;
    EXPECT_EQ(perform_ntlm_handshake("ntlm", 4, c.value.c_str(), c.value.size(), "u", "p", &kind, &token, &token_len),
              -1)
        << c.name;
    EXPECT_EQ(kind, NTLM_KIND_AUTHENTICATE) << c.name;  // the scheme is used up
    EXPECT_EQ(token, nullptr) << c.name;
  }

  int kind = 0;
  char* token = nullptr;
  size_t token_len = 0;
  EXPECT_EQ(perform_ntlm_handshake("ntlm", 4, "NTL", 3, "u", "p", &kind, &token, &token_len), -1);
  EXPECT_EQ(perform_ntlm_handshake("ntlm", 4, nullptr, 0, "u", "p", &kind, &token, &token_len), -1);
  EXPECT_EQ(perform_ntlm_handshake("ntlm", 4, "NTLM", 4, "u", "p", nullptr, &token, &token_len), -1);
  EXPECT_EQ(perform_ntlm_handshake("ntlm", 4, "NTLM", 4, "u", "p", &kind, nullptr, &token_len), -1);
}

}  // namespace

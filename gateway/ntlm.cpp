// NTLM negotiate and NTLMv2 authenticate messages.
#include "gateway/ntlm.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_digest.h"
#include "base/pellar/pellar.h"

namespace {

const unsigned char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr size_t kChallengeMinimum = 32;  // up to and including the server challenge
constexpr size_t kChallengeHeader = 48;   // up to and including the target-information buffer

void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xff);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void put_buffer(unsigned char* p, uint16_t len, uint32_t offset) {
  put16(p, len);
  put16(p + 2, len);
  put32(p + 4, offset);
}

// A byte vector that is wiped when it goes away (hashes and responses derive from the password).
struct wiped_bytes : std::vector<unsigned char> {
  using std::vector<unsigned char>::vector;
  ~wiped_bytes() {
    if (!empty()) OPENSSL_cleanse(data(), size());
  }
};

wiped_bytes utf16le(const std::string& text) {
  wiped_bytes out(text.size() * 2);
  ascii_to_unicode_le(out.data(), text.data(), text.size());
  return out;
}

// HMAC-MD5 into out (16 bytes).
int hmac_md5(const unsigned char* key, size_t key_len, const unsigned char* data, size_t data_len,
             unsigned char out[16]) {
  unsigned char* mac = nullptr;
  uint32_t mac_len = 0;
  if (digest_HMAC("MD5", key, static_cast<int32_t>(key_len), data, static_cast<int32_t>(data_len), &mac, &mac_len) !=
          0 ||
      mac_len != 16) {
    std::free(mac);
    return -1;
  }
  std::memcpy(out, mac, 16);
  OPENSSL_cleanse(mac, DIGEST_HMAC_BUFFER_SIZE);
  std::free(mac);
  return 0;
}

// One client challenge: eight bytes from the system's random source. Hex characters would leave
// only 32 bits of the 64 the client challenge is meant to add to the response.
int client_challenge(unsigned char out[8]) { return RAND_bytes(out, 8) == 1 ? 0 : -1; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void ntlm_negotiate_message(unsigned char out[40]) {
  std::memset(out, 0, 40);
  std::memcpy(out, kSignature, 8);
  put32(out + 8, 1);
  put32(out + 12, NTLM_NEGOTIATE_FLAGS);
  // 16..31: domain and workstation buffers, empty.
  out[32] = 6;  // version 6.3, build 9600, NTLM revision 15
  out[33] = 3;
  put16(out + 34, 9600);
  out[39] = 15;
}

int ntlm_v2_hash(const char* user_name, const char* domain, const char* password, unsigned char out[16]) {
  if (!user_name || !domain || !password || !out) return -1;
  wiped_bytes pw = utf16le(password);
  unsigned char* nt_hash = nullptr;
  int32_t nt_hash_len = 0;
  if (pw.empty()) {
    // The core's digest helpers refuse empty input; MD4 of nothing is a constant of the algorithm.
    static const unsigned char kMd4Empty[16] = {0x31, 0xd6, 0xcf, 0xe0, 0xd1, 0x6a, 0xe9, 0x31,
                                                0xb7, 0x3c, 0x59, 0xd7, 0xe0, 0xc0, 0x89, 0xc0};
    nt_hash = static_cast<unsigned char*>(std::malloc(16));
    if (!nt_hash) return -1;
    std::memcpy(nt_hash, kMd4Empty, 16);
    nt_hash_len = 16;
  } else if (getDigestEx("MD4", pw.data(), static_cast<int32_t>(pw.size()), nullptr, 0, &nt_hash, &nt_hash_len) != 0 ||
             nt_hash_len != 16) {
    std::free(nt_hash);
    return -1;
  }
  // The user name is upper-cased, the domain is taken as given (the exchange sends an empty one).
  std::string upper_user(user_name);
  ucase(&upper_user[0], 0);
  wiped_bytes identity = utf16le(upper_user + domain);
  const unsigned char nothing = 0;
  const int rc = hmac_md5(nt_hash, 16, identity.empty() ? &nothing : identity.data(), identity.size(), out);
  OPENSSL_cleanse(nt_hash, 16);
  std::free(nt_hash);
  return rc;
}

int ntlm_v2_responses(const ntlm_type3_input_t* in, unsigned char lm_response[24], unsigned char** nt_response,
                      size_t* nt_response_len) {
  if (!in || !lm_response || !nt_response || !nt_response_len) return -1;
  if (in->target_info_len > 0 && !in->target_info) return -1;
  unsigned char v2_hash[16];
  if (ntlm_v2_hash(in->user_name, in->domain, in->password, v2_hash) != 0) return -1;

  // LMv2: HMAC-MD5(v2 hash, server challenge || A) || A.
  unsigned char input[16];
  std::memcpy(input, in->server_challenge, 8);
  std::memcpy(input + 8, in->client_challenge_lm, 8);
  int rc = hmac_md5(v2_hash, 16, input, 16, lm_response);
  std::memcpy(lm_response + 16, in->client_challenge_lm, 8);

  // NTLMv2 client data: 1, 1, six zero bytes, time stamp, B, four zero bytes, the target
  // information, four zero bytes.
  const size_t blob_len = 28 + in->target_info_len + 4;
  wiped_bytes blob(blob_len, 0);
  blob[0] = 1;
  blob[1] = 1;
  put64(&blob[8], in->timestamp);
  std::memcpy(&blob[16], in->client_challenge_blob, 8);
  if (in->target_info_len) std::memcpy(&blob[28], in->target_info, in->target_info_len);

  wiped_bytes proof_input(8 + blob_len);
  std::memcpy(proof_input.data(), in->server_challenge, 8);
  std::memcpy(proof_input.data() + 8, blob.data(), blob_len);
  unsigned char proof[16];
  if (rc == 0) rc = hmac_md5(v2_hash, 16, proof_input.data(), proof_input.size(), proof);
  OPENSSL_cleanse(v2_hash, sizeof v2_hash);
  if (rc != 0) return -1;

  unsigned char* out = static_cast<unsigned char*>(std::malloc(16 + blob_len));
  if (!out) return -1;
  std::memcpy(out, proof, 16);
  std::memcpy(out + 16, blob.data(), blob_len);
  *nt_response = out;
  *nt_response_len = 16 + blob_len;
  return 0;
}

int ntlm_authenticate_message(const ntlm_type3_input_t* in, unsigned char** out, size_t* out_len) {
  if (!in || !out || !out_len || !in->user_name) return -1;
  unsigned char lm[24];
  unsigned char* nt = nullptr;
  size_t nt_len = 0;
  if (ntlm_v2_responses(in, lm, &nt, &nt_len) != 0) return -1;
  const size_t user_len = std::strlen(in->user_name) * 2;
  if (nt_len > 0xffff || user_len > 0xffff) {
    std::free(nt);
    return -1;
  }
  const size_t total = NTLM_TYPE3_HEADER_SIZE + 24 + nt_len + user_len;
  unsigned char* msg = static_cast<unsigned char*>(std::calloc(1, total));
  if (!msg) {
    std::free(nt);
    return -1;
  }
  const uint32_t lm_offset = NTLM_TYPE3_HEADER_SIZE;
  const uint32_t nt_offset = lm_offset + 24;
  const uint32_t user_offset = nt_offset + static_cast<uint32_t>(nt_len);
  std::memcpy(msg, kSignature, 8);
  put32(msg + 8, 3);
  put_buffer(msg + 12, 24, lm_offset);
  put_buffer(msg + 20, static_cast<uint16_t>(nt_len), nt_offset);
  // 28: domain, empty
  put_buffer(msg + 36, static_cast<uint16_t>(user_len), user_offset);
  // 44: workstation, 52: session key, both empty
  put32(msg + 60, NTLM_AUTHENTICATE_FLAGS);
  std::memcpy(msg + lm_offset, lm, 24);
  std::memcpy(msg + nt_offset, nt, nt_len);
  ascii_to_unicode_le(msg + user_offset, in->user_name, user_len / 2);
  OPENSSL_cleanse(nt, nt_len);
  std::free(nt);
  *out = msg;
  *out_len = total;
  return 0;
}

int ntlm_parse_challenge(const unsigned char* msg, size_t len, unsigned char server_challenge[8],
                         const unsigned char** target_info, size_t* target_info_len) {
  if (!msg || !server_challenge || !target_info || !target_info_len) return -1;
  if (len < kChallengeMinimum || std::memcmp(msg, kSignature, 8) != 0 || get32(msg + 8) != 2) return -1;
  std::memcpy(server_challenge, msg + 24, 8);
  *target_info = nullptr;
  *target_info_len = 0;
  // The target information exists only when the server says so; older and minimal servers end
  // their message before its buffer (or put the target name there).
  if (!(get32(msg + 20) & NTLM_FLAG_TARGET_INFO)) return 0;
  if (len < kChallengeHeader) return -1;
  const size_t info_len = get16(msg + 40);
  const size_t info_offset = get32(msg + 44);
  if (info_len > 0 && (info_offset > len || info_len > len - info_offset)) return -1;
  *target_info = info_len ? msg + info_offset : nullptr;
  *target_info_len = info_len;
  return 0;
}

int perform_ntlm_handshake(const char* scheme, size_t scheme_len, const char* challenge, size_t challenge_len,
                           const char* user_name, const char* password, int* out_kind, char** out_token,
                           size_t* out_token_len) {
  if (!challenge || !out_kind || !out_token || !out_token_len) return -1;
  (void)scheme;  // only its length matters: the caller found the scheme already
  // The value may be shorter than its stated length (a NUL inside); never read past either.
  const size_t len = strnlen(challenge, challenge_len);
  if (len < scheme_len) return -1;

  size_t pos = 0;
  while (pos < len && is_blank(challenge[pos])) ++pos;
  pos += scheme_len;
  if (pos > len) return -1;
  while (pos < len && is_blank(challenge[pos])) ++pos;

  if (pos == len) {
    unsigned char negotiate[40];
    ntlm_negotiate_message(negotiate);
    size_t b64_len = 0;
    char* b64 = base64_encode(&b64_len, negotiate, sizeof negotiate);
    if (!b64) return -1;
    *out_kind = NTLM_KIND_NEGOTIATE;
    *out_token = b64;
    *out_token_len = b64_len;
    return 0;
  }

  *out_kind = NTLM_KIND_AUTHENTICATE;
  if (!user_name || !password) return -1;
  size_t msg_len = 0;
  unsigned char* msg = base64_decode(&msg_len, challenge + pos, static_cast<long>(len - pos));
  if (!msg) return -1;

  ntlm_type3_input_t in{};
  in.user_name = user_name;
  in.domain = "";
  in.password = password;
  int rc = ntlm_parse_challenge(msg, msg_len, in.server_challenge, &in.target_info, &in.target_info_len);
  if (rc == 0) rc = client_challenge(in.client_challenge_lm);
  if (rc == 0) rc = client_challenge(in.client_challenge_blob);
  in.timestamp = static_cast<uint64_t>(std::time(nullptr)) * 10000000ULL + NTLM_EPOCH_OFFSET;

  unsigned char* type3 = nullptr;
  size_t type3_len = 0;
  if (rc == 0) rc = ntlm_authenticate_message(&in, &type3, &type3_len);
  std::free(msg);
  if (rc != 0) return -1;

  size_t b64_len = 0;
  char* b64 = base64_encode(&b64_len, type3, type3_len);
  OPENSSL_cleanse(type3, type3_len);
  std::free(type3);
  if (!b64) return -1;
  *out_token = b64;
  *out_token_len = b64_len;
  return 0;
}

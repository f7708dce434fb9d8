// The NTLM exchange used when a web server behind the local reverse-access proxy, or an HTTP proxy
// in front of the gateway, asks for NTLM (or Negotiate carrying NTLM): the fixed negotiate
// message first, then an NTLMv2 authenticate message answering the server's challenge.
//
// Messages (all integers little-endian; a security buffer is a 16-bit length, a 16-bit maximum
// length equal to it and a 32-bit offset from the start of the message):
//   negotiate (type 1): 40 bytes, flags 0xA2088207, empty domain and workstation, version 6.3
//     build 9600 revision 15; sent as a fixed 56-character Base64 text.
//   challenge (type 2): the server challenge (8 bytes at 24) and the target information
//     (security buffer at 40, present when the flags at 20 announce it) are used; everything
//     else is ignored.
//   authenticate (type 3): header of 64 bytes (no version, no MIC), flags 0xA2888205, payload
//     LMv2 response (24), NTLMv2 response (16 + 32 + target-information length), user name in
//     UTF-16LE as given; domain, workstation and session key empty.
#pragma once

#include <cstddef>
#include <cstdint>

// Kinds of message handed out by perform_ntlm_handshake.
enum ntlm_message_kind_t {
  NTLM_KIND_NEGOTIATE = 0,     // the fixed type-1 message
  NTLM_KIND_AUTHENTICATE = 2,  // an answer to a server challenge (the scheme is then used up)
};

#define NTLM_NEGOTIATE_FLAGS 0xA2088207u
#define NTLM_AUTHENTICATE_FLAGS 0xA2888205u
#define NTLM_TYPE3_HEADER_SIZE 64
// The challenge flag that announces target information.
#define NTLM_FLAG_TARGET_INFO 0x00800000u
// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
#define NTLM_EPOCH_OFFSET 116444736000000000ULL

// The challenge header value (the Proxy-Authenticate or WWW-Authenticate value, or the bare
// scheme word when the server has not challenged yet) is read as: blanks, the scheme word
// (scheme_len characters, not compared), blanks, then the rest. Nothing left: the negotiate
// message, kind 0. Otherwise the rest is the Base64 of a challenge message (signature "NTLMSSP"
// with its zero byte, type 2, target information within the message) and the answer is the
// NTLMv2 authenticate message for user and password with an empty domain, kind 2 (also set when
// the challenge is rejected). *out_token is a new Base64 text the caller frees.
// 0, or -1 when the challenge is missing or shorter than the scheme word, an output is missing,
// or the decoded message is not a challenge message.
int perform_ntlm_handshake(const char* scheme, size_t scheme_len, const char* challenge, size_t challenge_len,
                           const char* user_name, const char* password, int* out_kind, char** out_token,
                           size_t* out_token_len);

// ---- the building blocks, with every input explicit (known-answer tests use them) --------------

// The 40 bytes of the negotiate message.
void ntlm_negotiate_message(unsigned char out[40]);

// NTOWFv2: HMAC-MD5 keyed with MD4(UTF-16LE(password)) over UTF-16LE(upper(user) || domain).
// 0 or -1.
int ntlm_v2_hash(const char* user_name, const char* domain, const char* password, unsigned char out[16]);

// What an authenticate message is built from.
typedef struct ntlm_type3_input_t {
  const char* user_name;
  const char* domain;          // "" for the exchange above
  const char* password;
  unsigned char server_challenge[8];
  unsigned char client_challenge_lm[8];    // A, for the LMv2 response
  unsigned char client_challenge_blob[8];  // B, inside the NTLMv2 client data
  uint64_t timestamp;                      // 100-ns units since 1601
  const unsigned char* target_info;
  size_t target_info_len;
} ntlm_type3_input_t;

// LMv2 response (24 bytes) and NTLMv2 response (16 + 28 + target_info_len + 4 bytes, a new
// buffer the caller frees). 0 or -1.
int ntlm_v2_responses(const ntlm_type3_input_t* in, unsigned char lm_response[24], unsigned char** nt_response,
                      size_t* nt_response_len);

// The authenticate message (a new buffer the caller frees). The domain only enters the hash; the
// message's domain field stays empty. 0 or -1.
int ntlm_authenticate_message(const ntlm_type3_input_t* in, unsigned char** out, size_t* out_len);

// Reads the server challenge and the target information (pointing into msg; none when the flags
// do not announce any) out of a decoded challenge message. 0, or -1 when it is not a
// well-formed challenge message (announced target information must lie within it).
int ntlm_parse_challenge(const unsigned char* msg, size_t len, unsigned char server_challenge[8],
                         const unsigned char** target_info, size_t* target_info_len);

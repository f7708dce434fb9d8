// The proxy auther: turns a TCP connection to an HTTP proxy into a tunnel to the gateway with an
// HTTP/1.1 CONNECT request, answering the proxy's 407 challenges with Basic, Digest (RFC 2617) or
// NTLM credentials from the core context's proxy settings.
//
// Challenges are read by scheme token: every Proxy-Authenticate header of the answer is split
// into its challenges, and the strongest scheme offered is answered (NTLM, then Digest, then
// Basic). Digest and NTLM answer on the same connection once the 407 body has been drained;
// Basic, and NTLM when the proxy closes the connection, set the context's `reconnect` (and the
// channel's PROXY_RECONNECT_PARAM) so that the request's clean-up handler repeats it on a new
// connection, which then starts with the remembered scheme. At most `attempts_left` (8) proxy answers are read before the first 200.
//
// A 407 that answers Basic or Digest credentials just sent (Digest without "stale=true") means
// the proxy refused them: the same credentials are not sent again (a proxy would count every
// refused attempt against the account), and the channel fails at once with 11.
//
// Results recorded in "error": 10 no scheme we speak, 11 no credentials stored, credentials
// refused or attempts used up, 2000 + the status for any status but 200 and 407 (301 gives
// 2301, 403 gives 2403, 502 gives 2502: every answer of a proxy keeps a number of its own in the
// 2000 range, which "2000 + status - 400" would not for a 3xx), or the credential decryption's
// error.
// Credentials never appear in a log line.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct vunt_channel_s vunt_channel_t;
typedef struct auther_t auther_t;
typedef struct core_proxy_ctx_t core_proxy_ctx_t;
typedef struct core_ctx_t core_ctx_t;
typedef struct proxy_auth_state_t proxy_auth_state_t;

// Scheme numbers (context and state).
enum proxy_auth_scheme_t {
  PROXY_SCHEME_NONE = 0,
  PROXY_SCHEME_BASIC = 1,
  PROXY_SCHEME_DIGEST = 2,
  PROXY_SCHEME_NTLM = 4,
};

enum proxy_auth_error_t {
  PROXY_ERR_UNKNOWN_SCHEME = 10,
  PROXY_ERR_NO_CREDENTIALS = 11,  // also: the credentials were refused, the attempts are used up
  PROXY_ERR_STATUS_BASE = 2000,   // + status
};

// Drain modes of a 407 body.
enum proxy_drain_mode_t {
  PROXY_DRAIN_NONE = 0,
  PROXY_DRAIN_LENGTH = 1,
  PROXY_DRAIN_CHUNKED = 2,
};

// Channel parameter set (to 1) on a channel whose proxy asked for the request on a new
// connection, beside the context's `reconnect`.
#define PROXY_RECONNECT_PARAM "PROXY_RECONNECT"

#define PROXY_CONNECT_BUFFER_SIZE 4096
#define PROXY_MAX_ATTEMPTS 8

typedef int (*proxy_handler_fn)(proxy_auth_state_t* state, vunt_channel_t* channel);

struct proxy_auth_state_t {
  proxy_handler_fn handler;
  core_proxy_ctx_t* proxy_ctx;  // "PROXY_CTX"
  core_ctx_t* core_ctx;         // "CORE_CTX", whose lock guards the proxy block
  char* host;                   // copies of "SHOST" and "SPORT"
  uint32_t port;
  int32_t remaining;            // 407 body bytes still to drain
  int32_t drain_mode;           // proxy_drain_mode_t
  char* challenge;              // the chosen challenge of the last 407 ("Digest realm=...", "NTLM ...")
  int32_t auth_scheme;          // 0, 2 or 4: set on this channel by a 407
  int32_t chunk_phase;          // chunked 407 body: size line, data, data end, trailer
  int32_t chunk_digits;         // hexadecimal digits read of the current size line
  int32_t chunk_extension;      // 1 once the size line's digits are over (extension, CR)
  int32_t sent_scheme;          // the scheme of the credentials the last CONNECT carried (0: none)
};

// Input of the Digest builder (texts as found in the challenge, or none).
typedef struct digest_params_t {
  char* algorithm;
  char* realm;
  char* nonce;
  char* qop;
  char* opaque;
  char* method;
  char* uri;
} digest_params_t;

int pa_alloc(auther_t** out);  // 0, or -1
int pa_run(vunt_channel_t* channel, auther_t* auther);
int pa_release(auther_t** auther);  // 0, or -1

// State handlers: 0 wait, 1 tunnel open, -1 failure or new connection needed, other errors.
int handle_PROXY_AUTH_STATE_NONE(proxy_auth_state_t* state, vunt_channel_t* channel);
int handle_PROXY_AUTH_STATE_REQUEST_SENT(proxy_auth_state_t* state, vunt_channel_t* channel);
int handle_PROXY_AUTH_DRAIN_RESPONSE_BUFFER(proxy_auth_state_t* state, vunt_channel_t* channel);

// "Digest " and the items realm, username, nonce, [algorithm], uri, [qop, nc, cnonce], response,
// [opaque], separated by "," without blanks. *output is replaced (the old text is freed).
// 0, or 1 no user name, 2 no password, 3 no parameters, 4 no output, or a digest error.
int build_digest_autorization_headers(char** output, const char* user_name, const char* password,
                                      const digest_params_t* params);
// The same with the client nonce given (tests pin the value with it); cnonce NULL draws one.
int build_digest_autorization_headers_with_cnonce(char** output, const char* user_name, const char* password,
                                                  const digest_params_t* params, const char* cnonce);

// Splits *cursor in place at the first of the delimiter characters: skips leading blanks, ends
// the token with a terminator and moves the cursor past it (to none at the end). NULL when the
// cursor holds none.
char* string_tokenize(char** cursor, const char* delimiters);

// ---- challenge reading (gateway/proxy_challenge.cpp) -----------------------------------------

// One challenge of a Proxy-Authenticate (or WWW-Authenticate) value: its scheme and its text
// from the scheme token to the end of its parameters.
typedef struct proxy_challenge_t {
  int32_t scheme;       // proxy_auth_scheme_t, or -1 for a scheme we do not speak
  const char* text;     // points into the header value
  size_t text_len;
} proxy_challenge_t;

// Splits a header value into its challenges (a challenge starts with a scheme token that is not
// followed by "="; commas inside quoted strings do not split). Up to max entries; the count.
size_t proxy_split_challenges(const char* value, size_t len, proxy_challenge_t* out, size_t max);

// Rank of a scheme in the order of preference: NTLM 3, Digest 2, Basic 1, anything else 0.
int proxy_scheme_strength(int scheme);

// The strongest scheme that the values offer (NTLM, then Digest, then Basic) and a new copy of
// its challenge text; PROXY_SCHEME_NONE when none of them is offered (*out_challenge stays NULL).
int proxy_choose_challenge(const char* const* values, const size_t* lens, size_t count, char** out_challenge);

// Reads "algorithm", "realm", "nonce", "qop" and "opaque" out of a Digest challenge (which the
// call consumes) into new texts of params; the other fields are left alone.
void proxy_parse_digest_challenge(char* challenge, digest_params_t* params);
void digest_params_clear(digest_params_t* params);
// Whether a Digest challenge says "stale=true": the nonce of the last answer ran out, the
// credentials themselves were right.
bool proxy_digest_challenge_is_stale(const char* challenge);

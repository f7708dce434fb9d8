// The gateway channel handshake: the last auther of every gateway channel. It proves to the
// gateway that the client holds a split key (or the session nonce of a session ticket), agrees
// fresh keys and installs one stream cipher per direction on the channel.
//
// Wire conventions: lengths are unsigned 16-bit big-endian, texts go without terminator. Every
// gateway message starts with a status byte: 0 the body follows; 1 a 16-bit big-endian error
// number n follows and the handshake fails with 7000 + n (n taken as signed 16-bit), without an
// error record; any other status is followed by two bytes that are skipped. When the client
// fails it sends the error record 0x01, low byte, next byte of its failure number (little-endian).
//
// Session form (the channel has "ssnid"):
//   C: 0x82 0 0 0; len(ssntoken) len(ct) ssntoken ct, ct = AES-256-GCM(SHA-256(prefix || rnnc),
//      fixed IV) of "cnonce:CHACHA20_POLY1305-32" with the 12-byte tag appended
//   G: status 0, len, GCM (same key and IV) of "gateway nonce:cipher choice"
// Without a session: C: 0x02 flags 0 0 (flags 0x40 with "TVOB_IDENTIFIER"), then the four
// message pairs of the key agreement (gateway/gateway_handshake_sessionless.cpp).
//
// Channel ciphers: the choice "NAME-n": read key = n bytes of the gateway MAC, write key = n bytes
// of the client MAC (each repeated from its start when n is longer), IV = (read key XOR write key)
// cut or repeated to the cipher's IV length; the named cipher runs as a stream without tags.
//
// The prefix character and the GCM IV are settings ("handshake_prefix", "handshake_gcm_iv").
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/crypto/bigint.h"

typedef struct vunt_channel_s vunt_channel_t;
typedef struct auther_t auther_t;
typedef struct gq_split_key_t gq_split_key_t;
typedef struct gq_state_t gq_state_t;

// A state function: 0 wait, 1 done, anything else a failure number.
typedef int (*gq_handler_fn)(gq_state_t* state, vunt_channel_t* channel);

struct gq_state_t {
  gq_handler_fn handler;      // gq_select_version at allocation, none after success
  gq_split_key_t* key;        // owned
  int32_t expected;           // length of the body being waited for, 0 while unknown
  bigint_t v1_number;         // version-1 working number
  unsigned char* client_mac;  // MAC over the client's nonce (owned)
  int32_t client_mac_len;
  unsigned char* v1_buffer;
  int32_t v1_buffer_size;
  unsigned char* v1_key;
  int32_t v1_key_len;
  int32_t phase;              // 0 waiting for a status byte, 1 a status 0 was read
  int32_t lengths_pending;    // 1 while the beta message's three length fields are unread
  int32_t no_error_record;    // 1: no error record may be sent on failure
  int32_t beta_public_len;    // L1
  int32_t beta_cipher_len;    // L2
  int32_t beta_tolerance;     // T, seconds
  unsigned char* handshake_key;  // session form: the 32-byte session cipher key; else H (64)
  int32_t handshake_key_len;
  // Copies of the session nonce and token taken at the start (the channel's parameters point
  // into the session record, which may change while the handshake waits for the gateway).
  char* rnnc;
  char* ssntoken;
};

// Failure numbers.
enum gq_error_t {
  GQ_ERR_NO_AUTHER = 13,
  GQ_ERR_NO_STATE = 14,
  GQ_ERR_NO_HANDLER = 15,
  GQ_ERR_ALLOC = 16,
  GQ_ERR_STATUS_UNREADABLE = 20,
  GQ_ERR_NO_SESSION_TOKEN = 22,     // session form without "ssntoken"
  GQ_ERR_SELECT_ARGS = 316,
  GQ_ERR_NO_INFOR = 317,            // also: a split-key version other than 1 and 2
  GQ_ERR_INFOR_DECRYPT = 318,
  GQ_ERR_SEND_ALPHA_NO_KEY = 319,
  GQ_ERR_SEND_ALPHA_NO_UUID = 320,
  GQ_ERR_WRITE_START = 321,
  GQ_ERR_WRITE_SESSION_START = 322,
  GQ_ERR_WRITE_ALPHA_PUBLIC_LEN = 323,
  GQ_ERR_WRITE_ALPHA_CIPHER_LEN = 324,
  GQ_ERR_WRITE_ALPHA_UUID = 325,
  GQ_ERR_WRITE_ALPHA_PUBLIC = 326,
  GQ_ERR_WRITE_ALPHA_CIPHER = 327,
  GQ_ERR_BETA_ARGS = 328,
  GQ_ERR_READ_BETA_PUBLIC = 329,
  GQ_ERR_READ_BETA_CIPHER = 330,
  GQ_ERR_WRITE_STATUS = 332,
  GQ_ERR_WRITE_M1_LEN = 333,
  GQ_ERR_WRITE_M1 = 334,
  GQ_ERR_VER_N_ARGS = 335,
  GQ_ERR_VER_E_ARGS = 336,
  GQ_ERR_READ_N = 337,
  GQ_ERR_M2_MISMATCH = 338,
  GQ_ERR_WRITE_E_LEN = 339,
  GQ_ERR_WRITE_E = 340,
  GQ_ERR_E_MISMATCH = 341,
  GQ_ERR_CLIENT_MAC = 342,
  GQ_ERR_WRITE_FINAL_LEN = 343,
  GQ_ERR_WRITE_FINAL = 344,
  GQ_ERR_FINAL_ARGS = 345,
  GQ_ERR_READ_FINAL = 346,
  GQ_ERR_FINAL_PARTS = 347,
  GQ_ERR_GATEWAY_MAC = 348,
  GQ_ERR_ANSWER_NO_KEY = 357,
  GQ_ERR_READ_ANSWER = 358,
  GQ_ERR_NO_HANDSHAKE_KEY = 359,
  GQ_ERR_SESSION_CIPHER = 360,
  GQ_ERR_ANSWER_PARTS = 361,
  GQ_ERR_NO_RNNC = 362,
  GQ_ERR_EMPTY_GATEWAY_MAC = 363,
  GQ_ERR_BAD_CIPHER_CHOICE = 3021,  // a cipher choice without name or key length
  GQ_GATEWAY_ERROR_BASE = 7000,
};

// The client's error record: 0x01, then the failure number little-endian.
#define GQ_ERROR_RECORD_MARK 0x01
// The session and the no-session start messages.
#define GQ_START_SESSION 0x82
#define GQ_START_NO_SESSION 0x02
#define GQ_FLAG_TVOB 0x40

// The auther (type 2, step gq_process, release gq_release) with its zeroed state. 0, or 16.
int gq_alloc(auther_t** out);
int gq_process(vunt_channel_t* channel, auther_t* auther);
int gq_release(auther_t** auther);  // 0, or 13 without auther

// States.
int gq_select_version(gq_state_t* state, vunt_channel_t* channel);
int gq_v2_start(gq_state_t* state, vunt_channel_t* channel);
int gq_v2_session_answer(gq_state_t* state, vunt_channel_t* channel);
int gq_v2_send_alpha(gq_state_t* state, vunt_channel_t* channel);
int gq_v2_recv_beta(gq_state_t* state, vunt_channel_t* channel);
int gq_v2_recv_ver_n(gq_state_t* state, vunt_channel_t* channel);
int gq_v2_recv_ver_e(gq_state_t* state, vunt_channel_t* channel);
int gq_v2_final(gq_state_t* state, vunt_channel_t* channel);
// Version 1 rests on big-integer arithmetic that the core does not carry: no version-1 key text
// parses, so no version-1 exchange starts. The entry state refuses to run.
int gq_v1_start(gq_state_t* state, vunt_channel_t* channel);

// Installs the channel ciphers from the two MACs and the gateway's cipher choice; 0 or an error.
int gq_set_channel_ciphers(const unsigned char* gateway_mac, int32_t gateway_mac_len, const unsigned char* client_mac,
                           int32_t client_mac_len, const char* cipher_choice, vunt_channel_t* channel);

// A new text of 39 decimal digits: a random 128-bit number whose top bit is set. NULL without
// memory.
char* gq_random_decimal39(void);

// ---- framing helpers shared by the states ------------------------------------------------------

// Reads the status byte of the next gateway message (phase 0). 1 when a status 0 was read (phase
// becomes 1) or phase is already 1; 0 to wait; 7000 + n for a gateway error.
int gq_read_status(gq_state_t* state, vunt_channel_t* channel);
// Reads a 16-bit length followed by that many bytes into *out (a new buffer): 1 when the body is
// complete, 0 to wait, -1 when the length field cannot be read, read_error when the body cannot.
// A length of 0 is consumed and the state waits for the next one.
int gq_read_frame(gq_state_t* state, vunt_channel_t* channel, int read_error, unsigned char** out, int32_t* out_len);
// Writes bytes; 0 or the given error.
int gq_write(vunt_channel_t* channel, const void* data, size_t len, int error);
// Writes a 16-bit big-endian number; 0 or the given error.
int gq_write_u16(vunt_channel_t* channel, uint32_t value, int error);
// Ends the message's wait: expected 0, phase 0.
void gq_next_message(gq_state_t* state, gq_handler_fn handler);

// AES-256-GCM of the handshake (fixed IV from the settings, 12-byte tag appended) under a 32-byte
// key. *out is a new buffer. 0 or the cipher's error (a failed tag check: 3017).
int gq_gcm_encrypt(const unsigned char* key, const unsigned char* plain, int32_t plain_len, unsigned char** out,
                   int32_t* out_len, int create_error);
int gq_gcm_decrypt(const unsigned char* key, const unsigned char* cipher, int32_t cipher_len, unsigned char** out,
                   int32_t* out_len, int create_error);
// HMAC-SHA-512 of data under key into a new buffer; 0 or the digest error.
int gq_hmac_sha512(const unsigned char* key, int32_t key_len, const unsigned char* data, int32_t data_len,
                   unsigned char** out, int32_t* out_len);
// Splits "nonce:choice" (empty parts skipped) into two new texts; false with fewer than two parts.
bool gq_split_answer(const unsigned char* plain, int32_t plain_len, char** nonce, char** choice);
// Frees a buffer after wiping len bytes of it.
void gq_free_secret(unsigned char** buffer, int32_t len);

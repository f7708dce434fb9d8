// The gateway handshake's auther: its step function, the version selection, the session form of
// version 2, and the framing helpers that every state uses.
#include "gateway/gateway_handshake.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/protected_text.h"
#include "base/crypto/bigint.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_cipher.h"
#include "base/crypto/crypto_digest.h"
#include "base/crypto/crypto_errors.h"
#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"
#include "base/pellar/pellar.h"
#include "gateway/auther.h"
#include "gateway/split_key.h"
#include "vunt/vunt.h"

namespace {

// Drives the client side of the gateway handshake as a resumable state machine over the channel's
// buffers. gq_process runs the current handler on each step: 0 waits for more input, 1 hands over
// to the next auther, other values fail the handshake. gq_select_version parses the split key and
// picks the start state; in the session form that state sends token and encrypted nonce, and
// gq_v2_session_answer turns the reply into channel ciphers. Progress lives in gq_state_t
// (handler, phase, expected), so a message may arrive in pieces. gq_release wipes and frees what
// the state owns.
char* dup_text(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out) std::memcpy(out, text, n + 1);
  return out;
}

// The wipe runs up to the terminator, so the text must still be zero-terminated here. Clearing the
// pointer turns a second call on the same field into a no-op.
void free_text(char** text) {
  if (!*text) return;
  OPENSSL_cleanse(*text, std::strlen(*text));
  std::free(*text);
  *text = nullptr;
}

// Unread input is dropped first, since nothing will parse it after a failure. The record carries
// only the low 16 bits of the number: 322 (0x0142) goes out as 01 42 01, and -1 as 01 FF FF.
void write_error_record(vunt_channel_t* channel, int failure) {
  const long buffered = vunt_channel_read_buffer_length(channel);
  if (buffered > 0) vunt_channel_drain_from_buffer(channel, static_cast<size_t>(buffered));
  const uint32_t n = static_cast<uint32_t>(failure);
  const unsigned char record[3] = {GQ_ERROR_RECORD_MARK, static_cast<unsigned char>(n & 0xff),
                                   static_cast<unsigned char>((n >> 8) & 0xff)};
  if (vunt_channel_write_into_buffer(channel, record, sizeof record) >= 0) {
    // The channel is removed right after this step; its clean-up sends what is queued.
    static int flush_marker;
    vunt_channel_write_from_buffer(channel, &flush_marker);
  }
}

// The session form's first message and its frame, which open a session's handshake.
int send_session_frame(gq_state_t* state, vunt_channel_t* channel) {
  const unsigned char start[4] = {GQ_START_SESSION, 0, 0, 0};
  if (gq_write(channel, start, sizeof start, GQ_ERR_WRITE_SESSION_START) != 0) return GQ_ERR_WRITE_SESSION_START;

  // A frame that cannot be built ends the handshake at once: the gateway would only wait for it
  // until the channel's time-out.
  const char* token = auther_get_text_parameter(channel, "ssntoken");
  const char* rnnc = auther_get_text_parameter(channel, "rnnc");
  if (!token || !*token) return GQ_ERR_NO_SESSION_TOKEN;
  if (!rnnc || !*rnnc) return GQ_ERR_NO_RNNC;
  free_text(&state->ssntoken);
  free_text(&state->rnnc);
  state->ssntoken = dup_text(token);
  state->rnnc = dup_text(rnnc);
  if (!state->ssntoken || !state->rnnc) return GQ_ERR_ALLOC;

  char* cnonce = gq_random_decimal39();
  if (!cnonce) return CRYPTO_ERR_NO_MEMORY;
  const size_t cnonce_len = std::strlen(cnonce);

  // The session cipher key: SHA-256(prefix || rnnc).
  const std::string prefix = core_setting_string("handshake_prefix");
  unsigned char* key = nullptr;
  int32_t key_len = 0;
  // SHA-256 yields 32 bytes, the key length that gcm() asks for. The key stays in the state
  // because gq_v2_session_answer decrypts the gateway's reply with it.
  int rc = getDigestEx("SHA-256", reinterpret_cast<const unsigned char*>(prefix.data()),
                       static_cast<int32_t>(prefix.size()), reinterpret_cast<const unsigned char*>(state->rnnc),
                       static_cast<int32_t>(std::strlen(state->rnnc)), &key, &key_len);
  if (rc == 0) {
    gq_free_secret(&state->handshake_key, state->handshake_key_len);
    state->handshake_key = key;
    state->handshake_key_len = key_len;
    // The client MAC: HMAC-SHA-512(rnnc, cnonce).
    gq_free_secret(&state->client_mac, state->client_mac_len);
    // gq_hmac_sha512 sets its outputs only on success, so after a failure client_mac keeps the
    // null left by the free above. This MAC is kept until the answer arrives, when it supplies the
    // channel's write key.
    rc = gq_hmac_sha512(reinterpret_cast<const unsigned char*>(state->rnnc), static_cast<int32_t>(std::strlen(state->rnnc)),
                        reinterpret_cast<const unsigned char*>(cnonce), static_cast<int32_t>(cnonce_len),
                        &state->client_mac, &state->client_mac_len);
  }
  std::string plain;
  if (rc == 0) plain = std::string(cnonce, cnonce_len) + ":" + CIPHER_SUPPORTED_LIST;
  // Wiped before rc is examined, so the nonce does not linger in freed memory when the digest or
  // the HMAC failed.
  OPENSSL_cleanse(cnonce, cnonce_len);
  std::free(cnonce);
  if (rc != 0) return rc;

  unsigned char* ct = nullptr;
  int32_t ct_len = 0;
  rc = gq_gcm_encrypt(state->handshake_key, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int32_t>(plain.size()), &ct, &ct_len, GQ_ERR_SESSION_CIPHER);
  OPENSSL_cleanse(&plain[0], plain.size());
  if (rc != 0) return rc;

  const size_t token_len = std::strlen(state->ssntoken);
  // Both lengths travel in 16-bit fields; a longer part would have its length cut and the gateway
  // would split the frame in the wrong place.
  if (token_len > 0xffff || ct_len > 0xffff) {
    std::free(ct);
    return GQ_ERR_WRITE_SESSION_START;
  }
  std::string frame;
  frame.reserve(4 + token_len + static_cast<size_t>(ct_len));
  // Lengths go high byte first. With a 300-byte token and a 60-byte plaintext (39 digits, a colon,
  // a 20-character cipher name) plus the 12-byte tag, the header is 01 2C 00 48 and the whole
  // frame has 4 + 300 + 72 = 376 bytes.
  frame += static_cast<char>(token_len >> 8);
  frame += static_cast<char>(token_len & 0xff);
  frame += static_cast<char>(ct_len >> 8);
  frame += static_cast<char>(ct_len & 0xff);
  frame.append(state->ssntoken, token_len);
  frame.append(reinterpret_cast<const char*>(ct), static_cast<size_t>(ct_len));
  std::free(ct);
  return gq_write(channel, frame.data(), frame.size(), GQ_ERR_WRITE_SESSION_START);
}

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------

void gq_free_secret(unsigned char** buffer, int32_t len) {
  // Only the pointer is cleared. The length is passed by value and keeps its old number in the
  // caller, so a length field means something only while its buffer is not null.
  if (!buffer || !*buffer) return;
  if (len > 0) OPENSSL_cleanse(*buffer, static_cast<size_t>(len));
  std::free(*buffer);
  *buffer = nullptr;
}

char* gq_random_decimal39(void) {
  // 2^127 has 39 digits and 2^128 - 1 too, so a 128-bit number with its top bit set always
  // gives 39 digits.
  return generate_random_integer_ex(128, 0);
}

int gq_write(vunt_channel_t* channel, const void* data, size_t len, int error) {
  if (len == 0) return 0;
  // The channel reports failure as a negative value; it is replaced by the caller's number, which
  // tells which message part could not be queued.
  return vunt_channel_write_into_buffer(channel, data, len) < 0 ? error : 0;
}

int gq_write_u16(vunt_channel_t* channel, uint32_t value, int error) {
  const unsigned char bytes[2] = {static_cast<unsigned char>((value >> 8) & 0xff), static_cast<unsigned char>(value & 0xff)};
  return gq_write(channel, bytes, sizeof bytes, error);
}

// Both resets matter: a phase left at 1 would make gq_read_status skip the next message's status
// byte, and a leftover expected would make gq_read_frame take the next length field for body
// bytes.
void gq_next_message(gq_state_t* state, gq_handler_fn handler) {
  state->handler = handler;
  state->phase = 0;
  state->expected = 0;
}

int gq_read_status(gq_state_t* state, vunt_channel_t* channel) {
  // The status was consumed on an earlier pass and the body is still arriving; reading again would
  // take a body byte for a status.
  if (state->phase == 1) return 1;
  for (;;) {
    // A status message is at least three bytes: the status and two more (an error number, or
    // the start of the body).
    if (vunt_channel_read_buffer_length(channel) < 3) {
      // While the next status is still awaited, a failure sends no error record. Reading a status
      // 0 lifts this again.
      state->no_error_record = 1;
      return 0;
    }
    // Something that answers in HTTP (a web server or a proxy's error page at the gateway's
    // address) never sends a gateway message: that is unreadable now, not at the time-out.
    char start[5];
    // The bytes are copied, not consumed, so a real status is still there for the read below. 'H'
    // is neither 0 nor 1, so without this test an HTTP reply would be skipped three bytes at a
    // time as unknown statuses.
    const long seen = vunt_channel_copy_from_buffer(channel, start, sizeof start);
    if (seen > 0 && std::memcmp(start, "HTTP/", static_cast<size_t>(seen)) == 0) {
      if (seen < static_cast<long>(sizeof start)) {  // the rest of "HTTP/" decides
        state->no_error_record = 1;
        return 0;
      }
      core_log(CORE_LOG_NETWORK, "Gateway handshake answered in HTTP: not a gateway");
      return GQ_ERR_STATUS_UNREADABLE;
    }
    unsigned char status = 0;
    if (vunt_channel_read_from_buffer(channel, &status, 1) != 1) return GQ_ERR_STATUS_UNREADABLE;
    // Only the status byte has been taken. The two further bytes that the minimum of three
    // demanded stay buffered for whoever reads the body.
    if (status == 0) {
      state->phase = 1;
      state->no_error_record = 0;
      return 1;
    }
    unsigned char number[2];
    if (vunt_channel_read_from_buffer(channel, number, 2) != 2) {
      if (status == 1) return 0;
      return GQ_ERR_STATUS_UNREADABLE;
    }
    if (status == 1) {
      // The gateway has failed the handshake itself; nothing more may be sent to it.
      state->no_error_record = 1;
      // The number is signed: 00 05 gives 5 and the failure 7005, while FF FE gives -2 and 6998.
      const int16_t n = static_cast<int16_t>((number[0] << 8) | number[1]);
      core_log(CORE_LOG_NETWORK, "Gateway handshake refused by the gateway with %d", static_cast<int>(n));
      return GQ_GATEWAY_ERROR_BASE + n;
    }
    // Any other status carries nothing for the handshake: skip it and look at what follows.
  }
}

int gq_read_frame(gq_state_t* state, vunt_channel_t* channel, int read_error, unsigned char** out, int32_t* out_len) {
  // The length is consumed once and remembered in expected, so a body that comes in several pieces
  // resumes here on the next call. For example, 01 2C sets expected to 300, and each call returns
  // 0 until 300 bytes are buffered.
  if (state->expected <= 0) {
    if (vunt_channel_read_buffer_length(channel) < 2) return 0;
    unsigned char length[2];
    if (vunt_channel_read_from_buffer(channel, length, 2) != 2) return -1;
    state->expected = (length[0] << 8) | length[1];
    // The phase stays 1, so the next call reads another length, not another status.
    if (state->expected == 0) return 0;
  }
  if (vunt_channel_read_buffer_length(channel) < state->expected) return 0;
  unsigned char* body = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(state->expected) + 1));
  if (!body) return read_error;
  if (vunt_channel_read_from_buffer(channel, body, static_cast<size_t>(state->expected)) != state->expected) {
    std::free(body);
    return read_error;
  }
  // The extra byte allocated above holds this zero and is not counted in *out_len. On success
  // expected keeps the body's length, so the calling state must reset it before another frame is
  // read.
  body[state->expected] = 0;
  *out = body;
  *out_len = state->expected;
  return 1;
}

namespace {

int gcm(int direction, const unsigned char* key, const unsigned char* data, int32_t len, unsigned char** out,
        int32_t* out_len, int create_error) {
  const std::string iv = core_setting_string("handshake_gcm_iv");
  cipher_ctx_t* ctx = nullptr;
  // The IV is a text: its length is the GCM IV length.
  int rc = cipher_init_ex("AES", 32, 6, 0, 1, direction, key, reinterpret_cast<const unsigned char*>(iv.c_str()), &ctx);
  // A null context without an error code still has to fail, and the caller's create_error supplies
  // the number for that case.
  if (rc != 0 || !ctx) return rc != 0 ? rc : create_error;
  rc = direction == CIPHER_DIRECTION_ENCRYPT ? cipher_encrypt(ctx, data, len, out, out_len)
                                             : cipher_decrypt(ctx, data, len, out, out_len);
  cipher_free(&ctx);
  return rc;
}

}  // namespace

int gq_gcm_encrypt(const unsigned char* key, const unsigned char* plain, int32_t plain_len, unsigned char** out,
                   int32_t* out_len, int create_error) {
  return gcm(CIPHER_DIRECTION_ENCRYPT, key, plain, plain_len, out, out_len, create_error);
}

int gq_gcm_decrypt(const unsigned char* key, const unsigned char* cipher, int32_t cipher_len, unsigned char** out,
                   int32_t* out_len, int create_error) {
  return gcm(CIPHER_DIRECTION_DECRYPT, key, cipher, cipher_len, out, out_len, create_error);
}

int gq_hmac_sha512(const unsigned char* key, int32_t key_len, const unsigned char* data, int32_t data_len,
                   unsigned char** out, int32_t* out_len) {
  unsigned char* mac = nullptr;
  uint32_t mac_len = 0;
  const int rc = digest_HMAC("SHA-512", key, key_len, data, data_len, &mac, &mac_len);
  if (rc != 0) return rc;
  *out = mac;
  *out_len = static_cast<int32_t>(mac_len);
  return 0;
}

bool gq_split_answer(const unsigned char* plain, int32_t plain_len, char** nonce, char** choice) {
  *nonce = nullptr;
  *choice = nullptr;
  // The plaintext is taken up to its first zero byte.
  std::string text(reinterpret_cast<const char*>(plain), static_cast<size_t>(plain_len));
  text.resize(std::strlen(text.c_str()));
  char** parts = text.empty() ? nullptr : str_split(&text[0], ':');
  // Two parts are the minimum. "123:NAME-32:x" gives the nonce "123" and the choice "NAME-32", and
  // the loop below frees "x". With a single part both outputs stay null and the loop starts at 0,
  // freeing that part too.
  const bool ok = parts && parts[0] && parts[1];
  if (parts) {
    size_t i = 0;
    if (ok) {
      *nonce = parts[0];
      *choice = parts[1];
      i = 2;
    }
    for (; parts[i]; ++i) free_text(&parts[i]);
    std::free(parts);
  }
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  return ok;
}

// ---- the auther -----------------------------------------------------------------------------------

int gq_alloc(auther_t** out) {
  if (!out) return GQ_ERR_ALLOC;
  // Zeroed memory leaves each owned pointer null and phase and expected at 0, so gq_release can
  // run at any point of the handshake.
  auther_t* auther = static_cast<auther_t*>(std::calloc(1, sizeof(auther_t)));
  gq_state_t* state = static_cast<gq_state_t*>(std::calloc(1, sizeof(gq_state_t)));
  if (!auther || !state) {
    std::free(auther);
    std::free(state);
    return GQ_ERR_ALLOC;
  }
  // The method table is normally filled at initialisation; make sure it is before any use.
  gq_initialize();
  state->handler = gq_select_version;
  auther->type = AUTHER_GATEWAY;
  auther->step = gq_process;
  auther->release = gq_release;
  auther->state = state;
  *out = auther;
  return 0;
}

int gq_release(auther_t** auther) {
  if (!auther || !*auther) return GQ_ERR_NO_AUTHER;
  gq_state_t* state = static_cast<gq_state_t*>((*auther)->state);
  if (state) {
    if (state->key) {
      // The key goes back through the same method table that gq_select_version takes its parser
      // from, with the built-in function as the fallback in both places.
      if (gq_methods.pfn_rfree) {
        gq_methods.pfn_rfree(&state->key);
      } else {
        gq_key_free(&state->key);
      }
    }
    if (state->v1_number) bigint_free(state->v1_number);
    gq_free_secret(&state->v1_buffer, state->v1_buffer_size);
    gq_free_secret(&state->v1_key, state->v1_key_len);
    gq_free_secret(&state->client_mac, state->client_mac_len);
    gq_free_secret(&state->handshake_key, state->handshake_key_len);
    free_text(&state->rnnc);
    free_text(&state->ssntoken);
    // This must follow the frees above, because it also clears the pointers they use.
    OPENSSL_cleanse(state, sizeof *state);
    std::free(state);
  }
  std::free(*auther);
  *auther = nullptr;
  return 0;
}

int gq_process(vunt_channel_t* channel, auther_t* auther) {
  if (!auther) return GQ_ERR_NO_AUTHER;
  gq_state_t* state = static_cast<gq_state_t*>(auther->state);
  if (!state) return GQ_ERR_NO_STATE;
  if (!state->handler) return GQ_ERR_NO_HANDLER;

  const int rc = state->handler(state, channel);
  if (rc == 0) return 0;
  // A finished state has set its handler to null, so a further step on this auther would end in
  // GQ_ERR_NO_HANDLER.
  if (rc == 1) return initiate_next_auther(channel, auther);

  // A failure. The first state writes nothing, and the gateway is not answered when it failed
  // the handshake itself.
  core_log(CORE_LOG_NETWORK, "(%s) Gateway handshake failed with %d", vunt_get_channel_desc(channel), rc);
  // gq_select_version replaces the handler before it calls the start state, so a failure in that
  // nested call does get a record, even within the first step.
  if (state->handler != gq_select_version && state->no_error_record != 1) write_error_record(channel, rc);
  // Values below 2 would read as wait or done. The -1 that gq_read_frame gives for an unreadable
  // length is therefore stored as AUTHER_ERR_FAILURE_BELOW_2, while the caller still receives -1.
  auther_set_error(channel, rc >= 2 ? rc : AUTHER_ERR_FAILURE_BELOW_2);
  return rc;
}

// ---- states -------------------------------------------------------------------------------------

int gq_select_version(gq_state_t* state, vunt_channel_t* channel) {
  if (!state || !channel) return GQ_ERR_SELECT_ARGS;
  void* value = nullptr;
  // The parameter is taken off the channel, so this state can find it only once. Later states work
  // from state->key.
  if (vunt_channel_remove_parameter(channel, "INFOR", &value) != 0 || !value) return GQ_ERR_NO_INFOR;
  char* text = nullptr;
  int32_t text_len = 0;
  if (intern_decrypt_secret_data(static_cast<const char*>(value), &text, &text_len) != 0 || !text) {
    std::free(text);
    return GQ_ERR_INFOR_DECRYPT;
  }
  gq_pfn_from_string_t parse = gq_methods.pfn_rfm_string ? gq_methods.pfn_rfm_string : gq_key_from_string;
  gq_pfn_version_t version_of = gq_methods.pfn_rversion ? gq_methods.pfn_rversion : gq_key_version;
  int rc = parse(&state->key, text);
  // The decrypted key text is wiped before rc is checked, so a text that fails to parse is cleared
  // as well.
  OPENSSL_cleanse(text, std::strlen(text));
  std::free(text);
  if (rc != 0) return rc;
  int32_t version = 0;
  rc = version_of(state->key, &version);
  if (rc != 0) return rc;

  if (version == GQ_KEY_VERSION_2) {
    state->handler = gq_v2_start;
  } else if (version == GQ_KEY_VERSION_1) {
    state->handler = gq_v1_start;
  } else {
    return GQ_ERR_NO_INFOR;
  }
  // The start state runs within the same step, because the client speaks first and no input would
  // arrive to trigger another one.
  return state->handler(state, channel);
}

int gq_v1_start(gq_state_t* state, vunt_channel_t* channel) {
  (void)state;
  (void)channel;
  // Never reached with a key of this build (the parser rejects every version-1 text with this
  // same number); a version-1 object from elsewhere is refused the same way.
  return GQ_ERR_MALFORMED_KEY;
}

int gq_v2_start(gq_state_t* state, vunt_channel_t* channel) {
  void* value = nullptr;
  // Only the presence of "ssnid" selects the session form; its value is not used here.
  // send_session_frame reads "ssntoken" and "rnnc" instead.
  if (vunt_channel_get_parameter(channel, "ssnid", &value) == 0 && value) {
    const int rc = send_session_frame(state, channel);
    // The state moves on before rc is checked; a failure is still returned on the next line and
    // ends the handshake.
    gq_next_message(state, gq_v2_session_answer);
    if (rc != 0) return rc;
    return gq_v2_session_answer(state, channel);
  }

  const unsigned char flags = vunt_channel_get_parameter(channel, "TVOB_IDENTIFIER", &value) == 0 ? GQ_FLAG_TVOB : 0;
  const unsigned char start[4] = {GQ_START_NO_SESSION, flags, 0, 0};
  if (gq_write(channel, start, sizeof start, GQ_ERR_WRITE_START) != 0) return GQ_ERR_WRITE_START;
  state->handler = gq_v2_send_alpha;
  return gq_v2_send_alpha(state, channel);
}

int gq_v2_session_answer(gq_state_t* state, vunt_channel_t* channel) {
  if (!state->key) return GQ_ERR_ANSWER_NO_KEY;
  int rc = gq_read_status(state, channel);
  if (rc != 1) return rc;

  unsigned char* body = nullptr;
  int32_t body_len = 0;
  rc = gq_read_frame(state, channel, GQ_ERR_READ_ANSWER, &body, &body_len);
  // A 0 here leaves phase at 1, so the next step passes straight through gq_read_status and goes
  // on with the same frame.
  if (rc != 1) return rc;

  if (!state->handshake_key) {
    std::free(body);
    return GQ_ERR_NO_HANDSHAKE_KEY;
  }
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  rc = gq_gcm_decrypt(state->handshake_key, body, body_len, &plain, &plain_len, GQ_ERR_SESSION_CIPHER);
  std::free(body);
  if (rc != 0) return rc;

  char* nonce = nullptr;
  char* choice = nullptr;
  const bool ok = gq_split_answer(plain, plain_len, &nonce, &choice);
  gq_free_secret(&plain, plain_len);
  if (!ok) return GQ_ERR_ANSWER_PARTS;

  if (!state->rnnc) {
    free_text(&nonce);
    free_text(&choice);
    return GQ_ERR_NO_RNNC;
  }
  unsigned char* gateway_mac = nullptr;
  int32_t gateway_mac_len = 0;
  // The same HMAC as for client_mac, keyed with the same rnnc but over the gateway's nonce. Each
  // side's nonce thus shapes one of the two MACs.
  rc = gq_hmac_sha512(reinterpret_cast<const unsigned char*>(state->rnnc), static_cast<int32_t>(std::strlen(state->rnnc)),
                      reinterpret_cast<const unsigned char*>(nonce), static_cast<int32_t>(std::strlen(nonce)),
                      &gateway_mac, &gateway_mac_len);
  free_text(&nonce);
  if (rc == 0 && (!gateway_mac || gateway_mac_len <= 0)) rc = GQ_ERR_EMPTY_GATEWAY_MAC;
  if (rc == 0) {
    // The gateway's MAC keys the reading direction and the client's the writing one; swapping the
    // pairs would leave both directions undecipherable.
    rc = gq_set_channel_ciphers(gateway_mac, gateway_mac_len, state->client_mac, state->client_mac_len, choice,
                                channel);
  }
  gq_free_secret(&gateway_mac, gateway_mac_len);
  free_text(&choice);
  if (rc != 0) return rc;
  state->expected = 0;
  state->phase = 0;
  // No handler remains after success; the 1 returned below makes gq_process start the next auther.
  state->handler = nullptr;
  return 1;
}

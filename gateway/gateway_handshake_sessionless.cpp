// The key agreement without a session: four message pairs after the start message.
//
//   C alpha:  len(EC text) len(RSA ct) UUID EC text RSA-OAEP("time:alpha:rand")
//   G beta:   0 L1 L2 T, L1 bytes of EC text, L2 bytes of RSA-OAEP("time:beta:rand")
//   C:        0 len(M1) M1                 G: 0 len M2 (must equal ours)
//   C:        0 len(E) E                   G: 0 len MAC(H, our rand) (must match)
//   C:        0 len GCM(SK, "cnonce:cipher list")
//   G:        0 len GCM(SK, "gateway nonce:cipher choice")   -> channel ciphers
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/crypto_cipher.h"
#include "base/pellar/core_log.h"
#include "gateway/gateway_handshake.h"
#include "gateway/split_key.h"
#include "vunt/vunt.h"

namespace {

// Writes 0x00, a 16-bit length and the bytes.
int write_status_frame(vunt_channel_t* channel, const unsigned char* data, int32_t len, int len_error, int data_error) {
  const unsigned char status = 0;
  if (gq_write(channel, &status, 1, GQ_ERR_WRITE_STATUS) != 0) return GQ_ERR_WRITE_STATUS;
  // The length field holds 16 bits, so 65535 is the largest body it can state. A length outside
  // that range ends in len_error and a failed body write in data_error, so the caller's two codes
  // tell which part broke.
  if (len < 0 || len > 0xffff) return len_error;
  if (gq_write_u16(channel, static_cast<uint32_t>(len), len_error) != 0) return len_error;
  return gq_write(channel, data, static_cast<size_t>(len), data_error);
}

// Owns one buffer that a method or reader fills through &p and &n. The destructor hands it to
// gq_free_secret on every way out, so early returns need no clean-up of their own. Copying is
// deleted because two owners would release the same pointer. To pass a buffer on, set p to null
// after taking it.
struct owned_bytes {
  unsigned char* p = nullptr;
  int32_t n = 0;
  owned_bytes() = default;
  owned_bytes(const owned_bytes&) = delete;
  owned_bytes& operator=(const owned_bytes&) = delete;
  ~owned_bytes() { gq_free_secret(&p, n); }
};

}  // namespace

int gq_v2_send_alpha(gq_state_t* state, vunt_channel_t* channel) {
  if (!state->key) return GQ_ERR_SEND_ALPHA_NO_KEY;
  char* uuid = nullptr;
  int32_t uuid_len = 0;
  // uuid is freed on failure too, since the method may have set it before failing; freeing null
  // does nothing.
  if (!gq_methods.pfn_ruuid_str || gq_methods.pfn_ruuid_str(state->key, &uuid, &uuid_len) != 0 || !uuid) {
    std::free(uuid);
    return GQ_ERR_SEND_ALPHA_NO_UUID;
  }

  char* public_text = nullptr;
  int32_t public_len = 0;
  owned_bytes ciphertext;
  int rc = gq_methods.pfn_rget_alpha_rand_list
               ? gq_methods.pfn_rget_alpha_rand_list(state->key, &public_text, &public_len, &ciphertext.p, &ciphertext.n)
               : GQ_ERR_SEND_ALPHA_NO_KEY;
  // A method that reports success must hand out both parts; waiting for a message that was
  // never sent would only end in the channel's time-out.
  if (rc == 0 && (!public_text || public_len <= 0 || !ciphertext.p || ciphertext.n <= 0)) rc = GQ_ERR_SEND_ALPHA_NO_KEY;
  // Both lengths are checked before the first write, so an oversized part sends nothing. From here
  // each step runs only while rc is 0, which brings every failure to the one place that frees the
  // two strings.
  if (rc == 0 && (public_len > 0xffff || ciphertext.n > 0xffff)) rc = GQ_ERR_WRITE_ALPHA_PUBLIC_LEN;
  if (rc == 0) rc = gq_write_u16(channel, static_cast<uint32_t>(public_len), GQ_ERR_WRITE_ALPHA_PUBLIC_LEN);
  if (rc == 0) rc = gq_write_u16(channel, static_cast<uint32_t>(ciphertext.n), GQ_ERR_WRITE_ALPHA_CIPHER_LEN);
  // The UUID travels without a length of its own; the two fields before it describe only the parts
  // after it.
  if (rc == 0) rc = gq_write(channel, uuid, static_cast<size_t>(uuid_len), GQ_ERR_WRITE_ALPHA_UUID);
  if (rc == 0) rc = gq_write(channel, public_text, static_cast<size_t>(public_len), GQ_ERR_WRITE_ALPHA_PUBLIC);
  if (rc == 0) rc = gq_write(channel, ciphertext.p, static_cast<size_t>(ciphertext.n), GQ_ERR_WRITE_ALPHA_CIPHER);
  std::free(uuid);
  std::free(public_text);
  if (rc != 0) return rc;

  // The handler moves on only when the whole message is written. lengths_pending = 1 makes
  // gq_v2_recv_beta read its six-byte header before any body.
  state->handler = gq_v2_recv_beta;
  state->lengths_pending = 1;
  state->phase = 0;
  state->expected = 0;
  return 0;
}

// May run several times for one message: returning 0 leaves the handler in place, and the lengths
// already read wait in the state for the next call.
int gq_v2_recv_beta(gq_state_t* state, vunt_channel_t* channel) {
  if (!state || !channel || !state->key) return GQ_ERR_BETA_ARGS;
  int rc = gq_read_status(state, channel);
  if (rc != 1) return rc;

  // The header is taken from the buffer once. Clearing lengths_pending afterwards keeps a later
  // call from reading body bytes as lengths.
  if (state->lengths_pending == 1) {
    if (vunt_channel_read_buffer_length(channel) < 6) return 0;
    unsigned char fields[6];
    if (vunt_channel_read_from_buffer(channel, fields, 6) != 6) return -1;
    // High byte first: 0x01 0x02 gives 258. Each length is at most 65535, so their sum is at most
    // 131070.
    state->beta_public_len = (fields[0] << 8) | fields[1];
    state->beta_cipher_len = (fields[2] << 8) | fields[3];
    state->beta_tolerance = (fields[4] << 8) | fields[5];
    state->expected = state->beta_public_len + state->beta_cipher_len;
    state->lengths_pending = 0;
  }
  // Waits for both parts together, because the reads below treat a short count as an error and not
  // as a reason to wait.
  if (vunt_channel_read_buffer_length(channel) < state->expected) return 0;

  std::string public_text(static_cast<size_t>(state->beta_public_len), '\0');
  owned_bytes ciphertext;
  if (state->beta_public_len > 0 &&
      vunt_channel_read_from_buffer(channel, &public_text[0], public_text.size()) != state->beta_public_len) {
    return GQ_ERR_READ_BETA_PUBLIC;
  }
  ciphertext.n = state->beta_cipher_len;
  // The extra byte keeps a length of 0 from becoming malloc(0), which may return null and would
  // look like a failed allocation.
  ciphertext.p = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(ciphertext.n) + 1));
  if (!ciphertext.p ||
      (ciphertext.n > 0 && vunt_channel_read_from_buffer(channel, ciphertext.p, static_cast<size_t>(ciphertext.n)) !=
                               ciphertext.n)) {
    return GQ_ERR_READ_BETA_CIPHER;
  }

  owned_bytes m1;
  rc = gq_methods.pfn_rset_beta
           ? gq_methods.pfn_rset_beta(state->key, public_text.data(), static_cast<int32_t>(public_text.size()),
                                      ciphertext.p, ciphertext.n, state->beta_tolerance, &m1.p, &m1.n)
           : GQ_ERR_BETA_ARGS;
  if (rc != 0) return rc;
  rc = write_status_frame(channel, m1.p, m1.n, GQ_ERR_WRITE_M1_LEN, GQ_ERR_WRITE_M1);
  if (rc != 0) return rc;
  gq_next_message(state, gq_v2_recv_ver_n);
  return 0;
}

int gq_v2_recv_ver_n(gq_state_t* state, vunt_channel_t* channel) {
  if (!state || !channel || !state->key) return GQ_ERR_VER_N_ARGS;
  int rc = gq_read_status(state, channel);
  if (rc != 1) return rc;
  owned_bytes mac;
  rc = gq_read_frame(state, channel, GQ_ERR_READ_N, &mac.p, &mac.n);
  if (rc != 1) return rc;

  // A missing verifier counts as a mismatch, so the handshake cannot pass this point without the
  // check.
  if (!gq_methods.pfn_rver_n || gq_methods.pfn_rver_n(state->key, mac.p, mac.n) != 0) return GQ_ERR_M2_MISMATCH;

  owned_bytes h, e;
  rc = gq_methods.pfn_rget_E_SKh ? gq_methods.pfn_rget_E_SKh(state->key, &h.p, &h.n, &e.p, &e.n) : GQ_ERR_VER_N_ARGS;
  if (rc != 0) return rc;
  // The state takes over h's buffer, after the old key is released. Clearing h stops its
  // destructor from freeing the key that gq_v2_recv_ver_e and gq_v2_final still need for their
  // MACs.
  gq_free_secret(&state->handshake_key, state->handshake_key_len);
  state->handshake_key = h.p;
  state->handshake_key_len = h.n;
  h.p = nullptr;
  h.n = 0;

  rc = write_status_frame(channel, e.p, e.n, GQ_ERR_WRITE_E_LEN, GQ_ERR_WRITE_E);
  if (rc != 0) return rc;
  gq_next_message(state, gq_v2_recv_ver_e);
  return 0;
}

int gq_v2_recv_ver_e(gq_state_t* state, vunt_channel_t* channel) {
  if (!state || !channel || !state->key) return GQ_ERR_VER_E_ARGS;
  int rc = gq_read_status(state, channel);
  if (rc != 1) return rc;
  owned_bytes mac;
  rc = gq_read_frame(state, channel, 0, &mac.p, &mac.n);
  if (rc != 1) return rc;  // a body that cannot be read yet (0) keeps the state waiting

  // The gateway's MAC is checked before SK is fetched, so no nonce or cipher list goes out to a
  // peer that failed it.
  if (!gq_methods.pfn_rver_e ||
      gq_methods.pfn_rver_e(state->key, state->handshake_key, state->handshake_key_len, mac.p, mac.n) != 0) {
    return GQ_ERR_E_MISMATCH;
  }

  // Message 8: our nonce and the ciphers we speak, under SK.
  char* cnonce = gq_random_decimal39();
  if (!cnonce) return GQ_ERR_CLIENT_MAC;
  const size_t cnonce_len = std::strlen(cnonce);
  std::string plain = std::string(cnonce, cnonce_len) + ":" + CIPHER_SUPPORTED_LIST;

  owned_bytes sk, ct;
  rc = gq_methods.pfn_rget_SK ? gq_methods.pfn_rget_SK(state->key, &sk.p, &sk.n) : GQ_ERR_VER_E_ARGS;
  // A message 8 that cannot be enciphered fails the handshake at once instead of leaving the
  // gateway to wait for it.
  if (rc == 0) {
    rc = gq_gcm_encrypt(sk.p, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int32_t>(plain.size()),
                        &ct.p, &ct.n, GQ_ERR_WRITE_FINAL);
  }
  // Runs whether or not the encryption worked, as the text holds the nonce. It contains at least
  // the colon, so &plain[0] is valid.
  OPENSSL_cleanse(&plain[0], plain.size());
  if (rc == 0) rc = write_status_frame(channel, ct.p, ct.n, GQ_ERR_WRITE_FINAL_LEN, GQ_ERR_WRITE_FINAL);
  if (rc == 0) {
    // The MAC covers the nonce digits alone, without the colon and the cipher list. It stays in
    // the state until gq_v2_final uses it for the channel ciphers.
    gq_free_secret(&state->client_mac, state->client_mac_len);
    if (gq_hmac_sha512(state->handshake_key, state->handshake_key_len, reinterpret_cast<const unsigned char*>(cnonce),
                       static_cast<int32_t>(cnonce_len), &state->client_mac, &state->client_mac_len) != 0) {
      rc = GQ_ERR_CLIENT_MAC;
    }
  }
  // No return lies between the creation of cnonce and this point, so a new early exit above would
  // have to wipe and free it too.
  OPENSSL_cleanse(cnonce, cnonce_len);
  std::free(cnonce);
  if (rc != 0) return rc;
  gq_next_message(state, gq_v2_final);
  return 0;
}

int gq_v2_final(gq_state_t* state, vunt_channel_t* channel) {
  if (!state || !channel || !state->key) return GQ_ERR_FINAL_ARGS;
  int rc = gq_read_status(state, channel);
  if (rc != 1) return rc;
  owned_bytes body;
  rc = gq_read_frame(state, channel, GQ_ERR_READ_FINAL, &body.p, &body.n);
  if (rc != 1) return rc;

  owned_bytes sk, plain;
  // SK is fetched from the key again, since the previous step released its own copy on return.
  rc = gq_methods.pfn_rget_SK ? gq_methods.pfn_rget_SK(state->key, &sk.p, &sk.n) : GQ_ERR_FINAL_ARGS;
  if (rc == 0) rc = gq_gcm_decrypt(sk.p, body.p, body.n, &plain.p, &plain.n, GQ_ERR_READ_FINAL);
  if (rc != 0) return rc;

  char* nonce = nullptr;
  char* choice = nullptr;
  if (!gq_split_answer(plain.p, plain.n, &nonce, &choice)) return GQ_ERR_FINAL_PARTS;

  owned_bytes gateway_mac;
  // Mirrors client_mac: the same handshake key, over the gateway's nonce alone.
  if (gq_hmac_sha512(state->handshake_key, state->handshake_key_len, reinterpret_cast<const unsigned char*>(nonce),
                     static_cast<int32_t>(std::strlen(nonce)), &gateway_mac.p, &gateway_mac.n) != 0 ||
      gateway_mac.n <= 0) {
    rc = GQ_ERR_GATEWAY_MAC;
  }
  if (rc == 0) {
    // The gateway's MAC goes first and ours second. Both pairs have the same types, so the
    // compiler would accept them swapped.
    rc = gq_set_channel_ciphers(gateway_mac.p, gateway_mac.n, state->client_mac, state->client_mac_len, choice,
                                channel);
  }
  OPENSSL_cleanse(nonce, std::strlen(nonce));
  std::free(nonce);
  std::free(choice);
  if (rc != 0) return rc;
  // The key agreement is over: no handler remains, and 1 reports completion where the earlier
  // steps return 0 to go on.
  state->expected = 0;
  state->phase = 0;
  state->handler = nullptr;
  return 1;
}

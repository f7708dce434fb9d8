// The salted private key: SHA-256 over one of the two built-in salts and optional data. The split
// keys' agent information and the protected text both key their ciphers with it; it needs nothing
// but the shared settings and a digest, so it sits with the other key derivation.
#pragma once

#include <cstdint>

// Error of the salted private key without output places (shared with the split-key numbering).
enum gq_salted_key_error_t {
  GQ_ERR_SALTED_KEY_ARGS = 27,
};

// Detail codes of the salted private key (stored in the caller's 16-bit slot on failure).
enum gq_salted_key_detail_t {
  GQ_SALTED_KEY_DETAIL_START = 34,   // the digest could not be started
  GQ_SALTED_KEY_DETAIL_DIGEST = 35,  // missing output, or the digest update or final failed
};

// Modes of the salted private key.
enum gq_salted_key_mode_t {
  GQ_SALTED_KEY_MODE_LOCAL = 0,  // second salt: agent key info, secrets in memory and at rest, pause blob
  GQ_SALTED_KEY_MODE_AGENT = 1,  // first salt: the outer layer of the agent information
};

// SHA-256 over the first built-in salt (mode 1) or the second (every other mode), followed by data
// when given with a length above 0: a new 32-byte key the caller wipes and frees. The salts come
// from the shared settings ("salt_agent", "salt_private"). 27 without output places (detail 35);
// digest errors with detail 34 (start) or 35 (update, final), stored in *detail when given.
int get_salted_private_key(int mode, const unsigned char* data, int32_t data_len, unsigned char** out_key,
                           int32_t* out_key_len, uint16_t* detail);

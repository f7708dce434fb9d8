// The cipher specification: a text naming a symmetric cipher, and the record it parses into.
//
//   "AES/256/CFB/NoPadding:SHA-256"
//    |   |   |   |         '-- optional digest name (the HMAC tag of tagged encryption)
//    |   |   |   '-- padding: NoPadding, PKCS7Padding, ISO78164Padding, ANSIX.923Padding,
//    |   |   |       ISO10126Padding, PaddingZeros (every name but NoPadding means PKCS#7)
//    |   |   '-- mode: ECB, CBC, CFB, OFB, CTR
//    |   '-- key bits: 128, 192, 256
//    '-- algorithm: AES (any letter case)
//
// The parser only produces block-kind records in modes 1 to 5. GCM (mode 6) and the stream
// kind are built directly by callers that need them (the gateway channel handshake).
#pragma once

#include <cstdint>

enum cipher_mode_t {
  CIPHER_MODE_NONE = 0,  // the stream cipher's table row
  CIPHER_MODE_ECB = 1,
  CIPHER_MODE_CBC = 2,
  CIPHER_MODE_CFB = 3,
  CIPHER_MODE_OFB = 4,
  CIPHER_MODE_CTR = 5,
  CIPHER_MODE_GCM = 6,
};

enum cipher_padding_t {
  CIPHER_PADDING_NONE = 0,
  CIPHER_PADDING_PKCS7 = 1,
  CIPHER_PADDING_ISO7816_4 = 2,
  CIPHER_PADDING_ANSI_X923 = 3,
  CIPHER_PADDING_ISO10126 = 4,
  CIPHER_PADDING_ZEROS = 5,
};

enum cipher_kind_t {
  CIPHER_KIND_UNKNOWN = 0,
  CIPHER_KIND_BLOCK = 1,
  CIPHER_KIND_STREAM = 2,
};

// One heap record owned by whoever asked for it. key_length is in bytes while the record is
// free-standing; a cipher context that takes the record over converts it to bits in place.
struct cipher_spec_t {
  char* algorithm;      // heap copy of the name as written
  int32_t key_length;
  int32_t mode;         // cipher_mode_t
  int32_t padding;      // cipher_padding_t; 0 means no padding, any other value PKCS#7
  int32_t kind;         // cipher_kind_t
};

// Frees the name and the record and clears the caller's pointer. NULL-tolerant.
void cipher_spec_free(cipher_spec_t** spec);

// Parses a specification text. On success *spec is a new record and, when digest_name is given
// and the text names a digest, *digest_name a heap copy of that name as written (else NULL).
// When digest_name is NULL the digest part is neither validated nor kept. On failure both
// outputs are NULL. Errors: 27 missing text or place, 87 not "AES...", 94 malformed or an
// over-long field, 104 algorithm, 103 bit count, 95 mode, 96 padding, 105 digest name, 26 memory.
int parse_cipher_spec(const char* text, cipher_spec_t** spec, char** digest_name);

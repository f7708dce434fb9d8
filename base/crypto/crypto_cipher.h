// Symmetric ciphers over OpenSSL, chosen from one fixed table, and whole-buffer encryption.
//
// The table (searched in order; name compared without regard to case, key length in bits):
//   modes 1..6 (ECB, CBC, CFB128, OFB, CTR, GCM) x 128/192/256 bits, name "AES"
//   mode 0, 256 bits, name "CHACHA20_POLY1305" (the only stream-kind row)
//
// What a peer has to reproduce:
//  * AES-GCM: the IV is a NUL-terminated text and its length (strlen) is the GCM IV length,
//    12 for the core's IVs. No AAD. Encryption output = ciphertext || the first 12 bytes of the
//    GCM tag; decryption takes the last 12 bytes of its input as that tag.
//  * ChaCha20-Poly1305 as a stream (kind 2): only EVP updates run, never the final step, so no
//    AAD, no Poly1305 tag is produced or checked. The 32-byte key and the 12-byte IV (nonce)
//    start the IETF ChaCha20 keystream at block counter 1 (block 0 is spent on the Poly1305 key
//    as in RFC 8439), with a 32-bit little-endian counter; consecutive updates on one context
//    continue the same keystream, so a direction's bytes form one stream however they are
//    split. The output is the RFC 8439 AEAD ciphertext without its tag, equally raw ChaCha20
//    with the 16-byte counter block 01 00 00 00 || nonce, which is what the context runs (the
//    Poly1305 that nothing reads is never computed).
//    Once a context has run a megabyte, worker threads make its keystream ahead and the
//    context XORs those pads where they are ready (the bytes are the same either way).
//  * Other AES modes: the IV is the cipher's 16 bytes; padding number 0 switches padding off
//    (ECB and CBC then drop a trailing partial block), any other number means PKCS#7 in ECB
//    and CBC and changes nothing in CFB, OFB and CTR.
#pragma once

#include <openssl/types.h>

#include <cstdint>

#include "base/crypto/cipher_spec.h"

struct cipher_stream_t;

struct cipher_ctx_t {
  cipher_spec_t* spec;      // owned; key_length reads in bits
  EVP_CIPHER_CTX* evp;      // owned
  uint32_t block_size;      // OpenSSL's block size: 16 for ECB and CBC, 1 for the others
  cipher_stream_t* stream;  // owned; the stream kind's position over a seekable keystream, else NULL
};

#define CIPHER_DIRECTION_DECRYPT 0
#define CIPHER_DIRECTION_ENCRYPT 1

// The block-cipher list, the stream-cipher list and the text offered as supported ciphers.
#define CIPHER_BLOCK_CIPHERS_LIST "AES"
#define CIPHER_STREAM_CIPHERS_LIST "CHACHA20_POLY1305"
#define CIPHER_SUPPORTED_LIST "CHACHA20_POLY1305-32"

// A context for the table cipher the record names. key_length of the record is in bytes on the
// way in. On success the context owns the record (key_length now in bits); on failure the
// caller keeps it unchanged. The key must hold key_length bytes; the IV the cipher's IV length
// (GCM: a NUL-terminated text). Errors 3005, 3002, 3001, 3006, 3003, 3007, 3008, 3009.
int cipher_init(cipher_spec_t* spec, int direction, const unsigned char* key, const unsigned char* iv,
                cipher_ctx_t** out);
// The same from loose fields; key_length in bytes.
int cipher_init_ex(const char* name, int32_t key_length, int32_t mode, int32_t padding, int32_t kind,
                   int direction, const unsigned char* key, const unsigned char* iv, cipher_ctx_t** out);

// Encrypts the whole buffer. Block kind: *out receives a new heap buffer (caller frees);
// GCM appends the 12-byte tag. Stream kind: *out must point at the caller's buffer of at least
// len bytes (it may be data itself: in place); nothing is allocated.
// Errors 3002 (no context or output place), 3010, 3011, 3012, 3013, 3003, 3001.
int cipher_encrypt(cipher_ctx_t* ctx, const unsigned char* data, int32_t len, unsigned char** out,
                   int32_t* out_len);
// Mirrors cipher_encrypt. A GCM tag mismatch frees the output, sets *out_len to 0 and returns
// 3017. Errors 3002, 3015, 3016, 3017, 3018, 3003, 3001.
int cipher_decrypt(cipher_ctx_t* ctx, const unsigned char* data, int32_t len, unsigned char** out,
                   int32_t* out_len);

// Frees the context, its record and the record's name; clears the pointer. 3002 when none.
int cipher_free(cipher_ctx_t** ctx);

// A new copy of CIPHER_SUPPORTED_LIST (the separator is not used: the list has one entry).
int cipher_supported_list(const char* separator, char** out);
// 0 when name equals the list of that kind ("AES" for 1, "CHACHA20_POLY1305" for 2), else 1.
int cipher_supported(const char* name, int kind);
// Kind 1 for names starting with "AES", 2 for "CHACHA20_POLY1305"; else kind 0 and 3021.
int cipher_type(const char* name, int* kind);
// The IV length of the matching table cipher (0 ECB, 16 CBC/CFB/OFB/CTR, 12 GCM and
// ChaCha20-Poly1305); 3021 when no row matches. key_length in bytes.
int cipher_blocksize(const char* name, int32_t key_length, int32_t mode, int32_t* iv_length);

// Privacy scopes and data packets: encryption of data under the gateway's privacy keys.
//
// A scope is a bit mask over the privacy keys the gateway handed out: 1 the session key (the
// application session's in state 3, the user session's in state 4), 2 the device key, 4 the user
// key, 8 the agent key. The selected keys, joined in bit order, are the key material.
//
// Data packet: u32 big-endian L, then L bytes: the ciphertext followed by the HMAC tag of
// core_encrypt_digest (cipher key SHA-256(key material || salt), IV the salt repeated, HMAC keyed
// with the key material). Under "AES/256/CFB/NoPadding:SHA-256" n bytes make 4 + n + 32.
//
// Carrier messages wrap a whole HTTP request or response: the encrypted bytes go Base64-encoded
// into the body of a POST (with "HOST" and "SSN-TOKEN") or of a "200 OK" response.
//
// Public functions return the packed error word (layer 1, their API number, operation, error)
// and set their outputs only on success; outputs are new heap buffers the caller frees. A NULL
// or empty specification or salt means the context's default. Callable from any thread: they
// copy what they need from the context under its lock.
#pragma once

#include <cstdint>

typedef struct core_ctx_t core_ctx_t;

enum core_privacy_scope_t {
  CORE_SCOPE_SESSION = 1,
  CORE_SCOPE_DEVICE = 2,
  CORE_SCOPE_USER = 4,
  CORE_SCOPE_AGENT = 8,
};

// Operation numbers of the packed errors.
enum core_privacy_op_t {
  CORE_PRIVACY_OP_ARGS = 0,
  CORE_PRIVACY_OP_SCOPE = 30,
  CORE_PRIVACY_OP_CRYPT = 32,
  CORE_PRIVACY_OP_PACKET_DECRYPT = 40,
  CORE_PRIVACY_OP_BASE64_ENCODE = 43,
  CORE_PRIVACY_OP_BASE64_DECODE = 44,
  CORE_PRIVACY_OP_PARSER = 52,
  CORE_PRIVACY_OP_PARSE = 54,
  CORE_PRIVACY_OP_REQUEST_LINE = 55,
  CORE_PRIVACY_OP_HEADER = 56,
  CORE_PRIVACY_OP_BODY = 57,
  CORE_PRIVACY_OP_SERIALISE = 58,
  CORE_PRIVACY_OP_MESSAGE = 61,
};

// Collects the key material of a scope (a new buffer the caller wipes and frees) and the salt and
// specification to use: the caller's when given and not empty, else the context's defaults;
// *salt_out and *spec_out are always new copies the caller frees (*salt_len the salt's length).
// 48 no context, 49 state not 3 or 4, 27 missing place, 83 scope 0, unknown bits or no key
// material, 86 a selected key absent or undecryptable, 85 no default specification, 122 no
// default salt. Plain error number; the outputs are set only on success.
int get_core_scope_values(core_ctx_t* ctx, int scope, unsigned char** key, int32_t* key_len, const char* salt_in,
                          char** salt_out, int32_t* salt_len, const char* spec_in, char** spec_out);

int coreEncryptDataPacket(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const unsigned char* data,
                          int32_t len, unsigned char** out, int32_t* out_len);  // API 14
int coreDecryptDataPacket(core_ctx_t* ctx, int scope, const char* spec, const char* salt,
                          const unsigned char* packet, int32_t len, unsigned char** out,
                          int32_t* out_len);  // API 15

// The carrier request of a plain request text (API 16).
int coreEncryptHttpRequest(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const char* request,
                           int32_t len, char** out, int32_t* out_len);
// The plain request from a carrier's body (Base64 text) (API 17).
int coreDecryptHttpRequest(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const char* body,
                           int32_t len, char** out, int32_t* out_len);
// The carrier response of a plain response text (API 16).
int coreEncryptHttpResponse(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const char* response,
                            int32_t len, char** out, int32_t* out_len);
// The plain response from a whole carrier response text (API 17).
int coreDecryptHttpResponse(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const char* response,
                            int32_t len, char** out, int32_t* out_len);

// ---- privacy streams ---------------------------------------------------------------------------
// Nothing in the core creates a stream yet; the operations are what the interface expects.

struct cipher_ctx_t;
typedef struct core_privacy_stream_t core_privacy_stream_t;
typedef void (*core_stream_block_cb_t)(core_privacy_stream_t* stream, void* user_ctx, const unsigned char* data,
                                       int32_t len);

struct core_privacy_stream_t {
  unsigned char* buffer;   // one block
  uint32_t fill;
  uint32_t block_size;
  struct cipher_ctx_t* cipher;
  unsigned char** aux;     // heap pointer to a heap buffer
  int32_t stream_type;     // 0 and 1 accept data
  int32_t privacy_scope;
  char* text1;
  char* text2;
  core_stream_block_cb_t block_cb;
  void* user_ctx;
};

core_privacy_stream_t* coreCreatePrivacyStream(void);  // always NULL
int coreStreamGetPrivacyScope(core_privacy_stream_t* stream, int* out);      // API 24
int coreStreamGetStreamType(core_privacy_stream_t* stream, int* out);        // API 25
int coreStreamWriteDataIntoStream(core_privacy_stream_t* stream, const unsigned char* data,
                                  int32_t len);                              // API 26
int coreStreamEndStream(core_privacy_stream_t* stream);                      // API 27
int coreStreamDestroy(core_privacy_stream_t* stream);                        // 0

// Protects a text with the session privacy key alone ("AES/256/CFB/NoPadding", the IV string as
// salt, no tag, Base64), or reverses it (encrypt 0). Plain error number: 48, 61 state not 3 or 4,
// 27, or the key's or cipher's error.
int intern_encrypt_decrypt_using_session_key(core_ctx_t* ctx, const char* text, char** out, int32_t* out_len,
                                             int encrypt);

// Protected text: how the core keeps every secret it holds in memory or hands to the host's store
// (agent and user key texts, privacy keys, proxy credentials, user lists, tokens).
//
// AES-256-CFB without padding over the text (NUL excluded), then standard Base64 with padding.
// Key: the 32-byte salted private key of mode 0 over the core's 16-character IV string, built at
// run time for each call and wiped afterwards; IV: the IV string repeated to the cipher's IV
// length. Key and IV are fixed, so equal texts give equal protected texts (callers compare them).
// Keep-nothing functions: callable from any thread.
#pragma once

#include <cstdint>

#include "base/pellar/secret_string.h"

// *out receives a new Base64 text. 27 missing argument, 99 key shorter than the specification's,
// 91 empty cipher output, 93 Base64 failure, or the cipher layer's error.
int intern_encrypt_secret_data(const char* text, char** out);

// *out receives the new NUL-terminated plain text (the caller wipes and frees it), *out_len its
// length when given. 27 missing argument, 93 the Base64 decodes to nothing, 91 empty result, or
// the cipher layer's error.
int intern_decrypt_secret_data(const char* protected_text, char** out, int32_t* out_len);

// The plain text of a protected text into a wiped string: false (out untouched) for NULL or a
// text that does not open.
bool core_open_protected_text(const char* protected_text, core_secret_string_t* out);

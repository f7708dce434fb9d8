// Scope encryption shared by the data packets and the HTTP carriers (not a public interface).
#pragma once

#include <cstdint>

typedef struct core_ctx_t core_ctx_t;

// Encrypt-then-MAC of the bytes under the scope's key material (raw output). On failure
// *operation names the step: 30 scope, 32 encryption.
int core_scope_encrypt(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const unsigned char* data,
                       int32_t len, unsigned char** out, int32_t* out_len, int* operation);
// The reverse; an empty result fails. On failure *operation is 30 (scope) or crypt_operation.
int core_scope_decrypt(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const unsigned char* data,
                       int32_t len, unsigned char** out, int32_t* out_len, int* operation, int crypt_operation);

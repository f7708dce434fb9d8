// The user's client-certificate key, made ahead of the user session request.
//
// A login on a device without a usable stored client certificate sends a certificate request
// with its user session request, for a new RSA key of the gateway's size (2048 bits or more).
// Making that key takes from under 100 ms to about a second, more on a busy machine; made when
// the request is built, all of it lay between the user's last answer and the dashboard. So a
// key is started on a worker thread of its own when a login begins (its login id is submitted),
// while the user answers the challenges, and the request takes it; only a key not done yet by
// then is waited for.
//
// A key the login did not take (it used a stored certificate, or it ended first) is kept for the
// context's next login that needs one; a key of another size is dropped when the request comes.
// The context's end waits for the worker and frees the key (OpenSSL wipes its private parts).
//
// Threads: any; the worker touches nothing of the context.
#pragma once

#include <openssl/types.h>

typedef struct core_ctx_t core_ctx_t;

// A login begins: starts a key of the context's key size when the access server is enabled,
// unless one of that size is made or being made. Never waits for a running worker.
void core_mtls_key_ahead_start(core_ctx_t* ctx);

// The key made ahead, when it has `bits` bits: the caller's from now on (EVP_PKEY_free). Waits
// for a worker that is still making it. NULL when none was started, it failed or its size differs.
EVP_PKEY* core_mtls_key_ahead_take(core_ctx_t* ctx, int bits);

// The context ends: waits for the worker and frees what is left.
void core_mtls_key_ahead_release(core_ctx_t* ctx);

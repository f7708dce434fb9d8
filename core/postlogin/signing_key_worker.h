// The signing key's generation away from the loop thread. A 2048-bit RSA key takes hundreds of
// milliseconds; made on the loop thread it would hold back every other request of the session
// (the dashboard's first requests right after the login). A worker thread makes the key and its
// self-signed certificate from owned copies only, then queues the caller's continuation onto the
// loop thread, which takes the key if the generation is still the one the session waits for.
//
// One generation at a time per context. The end of the user's login drops the generation it
// started (its key is wiped, unseen); the context's release stops waiting for every worker and
// joins them, so no worker outlives the context it was started for.
//
// Threads: every function here runs on the loop thread, except the release (whatever thread
// releases the context). None may be called while holding the context's lock.
#pragma once

#include <string>

#include "core/context/request_path.h"

typedef struct core_ctx_t core_ctx_t;

// A generated key and certificate (PEM texts and the validity as ASN.1 time text). The private
// key is wiped when the record goes.
struct core_signing_key_t {
  int rc = 1;  // rsa_generate_key's result
  char* key_pem = nullptr;
  int key_len = 0;
  char* cert_pem = nullptr;
  int cert_len = 0;
  char* not_before = nullptr;
  char* not_after = nullptr;

  core_signing_key_t() = default;
  core_signing_key_t(const core_signing_key_t&) = delete;
  core_signing_key_t& operator=(const core_signing_key_t&) = delete;
  ~core_signing_key_t() { clear(); }
  void clear();
  // Takes other's texts over (other is left empty).
  void take(core_signing_key_t* other);
};

// True while a generation runs for the context (or its key waits for the continuation).
bool intern_signing_key_in_flight(core_ctx_t* ctx);

// Starts a generation of a key and certificate for the common name (bits, validity in days).
// `ready` runs on the loop thread with (ctx, token) once the key is made; it hands the token to
// intern_signing_key_take. The waiting work (a heap text or NULL) is held with the generation.
// 0 started (the work is held); 1 another generation runs; 26 no thread could be started. On
// failure the work stays the caller's.
int intern_signing_key_start(core_ctx_t* ctx, const std::string& common_name, int bits, int days,
                             core_queued_handler_fn ready, char* work);

// The continuation's first step: true when the token's generation is still the one the session
// waits for; its key and waiting work are handed over (the caller wipes them). False when the
// session it was made for is gone: nothing is handed over (the key was already wiped).
bool intern_signing_key_take(core_ctx_t* ctx, void* token, core_signing_key_t* out_key, char** out_work);

// The user's login ended: the running generation is dropped, with its waiting work.
void intern_signing_key_cancel(core_ctx_t* ctx);

// The context is released: every generation is dropped and every worker joined.
void intern_signing_key_release(core_ctx_t* ctx);

// Test seam: runs on the worker thread with phase 0 before the generation and phase 1 once the
// worker is done with the job (its continuation queued, or the key dropped). NULL: nothing. Lets a
// test hold a generation open for as long as it needs and know when the worker is through.
void intern_signing_key_set_test_hook(void (*hook)(int phase));

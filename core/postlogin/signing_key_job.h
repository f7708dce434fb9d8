// Making the user's signing key off the loop thread.
//
// A 2048-bit RSA key takes hundreds of milliseconds to make (more on a busy machine). Made on the
// loop thread it would hold every tunnel, the local proxy and every request of the session for
// that long, and the login's upload runs right when the user starts to use the session. So the
// key is made on a worker thread of its own, and the key is handed back to the loop thread as a
// core request, where the upload goes on.
//
// A job belongs to the login that started it. When that login ends (log-off, a reset login, the
// context's end) its jobs are dropped: a key that arrives afterwards is wiped and freed without
// touching the context, and the job's `drop` entry frees the caller's argument instead of `done`.
// The context's release waits for the workers still running, so none outlives the context (or
// the runtime it queues onto).
//
// Threads: start and the drops run on the loop thread (the release on whichever thread releases
// the context); `done` runs on the loop thread; `drop` on the loop thread or the worker.
#pragma once

#include <string>

typedef struct core_ctx_t core_ctx_t;

// A key and its self-signed certificate (PEM), with the certificate's validity as ASN.1 time text.
// The private key is wiped when the record goes.
struct core_signing_key_t {
  int result = 0;  // rsa_generate_key's result: 0, or the failure (the texts are then empty)
  std::string key_pem;
  std::string cert_pem;
  std::string not_before;
  std::string not_after;
  ~core_signing_key_t();
};

// Loop thread: the key arrived for a job that was not dropped. `key` stays the job's (it is wiped
// after the call); `arg` is the callee's from now on.
typedef void (*core_signing_key_done_fn)(core_ctx_t* ctx, const core_signing_key_t& key, void* arg);
// The job was dropped or its key could not be handed over: frees `arg`. No context is at hand.
typedef void (*core_signing_key_drop_fn)(void* arg);

// Loop thread. Starts making a key of `bits` bits for `days` days with the subject's common name.
// 0 started; otherwise no job runs and `arg` stays the caller's.
int core_start_signing_key_job(core_ctx_t* ctx, const std::string& common_name, int bits, int days,
                               core_signing_key_done_fn done, core_signing_key_drop_fn drop, void* arg);

// Drops every job of the context that has not handed its key over yet. Never waits.
void core_drop_signing_key_jobs(core_ctx_t* ctx);

// The context is released: drops its jobs and waits for their workers to end.
void core_release_signing_key_jobs(core_ctx_t* ctx);

// For tests: called on the worker thread with 0 just before it makes a key, and with 1 when it is
// done with it (handed over or dropped). NULL: nothing.
void core_set_signing_key_job_hook(void (*hook)(int stage));

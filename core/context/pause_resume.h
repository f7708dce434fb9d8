// Pause, resume and terminate: the public ends of a core context.
//
// Pause writes the whole context (its saved state, core/context/saved_state.h) into an encrypted
// blob that the host keeps, then, on the loop thread, stops the services and local proxy, reports
// the pause (status type 4) and destroys the context. Resume builds a new context and a new
// runtime from such a blob and, on the new loop thread, restarts the session's local proxy and
// services and reports the resume (status type 3). Terminate queues the invalidation of the
// application session (core/context/session_end.h); the context is destroyed before the host
// hears of the end (status type 2), also when the invalidation could not be sent.
//
// The blob is the Base64 text of the saved-state JSON encrypted with AES-256-CFB under the salted
// private key of mode 0 over the core's IV string, with that string as IV: the protection the
// context gives every secret it holds (base/crypto/protected_text.h). Only a core of the same
// version reads it back (46 otherwise).
#pragma once

#include "core/context/core_callbacks.h"
#include "core/context/core_context.h"

// Operation numbers of the packed errors (layer 1; API 3 pause, 4 resume, 2 terminate).
enum core_pause_resume_op_t {
  PR_OP_ARGUMENTS = 0,
  PR_OP_DECRYPT = 33,
  PR_OP_KEY = 35,
  PR_OP_CIPHER = 36,
  PR_OP_ENCRYPT = 37,
  PR_OP_ENCODE = 43,
  PR_OP_DECODE = 44,
  PR_OP_STATE = 45,
  PR_OP_READ_STATE = 46,
  PR_OP_OWN_PID = 55,
  PR_OP_RUNTIME = 9,
  PR_OP_LOCAL_PROXY = 16,
  PR_OP_AUTO_SERVICES = 17,
  PR_OP_RESUMED = 20,
  PR_OP_CHALLENGES = 70,
  PR_OP_QUEUE = 77,
};

enum core_pause_resume_error_t {
  PR_ERR_NO_BLOB = 55,
  PR_ERR_NO_RUNTIME = 141,
  PR_ERR_NO_OWN_PID_ENTRY = 294,
  PR_ERR_BAD_OWN_PID = 295,
};

// Caller's thread. Needs state 3 or 4 (31 in state 9, else 49; no context 48; no out places 27).
// Hands out a new blob (the host owns it) and its length, and queues the pause step; the context
// is then in state 5 and ends on the loop thread. Packed error (1, 3, operation, error).
int corePauseRuntime(core_ctx_t* ctx, char** out_blob, int* out_blob_len);
// The queued pause step (loop thread).
int handle_pause_runtime_que_req(core_ctx_t* ctx, void* unused);

// Caller's thread. Exactly one of the two callback tables. Builds the context, starts its runtime
// (returns once the loop thread runs) and queues the resume step; on success *out_ctx receives
// the context (state 2 until the step has run). On failure nothing is handed out and whatever
// was built is gone. Packed error (1, 4, operation, error): 27 no out place, 55 no blob, 29 no
// table, 372 both tables, 92 not a blob, 46 another core's blob, the saved state's errors.
int coreResumeRuntime(core_ctx_t** out_ctx, const char* blob, int blob_len, const core_callbacks_legacy_t* older,
                      const core_callbacks_t* newer, const core_proxy_settings_t* proxy, int log_level,
                      void* app_ctx);
// The queued resume step (loop thread).
int handle_resume_runtime_que_req(core_ctx_t* ctx, void* unused);

// Caller's thread. Needs state 3 or 4 (31 in state 9, else 49; no context 48). Tells the host's
// destroy-time-based-code entry and queues the termination; 0 when queued, else the packed error
// (1, 2, 0, the queue's error). The outcome is status type 2 after the context is gone.
int coreTerminate(core_ctx_t* ctx);
// The queued termination step: pending access logs, then the application session's invalidation.
int intern_handle_terminate_request(core_ctx_t* ctx, void* unused);

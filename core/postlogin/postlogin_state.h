// What the post-login services keep of one context between requests: the step-ups that wait for
// the user, the device-management cooling period, the signing certificate's upload and the work
// that waits on it, the identity-verification biometric in progress.
//
// The context holds the record behind its `postlogin` pointer and knows nothing of it: the record
// is made on first use and the services' lifecycle hooks reset it when the user's login ends and
// release it with the context. (The kept notification reply stays with the context: it travels in
// the context's saved state.) Read and change the fields under the context's lock, as every
// other field of the context (core/context/core_context.h).
#pragma once

#include <cstdint>

typedef struct core_ctx_t core_ctx_t;
struct core_stepup_auth_t;
struct core_signing_key_jobs_t;

struct core_postlogin_state_t {
  // ---- step-ups
  struct core_stepup_auth_t* stepup_auth;  // the authenticate-and-sign step-up, or NULL
  char* notification_stepup_uuid;          // the notification whose answer waits for a step-up
  char* notification_stepup_response;      // the answer that waits
  int32_t notification_stepup_level;       // its auth level (0: none)
  int32_t stepup_flags;
  int32_t signing_flags;

  // ---- device management
  int32_t dm_cooling_status;               // cooling period status (100 at rest, 146 active)
  int64_t dm_cooling_end_time;             // its end, milliseconds since 1970 (0: none)
  char* dm_message;                        // its message

  // ---- signing certificate
  int32_t cert_upload_retries;
  int32_t cert_upload_state;
  char** dsig_waiting_work;                // answers made while an upload runs: sent when it ends
  bool login_key_upload_pending;           // the login's upload waits for its timer
  struct core_signing_key_jobs_t* signing_key_jobs;  // keys being made (signing_key_job.h), or NULL

  // ---- identity verification
  int32_t idv_biometric_in_progress;
};

// The context's post-login record, made with its start values on first use (the caller may or may
// not hold the context's lock). Never NULL for a context: like the text copies around its uses, a
// failed allocation of it is not survived.
core_postlogin_state_t* core_postlogin_state(core_ctx_t* ctx);

// Drops the notification answer that waits for a step-up (its uuid, answer and level). Takes the
// context's lock.
void core_postlogin_drop_notification_stepup(core_ctx_t* ctx);

// Registers the services' lifecycle hooks (reset at the end of a login, release with the context,
// the certificate upload after a login) and what the challenge engine calls of them
// (core/challenge/postlogin_calls.h). Install the engine first (core_challenge_install). Safe to
// call more than once.
void core_postlogin_install(void);
// The second half of the above (core/postlogin/engine_calls.cpp).
void core_postlogin_register_engine_calls(void);

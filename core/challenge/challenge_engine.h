// What the core context, its sessions and its records use of the authentication and challenge
// engine: the status handler, the challenge model (challenge_model.h), the engine's registration
// with the context, the SIM-binding records and the user-data helpers.
//
// The process-wide values
// gTerminateError, eInternChlngAuthType and the custom error text live in
// base/errors/error_state.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/challenge/challenge_model.h"
#include "core/context/status_payload.h"
#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct vunt_channel_s vunt_channel_t;

// The status handler installed as the context's status_cb with the newer callback table.
// Senders keep the record and its payload, with one exception: a log-off report (type 9) that
// carries an error ends the context here, and its payload is released here too.
int VuntStatusUpdate_cb_ex(core_status_t_ status);

// The record of a task that the status handler queues (the restart at the initial challenge, the
// session's termination, the update prompt). Its first four members are those of
// core_reset_record_t (challenge_dispatcher.h), so the restart step takes it as it is. The task
// function frees it with core_free_flow_task.
typedef struct core_flow_task_t {
  int32_t error;          // packed error word
  int32_t restart_flag;   // 1: restart at the initial challenge with the error
  char* cred_name;        // credential name of an update step, or NULL
  core_status_t_* status; // a copy of the report (contexts, type); its payload a
                          // core_status_payload_t holding message, status code, is-update flag and
                          // is-AD-user value; or NULL
  int32_t cred_kind;      // credential kind of an update step
} core_flow_task_t;
void core_free_flow_task(core_flow_task_t** task);

// Final report of a login: turns the context's login_response into a status of type 6 without
// challenges and hands it to the status handler, which completes the login.
int intern_send_userloggedin_response(core_ctx_t* ctx);

// The host's session-terminated entry while a termination after a device-authenticator change
// is under way (set by whoever starts that termination; read and cleared by the status handler).
extern std::atomic<pfnSessionTerminated_t> gPfnSessionTerminated;

// Encrypts the user data for the gateway with the user's secret and replaces the text.
int encryptUserData(core_ctx_t* ctx, char** user_data);
// Sets the user's remaining time-based-code attempts back to the default count.
void ResetTOTPAttempts(pfnFetchData_t fetch, pfnStoreData_t store, void* app_ctx, const char* app_uuid,
                       const char* primary_user_id);
// Registers the time-based-code seed with the gateway; takes ownership of the protected text.
void validate_seed(core_ctx_t* ctx, char* protected_config);

// SIM-binding marker and token records: operation 1 clears, 0 reads, 2 stores.
int intern_check_if_simbinding_exists(core_ctx_t* ctx, int operation, const char* login_id, int* out);
int intern_manage_simbinding_token(core_ctx_t* ctx, int operation, const char* login_id, char** place);
void intern_reset_simbinding_state(core_ctx_t* ctx);
void intern_clear_simbinding_context(core_ctx_t* ctx);

// Registers the engine with the context: the body handlers of its body-only APIs and the reset of
// the login flow on an invalid user state. Process-wide and idempotent; whoever starts the core
// (the interface layer, a test's fixture) calls it before the first request.
void core_challenge_install(void);

// The generic reply handlers (handle_response_cb, handle_cleanup_cb, va_discard_resp_cleaner_cb)
// belong to the context's request path: core/context/reply_path.h.

// Operations of the engine's other flows that the challenge model and the dispatcher call: the
// challenge submission, the credential update and the auth-flow reset, the local device
// authentication prompt, SIM binding and the attempt counters. Call them without holding the
// context's lock.
#pragma once

#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;

// ---- challenge submission ---------------------------------------------------------------------

// Sends the answered batch (an object whose "chlng" holds the answers). engine_flag 1: the batch
// comes from the engine's own records ("pass" answers already protected). Packed error of
// API 34; 0 when the request was queued.
int coreCheckChallengeEx(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json,
                         int engine_flag);

// ---- credential update and auth-flow reset ----------------------------------------------------

// Sends the answered credential-update challenges. Packed error of API 35; 0 when queued.
int coreUpdateChallengeEx(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json,
                          int responses_stored);
// Builds and queues the user auth-flow reset request of the given type (0 to 6). 48, 258, 138,
// 26, 245 or 0.
int core_request_user_auth_flow_reset(core_ctx_t* ctx, int reset_type);
// Queued reset task of the public flow functions (record: their task, freed here). On a failure
// the host is taken back to the initial challenge with the error.
int intern_handle_user_auth_flow_reset_request(core_ctx_t* ctx, void* record);
// Asks the gateway for the credentials the user may update (API 38; reply: status type 8).
// Packed error or 0.
int coreGetAllChallenges(core_ctx_t* ctx, const char* user_id, int user_id_len);
// The get-all-challenges reply (status type 8).
int HandleGetAllChallengesResponse(core_status_t_ status);
// Queued update step (record: core_flow_task_t, freed here). Plain error number.
int intern_handle_udpate_chlng(core_ctx_t* ctx, void* record);
// Queued log-off of the session user (record ignored). 0.
int intern_do_logoff_async(core_ctx_t* ctx, void* record);
// Stores a new credential in the update batch and sends it. Packed error or 0.
int core_update_auth_cred(core_ctx_t* ctx, int kind, const char* text, chlng_resp_t_** pairs, int authenticator,
                          int status, int api);

// ---- local device authentication ----------------------------------------------------------------

// Raises the consent prompt or the local-authentication prompt of an authenticator kind for the
// password challenge. response is the challenge's result-and-challenge object; status_source
// gives the status code and message handed to the host (every caller passes the response
// object). error is the packed error shown with the prompt.
int intern_handle_user_and_lda_prompt(core_ctx_t* ctx, int op_mode, int lda_type, int attempts_left,
                                      core_challenge_response_t* response, core_challenge_response_t* status_source,
                                      int error);

// Registers the first enabled local authenticator while a login completes. 0 when the
// registration flow took over the login, else 461, 462, 463 or the capability query's error.
int intern_handle_auto_lda_registration(core_ctx_t* ctx, int op_mode);
// Re-stores every enabled authenticator record after the login password changed.
int internUpdateLdaAuthData(core_ctx_t* ctx);
// The host's result of a local-authentication prompt. Packed error or 0.
int SetBioLocalAuthStatus(core_ctx_t* ctx, int status, const char* data, int lda_type, int op_mode);
// The password answer of the device-authentication management step-up. Packed error or 0.
int internHandleAuthResponseForManageLDAAuth(core_ctx_t* ctx, const char* password);

// ---- time-based codes and one-time passwords ----------------------------------------------------

// Re-encrypts the stored time-based-code configuration under a new secret. 0 or the error.
int intern_udpate_totp_config_to_local_storage_ex(core_ctx_t* ctx, int previous_kind, const char* previous_secret,
                                                   const char* new_secret);
// Validates a one-time password of the SIM-binding flow (SIM-binding states 2 and 5 only). Packed
// error of API 91, or 0 when the validation was queued.
int intern_validate_otp(core_ctx_t* ctx, int reserved, const char* code);

// ---- SIM binding ----------------------------------------------------------------------------------

// The check at the "checkuser" challenge. *out_outcome: 0 no SIM binding, 1 binding needed,
// 2 an existing binding is being read. 48, 381, 27, 434, 435, 814, or the record's error.
int intern_check_for_simbinding(core_ctx_t* ctx, int* out_outcome, char** stored_users, const char* last_user,
                                int sdk_chlng_mode);
// Starts (kind 106) or continues (kind 23) a SIM binding.
void intern_initiate_simbinding(core_ctx_t* ctx, int kind, int reserved, int status, const char* message,
                                int error);
// Continues the login of a user whose SIM binding exists: asks the host for the device's SIMs.
// 48, 27, 381, 434, 814 or 0.
int intern_fetch_sim_details_for_user(core_ctx_t* ctx, const char* user_id);
// Reports a cancelled SIM binding as a security event of the "SIM_BINDING" use case; its reply
// starts the binding again or resumes the login (when it cannot be sent, the SIM-binding fallback
// decides).
void intern_log_simbinding_siem_event(core_ctx_t* ctx, const char* event_id, const char* event_log);
// The name of a SIM-binding state 0 to 9 ("Sim Binding disabled", ...; the cancellation event's
// text); "" for any other value.
const char* core_sim_binding_state_name(int state);

// ---- attempt counters -----------------------------------------------------------------------------

// Writes a counter record (decimal text, protected, class 0) through the store entry; the store
// entry's answer.
int UpdateTOTPAttempts(pfnStoreData_t store, void* app_ctx, const char* record_key, int count);

// The challenge dispatcher: walks the current challenge batch one challenge at a time, answers
// what the core may answer itself and hands every other challenge to the host through one entry
// of the callback table; stores the host's answers, moves on, steps back, and restarts the flow at
// the session's initial challenge after an error.
//
// Threads: HandleChallenge and the queued steps run on the loop thread; the answer setter
// (core_update_challenge_response) and coreResetChallenge run on the caller's thread. Every
// access to the context happens under its lock, and no lock is held while the host is called:
// the host receives copies (the challenge, the result object, the user id), so an answer given
// from another thread while a callback runs cannot change what the callback reads.
//
// Results are plain core error numbers unless a function says "packed".
#pragma once

#include <cstdint>

#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct core_challenge_t core_challenge_t;
typedef struct core_device_auth_detail_t core_device_auth_detail_t;

// Error numbers of the dispatcher.
enum core_dispatcher_error_t {
  CORE_DSP_ERR_NO_CALLBACK = 29,
  CORE_DSP_ERR_NOT_PRIMARY = 61,
  CORE_DSP_ERR_NO_RESPONSE_JSON = 63,
  CORE_DSP_ERR_NO_INIT_CHLNG = 64,
  CORE_DSP_ERR_FINGERPRINT_UNUSABLE = 374,
  CORE_DSP_ERR_FACE_UNUSABLE = 375,
  CORE_DSP_ERR_PATTERN_UNUSABLE = 376,
  CORE_DSP_ERR_CONFLICTING_CONFIG = 377,
  CORE_DSP_ERR_NO_CUSTOM_CALLBACK = 378,
  CORE_DSP_ERR_WRONG_TYPE = 379,
  CORE_DSP_ERR_NO_CURRENT_CHALLENGE = 381,
  CORE_DSP_ERR_BAD_START_BATCH = 416,
  CORE_DSP_ERR_NO_SELFIE_CALLBACK = 432,
  CORE_DSP_ERR_SIM_BINDING_DISABLED = 435,
  CORE_DSP_ERR_CUSTOM_NOT_JSON = 437,
  CORE_DSP_ERR_NO_DEVICE_AUTHENTICATORS = 455,
  CORE_DSP_ERR_NO_IDV_OPTIN_CALLBACK = 476,
  CORE_DSP_ERR_NO_IDV_KYC_CALLBACK = 478,
  CORE_DSP_ERR_NO_IDV_DOCSCAN_CALLBACK = 484,
  CORE_DSP_ERR_NO_IDV_SELFIE_CALLBACK = 485,
  CORE_DSP_ERR_NO_IDV_CONFIRM_CALLBACK = 486,
  CORE_DSP_ERR_NO_IDV_TEMPLATE_CALLBACK = 492,
  CORE_DSP_ERR_NO_DEVICE_AUTHENTICATOR = 807,
  CORE_DSP_ERR_DEVICE_AUTH_FALLBACK = 808,
  CORE_DSP_ERR_NO_SECURE_STORAGE = 810,
};

// Operation numbers of the dispatcher's packed errors.
enum core_dispatcher_operation_t {
  CORE_DSP_OP_SECURE_ENCRYPT = 32,
  CORE_DSP_OP_RESET_PARSE = 70,
  CORE_DSP_OP_QUEUE = 77,
  CORE_DSP_OP_POLICY_ENCRYPT = 91,
  CORE_DSP_OP_POLICY_DECRYPT = 92,
  CORE_DSP_OP_BATCH_PARSE = 116,
  CORE_DSP_OP_AUTH_FLOW_RESET = 123,
  CORE_DSP_OP_DEVICE_AUTH = 131,
  CORE_DSP_OP_SIM_BINDING = 141,
};

// SDK challenge modes ("SDK_CHLNG_MODE").
enum { CORE_SDK_CHLNG_MODE_NONE = 0, CORE_SDK_CHLNG_MODE_AUTO = 1, CORE_SDK_CHLNG_MODE_SEMIAUTO = 2 };

// Candidate authenticator tables handed to the host's capability check: 16 name slots each,
// NULL after the fourth name. gLDA_AUTH_Ex serves passwordless users.
extern const char* const gLDA_AUTH[16];
extern const char* const gLDA_AUTH_Ex[16];

// The record queued for core_reset_to_init_challenge; allocated by the sender (calloc), freed by
// the handler with everything it holds.
typedef struct core_reset_record_t {
  int error;                // packed error reported with the initial challenge
  int restart_flag;         // copied to restarted_flow
  char* text;               // optional, freed
  core_status_t_* status;   // optional; its payload (core_status_payload_t) is freed with it
} core_reset_record_t;

// The record queued for intern_handle_init_challenge.
typedef struct core_init_chlng_record_t {
  int error;  // packed error
} core_init_chlng_record_t;

// ---- the walk ---------------------------------------------------------------------------------

// Hands the challenge at current_chlng_index to the host (building the batch from response_json
// first when there is none). status: the status record of the reply that produced the batch, or
// NULL; error: the packed error of the previous step, shown with the challenge; init_flag 1 for
// the first challenge of a session; offer_choice 1 when the batch is fresh from the gateway;
// chosen: "Password" or "DeviceLDA" from the authentication-options answer, or NULL. Loop
// thread. A result of 416 may mean that the context is gone (start-up failure reported through
// pfnInitFailure): the caller must not use it then.
int HandleChallenge(core_ctx_t* ctx, core_status_t_* status, int error, int init_flag, int offer_choice,
                    const char* chosen);
// Queued step: record is a heap text (the login id to submit with), freed here.
int HandleNextChallenge(core_ctx_t* ctx, void* record);
// Queued step: steps back to the previous challenge (record unused).
int HandlePreviousChallenge(core_ctx_t* ctx, void* record);
// Restarts at the session's initial challenge with the error.
int core_handle_init_challenge(core_ctx_t* ctx, core_status_t_* status, int error, int restart_flag);
// Queued step around core_handle_init_challenge; record is a core_reset_record_t or NULL.
int core_reset_to_init_challenge(core_ctx_t* ctx, void* record);
// Queued step: core_handle_init_challenge (ctx, NULL, record's error, 1); record is a
// core_init_chlng_record_t, freed here.
int intern_handle_init_challenge(core_ctx_t* ctx, void* record);
// Hands the current challenge on with a status of 100. Nothing calls it.
int DummyHandleChallengeHandler(core_ctx_t* ctx);

// ---- answers ------------------------------------------------------------------------------------

// Stores the answer of the current challenge (type must be current_chlng_type) and queues the
// next step. answer: the answer text, or NULL when pairs are given (secret questions); kind: the
// authenticator kind of a password answer. Packed error of API 60, or 0. Caller's thread.
int core_update_challenge_response(core_ctx_t* ctx, int type, const char* answer, chlng_resp_t_** pairs, int kind);

// Public API 40: re-reads the session's initial challenge into the context. Packed error or 0.
int coreResetChallenge(core_ctx_t* ctx);

// ---- settings and the device's authenticators ----------------------------------------------------

// Reads the challenge's settings into the context; outputs the sdk-handles flag and the mode.
int core_get_sdk_cis_details(core_ctx_t* ctx, core_challenge_t* challenge, int* out_handles, int* out_mode);
// Asks the host which authenticators the device supports and builds the list of them (kind and
// registered flag). *out_list: a heap block ended by kind 0 (see device_auth.h), or NULL when no
// authenticator but the password is supported. 48, 29, 455 (operation 131 in *out_operation).
int internGetSupportedDeviceAuthDetails(core_ctx_t* ctx, core_device_auth_detail_t** out_list, int* out_count,
                                        uint16_t* out_operation, int check_flag);
// Reads an identity-verification opt-in answer ({"opt_in": true or "true"}). 27, 133 or 0.
int intern_parse_idv_optin_consent_chlng(const char* text, int* out_opt_in);

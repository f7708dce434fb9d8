// Local device authentication: answering the password challenge with an authenticator of the
// device (fingerprint, face recognition, a drawn pattern, or the device authenticator of
// passwordless users), the consent and authenticator prompts, the fall-back to the pattern or
// the password, and the registration and management of the authenticators.
//
// The core never touches the authenticators: it asks the host to run one (pfnGetLdaAuth,
// pfnGetUserConsentForLda) and receives the outcome through SetBioLocalAuthStatus and
// SetPatternAuthStatus. Behind each authenticator stands a secret the core keeps in a per-user
// record: the user's password-challenge answer (protected and sealed again for the record), or a
// random token for the passwordless device authenticator.
//
// Host statuses: 0 success, 1 the authenticator rejected the user, anything else a host error
// given as a short code (89, 92, 95 the user cancelled; 494 the user declined consent).
//
// Public functions return packed error words (layer 1) unless a function says otherwise; the
// engine functions return plain error numbers. Call them without holding the context's lock.
#pragma once

#include <cstdint>

#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct vunt_channel_s vunt_channel_t;
typedef struct core_device_auth_detail_t core_device_auth_detail_t;

enum core_lda_error_t {
  LDA_ERR_ARGS = 27,
  LDA_ERR_NO_CONTEXT = 48,
  LDA_ERR_NOT_LOGGED_IN = 61,
  LDA_ERR_NO_RECORD = 62,
  LDA_ERR_PATTERN_MISMATCH = 125,
  LDA_ERR_JSON_OBJECT = 131,
  LDA_ERR_NOT_JSON = 133,
  LDA_ERR_PATTERN_NOT_LOGGED_IN = 195,
  LDA_ERR_DECLINED = 217,
  LDA_ERR_NO_FALLBACK_CHALLENGE = 253,
  LDA_ERR_NOT_PATTERN_UPDATE = 379,
  LDA_ERR_KEY_STORE = 389,
  LDA_ERR_SET_CREDENTIAL_FAILED = 391,
  LDA_ERR_REJECTED = 402,
  LDA_ERR_OP_MODE = 419,
  LDA_ERR_NO_SECRET = 450,
  LDA_ERR_NOT_MANAGEABLE = 453,
  LDA_ERR_NONE_ON_DEVICE = 461,
  LDA_ERR_NOT_SUPPORTED = 462,
  LDA_ERR_NO_SAVED_CHALLENGE = 463,
  LDA_ERR_ATTEMPTS_EXHAUSTED = 464,
  LDA_ERR_SAME_STATE = 465,
  LDA_ERR_OTHER_KIND = 466,
  LDA_ERR_NO_RECORD_NAME = 467,
  LDA_ERR_LOCKED = 469,
  LDA_ERR_WRONG_PASSWORD = 470,
  LDA_ERR_SAME_PATTERN = 479,
  LDA_ERR_NOT_AVAILABLE = 497,
  LDA_ERR_NO_DEVICE_AUTHENTICATOR = 807,
  LDA_ERR_TOGGLING_FORBIDDEN = 809,
  LDA_ERR_NO_PASSWORD = 811,
};

// Operation modes of this part beyond e_core_challenge_op_t: registering an authenticator from
// the management after its step-up.
enum { CORE_CHLNG_OP_LDA_REGISTER = 16 };

// Host statuses with a meaning of their own.
enum { LDA_STATUS_OK = 0, LDA_STATUS_REJECTED = 1, LDA_STATUS_DECLINED = 494 };

// Actions of UpdateLDARegistrationWithServer.
enum { LDA_ACTION_ADD = 1, LDA_ACTION_DELETE = 2 };

// ---- the host's results (API 60) --------------------------------------------------------------------

// The host's result of an authenticator prompt. data: optional, only for the identity-verification
// biometric. 0 when the answer was accepted or handed on; else the error reported (a packed word,
// or the host's own status when the failure was the host's).
int SetBioLocalAuthStatus(core_ctx_t* ctx, int status, const char* data, int lda_type, int op_mode);
int SetBioLocalAuthStatusEx(core_ctx_t* ctx, int status, const char* data, int lda_type, int op_mode);
// The host's result of a pattern prompt, with the drawn pattern.
int SetPatternAuthStatus(core_ctx_t* ctx, int status, const char* pattern, int op_mode);

// ---- prompts and fall-back (plain errors) --------------------------------------------------------------

// Raises the consent prompt when it is due, else the authenticator prompt.
int intern_handle_user_and_lda_prompt(core_ctx_t* ctx, int op_mode, int lda_type, int attempts_left,
                                      core_challenge_response_t* response, core_challenge_response_t* status_source,
                                      int error);
// Offers the pattern or the password after a failed authenticator. 0 when the challenge was
// handed on; else 253, 461, 462, 811 or the error of the step-up request.
int internAttemptLDAFallback(core_ctx_t* ctx, int status, int lda_type, int op_mode);

// ---- registration and management ------------------------------------------------------------------------

// Public (API 78): enables (1) or disables (0) an authenticator after login; the outcome arrives
// through pfnDeviceAuthManagementStatusEx.
int ManageDeviceAuthenticationModes(core_ctx_t* ctx, int op_mode, int lda_type);
// Public (API 77): rebuilds the context's list of the device's authenticators and hands out the
// context's own list (the caller reads it and does not free it; the next call replaces it).
int GetDeviceAuthenticationDetails(core_ctx_t* ctx, core_device_auth_detail_t** out);
// Public (API 88): changes the pattern within the credential-update flow.
int UpdatePattern(core_ctx_t* ctx, int status, const char* current_pattern, const char* new_pattern, int op_mode);

// Chooses an authenticator and raises its prompt to register it. 0, 461, 462, 463 or the
// capability query's error.
int intern_handle_auto_lda_registration(core_ctx_t* ctx, int op_mode);
// Sends the registration (LDA_ACTION_ADD, with the plain token) or deregistration
// (LDA_ACTION_DELETE) of the device authenticator to the gateway. The outcome is reported.
void UpdateLDARegistrationWithServer(core_ctx_t* ctx, int action, const char* lda_token, int op_mode);
// Finishes enabling or disabling an authenticator after its prompt; the error reported.
int core_authorize_lda_management(core_ctx_t* ctx, const char* pattern, int status, int lda_type);
// The password answer of the management step-up. Packed error (API 78, operation 129).
int internHandleAuthResponseForManageLDAAuth(core_ctx_t* ctx, const char* password);
// Re-stores every enabled authenticator record after the login secret changed.
int internUpdateLdaAuthData(core_ctx_t* ctx);

// ---- queued steps and handlers (loop thread) -------------------------------------------------------------

int HandleAuthChallengeForManageLDAAuth(core_ctx_t* ctx, void* record);
// record: lda_stepup_validation_t.
int internHandleStepupAuthValidationForManageLDAAuth(core_ctx_t* ctx, void* record);
typedef struct lda_stepup_validation_t {
  int32_t failed;  // 1 when the step-up password was wrong
} lda_stepup_validation_t;
int handle_update_lda_auth_registration_with_server_resp_cb(vunt_channel_t* channel, void* record);
int handle_update_lda_auth_registration_with_server_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// ---- shared by the files of this part ----------------------------------------------------------------------

// The record name of an authenticator kind (1 "FingerPrint", 2 "FaceRecognition", 3 "Pattern");
// NULL for every other kind.
const char* lda_record_name(int kind);
// Sets the enabled flag of the kind's entry in the context's list (nothing when it has none).
void lda_set_enabled(core_ctx_t* ctx, int kind, int enabled);
// Tells the host how a management operation ended (pfnDeviceAuthManagementStatusEx).
void lda_report_management(core_ctx_t* ctx, int lda_op_mode, int lda_type, core_request_status_t* request_status,
                           int error);
// Queues the logged-in report of a login whose completion waited for a registration.
void lda_queue_logged_in_report(core_ctx_t* ctx);

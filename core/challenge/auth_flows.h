// The public functions with which the host leaves the plain answer path before login (forgot
// password, reset of a blocked account, resend of a code, fall-back to the activation of a new
// device, the previous challenge, a restart) and changes a credential after login (the updatable
// credentials, the update of one of them, the password update).
//
// Each runs on the caller's thread: it checks its arguments and the context's state, prepares
// the context and queues the work onto the loop thread; the result is a packed error word
// (layer 1), 0 when the work was queued. The outcome reaches the host through its challenge
// entries and pfnCredsAvailableForUpdation / pfnUpdateCredsResponse. The internal steps are in
// engine_flows.h. Call them without holding the context's lock.
#pragma once

typedef struct core_ctx_t core_ctx_t;

// Error numbers of the flows.
enum core_flow_error_t {
  CORE_FLOW_ERR_NO_MEMORY = 26,
  CORE_FLOW_ERR_ARGS = 27,
  CORE_FLOW_ERR_TIMED_OUT = 31,
  CORE_FLOW_ERR_NO_CONTEXT = 48,
  CORE_FLOW_ERR_STATE = 61,
  CORE_FLOW_ERR_NO_RECORD = 62,
  CORE_FLOW_ERR_NO_UPDATE_REPLY = 63,
  CORE_FLOW_ERR_NO_INIT_CHLNG = 64,
  CORE_FLOW_ERR_WRONG_PASSWORD = 125,
  CORE_FLOW_ERR_JSON_OBJECT = 131,
  CORE_FLOW_ERR_NOT_JSON = 138,
  CORE_FLOW_ERR_NOT_LOGGED_IN = 195,
  CORE_FLOW_ERR_NO_TEXT = 245,
  CORE_FLOW_ERR_NO_CHLNG = 253,
  CORE_FLOW_ERR_OTHER_USER = 258,
  CORE_FLOW_ERR_NOT_ASKED = 379,
  CORE_FLOW_ERR_WRONG_CHALLENGE = 381,
  CORE_FLOW_ERR_NO_UPDATE_CHALLENGE = 382,
  CORE_FLOW_ERR_NO_UPDATE_BATCH = 414,
  CORE_FLOW_ERR_OP_MODE = 419,
  CORE_FLOW_ERR_UNKNOWN_CREDENTIAL = 420,
  CORE_FLOW_ERR_NO_PASSWORD = 450,
  CORE_FLOW_ERR_NO_CREDENTIAL_CHALLENGE = 477,
  CORE_FLOW_ERR_SAME_PASSWORD = 479,
};

// Operation numbers of their packed errors.
enum core_flow_operation_t {
  CORE_FLOW_OP_PARSE = 6,
  CORE_FLOW_OP_DIGEST = 42,
  CORE_FLOW_OP_ENCRYPT_USER_DATA = 68,
  CORE_FLOW_OP_QUEUE = 77,
  CORE_FLOW_OP_PROTECT = 91,
  CORE_FLOW_OP_STORE_CREDENTIAL = 114,
  CORE_FLOW_OP_RESET_AUTH_STATE = 115,
  CORE_FLOW_OP_PREVIOUS = 117,
  CORE_FLOW_OP_UPDATE_PASSWORD = 120,
  CORE_FLOW_OP_AUTH_FLOW_RESET = 123,
  CORE_FLOW_OP_UPDATE_SECQA = 125,
  CORE_FLOW_OP_FORGOT_PASSWORD = 126,
  CORE_FLOW_OP_RESET_BLOCKED = 133,
};

// ---- before login ----------------------------------------------------------------------------

// The activation of a new device instead of a verification from another device (API 69).
int FallbackNewDeviceActivationFlow(core_ctx_t* ctx);
// The forgot-password flow for a login id (API 42); the login id may differ from the held one
// only in letter case.
int ForgotPasswordByUserID(core_ctx_t* ctx, const char* login_id);
// The forgot-password flow at the password challenge (API 42, operation 126).
int ForgotPassword(core_ctx_t* ctx);
// The unblock flow of the blocked user, at the login-id challenge (API 79, operation 133).
int ResetBlockedUserAccount(core_ctx_t* ctx);
// A new activation code (at an activation-code challenge) or a new access code (at a one-time
// code challenge) (API 74).
int ResendActivationCode(core_ctx_t* ctx);
// Before login: the flow starts again at the initial challenge (a SIM-binding registration under
// way is only reported as cancelled). After login: logs off a user who was asked for a new
// password because the old one expired. API 40, operation 115.
int ResetSDKAuthState(core_ctx_t* ctx);
// Steps back to the previous challenge of the flow (API 40, operation 117).
int GoToPreviousAuthChallenge(core_ctx_t* ctx);

// ---- after login -----------------------------------------------------------------------------

// Starts the update of one credential the host was offered: "Password", "Pattern" or "SecQA"
// (any letter case) (API 35).
int InitiateUpdateFlowForCredential(core_ctx_t* ctx, const char* credential_name);
// The new password, with the current one, once the host was asked for it in mode 2 (update) or
// 4 (update on expiry) (API 75).
int UpdatePassword(core_ctx_t* ctx, const char* current_password, const char* new_password, int op_mode);
// The older entry of the update-credentials request: coreUpdateChallengeEx with the responses in
// clear.
int coreUpdateChallenge(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json);

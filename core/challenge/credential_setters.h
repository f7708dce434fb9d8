// The public core functions with which the host answers the challenge the dispatcher handed to it
// (login id, password, codes, device name, secret answers, choices, consent, custom answers), the
// password-policy validator and the salted answer digest.
//
// Every setter runs on the caller's thread, checks its arguments against the context, stores the
// answer (through core_update_challenge_response) and queues the next step onto the loop thread.
// Results are packed error words (layer 1) unless a function says otherwise. Call them without
// holding the context's lock.
#pragma once

#include <cstdint>

#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;

// Error numbers of the setters and the policy validator.
enum core_setter_error_t {
  CORE_SET_ERR_ARGS = 27,
  CORE_SET_ERR_NO_CONTEXT = 48,
  CORE_SET_ERR_STATE = 61,
  CORE_SET_ERR_NO_RECORD = 62,
  CORE_SET_ERR_TEXT_DECODE = 124,
  CORE_SET_ERR_NO_TEXT = 125,
  CORE_SET_ERR_JSON_OBJECT = 131,
  CORE_SET_ERR_CUSTOM_ANSWER = 245,
  CORE_SET_ERR_STEPUP_LEVEL = 256,
  CORE_SET_ERR_NO_CHOICE = 285,
  CORE_SET_ERR_WRONG_CHALLENGE = 379,
  CORE_SET_ERR_NOT_OFFERED = 380,
  CORE_SET_ERR_NO_CURRENT_CHALLENGE = 381,
  CORE_SET_ERR_NOT_FOR_UPDATE = 387,
  CORE_SET_ERR_NO_OPTIONS = 388,
  CORE_SET_ERR_OP_MODE = 419,
  CORE_SET_ERR_POLICY = 427,
  CORE_SET_ERR_POLICY_JSON = 429,
  CORE_SET_ERR_OTHER_CHALLENGE = 438,
};

// ---- answers to the current challenge --------------------------------------------------------------

int SetUser(core_ctx_t* ctx, const char* login_id);
// An activation code (actcode) or a one-time code (otp); the activation code is also kept
// (protected) to open the user data of the reply.
int SetActivationCode(core_ctx_t* ctx, const char* code);
int SetDeviceName(core_ctx_t* ctx, const char* name);
int SetEmailAccessCode(core_ctx_t* ctx, const char* code);
// Mode 23 hands the code to the one-time-password validation instead.
int SetSMSAccessCode(core_ctx_t* ctx, const char* code, int op_mode);
int SetWhatsappAccessCode(core_ctx_t* ctx, const char* code);
int SetMobileAccessCode(core_ctx_t* ctx, const char* code);
int AddDeviceUsingVerifyAuth(core_ctx_t* ctx, const char* answer);
int SetUserBiometric(core_ctx_t* ctx, const char* template_data, int op_mode);
// Modes 0 and 1 answer the password challenge (1 and 14 check the password policy first); the
// modes of post-login uses go to their flows. 419 for a mode it does not serve.
int SetPassword(core_ctx_t* ctx, const char* password, int op_mode);
// pairs: NULL-terminated {question, answer} list. Modes 0 and 1 answer, mode 2 updates.
int SetSecretQuestionAnswer(core_ctx_t* ctx, chlng_resp_t_** pairs, int op_mode);

// ---- choices, consent, custom answers ----------------------------------------------------------------

int ActivateUsing(core_ctx_t* ctx, const char* choice);
int AuthenticateUsing(core_ctx_t* ctx, const char* option, int op_mode);
int SetUserConsentForLDA(core_ctx_t* ctx, int consent, int op_mode, int lda_type);
int SubmitCustomChallengeResponse(core_ctx_t* ctx, const char* json);

// Queued continuations (loop thread); each frees its record.
int handle_queued_activate_using(core_ctx_t* ctx, void* record);
int handle_queued_authenticate_using(core_ctx_t* ctx, void* record);

// ---- password policy and digests ---------------------------------------------------------------------

// Plain error number: 0 valid (or nothing to validate), 27 no password, 427 not satisfied, 429
// the policy is not JSON (*out_operation 6). When validation ran and the policy has a non-empty
// "msg", *out_message receives a copy (the caller frees it), whether the password passed or not.
// ctx is optional (the server-policy switch and the user id come from it).
int core_validate_password_policy(core_ctx_t* ctx, const char* policy_json, const char* password,
                                  uint16_t* out_operation, char** out_message);

// The salted digest chain: w = text; for each known digest name w = digest(w || salt); Base64 of
// the result (of the text itself when no name is known). digest_names is NULL-terminated; the
// salt is Base64 (a salt that does not decode is left out). 0, 125 no text, 27 no output, 124 the
// Base64 encoding failed, or the digest layer's error.
int getPswdDigest(const char* text, const char* const* digest_names, const char* salt_base64, char** out_digest,
                  int32_t* out_len);

// 1 when the text holds a run of one character (any letter case) longer than count, else 0.
int check_repetition(const char* text, int count);

// "IDVServerBiometric" (1), "Password" (2), "DeviceLDA" (3), "NONE" otherwise. Not a copy.
const char* intern_get_step_up_auth_cred_name_from_enum(int authenticator);
// The name of the context's authenticated-with kind (not a copy), or NULL.
const char* intern_get_authenticated_with_cred_name(core_ctx_t* ctx);

// The challenge submission (API 34), the forgot-password request (API 42) and the user data: the
// user's key information that the gateway keeps closed under a secret of the user.
//
// coreCheckChallengeEx is declared in engine_flows.h and encryptUserData in challenge_engine.h.
// Call these functions without holding the context's lock.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <string>

typedef struct core_ctx_t core_ctx_t;

// Error numbers of the submission and the user data.
enum core_submit_error_t {
  CORE_SUB_ERR_NO_MEMORY = 26,
  CORE_SUB_ERR_ARGS = 27,
  CORE_SUB_ERR_TIMED_OUT = 31,
  CORE_SUB_ERR_NO_CONTEXT = 48,
  CORE_SUB_ERR_STATE = 61,
  CORE_SUB_ERR_NO_RESPONSE_JSON = 63,
  CORE_SUB_ERR_BASE64 = 92,
  CORE_SUB_ERR_BASE64_ENCODE = 93,
  CORE_SUB_ERR_NOT_JSON = 138,
  CORE_SUB_ERR_NO_TEXT = 245,
  CORE_SUB_ERR_NO_USER_DATA = 248,
  CORE_SUB_ERR_NO_CHLNG = 253,
  CORE_SUB_ERR_NO_SECRET = 254,
  CORE_SUB_ERR_NO_KEY_INFO = 255,
  CORE_SUB_ERR_WRONG_SECRET = 257,
  CORE_SUB_ERR_KEY_VERSION = 304,
  CORE_SUB_ERR_INVALID_USER_STATE = 800,
};

// Operation numbers of the submission's packed errors.
enum core_submit_operation_t {
  CORE_SUB_OP_PARSE = 6,
  CORE_SUB_OP_DIGEST = 42,
  CORE_SUB_OP_ENCRYPT_USER_DATA = 68,
  CORE_SUB_OP_QUEUE = 77,
  CORE_SUB_OP_PROTECT = 91,
  CORE_SUB_OP_UNPROTECT = 92,
  CORE_SUB_OP_STORED_DATA = 100,
};

// The older class's entry: coreCheckChallengeEx with answers in clear.
int coreCheckChallenge(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json);

// coreCheckChallengeEx for the engine's answered batch as a document already built ({"chlng":
// [...]}, not consumed; NULL counts as missing): the same checks, steps and results without the
// batch going through text first.
int core_check_answered_document(core_ctx_t* ctx, const char* user_id, int user_id_len, json_object* answered,
                                 int engine_flag);

// Public API 42 (not called inside the program): the held reply with "forgot_creds". Packed error.
int coreForgotPassword(core_ctx_t* ctx, const char* user_id, int user_id_len);

// Opens the context's user_data with a secret (protected text) and installs the key information
// in the user session record (created when missing). 0, 48, 248, 254, 92, 257 (the secret does not
// open it), 304, or the unprotect/derivation/cipher error.
int decryptUserData(core_ctx_t* ctx, const char* secret);

// decryptUserData and encryptUserData with the user's secret in clear (secret_len bytes): for the
// request builders, which hold the answer in clear already. The same results, except that there
// is no protected text to open; core_close_user_data ignores the secret for users with an
// authentication type (they close under the device token).
int core_open_user_data(core_ctx_t* ctx, const char* secret, int32_t secret_len);
int core_close_user_data(core_ctx_t* ctx, const char* secret, int32_t secret_len, char** user_data);

// The extra-verification digest of a device token in clear (the salted SHA-256 digest with the
// Base64 form of the core's IV string as salt). false when there is no token or no digest.
bool core_extra_verification_digest(const char* token, std::string* out);

// Queued report of an invalid user state (record: a heap core_status_t_, freed here). 0.
int handle_mr_user_invalid_state(core_ctx_t* ctx, void* record);

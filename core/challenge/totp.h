// Time-based one-time codes: the code-generator configuration the gateway hands over in the
// user-session reply, its registration at the gateway, the code computation, and the public
// functions that produce a code for a logged-in user or, offline, after the host unlocked the
// stored configuration with the user's password or a local authenticator.
//
// The TOTP context (totp_context.h) lives beside the core context and works without one. Its
// fields are guarded by one process-wide lock that is never held while the host is called; a
// context that a public call is using when the host destroys it is released when that call
// returns.
//
// Results of the public functions are packed error words (layer 1, the function's API, operation
// 0); the code itself arrives through pfnTotpGenerated. Secrets (seed, configuration, code,
// password, device secrets) are never logged.
#pragma once

#include <cstdint>
#include <string>

#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct totp_ctx_t totp_ctx_t;
typedef struct vunt_channel_s vunt_channel_t;

enum core_totp_error_t {
  TOTP_ERR_NOT_JSON = 138,
  TOTP_ERR_NO_AUTHENTICATOR = 392,
  TOTP_ERR_NO_CONTEXT = 394,
  TOTP_ERR_ARGS = 395,
  TOTP_ERR_BAD_CONTEXT = 396,
  TOTP_ERR_BAD_CONFIG = 397,
  TOTP_ERR_NO_BODY = 398,
  TOTP_ERR_REGISTERED = 399,  // a success notice
  TOTP_ERR_STATE = 400,
  TOTP_ERR_WRONG_SECRET = 401,
  TOTP_ERR_LDA_REJECTED = 402,
  TOTP_ERR_PATTERN_REJECTED = 403,
  TOTP_ERR_NOT_REGISTERED = 406,
  TOTP_ERR_NO_COUNTER = 407,
  TOTP_ERR_OTHER_USER = 408,
  TOTP_ERR_NOT_LOGGED_IN = 409,
  TOTP_ERR_EXHAUSTED = 413,
  TOTP_ERR_DISABLED = 415,
  TOTP_ERR_IN_PROGRESS = 425,
  TOTP_ERR_REGISTRATION_FAILED = 430,
  TOTP_ERR_TIME_MISMATCH = 431,
  TOTP_ERR_NOT_AVAILABLE = 497,
  TOTP_ERR_NO_DEVICE_SECRET = 802,
};

// States of a TOTP context.
enum { TOTP_STATE_READY = 1, TOTP_STATE_WAIT_PASSWORD = 2, TOTP_STATE_WAIT_AUTHENTICATOR = 3 };

// Registration states of the core context (totp_registration_state).
enum { TOTP_REG_NONE = 0, TOTP_REG_IN_PROGRESS = 1, TOTP_REG_FAILED = 2, TOTP_REG_TIME_MISMATCH = 3 };

// The cipher specification of the stored configuration.
#define CORE_TOTP_CIPHER_SPEC "AES/256/CFB/NoPadding:SHA-256"

// ---- the configuration ---------------------------------------------------------------------------

// A parsed code-generator configuration. The seed is wiped when the record goes.
struct totp_config_t {
  std::string seed;          // Base64
  std::string digest;        // "SHA-1", "SHA-256" or "SHA-512" (any letter case)
  int32_t time_step = 0;     // seconds, above 15
  int32_t digits = 0;        // 6, 7 or 8
  int32_t offset_index = 0;  // digest byte that gives the truncation offset
  int32_t offset_mask = 0;   // mask applied to that byte
  int32_t attempts = 3;      // offline unlock attempts
  int64_t start_time = 0;    // seconds since 1970, above 0
  int64_t modified_time = -1;
  totp_config_t() = default;
  totp_config_t(const totp_config_t&) = delete;
  totp_config_t& operator=(const totp_config_t&) = delete;
  ~totp_config_t();
};

// Reads a configuration in its long or short keys (the long key wins). 0, or 397 at the first
// field that is missing or breaks its rule; a seed that is not Base64, and an offset index or
// mask that could read past the digest, are refused the same way.
int parse_totp_config(const char* json, totp_config_t* out);

// The stored form: the short-key JSON {"s", "h", "tss", "tol", "hmi", "sot", "hlo", "mts"}
// ("mts" only when 0 or more; the attempts are not part of it).
std::string totp_stored_form(const totp_config_t& config);

// The code at `now` (seconds since 1970): RFC 6238 with the configured start time as T0 and the
// dynamic truncation offset read from the configured byte with the configured mask. 0, or 397
// when the seed or the HMAC fails (no code then). seconds_left is optional.
int compute_totp(const totp_config_t& config, int64_t now, std::string* out_code, int* out_seconds_left);

// ---- the counters ------------------------------------------------------------------------------------

// Reads a counter record (protected decimal text): 0 and the count, or 407 and 0 when missing.
int getAttemptsLeft(pfnFetchData_t fetch, void* app_ctx, const char* record_key, int* out_count);
// Writes a counter record (protected decimal text of at most 3 characters, storage flag 0); the
// store entry's answer (29 without one).
int UpdateTOTPAttempts(pfnStoreData_t store, void* app_ctx, const char* record_key, int count);
// "attempts_left" := "default_attempts_left" (3 when that is missing or not above 0).
void ResetTOTPAttempts(pfnFetchData_t fetch, pfnStoreData_t store, void* app_ctx, const char* app_uuid,
                       const char* primary_user_id);

// ---- registration (loop thread) ------------------------------------------------------------------------

// Registers the configuration (protected text, owned by the call) with the gateway. Failures are
// reported through pfnTotpRegistrationStatus; nothing is returned.
void validate_seed(core_ctx_t* ctx, char* protected_config);
int validate_totp_resp_cb(vunt_channel_t* channel, void* record);
int validate_totp_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// Re-encrypts the stored configuration after the login secret changed (plain secrets). 0 or the
// error; a failure deletes all of the user's code-generator records.
int intern_udpate_totp_config_to_local_storage_ex(core_ctx_t* ctx, int previous_kind, const char* previous_secret,
                                                   const char* new_secret);
int intern_udpate_totp_config_to_local_storage(core_ctx_t* ctx, const char* previous_secret, const char* new_secret);

// ---- the public functions -------------------------------------------------------------------------------

int GenerateTOTP(core_ctx_t* ctx, totp_ctx_t* totp, const char* user_name);
int SetTOTPPassword(core_ctx_t* ctx, totp_ctx_t* totp, const char* password);
int SetTOTPBioLocalAuthStatus(core_ctx_t* ctx, totp_ctx_t* totp, int status);
int SetTOTPPatternAuthStatus(core_ctx_t* ctx, totp_ctx_t* totp, int status, const char* pattern);
// *out: a NULL-terminated list of new texts (the caller frees them and the list), or NULL.
int FetchRegisteredTOTPUsers(core_ctx_t* ctx, totp_ctx_t* totp, char*** out);
void ClearTOTPContext(core_ctx_t* ctx, totp_ctx_t* totp);
// Releases the context (later, when a public call is still using it) and empties the holder.
void DestroyTOTPContext(totp_ctx_t** holder);

// ---- shared with the registration and the initialisation ------------------------------------------------

// The record name "totpConfig" + the authenticator name ("" for the nameless record).
std::string totp_config_record_name(const char* app_uuid, const char* primary_user_id, const char* authenticator);
// The authenticator name under which a logged-in user's configuration is kept: "Password" for
// the authentication types 1 and 2, else the name of the kind the user logged in with (NULL when
// that kind has none).
const char* totp_authenticator_name(int chlng_auth_type, int authenticated_with);

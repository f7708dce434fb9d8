// The parts of the challenge engine that are not built yet: local device authentication and its
// registration, SIM binding and its records, time-based codes and one-time passwords.
//
// Each keeps its final signature. Those with a result answer CORE_ERR_NOT_AVAILABLE (497; a
// packed word where the operation returns one) after their own argument checks; the others log
// and do nothing. None of them reports success for work it did not do.
#include <cstdlib>
#include <string>
#include <strings.h>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/engine_flows.h"
#include "core/context/core_context.h"
#include "core/context/not_available.h"
#include "core/challenge/session_links.h"
#include "core/context/status_report.h"
#include "core/errors/core_error.h"
#include "core/pellar/core_log.h"

namespace {
enum { kErrNoContext = 48, kErrArgs = 27, kErrNoCurrentChallenge = 381 };
}

// ---- local device authentication ----------------------------------------------------------------

int intern_handle_user_and_lda_prompt(core_ctx_t* ctx, int op_mode, int lda_type, int attempts_left,
                                      core_challenge_response_t* response, core_challenge_response_t* status_source,
                                      int error) {
  (void)op_mode;
  (void)lda_type;
  (void)attempts_left;
  (void)response;
  (void)status_source;
  (void)error;
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

// ---- SIM binding ----------------------------------------------------------------------------------

int intern_check_for_simbinding(core_ctx_t* ctx, int* out_outcome, char** stored_users, const char* last_user,
                                int sdk_chlng_mode) {
  (void)stored_users;
  (void)last_user;
  (void)sdk_chlng_mode;
  intern_clear_simbinding_context(ctx);
  if (!ctx) return kErrNoContext;
  bool platform_without_binding = false;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->current_chlng_batch) return kErrNoCurrentChallenge;
    // SIM binding exists on the mobile platforms only: elsewhere the answer is "no binding".
    platform_without_binding = ctx->platform && strcasecmp(ctx->platform, "iOS") != 0 &&
                               strcasecmp(ctx->platform, "android") != 0;
  }
  if (!out_outcome) return kErrArgs;
  if (platform_without_binding) {
    *out_outcome = 0;
    return 0;
  }
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

void intern_initiate_simbinding(core_ctx_t* ctx, int kind, int reserved, int status, const char* message,
                                int error) {
  (void)ctx;
  (void)kind;
  (void)reserved;
  (void)status;
  (void)message;
  (void)error;
  core_log_not_available(__func__);
}

int intern_fetch_sim_details_for_user(core_ctx_t* ctx, const char* user_id) {
  (void)user_id;
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int intern_check_if_simbinding_exists(core_ctx_t* ctx, int operation, const char* login_id, int* out) {
  (void)operation;
  (void)login_id;
  (void)out;
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int intern_manage_simbinding_token(core_ctx_t* ctx, int operation, const char* login_id, char** place) {
  (void)operation;
  (void)login_id;
  (void)place;
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

void intern_reset_simbinding_state(core_ctx_t* ctx) { (void)ctx; }

void intern_clear_simbinding_context(core_ctx_t* ctx) { (void)ctx; }

// ---- time-based codes ---------------------------------------------------------------

void ResetTOTPAttempts(pfnFetchData_t fetch, pfnStoreData_t store, void* app_ctx, const char* app_uuid,
                       const char* primary_user_id) {
  (void)fetch;
  (void)store;
  (void)app_ctx;
  (void)app_uuid;
  (void)primary_user_id;
  core_log_not_available(__func__);
}

int UpdateTOTPAttempts(pfnStoreData_t store, void* app_ctx, const char* record_key, int count) {
  (void)store;
  (void)app_ctx;
  (void)record_key;
  (void)count;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

void validate_seed(core_ctx_t* ctx, char* protected_config) {
  (void)ctx;
  core_free_secret(&protected_config);  // ownership came with the call
  core_log_not_available(__func__);
}

// ---- local device authentication: registration and management ------------------------------------

int intern_handle_auto_lda_registration(core_ctx_t* ctx, int op_mode) {
  (void)op_mode;
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int internUpdateLdaAuthData(core_ctx_t* ctx) {
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int SetBioLocalAuthStatus(core_ctx_t* ctx, int status, const char* data, int lda_type, int op_mode) {
  (void)status;
  (void)data;
  (void)lda_type;
  (void)op_mode;
  const int error = ctx ? static_cast<int>(CORE_ERR_NOT_AVAILABLE) : static_cast<int>(kErrNoContext);
  core_log_not_available(__func__);
  return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_SET_CHALLENGE_ANSWER, 0, error);
}

int internHandleAuthResponseForManageLDAAuth(core_ctx_t* ctx, const char* password) {
  (void)password;
  const int error = ctx ? static_cast<int>(CORE_ERR_NOT_AVAILABLE) : static_cast<int>(kErrNoContext);
  core_log_not_available(__func__);
  return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_MANAGE_DEVICE_AUTH_MODES, 129, error);
}

// ---- time-based codes and one-time passwords ------------------------------------------------------

int intern_udpate_totp_config_to_local_storage_ex(core_ctx_t* ctx, int previous_kind, const char* previous_secret,
                                                   const char* new_secret) {
  (void)previous_kind;
  (void)previous_secret;
  (void)new_secret;
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int intern_validate_otp(core_ctx_t* ctx, int reserved, const char* code) {
  (void)reserved;
  (void)code;
  const int error = ctx ? static_cast<int>(CORE_ERR_NOT_AVAILABLE) : static_cast<int>(kErrNoContext);
  core_log_not_available(__func__);
  return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_OTP_VALIDATE, 0, error);
}

// The parts of the challenge engine that are not built yet: the credential update, the auth-flow
// reset and the other forgot/reset/update flows, local device authentication and its
// registration, and time-based codes.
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

// ---- challenge submission, credential update, auth-flow reset ------------------------------------

int coreUpdateChallengeEx(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json,
                          int responses_stored) {
  (void)user_id;
  (void)user_id_len;
  (void)chlng_json;
  (void)responses_stored;
  const int error = ctx ? static_cast<int>(CORE_ERR_NOT_AVAILABLE) : static_cast<int>(kErrNoContext);
  core_log_not_available(__func__);
  return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_UPDATE_CHALLENGE, 0, error);
}

int core_request_user_auth_flow_reset(core_ctx_t* ctx, int reset_type) {
  (void)reset_type;
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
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

// ---- forgot, reset and update flows --------------------------------------------------------------

int coreGetAllChallenges(core_ctx_t* ctx, const char* user_id, int user_id_len) {
  (void)user_id;
  (void)user_id_len;
  const int error = ctx ? static_cast<int>(CORE_ERR_NOT_AVAILABLE) : static_cast<int>(kErrNoContext);
  core_log_not_available(__func__);
  return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_GET_ALL_CHALLENGES, 0, error);
}

int HandleGetAllChallengesResponse(core_status_t_ status) {
  (void)status;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int intern_handle_udpate_chlng(core_ctx_t* ctx, void* record) {
  auto* task = static_cast<core_flow_task_t*>(record);
  core_free_flow_task(&task);
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int intern_do_logoff_async(core_ctx_t* ctx, void* record) {
  (void)record;
  if (!ctx) return 0;
  std::string user;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->user_id) user = ctx->user_id;
  }
  const int rc = coreLogOff(ctx, user.c_str(), static_cast<int>(user.size()));
  if (rc != 0) {
    // A log-off that cannot start ends like one that failed: the session is terminated and the
    // host told, instead of waiting for a log-off report that never comes.
    core_log(CORE_LOG_DEBUG, "log-off could not start (0x%x)", static_cast<unsigned>(rc));
    core_status_deliver(core_status_target(ctx, true), rc, 9, nullptr);
  }
  return 0;
}

int core_update_auth_cred(core_ctx_t* ctx, int kind, const char* text, chlng_resp_t_** pairs, int authenticator,
                          int status, int api) {
  (void)kind;
  (void)text;
  (void)pairs;
  (void)authenticator;
  (void)status;
  const int error = ctx ? static_cast<int>(CORE_ERR_NOT_AVAILABLE) : static_cast<int>(kErrNoContext);
  core_log_not_available(__func__);
  return core_generate_error(CORE_ERR_LAYER_CORE, api, 0, error);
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

// ---- time-based codes ------------------------------------------------------

int intern_udpate_totp_config_to_local_storage_ex(core_ctx_t* ctx, int previous_kind, const char* previous_secret,
                                                   const char* new_secret) {
  (void)previous_kind;
  (void)previous_secret;
  (void)new_secret;
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

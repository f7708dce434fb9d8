// The parts of the challenge engine that are not built yet: the credential update, the auth-flow
// reset and the other forgot/reset/update flows, SIM binding and its records, and one-time
// passwords.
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

// ---- one-time passwords ------------------------------------------------------

int intern_validate_otp(core_ctx_t* ctx, int reserved, const char* code) {
  (void)reserved;
  (void)code;
  const int error = ctx ? static_cast<int>(CORE_ERR_NOT_AVAILABLE) : static_cast<int>(kErrNoContext);
  core_log_not_available(__func__);
  return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_OTP_VALIDATE, 0, error);
}

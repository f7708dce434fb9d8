// The parts of the challenge engine that are not built yet: SIM binding and its records, and
// one-time passwords.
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

// ---- one-time passwords ---------------------------------------------------------------------------

int intern_validate_otp(core_ctx_t* ctx, int reserved, const char* code) {
  (void)reserved;
  (void)code;
  const int error = ctx ? static_cast<int>(CORE_ERR_NOT_AVAILABLE) : static_cast<int>(kErrNoContext);
  core_log_not_available(__func__);
  return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_OTP_VALIDATE, 0, error);
}

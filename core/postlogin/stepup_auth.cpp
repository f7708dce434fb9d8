// The step-up that must come before a logged-in user changes the device's authenticators.
//
// Only the device-authentication management flow is served here (selectors 5 and 15, API 78),
// and only where the core can check the answer itself: a user of the manual-with-authenticators
// type is asked for the password, which the management compares with the login secret and counts
// against the step-up attempts. Step-ups that need the gateway's post-login checks (passwordless
// users, the server biometric, notifications, signing, identity verification) are not part of
// this build and answer CORE_ERR_NOT_AVAILABLE.
#include <cstdlib>
#include <string>

#include "core/challenge/challenge_model.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/local_device_auth.h"
#include "core/context/core_context.h"
#include "core/context/not_available.h"
#include "core/errors/core_error.h"
#include "core/pellar/core_log.h"
#include "core/postlogin/postlogin.h"

namespace {

enum { kErrNoCallback = 29, kErrNoContext = 48, kErrNoRecord = 62, kErrNotConfigured = 489 };
enum { kSelectorLdaWithAuthenticator = 5, kSelectorLdaWithPassword = 15 };

struct request_holder_t {
  core_stepup_request_t* p;
  ~request_holder_t() {
    if (!p) return;
    std::free(p->authenticator);
    std::free(p);
  }
};

// An LDA-management step-up that cannot go on: the host hears of it and the management ends.
int fail_management(core_ctx_t* ctx, int error) {
  int op_mode = 0, kind = 0;
  {
    core_ctx_lock_t guard(ctx);
    op_mode = ctx->lda_mgmt_op_mode;
    kind = ctx->lda_mgmt_type;
    ctx->lda_mgmt_op_mode = CORE_LDA_OP_IDLE;
    ctx->lda_mgmt_type = 0;
  }
  lda_report_management(ctx, op_mode, kind, nullptr,
                        core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_MANAGE_DEVICE_AUTH_MODES, 0, error));
  return error;
}

}  // namespace

int intern_handle_notf_stepup_auth(core_ctx_t* ctx, void* record) {
  request_holder_t request{static_cast<core_stepup_request_t*>(record)};
  if (!ctx) return kErrNoContext;
  if (!request.p) return kErrNoRecord;
  const int selector = request.p->selector;
  if (selector != kSelectorLdaWithAuthenticator && selector != kSelectorLdaWithPassword) {
    core_log_not_available("intern_handle_notf_stepup_auth (this flow)");
    return CORE_ERR_NOT_AVAILABLE;
  }
  const int level = request.p->auth_level;
  if (level != CORE_AUTH_LEVEL_1 && level != CORE_AUTH_LEVEL_3) return fail_management(ctx, kErrNotConfigured);

  int auth_type = 0, authenticated_with = 0, attempts = 0;
  pfnGetPassword_t get_password = nullptr;
  void* host = nullptr;
  std::string user;
  bool has_user = false;
  {
    core_ctx_lock_t guard(ctx);
    auth_type = ctx->chlng_auth_type;
    authenticated_with = ctx->authenticated_with_type;
    attempts = ctx->lda_mgmt_attempts_left;
    get_password = ctx->callbacks.pfnGetPassword;
    host = ctx->app_context;
    has_user = core_copy_text(ctx->user_id, &user);
  }
  if (auth_type != CORE_CHLNG_AUTH_MANUAL_LDA || authenticated_with == CORE_LDA_IDV_SERVER_BIOMETRIC) {
    core_log_not_available("intern_handle_notf_stepup_auth (gateway check)");
    return fail_management(ctx, CORE_ERR_NOT_AVAILABLE);
  }
  if (!get_password) return fail_management(ctx, kErrNoCallback);

  core_challenge_t* saved = nullptr;
  core_get_saved_auth_chlng(ctx, &saved);
  core_challenge_response_t* response = nullptr;
  core_generate_challenge_response_obj(ctx, saved, nullptr, &response);
  core_log(CORE_LOG_DEBUG, "Step-up for LDA management - password, mode %d", selector);
  core_ctx_assert_unlocked();
  get_password(host, has_user ? user.c_str() : nullptr, static_cast<e_core_challenge_op_t>(selector), attempts, response,
               0);
  core_free_challenge_response_obj(&response);
  core_free_single_challenge(&saved);
  return 0;
}

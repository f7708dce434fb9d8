// Post-login services that are not part of this build yet: the signing certificate, the
// notification answer, data signing and the identity-verification biometrics. An operation that
// reaches one of them is told through its own host path that nothing was done
// (CORE_ERR_NOT_AVAILABLE), so no flow waits for an answer that never comes.
#include <cstdlib>

#include "core/context/core_context.h"
#include "core/context/not_available.h"
#include "core/pellar/core_log.h"
#include "core/postlogin/postlogin.h"
#include "core/postlogin/postlogin_common.h"
#include "core/postlogin/stepup_internal.h"

using namespace postlogin;

namespace {

constexpr int kStatusNotificationAnswer = 15;

}  // namespace

int updateCertificate(core_ctx_t* ctx, void* record) {
  (void)record;
  if (!ctx) return 48;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int interHandleStepUpAuthResponseForUpdateIDVBiometric(core_ctx_t* ctx, int op_mode, int lda_type, const char* secret,
                                                       int status) {
  (void)lda_type;
  (void)secret;
  (void)status;
  if (!ctx) return 48;
  core_log_not_available(__func__);
  const pl_host_t h = pl_host_of(ctx);
  if (h.cb.pfnIdvBioOptinOptoutStatus) {
    h.cb.pfnIdvBioOptinOptoutStatus(h.host, h.user(), nullptr, static_cast<e_core_challenge_op_t>(op_mode), nullptr,
                                    pl_core_word(CORE_API_UPDATE_IDV_BIOMETRIC, 0, CORE_ERR_NOT_AVAILABLE));
  }
  return CORE_ERR_NOT_AVAILABLE;
}

int update_notification_post_stepup_auth(core_ctx_t* ctx, void* arg) {
  auto* record = static_cast<core_task_record_t*>(arg);
  const int word = record ? record->error : 0;
  core_free_task_record(&record);
  if (!ctx) return 48;
  core_log_not_available(__func__);
  {
    core_ctx_lock_t guard(ctx);
    std::free(ctx->notification_stepup_uuid);
    ctx->notification_stepup_uuid = nullptr;
    core_free_secret(&ctx->notification_stepup_response);
    ctx->notification_stepup_level = 0;
  }
  // A failed step-up keeps its own error; an answer that may go on cannot be sent yet.
  pl_report_status(ctx, word != 0 ? word : pl_core_word(CORE_API_UPDATE_NOTIFICATION, 0, CORE_ERR_NOT_AVAILABLE),
                   kStatusNotificationAnswer, nullptr);
  return 0;
}

int intern_handle_signing_request(core_ctx_t* ctx, void* arg) {
  auto* record = static_cast<core_task_record_t*>(arg);
  core_free_task_record(&record);
  if (!ctx) return 48;
  core_log_not_available(__func__);
  stepup::report_auth_and_sign(ctx, nullptr,
                               pl_core_word(CORE_API_AUTHENTICATE_USER_AND_SIGN_DATA, 0, CORE_ERR_NOT_AVAILABLE));
  internClearStepUpAuthState(ctx);
  return CORE_ERR_NOT_AVAILABLE;
}

int intern_check_user_bio_template(core_ctx_t* ctx, int api, int op_mode, const char* subject, int retries,
                                   int* out_operation) {
  (void)api;
  (void)op_mode;
  (void)subject;
  (void)retries;
  if (out_operation) *out_operation = 0;
  if (!ctx) return 48;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

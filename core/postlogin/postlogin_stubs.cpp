// Post-login services that are not part of this build yet. The step-up state clearing has
// nothing to clear while no step-up can start; the other services answer CORE_ERR_NOT_AVAILABLE
// and do nothing else.
#include "core/context/core_context.h"
#include "core/context/not_available.h"
#include "core/postlogin/postlogin.h"

void internClearStepUpAuthState(core_ctx_t* ctx) {
  if (!ctx) return;
  core_log_not_available(__func__);
}

int updateCertificate(core_ctx_t* ctx, void* record) {
  (void)record;
  if (!ctx) return 48;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int core_authorize_notification_response(core_ctx_t* ctx, const char* secret, int status, int lda_type, int op_mode) {
  (void)secret;
  (void)status;
  (void)lda_type;
  (void)op_mode;
  if (!ctx) return 48;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int interHandleStepUpAuthResponseForUpdateIDVBiometric(core_ctx_t* ctx, int op_mode, int lda_type, const char* secret,
                                                       int status) {
  (void)op_mode;
  (void)lda_type;
  (void)secret;
  (void)status;
  if (!ctx) return 48;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

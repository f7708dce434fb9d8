// Post-login services that are not part of this build yet. The step-up state clearing has
// nothing to clear while no step-up can start; the certificate upload answers
// CORE_ERR_NOT_AVAILABLE.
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

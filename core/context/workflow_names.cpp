// Workflow names both ways: the gateway's "workflow_name" into the state, the state into the
// name of the host's reports.
#include "core/context/workflow_names.h"

#include <strings.h>

#include "core/context/core_context.h"
#include "core/context/engine_hooks.h"

// Compares without regard to case, so "ACTIVEUSERBOUNDSTATE" also gives CORE_WORKFLOW_BOUND. Two
// names share CORE_WORKFLOW_NEW_DEVICE, so the state does not tell which of them arrived.
int core_workflow_state_by_name(const char* name) {
  struct row_t {
    const char* name;
    int state;
  };
  static const row_t kRows[] = {
      {"inactiveUserState", CORE_WORKFLOW_INACTIVE_USER},
      {"ActiveUserNewDeviceRegistrationState", CORE_WORKFLOW_NEW_DEVICE},
      {"activeUserNotBoundState", CORE_WORKFLOW_NEW_DEVICE},
      {"activeUserForgetCredentialsState", CORE_WORKFLOW_FORGOT_CREDENTIALS},
      {"activeUserBoundState", CORE_WORKFLOW_BOUND},
      {"UserOnboardingState", CORE_WORKFLOW_ONBOARDING},
  };
  // Tested before the loop because strcasecmp must not be given a null pointer.
  if (!name) return CORE_WORKFLOW_NONE;
  for (const row_t& row : kRows) {
    if (strcasecmp(row.name, name) == 0) return row.state;
  }
  return CORE_WORKFLOW_NONE;
}

char* intern_get_current_workflow_name(core_ctx_t* ctx) {
  if (!ctx) return nullptr;
  core_ctx_lock_t guard(ctx);
  // The session state is looked at before the workflow, so a context in the secondary state
  // reports this name whatever its workflow value is.
  if (ctx->core_state == CORE_CTX_STATE_SECONDARY) return core_strdup("USER_LOGGED_IN");
  if (ctx->core_state != CORE_CTX_STATE_PRIMARY) return nullptr;
  switch (core_engine_value(ctx, CORE_ENGINE_WORKFLOW_STATE)) {
    case CORE_WORKFLOW_INACTIVE_USER: return core_strdup("FirstTimeUserActivation");
    case CORE_WORKFLOW_NEW_DEVICE: return core_strdup("AdditionalDeviceActivation");
    case CORE_WORKFLOW_FORGOT_CREDENTIALS: return core_strdup("ForgotCredentials");
    case CORE_WORKFLOW_BOUND: return core_strdup("NormalLogin");
    // CORE_WORKFLOW_ONBOARDING has no case of its own and ends here too, so it reports "NONE" just
    // as a context without a workflow does.
    default: return core_strdup("NONE");
  }
}

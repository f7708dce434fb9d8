// The user's workflow (the context's workflow_state): its states, the gateway's names for them,
// and the name the host's session reports carry.
#pragma once

typedef struct core_ctx_t core_ctx_t;

// User workflow states (the context's workflow_state).
enum core_workflow_state_t {
  CORE_WORKFLOW_NONE = 0,
  CORE_WORKFLOW_INACTIVE_USER = 1,          // "inactiveUserState"
  CORE_WORKFLOW_NEW_DEVICE = 2,             // "ActiveUserNewDeviceRegistrationState", "activeUserNotBoundState"
  CORE_WORKFLOW_FORGOT_CREDENTIALS = 3,     // "activeUserForgetCredentialsState"
  CORE_WORKFLOW_BOUND = 4,                  // "activeUserBoundState"
  CORE_WORKFLOW_ONBOARDING = 5,             // "UserOnboardingState"
};

// A new text with the name of the current workflow (the caller frees it), or NULL.
char* intern_get_current_workflow_name(core_ctx_t* ctx);
// The workflow state of a "workflow_name" (case-insensitive); 0 for any other text.
int core_workflow_state_by_name(const char* name);

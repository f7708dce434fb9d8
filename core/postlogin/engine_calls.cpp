// What the post-login services offer the challenge engine (core/challenge/postlogin_calls.h): the
// engine's flows continue into the services' checks and step-ups through this table.
#include "base/errors/core_error.h"
#include "core/challenge/postlogin_calls.h"
#include "core/context/core_context.h"
#include "core/context/request_path.h"
#include "core/postlogin/postlogin.h"
#include "core/postlogin/postlogin_common.h"
#include "core/postlogin/postlogin_state.h"

namespace {

// Hands the challenge engine a table of function pointers through which it reaches the post-login
// handlers. Three entries point straight at handlers declared elsewhere; the other three are small
// adapters defined here, which queue a notification step-up task or read and clear the context's
// post-login state. The registration has to run before an engine flow uses the table.
int queue_management_stepup(core_ctx_t* ctx, int api, const char* authenticator, int auth_level, int selector) {
  core_task_record_t* request = core_new_task_record(api, authenticator);
  if (!request) return CORE_ERR_NO_MEMORY;
  request->parameter = auth_level;
  request->op_mode = selector;
  const int rc = queue_req_onto_vunt_channel(&intern_handle_notf_stepup_auth, ctx, request);
  // A record that was not queued still belongs to this function; after a successful queue it must
  // not be touched.
  if (rc != 0) core_free_task_record(&request);
  return rc;
}

void stepup_level(core_ctx_t* ctx, int* level, int* authenticator) {
  const core_stepup_auth_t* stepup = core_postlogin_state(ctx)->stepup_auth;
  // With no step-up running both outputs stay as they are, so callers must initialise them.
  if (!stepup) return;
  *level = stepup->auth_level;
  *authenticator = stepup->authenticator;
}

void end_idv_biometric(core_ctx_t* ctx) { core_postlogin_state(ctx)->idv_biometric_in_progress = 0; }

}  // namespace

void core_postlogin_register_engine_calls(void) {
  core_postlogin_calls_t calls = {};
  calls.postlogin_request = intern_handle_postlogin_request;
  calls.authorize_notification = core_authorize_notification_response;
  calls.idv_biometric_stepup = interHandleStepUpAuthResponseForUpdateIDVBiometric;
  calls.queue_management_stepup = queue_management_stepup;
  calls.stepup_level = stepup_level;
  calls.end_idv_biometric = end_idv_biometric;
  core_register_postlogin_calls(&calls);
}

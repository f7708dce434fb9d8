// The status handler of the core context: every outcome inside the core arrives here as a
// status record and is turned into the engine's next step (hand the next batch to the host,
// complete the login, restart at the initial challenge, log off, end the session) or forwarded
// to the host's status entry.
//
// Runs on the loop thread. No lock is held while the host or the dispatcher is called; work that
// must not run inside the current report is queued.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/session_links.h"
#include "core/context/status_payload.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/record_store.h"
#include "core/context/request_path.h"
#include "core/context/session_records.h"
#include "core/context/session_services.h"
#include "core/context/user_records.h"
#include "base/errors/core_error.h"
#include "base/errors/error_state.h"
#include "base/pellar/core_log.h"

// Acts on a status record by its type. VuntStatusUpdate_cb_ex first looks for endings that
// override the type, then dispatches: types 1, 6, 7 and 8 end in their handlers, while type 9 goes
// on to the forwarding test at the bottom. Handlers copy what they need under core_ctx_lock_t,
// release it, and then call the host or queue a task that owns its own copies. The forced_logoff
// fields of the engine carry the reason for a log-off from the login and update handlers to
// handle_logoff. login_response parks a login's response while another flow runs, until
// intern_send_userloggedin_response reports it as type 6.
std::atomic<pfnSessionTerminated_t> gPfnSessionTerminated{nullptr};

namespace {

// Tested against the engine's sb_flags in complete_login.
enum { kSimBindingEnabledBit = 0x2 };
// Bits of keep_session_on_password_change (the context's pass_change_flows).
enum { kKeepAfterUpdate = 0x01, kKeepAfterForgot = 0x02 | 0x04 | 0x10, kKeepAfterExpiry = 0x08 };

// handle_logoff sends a heap copy of this text with code 118, because a payload's message is
// released with free.
const char kExpiredNoUpdateMessage[] =
    "Your password has expired. And update facility is not available at the moment, Kindly contact admin.";

// The payload pointer is untyped and may be null, so callers must be ready for a null result.
// Nothing is copied: the pointer lives as long as the report's payload.
core_status_payload_t* payload_of(const core_status_t_& status) {
  return static_cast<core_status_payload_t*>(status.payload);
}

// A heap copy of the report with the payload's message, status code, is-update flag and is-AD-user
// value (NULL payload when the report had none). NULL without memory.
core_status_t_* copy_status(const core_status_t_& status) {
  auto* copy = static_cast<core_status_t_*>(std::calloc(1, sizeof(core_status_t_)));
  if (!copy) return nullptr;
  *copy = status;
  // The struct assignment also copied the report's payload pointer. Clearing it keeps the copy
  // from sharing memory with the report, which may be gone by the time a queued task runs.
  copy->payload = nullptr;
  const core_status_payload_t* from = payload_of(status);
  if (from) {
    // Challenge text and the remaining payload fields are not carried over; they stay as
    // core_new_status_payload set them.
    core_status_payload_t* to = core_new_status_payload();
    if (!to) {
      std::free(copy);
      return nullptr;
    }
    to->status_code = from->status_code;
    to->is_update_challenge = from->is_update_challenge;
    to->is_ad_user = from->is_ad_user;
    to->message = core_strdup(from->message);
    copy->payload = to;
  }
  return copy;
}

// Builds the argument of a queued engine function. The task owns its status copy and so outlives
// the report. task->status is null when the report had no payload or the copy failed; the task is
// still returned then, with its error.
core_flow_task_t* new_task(const core_status_t_& status, int error, int restart_flag) {
  auto* task = static_cast<core_flow_task_t*>(std::calloc(1, sizeof(core_flow_task_t)));
  if (!task) return nullptr;
  task->error = error;
  task->restart_flag = restart_flag;
  if (status.payload) task->status = copy_status(status);
  return task;
}

// The restart at the initial challenge with the report's error and status.
void queue_restart(core_ctx_t* ctx, const core_status_t_& status, int error) {
  core_flow_task_t* task = new_task(status, error, 1);
  if (!task) {
    core_log(CORE_LOG_WARN, "restart at the initial challenge: out of memory");
    return;
  }
  // An accepted task is no longer touched here. A refused one still belongs to this function and
  // has to be released.
  if (queue_req_onto_vunt_channel(&core_reset_to_init_challenge, ctx, task) != 0) {
    core_log(CORE_LOG_WARN, "restart at the initial challenge could not be queued");
    core_free_flow_task(&task);
  }
}

// The session's end for good, with the report's error and (when it had one) its status.
void queue_termination(core_ctx_t* ctx, const core_status_t_& status) {
  auto* record = static_cast<core_terminate_record_t*>(std::calloc(1, sizeof(core_terminate_record_t)));
  if (!record) return;
  record->error = static_cast<int>(status.error);
  const core_status_payload_t* payload = payload_of(status);
  if (payload) {
    record->status = static_cast<core_request_status_t*>(std::calloc(1, sizeof(core_request_status_t)));
    // Without memory for the status, the termination still goes out with its error alone.
    if (record->status) {
      record->status->status_code = payload->status_code;
      record->status->message = core_strdup(payload->message);
    }
  }
  // On refusal the message goes first, since it is reached through the status, and the status
  // before the record that points to it.
  if (queue_req_onto_vunt_channel(&coreTerminateSession, ctx, record) != 0) {
    core_log(CORE_LOG_WARN, "session termination could not be queued");
    if (record->status) std::free(record->status->message);
    std::free(record->status);
    std::free(record);
  }
}

// The reason for the log-off must already stand in the engine's forced_logoff fields when this is
// called, because handle_logoff reads them once the log-off report arrives.
void queue_logoff(core_ctx_t* ctx) {
  if (queue_req_onto_vunt_channel(&intern_do_logoff_async, ctx, nullptr) != 0) {
    core_log(CORE_LOG_WARN, "log-off could not be queued");
  }
}

// Gives the workflow_name of the response at a completed login. A state outside the four cases
// yields the text NONE, not null.
const char* flow_name(int workflow_state) {
  switch (workflow_state) {
    case CORE_WORKFLOW_INACTIVE_USER: return "FirstTimeUserActivation";
    case CORE_WORKFLOW_NEW_DEVICE: return "AdditionalDeviceActivation";
    case CORE_WORKFLOW_FORGOT_CREDENTIALS: return "ForgotCredentials";
    case CORE_WORKFLOW_BOUND: return "NormalLogin";
    default: return "NONE";
  }
}

// Only kind 3 is split by authenticator: kind 3 with CORE_LDA_PATTERN gives Pattern, kind 4 gives
// SecQA whatever auth_type is, and kind 0 gives INVALID.
const char* credential_name(int kind, int auth_type) {
  if (kind == 3) {
    if (auth_type == CORE_LDA_PASSWORD) return "Password";
    if (auth_type == CORE_LDA_PATTERN) return "Pattern";
    return "INVALID";
  }
  return kind == 4 ? "SecQA" : "INVALID";
}

// What the login's completion reads of the context, copied under its lock.
struct login_view_t {
  pfnUserLoggedin_t logged_in = nullptr;
  pfnGetLoginId_t get_login_id = nullptr;
  pfnStoreData_t store = nullptr;
  core_callbacks_t callbacks = {};
  void* host = nullptr;
  std::string user_id, primary_user_id, app_uuid;
  // These decide whether an id is handed on as text or as null, which an empty string alone could
  // not express.
  bool has_user = false, has_primary = false;
  int deferred_status = 0;
  int workflow_state = 0;
  int auth_type = 0;
  uint8_t sb_flags = 0;
  uint8_t keep = 0;
  int16_t login_id_pending = 0;
  int lda_registration_in_login = 0;
};

// The whole snapshot is taken in one lock section, so its fields belong together. Changes made to
// the engine afterwards do not show in it, which complete_login has to keep in mind when it calls
// other flows.
login_view_t take_login_view(core_ctx_t* ctx) {
  login_view_t v;
  core_ctx_lock_t guard(ctx);
  v.logged_in = ctx->callbacks.pfnUserLoggedin;
  v.get_login_id = ctx->callbacks.pfnGetLoginId;
  v.store = ctx->callbacks.pfnStoreData;
  v.callbacks = ctx->callbacks;
  v.host = ctx->app_context;
  v.has_user = core_copy_text(ctx->user_id, &v.user_id);
  v.has_primary = core_copy_text(ctx->primary_user_id, &v.primary_user_id);
  if (ctx->app_uuid) v.app_uuid = ctx->app_uuid;
  v.deferred_status = ctx->engine->deferred_status_code;
  v.workflow_state = ctx->engine->workflow_state;
  v.auth_type = ctx->chlng_auth_type;
  v.sb_flags = ctx->engine->sb_flags;
  v.keep = ctx->pass_change_flows;
  v.login_id_pending = ctx->engine->login_ids_pending;
  v.lda_registration_in_login = ctx->engine->lda_registration_in_login;
  return v;
}

// Takes ownership of response and frees the one it replaces; null just empties the slot. The
// pointers are swapped under the lock and the old object is freed after the lock is released.
void keep_as_login_response(core_ctx_t* ctx, core_challenge_response_t* response) {
  core_challenge_response_t* old = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    old = ctx->engine->login_response;
    ctx->engine->login_response = response;
  }
  core_free_challenge_response_obj(&old);
}

// The updatable credentials could not be asked for after the password expired: the session ends
// with the gateway's 118 at the next initial challenge, instead of waiting for an answer that
// never comes.
void end_expired_login(core_ctx_t* ctx, int error) {
  core_log(CORE_LOG_DEBUG, "Credential update cannot start (0x%x), logging off", static_cast<unsigned>(error));
  {
    core_ctx_lock_t guard(ctx);
    // The value -1 makes handle_logoff report code 118 with the expiry message instead of the
    // forced status. It must be set before the log-off is queued.
    ctx->engine->forced_logoff_state = -1;
  }
  queue_logoff(ctx);
}

// Completion of a login (type 6, status 100, no challenges). The checks below run in order; the
// first that applies decides what comes next.
void complete_login(core_ctx_t* ctx, const core_status_t_& status) {
  login_view_t v = take_login_view(ctx);
  // Without a logged-in callback none of the later steps run, neither the credential update nor
  // the change to the user list.
  if (!v.logged_in) return;
  // Owned by this function until it is parked with keep_as_login_response. It may stay null, so it
  // is tested before its fields are used.
  core_challenge_response_t* response = nullptr;
  core_status_t_ record = status;
  core_generate_challenge_response_obj(ctx, nullptr, &record, &response);

  // The password has expired: the credential update comes first.
  if (v.deferred_status == 118) {
    core_log(CORE_LOG_VERBOSE, "Enforcing user to update credential");
    // Not parked: handle_update_reply builds a new response if the update succeeds and the session
    // may go on.
    core_free_challenge_response_obj(&response);
    const int rc = coreGetAllChallenges(ctx, v.user_id.c_str(), static_cast<int>(v.user_id.size()));
    if (rc != 0) end_expired_login(ctx, rc);
    return;
  }

  // Forgotten credentials: the session may have to end after the recovery.
  if (v.workflow_state == CORE_WORKFLOW_FORGOT_CREDENTIALS) {
    const bool sim_binding = (v.sb_flags & kSimBindingEnabledBit) != 0;
    if (sim_binding) {
      intern_check_if_simbinding_exists(ctx, 1, v.has_user ? v.user_id.c_str() : nullptr, nullptr);
      intern_manage_simbinding_token(ctx, 1, v.has_user ? v.user_id.c_str() : nullptr, nullptr);
    }
    // All three bits are needed to stay logged in. kKeepAfterForgot is 0x02 | 0x04 | 0x10 = 0x16,
    // so a keep value of 0x06 masks to 0x06 and logs off, while 0x1E masks to 0x16 and stays. With
    // SIM binding enabled the log-off follows whatever the bits say.
    if ((v.keep & kKeepAfterForgot) != kKeepAfterForgot || sim_binding) {
      {
        core_ctx_lock_t guard(ctx);
        // A message left from an earlier reason must not go out with this one; with null,
        // handle_logoff sends no message.
        std::free(ctx->engine->forced_logoff_message);
        ctx->engine->forced_logoff_message = nullptr;
        ctx->engine->sb_error = 427;
        // handle_logoff copies this value into the error of the report it passes to the initial
        // challenge.
        ctx->engine->forced_logoff_error = sim_binding ? 427 : 410;
      }
      core_free_challenge_response_obj(&response);
      queue_logoff(ctx);
      return;
    }
  }

  // A local device authenticator is registered once per user and application.
  if (v.workflow_state != CORE_WORKFLOW_BOUND) {
    bool register_now = false;
    if (v.auth_type == CORE_CHLNG_AUTH_MANUAL_LDA) {
      core_log(CORE_LOG_DEBUG, "Check if LDA registration is required");
      const core_store_ref_t ref = core_ctx_store_ref(ctx);
      const std::string name = core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr,
                                                ref.has_user ? ref.user.c_str() : nullptr, "LDA_REG");
      core_secret_t existing;
      // The presence of the record is the marker; its value is not looked at.
      if (!core_record_fetch(ref, name, 0, &existing)) {
        core_log(CORE_LOG_DEBUG, "LDA registration required");
        core_record_store(ref, name, "1", 0);
        register_now = true;
      }
    } else if (v.auth_type == CORE_CHLNG_AUTH_PASSWORDLESS && v.lda_registration_in_login) {
      core_log(CORE_LOG_DEBUG, "DEVICE_LDA registration required");
      register_now = true;
    }
    if (register_now) {
      // The response has to be parked before the call: after a return of 0 this function is
      // finished, and the registration flow needs the response to complete the login. The local
      // pointer is cleared because ownership has moved.
      keep_as_login_response(ctx, response);
      response = nullptr;
      const int rc = intern_handle_auto_lda_registration(ctx, 1);
      if (rc == 0) return;  // the registration flow completes the login
      core_log(CORE_LOG_DEBUG, "LDA Registration skipped due to following error - %d", rc);
      // A skipped registration hands the response back. Taking it out of the engine under the lock
      // makes this function its owner again, so the steps below can report it and free it once.
      core_ctx_lock_t guard(ctx);
      ctx->engine->lda_registration_in_login = 0;
      response = ctx->engine->login_response;
      ctx->engine->login_response = nullptr;
    }
  }

  // A login id is still to be set.
  if (v.login_id_pending && v.get_login_id) {
    core_log(CORE_LOG_VERBOSE, "Enforcing user to set Login ID");
    // Parked before the host is asked; from here on this function no longer touches the response.
    keep_as_login_response(ctx, response);
    v.get_login_id(v.host);
    return;
  }

  // Logged in.
  coreGetAllChallenges(ctx, v.user_id.c_str(), static_cast<int>(v.user_id.size()));
  // When the two ids differ in more than letter case, the entry under the primary id is removed,
  // so that the save below does not leave the user listed twice. With user id Anna and primary id
  // anna nothing is removed.
  if (v.has_user && v.has_primary && strcasecmp(v.user_id.c_str(), v.primary_user_id.c_str()) != 0) {
    RemoveUserFromUserList(v.primary_user_id.c_str(), v.app_uuid.c_str(), v.host, CORE_USER_LIST, v.callbacks);
  }
  if (v.has_user) SaveUserInLocalStorage(ctx, CORE_USER_LIST, v.user_id.c_str());
  if (response) {
    // The response owns this string, so the name set by the builder is freed before the flow's
    // name replaces it.
    std::free(response->workflow_name);
    response->workflow_name = core_strdup(flow_name(v.workflow_state));
  }
  // The host only borrows the response, which is freed on the next line; whatever it wants to keep
  // it must copy during the callback.
  v.logged_in(v.host, v.has_user ? v.user_id.c_str() : nullptr, response, 0);
  core_free_challenge_response_obj(&response);
  // Drops a response still parked in the engine, so that it cannot be reported with a later login.
  keep_as_login_response(ctx, nullptr);

  if (v.auth_type == CORE_CHLNG_AUTH_MANUAL_LDA) {
    core_challenge_t* saved = nullptr;
    if (core_get_saved_auth_chlng(ctx, &saved) == 0 && saved) {
      core_ctx_lock_t guard(ctx);
      // Both counters start from the saved challenge: with 3 attempts left there, the remaining
      // and the default count both become 3. A toggle state of 2 survives the login, other values
      // go back to 0.
      ctx->engine->lda_mgmt_attempts_left = saved->attempts_left;
      ctx->engine->lda_mgmt_attempts_default = saved->attempts_left;
      if (ctx->engine->lda_toggle_state != 2) ctx->engine->lda_toggle_state = 0;
    }
    core_free_single_challenge(&saved);
    // This tests the snapshot, so clearing the engine's flag after a skipped registration does not
    // change the decision.
    if (v.lda_registration_in_login == 1) {
      core_log(CORE_LOG_DEBUG, "Updating local meta data on ssn");
      internUpdateLdaAuthData(ctx);
    }
  }
}

// Sorts a type 6 reply, and the order of the tests matters: a reply with code 133 that also
// carries challenge text is handled as another challenge round, not as the end of the session.
void handle_check_reply(core_ctx_t* ctx, const core_status_t_& status) {
  core_status_payload_t* payload = payload_of(status);
  {
    core_ctx_lock_t guard(ctx);
    ctx->engine->current_chlng_index = 0;
  }
  if (status.error == 0 && payload && payload->status_code == 100 && !payload->chlng_text) {
    complete_login(ctx, status);
    return;
  }
  if (payload && payload->chlng_text) {
    {
      // The batch to hand out is the reply's (held in response_json), not one left over.
      core_ctx_lock_t guard(ctx);
      core_free_challenge_list(&ctx->engine->current_chlng_batch);
      // The count goes with the list, so that it does not describe a batch that has been freed.
      ctx->engine->current_chlng_count = 0;
    }
    core_status_t_ record = status;
    HandleChallenge(ctx, &record, static_cast<int>(status.error), 0, 1, nullptr);
    return;
  }
  if (payload && (payload->status_code == 133 || payload->status_code == 134)) {
    // Done at once, while the context still exists; the termination itself is only queued.
    ClearLLUserFromLocalStorage(ctx);
    queue_termination(ctx, status);
    return;
  }
  // Also taken when the report has no payload: the restart then carries the error and a null
  // status.
  queue_restart(ctx, status, static_cast<int>(status.error));
}

// Finishes a credential update. In a login with an expired password, success either keeps the
// session or logs off, and failure asks again. In any other update the host hears the result,
// except that a success without the keep bit logs off instead.
void handle_update_reply(core_ctx_t* ctx, const core_status_t_& status) {
  const core_status_payload_t* payload = payload_of(status);
  // A missing payload counts as code 100, which leaves status.error alone to decide success.
  const int code = payload ? payload->status_code : 100;
  const std::string message = payload && payload->message ? payload->message : "";
  int kind = 0, auth = 0, auth_type = 0, deferred = 0;
  uint8_t keep = 0;
  pfnUpdateCredsResponse_t update_response = nullptr;
  void* host = nullptr;
  std::string user;
  bool has_user = false;
  {
    core_ctx_lock_t guard(ctx);
    kind = ctx->engine->update_cred_kind;
    auth = ctx->engine->update_auth_type;
    // Kind and authenticator belong to this one reply. A repeated prompt sets the kind again
    // further down.
    ctx->engine->update_cred_kind = 0;
    ctx->engine->update_auth_type = 0;
    auth_type = ctx->chlng_auth_type;
    deferred = ctx->engine->deferred_status_code;
    keep = ctx->pass_change_flows;
    update_response = ctx->callbacks.pfnUpdateCredsResponse;
    host = ctx->app_context;
    has_user = core_copy_text(ctx->user_id, &user);
  }
  const char* name = credential_name(kind, auth);
  const bool success = code == 100 && status.error == 0;
  // A changed pattern or security question does not alter the password data, so the local data is
  // refreshed only for a password.
  if (auth_type == CORE_CHLNG_AUTH_MANUAL_LDA && success && auth == CORE_LDA_PASSWORD && kind == 3) {
    core_log(CORE_LOG_DEBUG, "Updating local meta data on update");
    internUpdateLdaAuthData(ctx);
  }
  if (deferred == 118) {
    if (success) {
      bool keep_session = (keep & kKeepAfterExpiry) != 0;
      {
        core_ctx_lock_t guard(ctx);
        // Being neither 0 nor -1, state 3 makes handle_logoff skip pfnUserLoggedOff and still pass
        // on error 411 set below.
        ctx->engine->forced_logoff_state = 3;
        if (keep_session) {
          // With the deferred code gone, the type 6 report sent below gets past the expiry test in
          // complete_login instead of starting the update once more.
          ctx->engine->deferred_status_code = 0;
          ctx->password_expired_status = 0;
          ctx->engine->forced_logoff_state = 0;
        } else {
          ctx->engine->forced_logoff_error = 411;
        }
      }
      if (keep_session) {
        core_challenge_response_t* response = nullptr;
        core_status_t_ record = status;
        core_generate_challenge_response_obj(ctx, nullptr, &record, &response);
        // intern_send_userloggedin_response builds its report from this slot, so the response must
        // be there before the call.
        keep_as_login_response(ctx, response);
        intern_send_userloggedin_response(ctx);
      } else {
        queue_logoff(ctx);
      }
      return;
    }
    {
      core_ctx_lock_t guard(ctx);
      // The kind was cleared above, but the update is still open after a refused password, so it
      // is set back to 3 for the next round.
      ctx->engine->update_cred_kind = 3;
    }
    core_flow_task_t* task = new_task(status, static_cast<int>(status.error), 0);
    if (task) {
      // The task owns this string; core_free_flow_task releases it together with the status copy.
      task->cred_name = core_strdup("Password");
      task->cred_kind = 3;
      if (queue_req_onto_vunt_channel(&intern_handle_udpate_chlng, ctx, task) != 0) core_free_flow_task(&task);
    }
    return;
  }
  // kKeepAfterUpdate is 0x01: a keep value of 0x09 reports the success and stays logged in, 0x08
  // falls through to the log-off. A failure is reported whatever the bits say.
  if ((keep & kKeepAfterUpdate) || !success) {
    // Points into the local message, so it is valid only during the callback. Without a payload
    // the host gets null in its place.
    core_request_status_t request_status = {code, const_cast<char*>(message.c_str())};
    if (update_response) {
      update_response(host, has_user ? user.c_str() : nullptr, name, payload ? &request_status : nullptr,
                      static_cast<int>(status.error));
    }
    return;
  }
  {
    core_ctx_lock_t guard(ctx);
    // Unlike the expiry case, forced_logoff_state is not changed, so with a state of 0
    // handle_logoff also calls pfnUserLoggedOff.
    ctx->engine->forced_logoff_error = 411;
  }
  intern_do_logoff_async(ctx, nullptr);
}

// Log-off report (type 9). Returns the type to forward (2 after a failed log-off, else 0).
int handle_logoff(core_ctx_t* ctx, core_status_t_* status) {
  if (status->error != 0) {
    pfnDestroyTotpCtx_t destroy_totp = nullptr;
    // The log line goes to the host: written before the lock is taken.
    core_log(CORE_LOG_DEBUG, "Failed to LOGOFF, terminating the SDK");
    {
      core_ctx_lock_t guard(ctx);
      // Fetched now because the forwarding step needs it after the context has been destroyed.
      status->host_status_cb = ctx->host_status_cb;
      // With both callbacks cleared, nothing that the teardown below sets off can be reported
      // through them.
      ctx->status_cb = nullptr;
      ctx->callbacks.pfnVuntHttpResponse = nullptr;
      ctx->core_state = CORE_CTX_STATE_TERMINATING;
      destroy_totp = ctx->callbacks.pfnDestroyTotpCtx;
    }
    auto* payload = payload_of(*status);
    core_free_status_payload(&payload);
    status->payload = nullptr;
    // The TOTP context keeps a pointer to the core context, so it has to go first.
    if (destroy_totp) destroy_totp(status->app_ctx);
    core_ctx_t* holder = ctx;
    destroyCoreContext(&holder);
    // The host hears of a termination, of a context that is gone.
    status->core_ctx = nullptr;
    // forwarded_type accepts 2 but not 9; this change is what lets the report reach the host.
    status->status_type = 2;
    return 2;
  }
  // Takes the place of a missing payload so that the steps below have one to write to. It lives on
  // the stack and is detached from the record before the function returns.
  core_status_payload_t local = {};
  core_status_payload_t* payload = payload_of(*status);
  if (!payload) {
    payload = &local;
    payload->status_code = 100;
    status->payload = payload;
  }
  int state = 0, forced_status = 0, forced_error = 0;
  std::string forced_message;
  bool has_forced_message = false;
  pfnUserLoggedOff_t logged_off = nullptr;
  void* host = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    state = ctx->engine->forced_logoff_state;
    forced_status = ctx->engine->forced_logoff_status;
    forced_error = ctx->engine->forced_logoff_error;
    has_forced_message = core_copy_text(ctx->engine->forced_logoff_message, &forced_message);
    logged_off = ctx->callbacks.pfnUserLoggedOff;
    host = ctx->app_context;
    // The forced fields are used once.
    ctx->engine->forced_logoff_state = 0;
    // State -1 uses only the expiry text, so the other fields are left alone then. Otherwise 100
    // and 0 are the neutral values for the next log-off.
    if (state != -1) {
      ctx->engine->forced_logoff_status = 100;
      ctx->engine->forced_logoff_error = 0;
      std::free(ctx->engine->forced_logoff_message);
      ctx->engine->forced_logoff_message = nullptr;
    }
  }
  core_challenge_response_t* response = nullptr;
  // Built before the payload's code and message are overwritten, so the host's response shows the
  // gateway's reply and not the forced reason.
  if (state == 0) core_generate_challenge_response_obj(ctx, nullptr, status, &response);
  if (state == -1) {
    payload->status_code = 118;
    std::free(payload->message);
    payload->message = core_strdup(kExpiredNoUpdateMessage);
  } else {
    // A forced status of 0 means that none was set. After an ordinary password update, for
    // example, status 100 and error 411 leave here as code 100 with error 411.
    payload->status_code = forced_status != 0 ? forced_status : 100;
    std::free(payload->message);
    payload->message = has_forced_message ? core_strdup(forced_message.c_str()) : nullptr;
    status->error = static_cast<unsigned>(forced_error);
  }
  if (state == 0) {
    if (logged_off) logged_off(host, response, 0);
    core_free_challenge_response_obj(&response);
  }
  // The forced reason travels in the changed record to the initial challenge; pfnUserLoggedOff was
  // given error 0.
  core_handle_init_challenge(ctx, status, static_cast<int>(status->error), 1);
  if (payload == &local) {
    // The text set above belongs to the stack payload and has no other owner. The pointer is
    // cleared because the record is still used by the forwarding test.
    std::free(local.message);
    status->payload = nullptr;
  }
  return 0;
}

// Types 1, 6, 7 and 8 are missing because they end in their own handlers, and they are dropped
// when a report has no context. Type 9 gets through only after it was changed to 2.
bool forwarded_type(int type) {
  switch (type) {
    case 2: case 3: case 4: case 5: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 22:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Sets the caller's pointer to null, so a second call does nothing. The status payload goes
// through core_free_status_payload because it owns texts of its own.
void core_free_flow_task(core_flow_task_t** task) {
  if (!task || !*task) return;
  core_flow_task_t* t = *task;
  std::free(t->cred_name);
  if (t->status) {
    auto* payload = static_cast<core_status_payload_t*>(t->status->payload);
    core_free_status_payload(&payload);
    std::free(t->status);
  }
  std::free(t);
  *task = nullptr;
}

// The record comes by value, so a handler may change it without altering the caller's, but both
// share one payload. The result is 0 on every path and says nothing about the outcome.
int VuntStatusUpdate_cb_ex(core_status_t_ status) {
  core_ctx_t* ctx = status.core_ctx;

  // A termination after a device-authenticator change reaches the host as such.
  if (status.status_type == 2) {
    const int terminate_error = gTerminateError.load();
    pfnSessionTerminated_t terminated = gPfnSessionTerminated.load();
    if (terminated && terminate_error != 0 && coreGetErrorInfo(terminate_error) == 169) {
      core_request_status_t request_status = {100, const_cast<char*>("")};
      terminated(status.app_ctx, request_status, terminate_error);
      // Both globals are cleared after the callback, so the same termination is not announced a
      // second time.
      gTerminateError.store(0);
      gPfnSessionTerminated.store(nullptr);
      return 0;
    }
  }
  // A user or device the gateway no longer accepts ends the session, whatever was reported.
  if (status.status_type != 1 && status.error != 0 && ctx) {
    // The error is a composed word and is compared by its short code. Type 1 is left out so that a
    // failed start reaches pfnInitFailure.
    const int short_code = coreGetErrorInfo(static_cast<int>(status.error));
    if (short_code == 161 || short_code == 143) {
      queue_termination(ctx, status);
      return 0;
    }
  }
  if (ctx) {
    switch (status.status_type) {
      case 1: {
        pfnInitFailure_t failure = nullptr;
        pfnInitializeCompleted_t completed = nullptr;
        {
          core_ctx_lock_t guard(ctx);
          failure = ctx->callbacks.pfnInitFailure;
          completed = ctx->callbacks.pfnInitializeCompleted;
        }
        if (status.error != 0) {
          if (failure) failure(status.app_ctx, static_cast<int>(status.error));
          return 0;
        }
        const core_status_payload_t* payload = payload_of(status);
        // Without challenge text there is nothing to start from, so neither the completed callback
        // nor a first challenge follows.
        if (!payload || !payload->chlng_text || payload->chlng_text_len <= 0) return 0;
        core_challenge_response_t* response = nullptr;
        core_status_t_ record = status;
        core_generate_challenge_response_obj(ctx, nullptr, &record, &response);
        // The host hears that initialization is complete before the first challenge is handed out
        // below.
        if (completed) completed(status.app_ctx, response);
        {
          core_ctx_lock_t guard(ctx);
          ctx->engine->current_chlng_index = 0;
        }
        HandleChallenge(ctx, &record, static_cast<int>(status.error), 1, 1, nullptr);
        core_free_challenge_response_obj(&response);
        return 0;
      }
      case 6:
        handle_check_reply(ctx, status);
        return 0;
      case 7:
        handle_update_reply(ctx, status);
        return 0;
      case 8:
        HandleGetAllChallengesResponse(status);
        return 0;
      case 9:
        // Leaves the switch instead of returning, so that a failed log-off, now type 2, is
        // forwarded. The result is not needed because the record itself was changed.
        handle_logoff(ctx, &status);
        break;
      default:
        break;
    }
  }
  if (forwarded_type(status.status_type) && status.host_status_cb) status.host_status_cb(status);
  return 0;
}

// Turns the parked response back into a type 6 report and runs it through the handler, so that
// complete_login goes through its remaining checks. Without a parked response a plain code 100 is
// reported.
int intern_send_userloggedin_response(core_ctx_t* ctx) {
  if (!ctx) return CORE_CHLNG_ERR_NO_CONTEXT;
  core_status_payload_t* payload = core_new_status_payload();
  if (!payload) return CORE_CHLNG_ERR_NO_MEMORY;
  core_status_t_ status = {};
  bool has_services = false;
  bool ok = true;
  {
    core_ctx_lock_t guard(ctx);
    status.core_ctx = ctx;
    status.app_ctx = ctx->app_context;
    status.status_type = 6;
    status.host_status_cb = ctx->host_status_cb;
    const core_challenge_response_t* login = ctx->engine->login_response;
    if (login) {
      payload->status_code = login->status_code;
      payload->is_ad_user = login->is_ad_user;
      payload->number_c = login->payload_number_c;
      // An absent text is fine, a failed copy is not. The chain stops at the first failure, and
      // the report is still sent with what was copied by then.
      ok = (!login->status_message || (payload->message = core_strdup(login->status_message))) &&
           (!login->payload_text_1 || (payload->text_1 = core_strdup(login->payload_text_1))) &&
           (!login->payload_text_2 || (payload->text_2 = core_strdup(login->payload_text_2))) &&
           (!login->payload_text_3 || (payload->text_3 = core_strdup(login->payload_text_3))) &&
           (!login->payload_text_4 || (payload->text_4 = core_strdup(login->payload_text_4)));
    } else {
      payload->status_code = 100;
    }
    const core_session_services_view_t view = core_session_services_describe(ctx->secondary_session);
    has_services = view.has_services;
    // A running proxy for local use only gives 0x04 | 0x02 | 0x01 = 0x07, with its port in
    // number_b; with no proxy flag set the value stays 0x04.
    uint8_t flags = 0x04;
    if (view.proxy_local_only) flags |= 0x02;
    if (view.proxy_running) {
      flags |= 0x01;
      payload->number_b = view.proxy_port;
    }
    payload->flags = flags;
    ctx->engine->lda_auto_registration = 0;
    // Must be cleared before the report is sent, or complete_login would start the registration of
    // a passwordless login again.
    ctx->engine->lda_registration_in_login = 0;
  }
  if (!ok) core_log(CORE_LOG_WARN, "logged-in report incomplete: out of memory");
  if (has_services) {
    int count = 0;
    if (core_session_services_started(ctx, &payload->services, &count) == 0) payload->service_count = count;
  }
  // Its contents are in the payload by now, and complete_login builds a new response from the
  // report.
  keep_as_login_response(ctx, nullptr);
  status.payload = payload;
  VuntStatusUpdate_cb_ex(status);
  // The handler has returned by now, and the tasks it queues own copies of their status, so the
  // payload can go.
  core_free_status_payload(&payload);
  return 0;
}

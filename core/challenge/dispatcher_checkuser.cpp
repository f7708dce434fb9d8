// The "checkuser" challenge: the login id, answered by the core from the last logged-in user
// when the gateway lets it, after a status 167 from the kept login id, or asked of the host; and
// the start of SIM binding when the gateway asks for it.
#include <cstdlib>
#include <string>
#include <strings.h>

#include "base/pellar/core_log.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/dispatcher_internal.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/record_store.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/user_records.h"

namespace dsp {

namespace {

enum { kSimBindingEnabledBit = 0x2, kSimBindingError = 427 };

struct user_list_t {
  char** users = nullptr;
  ~user_list_t() { core_free_text_list(&users); }
};

step_t start_sim_binding(frame_t& f, int status) {
  bool enabled = false;
  std::string last_user;
  bool has_last_user = false;
  {
    core_ctx_lock_t guard(f.ctx);
    enabled = (f.ctx->engine->sb_flags & kSimBindingEnabledBit) != 0;
    has_last_user = core_copy_text(f.ctx->engine->last_logged_in_user, &last_user);
  }
  if (!enabled) return fail(CORE_DSP_OP_SIM_BINDING, CORE_DSP_ERR_SIM_BINDING_DISABLED);
  if (error_of(f.error) == kSimBindingError) {
    core_ctx_lock_t guard(f.ctx);
    core_replace_text(&f.ctx->engine->sb_user_id, has_last_user ? last_user.c_str() : nullptr);
  } else if (status == 168 || status == 169) {
    ClearLLUserFromLocalStorage(f.ctx);
  }
  intern_initiate_simbinding(f.ctx, 106, 0, status, f.obj ? f.obj->status_message : nullptr, f.error);
  return done();
}

// After a status 167 the kept login id answers, and the user session of the earlier login goes.
step_t answer_with_kept_user(frame_t& f, const std::string& kept) {
  if (!set_live_response(f.ctx, f.index, 0, kept.c_str())) return done(CORE_DSP_ERR_NO_CURRENT_CHALLENGE);
  clear_session_pool(f.ctx, CORE_POOL_USER_SESSION);
  {
    core_ctx_lock_t guard(f.ctx);
    destroy_session(&f.ctx->secondary_session);
    core_free_secret(&f.ctx->user_data);
  }
  const int rc = queue_next(f.ctx, kept.c_str());
  return rc == 0 ? done() : fail(CORE_DSP_OP_QUEUE, rc);
}

}  // namespace

step_t handle_checkuser(frame_t& f) {
  core_ctx_t* ctx = f.ctx;
  {
    core_ctx_lock_t guard(ctx);
    ctx->engine->workflow_state = 0;
  }
  user_list_t list;
  int mode = f.mode;
  if (f.sdk_handles == 1) {
    FetchLLUserFromLocalStorage(ctx);
    const core_store_ref_t ref = core_ctx_store_ref(ctx);
    if (ref.fetch && ref.has_app_uuid) {
      FetchUserListFromLocalStorage(ref.app_ctx, ref.app_uuid.c_str(), CORE_USER_LIST, ref.fetch, &list.users);
    }
  }
  std::string last_user;
  bool has_last_user = false;
  std::string kept_167;
  bool has_kept_167 = false;
  int restarted = 0;
  {
    core_ctx_lock_t guard(ctx);
    has_last_user = core_copy_text(ctx->engine->last_logged_in_user, &last_user);
    has_kept_167 = core_copy_text(ctx->engine->status167_user_id, &kept_167);
    restarted = ctx->engine->restarted_flow;
  }
  // One stored user who is also the last one: nothing to choose.
  if (mode == CORE_SDK_CHLNG_MODE_SEMIAUTO && chlng::list_length(list.users) == 1 && has_last_user &&
      strcasecmp(list.users[0], last_user.c_str()) == 0) {
    mode = CORE_SDK_CHLNG_MODE_AUTO;
  }

  const int status = f.status_code();
  const bool failed = (status != 100 && status != 167) || f.error != 0;
  if (status == 168 || status == 169 || error_of(f.error) == kSimBindingError) {
    core_log(CORE_LOG_DEBUG, "Initiating server requested Sim Binding due to status code - %d", status);
    return start_sim_binding(f, status);
  }
  int outcome = 0;
  if (!failed && restarted != 1) {
    const int rc = intern_check_for_simbinding(ctx, &outcome, list.users, has_last_user ? last_user.c_str() : nullptr,
                                               mode);
    if (rc != 0) return fail(CORE_DSP_OP_SIM_BINDING, rc);
    if (outcome == 1) return start_sim_binding(f, status);
    // Outcome 2: the SIM-binding flow reads the existing binding and answers later.
    if (outcome != 0) return done();
  }

  if (status == 167 && has_kept_167) return answer_with_kept_user(f, kept_167);
  if (mode == CORE_SDK_CHLNG_MODE_AUTO && has_last_user && !failed && restarted != 1) {
    if (!set_live_response(ctx, f.index, 0, last_user.c_str())) return done(CORE_DSP_ERR_NO_CURRENT_CHALLENGE);
    const int rc = queue_next(ctx, last_user.c_str());
    return rc == 0 ? done() : fail(CORE_DSP_OP_QUEUE, rc);
  }
  if (!f.cb.pfnGetUser) {
    core_log(CORE_LOG_WARN, "host callback pfnGetUser is not set");
    return done(CORE_DSP_ERR_NO_CALLBACK);
  }
  f.cb.pfnGetUser(f.host, list.users, has_last_user ? last_user.c_str() : nullptr, f.obj, f.error);
  return done();
}

}  // namespace dsp

// The post-login services' record of a context: made on first use, reset when the user's login
// ends, released with the context; and the hooks through which the context asks for that.
#include "core/postlogin/postlogin_state.h"

#include <cstdlib>

#include "base/pellar/core_log.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_hooks.h"
#include "core/context/request_path.h"
#include "core/postlogin/notifications.h"
#include "core/postlogin/postlogin.h"
#include "core/postlogin/signing_key_job.h"

namespace {

constexpr int32_t kNoCoolingPeriod = 100;

void start_values(core_postlogin_state_t* s) { s->dm_cooling_status = kNoCoolingPeriod; }

void drop_notification_stepup(core_postlogin_state_t* s) {
  std::free(s->notification_stepup_uuid);
  s->notification_stepup_uuid = nullptr;
  core_free_secret(&s->notification_stepup_response);
  s->notification_stepup_level = 0;
}

// What belongs to one login only; caller holds the lock. The step-up record has its own clearer.
void reset_login_values(core_postlogin_state_t* s) {
  s->dm_cooling_status = kNoCoolingPeriod;
  s->dm_cooling_end_time = 0;
  s->stepup_flags = 0;
  s->signing_flags = 0;
  std::free(s->dm_message);
  s->dm_message = nullptr;
  drop_notification_stepup(s);
  core_free_text_list(&s->dsig_waiting_work);
  s->login_key_upload_pending = false;
}

void on_login_reset(core_ctx_t* ctx) {
  // A key still being made for the login that ended is not uploaded.
  core_drop_signing_key_jobs(ctx);
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->postlogin) return;
    reset_login_values(ctx->postlogin);
  }
  internClearStepUpAuthState(ctx);
}

void on_context_release(core_ctx_t* ctx) {
  if (!ctx->postlogin) return;
  core_release_signing_key_jobs(ctx);
  internClearStepUpAuthState(ctx);
  core_postlogin_state_t* s = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    s = ctx->postlogin;
    ctx->postlogin = nullptr;
    reset_login_values(s);
  }
  delete s;
}

// A new user session starts with a fresh certificate upload.
void on_user_session_created(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  core_postlogin_state_t* s = core_postlogin_state(ctx);
  s->cert_upload_retries = 0;
  s->cert_upload_state = 0;
}

// Once the login is reported, the signing certificate goes to the gateway when it has to.
void on_login_complete(core_ctx_t* ctx) {
  core_log(CORE_LOG_DEBUG, "DSIG: Checking if DS needs to be uploaded to server upon login");
  intern_schedule_login_key_upload(ctx);
}

}  // namespace

core_postlogin_state_t* core_postlogin_state(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  if (!ctx->postlogin) {
    // Whoever made the record must see it released with the context.
    core_postlogin_install();
    ctx->postlogin = new core_postlogin_state_t();
    start_values(ctx->postlogin);
  }
  return ctx->postlogin;
}

void core_postlogin_drop_notification_stepup(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  drop_notification_stepup(core_postlogin_state(ctx));
}

void core_postlogin_install(void) {
  core_lifecycle_hooks_t hooks{};
  hooks.on_login_reset = on_login_reset;
  hooks.on_context_release = on_context_release;
  hooks.on_user_session_created = on_user_session_created;
  hooks.on_login_complete = on_login_complete;
  hooks.on_log_off_start = intern_cancel_login_key_upload;
  core_register_lifecycle_hooks(&hooks);
  core_postlogin_register_engine_calls();
}

// The switch between the application session and the user session, the forced end of a session
// (coreTerminateSession), and the helpers every ending shares.
#include <cstdlib>

#include "core/context/core_context.h"
#include "core/context/reply_path.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/not_available.h"
#include "core/context/request_path.h"
#include "core/context/saved_state.h"
#include "core/context/session_end.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/session_services.h"
#include "core/context/status_report.h"
#include "base/pellar/core_log.h"
#include "vunt/vunt.h"

namespace {

using lifecycle::service_result;

void free_request_status(core_request_status_t** status) {
  if (!*status) return;
  std::free((*status)->message);
  std::free(*status);
  *status = nullptr;
}

}  // namespace

bool core_ctx_is_destroyed(core_ctx_t* ctx) {
  if (!ctx) return true;
  core_ctx_lock_t guard(ctx);
  return ctx->destroyed != 0;
}

void core_end_context_and_report(core_ctx_t* ctx, int error, int status_type) {
  if (!ctx) return;
  const core_status_target_t target = core_status_target(ctx, false);
  destroyCoreContext(&ctx);
  core_status_deliver(target, error, status_type, nullptr);
}

int switch_session(core_ctx_t* ctx) {
  if (!ctx) return 48;
  int state = 0;
  vunt_runtime_t* runtime = nullptr;
  core_session_t* leaving = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    state = ctx->core_state;
    runtime = ctx->runtime;
    leaving = state == CORE_CTX_STATE_LOGGING_OFF && ctx->secondary_session ? ctx->secondary_session
                                                                               : ctx->primary_session;
  }
  // Services and listeners belong to the loop thread, which runs this; their code takes the lock
  // itself where it reads the context.
  core_session_services_stop(leaving);
  vunt_channels_cleanup(runtime);

  if (state == CORE_CTX_STATE_PRIMARY) {
    clear_session_pool(ctx, CORE_POOL_APP_SESSION);
    core_ctx_lock_t guard(ctx);
    ctx->core_state = CORE_CTX_STATE_SECONDARY;
    core_session_t* user = ctx->secondary_session;
    if (user) {
      core_session_services_reset_stores(user);
      // Requests of the user session go through its own pool.
      if (!user->channel_pool) initSessionChannelPool(&user->channel_pool);
    }
  } else if (state == CORE_CTX_STATE_LOGGING_OFF) {
    clearCoreContext(ctx);
    clear_session_pool(ctx, CORE_POOL_APP_SESSION);
    core_ctx_lock_t guard(ctx);
    ctx->core_state = CORE_CTX_STATE_PRIMARY;
    if (ctx->primary_session) initSessionChannelPool(&ctx->primary_session->channel_pool);
  }

  pfnClearTotpCtx_t clear_totp = nullptr;
  void* host = nullptr;
  bool password_expired = false;
  {
    core_ctx_lock_t guard(ctx);
    clear_totp = ctx->callbacks.pfnClearTotpCtx;
    host = ctx->app_context;
    password_expired = ctx->password_expired_status == 118;
  }
  core_ctx_assert_unlocked();
  if (clear_totp) clear_totp(host);

  // A login that ended with an expired password stays open for the password update only.
  if (password_expired) return 0;
  const int proxy = service_result(core_session_services_start_local_proxy(ctx));
  if (proxy != 0) core_log(CORE_LOG_DEBUG, "Failed to start local proxy after session switch - %d", proxy);
  return service_result(core_session_services_start_auto_services(ctx));
}

int coreTerminateSession(core_ctx_t* ctx, void* arg) {
  core_terminate_record_t* record = static_cast<core_terminate_record_t*>(arg);
  core_request_status_t status = {100, nullptr};
  int error = 0;
  if (record) {
    error = record->error;
    if (record->status) status.status_code = record->status->status_code;
  }
  const char* message = record && record->status && record->status->message ? record->status->message : "";

  core_log(CORE_LOG_DEBUG, "Session Terminated");
  pfnSessionTerminated_t terminated = nullptr;
  pfnDestroyTotpCtx_t destroy_totp = nullptr;
  pfnUpdateCoreContext_t update = nullptr;
  core_status_t_ update_record = {};
  void* host = nullptr;
  core_session_t* user = nullptr;
  core_session_t* app = nullptr;
  if (ctx) {
    core_ctx_lock_t guard(ctx);
    if (!ctx->destroyed) {
      terminated = ctx->callbacks.pfnSessionTerminated;
      if (terminated) {
        // Taken out first: a second ending finds no entry and leaves the context alone.
        ctx->callbacks.pfnSessionTerminated = nullptr;
        destroy_totp = ctx->callbacks.pfnDestroyTotpCtx;
        update = ctx->callbacks.pfnUpdateCoreContext;
        ctx->callbacks.pfnUpdateCoreContext = nullptr;
        host = ctx->app_context;
        update_record.app_ctx = host;
        update_record.error = 31;
        update_record.host_status_cb = ctx->host_status_cb;
        user = ctx->secondary_session;
        app = ctx->primary_session;
        ctx->callbacks.pfnVuntHttpResponse = nullptr;
        ctx->status_cb = nullptr;
      }
    }
  }
  if (terminated) {
    core_ctx_assert_unlocked();
    if (destroy_totp) destroy_totp(host);
    if (update) update(update_record);
    core_session_services_stop(user);
    core_session_services_stop(app);
    // The collected access log is dropped with the context: nothing more is sent for it.
    core_session_services_discard_access_log();
    destroyCoreContext(&ctx);
    status.message = const_cast<char*>(message);
    terminated(host, status, error);
  }
  if (record) {
    free_request_status(&record->status);
    std::free(record);
  }
  return 0;
}

namespace {

// The loop thread's half of a discard asked for on another thread: the marked request, when it is
// still the pending one, is ended here.
int discard_marked_va_process(core_ctx_t* ctx, void*) {
  bool marked = false;
  {
    core_ctx_lock_t guard(ctx);
    marked = ctx->pending_verify_auth.channel && ctx->pending_verify_auth.discarded;
  }
  return marked ? discard_va_process(ctx) : 0;
}

}  // namespace

int discard_va_process(core_ctx_t* ctx) {
  if (!ctx) return 48;
  core_pending_verify_auth_t pending = {};
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->runtime && !vunt_on_loop_thread(ctx->runtime)) {
      // Channels belong to the loop thread. The request is marked at once, so that a reply that
      // comes before the loop has ended it is dropped, never read into the flow that follows.
      if (!ctx->pending_verify_auth.channel) return END_ERR_NO_VA_CHANNEL;
      ctx->pending_verify_auth.discarded = 1;
      guard.unlock();
      return queue_req_onto_vunt_channel(&discard_marked_va_process, ctx, nullptr);
    }
    pending = ctx->pending_verify_auth;
    ctx->pending_verify_auth = {};
  }
  if (!pending.channel) return END_ERR_NO_VA_CHANNEL;
  const char* desc = vunt_get_channel_desc(pending.channel);
  core_log(CORE_LOG_DEBUG, "initiating va channel (%s) shutdown", desc ? desc : "");
  vunt_channel_set_activity_handler(pending.channel, nullptr, nullptr);
  vunt_channel_set_cleanerup(pending.channel, va_discard_resp_cleaner_cb, pending.request);
  return vunt_channel_shutdown(pending.channel, 1);
}

// The session time-out ending of a context.
#include "core/context/session_timeout.h"

#include "base/pellar/core_log.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_hooks.h"

// Ends a context once and tells the host last. The host's entries are copied under the lock and
// called without it. What the final call needs is put in the record beforehand, because the
// context is destroyed by then.
void coreTerminateOnSessionTimeout(core_ctx_t** holder) {
  core_log(CORE_LOG_DEBUG, "Session Timedout");
  if (!holder || !*holder) return;
  core_ctx_t* ctx = *holder;

  pfnSessionTimeout_t timeout_entry = nullptr;
  pfnDestroyTotpCtx_t destroy_totp = nullptr;
  pfnUpdateCoreContext_t update = nullptr;
  core_status_t_ record = {};
  {
    core_ctx_lock_t guard(ctx);
    timeout_entry = ctx->callbacks.pfnSessionTimeout;
    // Leaves the holder and the context as they are.
    if (!timeout_entry) return;  // already told
    // Cleared under the lock that read it, so just one of two racing calls goes on.
    ctx->callbacks.pfnSessionTimeout = nullptr;
    destroy_totp = ctx->callbacks.pfnDestroyTotpCtx;
    update = ctx->callbacks.pfnUpdateCoreContext;
    ctx->callbacks.pfnUpdateCoreContext = nullptr;
    record.app_ctx = ctx->app_context;
    record.error = 31;
    record.status_type = 0;
    record.host_status_cb = ctx->host_status_cb;
  }
  *holder = nullptr;
  core_ctx_assert_unlocked();
  if (destroy_totp) destroy_totp(record.app_ctx);
  if (update) update(record);

  core_run_session_expired_hooks(ctx);
  {
    core_ctx_lock_t guard(ctx);
    ctx->callbacks.pfnVuntHttpResponse = nullptr;
    ctx->status_cb = nullptr;
  }
  destroyCoreContext(&ctx);
  timeout_entry(record);
}

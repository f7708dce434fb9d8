// Status records to the context's status handler.
#include "core/context/status_report.h"

#include "core/context/core_context.h"

core_status_target_t core_status_target(core_ctx_t* ctx, bool with_context) {
  core_status_target_t target;
  if (!ctx) return target;
  core_ctx_lock_t guard(ctx);
  target.status_cb = ctx->status_cb;
  target.record.core_ctx = with_context ? ctx : nullptr;
  target.record.app_ctx = ctx->app_context;
  target.record.host_status_cb = ctx->host_status_cb;
  return target;
}

bool core_status_deliver(const core_status_target_t& target, int error, int status_type, void* payload) {
  if (!target.status_cb) return false;
  core_status_t_ record = target.record;
  record.error = static_cast<unsigned int>(error);
  record.status_type = status_type;
  record.payload = payload;
  core_ctx_assert_unlocked();
  target.status_cb(record);
  return true;
}

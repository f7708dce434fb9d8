// The tunnels' part in the turns of a session's life: services stop on a pause and start again on
// a resume, and what they logged goes out before the session goes (a log-off, a termination).
#include "core/context/core_context.h"
#include "core/context/lifecycle_hooks.h"
#include "core/context/session_records.h"
#include "tunnels/tunnels.h"

namespace {

// The services of the current session (the user session's, or the application session's) stop.
void stop_current_services(core_ctx_t* ctx) {
  core_session_t* session = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->secondary_session && tunnels_of(ctx->secondary_session)->services) {
      session = ctx->secondary_session;
    } else if (ctx->primary_session && tunnels_of(ctx->primary_session)->services) {
      session = ctx->primary_session;
    }
  }
  if (!session) return;
  terminateAllServices(tunnels_of(session)->services);
  stop_kesp_service(session);
}

void on_pause(core_ctx_t* ctx) {
  stop_current_services(ctx);
  borrow_and_send_non_tunnel_access_log(ctx);
}

void on_flush_access_log(core_ctx_t* ctx) { send_non_tunnel_access_log_on_new_chan(ctx); }

void on_session_expired(core_ctx_t* ctx) { borrow_and_send_non_tunnel_access_log(ctx); }

}  // namespace

void tunnels_install_hooks(void) {
  core_lifecycle_hooks_t hooks{};
  hooks.on_pause = on_pause;
  hooks.on_resume_local_proxy = start_kesp_service;
  hooks.on_resume_services = start_all_auto_services;
  hooks.on_flush_access_log = on_flush_access_log;
  hooks.on_log_off = send_non_tunnel_access_log_before;
  hooks.on_session_expired = on_session_expired;
  core_register_lifecycle_hooks(&hooks);
  tunnels_register_session_services();
}

// Services of the access tunnels that are not part of this build yet: the local reverse-access
// proxy, starting and stopping the services, the per-session tunnel channels and the non-tunnel
// access log. Each answers CORE_ERR_NOT_AVAILABLE and does nothing, except where there is
// genuinely nothing to do (no listener to stop, no map to empty).
#include "core/context/not_available.h"
#include "core/context/session_records.h"
#include "tunnels/tunnels.h"

namespace {
enum { kErrNoContext = 48, kErrNoSession = 61 };
}

int start_kesp_service(core_ctx_t* ctx) {
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int stop_kesp_service(core_session_t* session) {
  if (!session) return kErrNoSession;
  if (!session->local_proxy.listener) return 0;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int start_all_auto_services(core_ctx_t* ctx) {
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int terminateAllServices(core_service_t** services) {
  (void)services;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int free_channel_pool(core_session_t* session) {
  if (!session || !session->service_channels) return 0;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int clear_iwa_request_map(core_session_t* session) {
  if (!session || !session->iwa_requests) return 0;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int send_non_tunnel_access_log_on_new_chan(core_ctx_t* ctx) {
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int borrow_and_send_non_tunnel_access_log(core_ctx_t* ctx) {
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

// Services of the access tunnels that are not part of this build yet: the connections of the local
// reverse-access proxy with its per-session upstream channels and pending credential requests.
// The proxy's listener runs (its accept hook closes what it cannot serve yet); the maps answer
// CORE_ERR_NOT_AVAILABLE when there is something in them, which there never is.
#include "core/context/not_available.h"
#include "core/context/session_records.h"
#include "tunnels/local_listener.h"
#include "tunnels/tunnels.h"

int kesp_accept_cb(vunt_channel_t* channel, void* listener_ctx, int error) {
  if (error != 0 || !channel || !listener_ctx) return -1;
  if (!tunnel_peer_allowed(channel)) return -1;
  // No hook installed: the runtime closes the connection.
  core_log_not_available(__func__);
  return -1;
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

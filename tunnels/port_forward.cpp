// Port-forward connections: accept, the gateway channel and its tunnel request, the relay (with the
// privy framing) and the end of both sides.
#include "tunnels/port_forward.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/privacy_scope.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "core/context/session_records.h"
#include "gateway/auther.h"
#include "tunnels/local_listener.h"
#include "tunnels/tunnel_request.h"
#include "tunnels/tunnels.h"

struct portf_tunnel_t {
  vunt_channel_t* local = nullptr;    // A
  vunt_channel_t* gateway = nullptr;  // C, once its connection completed
  core_ctx_t* ctx = nullptr;
  // What the connection needs of its service, copied at accept: the session's record may go
  // (a new configuration, a session switch) while the connection lives.
  std::string service_name;
  std::string target_host;
  int target_port = 0;
  std::string access_name;
  bool privy = false;
  // The privy packet being received from the local side.
  unsigned char prefix[4] = {0, 0, 0, 0};
  uint32_t pending = 0;
  bool have_prefix = false;
  uint16_t via_proxy = 0;
  int valid = 1;
  bool local_alive = false;    // A's cleaner has not run
  bool gateway_alive = false;  // the gateway side has not reported its end
  bool granted = false;
  bool session_over = false;   // the gateway said the session is over: time it out after the end
  int terminate_error = 0;     // the gateway refused the identity: end the session after the end
};

namespace {

const char kPrivyScopeLog[] = "PORTF:privy port enabled!!!";
// Plaintext from the service is sealed in packets of at most this many bytes.
const size_t kPrivyChunk = 256 * 1024;

portf_tunnel_t* record_of(void* arg) {
  portf_tunnel_t* t = static_cast<portf_tunnel_t*>(arg);
  return t && t->valid == 1 ? t : nullptr;
}

const char* desc_of(vunt_channel_t* channel) {
  const char* desc = channel ? vunt_get_channel_desc(channel) : nullptr;
  return desc ? desc : "";
}

void flush(vunt_channel_t* channel) {
  int error = 0;
  vunt_channel_write_from_buffer(channel, &error);
}

// The session of the context's state: the application session in state 3, the user session in 4.
core_session_t* session_by_state(core_ctx_t* ctx) {
  if (ctx->core_state == CORE_CTX_STATE_PRIMARY) return ctx->primary_session;
  if (ctx->core_state == CORE_CTX_STATE_SECONDARY) return ctx->secondary_session;
  return nullptr;
}

void release_if_done(portf_tunnel_t* t) {
  if (t->local_alive || t->gateway_alive) return;
  core_ctx_t* ctx = t->ctx;
  const bool session_over = t->session_over;
  const int terminate_error = t->terminate_error;
  OPENSSL_cleanse(t->prefix, sizeof(t->prefix));
  t->valid = 0;
  delete t;
  tunnel_end_session(ctx, session_over, terminate_error);
}

// ---- privy framing -----------------------------------------------------------------------------

// Opens every whole packet buffered on the local channel and queues its plaintext on the gateway
// channel. 0, or -1 when a packet does not open: a hole in the stream would hand the service
// bytes out of order, so the connection ends instead.
int relay_privy_from_local(portf_tunnel_t* t) {
  core_log(CORE_LOG_NETWORK, "%s", kPrivyScopeLog);
  for (;;) {
    const long buffered = vunt_channel_read_buffer_length(t->local);
    if (!t->have_prefix) {
      if (buffered < 4) return 0;
      if (vunt_channel_read_from_buffer(t->local, t->prefix, 4) != 4) return -1;
      t->pending = (static_cast<uint32_t>(t->prefix[0]) << 24) | (static_cast<uint32_t>(t->prefix[1]) << 16) |
                   (static_cast<uint32_t>(t->prefix[2]) << 8) | static_cast<uint32_t>(t->prefix[3]);
      t->have_prefix = true;
      continue;
    }
    if (buffered < 0 || static_cast<unsigned long>(buffered) < t->pending) return 0;
    if (t->pending > static_cast<uint32_t>(INT32_MAX) - 4) return -1;
    const size_t total = static_cast<size_t>(t->pending) + 4;
    unsigned char* packet = static_cast<unsigned char*>(std::malloc(total));
    if (!packet) return -1;
    std::memcpy(packet, t->prefix, 4);
    if (t->pending > 0 && vunt_channel_read_from_buffer(t->local, packet + 4, t->pending) != static_cast<long>(t->pending)) {
      std::free(packet);
      return -1;
    }
    t->have_prefix = false;
    t->pending = 0;
    unsigned char* plain = nullptr;
    int32_t plain_len = 0;
    const int rc = coreDecryptDataPacket(t->ctx, CORE_SCOPE_SESSION, nullptr, nullptr, packet,
                                         static_cast<int32_t>(total), &plain, &plain_len);
    std::free(packet);
    if (rc != 0 || (plain_len > 0 && !plain)) {
      core_log(CORE_LOG_NETWORK, "PORTF: privy packet from A %s does not open (%d): connection closed", desc_of(t->local),
               rc);
      std::free(plain);
      return -1;
    }
    int written = 0;
    if (plain_len > 0) written = vunt_channel_write_into_buffer(t->gateway, plain, static_cast<size_t>(plain_len));
    if (plain) {
      OPENSSL_cleanse(plain, static_cast<size_t>(plain_len));
      std::free(plain);
    }
    if (written < 0) return -1;
  }
}

// Seals everything buffered on the gateway channel into packets for the local program.
int relay_privy_from_gateway(portf_tunnel_t* t) {
  core_log(CORE_LOG_NETWORK, "%s", kPrivyScopeLog);
  unsigned char* chunk = nullptr;
  for (;;) {
    const long buffered = vunt_channel_read_buffer_length(t->gateway);
    if (buffered <= 0) break;
    const size_t n = static_cast<size_t>(buffered) < kPrivyChunk ? static_cast<size_t>(buffered) : kPrivyChunk;
    if (!chunk) chunk = static_cast<unsigned char*>(std::malloc(kPrivyChunk));
    if (!chunk || vunt_channel_read_from_buffer(t->gateway, chunk, n) != static_cast<long>(n)) {
      std::free(chunk);
      return -1;
    }
    unsigned char* packet = nullptr;
    int32_t packet_len = 0;
    const int rc = coreEncryptDataPacket(t->ctx, CORE_SCOPE_SESSION, nullptr, nullptr, chunk, static_cast<int32_t>(n),
                                         &packet, &packet_len);
    OPENSSL_cleanse(chunk, n);
    if (rc != 0 || !packet || packet_len <= 0) {
      std::free(packet);
      std::free(chunk);
      return -1;
    }
    core_log(CORE_LOG_NETWORK, "Privy Mode: Encrypted Buf Len :: %d", packet_len);
    const int written = vunt_channel_write_into_buffer(t->local, packet, static_cast<size_t>(packet_len));
    std::free(packet);
    if (written < 0) {
      std::free(chunk);
      return -1;
    }
  }
  std::free(chunk);
  return 0;
}

// Moves what `from` has buffered to the other side. 0 or -1.
int relay(portf_tunnel_t* t, vunt_channel_t* from) {
  const bool from_local = from == t->local;
  vunt_channel_t* to = from_local ? t->gateway : t->local;
  if (!to) return 0;  // the other side is gone; this one is being shut down
  if (core_log_enabled(CORE_LOG_NETWORK)) {
    core_log(CORE_LOG_NETWORK, from_local ? "PORTF: tunnel tranfer from A ==> C : %s ==> %s"
                                          : "PORTF: tunnel tranfer from C ==> A : %s ==> %s",
             desc_of(from), desc_of(to));
  }
  int rc = 0;
  if (!t->privy) {
    if (vunt_channel_read_buffer_length(from) <= 0) return 0;
    rc = vunt_channel_write_from_channel_buffer(from, to) < 0 ? -1 : 0;
  } else {
    rc = from_local ? relay_privy_from_local(t) : relay_privy_from_gateway(t);
  }
  flush(to);
  return rc;
}

}  // namespace

// ---- accept ---------------------------------------------------------------------------------------

int portf_tunnel_accept_cb(vunt_channel_t* channel, void* listener_ctx, int error) {
  core_log(CORE_LOG_NETWORK, "PORTF: connection accepted");
  const portf_listener_ctx_t* listener = static_cast<const portf_listener_ctx_t*>(listener_ctx);
  if (error != 0 || !channel || !listener || !listener->ctx || !listener->service_name) return -1;
  if (!tunnel_peer_allowed(channel)) return -1;
  core_ctx_t* ctx = listener->ctx;
  vunt_set_is_kesp_chan_on_channel(1, channel);

  portf_tunnel_t* t = new (std::nothrow) portf_tunnel_t();
  if (!t) return -1;
  t->ctx = ctx;
  t->local = channel;
  std::string endpoint_host;
  uint32_t endpoint_port = 0;
  {
    core_ctx_lock_t guard(ctx);
    core_session_t* session = ctx->destroyed ? nullptr : session_by_state(ctx);
    core_service_t* service = nullptr;
    if (session) getServiceStatusByName(tunnels_of(session)->services, listener->service_name, &service);
    const core_access_endpoint_t* endpoint =
        service && tunnels_of(session)->access_servers
            ? portf_gateway_endpoint(ctx, tunnels_of(session)->access_servers, service->access_server_name)
            : nullptr;
    if (endpoint && endpoint->host) {
      t->service_name = service->service_name;
      t->target_host = service->target_host ? service->target_host : "";
      t->target_port = service->target_port;
      t->access_name = service->access_server_name ? service->access_server_name : "";
      t->privy = (service->flags & CORE_SERVICE_PRIVY) != 0;
      t->via_proxy = ctx->proxy_ctx.uses_proxy == 1 ? 1 : 0;
      endpoint_host = endpoint->host;
      endpoint_port = static_cast<uint32_t>(endpoint->port);
    }
  }
  if (endpoint_host.empty()) {
    core_log(CORE_LOG_NETWORK, "PORTF: no session, service or gateway endpoint for %s", listener->service_name);
    delete t;
    return -1;
  }
  core_log(CORE_LOG_NETWORK, "PORTF: connect to server");
  static const tunnel_hooks_t kHooks = {portf_tunnel_complete_cb, portf_tunnel_request_to_connect,
                                        portf_tunnel_cleanup_cb};
  const int rc =
      tunnel_connect_gateway({ctx, endpoint_host, endpoint_port, t->access_name, kHooks, t, CORE_API_TUNNEL_CLEANUP});
  if (rc != 0) {
    core_log(CORE_LOG_NETWORK, "PORTF: connect to server failed - %d", rc);
    delete t;
    return -1;  // no hook installed: the runtime closes the local channel
  }
  t->local_alive = true;
  t->gateway_alive = true;
  vunt_channel_set_activity_handler(channel, portf_channel_not_paired, t);
  vunt_channel_set_cleanerup(channel, portf_tunnel_cleanup_cb, t);
  return 0;
}

// ---- the gateway channel ----------------------------------------------------------------------------

int portf_tunnel_complete_cb(vunt_channel_t* channel, void* arg, int error) {
  core_log(CORE_LOG_NETWORK, "PORTF: tunnel complete cb recvd");
  portf_tunnel_t* t = record_of(arg);
  if (!t || error != 0 || !channel) return -1;
  // The local program left while the connection was under way: the gateway side ends too.
  if (!t->local_alive) return -1;
  t->gateway = channel;
  return 0;
}

int portf_tunnel_request_to_connect(vunt_channel_t* channel, void* arg) {
  core_log(CORE_LOG_NETWORK, "PORTF: tunnel request to connect");
  portf_tunnel_t* t = record_of(arg);
  if (!t || !t->local_alive) return -1;
  t->gateway = channel;
  char* request = nullptr;
  long len = 0;
  int rc = tunnel_request_build(t->ctx, t->target_host.c_str(), t->target_port, &request, &len);
  if (rc != 0) {
    core_log(CORE_LOG_NETWORK, "PORTF: error while creating request stream - %d", rc);
    return -1;
  }
  rc = vunt_channel_set_activity_handler(channel, portf_tunnel_response_cb, t);
  if (rc != 0) {
    core_log(CORE_LOG_NETWORK, "PORTF: error while setting activity handler - %d", rc);
    std::free(request);
    return -1;
  }
  if (core_log_enabled(CORE_LOG_NETWORK)) {
    core_log(CORE_LOG_NETWORK, "PORTF: Initiating portf tunnel request for %s:\n%s", desc_of(channel),
             tunnel_request_log_text(request, len).c_str());
  }
  rc = tunnel_request_write(channel, request, len);
  std::free(request);
  if (rc != 0) return -1;
  tunnel_apply_timeout(channel, t->ctx, "PORTF: ");
  return 0;
}

int portf_tunnel_response_cb(vunt_channel_t* channel, void* arg) {
  core_log(CORE_LOG_NETWORK, "PORTF: tunnel response cb rcvd");
  portf_tunnel_t* t = record_of(arg);
  if (!t || !t->local_alive) return -1;
  tunnel_reply_t reply;
  const int state = tunnel_reply_read(channel, &reply);
  if (state == TUNNEL_REPLY_WAIT) {
    if (vunt_channel_read_buffer_length(channel) > 0) core_log(CORE_LOG_NETWORK, "PORTF: No CRFL found");
    return 0;
  }
  if (state == TUNNEL_REPLY_FAILED) {
    core_log(CORE_LOG_NETWORK, "PORTF: error during parsing http request - %d", reply.error);
    return -1;
  }
  core_log(CORE_LOG_NETWORK, "PORTF: Response to portf tunnel request received for %s with response value - %d",
           desc_of(channel), reply.return_code);
  if (tunnel_reply_session_over(reply.return_code)) {
    t->session_over = true;
    core_ctx_lock_t guard(t->ctx);
    if (!t->ctx->destroyed) t->ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
    return -1;
  }
  if (reply.return_code != 0) return -1;

  t->granted = true;
  vunt_channel_set_activity_handler(t->local, portf_tunnel_transfer_cb, t);
  vunt_channel_set_activity_handler(channel, portf_tunnel_transfer_cb, t);
  // What the local program sent meanwhile goes first, then what followed the reply's head.
  if (relay(t, t->local) < 0) return -1;
  return relay(t, channel) < 0 ? -1 : 0;
}

// ---- relaying ------------------------------------------------------------------------------------------

int portf_channel_not_paired(vunt_channel_t* /*channel*/, void* /*arg*/) { return 0; }

int portf_tunnel_transfer_cb(vunt_channel_t* channel, void* arg) {
  portf_tunnel_t* t = record_of(arg);
  if (!t) return -1;
  if (t->gateway) vunt_set_is_kesp_chan_on_channel(1, t->gateway);
  return relay(t, channel);
}

// ---- the end ----------------------------------------------------------------------------------------------

int portf_tunnel_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  core_log(CORE_LOG_NETWORK, "PORTF: tunnel cleanup invoked");
  portf_tunnel_t* t = record_of(arg);
  if (!t) return -1;
  if (t->local_alive && channel == t->local) {
    core_log(CORE_LOG_NETWORK, "PORTF: tunnel cleanup triggered on accepted channel %s", desc_of(channel));
    t->local_alive = false;
    t->local = nullptr;
    // The gateway side reports its own end (its cleaner stays): what the local program sent goes
    // out first, then the service reads the end of the stream.
    if (t->gateway) {
      vunt_channel_set_activity_handler(t->gateway, nullptr, nullptr);
      vunt_channel_shutdown(t->gateway, VUNT_SHUTDOWN_HALF_CLOSE);
    }
    release_if_done(t);
    return 0;
  }

  // The gateway side: its channel, its authenticator chain or its connection ended.
  t->gateway_alive = false;
  tunnel_gateway_verdict(channel, error, &t->session_over, &t->terminate_error);
  if (t->local_alive) {
    core_log(CORE_LOG_NETWORK, "PORTF: tunnel cleanup triggered on connected channel %s", desc_of(channel));
    if (t->granted && channel && channel == t->gateway) relay(t, channel);
    vunt_channel_t* local = t->local;
    t->local_alive = false;
    t->local = nullptr;
    t->gateway = nullptr;
    vunt_channel_set_cleanerup(local, nullptr, nullptr);
    vunt_channel_set_activity_handler(local, nullptr, nullptr);
    // A refused tunnel or a failed connection ends the local connection at once; otherwise what
    // the service sent before its end is delivered first, then the local program reads the end.
    vunt_channel_shutdown(local, t->granted ? VUNT_SHUTDOWN_HALF_CLOSE : 1);
  }
  t->gateway = nullptr;
  release_if_done(t);
  return 0;
}

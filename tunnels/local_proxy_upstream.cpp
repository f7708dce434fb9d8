// The local proxy's upstream side: a new upstream channel (a gateway tunnel with its tunnel
// request, or a plain connection to an allowed outside host, each through the core's proxy unless
// a bypass entry matches), opening the way, the relay and the response body, recycling a finished
// keep-alive exchange and the end of both sides.
#include <openssl/crypto.h>
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors/api_numbers.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "core/context/core_context.h"
#include "core/context/privacy_scope.h"
#include "core/context/session_records.h"
#include "core/context/session_timeout.h"
#include "gateway/auther.h"
#include "gateway/proxy_auther.h"
#include "tunnels/local_proxy.h"
#include "tunnels/local_proxy_internal.h"
#include "tunnels/tunnel_request.h"
#include "tunnels/tunnels.h"

namespace {

using namespace kesp;


// Ends A once what was written to it is out (a page, the rest of a response): the sending
// direction closes then, so that a browser that reads to the end of the connection is done, and
// the channel goes when the browser closes its side.
void end_browser_side(kesp_connection* conn) {
  if (!conn->a) return;
  vunt_channel_set_activity_handler(conn->a, kesp_channel_not_paired, conn);
  vunt_channel_shutdown(conn->a, VUNT_SHUTDOWN_HALF_CLOSE);
}

// Whether the exchange ends the browser's connection: the browser asked for it (HTTP/1.0 without
// keep-alive, "Connection: close") or the server's answer does not keep the connection.
bool exchange_closes(kesp_connection* conn) {
  http_message_t* request = request_of(conn);
  return !conn->keep_alive || (request && request->keep_alive == 0);
}

// A complete answer on a connection that closes: C has nothing more to give and goes now; A ends
// once what was written to it is out, as a browser that reads to the end of the connection
// expects, and its clean-up frees the record.
int finish_closing_exchange(kesp_connection* conn) {
  core_log(CORE_LOG_NETWORK, "TUNNEL TRANSFER A %s <-/-> %s C (connection close)", desc_of(conn->a), desc_of(conn->c));
  if (vunt_channel_t* c = conn->c) {
    conn->c = nullptr;
    vunt_channel_set_activity_handler(c, nullptr, nullptr);
    vunt_channel_set_cleanerup(c, nullptr, nullptr);
    auther_release_channel_chain(c);
    vunt_channel_shutdown(c, 1);
  }
  end_browser_side(conn);
  return 0;
}

// Whether the response head says there is no body at all (a length of 0), as opposed to saying
// nothing of it (a body that lasts until the server closes).
bool says_no_body(http_message_t* response) {
  char* value = nullptr;
  int len = 0;
  if (get_header_value(response, "content-length", &value, &len) != 0 || !value) return false;
  char* end = nullptr;
  const long long n = std::strtoll(value, &end, 10);
  const bool zero = end != value && n == 0;
  std::free(value);
  return zero;
}

// Whether C failed because its proxy asked for the request on a new connection; at most twice for
// one request (a proxy that keeps asking gets the page). Takes the context's shared mark with it.
bool proxy_asked_reconnect(kesp_connection* conn, vunt_channel_t* channel) {
  void* value = nullptr;
  if (vunt_channel_get_parameter(channel, PROXY_RECONNECT_PARAM, &value) != 0 || !value) return false;
  vunt_channel_remove_parameter(channel, PROXY_RECONNECT_PARAM, &value);
  {
    core_ctx_lock_t guard(conn->ctx);
    conn->ctx->proxy_ctx.reconnect = 0;
  }
  return conn->proxy_reconnects < 2 && conn->a && valid(conn->a) && conn->active == 1;
}

// The page for a proxy that refused the credentials or the CONNECT, with the proxy's address.
void send_proxy_refusal(kesp_connection* conn, int status) {
  std::string proxy_host;
  int proxy_port = 0;
  {
    core_ctx_lock_t guard(conn->ctx);
    proxy_host = conn->ctx->proxy_ctx.proxy.host ? conn->ctx->proxy_ctx.proxy.host : "";
    proxy_port = static_cast<int>(conn->ctx->proxy_ctx.proxy.port);
  }
  if (status == PROXY_ERR_NO_CREDENTIALS) {
    kesp_send_error_response(conn->a, HPE_403, kKespTextProxyCredentials, status, proxy_host.c_str(), proxy_port);
  } else {
    kesp_send_error_response(conn->a, HPE_408, kKespTextProxyUnreachable, status, proxy_host.c_str(), proxy_port);
  }
}

// Passes n bytes of C on to A, or drops them while a 401's body is being discarded.
int pass_on(kesp_connection* conn, size_t n) {
  if (n == 0) return 0;
  if (conn->discard_resend) return vunt_channel_drain_from_buffer(conn->c, n) < 0 ? -1 : 0;
  std::string bytes(n, '\0');
  if (vunt_channel_read_from_buffer(conn->c, &bytes[0], n) != static_cast<long>(n)) return -1;
  return kesp_write_to_browser(conn, bytes.data(), n);
}

// The gateway channel of a tunnelled record connected, or failed to.
int gateway_connected(vunt_channel_t* channel, void* arg, int error) {
  auto* conn = static_cast<kesp_connection*>(arg);
  if (!conn) return -1;
  if (error != 0 || !channel) {
    core_log(CORE_LOG_NETWORK, "Channel %s Error %d", desc_of(channel), error);
    if (conn->a && valid(conn->a)) {
      send_connect_failure(conn, error, conn->service.target_host.c_str(), conn->service.target_port);
    }
    return -1;
  }
  if (!conn->a) return -1;  // the browser left meanwhile
  core_log(CORE_LOG_NETWORK, "BIND A %s <--> %s C", desc_of(conn->a), desc_of(channel));
  return 0;
}

}  // namespace

void kesp::send_connect_failure(kesp_connection* conn, int error, const char* host, int port) {
  if (!conn->via_proxy) {
    kesp_send_error_response(conn->a, HPE_408, kKespTextServerUnreachable, error, host, port);
    return;
  }
  std::string proxy_host;
  int proxy_port = 0;
  {
    core_ctx_lock_t guard(conn->ctx);
    proxy_host = conn->ctx->proxy_ctx.proxy.host ? conn->ctx->proxy_ctx.proxy.host : "";
    proxy_port = static_cast<int>(conn->ctx->proxy_ctx.proxy.port);
  }
  kesp_send_error_response(conn->a, HPE_408, kKespTextProxyUnreachable, error, proxy_host.c_str(), proxy_port);
}

int kesp_write_to_browser(kesp_connection* conn, const char* data, size_t len) {
  if (len == 0) return 0;
  if (!conn->privy) {
    if (vunt_channel_write_into_buffer(conn->a, data, len) < 0) return -1;
    flush(conn->a);
    return 0;
  }
  char* sealed = nullptr;
  int32_t sealed_len = 0;
  const int rc = coreEncryptHttpResponse(conn->ctx, CORE_SCOPE_SESSION, nullptr, nullptr, data,
                                         static_cast<int32_t>(len), &sealed, &sealed_len);
  if (rc != 0 || !sealed || sealed_len <= 0) {
    std::free(sealed);
    return -1;
  }
  const int written = vunt_channel_write_into_buffer(conn->a, sealed, static_cast<size_t>(sealed_len));
  std::free(sealed);
  if (written < 0) return -1;
  flush(conn->a);
  return 0;
}

int getDestCoordinates(void* /*unused*/, kesp_connection* conn, std::string* host, int32_t* port) {
  core_ctx_t* ctx = conn->ctx;
  core_ctx_lock_t guard(ctx);
  conn->via_proxy = 0;
  const core_proxy_record_t& proxy = ctx->proxy_ctx.proxy;
  if (!proxy.host || !*proxy.host) return 0;
  char target[256];
  std::snprintf(target, sizeof(target), "%s:%d", host->c_str(), *port);
  for (char** b = proxy.bypass_list; b && *b; ++b) {
    if (bypass_proxy_for_hnip(*b, host->c_str()) == 1 || bypass_proxy_for_hnip(*b, target) == 1) return 0;
  }
  conn->via_proxy = 1;
  *host = proxy.host;
  *port = static_cast<int32_t>(proxy.port);
  return 0;
}

int kesp_open_upstream(kesp_connection* conn) {
  core_ctx_t* ctx = conn->ctx;
  if (conn->tunnelled) {
    std::string endpoint_host;
    uint32_t endpoint_port = 0;
    {
      core_ctx_lock_t guard(ctx);
      core_session_t* session = ctx->core_state == CORE_CTX_STATE_SECONDARY ? ctx->secondary_session
                                : ctx->core_state == CORE_CTX_STATE_PRIMARY ? ctx->primary_session
                                                                             : nullptr;
      const core_access_endpoint_t* endpoint =
          session ? portf_gateway_endpoint(ctx, tunnels_of(session)->access_servers, conn->service.access_name.c_str()) : nullptr;
      if (endpoint && endpoint->host) {
        endpoint_host = endpoint->host;
        endpoint_port = static_cast<uint32_t>(endpoint->port);
      }
      conn->via_proxy = ctx->proxy_ctx.uses_proxy == 1 ? 1 : 0;
    }
    if (endpoint_host.empty()) {
      kesp_send_error_response(conn->a, HPE_403, kKespTextNoRoute, 22195, conn->dest_host.c_str(), conn->dest_port);
      end_browser_side(conn);
      return 0;
    }
    static const tunnel_hooks_t kHooks = {gateway_connected, kesp_tunnel_request_to_connect, kesp_tunnel_cleanup_cb};
    conn->connecting = true;
    const int rc = tunnel_connect_gateway(
        {ctx, endpoint_host, endpoint_port, conn->service.access_name, kHooks, conn, CORE_API_TUNNEL_CLEANUP});
    if (rc != 0) {
      conn->connecting = false;
      return -1;
    }
    return 0;
  }
  std::string host = conn->dest_host;
  int32_t port = conn->dest_port;
  getDestCoordinates(nullptr, conn, &host, &port);
  if (host.empty() || port < 1) {
    kesp_send_error_response(conn->a, HPE_403, kKespTextNoRoute, 22195, nullptr, 0);
    end_browser_side(conn);
    return 0;
  }
  conn->connecting = true;
  const int rc = vunt_connect_to_server(ctx->runtime, host.c_str(), static_cast<uint16_t>(port),
                                        kesp_tunnel_complete_cb, conn, 0);
  if (rc != 0) {
    conn->connecting = false;
    return -1;
  }
  return 0;
}

// ---- a plain upstream channel (outside hosts) -------------------------------------------------------

int kesp_tunnel_complete_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* conn = static_cast<kesp_connection*>(arg);
  if (!conn) return -1;
  conn->connecting = false;
  if (!conn->a) {  // the browser left meanwhile
    kesp_free_connection(conn);
    return -1;
  }
  if (error != 0 || !channel) {
    core_log(CORE_LOG_NETWORK, "Channel %s Error %d", desc_of(channel), error);
    send_connect_failure(conn, error, conn->dest_host.c_str(), conn->dest_port);
    end_browser_side(conn);
    return -1;
  }
  core_log(CORE_LOG_NETWORK, "BIND A %s <--> %s C", desc_of(conn->a), desc_of(channel));
  conn->owned_by_cleanup = 1;
  conn->c = channel;
  vunt_channel_set_cleanerup(channel, kesp_tunnel_cleanup_cb, conn);
  if (conn->via_proxy) {
    // The proxy authenticator opens a CONNECT tunnel through the proxy to the destination.
    vunt_channel_set_parameter(channel, "CORE_CTX", conn->ctx, nullptr);
    vunt_channel_set_parameter(channel, "SHOST", const_cast<char*>(conn->dest_host.c_str()), nullptr);
    vunt_channel_set_parameter(channel, "SPORT", reinterpret_cast<void*>(static_cast<intptr_t>(conn->dest_port)),
                               nullptr);
    if (auther_alloc(channel, 1, AUTHER_PROXY) != 0) return -1;
  }
  vunt_channel_set_activity_handler(channel, kesp_flush_req_header_cb, conn);
  vunt_reset_idle_timeout(channel, 1);
  return 0;
}

// ---- the tunnel ------------------------------------------------------------------------------------------

int kesp_tunnel_request_to_connect(vunt_channel_t* channel, void* arg) {
  auto* conn = static_cast<kesp_connection*>(arg);
  if (!conn) return -1;
  conn->connecting = false;
  conn->c = channel;
  conn->owned_by_cleanup = 1;
  if (!conn->a || !valid(conn->a) || conn->active != 1) return -1;
  char* request = nullptr;
  long len = 0;
  if (tunnel_request_build(conn->ctx, conn->service.target_host.c_str(), conn->service.target_port, &request, &len) !=
      0) {
    return -1;
  }
  vunt_channel_set_activity_handler(channel, kesp_tunnel_response_cb, conn);
  core_log(CORE_LOG_NETWORK, "Initiating tunnel request for %s", desc_of(channel));
  const int rc = tunnel_request_write(channel, request, len);
  std::free(request);
  if (rc != 0) return -1;
  tunnel_apply_timeout(channel, conn->ctx, "");
  return 0;
}

int kesp_tunnel_response_cb(vunt_channel_t* channel, void* arg) {
  kesp_connection* conn = record_of(arg);
  if (!conn || !valid(conn->a) || channel != conn->c) return -1;
  tunnel_reply_t reply;
  const int state = tunnel_reply_read(channel, &reply);
  if (state == TUNNEL_REPLY_WAIT) return 0;
  if (state == TUNNEL_REPLY_FAILED) return -1;
  core_log(CORE_LOG_NETWORK, "Response to tunnel request received for %s with response value - %d", desc_of(channel),
           reply.return_code);
  if (reply.return_code == 0) return kesp_flush_req_header_cb(channel, conn);
  kesp_send_error_response(conn->a, HPE_500, kKespTextInternal, tunnel_reply_session_over(reply.return_code) ? 31
                                                                                                          : reply.return_code,
                           conn->dest_host.c_str(), conn->dest_port);
  if (tunnel_reply_session_over(reply.return_code)) conn->session_over = true;
  return -1;
}

// ---- opening the way ---------------------------------------------------------------------------------------

int kesp_flush_req_header_cb(vunt_channel_t* channel, void* arg) {
  kesp_connection* conn = record_of(arg);
  if (!conn || !conn->parser || !conn->listener || !valid(conn->a) || !valid(conn->c) || channel != conn->c) {
    return -1;
  }
  core_log(CORE_LOG_NETWORK, "Disabling idle timeout of C %s", desc_of(channel));
  vunt_set_is_kesp_chan_on_channel(1, channel);
  http_message_t* request = request_of(conn);
  if (request->method == HTTP_CONNECT) {
    char line[64];
    const int n = std::snprintf(line, sizeof(line), "HTTP/%d.%d 200 Connection established\r\n\r\n",
                                request->http_major, request->http_minor);
    if (n <= 0 || kesp_write_to_browser(conn, line, static_cast<size_t>(n)) != 0) return -1;
    vunt_channel_set_activity_handler(conn->a, kesp_tunnel_transfer_cb, conn);
    const int rc = vunt_channel_set_activity_handler(channel, kesp_tunnel_transfer_cb, conn);
    // A tunnel that transforms nothing (a plain upstream, no privy sealing) is relayed inside the
    // kernel; the runtime refuses pairs whose bytes must pass a cipher or TLS.
    if (rc == 0 && !conn->privy && vunt_channel_splice(conn->a, channel) == 0) return 0;
    // What the browser sent behind its CONNECT already waits in A.
    if (vunt_channel_read_buffer_length(conn->a) > 0) kesp_tunnel_transfer_cb(conn->a, conn);
    return rc;
  }
  char* bytes = nullptr;
  long len = 0;
  const int rc = conn->via_proxy ? create_http_stream_from_message(request, &bytes, &len)
                                 : create_canonicalized_http_stream_from_message(request, &bytes, &len);
  if (rc != 0 || !bytes || len <= 0) {
    std::free(bytes);
    return -1;
  }
  kesp_read_http_encoding_type(request, &conn->req_encoding, &conn->req_remaining);
  const int written = vunt_channel_write_into_buffer(channel, bytes, static_cast<size_t>(len));
  OPENSSL_cleanse(bytes, static_cast<size_t>(len));
  std::free(bytes);
  if (written < 0) return -1;
  flush(channel);
  conn->awaiting_head = true;
  vunt_channel_set_activity_handler(conn->a, kesp_channel_not_paired, conn);
  return vunt_channel_set_activity_handler(channel, kesp_tunnel_transfer_cb, conn);
}

// ---- the relay -----------------------------------------------------------------------------------------------

int kesp_tunnel_transfer_cb(vunt_channel_t* channel, void* arg) {
  kesp_connection* conn = record_of(arg);
  if (!conn || !conn->listener || !valid(conn->a) || !valid(conn->c)) {
    core_log(CORE_LOG_NETWORK, "TUNNEL TRANSFER ERROR");
    return -1;
  }
  if (vunt_channel_read_buffer_length(channel) <= 0) return 0;
  if (channel == conn->a) {
    core_log(CORE_LOG_NETWORK, "TUNNEL TRANSFER A %s", desc_of(channel));
    if (vunt_channel_write_from_channel_buffer(conn->a, conn->c) < 0) return -1;
    flush(conn->c);
    return 0;
  }
  if (channel != conn->c) return -1;
  core_log(CORE_LOG_NETWORK, "TUNNEL TRANSFER C %s", desc_of(channel));
  http_message_t* request = request_of(conn);
  const bool connect = request && request->method == HTTP_CONNECT;
  if (conn->awaiting_head) {
    char* head = nullptr;
    size_t head_len = 0;
    const int taken = tunnel_take_head(channel, &head, &head_len);
    if (taken == 0) return 0;
    if (taken < 0) return -1;
    free_http_message(&conn->response);
    if (tunnel_parse_response_head(head, head_len, &conn->response) != 0) return -1;
    http_message_t* response = conn->response;
    kesp_read_http_encoding_type(response, &conn->resp_encoding, &conn->resp_remaining);
    // Responses that never carry a body, whatever their headers say.
    const int status = response->status_code;
    bool bodiless = says_no_body(response);
    if ((request && request->method == HTTP_HEAD) || status / 100 == 1 || status == 204 || status == 304) {
      conn->resp_encoding = KESP_BODY_NONE;
      conn->resp_remaining = 0;
      bodiless = true;
    }
    conn->resp_chunk_open = false;
    conn->resp_in_trailers = false;
    conn->resp_line.clear();
    conn->keep_alive = response->keep_alive != 0;
    if (status == 401 && conn->tunnelled) return kesp_handle_unauthorized(conn);
    conn->discard_resend = false;
    conn->reprompt = false;
    conn->awaiting_head = false;
    if (kesp_write_to_browser(conn, response->raw_buffer, head_len) != 0) return -1;
    const bool has_body = conn->resp_encoding != KESP_BODY_NONE;
    // Without a length the body lasts until the server closes (relayed as it comes).
    const bool close_delimited = !has_body && !bodiless && !conn->keep_alive;
    free_http_message(&conn->response);
    if (has_body || close_delimited) return kesp_tunnel_transfer_cb(channel, conn);
    if (exchange_closes(conn)) return finish_closing_exchange(conn);
    core_log(CORE_LOG_NETWORK, "TUNNEL TRANSFER A %s <-/-> %s C", desc_of(conn->a), desc_of(channel));
    return kesp_recycle_connection(conn);
  }
  if (!connect && conn->resp_encoding != KESP_BODY_NONE) {
    vunt_channel_set_activity_handler(channel, kesp_drain_response_buffer, conn);
    return kesp_drain_response_buffer(channel, conn);
  }
  if (conn->privy) {
    const long waiting = vunt_channel_read_buffer_length(channel);
    return waiting > 0 ? pass_on(conn, static_cast<size_t>(waiting)) : 0;
  }
  if (vunt_channel_write_from_channel_buffer(channel, conn->a) < 0) return -1;
  flush(conn->a);
  return 0;
}

int kesp_drain_response_buffer(vunt_channel_t* channel, void* arg) {
  kesp_connection* conn = record_of(arg);
  if (!conn || channel != conn->c || !valid(conn->a)) return -1;
  bool complete = false;
  if (conn->resp_encoding == KESP_BODY_LENGTH) {
    const long waiting = vunt_channel_read_buffer_length(channel);
    if (waiting > 0 && conn->resp_remaining > 0) {
      const size_t n = static_cast<uint64_t>(waiting) < conn->resp_remaining ? static_cast<size_t>(waiting)
                                                                              : static_cast<size_t>(conn->resp_remaining);
      if (pass_on(conn, n) != 0) return -1;
      conn->resp_remaining -= n;
    }
    complete = conn->resp_remaining == 0;
  } else {
    // Outside chunk data the size line (or, after the last chunk, a trailer line) is gathered
    // byte by byte: lines are short, and an empty line must be told from a missing one.
    for (;;) {
      const long waiting = vunt_channel_read_buffer_length(channel);
      if (waiting <= 0) break;
      if (conn->resp_chunk_open) {
        const size_t n = static_cast<uint64_t>(waiting) < conn->resp_remaining ? static_cast<size_t>(waiting)
                                                                                : static_cast<size_t>(conn->resp_remaining);
        if (pass_on(conn, n) != 0) return -1;
        conn->resp_remaining -= n;
        if (conn->resp_remaining == 0) conn->resp_chunk_open = false;
        continue;
      }
      char byte = 0;
      if (vunt_channel_read_from_buffer(channel, &byte, 1) != 1) return -1;
      conn->resp_line += byte;
      if (conn->resp_line.size() > 4096) return -1;
      if (conn->resp_line.size() < 2 || conn->resp_line.compare(conn->resp_line.size() - 2, 2, "\r\n") != 0) continue;
      const std::string line = conn->resp_line;
      conn->resp_line.clear();
      if (!conn->discard_resend && kesp_write_to_browser(conn, line.data(), line.size()) != 0) return -1;
      if (conn->resp_in_trailers) {
        if (line == "\r\n") {
          complete = true;
          break;
        }
        continue;
      }
      char* end = nullptr;
      const unsigned long long size = std::strtoull(line.c_str(), &end, 16);
      if (end == line.c_str()) return -1;
      if (size == 0) {
        conn->resp_in_trailers = true;
        continue;
      }
      conn->resp_chunk_open = true;
      conn->resp_remaining = size + 2;  // the data and its closing line end
    }
  }
  if (!complete) return 0;
  core_log(CORE_LOG_NETWORK, " END %s :: A %s", conn->pool_key, desc_of(conn->a));
  if (conn->discard_resend) return kesp_update_and_resend_http_request(conn);
  if (exchange_closes(conn)) return finish_closing_exchange(conn);
  core_log(CORE_LOG_NETWORK, "DRAIN RESP A %s <-/-> %s C", desc_of(conn->a), desc_of(channel));
  return kesp_recycle_connection(conn);
}

// ---- recycling -------------------------------------------------------------------------------------------------

int kesp_recycle_connection(kesp_connection* conn) {
  vunt_channel_t* a = conn->a;
  vunt_channel_t* c = conn->c;
  core_ctx_t* ctx = conn->ctx;
  kesp_connection* next = kesp_new_connection(a, conn->listener);
  if (!next) return -1;
  vunt_channel_set_activity_handler(c, nullptr, nullptr);
  vunt_channel_set_cleanerup(c, nullptr, nullptr);
  if (return_channel_to_free_pool(ctx, conn->pool_key, c) != 0) vunt_channel_shutdown(c, 1);
  conn->a = nullptr;
  conn->c = nullptr;
  kesp_free_connection(conn);
  // A request that already waits on A is served now; a failure there ends A, not the pooled C.
  if (kesp_parse_http_request(a, next) < 0) vunt_channel_shutdown(a, 1);
  return 0;
}

// ---- the end -------------------------------------------------------------------------------------------------------

int kesp_tunnel_cleanup_cb(vunt_channel_t* channel, void* arg, int reason) {
  auto* conn = static_cast<kesp_connection*>(arg);
  if (!conn) return 0;
  if (channel && channel == conn->a) {
    core_log(CORE_LOG_NETWORK, "CLEANUP A %s <--> %s C", desc_of(channel), desc_of(conn->c));
    conn->a = nullptr;
    if (conn->c) {
      if (valid(conn->c) && vunt_channel_read_buffer_length(channel) > 0) {
        vunt_channel_write_from_channel_buffer(channel, conn->c);
        flush(conn->c);
      }
      vunt_channel_set_activity_handler(conn->c, nullptr, nullptr);
      vunt_channel_set_cleanerup(conn->c, nullptr, nullptr);
      auther_release_channel_chain(conn->c);
      vunt_channel_shutdown(conn->c, 1);
      conn->c = nullptr;
    }
    // A connection under way finishes with this record: its completion frees it.
    if (conn->connecting) return 0;
    kesp_free_connection(conn);
    return 0;
  }

  // The upstream side: its channel, its authenticators or its connection ended.
  core_log(CORE_LOG_NETWORK, "CLEANUP A %s <--> %s C", desc_of(conn->a), desc_of(channel));
  conn->connecting = false;
  if (reason == 600 && channel && conn->via_proxy && proxy_asked_reconnect(conn, channel)) {
    // The proxy takes its credentials only on a new connection (Basic, or NTLM on a connection it
    // closes): the same request goes on a new one, whose CONNECT carries them from the start.
    auther_release_channel_chain(channel);
    conn->c = nullptr;
    conn->proxy_reconnects++;
    core_log(CORE_LOG_NETWORK, "Proxy asked for a new connection, reconnecting A %s", desc_of(conn->a));
    if (kesp_open_upstream(conn) == 0) return 0;
    // Not even the connect could start: the browser hears it at once.
    send_connect_failure(conn, 0, conn->dest_host.c_str(), conn->dest_port);
    vunt_channel_set_cleanerup(conn->a, nullptr, nullptr);
    end_browser_side(conn);
    conn->a = nullptr;
    kesp_free_connection(conn);
    return 0;
  }
  const bool chain_unfinished = channel && auther_release_channel_chain(channel);
  int status = 0;
  if (conn->tunnelled) {
    status = tunnel_gateway_verdict(channel, reason, &conn->session_over, &conn->terminate_error);
  } else if (reason == 600 && channel) {
    void* value = nullptr;
    vunt_channel_remove_parameter(channel, "error", &value);
    status = static_cast<int>(reinterpret_cast<intptr_t>(value));
  }
  if (conn->a && valid(conn->a)) {
    if (reason == 600 && status == 10) {
      kesp_send_error_response(conn->a, HPE_403, kKespTextProxyAuthUnsupported, 10, conn->dest_host.c_str(),
                               conn->dest_port);
    } else if (reason == 600 && conn->via_proxy &&
               (status == 0 || status == PROXY_ERR_NO_CREDENTIALS || status == AUTHER_ERR_FAILURE_BELOW_2 ||
                (status > PROXY_ERR_STATUS_BASE && status < PROXY_ERR_STATUS_BASE + 1000))) {
      // The proxy refused the credentials (or has none of ours), refused the CONNECT, or its
      // answer could not be used: the browser is told at once, with the proxy's address,
      // instead of a connection that just ends.
      send_proxy_refusal(conn, status == 0 ? AUTHER_ERR_FAILURE_BELOW_2 : status);
    } else if (reason == 600 && (status == 7035 || status == 7059)) {
      kesp_send_error_response(conn->a, HPE_403, kKespTextSessionExpired, status, conn->dest_host.c_str(),
                               conn->dest_port);
    } else if (reason != 600 && chain_unfinished && conn->via_proxy && !conn->tunnelled) {
      // The proxy ended the connection (or it broke) before the CONNECT was answered: to the
      // browser that is a proxy it could not get through, not an empty answer.
      send_connect_failure(conn, reason, conn->dest_host.c_str(), conn->dest_port);
    }
    if (channel && channel == conn->c && vunt_channel_read_buffer_length(channel) > 0 && !conn->discard_resend) {
      vunt_channel_write_from_channel_buffer(channel, conn->a);
      flush(conn->a);
    }
  }
  if (conn->a) {
    // The record goes with this clean-up: A, even one already closing, no longer points at it.
    vunt_channel_set_cleanerup(conn->a, nullptr, nullptr);
    if (valid(conn->a)) end_browser_side(conn);
  }
  conn->c = nullptr;
  conn->a = nullptr;
  core_ctx_t* ctx = conn->ctx;
  const bool session_over = conn->session_over;
  const int terminate_error = conn->terminate_error;
  kesp_free_connection(conn);
  tunnel_end_session(ctx, session_over, terminate_error);
  return 0;
}

// The local reverse-access proxy's connections: accept, the request head and body, routing to a
// tunnelled service or an allowed outside host, the upstream channel (pooled, or new with its
// tunnel request), the relay of the response and the end of both sides.
#include "tunnels/local_proxy.h"
#include "tunnels/local_proxy_internal.h"

#include <openssl/crypto.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/errors/api_numbers.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "core/context/core_context.h"
#include "core/context/privacy_scope.h"
#include "core/context/session_records.h"
#include "core/context/session_timeout.h"
#include "gateway/auther.h"
#include "tunnels/access_log.h"
#include "tunnels/service_access.h"
#include "tunnels/tunnel_request.h"
#include "tunnels/tunnels.h"

namespace {

using namespace kesp;

// Takes browser requests on channel A and leads each to an upstream channel C or to an error page.
// A record made at accept holds the state, and A's activity handler is switched as the request
// advances: kesp_parse_http_request takes the head, kesp_archive_http_requests gathers a body and
// calls back, route_request picks a tunnelled service, a permitted outside host or a refusal, and
// kesp_take_upstream binds or opens C. Handlers return 0 to wait for more input and -1 on failure.
// Context data is copied under its lock, which is released before pages are sent or C is sought.
const char kHeadEnd[] = "\r\n\r\n";


// A refusal the browser sees: the page, then A ends once the page is out. The hook reports
// success so that the runtime does not drop the page with the channel.
int refuse(kesp_connection* conn, int status_row, const char* format, int code) {
  if (valid(conn->a)) {
    kesp_send_error_response(conn->a, status_row, format, code, conn->dest_host.c_str(), conn->dest_port);
    vunt_channel_set_activity_handler(conn->a, kesp_channel_not_paired, conn);
    // The page's end is the connection's end for the browser: the sending side closes once it is out.
    vunt_channel_shutdown(conn->a, VUNT_SHUTDOWN_HALF_CLOSE);
  }
  return 0;
}

// Copies the text so that the connection keeps its own values once the caller drops the context's
// lock, when the service record may change. Null fields become empty strings.
void copy_service(const core_service_t* s, kesp_service_copy_t* out) {
  out->name = s->service_name ? s->service_name : "";
  out->target_host = s->target_host ? s->target_host : "";
  out->target_port = s->target_port;
  out->access_name = s->access_server_name ? s->access_server_name : "";
  out->spn = s->spn ? s->spn : "";
  out->realm = s->realm ? s->realm : "";
  out->ticket_fetcher_url = s->ticket_fetcher_url ? s->ticket_fetcher_url : "";
}

// Requestor check: the connecting process must be the application itself. 0, or the page's code.
int requestor_code(kesp_connection* conn) {
  core_ctx_t* ctx = conn->ctx;
  int expected = 0;
  pfnGetRequestor_t lookup = nullptr;
  void* host = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    // Settings and callback are copied under the lock and used after its release, so the
    // application's callback does not run while this function holds it. Any secure_proxy_port
    // other than 1 turns the check off.
    if (ctx->secure_proxy_port != 1) return 0;
    expected = ctx->own_pid;
    lookup = ctx->callbacks.pfnGetRequestor;
    host = ctx->app_context;
  }
  if (expected < 1) return 22196;
  if (!lookup) return 22197;
  int port = 0;
  const int fd = vunt_get_channel_fd(conn->a);
  sockaddr_storage peer{};
  socklen_t len = sizeof(peer);
  if (fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
    // The look-up finds the process by the peer's source port in host byte order; port stays 0
    // when the peer address cannot be read.
    if (peer.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    if (peer.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
  }
  int pid = 0;
  // A zero pid counts as a failed look-up even when the callback reports success.
  if (lookup(host, port, &pid) != 0 || pid == 0) return 22198;
  return pid == expected ? 0 : 22199;
}

}  // namespace

// ---- records ------------------------------------------------------------------------------------------

kesp_connection* kesp_new_connection(vunt_channel_t* a, kesp_listener_ctx_t* listener) {
  auto* conn = new (std::nothrow) kesp_connection();
  if (!conn) return nullptr;
  conn->a = a;
  conn->listener = listener;
  conn->ctx = listener ? listener->ctx : nullptr;
  conn->active = 1;
  // Both hooks carry the record as their argument, so it must live as long as they can fire on A.
  vunt_channel_set_activity_handler(a, kesp_parse_http_request, conn);
  vunt_channel_set_cleanerup(a, kesp_tunnel_cleanup_cb, conn);
  return conn;
}

// Runs when a new request's head has been taken off A and when the record is freed. It keeps A,
// the context, the listener and the parser; kesp_free_connection frees the parser itself.
void kesp_reset_connection(kesp_connection* conn) {
  conn->tunnelled = conn->via_proxy = conn->privy = 0;
  conn->privy_body_len = 0;
  conn->active = 1;
  conn->has_service = false;
  conn->service = kesp_service_copy_t();
  // Only forgets C: nothing here closes it or returns it to the pool.
  conn->c = nullptr;
  conn->pool_key[0] = '\0';
  conn->dest_host.clear();
  conn->dest_port = 0;
  conn->req_encoding = 0;
  conn->req_remaining = 0;
  conn->req_chunk_open = false;
  free_http_message(&conn->response);
  conn->resp_encoding = 0;
  conn->resp_remaining = 0;
  conn->resp_chunk_open = false;
  conn->resp_in_trailers = false;
  conn->resp_line.clear();
  conn->awaiting_head = false;
  conn->offered_challenge.clear();
  conn->chosen_scheme = 0;
  conn->remaining_schemes = KESP_AUTH_ALL;
  conn->ntlm_negotiate_sent = 0;
  conn->discard_resend = false;
  conn->keep_alive = true;
  conn->reprompt = false;
  conn->reprompt_used = false;
  conn->proxy_reconnects = 0;
  conn->has_ticket_service = false;
  conn->ticket_service = kesp_service_copy_t();
  if (conn->krb_identity) {
    // A std::string releases its memory without clearing it, so the password is overwritten first.
    OPENSSL_cleanse(&conn->krb_identity->password[0], conn->krb_identity->password.size());
    delete conn->krb_identity;
    conn->krb_identity = nullptr;
  }
}

void kesp_free_connection(kesp_connection* conn) {
  if (!conn) return;
  kesp_reset_connection(conn);
  free_http_parser(&conn->parser);
  conn->active = 0;
  delete conn;
}

void kesp_read_http_encoding_type(http_message_t* message, int32_t* encoding, uint64_t* length) {
  *encoding = KESP_BODY_NONE;
  *length = 0;
  if (!message) return;
  char* value = nullptr;
  int len = 0;
  // Transfer-Encoding is read first and wins over Content-Length. Only a value equal to "chunked",
  // in upper or lower case, counts here.
  if (get_header_value(message, "transfer-encoding", &value, &len) == 0 && value) {
    const bool chunked = strcasecmp(value, "chunked") == 0;
    std::free(value);
    if (chunked) {
      *encoding = KESP_BODY_CHUNKED;
      return;
    }
  }
  value = nullptr;
  if (get_header_value(message, "content-length", &value, &len) == 0 && value) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(value, &end, 10);
    // The whole value must be a number above zero: "12x" fails at the x, and the leading minus is
    // tested because strtoull would turn "-5" into a huge positive value. A rejected or zero
    // length leaves KESP_BODY_NONE.
    if (end != value && *end == '\0' && value[0] != '-' && n > 0) {
      *encoding = KESP_BODY_LENGTH;
      *length = n;
    }
    std::free(value);
  }
}

// ---- accept and the request ------------------------------------------------------------------------------

int kesp_accept_cb(vunt_channel_t* channel, void* listener_ctx, int error) {
  auto* listener = static_cast<kesp_listener_ctx_t*>(listener_ctx);
  if (error != 0 || !channel || !listener || !listener->ctx) return -1;
  if (!tunnel_peer_allowed(channel)) return -1;
  core_log(CORE_LOG_NETWORK, "Accepting connection %s", desc_of(channel));
  vunt_set_is_kesp_chan_on_channel(1, channel);
  vunt_reset_idle_timeout(channel, 1);
  return kesp_new_connection(channel, listener) ? 0 : -1;
}

// Parks a channel: incoming bytes stay in its read buffer, for this handler neither reads nor
// fails.
int kesp_channel_not_paired(vunt_channel_t* /*channel*/, void* /*arg*/) { return 0; }

namespace {

// Routing once the whole request (head and body) is in the record's message.
int route_request(kesp_connection* conn) {
  http_message_t* request = request_of(conn);
  char* host = nullptr;
  int port = 0;
  if (message_get_host_port(request, &host, &port) != 0 || !host) {
    std::free(host);
    return refuse(conn, HPE_403, kKespTextNoRoute, 22195);
  }
  // Host names compare without case: one destination, one pool key.
  for (char* p = host; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  // A request without a port gets one by its method: intra.example becomes intra.example:443 for
  // CONNECT and intra.example:80 otherwise.
  if (port < 1) port = request->method == HTTP_CONNECT ? 443 : 80;
  conn->dest_host = host;
  conn->dest_port = port;
  std::free(host);
  core_log(CORE_LOG_NETWORK, "Request rcvd for  %s:%d on A %s", conn->dest_host.c_str(), port, desc_of(conn->a));

  const int requestor = requestor_code(conn);
  if (requestor != 0) {
    const char* why = requestor == 22197   ? " - security handler not provided"
                      : requestor == 22198 ? " - unable to fetch requestor details"
                      : requestor == 22199 ? " - unauthorized process"
                                           : "";
    core_log(CORE_LOG_NETWORK, "Security clearance not granted for request %s:%d%s", conn->dest_host.c_str(), port,
             why);
    return refuse(conn, HPE_403, kKespTextBlocked, requestor);
  }

  core_ctx_t* ctx = conn->ctx;
  bool found = false, started = false;
  int lookup_rc = 0;
  int allowed = 0;
  bool rule_consulted = false;
  {
    // The service pointer belongs to the context, so what is needed from it is copied before the
    // lock is released; logging and error pages come afterwards.
    core_ctx_lock_t guard(ctx);
    core_service_t* service = nullptr;
    lookup_rc = core_get_service_by_target_coordinate_and_port_type(ctx, conn->dest_host.c_str(), port,
                                                                    CORE_SERVICE_LOCAL_PROXY, &service);
    if (lookup_rc == 0 && service) {
      found = true;
      started = (service->flags & CORE_SERVICE_STARTED) != 0;
      copy_service(service, &conn->service);
      conn->has_service = true;
      conn->privy = (service->flags & CORE_SERVICE_PRIVY) ? 1 : 0;
    } else if (lookup_rc == 50 || lookup_rc == 51 || lookup_rc == 69) {
      core_session_t* session = ctx->core_state == CORE_CTX_STATE_SECONDARY ? ctx->secondary_session
                                                                             : ctx->primary_session;
      // Only these look-up codes lead to the rules for outside hosts. Another failure leaves
      // rule_consulted false and so ends in the 22193 refusal below.
      if (session && get_host_access_type(&tunnels_of(session)->non_tunnel, conn->dest_host.c_str(), &allowed) == 0) {
        rule_consulted = true;
      } else {
        allowed = 0;
      }
    }
  }
  if (found) {
    core_log(CORE_LOG_NOTIFY, "Request for %s:%d is tunnelled", conn->dest_host.c_str(), port);
    // A destination that is a known service but not started is refused outright and does not fall
    // back to the outside-host rules.
    if (!started) return refuse(conn, HPE_403, kKespTextNotStarted, 22192);
    conn->tunnelled = 1;
  } else {
    core_log(CORE_LOG_NOTIFY, "Request for %s:%d is non tunnelled", conn->dest_host.c_str(), port);
    const int verdict = rule_consulted && allowed == 1 ? 1 : 0;
    create_non_tunnel_access_log(ctx, conn->dest_host.c_str(), port, verdict);
    if (!verdict) return refuse(conn, HPE_403, kKespTextBlocked, 22193);
  }
  std::snprintf(conn->pool_key, sizeof(conn->pool_key), "%s:%d", conn->dest_host.c_str(), port);
  if (conn->privy) {
    http_message_t* outer = request_of(conn);
    if (outer->method == HTTP_CONNECT) {
      // A CONNECT carries its sealed request behind the head: read it off A.
      char* value = nullptr;
      int len = 0;
      long declared = 0;
      if (get_header_value(outer, "content-length", &value, &len) == 0 && value) declared = std::atol(value);
      std::free(value);
      if (declared < 1) return -1;
      conn->privy_body_len = declared;
      // The handler is set before the direct call: if the sealed body is still incomplete, the
      // call returns 0 and A's next activity resumes it. That path goes on to kesp_take_upstream
      // by itself.
      vunt_channel_set_activity_handler(conn->a, kesp_parse_privy_mode_http_request, conn);
      return kesp_parse_privy_mode_http_request(conn->a, conn);
    }
    // Here the body was archived already, so the call finishes at once and routing continues
    // below. It replaces the parser, so request and outer must not be used after it.
    if (kesp_parse_privy_mode_http_request(conn->a, conn) != 0) return -1;
  }
  return kesp_take_upstream(conn);
}

}  // namespace

int kesp_take_upstream(kesp_connection* conn) {
  core_ctx_t* ctx = conn->ctx;
  vunt_channel_t* pooled = nullptr;
  get_channel_from_free_pool(ctx, conn->pool_key, &pooled);
  core_log(CORE_LOG_NETWORK, " START %s :: A %s ", conn->pool_key, desc_of(conn->a));
  if (pooled && valid(pooled)) {
    core_log(CORE_LOG_NETWORK, " REUSING,BIND A %s <--> %s C", desc_of(conn->a), desc_of(pooled));
    conn->c = pooled;
    vunt_channel_set_cleanerup(pooled, kesp_tunnel_cleanup_cb, conn);
    const int rc = kesp_flush_req_header_cb(pooled, conn);
    flush(pooled);
    return rc;
  }
  // No usable pooled channel: A is parked so that further browser bytes wait while C is being
  // opened.
  vunt_channel_set_activity_handler(conn->a, kesp_channel_not_paired, conn);
  return kesp_open_upstream(conn);
}

// The outer request of a privy service carries the real request, encrypted, as its body (read
// whole by the body archive): the record goes on with the decrypted request.
int kesp_parse_privy_mode_http_request(vunt_channel_t* /*channel*/, void* arg) {
  kesp_connection* conn = record_of(arg);
  if (!conn || !conn->listener || !valid(conn->a)) return -1;
  http_message_t* outer = request_of(conn);
  char* body = nullptr;
  long body_len = 0;
  // Tells the two cases apart: route_request sets privy_body_len only for CONNECT, whose body is
  // still on A; otherwise the body was archived in the message.
  const bool from_a = conn->privy_body_len > 0;
  if (from_a) {
    const long waiting = vunt_channel_read_buffer_length(conn->a);
    if (waiting < conn->privy_body_len) return 0;
    body = static_cast<char*>(std::malloc(static_cast<size_t>(conn->privy_body_len) + 1));
    if (!body) return -1;
    body_len = vunt_channel_read_from_buffer(conn->a, body, static_cast<size_t>(conn->privy_body_len));
    conn->privy_body_len = 0;
    if (body_len < 1) {
      std::free(body);
      return -1;
    }
    body[body_len] = '\0';
  } else if (!outer || get_http_body_stream(outer, &body, &body_len) != 0 || !body || body_len < 1) {
    std::free(body);
    return -1;
  }
  char* plain = nullptr;
  int32_t plain_len = 0;
  const int rc = coreDecryptHttpRequest(conn->ctx, CORE_SCOPE_SESSION, nullptr, nullptr, body,
                                        static_cast<int32_t>(body_len), &plain, &plain_len);
  std::free(body);
  if (rc != 0 || !plain || plain_len <= 0) {
    std::free(plain);
    return -1;
  }
  http_parser* parser = nullptr;
  if (init_http_parser(&parser, HTTP_REQUEST) != 0) {
    // The message does not own the clear text yet, so it is wiped and freed by hand; once
    // raw_buffer is set, freeing the parser takes care of it.
    OPENSSL_cleanse(plain, static_cast<size_t>(plain_len));
    std::free(plain);
    return -1;
  }
  http_message_t* inner = static_cast<http_message_t*>(parser->data);
  inner->raw_buffer = plain;  // the message owns and wipes the text
  inner->raw_len = static_cast<size_t>(plain_len);
  if (parse_http_req_resp(parser, plain, static_cast<size_t>(plain_len)) != static_cast<size_t>(plain_len)) {
    free_http_parser(&parser);
    return -1;
  }
  decode_request_url(inner);
  // The outer parser goes only after the inner request has parsed completely, so the failures
  // above leave conn->parser as it was.
  free_http_parser(&conn->parser);
  conn->parser = parser;
  if (!from_a) return 0;
  vunt_channel_set_activity_handler(conn->a, kesp_channel_not_paired, conn);
  return kesp_take_upstream(conn);
}

int kesp_parse_http_request(vunt_channel_t* channel, void* arg) {
  kesp_connection* conn = record_of(arg);
  if (!conn || !conn->listener || !valid(conn->a) || channel != conn->a) return -1;
  core_ctx_t* ctx = conn->ctx;
  if (!ctx) return refuse(conn, HPE_403, kKespTextSessionInvalid, 22194);
  int state = 0;
  {
    core_ctx_lock_t guard(ctx);
    // Read afresh on each call, including the one after a body was archived, so a session that
    // expires during an upload ends in the expired page. A destroyed context is given -1 and gets
    // the invalid-session page.
    state = ctx->destroyed ? -1 : ctx->core_state;
  }
  if (state == CORE_CTX_STATE_TIMEDOUT) return refuse(conn, HPE_403, kKespTextSessionExpired, 7035);
  if (state != CORE_CTX_STATE_PRIMARY && state != CORE_CTX_STATE_SECONDARY) {
    return refuse(conn, HPE_403, kKespTextSessionInvalid, 22194);
  }

  // A null parser means a new request starts. When kesp_archive_http_requests calls back, the
  // parser exists, so the head is not read twice and control falls through to route_request.
  if (!conn->parser) {
    if (vunt_channel_read_buffer_length(conn->a) <= 0) return 0;
    char* head = nullptr;
    size_t head_len = 0;
    const int taken = tunnel_take_request_head(conn->a, &head, &head_len);
    if (taken == 0) return 0;
    if (taken < 0) return -1;
    // Clears what the previous request left, and has to precede the encoding fields filled in
    // below.
    kesp_reset_connection(conn);
    if (init_http_parser(&conn->parser, HTTP_REQUEST) != 0) {
      std::free(head);
      return -1;
    }
    http_message_t* request = request_of(conn);
    request->raw_buffer = head;
    request->raw_len = head_len;
    // The whole head goes through the parser in one call, so its URL callback has already parsed
    // the complete target into the message.
    if (parse_http_req_resp(conn->parser, head, head_len) != head_len) return -1;
    kesp_read_http_encoding_type(request, &conn->req_encoding, &conn->req_remaining);
    // A CONNECT body stays on A for route_request to deal with. Other bodies are archived, with a
    // direct call because their first bytes may have arrived along with the head.
    if (conn->req_encoding != KESP_BODY_NONE && request->method != HTTP_CONNECT) {
      vunt_channel_set_activity_handler(conn->a, kesp_archive_http_requests, conn);
      return kesp_archive_http_requests(conn->a, conn);
    }
  }
  return route_request(conn);
}

int kesp_archive_http_requests(vunt_channel_t* channel, void* arg) {
  kesp_connection* conn = record_of(arg);
  if (!conn || channel != conn->a || !conn->parser) return -1;
  http_message_t* request = request_of(conn);
  bool complete = false;
  if (conn->req_encoding == KESP_BODY_LENGTH) {
    const long waiting = vunt_channel_read_buffer_length(channel);
    if (waiting > 0 && conn->req_remaining > 0) {
      // Takes the smaller of what waits and what is missing: with 100 missing and 60 waiting it
      // reads 60, leaves 40 and returns 0 below. Bytes beyond the body stay in the buffer.
      const size_t n = static_cast<uint64_t>(waiting) < conn->req_remaining ? static_cast<size_t>(waiting)
                                                                             : static_cast<size_t>(conn->req_remaining);
      std::string piece(n, '\0');
      if (vunt_channel_read_from_buffer(channel, &piece[0], n) != static_cast<long>(n)) return -1;
      if (add_body(request, piece.data(), n) != 0) return -1;
      conn->req_remaining -= n;
    }
    complete = conn->req_remaining == 0;
  } else {
    // Alternates between size line and chunk data until the input runs out; req_chunk_open and
    // req_remaining keep the place between calls. Only the data reaches add_body, without the
    // chunk framing.
    for (;;) {
      const long waiting = vunt_channel_read_buffer_length(channel);
      if (waiting <= 0) break;
      if (!conn->req_chunk_open) {
        const long eol = vunt_channel_search_read_buffer(channel, "\r\n", 2);
        if (eol < 0) {
          if (waiting > 1024) return -1;  // no size line is that long
          break;
        }
        std::string line(static_cast<size_t>(eol) + 2, '\0');
        if (vunt_channel_read_from_buffer(channel, &line[0], line.size()) != static_cast<long>(line.size())) return -1;
        char* end = nullptr;
        // Base 16, stopping at the first other character: "1A;x=1" gives 26. A line that yields no
        // digits is an error.
        const unsigned long long size = std::strtoull(line.c_str(), &end, 16);
        if (end == line.c_str()) return -1;
        if (size == 0) {
          // The trailers end with an empty line; none are expected from a browser.
          if (vunt_channel_read_buffer_length(channel) >= 2) vunt_channel_drain_from_buffer(channel, 2);
          complete = true;
          break;
        }
        // The two extra bytes are the line end after the data. A chunk of 5 gives 7 here,
        // data_left is 5, and 2 remain once the data is read; the drain below then sets 0 and
        // closes the chunk.
        conn->req_remaining = size + 2;
        conn->req_chunk_open = true;
        continue;
      }
      const uint64_t data_left = conn->req_remaining > 2 ? conn->req_remaining - 2 : 0;
      size_t n = static_cast<uint64_t>(waiting) < data_left ? static_cast<size_t>(waiting) : static_cast<size_t>(data_left);
      if (n > 0) {
        std::string piece(n, '\0');
        if (vunt_channel_read_from_buffer(channel, &piece[0], n) != static_cast<long>(n)) return -1;
        if (add_body(request, piece.data(), n) != 0) return -1;
        conn->req_remaining -= n;
        continue;
      }
      // Only the chunk's closing line end is left.
      if (waiting < 2) break;
      vunt_channel_drain_from_buffer(channel, 2);
      conn->req_remaining = 0;
      conn->req_chunk_open = false;
    }
  }
  if (!complete) return 0;
  core_log(CORE_LOG_NETWORK, "A %s:: Request data archived successfully in memory", desc_of(channel));
  // The handler is handed back before the direct call. With the parser already set, that call
  // checks the session again and goes straight to routing, without waiting for more bytes on A.
  vunt_channel_set_activity_handler(channel, kesp_parse_http_request, conn);
  return kesp_parse_http_request(channel, conn);
}

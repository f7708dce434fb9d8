// The tunnel request and its reply, the gateway endpoint of a tunnel and its gateway channel.
#include "tunnels/tunnel_request.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/request_log.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "core/context/standard_headers.h"
#include "gateway/auther.h"

namespace {

const char kTunnelPath[] = "/createTunnel.htm";
const char kHeadEnd[] = "\r\n\r\n";

// The kErr values go into tunnel_reply_t.error and the kOp values into its operation, so callers
// see these numbers and they cannot be renumbered freely.
enum {
  kErrNoMemory = 26,
  kErrHeadParse = 207,
  kErrNoHeaders = 208,
  kErrNotWhole = 211,
  kErrNoReturnCode = 215,
  kOpParser = 52,
  kOpHead = 54,
};

// Headers that name the session or the client: left out of log texts with the secrets.
const char* const kIdentityHeaders[] = {"SESSION-ID", "APP-SESSION-ID", "APP-UUID", "APP-ID", "USER-ID", "DEVICE-ID"};

// Compares the whole name without regard to case, as HTTP header names have none: "session-id"
// matches, while a name that merely contains "SESSION-ID" does not.
bool identity_header(const std::string& name) {
  for (const char* h : kIdentityHeaders) {
    if (strcasecmp(name.c_str(), h) == 0) return true;
  }
  return false;
}

// The connect record of a tunnel's gateway channel: the road's record first (freed with it as one
// allocation), then the tunnel's own observer.
struct tunnel_connect_record_t {
  // Has to stay the first member: code that holds only &base frees the whole record through it,
  // which works because both share one address.
  core_connect_request_t base;
  int (*on_connected)(vunt_channel_t* channel, void* arg, int error);
};

// Runs between the connection attempt and the road's own completion. The observer gets the
// tunnel's argument from base, and the road's callback is called in either case, so a failure
// still travels the one path that ends in cleanup_handler.
int tunnel_connected_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<tunnel_connect_record_t*>(arg);
  if (!record) return -1;
  if (record->on_connected) {
    const int rc = record->on_connected(channel, record->base.activity_arg, error);
    // A refusal turns a successful connection into an error, so the road gives up the channel.
    // When the connection already failed, its own error is kept and the observer's result is
    // ignored.
    if (error == 0 && rc < 0) error = VUNT_ERR_SHUTDOWN_REQUESTED;
  }
  return internOnConnectComplete_cb(channel, &record->base, error);
}

// Exact and case-sensitive, also used for server names. NULL equals nothing, not even another
// NULL, so a context without a gateway host matches no endpoint and the callers take their
// fallback.
bool same_host(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

core_access_server_t* server_named(core_access_server_t** servers, const char* name) {
  for (core_access_server_t** a = servers; a && *a; ++a) {
    if (same_host((*a)->name, name)) return *a;
  }
  return nullptr;
}

}  // namespace

// ---- the gateway endpoint -------------------------------------------------------------------------

const core_access_endpoint_t* portf_gateway_endpoint(core_ctx_t* ctx, core_access_server_t** servers,
                                                     const char* access_name) {
  // The host match goes over every server before access_name counts. With servers A (host g1) and
  // B (host g2), gateway host g2 and access_name "A", the result is B's endpoint; A's first one is
  // taken only if no host matches.
  for (core_access_server_t** a = servers; a && *a; ++a) {
    for (core_access_endpoint_t** e = (*a)->endpoints; e && *e; ++e) {
      if (same_host((*e)->host, ctx->auth_hnip) && (*e)->port != 0) return *e;
    }
  }
  core_access_server_t* server = server_named(servers, access_name);
  // An empty endpoint list holds just its terminator, so this gives NULL for it as well. The
  // fallback does not check the port; tunnel_connect_gateway rejects port 0.
  return server && server->endpoints ? server->endpoints[0] : nullptr;
}

// Unlike the port-forward choice, this never leaves the named server: a gateway host listed under
// another server is not considered, and a matching endpoint is returned even if its port is 0.
const core_access_endpoint_t* rest_gateway_endpoint(core_ctx_t* ctx, core_access_server_t** servers,
                                                    const char* access_name) {
  core_access_server_t* server = server_named(servers, access_name);
  if (!server || !server->endpoints) return nullptr;
  for (core_access_endpoint_t** e = server->endpoints; *e; ++e) {
    if (same_host((*e)->host, ctx->auth_hnip)) return *e;
  }
  return server->endpoints[0];
}

// ---- the gateway channel ----------------------------------------------------------------------------

int tunnel_connect_gateway(const tunnel_connect_t& request) {
  if (!request.ctx) return REQ_ERR_NO_CONTEXT;
  if (request.endpoint_host.empty() || request.endpoint_port == 0) return REQ_ERR_INVALID_ARGUMENTS;
  // Zeroed memory matters here: fields not set below start as 0 or NULL, and
  // core_free_connect_request can run on a half-filled record.
  auto* record = static_cast<tunnel_connect_record_t*>(std::calloc(1, sizeof(tunnel_connect_record_t)));
  if (!record) return REQ_ERR_NO_MEMORY;
  record->on_connected = request.hooks.on_connected;
  core_connect_request_t* base = &record->base;
  base->ctx = request.ctx;
  base->activity_handler = request.hooks.on_ready;
  base->activity_arg = request.arg;
  base->cleanup_handler = request.hooks.on_end;
  base->cleanup_arg = request.arg;
  base->api_id = request.api_id;
  base->own_endpoint = 1;
  base->host = core_strdup(request.endpoint_host.c_str());
  base->port = request.endpoint_port;
  base->server_name = request.server_name.empty() ? nullptr : core_strdup(request.server_name.c_str());
  // A missing server name is legitimate and stays NULL; only a copy that was asked for and came
  // back NULL counts as a memory failure.
  if (!base->host || (!request.server_name.empty() && !base->server_name)) {
    core_free_connect_request(&base);
    return REQ_ERR_NO_MEMORY;
  }
  const int rc = core_connect_record(request.ctx, base, tunnel_connected_cb, 0);
  // The record belongs to the road only after a 0 result. On any other it is still ours, and
  // freeing it here is what keeps the promise that no hook follows.
  if (rc != 0) core_free_connect_request(&base);
  return rc;
}

// ---- the request --------------------------------------------------------------------------------------

int tunnel_request_build(core_ctx_t* ctx, const char* target_host, int target_port, char** out, long* out_len) {
  // Both outputs are cleared before the first step that can fail. The rc chain then skips the
  // remaining steps after an error, while the message is freed on every path because the stream is
  // a separate text.
  if (!out || !out_len) return REQ_ERR_INVALID_ARGUMENTS;
  *out = nullptr;
  *out_len = 0;
  http_message_t* message = nullptr;
  int rc = format_http_header_request(ctx, kTunnelPath, nullptr, 0, CORE_HTTP_METHOD_POST, &message, -1);
  if (rc != 0) return rc;
  const std::string port = std::to_string(target_port);
  const char* host = target_host ? target_host : "";
  rc = add_header_message(message, "x-source-host", 13, host, static_cast<int>(std::strlen(host)));
  if (rc == 0) rc = add_header_message(message, "x-source-port", 13, port.c_str(), static_cast<int>(port.size()));
  if (rc == 0) rc = create_http_stream_from_message(message, out, out_len);
  free_http_message(&message);
  return rc;
}

// Works line by line on a copy bounded by len, so the request needs no terminating zero. Every
// line goes out with CR LF, even a last one that had none.
std::string tunnel_request_log_text(const char* request, long len) {
  if (!request || len <= 0) return std::string();
  const std::string all(request, static_cast<size_t>(len));
  std::string out;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t eol = all.find("\r\n", pos);
    if (eol == std::string::npos) eol = all.size();
    const std::string line = all.substr(pos, eol - pos);
    const size_t colon = line.find(':');
    // The request line at position 0 is never treated as a header, so a colon in its path cannot
    // cut it. Lines without a colon, such as the closing blank one, are copied as they are.
    if (pos != 0 && colon != std::string::npos) {
      const std::string name = line.substr(0, colon);
      if (core_is_secret_header(name.data(), name.size()) || identity_header(name)) {
        out += name + ": " CORE_LOG_MASK;
      } else {
        out += line;
      }
    } else {
      out += line;
    }
    out += "\r\n";
    pos = eol + 2;
  }
  return out;
}

// The runtime reports failures as negative numbers; they are negated here so that callers can
// compare them with the VUNT_ERR values. Buffering comes first, since the flush sends only what
// the buffer holds.
int tunnel_request_write(vunt_channel_t* channel, const char* request, long len) {
  if (!channel || !request || len <= 0) return VUNT_ERR_ARGUMENT;
  int rc = vunt_channel_write_into_buffer(channel, request, static_cast<size_t>(len));
  if (rc < 0) return -rc;
  int error = 0;
  rc = vunt_channel_write_from_buffer(channel, &error);
  return rc < 0 ? -rc : 0;
}

// The lock covers just the copy of the setting; logging and the channel calls run after it is
// released.
void tunnel_apply_timeout(vunt_channel_t* channel, core_ctx_t* ctx, const char* log_prefix) {
  int timeout = 0;
  {
    core_ctx_lock_t guard(ctx);
    timeout = ctx->tunnel_req_resp_timeout;
  }
  const char* prefix = log_prefix ? log_prefix : "";
  const char* desc = vunt_get_channel_desc(channel);
  if (timeout != 0) {
    core_log(CORE_LOG_NETWORK, "%sUpdating idle timeout of C %s", prefix, desc ? desc : "");
    vunt_update_req_resp_timeout(channel, timeout);
  } else {
    core_log(CORE_LOG_NETWORK, "%sDisabling idle timeout of C %s", prefix, desc ? desc : "");
    vunt_set_is_kesp_chan_on_channel(1, channel);
  }
}

// ---- the end of a tunnel's gateway channel -----------------------------------------------------------------

int tunnel_gateway_verdict(vunt_channel_t* channel, int error, bool* session_over, int* terminate_error) {
  int status = error;
  if (error == VUNT_ERR_AUTH_FAILED && channel) {
    const int parameter = auther_get_error(channel);
    // A parameter of 0 means the handshake left no status; the runtime's 600 then stands.
    if (parameter != 0) status = parameter;
  }
  if (status == CORE_GATEWAY_STATUS_BASE + 35 || status == CORE_GATEWAY_STATUS_BASE + 59) *session_over = true;
  if (status == 8004 || status == 8031) *terminate_error = status;
  return status;
}

void tunnel_end_session(core_ctx_t* ctx, bool session_over, int terminate_error) {
  if (!ctx || core_ctx_is_destroyed(ctx)) return;
  // Time-out wins when both conditions are given. The return matters, as the context must not be
  // touched after this call.
  if (session_over) {
    lifecycle::end_on_time_out(ctx);
    return;
  }
  if (terminate_error == 0) return;
  auto* record = static_cast<core_terminate_record_t*>(std::calloc(1, sizeof(core_terminate_record_t)));
  if (!record) return;
  record->error = core_generate_error(CORE_ERR_LAYER_SERVER, CORE_API_TUNNEL_CLEANUP, 4, terminate_error);
  // Once queued, the record belongs to coreTerminateSession; if queueing fails nobody else will
  // free it.
  if (queue_req_onto_vunt_channel(coreTerminateSession, ctx, record) != 0) std::free(record);
}

// ---- heads ----------------------------------------------------------------------------------------------

namespace {

// Consumes bytes only when the whole head is present, so after a 0 the caller can simply call
// again when more data arrives. The response flag adds the early check of whether the bytes can
// still become a response.
int take_head(vunt_channel_t* channel, char** out, size_t* out_len, bool response) {
  *out = nullptr;
  *out_len = 0;
  const long buffered = vunt_channel_read_buffer_length(channel);
  if (buffered <= 0) return 0;
  const long at = vunt_channel_search_read_buffer(channel, kHeadEnd, 4);
  // An answer that cannot become an HTTP head fails now instead of at the time-out.
  if (at < 0) return buffered > TUNNEL_MAX_HEAD_BYTES || (response && !core_response_head_possible(channel)) ? -1 : 0;
  if (at > TUNNEL_MAX_HEAD_BYTES) return -1;
  // The search gives the offset where the blank line's CR LF CR LF begins, so the four bytes are
  // added: found at 40, 44 bytes are taken and 45 allocated. Bytes from 44 on stay in the channel,
  // as they may already be the service's stream.
  const size_t len = static_cast<size_t>(at) + 4;
  char* raw = static_cast<char*>(std::malloc(len + 1));
  if (!raw) return -1;
  if (vunt_channel_read_from_buffer(channel, raw, len) != static_cast<long>(len)) {
    std::free(raw);
    return -1;
  }
  raw[len] = 0;
  *out = raw;
  *out_len = len;
  return 1;
}

}  // namespace

int tunnel_take_head(vunt_channel_t* channel, char** out, size_t* out_len) {
  return take_head(channel, out, out_len, true);
}

int tunnel_take_request_head(vunt_channel_t* channel, char** out, size_t* out_len) {
  return take_head(channel, out, out_len, false);
}

// Takes over raw whatever the result, so callers must not free it after a failure either.
int tunnel_parse_response_head(char* raw, size_t len, http_message_t** out_message) {
  *out_message = nullptr;
  http_parser* parser = nullptr;
  int rc = init_http_parser(&parser, HTTP_KIND_RESPONSE);
  if (rc != 0) {
    std::free(raw);
    return rc;
  }
  http_message_t* message = static_cast<http_message_t*>(parser->data);
  // Handing raw to the message before parsing ties the buffer's life to it.
  message->raw_buffer = raw;
  message->raw_len = len;
  const size_t used = parse_http_req_resp(parser, raw, len);
  // The buffer ends exactly at the blank line, so a proper head uses up all of it. Fewer bytes
  // used, or headers not complete, means it was no whole response head.
  if (used != len || message->headers_complete == 0) {
    free_http_parser(&parser);
    return kErrNotWhole;
  }
  // The message outlives its parser.
  parser->data = nullptr;
  free_http_parser(&parser);
  *out_message = message;
  return 0;
}

// ---- the reply ----------------------------------------------------------------------------------------

int tunnel_reply_read(vunt_channel_t* channel, tunnel_reply_t* out) {
  *out = tunnel_reply_t{};
  char* raw = nullptr;
  size_t len = 0;
  const int taken = tunnel_take_head(channel, &raw, &len);
  if (taken == 0) return TUNNEL_REPLY_WAIT;
  if (taken < 0) {
    out->error = kErrHeadParse;
    out->operation = kOpHead;
    return TUNNEL_REPLY_FAILED;
  }
  http_message_t* message = nullptr;
  // From here raw is no longer this function's to free, on success or failure.
  int rc = tunnel_parse_response_head(raw, len, &message);
  if (rc != 0) {
    out->error = rc;
    // An incompletely parsed head is reported as a problem of the head (54), any other failure as
    // one of the parser (52).
    out->operation = rc == kErrNotWhole ? kOpHead : kOpParser;
    return TUNNEL_REPLY_FAILED;
  }
  int state = TUNNEL_REPLY_READ;
  char* value = nullptr;
  int value_len = 0;
  if (message->header_count == 0) {
    out->error = kErrNoHeaders;
    out->operation = kOpHead;
    state = TUNNEL_REPLY_FAILED;
  } else if (get_header_value(message, "return-code", &value, &value_len) != 0 || !value) {
    out->error = kErrNoReturnCode;
    state = TUNNEL_REPLY_FAILED;
  } else {
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it, so an older value would make a good
    // code look bad.
    errno = 0;
    const long code = std::strtol(value, &end, 10);
    // Text without leading digits, such as "abc", gives end == value and fails with 215 instead of
    // passing as 0, which would mean granted. Text after the digits is tolerated: "35 x" reads as
    // 35.
    if (end == value || errno != 0 || code < INT32_MIN || code > INT32_MAX) {
      out->error = kErrNoReturnCode;
      state = TUNNEL_REPLY_FAILED;
    } else {
      out->return_code = static_cast<int>(code);
    }
  }
  std::free(value);
  free_http_message(&message);
  (void)kErrNoMemory;
  return state;
}

// Takes the bare code from the reply. The same two conditions reach tunnel_gateway_verdict with
// CORE_GATEWAY_STATUS_BASE added, so the two checks are not interchangeable.
bool tunnel_reply_session_over(int return_code) { return return_code == 35 || return_code == 59; }

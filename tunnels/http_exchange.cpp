// An HTTP request through the gateway on the loop thread: the gateway channel, the tunnel, TLS to
// the target inside it, the response's head and body, and the result for the host.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "core/context/session_records.h"
#include "gateway/auther.h"
#include "tunnels/http_request.h"
#include "tunnels/tunnel_request.h"

namespace {

// Carries one request from the choice of gateway to the host's callback, as a chain of channel
// hooks that share one request record. Each stage installs the next stage's activity handler:
// tunnel reply, optional TLS handshake, response head, response body. A stage that fails usually
// stores an error word in the record and returns -1, leaving delivery to http_request_complete,
// which also frees the record. Failures before the connection is under way go through fail_early
// instead. The callback is called with the context lock released and is skipped when the session's
// state forbids it.
enum { kErrNoRecord = 62, kErrTlsHandshake = 9, kErrBodyFraming = 211 };

// An error of 0 stays 0 instead of becoming a word with just layer and operation bits, since the
// rest of the code tests error_word against 0 for success.
int word(int layer, int api, int operation, int error) {
  return error == 0 ? 0 : core_generate_error(layer, api, operation, error);
}
int core_word(int operation, int error) {
  return word(CORE_ERR_LAYER_CORE, CORE_API_OPEN_HTTP_CONNECTION, operation, error);
}

core_http_request_t* record_of(void* arg) { return static_cast<core_http_request_t*>(arg); }

const char* desc_of(vunt_channel_t* channel) {
  const char* desc = channel ? vunt_get_channel_desc(channel) : nullptr;
  return desc ? desc : "";
}

// The host hears of a result only while the session is in use (not pausing, paused, ending or
// timed out).
bool host_may_hear(core_ctx_t* ctx, pfnVuntHttpResponse_t* entry) {
  // The callback pointer and the state are read under one lock, but the call itself is left to
  // deliver, after the lock is released, so that the host may call back into the core.
  core_ctx_lock_t guard(ctx);
  *entry = ctx->callbacks.pfnVuntHttpResponse;
  return !ctx->destroyed && (ctx->core_state < CORE_CTX_STATE_PAUSING || ctx->core_state > CORE_CTX_STATE_TIMEDOUT);
}

// Delivers the record's result to the host (when it may hear of it).
void deliver(core_http_request_t* r) {
  pfnVuntHttpResponse_t entry = nullptr;
  if (!host_may_hear(r->ctx, &entry) || !entry) return;
  const bool ok = r->error_word == 0;
  // The body goes de-chunked: its first "transfer-encoding" header becomes its length.
  std::vector<core_http_header> list;
  std::vector<std::string> texts;
  const std::string length = std::to_string(r->body.size());
  bool replaced = false;
  if (r->has_head) {
    // list will point into these strings, so it is filled in a second pass, when texts no longer
    // grows. A reallocation would move short strings and leave their pointers dangling.
    texts.reserve(r->headers.size() * 2);
    for (const auto& h : r->headers) {
      if (!replaced && ok && strcasecmp(h.first.c_str(), "transfer-encoding") == 0) {
        texts.push_back("Content-Length");
        texts.push_back(length);
        replaced = true;
      } else {
        texts.push_back(h.first);
        texts.push_back(h.second);
      }
    }
    for (size_t i = 0; i < texts.size(); i += 2) {
      list.push_back(core_http_header{&texts[i][0], &texts[i + 1][0]});
    }
  }
  // The list ends with a null pair that is not counted: three headers give four elements and a
  // count of 3.
  list.push_back(core_http_header{nullptr, nullptr});
  const int count = static_cast<int>(list.size()) - 1;
  core_ctx_assert_unlocked();
  // Pointers passed here refer to the record and to locals, so they hold just for the duration of
  // the call. A successful empty body is passed as a non-null pointer with size 0, while a failed
  // request passes null even when part of the body had arrived.
  entry(r->host_ctx, r->request_id, r->has_head ? r->status_code : 0,
        r->has_head ? r->status_text.c_str() : nullptr, r->has_head ? list.data() : nullptr, r->has_head ? count : 0,
        ok ? reinterpret_cast<const unsigned char*>(r->body.c_str()) : nullptr, ok ? r->body.size() : 0,
        r->error_word);
}

// The result of a request that never reached a channel.
int fail_early(core_http_request_t* r, int error_word) {
  r->error_word = error_word;
  deliver(r);
  free_open_http_request(&r);
  return -1;
}

// The session of the state: 194 (application) or 195 (user) when it is missing, 61 in another state.
int session_by_state(core_ctx_t* ctx, core_session_t** out) {
  *out = nullptr;
  if (ctx->core_state == CORE_CTX_STATE_PRIMARY) {
    *out = ctx->primary_session;
    return *out ? 0 : HTTP_REQ_ERR_NO_SESSION_APP;
  }
  if (ctx->core_state == CORE_CTX_STATE_SECONDARY) {
    *out = ctx->secondary_session;
    return *out ? 0 : HTTP_REQ_ERR_NO_SESSION_USER;
  }
  return CTX_ERR_NO_SESSION;
}

// Writes the request into the channel (through the inner TLS session for https) and flushes it.
int write_request(vunt_channel_t* channel, core_http_request_t* r) {
  const int rc = vunt_channel_write_into_buffer(channel, r->request.data(), r->request.size());
  if (rc < 0) return -rc;
  int error = 0;
  const int flushed = vunt_channel_write_from_buffer(channel, &error);
  return flushed < 0 ? -flushed : 0;
}

// The body step on whatever is buffered: 0 wait, 1 complete, -1 failed (error stored).
int read_body(vunt_channel_t* channel, core_http_request_t* r) {
  long buffered = vunt_channel_read_buffer_length(channel);
  std::string piece;
  // Loops because reading can make more bytes available, and a body step that stopped after one
  // piece could wait for activity that does not come.
  while (buffered > 0) {
    piece.resize(static_cast<size_t>(buffered));
    if (vunt_channel_read_from_buffer(channel, &piece[0], piece.size()) != buffered) return -1;
    size_t used = 0;
    const http_body_reader::result_t result = r->body_reader.feed(piece.data(), piece.size(), &r->body, &used);
    if (result == http_body_reader::kBad) {
      r->error_word = word(CORE_ERR_LAYER_CORE, CORE_API_OPEN_HTTP_RESPONSE, 0, kErrBodyFraming);
      return -1;
    }
    if (result == http_body_reader::kDone) return 1;  // what follows a declared length is not ours
    buffered = vunt_channel_read_buffer_length(channel);
  }
  return 0;
}

// The response has no body by its request or status (HEAD, 1xx, 204, 304).
bool bodiless(const core_http_request_t* r, int status) {
  // Such a response may still declare a length: a HEAD reply with "Content-Length: 5000" has no
  // body, and waiting for one would stall the request until the connection closed.
  return r->is_head || (status >= 100 && status < 200) || status == 204 || status == 304;
}

// "chunked" as the last transfer coding of the header's value.
bool chunked_last(const std::string& value) {
  // For "gzip, chunked" end is 12 and the comma is at 4, so start moves from 5 to 6 and the span
  // is 12 - 6 + 1 = 7 characters, which match. "chunked, gzip" fails because the last coding
  // decides.
  size_t end = value.find_last_not_of(" \t");
  if (end == std::string::npos) return false;
  size_t start = value.find_last_of(',', end);
  start = start == std::string::npos ? 0 : start + 1;
  while (start < end && (value[start] == ' ' || value[start] == '\t')) ++start;
  return strncasecmp(value.c_str() + start, "chunked", 7) == 0 && end - start + 1 == 7;
}

}  // namespace

// ---- connecting -----------------------------------------------------------------------------------

int handle_open_http_connection_request(core_ctx_t* ctx, void* arg) {
  core_http_request_t* r = record_of(arg);
  if (!r) return -1;
  auto fail = [&](int operation, int error) {
    return fail_early(r, word(CORE_ERR_LAYER_CORE, CORE_API_OPEN_HTTP_CONNECTION, operation, error));
  };
  if (!ctx) return fail(HTTP_OP_CONNECT, CTX_ERR_NO_CONTEXT);
  std::string endpoint_host;
  uint32_t endpoint_port = 0;
  bool via_proxy = false;
  std::string proxy_host;
  uint32_t proxy_port = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->destroyed || (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY)) {
      const int error = ctx->core_state == CORE_CTX_STATE_TIMEDOUT ? CTX_ERR_SESSION_EXPIRED : CTX_ERR_NO_SESSION;
      // fail reaches deliver, which locks the context again, so the lock has to be dropped first.
      guard.unlock();
      return fail(HTTP_OP_CONNECT, error);
    }
    core_session_t* session = nullptr;
    const int rc = session_by_state(ctx, &session);
    via_proxy = ctx->proxy_ctx.uses_proxy == 1;
    if (via_proxy) core_copy_text(ctx->proxy_ctx.proxy.host, &proxy_host);
    proxy_port = ctx->proxy_ctx.proxy.port;
    const core_access_endpoint_t* endpoint = nullptr;
    if (rc == 0 && via_proxy) {
      // Through the proxy the CONNECT goes to the service's access server.
      for (core_access_server_t** a = tunnels_of(session)->access_servers; a && *a; ++a) {
        // There is no break, so if several servers carry the name, the last one with a first
        // endpoint wins.
        if ((*a)->name && r->access_name == (*a)->name && (*a)->endpoints && (*a)->endpoints[0]) {
          endpoint = (*a)->endpoints[0];
        }
      }
    } else if (rc == 0) {
      endpoint = rest_gateway_endpoint(ctx, tunnels_of(session)->access_servers, r->access_name.c_str());
    }
    // With a proxy, a missing session is not reported here; endpoint stays null and the request
    // ends below with HTTP_REQ_ERR_NO_ENDPOINT.
    if (rc != 0 && !via_proxy) {
      guard.unlock();
      return fail(HTTP_OP_CONNECT, rc);
    }
    if (endpoint && endpoint->host) {
      // Copied while the lock is held, because endpoint points into the session's lists and must
      // not be used after it is released.
      endpoint_host = endpoint->host;
      endpoint_port = static_cast<uint32_t>(endpoint->port);
    }
  }
  if (via_proxy && proxy_host.empty()) return fail(HTTP_OP_CONNECT, HTTP_REQ_ERR_NO_ENDPOINT);
  if (endpoint_host.empty()) return fail(HTTP_OP_CONNECT, HTTP_REQ_ERR_NO_ENDPOINT);
  r->via_proxy = via_proxy ? 1 : 0;
  if (via_proxy) {
    core_log(CORE_LOG_NETWORK, "OPENHTTP: request ID - %d, connection via proxy - %s:%u", r->request_id,
             proxy_host.c_str(), proxy_port);
  } else {
    core_log(CORE_LOG_NETWORK, "OPENHTTP: request ID - %d, connection direct (NOT via proxy)", r->request_id);
  }
  core_log(CORE_LOG_NETWORK, "OPENHTTP: request ID - %d connecting to server - %s:%u", r->request_id,
           via_proxy ? proxy_host.c_str() : endpoint_host.c_str(), via_proxy ? proxy_port : endpoint_port);
  static const tunnel_hooks_t kHooks = {http_tunnel_complete_cb, http_tunnel_request_to_connect, http_request_complete};
  const int rc = tunnel_connect_gateway(
      {ctx, endpoint_host, endpoint_port, r->access_name, kHooks, r, CORE_API_OPEN_HTTP_CONNECTION});
  // fail frees the record, so this relies on a failed start leaving no hook that still refers to
  // it.
  if (rc != 0) return fail(4, rc);
  return 0;
}

// On failure this stores the error and returns without delivering. http_request_complete keeps a
// word that is already set, so the cause noted here is the one the host gets.
int http_tunnel_complete_cb(vunt_channel_t* channel, void* arg, int error) {
  core_http_request_t* r = record_of(arg);
  if (!r) return -1;
  if (error != 0 || !channel) {
    core_log(CORE_LOG_NETWORK, "OPENHTTP: request ID - %d http_tunnel_complete_cb - error %d received", r->request_id,
             error);
    r->error_word = core_word(HTTP_OP_TUNNEL, error != 0 ? error : REQ_ERR_NO_CHANNEL);
    return -1;
  }
  r->channel = channel;
  if (r->via_proxy) {
    core_log(CORE_LOG_NETWORK, "OPENHTTP: request ID - %d Connected to proxy server, channel - %s", r->request_id,
             desc_of(channel));
  } else {
    core_log(CORE_LOG_NETWORK, "OPENHTTP: request ID - %d connected to server", r->request_id);
  }
  return 0;
}

// ---- the tunnel -----------------------------------------------------------------------------------------

int http_tunnel_request_to_connect(vunt_channel_t* channel, void* arg) {
  core_http_request_t* r = record_of(arg);
  if (!r) return -1;
  r->channel = channel;
  core_log(CORE_LOG_NETWORK, "OPENHTTP: request ID - %d, Requesting to connect, channel - %s", r->request_id,
           desc_of(channel));
  char* request = nullptr;
  long len = 0;
  int rc = r->ctx ? tunnel_request_build(r->ctx, r->service_host.c_str(), r->service_port, &request, &len)
                  : CTX_ERR_NO_CONTEXT;
  if (rc == 0) {
    // Installed before the request is written, so that a reply arriving during the write already
    // meets the right handler.
    vunt_channel_set_activity_handler(channel, http_tunnel_response_cb, r);
    if (core_log_enabled(CORE_LOG_NETWORK)) {
      core_log(CORE_LOG_NETWORK, "OPENHTTP: Initiating rest tunnel for request ID- %d on channel - %s request stream - %s",
               r->request_id, desc_of(channel), tunnel_request_log_text(request, len).c_str());
    }
    rc = tunnel_request_write(channel, request, len);
  }
  // Reached on success and failure alike; request is still null if the context was missing, which
  // free accepts.
  std::free(request);
  if (rc != 0) {
    r->error_word = core_word(HTTP_OP_TUNNEL, rc);
    return -1;  // the channel closes; its cleaner delivers the result
  }
  tunnel_apply_timeout(channel, r->ctx, "OPENHTTP: ");
  return 0;
}

int http_tunnel_response_cb(vunt_channel_t* channel, void* arg) {
  core_http_request_t* r = record_of(arg);
  if (!r) return -1;
  vunt_set_is_kesp_chan_on_channel(1, channel);
  tunnel_reply_t reply;
  const int state = tunnel_reply_read(channel, &reply);
  // The reply is not complete yet. The handler stays in place and reads again at the next
  // activity.
  if (state == TUNNEL_REPLY_WAIT) return 0;
  if (state == TUNNEL_REPLY_FAILED) {
    r->error_word = word(CORE_ERR_LAYER_CORE, CORE_API_OPEN_HTTP_TUNNEL, reply.operation, reply.error);
    return -1;
  }
  core_log(CORE_LOG_NETWORK, "OPENHTTP: request ID - %d, response of Initiate rest tunnel on channel - %s in_buf - %d",
           r->request_id, desc_of(channel), reply.return_code);
  if (tunnel_reply_session_over(reply.return_code)) {
    // No error word is set: this flag makes http_request_complete skip the host's callback and
    // pass the matter to tunnel_end_session instead.
    r->session_over = true;
    core_ctx_lock_t guard(r->ctx);
    if (!r->ctx->destroyed) r->ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
    return -1;
  }
  if (reply.return_code != 0) {
    // The code comes from the gateway's reply, hence the server layer; failures to read that reply
    // are reported under the core layer above.
    r->error_word = word(CORE_ERR_LAYER_SERVER, CORE_API_OPEN_HTTP_TUNNEL, 0, reply.return_code);
    return -1;
  }
  if (r->https) {
    core_log(CORE_LOG_NETWORK, "OPENHTTP: request ID - %d, Rest SSL handshake started", r->request_id);
    // Set before the first step because the handshake usually needs several round trips, and later
    // activity must come back to the same function.
    vunt_channel_set_activity_handler(channel, http_rest_ssl_handshake, r);
    // The handshake function returns 1 when finished and 0 while waiting; both mean carry on here,
    // so they are folded into 0.
    return http_rest_ssl_handshake(channel, r) < 0 ? -1 : 0;
  }
  vunt_channel_set_activity_handler(channel, http_response_head_cb, r);
  const int rc = write_request(channel, r);
  if (rc != 0) {
    r->error_word = core_word(HTTP_OP_TUNNEL, rc);
    return -1;
  }
  // Bytes that came in together with the tunnel reply may cause no further activity, so they are
  // handled now instead of waited for.
  return vunt_channel_read_buffer_length(channel) > 0 ? http_response_head_cb(channel, r) : 0;
}

// Runs again on each activity until the handshake ends, then sends the request through the
// encrypted channel. The TLS session is set up for r->host, whereas the tunnel was requested for
// r->service_host.
int http_rest_ssl_handshake(vunt_channel_t* channel, void* arg) {
  core_http_request_t* r = record_of(arg);
  if (!r) return -1;
  SSL* ssl = nullptr;
  const int setup = vunt_get_rest_channel_ssl_ctx_ex(channel, r->host.c_str(), &ssl);
  if (setup != 0 || !ssl) {
    auther_set_error(channel, setup != 0 ? setup : VUNT_ERR_REST_SSL_NEW);
    return -1;
  }
  if (!SSL_is_init_finished(ssl)) {
    // SSL_get_error looks at the thread's error queue, so a leftover from an earlier operation
    // could make an ordinary wait look like a failure.
    ERR_clear_error();
    const int done = SSL_do_handshake(ssl);
    if (done != 1) {
      const int reason = SSL_get_error(ssl, done);
      int error = 0;
      if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
        core_log(CORE_LOG_NETWORK, "OPENHTTP: request ID - %d, Rest SSL handshake still in progress", r->request_id);
        // The handshake step may have produced bytes for the peer. Without this flush they would
        // stay in the buffer and both ends would wait for each other.
        vunt_channel_write_from_buffer(channel, &error);
        return 0;
      }
      const unsigned long code = ERR_peek_last_error();
      const long verify = SSL_get_verify_result(ssl);
      core_log(CORE_LOG_NETWORK, "OPENHTTP: request ID - %d, Rest SSL handshake error, reason: %d, name:  %s",
               r->request_id, reason,
               verify != X509_V_OK ? X509_verify_cert_error_string(verify)
                                   : (ERR_reason_error_string(code) ? ERR_reason_error_string(code) : "unknown"));
      auther_set_error(channel, kErrTlsHandshake);
      // Stored now so that http_request_complete does not replace it with the error of the
      // channel's closing.
      r->error_word = word(CORE_ERR_LAYER_NETWORK, CORE_API_OPEN_HTTP_CONNECTION, HTTP_OP_CHANNEL_CLOSED, kErrTlsHandshake);
      return -1;
    }
  }
  core_log(CORE_LOG_NETWORK, "OPENHTTP: request ID - %d, Rest SSL handshake finished", r->request_id);
  vunt_channel_set_activity_handler(channel, http_response_head_cb, r);
  const int rc = write_request(channel, r);
  if (rc != 0) {
    r->error_word = core_word(HTTP_OP_TUNNEL, rc);
    return -1;
  }
  return 1;
}

// ---- the response -----------------------------------------------------------------------------------------

int http_response_head_cb(vunt_channel_t* channel, void* arg) {
  core_http_request_t* r = record_of(arg);
  if (!r) return -1;
  char* raw = nullptr;
  size_t len = 0;
  const int taken = tunnel_take_head(channel, &raw, &len);
  if (taken == 0) return 0;
  if (taken < 0) {
    r->error_word = word(CORE_ERR_LAYER_CORE, CORE_API_OPEN_HTTP_RESPONSE, 0, kErrBodyFraming);
    return -1;
  }
  http_message_t* message = nullptr;
  int rc = tunnel_parse_response_head(raw, len, &message);
  if (rc != 0) {
    r->error_word = word(CORE_ERR_LAYER_CORE, CORE_API_OPEN_HTTP_RESPONSE, 0, rc);
    return -1;
  }
  // Frees the parsed message on each way out below, the allocation failure included;
  // message->keep_alive is still read after the headers were copied.
  struct holder_t {
    http_message_t* m;
    ~holder_t() { free_http_message(&m); }
  } holder{message};

  std::string transfer_encoding;
  long long content_length = -1;
  // Running out of memory while copying headers becomes an ordinary error word instead of an
  // exception leaving through the channel's callback.
  try {
    r->status_code = message->status_code;
    r->status_text.assign(message->reason ? message->reason : "", message->reason ? message->reason_len : 0);
    for (const http_header_t* h = message->headers_head; h; h = h->next) {
      if (h->flags & HTTP_HEADER_REMOVED) continue;
      std::string value;
      for (const http_header_value_t* v = h->values_head; v; v = v->next) {
        if (v->data && v->len > 0) value.append(v->data, static_cast<size_t>(v->len));
      }
      std::string name(h->name ? h->name : "", h->name ? static_cast<size_t>(h->name_len) : 0);
      // The first non-empty value is used for framing, though repeated headers are all kept for
      // the host.
      if (transfer_encoding.empty() && strcasecmp(name.c_str(), "transfer-encoding") == 0) transfer_encoding = value;
      if (content_length < 0 && strcasecmp(name.c_str(), "content-length") == 0) {
        content_length = std::strtoll(value.c_str(), nullptr, 10);
      }
      r->headers.emplace_back(std::move(name), std::move(value));
    }
  } catch (const std::bad_alloc&) {
    r->error_word = word(CORE_ERR_LAYER_CORE, CORE_API_OPEN_HTTP_RESPONSE, HTTP_OP_RESPONSE, HTTP_ERR_NO_MEMORY);
    return -1;
  }
  r->has_head = true;
  r->head_awaited = 0;

  bool body_follows = true;
  // The order of these tests matters. A bodiless response beats whatever its headers declare, and
  // chunked coding beats a Content-Length, as HTTP/1.1 requires. With neither of them and
  // keep_alive set, no body is awaited, since the connection's end would not mark one.
  if (bodiless(r, r->status_code)) {
    body_follows = false;
  } else if (chunked_last(transfer_encoding)) {
    r->body_reader.start_chunked();
  } else if (content_length > 0) {
    r->body_reader.start_length(static_cast<uint64_t>(content_length));
  } else if (content_length == 0 || message->keep_alive) {
    body_follows = false;
  } else {
    r->body_reader.start_none();  // until the connection closes
  }
  if (!body_follows) {
    // Frees the record and shuts the channel down, so neither r nor the channel's hooks may be
    // used after it.
    http_request_complete(channel, r, 0);
    return -1;  // the hooks are gone; the channel closes with the exchange
  }
  vunt_channel_set_activity_handler(channel, http_response_body_cb, r);
  return http_response_body_cb(channel, r);
}

int http_response_body_cb(vunt_channel_t* channel, void* arg) {
  core_http_request_t* r = record_of(arg);
  if (!r) return -1;
  const int state = read_body(channel, r);
  // A close-delimited body stays in this state to the end: its completion comes from the channel's
  // closing, in http_request_complete.
  if (state == 0) return 0;
  if (state < 0) return -1;
  http_request_complete(channel, r, 0);
  return -1;  // the hooks are gone; the channel closes with the exchange
}

// ---- the result ------------------------------------------------------------------------------------------

int http_request_complete(vunt_channel_t* channel, void* arg, int error) {
  core_http_request_t* r = record_of(arg);
  if (!r) return kErrNoRecord;
  core_ctx_t* ctx = r->ctx;
  // Considered just when no stage has stored a word, so the first cause is kept. A peer that
  // closes after the head of a close-delimited body is the normal end, and error_word stays 0 for
  // success.
  if (error != 0 && r->error_word == 0) {
    const int status = tunnel_gateway_verdict(channel, error, &r->session_over, &r->terminate_error);
    const bool close_delimited =
        r->has_head && r->body_reader.framing() == http_body_reader::kNone && error == VUNT_ERR_PEER_CLOSED;
    // A body without framing ends where the connection ends.
    if (!r->session_over && r->terminate_error == 0 && !close_delimited) {
      r->error_word = word(CORE_ERR_LAYER_NETWORK, CORE_API_OPEN_HTTP_CONNECTION, HTTP_OP_CHANNEL_CLOSED, status);
    }
  }
  if (channel && vunt_channel_is_valid(channel) == 0) {
    const long buffered = vunt_channel_read_buffer_length(channel);
    // Leftover bytes, such as those after a declared length, belong to no request and are thrown
    // away.
    if (buffered > 0) vunt_channel_drain_from_buffer(channel, static_cast<size_t>(buffered));
  }
  if (!r->session_over && r->terminate_error == 0) deliver(r);
  // Copied out, like ctx above, because tunnel_end_session needs them after the record is freed.
  const bool session_over = r->session_over;
  const int terminate_error = r->terminate_error;
  free_open_http_request(&r);
  tunnel_end_session(ctx, session_over, terminate_error);
  if (channel && error == 0) {
    // Called directly: the exchange is over and its channel goes (not reused).
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    // The cleaner and this handler are removed before the shutdown, which could otherwise enter
    // this function again with the freed record.
    vunt_channel_set_activity_handler(channel, nullptr, nullptr);
    vunt_channel_shutdown(channel, 1);
  }
  return 0;
}

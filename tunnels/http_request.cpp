// Accepting an HTTP request through the gateway (caller's thread): the checks, the REST service
// of the URL, the request bytes and the hand-over to the loop thread.
#include "tunnels/http_request.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "base/pellar/pellar.h"
#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/request_path.h"
#include "core/context/session_records.h"
#include "tunnels/service_access.h"

namespace {

// Shared by callers on any thread. fetch_add returns the old value, so the first accepted request
// gets id 1.
std::atomic<int32_t> gRequestIds{0};

// Leaves 0 as 0, so a caller may pass its result through without testing it first, as the last
// line of build_request does. Every other value is packed with this API's number and the given
// operation.
int packed(int operation, int error) {
  return error == 0 ? 0 : core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_OPEN_HTTP_CONNECTION, operation, error);
}

// The message model's method number of a caller's method.
int parser_method(int method) {
  // The caller's numbers and the message model's are separate sets, so a method must pass through
  // here before it reaches add_request_url. DELETE is the default branch, which relies on
  // coreOpenHttpConnection having refused anything outside the five methods.
  switch (method) {
    case CORE_HTTP_POST: return HTTP_POST;
    case CORE_HTTP_GET: return HTTP_GET;
    case CORE_HTTP_HEAD: return HTTP_HEAD;
    case CORE_HTTP_PUT: return HTTP_PUT;
    default: return HTTP_DELETE;
  }
}

const char* method_name(int method) {
  switch (method) {
    case CORE_HTTP_POST: return "POST";
    case CORE_HTTP_GET: return "GET";
    case CORE_HTTP_HEAD: return "HEAD";
    case CORE_HTTP_PUT: return "PUT";
    default: return "DELETE";
  }
}

// The caller's header list up to its empty entry (at most count entries).
struct header_view_t {
  // Borrowed from the caller and valid only during the call, so nothing that outlives the call may
  // keep this pointer.
  const core_http_header* list;
  int count;
};
template <typename Fn>
void each_header(const header_view_t& headers, Fn fn) {
  // Stops at the first entry without a name or at count, whichever comes first; a null list yields
  // no calls.
  for (int i = 0; headers.list && i < headers.count && headers.list[i].name; ++i) fn(headers.list[i]);
}

// The value of the first header of that name (ignoring case); NULL when there is none.
const char* caller_header(const header_view_t& headers, const char* name) {
  const char* found = nullptr;
  each_header(headers, [&](const core_http_header& h) {
    // The walk cannot stop early, so the test on found is what keeps the first match. A header
    // present with a null value gives "", which stays distinct from the NULL of an absent header.
    if (!found && strcasecmp(h.name, name) == 0) found = h.value ? h.value : "";
  });
  return found;
}

// False means that no port was written, so the caller may choose a default. True means that
// something was written, even if unusable: "8080" gives 8080, while "80x" and "70000" give true
// with 0, so a bad port is never replaced by the default.
bool parse_port(const char* text, int* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtol reports overflow only through errno, which it does not reset on success, so a stale
  // value would spoil a good port.
  errno = 0;
  const long port = std::strtol(text, &end, 10);
  if (*end != 0 || errno != 0 || port < 0 || port > 65535) {
    *out = 0;
    return true;  // a port that is no number reads as 0 (refused below)
  }
  *out = static_cast<int>(port);
  return true;
}

struct parsed_url_holder_t {
  http_parsed_url_t* url = nullptr;
  ~parsed_url_holder_t() { http_parsed_url_free(url); }
};

// Builds the request for the target: the method and the caller's whole URL, "HOST" (when the host
// came from the URL), "User-Agent" (when the caller gave none), the caller's headers, the body.
// 0 or the packed error.
int build_request(core_ctx_t* ctx, int method, const char* url, const std::string& host_header,
                  const header_view_t& headers, const char* body, size_t body_len, std::string* out) {
  http_message_t* message = nullptr;
  if (init_http_message(&message, HTTP_KIND_REQUEST) != 0 || !message) return packed(0, HTTP_REQ_ERR_MESSAGE);
  // Frees the message on every return below, including the early error ones.
  struct holder_t {
    http_message_t* m;
    ~holder_t() { free_http_message(&m); }
  } holder{message};
  if (add_request_url(message, parser_method(method), url, static_cast<int>(std::strlen(url))) != 0) {
    return packed(0, HTTP_REQ_ERR_REQUEST_LINE);
  }
  // host_header is empty when the host was taken from the caller's own header; that header then
  // goes out with the others in the loop below.
  if (!host_header.empty() &&
      add_header_message(message, "HOST", 4, host_header.c_str(), static_cast<int>(host_header.size())) != 0) {
    return packed(0, HTTP_REQ_ERR_HOST);
  }
  const char* agent = caller_header(headers, "User-Agent");
  if (!agent || !*agent) {
    std::string platform;
    {
      // The lock covers only the copy of the platform text; the value is put together after it is
      // released.
      core_ctx_lock_t guard(ctx);
      core_copy_text(ctx->platform, &platform);
    }
    const std::string value = std::string("ZAVRID/") + coreGetSdkVersion() + " " + platform;
    if (add_header_message(message, "User-Agent", 10, value.c_str(), static_cast<int>(value.size())) != 0) {
      return packed(0, HTTP_REQ_ERR_USER_AGENT);
    }
  }
  int rc = 0;
  each_header(headers, [&](const core_http_header& h) {
    // After the first failure the remaining headers are skipped, so rc still holds the first error
    // when the walk ends.
    if (rc != 0) return;
    const char* value = h.value ? h.value : "";
    rc = add_header_message(message, h.name, static_cast<int>(std::strlen(h.name)), value,
                            static_cast<int>(std::strlen(value)));
  });
  if (rc != 0) return packed(HTTP_OP_HEADER, rc);
  if (body && body_len > 0) {
    rc = add_body(message, body, body_len);
    if (rc != 0) return packed(HTTP_OP_BODY, rc == -1 ? CTX_ERR_NO_MEMORY : rc);
  }
  char* bytes = nullptr;
  long len = 0;
  rc = create_http_stream_from_message(message, &bytes, &len);
  if (rc != 0 || !bytes || len <= 0) {
    std::free(bytes);
    return packed(0, CTX_ERR_NO_MEMORY);
  }
  // The exception is caught here so that the wipe and the free below still run when the copy
  // cannot be allocated.
  try {
    out->assign(bytes, static_cast<size_t>(len));
  } catch (const std::bad_alloc&) {
    rc = CTX_ERR_NO_MEMORY;
  }
  // The buffer holds the full request, headers and body included, so it is wiped before it goes
  // back to the heap.
  OPENSSL_cleanse(bytes, static_cast<size_t>(len));
  std::free(bytes);
  return packed(0, rc);
}

}  // namespace

bool http_header_name_ok(const char* name, size_t len) {
  static const char kTokenExtras[] = "!#$%&'*+-.^_`|~";
  if (!name || len == 0) return false;
  for (size_t i = 0; i < len; ++i) {
    // isalnum is undefined for negative values, which a plain char above 127 can have. In "X-Id"
    // the hyphen passes through the extras; in "X Id" the space ends the check with false.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && !std::strchr(kTokenExtras, c)) return false;
  }
  return true;
}

bool http_header_value_ok(const char* value, size_t len) {
  // A null or empty value is accepted, since a header may be sent without one. "a\r\nb" is refused
  // at index 1.
  for (size_t i = 0; value && i < len; ++i) {
    if (value[i] == '\r' || value[i] == '\n' || value[i] == '\0') return false;
  }
  return true;
}

// Accepts a null or already cleared pointer, and clears the caller's pointer so that a second call
// does nothing. The received body is wiped along with the request.
void free_open_http_request(core_http_request_t** record) {
  if (!record || !*record) return;
  core_http_request_t* r = *record;
  if (!r->request.empty()) OPENSSL_cleanse(&r->request[0], r->request.size());
  if (!r->body.empty()) OPENSSL_cleanse(&r->body[0], r->body.size());
  delete r;
  *record = nullptr;
}

// Runs the checks from cheapest to costliest, then finds the service, builds the bytes and queues
// the record. Until the queue accepts the record this function owns it and must free it on each
// error; afterwards it belongs to the loop thread. *out_request_id is written only on success.
int coreOpenHttpConnection(core_ctx_t* ctx, void* host_ctx, int method, const char* url, core_http_header* headers,
                           int header_count, const char* body, size_t body_len, int* out_request_id) {
  core_log(CORE_LOG_REQRESP,
           "coreOpenHttpConnection api(%d) invoked with following parameters - core context - %p, app context - %p, "
           "HTTP method - %d, URl - %s, [out] Request ID pointer - %p, HTTP Header length - %d",
           CORE_API_OPEN_HTTP_CONNECTION, static_cast<void*>(ctx), host_ctx, method, url ? url : "NULL",
           static_cast<void*>(out_request_id), header_count);
  if (!ctx) return packed(0, CTX_ERR_NO_CONTEXT);
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY) {
      return packed(0, ctx->core_state == CORE_CTX_STATE_TIMEDOUT ? CTX_ERR_SESSION_EXPIRED : CTX_ERR_NO_SESSION);
    }
  }
  if (!url || !*url || !out_request_id) return packed(0, CTX_ERR_INVALID_ARGUMENTS);
  // The range test works because the method numbers run from 0 to 4 without gaps; a new method
  // must extend it and both switches above.
  if (method < CORE_HTTP_POST || method > CORE_HTTP_DELETE) {
    core_log(CORE_LOG_REQRESP, "OPENHTTP: invalid method provided - %d", method);
    return packed(0, HTTP_REQ_ERR_METHOD);
  }
  const header_view_t view{headers, headers ? header_count : 0};
  const bool has_body = body && body_len > 0;
  // A length without a body pointer is refused too: GET with a null body and body_len 5 fails
  // here.
  if ((method == CORE_HTTP_GET || method == CORE_HTTP_HEAD) && (has_body || body_len != 0)) {
    core_log(CORE_LOG_REQRESP,
             "OPENHTTP: invalid request(GET/HEAD) provided for method %d, body should not be provided", method);
    return packed(0, HTTP_REQ_ERR_REQUEST);
  }
  // The value must be exactly "0"; a missing header or "00" is refused.
  if (!has_body && method != CORE_HTTP_GET && method != CORE_HTTP_HEAD) {
    const char* length = caller_header(view, "Content-Length");
    if (!length || std::strcmp(length, "0") != 0) {
      core_log(CORE_LOG_REQRESP,
               "OPENHTTP: invalid request(POST/PUT/DELETE) provided for method %d, request indicates zero-length body, "
               "but does not include Content-Length header field with a value set to 0",
               method);
      return packed(0, HTTP_REQ_ERR_REQUEST);
    }
  }
  // A name that is not a token or a value with a line break would let the caller's header
  // change the request's head; such a request is refused whole.
  bool headers_ok = true;
  each_header(view, [&](const core_http_header& h) {
    const char* value = h.value ? h.value : "";
    headers_ok = headers_ok && http_header_name_ok(h.name, std::strlen(h.name)) &&
                 http_header_value_ok(value, std::strlen(value));
  });
  if (!headers_ok) {
    core_log(CORE_LOG_REQRESP, "OPENHTTP: invalid request provided for method %d, a header cannot be sent as given",
             method);
    return packed(0, HTTP_REQ_ERR_REQUEST);
  }

  int https = 0;
  if (m_strcasestr(url, "https", 5)) {
    https = 1;
  } else if (!m_strcasestr(url, "http", 4)) {
    core_log(CORE_LOG_REQRESP, "OPENHTTP: unsupported protocol: url - %s", url);
    return packed(0, HTTP_REQ_ERR_SCHEME);
  }
  parsed_url_holder_t parsed;
  parsed.url = parse_url(url);
  if (!parsed.url) return packed(HTTP_OP_URL, HTTP_REQ_ERR_URL);
  std::string host;
  int port = 0;
  std::string host_header;
  // The URL's own host wins over a Host header. For an https URL with host svc and no port, port
  // becomes 443 and host_header "svc:443".
  if (parsed.url->host && *parsed.url->host) {
    host = parsed.url->host;
    if (!parse_port(parsed.url->port, &port)) port = https ? 443 : 80;
    host_header = host + ":" + std::to_string(port);
  } else if (const char* given = caller_header(view, "host")) {
    const std::string text = given;
    const size_t colon = text.find(':');
    // "svc:8080" splits into svc and 8080. Without a colon substr takes the whole text and port
    // stays 0, which the check below refuses.
    host = text.substr(0, colon);
    if (colon != std::string::npos) parse_port(text.c_str() + colon + 1, &port);
  }
  if (host.empty() || port < 1 || port > 65535) return packed(0, HTTP_REQ_ERR_HOST_PORT);

  core_http_request_t* record = new (std::nothrow) core_http_request_t();
  if (!record) return packed(0, CTX_ERR_NO_MEMORY);
  {
    // The service is looked up and read under one lock, and its values are copied, so the record
    // does not depend on the service entry once the lock is released.
    core_ctx_lock_t guard(ctx);
    core_service_t* service = nullptr;
    const int rc = core_get_service_by_target_coordinate_and_port_type(ctx, host.c_str(), port, CORE_SERVICE_REST,
                                                                       &service);
    if (rc != 0 || !service) {
      guard.unlock();
      core_log(CORE_LOG_REQRESP, "OPENHTTP: request(%s) cannot be served, Access Denied - no tunnel found", url);
      // A plain delete is enough here, because no request bytes have been stored yet.
      delete record;
      return packed(0, rc != 0 ? rc : 69);
    }
    record->service_host = service->target_host ? service->target_host : "";
    record->service_port = service->target_port;
    record->access_name = service->access_server_name ? service->access_server_name : "";
  }
  record->ctx = ctx;
  record->host_ctx = host_ctx;
  record->https = https;
  record->host = host;
  record->is_head = method == CORE_HTTP_HEAD ? 1 : 0;
  // Called after the lock above is released, since build_request takes the same lock itself. Its
  // error is already packed and is returned unchanged.
  int rc = build_request(ctx, method, url, host_header, view, body, has_body ? body_len : 0, &record->request);
  if (rc != 0) {
    free_open_http_request(&record);
    return rc;
  }
  record->request_id = gRequestIds.fetch_add(1, std::memory_order_relaxed) + 1;
  if (core_log_enabled(CORE_LOG_VERBOSE)) {
    core_log(CORE_LOG_VERBOSE, "OPENHTTP: request ID - %d request stream - %s %s HTTP/1.1", record->request_id,
             method_name(method), url);
  }
  // The id is copied before the hand-over, because once queued the record may be used and freed by
  // the loop thread at any moment. Nothing below may touch the record after a successful queue
  // call.
  const int32_t id = record->request_id;
  rc = queue_req_onto_vunt_channel(handle_open_http_connection_request, ctx, record);
  if (rc != 0) {
    free_open_http_request(&record);
    return packed(HTTP_OP_QUEUE, rc);
  }
  *out_request_id = id;
  return 0;
}

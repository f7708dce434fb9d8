// HTTP requests of the application sent through the gateway: the request is checked and built on
// the caller's thread, then, on the loop thread, a gateway channel asks for a tunnel to the REST
// service that serves the URL, TLS runs inside the tunnel for https, the request goes out and the
// response (or the error) reaches the host's HTTP-response entry with the request's id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/context/core_callbacks.h"
#include "tunnels/http_body_reader.h"
#include "vunt/vunt.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct core_service_t core_service_t;

// The caller's methods.
enum core_http_method_t {
  CORE_HTTP_POST = 0,
  CORE_HTTP_GET = 1,
  CORE_HTTP_HEAD = 2,
  CORE_HTTP_PUT = 3,
  CORE_HTTP_DELETE = 4,
};

// Operation numbers of the packed errors (layer 1 unless said otherwise).
enum core_http_op_t {
  HTTP_OP_ACCEPT = 0,
  HTTP_OP_TUNNEL_PARSER = 52,  // API 52
  HTTP_OP_TUNNEL_HEAD = 54,    // API 52
  HTTP_OP_HEADER = 56,
  HTTP_OP_BODY = 57,
  HTTP_OP_URL = 63,
  HTTP_OP_QUEUE = 77,
  HTTP_OP_CONNECT = 96,
  HTTP_OP_CHANNEL_CLOSED = 97, // layer 2
  HTTP_OP_TUNNEL = 98,
  HTTP_OP_RESPONSE = 99,       // API 53
};

enum core_http_error_t {
  HTTP_REQ_ERR_NO_SESSION_APP = 194,
  HTTP_REQ_ERR_NO_SESSION_USER = 195,
  HTTP_REQ_ERR_URL = 211,
  HTTP_REQ_ERR_MESSAGE = 220,
  HTTP_REQ_ERR_REQUEST_LINE = 232,
  HTTP_REQ_ERR_HOST = 238,
  HTTP_REQ_ERR_HOST_PORT = 287,
  HTTP_REQ_ERR_NO_ENDPOINT = 288,
  HTTP_REQ_ERR_METHOD = 290,
  HTTP_REQ_ERR_REQUEST = 291,
  HTTP_REQ_ERR_USER_AGENT = 302,
  HTTP_REQ_ERR_SCHEME = 364,
};

// One request from acceptance to its result.
struct core_http_request_t {
  core_ctx_t* ctx = nullptr;
  void* host_ctx = nullptr;
  int32_t request_id = 0;
  int32_t head_awaited = 1;
  int32_t https = 0;
  std::string request;          // the whole request for the target (wiped when the record goes)
  int32_t via_proxy = 0;
  // The REST service's target and access server, copied when the request is accepted.
  std::string service_host;
  int32_t service_port = 0;
  std::string access_name;
  std::string host;             // the host the request is for (TLS names it)
  int32_t is_head = 0;          // a HEAD request: its response has no body
  http_body_reader body_reader;
  std::string body;             // the pieces received so far, joined
  int32_t error_word = 0;
  int32_t status_code = 0;
  std::string status_text;
  bool has_head = false;
  std::vector<std::pair<std::string, std::string>> headers;
  vunt_channel_t* channel = nullptr;
  bool session_over = false;    // no callback: the session times out
  int32_t terminate_error = 0;  // no callback: the session ends with this gateway status
};

// The host's entry is called once per accepted request, on the loop thread, unless the session
// ends meanwhile. Packed error word (layer 1, API 51); on 0 *out_request_id is set and the request
// continues on the loop thread. Methods: core_http_method_t. headers: a list of {name, value} that
// ends with an empty entry (header_count > 0), read during the call only.
int coreOpenHttpConnection(core_ctx_t* ctx, void* host_ctx, int method, const char* url, core_http_header* headers,
                           int header_count, const char* body, size_t body_len, int* out_request_id);

// The loop-thread steps (context: the record).
int handle_open_http_connection_request(core_ctx_t* ctx, void* record);
int http_tunnel_complete_cb(vunt_channel_t* channel, void* record, int error);
int http_tunnel_request_to_connect(vunt_channel_t* channel, void* record);
int http_tunnel_response_cb(vunt_channel_t* channel, void* record);
int http_rest_ssl_handshake(vunt_channel_t* channel, void* record);
int http_response_head_cb(vunt_channel_t* channel, void* record);
int http_response_body_cb(vunt_channel_t* channel, void* record);
int http_request_complete(vunt_channel_t* channel, void* record, int error);

// Wipes the request bytes and frees the record.
void free_open_http_request(core_http_request_t** record);

// A header name that is a token and a value without CR, LF or NUL: what may go into a request
// head without changing its meaning.
bool http_header_name_ok(const char* name, size_t len);
bool http_header_value_ok(const char* value, size_t len);

// The tunnel request "/createTunnel.htm" and its reply, and the gateway channel they travel on:
// what port forwards, HTTP requests through the gateway and the local proxy share.
//
// The request is a POST with the core's standard headers and "x-source-host" / "x-source-port"
// naming the protected service; the reply is an HTTP response head whose "return-code" says 0
// (granted: the bytes after the head belong to the service's stream), 35 or 59 (the session is
// over) or anything else (refused).
//
// Everything here runs on the loop thread.
#pragma once

#include <cstdint>
#include <string>

#include "tunnels/tunnel_records.h"
#include "vunt/vunt.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct http_message http_message_t;

// ---- the gateway endpoint of a tunnel ----------------------------------------------------------
// Caller holds the context's lock; the endpoint returned is the session's record.

// Port forwards: over all servers, in list order, the first endpoint whose host is the context's
// gateway host (exactly) and whose port is not 0; else the first endpoint of the server named
// access_name; NULL when there is none.
const core_access_endpoint_t* portf_gateway_endpoint(core_ctx_t* ctx, core_access_server_t** servers,
                                                     const char* access_name);
// HTTP requests: the first server named access_name; its first endpoint whose host is the
// context's gateway host, else its first endpoint; NULL without such a server or endpoint.
const core_access_endpoint_t* rest_gateway_endpoint(core_ctx_t* ctx, core_access_server_t** servers,
                                                    const char* access_name);

// ---- the gateway channel of a tunnel --------------------------------------------------------------

// The hooks of a tunnel's gateway channel (all get the tunnel's own record as their argument).
struct tunnel_hooks_t {
  // Optional: told of the connection's outcome before the authenticator chain is built (channel
  // and 0, or NULL and the error); a negative result gives the channel up (on_end follows).
  int (*on_connected)(vunt_channel_t* channel, void* arg, int error);
  vunt_activity_handler_fn on_ready;  // first activity once the chain is done
  vunt_cleaner_fn on_end;  // (channel or NULL, arg, error) once, when the way ends before on_ready
};

// What a tunnel's gateway channel is connected with. Texts are copied.
struct tunnel_connect_t {
  core_ctx_t* ctx;
  std::string endpoint_host;  // the access server's endpoint (the proxy's CONNECT target through one)
  uint32_t endpoint_port;
  std::string server_name;    // "SERVERNAME" of the gateway handshake: the service's access server
  tunnel_hooks_t hooks;
  void* arg;
  uint16_t api_id;            // for the road's logs
};

// Connects a new gateway channel for a tunnel: to the upstream proxy when the context uses one,
// which is asked for a CONNECT to the endpoint, else to the endpoint itself; the authenticator
// chain (proxy, TLS, gateway handshake as the context's settings ask) runs first. From a 0 result
// on, exactly one of on_ready (the chain is done; the handler then owns the channel and installs
// its own cleaner) and on_end (the connection failed, the chain failed, or the channel ended
// before) is called. Any other result: nothing will be called.
int tunnel_connect_gateway(const tunnel_connect_t& request);

// ---- the request ------------------------------------------------------------------------------------

// The request bytes for a service's target (a new heap text). 0 or the message model's error.
int tunnel_request_build(core_ctx_t* ctx, const char* target_host, int target_port, char** out, long* out_len);
// The request as a log text: the values of the session-token and identity headers masked.
std::string tunnel_request_log_text(const char* request, long len);
// Writes the bytes into the channel and asks for the flush. 0 or the runtime's error (positive).
int tunnel_request_write(vunt_channel_t* channel, const char* request, long len);
// The tunnel time-out on the gateway channel once the request is out: the session's
// "tunnel_req_resp_timeout" as the channel's request/response time-out ("<prefix>Updating idle
// timeout of C %s"), or, when it is 0, the channel becomes a tunnel channel without idle
// time-out ("<prefix>Disabling idle timeout of C %s").
void tunnel_apply_timeout(vunt_channel_t* channel, core_ctx_t* ctx, const char* log_prefix);

// ---- the reply ------------------------------------------------------------------------------------------

enum tunnel_reply_state_t {
  TUNNEL_REPLY_WAIT = 0,    // the head has not fully arrived
  TUNNEL_REPLY_READ = 1,    // the head was taken out of the read buffer; return_code holds its code
  TUNNEL_REPLY_FAILED = -1, // the head cannot be read: error (and operation) say why
};

struct tunnel_reply_t {
  int return_code = 0;
  int error = 0;      // 26, the parser's error, 211 (not parsed whole), 208 (no headers), 215 (no
                      // return code), 207 (a head beyond any reasonable size)
  int operation = 0;  // 52 parser, 54 the head, 0 the return code
};

// Reads the reply head: takes it (through the blank line) out of the channel's read buffer and
// leaves what follows. State as above.
int tunnel_reply_read(vunt_channel_t* channel, tunnel_reply_t* out);

// True for the return codes that end the session (35, 59).
bool tunnel_reply_session_over(int return_code);

// ---- the end of a tunnel's gateway channel -----------------------------------------------------------

// The gateway's word on how a tunnel's gateway channel ended: for the runtime's authenticator
// failure (600) the gateway status the handshake left in the channel's "error" parameter, else the
// runtime's error. Sets *session_over for 7035 and 7059 (the session is over) and
// *terminate_error for 8004 and 8031 (the gateway refused the identity or the user's or device's
// state): the caller ends the session that way once it let go of its record.
int tunnel_gateway_verdict(vunt_channel_t* channel, int error, bool* session_over, int* terminate_error);

// Loop thread, without locks, after the tunnel's record went: a session that is over times out
// (the context is gone after); a refused identity queues the session's end (error word of layer
// 3, API 81, operation 4 and the gateway's status). Nothing for a context that ended already.
void tunnel_end_session(core_ctx_t* ctx, bool session_over, int terminate_error);

// ---- heads on a channel (shared with the responses read through a tunnel) ------------------------------

enum { TUNNEL_MAX_HEAD_BYTES = 64 * 1024 };
// Takes a complete head (through CR LF CR LF) out of the read buffer into a new heap buffer of
// *out_len + 1 bytes: 1 taken, 0 not complete yet, -1 when no blank line ends the first
// TUNNEL_MAX_HEAD_BYTES bytes, or at once when the bytes cannot begin a response's head.
int tunnel_take_head(vunt_channel_t* channel, char** out, size_t* out_len);
// The same for a request's head (a browser's, which may arrive in pieces): bounded in size only.
int tunnel_take_request_head(vunt_channel_t* channel, char** out, size_t* out_len);
// Parses a head taken above as a response; the message takes over raw. 0, 26, or the parser's
// failure: 211 when not parsed whole.
int tunnel_parse_response_head(char* raw, size_t len, http_message_t** out_message);

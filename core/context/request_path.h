// The request path: how every gateway request of the core gets from the caller's thread onto a
// gateway channel and how its answer's head is read.
//
// The road of one request:
//   1. The issuer (a public call on the caller's thread, or a handler of an earlier answer on the
//      loop thread) fills a zeroed record and hands it over with queue_req_onto_vunt_channel.
//   2. On the loop thread the queued handler admits it by the context's state and api id, takes
//      the oldest idle channel of the current session's pool (session_pool.h) or connects a new
//      one (intern_create_channel / create_channel), whose authenticator chain runs the proxy,
//      TLS and gateway handshake steps.
//   3. The request is written with the standard headers (standard_headers.h); the record's
//      response handler reads the answer with parse_server_response and returns the channel to
//      the pool (returnChannelToPool) or ends it.
//
// Ownership: a record belongs to the road from the moment it is queued. The road frees it (and
// its request bytes) on every failure it reports; on success the record's own handlers free it.
// Request bytes that may carry secrets are wiped before they are freed.
//
// Threads: queue_req_onto_vunt_channel may be called on any thread; everything else here runs on
// the context's loop thread. Context fields are read and written under the context's lock
// (core_context.h); no host entry and no status handler is called while it is held.
#pragma once

#include <cstdint>

#include "vunt/vunt.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct http_message http_message_t;

// ---- records -----------------------------------------------------------------------------------

// One request on its way. Allocated zeroed (calloc) by the issuer; see the ownership note above.
typedef struct core_queued_request_t {
  uint16_t api_id;              // the operation's API number: routing, logs, failure reports
  int32_t request_len;          // bytes in `request`
  char* request;                // a whole HTTP request (prepared requests) or a body alone
  void* resp_handler_arg;       // as a rule the record itself
  void* cleanup_handler_arg;    // as a rule the record itself
  core_ctx_t* ctx;
  void* payload;                // request-specific data the issuer's handlers read and free
  int32_t use_primary;          // 1: the channel's gateway handshake uses the application session
  void* issuer_data;            // further request-specific data, read only by the issuer's handlers
  int32_t is_va_request;        // waits for the user's verification on another device (210 s)
  int32_t extra_value;          // carried for the response handler
  int32_t new_channel;          // 1: never take a pooled channel
  vunt_activity_handler_fn resp_handler;  // installed as the channel's activity handler
  vunt_cleaner_fn cleanup_handler;        // installed as the channel's clean-up hook
  int32_t issuer_flag;          // a further request-specific value (the push registration flag)
} core_queued_request_t;

// A body-only request: the road adds path and standard headers. Queued with
// api_queued_request_handler_handle, which frees it.
typedef struct core_body_request_t {
  int32_t body_len;
  char* body;              // owned; wiped before it is freed
  uint16_t api_id;
  int32_t is_va_request;
  int32_t set_credential;  // 1: a credential-setting request that must use a user-session channel
  int32_t extra_value;
} core_body_request_t;

// What accompanies the connection of one new gateway channel to its completion. Allocated
// zeroed by the caller of create_channel / intern_create_channel; the connect call fills host and
// port (owned copies) and the completion frees the record (the caller frees it when the connect
// call fails at once, with core_free_connect_request).
typedef struct core_connect_request_t {
  core_ctx_t* ctx;
  vunt_activity_handler_fn activity_handler;  // installed once the authenticator chain is done
  void* activity_arg;
  vunt_cleaner_fn cleanup_handler;
  void* cleanup_arg;
  char* server_name;       // owned copy of the context's auth_server_name: "SERVERNAME"
  char* host;              // owned: the gateway host ("SHOST" through a proxy)
  uint32_t port;           // the gateway port ("SPORT" through a proxy)
  int32_t use_primary;     // "USE_PRIMARY"
  int32_t set_credential;  // "IS_SET_CREDENTIAL_CHLNG" when not 0
  uint16_t api_id;         // for logs and failure reports
  uint16_t keep_idle;      // 1: this channel's traffic does not reset the session's idle time-out
  uint16_t own_endpoint;   // 1: host and port are the caller's (an access server's endpoint of a
                           // tunnel) instead of the context's gateway
  // Kept by the road: the completion the record was connected with (a proxy that asks for a new
  // connection gets one with the same record) and how many new connections it has had.
  vunt_on_connect_fn on_connect;
  int32_t reconnects;
} core_connect_request_t;

// The payload of the login-id requests (api ids 18 and 19): two owned texts.
typedef struct core_string_pair_t {
  char* first;
  char* second;
} core_string_pair_t;

// Releases a connect record with its texts (and forgets it in its context's list of pending
// connects); clears the holder.
void core_free_connect_request(core_connect_request_t** record);

// Connect records are listed in their context from the moment they go to the runtime until they
// are freed. A runtime that ends drops the connects still in flight without completing them; the
// context's final release (TerminateCoreContext) then hands each such record's clean-up handler
// (NULL channel, its argument, 602) so that the issuer frees its request, and frees the record.
// Clean-up handlers called for a destroyed context (core_ctx_is_destroyed) only free.
void core_forget_connect(core_ctx_t* ctx, core_connect_request_t* record);
void core_abandon_pending_connects(core_ctx_t* ctx);

// Releases a queued request with its request bytes (wiped) and clears the holder. The payload and
// the issuer's data are the issuer's and are left alone.
void core_free_queued_request(core_queued_request_t** record);

// ---- error numbers of the road -------------------------------------------------------------------

enum core_request_error_t {
  REQ_ERR_NO_MEMORY = 26,
  REQ_ERR_INVALID_ARGUMENTS = 27,
  REQ_ERR_SESSION_EXPIRED = 31,
  REQ_ERR_NO_CONNECT_RECORD = 47,
  REQ_ERR_NO_CONTEXT = 48,
  REQ_ERR_NO_SESSION = 61,          // not in a state (or without the session) that allows it
  REQ_ERR_NO_RECORD = 62,
  REQ_ERR_NO_CHANNEL = 140,
  REQ_ERR_CONNECT_NEW = 145,        // no pooled channel: connect a new one (internal)
  REQ_ERR_HEAD_PARSE = 207,
  REQ_ERR_NO_MESSAGE = 210,
  REQ_ERR_NO_CONTENT_LENGTH = 214,
  REQ_ERR_NO_RETURN_CODE = 215,
  REQ_ERR_NO_PATH = 228,            // no path, or a path that is not an origin-form path
  REQ_ERR_NO_BODY = 250,
  REQ_ERR_BODY_LENGTH = 251,
  REQ_ERR_ENTITY_TOO_LARGE = 447,   // HTTP 413
  REQ_ERR_RETURN_CODE_1114 = 451,
  REQ_ERR_RETURN_CODE_36 = 452,
};

// Operation numbers of the road's failure reports.
enum {
  REQ_OP_CONNECT_HANDLER = 89,
  REQ_OP_BODY_HANDLER = 64,
  REQ_OP_BODY_STATE = 90,
};

// ---- the queue entry -------------------------------------------------------------------------------

// A step that runs on the loop thread with (context, record). Its result is ignored.
typedef int (*core_queued_handler_fn)(core_ctx_t* ctx, void* record);

// Any thread. Queues handler(ctx, record) as a core request on the context's runtime. 0 queued;
// 48 no context; 26 out of memory; 550 no runtime; otherwise the queue's error. On failure the
// record stays the caller's; on success it is not touched on the caller's thread again. A request
// still queued when the runtime shuts down never runs (its record is not freed by the road).
int queue_req_onto_vunt_channel(core_queued_handler_fn handler, core_ctx_t* ctx, void* record);

// ---- the queued handlers -------------------------------------------------------------------------------

// Loop thread: a prepared HTTP request (core_queued_request_t). Admission by state and api id,
// then a pooled channel or a new one. 0 when the request is on its way; otherwise the failure was
// reported (status_cb, or the host entry of api ids 18, 19 and 63) and the record freed; records of
// api ids 23, 28, 32, 85, 91, 93, 95, 102, 106 and 107 go to their own clean-up handler instead
// (no channel, the error), which reports and frees them.
int api_queued_request_handler_connect(core_ctx_t* ctx, void* record);

// Loop thread: a body-only request (core_body_request_t, always freed here). Admitted in the
// primary and secondary states; routed by api id to its path.
int api_queued_request_handler_handle(core_ctx_t* ctx, void* record);

// Loop thread: builds the queued request of a body-only request and sends it on a pooled or a new
// channel. Takes the body in every case (wiped and freed on failure). 0, 48, 250, 251, 61, or the
// channel's error.
int handle_request(core_ctx_t* ctx, char* body, int32_t body_len, uint16_t api_id, int32_t is_va_request,
                   int32_t set_credential, int32_t extra_value);

// The path of a body-only request by api id, and its device-details kind (-1: no DEVICE-DETAILS).
// The gateway-given `uri` (api ids 34, 42, 58) is copied into *out_path. 0; 228 for an api id
// without path, or a `uri` that is missing or not an origin-form path; 26.
int core_body_request_path(core_ctx_t* ctx, uint16_t api_id, char** out_path, int* out_details_kind);

// A path the gateway may give for a request line: starts with "/", no scheme or host, no CR, LF,
// space or other control byte. A path without the leading "/" is accepted with one put in front
// (*out_path then holds the fixed copy). 0 or 228; 26.
int core_check_gateway_path(const char* path, char** out_path);

// Wraps the record's body into a POST with the standard headers and writes it on the channel;
// installs the record's handlers. The body is wiped and freed in every case. 0, 62, 140, 48, 228
// or a header or write error.
int write_request_data_onto_channel(vunt_channel_t* channel, core_queued_request_t* record);

// Activity handler of a new channel opened for a body-only request: writes it. 0; a failed write
// goes to the record's clean-up handler (which reports it and frees the record) and ends the
// channel (-1).
int handle_write_request_data_onto_channel(vunt_channel_t* channel, void* record);

// Connects a new channel whose activity handler is coreFlushOnChannel. The connect call's result.
int coreConnectAndSendRequest(core_ctx_t* ctx, core_queued_request_t* record);

// Writes a prepared request onto an authenticated channel and installs the record's handlers.
// The request bytes are freed in every case. 0, 62, 48, or the write error; on an error the
// record's handlers are not left on the channel and the record stays the caller's.
int coreFlushOnChannel(vunt_channel_t* channel, void* record);

// Activity handler of a new channel opened for a prepared request (coreConnectAndSendRequest, the
// connect handler): coreFlushOnChannel; a failure goes to the record's clean-up handler (the
// issuer reports it and frees the record) and ends the channel (-1).
int core_flush_on_new_channel_cb(vunt_channel_t* channel, void* record);

// ---- sessions and channels ----------------------------------------------------------------------------

typedef struct core_session_t core_session_t;

// The user session when its ticket has a session id, else the application session when its
// ticket has one. 48, 27, 61. The session stays the context's (use it under the lock).
int intern_borrow_session(core_ctx_t* ctx, core_session_t** out_session);

// A pooled channel of the pool type (1 application, 2 user session). 0 with a channel; 145 when
// the pool has none (connect a new one); 48; 61 without any session; another pool error as given.
int intern_borrow_channel(int pool_type, core_ctx_t* ctx, vunt_channel_t** out_channel, int32_t set_credential);

// Connects a new request channel (to the proxy when the context uses one, else the gateway) with
// internOnConnectComplete_cb. Fills host and port into the record. 48, 47, 26 or the runtime's
// error; on an error the record stays the caller's.
int intern_create_channel(core_ctx_t* ctx, core_connect_request_t* record);

// Connect completion of intern_create_channel: sets the channel parameters, builds the
// authenticator chain and, once the chain is done, hands the channel to the record's activity
// handler. A failed connect (or a chain that cannot be built) calls the record's clean-up handler
// with (NULL or the channel, its argument, the error), so the issuer hears of it and can free its
// request. Frees the record. 0, or -1 for a failure.
int internOnConnectComplete_cb(vunt_channel_t* channel, void* record, int error);

// ---- shared by the two connect completions (request channels and create_channel) ------------------

// Fills host and port of the record from the context (unless the record brings its own endpoint)
// and connects it (to the proxy when the context uses one, else to that host and port) with the
// completion; initial 1 queues the initial connect that waits for the
// start-up name resolution. 48, 47, 26 or the runtime's error (the record then stays the caller's).
int core_connect_record(core_ctx_t* ctx, core_connect_request_t* record, vunt_on_connect_fn on_connect, int initial);

// Sets the parameters of a new gateway channel from the record and builds its authenticator chain
// (proxy, TLS, gateway handshake as the context's settings ask). The record's handlers are
// installed behind the chain: the activity handler runs once the chain is done; a channel that
// ends before (chain failure, peer closed) calls the clean-up handler after the chain's state is
// released. Takes over the record on success (0); on failure the record stays the caller's and
// the channel carries no handler of it. Loop thread.
int core_setup_gateway_channel(vunt_channel_t* channel, core_connect_request_t* record);

// ---- the response head ------------------------------------------------------------------------------

// Reads the answer on a channel, called by a response handler whenever data arrives.
//   result -1: failure, *out_error holds the error (31 session timed out, 207, 214, 215, 447,
//              451, 452, a gateway return code, 26, 27);
//   result 0 with *out_content_length 0 and no body: a complete answer without body, or (content
//              length -1) a head that has not fully arrived yet;
//   otherwise the bytes buffered so far; equal to *out_content_length when the whole body is
//   there (*out_body then holds it, zero-terminated, for the caller to free).
// The parsed head of an incomplete body is kept on the channel ("SERVER_RESPONSE") and the
// function continues from it on the next call. The first "auth-server-name" of the context is
// taken from the head.
long parse_server_response(vunt_channel_t* channel, core_ctx_t* ctx, int* out_return_code, long* out_content_length,
                           char** out_body, int* out_error);

// Forgets a head kept on the channel by parse_server_response (for a handler that gives up on an
// answer but keeps the channel). A channel that ends releases it by itself.
void core_drop_server_response(vunt_channel_t* channel);
// Whether the bytes buffered on the channel can still be the start of an HTTP response head
// (true while nothing is buffered). An answer that cannot is unreadable at once.
bool core_response_head_possible(vunt_channel_t* channel);

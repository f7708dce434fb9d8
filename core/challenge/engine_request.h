// The gateway requests that carry their own reply and clean-up handlers: those of the engine
// (identity verification, digital identity, one-time passwords, security events, SIM binding,
// configuration, user management) and the post-login check. Building the request with the
// standard headers, what travels with it, sending it, reading its reply and turning a channel
// failure into an error word. Internal to core/challenge and core/postlogin.
//
// The handlers built on this share one shape:
//   - the reply handler reads the reply with core_engine_read_reply; when that returns false the
//     handler returns reply.result and touches nothing more; otherwise it copies what it needs,
//     ends the record and the channel (core_engine_end_reply) and then reports or continues the
//     flow;
//   - the clean-up handler copies what it needs, frees the record and reports the failure that
//     core_engine_cleanup_failure gives, unless that returns false.
// A record built with data owns a core_engine_request_t in its payload: free records with
// core_engine_request_free (it frees records without data too), never with
// core_free_queued_request alone.
//
// Loop thread, except where a function says otherwise. No lock is held while the host is called.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/context/request_path.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct vunt_channel_s vunt_channel_t;

// Error and operation numbers shared by these requests.
enum core_engine_request_error_t {
  CORE_EREQ_ERR_NO_MEMORY = 26,
  CORE_EREQ_ERR_ARGS = 27,
  CORE_EREQ_ERR_SESSION_EXPIRED = 31,
  CORE_EREQ_ERR_NO_CONTEXT = 48,
  CORE_EREQ_ERR_STATE = 61,
  CORE_EREQ_ERR_NO_RECORD = 62,
  CORE_EREQ_ERR_JSON_OBJECT = 131,
  CORE_EREQ_ERR_NOT_JSON = 133,
  CORE_EREQ_ERR_NO_CHANNEL = 140,
  CORE_EREQ_ERR_CHANNEL = 600,
};
enum core_engine_request_op_t {
  CORE_EREQ_OP_CHANNEL_ERROR = 14,
  CORE_EREQ_OP_SERIALISE = 58,
  CORE_EREQ_OP_HEADERS = 62,
  CORE_EREQ_OP_QUEUE = 77,
  CORE_EREQ_OP_READ = 93,
  CORE_EREQ_OP_REPLY = 135,
  CORE_EREQ_OP_CLEANUP = 136,
};

// What travels with a request beside the road's record (its payload).
typedef struct core_engine_request_t {
  int32_t op_mode;        // the operation mode of the request
  char* attached_text;    // the issuer's text (identity-verification data, a copy of the body, a login id)
  int32_t default_error;  // the error a reply handler takes when the reply carries none
  int32_t carried_status; // a status to show with the next prompt
  char* carried_message;  // and its message
} core_engine_request_t;

// Frees the record with its request bytes (wiped) and its core_engine_request_t (texts wiped);
// clears the holder.
void core_engine_request_free(core_queued_request_t** record);
// The core_engine_request_t of a record (NULL when there is none).
core_engine_request_t* core_engine_request_of(core_queued_request_t* record);

// ---- the request ---------------------------------------------------------------------------------------

// One header that replaces the standard one of that name.
struct core_engine_header_t {
  const char* name;
  const char* value;
  int error;  // the error when it cannot be added; 0: the message model's own (its "no message", 3038, reads 303)
};

// Builds a POST to path at the context's gateway with the standard headers (device details of
// kind 1), the optional extra header and the body; serialises it into a new record with the API
// id, both handlers (each with the record as argument), the context and, with_data, an empty
// core_engine_request_t. 0 with *out, else the error with *out_operation (62 headers or the extra
// header, 0 adding the body, 58 serialising or memory).
int core_engine_build_request(core_ctx_t* ctx, uint16_t api, const char* path, const std::string& body,
                              const core_engine_header_t* extra_header, vunt_activity_handler_fn reply_handler,
                              vunt_cleaner_fn cleanup_handler, bool with_data, core_queued_request_t** out,
                              int* out_operation);
// The same with a list of extra headers, added in their order (count entries; an entry without a
// value is left out).
int core_engine_build_request_with_headers(core_ctx_t* ctx, uint16_t api, const char* path, const std::string& body,
                                           const core_engine_header_t* extra_headers, size_t extra_count,
                                           vunt_activity_handler_fn reply_handler, vunt_cleaner_fn cleanup_handler,
                                           bool with_data, core_queued_request_t** out, int* out_operation);

// Hands a built record to the request road (api_queued_request_handler_connect through the
// context's queue), which checks the state and reports a request that cannot start. Any thread.
// 0; otherwise the queue's error and the record stays the caller's.
int core_engine_queue_request(core_ctx_t* ctx, core_queued_request_t* record);

// Sends a built record at once while the context is logged in or has its application session: on
// a pooled channel (the user session's first) or on a new one. 0 when it is on its way (its
// handlers own it from then on); otherwise the record is still the caller's and nothing was
// reported: 31 timed out, 61 another state, or the channel's error.
int core_engine_send_request(core_ctx_t* ctx, core_queued_request_t* record);

// ---- the reply -------------------------------------------------------------------------------------------

// What a reply's body must be.
enum class core_engine_body_t {
  json,         // a JSON object; a reply without body reads as one without members
  json_strict,  // a JSON object; no body or any other text fails and ends the channel
  text,         // the body as it came, not parsed
};

// Where the requests differ in reading their replies.
struct core_engine_reply_rules_t {
  int operation;  // of the handler's own failures: no channel, a body that is not a JSON object (133)
  core_engine_body_t body;
  // A channel that cannot be read fails as (2, api, this operation, the channel's error); 0: it
  // waits like a channel with nothing to read yet.
  int unreadable_operation;
  // A head the road refused is the gateway's (layer 3) when the reply carried a return code: any
  // (false), or only one the road could read (true: its "no return code", 215, stays layer 1).
  bool readable_return_code_only;
};

// The rules of the engine's requests: a JSON body (none reads as {}), the handler's operation 135,
// a channel that cannot be read waits, any return code makes a head failure the gateway's.
constexpr core_engine_reply_rules_t core_engine_rules = {CORE_EREQ_OP_REPLY, core_engine_body_t::json, 0, false};

// A read reply. The word is the failure of reading it (0 when it was read): (3 when the gateway
// gave a return code, else 1; the record's API; 93; the parser's error), (1; API; the rules'
// operation; 133) for a body that is not JSON, (2; API; the unreadable operation; the channel's
// error). doc is the parsed body (for json, an empty object for a reply without body), NULL after
// a failure and for text. channel_ok is false when the channel must end.
struct core_engine_reply_t {
  int result = 0;         // when core_engine_read_reply returns false: the handler's result
  int word = 0;
  json_object* doc = nullptr;
  std::string body;
  bool has_body = false;
  bool complete = false;  // the whole reply arrived (its body may still break the rules)
  bool channel_ok = true;
  core_engine_reply_t() = default;
  core_engine_reply_t(const core_engine_reply_t&) = delete;
  core_engine_reply_t& operator=(const core_engine_reply_t&) = delete;
  ~core_engine_reply_t();
};

// Reads the reply of the record on the channel (the common steps before the handler's own
// report). True when the reply is read or failed: the handler goes on with reply. False when the
// handler returns reply.result at once and touches nothing more: 0 while the reply is still on its
// way (the record stays); -1 when the context was destroyed or the session expired at the gateway
// (the session's end has then run and the context is gone): the record is freed and the channel
// detached.
bool core_engine_read_reply(vunt_channel_t* channel, core_queued_request_t* record,
                            const core_engine_reply_rules_t& rules, core_engine_reply_t* reply);

// Ends the handling of a read reply: frees the record, then gives the channel back to the pool, or
// (the reply says the channel ends, or the pool refuses it) detaches it. The handler's result:
// 0 or -1.
int core_engine_end_reply(vunt_channel_t* channel, core_queued_request_t** record, const core_engine_reply_t& reply);

// Reads an integer member (fallback when absent) and a text member (empty and false when absent).
int core_engine_int_member(json_object* doc, const char* key, int fallback);
bool core_engine_text_member(json_object* doc, const char* key, std::string* out);

// ---- the clean-up ------------------------------------------------------------------------------------

// The failure of a request below HTTP as (layer, operation, error): 600 with a channel takes the
// channel's "error" parameter (layer 3 from 7001 on, operation 14); 600 without one is (1,
// cleanup_operation, 140); any other error (3 above 7000, else 2; cleanup_operation).
struct core_engine_failure_t {
  int layer = 1;
  int operation = 0;
  int error = 0;
};

// The common steps of a clean-up handler once it has freed its record. 7035 and 7059 set the
// context's state to timed out. False when nothing is to be reported: no context, a destroyed
// one, or a timed-out session, whose end has then run (the context may be gone). *out is set in
// every case (the error is the clean-up handler's result).
bool core_engine_cleanup_failure(core_ctx_t* ctx, vunt_channel_t* channel, int error, int cleanup_operation,
                                 core_engine_failure_t* out);

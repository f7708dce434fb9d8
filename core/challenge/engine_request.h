// The gateway requests of the engine that carry their own reply and clean-up handlers (identity
// verification, digital identity, one-time passwords, security events, SIM binding): building the
// request with the standard headers, what travels with it, reading its reply and turning a channel
// failure into an error word. Internal to core/challenge.
//
// The handlers built on this share one shape:
//   - the reply handler reads the reply with core_engine_read_reply; on "wait" it returns 0 and
//     keeps the record; otherwise it copies what it needs, ends the record and the channel
//     (core_engine_end_reply) and then reports or continues the flow;
//   - the clean-up handler builds its word with core_engine_cleanup_word and frees the record.
// Every record here owns a core_engine_request_t in its payload: free records with
// core_engine_request_free, never with core_free_queued_request alone.
//
// Loop thread, except where a function says otherwise. No lock is held while the host is called.
#pragma once

#include <json-c/json.h>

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
  char* attached_text;    // the issuer's text (identity-verification data, a copy of the body)
  int32_t default_error;  // the error a reply handler takes when the reply carries none
  int32_t carried_status; // a status to show with the next prompt
  char* carried_message;  // and its message
} core_engine_request_t;

// Frees the record with its request bytes (wiped) and its core_engine_request_t; clears the holder.
void core_engine_request_free(core_queued_request_t** record);
// The core_engine_request_t of a record (NULL when there is none).
core_engine_request_t* core_engine_request_of(core_queued_request_t* record);

// Builds a POST to path with the standard headers (device details of kind 1), the body, and
// optionally one header that replaces the standard one of that name; serialises it into a new
// record with the API id, both handlers (each with the record as argument), the context and an
// empty core_engine_request_t. 0 with *out, else the error with *out_operation (62 headers or the
// extra header, 0 adding the body, 58 serialising or memory).
struct core_engine_header_t {
  const char* name;
  const char* value;
  int error;  // the error when this header cannot be added
};
int core_engine_build_request(core_ctx_t* ctx, uint16_t api, const char* path, const std::string& body,
                              const core_engine_header_t* extra_header, vunt_activity_handler_fn reply_handler,
                              vunt_cleaner_fn cleanup_handler, core_queued_request_t** out, int* out_operation);

// Hands a built record to the request road (api_queued_request_handler_connect through the
// context's queue). Any thread. 0; otherwise the queue's error and the record stays the caller's.
int core_engine_queue_request(core_ctx_t* ctx, core_queued_request_t* record);

// ---- the reply ---------------------------------------------------------------------------------------

enum class core_engine_reply_state_t {
  wait,     // nothing (more) to read yet: return 0, the record stays
  expired,  // the session timed out: the session's end has run and the context is gone; the
            // record has been freed and the channel detached: return -1 and touch nothing
  gone,     // the context was destroyed: record freed, channel detached: return -1
  ready,    // the reply is read (or failed): see word, doc and body
};

// A read reply. The word is the failure of reading it (0 when it was read): (3 when the gateway
// gave a return code, else 1; the record's API; 93; the parser's error) or (1; API; the handler's
// operation; 133) for a body that is not JSON. doc is the parsed body (an empty object for a reply
// without body), NULL after a failure. channel_ok is false when the channel must end.
struct core_engine_reply_t {
  int word = 0;
  json_object* doc = nullptr;
  std::string body;
  bool has_body = false;
  bool channel_ok = true;
  core_engine_reply_t() = default;
  core_engine_reply_t(const core_engine_reply_t&) = delete;
  core_engine_reply_t& operator=(const core_engine_reply_t&) = delete;
  ~core_engine_reply_t();
};

// Reads the reply of the record on the channel (the common steps before the handler's own report).
core_engine_reply_state_t core_engine_read_reply(vunt_channel_t* channel, core_queued_request_t* record,
                                                 int handler_operation, core_engine_reply_t* reply);

// Ends the handling of a read reply: frees the record, then gives the channel back to the pool, or
// (channel_ok false, or the pool refuses it) detaches it. The handler's result: 0 or -1.
int core_engine_end_reply(core_ctx_t* ctx, vunt_channel_t* channel, core_queued_request_t** record,
                          bool channel_ok);

// Reads an integer member (fallback when absent) and a text member (empty and false when absent).
int core_engine_int_member(json_object* doc, const char* key, int fallback);
bool core_engine_text_member(json_object* doc, const char* key, std::string* out);

// ---- the clean-up ------------------------------------------------------------------------------------

// The failure of a request below HTTP as (layer, operation, error): 600 with a channel takes the
// channel's "error" parameter (layer 3 from 7001 on, operation 14); 600 without one is (1, 136,
// 140); any other error (3 above 7000, else 2; 136). timed_out for 7035 and 7059; the context's
// state is then set to timed out.
struct core_engine_failure_t {
  int layer = 1;
  int operation = 0;
  int error = 0;
};
core_engine_failure_t core_engine_cleanup_failure(core_ctx_t* ctx, vunt_channel_t* channel, int error);

// True when the context is in the timed-out state.
bool core_engine_timed_out(core_ctx_t* ctx);

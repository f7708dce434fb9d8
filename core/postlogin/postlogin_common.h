// The one way every request of the post-login services goes (device details, device update, the
// post-login check, transaction identifiers, login ids):
//
//   1. The public function runs on the caller's thread: it checks the context (pl_admit) and its
//      arguments, builds the JSON body and queues its task with a core_task_record_t
//      (pl_queue_task). Nothing else is touched on that thread.
//   2. The task runs on the loop thread: it builds the POST with the standard headers and the
//      device-details header and sends it on a session channel (pl_send). A failure there is the
//      task's to report, on the same host path the reply handler uses.
//   3. The reply handler reads the reply (pl_read_reply: pieces are awaited, a session that ran
//      out ends the session and nothing else is reported, a reply that cannot be read or that is
//      not JSON fails at once and ends its channel), reports or continues the operation, and
//      gives the channel back (pl_end_reply).
//   4. The clean-up handler runs when the channel fails or closes before a complete reply: it
//      frees the request and reports the failure that pl_cleanup_failure gives (a channel that
//      timed the session out ends the session instead).
//
// Internal to core/postlogin. No lock is held while the host is called.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/core_error.h"
#include "core/challenge/engine_request.h"
#include "core/context/core_callbacks.h"
#include "core/context/request_path.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct core_status_payload_t core_status_payload_t;

// The record of a queued post-login task; owned by the task that receives it (calloc'ed, freed
// with core_free_task_record).
typedef struct core_task_record_t {
  int32_t error;           // packed error word handed on
  int32_t parameter;       // the delete-current flag of a device update, the auth level of a step-up
  int32_t restart_flag;
  char* text;              // owned: a request body or an authenticator name (wiped when freed)
  char* text_2;            // owned or NULL
  int32_t api;
  core_status_t_* status;  // owned, or NULL; its payload is a core_status_payload_t
  int32_t op_mode;
} core_task_record_t;

// A new zeroed record (NULL without memory); with text, a copy of it (NULL without memory).
core_task_record_t* core_new_task_record(int api, const char* text);
// Frees the record with its texts (wiped), status and payload; clears the holder.
void core_free_task_record(core_task_record_t** record);
// A status object {the context's status record, payload {status code, message}} for a task record.
core_status_t_* core_new_task_status(core_ctx_t* ctx, int status_code, const char* message);

namespace postlogin {

enum pl_error_t {
  PL_ERR_NO_MEMORY = 26,
  PL_ERR_ARGS = 27,
  PL_ERR_TIMED_OUT = 31,
  PL_ERR_NO_CONTEXT = 48,
  PL_ERR_STATE = 61,
  PL_ERR_NO_RECORD = 62,
  PL_ERR_JSON_OBJECT = 131,
  PL_ERR_NOT_JSON = 133,
  PL_ERR_NO_CHANNEL = 140,
};
enum pl_operation_t {
  PL_OP_CHANNEL = 14,
  PL_OP_SERIALISE = 58,
  PL_OP_HEADERS = 62,
  PL_OP_QUEUE = 77,
  PL_OP_CONNECT = 89,  // the connect step could not send the request
  PL_OP_READ = 93,
  PL_OP_REPLY = 135,
  PL_OP_CLEANUP = 136,
};

inline int pl_word(int layer, int api, int operation, int error) {
  return core_generate_error(layer, api, operation, error);
}
inline int pl_core_word(int api, int operation, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}
// The error field of a packed word.
int pl_error_of(int word);

// The state check of a public function: 0 when the context is logged in (or, with
// allow_primary, has its application session), else 48, 31 (timed out) or 61.
int pl_admit(core_ctx_t* ctx, bool allow_primary);
int pl_state(core_ctx_t* ctx);
bool pl_logged_in(core_ctx_t* ctx);

// Queues task(ctx, record) onto the loop thread. 0, or the queue's error (the record is then
// still the caller's).
int pl_queue_task(core_ctx_t* ctx, core_queued_handler_fn task, core_task_record_t* record);
// A public function's last step: queues the task with a new record {api, body, op mode,
// parameter}. The packed word: 0, (1, api, 0, 26) without memory, (1, api, 77, the queue's error).
int pl_queue_body_task(core_ctx_t* ctx, core_queued_handler_fn task, int api, const char* body, int op_mode,
                       int parameter);

// A queued task's record, freed with the holder.
struct pl_task_t {
  core_task_record_t* p = nullptr;
  pl_task_t() = default;
  pl_task_t(const pl_task_t&) = delete;
  pl_task_t& operator=(const pl_task_t&) = delete;
  ~pl_task_t() { core_free_task_record(&p); }
  core_task_record_t* operator->() const { return p; }
  // The body text ("" without one).
  std::string body() const { return p && p->text ? p->text : ""; }
};
// A task's first step: takes its record over. 0; 48 without a context, 62 without a record.
int pl_take_task(core_ctx_t* ctx, void* record, pl_task_t* out);

// What a request carries for its handlers besides the body.
struct pl_request_t {
  uint16_t api = 0;
  const char* path = nullptr;
  std::string body;                               // may be empty (no body)
  const core_engine_header_t* headers = nullptr;  // extra headers, in order
  size_t header_count = 0;
  vunt_activity_handler_fn reply_handler = nullptr;
  vunt_cleaner_fn cleanup_handler = nullptr;
  int op_mode = 0;
  const char* attached = nullptr;  // copied onto the request (a copy of the body, a login id, ...)
  int32_t extra_value = 0;         // carried on the request (the delete-current flag)
  void* issuer_data = nullptr;     // owned by the issuer's handlers from a successful send on
};

// Loop thread: builds the request and sends it on a session channel. 0 when it is on its way (its
// handlers report from then on); otherwise the error, with *out_operation 62 (headers), 0 (body),
// 58 (serialising) or 89 (the connect step: state, channel), and nothing was reported.
int pl_send(core_ctx_t* ctx, const pl_request_t& request, int* out_operation);

// Reads the reply of the record (rules as for the engine's requests, with the body form given).
// False: return reply.result at once and touch nothing (reply still on its way, or the session's
// end ran). True: reply.word holds a read failure ((3|1, api, 93, error), (1, api, 135, 133) for a
// body that is not JSON, which also ends the channel), or 0 with reply.doc / reply.body.
bool pl_read_reply(vunt_channel_t* channel, core_queued_request_t* record, core_engine_body_t body,
                   core_engine_reply_t* reply);
// Frees the record and gives the channel back (or ends it). The handler's result.
int pl_end_reply(vunt_channel_t* channel, core_queued_request_t** record, const core_engine_reply_t& reply);

// The clean-up handler's failure, after its record was freed: false when nothing is to be
// reported (no context, destroyed, or a timed-out session whose end has now run). *out_word is
// (layer, api, operation, error) with operation 14 for channel errors, else cleanup_operation.
bool pl_cleanup_failure(core_ctx_t* ctx, vunt_channel_t* channel, int error, int api, int cleanup_operation,
                        int* out_word);

// Reports a status record of the type with the payload (not taken over) while the context is
// logged in. True when it was delivered.
bool pl_report_status(core_ctx_t* ctx, int word, int status_type, core_status_payload_t* payload);

// The request body's shared members: the local time ("%Y-%m-%dT%X") or the UTC time, and the SDK
// version.
std::string pl_local_time();
std::string pl_utc_time();

// What a host call of these services needs, copied under the lock.
struct pl_host_t {
  core_callbacks_t cb = {};
  void* host = nullptr;
  std::string user_id;  // session_user_id
  bool has_user = false;
  const char* user() const { return has_user ? user_id.c_str() : nullptr; }
};
pl_host_t pl_host_of(core_ctx_t* ctx);

// A JSON object holder.
struct pl_json_t {
  json_object* doc = nullptr;
  explicit pl_json_t(json_object* d = nullptr) : doc(d) {}
  pl_json_t(const pl_json_t&) = delete;
  pl_json_t& operator=(const pl_json_t&) = delete;
  ~pl_json_t() {
    if (doc) json_object_put(doc);
  }
};

// Adds a text member when the value exists.
void pl_add_text(json_object* doc, const char* key, const char* value);

// Wipes a string's bytes and empties it.
void pl_wipe(std::string* text);

// Base64 (standard alphabet, padded) of the bytes; "" when it cannot be made.
std::string pl_base64(const unsigned char* data, size_t len);
// The bytes of a Base64 text (the scratch copy wiped); false when nothing came out.
bool pl_unbase64(const std::string& text, std::string* out);

}  // namespace postlogin

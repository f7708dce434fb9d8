// Small pieces shared by the session life-cycle files (user session, log-off, pause and resume,
// server push, timers, token refresh). Not part of the core's interface.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <string>

typedef struct core_ctx_t core_ctx_t;
typedef struct vunt_channel_s vunt_channel_t;
typedef struct core_status_payload_t core_status_payload_t;
typedef struct core_queued_request_t core_queued_request_t;
typedef struct http_message http_message_t;
typedef struct core_session_t core_session_t;

namespace lifecycle {

// An owned json-c object.
struct json_holder_t {
  json_object* obj = nullptr;
  json_holder_t() = default;
  explicit json_holder_t(json_object* o) : obj(o) {}
  json_holder_t(const json_holder_t&) = delete;
  json_holder_t& operator=(const json_holder_t&) = delete;
  ~json_holder_t() { json_object_put(obj); }
};

// Member lookups: NULL when absent (or, for text_member, when not a string).
json_object* member_of(json_object* object, const char* key);
const char* text_member(json_object* object, const char* key);

// JSON text without escaping "/" (the gateway's and the host's form).
std::string json_text(json_object* object);

// A service of the tunnels that is not part of this build does nothing and counts as done.
int service_result(int rc);

// Protects the privacy key `name` of a session answer's "privacy_keys" into the context's field
// (and its length); an absent key changes nothing. 0 or the protection's error.
int keep_privacy_key(core_ctx_t* ctx, json_object* keys, const char* name, char* core_ctx_t::*field,
                     int32_t core_ctx_t::*len_field);

// The tunnel and non-tunnel configuration of a session answer's "vunt_config", read outside the
// lock (the readers log) and then put in place in the context's session `which`. 0, or the
// reader's error with *non_tunnel_failed telling which of the two failed; nothing changes then.
int read_gateway_config(core_ctx_t* ctx, core_session_t* core_ctx_t::*which, json_object* vunt_config,
                        bool* non_tunnel_failed);

// The session facts of a status payload for the current session (the user session in state 4,
// the application session otherwise): started services, flag byte (bit 2 always; bit 1 local
// connections only; bit 0 with number B = the local proxy's port when it runs, or with
// port_when_configured when a configured port is enough), number C = the session's system-wide
// proxy flag, 0 when the local proxy is not needed. Calls into the tunnels: no lock held.
void fill_session_summary(core_ctx_t* ctx, core_status_payload_t* payload, bool port_when_configured);

// The channel's description for log lines ("" when it has none).
std::string channel_desc(vunt_channel_t* channel);

// The gateway error a failed channel left: for error 600 (the authenticator failed) the channel's
// "error" parameter; *layer becomes 3 for gateway statuses from 7001 on, else 1. Any other error
// stays; *layer 3 above 7000, else 2. *timed_out is set for gateway statuses 7035 and 7059.
int channel_failure(vunt_channel_t* channel, int error, int* layer, bool* timed_out);

// The failure a clean-up handler was given, as (layer, operation, error): error 600 (the
// authenticator failed) with a channel is channel_failure's with operation 14; without a channel
// it is (1, cleanup_operation, 140); any other error is channel_failure's with cleanup_operation.
// timed_out as channel_failure's.
struct request_failure_t {
  int layer = 1;
  int operation = 0;
  int error = 0;
  bool timed_out = false;
};
request_failure_t request_failure(vunt_channel_t* channel, int error, int cleanup_operation);

// The common steps of a clean-up handler once it has freed its record: *out is request_failure's
// (the error alone without a context); a failure that timed the session out ends it (the context is
// gone after). True when the handler reports *out: false without a context, with a destroyed one
// and after the session's end.
bool cleanup_failure(core_ctx_t* ctx, vunt_channel_t* channel, int error, int cleanup_operation,
                     request_failure_t* out);

// The session timed out: the state becomes timed out and the session's end runs (the context is
// gone after).
void end_on_time_out(core_ctx_t* ctx);

// Sends a request record on a pooled channel of the user session, else on a new channel. 0 when
// it is on its way; otherwise the error with *out_operation (67 the flush failed, and the channel
// was shut down without this request's handlers; 4 the connection could not start), and the
// record is still the caller's.
int send_on_user_session(core_ctx_t* ctx, core_queued_request_t* record, int* out_operation);

// What read_reply_head found on a channel.
enum class reply_read_t {
  wait,      // not all there yet: the handler returns head.got (0, or the body bytes so far)
  failed,    // the reply cannot be read: head.layer and head.error; the clean-up handler is removed
  complete,  // head.body holds the whole body (NULL for none; the caller frees it), head.got its length
  gone,      // the context was destroyed meanwhile (open_reply only): the record is freed, the handler returns -1
};
struct reply_head_t {
  long got = 0;
  int layer = 1;  // of a failure: 3 when the reply carried a return code, else 1
  int error = 0;  // of a failure: the road's (31: the session expired at the gateway), 140 for a channel that cannot be read
  char* body = nullptr;
};
// Reads the reply on a channel with the road's rules (parse_server_response).
reply_read_t read_reply_head(vunt_channel_t* channel, core_ctx_t* ctx, reply_head_t* head);

// The start of a reply handler whose argument is a request record: `gone` when the record's
// context was destroyed meanwhile (the channel's clean-up handler is removed and the record freed
// with free_record), else what read_reply_head finds.
reply_read_t open_reply(vunt_channel_t* channel, core_queued_request_t** record,
                        void (*free_record)(core_queued_request_t**), reply_head_t* head);

// The channel once a reply handler has read its reply: a session that timed out ends (the context
// is gone after) and the result is -1; a failed read (got < 0) gives the channel up; otherwise the
// channel goes back to the pool (-1 when the pool refuses it). The handler's result: got or -1.
long release_reply_channel(core_ctx_t* ctx, vunt_channel_t* channel, long got, bool timed_out);

// Serialises a request message into a new zeroed record (api id, handlers with the record as
// their argument, the context). 0, 26, or the serialiser's error (the record is then freed).
int make_request_record(core_ctx_t* ctx, http_message_t* message, uint16_t api_id, core_queued_request_t** out);

// Adds a header (name and value as NUL-terminated texts) through the message model: 0 or its error.
int add_header(http_message_t* message, const char* name, const char* value);

// An element of a request's "user_data" member: {"chlng_idx": chlng_idx, "value": {"challenge":
// challenge, "data": data}}, "challenge" left out when challenge is NULL. A new object.
json_object* user_data_item(const char* challenge, int chlng_idx, const char* data);

// The "user_data" member with that one element: a new array.
json_object* user_data_list(const char* challenge, int chlng_idx, const char* data);

// Session kind of the host's session information: 1 in state 4, 0 in state 3, 2 otherwise.
int session_kind(core_ctx_t* ctx);

}  // namespace lifecycle

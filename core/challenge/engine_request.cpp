// The requests with their own handlers: building, sending, reading the reply and the failure of a
// channel.
#include "core/challenge/engine_request.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/errors/core_error.h"
#include "base/pellar/http_message.h"
#include "core/challenge/reply_handler.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/session_end.h"
#include "core/context/session_pool.h"
#include "core/context/session_timeout.h"
#include "core/context/standard_headers.h"
#include "vunt/vunt.h"

namespace {

// Builds POST requests for the context's gateway, sends them on a pooled or new channel, and turns
// a reply or a channel failure into an outcome the handlers can report. The queued record links
// the steps: it holds the serialised request, both handlers and an optional payload from building
// until core_engine_request_free. A reply handler calls core_engine_read_reply first and
// core_engine_end_reply after copying what it needs from the record. The context's lock is held
// just long enough to copy fields or set the state, and is released before sending or ending a
// session.
enum { kMessageModelNoMessage = 3038, kErrNoMessage = 303 };

// Both handlers take the record as their argument, so a channel that outlives its record must lose
// them; a later event would otherwise reach freed memory.
void detach(vunt_channel_t* channel) {
  if (!channel) return;
  vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  vunt_channel_set_activity_handler(channel, nullptr, nullptr);
}

// Wipes up to the terminator, so it needs a terminated text. Clearing the pointer makes a second
// call do nothing.
void wipe_text(char** text) {
  if (!*text) return;
  OPENSSL_cleanse(*text, std::strlen(*text));
  std::free(*text);
  *text = nullptr;
}

// Frees the message on each way out of the builder, success included, because the record carries
// the serialised bytes and not the message.
struct message_holder_t {
  http_message_t* m = nullptr;
  ~message_holder_t() { free_http_message(&m); }
};

}  // namespace

void core_engine_request_free(core_queued_request_t** record) {
  if (!record || !*record) return;
  // The payload goes first and its pointer is cleared, so the record's own release below meets no
  // dangling pointer.
  auto* data = static_cast<core_engine_request_t*>((*record)->payload);
  if (data) {
    wipe_text(&data->attached_text);
    wipe_text(&data->carried_message);
    std::free(data);
    (*record)->payload = nullptr;
  }
  core_free_queued_request(record);
}

// The payload is untyped: the cast holds only for records built with with_data, or with no payload
// at all.
core_engine_request_t* core_engine_request_of(core_queued_request_t* record) {
  return record ? static_cast<core_engine_request_t*>(record->payload) : nullptr;
}

// ---- the request ---------------------------------------------------------------------------------------

int core_engine_build_request(core_ctx_t* ctx, uint16_t api, const char* path, const std::string& body,
                              const core_engine_header_t* extra_header, vunt_activity_handler_fn reply_handler,
                              vunt_cleaner_fn cleanup_handler, bool with_data, core_queued_request_t** out,
                              int* out_operation) {
  return core_engine_build_request_with_headers(ctx, api, path, body, extra_header, extra_header ? 1 : 0,
                                                reply_handler, cleanup_handler, with_data, out, out_operation);
}

// Both outputs are reset first, so *out stays null on each failure. An operation of 0 together
// with an error means a missing context or a body that could not be added.
int core_engine_build_request_with_headers(core_ctx_t* ctx, uint16_t api, const char* path, const std::string& body,
                                           const core_engine_header_t* extra_headers, size_t extra_count,
                                           vunt_activity_handler_fn reply_handler, vunt_cleaner_fn cleanup_handler,
                                           bool with_data, core_queued_request_t** out, int* out_operation) {
  *out = nullptr;
  *out_operation = 0;
  if (!ctx) return CORE_EREQ_ERR_NO_CONTEXT;
  std::string host;
  uint32_t port = 0;
  {
    // Host and port are copied together under the lock so that they belong to each other;
    // formatting the headers then runs without it.
    core_ctx_lock_t guard(ctx);
    if (ctx->auth_hnip) host = ctx->auth_hnip;
    port = ctx->auth_port;
  }
  message_holder_t message;
  int rc = format_http_header_request(ctx, path, host.c_str(), static_cast<int>(port), CORE_HTTP_METHOD_POST,
                                      &message.m, 1);
  if (rc != 0) {
    *out_operation = CORE_EREQ_OP_HEADERS;
    return rc;
  }
  for (size_t i = 0; extra_headers && i < extra_count; ++i) {
    const core_engine_header_t& extra = extra_headers[i];
    if (!extra.name || !extra.value) continue;
    rc = lifecycle::add_header(message.m, extra.name, extra.value);
    if (rc != 0) {
      *out_operation = CORE_EREQ_OP_HEADERS;
      // An entry's own error wins: with error 27 the result is 27 whatever add_header gave. With
      // error 0, 3038 becomes 303 and other codes pass unchanged.
      if (extra.error != 0) return extra.error;
      return rc == kMessageModelNoMessage ? kErrNoMessage : rc;
    }
  }
  if (!body.empty() && add_body(message.m, body.data(), body.size()) != 0) return CORE_EREQ_ERR_NO_MEMORY;
  core_queued_request_t* record = nullptr;
  rc = lifecycle::make_request_record(ctx, message.m, api, &record);
  if (rc == 0 && with_data) {
    // Zeroed memory leaves both text pointers null, so the record can be freed at once by
    // core_engine_request_free even if nobody fills it in.
    record->payload = std::calloc(1, sizeof(core_engine_request_t));
    if (!record->payload) {
      core_free_queued_request(&record);
      rc = CORE_EREQ_ERR_NO_MEMORY;
    }
  }
  if (rc != 0) {
    *out_operation = CORE_EREQ_OP_SERIALISE;
    return rc;
  }
  record->resp_handler = reply_handler;
  record->cleanup_handler = cleanup_handler;
  *out = record;
  return 0;
}

int core_engine_queue_request(core_ctx_t* ctx, core_queued_request_t* record) {
  return queue_req_onto_vunt_channel(&api_queued_request_handler_connect, ctx, record);
}

int core_engine_send_request(core_ctx_t* ctx, core_queued_request_t* record) {
  if (!ctx) return REQ_ERR_NO_CONTEXT;
  if (!record) return REQ_ERR_NO_RECORD;
  int state = 0;
  {
    // The state is a snapshot: the lock is released before a channel is borrowed or opened.
    core_ctx_lock_t guard(ctx);
    state = ctx->core_state;
  }
  if (state == CORE_CTX_STATE_TIMEDOUT) return REQ_ERR_SESSION_EXPIRED;
  if (state != CORE_CTX_STATE_PRIMARY && state != CORE_CTX_STATE_SECONDARY) return REQ_ERR_NO_SESSION;
  record->use_primary = 0;
  vunt_channel_t* channel = nullptr;
  // A borrow that returns 0 without a channel counts as a miss. Resetting the pointer after a miss
  // keeps the test below from using a leftover value.
  for (int pool : {CORE_POOL_USER_SESSION, CORE_POOL_APP_SESSION}) {
    if (intern_borrow_channel(pool, ctx, &channel, 0) == 0 && channel) break;
    channel = nullptr;
  }
  if (channel) {
    // The request bytes are given up by a failed flush: the record cannot be sent again.
    const int rc = coreFlushOnChannel(channel, record);
    // A channel whose flush failed is shut down here instead of going back to a pool; the caller
    // still has to free the record.
    if (rc != 0) vunt_channel_shutdown(channel, 1);
    return rc;
  }
  return coreConnectAndSendRequest(ctx, record);
}

// ---- the reply -------------------------------------------------------------------------------------

core_engine_reply_t::~core_engine_reply_t() {
  if (doc) json_object_put(doc);
  // std::string releases its memory without clearing it, so the body is wiped in place first.
  if (!body.empty()) OPENSSL_cleanse(&body[0], body.size());
}

bool core_engine_read_reply(vunt_channel_t* channel, core_queued_request_t* record,
                            const core_engine_reply_rules_t& rules, core_engine_reply_t* reply) {
  // With -1 as the start value, a false return means the handling is over; the two waiting paths
  // set 0 themselves. The record pointer is passed by value, so freeing it here does not clear the
  // caller's copy, which must not be used after -1.
  reply->result = -1;
  if (!record) return false;
  core_ctx_t* ctx = record->ctx;
  if (!ctx || core_ctx_is_destroyed(ctx)) {
    detach(channel);
    core_engine_request_free(&record);
    return false;
  }
  const int api = record->api_id;
  if (!channel) {
    reply->word = core_generate_error(CORE_ERR_LAYER_CORE, api, rules.operation, CORE_EREQ_ERR_NO_CHANNEL);
    reply->channel_ok = false;
    return true;
  }
  const long available = vunt_channel_read_buffer_length(channel);
  // A negative length carries the channel's error with its sign turned: -110 is reported as error
  // 110. When unreadable_operation is 0 it falls through to the wait below.
  if (available < 0 && rules.unreadable_operation != 0) {
    reply->word = core_generate_error(CORE_ERR_LAYER_NETWORK, api, rules.unreadable_operation,
                                      static_cast<int>(-available));
    reply->channel_ok = false;
    return true;
  }
  if (available <= 0) {
    reply->result = 0;
    return false;
  }

  int return_code = 0;
  long content_length = -1;
  char* body = nullptr;
  int error = 0;
  // The body buffer belongs to this function from here on and may be set even when parsing failed,
  // so each path has to free it.
  const long got = parse_server_response(channel, ctx, &return_code, &content_length, &body, &error);
  if (got < 0 || error != 0) {
    if (body) {
      OPENSSL_cleanse(body, std::strlen(body));
      std::free(body);
    }
    // The channel ends with this reply, and only this handler reports it.
    detach(channel);
    // The record is freed before the session's end runs, because that end may take the context
    // with it; ctx was copied out of the record earlier.
    if (error == CORE_EREQ_ERR_SESSION_EXPIRED) {
      core_engine_request_free(&record);
      core_reply_session_expired(ctx);
      return false;
    }
    // With return code 500 and the "no return code" error, the layer is the server's if
    // readable_return_code_only is false and the core's if it is true. A return code of 0 gives
    // the core layer in both cases.
    const bool gateway =
        return_code != 0 && !(rules.readable_return_code_only && error == REQ_ERR_NO_RETURN_CODE);
    reply->word = core_generate_error(gateway ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_CORE, api, CORE_EREQ_OP_READ,
                                      error != 0 ? error : REQ_ERR_HEAD_PARSE);
    reply->channel_ok = false;
    return true;
  }
  // Still -1 means no length is known yet. With a length of 500, 200 bytes wait and 500 go on; a
  // length of 0 is complete at once. The partial body is not kept, since the next call parses
  // again.
  if (content_length < 0 || (content_length > 0 && got < content_length)) {
    std::free(body);
    reply->result = 0;
    return false;  // the rest of the reply is still on its way
  }
  reply->complete = true;
  if (body) {
    // Copied by length, so zero bytes inside a text body survive; the JSON parser below reads only
    // up to the first one.
    reply->body.assign(body, static_cast<size_t>(got));
    reply->has_body = true;
    OPENSSL_cleanse(body, static_cast<size_t>(got));
    std::free(body);
  }
  if (rules.body == core_engine_body_t::text) return true;
  // json_strict skips this branch, keeps a null doc and ends in the not-JSON failure below.
  if (!reply->has_body && rules.body == core_engine_body_t::json) {
    reply->doc = json_object_new_object();
    return true;
  }
  json_object* doc = reply->has_body ? json_tokener_parse(reply->body.c_str()) : nullptr;
  // Valid JSON such as [1,2] is not an object, so it is released and fails like unreadable text.
  if (doc && !json_object_is_type(doc, json_type_object)) {
    json_object_put(doc);
    doc = nullptr;
  }
  if (!doc) {
    reply->word = core_generate_error(CORE_ERR_LAYER_CORE, api, rules.operation, CORE_EREQ_ERR_NOT_JSON);
    // Under plain json the channel stays usable after a bad body, since the whole reply was read,
    // and may return to the pool.
    if (rules.body == core_engine_body_t::json_strict) reply->channel_ok = false;
    return true;
  }
  reply->doc = doc;
  return true;
}

// The context is taken from the record before the record is freed. The reply owns its word, body
// and doc, so the handler can still use them afterwards.
int core_engine_end_reply(vunt_channel_t* channel, core_queued_request_t** record, const core_engine_reply_t& reply) {
  core_ctx_t* ctx = record && *record ? (*record)->ctx : nullptr;
  core_engine_request_free(record);
  if (!channel) return -1;
  if (reply.channel_ok && ctx && returnChannelToPool(ctx, channel) == 0) return 0;
  detach(channel);
  return -1;
}

// A JSON null reads as absent and gives the fallback. A member of another type is converted by
// json-c: "12" gives 12, while text that is no number gives 0, not the fallback.
int core_engine_int_member(json_object* doc, const char* key, int fallback) {
  json_object* value = nullptr;
  if (!doc || !json_object_object_get_ex(doc, key, &value) || !value) return fallback;
  return json_object_get_int(value);
}

bool core_engine_text_member(json_object* doc, const char* key, std::string* out) {
  out->clear();
  json_object* value = nullptr;
  if (!doc || !json_object_object_get_ex(doc, key, &value) || !value) return false;
  // A member that is not a string comes back as its JSON text, so the number 5 reads as "5".
  const char* text = json_object_get_string(value);
  if (!text) return false;
  *out = text;
  return true;
}

// ---- the clean-up ------------------------------------------------------------------------------------

bool core_engine_cleanup_failure(core_ctx_t* ctx, vunt_channel_t* channel, int error, int cleanup_operation,
                                 core_engine_failure_t* out) {
  *out = core_engine_failure_t();
  // Set before the early return, so the handler has an error to return even without a usable
  // context.
  out->error = error;
  // The channel is going: nothing of this request may run on it again.
  if (channel) vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  if (!ctx || core_ctx_is_destroyed(ctx)) return false;
  const lifecycle::request_failure_t f = lifecycle::request_failure(channel, error, cleanup_operation);
  out->layer = f.layer;
  out->operation = f.operation;
  out->error = f.error;
  bool timed_out = false;
  {
    core_ctx_lock_t guard(ctx);
    // The state is read back after the update, so a session that another request already timed out
    // is also ended here instead of being reported as an ordinary failure.
    if (f.timed_out) ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
    timed_out = ctx->core_state == CORE_CTX_STATE_TIMEDOUT;
  }
  if (!timed_out) return true;
  // Runs after the lock's scope has closed, and nothing reads ctx afterwards because it may be
  // gone.
  coreTerminateOnSessionTimeout(&ctx);
  return false;
}

// Building, sending and reading the requests of the engine that have handlers of their own.
#include "core/challenge/prepared_request.h"

#include <cstdlib>
#include <cstring>

#include "core/context/core_context.h"
#include "core/context/request_path.h"
#include "core/context/session_pool.h"
#include "core/context/standard_headers.h"
#include "core/pellar/http_message.h"

namespace {

// The message model's 3038 is translated to 303 for callers when adding the extra header; its
// other codes pass unchanged.
enum { kMessageModelNoMessage = 3038, kErrNoMessage = 303 };

// Frees the message on every return path of the function below, so its early returns need no
// cleanup of their own.
struct message_holder_t {
  http_message_t* m = nullptr;
  ~message_holder_t() { free_http_message(&m); }
};

}  // namespace

// Builds the message, turns it into text and wraps that in a record for
// core_send_prepared_request. Once the arguments are accepted *out is null until the end, so a
// failure never leaves a half-built record there.
int core_prepare_request(core_ctx_t* ctx, const char* path, int details_kind, const char* extra_header,
                         const char* extra_value, const std::string& body, uint16_t api,
                         vunt_activity_handler_fn resp_handler, vunt_cleaner_fn cleanup_handler,
                         core_queued_request_t** out, int* out_operation) {
  int operation_slot = 0;
  // Binding to a local slot when the caller passes null lets the steps below set the operation
  // without testing the pointer.
  int& operation = out_operation ? *out_operation : operation_slot;
  operation = 0;
  if (!ctx) return REQ_ERR_NO_CONTEXT;
  if (!out) return REQ_ERR_INVALID_ARGUMENTS;
  *out = nullptr;
  std::string host;
  uint32_t port = 0;
  {
    // Host and port are read together under one lock, so they belong to the same state of the
    // context.
    core_ctx_lock_t guard(ctx);
    if (ctx->auth_hnip) host = ctx->auth_hnip;
    port = ctx->auth_port;
  }
  message_holder_t message;
  int rc = format_http_header_request(ctx, path, host.c_str(), static_cast<int>(port), CORE_HTTP_METHOD_POST,
                                      &message.m, details_kind);
  if (rc != 0) {
    operation = CORE_PREP_OP_HEADERS;
    return rc;
  }
  if (extra_header && extra_value) {
    rc = add_header_message(message.m, extra_header, static_cast<int>(std::strlen(extra_header)), extra_value,
                            static_cast<int>(std::strlen(extra_value)));
    if (rc != 0) {
      operation = CORE_PREP_OP_HEADERS;
      return rc == kMessageModelNoMessage ? kErrNoMessage : rc;
    }
  }
  if (!body.empty() && add_body(message.m, body.data(), body.size()) != 0) return REQ_ERR_NO_MEMORY;
  // Allocated before the text exists, so a failure here has no text to release. calloc leaves the
  // fields not set below at zero.
  auto* record = static_cast<core_queued_request_t*>(std::calloc(1, sizeof(core_queued_request_t)));
  if (!record) return REQ_ERR_NO_MEMORY;
  char* text = nullptr;
  long text_len = 0;
  rc = create_http_stream_from_message(message.m, &text, &text_len);
  if (rc != 0) {
    std::free(record);
    operation = CORE_PREP_OP_SERIALISE;
    return rc;
  }
  record->api_id = api;
  // The record takes over the text buffer, which is why it is not freed here.
  record->request = text;
  record->request_len = static_cast<int32_t>(text_len);
  record->ctx = ctx;
  record->resp_handler = resp_handler;
  record->cleanup_handler = cleanup_handler;
  // Both handlers get the record itself as argument and can reach the context through it.
  record->resp_handler_arg = record;
  record->cleanup_handler_arg = record;
  *out = record;
  return 0;
}

int core_send_prepared_request(core_ctx_t* ctx, core_queued_request_t* record) {
  if (!ctx) return REQ_ERR_NO_CONTEXT;
  if (!record) return REQ_ERR_NO_RECORD;
  int state = 0;
  {
    core_ctx_lock_t guard(ctx);
    state = ctx->core_state;
  }
  if (state == CORE_CTX_STATE_TIMEDOUT) return REQ_ERR_SESSION_EXPIRED;
  if (state != CORE_CTX_STATE_PRIMARY && state != CORE_CTX_STATE_SECONDARY) return REQ_ERR_NO_SESSION;
  record->use_primary = 0;
  vunt_channel_t* channel = nullptr;
  // A user-session channel is preferred, then an app-session one; if neither can be borrowed, a
  // new connection is made below.
  for (int pool : {CORE_POOL_USER_SESSION, CORE_POOL_APP_SESSION}) {
    if (intern_borrow_channel(pool, ctx, &channel, 0) == 0 && channel) break;
    // Clears what a failed borrow may have left, so that the test after the loop sees only a
    // channel that was really borrowed.
    channel = nullptr;
  }
  if (channel) {
    // The request bytes are given up by a failed flush: the record cannot be sent again.
    const int rc = coreFlushOnChannel(channel, record);
    // A channel whose flush failed is shut down, and the error is returned without trying a new
    // connection.
    if (rc != 0) vunt_channel_shutdown(channel, 1);
    return rc;
  }
  return coreConnectAndSendRequest(ctx, record);
}

core_reply_read_t core_read_reply(vunt_channel_t* channel, core_ctx_t* ctx) {
  core_reply_read_t r;
  const long available = vunt_channel_read_buffer_length(channel);
  if (available == 0) return r;
  if (available < 0) {
    r.outcome = core_reply_read_t::failed;
    r.read_error = true;
    r.layer = 2;
    // The negative length carries the error code, so -5 is reported as error 5.
    r.error = static_cast<int>(-available);
    return r;
  }
  int return_code = 0;
  long content_length = -1;
  int error = 0;
  const long got = parse_server_response(channel, ctx, &return_code, &content_length, &r.body, &error);
  // An expired session counts as a failure even if the parser returned a valid length.
  if (got < 0 || error == REQ_ERR_SESSION_EXPIRED) {
    std::free(r.body);
    r.body = nullptr;
    r.outcome = core_reply_read_t::failed;
    // Layer 3 needs a nonzero return code from the reply and an error other than the missing
    // return code; any other failure is layer 1.
    r.layer = return_code != 0 && error != REQ_ERR_NO_RETURN_CODE ? 3 : 1;
    r.error = error != 0 ? error : REQ_ERR_HEAD_PARSE;
    return r;
  }
  // content_length is still -1 if the parser found no length. With 100 announced and 60 read, the
  // partial body is dropped and the outcome keeps its initial value; an announced 0 is complete at
  // once.
  if (content_length < 0 || (content_length > 0 && got < content_length)) {
    std::free(r.body);
    r.body = nullptr;
    return r;  // the rest is on its way
  }
  r.outcome = core_reply_read_t::complete;
  // The announced length is used, not the count read: 100 announced and 120 read gives 100.
  r.body_len = r.body ? content_length : 0;
  return r;
}

// Clears both callbacks with their arguments, so later events on the channel no longer reach the
// request.
void core_detach_request(vunt_channel_t* channel) {
  if (!channel) return;
  vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  vunt_channel_set_activity_handler(channel, nullptr, nullptr);
}

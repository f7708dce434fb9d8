// The generic reply path of the body-only requests: the head with its return code and length,
// the body read whole, the channel given back or ended, the API's body handler, and one report to
// the status handler (or the session's end, or the login flow's reset).
#include "core/context/reply_path.h"

#include <json-c/json.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/context/core_context.h"
#include "core/context/engine_hooks.h"
#include "core/context/initialize.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "core/context/session_pool.h"
#include "core/context/session_timeout.h"
#include "core/context/status_payload.h"
#include "core/context/status_report.h"
#include "vunt/vunt.h"

namespace {

// APIs are small numbers; one slot each.
constexpr size_t kApiSlots = 256;
// Indexed by API number, and a null slot means no handler. The entries are atomic, so a lookup
// needs no lock.
std::array<std::atomic<core_reply_body_fn>, kApiSlots> g_body_handlers{};
std::atomic<core_invalid_user_state_fn> g_invalid_user_state{nullptr};
std::atomic<core_challenge_reader_fn> g_challenge_reader{nullptr};

// The channel is given up: nothing of this request runs on it any more.
void detach(vunt_channel_t* channel) {
  if (!channel) return;
  // Both handlers receive the request record as their argument, so they must be unhooked when that
  // record is freed or they would be called with a dangling pointer.
  vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  vunt_channel_set_activity_handler(channel, nullptr, nullptr);
}

// A head the road refused, as (layer, operation, error).
core_reply_failure_t head_failure(int return_code, int error) {
  // Starts as layer core, operation 79; an error matched by no branch below keeps these.
  core_reply_failure_t f;
  f.error = error;
  // A non-zero return code is the gateway's own verdict, so it is reported under the server layer:
  // return code 800 with error 800 gives operation 60. Error 31 counts as such even when the
  // return code is 0.
  if (error == CORE_REPLY_ERR_SESSION_EXPIRED || (return_code != 0 && error != REQ_ERR_NO_RETURN_CODE)) {
    f.layer = CORE_ERR_LAYER_SERVER;
    f.operation = CORE_REPLY_OP_RETURN_CODE;
  } else if (error == REQ_ERR_NO_RETURN_CODE || error == REQ_ERR_NO_CONTENT_LENGTH ||
             error == REQ_ERR_ENTITY_TOO_LARGE) {
    f.operation = CORE_REPLY_OP_HEADER_RULE;
  } else if (error == REQ_ERR_HEAD_PARSE) {
    f.operation = CORE_REPLY_OP_HEAD;
  } else if (error == REQ_ERR_NO_MEMORY) {
    f.operation = CORE_REPLY_OP_PARSER;
  }
  return f;
}

// The verification wait of this channel is over. True when it had been given up (its reply, or
// its end, belongs to a flow that no longer exists).
bool clear_pending_verify_auth(core_ctx_t* ctx, vunt_channel_t* channel) {
  if (!channel || !vunt_check_if_va_chan(channel)) return false;
  core_ctx_lock_t guard(ctx);
  // Read before the entry is reset on the next line, and only believed when the entry belongs to
  // this very channel.
  const bool discarded = ctx->pending_verify_auth.channel == channel && ctx->pending_verify_auth.discarded;
  ctx->pending_verify_auth = {};
  return discarded;
}

// The end of every reply or failure: the session's end on 31, the auth-flow reset on 800,
// otherwise one report.
void finish(core_ctx_t* ctx, int api, int status_type, const core_reply_failure_t& f, core_status_payload_t* payload) {
  // An expired session outranks everything else: it is not reported as an error word, and the
  // context must not be used after the call. The payload is freed first because no report will
  // carry it.
  if (f.error == CORE_REPLY_ERR_SESSION_EXPIRED) {
    core_free_status_payload(&payload);
    core_reply_session_expired(ctx);
    return;
  }
  if (f.error == CORE_REPLY_ERR_INVALID_USER_STATE) {
    core_free_status_payload(&payload);
    core_invalid_user_state_fn reset = g_invalid_user_state.load();
    // Without a registered reset the 800 itself becomes the result, so the failure is still
    // reported, under operation 123. A reset that returns 0 ends the matter without a report.
    const int rc = reset ? reset(ctx) : CORE_REPLY_ERR_INVALID_USER_STATE;
    if (rc == CORE_REPLY_ERR_SESSION_EXPIRED) {
      core_reply_session_expired(ctx);
    } else if (rc != 0) {
      core_reply_report(ctx, CORE_ERR_LAYER_CORE, api, CORE_REPLY_OP_AUTH_FLOW_RESET, rc, status_type, nullptr);
    }
    return;
  }
  // The payload is only lent to the report, so it is freed afterwards.
  core_reply_report(ctx, f.layer, api, f.operation, f.error, status_type, payload);
  core_free_status_payload(&payload);
}

// The body of a complete reply through its API's handler. The body is the handler's from here.
void handle_reply_body(core_ctx_t* ctx, int api, char* body, core_reply_failure_t* f, bool* report, bool* handed_on,
                       core_status_payload_t** payload_out) {
  core_reply_body_fn handler = core_reply_body_handler(static_cast<uint16_t>(api));
  if (!handler) {
    core_log(CORE_LOG_WARN, "No reply handler for api (%d)", api);
    // No handler takes the body over, so it is wiped and freed here; the caller's report flag
    // stays on and error 63 goes out.
    core_free_secret(&body);
    f->operation = CORE_REPLY_OP_CHALLENGES;
    f->error = CORE_REPLY_ERR_NO_RESPONSE_JSON;
    return;
  }
  // Seeded from the failure so far, with the report on and nothing handed on; a handler that
  // changes nothing therefore yields one report of error 0.
  core_reply_outcome_t outcome{f->layer, f->operation, f->error, true, false, nullptr};
  handler(ctx, api, body, &outcome);
  f->layer = outcome.layer;
  f->operation = outcome.operation;
  f->error = outcome.error;
  *report = outcome.report;
  *handed_on = outcome.handed_on;
  *payload_out = outcome.payload;
}

}  // namespace

int core_register_reply_body_handler(uint16_t api, core_reply_body_fn handler) {
  // The last valid number is 255; 256 is refused with 27 rather than written past the table.
  if (api >= kApiSlots) return 27;
  g_body_handlers[api].store(handler);
  return 0;
}

core_reply_body_fn core_reply_body_handler(uint16_t api) {
  return api < kApiSlots ? g_body_handlers[api].load() : nullptr;
}

void core_register_invalid_user_state_handler(core_invalid_user_state_fn handler) { g_invalid_user_state.store(handler); }

void core_register_challenge_reader(core_challenge_reader_fn reader) { g_challenge_reader.store(reader); }

int core_read_challenges(const char* text, core_ctx_t** ctx, char** out_chlng, int* out_status, char** out_message,
                         int* out_is_update, int* out_is_create_session, int* out_user_data_idx,
                         char** out_user_data_text, int api) {
  // Loaded once, so the pointer tested is the one called even if the registration changes in
  // between.
  core_challenge_reader_fn reader = g_challenge_reader.load();
  if (!reader) return CORE_REPLY_ERR_NO_RESPONSE_JSON;
  return reader(text, ctx, out_chlng, out_status, out_message, out_is_update, out_is_create_session, out_user_data_idx,
                out_user_data_text, api);
}

int core_reply_status_type(int api) {
  switch (api) {
    case 34: case 43: case 57: case 58: return 6;
    case 35: return 7;
    case 36: return 5;
    case 38: return 8;
    case 42: return 10;
    case 44: return 11;
    default: return 0;
  }
}

void core_reply_report(core_ctx_t* ctx, int layer, int api, int operation, int error, int status_type,
                       core_status_payload_t* payload) {
  core_reply_report_word(ctx, core_generate_error(layer, api, operation, error), status_type, payload);
}

void core_reply_report_word(core_ctx_t* ctx, int word, int status_type, core_status_payload_t* payload) {
  if (!ctx) return;
  int state = 0;
  {
    // The state is copied and the lock released before delivery, which runs the status handler.
    core_ctx_lock_t guard(ctx);
    state = ctx->core_state;
  }
  // In any other state the word is dropped silently, for instance after a time-out has moved the
  // context to state 9.
  if (state != CORE_CTX_STATE_PRIMARY && state != CORE_CTX_STATE_SECONDARY) return;
  core_status_deliver(core_status_target(ctx, true), word, status_type, payload);
}

void core_reply_session_expired(core_ctx_t* ctx) {
  {
    // The state is changed before the termination call, and the lock is confined to this block so
    // that it is not held while the context is torn down.
    core_ctx_lock_t guard(ctx);
    ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
  }
  coreTerminateOnSessionTimeout(&ctx);
}

void core_reply_channel_failure(vunt_channel_t* channel, int error, int* layer, int* out_error, bool* timed_out) {
  *timed_out = false;
  // 600 only says that the channel failed; the actual code is the integer stored in its "error"
  // parameter. With 7035 there, the result is layer server, error 7035 and timed_out true. Without
  // the parameter the code stays 600 under layer core.
  if (error == CORE_REPLY_ERR_CHANNEL) {
    void* value = nullptr;
    int code = error;
    if (channel && vunt_channel_remove_parameter(channel, "error", &value) == 0) {
      code = static_cast<int>(reinterpret_cast<intptr_t>(value));
    }
    *layer = code >= 7001 ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_CORE;
    *timed_out = code == 7035 || code == 7059;
    *out_error = code;
    return;
  }
  *layer = error > 7000 ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_NETWORK;
  *timed_out = error == 7035 || error == 7059;
  *out_error = error;
}

// May run several times for one reply, as bytes arrive. Returns 0 while more is awaited or once
// the channel is back in the pool, and -1 otherwise. The record survives only the waiting returns;
// every other path with a record frees it.
int handle_response_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return -1;
  core_ctx_t* ctx = record->ctx;
  if (!ctx) {
    detach(channel);
    core_free_queued_request(&record);
    return -1;
  }
  // Copied out because the record is freed before the reply is reported.
  const int api = record->api_id;
  const int status_type = core_reply_status_type(api);
  // Tested before anything is read: the reply to a given-up verification must not reach a body
  // handler or the status handler.
  if (clear_pending_verify_auth(ctx, channel)) {
    core_log(CORE_LOG_DEBUG, "Reply to a given-up verification dropped");
    detach(channel);
    core_free_queued_request(&record);
    return -1;
  }
  if (vunt_channel_read_buffer_length(channel) <= 0) return 0;

  int return_code = 0;
  // Stays -1 until a length is known, which the check below takes as a reason to wait.
  long content_length = -1;
  char* body = nullptr;
  int error = 0;
  // With a content length of 500, a result of 300 returns to wait for more and a result of 500
  // goes on to the body handler.
  const long got = parse_server_response(channel, ctx, &return_code, &content_length, &body, &error);
  core_reply_failure_t f;
  if (got < 0 || error == CORE_REPLY_ERR_SESSION_EXPIRED) {
    f = head_failure(return_code, error);
  } else if (content_length < 0 || (content_length > 0 && got < content_length)) {
    return 0;  // the rest of the reply is still on its way
  } else if (content_length == 0) {
    // For these three an empty body is a complete answer, so the channel is given back and nothing
    // is reported.
    if (api == CORE_API_TERMINATE || api == CORE_API_LOG_OFF || api == CORE_API_AUDIT_RECORD) {
      core_free_queued_request(&record);
      if (returnChannelToPool(ctx, channel) != 0) {
        detach(channel);
        return -1;
      }
      return 0;
    }
    // For every other API an empty body is a failure: error 212 under operation 59.
    f.operation = CORE_REPLY_OP_HEADER_RULE;
    f.error = CORE_REPLY_ERR_NO_BODY;
  }
  if (f.error != 0) {
    // A reply that cannot be read ends the channel, and only this handler reports it.
    detach(channel);
    core_free_queued_request(&record);
    core_free_secret(&body);
    // Comes last because it may end the session and the context with it.
    finish(ctx, api, status_type, f, nullptr);
    return -1;
  }

  core_free_queued_request(&record);
  // A body that is not JSON is reported at once (the parser below says so); the channel that
  // carried it is not trusted with another request.
  json_object* probe = body ? json_tokener_parse(body) : nullptr;
  const bool is_json = probe != nullptr;
  if (probe) json_object_put(probe);
  // A body that is not JSON never reaches the pool call. When the call succeeds the channel may
  // serve other requests, so nothing below touches it.
  const bool pooled = is_json && returnChannelToPool(ctx, channel) == 0;
  if (!pooled) detach(channel);
  bool report = true;
  bool handed_on = false;
  core_status_payload_t* payload = nullptr;
  handle_reply_body(ctx, api, body, &f, &report, &handed_on, &payload);
  // The follow-up request reports in place of this one; a report here would make two.
  if (handed_on) return pooled ? 0 : -1;
  if (report) {
    finish(ctx, api, status_type, f, payload);
  } else {
    // A payload set by a handler that turned the report off still has to be freed here.
    core_free_status_payload(&payload);
  }
  // Uses only the local flag, as the context may be gone by now.
  return pooled ? 0 : -1;
}

// Ends a request whose channel closed or failed: it is moved to a new channel if the retry flag is
// set, otherwise the failure is sorted by API and the record freed.
int handle_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  core_ctx_t* ctx = record->ctx;
  const int api = record->api_id;
  if (!ctx) {
    core_free_queued_request(&record);
    return 0;
  }
  if (clear_pending_verify_auth(ctx, channel)) {
    core_free_queued_request(&record);
    return 0;
  }
  bool retry = false;
  {
    core_ctx_lock_t guard(ctx);
    // The flag is tested and cleared under one lock, so it buys a single retry; a second failure
    // is reported unless the flag has been set again.
    if (core_engine_value(ctx, CORE_ENGINE_RETRY_ON_NEW_CHANNEL) == 1) {
      core_engine_set_value(ctx, CORE_ENGINE_RETRY_ON_NEW_CHANNEL, 0);
      retry = true;
    }
  }
  core_reply_failure_t f;
  if (retry) {
    auto* connect = static_cast<core_connect_request_t*>(std::calloc(1, sizeof(core_connect_request_t)));
    // Stands as the result if the allocation failed; otherwise create_channel overwrites it.
    int rc = REQ_ERR_NO_MEMORY;
    if (connect) {
      connect->ctx = ctx;
      connect->activity_handler = handle_write_request_data_onto_channel;
      // The same record serves as argument to both handlers of the new channel, so it must not be
      // freed once create_channel has succeeded.
      connect->activity_arg = record;
      connect->cleanup_handler = handle_cleanup_cb;
      connect->cleanup_arg = record;
      {
        core_ctx_lock_t guard(ctx);
        // The name is copied under the lock, which is released again before create_channel runs.
        connect->server_name = core_strdup(ctx->auth_server_name);
      }
      connect->api_id = static_cast<uint16_t>(api);
      connect->use_primary = record->use_primary;
      rc = create_channel(ctx, connect);
      if (rc != 0) core_free_connect_request(&connect);
    }
    if (rc == 0) return 0;  // the new channel carries the request now
    f.operation = CORE_REPLY_OP_RECONNECT;
    f.error = rc;
  } else {
    bool timed_out = false;
    core_reply_channel_failure(channel, error, &f.layer, &f.error, &timed_out);
    // The operation tells the two kinds apart: 14 when the channel reported 600, 65 for any other
    // error.
    f.operation = error == CORE_REPLY_ERR_CHANNEL ? CORE_REPLY_OP_CHANNEL_ERROR : CORE_REPLY_OP_CLEANUP;
    if (timed_out) {
      core_ctx_lock_t guard(ctx);
      // Only the state is set here; the termination follows below, after the record has been
      // freed.
      ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
    }
  }
  core_free_queued_request(&record);
  int state = 0;
  {
    core_ctx_lock_t guard(ctx);
    // Read again from the context, so that a time-out set elsewhere also leads to termination
    // instead of a report.
    state = ctx->core_state;
  }
  // The record is freed by now, so this cleaner must not be called with it again.
  if (channel) vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  if (state == CORE_CTX_STATE_TIMEDOUT) {
    coreTerminateOnSessionTimeout(&ctx);
    return 0;
  }
  if (api == CORE_API_TERMINATE || api == CORE_API_LOG_OFF) {
    // The session is ended locally although the gateway's answer never came; the failure itself is
    // not passed to core_reply_report.
    invalidateSession(ctx, api, 1);
    return 0;
  }
  // A lost audit record is dropped without a report.
  if (api == CORE_API_AUDIT_RECORD) return 0;
  const bool quiet_type = api == CORE_API_LOG_OFF || api == CORE_API_AUDIT_RECORD || api == CORE_API_RESET_CHALLENGE ||
                          api == CORE_API_RESERVED_41;
  // A quiet API still has its error reported, but under status type 0.
  const int status_type = quiet_type ? 0 : core_reply_status_type(api);
  if (f.error == 0) f.error = REQ_ERR_NO_CHANNEL;  // a channel that ended without a reply
  core_reply_report(ctx, f.layer, api, f.operation, f.error, status_type, nullptr);
  return 0;
}

int va_discard_resp_cleaner_cb(vunt_channel_t* channel, void* arg, int error) {
  (void)error;
  auto* record = static_cast<core_queued_request_t*>(arg);
  // The context is taken from the record, so the record can only be freed at the end.
  core_ctx_t* ctx = record ? record->ctx : nullptr;
  if (ctx && channel && vunt_check_if_va_chan(channel)) {
    core_ctx_lock_t guard(ctx);
    // Empties the pending entry under the lock, so that no pointer to the ending channel stays in
    // the context.
    ctx->pending_verify_auth = {};
  }
  core_free_queued_request(&record);
  return 0;
}

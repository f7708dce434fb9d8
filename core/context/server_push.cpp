// The push subscription, the push channel, the idle-time-out extension request and the clean-up
// handler of flushed requests.
#include "core/context/server_push.h"

#include <strings.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"
#include "base/pellar/http_message.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "core/context/session_records.h"
#include "core/context/session_timeout.h"
#include "core/context/standard_headers.h"
#include "core/context/status_report.h"
#include "core/context/timed_step.h"
#include "core/context/workflow_names.h"
#include "vunt/vunt.h"

using lifecycle::json_holder_t;

namespace {

const char kSubscribePath[] = "/subscribeForServerEvents.htm";

// The host's session-extension entry with the session facts.
void report_extension(core_ctx_t* ctx, const core_request_status_t* status, int word) {
  pfnSessionExtentionResponse_t entry = nullptr;
  void* host = nullptr;
  std::string user_name;
  {
    core_ctx_lock_t guard(ctx);
    entry = ctx->callbacks.pfnSessionExtentionResponse;
    host = ctx->app_context;
    if (ctx->primary_user_name) user_name = ctx->primary_user_name;
  }
  if (!entry) return;
  core_general_info_t info = {};
  info.workflow_name = intern_get_current_workflow_name(ctx);
  info.session_type = lifecycle::session_kind(ctx);
  core_request_status_t copy = {};
  if (status) copy = *status;
  core_ctx_assert_unlocked();
  entry(host, user_name.c_str(), &info, status ? &copy : nullptr, word);
  std::free(info.workflow_name);
}

void mark_timed_out(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
}

int state_of(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->core_state;
}

void clear_handlers(vunt_channel_t* channel) {
  if (!channel) return;
  vunt_channel_set_activity_handler(channel, nullptr, nullptr);
  vunt_channel_set_cleanerup(channel, nullptr, nullptr);
}

// ---- re-subscription with back-off ---------------------------------------------------------------

int resubscribe_step(core_ctx_t* ctx, void* /*unused*/) {
  bool go = false;
  {
    core_ctx_lock_t guard(ctx);
    go = !ctx->destroyed && ctx->core_state == CORE_CTX_STATE_SECONDARY;
  }
  if (!go) return 0;
  const int rc = intern_subscribe_for_server_push(ctx, 1);
  if (rc != 0) core_log(CORE_LOG_DEBUG, "Re-subscribing for server events failed - %d", rc);
  return rc;
}

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Subscribes again after a delay that doubles with every failure in a row (0: at once).
void schedule_resubscription(core_ctx_t* ctx, int error, bool at_once) {
  const long long base = core_setting_int("core_push_resubscribe_base_s");
  const long long cap = core_setting_int("core_push_resubscribe_max_s");
  long long delay = base;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->destroyed || ctx->core_state != CORE_CTX_STATE_SECONDARY) return;
    for (int i = 0; i < ctx->push_resubscribe_attempts && delay < cap; ++i) delay *= 2;
    if (ctx->push_resubscribe_attempts < 64) ++ctx->push_resubscribe_attempts;
  }
  core_drop_timed_step(ctx, CORE_TIMER_PUSH_RESUBSCRIBE);
  if (at_once) {
    core_log(CORE_LOG_DEBUG, "Push channel lost - %d, subscribing again", error);
    const int rc = intern_subscribe_for_server_push(ctx, 1);
    if (rc != 0) core_log(CORE_LOG_DEBUG, "Re-subscribing for server events failed - %d", rc);
    return;
  }
  if (delay > cap) delay = cap;
  if (delay < 1) delay = 1;
  core_log(CORE_LOG_DEBUG, "Error occured while subscirbing for channel- %d, re-subscribing in %lld seconds", error,
           delay);
  const int rc = core_run_step_once_after(ctx, CORE_TIMER_PUSH_RESUBSCRIBE, static_cast<int>(delay), resubscribe_step,
                                          "Re-subscription for server events");
  if (rc != 0) core_log(CORE_LOG_DEBUG, "Unable to register re-subscription timer, error - %d", rc);
}

// Whether the outcome of a push request made under that serial still concerns the session: the
// user session it was made for is the current one (not ended by a log-off meanwhile).
bool push_is_current(core_ctx_t* ctx, int32_t serial) {
  core_ctx_lock_t guard(ctx);
  return !ctx->destroyed && ctx->core_state == CORE_CTX_STATE_SECONDARY && ctx->push_serial == serial;
}

// The gateway cannot be reached for the session any more: it ends as a session the gateway
// terminated, with the failure that showed it, so that the user hears of it once and starts again.
void end_lost_session(core_ctx_t* ctx, int word) {
  core_log(CORE_LOG_NOTIFY, "Server push lost, the gateway cannot be reached for the session - %d", word);
  core_terminate_record_t* termination =
      static_cast<core_terminate_record_t*>(std::calloc(1, sizeof(core_terminate_record_t)));
  if (!termination) return;
  termination->error = word;
  if (queue_req_onto_vunt_channel(coreTerminateSession, ctx, termination) != 0) coreTerminateSession(ctx, termination);
}

// A subscription for the push channel failed. While the failures in a row stay below the limit
// (in number and in time since the first) the core subscribes again after the back-off; then the
// session is taken as lost. Nothing here loops: every attempt waits for the one before to fail.
void push_failed(core_ctx_t* ctx, int layer, int error) {
  const long long max_failures = core_setting_int("core_push_lost_after_failures");
  const long long max_ms = core_setting_int("core_push_lost_after_s") * core_setting_int("vunt_timer_unit_ms");
  const int64_t now = steady_ms();
  bool lost = false;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->destroyed || ctx->core_state != CORE_CTX_STATE_SECONDARY) return;
    if (ctx->push_lost_since_ms == 0) ctx->push_lost_since_ms = now;
    ++ctx->push_failures;
    lost = (max_failures > 0 && ctx->push_failures >= max_failures) ||
           (max_ms > 0 && now - ctx->push_lost_since_ms >= max_ms);
  }
  if (lost) {
    // Operation 4 (connecting to the gateway): a refused connection reads as the gateway that
    // cannot be reached, not as a machine without a network.
    end_lost_session(ctx, core_generate_error(layer, CORE_API_EXTEND_SESSION_IDLE_TIMEOUT, PUSH_OP_CONNECT, error));
    return;
  }
  schedule_resubscription(ctx, error, false);
}

}  // namespace

// ---- the request ------------------------------------------------------------------------------------

int intern_subscribe_for_server_push(core_ctx_t* ctx, int register_channel) {
  core_log(CORE_LOG_DEBUG, "Subscribing for server events");
  if (!ctx) return CORE_ERR_NO_CONTEXT;
  std::string host;
  uint32_t port = 0;
  int32_t serial = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->auth_hnip) host = ctx->auth_hnip;
    port = ctx->auth_port;
    serial = ctx->push_serial;
  }
  http_message_t* message = nullptr;
  int rc = format_http_header_request(ctx, kSubscribePath, host.c_str(), static_cast<int>(port), CORE_HTTP_METHOD_POST,
                                      &message, 1);
  if (rc != 0) return rc;
  auto add = [&](const char* name, const char* value) {
    if (rc != 0) return;
    rc = lifecycle::add_header(message, name, value);
    if (rc == 3038) rc = PUSH_ERR_HEADER;
  };
  if (register_channel == 1) {
    add("CONNECTION", "keep-alive");
    add("REGISTER-CHANNEL", "true");
    add("UPDATE-IDLE-TIMEOUT", "false");
  } else {
    add("REGISTER-CHANNEL", "false");
    add("UPDATE-IDLE-TIMEOUT", "true");
  }
  core_queued_request_t* record = nullptr;
  if (rc == 0) rc = lifecycle::make_request_record(ctx, message, CORE_API_INTERNAL, &record);
  free_http_message(&message);
  if (rc != 0) return rc;
  record->new_channel = 1;
  record->issuer_flag = register_channel;
  record->extra_value = serial;
  record->resp_handler = handle_subscription_resp_cb;
  record->cleanup_handler = handle_subscription_cleanup_cb;
  rc = queue_req_onto_vunt_channel(api_queued_request_handler_connect, ctx, record);
  if (rc != 0) core_free_queued_request(&record);
  return rc;
}

int handle_subscription_resp_cb(vunt_channel_t* channel, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  core_ctx_t* ctx = record->ctx;
  if (!ctx || !channel) return 0;
  if (core_ctx_is_destroyed(ctx)) {
    clear_handlers(channel);
    core_free_queued_request(&record);
    return -1;
  }
  const long buffered = vunt_channel_read_buffer_length(channel);
  if (buffered < 0) {
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    core_free_queued_request(&record);
    return static_cast<int>(buffered);
  }
  if (buffered == 0) return 0;

  int return_code = 0;
  long content_length = -1;
  char* body = nullptr;
  int error = 0;
  const long got = parse_server_response(channel, ctx, &return_code, &content_length, &body, &error);
  const int register_channel = record->issuer_flag;
  int layer = CORE_ERR_LAYER_CORE;
  if (got < 0 || error == REQ_ERR_SESSION_EXPIRED) {
    layer = return_code != 0 ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_CORE;
  } else if (content_length < 0 || got != content_length) {
    return static_cast<int>(got);  // the rest is on its way
  }

  int status_code = 0;
  std::string message;
  if (error == 0 && got >= 0) {
    if (core_log_enabled(CORE_LOG_REQRESP)) {
      core_log(CORE_LOG_REQRESP, "(%s) handle_subscription_resp_cb in_buf_response_body =========== \n%s",
               lifecycle::channel_desc(channel).c_str(), body ? body : "");
    }
    json_holder_t doc(json_tokener_parse(body ? body : ""));
    if (!doc.obj) {
      error = 133;
    } else {
      json_object* value = lifecycle::member_of(doc.obj, "status_code");
      status_code = value ? json_object_get_int(value) : 0;
      const char* text = lifecycle::text_member(doc.obj, "message");
      if (text) message = text;
    }
  }
  std::free(body);
  // Only the push channel belongs to one user session; an idle-time-out extension is answered
  // whenever it was asked for.
  const bool current = register_channel != 1 || push_is_current(ctx, record->extra_value);
  core_free_queued_request(&record);

  if (!current) {
    // The user session it was made for has ended meanwhile (a log-off): whatever the answer
    // says (a session the gateway no longer knows, above all) ends nothing more.
    clear_handlers(channel);
    core_log(CORE_LOG_DEBUG, "Subscription response of an ended session dropped - %d", error);
    return -1;
  }
  if (error == REQ_ERR_SESSION_EXPIRED) {
    clear_handlers(channel);
    mark_timed_out(ctx);
    core_log(CORE_LOG_DEBUG, "Subscription response: Session timed out");
    coreTerminateOnSessionTimeout(&ctx);
    return -1;
  }
  if (error != 0) {
    clear_handlers(channel);
    core_log(CORE_LOG_DEBUG, "Subscription response failed - %d", error);
    if (register_channel == 1) {
      push_failed(ctx, layer, error);
    } else {
      report_extension(ctx, nullptr,
                       core_generate_error(layer, CORE_API_EXTEND_SESSION_IDLE_TIMEOUT, PUSH_OP_RESPONSE, error));
    }
    return -1;
  }
  core_request_status_t status = {status_code, const_cast<char*>(message.c_str())};
  if (status_code != 100) {
    core_log(CORE_LOG_REQRESP, "Invalid status code (%d) received from server on subscribe channel (%s)", status_code,
             lifecycle::channel_desc(channel).c_str());
    // The record is gone: the channel has nothing more to do and ends when the gateway closes it.
    clear_handlers(channel);
    report_extension(ctx, &status, 0);
    return 0;
  }
  if (register_channel == 1) {
    {
      // The back-off stays as it is until this channel has lived a while (subsciption_cleaner_cb).
      core_ctx_lock_t guard(ctx);
      ctx->push_failures = 0;
      ctx->push_lost_since_ms = 0;
      ctx->push_subscribed_ms = steady_ms();
    }
    vunt_set_is_subscribedchannel_on_channel(1, channel);
    vunt_enable_keepalive(channel, 1);
    vunt_channel_set_activity_handler(channel, subsciption_resp_handler, ctx);
    vunt_channel_set_cleanerup(channel, subsciption_cleaner_cb, ctx);
    core_log(CORE_LOG_REQRESP, "Channel Subscribed (%s)", lifecycle::channel_desc(channel).c_str());
    // A message pushed right behind the answer is already here: it does not wait for more data.
    if (vunt_channel_read_buffer_length(channel) > 0) {
      const int rc = subsciption_resp_handler(channel, ctx);
      return rc < 0 ? rc : 0;
    }
    return 0;
  }
  core_log(CORE_LOG_REQRESP, "(%s) Session idle timeout extended", lifecycle::channel_desc(channel).c_str());
  clear_handlers(channel);
  report_extension(ctx, &status, 0);
  return -1;
}

int handle_subscription_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  core_log(CORE_LOG_REQRESP, "Error occurred while subscribing for channel (%s)",
           lifecycle::channel_desc(channel).c_str());
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return REQ_ERR_NO_RECORD;
  core_ctx_t* ctx = record->ctx;
  const int register_channel = record->issuer_flag;
  const int32_t serial = record->extra_value;
  core_free_queued_request(&record);
  if (!ctx) return CORE_ERR_NO_CONTEXT;
  if (core_ctx_is_destroyed(ctx)) return error;
  const bool current = register_channel != 1 || push_is_current(ctx, serial);

  int layer = CORE_ERR_LAYER_CORE;
  bool timed_out = false;
  if (error == VUNT_ERR_AUTH_FAILED && !channel) {
    error = REQ_ERR_NO_CHANNEL;
  } else {
    error = lifecycle::channel_failure(channel, error, &layer, &timed_out);
  }
  // A gateway that refuses the session of a log-off under way (7035, 7059) ends nothing more.
  if (timed_out && current) mark_timed_out(ctx);
  if (state_of(ctx) == CORE_CTX_STATE_TIMEDOUT) {
    core_log(CORE_LOG_DEBUG, "Subscription response: Session timed out");
    coreTerminateOnSessionTimeout(&ctx);
    return error;
  }
  if (!current) {
    core_log(CORE_LOG_DEBUG, "Subscription failure of an ended session dropped - %d", error);
    return error;
  }
  if (register_channel == 1) {
    push_failed(ctx, layer, error);
  } else {
    core_log(CORE_LOG_DEBUG, "Error occured while extending idle time- %d", error);
    report_extension(ctx, nullptr,
                     core_generate_error(layer, CORE_API_EXTEND_SESSION_IDLE_TIMEOUT, PUSH_OP_REQUEST, error));
  }
  return error;
}

// ---- the push channel -----------------------------------------------------------------------------------

namespace {

// One pushed message off the channel. The bytes it took (or the failure); *complete when a whole
// message was taken, *ended when the session is over.
long take_pushed_message(vunt_channel_t* channel, core_ctx_t* ctx, bool* complete, bool* ended) {
  *complete = false;
  *ended = false;
  int return_code = 0;
  long content_length = -1;
  char* body = nullptr;
  int error = 0;
  const long got = parse_server_response(channel, ctx, &return_code, &content_length, &body, &error);
  int layer = CORE_ERR_LAYER_CORE;
  int operation = 0;
  if (got < 0 || error == REQ_ERR_SESSION_EXPIRED) {
    layer = return_code != 0 ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_CORE;
    operation = 93;
    if (got < 0) vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  } else if (content_length < 0 || got != content_length) {
    return got;
  } else {
    *complete = true;
    if (core_log_enabled(CORE_LOG_REQRESP)) {
      core_log(CORE_LOG_REQRESP, "(%s) subsciption_resp_handler in_buf_response_body =========== \n%s",
               lifecycle::channel_desc(channel).c_str(), body ? body : "");
    }
    json_holder_t doc(json_tokener_parse(body ? body : ""));
    if (!doc.obj) {
      error = 133;
    } else {
      const char* kind = lifecycle::text_member(doc.obj, "req_type");
      if (kind && strcasecmp(kind, "cache_cleanup") == 0) {
        error = REQ_ERR_SESSION_EXPIRED;
      } else if (kind && strcasecmp(kind, "sb_cache_cleanup") == 0) {
        error = PUSH_ERR_SESSION_TERMINATED;
      }
    }
  }
  std::free(body);

  if (error == REQ_ERR_SESSION_EXPIRED || error == PUSH_ERR_SESSION_TERMINATED) {
    bool active = false;
    {
      core_ctx_lock_t guard(ctx);
      active = ctx->core_state == CORE_CTX_STATE_PRIMARY || ctx->core_state == CORE_CTX_STATE_SECONDARY;
      if (active) ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
    }
    if (active) {
      *ended = true;
      clear_handlers(channel);
      if (error == REQ_ERR_SESSION_EXPIRED) {
        coreTerminateOnSessionTimeout(&ctx);
      } else {
        core_terminate_record_t* termination =
            static_cast<core_terminate_record_t*>(std::calloc(1, sizeof(core_terminate_record_t)));
        if (termination) {
          termination->error = core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_INTERNAL, 0, error);
          if (queue_req_onto_vunt_channel(coreTerminateSession, ctx, termination) != 0) {
            // Not queued: ended here instead, with the same effect.
            coreTerminateSession(ctx, termination);
          }
        }
      }
      return got;
    }
  }
  core_log(CORE_LOG_REQRESP, "Channel Subscribed (%s): got error while parsing server tickle - %d",
           lifecycle::channel_desc(channel).c_str(),
           error != 0 ? core_generate_error(layer, CORE_API_INTERNAL, operation, error) : 0);
  return got;
}

}  // namespace

int subsciption_resp_handler(vunt_channel_t* channel, void* arg) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  if (!ctx || !channel) return 0;
  long result = 0;
  // Several messages may have arrived together: each whole one is taken in turn.
  for (;;) {
    if (core_ctx_is_destroyed(ctx)) {
      clear_handlers(channel);
      return -1;
    }
    const long buffered = vunt_channel_read_buffer_length(channel);
    if (buffered < 0) {
      vunt_channel_set_cleanerup(channel, nullptr, nullptr);
      core_log(CORE_LOG_REQRESP, "Channel Subscribed (%s): got error while parsing server tickle - %ld",
               lifecycle::channel_desc(channel).c_str(), buffered);
      return static_cast<int>(buffered);
    }
    if (buffered == 0) return static_cast<int>(result);
    bool complete = false;
    bool ended = false;
    result = take_pushed_message(channel, ctx, &complete, &ended);
    if (result < 0 || ended || !complete) return static_cast<int>(result);
  }
}

int subsciption_cleaner_cb(vunt_channel_t* channel, void* arg, int error) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  if (!ctx) return CORE_ERR_NO_CONTEXT;
  if (core_ctx_is_destroyed(ctx)) return error;
  if (error == VUNT_ERR_AUTH_FAILED) {
    if (!channel) return REQ_ERR_NO_CHANNEL;
    int layer = 0;
    bool timed_out = false;
    error = lifecycle::channel_failure(channel, error, &layer, &timed_out);
    if (timed_out) mark_timed_out(ctx);
  }
  if (state_of(ctx) == CORE_CTX_STATE_TIMEDOUT) {
    clear_handlers(channel);
    coreTerminateOnSessionTimeout(&ctx);
    return error;
  }
  core_log(CORE_LOG_DEBUG, "handle_subscription_cleanup_cb: Error occured while subscirbing for channel- %d", error);
  // The gateway can no longer tell the client anything: whether the session still stands is found
  // out by subscribing again, at once when the channel had lived a while, else (a gateway that
  // keeps closing it) after the back-off. Failures of that subscription end in push_failed.
  bool at_once = false;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->destroyed || ctx->core_state != CORE_CTX_STATE_SECONDARY) return error;
    const long long settled_ms = core_setting_int("core_push_lost_after_s") * core_setting_int("vunt_timer_unit_ms");
    const int64_t now = steady_ms();
    if (ctx->push_lost_since_ms == 0) ctx->push_lost_since_ms = now;
    // The gateway that closed it without a word is asked once: when that subscription fails too,
    // the session is lost (a gateway that is gone would only be asked in vain, each time with a
    // series of connections).
    const long long max_failures = core_setting_int("core_push_lost_after_failures");
    if (max_failures > 1 && ctx->push_failures < max_failures - 1) ctx->push_failures = static_cast<int32_t>(max_failures - 1);
    if (now - ctx->push_subscribed_ms >= settled_ms) {
      ctx->push_resubscribe_attempts = 0;
      at_once = true;
    }
  }
  schedule_resubscription(ctx, error, at_once);
  return error;
}

// ---- flushed requests -------------------------------------------------------------------------------------

int handle_flush_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  int type = 0;
  switch (record->api_id) {
    case CORE_API_CHECK_CHALLENGE: case 43: type = CORE_STATUS_CHECK_CHALLENGE; break;  // 43 has no name of its own
    case CORE_API_UPDATE_CHALLENGE: type = CORE_STATUS_UPDATE_CHALLENGE; break;
    case CORE_API_GET_CONFIG: type = CORE_STATUS_CONFIG; break;
    case CORE_API_GET_ALL_CHALLENGES: type = CORE_STATUS_ALL_CHALLENGES; break;
    case CORE_API_FORGOT_PASSWORD: type = CORE_STATUS_FORGOT_PASSWORD; break;
    default: type = 0; break;
  }
  core_ctx_t* ctx = record->ctx;
  const uint16_t api = record->api_id;
  int state = 0;
  bool reconnect = false;
  if (ctx && !core_ctx_is_destroyed(ctx)) {
    core_ctx_lock_t guard(ctx);
    state = ctx->core_state;
    if ((state == CORE_CTX_STATE_PRIMARY || state == CORE_CTX_STATE_SECONDARY) && ctx->proxy_ctx.reconnect == 1) {
      ctx->proxy_ctx.reconnect = 0;
      reconnect = true;
    }
  } else {
    core_free_queued_request(&record);
    return 0;
  }
  int layer = CORE_ERR_LAYER_NETWORK;
  int operation = 73;
  if (reconnect && record->request) {
    // The proxy asked for a new connection before the request went out: it goes on a new one.
    const int rc = coreConnectAndSendRequest(ctx, record);
    if (rc == 0) return 0;
    layer = CORE_ERR_LAYER_CORE;
    operation = 24;
    error = rc;
  } else {
    bool timed_out = false;
    const bool auth_failed = error == VUNT_ERR_AUTH_FAILED;
    error = lifecycle::channel_failure(channel, error, &layer, &timed_out);
    if (auth_failed) operation = 14;
    if (timed_out) {
      mark_timed_out(ctx);
      state = CORE_CTX_STATE_TIMEDOUT;
    }
  }
  core_free_queued_request(&record);
  if (state == CORE_CTX_STATE_TIMEDOUT) {
    coreTerminateOnSessionTimeout(&ctx);
  } else if (state == CORE_CTX_STATE_PRIMARY || state == CORE_CTX_STATE_SECONDARY) {
    core_status_deliver(core_status_target(ctx, true), core_generate_error(layer, api, operation, error), type, nullptr);
  }
  return 0;
}

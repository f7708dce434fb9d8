// The session timers: time-out notices, the periodic device-details upload, and the request that
// extends the idle time-out.
#include "core/context/session_timers.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "base/pellar/pellar.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/request_path.h"
#include "core/context/server_push.h"
#include "core/context/session_end.h"
#include "core/context/session_records.h"
#include "core/context/standard_headers.h"
#include "core/context/workflow_names.h"
#include "vunt/vunt.h"

namespace {

// Acts on session timer expiries and on the host's request for more idle time. A notice copies its
// data under the context lock, suspends its timer entry and calls the host with the lock released.
// A device-details upload puts its request in a record and hands it to a new channel, whose
// callbacks write it, read the reply and free the record. An upload that finds the session expired
// ends the context. The extension is queued and then goes out as a server-push subscription.
const char kDeviceDetailsPath[] = "/deviceDetails.htm";

// A snapshot that outlives the lock: the strings are owned copies, while `entry` may be null and
// must be tested before raise_notice. `hard_sent` matters to the idle notice alone.
struct notice_t {
  pfnSessionTimeOutNotification_t entry = nullptr;
  void* host = nullptr;
  vunt_runtime_t* runtime = nullptr;
  std::string user_name;
  std::string text;
  int timeout = 0;
  bool hard_sent = false;
};

// What a notice needs, copied under the lock; false for a context that has ended.
bool read_notice(core_ctx_t* ctx, bool hard, notice_t* out) {
  core_ctx_lock_t guard(ctx);
  if (ctx->destroyed) return false;
  out->entry = ctx->callbacks.pfnSessionTimeOutNotification;
  out->host = ctx->app_context;
  out->runtime = ctx->runtime;
  if (ctx->primary_user_name) out->user_name = ctx->primary_user_name;
  const char* text = hard ? ctx->hard_notice_text : ctx->idle_notice_text;
  if (text) out->text = text;
  // The text and the time-out are both picked by `hard`, so the seconds left are counted against
  // the limit the text is about.
  out->timeout = hard ? ctx->session_timeout : ctx->session_idle_timeout;
  // Bit 0 is set by the hard notice, which takes this snapshot before setting it.
  out->hard_sent = (ctx->notice_flags & 0x01) != 0;
  return true;
}

// Needs a non-null entry and no context lock held, since the host's code runs inside. `can_extend`
// is 1 for an idle notice and 0 for a hard one, and also picks the word in the log.
void raise_notice(core_ctx_t* ctx, const notice_t& notice, int seconds_left, int can_extend) {
  const std::string count = std::to_string(seconds_left);
  // With 60 seconds left, "Ends in __SECONDS_LEFT__ s" becomes "Ends in 60 s". A null result makes
  // the host get the text with its placeholder unreplaced.
  char* message = str_replace(notice.text.c_str(), "__SECONDS_LEFT__", count.c_str());
  core_general_info_t info = {};
  info.workflow_name = intern_get_current_workflow_name(ctx);
  info.session_type = lifecycle::session_kind(ctx);
  core_log(CORE_LOG_REQRESP,
           "Invoking pfnSessionTimeOutNotification callback to signal %s timeout - timeleft-[%d] : msg-[%s] : "
           "canExtend-[%d]",
           can_extend ? "idle" : "hard", seconds_left, message ? message : "", can_extend);
  core_ctx_assert_unlocked();
  notice.entry(notice.host, notice.user_name.c_str(), message ? message : notice.text.c_str(), seconds_left,
               can_extend, &info);
  // Freed as soon as the host returns, so the host must copy whatever it wants to keep.
  std::free(info.workflow_name);
  std::free(message);
}

}  // namespace

// ---- notices --------------------------------------------------------------------------------------

void core_send_idle_timeout_notify_probe_cb(void* arg, int seconds, int type) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  if (!ctx) return;
  core_log(CORE_LOG_DEBUG,
           "Idle timeout notification event triggered at time interval - %d seconds before idle timeout", seconds);
  notice_t notice;
  if (!read_notice(ctx, false, &notice)) return;
  // Once per entry: traffic on the session's channels starts the idle notices again.
  vunt_suspend_timeout_notification_events(notice.runtime, seconds, type);
  // Tested after the suspension, so the timer entry goes quiet even when the host has no callback.
  if (!notice.entry) return;
  if (notice.hard_sent) {
    core_log(CORE_LOG_REQRESP, "Hard timeout notification already sent do nothing");
    return;
  }
  // `seconds` is the time already run, not the time left: a time-out of 600 with an entry at 540
  // tells the host 60.
  raise_notice(ctx, notice, notice.timeout - seconds, 1);
}

void core_send_hard_timeout_notify_probe_cb(void* arg, int seconds, int type) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  if (!ctx) return;
  core_log(CORE_LOG_DEBUG,
           "Hard timeout notification event triggered at time interval - %d seconds before hard timeout", seconds);
  notice_t notice;
  if (!read_notice(ctx, true, &notice)) return;
  {
    core_ctx_lock_t guard(ctx);
    // Set before the callback is tested, so later idle notices are held back even if the host was
    // not told of this one. The other flag bits are kept.
    ctx->notice_flags |= 0x01;
  }
  vunt_suspend_timeout_notification_events(notice.runtime, seconds, type);
  // The session ends at a fixed time now: idle notices would only confuse.
  vunt_remove_all_timer_event_for_type(notice.runtime, VUNT_TIMER_IDLE_NOTICE);
  if (!notice.entry) return;
  raise_notice(ctx, notice, notice.timeout - seconds, 0);
}

// ---- device details ----------------------------------------------------------------------------------

void core_send_device_details_cb(void* arg) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  if (!ctx) return;
  std::string host;
  uint32_t port = 0;
  int use_primary = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->destroyed) return;
    // No upload outside these two states; the expiry is dropped, not postponed.
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY) {
      core_log(CORE_LOG_DEBUG, "Device details not sent in state %d", ctx->core_state);
      return;
    }
    if (ctx->auth_hnip) host = ctx->auth_hnip;
    port = ctx->auth_port;
    // A user session that is still being created has no ticket of its own to open channels with.
    const core_session_t* user = ctx->secondary_session;
    // Stays 0 without a user session, or once that session has a ticket id.
    use_primary = user && user->zavrid_info && !user->ticket.ssnid ? 1 : 0;
  }
  http_message_t* message = nullptr;
  int rc = format_http_header_request(ctx, kDeviceDetailsPath, host.c_str(), static_cast<int>(port),
                                      CORE_HTTP_METHOD_POST, &message, 0);
  core_queued_request_t* record = nullptr;
  if (rc == 0) rc = lifecycle::make_request_record(ctx, message, CORE_API_INTERNAL, &record);
  // Freed on success and failure alike; from here on the record carries the request.
  free_http_message(&message);
  if (rc == 0) {
    record->use_primary = use_primary;
    record->resp_handler = handle_device_details_response_cb;
    record->cleanup_handler = handle_device_details_cleanup_cb;
    rc = coreConnectAndSendDFPRequest(ctx, record);
    // A failed start leaves the record with this function. After a 0 it belongs to the channel's
    // callbacks and must not be touched here.
    if (rc != 0) core_free_queued_request(&record);
  }
  if (rc != 0) core_log(CORE_LOG_DEBUG, "Device details request not sent - %d", rc);
}

int coreConnectAndSendDFPRequest(core_ctx_t* ctx, core_queued_request_t* record) {
  if (!ctx) return CORE_ERR_NO_CONTEXT;
  if (!record) return REQ_ERR_NO_CONNECT_RECORD;
  // Zero-filled, so fields not set below stay null or 0.
  core_connect_request_t* connect = static_cast<core_connect_request_t*>(std::calloc(1, sizeof(core_connect_request_t)));
  if (!connect) return REQ_ERR_NO_CONNECT_RECORD;
  connect->ctx = ctx;
  connect->activity_handler = coreFlushOnDFPChannel;
  connect->activity_arg = record;
  connect->cleanup_handler = record->cleanup_handler;
  connect->cleanup_arg = record->cleanup_handler_arg;
  {
    core_ctx_lock_t guard(ctx);
    // A copy, because the context's own string may be read only while the lock is held.
    connect->server_name = core_strdup(ctx->auth_server_name);
  }
  connect->use_primary = record->use_primary;
  connect->api_id = CORE_API_INTERNAL;
  // The upload is the client's own doing, not the user's: the idle time-out keeps running.
  connect->keep_idle = 1;
  // A failed connect reaches the record's clean-up handler, which frees the request.
  const int rc = intern_create_channel(ctx, connect);
  // Frees the connect request alone; the record is left to the caller, which frees it on any
  // error.
  if (rc != 0) core_free_connect_request(&connect);
  return rc;
}

int coreFlushOnDFPChannel(vunt_channel_t* channel, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return REQ_ERR_NO_RECORD;
  // Read before the write, so the failure path needs nothing from the record.
  vunt_cleaner_fn cleanup = record->cleanup_handler;
  void* cleanup_arg = record->cleanup_handler_arg;
  // The standard write logs the request with the fingerprint masked.
  const int rc = coreFlushOnChannel(channel, record);
  if (rc == 0) return 0;
  // A failed write is passed to the clean-up handler here, with the write's error, before -1 is
  // returned.
  if (cleanup) cleanup(channel, cleanup_arg, rc);
  return -1;
}

// Returns 0 or a positive count while more of the reply is awaited, keeping the record alive. A
// return of -1 means the exchange is over, and a record that was passed in has been freed.
int handle_device_details_response_cb(vunt_channel_t* channel, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  if (!record) {
    if (channel) vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    return -1;
  }
  core_ctx_t* ctx = record->ctx;
  int error = 0;
  if (!ctx || !channel || core_ctx_is_destroyed(ctx)) {
    // These codes are not returned; they just keep the time-out branch at the end from being
    // taken.
    error = !ctx ? static_cast<int>(CORE_ERR_NO_CONTEXT) : static_cast<int>(REQ_ERR_NO_CHANNEL);
  } else {
    const long buffered = vunt_channel_read_buffer_length(channel);
    // Nothing has arrived yet, so the record is kept for the next call. A negative length falls
    // through to the clean-up below.
    if (buffered == 0) return 0;
    if (buffered > 0) {
      int return_code = 0;
      long content_length = -1;
      char* body = nullptr;
      const long got = parse_server_response(channel, ctx, &return_code, &content_length, &body, &error);
      std::free(body);
      // The body is not looked at: the head alone says whether the session still lives.
      if (got >= 0 && error == 0 && (content_length < 0 || got != content_length)) return static_cast<int>(got);
    }
  }
  // The cleaner is detached before the record is freed; otherwise the closing channel could hand
  // the freed record to the clean-up handler.
  if (channel) vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  core_free_queued_request(&record);
  // Uses the context pointer saved earlier, as the record is gone by now.
  if (error == REQ_ERR_SESSION_EXPIRED) lifecycle::end_on_time_out(ctx);
  return -1;
}

int handle_device_details_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return REQ_ERR_NO_RECORD;
  core_ctx_t* ctx = record->ctx;
  // The record is freed before the context is examined, so the early returns below cannot leak it.
  core_free_queued_request(&record);
  if (!ctx) return CORE_ERR_NO_CONTEXT;
  if (core_ctx_is_destroyed(ctx)) return error;
  // Only a refused channel can carry the gateway's time-out status; other errors are returned
  // unchanged.
  if (error == VUNT_ERR_AUTH_FAILED && channel) {
    int layer = 0;
    bool timed_out = false;
    error = lifecycle::channel_failure(channel, error, &layer, &timed_out);
    if (timed_out) lifecycle::end_on_time_out(ctx);
  }
  return error;
}

// ---- idle-time-out extension ----------------------------------------------------------------------------

int ExtendSessionIdleTimeout(core_ctx_t* ctx) {
  core_log(CORE_LOG_REQRESP, "ExtendSessionIdleTimeout api(%d) invoked with following parameters - core context - %p",
           CORE_API_EXTEND_SESSION_IDLE_TIMEOUT, static_cast<void*>(ctx));
  // Public callers get the layer and api id together with the error. Success is not packed and
  // stays a plain 0.
  auto packed = [](int error) {
    return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_EXTEND_SESSION_IDLE_TIMEOUT, 0, error);
  };
  if (!ctx) return packed(CORE_ERR_NO_CONTEXT);
  bool active = false;
  {
    core_ctx_lock_t guard(ctx);
    active = ctx->core_state == CORE_CTX_STATE_PRIMARY || ctx->core_state == CORE_CTX_STATE_SECONDARY;
  }
  if (!active) return packed(REQ_ERR_NO_SESSION);
  // A 0 here means queued, not extended: the request is made later by
  // core_request_session_extension.
  const int rc = queue_req_onto_vunt_channel(core_request_session_extension, ctx, nullptr);
  return rc == 0 ? 0 : packed(rc);
}

int core_request_session_extension(core_ctx_t* ctx, void* /*record*/) {
  // The context may have ended while the step was waiting in the queue.
  if (!ctx || core_ctx_is_destroyed(ctx)) return 0;
  const int rc = intern_subscribe_for_server_push(ctx, 0);
  // A failure is logged and goes no further, since ExtendSessionIdleTimeout has already returned
  // to its caller.
  if (rc != 0) core_log(CORE_LOG_DEBUG, "Idle timeout extension request not sent - %d", rc);
  return 0;
}

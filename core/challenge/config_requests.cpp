// The configuration request: the host's request text posted to "/getConfig.htm", the gateway's
// reply handed to the host unparsed as a status of type 5.
#include "core/challenge/config_requests.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/prepared_request.h"
#include "core/challenge/reply_handler.h"
#include "core/challenge/status_payload.h"
#include "core/context/core_context.h"
#include "core/context/request_log.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "core/context/session_pool.h"
#include "core/context/session_timeout.h"
#include "core/errors/core_error.h"
#include "core/pellar/core_log.h"

namespace {

constexpr int kApi = CORE_API_GET_CONFIG;
constexpr int kStatusType = 5;

int word(int operation, int error) { return core_generate_error(CORE_ERR_LAYER_CORE, kApi, operation, error); }

}  // namespace

int coreGetConfig(core_ctx_t* ctx, const char* request, int length) {
  core_log(CORE_LOG_REQRESP, "coreGetConfig api(%d) invoked with following parameters - core context - %p, length - %d",
           kApi, static_cast<void*>(ctx), length);
  if (!ctx) return word(0, CORE_CFG_ERR_NO_CONTEXT);
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state == CORE_CTX_STATE_TIMEDOUT) return word(0, CORE_CFG_ERR_TIMED_OUT);
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY) {
      return word(0, CORE_CFG_ERR_STATE);
    }
  }
  if (!request || length <= 0) return word(0, CORE_CFG_ERR_NO_REQUEST);
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->app_uuid) return word(0, CORE_CFG_ERR_NO_APP_UUID);
    if (!ctx->device_id) return word(0, CORE_CFG_ERR_NO_DEVICE_ID);
  }
  core_log(CORE_LOG_DEBUG, "Request received for %d", kApi);
  // Never past the text's end, whatever length the caller names.
  const std::string body(request, strnlen(request, static_cast<size_t>(length)));
  core_queued_request_t* record = nullptr;
  int operation = 0;
  int rc = core_prepare_request(ctx, "/getConfig.htm", 1, nullptr, nullptr, body, kApi, handle_get_config_response_cb,
                                handle_get_config_cleanup_cb, &record, &operation);
  if (rc != 0) return word(operation, rc);
  rc = queue_req_onto_vunt_channel(&api_queued_request_handler_connect, ctx, record);
  if (rc != 0) {
    core_free_queued_request(&record);
    return word(CORE_CFG_OP_QUEUE, rc);
  }
  return 0;
}

int handle_get_config_response_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  core_ctx_t* ctx = record->ctx;
  if (!ctx || !channel || core_ctx_is_destroyed(ctx)) {
    core_detach_request(channel);
    core_free_queued_request(&record);
    return channel ? -1 : 0;
  }
  core_reply_read_t read = core_read_reply(channel, ctx);
  if (read.outcome == core_reply_read_t::wait) return 0;
  core_free_queued_request(&record);
  if (read.outcome == core_reply_read_t::failed) {
    // Reported here, once: the channel ends without its clean-up handler.
    core_detach_request(channel);
    if (read.error == CORE_REPLY_ERR_SESSION_EXPIRED) {
      core_reply_session_expired(ctx);
      return -1;
    }
    // A reply that cannot be read is a failure for the host, never an empty configuration.
    const int operation = read.read_error ? CORE_CFG_OP_CONFIG_REPLY : CORE_CFG_OP_READ;
    core_reply_report(ctx, read.layer, kApi, operation, read.error, kStatusType, nullptr);
    return -1;
  }
  if (core_log_enabled(CORE_LOG_REQRESP)) {
    const char* desc = vunt_get_channel_desc(channel);
    core_log(CORE_LOG_REQRESP, "(%s) handle_get_config_response_cb in_buf_response_body =========== \n%s",
             desc ? desc : "", read.body ? core_mask_json_text(read.body).c_str() : "");
  }
  const bool pooled = returnChannelToPool(ctx, channel) == 0;
  if (!pooled) core_detach_request(channel);
  core_status_payload_t* payload = core_new_status_payload();
  if (!payload) {
    std::free(read.body);
    core_reply_report(ctx, CORE_ERR_LAYER_CORE, kApi, CORE_CFG_OP_CONFIG_REPLY, CORE_CFG_ERR_NO_MEMORY, kStatusType,
                      nullptr);
    return pooled ? 0 : -1;
  }
  payload->chlng_text = read.body;
  payload->chlng_text_len = static_cast<int>(read.body_len);
  payload->is_update_challenge = -1;
  core_reply_report(ctx, CORE_ERR_LAYER_CORE, kApi, CORE_CFG_OP_CONFIG_REPLY, 0, kStatusType, payload);
  core_free_status_payload(&payload);
  return pooled ? 0 : -1;
}

int handle_get_config_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  core_ctx_t* ctx = record->ctx;
  core_free_queued_request(&record);
  if (channel) vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  if (!ctx) return CORE_CFG_ERR_NO_CONTEXT;
  if (core_ctx_is_destroyed(ctx)) return 0;
  int layer = CORE_ERR_LAYER_CORE;
  int failure = 0;
  bool timed_out = false;
  core_reply_channel_failure(channel, error, &layer, &failure, &timed_out);
  const int operation = error == CORE_REPLY_ERR_CHANNEL ? CORE_CFG_OP_CHANNEL_ERROR : CORE_CFG_OP_CONFIG_CLEANUP;
  if (failure == 0) failure = CORE_CFG_ERR_NO_CHANNEL;  // a channel that ended without a reply
  int state = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (timed_out) ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
    state = ctx->core_state;
  }
  if (state == CORE_CTX_STATE_TIMEDOUT) {
    coreTerminateOnSessionTimeout(&ctx);
    return 0;
  }
  core_reply_report(ctx, layer, kApi, operation, failure, kStatusType, nullptr);
  return 0;
}

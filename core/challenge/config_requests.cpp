// The configuration request: the host's request text posted to "/getConfig.htm", the gateway's
// reply handed to the host unparsed as a status of type 5.
#include "core/challenge/config_requests.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/engine_request.h"
#include "core/challenge/reply_handler.h"
#include "core/context/status_payload.h"
#include "core/context/core_context.h"
#include "core/context/request_log.h"
#include "core/context/request_path.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"

namespace {

// Posts the host's configuration request and hands the gateway's reply back as a status.
// coreGetConfig checks state and arguments on the caller's thread, builds a request record and
// queues it with two handlers. The reply handler turns the body into a status payload, while the
// clean-up handler reports a request that failed. Both receive the record as their argument and
// take the context from it before giving it up. Errors up to the queueing are returned as a packed
// word; later ones reach the host as a status.
constexpr int kApi = CORE_API_GET_CONFIG;
constexpr int kStatusType = 5;

int word(int operation, int error) { return core_generate_error(CORE_ERR_LAYER_CORE, kApi, operation, error); }

// The configuration goes to the host as the gateway wrote it.
constexpr core_engine_reply_rules_t kReplyRules = {0, core_engine_body_t::text, CORE_CFG_OP_CONFIG_REPLY, true};

}  // namespace

int coreGetConfig(core_ctx_t* ctx, const char* request, int length) {
  core_log(CORE_LOG_REQRESP, "coreGetConfig api(%d) invoked with following parameters - core context - %p, length - %d",
           kApi, static_cast<void*>(ctx), length);
  if (!ctx) return word(0, CORE_CFG_ERR_NO_CONTEXT);
  {
    core_ctx_lock_t guard(ctx);
    // Tested before the general state check, so that a timed-out context gets its own error number
    // instead of CORE_CFG_ERR_STATE.
    if (ctx->core_state == CORE_CTX_STATE_TIMEDOUT) return word(0, CORE_CFG_ERR_TIMED_OUT);
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY) {
      return word(0, CORE_CFG_ERR_STATE);
    }
  }
  // Must come before the cast to size_t below: a length of -1 would turn into a huge limit for
  // strnlen.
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
  // On failure the builder names the step in operation, which goes into the packed word next to
  // its error.
  int rc = core_engine_build_request(ctx, kApi, "/getConfig.htm", body, nullptr, handle_get_config_response_cb,
                                     handle_get_config_cleanup_cb, false, &record, &operation);
  if (rc != 0) return word(operation, rc);
  rc = core_engine_queue_request(ctx, record);
  // A record that was not queued still belongs to this function. Once queued it is the loop
  // thread's and must not be touched here.
  if (rc != 0) {
    core_engine_request_free(&record);
    return word(CORE_CFG_OP_QUEUE, rc);
  }
  return 0;
}

int handle_get_config_response_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  if (!core_engine_read_reply(channel, record, kReplyRules, &reply)) return reply.result;
  // Fetched now because core_engine_end_reply takes the record's address, and the reports below
  // still need the context.
  core_ctx_t* ctx = record->ctx;
  if (reply.complete && core_log_enabled(CORE_LOG_REQRESP)) {
    const char* desc = vunt_get_channel_desc(channel);
    core_log(CORE_LOG_REQRESP, "(%s) handle_get_config_response_cb in_buf_response_body =========== \n%s",
             desc ? desc : "", reply.has_body ? core_mask_json_text(reply.body.c_str()).c_str() : "");
  }
  // The request is ended before the host hears of it; rc is returned whatever the status says.
  const int rc = core_engine_end_reply(channel, &record, reply);
  // A reply that cannot be read is a failure for the host, never an empty configuration.
  if (reply.word != 0) {
    core_reply_report_word(ctx, reply.word, kStatusType, nullptr);
    return rc;
  }
  core_status_payload_t* payload = core_new_status_payload();
  // One byte more for the terminator, which the reported length leaves out: a 10-byte body takes
  // 11 bytes and is reported as 10. Without a body text stays NULL, which is no memory error,
  // hence the has_body test below.
  char* text = payload && reply.has_body ? static_cast<char*>(std::malloc(reply.body.size() + 1)) : nullptr;
  if (!payload || (reply.has_body && !text)) {
    core_free_status_payload(&payload);
    core_reply_report(ctx, CORE_ERR_LAYER_CORE, kApi, CORE_CFG_OP_CONFIG_REPLY, CORE_CFG_ERR_NO_MEMORY, kStatusType,
                      nullptr);
    return rc;
  }
  if (text) {
    std::memcpy(text, reply.body.data(), reply.body.size());
    text[reply.body.size()] = 0;
  }
  payload->chlng_text = text;
  payload->chlng_text_len = static_cast<int>(reply.body.size());
  payload->is_update_challenge = -1;
  core_reply_report(ctx, CORE_ERR_LAYER_CORE, kApi, CORE_CFG_OP_CONFIG_REPLY, 0, kStatusType, payload);
  // The report leaves the payload with its caller, so it is released here.
  core_free_status_payload(&payload);
  return rc;
}

int handle_get_config_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  // Read before the record is freed on the next line.
  core_ctx_t* ctx = record->ctx;
  core_engine_request_free(&record);
  if (!ctx) return CORE_CFG_ERR_NO_CONTEXT;
  core_engine_failure_t f;
  // False means that there is no failure to report, so the host gets no status from here.
  if (!core_engine_cleanup_failure(ctx, channel, error, CORE_CFG_OP_CONFIG_CLEANUP, &f)) return 0;
  if (f.error == 0) f.error = CORE_CFG_ERR_NO_CHANNEL;  // a channel that ended without a reply
  core_reply_report(ctx, f.layer, kApi, f.operation, f.error, kStatusType, nullptr);
  return 0;
}

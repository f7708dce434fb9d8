// The shared request pattern of the post-login services (see postlogin_common.h).
#include "core/postlogin/postlogin_common.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "core/context/status_payload.h"
#include "core/context/core_context.h"
#include "core/context/session_end.h"
#include "core/context/status_report.h"
#include "base/pellar/pellar.h"

namespace {

// Helpers behind the post-login requests: they carry a body from the calling thread to the loop
// thread, send it, and turn the reply or the channel's failure into a packed error word. A task
// record is made and queued by the caller, then taken into a holder by the task, which frees it on
// every way out. Until queueing or sending has succeeded, the side that made a record has to free
// it. Context fields are read under the context lock and copied out, so the host can be called
// without it. Texts that may carry secrets are overwritten before their memory is released.
void wipe_free(char** text) {
  if (!text || !*text) return;
  OPENSSL_cleanse(*text, std::strlen(*text));
  std::free(*text);
  *text = nullptr;
}

}  // namespace

core_task_record_t* core_new_task_record(int api, const char* text) {
  auto* record = static_cast<core_task_record_t*>(std::calloc(1, sizeof(core_task_record_t)));
  if (!record) return nullptr;
  record->api = api;
  // A record without text is valid. A failed copy gives up the whole record, so a caller that
  // passed text never gets one with text NULL.
  if (text) {
    record->text = core_strdup(text);
    if (!record->text) {
      std::free(record);
      return nullptr;
    }
  }
  return record;
}

void core_free_task_record(core_task_record_t** record) {
  if (!record || !*record) return;
  // The holder is cleared before anything is freed, so a second call through the same pointer does
  // nothing.
  core_task_record_t* r = *record;
  *record = nullptr;
  wipe_free(&r->text);
  wipe_free(&r->text_2);
  if (r->status) {
    auto* payload = static_cast<core_status_payload_t*>(r->status->payload);
    core_free_status_payload(&payload);
    std::free(r->status);
  }
  std::free(r);
}

core_status_t_* core_new_task_status(core_ctx_t* ctx, int status_code, const char* message) {
  auto* status = static_cast<core_status_t_*>(std::calloc(1, sizeof(core_status_t_)));
  core_status_payload_t* payload = core_new_status_payload();
  // One test covers the three allocations. The message copy is tried only once the payload exists,
  // and a NULL message is simply left unset.
  if (!status || !payload || (message && !(payload->message = core_strdup(message)))) {
    std::free(status);
    core_free_status_payload(&payload);
    return nullptr;
  }
  payload->status_code = status_code;
  if (ctx) {
    const core_status_target_t target = core_status_target(ctx, true);
    *status = target.record;
  }
  // Set after the structure copy above, which would otherwise overwrite the payload pointer and
  // leak the payload.
  status->payload = payload;
  return status;
}

namespace postlogin {

int pl_error_of(int word) {
  uint16_t error = 0;
  core_decode_error(word, nullptr, nullptr, nullptr, &error);
  return error;
}

int pl_state(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->core_state;
}

bool pl_logged_in(core_ctx_t* ctx) { return ctx && pl_state(ctx) == CORE_CTX_STATE_SECONDARY; }

int pl_admit(core_ctx_t* ctx, bool allow_primary) {
  if (!ctx) return PL_ERR_NO_CONTEXT;
  // The state is read once, so both tests and the error choice judge the same value. With
  // allow_primary false, a context in the primary state gets 61.
  const int state = pl_state(ctx);
  if (state == CORE_CTX_STATE_SECONDARY) return 0;
  if (allow_primary && state == CORE_CTX_STATE_PRIMARY) return 0;
  return state == CORE_CTX_STATE_TIMEDOUT ? PL_ERR_TIMED_OUT : PL_ERR_STATE;
}

int pl_queue_task(core_ctx_t* ctx, core_queued_handler_fn task, core_task_record_t* record) {
  return queue_req_onto_vunt_channel(task, ctx, record);
}

int pl_queue_body_task(core_ctx_t* ctx, core_queued_handler_fn task, int api, const char* body, int op_mode,
                       int parameter) {
  core_task_record_t* record = core_new_task_record(api, body);
  if (!record) return pl_core_word(api, 0, PL_ERR_NO_MEMORY);
  record->op_mode = op_mode;
  record->parameter = parameter;
  const int rc = pl_queue_task(ctx, task, record);
  // Once queued, the record belongs to the task, which may already have run and freed it, so it is
  // not touched again here.
  if (rc == 0) return 0;
  core_free_task_record(&record);
  return pl_core_word(api, PL_OP_QUEUE, rc);
}

int pl_take_task(core_ctx_t* ctx, void* record, pl_task_t* out) {
  // The holder takes the record before the context is checked, so it is freed even when the task
  // has no context to work with.
  out->p = static_cast<core_task_record_t*>(record);
  if (!ctx) return PL_ERR_NO_CONTEXT;
  return out->p ? 0 : PL_ERR_NO_RECORD;
}

int pl_send(core_ctx_t* ctx, const pl_request_t& request, int* out_operation) {
  *out_operation = 0;
  if (!ctx) return PL_ERR_NO_CONTEXT;
  core_queued_request_t* record = nullptr;
  int operation = 0;
  int rc = core_engine_build_request_with_headers(ctx, request.api, request.path, request.body, request.headers,
                                                  request.header_count, request.reply_handler,
                                                  request.cleanup_handler, true, &record, &operation);
  if (rc != 0) {
    *out_operation = operation;
    return rc;
  }
  core_engine_request_t* data = core_engine_request_of(record);
  data->op_mode = request.op_mode;
  if (request.attached) {
    data->attached_text = core_strdup(request.attached);
    if (!data->attached_text) {
      // The issuer's data is not on the request yet, so freeing it here leaves that data with the
      // caller.
      core_engine_request_free(&record);
      *out_operation = PL_OP_SERIALISE;
      return PL_ERR_NO_MEMORY;
    }
  }
  record->extra_value = request.extra_value;
  record->issuer_data = request.issuer_data;
  rc = core_engine_send_request(ctx, record);
  if (rc != 0) {
    record->issuer_data = nullptr;  // still the issuer's
    core_engine_request_free(&record);
    *out_operation = PL_OP_CONNECT;
  }
  return rc;
}

bool pl_read_reply(vunt_channel_t* channel, core_queued_request_t* record, core_engine_body_t body,
                   core_engine_reply_t* reply) {
  const core_engine_reply_rules_t rules = {PL_OP_REPLY, body, 0, false};
  if (!core_engine_read_reply(channel, record, rules, reply)) return false;
  // A body that is not JSON is reported at once; the channel that carried it goes.
  if (reply->word != 0 && pl_error_of(reply->word) == PL_ERR_NOT_JSON) reply->channel_ok = false;
  return true;
}

int pl_end_reply(vunt_channel_t* channel, core_queued_request_t** record, const core_engine_reply_t& reply) {
  return core_engine_end_reply(channel, record, reply);
}

bool pl_cleanup_failure(core_ctx_t* ctx, vunt_channel_t* channel, int error, int api, int cleanup_operation,
                        int* out_word) {
  core_engine_failure_t f;
  const bool report = core_engine_cleanup_failure(ctx, channel, error, cleanup_operation, &f);
  // A channel that ended without a reply and without an error of its own is still a failure.
  if (f.error == 0) f.error = PL_ERR_NO_CHANNEL;
  *out_word = pl_word(f.layer, api, f.operation, f.error);
  return report;
}

bool pl_report_status(core_ctx_t* ctx, int word, int status_type, core_status_payload_t* payload) {
  if (!pl_logged_in(ctx)) return false;
  return core_status_deliver(core_status_target(ctx, true), word, status_type, payload);
}

std::string pl_local_time() {
  char now[64] = {0};
  getCurrentTime(now, sizeof(now));
  return now;
}

std::string pl_utc_time() {
  char now[64] = {0};
  getCurrentTimeUTC(now, sizeof(now));
  return now;
}

pl_host_t pl_host_of(core_ctx_t* ctx) {
  pl_host_t h;
  // Without a context the callback table stays zeroed, so callers that test a callback pointer
  // before the call simply skip it.
  if (!ctx) return h;
  core_ctx_lock_t guard(ctx);
  h.cb = ctx->callbacks;
  h.host = ctx->app_context;
  h.has_user = core_copy_text(ctx->user_id, &h.user_id);
  return h;
}

void pl_add_text(json_object* doc, const char* key, const char* value) {
  // A missing value leaves the key out instead of adding a JSON null. The document takes over the
  // new string object, which holds its own copy of the text.
  if (doc && value) json_object_object_add(doc, key, json_object_new_string(value));
}

void pl_wipe(std::string* text) {
  // The bytes go first, because clear() only resets the length and would leave the text in the
  // buffer.
  if (!text->empty()) OPENSSL_cleanse(&(*text)[0], text->size());
  text->clear();
}

std::string pl_base64(const unsigned char* data, size_t len) {
  size_t out_len = 0;
  char* b64 = base64_encode(&out_len, data, len);
  std::string out = b64 ? std::string(b64, out_len) : std::string();
  if (b64) OPENSSL_cleanse(b64, out_len);
  std::free(b64);
  return out;
}

bool pl_unbase64(const std::string& text, std::string* out) {
  if (text.empty()) return false;
  size_t len = 0;
  unsigned char* bytes = base64_decode(&len, text.c_str(), static_cast<long>(text.size()));
  // Empty input and a decode to zero bytes both count as failure, and *out then keeps its former
  // content.
  if (!bytes || len == 0) {
    std::free(bytes);
    return false;
  }
  // Assigned by length, so decoded zero bytes are kept and do not cut the result short.
  out->assign(reinterpret_cast<char*>(bytes), len);
  OPENSSL_cleanse(bytes, len);
  std::free(bytes);
  return true;
}

}  // namespace postlogin

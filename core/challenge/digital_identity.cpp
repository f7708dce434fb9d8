// The digital-identity request: the caller's payload posted to "/InitiateDigitalIdentity.htm" and
// every outcome reported through pfnZavridDigitalIdentityResponse.
//
// The request road serves this API only while a user is logged in, so the public function
// accepts it in that state alone: a request accepted earlier could only ever be refused.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/challenge/dispatcher_internal.h"
#include "core/challenge/engine_request.h"
#include "core/challenge/identity_verification.h"
#include "core/context/core_context.h"
#include "core/context/session_end.h"
#include "vunt/vunt.h"

namespace {

// Carries the host's payload to the server and brings the outcome back through a callback.
// InitiateZAVRIDDigitalIdentity checks the state, copies the payload into a task and queues it. On
// the loop thread intern_handle_zavrid_digital_identity_request turns the task into a JSON body
// and queues an engine request, which then ends in the reply handler or the cleanup handler.
// Errors found before the task is queued come back as the return value; outcomes the host is told
// of later go through report.
constexpr const char* kDigitalIdentityPath = "/InitiateDigitalIdentity.htm";
constexpr int kApi = CORE_API_INITIATE_DIGITAL_IDENTITY;
constexpr int kOpReply = 140;  // the reply handler's own operation, and a missing part of the request
constexpr core_engine_reply_rules_t kReplyRules = {kOpReply, core_engine_body_t::json, 0, false};

// One heap record per call. The public function owns it until the queue accepts it, and the loop
// step owns it from then on.
struct digital_identity_task_t {
  uint16_t api_id;
  char* payload;
};

void free_task(digital_identity_task_t* task) {
  // Null and half-built tasks are accepted, which the out-of-memory path of the public function
  // relies on.
  if (!task) return;
  if (task->payload) {
    // Wiped before release so the payload does not linger in freed memory; the length comes from
    // strlen, so the text must still be terminated here.
    OPENSSL_cleanse(task->payload, std::strlen(task->payload));
    std::free(task->payload);
  }
  std::free(task);
}

void report(core_ctx_t* ctx, const char* body, core_request_status_t* status, int word) {
  pfnZavridDigitalIdentityResponse_t entry = nullptr;
  void* host = nullptr;
  std::string user_id;
  bool has_user = false;
  {
    // Everything the callback needs is copied under the lock, and the callback runs after the lock
    // is released, so a host that calls back into the core does not meet a lock held here. The
    // user id pointer is good only until the callback returns.
    core_ctx_lock_t guard(ctx);
    entry = ctx->callbacks.pfnZavridDigitalIdentityResponse;
    host = ctx->app_context;
    has_user = core_copy_text(ctx->user_id, &user_id);
  }
  if (entry) entry(host, has_user ? user_id.c_str() : nullptr, body, status, word);
}

int handle_zavrid_digital_identity_request_resp_cb(vunt_channel_t* channel, void* arg);
int handle_zavrid_digital_identity_request_cleanup_cb(vunt_channel_t* channel, void* arg, int error);

}  // namespace

int InitiateZAVRIDDigitalIdentity(core_ctx_t* ctx, const char* data) {
  core_log(CORE_LOG_REQRESP, "InitiateZAVRIDDigitalIdentity api(%d) invoked with following parameters - core context - %p",
           kApi, static_cast<void*>(ctx));
  if (!ctx) return core_generate_error(CORE_ERR_LAYER_CORE, kApi, 0, CORE_IDV_ERR_NO_CONTEXT);
  int state = 0;
  {
    core_ctx_lock_t guard(ctx);
    state = ctx->core_state;
  }
  if (state != CORE_CTX_STATE_SECONDARY) return core_generate_error(CORE_ERR_LAYER_CORE, kApi, 0, CORE_IDV_ERR_STATE);
  if (!data) return core_generate_error(CORE_ERR_LAYER_CORE, kApi, 0, CORE_IDV_ERR_ARGS);
  // The zeroed record keeps payload null if the copy below fails, so free_task can release it.
  auto* task = static_cast<digital_identity_task_t*>(std::calloc(1, sizeof(digital_identity_task_t)));
  if (task) {
    task->api_id = kApi;
    task->payload = core_strdup(data);
  }
  if (!task || !task->payload) {
    free_task(task);
    return core_generate_error(CORE_ERR_LAYER_CORE, kApi, CORE_EREQ_OP_QUEUE, CORE_EREQ_ERR_NO_MEMORY);
  }
  // Once this succeeds the task belongs to the loop step and must not be touched here; on an error
  // it is still ours to free.
  const int rc = dsp::queue_step(&intern_handle_zavrid_digital_identity_request, ctx, task);
  if (rc != 0) {
    free_task(task);
    return core_generate_error(CORE_ERR_LAYER_CORE, kApi, CORE_EREQ_OP_QUEUE, rc);
  }
  return 0;
}

int intern_handle_zavrid_digital_identity_request(core_ctx_t* ctx, void* record) {
  auto* task = static_cast<digital_identity_task_t*>(record);
  // Nothing is reported on this path, since the callback table is part of the context.
  if (!ctx || core_ctx_is_destroyed(ctx)) {
    free_task(task);
    return CORE_IDV_ERR_NO_CONTEXT;
  }
  if (!task) {
    report(ctx, nullptr, nullptr, core_generate_error(CORE_ERR_LAYER_CORE, kApi, kOpReply, CORE_IDV_ERR_NO_RECORD));
    return CORE_IDV_ERR_NO_RECORD;
  }
  // Kept aside because the task is freed before the later error reports need the id.
  const int api = task->api_id;
  if (!task->payload) {
    free_task(task);
    report(ctx, nullptr, nullptr, core_generate_error(CORE_ERR_LAYER_CORE, api, kOpReply, CORE_IDV_ERR_ARGS));
    return CORE_IDV_ERR_ARGS;
  }
  std::string body;
  {
    // json-c does the escaping, so a payload of a"b gives {"payload":"a\"b"}.
    json_object* doc = json_object_new_object();
    json_object_object_add(doc, "payload", json_object_new_string(task->payload));
    // The returned text belongs to doc, so it is copied into body before json_object_put releases
    // it.
    body = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN);
    json_object_put(doc);
  }
  free_task(task);
  core_queued_request_t* request = nullptr;
  int operation = 0;
  int error = core_engine_build_request(ctx, static_cast<uint16_t>(api), kDigitalIdentityPath, body, nullptr,
                                        &handle_zavrid_digital_identity_request_resp_cb,
                                        &handle_zavrid_digital_identity_request_cleanup_cb, false, &request,
                                        &operation);
  // The body is a second clear copy of the payload and is wiped whether or not the build
  // succeeded.
  if (!body.empty()) OPENSSL_cleanse(&body[0], body.size());
  if (error != 0 && operation == 0) operation = kOpReply;  // the body could not be added
  if (error == 0) {
    error = core_engine_queue_request(ctx, request);
    if (error != 0) {
      operation = CORE_EREQ_OP_QUEUE;
      // A request the queue refused is still owned here.
      core_engine_request_free(&request);
    }
  }
  if (error != 0) report(ctx, nullptr, nullptr, core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error));
  return error;
}

namespace {

int handle_zavrid_digital_identity_request_resp_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  if (!core_engine_read_reply(channel, record, kReplyRules, &reply)) return reply.result;
  // Read before core_engine_end_reply, which takes the record's address; after that call only ctx
  // is used.
  core_ctx_t* ctx = record->ctx;
  const int rc = core_engine_end_reply(channel, &record, reply);
  std::string message;
  const bool has_message = core_engine_text_member(reply.doc, "status_message", &message);
  // The message pointer leads into a local string, so the host must copy the text if it wants it
  // after the callback.
  core_request_status_t status = {core_engine_int_member(reply.doc, "status_code", 0),
                                  has_message ? &message[0] : nullptr};
  // Every outcome goes to the host as it came: the status code is the host's to judge.
  report(ctx, reply.has_body ? reply.body.c_str() : nullptr, reply.doc ? &status : nullptr, reply.word);
  return rc;
}

int handle_zavrid_digital_identity_request_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return CORE_IDV_ERR_NO_RECORD;
  // Context and api id are taken out first because the record is freed before the failure is
  // worked out.
  core_ctx_t* ctx = record->ctx;
  const int api = record->api_id;
  core_engine_request_free(&record);
  core_engine_failure_t f;
  if (!core_engine_cleanup_failure(ctx, channel, error, CORE_EREQ_OP_CLEANUP, &f)) return f.error;
  report(ctx, nullptr, nullptr, core_generate_error(f.layer, api, f.operation, f.error));
  return f.error;
}

}  // namespace

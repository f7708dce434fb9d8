// One-time passwords of the SIM-binding flow: "/generateOTP.htm" has the gateway send a code by
// SMS, the host asks the user for it (pfnGetSmsAccessCode, mode 23), and "/validateOTP.htm" proves
// it with its SHA-256 digest. Every outcome continues the SIM-binding flow; a failure ends in its
// fallback.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_model.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_request.h"
#include "core/challenge/sim_binding_internal.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/session_end.h"
#include "base/crypto/core_crypto.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "vunt/vunt.h"

namespace {

// Each request runs in three stages. An entry function copies its arguments into a task and queues
// it, intern_handle_otp_request turns the task into a gateway request, and a reply handler moves
// the flow on, or the cleanup handler does when no reply can be used. The two halves meet in the
// engine state: the generate reply stores otp_uuid and sets sim_binding_state, and a validation
// needs both. A wrong code leads from the validate reply back to intern_generate_otp while retries
// remain.
constexpr const char* kGeneratePath = "/generateOTP.htm";
constexpr const char* kValidatePath = "/validateOTP.htm";
constexpr int kStepGenerate = 1;
constexpr int kStepValidate = 2;
// The one gateway status that can lead to another prompt; every other status except 100 goes
// straight to the fallback.
constexpr int kWrongCode = 12117;
constexpr int kHeaderUserIdError = 369;

// The record handed to intern_handle_otp_request.
struct otp_task_t {
  // Becomes default_error of the generate request; a validation passes 0.
  int carried_value;
  int otp_step;
  // Status shown in the next prompt, for example 12117 after a wrong code; the validate step does
  // not read it.
  int carried_status;
  char* otp_text;  // the message of the next prompt (generate), or the code (validate)
  uint16_t api_id;
  int op_mode;
};

// Wipes the text before freeing it, since in the validate step it is the user's code. Null is
// accepted, so callers can pass the result of a failed new_task.
void free_task(otp_task_t* task) {
  if (!task) return;
  if (task->otp_text) {
    OPENSSL_cleanse(task->otp_text, std::strlen(task->otp_text));
    std::free(task->otp_text);
  }
  std::free(task);
}

int word_of(int api, int operation, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

// The task owns its own copy of text, so the caller's buffer may go away once this returns. Null
// text is kept as null; a failed copy frees the task and returns null, so a task never silently
// lacks its text.
otp_task_t* new_task(int step, uint16_t api, int carried_value, int carried_status, const char* text) {
  auto* task = static_cast<otp_task_t*>(std::calloc(1, sizeof(otp_task_t)));
  if (!task) return nullptr;
  task->carried_value = carried_value;
  task->otp_step = step;
  task->carried_status = carried_status;
  task->api_id = api;
  task->op_mode = CORE_SB_OP_OTP;
  if (text && !(task->otp_text = core_strdup(text))) {
    std::free(task);
    return nullptr;
  }
  return task;
}

// {"otp_uuid", "otp_value": Base64(SHA-256(code))}. 0, or the error with *operation.
int validate_body(core_ctx_t* ctx, const char* code, std::string* body, int* operation) {
  std::string otp_uuid;
  {
    // otp_uuid is copied under the lock because a later generate reply replaces the stored string;
    // the digest is then computed without holding the lock.
    core_ctx_lock_t guard(ctx);
    if (!ctx->engine->otp_uuid) return CORE_SB_ERR_ARGS;  // no code was generated that this one could answer
    otp_uuid = ctx->engine->otp_uuid;
  }
  unsigned char* digest = nullptr;
  int32_t digest_len = 0;
  const int rc = getDigestEx("SHA-256", reinterpret_cast<const unsigned char*>(code),
                             static_cast<int32_t>(std::strlen(code)), nullptr, 0, &digest, &digest_len);
  if (rc != 0) {
    *operation = CORE_SB_OP_DIGEST;
    return rc;
  }
  char* value = base64_encode(nullptr, digest, static_cast<size_t>(digest_len));
  // The digest buffer belongs to this function after a successful getDigestEx, and is wiped and
  // freed before the encoding result is checked so that the error return does not leak it.
  OPENSSL_cleanse(digest, static_cast<size_t>(digest_len));
  std::free(digest);
  if (!value) return CORE_SB_ERR_BASE64_ENCODE;
  json_object* doc = json_object_new_object();
  json_object_object_add(doc, "otp_uuid", json_object_new_string(otp_uuid.c_str()));
  json_object_object_add(doc, "otp_value", json_object_new_string(value));
  *body = json_object_to_json_string(doc);
  // The two string objects belong to doc, so this single release frees them too. The serialized
  // text is also owned by doc, which is why it is copied into body first.
  json_object_put(doc);
  std::free(value);
  return 0;
}

int handle_generate_otp_cb(vunt_channel_t* channel, void* arg);
int handle_validate_otp_cb(vunt_channel_t* channel, void* arg);
int handle_otp_cleanup_cb(vunt_channel_t* channel, void* arg, int error);

}  // namespace

// Returns a plain error. With a context, a failure has already queued the fallback by the time it
// is returned. The carried status and message describe the previous outcome and come back in the
// next prompt.
int intern_generate_otp(core_ctx_t* ctx, int reserved, int carried_value, int carried_status,
                        const char* carried_message) {
  (void)reserved;
  if (!ctx) return CORE_SB_ERR_NO_CONTEXT;
  otp_task_t* task = new_task(kStepGenerate, CORE_API_OTP_GENERATE, carried_value, carried_status, carried_message);
  const int rc = task ? queue_req_onto_vunt_channel(&intern_handle_otp_request, ctx, task) : CORE_SB_ERR_NO_MEMORY;
  if (rc != 0) {
    // Queueing failed, so the record is still owned here; after a successful queueing
    // intern_handle_otp_request frees it.
    free_task(task);
    core_sb_queue_fallback(ctx, word_of(CORE_API_OTP_GENERATE, CORE_EREQ_OP_QUEUE, rc), nullptr);
  }
  return rc;
}

// Returns a packed word and, unlike intern_generate_otp, starts no fallback when it refuses or
// cannot queue the code: the state stays as it was.
int intern_validate_otp(core_ctx_t* ctx, int reserved, const char* code) {
  (void)reserved;
  const int api = CORE_API_OTP_VALIDATE;
  if (!ctx) return word_of(api, 0, CORE_SB_ERR_NO_CONTEXT);
  int sb_state = 0;
  {
    core_ctx_lock_t guard(ctx);
    sb_state = ctx->engine->sim_binding_state;
  }
  // These are the two states handle_generate_otp_cb sets just before it prompts. The check comes
  // before the one for a null code, so a call in the wrong state reports the state.
  if (sb_state != CORE_SB_STATE_SIM_INFO && sb_state != CORE_SB_STATE_INITIATED) {
    return word_of(api, 0, CORE_SB_ERR_WRONG_STATE);
  }
  if (!code) return word_of(api, 0, CORE_SB_ERR_ARGS);
  otp_task_t* task = new_task(kStepValidate, CORE_API_OTP_VALIDATE, 0, 0, code);
  const int rc = task ? queue_req_onto_vunt_channel(&intern_handle_otp_request, ctx, task) : CORE_SB_ERR_NO_MEMORY;
  if (rc != 0) {
    free_task(task);
    return word_of(api, CORE_EREQ_OP_QUEUE, rc);
  }
  return 0;
}

// Takes ownership of the record and frees it on every path. With a destroyed context it only
// cleans up, as there is no flow left to continue.
int intern_handle_otp_request(core_ctx_t* ctx, void* record) {
  auto* task = static_cast<otp_task_t*>(record);
  if (!ctx || core_ctx_is_destroyed(ctx)) {
    free_task(task);
    return CORE_SB_ERR_NO_CONTEXT;
  }
  if (!task) {
    core_sb_queue_fallback(ctx, word_of(0, 0, CORE_SB_ERR_NO_RECORD), nullptr);
    return CORE_SB_ERR_NO_RECORD;
  }
  // Copied out because the error word at the end is built after the task has been freed.
  const int api = task->api_id;
  int operation = 0;
  int error = 0;
  const char* path = nullptr;
  if (task->op_mode == CORE_SB_OP_OTP) {
    if (task->otp_step == kStepGenerate) {
      path = kGeneratePath;
    } else if (task->otp_step == kStepValidate) {
      if (task->otp_text) {
        path = kValidatePath;
      } else {
        error = CORE_SB_ERR_NO_OTP_CODE;
      }
    }
  }
  std::string body;
  std::string user_id;
  bool has_user = false;
  // Comparing pointers is enough here because path was assigned from this very constant; a path
  // built at run time would need a string comparison.
  if (error == 0 && path == kValidatePath) {
    error = validate_body(ctx, task->otp_text, &body, &operation);
  } else if (error == 0) {
    std::string mobile;
    bool add_mobile = false;
    {
      core_ctx_lock_t guard(ctx);
      has_user = core_copy_text(ctx->engine->sb_user_id, &user_id);
      // Only in the CORE_SB_OTP_PRE case does the body name the mobile number, as an empty string
      // if none is stored. Otherwise the body is an empty object.
      if (ctx->engine->sb_enforce_otp == CORE_SB_OTP_PRE) {
        add_mobile = true;
        if (ctx->engine->sb_mobile_number) mobile = ctx->engine->sb_mobile_number;
      }
    }
    json_object* doc = json_object_new_object();
    if (add_mobile) json_object_object_add(doc, "mobile_number", json_object_new_string(mobile.c_str()));
    body = json_object_to_json_string(doc);
    json_object_put(doc);
  }
  core_queued_request_t* request = nullptr;
  if (error == 0) {
    // The code goes to the user being bound, whoever the login is for so far.
    const core_engine_header_t user_header = {"USER-ID", user_id.c_str(), kHeaderUserIdError};
    const bool generate = path == kGeneratePath;
    error = core_engine_build_request(ctx, static_cast<uint16_t>(api), path, body,
                                      generate && has_user ? &user_header : nullptr,
                                      generate ? &handle_generate_otp_cb : &handle_validate_otp_cb,
                                      &handle_otp_cleanup_cb, true, &request, &operation);
    if (error == 0) {
      core_engine_request_t* data = core_engine_request_of(request);
      data->op_mode = task->op_mode;
      if (generate) {
        data->default_error = task->carried_value;
        data->carried_status = task->carried_status;
        // The message moves to the request instead of being copied. Clearing otp_text keeps
        // free_task below from freeing text the request still points to.
        data->carried_message = task->otp_text;
        task->otp_text = nullptr;
      }
      error = core_engine_queue_request(ctx, request);
      if (error != 0) {
        operation = CORE_EREQ_OP_QUEUE;
        // A request that was not queued is still owned here; a queued one is released by its reply
        // or cleanup handler.
        core_engine_request_free(&request);
      }
    }
  }
  // The body can hold the phone number or the digest of the code, so it is overwritten before the
  // string releases its memory.
  if (!body.empty()) OPENSSL_cleanse(&body[0], body.size());
  free_task(task);
  if (error != 0) {
    core_log(CORE_LOG_DEBUG, "One-time password request of api (%d) could not be sent (%d)", api, error);
    core_sb_queue_fallback(ctx, word_of(api, operation, error), nullptr);
  }
  return error;
}

namespace {

int handle_generate_otp_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  // On false the result is passed straight on, and neither the record nor the flow is touched
  // here.
  if (!core_engine_read_reply(channel, record, core_engine_rules, &reply)) return reply.result;
  core_ctx_t* ctx = record->ctx;
  const core_engine_request_t* data = core_engine_request_of(record);
  // The carried values and ctx are copied out now because core_engine_end_reply takes the record
  // over, and the prompt is built after it.
  const int carried_status = data ? data->carried_status : 100;
  const bool has_carried_message = data && data->carried_message;
  const std::string carried_message = has_carried_message ? data->carried_message : "";
  const int rc = core_engine_end_reply(channel, &record, reply);

  const int status = core_engine_int_member(reply.doc, "status_code", 100);
  std::string message, otp_uuid;
  const bool has_message = core_engine_text_member(reply.doc, "message", &message);
  // Stored before the status is judged. A reply without otp_uuid leaves the stored one unchanged.
  if (core_engine_text_member(reply.doc, "otp_uuid", &otp_uuid)) {
    core_ctx_lock_t guard(ctx);
    core_replace_text(&ctx->engine->otp_uuid, otp_uuid.c_str());
  }
  if (reply.word != 0 || status != 100) {
    core_sb_fallback(ctx, status, has_message ? message.c_str() : nullptr, reply.word);
    return rc;
  }
  pfnGetSmsAccessCode_t entry = nullptr;
  void* host = nullptr;
  {
    // Callback and host pointer are read together under the lock but used after it is released, so
    // the host can call back into the core from the prompt.
    core_ctx_lock_t guard(ctx);
    entry = ctx->callbacks.pfnGetSmsAccessCode;
    host = ctx->app_context;
  }
  if (!entry) {
    // Nobody can be asked for the code: the flow goes on without it.
    core_sb_fallback(ctx, status, has_message ? message.c_str() : nullptr,
                     word_of(CORE_API_OTP_GENERATE, CORE_EREQ_OP_REPLY, CORE_SB_ERR_NO_CALLBACK));
    return rc;
  }
  // The prompt shows the carried outcome, not this reply's: after a wrong code the host sees 12117
  // and its message although the new code was sent with status 100.
  core_challenge_response_t* obj =
      core_sb_challenge_object(ctx, carried_status, has_carried_message ? carried_message.c_str() : nullptr);
  {
    // The state must be set before the host is called: it may answer from inside the callback, and
    // intern_validate_otp refuses a code in any other state.
    core_ctx_lock_t guard(ctx);
    ctx->engine->sim_binding_state =
        ctx->engine->sb_enforce_otp == CORE_SB_OTP_PRE ? CORE_SB_STATE_SIM_INFO : CORE_SB_STATE_INITIATED;
  }
  entry(host, nullptr, nullptr, 0, static_cast<e_core_challenge_op_t>(CORE_SB_OP_OTP), obj, 0);
  // The object lives only for the duration of the callback, so the host has to copy what it wants
  // to keep.
  core_free_challenge_response_obj(&obj);
  return rc;
}

int handle_validate_otp_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  if (!core_engine_read_reply(channel, record, core_engine_rules, &reply)) return reply.result;
  core_ctx_t* ctx = record->ctx;
  const int rc = core_engine_end_reply(channel, &record, reply);
  const int status = core_engine_int_member(reply.doc, "status_code", 100);
  std::string message;
  const bool has_message = core_engine_text_member(reply.doc, "message", &message);
  const char* message_arg = has_message ? message.c_str() : nullptr;

  // A missing status_code reads as 100, so reply.word must be checked as well.
  if (reply.word == 0 && status == 100) {
    int enforce = 0;
    std::string user_id;
    bool has_user = false;
    {
      core_ctx_lock_t guard(ctx);
      enforce = ctx->engine->sb_enforce_otp;
      if (enforce != CORE_SB_OTP_PRE) {
        // The code was checked after the binding: the bound account answers "checkuser".
        ctx->engine->sb_status = 100;
        ctx->engine->sb_error = 0;
        ctx->engine->sim_binding_state = CORE_SB_STATE_SELECTED;
      }
      has_user = core_copy_text(ctx->engine->sb_user_id, &user_id);
    }
    // Here the code was checked before the binding, so success goes on to the binding SMS and
    // sim_binding_state is left alone.
    if (enforce == CORE_SB_OTP_PRE) {
      generate_and_dispatch_simbinding_sms_payload(ctx);
      return rc;
    }
    // Without a stored user id there is no account to answer with, and the flow ends in the
    // fallback with CORE_SB_ERR_ARGS.
    const int error = has_user ? core_sb_answer_checkuser(ctx, user_id) : static_cast<int>(CORE_SB_ERR_ARGS);
    if (error != 0) core_sb_fallback(ctx, status, message_arg, word_of(CORE_API_OTP_VALIDATE, CORE_EREQ_OP_REPLY, error));
    return rc;
  }
  if (reply.word == 0 && status == kWrongCode) {
    bool retry = false;
    {
      core_ctx_lock_t guard(ctx);
      // Test and decrement share one lock. With 2 retries left, the first wrong code leaves 1, the
      // second leaves 0, and both bring a new code; the third goes to the fallback with
      // CORE_SB_ERR_OTP_RETRIES.
      if (ctx->engine->sb_otp_retries_left > 0) {
        ctx->engine->sb_otp_retries_left -= 1;
        retry = true;
      }
    }
    if (retry) {
      // A new code goes out; the next prompt shows the gateway's word on the wrong one.
      intern_generate_otp(ctx, 0, 0, kWrongCode, message_arg);
    } else {
      core_sb_fallback(ctx, status, message_arg,
                       word_of(CORE_API_OTP_VALIDATE, CORE_EREQ_OP_REPLY, CORE_SB_ERR_OTP_RETRIES));
    }
    return rc;
  }
  core_sb_fallback(ctx, status, message_arg, reply.word);
  return rc;
}

// Both requests: a failure below HTTP continues the flow through the fallback.
int handle_otp_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return CORE_SB_ERR_NO_RECORD;
  core_ctx_t* ctx = record->ctx;
  // Read before the record is freed on the next line, since the fallback word needs it.
  const int api = record->api_id;
  core_engine_request_free(&record);
  core_engine_failure_t f;
  // On false the error is returned without queueing a fallback.
  if (!core_engine_cleanup_failure(ctx, channel, error, CORE_EREQ_OP_CLEANUP, &f)) return f.error;
  core_sb_queue_fallback(ctx, word_of(api, f.operation, f.error), nullptr);
  return f.error;
}

}  // namespace

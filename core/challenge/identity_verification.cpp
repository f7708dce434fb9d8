// Identity-verification results: answers to the pending identity-verification challenge, and the
// use cases after login ("/idvDocAndSelfieMatch.htm", "/optInForIdvSelfieTemplate.htm",
// "/idvKyc.htm") with their reply and clean-up handlers.
#include "core/challenge/identity_verification.h"

#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors/core_error.h"
#include "base/errors/error_state.h"
#include "base/pellar/core_log.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/dispatcher_internal.h"
#include "core/challenge/engine_request.h"
#include "core/challenge/postlogin_calls.h"
#include "core/context/core_context.h"
#include "core/context/session_end.h"
#include "core/context/session_records.h"
#include "vunt/vunt.h"

namespace {

// The record handed from intern_handle_idv_usecase to its queued task.
struct idv_usecase_task_t {
  uint16_t api_id;
  int op_mode;
  char* payload;  // the enriched JSON text
  char* data;     // the caller's data text, or NULL
};

// Takes null and half-filled tasks, because intern_handle_idv_usecase calls it when any one of its
// allocations failed.
void free_task(idv_usecase_task_t* task) {
  if (!task) return;
  if (task->payload) {
    // The payload carries the session and device identifiers that add_identity put in, so it is
    // overwritten before the memory goes back to the heap.
    OPENSSL_cleanse(task->payload, std::strlen(task->payload));
    std::free(task->payload);
  }
  std::free(task->data);
  std::free(task);
}

// Packs an error under the core layer. The clean-up handler does not use it, because a failure
// there brings its own layer.
int word_of(int api, int operation, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

// These two modes select a use case after login. In the public functions that test it, any other
// mode answers the pending challenge instead.
bool is_usecase_mode(int op_mode) { return op_mode == CORE_IDV_USECASE_MODE || op_mode == CORE_IDV_USECASE_MODE_EX; }

// Null means that the api has no use case. intern_handle_idv_usecase tests for this before it
// queues, so the queued step passes the path on without a check.
const char* usecase_path(int api) {
  switch (api) {
    case CORE_API_SET_IDV_SELFIE_DATA: return "/idvDocAndSelfieMatch.htm";
    case CORE_API_SET_IDV_BIOMETRIC_OPT_IN_CONSENT: return "/optInForIdvSelfieTemplate.htm";
    case CORE_API_SET_IDV_DATA_FOR_KYC: return "/idvKyc.htm";
    default: return nullptr;
  }
}

// What a report needs of the context, copied under its lock.
struct report_view_t {
  void* host = nullptr;
  std::string user_id;
  // Keeps a missing user id apart from an empty one, so that the host gets NULL for the first.
  bool has_user = false;
  pfnIdvUsecaseResponse_t usecase = nullptr;
  pfnIdvUsecaseResponseEx_t usecase_ex = nullptr;
  pfnIdvDocAndSelfieMatchResponse_t doc_and_selfie = nullptr;
  pfnIdvKycResponse_t kyc = nullptr;
  // Points into this view, so the view must live until the host's callback has returned.
  const char* user() const { return has_user ? user_id.c_str() : nullptr; }
};

report_view_t take_view(core_ctx_t* ctx) {
  report_view_t v;
  // The lock covers the copying alone. Host callbacks run from the copy with no lock held here, so
  // they may call into the core again.
  core_ctx_lock_t guard(ctx);
  v.host = ctx->app_context;
  v.has_user = core_copy_text(ctx->user_id, &v.user_id);
  v.usecase = ctx->callbacks.pfnIdvUsecaseResponse;
  v.usecase_ex = ctx->callbacks.pfnIdvUsecaseResponseEx;
  v.doc_and_selfie = ctx->callbacks.pfnIdvDocAndSelfieMatchResponse;
  v.kyc = ctx->callbacks.pfnIdvKycResponse;
  return v;
}

// The outcome of a use case through the entry of its mode (mode 10 with "for_user_id").
void report_usecase(core_ctx_t* ctx, int op_mode, const char* for_user_id, const char* data,
                    core_request_status_t* status, int word) {
  const report_view_t v = take_view(ctx);
  // There is no fallback between the two entries: in the extended mode a host without
  // pfnIdvUsecaseResponseEx hears nothing, even if it set the plain entry. The plain entry has no
  // parameter for for_user_id, which is dropped there.
  if (op_mode == CORE_IDV_USECASE_MODE_EX) {
    if (v.usecase_ex) v.usecase_ex(v.host, v.user(), for_user_id, CORE_IDV_USECASE_MODE_EX, data, status, word);
  } else if (v.usecase) {
    v.usecase(v.host, v.user(), op_mode, data, status, word);
  }
}

// "for_user_id" of a JSON text, as text.
bool for_user_of(json_object* doc, std::string* out) { return core_engine_text_member(doc, "for_user_id", out); }

// Puts a member in place of a same-named one, only when the value exists.
void put_text(json_object* doc, const char* key, const std::string& value, bool present) {
  if (present) json_object_object_add(doc, key, json_object_new_string(value.c_str()));
}

// The session's identity in the use case's JSON.
void add_identity(core_ctx_t* ctx, json_object* doc) {
  std::string user_id, app_id, device_id, session_id, app_uuid;
  bool has_user = false, has_app = false, has_device = false, has_session = false, has_uuid = false;
  auto take = [](const char* field, std::string* out, bool* present) {
    // A null field leaves the flag false, and put_text then skips the member.
    if (!field) return;
    *out = field;
    *present = true;
  };
  {
    // One lock hold covers all the fields, so the user, the device and the session in the request
    // belong to the same moment.
    core_ctx_lock_t guard(ctx);
    take(ctx->user_id, &user_id, &has_user);
    take(ctx->app_id, &app_id, &has_app);
    take(ctx->device_id, &device_id, &has_device);
    take(ctx->app_uuid, &app_uuid, &has_uuid);
    const core_session_t* user_session = ctx->secondary_session;
    const core_session_t* app_session = ctx->primary_session;
    // The user session's id wins and the application session's is the substitute. A session
    // without an ssnid counts as absent, so before a user session has one the request still names
    // the application session.
    if (user_session && user_session->ticket.ssnid) {
      session_id = user_session->ticket.ssnid;
      has_session = true;
    } else if (app_session && app_session->ticket.ssnid) {
      session_id = app_session->ticket.ssnid;
      has_session = true;
    }
  }
  // The context's values override the host's. If the host's JSON says user_id "a" and the context
  // holds "b", "b" is sent; if the context has no user, "a" stays.
  put_text(doc, "user_id", user_id, has_user);
  put_text(doc, "app_id", app_id, has_app);
  put_text(doc, "device_uuid", device_id, has_device);
  put_text(doc, "session_id", session_id, has_session);
  put_text(doc, "app_uuid", app_uuid, has_uuid);
  char* user_uuid = nullptr;
  // Called after the lock is released. A failure is no error for the use case: the request goes
  // out without the context's user_uuid.
  if (getUserUUID(ctx, &user_uuid) == 0 && user_uuid) {
    json_object_object_add(doc, "user_uuid", json_object_new_string(user_uuid));
  }
  std::free(user_uuid);
}

void log_entry(const char* name, int api, core_ctx_t* ctx, int op_mode) {
  core_log(CORE_LOG_REQRESP, "%s api(%d) invoked with following parameters - core context - %p, mode - %d", name, api,
           static_cast<void*>(ctx), op_mode);
}

void log_host_message(const char* name, int idv_error, const char* message) {
  // A message is logged even with error 0, and an error even without a message; a plain success
  // logs nothing.
  if (idv_error != 0 || message) {
    core_log(CORE_LOG_DEBUG, "%s: identity verification error %d, message - %s", name, idv_error,
             message ? message : "");
  }
}

}  // namespace

// ---- answering the challenge --------------------------------------------------------------------------

int intern_submit_idv_request(core_ctx_t* ctx, int api, int chlng_type, int idv_error, const char* response) {
  // Answers the pending challenge or, when the host reports an error, queues a restart of the
  // flow. The return value covers only this submission; the host's own error travels in the
  // restart record.
  core_log(CORE_LOG_DEBUG, "Submit IDV request received for api - %d", api);
  if (!ctx) return word_of(api, 0, CORE_IDV_ERR_NO_CONTEXT);
  int state = 0;
  {
    core_ctx_lock_t guard(ctx);
    state = ctx->core_state;
  }
  // Challenges are answered in this state alone; a call in any other state is refused before
  // anything is queued.
  if (state != CORE_CTX_STATE_PRIMARY) return word_of(api, 0, CORE_IDV_ERR_STATE);
  int error = 0;
  if (idv_error != 0) {
    // The host could not verify: the flow starts again at the initial challenge with its error.
    core_clear_custom_error_msg();
    auto* record = static_cast<core_reset_record_t*>(std::calloc(1, sizeof(core_reset_record_t)));
    if (!record) return word_of(api, 0, CORE_CHLNG_ERR_NO_MEMORY);
    const int mapped = intern_get_idv_error(idv_error);
    // The record takes a packed word with the api the host called. A host error that maps to 0
    // still restarts the flow, but without an error to show.
    record->error = mapped != 0 ? word_of(api, 0, mapped) : 0;
    record->restart_flag = 1;
    error = dsp::queue_step(&core_reset_to_init_challenge, ctx, record);
    // On success the record belongs to the queued step and must not be touched here.
    if (error != 0) std::free(record);
  } else {
    // The result goes through dsp::error_of because the return below packs it again, under the api
    // the host called.
    error = dsp::error_of(core_update_challenge_response(ctx, chlng_type, response, nullptr, 0));
  }
  return word_of(api, 0, error);
}

// ---- the use cases ------------------------------------------------------------------------------------

void intern_handle_idv_usecase(core_ctx_t* ctx, int api, int idv_error, int op_mode, const char* data,
                               const char* json_text) {
  // Without a context there are no callbacks to report to, so the call ends silently.
  if (!ctx) return;
  int error = 0;
  std::string for_user_id;
  bool has_for_user = false;
  if (idv_error != 0) {
    error = intern_get_idv_error(idv_error);
    // A host error that maps to 0 ends the use case here: no request is sent and nothing is
    // reported.
    if (error == 0) return;
  } else if (!usecase_path(api)) {
    error = CORE_IDV_ERR_NO_USECASE;
  } else if (!json_text) {
    error = CORE_IDV_ERR_ARGS;
  } else {
    json_object* doc = json_tokener_parse(json_text);
    // An array or a bare value parses as JSON too, but add_identity needs an object to add its
    // members to.
    if (!doc || !json_object_is_type(doc, json_type_object)) {
      error = CORE_IDV_ERR_NOT_JSON;
    } else {
      add_identity(ctx, doc);
      // Kept for the error report at the end. The task does not carry it; the queued step reads it
      // again from the payload.
      has_for_user = for_user_of(doc, &for_user_id);
      auto* task = static_cast<idv_usecase_task_t*>(std::calloc(1, sizeof(idv_usecase_task_t)));
      if (task) {
        task->api_id = static_cast<uint16_t>(api);
        task->op_mode = op_mode;
        // The printed text belongs to the document, which is released below, so the task needs a
        // copy of its own.
        task->payload = core_strdup(json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN));
        task->data = data ? core_strdup(data) : nullptr;
      }
      // The last test separates a failed copy from a caller that gave no data, which is allowed.
      if (!task || !task->payload || (data && !task->data)) {
        error = CORE_CHLNG_ERR_NO_MEMORY;
        free_task(task);
      } else {
        // From a successful queueing on, handle_queued_idv_request_for_use_case owns the task and
        // frees it.
        error = dsp::queue_step(&handle_queued_idv_request_for_use_case, ctx, task);
        if (error != 0) free_task(task);
      }
    }
    if (doc) json_object_put(doc);
  }
  if (error == 0) return;
  // The function has no result, so an error reaches the host only through the use-case entry, and
  // only in a use-case mode.
  if (is_usecase_mode(op_mode)) {
    report_usecase(ctx, op_mode, has_for_user ? for_user_id.c_str() : nullptr, data, nullptr, word_of(api, 0, error));
  }
}

int handle_idv_usecase_resp_cb(vunt_channel_t* channel, void* arg);
int handle_idv_usecase_cleanup_cb(vunt_channel_t* channel, void* arg, int error);

// Runs as a queued step and owns the record: each path that has a task frees it. It builds the
// gateway request and leaves the outcome to the two handlers, reporting by itself only when the
// request could not be sent.
int handle_queued_idv_request_for_use_case(core_ctx_t* ctx, void* record) {
  auto* task = static_cast<idv_usecase_task_t*>(record);
  if (!task) return CORE_IDV_ERR_NO_RECORD;
  // A destroyed context gets no report; only the task is released.
  if (!ctx || core_ctx_is_destroyed(ctx)) {
    free_task(task);
    return CORE_IDV_ERR_NO_CONTEXT;
  }
  const int api = task->api_id;
  int operation = 0;
  int error = 0;
  std::string for_user_id;
  bool has_for_user = false;
  if (!task->payload) {
    error = CORE_IDV_ERR_NO_JSON_TEXT;
  } else {
    json_object* doc = json_tokener_parse(task->payload);
    if (!doc || !json_object_is_type(doc, json_type_object)) {
      error = CORE_IDV_ERR_NOT_JSON;
    } else {
      // The payload is parsed just for this member, which a failure report in the extended mode
      // needs; the request is sent with the text as it stands.
      has_for_user = for_user_of(doc, &for_user_id);
    }
    if (doc) json_object_put(doc);
  }
  if (error == 0) {
    core_queued_request_t* request = nullptr;
    error = core_engine_build_request(ctx, static_cast<uint16_t>(api), usecase_path(api), task->payload, nullptr,
                                      &handle_idv_usecase_resp_cb, &handle_idv_usecase_cleanup_cb, true, &request,
                                      &operation);
    if (error == 0) {
      core_engine_request_t* data = core_engine_request_of(request);
      data->op_mode = task->op_mode;
      // The reply arrives after this task is freed, so the request needs its own copy of the data.
      data->attached_text = task->data ? core_strdup(task->data) : nullptr;
      if (task->data && !data->attached_text) {
        error = CORE_CHLNG_ERR_NO_MEMORY;
      } else {
        // A queued request is released by its handlers, so it must not be used after this
        // succeeds.
        error = core_engine_queue_request(ctx, request);
        if (error != 0) operation = CORE_EREQ_OP_QUEUE;
      }
      // Reached both when the copy failed and when the queue refused the request; in either case
      // no handler will run to free it.
      if (error != 0) core_engine_request_free(&request);
    }
  }
  if (error != 0) {
    // The status is null because no reply exists yet. The operation in the word tells a refused
    // queueing from a failed build.
    report_usecase(ctx, task->op_mode, has_for_user ? for_user_id.c_str() : nullptr, task->data, nullptr,
                   word_of(api, operation, error));
  }
  free_task(task);
  return error;
}

// Takes what it needs from the request, ends the reply and only then calls the host. The host
// therefore runs when the request record is already finished with.
int handle_idv_usecase_resp_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  // False means that there is nothing to report from here; the reader has already set the result
  // to return.
  if (!core_engine_read_reply(channel, record, core_engine_rules, &reply)) return reply.result;
  core_ctx_t* ctx = record->ctx;
  const int api = record->api_id;
  const core_engine_request_t* data = core_engine_request_of(record);
  const int op_mode = data ? data->op_mode : 0;
  const bool has_attached = data && data->attached_text;
  // Copied before core_engine_end_reply, which takes the record by address; neither `record` nor
  // `data` is read after it.
  const std::string attached = has_attached ? data->attached_text : "";
  const int rc = core_engine_end_reply(channel, &record, reply);

  std::string message, for_user_id;
  const bool has_message = core_engine_text_member(reply.doc, "status_message", &message);
  const bool has_for_user = for_user_of(reply.doc, &for_user_id);
  // A missing status_code reads as 0 and so counts as a failure below. The message pointer aims
  // into a local string: it is valid only during the callback, and a host that wants to keep it
  // must copy it.
  core_request_status_t status = {core_engine_int_member(reply.doc, "status_code", 0),
                                  has_message ? &message[0] : nullptr};
  // A reply without a JSON document gives the host a null status instead of one made up from
  // defaults.
  core_request_status_t* status_arg = reply.doc ? &status : nullptr;
  const char* attached_arg = has_attached ? attached.c_str() : nullptr;
  const char* for_user_arg = has_for_user ? for_user_id.c_str() : nullptr;
  const char* body = reply.has_body ? reply.body.c_str() : nullptr;

  // Success needs both an error-free reply and status_code 100. A reply with word 0 and
  // status_code 101 goes to the use-case entry with word 0, so the host has to look at the status
  // as well.
  if (reply.word != 0 || status.status_code != 100) {
    report_usecase(ctx, op_mode, for_user_arg, attached_arg, status_arg, reply.word);
  } else if (api == CORE_API_SET_IDV_DATA_FOR_KYC) {
    const report_view_t v = take_view(ctx);
    if (v.kyc) v.kyc(v.host, v.user(), body, op_mode, &status, 0);
  } else if (api == CORE_API_SET_IDV_SELFIE_DATA) {
    const report_view_t v = take_view(ctx);
    if (v.doc_and_selfie) v.doc_and_selfie(v.host, v.user(), body, op_mode, &status, 0);
  } else {
    // Remains for the opt-in consent, whose success is reported without the body.
    report_usecase(ctx, op_mode, for_user_arg, attached_arg, &status, 0);
  }
  return rc;
}

int handle_idv_usecase_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return CORE_IDV_ERR_NO_RECORD;
  core_ctx_t* ctx = record->ctx;
  const int api = record->api_id;
  const core_engine_request_t* data = core_engine_request_of(record);
  const int op_mode = data ? data->op_mode : 0;
  const bool has_attached = data && data->attached_text;
  // Copied before the request is freed on the next line, since the report at the end still needs
  // it.
  const std::string attached = has_attached ? data->attached_text : "";
  core_engine_request_free(&record);
  // Done ahead of the failure test, so the identity-verification state is also ended when there is
  // no failure to report.
  if (ctx && !core_ctx_is_destroyed(ctx)) {
    core_ctx_lock_t guard(ctx);
    core_postlogin_end_idv_biometric(ctx);
  }
  core_engine_failure_t f;
  // False means that the host need not be told, for example because no failure is left to report;
  // the error is still returned.
  if (!core_engine_cleanup_failure(ctx, channel, error, CORE_EREQ_OP_CLEANUP, &f)) return f.error;
  // Packed directly and not by word_of, because the failure may come from another layer than the
  // core.
  const int word = core_generate_error(f.layer, api, f.operation, f.error);
  std::string for_user_id;
  bool has_for_user = false;
  if (has_attached) {
    // The request's payload is not parsed here: for_user_id comes from the attached text alone,
    // and stays null when that is absent or no JSON object.
    json_object* doc = json_tokener_parse(attached.c_str());
    if (doc && json_object_is_type(doc, json_type_object)) has_for_user = for_user_of(doc, &for_user_id);
    if (doc) json_object_put(doc);
  }
  report_usecase(ctx, op_mode, has_for_user ? for_user_id.c_str() : nullptr, has_attached ? attached.c_str() : nullptr,
                 nullptr, word);
  return f.error;
}

// ---- the public functions -----------------------------------------------------------------------------

int SetIDVDocScanData(core_ctx_t* ctx, int idv_error, const char* message, const char* response, int op_mode) {
  log_entry("SetIDVDocScanData", CORE_API_SET_IDV_DOC_SCAN_DATA, ctx, op_mode);
  log_host_message("SetIDVDocScanData", idv_error, message);
  if (!is_usecase_mode(op_mode)) {
    return intern_submit_idv_request(ctx, CORE_API_SET_IDV_DOC_SCAN_DATA, CORE_CHLNG_IDV_DOCSCAN, idv_error, response);
  }
  // A document scan has no use case of its own: the host hears so through its use-case entry.
  if (!ctx) return word_of(CORE_API_SET_IDV_DOC_SCAN_DATA, 0, CORE_IDV_ERR_NO_CONTEXT);
  int error = CORE_IDV_ERR_NO_USECASE;
  if (idv_error != 0) {
    error = intern_get_idv_error(idv_error);
    // A host error that maps to 0 is not reported, as in intern_handle_idv_usecase.
    if (error == 0) return 0;
  }
  report_usecase(ctx, op_mode, nullptr, nullptr, nullptr, word_of(CORE_API_SET_IDV_DOC_SCAN_DATA, 0, error));
  // In a use-case mode 0 says only that the call was taken; the error went to the callback above,
  // which has already returned.
  return 0;
}

int SetIDVSelfieData(core_ctx_t* ctx, int idv_error, const char* message, const char* response, int op_mode) {
  log_entry("SetIDVSelfieData", CORE_API_SET_IDV_SELFIE_DATA, ctx, op_mode);
  log_host_message("SetIDVSelfieData", idv_error, message);
  if (is_usecase_mode(op_mode)) {
    // The response must be the text of a JSON object here, because the session's identity is added
    // to it. Errors arrive through the use-case entry, not through the return value.
    intern_handle_idv_usecase(ctx, CORE_API_SET_IDV_SELFIE_DATA, idv_error, op_mode, nullptr, response);
    return 0;
  }
  return intern_submit_idv_request(ctx, CORE_API_SET_IDV_SELFIE_DATA, CORE_CHLNG_IDV_SELFIE, idv_error, response);
}

int SetIDVSelfieConfirmation(core_ctx_t* ctx, const char* response, int op_mode) {
  log_entry("SetIDVSelfieConfirmation", CORE_API_SET_IDV_SELFIE_CONFIRMATION, ctx, op_mode);
  // Has no use case: op_mode is only logged, and a use-case mode answers the challenge too. The
  // fixed error 0 means that the restart branch is not taken from here.
  return intern_submit_idv_request(ctx, CORE_API_SET_IDV_SELFIE_CONFIRMATION, CORE_CHLNG_IDV_CONFIRM_SELFIE, 0,
                                   response);
}

int SetIDVBiometricOptInConsent(core_ctx_t* ctx, const char* consent, int op_mode) {
  log_entry("SetIDVBiometricOptInConsent", CORE_API_SET_IDV_BIOMETRIC_OPT_IN_CONSENT, ctx, op_mode);
  // In a use-case mode the consent must be the text of a JSON object; as an answer to the
  // challenge it is passed on as given.
  if (is_usecase_mode(op_mode)) {
    intern_handle_idv_usecase(ctx, CORE_API_SET_IDV_BIOMETRIC_OPT_IN_CONSENT, 0, op_mode, nullptr, consent);
    return 0;
  }
  return intern_submit_idv_request(ctx, CORE_API_SET_IDV_BIOMETRIC_OPT_IN_CONSENT, CORE_CHLNG_IDV_BIOMETRIC_OPTIN, 0,
                                   consent);
}

// Takes op_mode before response, the other way round from SetIDVSelfieData. Mind this when copying
// a call between the two.
int SetIDVDataForKYC(core_ctx_t* ctx, int idv_error, const char* message, int op_mode, const char* response) {
  log_entry("SetIDVDataForKYC", CORE_API_SET_IDV_DATA_FOR_KYC, ctx, op_mode);
  log_host_message("SetIDVDataForKYC", idv_error, message);
  if (is_usecase_mode(op_mode)) {
    intern_handle_idv_usecase(ctx, CORE_API_SET_IDV_DATA_FOR_KYC, idv_error, op_mode, nullptr, response);
    return 0;
  }
  return intern_submit_idv_request(ctx, CORE_API_SET_IDV_DATA_FOR_KYC, CORE_CHLNG_IDV_KYC, idv_error, response);
}

int SetIDVSelfieTemplateData(core_ctx_t* ctx, int idv_error, const char* message, const char* response, int op_mode) {
  log_entry("SetIDVSelfieTemplateData", CORE_API_SET_IDV_SELFIE_TEMPLATE_DATA, ctx, op_mode);
  log_host_message("SetIDVSelfieTemplateData", idv_error, message);
  // The mode is only logged, so this answers the challenge in each mode, and a host error restarts
  // the flow.
  return intern_submit_idv_request(ctx, CORE_API_SET_IDV_SELFIE_TEMPLATE_DATA, CORE_CHLNG_IDV_SELFIE_TEMPLATE,
                                   idv_error, response);
}

int SetSelfieBiometricTemplateForRegistration(core_ctx_t* ctx, int idv_error, const char* message,
                                              const char* response, int op_mode) {
  log_entry("SetSelfieBiometricTemplateForRegistration", CORE_API_SET_SELFIE_BIOMETRIC_TEMPLATE, ctx, op_mode);
  log_host_message("SetSelfieBiometricTemplateForRegistration", idv_error, message);
  // Works like SetIDVSelfieTemplateData but answers a different challenge type,
  // CORE_CHLNG_REGISTER_SELFIE; here too the mode has no influence.
  return intern_submit_idv_request(ctx, CORE_API_SET_SELFIE_BIOMETRIC_TEMPLATE, CORE_CHLNG_REGISTER_SELFIE, idv_error,
                                   response);
}

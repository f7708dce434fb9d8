// Identity-verification biometrics of a logged-in user: the selfie template the gateway keeps
// (opt-in with a captured selfie, opt-out, both behind a step-up; a status check) and the server
// biometric authentication against it, which also serves as the step-up of a notification answer
// (mode 3), the device-authentication management (mode 5) and authenticate-and-sign (mode 12).
// The host captures the selfies; the core only exchanges JSON with the gateway and tells the host
// when to capture and how it ended.
//
// Every authentication runs through the template check first ("/isUserOptInForIdvSelfieTemplate.htm"
// naming the operation it prepares as "uri"); the gateway then accepts that operation once.
#include "core/postlogin/idv_biometrics.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_util.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/local_device_auth.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/session_end.h"
#include "core/context/session_records.h"
#include "base/crypto/core_crypto.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/postlogin/postlogin_common.h"
#include "core/postlogin/postlogin_state.h"
#include "core/postlogin/stepup_internal.h"

using namespace postlogin;

namespace {

// Runs three gateway exchanges in the same stages: a call queues a task record, a queued handler
// turns its body into a request, and a reply or clean-up handler takes the answer or the failure.
// Api and operation mode travel with the request and decide who hears the outcome: template checks
// branch on the api, submissions on the mode. The flows share idv_biometric_in_progress, which an
// initiated authentication raises and a failure or final outcome lowers. pl_core_word packs api,
// operation and error into the single word the host receives, with 0 for success.
constexpr int kApiNotification = CORE_API_UPDATE_NOTIFICATION;               // 49
constexpr int kApiDeviceAuth = CORE_API_MANAGE_DEVICE_AUTH_MODES;            // 78
constexpr int kApiInitiate = CORE_API_INITIATE_SERVER_BIOMETRIC_AUTH;        // 84
constexpr int kApiOptInOut = CORE_API_UPDATE_IDV_BIOMETRIC;                  // 86
constexpr int kApiStatus = CORE_API_CHECK_USER_BIOMETRIC_TEMPLATE_STATUS;    // 87
constexpr int kApiSubmit = CORE_API_SUBMIT_SERVER_BIOMETRIC_AUTH_DATA;       // 92
constexpr int kApiSubmitOptIn = CORE_API_SUBMIT_IDV_DATA_FOR_OPT_IN;         // 94
constexpr int kApiAuthAndSign = CORE_API_AUTHENTICATE_USER_AND_SIGN_DATA;    // 101

constexpr int kModeNotification = CORE_CHLNG_OP_NOTIFICATION_AUTH;  // 3
constexpr int kModeDeviceAuth = CORE_CHLNG_OP_LDA_MANAGEMENT;       // 5
constexpr int kModeOptIn = CORE_CHLNG_OP_IDV_BIO_OPT_IN;            // 6
constexpr int kModeOptOut = CORE_CHLNG_OP_IDV_BIO_OPT_OUT;          // 7
constexpr int kModeSign = CORE_CHLNG_OP_STEPUP_SIGN;                // 12
// For requests that no step-up waits on. It equals none of the cases in submit_failed or
// handle_server_bio_auth_resp_cb, so an authentication submitted with it ends in their default
// branch, report_bio.
constexpr int kModeNone = 25;

constexpr const char* kCheckPath = "/isUserOptInForIdvSelfieTemplate.htm";
constexpr const char* kAuthPath = "/idvSelfieBiometricAuthentication.htm";
constexpr const char* kOptInPath = "/optInForIdvSelfieTemplate.htm";
constexpr const char* kOptOutPath = "/optOutIdvSelfieTemplate.htm";

// Three separate sets share this enum: kErr values fill the error part of a word, kOp values its
// operation part, and kStatus values are compared with the status_code of a gateway reply.
enum {
  kErrMode = 387,
  kErrPatternType = 423,
  kErrMismatch = 424,
  kErrDataNotJson = 474,
  kErrOnlyServerBio = 497,
  kOpVerdict = 122,
  kOpCheckBody = 64,
  kOpOptBody = 92,
  kStatusOk = 100,
  kStatusNoTemplate = 600,
  kStatusRetry = 500,
};

// Reply status codes that end the user's session; log_off_after acts on them once the reply has
// been dispatched.
bool logs_off(int status) { return status == 127 || status == 141 || status == 153 || status == 166; }

// The null and destroyed checks come before the lock, so a late failure path can still call this
// for a context that is going away. Code that already holds the lock sets the field directly, as
// end_device_management does.
void set_in_progress(core_ctx_t* ctx, int value) {
  if (!ctx || core_ctx_is_destroyed(ctx)) return;
  core_ctx_lock_t guard(ctx);
  core_postlogin_state(ctx)->idv_biometric_in_progress = value;
}

// 0 when logged in; 31 for a session that timed out, else 61.
int admitted(core_ctx_t* ctx) {
  const int state = pl_state(ctx);
  if (state == CORE_CTX_STATE_SECONDARY) return 0;
  return state == CORE_CTX_STATE_TIMEDOUT ? PL_ERR_TIMED_OUT : PL_ERR_STATE;
}

// The identity members, each only when the context has a value.
void add_identity(core_ctx_t* ctx, json_object* doc) {
  // getUserUUID is called before the lock is taken and leaves a heap string, which is freed here
  // once its value is in the document. If it hands out nothing the pointer stays null, which free
  // accepts.
  char* user_uuid = nullptr;
  getUserUUID(ctx, &user_uuid);
  {
    core_ctx_lock_t guard(ctx);
    pl_add_text(doc, "user_id", ctx->user_id);
    pl_add_text(doc, "app_id", ctx->app_id);
    pl_add_text(doc, "device_uuid", ctx->device_id);
    // The null check and the read of the ticket share one lock, so code that takes the lock cannot
    // replace the session between them.
    if (ctx->secondary_session) pl_add_text(doc, "session_id", ctx->secondary_session->ticket.ssnid);
    pl_add_text(doc, "app_uuid", ctx->app_uuid);
  }
  pl_add_text(doc, "user_uuid", user_uuid);
  std::free(user_uuid);
}

// ---- host reports ---------------------------------------------------------------------------------------

void report_opt(core_ctx_t* ctx, const char* text, int mode, core_request_status_t* status, int word) {
  // A host that registered no callback for a report is skipped silently, here and in the four
  // functions below. A null status means that the gateway gave none, and the word then says why.
  const pl_host_t h = pl_host_of(ctx);
  if (!h.cb.pfnIdvBioOptinOptoutStatus) return;
  h.cb.pfnIdvBioOptinOptoutStatus(h.host, h.user(), text, static_cast<e_core_challenge_op_t>(mode), status, word);
}

// Opt-in captures have their own callback with the mode fixed to kModeOptIn; the captured data
// comes back through SubmitIDVDataForOptIn.
void ask_opt_in_capture(core_ctx_t* ctx, const char* text, core_request_status_t* status) {
  const pl_host_t h = pl_host_of(ctx);
  if (!h.cb.pfnUpdateIdvBiometricStatus) return;
  h.cb.pfnUpdateIdvBiometricStatus(h.host, h.user(), text, static_cast<e_core_challenge_op_t>(kModeOptIn), status, 0);
}

void report_template(core_ctx_t* ctx, const char* text, core_request_status_t* status, int word) {
  const pl_host_t h = pl_host_of(ctx);
  if (!h.cb.pfnCheckUserBioTemplateResponse) return;
  h.cb.pfnCheckUserBioTemplateResponse(h.host, h.user(), text, status, word);
}

// Asks the host to capture the selfie of a server biometric authentication.
void ask_capture(core_ctx_t* ctx, const char* text, int mode, int attempts, core_request_status_t* status) {
  // The mode handed out here is meant to come back as op_mode of
  // SubmitServerBiometricAuthenticationData, where it picks the waiting flow again.
  const pl_host_t h = pl_host_of(ctx);
  if (!h.cb.pfnServerBiometricChallenge) return;
  h.cb.pfnServerBiometricChallenge(h.host, h.user(), text, mode, attempts, status, 0);
}

void report_bio(core_ctx_t* ctx, const char* text, int attempts, int mode, core_request_status_t* status, int word) {
  const pl_host_t h = pl_host_of(ctx);
  if (!h.cb.pfnServerBiometricAuthResponse) return;
  h.cb.pfnServerBiometricAuthResponse(h.host, h.user(), text, attempts, mode, status, word);
}

// The device-authentication management that waited for the server biometric ends.
void end_device_management(core_ctx_t* ctx, int word) {
  int op_mode = CORE_LDA_OP_IDLE, kind = 0;
  {
    // Mode and type are copied and the flag is lowered under the lock, but the report runs without
    // it, so whatever the report calls can take the lock itself. The engine fields are reset only
    // after the report; until then the management still counts as running.
    core_ctx_lock_t guard(ctx);
    core_postlogin_state(ctx)->idv_biometric_in_progress = 0;
    op_mode = ctx->engine->lda_mgmt_op_mode;
    kind = ctx->engine->lda_mgmt_type;
  }
  lda_report_management(ctx, op_mode, kind, nullptr, word);
  core_ctx_lock_t guard(ctx);
  ctx->engine->lda_mgmt_op_mode = CORE_LDA_OP_IDLE;
  ctx->engine->lda_mgmt_type = 0;
}

// The notification answer goes on (or ends) with the outcome.
void continue_notification(core_ctx_t* ctx, int word, const core_request_status_t* status) {
  core_task_record_t* record = core_new_task_record(kApiNotification, nullptr);
  if (!record) return;
  record->error = word;
  // The given status points into the caller's reply facts, which are gone by the time the task
  // runs, so the task gets a status object of its own.
  if (status) record->status = core_new_task_status(ctx, status->status_code, status->message);
  // The record is freed here only when the queue refused it; otherwise it belongs to the task.
  if (pl_queue_task(ctx, &update_notification_post_stepup_auth, record) != 0) core_free_task_record(&record);
}

// The report comes before the clearing, so the step-up state is still in place while the outcome
// is told. server_bio is CORE_STEPUP_AUTH_IDV_SERVER_BIOMETRIC when the flow ends at the template
// check and -1 when it ends at the submission or later.
void end_auth_and_sign(core_ctx_t* ctx, core_request_status_t* status, int word, int server_bio) {
  stepup::report_auth_and_sign(ctx, status, word, server_bio);
  internClearStepUpAuthState(ctx);
}

// A template check that failed before any reply: the use that asked for it hears of it.
void check_failed(core_ctx_t* ctx, int api, int mode, int word) {
  // A session that is no longer logged in gets no report. The api is enough to find the waiting
  // use, because each use queues its check under its own api. Apart from end_device_management
  // nothing here lowers the in-progress flag, so callers do that first.
  if (pl_state(ctx) != CORE_CTX_STATE_SECONDARY) return;
  switch (api) {
    case kApiNotification: continue_notification(ctx, word, nullptr); return;
    case kApiDeviceAuth: end_device_management(ctx, word); return;
    case kApiInitiate: report_bio(ctx, nullptr, 0, mode, nullptr, word); return;
    case kApiOptInOut: report_opt(ctx, nullptr, mode, nullptr, word); return;
    case kApiAuthAndSign: end_auth_and_sign(ctx, nullptr, word, CORE_STEPUP_AUTH_IDV_SERVER_BIOMETRIC); return;
    default: report_template(ctx, nullptr, nullptr, word); return;
  }
}

// A submission that failed (or was refused): told by the mode.
void submit_failed(core_ctx_t* ctx, int mode, int word) {
  // Submissions all go out under kApiSubmit, so unlike in check_failed only the mode can tell
  // which flow is waiting. The flag is lowered for every mode, since none of them waits for
  // another capture after this.
  set_in_progress(ctx, 0);
  switch (mode) {
    case kModeSign: end_auth_and_sign(ctx, nullptr, word, -1); return;
    case kModeDeviceAuth: end_device_management(ctx, word); return;
    case kModeNotification: continue_notification(ctx, word, nullptr); return;
    default: report_bio(ctx, nullptr, 0, mode, nullptr, word); return;
  }
}

// What a reply of these paths carries.
struct reply_facts_t {
  core_ctx_t* ctx = nullptr;
  int api = 0;
  int mode = 0;
  // 0 when the reply was read without error. With any other value no status is filled in and
  // has_status stays false.
  int word = 0;
  bool has_status = false;
  int status_code = 0;
  std::string message;
  bool has_message = false;
  int attempts = 0;
  std::string text;
  bool has_text = false;
  // The returned status points into this object's message, so it is valid only while the object
  // lives and the message is unchanged.
  core_request_status_t status() {
    return {status_code, has_message ? &message[0] : nullptr};
  }
  const char* reply_text() const { return has_text ? text.c_str() : nullptr; }
};

// Reads the reply and gives the channel back. False: return *result at once.
bool take_reply(vunt_channel_t* channel, void* arg, int absent_attempts, reply_facts_t* f, int* result) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  if (!pl_read_reply(channel, record, core_engine_body_t::json, &reply)) {
    *result = reply.result;
    // f keeps its defaults on this path, so the caller must return without looking at it.
    return false;
  }
  // What the handlers need is gathered in f before pl_end_reply below is given the channel and the
  // request; neither may be used after that.
  f->ctx = record->ctx;
  f->api = record->api_id;
  // A request without its data gets mode 0, which matches none of the mode cases in the handlers.
  const core_engine_request_t* data = core_engine_request_of(record);
  f->mode = data ? data->op_mode : 0;
  f->word = reply.word;
  // A reply without attempts_left keeps the caller's default. Template checks pass -1, which goes
  // on to the host; the authentication passes 0, which handle_server_bio_auth_resp_cb reads as no
  // attempt left.
  f->attempts = absent_attempts;
  if (reply.word == 0 && reply.doc) {
    f->has_status = true;
    f->status_code = chlng::int_of(reply.doc, "status_code");
    f->has_message = core_engine_text_member(reply.doc, "status_message", &f->message);
    if (chlng::member(reply.doc, "attempts_left")) f->attempts = chlng::int_of(reply.doc, "attempts_left");
  }
  if (reply.has_body) {
    f->text = reply.body;
    f->has_text = true;
  }
  *result = pl_end_reply(channel, &record, reply);
  return true;
}

// A clean-up handler's first step: what the request was, then the request freed. False without one.
bool take_cleanup(void* arg, core_ctx_t** ctx, int* api, int* mode) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return false;
  *ctx = record->ctx;
  // Api and mode are read before the free, because the record is gone afterwards. A caller that
  // already knows the api passes null for it.
  if (api) *api = record->api_id;
  const core_engine_request_t* data = core_engine_request_of(record);
  *mode = data ? data->op_mode : 0;
  core_engine_request_free(&record);
  return true;
}

// Does nothing when the reply carried no status. The log-off is queued as its own task and not run
// inside the reply handler; if it cannot be queued, that is only logged and the reply's result
// stays the same.
void log_off_after(core_ctx_t* ctx, const reply_facts_t& f) {
  if (!f.has_status || !logs_off(f.status_code)) return;
  core_log(CORE_LOG_DEBUG, "IDV: status %d ends the user's session", f.status_code);
  if (queue_req_onto_vunt_channel(&intern_do_logoff_async, ctx, nullptr) != 0) {
    core_log(CORE_LOG_WARN, "IDV: the log-off could not be queued");
  }
}

// The captured data (a JSON object text) with the identity members behind it; NULL when the data
// is not a JSON object.
json_object* captured_body(core_ctx_t* ctx, const char* data) {
  json_object* doc = data ? json_tokener_parse(data) : nullptr;
  // json_tokener_parse also accepts arrays, strings and numbers, but the identity members need an
  // object. A text such as [1,2] is therefore released here and treated like one that does not
  // parse.
  if (doc && !json_object_is_type(doc, json_type_object)) {
    json_object_put(doc);
    return nullptr;
  }
  if (doc) add_identity(ctx, doc);
  return doc;
}

// Sends the body of a task record; its failure is the caller's to report. 0 or the error with
// *operation.
int send_task(core_ctx_t* ctx, const pl_task_t& task, int api, const char* path, vunt_activity_handler_fn reply,
              vunt_cleaner_fn cleanup, int body_operation, int* operation) {
  *operation = 0;
  const std::string body = task.body();
  // The bodies sent through here are texts of JSON objects, which hold at least the braces, so an
  // empty one means that the text could not be built.
  if (body.empty()) {
    *operation = body_operation;
    return PL_ERR_NO_MEMORY;
  }
  pl_request_t request;
  request.api = static_cast<uint16_t>(api);
  request.path = path;
  request.body = body;
  request.reply_handler = reply;
  request.cleanup_handler = cleanup;
  request.op_mode = task->op_mode;
  const int rc = pl_send(ctx, request, operation);
  // An operation named by pl_send is kept; 0 is replaced by the caller's own. A template check
  // that fails without a named operation is thus reported with kOpCheckBody, 64.
  if (rc != 0 && *operation == 0) *operation = body_operation;
  return rc;
}

}  // namespace

// ---- the template check ------------------------------------------------------------------------------------

int intern_check_user_bio_template(core_ctx_t* ctx, int api, int op_mode, const char* purpose, int attempts,
                                   int* out_operation) {
  // Cleared up front so that the early errors leave 0. The return value is a bare error code, not
  // a word: callers pack it with this operation and their own api.
  if (out_operation) *out_operation = 0;
  if (!ctx) return PL_ERR_NO_CONTEXT;
  pl_json_t doc(json_object_new_object());
  if (!doc.doc) return PL_ERR_JSON_OBJECT;
  add_identity(ctx, doc.doc);
  // A check that prepares an operation carries a transaction id, a purpose and the attempts; a
  // plain status check goes without them.
  const bool authentication = api == kApiNotification || api == kApiDeviceAuth || api == kApiInitiate ||
                              api == kApiOptInOut || api == kApiAuthAndSign;
  if (authentication) {
    char* transaction = nullptr;
    int transaction_len = 0;
    // Each check gets a fresh id of 32 random characters, and without one no check is queued. The
    // free on the failure path covers a buffer that the generator may have left.
    if (generate_random_alphanumeric_ex(32, &transaction, &transaction_len) != 0 || !transaction) {
      std::free(transaction);
      return PL_ERR_JSON_OBJECT;
    }
    json_object_object_add(doc.doc, "transaction_id", json_object_new_string(transaction));
    std::free(transaction);
    json_object_object_add(doc.doc, "purpose", json_object_new_string(purpose ? purpose : ""));
    json_object_object_add(doc.doc, "attempts", json_object_new_int(attempts));
  }
  // Stays in place for an api and mode without a match below, for example kApiOptInOut with mode
  // 25. The request is then still queued with this text.
  const char* uri = "INVALID_API";
  if (api == kApiNotification || api == kApiDeviceAuth || api == kApiInitiate || api == kApiAuthAndSign) {
    uri = kAuthPath;
  } else if (api == kApiStatus) {
    uri = kCheckPath;
  } else if (api == kApiOptInOut && op_mode == kModeOptIn) {
    uri = kOptInPath;
  } else if (api == kApiOptInOut && op_mode == kModeOptOut) {
    uri = kOptOutPath;
  }
  json_object_object_add(doc.doc, "uri", json_object_new_string(uri));
  const int word = pl_queue_body_task(ctx, &intern_queue_check_user_bio_template_request, api,
                                      chlng::spaced_text(doc.doc), op_mode, 0);
  if (word == 0) return 0;
  if (out_operation) {
    // pl_queue_body_task returns a packed word, while this function promises a bare error, so the
    // word is split into the operation for the caller and the error returned below.
    uint16_t operation = 0;
    core_decode_error(word, nullptr, nullptr, &operation, nullptr);
    *out_operation = operation;
  }
  return pl_error_of(word);
}

int intern_queue_check_user_bio_template_request(core_ctx_t* ctx, void* arg) {
  pl_task_t task;
  if (const int rc = pl_take_task(ctx, arg, &task)) return rc;
  const int api = task->api;
  const int mode = task->op_mode;
  int operation = 0;
  const int rc = send_task(ctx, task, api, kCheckPath, handle_check_user_bio_template_resp_cb,
                           handle_check_user_bio_template_cleanup_cb, kOpCheckBody, &operation);
  // Once sent, the request is finished by its reply or clean-up handler. Only a failed send has to
  // be told here, and the flag is lowered first because check_failed leaves that to its caller.
  if (rc == 0) return 0;
  set_in_progress(ctx, 0);
  check_failed(ctx, api, mode, pl_core_word(api, operation, rc));
  return rc;
}

int handle_check_user_bio_template_resp_cb(vunt_channel_t* channel, void* arg) {
  reply_facts_t f;
  int result = 0;
  if (!take_reply(channel, arg, -1, &f, &result)) return result;
  core_ctx_t* ctx = f.ctx;
  // A user who was logged off while the request ran gets no callback; the result still belongs to
  // the finished exchange.
  if (pl_state(ctx) != CORE_CTX_STATE_SECONDARY) return result;
  core_request_status_t status = f.status();
  core_request_status_t* given = f.has_status ? &status : nullptr;
  // A word of 0 with status 600 is a proper answer that says no: found is false, yet given still
  // carries the 600 to whoever is told.
  const bool found = f.word == 0 && f.status_code == kStatusOk;
  const char* text = f.reply_text();
  switch (f.api) {
    case kApiNotification:
      if (found) {
        ask_capture(ctx, text, f.mode, f.attempts, given);
      } else {
        set_in_progress(ctx, 0);
        continue_notification(ctx, f.word, given);
      }
      break;
    case kApiDeviceAuth:
      if (found) {
        ask_capture(ctx, text, f.mode, f.attempts, given);
      } else {
        // No template (or no answer): the management cannot be confirmed.
        end_device_management(ctx, f.word != 0 ? f.word : pl_core_word(kApiDeviceAuth, PL_OP_REPLY, kErrMismatch));
        internClearStepUpAuthState(ctx);
      }
      break;
    case kApiInitiate:
      // Without the capture callback nobody could answer, so the flow ends as a response with the
      // flag lowered and does not wait for a submission that cannot come.
      if (found && pl_host_of(ctx).cb.pfnServerBiometricChallenge) {
        ask_capture(ctx, text, f.mode, f.attempts, given);
      } else {
        set_in_progress(ctx, 0);
        report_bio(ctx, text, f.attempts, f.mode, given, f.word);
      }
      break;
    case kApiOptInOut:
      // The same answer means opposite things for the two modes. Opt-in needs the template to be
      // absent: 600 starts the capture, while 100 goes to the host as the result. Opt-out needs it
      // to be present: 100 starts the opt-out request, and another status is reported as it is.
      if (f.word != 0) {
        report_opt(ctx, text, f.mode, given, f.word);
      } else if (f.mode == kModeOptIn && f.status_code == kStatusNoTemplate) {
        ask_opt_in_capture(ctx, text, given);
      } else if (f.mode == kModeOptIn) {
        report_opt(ctx, text, kModeOptIn, given, 0);
      } else if (f.mode == kModeOptOut && f.status_code == kStatusOk) {
        int operation = 0;
        // The check only prepared the opt-out; this queues the request itself. On success the host
        // hears nothing yet, because handle_idv_bio_opt_in_opt_out_resp_cb reports the final
        // answer.
        const int rc = internInitiateOptInOptOutRequest(ctx, kModeOptOut, nullptr, &operation);
        if (rc != 0) report_opt(ctx, text, kModeOptOut, given, pl_core_word(kApiOptInOut, operation, rc));
      } else if (f.mode == kModeOptOut) {
        report_opt(ctx, text, kModeOptOut, given, 0);
      }
      break;
    case kApiAuthAndSign:
      if (found) {
        ask_capture(ctx, text, f.mode, f.attempts, given);
      } else {
        set_in_progress(ctx, 0);
        end_auth_and_sign(ctx, given, f.word, CORE_STEPUP_AUTH_IDV_SERVER_BIOMETRIC);
      }
      break;
    default:
      report_template(ctx, text, given, f.word);
      break;
  }
  // Comes after the switch so that a report to the host goes out before the log-off is queued.
  log_off_after(ctx, f);
  return result;
}

int handle_check_user_bio_template_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  core_ctx_t* ctx = nullptr;
  int api = 0, mode = 0;
  if (!take_cleanup(arg, &ctx, &api, &mode)) return 0;
  // Lowered before pl_cleanup_failure, because its false result leaves without any report and the
  // flag must not stay raised then.
  set_in_progress(ctx, 0);
  int word = 0;
  if (!pl_cleanup_failure(ctx, channel, error, api, PL_OP_CLEANUP, &word)) return 0;
  check_failed(ctx, api, mode, word);
  return 0;
}

// ---- opt-in and opt-out --------------------------------------------------------------------------------

int UpdateIDVBiometric(core_ctx_t* ctx, int op_mode) {
  core_log(CORE_LOG_REQRESP, "UpdateIDVBiometric api(%d) invoked with following parameters - core context - %p, opmode - %d",
           kApiOptInOut, static_cast<void*>(ctx), op_mode);
  if (!ctx) return pl_core_word(kApiOptInOut, 0, PL_ERR_NO_CONTEXT);
  if (pl_state(ctx) != CORE_CTX_STATE_SECONDARY) return pl_core_word(kApiOptInOut, 0, PL_ERR_STATE);
  if (op_mode != kModeOptIn && op_mode != kModeOptOut) return pl_core_word(kApiOptInOut, 0, kErrMode);
  {
    core_ctx_lock_t guard(ctx);
    // Both conditions must hold for the refusal: a passwordless user who logged in with another
    // authenticator still goes on to the step-up.
    if (ctx->authenticated_with_type == CORE_LDA_IDV_SERVER_BIOMETRIC &&
        ctx->chlng_auth_type == CORE_CHLNG_AUTH_PASSWORDLESS) {
      return pl_core_word(kApiOptInOut, 0, kErrOnlyServerBio);
    }
  }
  // No body exists yet, as this queues only the step-up, at level 1. Its verdict comes back
  // through the engine's call table to interHandleStepUpAuthResponseForUpdateIDVBiometric, which
  // starts the template check. A return of 0 therefore means queued, not opted in or out.
  return pl_queue_body_task(ctx, &intern_handle_notf_stepup_auth, kApiOptInOut, nullptr, op_mode, CORE_AUTH_LEVEL_1);
}

int interHandleStepUpAuthResponseForUpdateIDVBiometric(core_ctx_t* ctx, int op_mode, int lda_type, const char* secret,
                                                       int status) {
  if (!ctx) return pl_core_word(kApiOptInOut, kOpVerdict, PL_ERR_NO_CONTEXT);
  int activated = 0;
  {
    // Read once, so that the pattern branch and the fallback further down decide on the same
    // value.
    core_ctx_lock_t guard(ctx);
    activated = ctx->chlng_auth_type;
  }
  // The two kinds of error end differently: error is packed with the api and kOpVerdict, while
  // short_error becomes the word as a bare number and may first lead to a fallback.
  int error = 0, short_error = 0;
  bool matched = false, only_returned = false;
  if (op_mode != kModeOptIn && op_mode != kModeOptOut) {
    error = kErrMode;
  } else if (lda_type == CORE_LDA_FINGERPRINT || lda_type == CORE_LDA_FACE || lda_type == CORE_LDA_DEVICE) {
    if (status == 0) {
      matched = true;
    } else if (status >= 89 && status <= 94) {
      // Maps 89 to 94 one to one onto 184 to 189; status 91, for example, gives 186.
      short_error = 184 + (status - 89);
    } else {
      error = kErrMismatch;
    }
  } else if (lda_type == CORE_LDA_PATTERN) {
    if (status != 0) {
      short_error = 190;
    } else if (!secret || !*secret) {
      error = PL_ERR_ARGS;
    } else if (activated == CORE_CHLNG_AUTH_NONE) {
      // What the secret is compared with depends on the authentication type: the password when it
      // is CORE_CHLNG_AUTH_NONE, the pattern for CORE_CHLNG_AUTH_MANUAL_LDA. Other types are
      // refused with kErrPatternType.
      matched = stepup::password_matches(ctx, secret);
      if (!matched) error = kErrMismatch;
    } else if (activated == CORE_CHLNG_AUTH_MANUAL_LDA) {
      matched = stepup::pattern_matches(ctx, secret);
      if (!matched) error = kErrMismatch;
    } else {
      error = kErrPatternType;
    }
  } else if (lda_type == CORE_LDA_PASSWORD) {
    if (!secret || !*secret) {
      error = PL_ERR_ARGS;
      // Among the verdict errors only the missing password goes back to the caller without a host
      // report; the missing pattern above is both returned and reported.
      only_returned = true;
    } else {
      matched = stepup::password_matches(ctx, secret);
      if (!matched) error = kErrMismatch;
    }
  } else {
    error = kErrMismatch;
  }
  int word = 0;
  if (matched) {
    int operation = 0;
    const int rc = intern_check_user_bio_template(ctx, kApiOptInOut, op_mode,
                                                  op_mode == kModeOptIn ? "IDV_OPT_IN" : "IDV_OPT_OUT", 0, &operation);
    // The check is queued, so from here on its own handlers tell the host how the update went.
    if (rc == 0) return 0;
    word = pl_core_word(kApiOptInOut, operation, rc);
  } else if (short_error != 0) {
    // Only a passwordless user gets a fallback, and only for a short error: a secret that did not
    // match has error 424 and never comes here. A fallback that started returns 0 without a
    // report, since the step-up is still open. One that failed leaves the short error as the
    // outcome.
    if (activated == CORE_CHLNG_AUTH_PASSWORDLESS) {
      const int rc = internAttemptLDAFallback(ctx, status, lda_type, op_mode);
      if (rc == 0) return 0;
      core_log(CORE_LOG_DEBUG,
               "Error (%d) during attempting to fallback to password from LDA type - %d during opmode - %d", rc,
               lda_type, op_mode);
    }
    word = short_error;
  } else {
    word = pl_core_word(kApiOptInOut, kOpVerdict, error);
  }
  if (!only_returned) report_opt(ctx, nullptr, op_mode, nullptr, word);
  return word;
}

int SubmitIDVDataForOptIn(core_ctx_t* ctx, int op_mode, int idv_error, const char* message, const char* data) {
  core_log(CORE_LOG_REQRESP,
           "SubmitIDVDataForOptIn api(%d) invoked with following parameters - core context - %p, opmode - %d, idv "
           "error - %d, message - %s",
           kApiSubmitOptIn, static_cast<void*>(ctx), op_mode, idv_error, message ? message : "(null)");
  if (!ctx) return pl_core_word(kApiSubmitOptIn, 0, PL_ERR_NO_CONTEXT);
  // The admission is checked first and outranks the capture's own error, so a timed-out session is
  // reported as such even when the capture failed too.
  int error = admitted(ctx);
  // A capture that failed has no data: its own error is what the host hears.
  if (error == 0 && idv_error != 0) {
    const int mapped = intern_get_idv_error(idv_error);
    // An idv error that maps to 0 is neither reported nor returned as a failure.
    if (mapped != 0) report_opt(ctx, nullptr, op_mode, nullptr, mapped);
    return mapped;
  }
  int operation = 0;
  if (error == 0 && (!data || !*data)) error = PL_ERR_ARGS;
  if (error == 0) error = internInitiateOptInOptOutRequest(ctx, op_mode, data, &operation);
  if (error == 0) return 0;
  const int word = pl_core_word(kApiSubmitOptIn, operation, error);
  report_opt(ctx, nullptr, op_mode, nullptr, word);
  return word;
}

int internInitiateOptInOptOutRequest(core_ctx_t* ctx, int op_mode, const char* data, int* out_operation) {
  if (out_operation) *out_operation = 0;
  if (!ctx) return PL_ERR_NO_CONTEXT;
  if (op_mode != kModeOptIn && op_mode != kModeOptOut) return kErrMode;
  // For opt-in captured_body has already added the identity to the host's data, and null means
  // that the data was no JSON object. Opt-out ignores data and starts from an empty object, so its
  // identity is added two lines below.
  pl_json_t doc(op_mode == kModeOptIn ? captured_body(ctx, data) : json_object_new_object());
  if (!doc.doc) return PL_ERR_JSON_OBJECT;
  if (op_mode == kModeOptOut) add_identity(ctx, doc.doc);
  core_task_record_t* record = core_new_task_record(kApiSubmit, chlng::spaced_text(doc.doc));
  if (!record) return PL_ERR_NO_MEMORY;
  record->op_mode = op_mode;
  const int rc = pl_queue_task(ctx, &intern_queue_optin_optout_request, record);
  if (rc == 0) return 0;
  core_free_task_record(&record);
  // Only a refused queue names an operation; the earlier errors leave the 0 set at the top.
  if (out_operation) *out_operation = PL_OP_QUEUE;
  return rc;
}

int intern_queue_optin_optout_request(core_ctx_t* ctx, void* arg) {
  pl_task_t task;
  if (const int rc = pl_take_task(ctx, arg, &task)) return rc;
  const int mode = task->op_mode;
  int operation = 0;
  const int rc = send_task(ctx, task, kApiOptInOut, mode == kModeOptIn ? kOptInPath : kOptOutPath,
                           handle_idv_bio_opt_in_opt_out_resp_cb, handle_idv_bio_opt_in_opt_out_cleanup_cb, kOpOptBody,
                           &operation);
  if (rc == 0) return 0;
  // The host is told only while the user is still logged in; the error is returned in either case.
  if (pl_state(ctx) == CORE_CTX_STATE_SECONDARY) {
    report_opt(ctx, nullptr, mode, nullptr, pl_core_word(kApiOptInOut, operation, rc));
  }
  return rc;
}

int handle_idv_bio_opt_in_opt_out_resp_cb(vunt_channel_t* channel, void* arg) {
  reply_facts_t f;
  int result = 0;
  if (!take_reply(channel, arg, -1, &f, &result)) return result;
  core_request_status_t status = f.status();
  // The answer is passed on unjudged: a refusal reaches the host as a status with word 0, a failed
  // exchange as a word without a status.
  report_opt(f.ctx, f.reply_text(), f.mode, f.has_status ? &status : nullptr, f.word);
  log_off_after(f.ctx, f);
  return result;
}

int handle_idv_bio_opt_in_opt_out_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  core_ctx_t* ctx = nullptr;
  int mode = 0;
  if (!take_cleanup(arg, &ctx, nullptr, &mode)) return 0;
  int word = 0;
  // Unlike the other two clean-up handlers, this one leaves the in-progress flag alone.
  if (!pl_cleanup_failure(ctx, channel, error, kApiOptInOut, PL_OP_CLEANUP, &word)) return 0;
  report_opt(ctx, nullptr, mode, nullptr, word);
  return 0;
}

// ---- server biometric authentication ----------------------------------------------------------------------

int CheckUserBiometricTemplateStatus(core_ctx_t* ctx) {
  core_log(CORE_LOG_REQRESP,
           "CheckUserBiometricTemplateStatus api(%d) invoked with following parameters - core context - %p",
           kApiStatus, static_cast<void*>(ctx));
  if (!ctx) return pl_core_word(kApiStatus, 0, PL_ERR_NO_CONTEXT);
  if (const int error = admitted(ctx)) return pl_core_word(kApiStatus, 0, error);
  int operation = 0;
  // kApiStatus has no case of its own in handle_check_user_bio_template_resp_cb, so the answer
  // goes to report_template through the default branch. The purpose is null because a status check
  // does not send one.
  const int rc = intern_check_user_bio_template(ctx, kApiStatus, kModeNone, nullptr, 0, &operation);
  return rc == 0 ? 0 : pl_core_word(kApiStatus, operation, rc);
}

int InitiateServerBiometricAuthentication(core_ctx_t* ctx, const char* reason) {
  core_log(CORE_LOG_REQRESP,
           "InitiateServerBiometricAuthentication api(%d) invoked with following parameters - core context - %p, "
           "reason - %s",
           kApiInitiate, static_cast<void*>(ctx), reason ? reason : "(null)");
  if (!ctx) return pl_core_word(kApiInitiate, 0, PL_ERR_NO_CONTEXT);
  if (const int error = admitted(ctx)) return pl_core_word(kApiInitiate, 0, error);
  int operation = 0;
  // The reason travels as the purpose member of the check, as an empty string when it is null.
  const int rc = intern_check_user_bio_template(ctx, kApiInitiate, kModeNone, reason, 0, &operation);
  if (rc != 0) return pl_core_word(kApiInitiate, operation, rc);
  set_in_progress(ctx, 1);
  return 0;
}

int SubmitServerBiometricAuthenticationData(core_ctx_t* ctx, int idv_error, const char* message, int op_mode,
                                            const char* data) {
  core_log(CORE_LOG_REQRESP,
           "SubmitServerBiometricAuthenticationData api(%d) invoked with following parameters - core context - %p, "
           "idv error - %d, message - %s, opmode - %d",
           kApiSubmit, static_cast<void*>(ctx), idv_error, message ? message : "(null)", op_mode);
  // Every path returns 0, even a refusal, so the host learns of a failure only through the
  // callback of the flow it belongs to.
  if (!ctx) return 0;
  int error = admitted(ctx);
  // A capture that failed has no data: its own error is what the host hears.
  if (error == 0 && idv_error != 0) {
    const int mapped = intern_get_idv_error(idv_error);
    // Ends the flow that op_mode names, so a failed capture also ends the notification answer,
    // management or signing that waited for it. If the error maps to 0, nothing is ended or
    // reported.
    if (mapped != 0) submit_failed(ctx, op_mode, mapped);
    return 0;
  }
  if (error == 0 && (!data || !*data)) error = PL_ERR_ARGS;
  int operation = 0;
  if (error == 0) {
    pl_json_t doc(captured_body(ctx, data));
    if (!doc.doc) {
      error = kErrDataNotJson;
    } else {
      const int word = pl_queue_body_task(ctx, &intern_handle_submit_server_idv_biometric_authentication_data,
                                          kApiSubmit, chlng::spaced_text(doc.doc), op_mode, 0);
      if (word == 0) return 0;
      uint16_t op = 0, err = 0;
      // The queue's word is taken apart so that this failure can leave by the same exit as the
      // earlier ones, where operation and error are packed under kApiSubmit.
      core_decode_error(word, nullptr, nullptr, &op, &err);
      operation = op;
      error = err;
    }
  }
  submit_failed(ctx, op_mode, pl_core_word(kApiSubmit, operation, error));
  return 0;
}

int intern_handle_submit_server_idv_biometric_authentication_data(core_ctx_t* ctx, void* arg) {
  pl_task_t task;
  if (const int rc = pl_take_task(ctx, arg, &task)) return rc;
  const int mode = task->op_mode;
  int operation = 0;
  const int rc = send_task(ctx, task, kApiSubmit, kAuthPath, handle_server_bio_auth_resp_cb,
                           handle_server_bio_auth_cleanup_cb, 0, &operation);
  if (rc == 0) return 0;
  submit_failed(ctx, mode, pl_core_word(kApiSubmit, operation, rc));
  return rc;
}

int handle_server_bio_auth_resp_cb(vunt_channel_t* channel, void* arg) {
  reply_facts_t f;
  int result = 0;
  if (!take_reply(channel, arg, 0, &f, &result)) return result;
  core_ctx_t* ctx = f.ctx;
  if (pl_state(ctx) != CORE_CTX_STATE_SECONDARY || !pl_host_of(ctx).cb.pfnServerBiometricAuthResponse) return result;
  const int s = f.status_code;
  // Status 500 with 2 attempts left is a retry. With 0 left, or with attempts_left absent, it is a
  // final attempt. Status 100 without attempts_left also sets final_attempt, so the signing branch
  // has to test for success first.
  const bool retry = f.word == 0 && s == kStatusRetry && f.attempts > 0;
  const bool final_attempt = f.word == 0 && (f.attempts <= 0 || (s != kStatusOk && s != kStatusRetry));
  // A retry keeps the flag raised, because the same authentication goes on with another
  // submission.
  if (!retry) set_in_progress(ctx, 0);
  core_request_status_t status = f.status();
  core_request_status_t* given = f.has_status ? &status : nullptr;
  const char* text = f.reply_text();
  switch (f.mode) {
    case kModeSign:
      if (f.word == 0 && s == kStatusOk) {
        // The biometric only confirmed the user; the signing is a separate task that carries on
        // from here. The flow ends at this point only if that task cannot be queued.
        const int word = pl_queue_body_task(ctx, &intern_handle_signing_request, kApiAuthAndSign, nullptr, kModeSign, 0);
        if (word != 0) end_auth_and_sign(ctx, nullptr, word, -1);
      } else if (f.word != 0 || final_attempt) {
        end_auth_and_sign(ctx, given, f.word, -1);
      } else {
        report_bio(ctx, text, f.attempts, f.mode, given, f.word);
      }
      break;
    case kModeDeviceAuth:
      // Success alone is not enough: the management must also accept the continuation. If it does
      // not, the code falls through to the ending below, which reports kErrMismatch when the
      // exchange itself had no error.
      if (f.word == 0 && s == kStatusOk && intern_process_manage_lda_auth_request(ctx, kModeDeviceAuth, f.attempts) == 0) {
        break;
      }
      end_device_management(ctx, f.word != 0 ? f.word : pl_core_word(kApiSubmit, PL_OP_REPLY, kErrMismatch));
      break;
    case kModeNotification:
      // Success, a final refusal and an error all go to the notification flow, which gets word and
      // status to act on. What remains for the else branch is a retry with attempts left, which
      // the host hears directly.
      if (final_attempt || f.word != 0 || s == kStatusOk) {
        continue_notification(ctx, f.word, given);
      } else {
        report_bio(ctx, text, f.attempts, f.mode, given, f.word);
      }
      break;
    default:
      // Modes that no other flow waits on, such as 25 from an initiated authentication: the host
      // gets every outcome as it came, retries included.
      report_bio(ctx, text, f.attempts, f.mode, given, f.word);
      break;
  }
  log_off_after(ctx, f);
  return result;
}

int handle_server_bio_auth_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  core_ctx_t* ctx = nullptr;
  int mode = 0;
  if (!take_cleanup(arg, &ctx, nullptr, &mode)) return 0;
  // submit_failed lowers the flag as well, but it is not reached when pl_cleanup_failure finds
  // nothing to report.
  set_in_progress(ctx, 0);
  int word = 0;
  if (!pl_cleanup_failure(ctx, channel, error, kApiSubmit, PL_OP_CLEANUP, &word)) return 0;
  submit_failed(ctx, mode, word);
  return 0;
}

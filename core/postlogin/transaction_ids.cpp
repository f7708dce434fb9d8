// Identity-verification transaction identifiers: fetching the gateway's transaction id for a use
// case ("/fetchIDVTransactionID.htm", api 97) and recording the transaction's audit information
// once the host's document scan is done ("/recordIDVRegulaTransaction.htm", api 99). Both are
// accepted while logged in and during the login; a record that fails during the login restarts
// the login at its first challenge.
#include <json-c/json.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_util.h"
#include "core/context/status_payload.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/session_end.h"
#include "core/context/session_records.h"
#include "base/pellar/core_log.h"
#include "core/postlogin/postlogin.h"
#include "core/postlogin/postlogin_common.h"
#include "core/postlogin/postlogin_state.h"
#include "core/postlogin/stepup_internal.h"

using namespace postlogin;

namespace {

constexpr int kApiFetch = CORE_API_FETCH_TRANSACTION_ID;
constexpr int kApiRecord = CORE_API_RECORD_TRANSACTION_ID;

enum {
  kErrNotAgent = 495,
  kErrAgentSelf = 496,
  kErrNotAvailable = 497,
  // Unlike the three codes above, this is an operation number, not an error; it is the middle
  // argument of pl_core_word when a send fails without naming its operation.
  kOpBody = 137,
};

// Letter case is ignored. Whatever is not one of the three names gives 25, so the opt-in and
// opt-out use cases that FetchTransactionIDForUsecase tests for separately also travel as 25.
// use_case must not be null, because strcasecmp reads it unchecked; the caller refuses null and
// empty text first.
int op_mode_of(const char* use_case) {
  if (strcasecmp(use_case, "QORA_IDV_POSTLOGIN_KYC") == 0) return 9;
  if (strcasecmp(use_case, "QORA_IDV_POSTLOGIN_AGENT_KYC") == 0) return 10;
  if (strcasecmp(use_case, "QORA_IDV_POSTLOGIN_STEP_UP_AUTH_AND_SIGN_DATA") == 0) return 12;
  return 25;
}

// A null on either side counts as different, so a name the context does not hold can never match.
bool same_any_case(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// The identity members shared by both bodies, "user_id" to "version".
json_object* identity_body(core_ctx_t* ctx) {
  // The caller owns the object returned and adds its own members to it; null means that the object
  // could not be created.
  json_object* doc = json_object_new_object();
  if (!doc) return nullptr;
  char* user_uuid = nullptr;
  // Fetched before the lock is taken. The text belongs to this function and is freed once it has
  // been added to the body.
  getUserUUID(ctx, &user_uuid);
  {
    core_ctx_lock_t guard(ctx);
    pl_add_text(doc, "user_id", ctx->user_id);
    pl_add_text(doc, "device_id", ctx->device_id);
    pl_add_text(doc, "app_id", ctx->app_id);
    // The device id goes out twice, under device_id and under device_uuid.
    pl_add_text(doc, "device_uuid", ctx->device_id);
    const core_session_t* session = core_ctx_current_session(ctx);
    // Without a current session the body simply has no session_id member.
    if (session) pl_add_text(doc, "session_id", session->ticket.ssnid);
    pl_add_text(doc, "app_uuid", ctx->app_uuid);
  }
  pl_add_text(doc, "user_uuid", user_uuid);
  std::free(user_uuid);
  pl_add_text(doc, "timestamp", pl_utc_time().c_str());
  pl_add_text(doc, "version", coreGetSdkVersion());
  return doc;
}

// Restarts the login at its first challenge with the error (and the reply's status).
void restart_login(core_ctx_t* ctx, int word, bool with_status, int status_code, const char* message) {
  // The zeroed allocation matters: status stays null unless with_status is set, and the clean-up
  // below relies on that to know whether there is a status to free.
  auto* reset = static_cast<core_reset_record_t*>(std::calloc(1, sizeof(core_reset_record_t)));
  if (!reset) return;
  reset->error = word;
  reset->restart_flag = 1;
  if (with_status) reset->status = core_new_task_status(ctx, status_code, message);
  // Once queued, the record belongs to core_reset_to_init_challenge and must not be touched here.
  // If queueing fails it is still ours, and is freed from the inside out: the status payload, the
  // status, then the record.
  if (queue_req_onto_vunt_channel(&core_reset_to_init_challenge, ctx, reset) != 0) {
    if (reset->status) {
      auto* payload = static_cast<core_status_payload_t*>(reset->status->payload);
      core_free_status_payload(&payload);
      std::free(reset->status);
    }
    std::free(reset);
    core_log(CORE_LOG_WARN, "the login could not be restarted");
  }
}

// Call without the context's lock, which is asserted before the host is entered. audit_info and
// status stay the caller's; the callers pass pointers into their own locals, which are good only
// for the duration of the call.
void report_record(core_ctx_t* ctx, const char* audit_info, core_request_status_t* status, int word) {
  const pl_host_t h = pl_host_of(ctx);
  core_ctx_assert_unlocked();
  if (h.cb.pfnRecordTransactionIdResponse) h.cb.pfnRecordTransactionIdResponse(h.host, h.user(), audit_info, status, word);
}

// The "idv_audit_info" of a body as JSON text ("" and false when absent).
bool audit_info_of(json_object* doc, std::string* out) {
  json_object* info = chlng::member(doc, "idv_audit_info");
  out->clear();
  if (!info) return false;
  *out = json_object_to_json_string_ext(info, JSON_C_TO_STRING_PLAIN);
  // out holds its own copy, since the text json-c returns belongs to the object and goes when the
  // object does.
  return true;
}

bool audit_info_of_text(const char* body, std::string* out) {
  pl_json_t doc(body ? json_tokener_parse(body) : nullptr);
  return audit_info_of(doc.doc, out);
}

}  // namespace

// ---- fetching a transaction id ----------------------------------------------------------------------

int FetchTransactionIDForUsecase(core_ctx_t* ctx, int idv_error, const char* idv_message, const char* reason,
                                 const char* use_case, const char* for_user_id, const char* data) {
  // The line leaves out reason, for_user_id and data.
  core_log(CORE_LOG_REQRESP,
           "FetchTransactionIDForUsecase api(%d) invoked with following parameters - core context - %p, idv error - "
           "%d, idv message - %s, use case - %s",
           kApiFetch, static_cast<void*>(ctx), idv_error, idv_message ? idv_message : "NULL",
           use_case ? use_case : "NULL");
  const int admitted = pl_admit(ctx, true);
  if (admitted != 0) return pl_core_word(kApiFetch, 0, admitted);
  if (!use_case || !*use_case) return pl_core_word(kApiFetch, 0, PL_ERR_ARGS);
  const int op_mode = op_mode_of(use_case);
  int refusal = 0;
  {
    // The lock covers the comparison with the context's names and role. A refusal is only noted
    // inside the block and turned into an error word after the lock is released.
    core_ctx_lock_t guard(ctx);
    const bool opt_in_out = strcasecmp(use_case, "QORA_IDV_POSTLOGIN_OPTIN") == 0 ||
                            strcasecmp(use_case, "QORA_IDV_POSTLOGIN_OPTOUT") == 0;
    // A user whose login authenticator is the server biometric gets 497 for both opt-in and
    // opt-out.
    if (opt_in_out && ctx->authenticated_with_type == CORE_LDA_IDV_SERVER_BIOMETRIC) {
      refusal = kErrNotAvailable;
    } else if (op_mode == 10) {
      // An agent may not run the check on himself, under any of his names.
      bool self = for_user_id &&
                  (same_any_case(for_user_id, ctx->user_id) || same_any_case(for_user_id, ctx->primary_user_name) ||
                   same_any_case(for_user_id, ctx->primary_user_id));
      // login_ids ends with a null entry. The test of for_user_id in the condition keeps strcmp
      // from being handed a null, because a missing target is refused only further down.
      for (char** id = ctx->engine->login_ids; for_user_id && id && *id && !self; ++id) {
        self = std::strcmp(*id, for_user_id) == 0;
      }
      // The order decides which error is seen: a missing target first, then the role, then the
      // self check. A user without the agent role who names himself therefore gets 495, not 496.
      if (!for_user_id || !*for_user_id) {
        refusal = PL_ERR_ARGS;
      } else if (!same_any_case(ctx->user_role, "IDV_AGENT")) {
        refusal = kErrNotAgent;
      } else if (self) {
        refusal = kErrAgentSelf;
      }
    }
  }
  if (refusal != 0) return pl_core_word(kApiFetch, 0, refusal);
  // A nonzero idv_error ends the call here, after the checks above. Nothing is queued, so the
  // caller learns of it only from the return value.
  if (idv_error != 0) return intern_get_idv_error(idv_error);

  pl_json_t doc(identity_body(ctx));
  if (!doc.doc) return pl_core_word(kApiFetch, 0, PL_ERR_JSON_OBJECT);
  // reason and additional_info are always sent, as empty text when the caller gave null, while
  // for_user_id is left out when null. The same body is read back by
  // intern_fetch_transaction_id_failed to tell the host what was asked.
  json_object_object_add(doc.doc, "reason", json_object_new_string(reason ? reason : ""));
  json_object_object_add(doc.doc, "orchestration_use_case", json_object_new_string(use_case));
  if (for_user_id) json_object_object_add(doc.doc, "for_user_id", json_object_new_string(for_user_id));
  json_object_object_add(doc.doc, "additional_info", json_object_new_string(data ? data : ""));
  core_log(CORE_LOG_DEBUG, "Fetch Txn ID opmode - %d", op_mode);
  // Zero means only that the task was queued; the outcome reaches the host later. op_mode travels
  // with the task, because the use case is not mapped again afterwards.
  return pl_queue_body_task(ctx, &intern_handle_fetch_transaction_for_usecase, kApiFetch,
                            chlng::spaced_text(doc.doc), op_mode, 0);
}

// Runs the queued fetch. Whatever stops it here, once the task is taken, is reported through
// intern_fetch_transaction_id_failed, since the host's original call has already returned.
int intern_handle_fetch_transaction_for_usecase(core_ctx_t* ctx, void* arg) {
  pl_task_t task;
  if (const int rc = pl_take_task(ctx, arg, &task)) return rc;
  const int op_mode = task->op_mode;
  const std::string body = task.body();
  int operation = 0;
  int rc = 0;
  if (body.empty()) {
    rc = PL_ERR_NO_MEMORY;
  } else if (!pl_logged_in(ctx)) {
    // A fetch goes out only for a logged-in user: during the login it fails, and the host hears of it.
    operation = PL_OP_CONNECT;
    rc = pl_state(ctx) == CORE_CTX_STATE_TIMEDOUT ? PL_ERR_TIMED_OUT : PL_ERR_STATE;
  } else {
    pl_request_t request;
    request.api = kApiFetch;
    request.path = "/fetchIDVTransactionID.htm";
    request.body = body;
    request.reply_handler = handle_fetch_transaction_id_resp_cb;
    request.cleanup_handler = handle_fetch_transaction_id_cleanup_cb;
    request.op_mode = op_mode;
    // The body also rides along as attached text, so that the reply and cleanup handlers can still
    // name the use case, reason and target when the gateway sends nothing usable.
    request.attached = body.c_str();
    rc = pl_send(ctx, request, &operation);
    // An operation that pl_send did name is kept; 137 only fills the gap.
    if (rc != 0 && operation == 0) operation = kOpBody;
  }
  if (rc != 0) {
    intern_fetch_transaction_id_failed(ctx, op_mode, body.c_str(), nullptr, pl_core_word(kApiFetch, operation, rc));
  }
  return rc;
}

// Everything needed later is copied out of the record first: pl_end_reply takes the record by
// address, and nothing after that call uses it.
int handle_fetch_transaction_id_resp_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  if (!pl_read_reply(channel, record, core_engine_body_t::json, &reply)) return reply.result;
  core_ctx_t* ctx = record->ctx;
  const core_engine_request_t* data = core_engine_request_of(record);
  const int op_mode = data ? data->op_mode : 0;
  const std::string sent = data && data->attached_text ? data->attached_text : "";
  const int word = reply.word;
  const bool has_status = word == 0;
  core_request_status_t status = {0, nullptr};
  std::string message;
  if (has_status) {
    status.status_code = chlng::int_of(reply.doc, "status_code");
    // status.message points into the local string, which has to outlive the report at the end of
    // this function.
    if (core_engine_text_member(reply.doc, "status_message", &message)) status.message = &message[0];
  }
  // The host's fields are read from the reply when it succeeded and has a body, otherwise from the
  // request as it was sent.
  const std::string text = has_status && reply.has_body ? reply.body : sent;
  const int rc = pl_end_reply(channel, &record, reply);
  // Successful replies take this path too; the called function tells the two apart by the word and
  // the status code.
  intern_fetch_transaction_id_failed(ctx, op_mode, text.c_str(), has_status ? &status : nullptr, word);
  return rc;
}

int handle_fetch_transaction_id_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  core_ctx_t* ctx = record->ctx;
  const core_engine_request_t* data = core_engine_request_of(record);
  const int op_mode = data ? data->op_mode : 0;
  const std::string sent = data && data->attached_text ? data->attached_text : "";
  core_engine_request_free(&record);
  // Done before it is known whether there is a failure to report. A flag left set would make
  // start_server_biometric refuse the next server-biometric step-up with 490. A destroyed context
  // is not touched.
  if (ctx && !core_ctx_is_destroyed(ctx)) {
    core_ctx_lock_t guard(ctx);
    core_postlogin_state(ctx)->idv_biometric_in_progress = 0;
  }
  int word = 0;
  // False means there is nothing to report to the host; otherwise word holds the error.
  if (!pl_cleanup_failure(ctx, channel, error, kApiFetch, PL_OP_CLEANUP, &word)) return 0;
  intern_fetch_transaction_id_failed(ctx, op_mode, sent.c_str(), nullptr, word);
  return 0;
}

// Ends a fetch whatever its outcome, despite the name. json_text is either the gateway's reply or
// the body that was sent, and both are read with the same keys.
void intern_fetch_transaction_id_failed(core_ctx_t* ctx, int op_mode, const char* json_text,
                                        core_request_status_t* status, int error_word) {
  if (!ctx) return;
  pl_json_t doc(json_text ? json_tokener_parse(json_text) : nullptr);
  auto text = [&](const char* key) -> std::string {
    const char* value = chlng::text_of(doc.doc, key);
    return value ? value : "";
  };
  auto has = [&](const char* key) { return chlng::text_of(doc.doc, key) != nullptr; };
  const std::string reason = text("reason"), use_case = text("orchestration_use_case"),
                    additional = text("additional_info"), transaction = text("idv_audit_transaction_id"),
                    for_user = text("for_user_id");
  // Restores the difference between absent and empty that the string copies lose: an absent member
  // reaches the host as null, an empty one as "". The pointers lead into the named strings above,
  // which live until the callback returns.
  auto c = [](const std::string& value, bool present) { return present ? value.c_str() : nullptr; };
  const pl_host_t h = pl_host_of(ctx);
  // Success needs a status, an error word of 0 and status code 100. With word 0 and status code
  // 101, for example, it is a failure, yet the host gets error 0, so only the status tells it so.
  const bool success = status && error_word == 0 && status->status_code == 100;
  // A failed fetch ends the whole authenticate-and-sign operation. The report comes first because
  // it reads payload, reason and level from the step-up record that the next call clears. A
  // successful fetch passes this by and leaves the record pending.
  if (!success && op_mode == CORE_CHLNG_OP_STEPUP_SIGN) {
    stepup::report_auth_and_sign(ctx, status, error_word);
    internClearStepUpAuthState(ctx);
    return;
  }
  if (!h.cb.pfnFetchTransactionIdFailure) return;
  core_ctx_assert_unlocked();
  h.cb.pfnFetchTransactionIdFailure(h.host, h.user(), static_cast<e_core_challenge_op_t>(op_mode),
                                    c(transaction, has("idv_audit_transaction_id")), c(use_case, has("orchestration_use_case")),
                                    c(reason, has("reason")), c(for_user, has("for_user_id")),
                                    c(additional, has("additional_info")), status, success ? 0 : error_word);
}

// ---- recording a transaction ----------------------------------------------------------------------

int RecordTransactionIDForUsecase(core_ctx_t* ctx, const char* record_info) {
  core_log(CORE_LOG_REQRESP, "RecordTransactionIDForUsecase api(%d) invoked with following parameters - core context - %p",
           kApiRecord, static_cast<void*>(ctx));
  // Checked ahead of everything else, and by returning directly, because the end of this function
  // reads the context's state.
  if (!ctx) return pl_core_word(kApiRecord, 0, PL_ERR_NO_CONTEXT);
  int word = 0;
  const int admitted = pl_admit(ctx, true);
  if (admitted != 0) {
    word = pl_core_word(kApiRecord, 0, admitted);
  } else if (!record_info || !*record_info) {
    word = pl_core_word(kApiRecord, 0, PL_ERR_ARGS);
  } else {
    pl_json_t doc(identity_body(ctx));
    if (!doc.doc) {
      word = pl_core_word(kApiRecord, 0, PL_ERR_JSON_OBJECT);
    } else {
      // Information that is not JSON goes out as null.
      json_object_object_add(doc.doc, "idv_audit_info", json_tokener_parse(record_info));
      // As with a fetch, zero means only that the task was queued.
      word = pl_queue_body_task(ctx, &intern_handle_record_transaction_id_request_for_usecase, kApiRecord,
                                chlng::spaced_text(doc.doc), 0, 0);
    }
  }
  // During the login every refusal above, even an empty record_info, restarts the login with the
  // error word and returns 0, so the caller hears of it through the new challenge. The same
  // refusal while logged in is the return value.
  if (word != 0 && pl_state(ctx) == CORE_CTX_STATE_PRIMARY) {
    restart_login(ctx, word, false, 0, nullptr);
    return 0;
  }
  return word;
}

int intern_handle_record_transaction_id_request_for_usecase(core_ctx_t* ctx, void* arg) {
  std::string body;
  {
    // Only the copy of the body outlives this block; the task is finished with before the request
    // is sent.
    pl_task_t task;
    if (const int rc = pl_take_task(ctx, arg, &task)) return rc;
    body = task.body();
  }
  int operation = 0;
  int rc = body.empty() ? PL_ERR_NO_MEMORY : 0;
  if (rc == 0) {
    pl_request_t request;
    request.api = kApiRecord;
    request.path = "/recordIDVRegulaTransaction.htm";
    request.body = body;
    request.reply_handler = handle_record_transaction_id_resp_cb;
    request.cleanup_handler = handle_record_transaction_id_cleanup_cb;
    // Kept with the request so that the handlers can give the host its own audit information back
    // if the reply carries none.
    request.attached = body.c_str();
    rc = pl_send(ctx, request, &operation);
  }
  if (rc == 0) return 0;
  const int word = pl_core_word(kApiRecord, operation, rc);
  // The state is read now, not taken from the time of the call, since it may have changed while
  // the task waited. A logged-in user's host gets the error by callback, a login is restarted, and
  // in other states nobody is told.
  const int state = pl_state(ctx);
  if (state == CORE_CTX_STATE_SECONDARY) {
    report_record(ctx, nullptr, nullptr, word);
  } else if (state == CORE_CTX_STATE_PRIMARY) {
    restart_login(ctx, word, false, 0, nullptr);
  }
  return rc;
}

int handle_record_transaction_id_resp_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  if (!pl_read_reply(channel, record, core_engine_body_t::json, &reply)) return reply.result;
  core_ctx_t* ctx = record->ctx;
  const core_engine_request_t* data = core_engine_request_of(record);
  const std::string sent = data && data->attached_text ? data->attached_text : "";
  const int word = reply.word;
  // With a nonzero word the reply's members are not read, and the code stays 0.
  const int status_code = word == 0 ? chlng::int_of(reply.doc, "status_code") : 0;
  std::string message;
  const bool has_message = word == 0 && core_engine_text_member(reply.doc, "status_message", &message);
  std::string audit;
  bool has_audit = word == 0 && audit_info_of(reply.doc, &audit);
  // The reply's audit information wins; the request's own is the fallback, also when the reply
  // failed.
  if (!has_audit) has_audit = audit_info_of_text(sent.c_str(), &audit);
  const int rc = pl_end_reply(channel, &record, reply);
  core_request_status_t status = {status_code, has_message ? &message[0] : nullptr};
  const int state = pl_state(ctx);
  // While logged in, each outcome goes to the host's callback. During the login only word 0 with
  // status code 100 does; anything else restarts the login. A reply with word 0 and status code
  // 104 thus restarts it with error 0 and carries 104 and its message along, whereas a nonzero
  // word restarts it without a status.
  if (state == CORE_CTX_STATE_SECONDARY ||
      (state == CORE_CTX_STATE_PRIMARY && word == 0 && status_code == 100)) {
    report_record(ctx, has_audit ? audit.c_str() : nullptr, word == 0 ? &status : nullptr, word);
  } else if (state == CORE_CTX_STATE_PRIMARY) {
    restart_login(ctx, word, word == 0, status_code, has_message ? message.c_str() : nullptr);
  }
  return rc;
}

int handle_record_transaction_id_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  core_ctx_t* ctx = record->ctx;
  const core_engine_request_t* data = core_engine_request_of(record);
  // Copied before the record is freed on the next line, as the attached text is reached through
  // the record.
  const std::string sent = data && data->attached_text ? data->attached_text : "";
  core_engine_request_free(&record);
  if (ctx) core_log(CORE_LOG_DEBUG, "Record transaction ID cleanup called");
  int word = 0;
  if (!pl_cleanup_failure(ctx, channel, error, kApiRecord, PL_OP_CLEANUP, &word)) return 0;
  const int state = pl_state(ctx);
  if (state == CORE_CTX_STATE_SECONDARY) {
    std::string audit;
    // No reply exists at this point, so the audit information can come only from the body that was
    // sent, and the host gets a null status.
    const bool has_audit = audit_info_of_text(sent.c_str(), &audit);
    report_record(ctx, has_audit ? audit.c_str() : nullptr, nullptr, word);
  } else {
    restart_login(ctx, word, false, 0, nullptr);
  }
  return 0;
}

// The post-login check: a request to "/postLoginAuthentication.htm" with which the gateway
// confirms who the logged-in user is before an operation goes on ("check_if_password_present",
// "verify_password", "set_Password", "verify_lda"), and the continuation of that operation by the
// reply: a notification answer (api 49), the password update (75), the device-authentication
// management (78), the biometric opt-in and opt-out (86) and authenticate-and-sign (101).
//
// Each request carries a copy of its own body, so that the reply handler can read what the caller
// put into it (the sealed new password, the cached status, the auth level, the reason). A request
// that cannot be sent, a channel that fails and a reply that cannot be read all reach the
// operation that asked through one failure dispatch.
#include <json-c/json.h>
#include <openssl/crypto.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/local_device_auth.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/request_log.h"
#include "core/context/session_records.h"
#include "base/pellar/core_log.h"
#include "core/postlogin/postlogin.h"
#include "core/postlogin/postlogin_common.h"
#include "core/postlogin/postlogin_state.h"
#include "core/postlogin/stepup_internal.h"

using namespace postlogin;

namespace {

// Runs the gateway's check of the logged-in user and resumes the operation that asked for it. A
// caller's use case, reason and payload are merged with the context's identifiers into one body,
// queued, and sent by postlogin_requestor on the loop thread. The reply handler copies what it
// needs from the reply and from the request's own body, gives the channel back, and then picks a
// continuation by API id. A continuation prompts for a password, starts the next step or reports
// the result, and some statuses also queue a log-off. Engine and step-up state is shared through
// the context, read and changed in short lock scopes that end before the host is called.
constexpr const char* kPath = "/postLoginAuthentication.htm";
constexpr const char* kPresenceCheck = "check_if_password_present";
// Compared exactly, including case, with the reason in the request's own body. Together with
// status 156 it turns a refusal into a log-off for signing and for notification answers.
constexpr const char* kFallbackReason = "CORE_STEPUP_AUTH_FALLBACK_CHK_FROM_LDA";
constexpr int kApiNotification = CORE_API_UPDATE_NOTIFICATION;
constexpr int kApiPasswordUpdate = CORE_API_UPDATE_PASSWORD;
constexpr int kApiDeviceAuth = CORE_API_MANAGE_DEVICE_AUTH_MODES;
constexpr int kApiBioOptInOut = CORE_API_UPDATE_IDV_BIOMETRIC;
constexpr int kApiAuthAndSign = CORE_API_AUTHENTICATE_USER_AND_SIGN_DATA;

// kLogoffFallback is no error code: a continuation returns it in place of the gateway's status so
// that the log-off rule in the reply handler recognises the case.
enum {
  kErrCredentialNotStored = 479,
  kErrSignRefused = 421,
  kErrStepUpImpossible = 489,
  kErrNoPasswordFallback = 807,
  kLogoffFallback = 22192,
};

// What the reply said, and what the request had asked.
struct reply_t {
  // The has_ flags tell a missing member from an empty one, so the host can get NULL for a message
  // the gateway did not send.
  int status = 0;
  std::string message;
  bool has_message = false;
  std::string result;
  std::string use_case;
  int attempts_left = -1;
  bool presence = false;  // P: the reply's use case is the password-presence check
  // from the request
  std::string new_password;
  bool has_new_password = false;
  // 100 stands for "nothing cached": the password update looks at the cached status only when it
  // differs from this.
  int cached_status = 100;
  std::string cached_message;
  bool has_cached_message = false;
  std::string reason;
  int auth_level = 0;
  // Wipes the password on every way out of the reply handler, early returns included.
  ~reply_t() { pl_wipe(&new_password); }
  const char* msg() const { return has_message ? message.c_str() : nullptr; }
  // The status points into this object's message, so it must not be used after the reply_t is gone
  // or its message has changed.
  core_request_status_t request_status() { return {status, has_message ? &message[0] : nullptr}; }
};

void read_request_body(const char* body, reply_t* r) {
  // A missing or unparsable body is no error: the defaults of reply_t stay in force.
  pl_json_t doc(body ? json_tokener_parse(body) : nullptr);
  if (!doc.doc) return;
  // cached_error wins when both are present: with cached_error 102 and cached_status_code 110 the
  // cached status becomes 102.
  if (chlng::member(doc.doc, "cached_error")) {
    r->cached_status = chlng::int_of(doc.doc, "cached_error");
  } else if (chlng::member(doc.doc, "cached_status_code")) {
    r->cached_status = chlng::int_of(doc.doc, "cached_status_code");
  }
  if (const char* m = chlng::text_of(doc.doc, "cached_status_message")) {
    r->cached_message = m;
    r->has_cached_message = true;
  }
  if (const char* p = chlng::text_of(doc.doc, "new_password")) {
    r->new_password = p;
    r->has_new_password = true;
  }
  if (const char* reason = chlng::text_of(doc.doc, "reason")) r->reason = reason;
  r->auth_level = chlng::int_of(doc.doc, "auth_level");
}

void report_update(core_ctx_t* ctx, core_request_status_t* status, int error) {
  // The callback table is a copy taken under the lock, so the host is called without the lock and
  // may call back into the library.
  const pl_host_t h = pl_host_of(ctx);
  if (h.cb.pfnUpdateCredsResponse) h.cb.pfnUpdateCredsResponse(h.host, h.user(), "Password", status, error);
}

void report_bio_opt(core_ctx_t* ctx, int op_mode, core_request_status_t* status, int error) {
  const pl_host_t h = pl_host_of(ctx);
  if (h.cb.pfnIdvBioOptinOptoutStatus) {
    h.cb.pfnIdvBioOptinOptoutStatus(h.host, h.user(), nullptr, static_cast<e_core_challenge_op_t>(op_mode), status,
                                    error);
  }
}

// Ends a device-authentication management: the host hears of it and the management is idle again.
void end_device_auth_management(core_ctx_t* ctx, core_request_status_t* status, int error) {
  int op_mode = CORE_LDA_OP_IDLE, kind = 0;
  {
    core_ctx_lock_t guard(ctx);
    op_mode = ctx->engine->lda_mgmt_op_mode;
    kind = ctx->engine->lda_mgmt_type;
    // Read and reset in one lock scope, so the management is already idle when the host hears of
    // its end and can start a new one from the callback.
    ctx->engine->lda_mgmt_op_mode = CORE_LDA_OP_IDLE;
    ctx->engine->lda_mgmt_type = 0;
  }
  lda_report_management(ctx, op_mode, kind, status, error);
}

bool lda_capable(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  // Both conditions are needed, and the flag test looks at a single bit: auth_flags 6 passes, 5
  // does not.
  return ctx->chlng_auth_type == CORE_CHLNG_AUTH_PASSWORDLESS && (ctx->auth_flags & 0x2) != 0;
}

int stepup_level(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  // Level 0 means that no step-up record exists.
  return core_postlogin_state(ctx)->stepup_auth ? core_postlogin_state(ctx)->stepup_auth->auth_level : 0;
}

int notification_level(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return core_postlogin_state(ctx)->notification_stepup_level;
}

// Hands the notification answer on with the error word and, where given, the reply's status.
void continue_notification(core_ctx_t* ctx, int word, const reply_t* r) {
  core_task_record_t* record = core_new_task_record(kApiNotification, nullptr);
  if (!record) {
    core_log(CORE_LOG_WARN, "notification answer not continued: out of memory");
    return;
  }
  record->error = word;
  // Without a reply the status stays NULL and the error word alone tells the outcome.
  if (r) record->status = core_new_task_status(ctx, r->status, r->msg());
  update_notification_post_stepup_auth(ctx, record);
}

// ---- the failure dispatch --------------------------------------------------------------------------

// A check that failed before a reply could be read. from_cleanup: the request had been sent (the
// management's own operation and kind are reported then).
void dispatch_failure(core_ctx_t* ctx, int api, int op_mode, int word, bool from_cleanup) {
  // Once the session is no longer logged in, a late failure is dropped and the host is not called.
  if (!pl_logged_in(ctx)) return;
  switch (api) {
    case kApiNotification:
      continue_notification(ctx, word, nullptr);
      return;
    case kApiPasswordUpdate:
      if (op_mode == CORE_CHLNG_OP_EXPIRED_UPDATE) {
        // The expired password still has to change: the prompt comes again with the failure.
        {
          core_ctx_lock_t guard(ctx);
          // Set before the prompt is raised, so the flag is in place by the time the host can
          // answer.
          if (ctx->engine->deferred_status_code == 118) ctx->engine->forced_logoff_state = 1;
        }
        stepup::raise_password(ctx, op_mode, 0, stepup::kKeepStatus, nullptr, word, false);
      } else {
        report_update(ctx, nullptr, word);
      }
      return;
    case kApiDeviceAuth: {
      bool in_login = false;
      {
        core_ctx_lock_t guard(ctx);
        in_login = ctx->engine->lda_registration_in_login != 0;
      }
      // During login a failed check does not hold the user up: the logged-in response is sent and
      // the error word is not reported.
      if (in_login) {
        intern_send_userloggedin_response(ctx);
        if (from_cleanup) {
          core_ctx_lock_t guard(ctx);
          ctx->engine->lda_mgmt_op_mode = CORE_LDA_OP_IDLE;
          ctx->engine->lda_mgmt_type = 0;
        }
      } else if (from_cleanup) {
        // The request had gone out, so the management is under way and has to be reset as well as
        // reported.
        end_device_auth_management(ctx, nullptr, word);
      } else {
        lda_report_management(ctx, CORE_LDA_OP_ENABLE, CORE_LDA_DEVICE, nullptr, word);
      }
      return;
    }
    case kApiBioOptInOut:
      report_bio_opt(ctx, op_mode, nullptr, word);
      return;
    case kApiAuthAndSign:
      // Report first, then drop the step-up record, so the record still exists while the host is
      // told.
      stepup::report_auth_and_sign(ctx, nullptr, word);
      internClearStepUpAuthState(ctx);
      return;
    default:
      core_log(CORE_LOG_WARN, "Invalid api received in PLA cleanup_cb: api-%d, opmode-%d", api, op_mode);
      return;
  }
}

// ---- the continuation by API --------------------------------------------------------------------------

void continue_password_update(core_ctx_t* ctx, int op_mode, reply_t& r, int word) {
  core_request_status_t status = r.request_status();
  // A reply to anything but the presence check is the verdict on the password itself. The presence
  // check, handled further down, only decides how the host is prompted.
  if (!r.presence) {
    // Status 110 counts as success only while an expired password is being replaced: 110 with
    // result "TRUE" passes in that mode, while in any other mode it falls to the switch below and
    // is reported.
    const bool accepted = word == 0 &&
                          (r.status == 100 || (r.status == 110 && op_mode == CORE_CHLNG_OP_EXPIRED_UPDATE)) &&
                          strcasecmp(r.result.c_str(), "true") == 0;
    if (accepted) {
      // Storing the new credential is the last step here. It is taken from the request's own body,
      // and a body without it counts as a failed store.
      const int rc = r.has_new_password ? core_update_auth_cred(ctx, 3, r.new_password.c_str(), nullptr,
                                                                CORE_LDA_PASSWORD, 0, kApiPasswordUpdate)
                                        : kErrCredentialNotStored;
      // Only a failure is reported at this point, and with 479 in the word whatever rc was.
      if (rc != 0) report_update(ctx, &status, pl_core_word(kApiPasswordUpdate, PL_OP_REPLY, kErrCredentialNotStored));
      return;
    }
    switch (r.status) {
      // Prompting again would be pointless for these: the reply handler queues a log-off for them,
      // for 110 outside the expired-password update.
      case 110: case 127: case 141: case 153: case 166:
        report_update(ctx, &status, word);
        return;
      default:
        // Other statuses leave the user another try, with the gateway's message and the attempts
        // left.
        stepup::raise_password(ctx, op_mode, r.attempts_left, r.status, r.msg(), word, false);
        return;
    }
  }
  if (r.status != 100 || word != 0) {
    report_update(ctx, &status, word);
    return;
  }
  int deferred = 0;
  std::string deferred_message;
  bool has_deferred_message = false;
  {
    // Copied out under the lock because the prompt below is raised without it.
    core_ctx_lock_t guard(ctx);
    deferred = ctx->engine->deferred_status_code;
    has_deferred_message = core_copy_text(ctx->engine->deferred_status_message, &deferred_message);
    // The host is asked for a new password because the old one expired: giving up ends the session.
    if (deferred == 118) ctx->engine->forced_logoff_state = 1;
  }
  // A cached failure outranks the deferred expiry, which outranks the plain prompt: with cached
  // status 102 and a message, the prompt shows 102 even if 118 is deferred. A cached status
  // without a message is ignored.
  if (r.cached_status != 100 && r.has_cached_message) {
    stepup::raise_password(ctx, op_mode, r.attempts_left, r.cached_status, r.cached_message.c_str(), 0, false);
  } else if (deferred == 118) {
    stepup::raise_password(ctx, op_mode, r.attempts_left, 118, has_deferred_message ? deferred_message.c_str() : nullptr,
                           0, false);
  } else {
    stepup::raise_password(ctx, op_mode, r.attempts_left, stepup::kKeepStatus, nullptr, 0, false);
  }
}

// Sorts the reply three ways: a check made during login finishes the login, a verified password
// goes on with the management or with a second step-up, and a presence reply chooses the password
// prompt.
void continue_device_auth(core_ctx_t* ctx, int op_mode, reply_t& r, int word) {
  core_request_status_t status = r.request_status();
  bool in_login = false;
  int level = 0;
  std::string authenticator;
  bool has_authenticator = false;
  {
    // The three values are read in one lock scope so that they belong to the same moment.
    core_ctx_lock_t guard(ctx);
    in_login = ctx->engine->lda_registration_in_login != 0;
    level = ctx->manage_lda_auth_level;
    has_authenticator = core_copy_text(ctx->manage_lda_authenticator, &authenticator);
  }
  // These statuses end the management without another prompt. The log-off rule in the reply
  // handler leaves this API out, so they do not log the user off from here.
  const bool fatal_status =
      r.status == 110 || r.status == 127 || r.status == 141 || r.status == 153 || r.status == 166;
  if (!r.presence) {
    if (in_login) {
      // The registration of the login's device authenticator: the login completes either way.
      if (r.status == 100 && word == 0) {
        {
          core_ctx_lock_t guard(ctx);
          ctx->authenticated_with_type = CORE_LDA_DEVICE;
        }
        // Called after the lock scope has closed and with the new type already set on the context.
        save_configured_auth_for_user(ctx);
      }
      intern_send_userloggedin_response(ctx);
      core_ctx_lock_t guard(ctx);
      // Made idle only after the login response has gone out. The lock is taken after that call,
      // not held across it.
      ctx->engine->lda_mgmt_type = 0;
      ctx->engine->lda_mgmt_op_mode = CORE_LDA_OP_IDLE;
      return;
    }
    if (r.status != 100 || word != 0) {
      if (fatal_status) {
        end_device_auth_management(ctx, &status, word);
      } else {
        stepup::raise_password(ctx, op_mode, r.attempts_left, r.status, r.msg(), word, false);
      }
      return;
    }
    // Level 0 or 1 goes straight to the management. From level 2 on, another step-up is queued
    // first.
    if (level < 2) {
      intern_process_manage_lda_auth_request(ctx, op_mode, r.attempts_left);
      return;
    }
    // A second step-up at the configured level (the server biometric at level 4).
    const char* named = level == CORE_AUTH_LEVEL_4 && has_authenticator ? authenticator.c_str() : nullptr;
    // The new record copies the authenticator name, so passing a pointer into the local string is
    // fine. The level travels as the record's parameter.
    const int queued = pl_queue_body_task(ctx, &intern_handle_notf_stepup_auth, kApiDeviceAuth, named,
                                          CORE_CHLNG_OP_LDA_MANAGEMENT, level);
    // A task that was not queued will never report, so the management has to be ended here.
    if (queued != 0) end_device_auth_management(ctx, nullptr, queued);
    return;
  }
  // Status 156 means there is no password yet, so the user is asked to add one. Status 100 means
  // one exists and is asked for in the extended management mode.
  if (word == 0 && r.status == 156) {
    stepup::raise_password(ctx, CORE_CHLNG_OP_ADD_PASSWORD, r.attempts_left, stepup::kKeepStatus, nullptr, 0, false);
  } else if (word == 0 && r.status == 100) {
    stepup::raise_password(ctx, CORE_CHLNG_OP_LDA_MANAGEMENT_EX, r.attempts_left, stepup::kKeepStatus, nullptr, 0,
                           false);
  } else {
    end_device_auth_management(ctx, &status, word);
  }
}

void continue_bio_opt(core_ctx_t* ctx, int op_mode, reply_t& r, int word) {
  core_request_status_t status = r.request_status();
  // Status 102 skips this block even on a password check, so a wrong password leads to another
  // prompt below and not to a final report.
  if (r.status != 102 && !r.presence) {
    if (r.status == 100 && word == 0) {
      int operation = 0;
      // The password was accepted: the template check carries the operation on. Only its failure
      // is reported here, with the operation it filled in.
      const int rc = intern_check_user_bio_template(
          ctx, kApiBioOptInOut, op_mode, op_mode == CORE_CHLNG_OP_IDV_BIO_OPT_IN ? "IDV_OPT_IN" : "IDV_OPT_OUT", 0,
          &operation);
      if (rc != 0) report_bio_opt(ctx, op_mode, &status, pl_core_word(kApiBioOptInOut, operation, rc));
      return;
    }
    report_bio_opt(ctx, op_mode, &status, word);
    return;
  }
  if (word == 0 && (r.status == 100 || r.status == 102)) {
    // The last argument is true only when the level asked for is not 3 and the context can use the
    // local authenticator.
    stepup::raise_password(ctx, op_mode, r.attempts_left, r.status, r.msg(), 0,
                           r.auth_level != CORE_AUTH_LEVEL_3 && lda_capable(ctx));
    return;
  }
  report_bio_opt(ctx, op_mode, &status, word);
}

// Returns the status the log-off rule reads.
int continue_auth_and_sign(core_ctx_t* ctx, reply_t& r, int layer, int word) {
  core_request_status_t status = r.request_status();
  // Tested before the general failure branch, which would report 156 to the host as an ordinary
  // status and miss the fallback case.
  if (r.status == 156) {
    if (r.reason == kFallbackReason) return kLogoffFallback;  // nothing to fall back to: the user goes
    stepup::report_auth_and_sign(ctx, &status, pl_word(layer, kApiAuthAndSign, PL_OP_REPLY, kErrSignRefused));
    internClearStepUpAuthState(ctx);
    return r.status;
  }
  if (r.status == 102) {
    // The level comes from the stored step-up record here, while the first prompt after a presence
    // check takes it from the request's body.
    stepup::raise_password(ctx, CORE_CHLNG_OP_STEPUP_SIGN, r.attempts_left, r.status, r.msg(), word,
                           stepup_level(ctx) != CORE_AUTH_LEVEL_3 && lda_capable(ctx));
    return r.status;
  }
  if (r.status != 100 || word != 0) {
    // The host gets either the gateway's status or an error word: the status is passed only when
    // word is 0.
    stepup::report_auth_and_sign(ctx, word == 0 ? &status : nullptr, word);
    internClearStepUpAuthState(ctx);
    return r.status;
  }
  // The password was verified, so the signing request follows as its own task. The step-up record
  // is kept for it and dropped only if queueing fails.
  if (!r.presence) {
    const int queued = pl_queue_body_task(ctx, &intern_handle_signing_request, kApiAuthAndSign, nullptr,
                                          CORE_CHLNG_OP_STEPUP_SIGN, 0);
    if (queued != 0) {
      stepup::report_auth_and_sign(ctx, nullptr, queued);
      internClearStepUpAuthState(ctx);
    }
    return r.status;
  }
  stepup::raise_password(ctx, CORE_CHLNG_OP_STEPUP_SIGN, r.attempts_left, stepup::kKeepStatus, nullptr, 0,
                         r.auth_level != CORE_AUTH_LEVEL_3 && lda_capable(ctx));
  return r.status;
}

// Returns the status the log-off rule reads.
int continue_notification_answer(core_ctx_t* ctx, reply_t& r, int layer, int word) {
  // Two cases prompt: status 102 from any check, and a presence check that found a password. A
  // verified password with status 100 falls through to the end and sends the answer on.
  if (r.status == 102 || (r.presence && r.status == 100 && word == 0)) {
    stepup::raise_password(ctx, CORE_CHLNG_OP_NOTIFICATION_AUTH, r.attempts_left, r.status, r.msg(), word,
                           notification_level(ctx) != CORE_AUTH_LEVEL_3 && lda_capable(ctx));
    return r.status;
  }
  if (r.presence && r.status == 156) {
    // No password to step up with: the answer is refused, or, after a failed local authenticator,
    // the user goes.
    if (r.reason == kFallbackReason) return kLogoffFallback;
    continue_notification(ctx, pl_word(layer, kApiNotification, PL_OP_REPLY, kErrStepUpImpossible), &r);
    return r.status;
  }
  // Success and refusal both pass here: the status in the task record tells them apart.
  continue_notification(ctx, word, &r);
  return r.status;
}

}  // namespace

// ---- the step-up record -----------------------------------------------------------------------------

void internClearStepUpAuthState(core_ctx_t* ctx) {
  // Safe to call repeatedly: the record is detached under the lock, so a second call finds
  // nothing, and the wiping and freeing need no lock.
  if (!ctx) return;
  core_stepup_auth_t* record = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    record = core_postlogin_state(ctx)->stepup_auth;
    core_postlogin_state(ctx)->stepup_auth = nullptr;
  }
  if (!record) return;
  if (record->payload) {
    // A negative length becomes 0 before the cast: -1 as a size_t would ask for a wipe far past
    // the payload.
    OPENSSL_cleanse(record->payload, static_cast<size_t>(record->payload_len > 0 ? record->payload_len : 0));
    std::free(record->payload);
  }
  std::free(record->reason);
  std::free(record->signature);
  std::free(record);
}

// ---- sending a check ----------------------------------------------------------------------------------

int intern_handle_postlogin_request(core_ctx_t* ctx, const char* use_case, const char* reason,
                                    const char* payload_json, int api, int op_mode, uint16_t* out_operation) {
  // Builds the body and queues the check. Any error returned here has not been reported to the
  // host, so the caller must do it. *out_operation stays 0 unless queueing itself failed.
  if (out_operation) *out_operation = 0;
  if (!ctx) return PL_ERR_NO_CONTEXT;
  // Never the payload: it carries passwords.
  core_log(CORE_LOG_DEBUG, "Post login request: use case - %s, reason - %s, api - %d, mode - %d",
           use_case ? use_case : "NULL", reason ? reason : "NULL", api, op_mode);
  char* user_uuid = nullptr;
  getUserUUID(ctx, &user_uuid);
  pl_json_t doc(json_object_new_object());
  if (!doc.doc) {
    std::free(user_uuid);
    return PL_ERR_JSON_OBJECT;
  }
  {
    // The lock covers the context's strings and its session while json-c copies them into the
    // document.
    core_ctx_lock_t guard(ctx);
    pl_add_text(doc.doc, "user_id", ctx->user_id);
    pl_add_text(doc.doc, "user_uuid", user_uuid);
    pl_add_text(doc.doc, "device_id", ctx->device_id);
    pl_add_text(doc.doc, "app_id", ctx->app_id);
    pl_add_text(doc.doc, "app_uuid", ctx->app_uuid);
    const core_session_t* session = core_ctx_current_session(ctx);
    if (session) pl_add_text(doc.doc, "session_id", session->ticket.ssnid);
  }
  std::free(user_uuid);
  pl_add_text(doc.doc, "timestamp", pl_utc_time().c_str());
  pl_add_text(doc.doc, "version", coreGetSdkVersion());
  pl_add_text(doc.doc, "use_case", use_case);
  pl_add_text(doc.doc, "reason", reason);
  pl_json_t payload(payload_json ? json_tokener_parse(payload_json) : nullptr);
  // A payload that does not parse or is not an object is left out, and the check is sent without
  // it.
  if (payload.doc && json_object_is_type(payload.doc, json_type_object)) {
    json_object_object_foreach(payload.doc, key, value) {
      // The extra reference is needed because both the payload holder and the document release the
      // value. Adding an existing key replaces it, so a payload member such as "reason" overrides
      // the one set above.
      json_object_object_add(doc.doc, key, json_object_get(value));
    }
  }
  core_task_record_t* task = core_new_task_record(api, chlng::spaced_text(doc.doc));
  if (!task) return PL_ERR_NO_MEMORY;
  task->op_mode = op_mode;
  const int rc = pl_queue_task(ctx, &postlogin_requestor, task);
  if (rc != 0) {
    // The queue did not take the record, so it is freed here, which also wipes the body text.
    core_free_task_record(&task);
    if (out_operation) *out_operation = PL_OP_QUEUE;
  }
  return rc;
}

int postlogin_requestor(core_ctx_t* ctx, void* arg) {
  int api = 0, op_mode = 0, operation = 0;
  int rc = 0;
  {
    // This scope frees the record, and so wipes its body, before any failure is reported. That is
    // why api and op_mode are copied out.
    pl_task_t task;
    // Without a context or a record there is no operation to report to, so only the error is
    // returned.
    if (const int taken = pl_take_task(ctx, arg, &task)) return taken;
    api = task->api;
    op_mode = task->op_mode;
    // A record without text means its body could not be produced, which is treated as lack of
    // memory.
    rc = task->text ? 0 : PL_ERR_NO_MEMORY;
    if (rc == 0) {
      pl_request_t request;
      request.api = static_cast<uint16_t>(api);
      request.path = kPath;
      request.body = task->text;
      request.reply_handler = handle_postlogin_authentication_resp_cb;
      request.cleanup_handler = handle_postlogin_authentication_cleanup_cb;
      request.op_mode = op_mode;
      request.attached = task->text;  // the body the reply handler reads back
      rc = pl_send(ctx, request, &operation);
      // Wiped whether or not the send worked. The copy attached to the request stays for the reply
      // handler.
      pl_wipe(&request.body);
    }
  }
  if (rc != 0) {
    core_log(CORE_LOG_DEBUG, "Post login request (api %d) not sent - %d", api, rc);
    // A failed send has reported nothing and no handler will run for it, so this is the only
    // report.
    dispatch_failure(ctx, api, op_mode, pl_core_word(api, operation, rc), false);
  }
  return rc;
}

int handle_postlogin_authentication_resp_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  // Here the record may already be gone or the reply still incomplete, so nothing but the given
  // result may be used.
  if (!pl_read_reply(channel, record, core_engine_body_t::json_strict, &reply)) return reply.result;
  // Context, API and mode are copied out now because ending the reply frees the record.
  core_ctx_t* ctx = record->ctx;
  const int api = record->api_id;
  const core_engine_request_t* data = core_engine_request_of(record);
  const int op_mode = data ? data->op_mode : 0;
  reply_t r;
  read_request_body(data ? data->attached_text : nullptr, &r);
  if (reply.complete && core_log_enabled(CORE_LOG_REQRESP)) {
    const char* desc = vunt_get_channel_desc(channel);
    core_log(CORE_LOG_REQRESP, "(%s) PLA in_buf_response_body(api-%d, opmode-%d) =========== \n%s", desc ? desc : "",
             api, op_mode, reply.has_body ? core_mask_json_text(reply.body.c_str()).c_str() : "");
  }
  if (reply.word != 0) {
    // A reply that cannot be read: the operation that asked hears of it now, once.
    const int rc = pl_end_reply(channel, &record, reply);
    dispatch_failure(ctx, api, op_mode, reply.word, true);
    return rc;
  }
  json_object* doc = reply.doc;
  if (!chlng::member(doc, "status_code")) core_log(CORE_LOG_DEBUG, "PLA in_buf_response_body status code missing.");
  r.status = chlng::int_of(doc, "status_code");
  r.has_message = core_engine_text_member(doc, "message", &r.message);
  core_engine_text_member(doc, "result", &r.result);
  core_engine_text_member(doc, "use_case", &r.use_case);
  // A missing counter becomes -1, which keeps it apart from a real 0.
  r.attempts_left = core_engine_int_member(doc, "attempts_left", -1);
  r.presence = strcasecmp(r.use_case.c_str(), kPresenceCheck) == 0;
  // Everything needed is in r by now. After this call neither the record nor its attached body may
  // be read.
  const int rc = pl_end_reply(channel, &record, reply);
  // The session may have ended while the reply was on its way, and then nothing is continued.
  if (!pl_logged_in(ctx)) return rc;

  const int layer = CORE_ERR_LAYER_CORE;
  const int word = 0;  // a reply that was read carries the gateway's status, not an error
  // Starts as the gateway's status. Only the notification and signing continuations may replace
  // it, with kLogoffFallback.
  int s = r.status;
  switch (api) {
    case kApiNotification:
      s = continue_notification_answer(ctx, r, layer, word);
      break;
    case kApiPasswordUpdate:
      continue_password_update(ctx, op_mode, r, word);
      break;
    case kApiDeviceAuth:
      continue_device_auth(ctx, op_mode, r, word);
      break;
    case kApiBioOptInOut:
      continue_bio_opt(ctx, op_mode, r, word);
      break;
    case kApiAuthAndSign:
      s = continue_auth_and_sign(ctx, r, layer, word);
      break;
    default:
      core_log(CORE_LOG_DEBUG, "No continuation of the post login check for api (%d), mode (%d)", api, op_mode);
      break;
  }
  // Status 110 spares the expired-password update, where it can accompany an accepted password. In
  // any other mode it logs the user off.
  const bool logoff = s == 127 || s == 141 || s == 153 || s == 166 || s == kLogoffFallback ||
                      (s == 110 && op_mode != CORE_CHLNG_OP_EXPIRED_UPDATE);
  if (api != kApiDeviceAuth && logoff) {
    if (s == kLogoffFallback) {
      core_ctx_lock_t guard(ctx);
      // Stored before the log-off is queued, so the queued task finds the reason already set.
      ctx->engine->forced_logoff_error = kErrNoPasswordFallback;
    }
    // Queued instead of run directly, so the session is not torn down inside its own channel's
    // reply handler.
    if (queue_req_onto_vunt_channel(&intern_do_logoff_async, ctx, nullptr) != 0) {
      core_log(CORE_LOG_WARN, "log-off could not be queued");
    }
  }
  return rc;
}

int handle_postlogin_authentication_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  // The needed values are read first, because the record is freed before the failure is worked out
  // and reported.
  core_ctx_t* ctx = record->ctx;
  const int api = record->api_id;
  const core_engine_request_t* data = core_engine_request_of(record);
  const int op_mode = data ? data->op_mode : 0;
  core_engine_request_free(&record);
  if (!ctx) return PL_ERR_NO_CONTEXT;
  core_log(CORE_LOG_DEBUG, "Post login authentication cleanup called");
  int word = 0;
  // Returns 0 when nothing is to be reported, for instance when the timed-out session's end has
  // already run.
  if (!pl_cleanup_failure(ctx, channel, error, api, PL_OP_CLEANUP, &word)) return 0;
  dispatch_failure(ctx, api, op_mode, word, true);
  return 0;
}

// ---- device-authentication management after a successful check --------------------------------------

int intern_process_manage_lda_auth_request(core_ctx_t* ctx, int op_mode, int attempts_left) {
  if (!ctx) return PL_ERR_NO_CONTEXT;
  int mgmt_op_mode = CORE_LDA_OP_IDLE, configured = 0;
  {
    core_ctx_lock_t guard(ctx);
    // Checked in the same lock scope as the two fields below, so the state and the management mode
    // fit together.
    if (ctx->core_state != CORE_CTX_STATE_SECONDARY) return PL_ERR_STATE;
    mgmt_op_mode = ctx->engine->lda_mgmt_op_mode;
    configured = ctx->authenticated_with_type;
  }
  // Enabling needs no further prompt: registration starts at once, and a failure to start ends the
  // management.
  if (mgmt_op_mode == CORE_LDA_OP_ENABLE) {
    const int rc = intern_handle_auto_lda_registration(ctx, CORE_CHLNG_OP_LDA_REGISTER);
    if (rc != 0) end_device_auth_management(ctx, nullptr, pl_core_word(kApiDeviceAuth, 0, rc));
    return rc;
  }
  // With no management pending, or one of another kind, there is nothing to do and the call
  // succeeds.
  if (mgmt_op_mode != CORE_LDA_OP_DISABLE) return 0;
  // This mode is set by the prompts below once the password question is settled, so a check that
  // succeeded in it goes straight to deleting the registration.
  if (op_mode == CORE_CHLNG_OP_LDA_MANAGEMENT_EX) {
    UpdateLDARegistrationWithServer(ctx, LDA_ACTION_DELETE, nullptr, CORE_CHLNG_OP_LDA_MANAGEMENT_EX);
    return 0;
  }
  core_challenge_t* saved = nullptr;
  core_get_saved_auth_chlng(ctx, &saved);
  bool password_mandatory = false;
  if (saved && saved->chlng_info) {
    // The list ends with a NULL entry. Entries lacking a key or a value are skipped.
    for (core_challenge_info_t* const* info = saved->chlng_info; *info; ++info) {
      if ((*info)->key && (*info)->value && strcasecmp((*info)->key, "ACTIVATE_USING_PASS_MANDATORY") == 0 &&
          strcasecmp((*info)->value, "true") == 0) {
        password_mandatory = true;
      }
    }
  }
  core_free_single_challenge(&saved);
  // The password must be verified before the other authenticator is removed. The extended mode
  // makes the next successful check reach the delete step above.
  if (configured != CORE_LDA_PASSWORD && password_mandatory) {
    stepup::raise_password(ctx, CORE_CHLNG_OP_LDA_MANAGEMENT_EX, attempts_left, stepup::kKeepStatus, nullptr, 0,
                           false);
    return 0;
  }
  // After a password was added, the extended mode leads to the delete next. If the password is
  // itself the configured type, the prompt stays in the plain management mode.
  if (op_mode == CORE_CHLNG_OP_ADD_PASSWORD || configured == CORE_LDA_PASSWORD) {
    stepup::raise_password(ctx,
                           op_mode == CORE_CHLNG_OP_ADD_PASSWORD ? CORE_CHLNG_OP_LDA_MANAGEMENT_EX
                                                                 : CORE_CHLNG_OP_LDA_MANAGEMENT,
                           attempts_left, stepup::kKeepStatus, nullptr, 0, false);
    return 0;
  }
  uint16_t operation = 0;
  // Otherwise it is not known whether the user has a password, so the gateway is asked first. Its
  // reply returns to continue_device_auth, where 156 leads to adding one and 100 to asking for it.
  const int rc = intern_handle_postlogin_request(ctx, kPresenceCheck, "DISABLE_DEVICE_AUTH",
                                                 R"({ "authenticated_with": "USER_PSWD" })", kApiDeviceAuth,
                                                 CORE_CHLNG_OP_LDA_MANAGEMENT, &operation);
  // The request was not queued and nothing was reported, so the management is ended here with the
  // operation that failed.
  if (rc != 0) end_device_auth_management(ctx, nullptr, pl_core_word(kApiDeviceAuth, operation, rc));
  return rc;
}

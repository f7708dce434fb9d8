// Data signing with the user's own signing key: the core signs the bytes locally (RSA SHA-256)
// and sends signature, public key and step-up context to "/SignDataRequest.htm", which records it
// and answers with a signature id. SignData (api 100) signs at once; AuthenticateUserAndSignData
// (api 101) first makes the user authenticate again, and signs after that step-up.
//
// The bytes, reason and signature of a request travel with the request itself (its handler
// context), so a plain SignData verifies the gateway's reply against what it signed, just as an
// authenticate-and-sign does. The signing payload never reaches a log: only its length does.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/crypto/crypto_ec.h"
#include "base/crypto/crypto_rsa.h"
#include "base/pellar/core_log.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/credential_setters.h"
#include "core/context/core_context.h"
#include "core/postlogin/data_signing.h"
#include "core/postlogin/notifications.h"
#include "core/postlogin/postlogin_common.h"
#include "core/postlogin/postlogin_state.h"
#include "core/postlogin/stepup_internal.h"

using namespace postlogin;

namespace {

constexpr int kApiSign = CORE_API_SIGN_DATA;
constexpr int kApiAuthAndSign = CORE_API_AUTHENTICATE_USER_AND_SIGN_DATA;
constexpr const char* kPath = "/SignDataRequest.htm";
constexpr const char* kResentMark = "resent";  // never sent: the request JSON is built member by member

enum {
  kErrNotSupported = 301,
  kErrPending = 436,
  kErrLevel = 489,
  kErrSwitchedOff = 497,
  // This and kErrUnknownSignature are the ends of an inclusive range of gateway statuses, 3568 to
  // 3570, which make the reply handler replace the key.
  kErrMissingSignature = 3568,
  kErrUnknownSignature = 3570,
  kOpSigning = 138,
  kOpReset = 139,
  kStateNotSupported = 1,
};

// What one signing request keeps for its handlers: the bytes it signed and how to report.
struct sign_issue_t {
  int api = kApiSign;
  std::string data;        // the raw bytes signed (wiped)
  std::string payload_b64; // "signing_payload" as the caller's JSON had it
  // Empty also stands for no reason given; or_null turns it back into a null pointer for the host.
  std::string reason;
  std::string signature;   // Base64
  bool resent = false;     // already sent again after a refused key
  // Each copy wipes its own texts, which matters because the signing task makes a second copy on
  // the heap for the reply.
  ~sign_issue_t() {
    pl_wipe(&data);
    pl_wipe(&payload_b64);
  }
};

std::string text_or_empty(const char* text) { return text ? text : ""; }

// The result points into the given string, so that string must stay alive and unchanged while the
// pointer is used.
const char* or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The sign-data response of a plain SignData.
void report_sign(core_ctx_t* ctx, const char* payload, const char* reason, const char* signature,
                 const char* signature_id, core_request_status_t* status, int word) {
  const pl_host_t h = pl_host_of(ctx);
  // A host without this callback is not told anything.
  if (!h.cb.pfnSignDataResponse) return;
  // The host's code runs in the next call, so the context lock must not be held here.
  core_ctx_assert_unlocked();
  h.cb.pfnSignDataResponse(h.host, payload, reason, signature, signature_id, status, word);
}

// A failure before or without a reply, told on the request's own path.
void report_failure(core_ctx_t* ctx, const sign_issue_t& issue, int word) {
  // The step-up record is cleared after the report; left in place, it would make the next
  // AuthenticateUserAndSignData fail with kErrPending.
  if (issue.api == kApiAuthAndSign) {
    stepup::report_auth_and_sign(ctx, nullptr, word);
    internClearStepUpAuthState(ctx);
    return;
  }
  report_sign(ctx, or_null(issue.payload_b64), or_null(issue.reason), or_null(issue.signature), nullptr, nullptr,
              word);
}

// "STEP_UP_AUTH_CRED_NAME": the step-up's credential; a level-1 step-up that asked for no
// particular one follows the user's configured authenticator (a password user proved himself
// with the password, any other with the device's local authentication).
const char* credential_name(core_ctx_t* ctx, int level, int credential) {
  if (level == CORE_AUTH_LEVEL_1 && credential == CORE_STEPUP_AUTH_NONE) {
    // Takes the context lock itself; build_request calls this after its own guarded block has
    // ended.
    core_ctx_lock_t guard(ctx);
    return ctx->authenticated_with_type == CORE_LDA_PASSWORD ? "Password" : "DeviceLDA";
  }
  return intern_get_step_up_auth_cred_name_from_enum(credential);
}

// The signing JSON of the context's step-up record (an authenticate-and-sign after its step-up).
char* signing_json_of_stepup(core_ctx_t* ctx) {
  std::string data, reason;
  {
    // Bytes and reason are copied out under the lock, because the record can be cleared by another
    // call, such as a reset, as soon as the lock is gone.
    core_ctx_lock_t guard(ctx);
    const core_stepup_auth_t* s = core_postlogin_state(ctx)->stepup_auth;
    // Without a record there is nothing to sign. The signing task then has an empty text and
    // reports an argument error.
    if (!s) return nullptr;
    if (s->payload && s->payload_len > 0) data.assign(reinterpret_cast<const char*>(s->payload), s->payload_len);
    if (s->reason) reason = s->reason;
  }
  char* json = internGetSigningJsonPayload(reinterpret_cast<const unsigned char*>(data.data()),
                                           static_cast<int>(data.size()), reason.empty() ? nullptr : reason.c_str());
  pl_wipe(&data);
  return json;
}

// Signs the issue's bytes and builds the request JSON. 0, or the error (with the key cleared
// when signing failed).
int build_request(core_ctx_t* ctx, const char* key_pem, sign_issue_t* issue, std::string* out_body) {
  // The signature covers the raw bytes, not their Base64 text. The reply handler verifies against
  // the same raw bytes, so the two must stay in step.
  const int rc = intern_sign_to_base64(key_pem, reinterpret_cast<const unsigned char*>(issue->data.data()),
                                       static_cast<int>(issue->data.size()), &issue->signature);
  if (rc != 0) {
    core_log(CORE_LOG_DEBUG, "DSIG: signing failed - %d, clearing the signing key", rc);
    // Clearing the key keeps the next request from running into the same unusable key.
    intern_clear_signing_key(ctx);
    return rc;
  }
  int level = 0, credential = 0;
  std::string user_name;
  bool has_user_name = false;
  {
    core_ctx_lock_t guard(ctx);
    // The record is looked up again under the lock, since it may have been reset since the task
    // began. Without it, level and credential stay 0. With it, the new signature replaces the old
    // one, which is freed first.
    if (issue->api == kApiAuthAndSign && core_postlogin_state(ctx)->stepup_auth) {
      core_stepup_auth_t* s = core_postlogin_state(ctx)->stepup_auth;
      std::free(s->signature);
      s->signature = core_strdup(issue->signature.c_str());
      level = s->auth_level;
      credential = s->authenticator;
    }
    has_user_name = core_copy_text(ctx->primary_user_name, &user_name);
  }
  char* public_pem = nullptr;
  int public_len = 0;
  // The public half is derived from the private key just used, so the pair sent to the gateway
  // always belongs together.
  const int pub_rc = core_extract_public_key(key_pem, &public_pem, &public_len);
  if (pub_rc != 0) {
    std::free(public_pem);
    return pub_rc;
  }
  // Encodes the PEM text as a whole; the reply handler undoes the same step on the gateway's
  // "pub_key".
  const std::string pub_b64 = pl_base64(reinterpret_cast<unsigned char*>(public_pem), static_cast<size_t>(public_len));
  std::free(public_pem);
  char* user_uuid = nullptr;
  getUserUUID(ctx, &user_uuid);
  pl_json_t doc(json_object_new_object());
  if (!doc.doc) {
    // The early return has to release the UUID itself; the normal path frees it once it has been
    // added to the document.
    std::free(user_uuid);
    return PL_ERR_JSON_OBJECT;
  }
  json_object_object_add(doc.doc, "reason", json_object_new_string(issue->reason.c_str()));
  json_object_object_add(doc.doc, "pub_key", json_object_new_string(pub_b64.c_str()));
  json_object_object_add(doc.doc, "signature", json_object_new_string(issue->signature.c_str()));
  // Counts Base64 characters, not signature bytes: a signature of 256 bytes has 344 characters
  // when written without line breaks.
  json_object_object_add(doc.doc, "signature_len", json_object_new_int(static_cast<int>(issue->signature.size())));
  if (has_user_name) json_object_object_add(doc.doc, "user_id", json_object_new_string(user_name.c_str()));
  pl_add_text(doc.doc, "user_uuid", user_uuid);
  std::free(user_uuid);
  json_object_object_add(doc.doc, "STEP_UP_AUTH_LEVEL", json_object_new_int(level));
  json_object_object_add(doc.doc, "STEP_UP_AUTH_CRED_NAME",
                         json_object_new_string(credential_name(ctx, level, credential)));
  *out_body = chlng::spaced_text(doc.doc);
  return 0;
}

// The signing JSON to send again after a refused key, marked so it is sent only once more.
char* resend_json(const sign_issue_t& issue) {
  // The JSON is rebuilt from the raw bytes kept with the request, so a resend does not depend on
  // the step-up record.
  char* json = internGetSigningJsonPayload(reinterpret_cast<const unsigned char*>(issue.data.data()),
                                           static_cast<int>(issue.data.size()), issue.reason.c_str());
  if (!json) return nullptr;
  pl_json_t doc(json_tokener_parse(json));
  // The text contains the payload, so it is wiped and not merely freed.
  chlng::wipe_free(json);
  if (!doc.doc) return nullptr;
  // The signing task reads this mark back into the resent field, which stops the reply handler
  // from replacing the key a second time.
  json_object_object_add(doc.doc, kResentMark, json_object_new_boolean(1));
  return core_strdup(json_object_to_json_string_ext(doc.doc, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
}

// Gives a borrowed pointer; the record keeps the issue until a handler takes it over and sets
// issuer_data to null.
sign_issue_t* issue_of(core_queued_request_t* record) {
  return record ? static_cast<sign_issue_t*>(record->issuer_data) : nullptr;
}

}  // namespace

// ---- the signing JSON ----------------------------------------------------------------------------

char* internGetSigningJsonPayload(const unsigned char* data, int len, const char* reason) {
  // Three bytes "abc" with the reason "pay" become {"signing_payload":"YWJj","reason":"pay"}. Null
  // comes back when there is neither data nor reason, or when the JSON object cannot be created. A
  // reason without data gives "{}". The caller owns the text, which holds the payload and should
  // be wiped when released.
  if ((!data || len < 1) && !reason) return nullptr;
  pl_json_t doc(json_object_new_object());
  if (!doc.doc) {
    core_log(CORE_LOG_WARN, "Failed to create json object signing payload");
    return nullptr;
  }
  std::string b64 = data && len > 0 ? pl_base64(data, static_cast<size_t>(len)) : std::string();
  if (b64.empty()) {
    core_log(CORE_LOG_WARN, "Failed to encode signing payload");
    return core_strdup("{}");
  }
  json_object_object_add(doc.doc, "signing_payload", json_object_new_string(b64.c_str()));
  json_object_object_add(doc.doc, "reason", json_object_new_string(reason ? reason : ""));
  pl_wipe(&b64);
  // Base64 may contain slashes; the flag keeps them as they are instead of writing a backslash
  // before each.
  return core_strdup(json_object_to_json_string_ext(doc.doc, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
}

// ---- public functions -----------------------------------------------------------------------------

int SignData(core_ctx_t* ctx, const unsigned char* data, int len, const char* reason) {
  // Checks the call, packs the bytes into JSON and queues intern_handle_signing_request, which
  // does the signing. A return of 0 therefore means queued; the signature or a later failure
  // arrives through the host's sign-data callback.
  core_log(CORE_LOG_REQRESP,
           "SignData api(%d) invoked with following parameters - core context - %p, data payload length - %d, "
           "reason - %s",
           kApiSign, static_cast<void*>(ctx), len, reason ? reason : "(null)");
  if (!ctx) return pl_core_word(kApiSign, 0, PL_ERR_NO_CONTEXT);
  bool enabled = true;
  {
    core_ctx_lock_t guard(ctx);
    enabled = ctx->data_signing_enabled != 0;
  }
  // The switch is tested before the session state, so a context with signing disabled gives
  // kErrSwitchedOff even when nobody is logged in.
  if (!enabled) return pl_core_word(kApiSign, 0, kErrSwitchedOff);
  if (pl_state(ctx) != CORE_CTX_STATE_SECONDARY) return pl_core_word(kApiSign, 0, PL_ERR_STATE);
  if (!data || len < 1) return pl_core_word(kApiSign, 0, PL_ERR_ARGS);
  char* json = internGetSigningJsonPayload(data, len, reason);
  if (!json) return pl_core_word(kApiSign, 0, PL_ERR_NO_MEMORY);
  const int word = pl_queue_body_task(ctx, &intern_handle_signing_request, kApiSign, json, 0, 0);
  // Wiped whether or not the task was queued, because the JSON holds the payload.
  chlng::wipe_free(json);
  return word;
}

// Parks the bytes, reason and chosen credential in the context's step-up record and queues the
// authentication. The signing task later reads the payload back from that record, so one such
// request can be under way at a time. An error found here is returned directly.
int AuthenticateUserAndSignData(core_ctx_t* ctx, int auth_level, int authenticator, const unsigned char* data,
                                int len, const char* reason) {
  core_log(CORE_LOG_REQRESP,
           "AuthenticateUserAndSignData api(%d) invoked with following parameters - core context - %p, auth level - "
           "%d, authenticator - %d, data payload length - %d, reason - %s",
           kApiAuthAndSign, static_cast<void*>(ctx), auth_level, authenticator, len, reason ? reason : "(null)");
  if (!ctx) return pl_core_word(kApiAuthAndSign, 0, PL_ERR_NO_CONTEXT);
  int error = 0;
  if (pl_state(ctx) != CORE_CTX_STATE_SECONDARY) {
    error = PL_ERR_STATE;
  } else if (!data || len < 1) {
    error = PL_ERR_ARGS;
  } else if (auth_level != CORE_AUTH_LEVEL_1 && auth_level != CORE_AUTH_LEVEL_3 && auth_level != CORE_AUTH_LEVEL_4) {
    error = kErrLevel;
  }
  if (error != 0) return pl_core_word(kApiAuthAndSign, 0, error);
  bool pending = false;
  {
    core_ctx_lock_t guard(ctx);
    // An early look that spares the work below. It does not settle the matter, because the lock is
    // released again; the check made when storing the record does.
    pending = core_postlogin_state(ctx)->stepup_auth != nullptr;
  }
  if (pending) return pl_core_word(kApiAuthAndSign, 0, kErrPending);
  const char* asked = nullptr;
  int credential = CORE_STEPUP_AUTH_NONE;
  // Level and authenticator must fit together. Level 4 takes the server biometric, level 3 the
  // device's local authentication or the password, and level 1 takes CORE_STEPUP_AUTH_NONE because
  // the user's own login method decides. Any other pair gives kErrLevel.
  if (auth_level == CORE_AUTH_LEVEL_4) {
    if (authenticator != CORE_STEPUP_AUTH_IDV_SERVER_BIOMETRIC) error = kErrLevel;
    asked = "IDVServerBiometric";
    credential = CORE_STEPUP_AUTH_IDV_SERVER_BIOMETRIC;
  } else if (auth_level == CORE_AUTH_LEVEL_3) {
    if (authenticator == CORE_STEPUP_AUTH_DEVICE_LDA) {
      asked = "DeviceLDA";
    } else if (authenticator == CORE_STEPUP_AUTH_PASSWORD) {
      asked = "Password";
    } else {
      error = kErrLevel;
    }
    // May hold an unsuitable value for a moment; the error test below returns before it is used.
    credential = authenticator;
  } else {
    if (authenticator != CORE_STEPUP_AUTH_NONE) error = kErrLevel;
    core_ctx_lock_t guard(ctx);
    // Level 1 names the server biometric only for a passwordless user who logged in with it. For
    // others asked stays null and the credential stays CORE_STEPUP_AUTH_NONE, which
    // credential_name later resolves from the login type.
    if (ctx->authenticated_with_type == CORE_LDA_IDV_SERVER_BIOMETRIC &&
        ctx->chlng_auth_type == CORE_CHLNG_AUTH_PASSWORDLESS) {
      asked = "IDVServerBiometric";
      credential = CORE_STEPUP_AUTH_IDV_SERVER_BIOMETRIC;
    }
  }
  if (error != 0) return pl_core_word(kApiAuthAndSign, 0, error);

  // Zeroed memory leaves payload and reason null, so the failure path can free both without
  // knowing which allocation failed.
  auto* s = static_cast<core_stepup_auth_t*>(std::calloc(1, sizeof(core_stepup_auth_t)));
  if (s) s->payload = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(len)));
  if (s && reason) s->reason = core_strdup(reason);
  if (!s || !s->payload || (reason && !s->reason)) {
    if (s) {
      std::free(s->payload);
      std::free(s->reason);
      std::free(s);
    }
    return pl_core_word(kApiAuthAndSign, 0, PL_ERR_NO_MEMORY);
  }
  // The record needs its own copy because signing happens after this call has returned, when the
  // caller may have released the buffer.
  std::memcpy(s->payload, data, static_cast<size_t>(len));
  s->payload_len = len;
  s->auth_level = auth_level;
  s->authenticator = credential;
  s->api = kApiAuthAndSign;
  s->op_mode = CORE_CHLNG_OP_STEPUP_SIGN;
  bool taken = false;
  {
    // Test and store share one hold of the lock. If they were separate, two callers could both
    // find the place empty and the second would overwrite the first one's record.
    core_ctx_lock_t guard(ctx);
    taken = core_postlogin_state(ctx)->stepup_auth != nullptr;
    // From here the context owns the record, and this function does not touch it through s again.
    if (!taken) core_postlogin_state(ctx)->stepup_auth = s;
  }
  if (taken) {
    // Another caller got there first: that one stays.
    OPENSSL_cleanse(s->payload, static_cast<size_t>(len));
    std::free(s->payload);
    std::free(s->reason);
    std::free(s);
    return pl_core_word(kApiAuthAndSign, 0, kErrPending);
  }
  const int word = pl_queue_body_task(ctx, &intern_handle_notf_stepup_auth, kApiAuthAndSign, asked,
                                      CORE_CHLNG_OP_STEPUP_SIGN, auth_level);
  // When queueing fails no later step would clear the record, and every further call would be
  // refused as pending.
  if (word != 0) internClearStepUpAuthState(ctx);
  return word;
}

// Abandons a parked request so that a new one can start. It answers directly and does not call the
// host's callback; calling it with nothing parked is allowed and returns 0.
int ResetAuthenticateUserAndSignDataState(core_ctx_t* ctx) {
  core_log(CORE_LOG_REQRESP,
           "ResetAuthenticateUserAndSignDataState api(%d) invoked with following parameters - core context - %p",
           kApiAuthAndSign, static_cast<void*>(ctx));
  if (!ctx) return pl_core_word(kApiAuthAndSign, kOpReset, PL_ERR_NO_CONTEXT);
  if (pl_state(ctx) != CORE_CTX_STATE_SECONDARY) return pl_core_word(kApiAuthAndSign, kOpReset, PL_ERR_STATE);
  internClearStepUpAuthState(ctx);
  return 0;
}

// ---- the signing task ------------------------------------------------------------------------------

int intern_handle_signing_request(core_ctx_t* ctx, void* arg) {
  pl_task_t task;
  const int taken = pl_take_task(ctx, arg, &task);
  // Without a context there is no host to report to, so the error is just returned.
  if (taken == PL_ERR_NO_CONTEXT) return taken;
  sign_issue_t issue;
  if (taken != 0) {
    report_sign(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, pl_core_word(kApiSign, kOpSigning, taken));
    return taken;
  }
  // Any API other than authenticate-and-sign is treated as a plain SignData.
  issue.api = task->api == kApiAuthAndSign ? kApiAuthAndSign : kApiSign;
  std::string json = task.body();
  // An authenticate-and-sign arrives without a body after its step-up, and the text then comes
  // from the record. When it runs again after a certificate upload it brings its own body, which
  // must be kept because it may carry the resend mark.
  if (json.empty() && issue.api == kApiAuthAndSign) {
    char* from_stepup = signing_json_of_stepup(ctx);
    if (from_stepup) json = from_stepup;
    chlng::wipe_free(from_stepup);
  }
  int operation = kOpSigning;
  int error = 0;
  pl_json_t doc(json.empty() ? nullptr : json_tokener_parse(json.c_str()));
  if (doc.doc) {
    if (const char* p = chlng::text_of(doc.doc, "signing_payload")) issue.payload_b64 = p;
    if (const char* r = chlng::text_of(doc.doc, "reason")) issue.reason = r;
    issue.resent = chlng::bool_of(doc.doc, kResentMark);
  }
  int state = 0;
  {
    core_ctx_lock_t guard(ctx);
    // Read under the lock and judged below, outside it.
    state = core_postlogin_state(ctx)->cert_upload_state;
  }
  // The order matters: without a parsed document there is no payload to decode, and the decoding
  // also fills issue.data, the bytes that will be signed.
  if (!doc.doc || !pl_unbase64(issue.payload_b64, &issue.data)) {
    error = PL_ERR_ARGS;
  } else if (state == kStateNotSupported) {
    error = kErrNotSupported;
  }
  char* key_pem = nullptr;
  int key_len = 0;
  // The key is fetched only when nothing has failed so far; otherwise key_pem stays null and the
  // clean-up below has nothing to wipe.
  if (error == 0 && coreFetchAndValidatePrivateKey(ctx, &key_pem, &key_len) != 0) {
    // No valid key: the request waits as the upload's work and runs again once the key is there.
    core_log(CORE_LOG_DEBUG, "DSIG: no valid signing key, the request waits for a new certificate");
    // The upload gets a separate copy, since the local text is wiped next. Nothing is reported yet
    // and a step-up record stays in place, because the request is still alive.
    intern_queue_certificate_upload(ctx, core_strdup(json.c_str()));
    pl_wipe(&json);
    return 0;
  }
  pl_wipe(&json);
  std::string body;
  if (error == 0) error = build_request(ctx, key_pem, &issue, &body);
  // The private key is overwritten before its memory is released, on success and on failure alike.
  if (key_pem) OPENSSL_cleanse(key_pem, static_cast<size_t>(key_len));
  std::free(key_pem);
  if (error == 0) {
    core_log(CORE_LOG_DEBUG, "DSIG: sending a signature over %zu bytes", issue.data.size());
    // The reply comes after this function has returned, so the handlers need a heap copy. The
    // local one remains for reporting a failed send.
    auto* issued = new sign_issue_t(issue);
    pl_request_t request;
    request.api = static_cast<uint16_t>(issue.api);
    request.path = kPath;
    request.body = body;
    request.reply_handler = handle_sign_data_request_resp_cb;
    request.cleanup_handler = handle_sign_data_request_cleanup_cb;
    request.op_mode = CORE_CHLNG_OP_STEPUP_SIGN;
    request.issuer_data = issued;
    int send_operation = 0;
    error = pl_send(ctx, request, &send_operation);
    // On success the issue now belongs to the request record and is released by one of its
    // handlers. After a failed send it is still deleted here.
    if (error == 0) return 0;
    delete issued;
    // Lets the reported word name the step of sending that failed, in place of the general
    // kOpSigning.
    if (send_operation != 0) operation = send_operation;
  }
  report_failure(ctx, issue, pl_core_word(issue.api, operation, error));
  return error;
}

// ---- the reply --------------------------------------------------------------------------------------

int handle_sign_data_request_resp_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  sign_issue_t* issued = issue_of(record);
  if (!record || !issued) return -1;
  core_engine_reply_t reply;
  if (!pl_read_reply(channel, record, core_engine_body_t::json, &reply)) {
    // A negative result ends the request, so its issue goes too. With any other result the issue
    // stays on the record for a later call.
    if (reply.result < 0) delete issued;
    return reply.result;
  }
  // Detached first, so that the clean-up handler finds no issue on the record and does not release
  // it a second time.
  record->issuer_data = nullptr;
  std::unique_ptr<sign_issue_t> issue(issued);
  core_ctx_t* ctx = record->ctx;
  if (reply.has_body) {
    core_log(CORE_LOG_REQRESP, "(%s) handle_sign_data_request_resp_cb in_buf_response_body =========== \n%s", kPath,
             reply.body.c_str());
  }
  int word = reply.word;
  core_request_status_t status = {0, nullptr};
  std::string message, signature, signature_id, reason;
  bool has_status = false;
  if (word == 0 && reply.doc) {
    has_status = true;
    status.status_code = chlng::int_of(reply.doc, "status_code");
    // The status points into the local message string, which therefore has to outlive the report
    // to the host.
    if (core_engine_text_member(reply.doc, "message", &message)) status.message = &message[0];
    if (const char* s = chlng::text_of(reply.doc, "signature")) signature = s;
    if (const char* id = chlng::text_of(reply.doc, "signature_id")) signature_id = id;
    if (const char* r = chlng::text_of(reply.doc, "reason")) reason = r;
    // Only status 100 claims a recorded signature, so only then is one verified. The bytes come
    // from the request's own issue, not from the reply, which ties the returned signature to what
    // was sent.
    if (status.status_code == 100) {
      std::string pub_pem;
      const bool has_key = pl_unbase64(text_or_empty(chlng::text_of(reply.doc, "pub_key")), &pub_pem);
      // A reply without a signature id names no recorded signature: it counts as unsigned.
      const char* checked = signature_id.empty() || signature.empty() ? nullptr : signature.c_str();
      // Falls back to the length of the received text when the gateway leaves the member out.
      const int length = chlng::member(reply.doc, "signature_len") ? chlng::int_of(reply.doc, "signature_len")
                                                                     : static_cast<int>(signature.size());
      const int verified =
          rsa_verify_signature(reinterpret_cast<const unsigned char*>(issue->data.data()),
                               static_cast<int>(issue->data.size()), has_key ? pub_pem.c_str() : nullptr, checked,
                               length);
      // A failed check turns an accepted reply into a core error, which below also withholds the
      // signature from the host.
      if (verified != 0) word = pl_word(CORE_ERR_LAYER_CORE, issue->api, PL_OP_REPLY, verified);
    }
  }
  // Ends the exchange before the host is called. The record is handed over by address, so the code
  // after this uses the ctx and issue taken out earlier.
  const int rc = pl_end_reply(channel, &record, reply);
  // A key the gateway refuses (missing, bad or unknown to it): a new key, and the request once more.
  if (word == 0 && status.status_code >= kErrMissingSignature && status.status_code <= kErrUnknownSignature &&
      !issue->resent) {
    core_log(CORE_LOG_DEBUG, "DSIG: signature refused (%d), uploading a new certificate", status.status_code);
    intern_clear_signing_key(ctx);
    // With status 3569 on the first try, the key is cleared, the marked JSON waits for the new
    // certificate and the host hears nothing yet. A second refusal is reported as it stands, and
    // so is the first when the JSON cannot be rebuilt.
    if (char* again = resend_json(*issue)) {
      intern_queue_certificate_upload(ctx, again);
      return rc;
    }
  }
  // With an error word the host receives neither signature nor id, even if the reply carried them.
  if (word != 0) {
    signature.clear();
    signature_id.clear();
  }
  // Null tells the host that no gateway status was read; otherwise it points to a local variable
  // that ends with this function.
  core_request_status_t* given = has_status ? &status : nullptr;
  if (issue->api == kApiAuthAndSign) {
    stepup::report_auth_and_sign(ctx, given, word, -1, or_null(signature), or_null(signature_id));
    internClearStepUpAuthState(ctx);
  } else {
    // The reason here is the one in the gateway's reply, while report_failure passes the request's
    // own reason and payload.
    report_sign(ctx, nullptr, or_null(reason), or_null(signature), or_null(signature_id), given, word);
  }
  return rc;
}

// Runs when a request ends outside the reply handler's normal path. It takes the issue over, frees
// the record and tells the host only if there was a real failure.
int handle_sign_data_request_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  std::unique_ptr<sign_issue_t> issue(issue_of(record));
  record->issuer_data = nullptr;
  core_ctx_t* ctx = record->ctx;
  // Read before the record is freed below. The record's own API number is the fallback when the
  // reply handler has already taken the issue.
  const int api = issue ? issue->api : (record->api_id == kApiAuthAndSign ? kApiAuthAndSign : kApiSign);
  core_engine_request_free(&record);
  int word = 0;
  // False means there is nothing to report; the issue is still released on return.
  if (!pl_cleanup_failure(ctx, channel, error, api, PL_OP_CLEANUP, &word)) return 0;
  if (issue) {
    // The gateway has not confirmed this signature, so the report carries null in its place.
    issue->signature.clear();
    report_failure(ctx, *issue, word);
  } else if (api == kApiAuthAndSign) {
    // Without an issue there is no payload or reason to hand back, but the step-up record still
    // has to be cleared for the next request.
    stepup::report_auth_and_sign(ctx, nullptr, word);
    internClearStepUpAuthState(ctx);
  } else {
    report_sign(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, word);
  }
  return 0;
}

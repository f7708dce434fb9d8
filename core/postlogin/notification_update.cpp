// Answering a notification (api 49, status type 15): the notification is looked up in the last
// fetch, the chosen action may ask for a step-up first, and a "ds_required" notification is
// answered with a signature over the "notifications" text made with the user's signing key. An
// answer that finds no valid key waits for a certificate upload and is signed and sent after it;
// once the uploads are used up it goes out as "DS_NOT_SUPPORTED".
#include <json-c/json.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_util.h"
#include "core/context/status_payload.h"
#include "core/context/core_context.h"
#include "core/context/privacy_scope.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "core/postlogin/notifications.h"
#include "core/postlogin/postlogin_common.h"
#include "core/postlogin/postlogin_state.h"

using namespace postlogin;

namespace {

// Answers one notification taken from the stored fetch. coreUpdateNotification finds it and may
// start a step-up, after which update_notification_post_stepup_auth carries on; both set the
// chosen action and call send_answer. That queues the send, parks the answer behind a running
// certificate upload, or starts an upload with it, and handle_queued_notification picks such
// answers up again. The reply handler reports the gateway's status or starts one more upload after
// a refused signature. The pending step-up, the upload state and the waiting work are shared
// through the post-login state under the context lock.
constexpr int kApi = CORE_API_UPDATE_NOTIFICATION;
constexpr int kStatusType = 15;
// The two upload states that change how an answer is sent; with other values send_answer looks for
// a key and signs.
constexpr int kStateNotSupported = 1;
constexpr int kStateUploading = 2;

// The kErr values are errors and the kOp values name the stage that failed. kOpPostStepUp also
// stands in when a failure after the step-up, or of a waiting answer, brings no operation number
// of its own.
enum {
  kErrNoStoredReply = 296,
  kErrNoDetails = 297,
  kErrUnknownNotification = 298,
  kErrNotSupported = 489,
  kOpNotJson = 6,
  kOpReply = 86,
  kOpCleanup = 87,
  kOpPostStepUp = 121,
};

// The key of the waiting work of an answer that was already sent again once after the gateway
// refused its signature: a second refusal is reported instead of starting yet another upload.
const char kResentKey[] = "resent_answer";

// Null matches nothing, not even another null, so a missing member never counts as a hit. Letter
// case is ignored.
bool named(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// With NOSLASHESCAPE a value such as "a/b" keeps its plain slash, where json-c would otherwise
// write "a\/b". The output for an answer is the text that gets encoded and signed.
std::string plain_text(json_object* doc) {
  return json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

void report(core_ctx_t* ctx, int word, core_status_payload_t* payload) {
  pl_report_status(ctx, word, kStatusType, payload);
}

// The pending answer of a step-up, dropped.
void clear_pending(core_ctx_t* ctx) { core_postlogin_drop_notification_stepup(ctx); }

void discard_stored_reply(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  // The text is wiped before it is freed, and the pointer is cleared under the same hold of the
  // lock. Later lookups then end with 296 until a new fetch is stored.
  chlng::wipe_free(ctx->notification_resp);
  ctx->notification_resp = nullptr;
}

// The notification of the uuid in the last fetch. 0 with *out_element (a new reference), else
// 296, the decryption's error (the stored reply is discarded), 133, 297 or 298.
int find_element(core_ctx_t* ctx, const char* uuid, json_object** out_element, int* out_operation) {
  *out_operation = 0;
  std::string sealed;
  {
    core_ctx_lock_t guard(ctx);
    // Copied under the lock so that the decryption can run without it; an empty text counts as no
    // stored reply.
    if (!core_copy_text(ctx->notification_resp, &sealed) || sealed.empty()) return kErrNoStoredReply;
  }
  char* plain = nullptr;
  int32_t plain_len = 0;
  const int rc = intern_encrypt_decrypt_using_session_key(ctx, sealed.c_str(), &plain, &plain_len, 0);
  // A reply that does not decrypt is of no use to a later call either, so it is discarded. Success
  // without any text is treated as a reply that is not JSON.
  if (rc != 0 || !plain) {
    chlng::wipe_free(plain);
    discard_stored_reply(ctx);
    return rc != 0 ? rc : PL_ERR_NOT_JSON;
  }
  pl_json_t doc(json_tokener_parse(plain));
  // The decrypted text is wiped as soon as it is parsed, whether or not the parsing worked.
  chlng::wipe_free(plain);
  if (!doc.doc || !json_object_is_type(doc.doc, json_type_object)) {
    *out_operation = kOpNotJson;
    return PL_ERR_NOT_JSON;
  }
  json_object* details = chlng::member(doc.doc, "notification_details");
  if (!details) return kErrNoDetails;
  json_object* list = chlng::member(details, "notifications");
  // A missing or malformed list reads as an unknown notification (298), whereas missing details
  // have their own error (297).
  if (!list || !json_object_is_type(list, json_type_array)) return kErrUnknownNotification;
  for (size_t i = 0; i < json_object_array_length(list); ++i) {
    json_object* element = json_object_array_get_idx(list, i);
    // The first match wins. The element is borrowed from doc, which goes out of scope on return,
    // so the caller is given a reference of its own to release.
    if (named(chlng::text_of(element, "notification_uuid"), uuid)) {
      *out_element = json_object_get(element);
      return 0;
    }
  }
  return kErrUnknownNotification;
}

// Parks an answer until the running upload ends.
void park(core_ctx_t* ctx, const std::string& work) {
  core_ctx_lock_t guard(ctx);
  core_postlogin_state_t* pl = core_postlogin_state(ctx);
  // The list ends with a null pointer. With one answer waiting, n is 1 and three slots are
  // allocated: the old entry, the new one and the closing null.
  const size_t n = chlng::list_length(pl->dsig_waiting_work);
  auto** grown = static_cast<char**>(std::realloc(pl->dsig_waiting_work, (n + 2) * sizeof(char*)));
  if (!grown) {
    core_log(CORE_LOG_WARN, "DSIG: an answer could not wait for the upload");
    return;
  }
  grown[n] = core_strdup(work.c_str());
  grown[n + 1] = nullptr;
  pl->dsig_waiting_work = grown;
}

// Queues the send of the answer: body {"timestamp", "version", "notifications", ["sign_data"]}.
int queue_send(core_ctx_t* ctx, const std::string& element_text, const std::string* signature,
               const std::string& notifications, bool resent, int* out_operation) {
  pl_json_t doc(json_object_new_object());
  if (!doc.doc) return PL_ERR_JSON_OBJECT;
  json_object_object_add(doc.doc, "timestamp", json_object_new_string(pl_utc_time().c_str()));
  json_object_object_add(doc.doc, "version", json_object_new_string(coreGetSdkVersion()));
  json_object_object_add(doc.doc, "notifications", json_object_new_string(notifications.c_str()));
  // An unsigned answer has no "sign_data" member at all, rather than an empty one.
  if (signature) json_object_object_add(doc.doc, "sign_data", json_object_new_string(signature->c_str()));
  core_task_record_t* record = core_new_task_record(kApi, chlng::spaced_text(doc.doc));
  // The notification travels beside the finished body, so that the reply handler can build the
  // answer anew if its signature is refused.
  if (record) record->text_2 = core_strdup(element_text.c_str());
  if (!record || !record->text || !record->text_2) {
    core_free_task_record(&record);
    return PL_ERR_NO_MEMORY;
  }
  // This mark reaches the reply handler as the record's extra_value and limits the repeats to one.
  record->parameter = resent ? 1 : 0;
  const int rc = pl_queue_task(ctx, &intern_handle_update_notification, record);
  if (rc != 0) {
    // A record that was not queued still belongs to this function and is freed here.
    core_free_task_record(&record);
    *out_operation = PL_OP_QUEUE;
  }
  return rc;
}

// Sends the element, its "action_performed" set, as the signing state allows: unsigned, as
// "DS_NOT_SUPPORTED", signed, or after an upload (waiting work). 0 when sent or deferred.
int send_answer(core_ctx_t* ctx, json_object* element, bool resent, int* out_operation) {
  *out_operation = 0;
  const bool ds_required = chlng::bool_of(element, "ds_required");
  int state = 0;
  {
    core_ctx_lock_t guard(ctx);
    state = core_postlogin_state(ctx)->cert_upload_state;
  }
  bool sign = ds_required;
  if (ds_required && state == kStateNotSupported) {
    // Adding an existing key replaces its value, so the action the user chose gives way to this
    // one. It has to happen before the element is turned into text below.
    json_object_object_add(element, "action_performed", json_object_new_string("DS_NOT_SUPPORTED"));
    sign = false;
  }
  const std::string element_text = plain_text(element);
  // Parked without a signature, since no valid key exists until the upload has ended; the answer
  // is signed when it comes back through handle_queued_notification.
  if (ds_required && state == kStateUploading) {
    park(ctx, element_text);
    return 0;
  }
  // Encodes the element as base64: a 7-byte text such as {"a":1} becomes 12 characters. The
  // returned length is used to build the string, and a failed encoding yields an empty string,
  // which the next check turns into an error.
  const std::string notifications =
      [&] {
        size_t len = 0;
        char* b64 = base64_encode(&len, reinterpret_cast<const unsigned char*>(element_text.data()), element_text.size());
        std::string out = b64 ? std::string(b64, len) : std::string();
        std::free(b64);
        return out;
      }();
  if (notifications.empty()) return PL_ERR_NO_MEMORY;
  if (!sign) return queue_send(ctx, element_text, nullptr, notifications, resent, out_operation);

  core_log(CORE_LOG_DEBUG, "DSIG: Fetching certificate for signing notification");
  char* key = nullptr;
  int key_len = 0;
  // Without a valid key the answer goes along with a new upload as a copy of its text. The 0
  // returned then means deferred, not sent.
  if (coreFetchAndValidatePrivateKey(ctx, &key, &key_len) != 0 || !key) {
    core_log(CORE_LOG_DEBUG, "DSIG: Signing notification failed - client cert not available - %d", 1);
    std::free(key);
    intern_queue_certificate_upload(ctx, core_strdup(element_text.c_str()));
    return 0;
  }
  std::string signature;
  // The signature covers the base64 text, not the JSON beneath it. The same string is passed on to
  // queue_send, so encoding the element a second time in another form would leave the signature
  // without its text.
  const int signed_rc = intern_sign_to_base64(key, reinterpret_cast<const unsigned char*>(notifications.data()),
                                              static_cast<int>(notifications.size()), &signature);
  // The key is wiped before the result is looked at, so both outcomes are covered.
  chlng::wipe_free(key);
  if (signed_rc != 0) {
    core_log(CORE_LOG_DEBUG, "DSIG: Error signing notification. Error code:: %d", signed_rc);
    core_log(CORE_LOG_DEBUG, "DSIG: Clearing client cert due to signing error");
    // The key is cleared before the upload is queued, so that the next attempt does not pick up
    // the one that just failed.
    intern_clear_signing_key(ctx);
    intern_queue_certificate_upload(ctx, core_strdup(element_text.c_str()));
    return 0;
  }
  return queue_send(ctx, element_text, &signature, notifications, resent, out_operation);
}

// The step-up an action asks for: 0 when it needs none (*out_level 0), 1 when one was started,
// or 489.
int start_stepup_if_asked(core_ctx_t* ctx, json_object* element, const char* uuid, const char* response,
                          int* out_operation) {
  int level = 0;
  std::string authenticator;
  bool has_authenticator = false;
  json_object* actions = chlng::member(element, "actions");
  // The type test in the condition lets missing or malformed actions run zero rounds. The first
  // action named like the response decides the level and the authenticator.
  for (size_t i = 0; actions && json_object_is_type(actions, json_type_array) && i < json_object_array_length(actions);
       ++i) {
    json_object* action = json_object_array_get_idx(actions, i);
    if (!named(chlng::text_of(action, "action"), response)) continue;
    level = chlng::int_of(action, "authlevel");
    if (const char* a = chlng::text_of(action, "authenticator")) {
      authenticator = a;
      has_authenticator = true;
    }
    break;
  }
  core_log(CORE_LOG_DEBUG, "Updating notification - %s, authLevel - %d, authenticator - {%s}", uuid, level,
           has_authenticator ? authenticator.c_str() : "UNSPECIFIED");
  if (level != CORE_AUTH_LEVEL_1 && level != CORE_AUTH_LEVEL_3 && level != CORE_AUTH_LEVEL_4) return 0;
  // An action that asks the user to authenticate again is never answered without it: a host that
  // cannot prompt for the password and for a local authenticator gets the answer refused.
  const pl_host_t host = pl_host_of(ctx);
  if (!host.cb.pfnGetPassword || !host.cb.pfnGetLdaAuth) return kErrNotSupported;
  // An unspecified authenticator is an empty string here and matches neither name, so it is
  // refused as well.
  if (level == CORE_AUTH_LEVEL_3 && !named(authenticator.c_str(), "Password") && !named(authenticator.c_str(), "DeviceLDA")) {
    return kErrNotSupported;
  }
  if (level == CORE_AUTH_LEVEL_4) {
    // At this level a missing authenticator means the server biometric, and naming any other one
    // is refused.
    if (!has_authenticator) {
      authenticator = "IDVServerBiometric";
      has_authenticator = true;
    }
    std::string platform;
    bool has_platform = false;
    {
      core_ctx_lock_t guard(ctx);
      has_platform = core_copy_text(ctx->platform, &platform);
    }
    // The platform is only checked when it is known: "Android" passes regardless of case,
    // "windows" is refused, and an unset platform passes.
    if (!named(authenticator.c_str(), "IDVServerBiometric") ||
        (has_platform && !named(platform.c_str(), "android") && !named(platform.c_str(), "iOS"))) {
      return kErrNotSupported;
    }
  }
  if (level == CORE_AUTH_LEVEL_1 && !has_authenticator) {
    core_ctx_lock_t guard(ctx);
    // With no authenticator named, a session that was itself opened with the server biometric
    // steps up with it too. Otherwise the authenticator stays unspecified and the task gets a null
    // text.
    if (ctx->authenticated_with_type == CORE_LDA_IDV_SERVER_BIOMETRIC && ctx->chlng_auth_type == 5) {
      authenticator = "IDVServerBiometric";
      has_authenticator = true;
    }
  }
  {
    core_ctx_lock_t guard(ctx);
    core_postlogin_state_t* pl = core_postlogin_state(ctx);
    // Stored before the task is queued, because the task may run at once. The pointers are
    // overwritten without being freed, so an earlier pending answer must have been dropped first,
    // as coreUpdateNotification does.
    pl->notification_stepup_uuid = core_strdup(uuid);
    pl->notification_stepup_response = core_strdup(response);
    pl->notification_stepup_level = level;
  }
  core_task_record_t* record = core_new_task_record(kApi, has_authenticator ? authenticator.c_str() : nullptr);
  if (!record) {
    clear_pending(ctx);
    return PL_ERR_NO_MEMORY;
  }
  record->parameter = level;
  record->op_mode = 3;
  const int rc = pl_queue_task(ctx, &intern_handle_notf_stepup_auth, record);
  // With no step-up coming, the pending answer would have nothing to finish it, so it is dropped
  // along with the record.
  if (rc != 0) {
    core_free_task_record(&record);
    clear_pending(ctx);
    *out_operation = PL_OP_QUEUE;
    return rc;
  }
  // Differs from 0 so that the caller returns success without sending; the answer follows after
  // the step-up.
  return 1;
}

}  // namespace

int coreUpdateNotification(core_ctx_t* ctx, const char* notification_uuid, const char* response) {
  core_log(CORE_LOG_REQRESP,
           "coreUpdateNotification api(%d) invoked with following parameters - core context - %p, notification ID - "
           "%s, notification response - %s",
           kApi, static_cast<void*>(ctx), notification_uuid ? notification_uuid : "NULL", response ? response : "NULL");
  if (!ctx) return pl_core_word(kApi, 0, PL_ERR_NO_CONTEXT);
  // Comes before the checks, so even a refused call drops an earlier pending answer. If that
  // step-up still succeeds, it finds no uuid and ends with PL_ERR_ARGS.
  clear_pending(ctx);
  const int admitted = pl_admit(ctx, false);
  if (admitted != 0) return pl_core_word(kApi, 0, admitted);
  if (!notification_uuid || !*notification_uuid || !response || !*response) return pl_core_word(kApi, 0, PL_ERR_ARGS);
  json_object* found = nullptr;
  int operation = 0;
  int rc = find_element(ctx, notification_uuid, &found, &operation);
  if (rc != 0) return pl_core_word(kApi, operation, rc);
  // Takes over the reference from find_element, so each return below releases it.
  pl_json_t element(found);
  rc = start_stepup_if_asked(ctx, element.doc, notification_uuid, response, &operation);
  if (rc == 1) return 0;
  if (rc != 0) return pl_core_word(kApi, operation, rc);
  json_object_object_add(element.doc, "action_performed", json_object_new_string(response));
  rc = send_answer(ctx, element.doc, false, &operation);
  return rc == 0 ? 0 : pl_core_word(kApi, operation, rc);
}

int update_notification_post_stepup_auth(core_ctx_t* ctx, void* arg) {
  pl_task_t task;
  if (const int rc = pl_take_task(ctx, arg, &task)) {
    // The task could not be taken, so nothing will use the pending answer any more.
    if (ctx) clear_pending(ctx);
    return rc;
  }
  std::string uuid, response;
  bool has_uuid = false, has_response = false;
  {
    core_ctx_lock_t guard(ctx);
    core_postlogin_state_t* pl = core_postlogin_state(ctx);
    // Copied out because finish clears the stored pair, while the uuid may still be needed for the
    // payload.
    has_uuid = core_copy_text(pl->notification_stepup_uuid, &uuid);
    has_response = core_copy_text(pl->notification_stepup_response, &response);
  }
  auto finish = [&](int word, core_status_payload_t* payload) {
    // The answer that went through a step-up ends here: the next one needs a new fetch.
    discard_stored_reply(ctx);
    clear_pending(ctx);
    pl_wipe(&response);
    // After a successful send there is neither an error nor a payload, so nothing is reported
    // here; the host hears from the handler of the gateway's reply.
    if (word != 0 || payload) report(ctx, word, payload);
    return 0;
  };
  if (task->error != 0) return finish(task->error, nullptr);
  auto* status_payload =
      task->status ? static_cast<core_status_payload_t*>(task->status->payload) : nullptr;
  // A step-up that ended with a status other than 100 is passed on as a status, not as an error:
  // the word is 0 and the payload carries the code, the message and the notification's uuid. The
  // answer itself is not sent.
  if (status_payload && status_payload->status_code != 100) {
    pl_json_t doc(json_object_new_object());
    core_status_payload_t* payload = core_new_status_payload();
    if (!doc.doc || !payload) {
      core_free_status_payload(&payload);
      return finish(pl_core_word(kApi, kOpPostStepUp, PL_ERR_NO_MEMORY), nullptr);
    }
    json_object_object_add(doc.doc, "status_code", json_object_new_int(status_payload->status_code));
    pl_add_text(doc.doc, "message", status_payload->message);
    pl_add_text(doc.doc, "notification_uuid", has_uuid ? uuid.c_str() : nullptr);
    const std::string text = plain_text(doc.doc);
    payload->chlng_text = core_strdup(text.c_str());
    payload->chlng_text_len = static_cast<int>(text.size());
    payload->status_code = status_payload->status_code;
    if (status_payload->message) payload->message = core_strdup(status_payload->message);
    finish(0, payload);
    // The payload still belongs to this function and must outlive the report made inside finish.
    core_free_status_payload(&payload);
    return 0;
  }
  // Checked again because the session may have ended or timed out while the user was
  // authenticating.
  const int admitted = pl_admit(ctx, false);
  if (admitted != 0) return finish(pl_core_word(kApi, kOpPostStepUp, admitted), nullptr);
  if (!has_uuid || uuid.empty() || !has_response || response.empty()) {
    return finish(pl_core_word(kApi, kOpPostStepUp, PL_ERR_ARGS), nullptr);
  }
  core_log(CORE_LOG_DEBUG, "Request received for %d", kApi);
  json_object* found = nullptr;
  int operation = 0;
  // Looked up afresh, since the stored fetch may have been replaced or discarded during the
  // step-up.
  int rc = find_element(ctx, uuid.c_str(), &found, &operation);
  if (rc != 0) return finish(pl_core_word(kApi, operation ? operation : kOpPostStepUp, rc), nullptr);
  pl_json_t element(found);
  json_object_object_add(element.doc, "action_performed", json_object_new_string(response.c_str()));
  rc = send_answer(ctx, element.doc, false, &operation);
  return finish(rc == 0 ? 0 : pl_core_word(kApi, operation ? operation : kOpPostStepUp, rc), nullptr);
}

int handle_queued_notification(core_ctx_t* ctx, void* arg) {
  char* text = static_cast<char*>(arg);
  // The text belongs to this function and is wiped on each path. Once the user is logged out the
  // answer is dropped without a report.
  if (!ctx || !text || !*text || !pl_logged_in(ctx)) {
    chlng::wipe_free(text);
    return 0;
  }
  pl_json_t doc(json_tokener_parse(text));
  chlng::wipe_free(text);
  if (!doc.doc || !json_object_is_type(doc.doc, json_type_object)) return 0;
  bool resent = false;
  json_object* element = doc.doc;
  // An answer going out for the second time arrives as {"resent_answer": {...}}, a first one as
  // the bare notification. The inner object is borrowed from doc, so doc must live until
  // send_answer returns.
  if (json_object* inner = chlng::member(doc.doc, kResentKey)) {
    element = inner;
    resent = true;
  }
  int operation = 0;
  const int rc = send_answer(ctx, element, resent, &operation);
  // The call that gave the answer returned long ago, so a failure here is reported to the host.
  if (rc != 0) report(ctx, pl_core_word(kApi, operation ? operation : kOpPostStepUp, rc), nullptr);
  return 0;
}

int intern_handle_update_notification(core_ctx_t* ctx, void* arg) {
  pl_task_t task;
  if (const int rc = pl_take_task(ctx, arg, &task)) return rc;
  int operation = 0;
  int rc = task->text ? 0 : PL_ERR_ARGS;
  if (rc == 0) {
    pl_request_t request;
    request.api = kApi;
    request.path = "/updateNotification.htm";
    request.body = task->text;
    request.reply_handler = handle_update_notification_cb;
    request.cleanup_handler = handle_update_notification_cleanup_cb;
    // The notification text and the resent mark ride along with the request, and the reply handler
    // reads them back as attached_text and extra_value.
    request.attached = task->text_2;
    request.extra_value = task->parameter;
    rc = pl_send(ctx, request, &operation);
  }
  if (rc != 0) report(ctx, pl_core_word(kApi, operation, rc), nullptr);
  return rc;
}

int handle_update_notification_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  if (!pl_read_reply(channel, record, core_engine_body_t::json, &reply)) return reply.result;
  const char* desc = vunt_get_channel_desc(channel);
  core_log(CORE_LOG_REQRESP, "(%s) handle_update_notification_cb resp rcvd ===========", desc ? desc : "");
  // The answer's channel ends with its reply.
  reply.channel_ok = false;
  core_ctx_t* ctx = record->ctx;
  const bool resent = record->extra_value == 1;
  std::string element;
  // Copied before pl_end_reply takes the record, as the text may be needed for another attempt.
  if (core_engine_request_t* data = core_engine_request_of(record)) core_copy_text(data->attached_text, &element);
  if (reply.word != 0) {
    const int rc = pl_end_reply(channel, &record, reply);
    int word = reply.word;
    // Whatever stage the word named, an answer that is not JSON is reported under kOpNotJson.
    if (pl_error_of(word) == PL_ERR_NOT_JSON) word = pl_core_word(kApi, kOpNotJson, PL_ERR_NOT_JSON);
    report(ctx, word, nullptr);
    return rc;
  }
  const int status = chlng::int_of(reply.doc, "status_code");
  std::string message;
  const bool has_message = core_engine_text_member(reply.doc, "message", &message);
  const std::string body = reply.body;
  const int rc = pl_end_reply(channel, &record, reply);
  // Only 3568, 3569 and 3570 start another attempt; 3567 or 3571 is reported like any other
  // status. An answer already sent again, or one whose text is missing, is reported too, which is
  // what ends the loop.
  if (status >= 3568 && status <= 3570 && !resent && !element.empty()) {
    // The gateway does not accept the signature: a new key and certificate, then the answer once
    // more. The host hears only the outcome of that send.
    core_log(CORE_LOG_DEBUG, "DSIG: clearing client cert as server returned error - %d", status);
    intern_clear_signing_key(ctx);
    pl_json_t wrapped(json_object_new_object());
    json_object* parsed = json_tokener_parse(element.c_str());
    if (wrapped.doc && parsed) {
      // The wrapper takes over the reference to parsed, so it must not be released separately on
      // this path.
      json_object_object_add(wrapped.doc, kResentKey, parsed);
      intern_queue_certificate_upload(ctx, core_strdup(plain_text(wrapped.doc).c_str()));
      return rc;
    }
    // Reached when the wrapper could not be built. Releasing null is allowed in json-c, and the
    // gateway's status is then reported below as usual.
    json_object_put(parsed);
  }
  core_status_payload_t* payload = core_new_status_payload();
  if (!payload) {
    report(ctx, pl_core_word(kApi, kOpReply, PL_ERR_NO_MEMORY), nullptr);
    return rc;
  }
  payload->chlng_text = core_strdup(body.c_str());
  payload->chlng_text_len = static_cast<int>(body.size());
  payload->status_code = status;
  if (has_message) payload->message = core_strdup(message.c_str());
  // The word is 0 even when the gateway refused the answer; the host reads the outcome from the
  // payload's status_code.
  report(ctx, 0, payload);
  core_free_status_payload(&payload);
  return rc;
}

int handle_update_notification_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  // Read before the record is freed, since the report still needs the context.
  core_ctx_t* ctx = record->ctx;
  core_engine_request_free(&record);
  int word = 0;
  if (!pl_cleanup_failure(ctx, channel, error, kApi, kOpCleanup, &word)) return 0;
  report(ctx, word, nullptr);
  return 0;
}

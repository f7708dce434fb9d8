// Fetching the user's notifications (api 48, and 76 for the fetch that does not extend the
// session) and the history of answered ones (50). The reply of a notification fetch is also kept,
// encrypted with the session key, because an answer looks its notification up there.
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_util.h"
#include "core/context/status_payload.h"
#include "core/context/core_context.h"
#include "core/context/privacy_scope.h"
#include "base/pellar/core_log.h"
#include "core/postlogin/notifications.h"
#include "core/postlogin/postlogin_common.h"

using namespace postlogin;

namespace {

// The api number travels with a request from the public call to the report. It selects the gateway
// path, the handlers and the status type, and it is packed into every error word.
constexpr int kApiFetch = CORE_API_GET_NOTIFICATIONS;
constexpr int kApiFetchEx = CORE_API_GET_NOTIFICATIONS_EX;
constexpr int kApiHistory = CORE_API_GET_NOTIFICATION_HISTORY;

// Operations packed into the error words next to the api, so a failure shows the stage it came
// from. Words built before a request is sent carry 0 instead.
enum {
  kOpNotJson = 6,
  kOpFetchReply = 84,
  kOpFetchCleanup = 85,
  kOpHistoryReply = 94,
  kOpHistoryCleanup = 95,
};

// Any api other than the two tested falls through to 14, so a new api needs its own line here and
// in path_of.
int status_type_of(int api) {
  if (api == kApiFetchEx) return 22;
  if (api == kApiHistory) return 16;
  return 14;
}

const char* path_of(int api) {
  if (api == kApiFetchEx) return "/getNotificationsNoSessExt.htm";
  if (api == kApiHistory) return "/getNotificationHistory.htm";
  return "/getNotifications.htm";
}

// Null and empty count alike as not given; the callers then leave the member out of the body
// instead of sending an empty string.
bool has_text(const char* text) { return text && *text; }

// Failures pass a null payload and a non-zero word. A payload remains the caller's to free.
void report(core_ctx_t* ctx, int api, int word, core_status_payload_t* payload) {
  pl_report_status(ctx, word, status_type_of(api), payload);
}

// Starts the body shared by fetches and history. The caller owns the returned object; null means
// it could not be created. Each added value belongs to the object from then on.
json_object* fetch_body() {
  json_object* doc = json_object_new_object();
  if (!doc) return nullptr;
  json_object_object_add(doc, "timestamp", json_object_new_string(pl_utc_time().c_str()));
  json_object_object_add(doc, "version", json_object_new_string(coreGetSdkVersion()));
  return doc;
}

// Common part of both fetches, which differ only in api. It runs on the caller's thread and only
// checks, builds and queues, so a returned 0 says nothing yet about the gateway's answer.
int intern_get_notification(core_ctx_t* ctx, int api, int record_count, const char* enterprise_id, int start_record,
                            const char* start_date, const char* end_date) {
  // Null strings are replaced by "NULL" because passing a null pointer to %s is undefined.
  core_log(CORE_LOG_REQRESP,
           "%s api(%d) invoked with following parameters - core context - %p, record count - %d, enterprise ID - %s, "
           "start record - %d, start date - %s, end date - %s",
           api == kApiFetchEx ? "coreGetNotificationsEx" : "coreGetNotifications", api, static_cast<void*>(ctx),
           record_count, enterprise_id ? enterprise_id : "NULL", start_record, start_date ? start_date : "NULL",
           end_date ? end_date : "NULL");
  core_log(CORE_LOG_DEBUG, "Request received for %d", api);
  // The context is checked before the arguments, so a refused context yields its own error even
  // when the arguments are bad too.
  const int admitted = pl_admit(ctx, false);
  if (admitted != 0) return pl_core_word(api, 0, admitted);
  // Records are numbered from 1, while a count of 0 is let through: count 0 with start 1 is
  // queued, count 10 with start 0 returns PL_ERR_ARGS.
  if (record_count < 0 || start_record < 1) return pl_core_word(api, 0, PL_ERR_ARGS);
  pl_json_t doc(fetch_body());
  if (!doc.doc) return pl_core_word(api, 0, PL_ERR_JSON_OBJECT);
  json_object_object_add(doc.doc, "count", json_object_new_int(record_count));
  if (has_text(enterprise_id)) pl_add_text(doc.doc, "enterprise_id", enterprise_id);
  json_object_object_add(doc.doc, "start", json_object_new_int(start_record));
  if (has_text(start_date)) pl_add_text(doc.doc, "start_date", start_date);
  if (has_text(end_date)) pl_add_text(doc.doc, "end_date", end_date);
  // The document is rendered to text here, so the task carries no json object across threads. The
  // api goes along because one task function serves all three requests.
  return pl_queue_body_task(ctx, &intern_handle_get_notifications, api, chlng::spaced_text(doc.doc), 0, 0);
}

// Keeps the reply of a notification fetch, encrypted, in place of the previous one. False when it
// cannot be encrypted (the previous copy is gone then too: it no longer matches the gateway).
bool keep_reply(core_ctx_t* ctx, const std::string& body) {
  char* sealed = nullptr;
  int32_t sealed_len = 0;
  // Encryption runs before the lock is taken, which keeps the lock down to the swap of the
  // pointer.
  const int rc = intern_encrypt_decrypt_using_session_key(ctx, body.c_str(), &sealed, &sealed_len, 1);
  core_ctx_lock_t guard(ctx);
  chlng::wipe_free(ctx->notification_resp);
  // On success the context takes over the sealed buffer, so it must not be freed here; on failure
  // the buffer stays local and is wiped below.
  ctx->notification_resp = rc == 0 ? sealed : nullptr;
  if (rc != 0) {
    chlng::wipe_free(sealed);
    core_log(CORE_LOG_WARN, "the notification reply could not be kept - %d", rc);
  }
  return rc == 0;
}

// Reports a fetch or history reply: the details member's JSON text, the status code and message.
void report_reply(core_ctx_t* ctx, int api, int operation, json_object* doc, const char* details_key) {
  // Without a payload the host still gets a report, carrying the out-of-memory word, so that it
  // does not wait for an outcome.
  core_status_payload_t* payload = core_new_status_payload();
  if (!payload) {
    report(ctx, api, pl_core_word(api, operation, PL_ERR_NO_MEMORY), nullptr);
    return;
  }
  // A reply without the details member is still reported, with its status code and message but no
  // details text.
  if (json_object* details = chlng::member(doc, details_key)) {
    // The text belongs to the json object, hence the copy. The flags give compact output and leave
    // slashes alone: "a/b" stays "a/b" rather than becoming "a\/b". The length excludes the
    // terminator.
    const char* text = json_object_to_json_string_ext(details, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    payload->chlng_text = core_strdup(text);
    payload->chlng_text_len = static_cast<int>(std::strlen(text));
  }
  // The gateway's own status travels in the payload while the word stays 0, so a refusal by the
  // gateway reaches the host as a status code, not as an error word.
  payload->status_code = chlng::int_of(doc, "status_code");
  if (const char* message = chlng::text_of(doc, "message")) payload->message = core_strdup(message);
  report(ctx, api, 0, payload);
  core_free_status_payload(&payload);
}

// Reply handler body for all three requests. It reads the reply, ends the request and then
// reports, in that order; the returned value is the result for the channel, not an error word.
int read_fetch_reply(vunt_channel_t* channel, void* arg, int api) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  // While this returns false nothing is reported and the record is not ended here.
  if (!pl_read_reply(channel, record, core_engine_body_t::json, &reply)) return reply.result;
  // Taken out now because the record is handed over to pl_end_reply by address, and the reports
  // after it still need the context.
  core_ctx_t* ctx = record->ctx;
  const char* desc = vunt_get_channel_desc(channel);
  core_log(CORE_LOG_REQRESP, "(%s) %s resp rcvd ===========", desc ? desc : "",
           api == kApiHistory ? "handle_get_notification_history_cb" : "handle_get_notifications_cb");
  // A notification fetch ends its channel with its reply; a history fetch gives it back to the
  // session's pool.
  if (api != kApiHistory) reply.channel_ok = false;
  if (reply.word != 0) {
    const int rc = pl_end_reply(channel, &record, reply);
    int word = reply.word;
    // Only the not-JSON error is repacked, with this api and operation 6; other words reach the
    // host as pl_read_reply set them.
    if (pl_error_of(word) == PL_ERR_NOT_JSON) word = pl_core_word(api, kOpNotJson, PL_ERR_NOT_JSON);
    report(ctx, api, word, nullptr);
    return rc;
  }
  // The answer to a notification looks it up in the last fetch; a copy that cannot be kept is
  // logged and the fetch is still reported (the host must not wait for it).
  if (api != kApiHistory && reply.has_body) keep_reply(ctx, reply.body);
  // The extra reference keeps the document alive past pl_end_reply, which is given the reply that
  // holds it; report_reply reads it afterwards.
  pl_json_t doc(json_object_get(reply.doc));
  const int rc = pl_end_reply(channel, &record, reply);
  // The operation shows up only if the payload cannot be allocated; otherwise the word is 0. The
  // member name must match the api, since the two replies name their details differently.
  report_reply(ctx, api, api == kApiHistory ? kOpHistoryReply : kOpFetchReply, doc.doc,
               api == kApiHistory ? "notification_history_details" : "notification_details");
  return rc;
}

// Clean-up handler body for all three requests. It frees the record if there still is one; a null
// record means there is nothing to free or report.
int fetch_cleanup(vunt_channel_t* channel, void* arg, int error, int api) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  // Read before the record is freed, since the failure report below needs the context.
  core_ctx_t* ctx = record->ctx;
  core_engine_request_free(&record);
  int word = 0;
  // pl_cleanup_failure decides whether this clean-up counts as a failure and fills in the word;
  // when it says no, the host hears nothing from here.
  if (!pl_cleanup_failure(ctx, channel, error, api, api == kApiHistory ? kOpHistoryCleanup : kOpFetchCleanup, &word)) {
    return 0;
  }
  report(ctx, api, word, nullptr);
  return 0;
}

}  // namespace

int coreGetNotifications(core_ctx_t* ctx, int record_count, const char* enterprise_id, int start_record,
                         const char* start_date, const char* end_date) {
  return intern_get_notification(ctx, kApiFetch, record_count, enterprise_id, start_record, start_date, end_date);
}

int coreGetNotificationsEx(core_ctx_t* ctx, int record_count, const char* enterprise_id, int start_record,
                           const char* start_date, const char* end_date) {
  return intern_get_notification(ctx, kApiFetchEx, record_count, enterprise_id, start_record, start_date, end_date);
}

// Builds its own body instead of using intern_get_notification, because it has more filters and
// treats the numbers as optional.
int coreGetNotificationHistory(core_ctx_t* ctx, int record_count, const char* enterprise_id, int start_record,
                               const char* start_date, const char* end_date, const char* status, const char* action,
                               const char* keyword, const char* device_uuid) {
  auto shown = [](const char* t) { return t ? t : "NULL"; };
  core_log(CORE_LOG_REQRESP,
           "coreGetNotificationHistory api(%d) invoked with following parameters - core context - %p, nRecordCount - "
           "%d, pcEnterpriseID - %s, start record - %d, start date - %s, end date - %s, status - %s, action - %s, "
           "keyword - %s, device UUID - %s",
           kApiHistory, static_cast<void*>(ctx), record_count, shown(enterprise_id), start_record, shown(start_date),
           shown(end_date), shown(status), shown(action), shown(keyword), shown(device_uuid));
  const int admitted = pl_admit(ctx, false);
  if (admitted != 0) return pl_core_word(kApiHistory, 0, admitted);
  pl_json_t doc(fetch_body());
  if (!doc.doc) return pl_core_word(kApiHistory, 0, PL_ERR_JSON_OBJECT);
  // No range error here: out-of-range numbers are simply left out. Count 0 with start 0 sends only
  // "start"; count 20 with start -1 sends only "count".
  if (record_count > 0) json_object_object_add(doc.doc, "count", json_object_new_int(record_count));
  if (has_text(enterprise_id)) pl_add_text(doc.doc, "enterprise_id", enterprise_id);
  if (start_record >= 0) json_object_object_add(doc.doc, "start", json_object_new_int(start_record));
  // Pairs of member name and value; a further text filter needs only another pair.
  const char* const optional[][2] = {{"start_date", start_date}, {"end_date", end_date}, {"status", status},
                                     {"action", action},         {"keyword", keyword},   {"device_uuid", device_uuid}};
  for (const auto& member : optional) {
    if (has_text(member[1])) pl_add_text(doc.doc, member[0], member[1]);
  }
  return pl_queue_body_task(ctx, &intern_handle_get_notifications, kApiHistory, chlng::spaced_text(doc.doc), 0, 0);
}

// Loop-thread end of the queue for all three requests. The public call has already returned, so
// failures after the task is taken go to the host through report.
int intern_handle_get_notifications(core_ctx_t* ctx, void* arg) {
  pl_task_t task;
  if (const int rc = pl_take_task(ctx, arg, &task)) return rc;
  const int api = task->api;
  int operation = 0;
  // A task without text means the body could not be stored; it takes the same failure path as a
  // failed send, with operation 0.
  int rc = task->text ? 0 : PL_ERR_NO_MEMORY;
  if (rc == 0) {
    pl_request_t request;
    request.api = static_cast<uint16_t>(api);
    request.path = path_of(api);
    request.body = task->text;
    // A handler's signature has no room for the api, so each api gets its own pair of handlers,
    // and the function chosen here is what later tells the replies apart.
    if (api == kApiFetchEx) {
      request.reply_handler = handle_get_notifications_cb_ex;
      request.cleanup_handler = handle_get_notifications_cleanup_cb_ex;
    } else if (api == kApiHistory) {
      request.reply_handler = handle_get_notification_history_cb;
      request.cleanup_handler = handle_get_notification_history_cleanup_cb;
    } else {
      request.reply_handler = handle_get_notifications_cb;
      request.cleanup_handler = handle_get_notifications_cleanup_cb;
    }
    // pl_send sets the operation reached, which goes into the error word below.
    rc = pl_send(ctx, request, &operation);
  }
  if (rc != 0) report(ctx, api, pl_core_word(api, operation, rc), nullptr);
  return rc;
}

// This and the wrappers below only bind an api to the shared reply or clean-up body; the api must
// match the one that selected them in intern_handle_get_notifications.
int handle_get_notifications_cb(vunt_channel_t* channel, void* record) {
  return read_fetch_reply(channel, record, kApiFetch);
}
int handle_get_notifications_cb_ex(vunt_channel_t* channel, void* record) {
  return read_fetch_reply(channel, record, kApiFetchEx);
}
int handle_get_notification_history_cb(vunt_channel_t* channel, void* record) {
  return read_fetch_reply(channel, record, kApiHistory);
}
int handle_get_notifications_cleanup_cb(vunt_channel_t* channel, void* record, int error) {
  return fetch_cleanup(channel, record, error, kApiFetch);
}
int handle_get_notifications_cleanup_cb_ex(vunt_channel_t* channel, void* record, int error) {
  return fetch_cleanup(channel, record, error, kApiFetchEx);
}
int handle_get_notification_history_cleanup_cb(vunt_channel_t* channel, void* record, int error) {
  return fetch_cleanup(channel, record, error, kApiHistory);
}

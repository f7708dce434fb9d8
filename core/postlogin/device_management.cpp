// Post-login challenges (api 44), the user's registered devices (45) and their update (46), with
// the cooling period during which the gateway keeps device management closed.
//
// The device list marks this device ("currentDevice") and the update notices when it deletes this
// device: both compare the device's UUID with the context's device id in one way (ignoring letter
// case, on the list that goes to the gateway), so that a device the list shows as current is the
// one whose deletion logs the user off.
#include <json-c/json.h>
#include <strings.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_util.h"
#include "core/challenge/engine_flows.h"
#include "core/context/status_payload.h"
#include "core/context/core_context.h"
#include "core/context/request_path.h"
#include "core/context/user_records.h"
#include "base/pellar/core_log.h"
#include "core/postlogin/postlogin.h"
#include "core/postlogin/postlogin_common.h"
#include "core/postlogin/postlogin_state.h"

using namespace postlogin;

namespace {

// These three ids go into the packed result words. The details and update ids also travel with the
// queued task, where they choose the path, the handlers and the status type.
constexpr int kApiChallenges = CORE_API_GET_POST_LOGIN_CHALLENGES;
constexpr int kApiDetails = CORE_API_GET_REGISTERED_DEVICE_DETAILS;
constexpr int kApiUpdate = CORE_API_UPDATE_DEVICE_DETAILS;
constexpr int kStatusDetails = 12;
constexpr int kStatusUpdate = 13;
// Both values are compared with, or stand in for, the gateway's cooling status code: 146 means a
// period is running, and 100 is the value kept when a reply carries no such code.
constexpr int kCoolingPeriod = 146;
constexpr int kNoCoolingPeriod = 100;

// The kErr values fill the error part of pl_core_word and the kOp values its operation part.
// Deleting this device, for example, is reported as api 46, operation 82, error 812.
enum {
  kErrBodyCopy = 285,
  kErrCurrentDeviceDeleted = 812,
  kOpListNotJson = 6,
  kOpDetailsReply = 80,
  kOpDetailsCleanup = 81,
  kOpUpdateReply = 82,
  kOpUpdateCleanup = 83,
};

// Expects only the details or the update api, since anything other than details maps to 13. The
// challenges call does not report through this path.
int status_type_of(int api) { return api == kApiDetails ? kStatusDetails : kStatusUpdate; }

// The context's device id, copied under the lock.
bool device_id_of(core_ctx_t* ctx, std::string* out) {
  // An empty id counts as none, so callers get false and must not compare entries against it.
  core_ctx_lock_t guard(ctx);
  return core_copy_text(ctx->device_id, out) && !out->empty();
}

// The one comparison of a list entry with this device: its non-empty "devUUID" equals the
// context's device id, ignoring letter case.
bool is_this_device(json_object* entry, const std::string& device_id, bool has_device_id) {
  const char* uuid = chlng::text_of(entry, "devUUID");
  // The pointer and emptiness tests must stay ahead of strcasecmp, which needs two valid strings.
  // "AB12" and "ab12" match.
  return has_device_id && uuid && *uuid && strcasecmp(uuid, device_id.c_str()) == 0;
}

// Wall-clock time in milliseconds since the epoch, the unit in which the stored cooling end is
// compared. For example, 1700000000 s and 250000 us give 1700000000250.
double now_ms() {
  struct timeval tv = {};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}

// Puts the stored period back to "none": status 100, end 0, no message. dm_message is heap text
// owned by the state and is touched in these functions only under the context lock, so it is set
// to null after the free to keep the next free or copy valid.
void clear_cooling_period(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  core_postlogin_state_t* pl = core_postlogin_state(ctx);
  pl->dm_cooling_status = kNoCoolingPeriod;
  pl->dm_cooling_end_time = 0;
  std::free(pl->dm_message);
  pl->dm_message = nullptr;
}

// Reports type 12 or 13 with a payload of a status and message (no data), flag -1.
void report(core_ctx_t* ctx, int api, int word, bool with_payload, int status_code, const char* message,
            const char* data) {
  // Callers ask for a payload when there is a gateway status or a cooling refusal to pass on, and
  // for none when the request itself failed. If the allocation fails the payload stays null, and
  // the word is still reported.
  core_status_payload_t* payload = nullptr;
  if (with_payload) {
    payload = core_new_status_payload();
    if (payload) {
      payload->status_code = status_code;
      payload->is_update_challenge = -1;
      // Message and data are duplicated because callers pass pointers into their own local
      // strings, while the payload is released as a unit below.
      if (message) payload->message = core_strdup(message);
      if (data) {
        payload->chlng_text = core_strdup(data);
        payload->chlng_text_len = static_cast<int>(std::strlen(data));
      }
    }
  }
  pl_report_status(ctx, word, status_type_of(api), payload);
  // The payload still belongs to this function after the report, so it is freed here on each path,
  // including when it is null.
  core_free_status_payload(&payload);
}

// The base body of the three requests: {"user_id", ["use_case", "verify_chlng_request"],
// "timestamp", "version"}.
json_object* base_body(const char* user_id) {
  // The caller owns the returned object and wraps it in pl_json_t. The timestamp and version are
  // left to add_time_and_version so that the challenges call can put its own members between them
  // and "user_id"; json-c writes members in the order they were added.
  json_object* doc = json_object_new_object();
  if (!doc) return nullptr;
  json_object_object_add(doc, "user_id", json_object_new_string(user_id));
  return doc;
}

void add_time_and_version(json_object* doc) {
  json_object_object_add(doc, "timestamp", json_object_new_string(pl_local_time().c_str()));
  json_object_object_add(doc, "version", json_object_new_string(coreGetSdkVersion()));
}

// Shared last step of the details and update calls: the body is turned into text here and sent
// later by intern_handle_ssdm_request. delete_current is 1 only for an update that deletes this
// device, and it travels with the task up to the reply handler.
int queue_ssdm(core_ctx_t* ctx, int api, json_object* doc, int delete_current) {
  core_log(CORE_LOG_DEBUG, "Request received for %d", api);
  return pl_queue_body_task(ctx, &intern_handle_ssdm_request, api, chlng::spaced_text(doc), 0, delete_current);
}

// Marks every "Permanent" entry of the device list with "currentDevice" and reads the cooling
// period of the reply into the context. The list text handed to the host ("null" without a list).
std::string mark_device_list(core_ctx_t* ctx, json_object* reply, int* out_cooling_status,
                             std::string* out_cooling_message, bool* out_has_cooling_message) {
  // Edits the parsed reply in place and returns its text as a copy, so it has to run before the
  // handler ends the reply. The cooling values go both to the out parameters, for the report, and
  // to the context, for later updates.
  std::string device_id;
  const bool has_device_id = device_id_of(ctx, &device_id);
  json_object* details = chlng::member(reply, "device_details");
  json_object* permanent = details ? chlng::member(details, "Permanent") : nullptr;
  if (permanent && json_object_is_type(permanent, json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(permanent); ++i) {
      json_object* entry = json_object_array_get_idx(permanent, i);
      // Only objects can take the added member, so other array elements are left as they are.
      if (!json_object_is_type(entry, json_type_object)) continue;
      // An entry without a usable UUID cannot be another device: it stays current.
      const char* uuid = chlng::text_of(entry, "devUUID");
      const bool other = has_device_id && uuid && *uuid && !is_this_device(entry, device_id, has_device_id);
      json_object_object_add(entry, "currentDevice", json_object_new_boolean(!other));
    }
  }
  int status = kNoCoolingPeriod;
  std::string message;
  bool has_message = false;
  double end_ms = 0;
  // The presence test keeps the default of 100 when the gateway sends no cooling status at all.
  if (chlng::member(reply, "dev_mgmt_cooling_period_status_code")) {
    status = chlng::int_of(reply, "dev_mgmt_cooling_period_status_code");
  }
  if (const char* m = chlng::text_of(reply, "dev_mgmt_cooling_period_status_message")) {
    message = m;
    has_message = true;
  }
  json_object* end = chlng::member(reply, "devMgmtCoolingPeriodEndTs");
  // Only a numeric end time is accepted. Otherwise end_ms stays 0, which refused_by_cooling_period
  // reads as no running period.
  const bool has_end = end && (json_object_is_type(end, json_type_int) || json_object_is_type(end, json_type_double));
  if (status == kCoolingPeriod && has_end) {
    end_ms = json_object_get_double(end);
    if (details && json_object_is_type(details, json_type_object)) {
      // The end time is copied into the list because the host receives only "device_details", not
      // the whole reply. json_object_get adds a reference, since the reply and the list each
      // release one; without it the value would be released twice.
      json_object_object_add(details, "devMgmtCoolingPeriodEndTs", json_object_get(end));
    }
  }
  {
    core_ctx_lock_t guard(ctx);
    core_postlogin_state_t* pl = core_postlogin_state(ctx);
    // Status, end and message change under one lock, so that a concurrent update check sees them
    // as a matching set. The old message is freed before its replacement is stored.
    pl->dm_cooling_status = status;
    pl->dm_cooling_end_time = static_cast<int64_t>(end_ms);
    std::free(pl->dm_message);
    pl->dm_message = has_message ? core_strdup(message.c_str()) : nullptr;
  }
  *out_cooling_status = status;
  *out_cooling_message = message;
  *out_has_cooling_message = has_message;
  return details ? json_object_to_json_string_ext(details, JSON_C_TO_STRING_SPACED) : "null";
}

// Refuses an update while the cooling period lasts: true when refused (and reported).
bool refused_by_cooling_period(core_ctx_t* ctx) {
  int status = 0;
  std::string message;
  bool has_message = false;
  {
    core_ctx_lock_t guard(ctx);
    core_postlogin_state_t* pl = core_postlogin_state(ctx);
    // All three conditions must hold for a refusal: status 146, an end above 0, and an end still
    // ahead of the clock. With an end of 1700000060000 and a clock of 1700000000000, updates are
    // refused for 60 seconds; once the two are equal, they pass.
    if (pl->dm_cooling_status != kCoolingPeriod || pl->dm_cooling_end_time <= 0 ||
        static_cast<double>(pl->dm_cooling_end_time) <= now_ms()) {
      return false;
    }
    status = pl->dm_cooling_status;
    // The message is copied while the lock is held because clear_cooling_period or a new device
    // list may free it. The report then runs after the lock has been released.
    has_message = core_copy_text(pl->dm_message, &message);
  }
  core_log(CORE_LOG_DEBUG, "Device management operation is blocked as cooling period is active.");
  // The word is 0 because nothing failed technically; the host learns of the refusal from status
  // 146 in the payload.
  report(ctx, kApiUpdate, 0, true, status, has_message ? message.c_str() : nullptr, nullptr);
  return true;
}

}  // namespace

// ---- post-login challenges -------------------------------------------------------------------------

int coreGetPostLoginChallenges(core_ctx_t* ctx, const char* user_id, const char* use_case) {
  core_log(CORE_LOG_REQRESP,
           "coreGetPostLoginChallenges api(%d) invoked with following parameters - core context - %p, user ID - %s, "
           "use case - %s",
           kApiChallenges, static_cast<void*>(ctx), user_id ? user_id : "NULL", use_case ? use_case : "NULL");
  // Admission is tested before the arguments, so a call that fails both gets the admission error.
  const int admitted = pl_admit(ctx, false);
  if (admitted != 0) return pl_core_word(kApiChallenges, 0, admitted);
  if (!user_id || !*user_id || !use_case || !*use_case) return pl_core_word(kApiChallenges, 0, PL_ERR_ARGS);
  pl_json_t doc(base_body(user_id));
  if (!doc.doc) return pl_core_word(kApiChallenges, 0, PL_ERR_JSON_OBJECT);
  json_object_object_add(doc.doc, "use_case", json_object_new_string(use_case));
  json_object_object_add(doc.doc, "verify_chlng_request", json_object_new_boolean(1));
  add_time_and_version(doc.doc);
  // This request does not use queue_ssdm: it builds its own record for the general queued-request
  // handler, so its reply does not pass through the device handlers below.
  auto* record = static_cast<core_body_request_t*>(std::calloc(1, sizeof(core_body_request_t)));
  if (!record) return pl_core_word(kApiChallenges, 0, PL_ERR_NO_MEMORY);
  const char* text = chlng::spaced_text(doc.doc);
  // The body needs its own copy because the text comes from doc, which is local to this call,
  // while the record is used after the call returns.
  record->body = core_strdup(text);
  if (!record->body) {
    std::free(record);
    return pl_core_word(kApiChallenges, 0, kErrBodyCopy);
  }
  record->body_len = static_cast<int32_t>(std::strlen(text));
  record->api_id = kApiChallenges;
  core_log(CORE_LOG_DEBUG, "Request received for %d", kApiChallenges);
  const int rc = queue_req_onto_vunt_channel(&api_queued_request_handler_handle, ctx, record);
  // Until queuing succeeds the record and its body belong to this function, so both are freed on
  // failure. After a 0 they must not be touched here.
  if (rc != 0) {
    std::free(record->body);
    std::free(record);
    return pl_core_word(kApiChallenges, PL_OP_QUEUE, rc);
  }
  return 0;
}

// ---- device details and their update ----------------------------------------------------------------

int coreGetRegistredDeviceDetails(core_ctx_t* ctx, const char* user_id) {
  core_log(CORE_LOG_REQRESP,
           "coreGetRegistredDeviceDetails api(%d) invoked with following parameters - core context - %p, user ID - %s",
           kApiDetails, static_cast<void*>(ctx), user_id ? user_id : "NULL");
  const int admitted = pl_admit(ctx, false);
  if (admitted != 0) return pl_core_word(kApiDetails, 0, admitted);
  if (!user_id || !*user_id) return pl_core_word(kApiDetails, 0, PL_ERR_ARGS);
  pl_json_t doc(base_body(user_id));
  if (!doc.doc) return pl_core_word(kApiDetails, 0, PL_ERR_JSON_OBJECT);
  add_time_and_version(doc.doc);
  return queue_ssdm(ctx, kApiDetails, doc.doc, 0);
}

int coreUpdateDeviceDetails(core_ctx_t* ctx, const char* user_id, const char* device_list) {
  core_log(CORE_LOG_REQRESP,
           "coreUpdateDeviceDetails api(%d) invoked with following parameters - core context - %p, user ID - %s",
           kApiUpdate, static_cast<void*>(ctx), user_id ? user_id : "NULL");
  const int admitted = pl_admit(ctx, false);
  if (admitted != 0) return pl_core_word(kApiUpdate, 0, admitted);
  if (!user_id || !*user_id || !device_list || !*device_list) return pl_core_word(kApiUpdate, 0, PL_ERR_ARGS);
  pl_json_t list(json_tokener_parse(device_list));
  // Valid JSON that is not an object, such as "[1]", is refused in the same way as text that does
  // not parse.
  if (!list.doc || !json_object_is_type(list.doc, json_type_object)) {
    return pl_core_word(kApiUpdate, kOpListNotJson, PL_ERR_NOT_JSON);
  }
  // A list wrapped in {"device_details": {...}} goes out unwrapped; the deletion check reads the
  // list that goes out.
  json_object* sent = list.doc;
  // sent only borrows from list.doc, so list must outlive each use of it.
  if (json_object* inner = chlng::member(list.doc, "device_details")) sent = inner;
  int delete_current = 0;
  std::string device_id;
  const bool has_device_id = device_id_of(ctx, &device_id);
  json_object* permanent = chlng::member(sent, "Permanent");
  if (permanent && json_object_is_type(permanent, json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(permanent); ++i) {
      json_object* entry = json_object_array_get_idx(permanent, i);
      const char* status = chlng::text_of(entry, "status");
      // "Delete" must match exactly in case, unlike the UUID. With device id "ab12", an entry
      // {"devUUID": "AB12", "status": "Delete"} sets the flag. It has no effect until the gateway
      // confirms the update.
      if (status && std::strcmp(status, "Delete") == 0 && is_this_device(entry, device_id, has_device_id)) {
        delete_current = 1;
        core_log(CORE_LOG_DEBUG, "Current device deletion requested");
      }
    }
  }
  pl_json_t doc(base_body(user_id));
  if (!doc.doc) return pl_core_word(kApiUpdate, 0, PL_ERR_JSON_OBJECT);
  add_time_and_version(doc.doc);
  // doc takes over one reference while list keeps its own through the parsed tree, hence the extra
  // json_object_get; without it both would release the same object.
  json_object_object_add(doc.doc, "device_details", json_object_get(sent));
  return queue_ssdm(ctx, kApiUpdate, doc.doc, delete_current);
}

// Runs the queued details or update task: applies the cooling gate, resets the stored period, then
// sends the request with the handlers for its api. A failure to send is both reported to the host
// and returned.
int intern_handle_ssdm_request(core_ctx_t* ctx, void* arg) {
  pl_task_t task;
  if (const int rc = pl_take_task(ctx, arg, &task)) return rc;
  const int api = task->api;
  // This check must come before the reset below, which would erase the period it reads. It returns
  // 0 because the refusal has already been reported. Details requests skip the gate, as their
  // reply is what supplies the period.
  if (api == kApiUpdate && refused_by_cooling_period(ctx)) return 0;
  clear_cooling_period(ctx);
  int operation = 0;
  // A task without text is treated as a failed copy of the body, and nothing is sent.
  int rc = task->text ? 0 : PL_ERR_NO_MEMORY;
  if (rc == 0) {
    pl_request_t request;
    request.api = static_cast<uint16_t>(api);
    request.path = api == kApiDetails ? "/getDeviceDetails.htm" : "/updateDeviceDetails.htm";
    request.body = task->text;
    request.reply_handler = api == kApiDetails ? handle_get_device_details_cb : handle_update_device_details_cb;
    request.cleanup_handler =
        api == kApiDetails ? handle_get_device_details_cleanup_cb : handle_update_device_details_cleanup_cb;
    // Carries the delete_current flag over to the request record, where
    // handle_update_device_details_cb reads it as extra_value.
    request.extra_value = task->parameter;
    rc = pl_send(ctx, request, &operation);
  }
  if (rc != 0) report(ctx, api, pl_core_word(api, operation, rc), false, 0, nullptr, nullptr);
  return rc;
}

int handle_get_device_details_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  if (!pl_read_reply(channel, record, core_engine_body_t::json, &reply)) return reply.result;
  // The context pointer is taken out first because pl_end_reply is given the address of record,
  // and record is not used after that call.
  core_ctx_t* ctx = record->ctx;
  if (reply.word != 0) {
    const int rc = pl_end_reply(channel, &record, reply);
    report(ctx, kApiDetails, reply.word, false, 0, nullptr, nullptr);
    return rc;
  }
  const bool empty = !reply.has_body;
  int status = chlng::int_of(reply.doc, "status_code");
  std::string message;
  const bool has_message = core_engine_text_member(reply.doc, "message", &message);
  int cooling = kNoCoolingPeriod;
  std::string cooling_message;
  bool has_cooling_message = false;
  std::string list;
  // The list is marked and turned into text while the parsed reply is still available; the reports
  // below use only local copies.
  if (!empty) list = mark_device_list(ctx, reply.doc, &cooling, &cooling_message, &has_cooling_message);
  const int rc = pl_end_reply(channel, &record, reply);
  const int word = 0;  // a reply that was read is reported as the gateway's status
  if (empty) {
    report(ctx, kApiDetails, word, true, 0, nullptr, nullptr);
  } else if (cooling == kCoolingPeriod) {
    report(ctx, kApiDetails, word, true, cooling, has_cooling_message ? cooling_message.c_str() : nullptr,
           list.c_str());
  } else {
    // A status of 0 beside a list is passed on as 100, so the host sees the same code as for an
    // ordinary successful reply.
    if (status == 0) status = 100;
    report(ctx, kApiDetails, word, true, status, has_message ? message.c_str() : nullptr, list.c_str());
  }
  return rc;
}

int handle_update_device_details_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  if (!pl_read_reply(channel, record, core_engine_body_t::json, &reply)) return reply.result;
  core_ctx_t* ctx = record->ctx;
  // Read before pl_end_reply, like the context, since the flag lives in the record.
  const bool delete_current = record->extra_value == 1;
  if (reply.word != 0) {
    const int rc = pl_end_reply(channel, &record, reply);
    report(ctx, kApiUpdate, reply.word, false, 0, nullptr, nullptr);
    return rc;
  }
  const bool empty = !reply.has_body;
  const int status = chlng::int_of(reply.doc, "status_code");
  std::string message;
  const bool has_message = core_engine_text_member(reply.doc, "message", &message);
  const int rc = pl_end_reply(channel, &record, reply);
  if (empty) {
    report(ctx, kApiUpdate, 0, true, 0, nullptr, nullptr);
    return rc;
  }
  // Both parts are needed: the flag says that this device was to be deleted, and status 100 that
  // the gateway accepted it. With any other status the records and the session stay, and the host
  // just receives that status.
  if (status == 100 && delete_current) {
    // This device is no longer the user's: its records go, the host hears why, then the user is
    // logged off.
    ClearLocalStorage(ctx);
    report(ctx, kApiUpdate, pl_core_word(kApiUpdate, kOpUpdateReply, kErrCurrentDeviceDeleted), true, status,
           has_message ? message.c_str() : nullptr, nullptr);
    // The log-off is queued as its own request, so this handler can finish first. The host has
    // already been told the outcome, so a failure to queue is only logged.
    if (queue_req_onto_vunt_channel(&intern_do_logoff_async, ctx, nullptr) != 0) {
      core_log(CORE_LOG_WARN, "log-off could not be queued");
    }
    return rc;
  }
  // The gateway's status is passed on unchanged with a word of 0, so the host must read the
  // payload to tell an accepted update from a refused one.
  report(ctx, kApiUpdate, 0, true, status, has_message ? message.c_str() : nullptr, nullptr);
  return rc;
}

namespace {

// Shared clean-up of both device requests. It frees the record and reports only when
// pl_cleanup_failure finds a failure and fills in the word. A null record means there is nothing
// left to free or report.
int device_cleanup(vunt_channel_t* channel, void* arg, int error, int api, int operation) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  // The context has to be read before the next line frees the record that holds it.
  core_ctx_t* ctx = record->ctx;
  core_engine_request_free(&record);
  int word = 0;
  if (!pl_cleanup_failure(ctx, channel, error, api, operation, &word)) return 0;
  report(ctx, api, word, false, 0, nullptr, nullptr);
  return 0;
}

}  // namespace

int handle_get_device_details_cleanup_cb(vunt_channel_t* channel, void* record, int error) {
  return device_cleanup(channel, record, error, kApiDetails, kOpDetailsCleanup);
}

int handle_update_device_details_cleanup_cb(vunt_channel_t* channel, void* record, int error) {
  return device_cleanup(channel, record, error, kApiUpdate, kOpUpdateCleanup);
}

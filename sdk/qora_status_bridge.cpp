// Status and session entries: status records by type, and the end of the interface object.
#include "sdk/qora_status_bridge.h"

#include "core/context/status_payload.h"
#include "sdk/core_call_gate.h"
#include "sdk/host/host_context.h"
#include "sdk/qora_ex.h"
#include "sdk/qora_ex_internal.h"
#include "sdk/qora_internal.h"
#include "sdk/qora_json_converters.h"
#include "sdk/qora_services.h"

#include <json-c/json.h>

namespace {

// Which interface the status goes to. Holds the host call for as long as it is used, so the
// objects it names stay alive.
struct Path {
  explicit Path(const core_status_t_& status) : call(status.app_ctx) {
    host = call.context();
    app_ctx = call.app_ctx();
    if (call.old_object()) {
      runtime = call.old_object();
      older = call.old_callbacks();
    } else if (call.object()) {
      runtime = call.object();
      newer = call.callbacks();
    }
  }
  HostCall call;
  const bridge_ctx_t* host = nullptr;
  void* app_ctx = nullptr;
  QORACallbacks* older = nullptr;    // the older interface's callbacks
  QORACallbacksEx* newer = nullptr;  // QORAEx's callbacks
  void* runtime = nullptr;           // the interface object of the path
};

const core_status_payload_t* payload_of(const core_status_t_& status) {
  return static_cast<const core_status_payload_t*>(status.payload);
}

template <typename Record>
void fill_header(Record& record, const core_status_t_& status, const Path& path, bool with_runtime) {
  record.runtimeCtx = with_runtime ? path.runtime : nullptr;
  record.appContext = path.app_ctx;
  record.errorCode = static_cast<int>(status.error);
}

// The session summary; number C is tested against `number_c_one` (equal to 1) or non-zero.
template <typename Record>
void fill_summary(Record& record, const core_status_payload_t& p, bool number_c_one) {
  record.proxyEnabled = (p.flags & 0x01) != 0;
  record.proxyLocalhostOnly = (p.flags & 0x02) != 0;
  record.sessionFlag = (p.flags & 0x04) != 0;
  record.reservedValue = 0;
  record.proxyPort = static_cast<uint16_t>(p.number_b & 0xFFFF);
  record.numberCFlag = number_c_one ? p.number_c == 1 : p.number_c != 0;
}

template <typename Record>
void fill_challenges(Record& record, const core_status_payload_t& p) {
  record.errorCode = parseChallenge(p.chlng_text, record.challenges, p.is_update_challenge);
}

template <typename Record>
void fill_server_status(Record& record, const core_status_payload_t& p, bool mapped) {
  record.status.statusMessage = qora_text(p.message);
  record.status.statusCode = mapped ? convertCoreStatusToQoraStatus(p.status_code) : p.status_code;
}

std::string notification_uuid_of(const char* text) {
  if (!text) return std::string();
  json_object* root = json_tokener_parse(text);
  json_object* value = nullptr;
  std::string uuid;
  if (root && json_object_is_type(root, json_type_object) &&
      json_object_object_get_ex(root, "notification_uuid", &value) && json_object_is_type(value, json_type_string)) {
    uuid = json_object_get_string(value);
  }
  json_object_put(root);
  return uuid;
}

// Calls one operation of the path's receiver (contained).
template <typename Fn>
void tell(const char* what, Fn&& fn) {
  qora_contain(what, fn);
}

// The end of the path's interface object after terminate, pause or a session time-out.
void end_object(const Path& path) {
  if (path.older) {
    QORAAccess::end(path.host);
    return;
  }
  QORAExAccess::setCoreContext(path.host, nullptr);
  QORAExAccess::destroyIfAttached(path.host);
}

int dispatch_status(const core_status_t_& status);

}  // namespace

int convertCoreStatusToQoraStatus(int code) {
  if (code >= 113 && code <= 117) return code - 99;
  if (code == 118) return 13;
  if (code >= 100 && code <= 146) return code - 100;
  return 47;
}

int onVuntStatusUpdate_cb(core_status_t_ status) {
  // Building the records may fail (memory); nothing may unwind into the core.
  int result = 0;
  qora_contain("status record", [&] { result = dispatch_status(status); });
  return result;
}

namespace {

void report_initialized(const core_status_t_& status, const Path& path, const core_status_payload_t* payload) {
  QORAStatusInit_s record;
  fill_header(record, status, path, true);
  if (payload) {
    if (status.error == 0) {
      getQORAServices(payload->services, &record.services);
      fill_challenges(record, *payload);
      fill_summary(record, *payload, false);
    }
  } else {
    record.numberCFlag = true;
  }
  if (path.older) tell("onInitializeCompleted", [&] { path.older->onInitializeCompleted(record); });
}

void report_terminated(const core_status_t_& status, const Path& path) {
  QORAStatusTerminate_s record;
  fill_header(record, status, path, false);
  if (path.older) tell("onTerminate", [&] { path.older->onTerminate(record); });
  if (path.newer) tell("onTerminate", [&] { path.newer->onTerminate(record); });
  if (path.older || path.newer) end_object(path);
}

void report_resumed(const core_status_t_& status, const Path& path, const core_status_payload_t* ok_payload) {
  QORAStatusResume_s record;
  fill_header(record, status, path, true);
  if (ok_payload) {
    getQORAServices(ok_payload->services, &record.services);
    fill_challenges(record, *ok_payload);
    fill_summary(record, *ok_payload, true);
    fill_server_status(record, *ok_payload, true);
  }
  if (path.older) tell("onResumeRuntime", [&] { path.older->onResumeRuntime(record); });
}

void report_paused(const core_status_t_& status, const Path& path) {
  QORAStatusPause_s record;
  fill_header(record, status, path, false);
  if (path.older) tell("onPauseRuntime", [&] { path.older->onPauseRuntime(record); });
  // The newer interface is not told of a pause: its object simply ends.
  if (path.older || path.newer) end_object(path);
}

void report_config(const core_status_t_& status, const Path& path, const core_status_payload_t* payload) {
  QORAStatusGetConfig_s record;
  fill_header(record, status, path, true);
  if (payload) record.config = qora_text(payload->chlng_text);
  if (path.older) tell("onConfigReceived", [&] { path.older->onConfigReceived(record); });
  if (path.newer) tell("onConfigReceived", [&] { path.newer->onConfigReceived(record); });
}

void report_check_challenge(const core_status_t_& status, const Path& path, const core_status_payload_t* ok_payload) {
  QORAStatusCheckChallengesResponse_s record;
  fill_header(record, status, path, true);
  if (ok_payload) {
    getQORAServices(ok_payload->services, &record.services);
    fill_challenges(record, *ok_payload);
    fill_summary(record, *ok_payload, false);
    record.isADUser = ok_payload->is_ad_user != 0;
    fill_server_status(record, *ok_payload, true);
  }
  if (path.older) tell("onCheckChallengeResponseStatus", [&] { path.older->onCheckChallengeResponseStatus(record); });
}

// The update and get-all answers carry the same parts in records of their own.
template <typename Record, typename Entry>
void report_challenges(const core_status_t_& status, const Path& path, const core_status_payload_t* ok_payload,
                       const char* what, Entry entry) {
  Record record;
  fill_header(record, status, path, true);
  if (ok_payload) {
    fill_challenges(record, *ok_payload);
    fill_server_status(record, *ok_payload, true);
  }
  if (path.older) tell(what, [&] { (path.older->*entry)(record); });
}

void report_log_off(const core_status_t_& status, const Path& path, const core_status_payload_t* ok_payload) {
  QORAStatusLogOff_s record;
  fill_header(record, status, path, true);
  if (ok_payload) {
    getQORAServices(ok_payload->services, &record.services);
    fill_challenges(record, *ok_payload);
    fill_summary(record, *ok_payload, false);
    fill_server_status(record, *ok_payload, true);
  }
  if (path.older) tell("onLogOff", [&] { path.older->onLogOff(record); });
}

void report_post_login_challenges(const core_status_t_& status, const Path& path, const core_status_payload_t* payload) {
  QORAStatusGetPostLoginChallenges_s record;
  fill_header(record, status, path, true);
  if (payload && status.error == 0) fill_challenges(record, *payload);
  if (payload) fill_server_status(record, *payload, true);
  if (path.older) tell("onGetPostLoginChallenges", [&] { path.older->onGetPostLoginChallenges(record); });
}

void report_device_details(const core_status_t_& status, const Path& path, const core_status_payload_t* ok_payload) {
  QORAStatusGetRegisteredDeviceDetails_s record;
  fill_header(record, status, path, true);
  if (ok_payload) {
    record.status.statusMessage = qora_text(ok_payload->message);
    record.status.statusCode = ok_payload->status_code == 0 ? 0 : convertCoreStatusToQoraStatus(ok_payload->status_code);
    record.errorCode = parseDeviceDetails(ok_payload->chlng_text, record.devices, record.devMgmtCoolingPeriodEndTs);
  }
  if (path.older) tell("onGetRegistredDeviceDetails", [&] { path.older->onGetRegistredDeviceDetails(record); });
  if (path.newer) tell("onGetRegistredDeviceDetails", [&] { path.newer->onGetRegistredDeviceDetails(record); });
}

void report_device_update(const core_status_t_& status, const Path& path, const core_status_payload_t* payload) {
  QORAStatusUpdateDeviceDetails_s record;
  fill_header(record, status, path, true);
  if (payload) fill_server_status(record, *payload, true);
  if (path.older) tell("onUpdateDeviceDetails", [&] { path.older->onUpdateDeviceDetails(record); });
  if (path.newer) tell("onUpdateDeviceDetails", [&] { path.newer->onUpdateDeviceDetails(record); });
}

void report_notifications(const core_status_t_& status, const Path& path, const core_status_payload_t* payload) {
  QORAStatusGetNotifications_s record;
  fill_header(record, status, path, true);
  record.methodID = status.status_type == CORE_STATUS_NOTIFICATIONS_EX ? 18 : 14;
  // A failed request stays a failure: the record keeps the status's error (an empty list
  // with error 0 would read as "no notifications").
  if (payload && status.error == 0) record.errorCode = parseNotificationDetails(payload->chlng_text, record);
  if (payload) fill_server_status(record, *payload, true);
  if (path.older) tell("onGetNotifications", [&] { path.older->onGetNotifications(record); });
  if (path.newer) tell("onGetNotifications", [&] { path.newer->onGetNotifications(record); });
}

void report_notification_update(const core_status_t_& status, const Path& path, const core_status_payload_t* payload) {
  QORAStatusUpdateNotification record;
  fill_header(record, status, path, true);
  if (payload) {
    if (status.error == 0) record.notification_uuid = notification_uuid_of(payload->chlng_text);
    fill_server_status(record, *payload, false);
  }
  if (path.older) tell("onUpdateNotification", [&] { path.older->onUpdateNotification(record); });
  if (path.newer) tell("onUpdateNotification", [&] { path.newer->onUpdateNotification(record); });
}

void report_notification_history(const core_status_t_& status, const Path& path,
                                 const core_status_payload_t* payload) {
  QORAStatusGetNotificationHistory_s record;
  fill_header(record, status, path, true);
  if (payload && status.error == 0) record.errorCode = parseNotificationHistoryDetails(payload->chlng_text, record);
  if (payload) fill_server_status(record, *payload, true);
  if (path.older) tell("onGetNotificationHistory", [&] { path.older->onGetNotificationHistory(record); });
  if (path.newer) tell("onGetNotificationHistory", [&] { path.newer->onGetNotificationHistory(record); });
}

// The interface object keeps the context that last reported to it. Terminate and pause end the
// context: the object forgets it before anyone is told (a failed log-off reports its already
// destroyed context as a termination, so that pointer must never be kept).
void remember_context(const core_status_t_& status, const Path& path) {
  const bool ending = status.status_type == CORE_STATUS_TERMINATED || status.status_type == CORE_STATUS_PAUSED;
  if (path.older) {
    if (ending) {
      QORAAccess::forgetCoreContext(path.host);
    } else {
      QORAAccess::setCoreContext(path.host, status.core_ctx);
    }
  } else {
    QORAExAccess::setCoreContext(path.host, ending ? nullptr : status.core_ctx);
  }
}

int dispatch_status(const core_status_t_& status) {
  const Path path(status);
  const core_status_payload_t* payload = payload_of(status);
  const core_status_payload_t* ok_payload = status.error == 0 ? payload : nullptr;
  remember_context(status, path);

  switch (status.status_type) {
    case CORE_STATUS_NONE: return 0;
    case CORE_STATUS_INITIALIZED: report_initialized(status, path, payload); return 0;
    case CORE_STATUS_TERMINATED: report_terminated(status, path); return 0;
    case CORE_STATUS_RESUMED: report_resumed(status, path, ok_payload); return 0;
    case CORE_STATUS_PAUSED: report_paused(status, path); return 0;
    case CORE_STATUS_CONFIG: report_config(status, path, payload); return 0;
    case CORE_STATUS_CHECK_CHALLENGE: report_check_challenge(status, path, ok_payload); return 0;
    case CORE_STATUS_UPDATE_CHALLENGE:
      report_challenges<QORAStatusUpdateChallenges_s>(status, path, ok_payload, "onUpdateChallengeStatus",
                                                      &QORACallbacks::onUpdateChallengeStatus);
      return 0;
    case CORE_STATUS_ALL_CHALLENGES:
      report_challenges<QORAStatusGetAllChallenges_s>(status, path, ok_payload, "onGetAllChallengeStatus",
                                                      &QORACallbacks::onGetAllChallengeStatus);
      return 0;
    case CORE_STATUS_LOG_OFF: report_log_off(status, path, ok_payload); return 0;
    case CORE_STATUS_POST_LOGIN_CHALLENGES: report_post_login_challenges(status, path, payload); return 0;
    case CORE_STATUS_DEVICE_DETAILS: report_device_details(status, path, ok_payload); return 0;
    case CORE_STATUS_UPDATE_DEVICE_DETAILS: report_device_update(status, path, payload); return 0;
    case CORE_STATUS_NOTIFICATIONS:
    case CORE_STATUS_NOTIFICATIONS_EX: report_notifications(status, path, payload); return 0;
    case CORE_STATUS_UPDATE_NOTIFICATION: report_notification_update(status, path, payload); return 0;
    case CORE_STATUS_NOTIFICATION_HISTORY: report_notification_history(status, path, payload); return 0;
    default:
      // The forgot-password reply has no record of its own; neither have 17 to 21 and unknown types.
      return -1;
  }
}

}  // namespace

void onSessionTimeout_cb(core_status_t_ status) {
  qora_contain("session time-out", [&] {
    const Path path(status);
    if (path.older) {
      // The context has ended: the object forgets it before the application hears of it, and
      // goes once the application has been told.
      QORAAccess::forgetCoreContext(path.host);
      tell("onSessionTimeout", [&] { path.older->onSessionTimeout(path.app_ctx); });
      QORAAccess::end(path.host);
      return;
    }
    if (!path.newer) return;
    totp_ctx_t* totp = QORAExAccess::takeTotpContext(path.host);
    qora_release_totp_context(&totp);
    tell("onSessionTimeout", [&] { path.newer->onSessionTimeout(path.app_ctx); });
    QORAExAccess::setCoreContext(path.host, nullptr);
    QORAExAccess::destroyIfAttached(path.host);
  });
}

void UpdateCoreContext(core_status_t_ status) {
  qora_release_http_response_ctxs(status.app_ctx);
  HostCall call(status.app_ctx);
  // The context is being destroyed: the object must never use that pointer again (its memory
  // may soon hold another core's context), and a call that read it on another thread finishes
  // before the core goes on to free it. The wait happens even when the host context names no
  // object any more: a call of a deleted older object may still be running (its destructor's
  // own termination).
  if (call.old_object()) {
    core_gate_end([&] { QORAAccess::forgetCoreContext(call.context()); });
    return;
  }
  QORAExAccess::endCoreContext(call.context());
}

void fn_session_terminated_cb(void* host, core_request_status_t status, int error) {
  HostCall call(host);
  const bridge_ctx_t* bridge = call.context();
  QORACallbacksEx* callbacks = call.callbacks();
  if (!callbacks) return;
  tell("onSessionTerminated", [&] {
    QORARequestStatus_s request;
    request.statusCode = status.status_code;
    if (status.message) request.statusMessage = status.message;
    callbacks->onSessionTerminated(request, QORAEx::GetErrorInfo(error));
  });
  QORAExAccess::setCoreContext(bridge, nullptr);
  QORAExAccess::destroyIfAttached(bridge);
}

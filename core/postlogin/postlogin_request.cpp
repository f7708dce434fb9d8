// The post-login check: a request to "/postLoginAuthentication.htm" with which the gateway
// confirms who the logged-in user is before an operation goes on ("check_if_password_present",
// "verify_password"), and the continuation of that operation by its reply.
//
// The password update (api 75) is the operation continued here: a presence check asks the host
// for the current and new password; a confirmed current password stores the new one in the
// update batch and sends it; a refusal asks again or reports the failure; some statuses end the
// session. Each request carries a copy of its own body, so that the reply handler can read what
// the caller put into it (the sealed new password, the cached status of the update).
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/engine_request.h"
#include "core/context/core_context.h"
#include "core/context/request_log.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "core/context/session_records.h"
#include "core/errors/core_error.h"
#include "core/pellar/core_log.h"
#include "core/pellar/pellar.h"
#include "core/postlogin/postlogin.h"

namespace {

constexpr const char* kPath = "/postLoginAuthentication.htm";
constexpr const char* kPresenceCheck = "check_if_password_present";
constexpr const char* kFallbackReason = "CORE_STEPUP_AUTH_FALLBACK_CHK_FROM_LDA";
constexpr int kApiPasswordUpdate = CORE_API_UPDATE_PASSWORD;
constexpr int kApiDeviceAuthManagement = CORE_API_MANAGE_DEVICE_AUTH_MODES;
constexpr int kModeExpiredUpdate = CORE_CHLNG_OP_EXPIRED_UPDATE;

enum {
  kErrNoMemory = 26,
  kErrNoContext = 48,
  kErrNoRecord = 62,
  kErrJsonObject = 131,
  kErrCredentialNotStored = 479,
  kOpQueue = 77,
  kOpRead = 93,
  kOpReply = 135,
  kOpCleanup = 136,
  kLogoffFallback = 22192,
};

// The queued check.
struct check_task_t {
  std::string body;
  int api = 0;
  int op_mode = 0;
};

int word(int layer, int api, int operation, int error) { return core_generate_error(layer, api, operation, error); }

// A check's reply must be a JSON object; a channel that cannot be read counts as a failed read.
constexpr core_engine_reply_rules_t kReplyRules = {kOpReply, core_engine_body_t::json_strict, kOpRead, true};

bool logged_in(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->core_state == CORE_CTX_STATE_SECONDARY;
}

// What the continuation tells the host through, copied under the lock.
struct host_t {
  pfnGetPassword_t get_password = nullptr;
  pfnUpdateCredsResponse_t update_response = nullptr;
  void* host = nullptr;
  std::string user_id;
  bool has_user = false;
  const char* user() const { return has_user ? user_id.c_str() : nullptr; }
};

host_t host_of(core_ctx_t* ctx) {
  host_t h;
  core_ctx_lock_t guard(ctx);
  h.get_password = ctx->callbacks.pfnGetPassword;
  h.update_response = ctx->callbacks.pfnUpdateCredsResponse;
  h.host = ctx->app_context;
  h.has_user = core_copy_text(ctx->user_id, &h.user_id);
  return h;
}

// The password prompt of the operation: the saved password challenge in a result object whose
// status (when set_status) is the given one.
void raise_password(core_ctx_t* ctx, int op_mode, int attempts_left, bool set_status, int status_code,
                    const char* message, int error) {
  core_challenge_t* saved = nullptr;
  core_get_saved_auth_chlng(ctx, &saved);
  core_challenge_response_t* response = nullptr;
  core_generate_challenge_response_obj(ctx, saved, nullptr, &response);
  if (response && set_status) {
    response->status_code = status_code;
    std::free(response->status_message);
    response->status_message = message ? core_strdup(message) : nullptr;
  }
  const host_t h = host_of(ctx);
  if (h.get_password) {
    h.get_password(h.host, h.user(), static_cast<e_core_challenge_op_t>(op_mode), attempts_left, response, error);
  }
  core_free_challenge_response_obj(&response);
  core_free_single_challenge(&saved);
}

void report_update(core_ctx_t* ctx, core_request_status_t* status, int error) {
  const host_t h = host_of(ctx);
  if (h.update_response) h.update_response(h.host, h.user(), "Password", status, error);
}

// A check that failed before a reply could be read.
void dispatch_failure(core_ctx_t* ctx, int api, int op_mode, int error) {
  if (!logged_in(ctx)) return;
  if (api == kApiPasswordUpdate) {
    if (op_mode == kModeExpiredUpdate) {
      // The expired password still has to change: the prompt comes again with the failure.
      {
        core_ctx_lock_t guard(ctx);
        if (ctx->deferred_status_code == 118) ctx->forced_logoff_state = 1;
      }
      raise_password(ctx, op_mode, 0, false, 0, nullptr, error);
    } else {
      report_update(ctx, nullptr, error);
    }
    return;
  }
  core_log(CORE_LOG_WARN, "Invalid api received in PLA cleanup_cb: api-%d, opmode-%d", api, op_mode);
}

// What the reply said, and what the request had asked.
struct reply_t {
  int status = 0;
  std::string message;
  bool has_message = false;
  std::string result;
  std::string use_case;
  int attempts_left = -1;
  // from the request
  std::string new_password;
  bool has_new_password = false;
  int cached_status = 100;
  std::string cached_message;
  bool has_cached_message = false;
  std::string reason;
};

void read_request_body(const char* body, reply_t* r) {
  json_object* doc = body ? json_tokener_parse(body) : nullptr;
  if (!doc) return;
  if (chlng::member(doc, "cached_error")) {
    r->cached_status = chlng::int_of(doc, "cached_error");
  } else if (chlng::member(doc, "cached_status_code")) {
    r->cached_status = chlng::int_of(doc, "cached_status_code");
  }
  if (const char* m = chlng::text_of(doc, "cached_status_message")) {
    r->cached_message = m;
    r->has_cached_message = true;
  }
  if (const char* p = chlng::text_of(doc, "new_password")) {
    r->new_password = p;
    r->has_new_password = true;
  }
  if (const char* reason = chlng::text_of(doc, "reason")) r->reason = reason;
  json_object_put(doc);
}

void wipe(std::string* text) {
  if (!text->empty()) OPENSSL_cleanse(&(*text)[0], text->size());
  text->clear();
}

// The password update continued by the check's reply.
void continue_password_update(core_ctx_t* ctx, int op_mode, reply_t& r, int error) {
  const bool presence = strcasecmp(r.use_case.c_str(), kPresenceCheck) == 0;
  core_request_status_t status = {r.status, r.has_message ? &r.message[0] : nullptr};
  if (!presence) {
    const bool accepted = error == 0 && (r.status == 100 || (r.status == 110 && op_mode == kModeExpiredUpdate)) &&
                          strcasecmp(r.result.c_str(), "true") == 0;
    if (accepted) {
      const int rc = r.has_new_password ? core_update_auth_cred(ctx, 3, r.new_password.c_str(), nullptr,
                                                                CORE_LDA_PASSWORD, 0, kApiPasswordUpdate)
                                        : word(CORE_ERR_LAYER_CORE, kApiPasswordUpdate, kOpReply, kErrCredentialNotStored);
      if (rc != 0) {
        report_update(ctx, &status, word(CORE_ERR_LAYER_CORE, kApiPasswordUpdate, kOpReply, kErrCredentialNotStored));
      }
      return;
    }
    switch (r.status) {
      case 110: case 127: case 141: case 153: case 166:
        report_update(ctx, &status, error);
        return;
      default:
        raise_password(ctx, op_mode, r.attempts_left, true, r.status, r.has_message ? r.message.c_str() : nullptr, error);
        return;
    }
  }
  if (r.status != 100 || error != 0) {
    report_update(ctx, &status, error);
    return;
  }
  int deferred = 0;
  std::string deferred_message;
  bool has_deferred_message = false;
  {
    core_ctx_lock_t guard(ctx);
    deferred = ctx->deferred_status_code;
    has_deferred_message = core_copy_text(ctx->deferred_status_message, &deferred_message);
    // The host is asked for a new password because the old one expired: giving up ends the session.
    if (deferred == 118) ctx->forced_logoff_state = 1;
  }
  if (r.cached_status != 100 && r.has_cached_message) {
    raise_password(ctx, op_mode, r.attempts_left, true, r.cached_status, r.cached_message.c_str(), 0);
  } else if (deferred == 118) {
    raise_password(ctx, op_mode, r.attempts_left, true, 118, has_deferred_message ? deferred_message.c_str() : nullptr,
                   0);
  } else {
    raise_password(ctx, op_mode, r.attempts_left, false, 0, nullptr, 0);
  }
}

}  // namespace

int intern_handle_postlogin_request(core_ctx_t* ctx, const char* use_case, const char* reason,
                                    const char* payload_json, int api, int op_mode, uint16_t* out_operation) {
  if (out_operation) *out_operation = 0;
  if (!ctx) return kErrNoContext;
  // Never the payload: it carries passwords.
  core_log(CORE_LOG_DEBUG, "Post login request: use case - %s, reason - %s, api - %d, mode - %d",
           use_case ? use_case : "NULL", reason ? reason : "NULL", api, op_mode);
  char* user_uuid = nullptr;
  getUserUUID(ctx, &user_uuid);
  json_object* doc = json_object_new_object();
  if (!doc) {
    std::free(user_uuid);
    return kErrJsonObject;
  }
  auto add_text = [doc](const char* key, const char* value) {
    if (value) json_object_object_add(doc, key, json_object_new_string(value));
  };
  {
    core_ctx_lock_t guard(ctx);
    add_text("user_id", ctx->user_id);
    add_text("user_uuid", user_uuid);
    add_text("device_id", ctx->device_id);
    add_text("app_id", ctx->app_id);
    add_text("app_uuid", ctx->app_uuid);
    const core_session_t* session = ctx->secondary_session && ctx->secondary_session->ticket.ssnid
                                        ? ctx->secondary_session
                                        : ctx->primary_session;
    if (session) add_text("session_id", session->ticket.ssnid);
  }
  std::free(user_uuid);
  char now[64] = {0};
  getCurrentTimeUTC(now, sizeof(now));
  add_text("timestamp", now);
  add_text("version", coreGetSdkVersion());
  add_text("use_case", use_case);
  add_text("reason", reason);
  json_object* payload = payload_json ? json_tokener_parse(payload_json) : nullptr;
  if (payload && json_object_is_type(payload, json_type_object)) {
    json_object_object_foreach(payload, key, value) { json_object_object_add(doc, key, json_object_get(value)); }
  }
  if (payload) json_object_put(payload);
  auto* task = new (std::nothrow) check_task_t;
  if (!task) {
    json_object_put(doc);
    return kErrNoMemory;
  }
  task->body = chlng::spaced_text(doc);
  task->api = api;
  task->op_mode = op_mode;
  json_object_put(doc);
  const int rc = queue_req_onto_vunt_channel(&postlogin_requestor, ctx, task);
  if (rc != 0) {
    wipe(&task->body);
    delete task;
    if (out_operation) *out_operation = kOpQueue;
  }
  return rc;
}

int postlogin_requestor(core_ctx_t* ctx, void* arg) {
  auto* task = static_cast<check_task_t*>(arg);
  if (!task) return kErrNoRecord;
  if (!ctx) {
    wipe(&task->body);
    delete task;
    return kErrNoContext;
  }
  const int api = task->api;
  const int op_mode = task->op_mode;
  core_queued_request_t* record = nullptr;
  int operation = 0;
  int rc = core_engine_build_request(ctx, static_cast<uint16_t>(api), kPath, task->body, nullptr,
                                     handle_postlogin_authentication_resp_cb,
                                     handle_postlogin_authentication_cleanup_cb, true, &record, &operation);
  if (rc == 0) {
    core_engine_request_t* data = core_engine_request_of(record);
    data->op_mode = op_mode;
    data->attached_text = core_strdup(task->body.c_str());
    if (!data->attached_text) {
      rc = kErrNoMemory;
      core_engine_request_free(&record);
    }
  }
  wipe(&task->body);
  delete task;
  if (rc == 0) {
    rc = core_engine_send_request(ctx, record);
    if (rc != 0) {
      operation = kOpQueue;
      core_engine_request_free(&record);
    }
  }
  if (rc != 0) {
    core_log(CORE_LOG_DEBUG, "Post login request (api %d) not sent - %d", api, rc);
    dispatch_failure(ctx, api, op_mode, word(CORE_ERR_LAYER_CORE, api, operation, rc));
  }
  return rc;
}

int handle_postlogin_authentication_resp_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  if (!core_engine_read_reply(channel, record, kReplyRules, &reply)) return reply.result;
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
  const int rc = core_engine_end_reply(channel, &record, reply);
  if (reply.word != 0) {
    // The operation that asked hears of it now rather than when the idle channel closes.
    dispatch_failure(ctx, api, op_mode, reply.word);
    wipe(&r.new_password);
    return rc;
  }
  json_object* doc = reply.doc;
  if (!chlng::member(doc, "status_code")) core_log(CORE_LOG_DEBUG, "PLA in_buf_response_body status code missing.");
  r.status = chlng::int_of(doc, "status_code");
  if (const char* m = chlng::text_of(doc, "message")) {
    r.message = m;
    r.has_message = true;
  }
  if (const char* result = chlng::text_of(doc, "result")) r.result = result;
  if (const char* use_case = chlng::text_of(doc, "use_case")) r.use_case = use_case;
  if (chlng::member(doc, "attempts_left")) r.attempts_left = chlng::int_of(doc, "attempts_left");

  if (logged_in(ctx)) {
    if (api == kApiPasswordUpdate) {
      continue_password_update(ctx, op_mode, r, 0);
    } else {
      core_log(CORE_LOG_DEBUG, "No continuation of the post login check for api (%d), mode (%d)", api, op_mode);
    }
    const bool fallback_refused = strcasecmp(r.use_case.c_str(), kPresenceCheck) == 0 && r.status == 156 &&
                                  r.reason == kFallbackReason;
    const int s = fallback_refused ? kLogoffFallback : r.status;
    const bool logoff = s == 127 || s == 141 || s == 153 || s == 166 || s == kLogoffFallback ||
                        (s == 110 && op_mode != kModeExpiredUpdate);
    if (api != kApiDeviceAuthManagement && logoff) {
      if (queue_req_onto_vunt_channel(&intern_do_logoff_async, ctx, nullptr) != 0) {
        core_log(CORE_LOG_WARN, "log-off could not be queued");
      }
    }
  }
  wipe(&r.new_password);
  return rc;
}

int handle_postlogin_authentication_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  core_ctx_t* ctx = record->ctx;
  const int api = record->api_id;
  const core_engine_request_t* data = core_engine_request_of(record);
  const int op_mode = data ? data->op_mode : 0;
  core_engine_request_free(&record);
  if (!ctx) return kErrNoContext;
  core_log(CORE_LOG_DEBUG, "Post login authentication cleanup called");
  core_engine_failure_t f;
  if (!core_engine_cleanup_failure(ctx, channel, error, kOpCleanup, &f)) return 0;
  if (f.error == 0) f.error = REQ_ERR_NO_CHANNEL;  // a channel that ended without a reply
  dispatch_failure(ctx, api, op_mode, word(f.layer, api, f.operation, f.error));
  return 0;
}

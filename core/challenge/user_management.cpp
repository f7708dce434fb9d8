// The user-management requests: the enrolment of a new user through "/manageZAVRIDUser.htm",
// reported to the host through pfnUserEnrollmentResponse, and the user reset, which has no
// request behind it.
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/config_requests.h"
#include "core/challenge/engine_request.h"
#include "core/context/core_context.h"
#include "core/context/not_available.h"
#include "core/context/request_log.h"
#include "core/context/request_path.h"

namespace {

constexpr const char* kAgentRole = "IDV_AGENT";

// The queued enrolment: what the caller's thread prepared.
struct user_task_t {
  int api = 0;
  std::string body;
  std::string login_id;
};

int word(int layer, int api, int operation, int error) { return core_generate_error(layer, api, operation, error); }

bool in_session(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->core_state == CORE_CTX_STATE_PRIMARY || ctx->core_state == CORE_CTX_STATE_SECONDARY;
}

// The host hears of an enrolment's outcome (enrolment only, and only while a session exists).
void report_enrolment(core_ctx_t* ctx, int api, const char* login_id, core_request_status_t* status, int error) {
  if (api != CORE_API_ENROLL_USER || !in_session(ctx)) return;
  pfnUserEnrollmentResponse_t raise = nullptr;
  void* host = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    raise = ctx->callbacks.pfnUserEnrollmentResponse;
    host = ctx->app_context;
  }
  if (raise) raise(host, login_id, status, error);
}

// The login id the request carries ("" when none).
std::string login_of(core_queued_request_t* record) {
  const core_engine_request_t* data = core_engine_request_of(record);
  return data && data->attached_text ? data->attached_text : "";
}

// An enrolment reply must be a JSON object; a channel that cannot be read counts as a reply failure.
constexpr core_engine_reply_rules_t kReplyRules = {CORE_CFG_OP_PARSE, core_engine_body_t::json_strict,
                                                   CORE_CFG_OP_USER_REPLY, true};

// What an enrolment reply said.
struct enrolment_reply_t {
  int status_code = 0;
  std::string message;
  bool has_message = false;
  std::string user_id;
  bool has_user_id = false;
};

}  // namespace

int enrollUser(core_ctx_t* ctx, const char* login_id, const char* first_name, const char* last_name,
               const char* email, const char* mobile_number, const char* group_name) {
  const int api = CORE_API_ENROLL_USER;
  // The login id names the user in the log; the other texts are personal data and stay out of it.
  core_log(CORE_LOG_REQRESP, "enrollUser api(%d) invoked with following parameters - core context - %p, user id - %s",
           api, static_cast<void*>(ctx), login_id ? login_id : "NULL");
  if (!ctx) return word(CORE_ERR_LAYER_CORE, api, 0, CORE_CFG_ERR_NO_CONTEXT);
  bool agent = false;
  {
    core_ctx_lock_t guard(ctx);
    const int state = ctx->core_state;
    if (state == CORE_CTX_STATE_TIMEDOUT) return word(CORE_ERR_LAYER_CORE, api, 0, CORE_CFG_ERR_TIMED_OUT);
    agent = ctx->user_role && strcasecmp(ctx->user_role, kAgentRole) == 0;
    // After login only an identity-verification agent enrols users, also when the gateway named
    // no role for the user at all.
    if (state == CORE_CTX_STATE_SECONDARY && !agent) {
      return word(CORE_ERR_LAYER_CORE, api, 0, CORE_CFG_ERR_NOT_AGENT);
    }
    if (state != CORE_CTX_STATE_PRIMARY && state != CORE_CTX_STATE_SECONDARY) {
      return word(CORE_ERR_LAYER_CORE, api, 0, CORE_CFG_ERR_STATE);
    }
    if (state == CORE_CTX_STATE_PRIMARY) agent = false;
  }
  if (!login_id || !*login_id) return word(CORE_ERR_LAYER_CORE, api, 0, CORE_CFG_ERR_ARGS);

  json_object* doc = json_object_new_object();
  if (!doc) return word(CORE_ERR_LAYER_CORE, api, 0, CORE_CFG_ERR_JSON_OBJECT);
  auto text_or_empty = [](const char* t) { return json_object_new_string(t ? t : ""); };
  json_object_object_add(doc, "userId", json_object_new_string(login_id));
  json_object_object_add(doc, "firstName", text_or_empty(first_name));
  json_object_object_add(doc, "lastName", text_or_empty(last_name));
  json_object_object_add(doc, "emailId", text_or_empty(email));
  json_object_object_add(doc, "mobileNumber", text_or_empty(mobile_number));
  if (group_name && *group_name) json_object_object_add(doc, "groupName", json_object_new_string(group_name));
  json_object_object_add(doc, "isAgentBasedEnrollUser", json_object_new_string(agent ? "true" : "false"));
  auto* task = new (std::nothrow) user_task_t;
  if (!task) {
    json_object_put(doc);
    return word(CORE_ERR_LAYER_CORE, api, 0, CORE_CFG_ERR_NO_MEMORY);
  }
  task->api = api;
  task->body = chlng::spaced_text(doc);
  task->login_id = login_id;
  json_object_put(doc);
  const int rc = queue_req_onto_vunt_channel(&intern_handle_user_management_request, ctx, task);
  if (rc != 0) {
    delete task;
    return word(CORE_ERR_LAYER_CORE, api, CORE_CFG_OP_QUEUE, rc);
  }
  return 0;
}

int resetUser(core_ctx_t* ctx, const char* request_json) {
  const int api = 0;
  core_log(CORE_LOG_DEBUG, "Request received for %d", api);
  if (!ctx) return word(CORE_ERR_LAYER_CORE, api, 0, CORE_CFG_ERR_NO_CONTEXT);
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state == CORE_CTX_STATE_TIMEDOUT) return word(CORE_ERR_LAYER_CORE, api, 0, CORE_CFG_ERR_TIMED_OUT);
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY) return word(CORE_ERR_LAYER_CORE, api, 0, CORE_CFG_ERR_STATE);
  }
  if (!request_json) return word(CORE_ERR_LAYER_CORE, api, 0, CORE_CFG_ERR_ARGS);
  // No gateway request resets a user: the caller learns that nothing was done.
  core_log_not_available(__func__);
  return word(CORE_ERR_LAYER_CORE, api, 0, CORE_ERR_NOT_AVAILABLE);
}

int intern_handle_user_management_request(core_ctx_t* ctx, void* arg) {
  auto* task = static_cast<user_task_t*>(arg);
  if (!task) return CORE_CFG_ERR_NO_RECORD;
  if (!ctx) {
    delete task;
    return CORE_CFG_ERR_NO_CONTEXT;
  }
  const int api = task->api;
  const core_engine_header_t api_url_header = {"API-URL", api == CORE_API_ENROLL_USER ? "enrollUser.htm" : "INVALID",
                                                0};
  core_queued_request_t* record = nullptr;
  int operation = 0;
  int rc = task->body.empty() ? CORE_CFG_ERR_NO_MEMORY : 0;
  if (rc == 0) {
    rc = core_engine_build_request(ctx, static_cast<uint16_t>(api), "/manageZAVRIDUser.htm", task->body,
                                   &api_url_header, handle_user_management_response_cb,
                                   handle_user_management_cleanup_cb, true, &record, &operation);
  }
  if (rc == 0) {
    core_engine_request_t* data = core_engine_request_of(record);
    data->attached_text = core_strdup(task->login_id.c_str());
    if (!data->attached_text) {
      rc = CORE_CFG_ERR_NO_MEMORY;
      core_engine_request_free(&record);
    }
  }
  if (rc == 0) {
    // Sent from here rather than queued once more: a request that cannot start is reported to
    // the host like any other failure of the enrolment, instead of a status it never hears of.
    rc = core_engine_send_request(ctx, record);
    if (rc != 0) {
      operation = CORE_CFG_OP_QUEUE;
      core_engine_request_free(&record);
    }
  }
  if (rc != 0) {
    core_log(CORE_LOG_DEBUG, "user management request (api %d) not sent - %d", api, rc);
    report_enrolment(ctx, api, task->login_id.c_str(), nullptr, word(CORE_ERR_LAYER_CORE, api, operation, rc));
  }
  delete task;
  return 0;
}

int handle_user_management_response_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  if (!core_engine_read_reply(channel, record, kReplyRules, &reply)) return reply.result;
  core_ctx_t* ctx = record->ctx;
  const int api = record->api_id;
  const std::string login = login_of(record);
  if (reply.complete && core_log_enabled(CORE_LOG_REQRESP)) {
    const char* desc = vunt_get_channel_desc(channel);
    core_log(CORE_LOG_REQRESP, "(%s) handle_user_management_response_cb(api-%d) in_buf_response_body =========== \n%s",
             desc ? desc : "", api, reply.has_body ? core_mask_json_text(reply.body.c_str()).c_str() : "");
  }
  const int rc = core_engine_end_reply(channel, &record, reply);
  if (reply.word != 0) {
    // A reply that cannot be read is a failure for the host, never an outcome without error.
    report_enrolment(ctx, api, login.c_str(), nullptr, reply.word);
    return rc;
  }
  enrolment_reply_t r;
  r.status_code = chlng::int_of(reply.doc, "status_code");
  if (const char* m = chlng::text_of(reply.doc, "message")) {
    r.message = m;
    r.has_message = true;
  }
  json_object* user = chlng::member(reply.doc, "user_id");
  if (user && json_object_is_type(user, json_type_string)) {
    r.user_id = json_object_get_string(user);
    r.has_user_id = true;
  }
  core_request_status_t status = {r.status_code, r.has_message ? &r.message[0] : nullptr};
  report_enrolment(ctx, api, r.has_user_id ? r.user_id.c_str() : login.c_str(), &status, 0);
  return rc;
}

int handle_user_management_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return CORE_CFG_ERR_NO_RECORD;
  core_ctx_t* ctx = record->ctx;
  const int api = record->api_id;
  const std::string login = login_of(record);
  core_engine_request_free(&record);
  if (!ctx) return CORE_CFG_ERR_NO_CONTEXT;
  core_engine_failure_t f;
  if (!core_engine_cleanup_failure(ctx, channel, error, CORE_CFG_OP_USER_CLEANUP, &f)) return 0;
  if (f.error == 0) f.error = CORE_CFG_ERR_NO_CHANNEL;  // a channel that ended without a reply
  report_enrolment(ctx, api, login.c_str(), nullptr, word(f.layer, api, f.operation, f.error));
  return 0;
}

// Registration of local authenticators: the automatic registration offered while a login
// completes, and the registration and deregistration of the passwordless device authenticator
// with the gateway ("/postLoginAuthentication.htm", use case "manageldaauth").
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/device_auth.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/local_device_auth.h"
#include "core/challenge/totp.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_internal.h"
#include "base/crypto/protected_text.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "core/context/session_records.h"
#include "core/context/standard_headers.h"
#include "core/context/user_records.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "base/pellar/pellar.h"
#include "base/pellar/secret_string.h"
#include "vunt/vunt.h"

namespace {

const char kPostLoginPath[] = "/postLoginAuthentication.htm";
// API number packed into the error words built in this part by word(), so the host can tell which
// call a failure belongs to.
enum { kApi = CORE_API_MANAGE_DEVICE_AUTH_MODES };  // 78
enum { kOpHeaders = 62, kOpStream = 58, kOpQueue = 77, kOpParse = 93, kOpResult = 135, kOpCleanup = 136 };
enum { kStatusSessionExpired = 31, kStatusSuccess = 100 };

int word(int layer, int operation, int error) { return core_generate_error(layer, kApi, operation, error); }

// The record of a registration on its way to the loop thread.
struct registration_task_t {
  int32_t action;
  // Only chooses the reason text of an ADD in registration_body(); a DELETE has one fixed reason
  // whatever the mode.
  int32_t op_mode;
  char* token;  // plain, wiped when freed; NULL for a deregistration
};

// Takes over the record and its token. NULL is accepted, and the token goes first because the
// pointer to it lives in the record.
void free_task(registration_task_t* task) {
  if (!task) return;
  core_free_secret(&task->token);
  std::free(task);
}

bool registration_in_login(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->engine->lda_registration_in_login == 1;
}

// A registration that could not be sent: the login completes, or the host hears of it.
void report_send_failure(core_ctx_t* ctx, int action, int error_word) {
  // Within a login the error word is dropped on purpose of the flow: the user is already
  // authenticated, so the logged-in report is queued and the login ends without the registration.
  if (registration_in_login(ctx)) {
    lda_queue_logged_in_report(ctx);
    return;
  }
  lda_report_management(ctx, action == LDA_ACTION_ADD ? CORE_LDA_OP_ENABLE : CORE_LDA_OP_DISABLE, CORE_LDA_DEVICE,
                        nullptr, error_word);
}

// The request body; its members in their fixed order.
std::string registration_body(core_ctx_t* ctx, int action, int op_mode, const char* token) {
  // Everything needed from the context is copied under one lock, so the JSON can be built without
  // holding it.
  std::string user_id, device_id, app_id, app_uuid, session_id;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->user_id) user_id = ctx->user_id;
    if (ctx->device_id) device_id = ctx->device_id;
    if (ctx->app_id) app_id = ctx->app_id;
    if (ctx->app_uuid) app_uuid = ctx->app_uuid;
    // The secondary session is preferred once its ticket has an ssnid. Otherwise the primary
    // session is used, and if that has no ssnid either, session_id stays empty and the member is
    // left out.
    const core_session_t* session = ctx->secondary_session && ctx->secondary_session->ticket.ssnid
                                        ? ctx->secondary_session
                                        : ctx->primary_session;
    if (session && session->ticket.ssnid) session_id = session->ticket.ssnid;
  }
  char* user_uuid = nullptr;
  getUserUUID(ctx, &user_uuid);
  char stamp[100] = {0};
  getCurrentTimeUTC(stamp, sizeof(stamp));

  json_object* doc = json_object_new_object();
  // The empty string is the failure signal: send_registration() turns it into LDA_ERR_JSON_OBJECT.
  if (!doc) {
    std::free(user_uuid);
    return std::string();
  }
  // An empty value leaves its member out instead of sending "". The object takes ownership of each
  // string added, so releasing doc later releases them as well.
  auto add = [doc](const char* key, const std::string& value) {
    if (!value.empty()) json_object_object_add(doc, key, json_object_new_string(value.c_str()));
  };
  json_object_object_add(doc, "use_case", json_object_new_string("manageldaauth"));
  // DELETE wins over the mode. For an ADD, mode CORE_CHLNG_OP_SET gives the DURING_ACTIVATION
  // text, while CORE_CHLNG_OP_LDA_REGISTER, like every other mode, gives the VIA_MANAGE_LDA text.
  const char* reason = action == LDA_ACTION_DELETE         ? "DISBLING_LDA_FOR_LOGIN_VIA_MANAGE_LDA"
                       : op_mode == CORE_CHLNG_OP_SET ? "ENABLING_LDA_FOR_LOGIN_DURING_ACTIVATION"
                                                           : "ENABLING_LDA_FOR_LOGIN_VIA_MANAGE_LDA";
  json_object_object_add(doc, "reason", json_object_new_string(reason));
  add("user_id", user_id);
  add("device_id", device_id);
  add("app_id", app_id);
  add("device_uuid", device_id);
  add("session_id", session_id);
  add("app_uuid", app_uuid);
  add("user_uuid", user_uuid ? user_uuid : "");
  json_object_object_add(doc, "timestamp", json_object_new_string(stamp));
  json_object_object_add(doc, "version", json_object_new_string(coreGetSdkVersion()));
  json_object_object_add(doc, "action", json_object_new_string(action == LDA_ACTION_DELETE ? "DELETE" : "ADD"));
  // The token goes into the body in plain form, which is why the caller keeps the finished text in
  // a core_secret_string_t. A deregistration passes NULL and has no such member.
  if (token) json_object_object_add(doc, "lda_token", json_object_new_string(token));
  json_object_object_add(doc, "authenticated_with", json_object_new_string("DEVICE_LDA"));
  std::string text = chlng::spaced_text(doc);
  json_object_put(doc);
  std::free(user_uuid);
  return text;
}

// Queued step: builds the request on the loop thread and sends it.
int send_registration(core_ctx_t* ctx, void* record) {
  // From here this step owns the task and must free it on every path. The queueing side frees it
  // only when queueing failed, so a second free there or a missing one here would break the
  // balance.
  auto* task = static_cast<registration_task_t*>(record);
  if (!ctx || !task) {
    free_task(task);
    return LDA_ERR_NO_RECORD;
  }
  // A destroyed context gets no report: there is no login or host call left to finish.
  if (core_ctx_is_destroyed(ctx)) {
    free_task(task);
    return LDA_ERR_NO_CONTEXT;
  }
  // Copied out because the task is freed before the request is sent, while the action is still
  // needed for the record and for a failure report.
  const int action = task->action;
  core_secret_string_t body;
  // Must come before free_task(), since the token passed in belongs to the task.
  body.value = registration_body(ctx, action, task->op_mode, task->token);
  free_task(task);
  std::string host;
  uint32_t port = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->auth_hnip) host = ctx->auth_hnip;
    port = ctx->auth_port;
  }
  int operation = 0;
  // rc holds the first failure and each later step runs only while it is 0. operation stays 0 for
  // a failed body, a wrong state or a failed add_body(), and names the step for the others.
  int rc = body.value.empty() ? static_cast<int>(LDA_ERR_JSON_OBJECT) : 0;
  {
    core_ctx_lock_t guard(ctx);
    // Checked here on the loop thread and not when the task is queued, so a session that ended in
    // between is noticed before anything is sent.
    if (rc == 0 && ctx->core_state != CORE_CTX_STATE_SECONDARY) rc = LDA_ERR_NOT_LOGGED_IN;
  }
  http_message_t* message = nullptr;
  if (rc == 0) {
    rc = format_http_header_request(ctx, kPostLoginPath, host.c_str(), static_cast<int>(port), CORE_HTTP_METHOD_POST,
                                    &message, 1);
    if (rc != 0) operation = kOpHeaders;
  }
  if (rc == 0) {
    rc = add_body(message, body.value.data(), body.value.size());
    if (rc != 0) rc = CORE_ERR_NO_MEMORY;
  }
  core_queued_request_t* record_out = nullptr;
  if (rc == 0) {
    rc = lifecycle::make_request_record(ctx, message, kApi, &record_out);
    if (rc != 0) operation = kOpStream;
  }
  // The message is needed only to make the record, so it is released here whether that succeeded
  // or not.
  free_http_message(&message);
  if (rc == 0) {
    record_out->extra_value = action;
    // Once the request is under way one of these two handlers ends it: each frees the record and
    // either completes the login or reports to the host.
    record_out->resp_handler = handle_update_lda_auth_registration_with_server_resp_cb;
    record_out->cleanup_handler = handle_update_lda_auth_registration_with_server_cleanup_cb;
    // A pooled channel of the user session, else a new one; a request that cannot start is
    // reported here, so that the login or the management it belongs to ends.
    rc = lifecycle::send_on_user_session(ctx, record_out, &operation);
    // On success the record now belongs to the sending side and its handlers and must not be
    // touched here; only a request that never started is freed.
    if (rc != 0) core_free_queued_request(&record_out);
  }
  // Single reporting point for all failures after the two early returns, so the host or the login
  // hears of a failed send once.
  if (rc != 0) report_send_failure(ctx, action, word(CORE_ERR_LAYER_CORE, operation, rc));
  return rc;
}

// Status 100: the device authenticator is now (or no longer) the login secret.
void apply_confirmed_registration(core_ctx_t* ctx) {
  // The old login secret is opened before it is replaced, and the device token is fetched before
  // it may be cleared, because the code-generator update near the end needs both in plain form.
  int op_mode = 0, kind = 0;
  bool in_login = false;
  {
    core_ctx_lock_t guard(ctx);
    core_free_secret(&ctx->encrypted_pass_response);
    // Ownership moves from the engine to the context. The source is set to null in the next
    // statement so that the same buffer is not freed twice.
    ctx->encrypted_pass_response = ctx->engine->lda_mgmt_password;
    ctx->engine->lda_mgmt_password = nullptr;
    in_login = ctx->engine->lda_registration_in_login == 1;
    // Set before the branches below, so a registration during login counts as a device login when
    // now_device is worked out.
    if (in_login) ctx->authenticated_with_type = CORE_LDA_DEVICE;
    op_mode = ctx->engine->lda_mgmt_op_mode;
    kind = ctx->engine->lda_mgmt_type;
  }
  char* token_text = nullptr;
  // Has to precede the CORE_TOKEN_CLEAR of the disable branch; afterwards the old token could no
  // longer be handed to the code-generator update.
  FetchOrGenerateToken(ctx, &token_text, CORE_TOKEN_FETCH, "DeviceLDA", nullptr, nullptr);
  core_secret_string_t token;
  if (token_text) token.value = token_text;
  core_free_secret(&token_text);
  std::string previous_protected;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->encrypted_pass_response) previous_protected = ctx->encrypted_pass_response;
  }
  core_secret_string_t previous;
  // Opened now because the enable branch replaces encrypted_pass_response with the protected
  // token.
  core_open_protected_text(previous_protected.c_str(), &previous);
  // The protected copy is wiped once opened. The check keeps &previous_protected[0] from being
  // taken for nothing when there was no stored secret.
  if (!previous_protected.empty()) OPENSSL_cleanse(&previous_protected[0], previous_protected.size());

  bool now_device = false;
  if (op_mode != CORE_LDA_OP_DISABLE) {
    char* protected_token = nullptr;
    // Without a token protected_token stays null, and the context keeps the previous protected
    // secret instead of losing it.
    if (!token.value.empty()) intern_encrypt_secret_data(token.value.c_str(), &protected_token);
    core_ctx_lock_t guard(ctx);
    // Bit 0x2 marks the device authenticator as registered: set here, cleared in the other branch,
    // and read by internAttemptLDAFallback() before the password prompt.
    ctx->auth_flags |= 0x2;
    // Only a password login is switched to the device. Any other type stays as it is, and
    // now_device is then false.
    if (ctx->authenticated_with_type == CORE_LDA_PASSWORD) ctx->authenticated_with_type = CORE_LDA_DEVICE;
    if (protected_token) {
      core_free_secret(&ctx->encrypted_pass_response);
      ctx->encrypted_pass_response = protected_token;
    }
    now_device = ctx->authenticated_with_type == CORE_LDA_DEVICE;
  } else {
    char* unused = nullptr;
    FetchOrGenerateToken(ctx, &unused, CORE_TOKEN_CLEAR, "DeviceLDA", nullptr, nullptr);
    core_ctx_lock_t guard(ctx);
    if (ctx->authenticated_with_type == CORE_LDA_DEVICE) ctx->authenticated_with_type = CORE_LDA_PASSWORD;
    ctx->auth_flags &= ~0x2;
    now_device = ctx->authenticated_with_type == CORE_LDA_DEVICE;
  }
  // The code-generator configuration follows the login secret.
  if (now_device) {
    // The two calls mirror each other: first the secret being left, then the one taking over.
    // Enabling goes from previous to token, disabling from token back to previous.
    intern_udpate_totp_config_to_local_storage_ex(ctx, CORE_LDA_PASSWORD, previous.value.c_str(), token.value.c_str());
  } else {
    intern_udpate_totp_config_to_local_storage_ex(ctx, CORE_LDA_DEVICE, token.value.c_str(), previous.value.c_str());
  }
  // Saved only after authenticated_with_type and auth_flags have been settled above.
  FetchClearSaveUserActivatedAuthType(ctx, CORE_AUTH_TYPE_SAVE, nullptr, nullptr);
  save_configured_auth_for_user(ctx);
  lda_set_enabled(ctx, kind, op_mode == CORE_LDA_OP_ENABLE ? 1 : 0);
}

}  // namespace

// ---- automatic registration -------------------------------------------------------------------------------

int intern_handle_auto_lda_registration(core_ctx_t* ctx, int op_mode) {
  // Returns 0 after going through to the prompt step; any other value means that no authenticator
  // was offered and the caller has to go on without one.
  if (!ctx) return LDA_ERR_NO_CONTEXT;
  {
    core_ctx_lock_t guard(ctx);
    // The old list is dropped before the query, so a failed query does not leave outdated entries
    // behind.
    core_set_device_auth_details(ctx, nullptr);
  }
  core_device_auth_detail_t* list = nullptr;
  int count = 0;
  const int rc = internGetSupportedDeviceAuthDetails(ctx, &list, &count, nullptr, 1);
  if (rc != 0) {
    std::free(list);
    core_log(CORE_LOG_DEBUG, "Error occured while fetching enabled lda auths for registration - %d", rc);
    return rc;
  }
  int auth_type = 0;
  {
    core_ctx_lock_t guard(ctx);
    // Installed even when it is empty. The search below reads the list through the context under
    // the lock, not through this local pointer.
    core_set_device_auth_details(ctx, list);
    auth_type = ctx->chlng_auth_type;
  }
  if (!list || count <= 0) return LDA_ERR_NONE_ON_DEVICE;
  int kind = 0;
  if (auth_type == CORE_CHLNG_AUTH_PASSWORDLESS) {
    kind = CORE_LDA_DEVICE;
  } else {
    // The order is the precedence. With face and pattern on the device, the fingerprint pass finds
    // nothing, the face pass matches and pattern is not tried.
    for (int candidate : {CORE_LDA_FINGERPRINT, CORE_LDA_FACE, CORE_LDA_PATTERN}) {
      core_log(CORE_LOG_DEBUG, "Checking precedence - %d", candidate);
      core_ctx_lock_t guard(ctx);
      const core_device_auth_detail_t* entries = core_device_auth_details(ctx);
      // The list ends with an entry of kind 0. It is fetched again for each candidate because the
      // lock is released in between.
      for (size_t i = 0; entries && entries[i].kind != 0 && kind == 0; ++i) {
        if (entries[i].kind == candidate) kind = candidate;
      }
      if (kind != 0) break;
    }
    if (kind == 0) return LDA_ERR_NOT_SUPPORTED;
  }
  core_challenge_t* saved = nullptr;
  core_get_saved_auth_chlng(ctx, &saved);
  if (!saved) return LDA_ERR_NO_SAVED_CHALLENGE;
  core_challenge_response_t* response = nullptr;
  core_generate_challenge_response_obj(ctx, saved, nullptr, &response);
  int registering = 0;
  {
    core_ctx_lock_t guard(ctx);
    // A pattern already chosen is kept together with its mode. For example, with lda_mgmt_type at
    // CORE_LDA_PATTERN and kind at fingerprint, the prompt below still asks for the pattern.
    if (ctx->engine->lda_mgmt_type != CORE_LDA_PATTERN) {
      ctx->engine->lda_mgmt_op_mode = CORE_LDA_OP_ENABLE;
      ctx->engine->lda_mgmt_type = kind;
    }
    registering = ctx->engine->lda_mgmt_type;
    core_free_secret(&ctx->engine->lda_mgmt_password);
    // Parked copy of the protected login secret; apply_confirmed_registration() moves it back into
    // the context when the gateway confirms.
    ctx->engine->lda_mgmt_password = core_strdup(ctx->encrypted_pass_response);
    if (op_mode == CORE_CHLNG_OP_SET) ctx->engine->lda_auto_registration = 1;
  }
  core_log(CORE_LOG_DEBUG, "Registering LDA - %d", registering);
  // Called without the lock, since it runs host callbacks. The response and the challenge are
  // freed right after it returns, so the host may use them only during the callback.
  intern_handle_user_and_lda_prompt(ctx, op_mode, registering, 0, response, response, 0);
  core_free_challenge_response_obj(&response);
  core_free_single_challenge(&saved);
  return 0;
}

// ---- the gateway registration ------------------------------------------------------------------------------

void UpdateLDARegistrationWithServer(core_ctx_t* ctx, int action, const char* lda_token, int op_mode) {
  if (!ctx) return;
  core_log(CORE_LOG_DEBUG, "LDA registration with the gateway - action %d, mode %d", action, op_mode);
  // Zeroed memory leaves token NULL until it is copied, so free_task() can handle a half-filled
  // record.
  auto* task = static_cast<registration_task_t*>(std::calloc(1, sizeof(registration_task_t)));
  int rc = task ? 0 : static_cast<int>(CORE_ERR_NO_MEMORY);
  if (task) {
    task->action = action;
    task->op_mode = op_mode;
    if (lda_token) {
      task->token = core_strdup(lda_token);
      if (!task->token) rc = CORE_ERR_NO_MEMORY;
    }
  }
  if (rc == 0) {
    rc = queue_req_onto_vunt_channel(&send_registration, ctx, task);
    // Once queued, the task belongs to send_registration() and may already be freed; nothing here
    // may touch it again.
    if (rc == 0) return;
  }
  free_task(task);
  // The function returns nothing, so this report is how a failure to queue becomes known.
  report_send_failure(ctx, action, word(CORE_ERR_LAYER_CORE, kOpQueue, rc));
}

// Opens the reply, applies a confirmed change, releases the record and the channel, and only then
// completes the login or reports to the host. Returns the bytes taken, or -1 when the channel is
// not to be used further.
int handle_update_lda_auth_registration_with_server_resp_cb(vunt_channel_t* channel, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  core_ctx_t* ctx = record ? record->ctx : nullptr;
  if (!channel || !record || !ctx) return -1;
  lifecycle::reply_head_t head;
  const lifecycle::reply_read_t read = lifecycle::open_reply(channel, &record, core_free_queued_request, &head);
  if (read == lifecycle::reply_read_t::gone) return -1;
  // The reply is not complete yet. The record stays alive because this handler runs again with it
  // when more data arrives.
  if (read == lifecycle::reply_read_t::wait) return static_cast<int>(head.got);
  int layer = CORE_ERR_LAYER_CORE;
  int operation = kOpResult;
  int error = 0;
  core_request_status_t status = {0, nullptr};
  std::string message;
  // Stays false when the reply could not be read as a JSON object, so the host then gets a null
  // status and just the error word.
  bool with_status = false;
  bool timed_out = false;
  if (read == lifecycle::reply_read_t::failed) {
    layer = head.layer;
    operation = kOpParse;
    error = head.error;
    // Error 31 from reading the reply and status_code 31 in its body are treated alike, as an
    // expired session.
    timed_out = error == kStatusSessionExpired;
  } else {
    if (core_log_enabled(CORE_LOG_REQRESP)) {
      core_log(CORE_LOG_REQRESP, "(%s) LDA auth auto registration in_buf_response_body =========== \n%s",
               lifecycle::channel_desc(channel).c_str(), head.body ? head.body : "");
    }
    json_object* doc = head.body && *head.body ? json_tokener_parse(head.body) : nullptr;
    if (!doc || !json_object_is_type(doc, json_type_object)) {
      error = LDA_ERR_NOT_JSON;
    } else {
      json_object* code = lifecycle::member_of(doc, "status_code");
      // A reply without status_code counts as 100: {"message":"ok"} is handled as a confirmation.
      status.status_code = code ? json_object_get_int(code) : kStatusSuccess;
      if (status.status_code == kStatusSessionExpired) timed_out = true;
      if (status.status_code == kStatusSuccess) apply_confirmed_registration(ctx);
      const char* text = lifecycle::text_member(doc, "message");
      // Copied because text must not be used after doc is released below.
      if (text) message = text;
      with_status = true;
    }
    if (doc) json_object_put(doc);
  }
  std::free(head.body);
  core_free_queued_request(&record);
  const long got = lifecycle::release_reply_channel(ctx, channel, head.got, timed_out);
  // For an expired session neither the logged-in report nor the management report is raised here.
  if (timed_out) return -1;
  if (registration_in_login(ctx)) {
    // A login completes whatever the gateway answered: a status other than 100 only means that
    // nothing was applied.
    intern_send_userloggedin_response(ctx);
  } else {
    int op_mode = 0, kind = 0;
    {
      core_ctx_lock_t guard(ctx);
      op_mode = ctx->engine->lda_mgmt_op_mode;
      kind = ctx->engine->lda_mgmt_type;
    }
    // Borrows the local string, so the status is valid only while the host's callback runs.
    status.message = const_cast<char*>(message.c_str());
    lda_report_management(ctx, op_mode, kind, with_status ? &status : nullptr, word(layer, operation, error));
  }
  return static_cast<int>(got);
}

int handle_update_lda_auth_registration_with_server_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  core_log(CORE_LOG_DEBUG, "LDA auth registration cleanup called");
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return LDA_ERR_NO_RECORD;
  // Read before the record is freed in the next step.
  core_ctx_t* ctx = record->ctx;
  core_free_queued_request(&record);
  lifecycle::request_failure_t f;
  if (!lifecycle::cleanup_failure(ctx, channel, error, kOpCleanup, &f)) return f.error;
  if (registration_in_login(ctx)) {
    intern_send_userloggedin_response(ctx);
  } else {
    lda_report_management(ctx, CORE_LDA_OP_ENABLE, CORE_LDA_DEVICE, nullptr, word(f.layer, f.operation, f.error));
  }
  return f.error;
}

// The credential upgrade: when the user's key information is of another version than the
// application session's (or no longer opens for a directory user), the engine asks the gateway
// for the upgraded credential ("/getZavrid.htm", API 57), opens it with the application
// session's key and hands it back closed under the user's secret (API 58, on the submission path)
// before the user session is created.
//
// Both requests go out from a step queued on the loop thread, on a pooled application-session
// channel or a new one. Every failure frees the kept user data and secret and is reported as
// status type 6, so the flow restarts instead of waiting.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_submit.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/reply_handler.h"
#include "core/challenge/session_links.h"
#include "core/context/status_payload.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/credential_record.h"
#include "core/context/request_path.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/standard_headers.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "base/pellar/pellar.h"
#include "vunt/vunt.h"

namespace {

// Sent as the "data" value when secure storage is on, so the closed credential itself stays out of
// the request body.
constexpr const char* kStoredMarker = "DATA_STORED_ON_SECURE_STORAGE";

// Outcome of one step: success is judged by error == 0 alone. The operation may already be filled
// in while error is still 0, so testing it would misread a good step as a failed one.
struct step_failure_t {
  int operation = 0;
  int error = 0;
};

// Takes the context lock itself, so callers run it after their own guard scope has closed. It
// serves the failure paths and also the successful end of the upgrade.
void drop_kept_secrets(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  core_free_secret(&ctx->user_data);
  core_free_secret(&ctx->engine->pending_credential);
}

// Index and name describe one challenge and are reset together, so a later step can't pair a stale
// name with a fresh index.
void forget_upgrade_challenge(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  ctx->engine->upgrade_chlng_idx = 0;
  std::free(ctx->engine->upgrade_challenge);
  ctx->engine->upgrade_challenge = nullptr;
}

// {"chlng_idx": index, "value": {"challenge": name, "data": data}} in a one-element array.
json_object* user_data_member(uint32_t index, const std::string& name, const char* data) {
  // Each add hands its child to the parent, so the caller frees everything by releasing the body
  // this list is attached to. With index 2, name "X" and empty data the result is
  // [{"chlng_idx":2,"value":{"challenge":"X","data":""}}].
  json_object* value = json_object_new_object();
  json_object_object_add(value, "challenge", json_object_new_string(name.c_str()));
  json_object_object_add(value, "data", json_object_new_string(data));
  json_object* item = json_object_new_object();
  json_object_object_add(item, "chlng_idx", json_object_new_int(static_cast<int32_t>(index)));
  json_object_object_add(item, "value", value);
  json_object* list = json_object_new_array();
  json_object_array_add(list, item);
  return list;
}

// Used for both requests. Adding an existing key replaces its value, so when the body starts from
// parsed JSON that already holds these names, the values set here win.
void add_request_members(json_object* body, const std::string& user_id) {
  char now[64] = {0};
  getCurrentTime(now, sizeof(now));
  json_object_object_add(body, "user_id", json_object_new_string(user_id.c_str()));
  json_object_object_add(body, "timestamp", json_object_new_string(now));
  json_object_object_add(body, "version", json_object_new_string(coreGetSdkVersion()));
}

// Serialises path + standard headers + body into a request record and sends it through the
// application session: a pooled channel, else a new connection. 0, or the failed step.
step_failure_t send_upgrade_request(core_ctx_t* ctx, int api, const std::string& path, const std::string& body) {
  step_failure_t f;
  std::string host;
  uint32_t port = 0;
  {
    // Host and port are copied together under the lock, so the pair is consistent and the string
    // stays valid once the lock is released for the slow work below.
    core_ctx_lock_t guard(ctx);
    if (ctx->auth_hnip) host = ctx->auth_hnip;
    port = ctx->auth_port;
  }
  http_message_t* message = nullptr;
  int rc = format_http_header_request(ctx, path.c_str(), host.c_str(), static_cast<int>(port), CORE_HTTP_METHOD_POST,
                                      &message, -1);
  if (rc != 0) return {CORE_REPLY_OP_HEADERS, rc};
  if (add_body(message, body.data(), body.size()) != 0) {
    free_http_message(&message);
    return {CORE_REPLY_OP_ADD_BODY, REQ_ERR_NO_MEMORY};
  }
  // Zeroed allocation, so the fields not set below start as null or 0 for the code that later
  // frees the record.
  auto* record = static_cast<core_queued_request_t*>(std::calloc(1, sizeof(core_queued_request_t)));
  if (!record) {
    free_http_message(&message);
    return {0, REQ_ERR_NO_MEMORY};
  }
  char* text = nullptr;
  long text_len = 0;
  // The request is flattened to text here, which lets the message be freed at once. The text then
  // belongs to the record and is still there if the cleanup handler has to send it again.
  rc = create_http_stream_from_message(message, &text, &text_len);
  free_http_message(&message);
  if (rc != 0) {
    std::free(record);
    return {CORE_REPLY_OP_SERIALISE, rc};
  }
  record->api_id = static_cast<uint16_t>(api);
  record->request = text;
  record->request_len = static_cast<int32_t>(text_len);
  record->ctx = ctx;
  record->use_primary = 1;
  // The reply handler is the sole part of the record that differs in behaviour between the two
  // calls; the cleanup handler is shared and tells them apart by api_id.
  record->resp_handler = api == CORE_API_GET_UPGRADED_CREDENTIAL ? handle_get_upgraded_zavrid_response_cb
                                                                 : handle_set_upgraded_zavrid_response_cb;
  record->cleanup_handler = handle_upgraded_zavrid_cleanup_cb;
  // The record is its own handler argument: the handlers get the context from it and are
  // responsible for freeing it.
  record->resp_handler_arg = record;
  record->cleanup_handler_arg = record;

  vunt_channel_t* channel = nullptr;
  // A flush failure on a borrowed channel is returned as a failure and does not fall through to a
  // new connection; that branch runs when no channel could be borrowed.
  if (intern_borrow_channel(CORE_POOL_APP_SESSION, ctx, &channel, 0) == 0 && channel) {
    rc = coreFlushOnChannel(channel, record);
    if (rc == 0) return f;
    // The borrowed channel carries nothing of this request: back to the pool.
    if (returnChannelToPool(ctx, channel) != 0) vunt_channel_shutdown(channel, 1);
    f = {CORE_REPLY_OP_FLUSH, rc};
  } else {
    rc = coreConnectAndSendRequest(ctx, record);
    if (rc == 0) return f;
    f = {CORE_REPLY_OP_CONNECT, rc};
  }
  // Reached when neither route accepted the record. After a successful send the handlers own it,
  // so it must not be touched or freed here.
  core_free_queued_request(&record);
  return f;
}

// Takes ownership of payload, which may be null, and frees it on both routes, so callers must not
// use it afterwards. An expired session is announced through its own call and skips the type 6
// report.
void report_failure(core_ctx_t* ctx, int layer, int api, const step_failure_t& f, core_status_payload_t* payload) {
  drop_kept_secrets(ctx);
  if (f.error == CORE_REPLY_ERR_SESSION_EXPIRED) {
    core_free_status_payload(&payload);
    core_reply_session_expired(ctx);
    return;
  }
  core_reply_report(ctx, layer, api, f.operation, f.error, 6, payload);
  core_free_status_payload(&payload);
}

// What a reply handler of the upgrade reads: the whole reply (0 with the body; 1 still waiting;
// -1 failed with *f and *layer).
int read_upgrade_reply(vunt_channel_t* channel, core_queued_request_t* record, char** body, step_failure_t* f,
                       int* layer) {
  core_ctx_t* ctx = record->ctx;
  // An empty read buffer means there is nothing to parse yet, so the caller leaves the record and
  // channel as they are and waits for the next call.
  if (vunt_channel_read_buffer_length(channel) <= 0) return 1;
  int return_code = 0;
  long content_length = -1;
  int error = 0;
  const long got = parse_server_response(channel, ctx, &return_code, &content_length, body, &error);
  // Failures with a return code from the gateway, or an expired session, are charged to the server
  // layer; the rest count as local.
  if (got < 0 || error != 0) {
    *layer = return_code != 0 || error == CORE_REPLY_ERR_SESSION_EXPIRED ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_CORE;
    *f = {CORE_REPLY_OP_READ, error};
    return -1;
  }
  // An unknown length or a short body means wait: with a content length of 500, a parse result of
  // 200 returns 1 and a result of 500 goes on to return 0.
  if (content_length < 0 || (content_length > 0 && got < content_length)) return 1;
  if (content_length == 0) {
    *layer = CORE_ERR_LAYER_CORE;
    *f = {CORE_REPLY_OP_READ, CORE_REPLY_ERR_NO_BODY};
    return -1;
  }
  return 0;
}

// The end of an upgrade reply's channel: pooled when it can be, else dropped (-1).
int release_channel(core_ctx_t* ctx, vunt_channel_t* channel, bool failed) {
  // Callers have freed the record by now, and it is the argument of the channel's handlers. A
  // channel that isn't pooled therefore has them detached first, or its teardown could reach freed
  // memory.
  if (!failed && returnChannelToPool(ctx, channel) == 0) return 0;
  vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  vunt_channel_set_activity_handler(channel, nullptr, nullptr);
  return -1;
}

}  // namespace

// Queues the step and returns, so 0 means queued, not sent. Later failures are reported by the
// step itself. Every api value other than the get call selects the submission step.
int validate_user_data(core_ctx_t* ctx, int api) {
  if (!ctx) return CORE_REPLY_ERR_NO_CONTEXT;
  core_queued_handler_fn step =
      api == CORE_API_GET_UPGRADED_CREDENTIAL ? &get_zavrid_request_connect_cb : &check_challenge_request_connect_cb;
  return queue_req_onto_vunt_channel(step, ctx, nullptr);
}

int get_zavrid_request_connect_cb(core_ctx_t* ctx, void* record) {
  (void)record;
  const int api = CORE_API_GET_UPGRADED_CREDENTIAL;
  step_failure_t f;
  std::string user_id, primary, name;
  uint32_t index = 0;
  {
    // State checks and copies share one locked section, so the request is built from a single
    // consistent view. The lock is released before sending, because the send helper takes it
    // again.
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY) {
      f.error = CORE_REPLY_ERR_STATE;
    } else if (!ctx->user_id || !ctx->primary_user_id) {
      f.error = CORE_REPLY_ERR_NO_USER;
    } else {
      user_id = ctx->user_id;
      primary = ctx->primary_user_id;
      index = ctx->engine->upgrade_chlng_idx;
      if (ctx->engine->upgrade_challenge) name = ctx->engine->upgrade_challenge;
      // Cleared once the checks pass and set back to 1 when the second reply has been accepted.
      ctx->sec_chnl_flag = 0;
    }
  }
  if (f.error == 0) {
    json_object* body = json_object_new_object();
    if (!body) {
      f.error = CORE_REPLY_ERR_JSON_OBJECT;
    } else {
      add_request_members(body, user_id);
      json_object_object_add(body, "user_data", user_data_member(index, name, ""));
      const std::string text = chlng::spaced_text(body);
      // Releases the whole tree, including the nested user_data list; the serialised text is a
      // separate string and survives.
      json_object_put(body);
      f = send_upgrade_request(ctx, api, "/getZavrid.htm", text);
    }
  }
  if (f.error != 0) report_failure(ctx, CORE_ERR_LAYER_CORE, api, f, nullptr);
  return 0;
}

// Opens the upgraded credential, renews the user session's pool and queues the submission step.
// The order matters, since that step closes what was opened here.
int handle_get_upgraded_zavrid_response_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record || !record->ctx) return -1;
  core_ctx_t* ctx = record->ctx;
  const int api = CORE_API_GET_UPGRADED_CREDENTIAL;
  char* body = nullptr;
  step_failure_t f;
  int layer = CORE_ERR_LAYER_CORE;
  const int read = read_upgrade_reply(channel, record, &body, &f, &layer);
  // The record must stay alive here: the same handler is called with it again when more of the
  // reply arrives.
  if (read == 1) return 0;
  // From here on only the ctx copy taken above may be used, as the record is gone.
  core_free_queued_request(&record);
  // The channel is released before the reply is processed, so it can already be back in the pool
  // when the submission request looks for one.
  const int result = release_channel(ctx, channel, read < 0);
  if (read < 0) {
    report_failure(ctx, layer, api, f, nullptr);
    return result;
  }

  core_ctx_t* holder = ctx;
  char* chlng = nullptr;
  char* message = nullptr;
  int status = 0;
  int rc = parseChallenges(body, &holder, &chlng, &status, &message, nullptr, nullptr, nullptr, nullptr, api);
  // The reply carries credential material, so it is wiped before being freed. The length comes
  // from strlen, which needs the body to be null-terminated.
  OPENSSL_cleanse(body, std::strlen(body));
  std::free(body);
  std::free(chlng);
  // Preset so that a missing application key, which sets just the error below, is still reported
  // under this operation.
  f.operation = CORE_REPLY_OP_GET_UPGRADED;
  if (rc != 0) {
    core_ctx_lock_t guard(ctx);
    ctx->has_server_data = 0;
    f = {CORE_REPLY_OP_CHALLENGES, rc};
  }
  if (f.error == 0 && rc == 0) {
    // The key is copied under the lock, used without it, and wiped as soon as the decryption
    // returns, whether or not that succeeded.
    std::string app_key;
    {
      core_ctx_lock_t guard(ctx);
      if (ctx->app_session_key) app_key = ctx->app_session_key;
    }
    if (app_key.empty()) {
      f.error = CORE_REPLY_ERR_NO_APP_KEY;
    } else {
      rc = decryptUserData(ctx, app_key.c_str());
      OPENSSL_cleanse(&app_key[0], app_key.size());
      if (rc != 0) f = {CORE_REPLY_OP_OPEN_USER_DATA, rc};
    }
  }
  // The received form of the data is no longer needed once opened. The key index and its count are
  // reset together so that the count never describes a freed pointer.
  if (f.error == 0) {
    {
      core_ctx_lock_t guard(ctx);
      core_free_secret(&ctx->user_data);
      std::free(ctx->user_data_decryption_key_index);
      ctx->user_data_decryption_key_index = nullptr;
      ctx->user_data_decryption_key_count = 0;
    }
    // The user session's pool starts anew with the new key information.
    core_channel_pool_t* old_pool = nullptr;
    {
      // The old pool is unhooked under the lock and cleared outside it, so nobody can pick it up
      // through the session meanwhile. It stays null when there is no secondary session.
      core_ctx_lock_t guard(ctx);
      if (ctx->secondary_session) {
        old_pool = ctx->secondary_session->channel_pool;
        ctx->secondary_session->channel_pool = nullptr;
      }
    }
    clearSessionChannelPool(&old_pool);
    {
      core_ctx_lock_t guard(ctx);
      if (ctx->secondary_session && ctx->secondary_session->zavrid_info) {
        initSessionChannelPool(&ctx->secondary_session->channel_pool);
      }
    }
    // A step that could not be queued will never run to report its own failure, so the error is
    // raised from here.
    const int qrc = validate_user_data(ctx, CORE_API_SET_UPGRADED_CREDENTIAL);
    if (qrc != 0) f = {CORE_REPLY_OP_CONNECT, qrc};
  }
  if (f.error != 0) {
    core_status_payload_t* payload = core_new_status_payload();
    if (payload) {
      payload->status_code = status;
      payload->message = message;
      // The payload owns the text now; nulling the local pointer makes the free at the end
      // harmless. Without a payload, that free releases the text.
      message = nullptr;
      payload->is_update_challenge = -1;
    }
    report_failure(ctx, layer, api, f, payload);
  }
  std::free(message);
  return result;
}

// Closes the opened credential under the user's secret, adds it to the stored response JSON and
// posts the result. A copy of the closed form stays in the context for the reply handler to store.
int check_challenge_request_connect_cb(core_ctx_t* ctx, void* record) {
  (void)record;
  const int api = CORE_API_SET_UPGRADED_CREDENTIAL;
  step_failure_t f;
  std::string user_id, name, response_json, primary, app_id;
  uint32_t index = 0;
  int secure = 0;
  pfnClearCRData_t clear_cr = nullptr;
  void* host = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    index = ctx->engine->upgrade_chlng_idx;
    if (ctx->engine->upgrade_challenge) name = ctx->engine->upgrade_challenge;
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY) {
      f.error = CORE_REPLY_ERR_STATE;
    } else if (!ctx->user_id || !ctx->primary_user_id) {
      f.error = CORE_REPLY_ERR_NO_USER;
    } else if (!ctx->response_json) {
      f.error = CORE_REPLY_ERR_NO_RESPONSE_JSON;
    } else {
      user_id = ctx->user_id;
      primary = ctx->primary_user_id;
      response_json = ctx->response_json;
      if (ctx->app_id) app_id = ctx->app_id;
      secure = ctx->is_secure_storage;
      // The callback and its host pointer are copied here so that application code is later called
      // without the context lock held.
      clear_cr = ctx->callbacks.pfnClearCRData;
      host = ctx->app_context;
    }
  }
  // Runs even when a check above failed: index and name are already in locals, and a failed
  // upgrade must not leave them behind.
  forget_upgrade_challenge(ctx);
  json_object* body = nullptr;
  if (f.error == 0) {
    body = json_tokener_parse(response_json.c_str());
    OPENSSL_cleanse(&response_json[0], response_json.size());
    // Valid JSON that isn't an object is refused too, since members are added to it below. Such a
    // value is still released at the end.
    if (!body || !json_object_is_type(body, json_type_object)) f = {CORE_REPLY_OP_PARSE, CORE_REPLY_ERR_NOT_JSON};
  }
  char* closed = nullptr;
  if (f.error == 0) {
    const int rc = encryptUserData(ctx, &closed);
    if (rc != 0) f = {CORE_REPLY_OP_ENCRYPT_USER_DATA, rc};
  }
  if (f.error == 0) {
    {
      core_ctx_lock_t guard(ctx);
      core_free_secret(&ctx->user_data);
      // Replaces the context's copy with the closed form, which is what goes into secure storage
      // after the gateway accepts the request.
      ctx->user_data = core_strdup(closed);
    }
    const char* data = closed;
    if (secure == 1) {
      // The gateway keeps nothing of it: the data lives in the device's secure storage.
      if (clear_cr) clear_cr(ctx, host, primary.c_str(), app_id.c_str());
      data = kStoredMarker;
    }
    // The list replaces any user_data member already present in the response JSON.
    json_object_object_add(body, "user_data", user_data_member(index, name, data));
    add_request_members(body, user_id);
    json_object_object_add(body, "is_secure_storage", json_object_new_boolean(secure == 1));
    std::string text = chlng::spaced_text(body);
    std::string path;
    {
      core_ctx_lock_t guard(ctx);
      // Unlike the first request, the target comes from the context, so it goes through the path
      // check before use. With no uri set, the check receives an empty string.
      if (ctx->uri) path = ctx->uri;
    }
    char* checked = nullptr;
    const int prc = core_check_gateway_path(path.c_str(), &checked);
    if (prc != 0) {
      f = {CORE_REPLY_OP_HEADERS, prc};
    } else {
      f = send_upgrade_request(ctx, api, checked, text);
    }
    std::free(checked);
    // The serialised body contains the user's response and possibly the closed credential, so it
    // is wiped after the send attempt, whatever its result.
    OPENSSL_cleanse(&text[0], text.size());
  }
  if (body) json_object_put(body);
  core_free_secret(&closed);
  if (f.error != 0) report_failure(ctx, CORE_ERR_LAYER_CORE, api, f, nullptr);
  return 0;
}

// Stores the closed credential where secure storage applies, then starts the user session. Storage
// waits for the gateway's acceptance, so a rejected upgrade is not written to the device.
int handle_set_upgraded_zavrid_response_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record || !record->ctx) return -1;
  core_ctx_t* ctx = record->ctx;
  const int api = CORE_API_SET_UPGRADED_CREDENTIAL;
  char* body = nullptr;
  step_failure_t f;
  int layer = CORE_ERR_LAYER_CORE;
  const int read = read_upgrade_reply(channel, record, &body, &f, &layer);
  if (read == 1) return 0;
  core_free_queued_request(&record);
  const int result = release_channel(ctx, channel, read < 0);
  if (read < 0) {
    report_failure(ctx, layer, api, f, nullptr);
    return result;
  }
  core_ctx_t* holder = ctx;
  char* chlng = nullptr;
  char* message = nullptr;
  int status = 0;
  const int rc = parseChallenges(body, &holder, &chlng, &status, &message, nullptr, nullptr, nullptr, nullptr, api);
  OPENSSL_cleanse(body, std::strlen(body));
  std::free(body);
  std::free(chlng);
  if (rc != 0) {
    {
      core_ctx_lock_t guard(ctx);
      ctx->has_server_data = 0;
    }
    f = {CORE_REPLY_OP_CHALLENGES, rc};
  }
  int secure_available = 0, secure = 0;
  std::string data;
  {
    core_ctx_lock_t guard(ctx);
    secure_available = ctx->secure_storage_available;
    secure = ctx->is_secure_storage;
    if (ctx->user_data) data = ctx->user_data;
  }
  // With secure_available 0 and secure 0 nothing is stored and the flow goes straight on to the
  // session; either flag being set is enough to store non-empty data.
  if (f.error == 0 && (secure_available || secure) && !data.empty()) {
    uint16_t operation = 0;
    const int src = core_store_user_zavrid(ctx, data.c_str(), &operation);
    // The storage call's own operation code is preferred. If it leaves 0 and returns 7, the
    // failure becomes {CORE_REPLY_OP_SET_UPGRADED, 7}.
    if (src != 0) f = {operation != 0 ? static_cast<int>(operation) : static_cast<int>(CORE_REPLY_OP_SET_UPGRADED), src};
  }
  // Wiped before the outcome is examined, so the success and failure paths are both covered.
  if (!data.empty()) OPENSSL_cleanse(&data[0], data.size());
  if (f.error != 0) {
    core_status_payload_t* payload = core_new_status_payload();
    if (payload) {
      payload->status_code = status;
      payload->message = message;
      message = nullptr;
      payload->is_update_challenge = -1;
    }
    report_failure(ctx, layer, api, f, payload);
    std::free(message);
    return result;
  }
  std::free(message);
  // The local and stored copies have served their purpose, so the context's secrets go before the
  // session request starts. The failure path gets the same through report_failure.
  drop_kept_secrets(ctx);
  {
    core_ctx_lock_t guard(ctx);
    ctx->sec_chnl_flag = 1;
    // The workflow state is saved before the session request is made, while it still holds the
    // value reached by the upgrade.
    ctx->engine->inactive_user_state = ctx->engine->workflow_state;
  }
  create_user_session_request(ctx);
  return result;
}

// Runs when a channel ends while it still carries an upgrade record. It either sends the same
// record again or frees it and reports the failure, so the flow is not left waiting.
int handle_upgraded_zavrid_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  core_ctx_t* ctx = record->ctx;
  // Copied now because the record is freed before the report that needs it.
  const int api = record->api_id;
  if (!ctx) {
    core_free_queued_request(&record);
    return 0;
  }
  bool retry = false;
  {
    core_ctx_lock_t guard(ctx);
    // The flag is consumed as it is read, so one setting allows one resend and a second failure
    // falls through to the report.
    if (ctx->engine->retry_on_new_channel == 1) {
      ctx->engine->retry_on_new_channel = 0;
      retry = true;
    }
  }
  int layer = CORE_ERR_LAYER_CORE;
  step_failure_t f;
  if (retry && record->request) {
    const int rc = coreConnectAndSendRequest(ctx, record);
    // The resent record belongs to the new connection again, so it must not be freed here.
    if (rc == 0) return 0;
    f = {CORE_REPLY_OP_RECONNECT, rc};
  } else {
    bool timed_out = false;
    core_reply_channel_failure(channel, error, &layer, &f.error, &timed_out);
    f.operation = error == CORE_REPLY_ERR_CHANNEL ? CORE_REPLY_OP_CHANNEL_ERROR : CORE_REPLY_OP_UPGRADE_CLEANUP;
    if (f.error == 0) f.error = REQ_ERR_NO_CHANNEL;  // ended before its reply
    // Marking the context as timed out steers the check below to the session-expired route.
    if (timed_out) {
      core_ctx_lock_t guard(ctx);
      ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
    }
  }
  forget_upgrade_challenge(ctx);
  core_free_queued_request(&record);
  // The record was just freed, so the channel must not call back with it.
  if (channel) vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  int state = 0;
  {
    core_ctx_lock_t guard(ctx);
    // Read again under the lock, so a timeout recorded elsewhere is honoured as well as one set
    // above.
    state = ctx->core_state;
  }
  if (state == CORE_CTX_STATE_TIMEDOUT) {
    // This route bypasses report_failure, so the secrets have to be dropped explicitly.
    drop_kept_secrets(ctx);
    core_reply_session_expired(ctx);
    return 0;
  }
  report_failure(ctx, layer, api, f, nullptr);
  return 0;
}

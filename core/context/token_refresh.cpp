// Access-token refresh.
#include "core/context/token_refresh.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "base/pellar/pellar.h"
#include "base/pellar/secret_string.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/reply_path.h"
#include "core/context/request_log.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/standard_headers.h"
#include "vunt/vunt.h"

using lifecycle::json_holder_t;

namespace {

// Runs one access-token refresh from the host's call to the host's JWT entry. RequestNewJWTToken
// checks the context and queues request_jwt_token_que_req, which builds the message, wraps it in a
// record with two handlers and sends it on the user session. The reply handler stores the new
// tokens in ctx->jwt_tokens and reports the outcome; the cleanup handler reports a failed request.
// The reason copy belongs to the queued step once queued, and the record to the handlers once
// sent. The context's lock is released before the host is called.
const char kRefreshPath[] = "/requestAccessTokenByRefreshToken.htm";
enum { kOpRequest = 0, kOpSerialise = 58, kOpResponse = 93, kOpParse = 70, kOpCleanup = 134 };

// The host's JWT entry, in the user-session state only.
void report(core_ctx_t* ctx, const char* token_text, const core_request_status_t* status, int word) {
  pfnJwtRefreshedTokenReceived_t entry = nullptr;
  void* host = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    // Without a user session the outcome is dropped silently, so a refresh that finishes after the
    // session ended gives the host no call.
    if (ctx->destroyed || ctx->core_state != CORE_CTX_STATE_SECONDARY) return;
    entry = ctx->callbacks.pfnJwtRefreshedTokenReceived;
    host = ctx->app_context;
  }
  if (!entry) return;
  // The host gets a local copy of the status, but its message still points at the caller's text;
  // both last only for the call.
  core_request_status_t copy = {};
  if (status) copy = *status;
  core_ctx_assert_unlocked();
  entry(host, token_text, status ? &copy : nullptr, word);
}

// The request message; 0 or the error (with its operation).
int build_request(core_ctx_t* ctx, const char* reason, http_message_t** out) {
  std::string host, session_id, app_session_id, app_uuid, app_id, user_id, device_id;
  core_secret_string_t refresh_token, ssn_token;
  uint32_t port = 0;
  pfnDeviceFPRequested_t fingerprint = nullptr;
  void* app = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->auth_hnip) host = ctx->auth_hnip;
    port = ctx->auth_port;
    char* token = nullptr;
    if (ctx->auth_server_name && core_get_session_blob(ctx, ctx->auth_server_name, 0, &token) == 0 && token) {
      ssn_token.value = token;
    }
    const core_session_t* user = ctx->secondary_session;
    const core_session_t* primary = ctx->primary_session;
    if (user && user->ticket.ssnid) {
      session_id = user->ticket.ssnid;
    } else if (primary && primary->ticket.ssnid) {
      session_id = primary->ticket.ssnid;
    }
    if (primary && primary->ticket.ssnid) app_session_id = primary->ticket.ssnid;
    if (ctx->app_uuid) app_uuid = ctx->app_uuid;
    if (ctx->app_id) app_id = ctx->app_id;
    if (ctx->user_id) user_id = ctx->user_id;
    if (ctx->device_id) device_id = ctx->device_id;
    if (ctx->jwt_tokens && ctx->jwt_tokens->refresh_token) refresh_token.value = ctx->jwt_tokens->refresh_token;
    fingerprint = ctx->callbacks.pfnDeviceFPRequested;
    app = ctx->app_context;
  }
  char* details = nullptr;
  if (fingerprint) {
    core_ctx_assert_unlocked();
    // Called after the snapshot, with the lock released. Kind 1 is fixed here, and no Device_Tag
    // is added to the result; details is freed below once its text is in the body.
    fingerprint(&details, app, 1);
  }

  char stamp[64] = {0};
  getCurrentTime(stamp, sizeof(stamp));
  json_holder_t body(json_object_new_object());
  auto add = [&](const char* key, const std::string& value) {
    json_object_object_add(body.obj, key, json_object_new_string(value.c_str()));
  };
  add("client_timestamp", stamp);
  add("api_sdk_version", coreGetSdkVersion());
  // Added even when empty, unlike the ids after it, which are left out when they have no value.
  add("session_id", session_id);
  if (!app_session_id.empty()) add("app_session_id", app_session_id);
  if (!app_uuid.empty()) add("app_uuid", app_uuid);
  if (!app_id.empty()) add("app_id", app_id);
  if (!user_id.empty()) add("user_id", user_id);
  if (!device_id.empty()) add("device_id", device_id);
  add("device_details", details && *details ? details : "EMPTY");
  add("refresh_token", refresh_token.value);
  add("refresh_reason", reason && *reason ? reason : "UNSPECIFIED");
  std::free(details);
  core_secret_string_t text;
  text.value = lifecycle::json_text(body.obj);

  http_message_t* message = nullptr;
  int rc = init_http_message(&message, HTTP_KIND_REQUEST);
  if (rc != 0 || !message) return HDR_ERR_MESSAGE;
  rc = add_request_url(message, CORE_HTTP_METHOD_POST, kRefreshPath, static_cast<int>(std::strlen(kRefreshPath)));
  if (rc == 0 && !host.empty() && port > 0) {
    const std::string value = host + ":" + std::to_string(port);
    rc = lifecycle::add_header(message, "HOST", value.c_str());
  }
  if (rc == 0) rc = lifecycle::add_header(message, "SSN-TOKEN", ssn_token.value.c_str());
  if (rc == 0) rc = add_body(message, text.value.data(), text.value.size());
  if (rc != 0) {
    free_http_message(&message);
    return rc == 3036 ? static_cast<int>(CORE_ERR_NO_MEMORY) : rc;
  }
  *out = message;
  return 0;
}

}  // namespace

int RequestNewJWTToken(core_ctx_t* ctx, const char* reason) {
  core_log(CORE_LOG_REQRESP,
           "RequestNewJWTToken api(%d) invoked with following parameters - core context - %p, reason for refresh - %s",
           CORE_API_REQUEST_NEW_JWT_TOKEN, static_cast<void*>(ctx), reason ? reason : "NULL");
  int error = 0;
  if (!ctx) {
    error = CORE_ERR_NO_CONTEXT;
  } else {
    core_ctx_lock_t guard(ctx);
    // Checked here so the host learns of a missing session or token from the return value; the
    // queued step checks the state again because it can change in between.
    if (ctx->core_state != CORE_CTX_STATE_SECONDARY) {
      error = REQ_ERR_NO_SESSION;
    } else if (!ctx->jwt_tokens || !ctx->jwt_tokens->refresh_token) {
      error = JWT_ERR_NO_REFRESH_TOKEN;
    }
  }
  if (error == 0) {
    // The step runs later, when the host's text may be gone, so it gets its own copy. A NULL copy
    // is sent as "UNSPECIFIED".
    char* copy = reason ? core_strdup(reason) : nullptr;
    error = queue_req_onto_vunt_channel(request_jwt_token_que_req, ctx, copy);
    // A step that was not queued never runs, so the copy is freed here; otherwise the step frees
    // it on each of its paths.
    if (error != 0) std::free(copy);
  }
  const int word = core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_REQUEST_NEW_JWT_TOKEN, 0, error);
  core_log(CORE_LOG_DEBUG, "Request exit for api %d, => layer(1),operation(%d),shorterror(%d),longerror(%d)",
           CORE_API_REQUEST_NEW_JWT_TOKEN, 0, error, word);
  return word;
}

int request_jwt_token_que_req(core_ctx_t* ctx, void* arg) {
  char* reason = static_cast<char*>(arg);
  if (!ctx || core_ctx_is_destroyed(ctx)) {
    std::free(reason);
    return CORE_ERR_NO_CONTEXT;
  }
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state != CORE_CTX_STATE_SECONDARY) {
      std::free(reason);
      return REQ_ERR_NO_SESSION;
    }
  }
  http_message_t* message = nullptr;
  int operation = kOpRequest;
  int rc = build_request(ctx, reason, &message);
  std::free(reason);
  core_queued_request_t* record = nullptr;
  if (rc == 0) {
    rc = lifecycle::make_request_record(ctx, message, CORE_API_REQUEST_NEW_JWT_TOKEN, &record);
    // make_request_record failures are reported as operation 58, except out of memory, which stays
    // operation 0 like a failure in build_request.
    if (rc != 0 && rc != CORE_ERR_NO_MEMORY) operation = kOpSerialise;
  }
  free_http_message(&message);
  if (rc == 0) {
    record->resp_handler = handle_refresh_jwt_token_cb;
    record->cleanup_handler = handle_refresh_jwt_token_cleanup_cb;
    rc = lifecycle::send_on_user_session(ctx, record, &operation);
    if (rc != 0) core_free_queued_request(&record);
  }
  if (rc != 0) {
    // RequestNewJWTToken has already returned, so the host learns of this failure through its JWT
    // entry. The early returns above make no report.
    report(ctx, nullptr, nullptr,
           core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_REQUEST_NEW_JWT_TOKEN, operation, rc));
  }
  return rc;
}

int handle_refresh_jwt_token_cb(vunt_channel_t* channel, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  core_ctx_t* ctx = record ? record->ctx : nullptr;
  if (!record || !ctx || !channel) return 0;
  lifecycle::reply_head_t head;
  const lifecycle::reply_read_t read = lifecycle::open_reply(channel, &record, core_free_queued_request, &head);
  // After gone the record is not touched again; after wait it stays alive for the next call. The
  // other results finish the request below.
  if (read == lifecycle::reply_read_t::gone) return -1;
  if (read == lifecycle::reply_read_t::wait) return static_cast<int>(head.got);
  long got = head.got;
  char* body = head.body;
  int layer = CORE_ERR_LAYER_CORE;
  int operation = kOpResponse;
  int error = 0;
  core_request_status_t status = {100, nullptr};
  std::string message = "Success";
  core_secret_string_t token_text;
  bool has_token_text = false;
  if (read == lifecycle::reply_read_t::failed) {
    layer = head.layer;
    error = head.error;
  } else if (body && *body) {
    // The reply can hold tokens, so its body is logged masked, and the masking is skipped when
    // this log level is off.
    if (core_log_enabled(CORE_LOG_REQRESP)) {
      core_log(CORE_LOG_REQRESP, "(%s) handle_refresh_jwt_token_cb in_buf_response_body =========== \n%s",
               lifecycle::channel_desc(channel).c_str(), core_mask_json_text(body).c_str());
    }
    char* chlng = nullptr;
    char* text = nullptr;
    int code = 0;
    int further = 0;
    core_ctx_t* engine_ctx = ctx;
    const int rc = core_read_challenges(body, &engine_ctx, &chlng, &code, &text, &further, nullptr, nullptr, nullptr,
                                        CORE_API_REQUEST_NEW_JWT_TOKEN);
    std::free(chlng);
    if (rc != 0) {
      {
        core_ctx_lock_t guard(ctx);
        ctx->has_server_data = 0;
      }
      error = rc;
      operation = kOpParse;
      got = -1;
    } else {
      if (text) message = text;
      // A code of 0 counts as 100, and only 100 leads to the tokens. A code of 101 stays 101: the
      // host gets that status and the message with a NULL token text, and the stored tokens are
      // untouched.
      status.status_code = code == 0 ? 100 : code;
      if (status.status_code == 100) {
        std::string response;
        {
          core_ctx_lock_t guard(ctx);
          if (ctx->response_json) response = ctx->response_json;
        }
        json_holder_t doc(json_tokener_parse(response.c_str()));
        if (doc.obj && json_object_is_type(doc.obj, json_type_object)) {
          const char* access = lifecycle::text_member(doc.obj, "access_token");
          const char* refresh = lifecycle::text_member(doc.obj, "refresh_token");
          if (!access) {
            error = JWT_ERR_NO_ACCESS_TOKEN;
          } else {
            core_ctx_lock_t guard(ctx);
            if (!ctx->jwt_tokens) {
              ctx->jwt_tokens = static_cast<core_jwt_tokens_t*>(std::calloc(1, sizeof(core_jwt_tokens_t)));
            }
            if (ctx->jwt_tokens) {
              core_free_secret(&ctx->jwt_tokens->access_token);
              ctx->jwt_tokens->access_token = core_strdup(access);
              // Without a new refresh token the old one is kept, so the next refresh can still be
              // asked for.
              if (refresh) {
                core_free_secret(&ctx->jwt_tokens->refresh_token);
                ctx->jwt_tokens->refresh_token = core_strdup(refresh);
              }
            }
          }
          if (error == 0 && !refresh) core_log(CORE_LOG_WARN, "Warning: Refresh token not sent by server");
          if (error == 0) {
            // The refresh token must not reach the host, so it is removed before the JSON becomes
            // text.
            json_object_object_del(doc.obj, "refresh_token");
            token_text.value = lifecycle::json_text(doc.obj);
            has_token_text = true;
          }
        }
      }
    }
    std::free(text);
  }
  std::free(body);
  if (error != 0 && error != JWT_ERR_NO_ACCESS_TOKEN) status = {0, nullptr};

  // An expired session goes through end_on_time_out, and the JWT entry gets no call from here. ctx
  // was taken from the record earlier, so the record can be freed first.
  if (error == REQ_ERR_SESSION_EXPIRED) {
    core_free_queued_request(&record);
    lifecycle::end_on_time_out(ctx);
    return -1;
  }
  status.message = const_cast<char*>(message.c_str());
  // Status and error word go together only for a reply without an access token: error 473 with
  // status 100 gives a NULL token text, the status and a packed word. Other errors give a NULL
  // status; success gives a status and the word 0.
  const bool with_status = error == 0 || error == JWT_ERR_NO_ACCESS_TOKEN;
  report(ctx, has_token_text ? token_text.value.c_str() : nullptr, with_status ? &status : nullptr,
         error != 0 ? core_generate_error(layer, CORE_API_REQUEST_NEW_JWT_TOKEN, operation, error) : 0);
  core_free_queued_request(&record);
  // A parse failure has set got to -1, so its channel is not given back to the pool. With got 512
  // the result is 512 if the pool takes the channel, and -1 if it does not.
  if (got < 0) return -1;
  return returnChannelToPool(ctx, channel) == 0 ? static_cast<int>(got) : -1;
}

int handle_refresh_jwt_token_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return REQ_ERR_NO_RECORD;
  core_ctx_t* ctx = record->ctx;
  core_free_queued_request(&record);
  lifecycle::request_failure_t f;
  // When cleanup_failure returns false, the error is returned without a report to the host.
  if (!lifecycle::cleanup_failure(ctx, channel, error, kOpCleanup, &f)) return f.error;
  report(ctx, nullptr, nullptr, core_generate_error(f.layer, CORE_API_REQUEST_NEW_JWT_TOKEN, f.operation, f.error));
  return f.error;
}

// The queued steps of the request path: admission of prepared requests, body-only requests with
// their routing by api id, the write and flush steps, and the failure reports.
#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"
#include "base/pellar/http_message.h"
#include "core/context/core_context.h"
#include "core/context/engine_hooks.h"
#include "core/context/initialize.h"
#include "core/context/reply_path.h"
#include "core/context/request_log.h"
#include "core/context/request_path.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/standard_headers.h"
#include "core/context/status_report.h"
#include "vunt/vunt.h"

namespace {

// ---- small helpers ------------------------------------------------------------------------------

void wipe_free(char** buffer, int32_t* len) {
  // Without a length, or with one of 0 or less, the buffer is freed but not wiped, so a caller
  // that holds sensitive text has to pass its real length. Pointer and length are both reset, and
  // a second call on the same fields returns at once.
  if (!buffer || !*buffer) return;
  if (len && *len > 0) OPENSSL_cleanse(*buffer, static_cast<size_t>(*len));
  std::free(*buffer);
  *buffer = nullptr;
  if (len) *len = 0;
}

// Frees the two texts before the pair that points to them, then clears the caller's pointer so
// that the record no longer refers to freed memory. A null pair is accepted; a null payload
// argument is not.
void free_string_pair(void** payload) {
  core_string_pair_t* pair = static_cast<core_string_pair_t*>(*payload);
  if (pair) {
    std::free(pair->first);
    std::free(pair->second);
    std::free(pair);
  }
  *payload = nullptr;
}

// A missing description becomes an empty string, because a std::string must not be built from a
// null pointer.
std::string channel_desc(vunt_channel_t* channel) {
  const char* d = vunt_get_channel_desc(channel);
  return d ? d : "";
}

// Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 1 ms gives 1 where a
// plain division would give 0. Zero and negative settings both give 0.
long context_req_resp_timeout_s() {
  const long long ms = vunt_req_resp_timeout_ms();
  return ms <= 0 ? 0 : static_cast<long>((ms + 999) / 1000);
}

// Writes bytes and asks for the flush. 0 or the runtime's error.
int write_and_flush(vunt_channel_t* channel, const char* data, size_t len) {
  // The runtime returns errors as negative numbers. They are turned positive here, so callers can
  // treat every non-zero result as a failure and pass it on as an error code.
  long rc = vunt_channel_write_into_buffer(channel, data, len);
  if (rc < 0) return static_cast<int>(-rc);
  // Static, so that the pointer handed to the runtime is still valid after this function has
  // returned.
  static int flush_arg = 1;
  rc = vunt_channel_write_from_buffer(channel, &flush_arg);
  return rc < 0 ? static_cast<int>(-rc) : 0;
}

void clear_handlers(vunt_channel_t* channel) {
  vunt_channel_set_activity_handler(channel, nullptr, nullptr);
  vunt_channel_set_cleanerup(channel, nullptr, nullptr);
}

// A pooled channel that a failed step has left half-used is not given back.
void end_channel(vunt_channel_t* channel) {
  if (!channel) return;
  // The handlers come off before the shutdown, so that closing the channel cannot run the
  // request's clean-up handler. Both callers go on to report or free the record themselves, and a
  // clean-up run here would handle the same record twice.
  clear_handlers(channel);
  vunt_channel_shutdown(channel, 1);
}

// ---- failure reports ------------------------------------------------------------------------------

int connect_status_type(uint16_t api) {
  switch (api) {
    case 36: return 5;
    case 45: return 12;
    case 46: return 13;
    case 48: return 14;
    case 49: return 15;
    case 50: return 16;
    default: return 0;
  }
}

// An api that is not listed gives 0 and its failure is still reported: api 38 is delivered with
// type 8, api 2 with type 0.
int body_status_type(uint16_t api) {
  switch (api) {
    case 34: return 6;
    case 35: return 7;
    case 38: return 8;
    case 42: return 10;
    case 44: return 11;
    default: return 0;
  }
}

// Requests whose issuers hear of every failure through their own clean-up handler (identity
// verification, digital identity, one-time passwords, security events, SIM binding): a flow that
// waits on them goes on with the error, and what travels with the request is freed by its issuer.
bool fails_through_own_cleanup(uint16_t api) {
  switch (api) {
    case 23: case 28: case 32: case 85: case 91: case 93: case 95: case 102: case 106: case 107:
      return true;
    default:
      return false;
  }
}

// Reports a prepared request that could not be sent, then frees it.
void report_connect_failure(core_ctx_t* ctx, core_queued_request_t* record, int error) {
  const uint16_t api = record ? record->api_id : 0;
  if (record && record->cleanup_handler && fails_through_own_cleanup(api)) {
    core_log(CORE_LOG_DEBUG, "Request of api (%d) failed before it was sent, error - %d", static_cast<int>(api), error);
    record->cleanup_handler(nullptr, record->cleanup_handler_arg, error);
    return;
  }
  const int word = core_generate_error(CORE_ERR_LAYER_CORE, api, REQ_OP_CONNECT_HANDLER, error);
  core_status_target_t target = core_status_target(ctx, true);
  pfnLoginIdUpdateStatus_t login_id_status = nullptr;
  pfnForgotLoginIdStatus_t forgot_status = nullptr;
  pfnTotpRegistrationStatus_t totp_status = nullptr;
  {
    // The callbacks are copied under the lock and called after it is released, so host code does
    // not run while this guard is held.
    core_ctx_lock_t guard(ctx);
    login_id_status = ctx->callbacks.pfnLoginIdUpdateStatus;
    forgot_status = ctx->callbacks.pfnForgotLoginIdStatus;
    totp_status = ctx->callbacks.pfnTotpRegistrationStatus;
  }
  void* host = target.record.app_ctx;
  core_log(CORE_LOG_DEBUG, "Request of api (%d) failed before it was sent, error - %d", static_cast<int>(api), error);
  // The login-id requests' two texts go with the request whoever hears of the failure.
  if (record && (api == CORE_API_ADD_ALTERNATE_LOGIN_ID || api == CORE_API_FORGOT_LOGIN_ID)) free_string_pair(&record->payload);
  // The order of these branches decides who hears of the failure. The alternate login id and the
  // code registration go to their own callbacks even when a general status callback is set; the
  // forgotten login id reaches its own callback only when there is no general one.
  if (api == CORE_API_ADD_ALTERNATE_LOGIN_ID) {
    if (login_id_status) login_id_status(host, nullptr, nullptr, word);
  } else if (api == CORE_API_VALIDATE_TOTP_SEED) {
    if (record) {
      // The pointer is cleared after the free because the record is still passed to
      // core_free_queued_request below.
      std::free(record->payload);
      record->payload = nullptr;
    }
    {
      // The code registration that never left is over: it failed, it is not in progress.
      core_ctx_lock_t guard(ctx);
      core_engine_set_value(ctx, CORE_ENGINE_TOTP_REGISTRATION_STATE, 2);
    }
    if (totp_status) totp_status(host, word);
  } else if (target.status_cb) {
    // A failed certificate upload is not delivered to the status callback. The test sits inside
    // this branch, so the upload does not fall through to the next one either; it is logged and
    // its record is freed.
    if (api != CORE_API_UPLOAD_SIGNING_CERTIFICATE) core_status_deliver(target, word, connect_status_type(api), nullptr);
  } else if (api == CORE_API_FORGOT_LOGIN_ID) {
    if (forgot_status) forgot_status(host, nullptr, word);
  }
  core_free_queued_request(&record);
}

// Takes the api id by value instead of the record, because the body-only handler has already freed
// its record, or never had one, when it reports.
void report_body_failure(core_ctx_t* ctx, uint16_t api, int operation, int error) {
  core_log(CORE_LOG_DEBUG, "Request of api (%d) failed before it was sent, error - %d", static_cast<int>(api), error);
  core_status_deliver(core_status_target(ctx, true), core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error),
                      body_status_type(api), nullptr);
}

// Api ids that are admitted in the primary state as well as in the secondary one.
bool admitted_in_primary(uint16_t api) {
  // Asked only by the handler of prepared requests. Body-only requests do not use this list: their
  // handler admits both states for every api id.
  switch (api) {
    case 19: case 23: case 28: case 32: case 36: case 91: case 98: case 99: case 106: case 107:
      return true;
    default:
      return false;
  }
}

bool context_has_session(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->primary_session || ctx->secondary_session;
}

// Copies the name under the lock, so the connect record has a text of its own that does not change
// when the context's name is replaced.
char* server_name_copy(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return core_strdup(ctx->auth_server_name);
}

// A pooled channel for a request: the user session's pool first, then the application session's.
vunt_channel_t* borrow_for_request(core_ctx_t* ctx, int32_t set_credential) {
  vunt_channel_t* channel = nullptr;
  // The error codes of both pools are dropped on purpose: whatever the reason, a null result tells
  // the caller to open a new connection. The channel is reset between the two attempts so that
  // nothing from the first is taken for a result of the second.
  if (intern_borrow_channel(CORE_POOL_USER_SESSION, ctx, &channel, set_credential) == 0 && channel) return channel;
  channel = nullptr;
  if (intern_borrow_channel(CORE_POOL_APP_SESSION, ctx, &channel, set_credential) == 0 && channel) return channel;
  return nullptr;
}

}  // namespace

// ---- sessions and pooled channels ----------------------------------------------------------------------

int intern_borrow_session(core_ctx_t* ctx, core_session_t** out_session) {
  if (!ctx) return REQ_ERR_NO_CONTEXT;
  if (!out_session) return REQ_ERR_INVALID_ARGUMENTS;
  core_ctx_lock_t guard(ctx);
  // A session counts only when its ticket has an ssnid, so a secondary session that is still being
  // set up is passed over in favour of a usable primary one. The result is the context's own
  // pointer, not a copy, and on failure the caller's variable is left as it was.
  if (ctx->secondary_session && ctx->secondary_session->ticket.ssnid) {
    *out_session = ctx->secondary_session;
  } else if (ctx->primary_session && ctx->primary_session->ticket.ssnid) {
    *out_session = ctx->primary_session;
  } else {
    return REQ_ERR_NO_SESSION;
  }
  return 0;
}

// Separates "no channel at hand" from real errors. An empty pool, a missing pool and a success
// without a channel all become REQ_ERR_CONNECT_NEW, which means a new connection may be tried;
// other codes are passed on unchanged. Unlike intern_borrow_session, it clears the output before
// it looks for anything.
int intern_borrow_channel(int pool_type, core_ctx_t* ctx, vunt_channel_t** out_channel, int32_t set_credential) {
  if (!ctx) return REQ_ERR_NO_CONTEXT;
  if (!out_channel) return CORE_POOL_ERR_NO_CHANNEL;
  *out_channel = nullptr;
  if (!context_has_session(ctx)) return REQ_ERR_NO_SESSION;
  const int rc = getChannelFromPool(pool_type, ctx, out_channel, set_credential);
  if (rc == 0 && *out_channel) return 0;
  if (*out_channel) return rc;
  return rc == CORE_POOL_ERR_EMPTY || rc == CORE_POOL_ERR_NO_POOL || rc == 0 ? REQ_ERR_CONNECT_NEW : rc;
}

// ---- prepared requests -----------------------------------------------------------------------------------

int coreFlushOnChannel(vunt_channel_t* channel, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  // From here on every exit leaves the request text wiped and freed, so a record can be written
  // only once. The record itself is not freed here: after a success it belongs to its handlers,
  // after a failure to the caller.
  if (!record) return REQ_ERR_NO_RECORD;
  core_ctx_t* ctx = record->ctx;
  if (!ctx) {
    wipe_free(&record->request, &record->request_len);
    return REQ_ERR_NO_CONTEXT;
  }
  if (!channel) {
    wipe_free(&record->request, &record->request_len);
    return REQ_ERR_NO_CHANNEL;
  }
  // The handlers are set before anything is written, so that a reply or an early end of the
  // channel already finds the request's own handlers in place.
  vunt_channel_set_activity_handler(channel, record->resp_handler, record->resp_handler_arg);
  vunt_channel_set_cleanerup(channel, record->cleanup_handler, record->cleanup_handler_arg);

  const uint16_t api = record->api_id;
  if (api == CORE_API_GET_NOTIFICATIONS || api == CORE_API_UPDATE_NOTIFICATION ||
      api == CORE_API_GET_NOTIFICATION_HISTORY || api == CORE_API_GET_NOTIFICATIONS_EX) {
    // For the notification calls only the api id is logged, not the text. Other requests are
    // logged in full after masking, and the masking is done only when that log level is on.
    core_log(CORE_LOG_REQRESP, "(%s) Write Buffer =========== writing request for api (%d)",
             channel_desc(channel).c_str(), static_cast<int>(api));
  } else if (core_log_enabled(CORE_LOG_REQRESP) && record->request && record->request_len > 0) {
    const std::string masked = core_mask_http_text(record->request, static_cast<size_t>(record->request_len));
    core_log(CORE_LOG_REQRESP, "(%s) Write Buffer=========:\n%s", channel_desc(channel).c_str(), masked.c_str());
  }
  if (api == CORE_API_SET_SIM_BINDING_INITIATED_STATUS) {
    const long seconds = static_cast<long>(core_setting_int("core_sim_binding_req_resp_timeout_s"));
    core_log(CORE_LOG_REQRESP, "(%s) Sim Binding Status request: setting req-resp to %ld", channel_desc(channel).c_str(),
             seconds);
    vunt_set_is_va_chan_on_channel(1, channel);
    vunt_update_req_resp_timeout(channel, seconds);
  }
  int rc = 0;
  if (record->request && record->request_len > 0) {
    rc = write_and_flush(channel, record->request, static_cast<size_t>(record->request_len));
  }
  wipe_free(&record->request, &record->request_len);
  // With the handlers gone, the channel no longer refers to the record, and the caller can report
  // the failure and free the record without a second clean-up from the channel.
  if (rc != 0) clear_handlers(channel);
  return rc;
}

// Runs as the activity handler of a new connection once chain_done_cb has handed the channel over.
// No caller is left to take an error code at that point, so a failure goes to the request's
// clean-up handler and -1 goes back to the runtime.
int core_flush_on_new_channel_cb(vunt_channel_t* channel, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  vunt_cleaner_fn cleanup = record ? record->cleanup_handler : nullptr;
  void* cleanup_arg = record ? record->cleanup_handler_arg : nullptr;
  const int rc = coreFlushOnChannel(channel, record);
  if (rc == 0) return 0;
  if (cleanup) cleanup(channel, cleanup_arg, rc);
  return -1;
}

// Two records are in play: the connect record made here lives until the authenticator chain is
// done, while the queued record travels as its activity argument and lives on until the reply.
// When the connection cannot be started, only the connect record is freed; the queued record stays
// with the caller, which reports the failure.
int coreConnectAndSendRequest(core_ctx_t* ctx, core_queued_request_t* record) {
  if (!ctx) return REQ_ERR_NO_CONTEXT;
  if (!record) return REQ_ERR_NO_RECORD;
  core_connect_request_t* connect =
      static_cast<core_connect_request_t*>(std::calloc(1, sizeof(core_connect_request_t)));
  if (!connect) return REQ_ERR_NO_MEMORY;
  connect->ctx = ctx;
  connect->activity_handler = core_flush_on_new_channel_cb;
  connect->activity_arg = record;
  connect->cleanup_handler = record->cleanup_handler;
  connect->cleanup_arg = record->cleanup_handler_arg;
  connect->server_name = server_name_copy(ctx);
  connect->api_id = record->api_id;
  connect->use_primary = record->use_primary;
  connect->keep_idle = record->api_id == CORE_API_GET_NOTIFICATIONS_EX ? 1 : 0;
  const int rc = create_channel(ctx, connect);
  if (rc != 0) core_free_connect_request(&connect);
  return rc;
}

// Admits a prepared request by the state of the context, then sends it on a pooled channel or a
// new one. It owns the record from the start: each failure passes it to report_connect_failure,
// except without a context, where nobody can be told and the record is just freed.
int api_queued_request_handler_connect(core_ctx_t* ctx, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  if (!ctx) {
    core_free_queued_request(&record);
    return REQ_ERR_NO_CONTEXT;
  }
  if (!record) {
    report_connect_failure(ctx, nullptr, REQ_ERR_NO_RECORD);
    return REQ_ERR_NO_RECORD;
  }
  int state = 0;
  bool has_session = false;
  {
    core_ctx_lock_t guard(ctx);
    state = ctx->core_state;
    has_session = ctx->primary_session || ctx->secondary_session;
  }
  const uint16_t api = record->api_id;
  int rc = 0;
  if (state == CORE_CTX_STATE_TIMEDOUT) {
    rc = REQ_ERR_SESSION_EXPIRED;
  } else if (state != CORE_CTX_STATE_SECONDARY) {
    // An internal request that asks for its own channel passes in every state but the timed-out
    // one, which was sorted out above. Otherwise the primary state admits only the listed ids: api
    // 36 passes there, api 45 gets REQ_ERR_NO_SESSION.
    const bool subscription = api == CORE_API_INTERNAL && record->new_channel == 1;
    if (!subscription && !(state == CORE_CTX_STATE_PRIMARY && admitted_in_primary(api))) rc = REQ_ERR_NO_SESSION;
  }
  if (rc != 0) {
    report_connect_failure(ctx, record, rc);
    return rc;
  }
  // Overrides whatever the issuer put there, so a new connection for a prepared request does not
  // get the USE_PRIMARY parameter.
  record->use_primary = 0;

  vunt_channel_t* channel = nullptr;
  // These requests skip the pools even when a channel is free there, and always open a connection
  // of their own.
  const bool always_new = api == CORE_API_GET_NOTIFICATIONS || api == CORE_API_UPDATE_NOTIFICATION ||
                         api == CORE_API_GET_NOTIFICATIONS_EX || record->new_channel == 1;
  if (!always_new && has_session) channel = borrow_for_request(ctx, 0);
  if (channel) {
    rc = coreFlushOnChannel(channel, record);
    // The channel has to be ended before the report below, which frees the record.
    if (rc != 0) end_channel(channel);
  } else {
    rc = coreConnectAndSendRequest(ctx, record);
  }
  if (rc != 0) {
    report_connect_failure(ctx, record, rc);
    return rc;
  }
  return 0;
}

// ---- body-only requests ---------------------------------------------------------------------------------

int core_check_gateway_path(const char* path, char** out_path) {
  if (!out_path) return REQ_ERR_INVALID_ARGUMENTS;
  *out_path = nullptr;
  if (!path || !*path) return REQ_ERR_NO_PATH;
  // The bytes are read as unsigned. With a signed char, values from 0x80 up would be negative and
  // would be refused by the test for 0x20 and below.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
    if (*p <= 0x20 || *p == 0x7F) return REQ_ERR_NO_PATH;  // CR, LF, blanks and other control bytes
  }
  // Origin form only: neither a scheme nor an authority may reach the request line.
  if (std::strstr(path, "://") || std::strncmp(path, "//", 2) == 0) return REQ_ERR_NO_PATH;
  // A colon is refused only when it comes before the first slash or when there is no slash:
  // "host:443" and "a:b/c" fail, "/a:b" passes.
  const char* colon = std::strchr(path, ':');
  const char* slash = std::strchr(path, '/');
  if (colon && (!slash || colon < slash)) return REQ_ERR_NO_PATH;  // "scheme:..." or "host:port/..."
  // A relative path gets its leading slash here, so "home.htm" becomes "/home.htm". The result is
  // a new copy that the caller frees.
  std::string fixed = path[0] == '/' ? std::string(path) : "/" + std::string(path);
  *out_path = core_strdup(fixed.c_str());
  return *out_path ? 0 : REQ_ERR_NO_MEMORY;
}

// Finds the request path of a body-only api and the kind of details its headers carry, where -1
// means none was chosen. An id that is not listed has no path, and handle_request refuses it
// before any channel is used; a new body-only api therefore needs a case here.
int core_body_request_path(core_ctx_t* ctx, uint16_t api, char** out_path, int* out_details_kind) {
  if (!out_path || !out_details_kind) return REQ_ERR_INVALID_ARGUMENTS;
  *out_path = nullptr;
  *out_details_kind = -1;
  const char* fixed = nullptr;
  switch (api) {
    case 2: case 37: case 39: fixed = "/auditInfo.htm"; break;
    case 35: fixed = "/updateCredentials.htm"; break;
    case 38: fixed = "/updateCredentials.htm"; *out_details_kind = 1; break;
    case 36: fixed = "/getConfig.htm"; break;
    case 44: fixed = "/postLoginAuthentication.htm"; *out_details_kind = 1; break;
    case 57: fixed = "/getZavrid.htm"; break;
    case 34: case 42: case 58: {
      std::string uri;
      bool has_uri = false;
      if (ctx) {
        // The path of these ids comes from the context and can change, so it is copied under the
        // lock and checked outside it. The fixed paths above need no check.
        core_ctx_lock_t guard(ctx);
        has_uri = core_copy_text(ctx->uri, &uri);
      }
      if (!has_uri) return REQ_ERR_NO_PATH;
      const int rc = core_check_gateway_path(uri.c_str(), out_path);
      if (rc == REQ_ERR_NO_PATH) core_log(CORE_LOG_WARN, "Gateway request path refused for api (%d)", static_cast<int>(api));
      return rc;
    }
    default:
      return REQ_ERR_NO_PATH;
  }
  *out_path = core_strdup(fixed);
  return *out_path ? 0 : REQ_ERR_NO_MEMORY;
}

// Each step runs only while rc is still 0, and the releases at the end run in every case. The
// request body is therefore wiped on all paths, including the early returns, while the record is
// left to the handlers or the caller.
int write_request_data_onto_channel(vunt_channel_t* channel, core_queued_request_t* record) {
  if (!record) return REQ_ERR_NO_RECORD;
  if (!channel) {
    wipe_free(&record->request, &record->request_len);
    return REQ_ERR_NO_CHANNEL;
  }
  core_ctx_t* ctx = record->ctx;
  if (!ctx) {
    wipe_free(&record->request, &record->request_len);
    return REQ_ERR_NO_CONTEXT;
  }

  char* path = nullptr;
  int details_kind = -1;
  http_message_t* message = nullptr;
  char* text = nullptr;
  long text_len = 0;
  int rc = core_body_request_path(ctx, record->api_id, &path, &details_kind);
  if (rc == 0) {
    std::string host;
    uint32_t port = 0;
    {
      // Host and port are read under one lock so that they belong together; the message is then
      // built without holding it.
      core_ctx_lock_t guard(ctx);
      if (ctx->auth_hnip) host = ctx->auth_hnip;
      port = ctx->auth_port;
    }
    rc = format_http_header_request(ctx, path, host.c_str(), static_cast<int>(port), CORE_HTTP_METHOD_POST, &message,
                                    details_kind);
  }
  if (rc == 0 && record->request && record->request_len > 0) {
    rc = add_body(message, record->request, static_cast<size_t>(record->request_len)) == 0 ? 0 : REQ_ERR_NO_MEMORY;
  }
  if (rc == 0) rc = create_http_stream_from_message(message, &text, &text_len);
  if (rc == 0 && core_log_enabled(CORE_LOG_REQRESP)) {
    const std::string masked = core_mask_http_text(text, static_cast<size_t>(text_len));
    core_log(CORE_LOG_REQRESP, "(%s) Http request =========== :\n%s", channel_desc(channel).c_str(), masked.c_str());
  }
  if (rc == 0) {
    if (record->is_va_request) {
      {
        // The pending entry is filled in before the write, so that it already names this channel
        // when the reply or a cancellation arrives.
        core_ctx_lock_t guard(ctx);
        ctx->pending_verify_auth.channel = channel;
        ctx->pending_verify_auth.request = record->cleanup_handler_arg;
        ctx->pending_verify_auth.discarded = 0;
      }
      vunt_set_is_va_chan_on_channel(1, channel);
      vunt_update_req_resp_timeout(channel, static_cast<long>(core_setting_int("core_va_req_resp_timeout_s")));
    } else {
      // Set for each ordinary request, because a pooled channel may still carry the timeout of the
      // request before it.
      vunt_update_req_resp_timeout(channel, context_req_resp_timeout_s());
    }
    vunt_channel_set_activity_handler(channel, record->resp_handler, record->resp_handler_arg);
    vunt_channel_set_cleanerup(channel, record->cleanup_handler, record->cleanup_handler_arg);
    rc = write_and_flush(channel, text, static_cast<size_t>(text_len));
    if (rc != 0) {
      clear_handlers(channel);
      if (record->is_va_request) {
        core_ctx_lock_t guard(ctx);
        // The lock was released during the write, so the entry may belong to another request by
        // now. It is cleared only if it still names this channel.
        if (ctx->pending_verify_auth.channel == channel) ctx->pending_verify_auth = {};
      }
    }
  }
  wipe_free(&record->request, &record->request_len);
  if (text) {
    // The finished text holds a second copy of the body, so wiping the record's buffer alone would
    // not be enough.
    OPENSSL_cleanse(text, static_cast<size_t>(text_len));
    std::free(text);
  }
  free_http_message(&message);
  std::free(path);
  return rc;
}

// The counterpart of core_flush_on_new_channel_cb for body-only requests: the same hand-over from
// a new connection, but the HTTP message is built only now, when the channel is ready.
int handle_write_request_data_onto_channel(vunt_channel_t* channel, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  vunt_cleaner_fn cleanup = record ? record->cleanup_handler : nullptr;
  void* cleanup_arg = record ? record->cleanup_handler_arg : nullptr;
  const int rc = write_request_data_onto_channel(channel, record);
  if (rc == 0) return 0;
  // The issuer's clean-up reports the failure and frees its request.
  if (cleanup) cleanup(channel, cleanup_arg, rc);
  return -1;
}

// Takes over the body whatever the result: it is freed on every failure and goes into the queued
// record otherwise, so the caller must not touch it after the call. Failures are only returned;
// api_queued_request_handler_handle reports them.
int handle_request(core_ctx_t* ctx, char* body, int32_t body_len, uint16_t api, int32_t is_va_request,
                   int32_t set_credential, int32_t extra_value) {
  if (!ctx) {
    wipe_free(&body, &body_len);
    return REQ_ERR_NO_CONTEXT;
  }
  if (!body) return REQ_ERR_NO_BODY;
  if (body_len <= 0) {
    std::free(body);
    return REQ_ERR_BODY_LENGTH;
  }
  bool has_session = false;
  bool via_app_session = false;
  {
    core_ctx_lock_t guard(ctx);
    has_session = ctx->primary_session || ctx->secondary_session;
    // Audit records of a login whose user session is not created yet go through the
    // application session.
    const core_session_t* user = ctx->secondary_session;
    // With api CORE_API_TERMINATE, a secondary session that has its zavrid_info but no ssnid gives
    // true; as soon as the ssnid is there the result is false. The flag ends up in use_primary,
    // which a new connection passes on as the USE_PRIMARY parameter.
    via_app_session = (api == CORE_API_TERMINATE || api == CORE_API_AUDIT_RECORD) && user && user->zavrid_info && !user->ticket.ssnid;
  }
  if (!has_session) {
    wipe_free(&body, &body_len);
    return REQ_ERR_NO_SESSION;
  }
  // A request without a path goes nowhere: it neither takes a pooled channel nor opens one.
  {
    char* path = nullptr;
    int details_kind = -1;
    // Only the result code matters here and the path is freed at once;
    // write_request_data_onto_channel works it out again when the channel is there.
    const int rc = core_body_request_path(ctx, api, &path, &details_kind);
    std::free(path);
    if (rc != 0) {
      wipe_free(&body, &body_len);
      return rc;
    }
  }
  core_queued_request_t* record = static_cast<core_queued_request_t*>(std::calloc(1, sizeof(core_queued_request_t)));
  if (!record) {
    wipe_free(&body, &body_len);
    return REQ_ERR_NO_MEMORY;
  }
  record->api_id = api;
  record->request = body;
  record->request_len = body_len;
  record->resp_handler = handle_response_cb;
  record->cleanup_handler = handle_cleanup_cb;
  // The record is the argument of its own handlers, so after a successful send it must stay alive
  // until one of them has run.
  record->resp_handler_arg = record;
  record->cleanup_handler_arg = record;
  record->ctx = ctx;
  record->is_va_request = is_va_request;
  record->extra_value = extra_value;
  record->use_primary = via_app_session ? 1 : 0;

  int rc = 0;
  vunt_channel_t* channel = borrow_for_request(ctx, set_credential);
  if (channel) {
    rc = write_request_data_onto_channel(channel, record);
    // The failed write has already taken its handlers off the channel, so the record can be freed
    // below once the channel is closed.
    if (rc != 0) end_channel(channel);
  } else {
    core_connect_request_t* connect =
        static_cast<core_connect_request_t*>(std::calloc(1, sizeof(core_connect_request_t)));
    if (!connect) {
      rc = REQ_ERR_NO_MEMORY;
    } else {
      connect->ctx = ctx;
      connect->activity_handler = handle_write_request_data_onto_channel;
      connect->activity_arg = record;
      connect->cleanup_handler = handle_cleanup_cb;
      connect->cleanup_arg = record;
      connect->server_name = server_name_copy(ctx);
      connect->api_id = api;
      connect->use_primary = record->use_primary;
      connect->set_credential = set_credential;
      rc = create_channel(ctx, connect);
      if (rc != 0) core_free_connect_request(&connect);
    }
  }
  if (rc != 0) core_free_queued_request(&record);  // the body is wiped with it
  return rc;
}

// Unpacks a queued body-only request and passes it to handle_request. This is the place where
// failures of that path are reported, once each; without a context there is nobody to report to,
// and the body is only wiped and freed.
int api_queued_request_handler_handle(core_ctx_t* ctx, void* arg) {
  core_body_request_t* record = static_cast<core_body_request_t*>(arg);
  if (!ctx) {
    if (record) {
      wipe_free(&record->body, &record->body_len);
      std::free(record);
    }
    return REQ_ERR_NO_CONTEXT;
  }
  if (!record) {
    report_body_failure(ctx, 0, REQ_OP_BODY_HANDLER, REQ_ERR_NO_RECORD);
    return REQ_ERR_NO_RECORD;
  }
  int state = 0;
  {
    core_ctx_lock_t guard(ctx);
    state = ctx->core_state;
  }
  const uint16_t api = record->api_id;
  int rc = 0;
  if (state != CORE_CTX_STATE_PRIMARY && state != CORE_CTX_STATE_SECONDARY) {
    // A timed-out context gets its own error, so that the host can tell an expired session from
    // one that never existed.
    rc = state == CORE_CTX_STATE_TIMEDOUT ? REQ_ERR_SESSION_EXPIRED : REQ_ERR_NO_SESSION;
    wipe_free(&record->body, &record->body_len);
    std::free(record);
    report_body_failure(ctx, api, REQ_OP_BODY_STATE, rc);
    return rc;
  }
  char* body = record->body;
  const int32_t body_len = record->body_len;
  const int32_t is_va = record->is_va_request;
  const int32_t set_credential = record->set_credential;
  const int32_t extra = record->extra_value;
  // Only the wrapper is freed, after its fields have been copied out. The body lives on and passes
  // to handle_request.
  std::free(record);
  rc = handle_request(ctx, body, body_len, api, is_va, set_credential, extra);
  if (rc != 0) report_body_failure(ctx, api, REQ_OP_BODY_HANDLER, rc);
  return rc;
}

// Shared pieces of the session life-cycle files.
#include "core/context/lifecycle_internal.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/context/status_payload.h"
#include "core/context/app_session.h"
#include "core/context/core_context.h"
#include "core/context/not_available.h"
#include "base/crypto/protected_text.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/session_services.h"
#include "core/context/session_timeout.h"
#include "base/errors/core_error.h"
#include "base/pellar/http_message.h"
#include "vunt/vunt.h"

namespace lifecycle {

namespace {
// The connect and flush numbers leave through send_on_user_session's out_operation; the
// authenticator number replaces the caller's operation in request_failure.
enum { kOpConnect = 4, kOpAuthenticator = 14, kOpFlush = 67 };
}  // namespace

// The value is borrowed from the object: callers must not put it, nor use it after the object is
// gone. A member that is JSON null also gives NULL, since json-c represents null that way.
json_object* member_of(json_object* object, const char* key) {
  json_object* value = nullptr;
  if (!object || !json_object_is_type(object, json_type_object) || !json_object_object_get_ex(object, key, &value)) {
    return nullptr;
  }
  return value;
}

const char* text_member(json_object* object, const char* key) {
  json_object* value = member_of(object, key);
  return value && json_object_is_type(value, json_type_string) ? json_object_get_string(value) : nullptr;
}

std::string json_text(json_object* object) {
  // json-c keeps this text inside the object, so it is copied into the string before the object
  // can change or go.
  const char* text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  return text ? text : "";
}

int service_result(int rc) { return rc == CORE_ERR_NOT_AVAILABLE ? 0 : rc; }

int keep_privacy_key(core_ctx_t* ctx, json_object* keys, const char* name, char* core_ctx_t::*field,
                     int32_t core_ctx_t::*len_field) {
  const char* plain = text_member(keys, name);
  if (!plain) return 0;
  char* protected_text = nullptr;
  // Protection runs before the lock is taken and before the old value is touched, so an error
  // leaves the field and its length as they were.
  const int rc = intern_encrypt_secret_data(plain, &protected_text);
  if (rc != 0) return rc;
  core_ctx_lock_t guard(ctx);
  core_free_secret(&(ctx->*field));
  ctx->*field = protected_text;
  // The length is that of the protected text, not of the plain key.
  ctx->*len_field = static_cast<int32_t>(std::strlen(protected_text));
  return 0;
}

int read_gateway_config(core_ctx_t* ctx, core_session_t* core_ctx_t::*which, json_object* vunt_config,
                        bool* non_tunnel_failed) {
  // Both texts are borrowed from vunt_config, which must therefore stay alive during the call; a
  // member that is absent or not a string is passed as NULL.
  return core_session_services_read_config(ctx, which, text_member(vunt_config, "tunnel_config"),
                                           text_member(vunt_config, "non_tunnel_config"), non_tunnel_failed);
}

void fill_session_summary(core_ctx_t* ctx, core_status_payload_t* payload, bool port_when_configured) {
  if (!ctx || !payload) return;
  bool has_services = false;
  {
    // The first look at the session only learns whether it has services. The pointer is not kept
    // past the lock, because the calls below run without it and the session may be replaced
    // meanwhile.
    core_ctx_lock_t guard(ctx);
    const core_session_t* session =
        ctx->core_state == CORE_CTX_STATE_SECONDARY ? ctx->secondary_session : ctx->primary_session;
    has_services = core_session_services_describe(session).has_services;
  }
  if (has_services) {
    int count = 0;
    // On an error service_count keeps the value the caller gave it.
    if (core_session_services_started(ctx, &payload->services, &count) == 0) payload->service_count = count;
  }
  const int proxy_needed = shouldStartVuntProxy(ctx);
  core_ctx_lock_t guard(ctx);
  // The session is chosen again under the new lock, since the state may have changed since the
  // first look.
  const core_session_t* session =
      ctx->core_state == CORE_CTX_STATE_SECONDARY ? ctx->secondary_session : ctx->primary_session;
  // Bit 2 is the starting value. Without a session the result is 0x04 | 0x02 = 0x06; a running
  // proxy that takes local connections only gives 0x04 | 0x02 | 0x01 = 0x07.
  uint8_t flags = 0x04;
  if (!session) {
    payload->flags = flags | 0x02;
    payload->number_c = proxy_needed ? 1 : 0;
    return;
  }
  const core_session_services_view_t view = core_session_services_describe(session);
  if (view.proxy_local_only) flags |= 0x02;
  const bool runs = port_when_configured ? view.proxy_port > 0 : view.proxy_running;
  if (runs) {
    flags |= 0x01;
    payload->number_b = view.proxy_port;
  }
  payload->flags = flags;
  payload->number_c = proxy_needed ? session->system_wide_proxy : 0;
}

std::string channel_desc(vunt_channel_t* channel) {
  const char* desc = channel ? vunt_get_channel_desc(channel) : nullptr;
  return desc ? desc : "";
}

int channel_failure(vunt_channel_t* channel, int error, int* layer, bool* timed_out) {
  *timed_out = false;
  if (error == VUNT_ERR_AUTH_FAILED) {
    void* value = nullptr;
    if (channel && vunt_channel_get_parameter(channel, "error", &value) == 0 && value) {
      // The parameter holds the error number in the pointer value itself, so nothing is
      // dereferenced or freed. When it is missing or zero the error stays 600 and is reported with
      // layer 1.
      error = static_cast<int>(reinterpret_cast<intptr_t>(value));
    }
    *layer = error > CORE_GATEWAY_STATUS_BASE ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_CORE;
  } else {
    *layer = error > CORE_GATEWAY_STATUS_BASE ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_NETWORK;
  }
  *timed_out = error == CORE_GATEWAY_STATUS_BASE + 35 || error == CORE_GATEWAY_STATUS_BASE + 59;
  return error;
}

request_failure_t request_failure(vunt_channel_t* channel, int error, int cleanup_operation) {
  request_failure_t f;
  f.operation = cleanup_operation;
  // Without a channel there is no "error" parameter to read, so the defaults of f stand: layer 1,
  // no time-out and the caller's operation.
  if (error == VUNT_ERR_AUTH_FAILED && !channel) {
    f.error = REQ_ERR_NO_CHANNEL;
    return f;
  }
  if (error == VUNT_ERR_AUTH_FAILED) f.operation = kOpAuthenticator;
  f.error = channel_failure(channel, error, &f.layer, &f.timed_out);
  return f;
}

bool cleanup_failure(core_ctx_t* ctx, vunt_channel_t* channel, int error, int cleanup_operation,
                     request_failure_t* out) {
  *out = request_failure_t();
  out->error = error;
  // This test comes before request_failure so that a host whose context is being torn down gets no
  // report; *out then carries only the raw error.
  if (!ctx || core_ctx_is_destroyed(ctx)) return false;
  *out = request_failure(channel, error, cleanup_operation);
  if (!out->timed_out) return true;
  end_on_time_out(ctx);
  return false;
}

void end_on_time_out(core_ctx_t* ctx) {
  {
    // The lock is confined to this block, so it is released before the termination, after which
    // the context it belongs to is gone.
    core_ctx_lock_t guard(ctx);
    ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
  }
  // The address passed is that of this function's own parameter, so the caller's pointer is not
  // cleared and must not be used afterwards.
  coreTerminateOnSessionTimeout(&ctx);
}

int send_on_user_session(core_ctx_t* ctx, core_queued_request_t* record, int* out_operation) {
  *out_operation = 0;
  vunt_channel_t* channel = nullptr;
  // A failed borrow is not an error here: the request then goes out over a new connection.
  if (intern_borrow_channel(CORE_POOL_USER_SESSION, ctx, &channel, 0) == 0 && channel) {
    const int rc = coreFlushOnChannel(channel, record);
    if (rc != 0) {
      *out_operation = kOpFlush;
      // The handlers are detached before the shutdown because the record stays the caller's after
      // a failure; a clean-up handler run by the shutdown could otherwise use or free it a second
      // time.
      vunt_channel_set_activity_handler(channel, nullptr, nullptr);
      vunt_channel_set_cleanerup(channel, nullptr, nullptr);
      vunt_channel_shutdown(channel, 1);
    }
    return rc;
  }
  const int rc = coreConnectAndSendRequest(ctx, record);
  if (rc != 0) *out_operation = kOpConnect;
  return rc;
}

reply_read_t read_reply_head(vunt_channel_t* channel, core_ctx_t* ctx, reply_head_t* head) {
  *head = reply_head_t();
  // Zero means nothing has arrived, so the handler waits. A negative length skips the parser and
  // ends as a failure with error 140.
  const long buffered = vunt_channel_read_buffer_length(channel);
  if (buffered == 0) return reply_read_t::wait;
  int return_code = 0;
  long content_length = -1;
  int error = 0;
  const long got =
      buffered < 0 ? -1 : parse_server_response(channel, ctx, &return_code, &content_length, &head->body, &error);
  // An expired session is a failure even when the body was read in full, so any body is freed here
  // and callers never get one with failed.
  if (got < 0 || error == REQ_ERR_SESSION_EXPIRED) {
    std::free(head->body);
    head->body = nullptr;
    head->got = -1;
    head->layer = return_code != 0 ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_CORE;
    head->error = error != 0 ? error : REQ_ERR_NO_CHANNEL;
    // Only the reply handler reports this reply.
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    return reply_read_t::failed;
  }
  head->got = got;
  // A body shorter than announced is dropped while got keeps its size: with a length of 120 and 80
  // bytes read, the result is wait with got 80. A content_length still at -1 also means wait.
  if (content_length < 0 || got != content_length) {
    std::free(head->body);
    head->body = nullptr;
    return reply_read_t::wait;
  }
  return reply_read_t::complete;
}

reply_read_t open_reply(vunt_channel_t* channel, core_queued_request_t** record,
                        void (*free_record)(core_queued_request_t**), reply_head_t* head) {
  core_ctx_t* ctx = (*record)->ctx;
  // The destroyed check must precede the read, which hands the context to the parser.
  if (core_ctx_is_destroyed(ctx)) {
    *head = reply_head_t();
    // The clean-up handler goes before the record, because a record from make_request_record is
    // that handler's own argument and would be left dangling.
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    free_record(record);
    return reply_read_t::gone;
  }
  return read_reply_head(channel, ctx, head);
}

long release_reply_channel(core_ctx_t* ctx, vunt_channel_t* channel, long got, bool timed_out) {
  // The time-out is tested first, so the session ends even when the reply itself was read well.
  if (timed_out) {
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    end_on_time_out(ctx);
    return -1;
  }
  if (got < 0) {
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    return -1;
  }
  return returnChannelToPool(ctx, channel) == 0 ? got : -1;
}

int make_request_record(core_ctx_t* ctx, http_message_t* message, uint16_t api_id, core_queued_request_t** out) {
  *out = nullptr;
  core_queued_request_t* record = static_cast<core_queued_request_t*>(std::calloc(1, sizeof(core_queued_request_t)));
  if (!record) return CORE_ERR_NO_MEMORY;
  char* text = nullptr;
  long text_len = 0;
  const int rc = create_http_stream_from_message(message, &text, &text_len);
  if (rc != 0 || !text) {
    std::free(text);
    std::free(record);
    return rc != 0 ? rc : CORE_ERR_NO_MEMORY;
  }
  record->api_id = api_id;
  record->request = text;
  record->request_len = static_cast<int32_t>(text_len);
  // The record is the argument of both its handlers, so whoever frees it must first make sure that
  // neither can still run. The handlers themselves are still NULL from calloc and are left to the
  // caller.
  record->resp_handler_arg = record;
  record->cleanup_handler_arg = record;
  record->ctx = ctx;
  *out = record;
  return 0;
}

int add_header(http_message_t* message, const char* name, const char* value) {
  // A NULL value is sent as an empty header; name has no such fallback and must not be NULL.
  if (!value) value = "";
  return add_header_message(message, name, static_cast<int>(std::strlen(name)), value,
                            static_cast<int>(std::strlen(value)));
}

int session_kind(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  if (ctx->core_state == CORE_CTX_STATE_SECONDARY) return 1;
  if (ctx->core_state == CORE_CTX_STATE_PRIMARY) return 0;
  return 2;
}

json_object* user_data_item(const char* challenge, int chlng_idx, const char* data) {
  json_object* value = json_object_new_object();
  if (challenge) json_object_object_add(value, "challenge", json_object_new_string(challenge));
  json_object_object_add(value, "data", json_object_new_string(data ? data : ""));
  json_object* item = json_object_new_object();
  json_object_object_add(item, "chlng_idx", json_object_new_int(chlng_idx));
  // json-c moves ownership of value to item here, so a single put of item frees the whole tree.
  // NULL data becomes an empty text, whereas a NULL challenge leaves its member out.
  json_object_object_add(item, "value", value);
  return item;
}

json_object* user_data_list(const char* challenge, int chlng_idx, const char* data) {
  json_object* list = json_object_new_array();
  // The array takes over the new element, so the caller releases only the list, or hands it on to
  // a parent object.
  json_object_array_add(list, user_data_item(challenge, chlng_idx, data));
  return list;
}

}  // namespace lifecycle

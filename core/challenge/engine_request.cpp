// The engine's requests with their own handlers: building, queueing, reading the reply and the
// failure of a channel.
#include "core/challenge/engine_request.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/challenge/reply_handler.h"
#include "core/context/core_context.h"
#include "core/context/session_end.h"
#include "core/context/session_pool.h"
#include "core/context/standard_headers.h"
#include "core/errors/core_error.h"
#include "core/pellar/core_log.h"
#include "core/pellar/http_message.h"
#include "vunt/vunt.h"

namespace {

void detach(vunt_channel_t* channel) {
  if (!channel) return;
  vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  vunt_channel_set_activity_handler(channel, nullptr, nullptr);
}

void wipe_text(char** text) {
  if (!*text) return;
  OPENSSL_cleanse(*text, std::strlen(*text));
  std::free(*text);
  *text = nullptr;
}

}  // namespace

void core_engine_request_free(core_queued_request_t** record) {
  if (!record || !*record) return;
  auto* data = static_cast<core_engine_request_t*>((*record)->payload);
  if (data) {
    wipe_text(&data->attached_text);
    wipe_text(&data->carried_message);
    std::free(data);
    (*record)->payload = nullptr;
  }
  core_free_queued_request(record);
}

core_engine_request_t* core_engine_request_of(core_queued_request_t* record) {
  return record ? static_cast<core_engine_request_t*>(record->payload) : nullptr;
}

int core_engine_build_request(core_ctx_t* ctx, uint16_t api, const char* path, const std::string& body,
                              const core_engine_header_t* extra_header, vunt_activity_handler_fn reply_handler,
                              vunt_cleaner_fn cleanup_handler, core_queued_request_t** out, int* out_operation) {
  *out = nullptr;
  *out_operation = 0;
  if (!ctx) return CORE_EREQ_ERR_NO_CONTEXT;
  std::string host;
  uint32_t port = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->auth_hnip) host = ctx->auth_hnip;
    port = ctx->auth_port;
  }
  http_message_t* message = nullptr;
  int rc = format_http_header_request(ctx, path, host.c_str(), static_cast<int>(port), CORE_HTTP_METHOD_POST,
                                      &message, 1);
  if (rc != 0) {
    *out_operation = CORE_EREQ_OP_HEADERS;
    return rc;
  }
  if (extra_header && extra_header->name && extra_header->value &&
      add_header_message(message, extra_header->name, static_cast<int>(std::strlen(extra_header->name)),
                         extra_header->value, static_cast<int>(std::strlen(extra_header->value))) != 0) {
    free_http_message(&message);
    *out_operation = CORE_EREQ_OP_HEADERS;
    return extra_header->error;
  }
  if (!body.empty() && add_body(message, body.data(), body.size()) != 0) {
    free_http_message(&message);
    return CORE_EREQ_ERR_NO_MEMORY;
  }
  auto* record = static_cast<core_queued_request_t*>(std::calloc(1, sizeof(core_queued_request_t)));
  auto* data = static_cast<core_engine_request_t*>(std::calloc(1, sizeof(core_engine_request_t)));
  char* text = nullptr;
  long text_len = 0;
  rc = record && data ? create_http_stream_from_message(message, &text, &text_len) : CORE_EREQ_ERR_NO_MEMORY;
  free_http_message(&message);
  if (rc != 0) {
    std::free(record);
    std::free(data);
    *out_operation = CORE_EREQ_OP_SERIALISE;
    return rc;
  }
  record->api_id = api;
  record->request = text;
  record->request_len = static_cast<int32_t>(text_len);
  record->ctx = ctx;
  record->payload = data;
  record->resp_handler = reply_handler;
  record->cleanup_handler = cleanup_handler;
  record->resp_handler_arg = record;
  record->cleanup_handler_arg = record;
  *out = record;
  return 0;
}

int core_engine_queue_request(core_ctx_t* ctx, core_queued_request_t* record) {
  return queue_req_onto_vunt_channel(&api_queued_request_handler_connect, ctx, record);
}

// ---- the reply -------------------------------------------------------------------------------------

core_engine_reply_t::~core_engine_reply_t() {
  if (doc) json_object_put(doc);
  if (!body.empty()) OPENSSL_cleanse(&body[0], body.size());
}

core_engine_reply_state_t core_engine_read_reply(vunt_channel_t* channel, core_queued_request_t* record,
                                                 int handler_operation, core_engine_reply_t* reply) {
  core_ctx_t* ctx = record->ctx;
  if (!ctx || core_ctx_is_destroyed(ctx)) {
    detach(channel);
    core_engine_request_free(&record);
    return core_engine_reply_state_t::gone;
  }
  if (!channel) {
    reply->word = core_generate_error(CORE_ERR_LAYER_CORE, record->api_id, handler_operation, CORE_EREQ_ERR_NO_CHANNEL);
    reply->channel_ok = false;
    return core_engine_reply_state_t::ready;
  }
  if (vunt_channel_read_buffer_length(channel) <= 0) return core_engine_reply_state_t::wait;

  int return_code = 0;
  long content_length = -1;
  char* body = nullptr;
  int error = 0;
  const long got = parse_server_response(channel, ctx, &return_code, &content_length, &body, &error);
  if (got < 0 || error != 0) {
    if (body) {
      OPENSSL_cleanse(body, std::strlen(body));
      std::free(body);
    }
    // The channel ends with this reply, and only this handler reports it.
    detach(channel);
    if (error == CORE_EREQ_ERR_SESSION_EXPIRED) {
      core_engine_request_free(&record);
      core_reply_session_expired(ctx);
      return core_engine_reply_state_t::expired;
    }
    reply->word = core_generate_error(return_code != 0 ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_CORE, record->api_id,
                                      CORE_EREQ_OP_READ, error);
    reply->channel_ok = false;
    return core_engine_reply_state_t::ready;
  }
  if (content_length < 0 || (content_length > 0 && got < content_length)) {
    std::free(body);
    return core_engine_reply_state_t::wait;  // the rest of the reply is still on its way
  }
  if (body) {
    reply->body.assign(body, static_cast<size_t>(got));
    reply->has_body = true;
    OPENSSL_cleanse(body, static_cast<size_t>(got));
    std::free(body);
    json_object* doc = json_tokener_parse(reply->body.c_str());
    if (doc && !json_object_is_type(doc, json_type_object)) {
      json_object_put(doc);
      doc = nullptr;
    }
    if (!doc) {
      reply->word =
          core_generate_error(CORE_ERR_LAYER_CORE, record->api_id, handler_operation, CORE_EREQ_ERR_NOT_JSON);
      return core_engine_reply_state_t::ready;
    }
    reply->doc = doc;
  } else {
    reply->doc = json_object_new_object();
  }
  return core_engine_reply_state_t::ready;
}

int core_engine_end_reply(core_ctx_t* ctx, vunt_channel_t* channel, core_queued_request_t** record,
                          bool channel_ok) {
  core_engine_request_free(record);
  if (!channel) return -1;
  if (channel_ok && returnChannelToPool(ctx, channel) == 0) return 0;
  detach(channel);
  return -1;
}

int core_engine_int_member(json_object* doc, const char* key, int fallback) {
  json_object* value = nullptr;
  if (!doc || !json_object_object_get_ex(doc, key, &value) || !value) return fallback;
  return json_object_get_int(value);
}

bool core_engine_text_member(json_object* doc, const char* key, std::string* out) {
  out->clear();
  json_object* value = nullptr;
  if (!doc || !json_object_object_get_ex(doc, key, &value) || !value) return false;
  const char* text = json_object_get_string(value);
  if (!text) return false;
  *out = text;
  return true;
}

// ---- the clean-up ------------------------------------------------------------------------------------

core_engine_failure_t core_engine_cleanup_failure(core_ctx_t* ctx, vunt_channel_t* channel, int error) {
  core_engine_failure_t f;
  int code = error;
  if (error == CORE_EREQ_ERR_CHANNEL) {
    if (channel) {
      void* value = nullptr;
      if (vunt_channel_remove_parameter(channel, "error", &value) == 0 && value) {
        code = static_cast<int>(reinterpret_cast<intptr_t>(value));
      }
      f.layer = code >= 7001 ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_CORE;
      f.operation = CORE_EREQ_OP_CHANNEL_ERROR;
    } else {
      f.layer = CORE_ERR_LAYER_CORE;
      f.operation = CORE_EREQ_OP_CLEANUP;
      code = CORE_EREQ_ERR_NO_CHANNEL;
    }
  } else {
    f.layer = error > 7000 ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_NETWORK;
    f.operation = CORE_EREQ_OP_CLEANUP;
  }
  f.error = code;
  if (code == 7035 || code == 7059) {
    core_ctx_lock_t guard(ctx);
    ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
  }
  return f;
}

bool core_engine_timed_out(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->core_state == CORE_CTX_STATE_TIMEDOUT;
}

// Reading a gateway answer: the head with its return code and length, then the whole body.
//
// A head whose body has not fully arrived waits in the channel's auxiliary buffer (the owner's
// buffer, released with the channel), marked by the channel parameter "SERVER_RESPONSE"; the
// next call continues from it. Nothing is kept outside the channel, so a channel that ends in the
// middle of an answer leaves nothing behind.
#include <event2/buffer.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/context/core_context.h"
#include "core/context/request_path.h"
#include "core/pellar/core_log.h"
#include "core/pellar/http_message.h"

namespace {

const char kHeadEnd[] = "\r\n\r\n";
const char kKeptHead[] = "SERVER_RESPONSE";
// A head that has not ended after this many bytes is not a gateway answer.
const long kMaxHeadBytes = 64 * 1024;

struct parsed_head_t {
  http_parser* parser = nullptr;
  http_message_t* message = nullptr;
  ~parsed_head_t() { free_http_parser(&parser); }
};

// Parses a complete head (up to and including the blank line). 0 or 207 / 26.
int parse_head(const std::string& head, parsed_head_t* out) {
  if (init_http_parser(&out->parser, HTTP_KIND_RESPONSE) != 0) return REQ_ERR_NO_MEMORY;
  out->message = static_cast<http_message_t*>(out->parser->data);
  // The header pieces point into the raw buffer, which the message owns from here on.
  char* raw = static_cast<char*>(std::malloc(head.size() + 1));
  if (!raw) return REQ_ERR_NO_MEMORY;
  std::memcpy(raw, head.data(), head.size());
  raw[head.size()] = 0;
  out->message->raw_buffer = raw;
  out->message->raw_len = head.size();
  const size_t used = parse_http_req_resp(out->parser, raw, head.size());
  if (used != head.size() || out->message->headers_complete == 0) return REQ_ERR_HEAD_PARSE;
  return 0;
}

bool header_number(http_message_t* message, const char* name, long long* out) {
  char* value = nullptr;
  int len = 0;
  if (get_header_value(message, name, &value, &len) != 0 || !value) return false;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(value, &end, 10);
  const bool ok = end != value && errno == 0;
  std::free(value);
  if (ok) *out = n;
  return ok;
}

// Return code -> error: 0 none, 35 and 59 the session timed out, 36 and 1114 their own numbers,
// anything else the code itself.
int return_code_error(long long code) {
  switch (code) {
    case 0: return 0;
    case 35:
    case 59: return REQ_ERR_SESSION_EXPIRED;
    case 36: return REQ_ERR_RETURN_CODE_36;
    case 1114: return REQ_ERR_RETURN_CODE_1114;
    default: return code > 0 && code < 0x7FFFFFFF ? static_cast<int>(code) : REQ_ERR_NO_RETURN_CODE;
  }
}

// The first "auth-server-name" the context sees names the gateway for every later ticket lookup.
void take_server_name(core_ctx_t* ctx, http_message_t* message) {
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->auth_server_name) return;
  }
  char* name = nullptr;
  int len = 0;
  if (get_header_value(message, "auth-server-name", &name, &len) != 0 || !name) return;
  if (*name) {
    core_ctx_lock_t guard(ctx);
    if (!ctx->auth_server_name) {
      ctx->auth_server_name = name;
      name = nullptr;
    }
  }
  std::free(name);
}

void drop_kept_head(vunt_channel_t* channel) {
  void* old = nullptr;
  vunt_channel_remove_parameter(channel, kKeptHead, &old);
  evbuffer* aux = vunt_channel_aux_buffer(channel);
  if (aux) evbuffer_drain(aux, evbuffer_get_length(aux));
}

}  // namespace

long parse_server_response(vunt_channel_t* channel, core_ctx_t* ctx, int* out_return_code, long* out_content_length,
                           char** out_body, int* out_error) {
  if (!out_error) return -1;
  if (!channel || !ctx || !out_return_code || !out_content_length || !out_body) {
    *out_error = REQ_ERR_INVALID_ARGUMENTS;
    return -1;
  }
  *out_error = 0;
  *out_body = nullptr;
  *out_content_length = -1;

  evbuffer* aux = vunt_channel_aux_buffer(channel);
  void* marker = nullptr;
  const bool kept = aux && vunt_channel_get_parameter(channel, kKeptHead, &marker) == 0 && evbuffer_get_length(aux) > 0;

  std::string head;
  if (kept) {
    head.resize(evbuffer_get_length(aux));
    evbuffer_copyout(aux, &head[0], head.size());
  } else {
    const long at = vunt_channel_search_read_buffer(channel, kHeadEnd, 4);
    if (at < 0) {
      if (vunt_channel_read_buffer_length(channel) > kMaxHeadBytes) {
        *out_error = REQ_ERR_HEAD_PARSE;
        return -1;
      }
      return 0;  // the head has not fully arrived
    }
    head.resize(static_cast<size_t>(at) + 4);
    if (vunt_channel_read_from_buffer(channel, &head[0], head.size()) != static_cast<long>(head.size())) {
      *out_error = REQ_ERR_HEAD_PARSE;
      return -1;
    }
  }

  parsed_head_t parsed;
  int rc = parse_head(head, &parsed);
  if (rc != 0) {
    drop_kept_head(channel);
    *out_error = rc;
    return -1;
  }
  http_message_t* message = parsed.message;

  long long return_code = 0;
  const bool has_return_code = header_number(message, "return-code", &return_code);
  if (has_return_code) *out_return_code = static_cast<int>(return_code);
  if (!kept) {
    if (message->status_code == 413) {
      *out_error = REQ_ERR_ENTITY_TOO_LARGE;
      return -1;
    }
    if (!has_return_code) {
      *out_error = REQ_ERR_NO_RETURN_CODE;
      return -1;
    }
    rc = return_code_error(return_code);
    if (rc != 0) {
      *out_error = rc;
      return -1;
    }
  }

  take_server_name(ctx, message);

  long long content_length = 0;
  if (!header_number(message, "content-length", &content_length)) {
    drop_kept_head(channel);
    *out_error = REQ_ERR_NO_CONTENT_LENGTH;
    return -1;
  }
  if (content_length <= 0) {
    drop_kept_head(channel);
    *out_content_length = 0;
    return 0;
  }
  *out_content_length = static_cast<long>(content_length);

  const long buffered = vunt_channel_read_buffer_length(channel);
  if (buffered < content_length) {
    if (!kept) {
      // Keep the head until the rest of the body is there.
      if (!aux || evbuffer_add(aux, head.data(), head.size()) != 0 ||
          vunt_channel_set_parameter(channel, kKeptHead, aux, nullptr) != 0) {
        drop_kept_head(channel);
        *out_error = REQ_ERR_NO_MEMORY;
        return -1;
      }
    }
    return buffered > 0 ? buffered : 0;
  }

  drop_kept_head(channel);
  char* body = static_cast<char*>(std::malloc(static_cast<size_t>(content_length) + 1));
  if (!body) {
    *out_error = REQ_ERR_NO_MEMORY;
    return -1;
  }
  const long got = vunt_channel_read_from_buffer(channel, body, static_cast<size_t>(content_length));
  if (got != content_length) {
    std::free(body);
    *out_error = REQ_ERR_HEAD_PARSE;
    return -1;
  }
  body[content_length] = 0;
  *out_body = body;
  return static_cast<long>(content_length);
}

void core_drop_server_response(vunt_channel_t* channel) {
  if (channel) drop_kept_head(channel);
}

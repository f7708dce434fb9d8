// Reading a gateway answer: the head with its return code and length, then the whole body.
//
// A head whose body has not fully arrived waits in the channel's auxiliary buffer (the owner's
// buffer, released with the channel), marked by the channel parameter "SERVER_RESPONSE"; the
// next call continues from it. Nothing is kept outside the channel, so a channel that ends in the
// middle of an answer leaves nothing behind.
#include <event2/buffer.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "core/context/core_context.h"
#include "core/context/request_path.h"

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

// Parses a complete head (up to and including the blank line) from raw, a heap buffer of len + 1
// bytes that the message owns from here on (the header pieces point into it). 0 or 207 / 26.
int parse_head(char* raw, size_t len, parsed_head_t* out) {
  if (init_http_parser(&out->parser, HTTP_KIND_RESPONSE) != 0) {
    std::free(raw);
    return REQ_ERR_NO_MEMORY;
  }
  out->message = static_cast<http_message_t*>(out->parser->data);
  raw[len] = 0;
  out->message->raw_buffer = raw;
  out->message->raw_len = len;
  const size_t used = parse_http_req_resp(out->parser, raw, len);
  if (used != len || out->message->headers_complete == 0) return REQ_ERR_HEAD_PARSE;
  return 0;
}

// The first live header of each name the answer is read by, found in one walk over the head.
struct head_fields_t {
  const http_header_t* return_code = nullptr;
  const http_header_t* content_length = nullptr;
  const http_header_t* server_name = nullptr;
};

bool name_is(const http_header_t* h, const char* name, size_t name_len) {
  return h->name && static_cast<size_t>(h->name_len) == name_len && strncasecmp(h->name, name, name_len) == 0;
}

head_fields_t find_fields(const http_message_t* message) {
  static const char kReturnCode[] = "return-code";
  static const char kContentLength[] = "content-length";
  static const char kServerName[] = "auth-server-name";
  head_fields_t f;
  for (const http_header_t* h = message->headers_head; h; h = h->next) {
    if (h->flags & HTTP_HEADER_REMOVED) continue;
    if (!f.return_code && name_is(h, kReturnCode, sizeof(kReturnCode) - 1)) {
      f.return_code = h;
    } else if (!f.content_length && name_is(h, kContentLength, sizeof(kContentLength) - 1)) {
      f.content_length = h;
    } else if (!f.server_name && name_is(h, kServerName, sizeof(kServerName) - 1)) {
      f.server_name = h;
    }
  }
  return f;
}

// The header's value pieces joined (what get_header_value hands out).
std::string value_of(const http_header_t* h) {
  std::string value;
  const size_t total = h->value_len > 0 ? static_cast<size_t>(h->value_len) : 0;
  value.reserve(total);
  for (const http_header_value_t* v = h->values_head; v && value.size() < total; v = v->next) {
    if (!v->data || v->len <= 0) continue;
    value.append(v->data, std::min(static_cast<size_t>(v->len), total - value.size()));
  }
  return value;
}

bool header_number(const http_header_t* h, long long* out) {
  if (!h) return false;
  const std::string value = value_of(h);
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(value.c_str(), &end, 10);
  const bool ok = end != value.c_str() && errno == 0;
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
void take_server_name(core_ctx_t* ctx, const http_header_t* header) {
  if (!header) return;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->auth_server_name) return;
  }
  const std::string value = value_of(header);
  if (value.empty() || value[0] == 0) return;
  char* name = static_cast<char*>(std::malloc(value.size() + 1));
  if (!name) return;
  std::memcpy(name, value.data(), value.size());
  name[value.size()] = 0;
  {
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

  // The head goes straight into the buffer the parsed message keeps.
  size_t head_len = 0;
  char* raw = nullptr;
  if (kept) {
    head_len = evbuffer_get_length(aux);
    raw = static_cast<char*>(std::malloc(head_len + 1));
    if (!raw) {
      *out_error = REQ_ERR_NO_MEMORY;
      return -1;
    }
    evbuffer_copyout(aux, raw, head_len);
  } else {
    const long at = vunt_channel_search_read_buffer(channel, kHeadEnd, 4);
    if (at < 0) {
      if (vunt_channel_read_buffer_length(channel) > kMaxHeadBytes || !core_response_head_possible(channel)) {
        *out_error = REQ_ERR_HEAD_PARSE;
        return -1;
      }
      return 0;  // the head has not fully arrived
    }
    head_len = static_cast<size_t>(at) + 4;
    raw = static_cast<char*>(std::malloc(head_len + 1));
    if (!raw) {
      *out_error = REQ_ERR_NO_MEMORY;
      return -1;
    }
    if (vunt_channel_read_from_buffer(channel, raw, head_len) != static_cast<long>(head_len)) {
      std::free(raw);
      *out_error = REQ_ERR_HEAD_PARSE;
      return -1;
    }
  }

  parsed_head_t parsed;
  int rc = parse_head(raw, head_len, &parsed);
  if (rc != 0) {
    drop_kept_head(channel);
    *out_error = rc;
    return -1;
  }
  http_message_t* message = parsed.message;
  const head_fields_t fields = find_fields(message);

  long long return_code = 0;
  const bool has_return_code = header_number(fields.return_code, &return_code);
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

  take_server_name(ctx, fields.server_name);

  long long content_length = 0;
  if (!header_number(fields.content_length, &content_length)) {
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
      if (!aux || evbuffer_add(aux, raw, head_len) != 0 ||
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

// An answer that cannot become a head is unreadable now, not after the request's time-out.
bool core_response_head_possible(vunt_channel_t* channel) {
  const long buffered = vunt_channel_read_buffer_length(channel);
  if (buffered <= 0) return true;
  std::vector<char> bytes(static_cast<size_t>(buffered));
  if (vunt_channel_copy_from_buffer(channel, bytes.data(), bytes.size()) != buffered) return true;
  http_parser parser;
  http_parser_init(&parser, HTTP_RESPONSE);
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  http_parser_execute(&parser, &settings, bytes.data(), bytes.size());
  return HTTP_PARSER_ERRNO(&parser) == HPE_OK;
}

void core_drop_server_response(vunt_channel_t* channel) {
  if (channel) drop_kept_head(channel);
}

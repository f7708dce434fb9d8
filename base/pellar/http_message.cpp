// The HTTP message record: life cycle, the ten parser callbacks, headers, body pieces and the
// serialisation back to bytes.
#include "base/pellar/http_message.h"

#include "base/pellar/pellar.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

const size_t sizeof_header = sizeof(http_header_t);
const size_t sizeof_http_header_value = sizeof(http_header_value_t);
const size_t sizeof_http_body = sizeof(http_body_t);

namespace {

http_message_t* message_of(http_parser* parser) {
  return parser ? static_cast<http_message_t*>(parser->data) : nullptr;
}

// Records and texts come from malloc, not calloc: glibc's calloc skips the per-thread cache and
// takes the arena's lock for every call, and a parsed head makes a dozen of them. The record is
// zeroed by value-initialisation rather than memset, which the compiler would fold back into a
// calloc.
template <typename T>
T* new_record() {
  void* memory = std::malloc(sizeof(T));
  return memory ? new (memory) T() : nullptr;
}

char* copy_bytes(const char* src, size_t len) {
  char* out = static_cast<char*>(std::malloc(len + 1));
  if (!out) return nullptr;
  if (len) std::memcpy(out, src, len);
  out[len] = '\0';
  return out;
}

// Every header record comes with room for its first value piece: a parsed header has exactly one
// piece, which then costs no allocation of its own. Further pieces are separate records.
struct header_block_t {
  http_header_t header;
  http_header_value_t first_value;
};

http_header_t* new_header() {
  header_block_t* block = new_record<header_block_t>();
  return block ? &block->header : nullptr;
}

http_header_value_t* embedded_value(http_header_t* h) {
  return &reinterpret_cast<header_block_t*>(h)->first_value;
}

// A record for the header's next value piece: the embedded one for the first.
http_header_value_t* new_value(http_header_t* h) {
  return h->values_head ? new_record<http_header_value_t>() : embedded_value(h);
}

bool is_live(const http_header_t* h) { return (h->flags & HTTP_HEADER_REMOVED) == 0; }

bool name_equals(const http_header_t* h, const char* name, size_t name_len) {
  return static_cast<size_t>(h->name_len) == name_len && h->name &&
         (name_len == 0 || strncasecmp(h->name, name, name_len) == 0);
}

http_header_t* find_live_header(http_message_t* m, const char* name) {
  size_t n = std::strlen(name);
  for (http_header_t* h = m->headers_head; h; h = h->next)
    if (is_live(h) && name_equals(h, name, n)) return h;
  return nullptr;
}

void mark_removed(http_message_t* m, http_header_t* h) {
  h->flags |= HTTP_HEADER_REMOVED;
  if (m->header_count) --m->header_count;
  m->header_bytes -= static_cast<uint32_t>(h->name_len) + static_cast<uint32_t>(h->value_len);
}

void append_header(http_message_t* m, http_header_t* h) {
  if (m->headers_tail)
    m->headers_tail->next = h;
  else
    m->headers_head = h;
  m->headers_tail = h;
}

void free_header(http_header_t* h) {
  bool owned = (h->flags & HTTP_HEADER_OWNED) != 0;
  for (http_header_value_t* v = h->values_head; v;) {
    http_header_value_t* next = v->next;
    if (owned && v->data) {
      // Owned values are the ones the core built itself, proxy credentials among them.
      m_memset(v->data, 0, static_cast<size_t>(v->len));
      std::free(v->data);
    }
    if (v != embedded_value(h)) std::free(v);
    v = next;
  }
  if (owned) std::free(h->name);
  std::free(h);
}

int append_body_piece(http_message_t* m, const char* data, size_t len, bool owned) {
  if (!m || (!data && len)) return -1;
  if (len == 0) return 0;
  if (len > static_cast<size_t>(INT32_MAX)) return -1;
  http_body_t* b = new_record<http_body_t>();
  if (!b) return -1;
  if (owned) {
    b->data = copy_bytes(data, len);
    if (!b->data) {
      std::free(b);
      return -1;
    }
  } else {
    b->data = const_cast<char*>(data);
  }
  b->len = static_cast<int32_t>(len);
  b->owned = owned ? 1 : 0;
  if (m->body_tail)
    m->body_tail->next = b;
  else
    m->body_head = b;
  m->body_tail = b;
  m->body_len += len;
  return 0;
}

// Grows an owned text by a piece; used for URL and reason, which the parser may hand in pieces.
int append_text(char** text, int32_t* text_len, const char* at, size_t len) {
  size_t old = static_cast<size_t>(*text_len);
  if (len > static_cast<size_t>(INT32_MAX) - old) return -1;
  char* grown = static_cast<char*>(std::realloc(*text, old + len + 1));
  if (!grown) return -1;
  if (len) std::memcpy(grown + old, at, len);
  grown[old + len] = '\0';
  *text = grown;
  *text_len = static_cast<int32_t>(old + len);
  return 0;
}

// ---- parser callbacks ---------------------------------------------------------------------------

int message_begin_cb(http_parser* p) {
  http_message_t* m = message_of(p);
  if (!m) return -1;
  // One record holds one message: a second one behind it in the same bytes (pipelined, or
  // smuggled after an HTTP/0.9 line) would otherwise merge its URL, headers and body into it.
  if (m->complete[0]) return -1;
  m->begun = 1;
  return 0;
}

int request_url_cb(http_parser* p, const char* at, size_t len) {
  http_message_t* m = message_of(p);
  if (!m || append_text(&m->url, &m->url_len, at, len) != 0) return -1;
  m->kind = HTTP_KIND_REQUEST;
  decode_request_url(m);  // a target that is only a path does not parse; that is not an error
  return 0;
}

int response_status_cb(http_parser* p, const char* at, size_t len) {
  http_message_t* m = message_of(p);
  if (!m || append_text(&m->reason, &m->reason_len, at, len) != 0) return -1;
  m->kind = HTTP_KIND_RESPONSE;
  return 0;
}

int header_field_cb(http_parser* p, const char* at, size_t len) {
  http_message_t* m = message_of(p);
  if (!m || len > static_cast<size_t>(INT32_MAX)) return -1;
  // http-parser lets blanks through before the colon and still honours "Content-Length :" and
  // "Transfer-Encoding :" for the framing; the name is kept without them, so that the model
  // finds the header the parser used and writes it in the standard form. A name of blanks
  // alone is refused.
  while (len > 0 && (at[len - 1] == ' ' || at[len - 1] == '\t')) --len;
  if (len == 0) return -1;
  // http-parser reports the trailer of a chunked body through the header callbacks. Trailer
  // fields are dropped: joined to the head they could frame the message anew (a
  // "Content-Length: 0" behind the chunks would cut off the body written after it), and the
  // body is always written without chunks, so there is no trailer to put them in.
  if (m->headers_complete) return 0;
  http_header_t* h = new_header();
  if (!h) return -1;
  if (m->cb_state != 1) ++m->header_count;
  m->cb_state = 1;
  m->header_bytes += static_cast<uint32_t>(len);
  h->name = const_cast<char*>(at);
  h->name_len = static_cast<int32_t>(len);
  append_header(m, h);
  m->current_header = h;
  return 0;
}

int header_value_cb(http_parser* p, const char* at, size_t len) {
  http_message_t* m = message_of(p);
  if (!m || !m->current_header || len > static_cast<size_t>(INT32_MAX)) return -1;
  if (m->headers_complete) return 0;  // a trailer field's value, dropped with its name
  http_header_value_t* v = new_value(m->current_header);
  if (!v) return -1;
  m->cb_state = 2;
  m->header_bytes += static_cast<uint32_t>(len);
  v->data = const_cast<char*>(at);
  v->len = static_cast<int32_t>(len);
  http_header_t* h = m->current_header;
  if (h->values_tail)
    h->values_tail->next = v;
  else
    h->values_head = v;
  h->values_tail = v;
  h->value_len += static_cast<int32_t>(len);
  h->flags = 0;
  return 0;
}

int headers_complete_cb(http_parser* p) {
  http_message_t* m = message_of(p);
  if (!m) return -1;
  m->method = static_cast<int32_t>(p->method);
  m->status_code = static_cast<int32_t>(p->status_code);
  m->http_major = p->http_major;
  m->http_minor = p->http_minor;
  m->headers_complete = 1;
  m->keep_alive = http_should_keep_alive(p);
  return 0;
}

int body_cb(http_parser* p, const char* at, size_t len) {
  http_message_t* m = message_of(p);
  if (!m || append_body_piece(m, at, len, false) != 0) return -1;
  m->last_body_final = http_body_is_final(p);
  return 0;
}

int message_complete_cb(http_parser* p) {
  http_message_t* m = message_of(p);
  if (!m) return -1;
  if (http_should_keep_alive(p) != m->keep_alive) return -1;
  if (m->body_len && http_body_is_final(p) && !m->last_body_final) return -1;
  m->complete[0] = 1;
  m->complete[1] = 1;
  return 0;
}

int chunk_header_cb(http_parser* p) {
  http_message_t* m = message_of(p);
  if (!m) return -1;
  if (m->chunk_count >= 0 && m->chunk_count < 16) m->chunk_sizes[m->chunk_count] = p->content_length;
  ++m->chunk_count;
  return 0;
}

int chunk_complete_cb(http_parser* p) {
  http_message_t* m = message_of(p);
  if (!m) return -1;
  if (m->chunks_completed + 1 == m->chunk_count) m->chunks_completed = m->chunk_count;
  return 0;
}

http_parser_settings make_settings() {
  http_parser_settings s;
  http_parser_settings_init(&s);
  s.on_message_begin = message_begin_cb;
  s.on_url = request_url_cb;
  s.on_status = response_status_cb;
  s.on_header_field = header_field_cb;
  s.on_header_value = header_value_cb;
  s.on_headers_complete = headers_complete_cb;
  s.on_body = body_cb;
  s.on_message_complete = message_complete_cb;
  s.on_chunk_header = chunk_header_cb;
  s.on_chunk_complete = chunk_complete_cb;
  return s;
}

const http_parser_settings kSettings = make_settings();

// ---- serialisation ------------------------------------------------------------------------------

const char* method_name(int method) {
  if (method < 0 || method > 255) return nullptr;
  const char* name = http_method_str(static_cast<enum http_method>(method));
  if (!name || std::strcmp(name, "<unknown>") == 0) return nullptr;
  return name;
}

// A body without a length header gets one; the length it states replaces a transfer coding.
// Every transfer-encoding header goes: the body is written as it is, and a coding left next to
// the length (a message may repeat the header) would make a peer read it differently. A message
// that arrived complete in chunks that were all empty is written without a body, so it states
// its length (0) too instead of announcing chunks that never follow.
int content_length_fixup(http_message_t* m) {
  const bool empty_chunked = m->body_len == 0 && m->chunk_count > 0 && m->complete[0];
  if ((m->body_len == 0 && !empty_chunked) || find_live_header(m, "content-length")) return 0;
  char value[32];
  int n = std::snprintf(value, sizeof value, "%lu", static_cast<unsigned long>(m->body_len));
  int rc = add_header_message(m, "Content-Length", 14, value, n);
  if (rc != 0) return rc;
  while (http_header_t* te = find_live_header(m, "transfer-encoding")) mark_removed(m, te);
  return 0;
}

// "HTTP/<major>.<minor>", as "%d.%d" writes the version.
void append_version(std::string& out, const http_message_t* m) {
  out.append("HTTP/");
  out.append(std::to_string(m->http_major));
  out.push_back('.');
  out.append(std::to_string(m->http_minor));
}

// The start line. path_only: a request line names the parsed URL's path. Appended piece by piece
// (every message the proxy relays has one written): the same bytes a "%s %s HTTP/%d.%d" format
// would give.
int build_start_line(const http_message_t* m, bool path_only, std::string& out) {
  if (m->kind == HTTP_KIND_RESPONSE) {
    append_version(out, m);
    out.push_back(' ');
    out.append(std::to_string(m->status_code));
    out.push_back(' ');
    out.append(m->reason ? m->reason : "");
    out.append("\r\n");
    return 0;
  }
  if (m->kind != HTTP_KIND_REQUEST) return HTTP_ERR_BAD_KIND;
  const char* name = method_name(m->method);
  if (!name) return HTTP_ERR_UNKNOWN_METHOD;
  const char* target = m->url ? m->url : "";
  if (path_only) {
    if (!m->parsed_url) return HTTP_ERR_NO_PARSED_URL;
    target = (m->parsed_url->path && *m->parsed_url->path) ? m->parsed_url->path : "/";
  }
  out.append(name);
  out.push_back(' ');
  out.append(target);
  out.push_back(' ');
  append_version(out, m);
  out.append("\r\n");
  return 0;
}

// The header block; false when the message has no live header (then there is no block at all).
bool build_header_block(const http_message_t* m, std::string& out) {
  bool any = false;
  for (const http_header_t* h = m->headers_head; h; h = h->next) {
    if (!is_live(h)) continue;
    any = true;
    out.append(h->name ? h->name : "", static_cast<size_t>(h->name_len));
    out.append(": ");
    for (const http_header_value_t* v = h->values_head; v; v = v->next)
      if (v->data && v->len > 0) out.append(v->data, static_cast<size_t>(v->len));
    out.append("\r\n");
  }
  if (any) out.append("\r\n");
  return any;
}

int hand_out(const std::string& bytes, char** out, long* out_len) {
  if (bytes.size() > static_cast<size_t>(LONG_MAX)) return HTTP_ERR_NO_MEMORY;
  char* buf = copy_bytes(bytes.data(), bytes.size());
  if (!buf) return HTTP_ERR_NO_MEMORY;
  *out = buf;
  *out_len = static_cast<long>(bytes.size());
  return 0;
}

int serialise(http_message_t* m, bool path_only, char** out, long* out_len) {
  *out = nullptr;
  *out_len = -1;
  if (m->kind != HTTP_KIND_REQUEST && m->kind != HTTP_KIND_RESPONSE) return HTTP_ERR_BAD_KIND;
  if (m->kind == HTTP_KIND_REQUEST && !method_name(m->method)) return HTTP_ERR_UNKNOWN_METHOD;
  if (path_only && m->kind == HTTP_KIND_REQUEST && !m->parsed_url) return HTTP_ERR_NO_PARSED_URL;
  int rc = content_length_fixup(m);
  if (rc != 0) return rc;
  try {
    std::string bytes;
    // Room for the whole message at once: the start line (method, target or reason, version),
    // ": " and a line end per header, the blank line and the body.
    bytes.reserve(32 + static_cast<size_t>(m->url_len) + static_cast<size_t>(m->reason_len) + m->header_bytes +
                  4 * static_cast<size_t>(m->header_count) + 2 + static_cast<size_t>(m->body_len));
    rc = build_start_line(m, path_only, bytes);
    if (rc != 0) return rc;
    if (build_header_block(m, bytes)) {
      for (const http_body_t* b = m->body_head; b; b = b->next)
        if (b->data && b->len > 0) bytes.append(b->data, static_cast<size_t>(b->len));
    }
    return hand_out(bytes, out, out_len);
  } catch (const std::bad_alloc&) {
    return HTTP_ERR_NO_MEMORY;
  }
}

}  // namespace

// ---- life cycle -----------------------------------------------------------------------------------

int init_http_parser(http_parser** out_parser, int type) {
  if (!out_parser) return HTTP_ERR_NO_OUTPUT;
  if (type != HTTP_KIND_REQUEST && type != HTTP_KIND_RESPONSE) return HTTP_ERR_BAD_KIND;
  http_parser* parser = new_record<http_parser>();
  if (!parser) return HTTP_ERR_NO_MEMORY;
  http_parser_init(parser, type == HTTP_KIND_REQUEST ? HTTP_REQUEST : HTTP_RESPONSE);
  http_message_t* m = nullptr;
  int rc = init_http_message(&m, type);
  if (rc != 0) {
    std::free(parser);
    return rc;
  }
  parser->data = m;
  *out_parser = parser;
  return 0;
}

void free_http_parser(http_parser** parser) {
  if (!parser || !*parser) return;
  http_message_t* m = message_of(*parser);
  free_http_message(&m);
  std::free(*parser);
  *parser = nullptr;
}

int init_http_message(http_message_t** out_message, int kind) {
  if (!out_message) return HTTP_ERR_NO_MESSAGE;
  http_message_t* m = new_record<http_message_t>();
  if (!m) return HTTP_ERR_NO_MEMORY;
  m->kind = kind;
  m->http_major = 1;
  m->http_minor = 1;
  *out_message = m;
  return 0;
}

void free_http_message(http_message_t** message) {
  if (!message || !*message) return;
  http_message_t* m = *message;
  if (m->raw_buffer) {
    size_t n = m->raw_len ? m->raw_len : std::strlen(m->raw_buffer);
    m_memset(m->raw_buffer, 0, n);
    std::free(m->raw_buffer);
  }
  std::free(m->reason);
  std::free(m->url);
  http_parsed_url_free(m->parsed_url);
  for (http_header_t* h = m->headers_head; h;) {
    http_header_t* next = h->next;
    free_header(h);
    h = next;
  }
  for (http_body_t* b = m->body_head; b;) {
    http_body_t* next = b->next;
    if (b->owned && b->data) {
      m_memset(b->data, 0, static_cast<size_t>(b->len));
      std::free(b->data);
    }
    std::free(b);
    b = next;
  }
  std::free(m);
  *message = nullptr;
}

// ---- parsing --------------------------------------------------------------------------------------

size_t parse_http_req_resp(http_parser* parser, const char* data, size_t len) {
  if (!message_of(parser)) return 0;
  if (!data && len) return 0;
  return http_parser_execute(parser, &kSettings, data, len);
}

int append_http_message_body(http_parser* parser, const char* data, size_t len) {
  return body_cb(parser, data, len) == 0 ? 0 : -1;
}

// ---- serialisation --------------------------------------------------------------------------------

int create_http_stream_from_message(http_message_t* message, char** out, long* out_len) {
  if (!out || !out_len) return HTTP_ERR_NO_OUTPUT;
  if (!message) {
    *out = nullptr;
    *out_len = -1;
    return HTTP_ERR_NO_MESSAGE;
  }
  return serialise(message, false, out, out_len);
}

int create_http_stream_from_http_parser(http_parser* parser, char** out, long* out_len) {
  if (!parser) return HTTP_ERR_NO_PARSER;
  return create_http_stream_from_message(message_of(parser), out, out_len);
}

int create_canonicalized_http_stream_from_message(http_message_t* message, char** out, long* out_len) {
  if (!out || !out_len || !message) return -1;
  int rc = serialise(message, true, out, out_len);
  if (rc == 0 || rc == HTTP_ERR_NO_MEMORY) return rc;
  return -1;
}

int get_status_line_stream(http_message_t* message, char** out, long* out_len) {
  if (!out || !out_len) return HTTP_ERR_NO_OUTPUT;
  *out = nullptr;
  *out_len = -1;
  if (!message) return HTTP_ERR_NO_MESSAGE;
  try {
    std::string line;
    int rc = build_start_line(message, true, line);
    if (rc != 0) return rc;
    return hand_out(line, out, out_len);
  } catch (const std::bad_alloc&) {
    return HTTP_ERR_NO_MEMORY;
  }
}

int get_http_header_stream(http_message_t* message, char** out, long* out_len) {
  if (!out || !out_len) return HTTP_ERR_NO_OUTPUT;
  *out = nullptr;
  *out_len = -1;
  if (!message) return HTTP_ERR_NO_MESSAGE;
  int rc = content_length_fixup(message);
  if (rc != 0) return rc;
  try {
    std::string block;
    if (!build_header_block(message, block)) return 0;
    return hand_out(block, out, out_len);
  } catch (const std::bad_alloc&) {
    return HTTP_ERR_NO_MEMORY;
  }
}

int get_http_body_stream(http_message_t* message, char** out, long* out_len) {
  if (!message || !out || !out_len) return -1;
  if (message->body_len == 0) return 0;
  if (message->body_len > static_cast<uint64_t>(LONG_MAX) - 1) return -1;
  char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(message->body_len) + 1));
  if (!buf) return -1;
  size_t at = 0;
  for (const http_body_t* b = message->body_head; b; b = b->next) {
    if (!b->data || b->len <= 0) continue;
    std::memcpy(buf + at, b->data, static_cast<size_t>(b->len));
    at += static_cast<size_t>(b->len);
  }
  buf[at] = '\0';
  *out = buf;
  *out_len = static_cast<long>(at);
  return 0;
}

// ---- building and reading -------------------------------------------------------------------------

int get_header_value(http_message_t* message, const char* name, char** out_value, int* out_len) {
  if (!message || !name || !out_value) return -1;
  http_header_t* h = find_live_header(message, name);
  if (!h) return -1;
  size_t total = h->value_len > 0 ? static_cast<size_t>(h->value_len) : 0;
  char* value = static_cast<char*>(std::malloc(total + 1));
  if (!value) return HTTP_ERR_NO_MEMORY;
  size_t at = 0;
  for (const http_header_value_t* v = h->values_head; v; v = v->next) {
    if (!v->data || v->len <= 0) continue;
    size_t n = static_cast<size_t>(v->len);
    if (n > total - at) n = total - at;
    std::memcpy(value + at, v->data, n);
    at += n;
  }
  std::memset(value + at, 0, total + 1 - at);
  *out_value = value;
  if (out_len) *out_len = static_cast<int>(at);
  return 0;
}

int add_header_message(http_message_t* message, const char* name, int name_len, const char* value,
                       int value_len) {
  if (!message) return HTTP_ERR_NO_MESSAGE;
  if (!name) return HTTP_ERR_NO_OUTPUT;
  size_t nl = strnlen(name, name_len > 0 ? static_cast<size_t>(name_len) : 0);
  if (nl == 0) return HTTP_ERR_NO_OUTPUT;
  size_t vl = value ? strnlen(value, value_len > 0 ? static_cast<size_t>(value_len) : 0) : 0;

  http_header_t* h = new_header();
  char* name_copy = copy_bytes(name, nl);
  char* value_copy = copy_bytes(value ? value : "", vl);
  if (!h || !name_copy || !value_copy) {
    std::free(h);
    std::free(name_copy);
    std::free(value_copy);
    return HTTP_ERR_NO_MEMORY;
  }
  for (http_header_t* old = message->headers_head; old; old = old->next)
    if (is_live(old) && name_equals(old, name_copy, nl)) mark_removed(message, old);

  http_header_value_t* v = new_value(h);
  v->data = value_copy;
  v->len = static_cast<int32_t>(vl);
  h->name = name_copy;
  h->name_len = static_cast<int32_t>(nl);
  h->values_head = h->values_tail = v;
  h->value_len = static_cast<int32_t>(vl);
  h->flags = HTTP_HEADER_OWNED;
  append_header(message, h);
  ++message->header_count;
  message->header_bytes += static_cast<uint32_t>(nl + vl);
  return 0;
}

int add_header_via_http_parser(http_parser* parser, const char* name, int name_len, const char* value,
                               int value_len) {
  return add_header_message(message_of(parser), name, name_len, value, value_len) == 0 ? 0 : -1;
}

int message_remove_header(http_message_t* message, const char* name) {
  if (!message) return -1;
  if (!name) return 0;
  if (http_header_t* h = find_live_header(message, name)) mark_removed(message, h);
  return 0;
}

int add_request_url(http_message_t* message, int method, const char* url, int url_len) {
  if (!message) return HTTP_ERR_NO_MESSAGE;
  if (!url) return HTTP_ERR_NO_OUTPUT;
  size_t n = strnlen(url, url_len > 0 ? static_cast<size_t>(url_len) : 0);
  char* copy = copy_bytes(url, n);
  if (!copy) return HTTP_ERR_NO_MEMORY;
  std::free(message->url);
  message->url = copy;
  message->url_len = static_cast<int32_t>(n);
  message->kind = HTTP_KIND_REQUEST;
  message->method = method;
  return 0;
}

int add_response_status(http_message_t* message, int method, int status_row) {
  const char* name = http_status_row_name(status_row);
  const char* reason = http_status_row_description(status_row);
  if (!message || !name || !reason) return -1;
  size_t n = std::strlen(reason);
  char* copy = copy_bytes(reason, n);
  if (!copy) return -1;
  std::free(message->reason);
  message->reason = copy;
  message->reason_len = static_cast<int32_t>(n);
  message->status_code = std::atoi(name + 4);  // the code is the row name after "HPE_"
  message->kind = HTTP_KIND_RESPONSE;
  message->method = method;
  return 0;
}

int add_body(http_message_t* message, const char* data, size_t len) {
  return append_body_piece(message, data, len, true);
}

int add_body_ex(http_message_t* message, const char* data, size_t len) {
  return append_body_piece(message, data, len, false);
}

int decode_request_url(http_message_t* message) {
  if (!message) return -1;
  http_parsed_url_free(message->parsed_url);
  message->parsed_url = nullptr;
  if (!message->url) return -1;
  message->parsed_url = parse_url(message->url);
  return message->parsed_url ? 0 : -1;
}

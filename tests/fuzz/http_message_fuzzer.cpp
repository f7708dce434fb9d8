// The HTTP message model on hostile heads and bodies.
//
// Input: one flag byte, then the wire bytes. Flag bit 0 picks a response (1) or a request (0),
// bit 1 signals the end of the stream after the bytes (a response read until close), bit 2
// presets the port handed to message_get_host_port.
//
// The wire bytes are parsed the way the runtime hands a head over: one call over an
// exact-sized heap buffer that the message owns as its raw buffer. The message is then read
// back every way callers do (header values, host and port, each serialisation, a header added
// on top), its bookkeeping is checked against its lists, and a message that parsed completely
// must serialise to bytes that parse again to the very same bytes.
#include <http_parser.h>

#include <strings.h>

#include <climits>
#include <cstring>
#include <string>

#include "base/pellar/http_message.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Parser {
  http_parser* p = nullptr;
  explicit Parser(int kind) {
    if (init_http_parser(&p, kind) != 0) std::abort();
  }
  ~Parser() { free_http_parser(&p); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  http_message_t* msg() const { return static_cast<http_message_t*>(p->data); }
};

struct Parsed {
  Parser parser;
  size_t consumed = 0;
  size_t size = 0;
  bool eof_ok = true;

  Parsed(int kind, const uint8_t* data, size_t n, bool eof) : parser(kind), size(n) {
    http_message_t* m = parser.msg();
    if (n > 0) {
      m->raw_buffer = fuzz::exact_copy(data, n).release();
      m->raw_len = n;
    }
    consumed = parse_http_req_resp(parser.p, m->raw_buffer, n);
    FUZZ_CHECK(consumed <= n);
    if (eof && consumed == n) eof_ok = parse_http_req_resp(parser.p, nullptr, 0) == 0;
  }
  http_message_t* msg() const { return parser.msg(); }
  bool complete() const {
    return consumed == size && eof_ok && HTTP_PARSER_ERRNO(parser.p) == HPE_OK && msg()->complete[0];
  }
};

// Header count, header bytes and body length agree with the lists they summarise.
void check_bookkeeping(const http_message_t* m) {
  uint32_t live = 0, bytes = 0;
  for (const http_header_t* h = m->headers_head; h; h = h->next) {
    int32_t sum = 0;
    for (const http_header_value_t* v = h->values_head; v; v = v->next) {
      FUZZ_CHECK(v->len >= 0);
      sum += v->len;
    }
    FUZZ_CHECK(sum == h->value_len);
    if (h->flags & HTTP_HEADER_REMOVED) continue;
    ++live;
    bytes += static_cast<uint32_t>(h->name_len) + static_cast<uint32_t>(h->value_len);
  }
  FUZZ_CHECK(live == m->header_count);
  FUZZ_CHECK(bytes == m->header_bytes);
  uint64_t body = 0;
  for (const http_body_t* b = m->body_head; b; b = b->next) body += static_cast<uint64_t>(b->len);
  FUZZ_CHECK(body == m->body_len);
}

// Every buffer the model hands out is terminated right after the length it reports.
std::string take(char* out, long len) {
  fuzz::Heap<char> owner(out);
  FUZZ_CHECK(out != nullptr && len >= 0);
  FUZZ_CHECK(out[len] == '\0');
  return std::string(out, static_cast<size_t>(len));
}

void read_back(http_message_t* m, int preset_port) {
  static const char* const kNames[] = {"host", "content-length", "transfer-encoding", "connection",
                                       "proxy-authenticate", "www-authenticate", "set-cookie"};
  for (const char* name : kNames) {
    char* value = nullptr;
    int len = -1;
    if (get_header_value(m, name, &value, &len) == 0) {
      FUZZ_CHECK(len >= 0);
      take(value, len);
    }
  }

  char* host = nullptr;
  int port = preset_port;
  if (message_get_host_port(m, &host, &port) == 0) {
    FUZZ_CHECK(host != nullptr && *host != '\0');
    FUZZ_CHECK(port >= 0 && port <= 65535);
    if (m->parsed_url && m->parsed_url->host && *m->parsed_url->host) {
      FUZZ_CHECK(std::strcmp(host, m->parsed_url->host) == 0);
      FUZZ_CHECK(port != 0);
    }
    std::free(host);
  }

  char* out = nullptr;
  long len = -1;
  if (get_status_line_stream(m, &out, &len) == 0) {
    const std::string line = take(out, len);
    FUZZ_CHECK(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0);
  } else {
    FUZZ_CHECK(out == nullptr);
  }

  out = nullptr;
  len = 0;
  if (get_http_body_stream(m, &out, &len) == 0 && m->body_len > 0) {
    FUZZ_CHECK(static_cast<uint64_t>(len) == m->body_len);
    take(out, len);
  }
}

// Serialises the message; "" when the model refuses it.
std::string serialise(http_message_t* m) {
  char* out = nullptr;
  long len = -1;
  const int rc = create_http_stream_from_message(m, &out, &len);
  if (rc != 0) {
    FUZZ_CHECK(out == nullptr && len == -1);
    return std::string();
  }
  return take(out, len);
}

void check_canonical(http_message_t* m) {
  char* out = nullptr;
  long len = -1;
  if (create_canonicalized_http_stream_from_message(m, &out, &len) != 0) return;
  const std::string bytes = take(out, len);
  if (m->kind == HTTP_KIND_REQUEST) {
    // The request line names the path alone.
    const char* path = m->parsed_url && m->parsed_url->path && *m->parsed_url->path ? m->parsed_url->path : "/";
    const std::string expected = std::string(http_method_str(static_cast<http_method>(m->method))) + " " + path + " ";
    FUZZ_CHECK(bytes.compare(0, expected.size(), expected) == 0);
  }
}

// http-parser 2.9 takes any header whose name merely begins with "Transfer-Encoding"
// ("Transfer-Encodingx") as a transfer coding, and then refuses a Content-Length beside it.
// The message the model wrote is sound; the library reading it back is not.
bool has_transfer_encoding_prefix(const http_message_t* m) {
  for (const http_header_t* h = m->headers_head; h; h = h->next) {
    if ((h->flags & HTTP_HEADER_REMOVED) == 0 && h->name_len > 17 && strncasecmp(h->name, "transfer-encoding", 17) == 0)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const int kind = (flags & 1) ? HTTP_KIND_RESPONSE : HTTP_KIND_REQUEST;
  const bool eof = (flags & 2) != 0;
  const int preset_port = (flags & 4) ? 8443 : 0;
  ++data;
  --size;

  Parsed first(kind, data, size, eof);
  http_message_t* m = first.msg();
  check_bookkeeping(m);
  read_back(m, preset_port);

  {
    char* out = nullptr;
    long len = -1;
    if (get_http_header_stream(m, &out, &len) == 0 && out) take(out, len);
    check_bookkeeping(m);  // the length fix-up may have added and removed headers
  }
  check_canonical(m);
  const std::string bytes = serialise(m);
  check_bookkeeping(m);

  if (first.complete() && !bytes.empty() && m->header_count > 0) {
    // What the model writes from a complete message reads back as the same message.
    Parsed again(kind, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), eof);
    if (!(HTTP_PARSER_ERRNO(again.parser.p) == HPE_UNEXPECTED_CONTENT_LENGTH && has_transfer_encoding_prefix(m))) {
      FUZZ_CHECK(again.consumed == bytes.size());
      FUZZ_CHECK(HTTP_PARSER_ERRNO(again.parser.p) == HPE_OK);
      FUZZ_CHECK(serialise(again.msg()) == bytes);
    }
  }

  // A header the core adds (a proxy's credentials) replaces the parsed ones of that name.
  if (add_header_message(m, "Proxy-Authorization", 19, "Basic dXNlcjpwYXNz", 18) == 0) {
    check_bookkeeping(m);
    char* value = nullptr;
    int len = -1;
    FUZZ_CHECK(get_header_value(m, "proxy-authorization", &value, &len) == 0);
    FUZZ_CHECK(take(value, len) == "Basic dXNlcjpwYXNz");
    serialise(m);
  }
  return 0;
}

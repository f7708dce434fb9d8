// URLs and Host header values on hostile text.
//
// The whole input (up to its first NUL) is one text. It goes through parse_url, whose pieces
// must put the text back together exactly (scheme lower-cased); through parse_host_port as a
// Host header value; and through a request built by hand with that URL and that Host header,
// read back as the runtime does (host and port, start line, canonical form).
#include <http_parser.h>

#include <cctype>
#include <cstring>
#include <string>

#include "base/pellar/http_message.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Message {
  http_message_t* m = nullptr;
  Message() {
    if (init_http_message(&m, HTTP_KIND_REQUEST) != 0) std::abort();
  }
  ~Message() { free_http_message(&m); }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_port_text(const char* s) {
  long v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + (*s - '0');
    if (v > 65535) return false;
  }
  return true;
}

void check_parse_url(const char* text) {
  http_parsed_url_t* u = parse_url(text);
  if (!u) return;
  FUZZ_CHECK(u->host && *u->host);
  FUZZ_CHECK(!u->password || u->user);
  FUZZ_CHECK(!u->path || (u->path[0] == '/' && u->path_len == static_cast<int32_t>(std::strlen(u->path))));
  std::string rebuilt;
  if (u->scheme) rebuilt += std::string(u->scheme) + "://";
  if (u->user) {
    rebuilt += u->user;
    if (u->password) rebuilt += std::string(":") + u->password;
    rebuilt += "@";
  }
  rebuilt += u->host;
  if (u->port) rebuilt += std::string(":") + u->port;
  if (u->path) rebuilt += u->path;
  std::string original(text);
  if (u->scheme) {
    const size_t n = std::strlen(u->scheme);
    FUZZ_CHECK(lower(original.substr(0, n)) == u->scheme);
    original = std::string(u->scheme) + original.substr(n);
  }
  FUZZ_CHECK(rebuilt == original);
  http_parsed_url_free(u);
}

void check_host_port(const char* text) {
  char* host = nullptr;
  int port = -7;
  if (parse_host_port(text, &host, &port) != 0) {
    FUZZ_CHECK(host == nullptr && port == -7);
    return;
  }
  fuzz::Heap<char> owner(host);
  const size_t n = std::strlen(host);
  FUZZ_CHECK(n > 0 && std::strncmp(text, host, n) == 0);
  const char* rest = text + n;
  if (*rest == ':') {
    FUZZ_CHECK(is_port_text(rest + 1) && port >= 0 && port <= 65535);
  } else {
    FUZZ_CHECK(*rest == '\0' && port == -7);
  }
}

void check_request(const char* text, size_t len) {
  // The URL as a request target.
  {
    Message msg;
    FUZZ_CHECK(add_request_url(msg.m, HTTP_GET, text, static_cast<int>(len)) == 0);
    const bool parsed = decode_request_url(msg.m) == 0;
    FUZZ_CHECK(parsed == (msg.m->parsed_url != nullptr));
    char* host = nullptr;
    int port = 0;
    if (message_get_host_port(msg.m, &host, &port) == 0) {
      FUZZ_CHECK(parsed && std::strcmp(host, msg.m->parsed_url->host) == 0);
      FUZZ_CHECK(port > 0 && port <= 65535);
      std::free(host);
    }
    char* out = nullptr;
    long out_len = -1;
    if (get_status_line_stream(msg.m, &out, &out_len) == 0) {
      FUZZ_CHECK(parsed && out[out_len] == '\0');
      std::free(out);
    }
    FUZZ_CHECK(add_header_message(msg.m, "Host", 4, "example.test", 12) == 0);
    if (create_canonicalized_http_stream_from_message(msg.m, &out, &out_len) == 0) {
      FUZZ_CHECK(std::strncmp(out, "GET /", 5) == 0 && out[out_len] == '\0');
      std::free(out);
    }
  }
  // The text as the Host header of an origin-form request.
  {
    Message msg;
    FUZZ_CHECK(add_request_url(msg.m, HTTP_GET, "/", 1) == 0);
    decode_request_url(msg.m);
    if (len > 0) FUZZ_CHECK(add_header_message(msg.m, "Host", 4, text, static_cast<int>(len)) == 0);
    char* host = nullptr;
    int port = 0;
    if (message_get_host_port(msg.m, &host, &port) == 0) {
      FUZZ_CHECK(host && *host && std::strncmp(text, host, std::strlen(host)) == 0);
      FUZZ_CHECK(port >= 0 && port <= 65535);
      std::free(host);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Heap<char> text = fuzz::text_copy(data, size);
  const size_t len = std::strlen(text.get());
  check_parse_url(text.get());
  check_host_port(text.get());
  check_request(text.get(), len);
  return 0;
}

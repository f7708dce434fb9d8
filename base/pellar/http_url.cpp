// URL parsing and the host and port a request is meant for.
#include "base/pellar/http_message.h"

#include "base/pellar/pellar.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

char* copy_range(const char* from, const char* to) {
  size_t n = static_cast<size_t>(to - from);
  // malloc rather than calloc: glibc's calloc bypasses the per-thread cache.
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (!out) return nullptr;
  if (n) std::memcpy(out, from, n);
  out[n] = '\0';
  return out;
}

bool scheme_char(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// A port as text: empty is 0; otherwise decimal digits only, at most 65535. A port that is not a
// number is refused instead of being read as 0 (which would quietly pick a default port).
bool port_value(const char* text, int* out) {
  long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 65535) return false;
  }
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

// A parsed URL and its texts share one allocation: the record, then room for every text. The
// texts are disjoint pieces of the URL, so the URL's length and a terminator per text bound that
// room. Every request through the local proxy has its target parsed, and one allocation instead
// of five keeps that cheap.
namespace {

const size_t kUrlTexts = 6;  // scheme, user, password, host, port, path

// Hands out copies of pieces of the URL from the record's own room.
class text_room {
 public:
  explicit text_room(char* at) : at_(at) {}
  char* copy(const char* from, const char* to) {
    const size_t n = static_cast<size_t>(to - from);
    char* out = at_;
    if (n) std::memcpy(out, from, n);
    out[n] = '\0';
    at_ += n + 1;
    return out;
  }

 private:
  char* at_;
};

}  // namespace

void http_parsed_url_free(http_parsed_url_t* url) {
  if (!url) return;
  if (url->password) m_memset(url->password, 0, std::strlen(url->password));
  std::free(url);
}

http_parsed_url_t* parse_url(const char* text) {
  if (!text) return nullptr;
  // malloc and value-initialisation, not calloc (see copy_range).
  void* memory = std::malloc(sizeof(http_parsed_url_t) + std::strlen(text) + kUrlTexts);
  if (!memory) return nullptr;
  http_parsed_url_t* u = new (memory) http_parsed_url_t();
  text_room room(reinterpret_cast<char*>(u + 1));
  const char* p = text;
  const char* q = nullptr;

  // Scheme: only when an http or https marker starts near the front.
  if (m_strcasestr(text, "http://", 8) || m_strcasestr(text, "https://", 9)) {
    const char* colon = std::strchr(p, ':');
    if (!colon) goto fail;
    for (q = p; q < colon; ++q)
      if (!scheme_char(*q)) goto fail;
    if (colon[1] != '/' || colon[2] != '/') goto fail;
    u->scheme = room.copy(p, colon);
    for (char* c = u->scheme; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    p = colon + 3;
  }

  // User information: an "@" before the first "/".
  {
    const char* slash = std::strchr(p, '/');
    const char* end = slash ? slash : p + std::strlen(p);
    const char* at = static_cast<const char*>(std::memchr(p, '@', static_cast<size_t>(end - p)));
    if (at) {
      for (q = p; q < at && *q != ':'; ++q) {
      }
      u->user = room.copy(p, q);
      if (q < at) {
        u->password = room.copy(q + 1, at);
      }
      p = at + 1;
    }
  }

  // Host: a bracketed IPv6 literal keeps its brackets; otherwise up to "/" or ":".
  if (*p == '[') {
    const char* close = std::strchr(p, ']');
    if (!close) goto fail;
    u->host = room.copy(p, close + 1);
    p = close + 1;
  } else {
    for (q = p; *q && *q != '/' && *q != ':'; ++q) {
    }
    u->host = room.copy(p, q);
    p = q;
  }
  if (!*u->host) goto fail;

  if (*p == ':') {
    ++p;
    for (q = p; *q && *q != '/'; ++q) {
    }
    u->port = room.copy(p, q);
    p = q;
  }

  if (*p == '\0') return u;
  if (*p != '/') goto fail;
  u->path = room.copy(p, p + std::strlen(p));
  u->path_len = static_cast<int32_t>(std::strlen(u->path));
  return u;

fail:
  http_parsed_url_free(u);
  return nullptr;
}

int parse_host_port(const char* text, char** out_host, int* out_port) {
  if (!text || !out_host) return -1;
  const char* end_host;
  const char* rest;
  if (*text == '[') {
    const char* close = std::strchr(text, ']');
    if (!close) return -1;
    end_host = close + 1;
    rest = end_host;
    if (*rest && *rest != ':') return -1;
  } else {
    end_host = std::strchr(text, ':');
    if (!end_host) end_host = text + std::strlen(text);
    rest = end_host;
  }
  if (end_host == text) return -1;
  int port = 0;
  bool has_port = *rest == ':';
  if (has_port && !port_value(rest + 1, &port)) return -1;
  char* host = copy_range(text, end_host);
  if (!host) return -1;
  *out_host = host;
  if (has_port && out_port) *out_port = port;
  return 0;
}

int message_get_host_port(http_message_t* message, char** out_host, int* port) {
  if (!message || !out_host || !port) return -1;
  const http_parsed_url_t* u = message->parsed_url;
  if (u && u->host && *u->host) {
    int value = *port;
    if (u->port && !port_value(u->port, &value)) return -1;
    if (value == 0) value = (u->scheme && strcasecmp(u->scheme, "https") == 0) ? 443 : 80;
    char* host = strdup(u->host);
    if (!host) return -1;
    *out_host = host;
    *port = value;
    return 0;
  }
  char* value = nullptr;
  if (get_header_value(message, "host", &value, nullptr) != 0) return -1;
  int rc = (value && *value) ? parse_host_port(value, out_host, port) : -1;
  std::free(value);
  return rc;
}

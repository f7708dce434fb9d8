// URL parsing and the host and port a request is meant for.
#include "base/pellar/http_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string text(const char* s) { return s ? std::string(s) : std::string("<none>"); }

TEST(ParseUrl, Table) {
  struct Case {
    const char* in;
    bool ok;
    const char *scheme, *user, *password, *host, *port, *path;
  } cases[] = {
      {"http://u:p@[::1]:8443/a/b?q#f", true, "http", "u", "p", "[::1]", "8443", "/a/b?q#f"},
      {"HTTPS://Gw.Example/x", true, "https", nullptr, nullptr, "Gw.Example", nullptr, "/x"},
      {"http://h:/p", true, "http", nullptr, nullptr, "h", "", "/p"},
      {"http://user@h", true, "http", "user", nullptr, "h", nullptr, nullptr},
      {"http://h/p@q", true, "http", nullptr, nullptr, "h", nullptr, "/p@q"},  // "@" after the path
      {"h:443", true, nullptr, nullptr, nullptr, "h", "443", nullptr},
      {"[fe80::1]:80", true, nullptr, nullptr, nullptr, "[fe80::1]", "80", nullptr},
      // A host without brackets ends only at "/", ":" or the end: "?" stays in it.
      {"h?x", true, nullptr, nullptr, nullptr, "h?x", nullptr, nullptr},
      // The marker may start a little way in; the scheme is then the text before the first ":".
      {"xhttp://h", true, "xhttp", nullptr, nullptr, "h", nullptr, nullptr},
      {"http://[::1]x", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"[::1]x", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"http://[::1", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"/index.html", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},  // empty host
      {"http://", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"http://:80/", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {" http://h", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},       // a blank is no scheme character
      {"ab:/x http://h", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},  // the first ":" is not followed by "//"
  };
  for (const auto& c : cases) {
    http_parsed_url_t* u = parse_url(c.in);
    if (!c.ok) {
      EXPECT_EQ(u, nullptr) << c.in;
      // Normally u is null here, but EXPECT_EQ carries on after a mismatch, so a URL accepted by
      // mistake is still released.
      http_parsed_url_free(u);
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below dereference u; a failure ends the whole
    // test, not just this row.
    ASSERT_NE(u, nullptr) << c.in;
    EXPECT_EQ(text(u->scheme), text(c.scheme)) << c.in;
    EXPECT_EQ(text(u->user), text(c.user)) << c.in;
    EXPECT_EQ(text(u->password), text(c.password)) << c.in;
    EXPECT_EQ(text(u->host), text(c.host)) << c.in;
    EXPECT_EQ(text(u->port), text(c.port)) << c.in;
    EXPECT_EQ(text(u->path), text(c.path)) << c.in;
    // path_len counts the query and fragment too: "/a/b?q#f" gives 8. Without a path it is 0.
    EXPECT_EQ(u->path_len, c.path ? static_cast<int>(std::strlen(c.path)) : 0) << c.in;
    EXPECT_EQ(u->query, nullptr) << "query and fragment stay in the path";
    EXPECT_EQ(u->fragment, nullptr);
    http_parsed_url_free(u);
  }
  EXPECT_EQ(parse_url(nullptr), nullptr);
  http_parsed_url_free(nullptr);
}

// The port is written only when the text has a ":" and the whole text is valid. So "h" leaves the
// caller's value alone, "h:" writes 0, and "h:65536", one above the highest port, fails without
// touching it.
TEST(ParseHostPort, Table) {
  struct Case {
    const char* in;
    int rc;
    const char* host;
    int port;  // -7: untouched
  } cases[] = {
      {"h", 0, "h", -7},
      {"h:8080", 0, "h", 8080},
      {"[::1]:8443", 0, "[::1]", 8443},
      {"[::1]", 0, "[::1]", -7},
      {"h:", 0, "h", 0},
      {":80", -1, nullptr, -7},
      {"", -1, nullptr, -7},
      {"[::1", -1, nullptr, -7},
      {"[::1]x", -1, nullptr, -7},
      {"h:65536", -1, nullptr, -7},
      {"h:80x", -1, nullptr, -7},
      {"h:99999999999999999999", -1, nullptr, -7},
  };
  for (const auto& c : cases) {
    char* host = nullptr;
    int port = -7;
    EXPECT_EQ(parse_host_port(c.in, &host, &port), c.rc) << c.in;
    EXPECT_EQ(text(host), text(c.host)) << c.in;
    EXPECT_EQ(port, c.port) << c.in;
    std::free(host);
  }
}

struct HostPortCase {
  const char* url;   // request target
  const char* host_header;
  int port_in;
  int rc;
  const char* host;
  int port;
};

TEST(MessageHostPort, Table) {
  const HostPortCase cases[] = {
      {"https://h", nullptr, 0, 0, "h", 443},
      {"http://h", nullptr, 0, 0, "h", 80},
      {"HTTPS://h/x", nullptr, 0, 0, "h", 443},
      {"h:8443", nullptr, 0, 0, "h", 8443},
      {"h", nullptr, 0, 0, "h", 80},                  // no scheme: 80
      {"https://h", nullptr, 1234, 0, "h", 1234},     // the given port stays without a port text
      {"https://h:0/", nullptr, 1234, 0, "h", 443},   // a port of 0 takes the default
      {"http://h:99999/", nullptr, 0, -1, nullptr, 0},
      {"http://h:8x/", nullptr, 0, -1, nullptr, 0},
      // A path only does not parse: the Host header decides, without a default port.
      {"/index.html", "[::1]:8443", 0, 0, "[::1]", 8443},
      {"/index.html", "h", 1234, 0, "h", 1234},
      {"/index.html", nullptr, 0, -1, nullptr, 0},
      {"/index.html", "", 0, -1, nullptr, 0},
  };
  for (const auto& c : cases) {
    http_message_t* m = nullptr;
    ASSERT_EQ(init_http_message(&m, HTTP_KIND_REQUEST), 0);
    ASSERT_EQ(add_request_url(m, HTTP_GET, c.url, static_cast<int>(std::strlen(c.url))), 0);
    // Nothing is asserted about the decoding, since the "/index.html" rows have a target that does
    // not parse and must still reach the Host header.
    decode_request_url(m);
    // A null host_header adds no header at all, while "" adds an empty one; both rows end in -1.
    if (c.host_header) {
      // The 100 is only an upper bound: the longest value in the table has ten characters, and its
      // terminator ends it.
      ASSERT_EQ(add_header_message(m, "Host", 4, c.host_header, 100), 0);
    }
    char* host = nullptr;
    int port = c.port_in;
    EXPECT_EQ(message_get_host_port(m, &host, &port), c.rc) << c.url;
    // Host and port are compared only on success; the last two columns of a failing row are not
    // checked.
    if (c.rc == 0) {
      EXPECT_EQ(text(host), text(c.host)) << c.url;
      EXPECT_EQ(port, c.port) << c.url;
    }
    std::free(host);
    free_http_message(&m);
  }
  char* host = nullptr;
  int port = 0;
  EXPECT_EQ(message_get_host_port(nullptr, &host, &port), -1);
}

}  // namespace

// The local proxy when the other parties do what they may: a browser that asks for the connection
// to close (HTTP/1.0, "Connection: close") gets its answer and the close at once, as squid gives
// it; and an upstream proxy (a real squid) that wants its credentials, with the gateway itself in
// the bypass list, is answered with every scheme the client speaks, or the browser gets the local
// proxy's error page at once: a scheme the client cannot speak, credentials squid refuses.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/peers.h"
#include "tunnels/local_proxy_e2e_support.h"

namespace {

using namespace proxytest;
using Clock = std::chrono::steady_clock;

// Reads until the peer closes or the time is up; *closed says which.
std::string read_to_close(int fd, milliseconds timeout, bool* closed) {
  std::string out;
  *closed = false;
  const auto end = Clock::now() + timeout;
  char buf[4096];
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const int left = static_cast<int>(std::chrono::duration_cast<milliseconds>(end - Clock::now()).count());
    if (poll(&p, 1, left > 0 ? left : 0) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      *closed = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A browser's POST through the local proxy to `host` and `path`, read until the proxy ends the
// connection or 5 s pass: a connection that ends does so within milliseconds (the bound is for a
// loaded machine), and one that stays open is watched for as long. The caller closes `fd`.
struct Posted {
  int fd = -1;
  bool sent = false;
  std::string answer;
  bool closed = false;
};
Posted post_through(Session& s, const std::string& host, const std::string& path) {
  Posted p;
  p.fd = connect_local(proxy_port(s));
  if (p.fd < 0) return p;
  p.sent = send_all(p.fd, "POST http://" + host + path + " HTTP/1.1\r\nHost: " + host +
                              "\r\nContent-Length: 5\r\n\r\nhello");
  if (p.sent) p.answer = read_to_close(p.fd, milliseconds(5000), &p.closed);
  return p;
}

// ---- a connection that asks to close -------------------------------------------------------------

// A browser that reads its answer to the end of the connection: the answer comes whole and the
// local proxy closes the connection right after it when the request asked for that; a keep-alive
// request's connection stays open for the next request.
TEST(LocalProxyFaults, AConnectionThatAsksToCloseIsClosedAfterItsAnswer) {
  Session s(portal_options());
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.configure(R"({"tunnels": {"targets": {"portal.example.test:80": {"origin": "intranet"}}}})"));
  struct Case {
    const char* name;
    const char* request;
    bool closes;
  };
  const Case cases[] = {
      {"HTTP/1.0", "GET http://portal.example.test/ten HTTP/1.0\r\nHost: portal.example.test\r\n\r\n", true},
      {"Connection: close",
       "GET http://portal.example.test/close HTTP/1.1\r\nHost: portal.example.test\r\nConnection: close\r\n\r\n", true},
      {"HTTP/1.0 keep-alive",
       "GET http://portal.example.test/ten-ka HTTP/1.0\r\nHost: portal.example.test\r\nConnection: keep-alive\r\n\r\n",
       false},
      {"HTTP/1.1", "GET http://portal.example.test/eleven HTTP/1.1\r\nHost: portal.example.test\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_local(proxy_port(s));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, c.request));
    bool closed = false;
    const auto start = Clock::now();
    const std::string answer = read_to_close(fd, milliseconds(c.closes ? 5000 : 1500), &closed);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    const size_t head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << answer;
    const size_t length_at = answer.find("Content-Length: ");
    ASSERT_NE(length_at, std::string::npos) << answer;
    EXPECT_EQ(answer.size() - head_end - 4, std::stoul(answer.substr(length_at + 16))) << "the answer is not whole";
    EXPECT_EQ(closed, c.closes);
    if (c.closes) {
      EXPECT_LT(took, milliseconds(1000)) << "closed after " << took.count() << " ms";
    } else {
      // The connection serves the next request.
      ASSERT_TRUE(send_all(fd, "GET http://portal.example.test/next HTTP/1.1\r\nHost: portal.example.test\r\n\r\n"));
      const std::string next = recv_bytes(fd, 20, milliseconds(5000));
      EXPECT_EQ(next.rfind("HTTP/1.1 200", 0), 0u) << next;
    }
    close(fd);
  }

  // curl as it is used: the answer whole, curl done well within a second.
  for (const char* args : {"--http1.0", "-H 'Connection: close'"}) {
    SCOPED_TRACE(args);
    const auto start = Clock::now();
    const std::string out = curl(s, std::string(args) + " http://portal.example.test/curl");
    EXPECT_EQ(status_of(out), "200") << out;
    EXPECT_NE(out.find("/curl"), std::string::npos) << out;
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
  }

  // ab without keep-alive: every request answered, none failed.
  if (qora_peers::find_program("ab").empty()) QORA_SKIP_WITHOUT_PEER("ab", "apache2-utils is not installed");
  int status = 0;
  const std::string ab = run("timeout 60 ab -n 200 -c 4 -X 127.0.0.1:" + std::to_string(proxy_port(s)) +
                                 " http://portal.example.test/ab 2>&1",
                             &status);
  EXPECT_EQ(status, 0) << ab;
  EXPECT_NE(ab.find("Complete requests:      200"), std::string::npos) << ab;
  EXPECT_NE(ab.find("Failed requests:        0"), std::string::npos) << ab;
}

// ---- an upstream proxy that wants credentials ------------------------------------------------------

// squid asks for its credentials; the gateway itself is in the bypass list, so the core never
// talked to squid before the browser's request for an outside host goes through it.
TEST(LocalProxyFaults, UpstreamProxyAuthenticationAgainstSquid) {
  struct Case {
    const char* name;
    std::vector<std::string> schemes;
    const char* password;  // what the client's proxy settings hold
    const char* status;    // the browser's status
    int error_code;        // the page's error code (0: the page of the outside host itself)
  };
  const char kRight[] = "Proxy-pass-1";
  const Case cases[] = {
      {"Basic only, the gateway bypassed", {"basic"}, kRight, "200", 0},
      {"Digest", {"digest"}, kRight, "200", 0},
      {"NTLM", {"ntlm"}, kRight, "200", 0},
      {"Negotiate only, no Kerberos ticket", {"negotiate"}, kRight, "403", 10},
      {"a wrong password", {"basic"}, "Wrong-pass-9", "403", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gwt::Squid squid(c.schemes, "proxyuser", kRight);
    if (!squid.running()) QORA_SKIP_WITHOUT_PEER("squid", squid.why_not());
    QORAProxySettings_s proxy;
    proxy.proxyHost = "127.0.0.1";
    proxy.proxyPort = squid.port();
    proxy.proxyUsername = "proxyuser";
    proxy.proxyPassword = c.password;
    proxy.exceptionList = {"127.0.0.1"};  // the gateway
    std::string outside;
    {
      Session::Options options = portal_options();
      options.proxy = &proxy;
      Session s(options);
      ASSERT_TRUE(s.ready());
      // An outside host that the non-tunnel rule allows, reached by a name the bypass list misses.
      outside = "localhost:" + std::to_string(s.origin_port("intranet"));
      const auto start = Clock::now();
      const std::string out = curl(s, "http://" + outside + "/outside");
      const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
      EXPECT_EQ(status_of(out), c.status) << out;
      EXPECT_LT(took, milliseconds(5000)) << "the browser waited " << took.count() << " ms";
      if (c.error_code != 0) {
        EXPECT_NE(out.find("Error Code : " + std::to_string(c.error_code)), std::string::npos) << out;
        EXPECT_NE(out.find("Generated by ZAVRID"), std::string::npos) << out;
      }
    }  // the session's end closes its pooled channels: squid logs their tunnels
    // squid saw the request with the credentials (a refused attempt is logged at once; a
    // tunnel when it ends, at the latest with the session).
    std::string log;
    for (int i = 0; i < 50; ++i) {
      log = squid.access_log();
      if (log.find("CONNECT " + outside + " proxyuser") != std::string::npos || c.error_code == 10) break;
      usleep(100 * 1000);
    }
    if (std::string(c.status) == "200" || c.error_code == 11) {
      size_t attempts = 0;
      for (size_t at = log.find(" proxyuser "); at != std::string::npos; at = log.find(" proxyuser ", at + 1)) ++attempts;
      EXPECT_EQ(attempts, 1u) << "requests with the credentials at squid:\n" << log;
    }
  }
}

// ---- an origin that fails in the middle of a request -----------------------------------------------

// How many requests for `path` the origin has seen.
size_t seen_at_origin(Session& s, const std::string& path) {
  size_t n = 0;
  for (const gwt::Json& r : origin_requests(s, "intranet")) n += r.str("target").find(path) != std::string::npos;
  return n;
}

// The origin behind the tunnel fails after the browser's request reached it, one way per row,
// one after the other in one session as a user meets them. The local proxy relays what the origin
// gave and nothing more: a connection the origin closes, resets or answers with what is no HTTP
// ends the browser's connection at once with no answer (the browser shows its own "empty
// answer" page), a body cut short reaches the browser as cut (never as a whole answer), and a
// silent origin keeps only its own connection waiting. The request is never sent twice, and the
// next request through the proxy is served.
TEST(LocalProxyFaults, AnOriginThatFailsMidRequest) {
  Session s(portal_options());
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.configure(R"({"tunnels": {"targets": {"portal.example.test:80": {"origin": "intranet"}}}})"));
  struct Case {
    const char* name;
    const char* rule;    // the origin's response rule for the row's path (JSON members)
    bool closes;         // the browser's connection ends
    const char* answer;  // what the browser got, from its first byte
  };
  const Case cases[] = {
      {"closes without answering", R"("action": "close")", true, ""},
      {"resets", R"("action": "reset")", true, ""},
      {"answers with no HTTP", R"("raw": "this is no HTTP\r\n\r\n")", true, ""},
      {"cuts the body short", R"("raw": "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial", "close_after": true)",
       true, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial"},
      {"keeps silent", R"("action": "silence")", false, ""},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/fault-" + std::to_string(++row);
    ASSERT_TRUE(s.configure(R"({"origins": {"intranet": {"responses": [{"path": ")" + path + "\", " + c.rule + "}]}}}"));
    const auto start = Clock::now();
    const Posted p = post_through(s, "portal.example.test", path);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    ASSERT_TRUE(p.sent);
    EXPECT_EQ(p.closed, c.closes) << "after " << took.count() << " ms";
    EXPECT_EQ(p.answer, c.answer);
    // The proxy serves the next request meanwhile (the silent row's connection still open).
    const std::string after = curl(s, "http://portal.example.test/after-" + std::to_string(row));
    EXPECT_EQ(status_of(after), "200") << after;
    EXPECT_EQ(seen_at_origin(s, path), 1u) << "the request went to the origin again";
    size_t open_before = 0;
    for (const gwt::Json& t : s.tunnels(kPortal)) open_before += t.flag("open");
    close(p.fd);
    if (!c.closes) {
      // The browser gives up: the proxy lets go of the tunnel its request waited on.
      ASSERT_GE(open_before, 1u);
      EXPECT_TRUE(s.wait("open_tunnels", static_cast<int>(open_before) - 1,
                         R"("target": "portal.example.test:80", "at_most": true)", 10))
          << open_before << " tunnels were open";
    }
  }
}

// The upstream proxy between the client and an outside host fails, one way per row, in one
// session. Before the proxy has opened the way (its CONNECT unanswered, answered with what is no
// HTTP, cut short or refused) the browser gets the local proxy's page naming the proxy, at once;
// a proxy that ends the way after opening it ends the browser's connection with no answer, as an
// origin does; a silent proxy keeps only its own connection waiting, until the browser gives up.
// Each row's request reaches the proxy once, and the tunnelled service keeps working meanwhile.
TEST(LocalProxyFaults, AnUpstreamProxyThatFailsMidRequest) {
  struct Case {
    const char* name;
    std::function<void(int fd)> proxy;  // what the proxy does after reading the CONNECT's head
    bool closes;
    int error_code;  // the page's "Error Code" (0: no page)
  };
  std::atomic<bool> silent_closed{false};
  const Case cases[] = {
      {"closes without answering", [](int fd) { close(fd); }, true, 601},
      {"answers with no HTTP",
       [](int fd) {
         gwt::ScriptedProxy::send_all(fd, "this is no HTTP\r\n\r\n");
         gwt::ScriptedProxy::wait_closed(fd);
       },
       true, 25},
      {"cuts its answer short",
       [](int fd) {
         gwt::ScriptedProxy::send_all(fd, "HTTP/1.1 200 Conn");
         close(fd);
       },
       true, 601},
      {"refuses the CONNECT",
       [](int fd) {
         gwt::ScriptedProxy::send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 3\r\n\r\nbad");
         gwt::ScriptedProxy::wait_closed(fd);
       },
       true, 2502},
      {"ends the way it opened",
       [](int fd) {
         gwt::ScriptedProxy::send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
         gwt::ScriptedProxy::read_head(fd);
         close(fd);
       },
       true, 0},
      {"keeps silent",
       [&silent_closed](int fd) { silent_closed = gwt::ScriptedProxy::wait_closed(fd, milliseconds(30000)); }, false,
       0},
  };
  // The row is the outside host's port, 1001 onwards.
  gwt::ScriptedProxy upstream([&cases](int fd, int) {
    const std::string head = gwt::ScriptedProxy::read_head(fd);
    const size_t colon = head.find(':');
    const size_t row = colon == std::string::npos ? 0 : std::strtoul(head.c_str() + colon + 1, nullptr, 10) - 1000;
    if (row < 1 || row > sizeof cases / sizeof cases[0]) {
      close(fd);
      return;
    }
    cases[row - 1].proxy(fd);
  });
  QORAProxySettings_s proxy;
  proxy.proxyHost = "127.0.0.1";
  proxy.proxyPort = upstream.port();
  proxy.exceptionList = {"127.0.0.1"};  // the gateway
  Session::Options options = portal_options();
  options.proxy = &proxy;
  Session s(options);
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.configure(R"({"tunnels": {"targets": {"portal.example.test:80": {"origin": "intranet"}}}})"));
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = "localhost:" + std::to_string(1000 + ++row);
    const Posted p = post_through(s, host, "/form");
    ASSERT_TRUE(p.sent);
    EXPECT_EQ(p.closed, c.closes);
    const std::string& answer = p.answer;
    if (c.error_code != 0) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer;
      EXPECT_NE(answer.find("Unable to connect to the proxy server at \"127.0.0.1:" + std::to_string(upstream.port())),
                std::string::npos)
          << answer;
      EXPECT_NE(answer.find("Error Code : " + std::to_string(c.error_code) + "<"), std::string::npos) << answer;
    } else {
      EXPECT_EQ(answer, "");
    }
    const std::string after = curl(s, "http://portal.example.test/after-" + std::to_string(row));
    EXPECT_EQ(status_of(after), "200") << after;
    EXPECT_EQ(upstream.connections(), row) << "the request went to the proxy again";
    close(p.fd);
  }
  // The browser gave up on the silent row: the proxy's connection is closed behind it.
  for (int i = 0; i < 100 && !silent_closed; ++i) usleep(100 * 1000);
  EXPECT_TRUE(silent_closed);
}

}  // namespace

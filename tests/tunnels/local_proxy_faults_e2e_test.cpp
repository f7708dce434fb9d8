// The local proxy when the other parties do what they may: a browser that asks for the connection
// to close (HTTP/1.0, "Connection: close") gets its answer and the close at once, as squid gives
// it; and an upstream proxy (a real squid) that wants its credentials, with the gateway itself in
// the bypass list, is answered with every scheme the client speaks, or the browser gets the local
// proxy's error page at once: a scheme the client cannot speak, credentials squid refuses.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace

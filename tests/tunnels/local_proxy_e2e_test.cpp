// The local reverse-access proxy of a session logged in through the interface object, driven by
// curl and raw sockets: tunnelled requests and their pooled tunnels, CONNECT, uploads, heads in
// pieces, outside hosts with their access-log records, the gateway's refusals as error pages, privy
// services and the requestor check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/context/core_context.h"
#include "core/context/privacy_scope.h"
#include "support/peers.h"
#include "tunnels/local_proxy_e2e_support.h"
#include "tunnels/web_peers.h"

namespace {

using namespace proxytest;

TEST(LocalProxyE2E, TunnelledRequestsShareOnePooledTunnel) {
  Session s(portal_options());
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.configure(R"({"tunnels": {"targets": {"portal.example.test:80": {"origin": "intranet"}}}})"));
  // Port 0 would mean that the service has no local listener, and the later requests would fail
  // for a reason that has nothing to do with pooling.
  ASSERT_NE(proxy_port(s), 0);

  const std::string one = curl(s, "http://portal.example.test/hello");
  EXPECT_EQ(status_of(one), "200") << one;
  EXPECT_NE(one.find("\"target\": \"/hello\""), std::string::npos) << one;

  // Three keep-alive requests on one connection, then a second connection: the same tunnel.
  const std::string three = curl(s, "http://portal.example.test/a http://Portal.Example.Test/b http://portal.example.test/c");
  EXPECT_NE(three.find("/a"), std::string::npos);
  EXPECT_NE(three.find("/c"), std::string::npos);
  EXPECT_EQ(status_of(curl(s, "http://portal.example.test/again")), "200");
  // Three curl runs have come through by now, yet the gateway granted one tunnel. This count is
  // the proof of pooling on the gateway's side; the conn values below are the proof on the
  // origin's side.
  EXPECT_EQ(granted(s, kPortal), 1);
  std::vector<gwt::Json> seen = origin_requests(s, "intranet");
  // 1 request for /hello, 3 from the keep-alive run and 1 for /again make 5. The one sent to
  // Portal.Example.Test is among them, so host names must match in any letter case.
  ASSERT_EQ(seen.size(), 5u);
  for (const gwt::Json& r : seen) EXPECT_EQ(r.num("conn"), seen[0].num("conn"));
  // The request line names the path only.
  EXPECT_EQ(seen[1].str("target"), "/a");

  // A head in pieces is served once its blank line has come.
  const int fd = connect_local(proxy_port(s));
  ASSERT_GE(fd, 0);
  // The cut falls inside the header name, "Ho" and then "st:", so the proxy has to keep a
  // half-read line between reads. The pauses give it time to read the pieces separately.
  ASSERT_TRUE(send_all(fd, "GET http://portal.example.test/pieces HTTP/1.1\r\nHo"));
  usleep(100 * 1000);
  ASSERT_TRUE(send_all(fd, "st: portal.example.test\r\n"));
  usleep(100 * 1000);
  ASSERT_TRUE(send_all(fd, "\r\n"));
  // The first read waits up to 5 seconds for the answer to start, the second collects the rest
  // under a shorter limit because the connection may stay open.
  const std::string answer = recv_bytes(fd, 1, milliseconds(5000));
  std::string rest = answer + recv_bytes(fd, 400, milliseconds(1000));
  close(fd);
  EXPECT_EQ(rest.rfind("HTTP/1.1 200", 0), 0u) << rest;
  EXPECT_NE(rest.find("/pieces"), std::string::npos) << rest;
  EXPECT_EQ(granted(s, kPortal), 1);

  // A chunked upload reaches the service with a Content-Length.
  const std::string up =
      run("printf 'hello chunked world' | curl -s --max-time 10 -o /dev/null -w '%{http_code}' -x http://127.0.0.1:" +
          std::to_string(proxy_port(s)) +
          " -H 'Transfer-Encoding: chunked' --data-binary @- http://portal.example.test/upload");
  EXPECT_EQ(up, "200");
  // The list is a snapshot taken from the gateway, so it is fetched again to include the upload.
  seen = origin_requests(s, "intranet");
  ASSERT_FALSE(seen.empty());
  const gwt::Json& upload = seen.back();
  EXPECT_EQ(upload.str("target"), "/upload");
  // printf adds no newline, so the body is 5 + 1 + 7 + 1 + 5 = 19 bytes. The proxy has to replace
  // the chunked framing, not add a length beside it: a message carrying both headers could be
  // framed differently by different readers.
  EXPECT_EQ(upload.str("framing"), "length");
  EXPECT_EQ(upload.str("body"), "hello chunked world");
  EXPECT_EQ(header_of(upload, "Content-Length"), "19");
  EXPECT_EQ(header_of(upload, "Transfer-Encoding"), "");
}

TEST(LocalProxyE2E, ExpiredPoolLifetimeOpensANewTunnel) {
  Session s(portal_options(R"({"create_session": {"sdk_app_settings": {"TUNNEL_CHAN_POOL_TTL": 1}}})"));
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.configure(R"({"tunnels": {"targets": {"portal.example.test:80": {"origin": "intranet"}}}})"));
  EXPECT_EQ(status_of(curl(s, "http://portal.example.test/one")), "200");
  // The second request must wait until the gateway has seen the first tunnel close. Sent earlier,
  // it could still find the pooled tunnel, and the count below would be 1.
  ASSERT_TRUE(s.wait("closed_tunnels", 1, R"("target": "portal.example.test:80")", 5));
  EXPECT_EQ(status_of(curl(s, "http://portal.example.test/two")), "200");
  EXPECT_EQ(granted(s, kPortal), 2);
}

TEST(LocalProxyE2E, ConnectReachesTlsServersBehindTheGateway) {
  webpeers::TlsServer s_server("tls.example.test");
  if (!s_server.running()) QORA_SKIP_WITHOUT_PEER("openssl", s_server.why_not());
  Session::Options options = portal_options();
  options.add_services.push_back({"access-east", R"({"service_name": "tls", "masked_hnip": "tls.example.test", )"
                                                 R"("masked_port": "443", "service_type": "proxy", "start_mode": "auto"})"});
  Session s(options);
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.target("tls.example.test:443", s_server.port()));
  // The two servers are verified against different certificates: the gateway's CA for mail, and
  // the openssl server's own certificate for tls. ca is a std::string so that the row owns the
  // path for as long as the loop uses it.
  const struct {
    const char* url;
    std::string ca;
    const char* page;     // a text of the server's page
    const char* service;  // "host:port" of the tunnel
  } cases[] = {
      {"https://mail.example.test/inbox", s.gw().ca_cert(), "webmail", "mail.example.test:443"},
      {"https://tls.example.test/", s_server.cert(), "s_server", "tls.example.test:443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // curl does its TLS handshake inside the CONNECT tunnel and checks the server with --cacert,
    // so a proxy that changed, lost or reordered bytes would break the request. The -w text puts
    // the status on a line of its own for status_of.
    const std::string out = run("curl -s --max-time 10 -p --cacert " + c.ca + " -w '\\n%{http_code}' -x http://127.0.0.1:" +
                                std::to_string(proxy_port(s)) + " " + c.url);
    EXPECT_EQ(status_of(out), "200") << out;
    EXPECT_NE(out.find(c.page), std::string::npos) << out;
    EXPECT_EQ(granted(s, c.service), 1);
  }
}

TEST(LocalProxyE2E, OutsideHostsAllowedDeniedAndLogged) {
  // The records go out on the audit timer (both sessions send every second), or at log-off with
  // the scenario's interval of 300 s.
  const char kEverySecond[] = R"({"vunt_config": {"non_tunnel_config": {"log_frequency": {"interval": "1"}}}})";
  for (bool at_log_off : {false, true}) {
    SCOPED_TRACE(at_log_off ? "at log-off" : "on the timer");
    Session s(portal_options(at_log_off ? std::string("{}")
                                        : std::string(R"({"create_session": )") + kEverySecond +
                                              R"(, "create_user_session": )" + kEverySecond + "}"));
    ASSERT_TRUE(s.ready());
    const uint16_t origin = s.origin_port("intranet");
    ASSERT_NE(origin, 0);
    const std::string allowed = curl(s, "http://127.0.0.1:" + std::to_string(origin) + "/outside");
    EXPECT_EQ(status_of(allowed), "200") << allowed;
    const std::string denied = curl(s, "http://www.blocked.example/secret");
    EXPECT_EQ(status_of(denied), "403");
    EXPECT_NE(denied.find("Error Code : 22193"), std::string::npos) << denied;
    EXPECT_NE(denied.find("\"www.blocked.example:80\" you are trying to access is blocked"), std::string::npos);
    // Neither went through a tunnel.
    EXPECT_TRUE(s.tunnels().empty());

    // The log can be checked for emptiness in this round alone: with the one-second timer a record
    // might already have been sent. Here the records must stay queued until log_off sends them,
    // and the log-off itself must still succeed.
    if (at_log_off) {
      EXPECT_TRUE(records(s, "access_log", "records").empty());
      s.log_off();
      ASSERT_EQ(s.host().count("onUserLoggedOff"), 1);
      EXPECT_EQ(s.host().last("onUserLoggedOff").error.errorCode, 0);
    }
    ASSERT_TRUE(s.wait("access_log", 2));
    std::vector<gwt::Json> log = records(s, "access_log", "records");
    // Exactly two records, in the order of the requests: the allowed one first, then the denied
    // one. A record sent twice would fail here.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].str("hnip"), "127.0.0.1");
    EXPECT_EQ(log[0].str("port"), std::to_string(origin));
    EXPECT_EQ(log[0].str("access"), "ALLOW");
    EXPECT_EQ(log[1].str("hnip"), "www.blocked.example");
    EXPECT_EQ(log[1].str("port"), "80");
    EXPECT_EQ(log[1].str("access"), "DENY");
    for (const gwt::Json& r : log) EXPECT_EQ(r.str("accessor_id"), "alice");
  }
}

// A request that names no destination (no host in its URL, no Host header) is told so with the
// routing page, not dropped without a word.
TEST(LocalProxyE2E, RequestWithoutADestinationGetsTheRoutingPage) {
  Session s(portal_options());
  ASSERT_TRUE(s.ready());
  const int fd = connect_local(proxy_port(s));
  ASSERT_GE(fd, 0);
  // HTTP/1.0 is used because a request may lack the Host header there, and the target is a bare
  // path, so neither place gives the proxy a host to route to.
  ASSERT_TRUE(send_all(fd, "GET /nowhere HTTP/1.0\r\n\r\n"));
  const std::string page = recv_bytes(fd, 4096, milliseconds(10000));
  close(fd);
  EXPECT_EQ(page.rfind("HTTP/1.1 403", 0), 0u) << page;
  EXPECT_NE(page.find("Unable to find routing coordinates."), std::string::npos) << page;
  EXPECT_NE(page.find("Error Code : 22195"), std::string::npos) << page;
  EXPECT_TRUE(s.tunnels().empty());
}

// A CONNECT tunnel to an allowed host outside the tunnels carries many megabytes both ways, in
// order and behind the bytes the browser sent with its CONNECT; when the browser ends its side,
// everything it sent reached the host and the host's side is closed too.
TEST(LocalProxyE2E, ConnectToAnOutsideHostRelaysEveryByteToTheEnd) {
  EchoServer echo;
  ASSERT_NE(echo.port(), 0);
  Session s(portal_options());
  ASSERT_TRUE(s.ready());
  const int fd = connect_local(proxy_port(s));
  ASSERT_GE(fd, 0);
  const std::string target = "127.0.0.1:" + std::to_string(echo.port());
  const std::string early = "sent together with the CONNECT";
  const std::string head = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  // Head and early bytes go out in one write, so the proxy may read them together. It has to keep
  // what follows the blank line and forward it once the host is connected; otherwise those 30
  // bytes are lost.
  ASSERT_TRUE(send_all(fd, head + early));
  const std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n";
  std::string got;
  char buf[65536];
  // TCP may split or join the reply and the echo at will, so the loop counts bytes, not reads. The
  // comparison after it also fixes the order: the 200 reply first, then the echoed early bytes.
  while (got.size() < reply.size() + early.size()) {
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, reply + early);

  // 12 << 20 is 12,582,912 bytes, chosen to be far more than one read buffer of 65,536 bytes can
  // hold.
  std::string data(12 << 20, '\0');
  // The bytes follow from their position, so a lost, repeated or swapped block shows up in the
  // comparison. For i = 1 the shift gives 324027, whose low byte is 187; i = 0 gives 0.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  bool sent = false;
  // Sending needs its own thread because the echo comes back while data is still going out. If one
  // thread sent everything before reading, the buffers could fill in both directions and both
  // sides would block. sent is read after the join.
  std::thread sender([&] { sent = send_all(fd, data); });
  std::string echoed;
  while (echoed.size() < data.size()) {
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    // This leaves the loop and does not assert: a fatal assertion returns from the test, and
    // destroying the sender before it is joined would end the whole process. The size check after
    // the join reports the shortfall.
    if (n <= 0) break;
    echoed.append(buf, static_cast<size_t>(n));
  }
  sender.join();
  EXPECT_TRUE(sent);
  ASSERT_EQ(echoed.size(), data.size());
  // The strings are compared inside EXPECT_TRUE so that a failure prints a short message and not
  // two texts of 12 MB.
  EXPECT_TRUE(echoed == data) << "the echoed bytes differ";

  const std::string last = "the browser's last bytes";
  ASSERT_TRUE(send_all(fd, last));
  // Just the sending side is closed, so the socket can still be read. The proxy has to deliver the
  // last bytes to the host before it passes the end on, and then close its side towards the
  // browser.
  shutdown(fd, SHUT_WR);
  EXPECT_TRUE(closed_by_peer(fd));
  close(fd);
  // The echo server may still be reading, so its total is polled for up to 100 x 20 ms = 2
  // seconds. It has to reach 30 + 12,582,912 + 24 = 12,582,966 bytes.
  for (int i = 0; i < 100 && echo.received().size() < early.size() + data.size() + last.size(); ++i) usleep(20 * 1000);
  EXPECT_TRUE(echo.received() == early + data + last) << "the host got " << echo.received().size() << " bytes";
  // No tunnel was asked of the gateway for it.
  EXPECT_TRUE(s.tunnels().empty());
}

TEST(LocalProxyE2E, ThroughSquidUnlessABypassEntryMatches) {
  gwt::Squid squid({"basic"}, "proxyuser", "Proxy-pass-1");
  if (!squid.running()) QORA_SKIP_WITHOUT_PEER("squid", squid.why_not());
  for (bool bypass : {false, true}) {
    SCOPED_TRACE(bypass ? "bypass" : "through squid");
    QORAProxySettings_s proxy;
    proxy.proxyHost = "127.0.0.1";
    proxy.proxyPort = squid.port();
    proxy.proxyUsername = "proxyuser";
    proxy.proxyPassword = "Proxy-pass-1";
    if (bypass) proxy.exceptionList = {"127.0.0.*"};
    // squid and its log outlive both rounds. The length noted here lets the checks look at this
    // round's lines alone; otherwise the first round's CONNECT lines would fail the bypass round.
    const std::string before = squid.access_log();
    // Both are needed after the inner block, whose end destroys the session and with it the pooled
    // tunnels.
    std::string outside, endpoint;
    {
      Session::Options options = portal_options();
      options.proxy = &proxy;
      Session s(options);
      ASSERT_TRUE(s.ready());
      ASSERT_TRUE(s.configure(R"({"tunnels": {"targets": {"portal.example.test:80": {"origin": "intranet"}}}})"));
      // An outside host, and a tunnelled service whose access endpoint is 127.0.0.2.
      outside = "127.0.0.1:" + std::to_string(s.origin_port("intranet"));
      EXPECT_EQ(status_of(curl(s, "http://" + outside + "/outside")), "200");
      EXPECT_EQ(status_of(curl(s, "http://portal.example.test/inside")), "200");
      std::vector<gwt::Json> records = s.tunnels(kPortal);
      ASSERT_EQ(records.size(), 1u);
      endpoint = records[0].str("endpoint");
    }
    // squid writes a CONNECT's line when the tunnel ends: the pooled ones end with the session.
    std::string log;
    // The wait lasts up to 50 x 100 ms = 5 seconds for the endpoint's line. The bypass round
    // expects no line, so it leaves after one look.
    for (int i = 0; i < 50; ++i) {
      log = squid.access_log().substr(before.size());
      if (bypass || log.find("CONNECT " + endpoint) != std::string::npos) break;
      usleep(100 * 1000);
    }
    // Presence in the log must equal !bypass, so the same two checks demand the CONNECT lines in
    // the first round and their absence in the second.
    EXPECT_EQ(log.find("CONNECT " + outside) != std::string::npos, !bypass) << log;
    EXPECT_EQ(log.find("CONNECT " + endpoint) != std::string::npos, !bypass) << log;
  }
}

TEST(LocalProxyE2E, RequestorCheckWithTheRealHostLookUp) {
  Session s(portal_options(R"({"create_session": {"general_config": {"secure_proxy_port": 1}}})"));
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.configure(R"({"tunnels": {"targets": {"portal.example.test:80": {"origin": "intranet"}}}})"));
  // The lambda opens the connection from the test process itself, whereas curl runs as a separate
  // process: that difference is what the requestor check has to detect. A failed connect returns
  // an empty string, which fails the status checks below.
  auto in_process = [&] {
    const int fd = connect_local(proxy_port(s));
    if (fd < 0) return std::string();
    send_all(fd, "GET http://portal.example.test/mine HTTP/1.1\r\nHost: portal.example.test\r\n\r\n");
    std::string answer = recv_bytes(fd, 1, milliseconds(5000));
    answer += recv_bytes(fd, 4000, milliseconds(500));
    close(fd);
    return answer;
  };
  // This process is the application: it passes.
  std::string answer = in_process();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  // curl is another process.
  std::string out = curl(s, "http://portal.example.test/theirs");
  EXPECT_EQ(status_of(out), "403");
  EXPECT_NE(out.find("Error Code : 22199<hr>"), std::string::npos) << out;
  // A host without a requestor look-up cannot vouch for anyone.
  core_ctx_t* core = s.q()->currentCoreContext();
  {
    // The callback table belongs to the running session, so it is changed under the core's lock.
    // The inner block releases the lock before the next request, which the proxy might otherwise
    // be unable to answer.
    core_ctx_lock_t guard(core);
    core->callbacks.pfnGetRequestor = nullptr;
  }
  answer = in_process();
  EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden", 0), 0u) << answer;
  // With no way to look up the requestor, even the request that passed before is refused. The code
  // 22197 tells this apart from 22199, the answer to a process that was looked up and turned down.
  EXPECT_NE(answer.find("Error Code : 22197<hr>"), std::string::npos) << answer;
}

// Reads carrier responses from the socket and opens each with the core's packet functions until
// the plain text holds `until` (or the time runs out).
std::string read_privy(core_ctx_t* core, int fd, const std::string& until) {
  // raw holds bytes received but not yet opened, plain the text decrypted so far. A carrier moves
  // from one to the other when it is complete.
  std::string raw, plain;
  // At most 50 rounds of up to 200 ms, about 10 seconds in all. If the text never shows up, the
  // caller gets what was opened until then.
  for (int round = 0; round < 50 && plain.find(until) == std::string::npos; ++round) {
    raw += recv_bytes(fd, 1 << 16, milliseconds(200));
    for (;;) {
      const size_t end = raw.find("\r\n\r\n");
      if (end == std::string::npos) break;
      const std::string head = raw.substr(0, end + 4);
      size_t cl = head.find("Content-Length: ");
      if (cl == std::string::npos) cl = head.find("content-length: ");
      // "Content-Length: " is 16 characters long, hence cl + 16; the lower-case spelling tried
      // before has the same length. Without the header the carrier is taken to end at its blank
      // line.
      const size_t body_len = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
      // The body has not fully arrived: the bytes stay in raw and the next round appends to them.
      // Opening a partial carrier would fail.
      if (raw.size() < head.size() + body_len) break;
      const std::string carrier = raw.substr(0, head.size() + body_len);
      // Just the finished carrier is removed. What follows may be the start or the whole of the
      // next one, which the inner loop takes up at once.
      raw.erase(0, carrier.size());
      char* out = nullptr;
      int32_t out_len = 0;
      if (coreDecryptHttpResponse(core, CORE_SCOPE_SESSION, nullptr, nullptr, carrier.data(),
                                  static_cast<int32_t>(carrier.size()), &out, &out_len) != 0) {
        return plain + "<undecryptable>";
      }
      // The text is copied by its length, so zero bytes in it survive, and then the buffer from
      // the core is freed here.
      plain.append(out, static_cast<size_t>(out_len));
      std::free(out);
    }
  }
  return plain;
}

std::string sealed_request(core_ctx_t* core, const std::string& request) {
  char* out = nullptr;
  int32_t out_len = 0;
  // A failure returns an empty string, so a caller has to check for it before sending. On success
  // the buffer belongs to this function, which copies and frees it.
  if (coreEncryptHttpRequest(core, CORE_SCOPE_SESSION, nullptr, nullptr, request.data(),
                             static_cast<int32_t>(request.size()), &out, &out_len) != 0) {
    return "";
  }
  std::string sealed(out, static_cast<size_t>(out_len));
  std::free(out);
  return sealed;
}

TEST(LocalProxyE2E, PrivyServiceSpeaksEncryptedCarriers) {
  Session::Options options = portal_options();
  options.add_services.push_back(
      {"access-east", R"({"service_name": "secret", "masked_hnip": "secret.example.test", "masked_port": "80", )"
                      R"("service_type": "proxy", "start_mode": "auto", "service_privy": "true"})"});
  options.add_services.push_back(
      {"access-east", R"({"service_name": "secrettls", "masked_hnip": "secret.example.test", "masked_port": "443", )"
                      R"("service_type": "proxy", "start_mode": "auto", "service_privy": "true"})"});
  Session s(options);
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.configure(R"({"tunnels": {"targets": {"secret.example.test:80": {"origin": "intranet"}, )"
                          R"("secret.example.test:443": {"origin": "webmail"}}}})"));
  core_ctx_t* core = s.q()->currentCoreContext();

  {
    SCOPED_TRACE("a request round trip");
    const std::string sealed =
        sealed_request(core, "GET http://secret.example.test/private HTTP/1.1\r\nHost: secret.example.test\r\n\r\n");
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find("/private HTTP/1.1\r\nHost"), std::string::npos);  // nothing in the clear
    const int fd = connect_local(proxy_port(s));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, sealed));
    // Reading goes on until "body_len" appears in the decrypted text, because the answer may come
    // in several carriers and the first need not hold the part checked below.
    const std::string plain = read_privy(core, fd, "body_len");
    close(fd);
    EXPECT_EQ(plain.rfind("HTTP/1.1 200", 0), 0u) << plain;
    EXPECT_NE(plain.find("\"target\": \"/private\""), std::string::npos) << plain;
    std::vector<gwt::Json> seen = origin_requests(s, "intranet");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().str("target"), "/private");
  }
  {
    SCOPED_TRACE("an encrypted CONNECT reply");
    // The sealed CONNECT travels as the body of an outer CONNECT.
    const std::string carrier = sealed_request(
        core, "CONNECT secret.example.test:443 HTTP/1.1\r\nHost: secret.example.test:443\r\n\r\n");
    // The sealed request comes with an HTTP head of its own. Just the part after its blank line is
    // kept, and head_end + 4 skips the four bytes "\r\n\r\n".
    const size_t head_end = carrier.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    const std::string body = carrier.substr(head_end + 4);
    // The outer head names the target in plain text, and its Content-Length has to equal the
    // sealed body's size, since that is how the proxy can tell where the carrier ends.
    const std::string sealed = "CONNECT secret.example.test:443 HTTP/1.1\r\nHost: secret.example.test:443\r\n"
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = connect_local(proxy_port(s));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, sealed));
    const std::string first = recv_bytes(fd, 1, milliseconds(5000));
    std::string raw = first + recv_bytes(fd, 4000, milliseconds(500));
    EXPECT_EQ(raw.find("Connection established"), std::string::npos) << raw;
    char* out = nullptr;
    int32_t out_len = 0;
    // raw is handed over whole, so it has to be one complete carrier. The exact comparison after
    // it also rules out extra headers or text in the decrypted reply.
    ASSERT_EQ(coreDecryptHttpResponse(core, CORE_SCOPE_SESSION, nullptr, nullptr, raw.data(),
                                      static_cast<int32_t>(raw.size()), &out, &out_len),
              0)
        << raw << "|" << raw.size();
    EXPECT_EQ(std::string(out, static_cast<size_t>(out_len)), "HTTP/1.1 200 Connection established\r\n\r\n");
    std::free(out);
    close(fd);
    EXPECT_EQ(granted(s, "secret.example.test:443"), 1);
  }
}

TEST(LocalProxyE2E, GatewayRefusalsBecomeErrorPages) {
  Session s(portal_options());
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.configure(R"({"tunnels": {"targets": {"portal.example.test:80": {"origin": "intranet"}}}})"));
  // The refusal applies to one tunnel request. No tunnel is pooled for the portal afterwards, so
  // the next curl has to ask the gateway again and meets the second refusal.
  ASSERT_TRUE(s.reply(R"({"path": "/createTunnel.htm", "return_code": 7, "times": 1})"));
  std::string out = curl(s, "http://portal.example.test/refused");
  EXPECT_EQ(status_of(out), "500");
  EXPECT_NE(out.find("Error Code : 7<hr>"), std::string::npos) << out;

  // This code has to come last because it ends the session. Unlike 7, which the page shows as it
  // is, the gateway's 59 appears on the page as 31.
  ASSERT_TRUE(s.reply(R"({"path": "/createTunnel.htm", "return_code": 59, "times": 1})"));
  out = curl(s, "http://portal.example.test/over");
  EXPECT_EQ(status_of(out), "500");
  EXPECT_NE(out.find("Error Code : 31<hr>"), std::string::npos) << out;
  // The session is over: every later request is told so (or finds the proxy gone).
  ASSERT_TRUE(s.host().wait_for("onSessionTimeout"));
}

}  // namespace

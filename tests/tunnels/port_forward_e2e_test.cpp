// Port forwards through the interface object against the test gateway: real programs (curl,
// socat) and a bulk transfer reach real servers through a started service, a tunnel connection
// the gateway resets in the middle of a transfer, bytes sent before the grant go first,
// the gateway's scripted answers (service bytes behind the head, refusal, session over), the
// CONNECT through squid, the privy packet framing, and starting and stopping from the
// application's thread while the loop thread switches sessions.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/context/privacy_scope.h"
#include "support/peers.h"
#include "tunnels/tunnel_e2e_support.h"

namespace {

using namespace tunneltest;

const char kIntranet[] = "intranet.example.test:8443";

std::string port_text(uint16_t port) { return std::to_string(port); }

TEST(PortForwardE2E, RealProgramsReachRealServers) {
  Session s;
  ASSERT_TRUE(s.ready());
  QORAService_s intranet = s.service("intranet");
  EXPECT_FALSE(intranet.accessStarted);
  ASSERT_EQ(s.start("intranet", &intranet).errorCode, 0);
  EXPECT_TRUE(intranet.accessStarted);
  ASSERT_NE(intranet.localPort, 0);  // port 0 in the configuration: the system chose one
  std::vector<QORAService_s>* all = nullptr;
  ASSERT_EQ(s.q()->getAllServices(&all).errorCode, 0);
  for (const QORAService_s& svc : *all) {
    if (svc.serviceName == "intranet") {
      EXPECT_EQ(svc.localPort, intranet.localPort);
    }
  }
  delete all;

  // curl to the gateway's web server behind the tunnel.
  const std::string page = run("curl -s --max-time 10 http://127.0.0.1:" + port_text(intranet.localPort) + "/hello");
  EXPECT_NE(page.find("intranet"), std::string::npos) << page;
  EXPECT_NE(page.find("/hello"), std::string::npos) << page;
  std::vector<gwt::Json> records = s.tunnels(kIntranet);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].str("outcome"), "granted");
  EXPECT_EQ(records[0].str("endpoint").rfind("127.0.0.2:", 0), 0u) << records[0].str("endpoint");
  EXPECT_EQ(records[0].str("token_name"), "access-east");

  // socat to an echo server of the test.
  EchoServer echo;
  ASSERT_TRUE(s.target(kIntranet, echo.port()));
  const std::string echoed =
      run("printf 'ping through socat' | socat -T 1 -,ignoreeof TCP:127.0.0.1:" + port_text(intranet.localPort));
  EXPECT_EQ(echoed, "ping through socat");
  EXPECT_EQ(echo.received(), "ping through socat");

  // A bulk transfer both ways through the same forward: past its first megabyte each direction
  // of the gateway channel takes keystream made ahead; the gateway deciphers with its own cipher.
  std::string data(8 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 11);
  const int fd = connect_local(intranet.localPort);
  ASSERT_GE(fd, 0);
  bool sent = false;
  std::thread sender([&] { sent = send_all(fd, data); });
  const std::string back = recv_bytes(fd, data.size(), std::chrono::milliseconds(60000));
  sender.join();
  close(fd);
  EXPECT_TRUE(sent);
  ASSERT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data) << "the bytes came back changed from byte "
                            << std::mismatch(back.begin(), back.end(), data.begin()).first - back.begin();
  EXPECT_TRUE(echo.received() == "ping through socat" + data) << "the service got " << echo.received().size();

  // The gateway resets that tunnel's connection in the middle of the next bulk transfer, while the
  // keystream workers are filling ahead of it: the local program's connection ends (no hang), no
  // tunnel is opened again on its own, and the next connection through the forward works.
  const size_t tunnels_before = s.tunnels(kIntranet).size();
  const std::string more(32 << 20, 'm');
  const int cut = connect_local(intranet.localPort);
  ASSERT_GE(cut, 0);
  std::thread more_sender([&] { send_all(cut, more); });
  const std::string first = recv_bytes(cut, 4 << 20, std::chrono::milliseconds(30000));
  EXPECT_EQ(first.size(), size_t{4} << 20);
  std::vector<gwt::Json> opened = s.tunnels(kIntranet);
  ASSERT_EQ(opened.size(), tunnels_before + 1);
  const long long conn = opened.back().num("conn", -1);
  EXPECT_FALSE(s.cmd(R"({"cmd": "close_connections", "reset": true, "which": [)" + std::to_string(conn) + "]}")
                   .text()
                   .empty());
  const bool ended = closed_by_peer(cut, std::chrono::milliseconds(10000));
  shutdown(cut, SHUT_RDWR);  // lets the sender go whatever happened
  more_sender.join();
  close(cut);
  EXPECT_TRUE(ended) << "the local connection stayed open after its gateway connection was reset";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(s.tunnels(kIntranet).size(), tunnels_before + 1) << "a tunnel was opened again by itself";

  const std::string after =
      run("printf 'after the reset' | socat -T 1 -,ignoreeof TCP:127.0.0.1:" + port_text(intranet.localPort));
  EXPECT_EQ(after, "after the reset");
  EXPECT_EQ(s.tunnels(kIntranet).size(), tunnels_before + 2);
}

TEST(PortForwardE2E, GatewayAnswers) {
  Session s;
  ASSERT_TRUE(s.ready());
  QORAService_s intranet;
  ASSERT_EQ(s.start("intranet", &intranet).errorCode, 0);
  EchoServer echo;
  ASSERT_TRUE(s.target(kIntranet, echo.port()));

  {
    SCOPED_TRACE("bytes sent before the grant arrive first");
    ASSERT_TRUE(s.reply(R"({"path": "/createTunnel.htm", "delay_ms": 400, "times": 1})"));
    const int fd = connect_local(intranet.localPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "first-"));
    ASSERT_TRUE(s.wait("tunnels", 1, R"("target": ")" + std::string(kIntranet) + R"(")"));
    ASSERT_TRUE(send_all(fd, "second"));
    EXPECT_EQ(recv_bytes(fd, 12), "first-second");
    EXPECT_EQ(echo.received(), "first-second");
    close(fd);
  }
  {
    SCOPED_TRACE("the service's first bytes behind the grant's head");
    ASSERT_TRUE(s.reply(R"({"path": "/createTunnel.htm", "after_bytes": "SSH-2.0-x\r\n", "times": 1})"));
    const int fd = connect_local(intranet.localPort);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(recv_bytes(fd, 11), "SSH-2.0-x\r\n");
    close(fd);
  }
  {
    SCOPED_TRACE("a refused tunnel closes the local connection; nothing goes into it");
    const size_t before = s.tunnels(kIntranet).size();
    ASSERT_TRUE(s.reply(R"({"path": "/createTunnel.htm", "return_code": 7, "times": 1})"));
    const int fd = connect_local(intranet.localPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "held back"));
    EXPECT_TRUE(closed_by_peer(fd));
    close(fd);
    ASSERT_TRUE(s.wait("closed_tunnels", static_cast<int>(before) + 1));
    std::vector<gwt::Json> records = s.tunnels(kIntranet);
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().num("return_code", -1), 7);
    EXPECT_EQ(records.back().num("bytes_after_refusal", -1), 0);
  }
  {
    SCOPED_TRACE("an unreadable answer closes the local connection");
    ASSERT_TRUE(s.reply(R"({"path": "/createTunnel.htm", "raw": "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", "times": 1})"));
    const int fd = connect_local(intranet.localPort);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closed_by_peer(fd));
    close(fd);
  }
  EXPECT_EQ(s.host().count("onSessionTimeout"), 0);
}

// 59 on two tunnels at once: the session times out once.
TEST(PortForwardE2E, SessionOverEndsTheSessionOnce) {
  Session s;
  ASSERT_TRUE(s.ready());
  QORAService_s intranet;
  ASSERT_EQ(s.start("intranet", &intranet).errorCode, 0);
  ASSERT_TRUE(s.reply(R"({"path": "/createTunnel.htm", "return_code": 59, "delay_ms": 200, "times": 2})"));
  const int first = connect_local(intranet.localPort);
  const int second = connect_local(intranet.localPort);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_TRUE(closed_by_peer(first));
  EXPECT_TRUE(closed_by_peer(second));
  close(first);
  close(second);
  ASSERT_TRUE(s.host().wait_for("onSessionTimeout"));
  // Whatever else ends, the application hears of the time-out once.
  EXPECT_FALSE(s.host().wait_for("onSessionTimeout", 2, std::chrono::milliseconds(500)));
  EXPECT_EQ(s.host().count("onSessionTerminated"), 0);
}

TEST(PortForwardE2E, ThroughSquidTheConnectGoesToTheAccessEndpoint) {
  gwt::Squid squid({"basic"}, "proxyuser", "Proxy-pass-1");
  if (!squid.running()) QORA_SKIP_WITHOUT_PEER("squid", squid.why_not());
  QORAProxySettings_s proxy;
  proxy.proxyHost = "127.0.0.1";
  proxy.proxyPort = squid.port();
  proxy.proxyUsername = "proxyuser";
  proxy.proxyPassword = "Proxy-pass-1";
  Session::Options options;
  options.proxy = &proxy;
  Session s(options);
  ASSERT_TRUE(s.ready());
  QORAService_s intranet;
  ASSERT_EQ(s.start("intranet", &intranet).errorCode, 0);
  const std::string page = run("curl -s --max-time 10 http://127.0.0.1:" + port_text(intranet.localPort) + "/sq");
  EXPECT_NE(page.find("/sq"), std::string::npos) << page;
  std::vector<gwt::Json> records = s.tunnels(kIntranet);
  ASSERT_EQ(records.size(), 1u);
  const std::string endpoint = records[0].str("endpoint");
  EXPECT_EQ(endpoint.rfind("127.0.0.2:", 0), 0u) << endpoint;
  // Squid writes a tunnel's line when the tunnel ends, which can come a moment after curl has
  // its page.
  std::string log = squid.access_log();
  for (int i = 0; i < 100 && log.find("CONNECT " + endpoint) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log = squid.access_log();
  }
  EXPECT_NE(log.find("CONNECT " + endpoint), std::string::npos) << log;
}

// The privy side: the local program speaks the core's data packets; the service sees plain bytes.
TEST(PortForwardE2E, PrivyPacketsAcrossReads) {
  Session::Options options;
  options.add_services = {{"access-east", R"({"service_name": "vault", "masked_hnip": "vault.example.test",
      "masked_port": "7000", "service_type": "portf", "portf_port": "0", "service_privy": "true"})"}};
  Session s(options);
  ASSERT_TRUE(s.ready());
  EchoServer echo;
  ASSERT_TRUE(s.target("vault.example.test:7000", echo.port()));
  QORAService_s vault;
  ASSERT_EQ(s.start("vault", &vault).errorCode, 0);
  core_ctx_t* core = s.q()->currentCoreContext();

  // The core's packet functions under the session key, as the local program uses them.
  auto packet_op = [&](bool seal, const std::string& in) {
    unsigned char* out = nullptr;
    int32_t len = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
    const int32_t n = static_cast<int32_t>(in.size());
    const int rc = seal ? coreEncryptDataPacket(core, CORE_SCOPE_SESSION, nullptr, nullptr, bytes, n, &out, &len)
                        : coreDecryptDataPacket(core, CORE_SCOPE_SESSION, nullptr, nullptr, bytes, n, &out, &len);
    EXPECT_EQ(rc, 0);
    std::string result(out ? reinterpret_cast<char*>(out) : "", out ? static_cast<size_t>(len) : 0);
    std::free(out);
    return result;
  };
  auto seal = [&](const std::string& plain) { return packet_op(true, plain); };
  const std::string a(96, 'a');  // sealed into 128 bytes: the prefix 00 00 00 80
  const std::string b = "second packet";
  const std::string c = "third packet";
  const std::string pa = seal(a);
  ASSERT_EQ(pa.substr(0, 4), std::string("\x00\x00\x00\x80", 4));

  const int fd = connect_local(vault.localPort);
  ASSERT_GE(fd, 0);
  // The first prefix over two reads, then its body; two packets in one write.
  ASSERT_TRUE(send_all(fd, pa.substr(0, 2)));
  usleep(100 * 1000);
  ASSERT_TRUE(send_all(fd, pa.substr(2, 2)));
  usleep(100 * 1000);
  ASSERT_TRUE(send_all(fd, pa.substr(4)));
  ASSERT_TRUE(send_all(fd, seal(b) + seal(c)));

  // The service got the plain bytes in order; what it sent back comes sealed.
  const std::string plain = a + b + c;
  std::string opened;
  while (opened.size() < plain.size()) {
    const std::string head = recv_bytes(fd, 4);
    ASSERT_EQ(head.size(), 4u) << "opened so far: " << opened.size();
    const uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(head[0])) << 24) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(head[1])) << 16) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(head[2])) << 8) |
                       static_cast<uint32_t>(static_cast<unsigned char>(head[3]));
    const std::string packet = head + recv_bytes(fd, n);
    ASSERT_EQ(packet.size(), n + 4u);
    opened += packet_op(false, packet);
  }
  EXPECT_EQ(opened, plain);
  EXPECT_EQ(echo.received(), plain);

  // A packet that does not open ends the connection instead of leaving a hole in the stream.
  std::string broken = seal("tampered");
  broken[6] ^= 0x01;
  ASSERT_TRUE(send_all(fd, broken));
  EXPECT_TRUE(closed_by_peer(fd));
  close(fd);
  EXPECT_EQ(echo.received(), plain);
}

// The start and stop cases through the interface object, one after the other on one session.
TEST(PortForwardE2E, StartAndStopThroughTheInterface) {
  Session s;
  ASSERT_TRUE(s.ready());
  auto key = [](const char* name) {
    QORAService_s k;
    k.serviceName = name;
    return k;
  };
  struct Case {
    const char* what;
    std::function<QORAError_s()> act;
    int error;  // the core's error number (0: success)
    std::function<void()> check;
  };
  uint16_t intranet_port = 0;
  const Case cases[] = {
      {"a port forward starts on a port the system chose", [&] { return s.q()->serviceAccessStart(key("intranet")); },
       0,
       [&] {
         intranet_port = s.service("intranet").localPort;
         EXPECT_NE(intranet_port, 0);
         EXPECT_TRUE(s.service("intranet").accessStarted);
       }},
      {"started again: the same listener", [&] { return s.q()->serviceAccessStart(key("intranet")); }, 0,
       [&] { EXPECT_EQ(s.service("intranet").localPort, intranet_port); }},
      {"a REST service does not start", [&] { return s.q()->serviceAccessStart(key("api")); }, 0,
       [&] { EXPECT_FALSE(s.service("api").accessStarted); }},
      {"an unknown service", [&] { return s.q()->serviceAccessStart(key("nope")); }, 69, nullptr},
      {"the local proxy's service runs by itself", [&] { return s.q()->serviceAccessStart(key("webmail")); }, 0,
       [&] { EXPECT_TRUE(s.service("webmail").accessStarted); }},
      {"stopping it leaves the local proxy listening", [&] { return s.q()->serviceAccessStop(key("webmail")); }, 0,
       [&] {
         const uint16_t proxy = s.service("webmail").localPort;
         EXPECT_FALSE(s.service("webmail").accessStarted);
         const int fd = connect_local(proxy);
         EXPECT_GE(fd, 0);
         if (fd >= 0) close(fd);
       }},
      {"stopping the port forward closes its port", [&] { return s.q()->serviceAccessStop(key("intranet")); }, 0,
       [&] {
         EXPECT_FALSE(s.service("intranet").accessStarted);
         EXPECT_LT(connect_local(intranet_port), 0);
       }},
      {"stopping what does not run", [&] { return s.q()->serviceAccessStop(key("intranet")); }, 0, nullptr},
      {"stopping all stops the local proxy's other services", [&] { return s.q()->serviceAccessStopAll(); }, 0,
       [&] { EXPECT_FALSE(s.listed("sso").accessStarted); }},
      {"stopping all with nothing running", [&] { return s.q()->serviceAccessStopAll(); }, 71, nullptr},
      {"starting all", [&] { return s.q()->serviceAccessStartAll(); }, 0,
       [&] {
         EXPECT_TRUE(s.service("intranet").accessStarted);
         EXPECT_TRUE(s.service("webmail").accessStarted);
       }},
      {"stopping all marks what ran to start by itself", [&] { return s.q()->serviceAccessStopAll(); }, 0,
       [&] {
         EXPECT_FALSE(s.listed("intranet").accessStarted);
         EXPECT_TRUE(s.listed("intranet").autoStart);
         EXPECT_FALSE(s.listed("api").autoStart);  // never ran
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const QORAError_s e = k.act();
    EXPECT_EQ(core_error_of(e.longErrorCode), k.error) << e.errorString;
    if (k.check) k.check();
  }
}

// The application's thread starts and stops a service over and over while the loop thread
// switches sessions (log-off and login stop every service and start the automatic ones).
TEST(PortForwardE2E, ApplicationAndLoopThreadsAtOnce) {
  Session s;
  ASSERT_TRUE(s.ready());
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  {
    std::thread app([&] {
      QORAService_s key;
      key.serviceName = "intranet";
      while (!stop) {
        s.q()->serviceAccessStart(key);
        s.q()->serviceAccessStop(key);
        ++rounds;
      }
    });
    struct Joiner {
      std::atomic<bool>& stop;
      std::thread& thread;
      ~Joiner() {
        stop = true;
        thread.join();
      }
    } joiner{stop, app};
    for (int i = 0; i < 2; ++i) {
      const QORAError_s off = s.q()->logOff("alice");
      ASSERT_EQ(off.errorCode, 0) << off.errorString;
      ASSERT_TRUE(s.host().wait_for("onUserLoggedOff", i + 1));
      // The application session's services start by themselves once the switch is done.
      ASSERT_TRUE(s.host().wait_for("getUser", i + 2));
      ASSERT_EQ(s.q()->setUser("alice").errorCode, 0);
      ASSERT_TRUE(s.host().wait_for("getPassword", i + 2));
      const auto mode = static_cast<QORAChallengeOpMode>(s.host().last("getPassword").op_mode);
      ASSERT_EQ(s.q()->setPassword(kAlicePassword, mode).errorCode, 0);
      ASSERT_TRUE(s.host().wait_for("onUserLoggedIn", i + 2));
    }
  }  // the application's thread has stopped and joined
  EXPECT_GT(rounds.load(), 0);
  // The session still serves: the port forward starts and carries a request.
  QORAService_s intranet;
  ASSERT_EQ(s.start("intranet", &intranet).errorCode, 0);
  const std::string page = run("curl -s --max-time 10 http://127.0.0.1:" + port_text(intranet.localPort) + "/after");
  EXPECT_NE(page.find("/after"), std::string::npos) << page;
}

}  // namespace

// The example host end to end against the test gateway: its profile from the gateway's fixture
// generator, QORAEx initialised with it, the challenges answered, the login, the log-off and the
// end of the SDK, each seen from both sides (the host's events, the gateway's records); a
// gateway that cannot be reached; then the program itself through scripts/run-example.sh.
#include "core/context/core_context.h"
#include "core/context/init_host.h"
#include "examples/example_host.h"
#include "gateway/gateway_test_support.h"
#include "sdk/qora_ex.h"
#include "support/peers.h"
#include "vunt/vunt.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <strings.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kPassword[] = "Demo-pass-4711";

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The demo scenario with the demo user's password set by the test.
std::string scenario() {
  gwt::Json demo = gwt::Json::parse(read_text(std::string(QORA_SOURCE_DIR) + "/examples/demo_scenario.json"));
  json_object* users = json_object_new_object();
  json_object* alice = json_object_new_object();
  json_object_object_add(alice, "password", json_object_new_string(kPassword));
  json_object_object_add(alice, "state", json_object_new_string("active"));
  json_object_object_add(users, "alice", alice);
  json_object_object_add(demo.obj, "users", users);
  return demo.text();
}

// The options of a test gateway with the demo scenario.
gwt::TestGateway::Options demo_gateway(bool tls = false) {
  gwt::TestGateway::Options options;
  options.tls = tls;
  options.scenario = scenario();
  return options;
}

// A connection profile for the gateway (another port when given), written by its fixture
// generator; `extra` adds options of the generator ("--ssl --no-client-cert").
std::string write_profile(const gwt::TestGateway& gw, const std::string& dir, uint16_t port = 0,
                          const std::string& extra = std::string()) {
  const std::string out = dir + "/profile.json";
  const std::string command = "/usr/bin/python3 " + std::string(QORA_SOURCE_DIR) +
                              "/tests/testgateway/run_gateway.py profile --fixtures " + gw.fixtures() + " --port " +
                              std::to_string(port ? port : gw.port()) + " " + extra + " --out " + out + " >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return out;
}

struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/qora-example-XXXXXX";
    const char* made = mkdtemp(name);
    path = made ? made : "";
  }
  ~TempDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

// A loopback port nobody listens on.
uint16_t closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

gwt::Json requests_of(gwt::TestGateway& gw, const std::string& path) {
  gwt::Json answer = gw.command(R"({"cmd": "requests", "path": ")" + path + R"("})");
  json_object* list = answer.get("requests");
  return gwt::Json(list ? json_object_get(list) : nullptr);
}

int count_requests(gwt::TestGateway& gw, const std::string& path) {
  gwt::Json list = requests_of(gw, path);
  return list.obj ? static_cast<int>(json_object_array_length(list.obj)) : 0;
}

std::string header_of(json_object* request, const std::string& name) {
  json_object* headers = nullptr;
  if (!json_object_object_get_ex(request, "headers", &headers)) return "";
  for (size_t i = 0; i < json_object_array_length(headers); ++i) {
    json_object* pair = json_object_array_get_idx(headers, i);
    if (strcasecmp(json_object_get_string(json_object_array_get_idx(pair, 0)), name.c_str()) == 0) {
      return json_object_get_string(json_object_array_get_idx(pair, 1));
    }
  }
  return "";
}

std::string problems(gwt::TestGateway& gw) {
  gwt::Json answer = gw.command(R"({"cmd": "requests"})");
  json_object* list = answer.get("requests");
  std::string out;
  for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
    json_object* request = json_object_array_get_idx(list, i);
    json_object* p = nullptr;
    if (json_object_object_get_ex(request, "problems", &p) && json_object_array_length(p) > 0) {
      out += json_object_to_json_string(request);
    }
  }
  return out;
}

// Options for a flow whose lines are kept.
struct Flow {
  example::Options options;
  std::mutex lock;
  std::vector<std::string> lines, sdk_lines;
  Flow() {
    options.answers.user = "alice";
    options.answers.password = kPassword;
    options.log_level = 5;
    options.timeout_s = 120;  // the whole run: generous for a busy machine
    options.print = [this](const std::string& line) {
      std::lock_guard<std::mutex> g(lock);
      lines.push_back(line);
    };
    options.sdk_log = [this](const std::string& line) {
      std::lock_guard<std::mutex> g(lock);
      sdk_lines.push_back(line);
    };
  }
  std::string transcript() {
    std::lock_guard<std::mutex> g(lock);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

// The events in `expected` occur in this order (others may come between them).
bool in_order(const std::vector<std::string>& events, const std::vector<std::string>& expected) {
  auto at = events.begin();
  for (const std::string& e : expected) {
    at = std::find(at, events.end(), e);
    if (at == events.end()) return false;
    ++at;
  }
  return true;
}

TEST(ExampleFlow, LogsInAndOutThroughQoraEx) {
  gwt::TestGateway gw(demo_gateway());
  ASSERT_TRUE(gw.running());
  TempDir dir;

  Flow flow;
  std::string why;
  ASSERT_TRUE(example::load_profile(write_profile(gw, dir.path), "", flow.options.profile, why)) << why;
  EXPECT_EQ(flow.options.profile.host, "127.0.0.1");
  EXPECT_EQ(flow.options.profile.port, gw.port());
  flow.options.data_dir = dir.path;

  example::Result result = example::run_flow(flow.options);
  SCOPED_TRACE(flow.transcript());

  // The host's side: the first challenge after initialisation, both answers taken, logged in,
  // logged off, and told of the SDK's end.
  EXPECT_TRUE(result.ok) << result.failure;
  EXPECT_TRUE(result.initialize_started);
  EXPECT_TRUE(result.initialized);
  ASSERT_GE(result.events.size(), 2u);
  EXPECT_EQ(result.events[0], "onInitialized");
  EXPECT_EQ(result.events[1], "getUser");
  EXPECT_TRUE(in_order(result.events, {"onInitialized", "getUser", "getPassword", "onUserLoggedIn", "onUserLoggedOff",
                                       "onTerminate"}));
  EXPECT_EQ(result.events.back(), "onTerminate");
  EXPECT_EQ(result.answers_accepted, 2);
  EXPECT_TRUE(result.logged_in);
  EXPECT_TRUE(result.logged_off);
  EXPECT_TRUE(result.terminated);
  EXPECT_FALSE(result.core_left_running);
  EXPECT_FALSE(flow.sdk_lines.empty());  // the core's log lines reached the host

  // The gateway's side: one application session, the answers, one user session, whose id the
  // SDK reported while logged in and which the log-off ended, then the application session.
  EXPECT_EQ(count_requests(gw, "/createSession.htm"), 1);
  EXPECT_GE(count_requests(gw, "/checkChallenges.htm"), 1);
  EXPECT_EQ(count_requests(gw, "/createUserSession.htm"), 1);
  gwt::Json logoff = requests_of(gw, "/invalidateUserSession.htm");
  ASSERT_TRUE(logoff.obj);
  ASSERT_EQ(json_object_array_length(logoff.obj), 1u);
  EXPECT_FALSE(result.session_id.empty());
  EXPECT_EQ(header_of(json_object_array_get_idx(logoff.obj, 0), "SESSION-ID"), result.session_id);
  EXPECT_EQ(count_requests(gw, "/invalidateAppSession.htm"), 1);
  EXPECT_EQ(problems(gw), "");

  // Nothing of the SDK is left behind.
  EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
}

TEST(ExampleFlow, AGatewayThatCannotBeReachedIsReportedOnce) {
  gwt::TestGateway gw;  // only for its fixtures: the profile names a port nobody listens on
  ASSERT_TRUE(gw.running());
  TempDir dir;
  Flow flow;
  std::string why;
  ASSERT_TRUE(example::load_profile(write_profile(gw, dir.path, closed_port()), "", flow.options.profile, why));
  flow.options.data_dir = dir.path;

  example::Result result = example::run_flow(flow.options);
  SCOPED_TRACE(flow.transcript());
  EXPECT_TRUE(result.initialize_started);  // the connection failed later, on the SDK's thread
  EXPECT_EQ(result.events, std::vector<std::string>{"onInitializeError"});
  EXPECT_NE(result.failure.find("initialisation failed"), std::string::npos) << result.failure;
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.core_left_running);
  EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
}

// The profile's copy with a proxy (and its bypass list) added to its first profile.
std::string with_proxy(const std::string& profile_path, uint16_t port, const std::vector<std::string>& bypass) {
  gwt::Json doc = gwt::Json::parse(read_text(profile_path));
  json_object* profile = json_object_array_get_idx(doc.get("Profiles"), 0);
  json_object* proxy = json_object_new_object();
  json_object_object_add(proxy, "Host", json_object_new_string("127.0.0.1"));
  json_object_object_add(proxy, "Port", json_object_new_int(port));
  json_object_object_add(proxy, "User", json_object_new_string("proxy-user"));
  json_object_object_add(proxy, "Password", json_object_new_string("proxy pass"));
  json_object* list = json_object_new_array();
  for (const std::string& b : bypass) json_object_array_add(list, json_object_new_string(b.c_str()));
  json_object_object_add(proxy, "Bypass", list);
  json_object_object_add(profile, "Proxy", proxy);
  const std::string out = profile_path + ".proxy.json";
  std::ofstream(out) << doc.text();
  return out;
}

// A proxy named in the profile: the flow goes through it with the profile's credentials (squid
// logs the tunnel with the user it authenticated), unless the gateway is on its bypass list.
TEST(ExampleFlow, AProxyNamedInTheProfileCarriesTheFlow) {
  gwt::Squid squid({"basic"}, "proxy-user", "proxy pass");
  if (!squid.running()) QORA_SKIP_WITHOUT_PEER("squid", squid.why_not());
  gwt::TestGateway gw(demo_gateway());
  ASSERT_TRUE(gw.running());
  const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(gw.port()) + " proxy-user";
  for (const bool bypassed : {true, false}) {
    SCOPED_TRACE(bypassed ? "bypassed" : "through the proxy");
    TempDir dir;
    Flow flow;
    std::string why;
    const std::string profile =
        with_proxy(write_profile(gw, dir.path), squid.port(), bypassed ? std::vector<std::string>{"10.9.9.9", "127.0.0.*"}
                                                                       : std::vector<std::string>{"10.9.9.9"});
    ASSERT_TRUE(example::load_profile(profile, "", flow.options.profile, why)) << why;
    EXPECT_EQ(flow.options.profile.proxy.port, squid.port());
    flow.options.data_dir = dir.path;
    example::Result result = example::run_flow(flow.options);
    SCOPED_TRACE(flow.transcript());
    EXPECT_TRUE(result.ok) << result.failure;
    EXPECT_NE(flow.transcript().find("through the proxy 127.0.0.1:" + std::to_string(squid.port()) + " as proxy-user"),
              std::string::npos);
    if (!bypassed) {
      // Squid writes a tunnel's line when it ends: the SDK has ended, its connections are closed.
      EXPECT_TRUE(inittest::wait_until([&] { return squid.access_log().find(tunnel) != std::string::npos; }))
          << squid.access_log();
    } else {
      EXPECT_EQ(squid.access_log().find("CONNECT 127.0.0.1:" + std::to_string(gw.port())), std::string::npos)
          << squid.access_log();
    }
  }
}

// The example program as a user runs it, through the script, against a gateway of the test; its
// exit status, what it printed and how long it ran.
struct ProgramRun {
  int status = -1;
  std::string out;
  double seconds = 0;
};

ProgramRun run_program(const std::string& profile, const std::string& answers, const std::string& data_dir,
                       const std::string& options) {
  const std::string host = std::string(QORA_BINARY_DIR) + "/examples/qora_example_host";
  TempDir out;
  // An outer bound, so that a program that does not end fails the test instead of hanging it.
  const std::string command = "cd " + std::string(QORA_SOURCE_DIR) + " && QORA_EXAMPLE_HOST=" + host +
                              " timeout -k 5 120 bash scripts/run-example.sh " + profile + " " + answers +
                              " --data-dir " + data_dir + " " + options + " >" + out.path + "/stdout 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  ProgramRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_text(out.path + "/stdout");
  return run;
}

std::string write_answers(const std::string& dir, const std::string& user, const std::string& password) {
  const std::string path = dir + "/answers.json";
  std::ofstream(path) << R"({"user": ")" << user << R"(", "password": ")" << password << R"("})";
  return path;
}

// A wrong password is answered once: the gateway's refusal ends the run at once, with its text,
// instead of the same password again until the account is blocked; so does a blocked user.
TEST(ExampleFlow, RefusedCredentialsEndTheRunAtOnce) {
  gwt::TestGateway gw(demo_gateway());
  ASSERT_TRUE(gw.running());
  TempDir dir;
  const std::string profile = write_profile(gw, dir.path);

  ProgramRun run = run_program(profile, write_answers(dir.path, "alice", "not-the-password"), dir.path, "--timeout 60");
  SCOPED_TRACE(run.out);
  EXPECT_EQ(run.status, 2);
  EXPECT_LT(run.seconds, 30.0);
  EXPECT_NE(run.out.find("the gateway refused the credentials: Invalid credentials (103)"), std::string::npos);
  EXPECT_NE(run.out.find("event onTerminate"), std::string::npos);
  // One password went to the gateway (after the login id); the user lost one attempt, not all.
  EXPECT_EQ(count_requests(gw, "/checkChallenges.htm"), 2);
  EXPECT_EQ(gw.command(R"({"cmd": "users", "user": "alice"})").str("user").find("blocked"), std::string::npos);

  ASSERT_TRUE(gw.command(R"({"cmd": "set_user", "user": "alice", "set": {"state": "blocked"}})").flag("ok"));
  run = run_program(profile, write_answers(dir.path, "alice", kPassword), dir.path, "--timeout 60");
  SCOPED_TRACE(run.out);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("the user is blocked: User is blocked (141)"), std::string::npos);
}

// --timeout bounds the whole run: a gateway that answers every password with an error keeps the
// flow busy for ever, and the program still ends (ending the SDK) soon after the time is up.
TEST(ExampleFlow, TheTimeoutBoundsTheWholeRun) {
  gwt::TestGateway gw(demo_gateway());
  ASSERT_TRUE(gw.running());
  ASSERT_TRUE(gw.command(R"({"cmd": "reply", "rule": {"path": "/checkChallenges.htm", "skip": 1, "use_handler": true, )"
                         R"("body_patch": {"status_code": 119}}})")
                  .flag("ok"));
  TempDir dir;
  ProgramRun run =
      run_program(write_profile(gw, dir.path), write_answers(dir.path, "alice", kPassword), dir.path, "--timeout 3");
  SCOPED_TRACE(run.out);
  EXPECT_EQ(run.status, 2);
  EXPECT_LT(run.seconds, 30.0);
  EXPECT_NE(run.out.find("the run took longer than 3 s"), std::string::npos);
  EXPECT_NE(run.out.find("event onTerminate"), std::string::npos);
  EXPECT_GE(count_requests(gw, "/checkChallenges.htm"), 4);  // the gateway did keep it busy
}

// A gateway behind TLS, reached without a client certificate: its authority is trusted only
// when the profile names it as its trust root; the program says how it connects, and does not
// claim a client certificate it does not have.
TEST(ExampleFlow, TheProfilesTrustRootVerifiesATlsGateway) {
  gwt::TestGateway gw(demo_gateway(true));
  ASSERT_TRUE(gw.running());
  TempDir dir;
  const std::string plain = write_profile(gw, dir.path, 0, "--ssl --no-client-cert");
  gwt::Json doc = gwt::Json::parse(read_text(plain));
  json_object_object_add(json_object_array_get_idx(doc.get("Profiles"), 0), "TrustRoot",
                         json_object_new_string(gw.ca_cert().c_str()));
  const std::string trusting = dir.path + "/trusting.json";
  std::ofstream(trusting) << doc.text();
  const std::string answers = write_answers(dir.path, "alice", kPassword);

  ProgramRun untrusted = run_program(plain, answers, dir.path, "--timeout 60");
  SCOPED_TRACE(untrusted.out);
  EXPECT_EQ(untrusted.status, 2);
  EXPECT_NE(untrusted.out.find("initialisation failed"), std::string::npos);
  ProgramRun trusted = run_program(trusting, answers, dir.path, "--timeout 60");
  SCOPED_TRACE(trusted.out);
  EXPECT_EQ(trusted.status, 0);
  EXPECT_NE(trusted.out.find(":" + std::to_string(gw.port()) + " over TLS, trusting " + gw.ca_cert()),
            std::string::npos);
  EXPECT_EQ(trusted.out.find("client certificate"), std::string::npos);
  EXPECT_NE(trusted.out.find("result: ok"), std::string::npos);
}

TEST(ExampleFlow, TheProgramRunsAgainstTheDemoGateway) {
  const std::string host = std::string(QORA_BINARY_DIR) + "/examples/qora_example_host";
  ASSERT_EQ(access(host.c_str(), X_OK), 0) << host;
  TempDir out;
  const std::string command = "cd " + std::string(QORA_SOURCE_DIR) + " && QORA_EXAMPLE_HOST=" + host +
                              " bash scripts/run-example.sh --timeout 120 >" + out.path + "/stdout 2>" + out.path +
                              "/stderr";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  const std::string stdout_text = read_text(out.path + "/stdout");
  SCOPED_TRACE(stdout_text + read_text(out.path + "/stderr"));

  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* line : {"test gateway on 127.0.0.1", "initialize: Success", "answer setUser(alice): Success",
                           "answer setPassword: Success", "event onUserLoggedIn (alice)", "logOff: Success",
                           "event onUserLoggedOff", "terminate: Success", "event onTerminate", "result: ok"}) {
    EXPECT_NE(stdout_text.find(line), std::string::npos) << line;
  }
}

}  // namespace

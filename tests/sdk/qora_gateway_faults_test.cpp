// Faults of the gateway as the interface object lives them, against the test gateway reached
// through a byte relay of the test's own (tests/support/fault_relay.h):
// - an answer that is no HTTP, or something that answers in HTTP where the gateway's channel
//   protocol is expected, is one failure at once, not a wait for the request's time-out;
// - a gateway that goes away while the user is logged in ends the session once, as lost, after a
//   bounded number of connections; a gateway that only closes the push channel ends nothing;
// - a log-off whose push subscription is answered late, with the session already gone, ends as a
//   log-off.
#include "base/pellar/core_settings.h"
#include "core/context/init_host.h"
#include "gateway/gateway_test_support.h"
#include "sdk/qora_ex.h"
#include "sdk/recording_callbacks.h"
#include "support/fault_relay.h"
#include "vunt/vunt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using qora_test::FaultRelay;

const char kPassword[] = "Faults-pass-1357";
// What the client waits for an answer (the built-in 15 s): a failure that comes well before it
// did not wait for it.
constexpr milliseconds kAtOnce(5000);

class GatewayFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runtime timers tick ten times faster: the push re-subscription's back-off takes tenths.
    core_settings_override("vunt_timer_unit_ms", "100");
    gw_ = std::make_unique<gwt::TestGateway>(gwt::TestGateway::Options{
        false, "none", std::string(R"({"users": {"alice": {"password": ")") + kPassword + R"(", "state": "active"}}})"});
    ASSERT_TRUE(gw_->running());
    relay_ = std::make_unique<FaultRelay>(gw_->port());
    ASSERT_TRUE(relay_->listening());
    dir_ = std::filesystem::temp_directory_path() / ("qora-faults-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    agent_ = inittest::fixture_agent_info(gw_->fixtures());
  }
  void TearDown() override {
    end_core();
    relay_.reset();
    gw_.reset();
    std::filesystem::remove_all(dir_);
    core_settings_reset();
  }

  bool reply(const std::string& rule) { return gw_->command(R"({"cmd": "reply", "rule": )" + rule + "}").flag("ok"); }

  // Initialises through the relay; true once the first challenge is there.
  bool initialize() {
    host_ = std::make_unique<sdktest::RecordingCallbacks>();
    host_->set_app_value(QORA_APP_DATA_DIR, dir_);
    q_ = QORAEx::GetInstance();
    return q_->initialize("127.0.0.1", relay_->port(), agent_, "", "", {}, nullptr, nullptr, QORA_LOG_DEBUG, host_.get(),
                          nullptr)
                   .errorCode == 0 &&
           host_->wait_for("onInitialized") && host_->wait_for("getUser");
  }
  bool login() {
    if (q_->setUser("alice").errorCode != 0 || !host_->wait_for("getPassword")) return false;
    const auto mode = static_cast<QORAChallengeOpMode>(host_->last("getPassword").op_mode);
    if (q_->setPassword(kPassword, mode).errorCode != 0 || !host_->wait_for("onUserLoggedIn")) return false;
    return host_->last("onUserLoggedIn").error.errorCode == 0;
  }
  // Ends the core when it still runs (a log-off leaves the application session) and the instance.
  void end_core() {
    if (q_ && q_->currentCoreContext() && q_->terminate().errorCode == 0) host_->wait_for("onTerminate");
    QORAEx::DestroyInstance();
    q_ = nullptr;
    EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
  }
  // Whether the client logged a line that contains text.
  bool logged(const std::string& text) const {
    for (const std::string& line : host_->log_lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool push_channels(int count) {
    return gw_->command(R"({"cmd": "wait", "what": "push_channels", "count": )" + std::to_string(count) +
                        R"(, "timeout_s": 20})")
        .flag("ok");
  }

  std::unique_ptr<gwt::TestGateway> gw_;
  std::unique_ptr<FaultRelay> relay_;
  std::unique_ptr<sdktest::RecordingCallbacks> host_ = std::make_unique<sdktest::RecordingCallbacks>();
  QORAEx* q_ = nullptr;
  std::string dir_;
  std::string agent_;
};

// Answers the client cannot read, at the start of the session: one initialisation error each, at
// once. The first three come through the channel (the gateway's own bytes in place of its reply);
// the last is something at the gateway's address that answers in HTTP.
TEST_F(GatewayFaults, UnreadableAnswersFailAtOnce) {
  struct Case {
    const char* name;
    const char* rule;     // the gateway's reply to "/createSession.htm" (empty: none)
    const char* garbage;  // the relay answers the connection itself with this (empty: it passes)
  };
  const Case cases[] = {
      {"no HTTP at all", R"({"raw": "no http at all, and no end of a head"})", ""},
      {"binary bytes", R"({"raw_b64": "AAECAwQFBgcICQoLDA0ODw=="})", ""},
      {"a web page", R"({"raw": "<html><body>Service Unavailable</body></html>"})", ""},
      {"HTTP where the channel protocol belongs", "",
       "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: 11\r\n\r\nBad Gateway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.rule) {
      ASSERT_TRUE(reply(std::string(c.rule).insert(1, R"("path": "/createSession.htm", "times": 1, )")));
    }
    relay_->set_mode(*c.garbage ? FaultRelay::Mode::Garbage : FaultRelay::Mode::Pass, c.garbage);
    sdktest::RecordingCallbacks host;
    host.set_app_value(QORA_APP_DATA_DIR, dir_);
    QORAEx* q = QORAEx::GetInstance();
    const auto start = Clock::now();
    ASSERT_EQ(q->initialize("127.0.0.1", relay_->port(), agent_, "", "", {}, nullptr, nullptr, QORA_LOG_DEBUG, &host,
                            nullptr)
                  .errorCode,
              0);
    ASSERT_TRUE(host.wait_for("onInitializeError", 1, milliseconds(30000)));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_LT(took, kAtOnce) << "the failure waited " << took.count() << " ms";
    EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
    EXPECT_EQ(host.count("onInitializeError"), 1);
    EXPECT_EQ(host.count("onInitialized"), 0);
    QORAEx::DestroyInstance();
  }
  relay_->set_mode(FaultRelay::Mode::Pass);
}

// The gateway goes away while the user is logged in: the session ends once, as lost (the
// host's session-terminated entry with the failure), soon, and the client opens no more than a
// few connections meanwhile. A gateway that only closes the push channel ends nothing: the client
// subscribes again.
TEST_F(GatewayFaults, APushChannelThatIsLostEndsTheSessionOnce) {
  enum class Fault { GatewayStopped, ConnectionsRefused, PushChannelClosed };
  struct Case {
    const char* name;
    Fault fault;
    bool ends;
  };
  const Case cases[] = {
      {"the gateway stops", Fault::GatewayStopped, true},
      {"every connection refused", Fault::ConnectionsRefused, true},
      {"the gateway closes the push channel", Fault::PushChannelClosed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!gw_) {  // the row before stopped it
      gw_ = std::make_unique<gwt::TestGateway>(gwt::TestGateway::Options{
          false, "none", std::string(R"({"users": {"alice": {"password": ")") + kPassword + R"(", "state": "active"}}})"});
      ASSERT_TRUE(gw_->running());
      relay_->set_upstream(gw_->port());
      agent_ = inittest::fixture_agent_info(gw_->fixtures());
    }
    relay_->set_mode(FaultRelay::Mode::Pass);
    ASSERT_TRUE(initialize());
    ASSERT_TRUE(login());
    ASSERT_TRUE(push_channels(1));
    // The signing key the login makes goes up shortly after it: the fault comes after the client
    // has its answer. The gateway's having answered is not enough: the answer may still be on
    // its way through the relay, which the fault resets; the upload then fails and is made again
    // (up to three times, each time with a series of connections), which the bounds below do not
    // count on.
    ASSERT_TRUE(inittest::wait_until([this] { return logged("DSIG: resp_handler - Storing DS successful"); }))
        << "the client stored no signing certificate";
    const int attempts_before = relay_->accepted();
    const int opened_before = relay_->spoken();
    const auto start = Clock::now();
    const long long fault_ms = relay_->now_ms();
    switch (c.fault) {
      case Fault::GatewayStopped: gw_.reset(); break;
      case Fault::ConnectionsRefused: relay_->set_mode(FaultRelay::Mode::Refuse); break;
      case Fault::PushChannelClosed:
        ASSERT_TRUE(gw_->command(R"({"cmd": "close_connections", "which": "push"})").flag("ok"));
        break;
    }
    if (c.ends) {
      ASSERT_TRUE(host_->wait_for("onSessionTerminated", 1, milliseconds(30000)));
      const long long ended_ms = relay_->now_ms();
      const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
      EXPECT_LT(took, milliseconds(20000)) << "the session ended after " << took.count() << " ms";
      std::this_thread::sleep_for(milliseconds(1500));  // room for a second ending that must not come
      EXPECT_EQ(host_->count("onSessionTerminated"), 1);
      EXPECT_EQ(host_->count("onSessionTimeout"), 0);
      const QORAError_s error = host_->last("onSessionTerminated").error;
      EXPECT_NE(error.errorCode, 0);
      EXPECT_EQ((error.longErrorCode >> 21) & 0x7F, 105) << "a failure of the server push";
      // The client asks the gateway once whether the session stands (one request: the runtime
      // tries a refused address four times); it opens no connection it could speak on.
      EXPECT_LE(relay_->spoken() - opened_before, 3) << "connections the client opened to the gone gateway";
      std::string when;
      for (long long at : relay_->accepted_at(attempts_before)) when += " " + std::to_string(at - fault_ms);
      EXPECT_LE(relay_->accepted() - attempts_before, 4)
          << "connection attempts to the gone gateway, at (ms after the fault):" << when << "; the session ended after "
          << ended_ms - fault_ms << " ms";
    } else {
      // A new subscription, answered: the gateway holds a push channel of the session again.
      ASSERT_TRUE(gw_->command(R"({"cmd": "wait", "what": "responses", "path": "/subscribeForServerEvents.htm", )"
                               R"("count": 2, "timeout_s": 20})")
                      .flag("ok"))
          << "no new subscription";
      ASSERT_TRUE(push_channels(1)) << "no new push channel";
      EXPECT_EQ(host_->count("onSessionTerminated"), 0);
      EXPECT_EQ(host_->count("onSessionTimeout"), 0);
      EXPECT_EQ(q_->logOff("alice").errorCode, 0);
      EXPECT_TRUE(host_->wait_for("onUserLoggedOff"));
    }
    if (getenv("QORA_TEST_DUMP_LOG")) {
      for (const std::string& line : host_->log_lines()) fprintf(stderr, "%s\n", line.c_str());
    }
    end_core();
  }
}

// The user logs off right after the login, while the gateway still holds back its answer to the
// push subscription; when it comes, the user session it was for is gone (return code 35). The
// log-off is a log-off: the application session stays and offers the next login.
TEST_F(GatewayFaults, ALateSubscriptionAnswerAfterALogOffEndsNothing) {
  ASSERT_TRUE(reply(R"({"path": "/subscribeForServerEvents.htm", "return_code": 35, "delay_ms": 1500, "times": 1})"));
  ASSERT_TRUE(initialize());
  ASSERT_TRUE(login());
  const int users_asked = host_->count("getUser");
  ASSERT_EQ(q_->logOff("alice").errorCode, 0);
  ASSERT_TRUE(host_->wait_for("onUserLoggedOff"));
  EXPECT_EQ(host_->last("onUserLoggedOff").error.errorCode, 0);
  ASSERT_TRUE(gw_->command(R"({"cmd": "wait", "what": "responses", "path": "/subscribeForServerEvents.htm", )"
                           R"("timeout_s": 10})")
                  .flag("ok"));
  std::this_thread::sleep_for(milliseconds(1000));  // the late answer is read and handled
  EXPECT_EQ(host_->count("onSessionTimeout"), 0);
  EXPECT_EQ(host_->count("onSessionTerminated"), 0);
  EXPECT_TRUE(host_->wait_for("getUser", users_asked + 1)) << "no first challenge of the next login";
  EXPECT_NE(q_->currentCoreContext(), nullptr);
}

}  // namespace

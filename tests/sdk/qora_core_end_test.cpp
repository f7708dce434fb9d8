// The end of a core as the interface classes live it, against the test gateway: a session
// creation that fails reaches the application once as an initialisation error (QORAEx and
// QORA), and calls that run on other threads while the core ends itself never reach the freed
// context (the sanitizer builds see any late use).
#include "core/context/init_host.h"
#include "gateway/gateway_test_support.h"
#include "sdk/qora.h"
#include "sdk/qora_ex.h"
#include "sdk/qora_internal.h"
#include "sdk/recording_callbacks.h"
#include "sdk/recording_older_callbacks.h"
#include "vunt/vunt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using std::chrono::milliseconds;

class CoreEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gw_.running());
    dir_ = std::filesystem::temp_directory_path() / ("qora-core-end-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    QORAEx::DestroyInstance();
    EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
    std::filesystem::remove_all(dir_);
  }

  bool reply(const std::string& rule) { return gw_.command(R"({"cmd": "reply", "rule": )" + rule + "}").flag("ok"); }
  std::string agent_info() const { return inittest::fixture_agent_info(gw_.fixtures()); }

  gwt::TestGateway gw_{gwt::TestGateway::Options{false, "none", R"({"users": {"alice": {"password": "pw-1"}}})"}};
  std::string dir_;
};

// A session creation that the client cannot read: without "session_ticket", without
// "auth-server-name", a head that does not parse. Each is one initialisation error for the
// application, and its core is gone.
TEST_F(CoreEnd, ASessionCreationThatFailsIsOneInitialisationError) {
  struct Case {
    const char* name;
    const char* rule;  // for "/createSession.htm", once
  };
  const Case cases[] = {
      {"no session_ticket", R"({"use_handler": true, "body_patch": {"session_ticket": null})"},
      {"no auth-server-name", R"({"omit_headers": ["auth-server-name"])"},
      {"a head that does not parse", R"({"raw": "HTTP/1.1 200 OK\r\nbroken\r\n\r\n")"},
  };
  for (const Case& c : cases) {
    const std::string rule = std::string(c.rule) + R"(, "path": "/createSession.htm", "times": 1})";
    {
      SCOPED_TRACE(std::string("QORAEx: ") + c.name);
      ASSERT_TRUE(reply(rule));
      sdktest::RecordingCallbacks host;
      host.set_app_value(QORA_APP_DATA_DIR, dir_);
      QORAEx* q = QORAEx::GetInstance();
      ASSERT_EQ(q->initialize("127.0.0.1", gw_.port(), agent_info(), "", "", {}, nullptr, nullptr, QORA_LOG_DEBUG,
                              &host, nullptr)
                    .errorCode,
                0);
      ASSERT_TRUE(host.wait_for("onInitializeError", 1, milliseconds(30000)));
      EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
      EXPECT_EQ(host.count("onInitializeError"), 1);
      EXPECT_EQ(host.count("onInitialized"), 0);
      EXPECT_NE(host.last("onInitializeError").error.errorCode, 0);
      EXPECT_EQ(q->currentCoreContext(), nullptr);
      std::string id;
      EXPECT_NE(q->getSessionID(id).errorCode, 0);
      QORAEx::DestroyInstance();
    }
    {
      SCOPED_TRACE(std::string("QORA: ") + c.name);
      ASSERT_TRUE(reply(rule));
      sdktest::RecordingOlderCallbacks host;
      QORA* qora = nullptr;
      ASSERT_EQ(QORA::initialize(&qora, agent_info(), &host, "127.0.0.1", gw_.port(), "", "", nullptr, nullptr, {},
                                 QORA_LOG_DEBUG, nullptr),
                0);
      ASSERT_TRUE(host.wait_for("onInitializeCompleted"));
      EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
      EXPECT_EQ(host.count("onInitializeCompleted"), 1);
      EXPECT_NE(host.last("onInitializeCompleted").error, 0);
    }
  }
}

// Callbacks whose log entry is slow on the calling threads: a getter logs its call before it
// reads the context, so each call holds the context it read for a while, as a call of a busy
// application would.
class SlowLogCallbacks : public sdktest::RecordingCallbacks {
 public:
  static thread_local bool caller;
  void onSdkLogPrintRequest(void*, QORALoggingLevel, std::string text) override {
    if (caller && text.find(" invoked ") != std::string::npos) std::this_thread::sleep_for(milliseconds(20));
  }
};
thread_local bool SlowLogCallbacks::caller = false;

// Two threads call the getters an application calls from its GUI thread, over and over, while
// the gateway ends the session and the core ends itself on its own thread; then the next core
// starts and ends the same way. Every call finds a context that is still alive or none at all.
TEST_F(CoreEnd, CallsOnOtherThreadsNeverReachAnEndedCore) {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::atomic<long> answered{0};
  auto caller = [&] {
    SlowLogCallbacks::caller = true;
    std::string text;
    std::vector<QORAService_s>* services = nullptr;
    while (!stop) {
      // The instance as the application finds it each time (a new one once the core has ended).
      QORAEx* q = QORAEx::GetInstance();
      for (QORAError_s e : {q->getSessionID(text), q->getDeviceID(text), q->getDefaultCipherSpec(text),
                            q->getAgentID(text), q->getAllServices(&services)}) {
        ++calls;
        if (e.errorCode == 0) ++answered;
      }
      delete services;
      services = nullptr;
    }
  };
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    SlowLogCallbacks host;
    host.set_app_value(QORA_APP_DATA_DIR, dir_);
    QORAEx* q = QORAEx::GetInstance();
    ASSERT_EQ(q->initialize("127.0.0.1", gw_.port(), agent_info(), "", "", {}, nullptr, nullptr, QORA_LOG_REQRESP,
                            &host, nullptr)
                  .errorCode,
              0);
    ASSERT_TRUE(host.wait_for("onInitialized", 1, milliseconds(30000)));
    stop = false;
    const long answered_before = answered.load();
    std::thread a(caller), b(caller);
    ASSERT_TRUE(inittest::wait_until([&] { return answered.load() > answered_before + 20; }));
    // The gateway ends the session; the core learns of it with the next request and ends itself.
    ASSERT_TRUE(reply(R"({"path": "/getConfig.htm", "return_code": 35, "end_session": true, "times": 1})"));
    EXPECT_EQ(q->getConfig("alice").errorCode, 0);
    EXPECT_TRUE(host.wait_for("onSessionTimeout", 1, milliseconds(30000)));
    EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
    const long after_end = calls.load();
    EXPECT_TRUE(inittest::wait_until([&] { return calls.load() > after_end + 20; }));
    stop = true;
    a.join();
    b.join();
    // The ended instance answers "not initialised" from now on.
    std::string id;
    EXPECT_NE(q->getSessionID(id).errorCode, 0);
    QORAEx::DestroyInstance();
  }
}

}  // namespace

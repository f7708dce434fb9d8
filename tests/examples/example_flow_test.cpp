// The example host end to end against the test gateway: its profile from the gateway's fixture
// generator, QORAEx initialised with it, the first challenge, the answers, the login, the log-off
// and the end of the SDK; then the program itself through scripts/run-example.sh.
//
// The SDK answers "not supported" for operations whose core function is not part of the build;
// the test asserts every step the build can take and, for the steps beyond, that the host was
// told so instead of being left waiting.
#include "core/context/core_context.h"
#include "core/context/init_host.h"
#include "examples/example_host.h"
#include "gateway/gateway_test_support.h"
#include "sdk/qora_error_info.h"
#include "sdk/qora_ex.h"
#include "vunt/vunt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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

// A connection profile for the gateway, written by its fixture generator.
std::string write_profile(const gwt::TestGateway& gw, const std::string& dir) {
  const std::string out = dir + "/profile.json";
  const std::string command = "/usr/bin/python3 " + std::string(QORA_SOURCE_DIR) +
                              "/tests/testgateway/run_gateway.py profile --fixtures " + gw.fixtures() + " --port " +
                              std::to_string(gw.port()) + " --out " + out + " >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return out;
}

std::string temp_dir() {
  char path[] = "/tmp/qora-example-XXXXXX";
  const char* made = mkdtemp(path);
  return made ? made : "/tmp";
}

bool built(QORAError_s e) { return e.errorCode != QORA_ERR_FEATURE_NOT_SUPPORTED; }

// Ends a core context the SDK could not end itself, on its loop thread, and waits for its runtime.
void end_core(void* core) {
  if (!core) return;
  core_ctx_t* ctx = static_cast<core_ctx_t*>(core);
  vunt_runtime_t* runtime = inittest::runtime_of(ctx);
  inittest::run_on_loop(runtime, [&] { destroyCoreContext(&ctx); });
  EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
}

int count_requests(gwt::TestGateway& gw, const std::string& path) {
  gwt::Json answer = gw.command(R"({"cmd": "requests", "path": ")" + path + R"("})");
  json_object* list = answer.get("requests");
  return list ? static_cast<int>(json_object_array_length(list)) : 0;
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

TEST(ExampleFlow, LogsInAndOutThroughQoraEx) {
  gwt::TestGateway::Options options;
  options.scenario = scenario();
  gwt::TestGateway gw(options);
  ASSERT_TRUE(gw.running());
  const std::string dir = temp_dir();

  example::Options flow;
  std::string why;
  ASSERT_TRUE(example::load_profile(write_profile(gw, dir), "", flow.profile, why)) << why;
  EXPECT_EQ(flow.profile.host, "127.0.0.1");
  EXPECT_EQ(flow.profile.port, gw.port());
  flow.answers.user = "alice";
  flow.answers.password = kPassword;
  flow.data_dir = dir;
  flow.log_level = 5;
  flow.timeout_s = 15;
  std::mutex lines_lock;
  std::vector<std::string> lines, sdk_lines;
  flow.print = [&](const std::string& line) {
    std::lock_guard<std::mutex> g(lines_lock);
    lines.push_back(line);
  };
  flow.sdk_log = [&](const std::string& line) {
    std::lock_guard<std::mutex> g(lines_lock);
    sdk_lines.push_back(line);
  };

  // What this build can do (the probes run before the flow; nothing is initialised yet).
  QORAEx* probe = QORAEx::GetInstance();
  const bool setters = built(probe->setUser("alice"));
  const bool lifecycle = built(probe->terminate()) && built(probe->logOff("alice"));
  QORAEx::DestroyInstance();

  example::Result result = example::run_flow(flow);
  std::string transcript;
  for (const auto& l : lines) transcript += l + "\n";
  SCOPED_TRACE(transcript);

  // Initialisation: the SDK started the core against the profile's gateway, which created the
  // application session.
  EXPECT_TRUE(result.initialize_started);
  EXPECT_EQ(count_requests(gw, "/createSession.htm"), 1);
  EXPECT_EQ(problems(gw), "");
  EXPECT_FALSE(sdk_lines.empty());  // the core's log lines reached the host

  // The first challenge comes through the challenge engine's status driver.
  const bool engine_answers = result.initialized;
  if (engine_answers) {
    // The first challenge reached the host, and its answer went in.
    ASSERT_GE(result.events.size(), 2u);
    EXPECT_EQ(result.events[0], "onInitialized");
    EXPECT_EQ(result.events[1], "getUser");
    EXPECT_GE(result.challenges, 1);
    if (setters) {
      EXPECT_GE(result.answers_accepted, 1);
    } else {
      EXPECT_EQ(result.answers_accepted, 0);
      EXPECT_NE(result.failure.find("the SDK refused setUser(alice)"), std::string::npos) << result.failure;
      EXPECT_NE(result.failure.find(QORAErrorText(QORA_ERR_FEATURE_NOT_SUPPORTED)), std::string::npos);
    }
  } else {
    // The challenge engine's status driver is not part of this build: nothing comes back, and
    // the host says it waited in vain instead of hanging.
    EXPECT_TRUE(result.events.empty());
    EXPECT_NE(result.failure.find("nothing from the SDK"), std::string::npos) << result.failure;
  }

  if (engine_answers && setters && lifecycle) {
    EXPECT_TRUE(result.ok) << result.failure;
    EXPECT_TRUE(result.logged_in);
    EXPECT_TRUE(result.logged_off);
    EXPECT_TRUE(result.terminated);
    EXPECT_FALSE(result.core_left_running);
    EXPECT_EQ(count_requests(gw, "/createUserSession.htm"), 1);
    EXPECT_EQ(count_requests(gw, "/invalidateUserSession.htm"), 1);
    EXPECT_EQ(count_requests(gw, "/invalidateAppSession.htm"), 1);
  } else {
    EXPECT_FALSE(result.ok);
  }
  if (lifecycle) {
    // However far the login got, the flow ends the SDK: the application session is invalidated
    // and the application hears of the end.
    EXPECT_TRUE(result.terminated);
    EXPECT_FALSE(result.core_left_running);
    EXPECT_EQ(result.events.back(), "onTerminate");
    EXPECT_EQ(count_requests(gw, "/invalidateAppSession.htm"), 1);
    EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
  } else {
    // Without a way to end the core the flow says so and hands the context back.
    EXPECT_TRUE(result.core_left_running);
    EXPECT_NE(transcript.find("terminate: " + QORAErrorText(QORA_ERR_FEATURE_NOT_SUPPORTED)), std::string::npos);
  }
  end_core(result.core_context);
  std::filesystem::remove_all(dir);
}

TEST(ExampleFlow, TheProgramRunsAgainstTheDemoGateway) {
  const std::string host = std::string(QORA_BINARY_DIR) + "/examples/qora_example_host";
  ASSERT_EQ(access(host.c_str(), X_OK), 0) << host;
  const std::string out = temp_dir();
  const std::string command = "cd " + std::string(QORA_SOURCE_DIR) + " && QORA_EXAMPLE_HOST=" + host +
                              " bash scripts/run-example.sh --timeout 10 >" + out + "/stdout 2>" + out + "/stderr";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  const int rc = WEXITSTATUS(status);
  const std::string stdout_text = read_text(out + "/stdout");
  SCOPED_TRACE(stdout_text + read_text(out + "/stderr"));

  EXPECT_NE(stdout_text.find("test gateway on 127.0.0.1"), std::string::npos);
  EXPECT_NE(stdout_text.find("initialize: Success"), std::string::npos);
  QORAEx* probe = QORAEx::GetInstance();
  const bool setters = built(probe->setUser("alice"));
  const bool lifecycle = built(probe->terminate());
  QORAEx::DestroyInstance();
  if (setters && lifecycle) {
    EXPECT_EQ(rc, 0);
    EXPECT_NE(stdout_text.find("event onUserLoggedIn"), std::string::npos);
    EXPECT_NE(stdout_text.find("event onUserLoggedOff"), std::string::npos);
    EXPECT_NE(stdout_text.find("event onTerminate"), std::string::npos);
    EXPECT_NE(stdout_text.find("result: ok"), std::string::npos);
  } else if (lifecycle) {
    EXPECT_EQ(rc, 2);  // stopped, and the SDK ended cleanly
    EXPECT_NE(stdout_text.find("event onTerminate"), std::string::npos);
    EXPECT_NE(stdout_text.find("result: failed\n"), std::string::npos);
  } else {
    EXPECT_EQ(rc, 3);  // stopped, and the core could not be ended
    EXPECT_NE(stdout_text.find("result: failed (the SDK's core could not be ended)"), std::string::npos);
  }
  std::filesystem::remove_all(out);
}

}  // namespace

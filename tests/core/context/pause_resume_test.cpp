// Pause and resume: the whole state through the encrypted blob and back into a new context with a
// new runtime, the resumed context keeping the logging that the old runtime's end would otherwise
// take along, and the blobs and states that are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>

#include "core/context/life_host.h"
#include "core/context/pause_resume.h"
#include "base/crypto/protected_text.h"
#include "core/context/saved_state.h"
#include "core/context/session_end.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "support/fake_host.h"
#include "support/test_context.h"
#include "vunt/vunt.h"

namespace {

using inittest::decode;
using lifetest::LifeEvent;
using lifetest::LifeFixture;
using lifetest::LoginOptions;
using std::chrono::milliseconds;

std::string saved_state(core_ctx_t* ctx) {
  char* text = nullptr;
  EXPECT_EQ(serialize_core_ctx(ctx, &text), 0);
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

class PauseResume : public LifeFixture {};

// The host resumes as soon as it hears of the pause, while the paused context's runtime is still
// ending: the resumed context holds the same state, works against the gateway, and keeps logging
// after the old runtime is gone.
TEST_F(PauseResume, RoundTripThroughTheBlob) {
  ASSERT_TRUE(start());
  LoginOptions o;
  o.access_server = 0;
  ASSERT_TRUE(login(o));
  const std::string before = saved_state(ctx_);
  ASSERT_NE(before.find("CORE_CTX_SECONDARY"), std::string::npos);

  std::promise<std::string> blob_ready;
  std::shared_future<std::string> blob = blob_ready.get_future().share();
  std::promise<std::pair<int, core_ctx_t*>> resumed;
  const core_callbacks_legacy_t older = host_.life_older_table();
  void* app = host_.app_ctx();
  host_.set_status_hook([&, blob, older, app](const LifeEvent& e) {
    if (e.type != 4) return;
    // On the paused context's loop thread, before its runtime has ended.
    const std::string text = blob.get();
    core_ctx_t* ctx = nullptr;
    const int rc = coreResumeRuntime(&ctx, text.c_str(), static_cast<int>(text.size()), &older, nullptr, nullptr,
                                     CORE_LOG_REQRESP, app);
    resumed.set_value({rc, ctx});
  });

  char* out = nullptr;
  int out_len = 0;
  ASSERT_EQ(corePauseRuntime(ctx_, &out, &out_len), 0);
  ASSERT_NE(out, nullptr);
  ASSERT_GT(out_len, 0);
  EXPECT_EQ(std::string(out).find("CORE_CTX"), std::string::npos);  // encrypted
  ctx_ = nullptr;  // ends on its loop thread
  blob_ready.set_value(std::string(out, static_cast<size_t>(out_len)));
  std::free(out);

  auto future = resumed.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto result = future.get();
  ASSERT_EQ(result.first, 0) << decode(result.first).operation << "/" << decode(result.first).error;
  ctx_ = result.second;
  ASSERT_NE(ctx_, nullptr);
  host_.set_status_hook(nullptr);

  const std::vector<LifeEvent> paused = host_.of("status", 4);
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0].error, 0);
  EXPECT_FALSE(paused[0].had_context);
  ASSERT_TRUE(host_.wait_life("status", 3, 1));
  const LifeEvent resume = host_.of("status", 3)[0];
  EXPECT_EQ(resume.error, 0);
  EXPECT_TRUE(resume.had_context);
  EXPECT_EQ(resume.flags & 0x04, 0x04);
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_SECONDARY);
  EXPECT_EQ(saved_state(ctx_), before);

  // The paused context's runtime has ended; logging is the resumed context's and still on.
  EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 1; }));
  EXPECT_TRUE(core_log_enabled(CORE_LOG_DEBUG));
  const size_t lines = host_.log_lines().size();

  // The resumed user session is the gateway's: its log-off is answered.
  EXPECT_EQ(coreLogOff(ctx_, "alice", 5), 0);
  ASSERT_TRUE(host_.wait_life("status", 9, 1));
  EXPECT_EQ(host_.of("status", 9)[0].error, 0);
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_PRIMARY);
  EXPECT_GT(host_.log_lines().size(), lines);
}

// What resume refuses, before anything is built (or after, with nothing left behind).
TEST(PauseResumeChecks, ResumeRefusesWhatIsNotItsBlob) {
  FakeHost host;
  std::string state;
  {
    FakeHost maker;
    core_ctx_ptr ctx = make_test_context(&maker, CORE_CTX_STATE_SECONDARY);
    state = saved_state(ctx.get());
  }
  auto blob_of = [](const std::string& plain) {
    char* text = nullptr;
    EXPECT_EQ(intern_encrypt_secret_data(plain.c_str(), &text), 0);
    std::string out = text;
    std::free(text);
    return out;
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = state;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  const std::string other_version = blob_of(replaced("\"sdk_version\":\"25.10.03\"", "\"sdk_version\":\"24.01.07\""));
  const std::string no_port = blob_of(replaced("\"auth-port\":8443,", ""));
  const std::string port_zero = blob_of(replaced("\"auth-port\":8443", "\"auth-port\":0"));
  const std::string not_json = blob_of("paused, but not by a core");
  const core_callbacks_t newer = host.table();
  const core_callbacks_legacy_t older = {};

  struct Case {
    const char* name;
    const char* blob;
    int len;  // -1: the blob's length
    bool with_newer, with_older;
    int operation, error;
  };
  const Case cases[] = {
      {"no blob", nullptr, 10, true, false, 0, 55},
      {"length 0", "QUJD", 0, true, false, 0, 55},
      {"no table", "QUJD", -1, false, false, 0, 29},
      {"both tables", "QUJD", -1, true, true, 0, 372},
      {"not Base64", "%%%not-base64%%%", -1, true, false, 44, 92},
      {"not a saved state", not_json.c_str(), -1, true, false, 46, 137},
      {"another core's blob", other_version.c_str(), -1, true, false, 46, 46},
      {"no gateway port", no_port.c_str(), -1, true, false, 46, 174},
      {"gateway port 0", port_zero.c_str(), -1, true, false, 46, 164},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_ctx_t* ctx = reinterpret_cast<core_ctx_t*>(0x1);
    const int len = c.len < 0 ? static_cast<int>(std::strlen(c.blob)) : c.len;
    const int word = coreResumeRuntime(&ctx, c.blob, len, c.with_older ? &older : nullptr,
                                       c.with_newer ? &newer : nullptr, nullptr, 0, &host);
    const auto d = decode(word);
    EXPECT_EQ(d.api, CORE_API_RESUME_RUNTIME);
    EXPECT_EQ(d.operation, c.operation);
    EXPECT_EQ(d.error, c.error);
    EXPECT_EQ(ctx, reinterpret_cast<core_ctx_t*>(0x1));  // nothing handed out
  }
  EXPECT_EQ(decode(coreResumeRuntime(nullptr, "QUJD", 4, nullptr, &newer, nullptr, 0, &host)).error, 27);
  EXPECT_EQ(vunt_live_runtime_count(), 0);
  EXPECT_EQ(host.count("update"), 0u);
  core_log_clear();
}

// Pause and terminate accept only a context with a session; a pause that cannot be queued hands
// out nothing and leaves the state as it was.
TEST(PauseResumeChecks, PauseAndTerminateByState) {
  FakeHost host;
  char* blob = nullptr;
  int len = 0;
  EXPECT_EQ(decode(corePauseRuntime(nullptr, &blob, &len)).error, 48);
  EXPECT_EQ(decode(coreTerminate(nullptr)).error, 48);
  struct Case {
    int state;
    int pause_error;
    int terminate_error;
  };
  const Case cases[] = {
      {CORE_CTX_STATE_TIMEDOUT, 31, 31},
      {CORE_CTX_STATE_PAUSING, 49, 49},
      {CORE_CTX_STATE_PAUSED, 49, 49},
      {CORE_CTX_STATE_LOGGING_OFF, 49, 49},
      {CORE_CTX_STATE_PRIMARY, 550, 550},  // no runtime to queue the step on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
    {
      core_ctx_lock_t guard(ctx.get());
      ctx->core_state = c.state;
    }
    blob = nullptr;
    const auto pause = decode(corePauseRuntime(ctx.get(), &blob, &len));
    EXPECT_EQ(pause.api, CORE_API_PAUSE_RUNTIME);
    EXPECT_EQ(pause.error, c.pause_error);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(inittest::state_of(ctx.get()), c.state);
    EXPECT_EQ(decode(coreTerminate(ctx.get())).error, c.terminate_error);
    EXPECT_EQ(inittest::state_of(ctx.get()), c.state);
  }
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_SECONDARY);
  EXPECT_EQ(decode(corePauseRuntime(ctx.get(), nullptr, &len)).error, 27);
}

}  // namespace

// The signing key made off the loop thread, with the generation held open through the worker's
// test hook: the loop serves other requests meanwhile; more upload requests during one
// generation make one key and one upload and their waiting work is served once; a log-off before
// the key is made or before its upload drops the key (nothing sent or stored); the context's end
// during a generation neither hangs nor uploads.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/context/core_context.h"
#include "core/context/saved_state.h"
#include "core/postlogin/data_signing.h"
#include "core/postlogin/notifications.h"
#include "core/postlogin/signing_key_worker.h"
#include "postlogin_fixture.h"
#include "vunt/vunt.h"

namespace {

// The worker's hook: a generation waits at its start until released; both phases are counted.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int started = 0;
  int done = 0;

  static Gate& get() {
    static Gate gate;
    return gate;
  }
  static void hook(int phase) {
    Gate& g = get();
    std::unique_lock<std::mutex> lock(g.m);
    if (phase == 0) {
      ++g.started;
      g.cv.notify_all();
      // Bounded: a fault in the code under test fails the case instead of hanging it.
      g.cv.wait_for(lock, std::chrono::seconds(20), [&] { return g.open; });
    } else {
      ++g.done;
      g.cv.notify_all();
    }
  }
  void reset() {
    std::lock_guard<std::mutex> lock(m);
    open = false;
    started = done = 0;
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  bool wait(int Gate::*count, int n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return this->*count >= n; });
  }
  int count(int Gate::*field) {
    std::lock_guard<std::mutex> lock(m);
    return this->*field;
  }
};

const char* const kFetch =
    R"({"status_code": 100, "message": "ok", "notification_details": {"start": 1, "total": 0, "count": 0, )"
    R"("notifications": []}})";
const std::string kData = "pay 100 EUR to bob";

class SigningKeyWorker : public pltest::PostLoginCore {
 protected:
  void SetUp() override {
    Gate::get().reset();
    intern_signing_key_set_test_hook(&Gate::hook);
  }
  void TearDown() override {
    // A case that failed half-way must not leave a worker waiting for the gate.
    Gate::get().release();
    pltest::PostLoginCore::TearDown();
    intern_signing_key_set_test_hook(nullptr);
  }
  // A logged-in context whose upload waits at the gate.
  void start_held_upload() {
    start();
    give_user_session();
    ASSERT_TRUE(accept_uploads());
    upload_now();
    ASSERT_TRUE(Gate::get().wait(&Gate::started, 1));
  }
  int requests_to(const char* path) { return static_cast<int>(json_object_array_length(requests(path).obj)); }
};

TEST_F(SigningKeyWorker, LoopServesOtherRequestsWhileTheKeyIsMade) {
  start_held_upload();
  ASSERT_TRUE(reply_once("/getNotifications.htm", kFetch));
  ASSERT_EQ(coreGetNotifications(ctx_, 0, nullptr, 1, nullptr, nullptr), 0);
  ASSERT_TRUE(wait_status(14));
  EXPECT_EQ(uploads(), 0);
  EXPECT_TRUE(intern_signing_key_in_flight(ctx_));

  Gate::get().release();
  ASSERT_TRUE(inittest::wait_until([&] { return !stored_blob().empty(); }));
  EXPECT_EQ(uploads(), 1);
  EXPECT_FALSE(intern_signing_key_in_flight(ctx_));
  EXPECT_EQ(coreFetchAndValidatePrivateKey(ctx_, nullptr, nullptr), 0);
}

TEST_F(SigningKeyWorker, RequestsDuringOneGenerationShareOneKeyAndServeTheirWorkOnce) {
  start_held_upload();
  // A second upload request, and a signing request that finds no key and asks for one.
  upload_now();
  ASSERT_TRUE(reply_once("/SignDataRequest.htm", R"({"status_code": 100, "message": "recorded"})"));
  ASSERT_EQ(SignData(ctx_, reinterpret_cast<const unsigned char*>(kData.data()), static_cast<int>(kData.size()),
                     "rent"),
            0);
  settle();
  EXPECT_EQ(uploads(), 0);
  EXPECT_EQ(requests_to("/SignDataRequest.htm"), 0);

  Gate::get().release();
  ASSERT_TRUE(wait_call("sign_data", 1));
  ASSERT_TRUE(Gate::get().wait(&Gate::done, 1));
  settle();
  EXPECT_EQ(Gate::get().count(&Gate::started), 1);
  EXPECT_EQ(uploads(), 1);
  EXPECT_EQ(requests_to("/SignDataRequest.htm"), 1);
  EXPECT_EQ(calls("sign_data").size(), 1u);
  EXPECT_NE(stored_blob(), "");
}

TEST_F(SigningKeyWorker, LogOffDropsTheKeyBeingMade) {
  struct Case {
    const char* name;
    bool key_made;  // the worker finished (its continuation queued) before the log-off
  } cases[] = {{"before the key is made", false}, {"after the key is made, before its upload", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate::get().reset();
    start_held_upload();
    core_ctx_t* ctx = ctx_;
    if (c.key_made) {
      // All on the loop thread: the continuation is queued behind this step and runs after the
      // log-off.
      inittest::run_on_loop(runtime_, [&] {
        Gate::get().release();
        EXPECT_TRUE(Gate::get().wait(&Gate::done, 1));
        clearCoreContext(ctx);
      });
    } else {
      inittest::run_on_loop(runtime_, [&] { clearCoreContext(ctx); });
      Gate::get().release();
      ASSERT_TRUE(Gate::get().wait(&Gate::done, 1));
    }
    settle();
    EXPECT_FALSE(intern_signing_key_in_flight(ctx_));
    EXPECT_EQ(uploads(), 0);
    EXPECT_EQ(stored_blob(), "");
    end();
  }
}

TEST_F(SigningKeyWorker, ContextEndDuringGenerationNeitherHangsNorUploads) {
  start_held_upload();
  // The context ends while the worker is held: its release waits for the worker, which is let
  // go only once the ending has begun.
  core_ctx_t* ctx = ctx_;
  ctx_ = nullptr;
  vunt_runtime_t* runtime = runtime_;
  std::thread ender([&] { inittest::run_on_loop(runtime, [&] { destroyCoreContext(&ctx); }); });
  EXPECT_TRUE(wait_ended());
  Gate::get().release();
  ender.join();
  ASSERT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
  EXPECT_EQ(Gate::get().count(&Gate::done), 1);
  EXPECT_EQ(uploads(), 0);
  EXPECT_EQ(stored_blob(), "");
}

}  // namespace

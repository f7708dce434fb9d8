// The log entry's change against lines in flight: whoever replaces or clears the entry may free
// its context right after, so the change waits for calls still inside it, and only for those.
#include "base/pellar/core_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An entry that holds its caller until released, and records what it was given.
struct HeldEntry {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false;
  bool released = false;
  std::vector<std::string> lines;

  static void entry(void* ctx, int, const char* line) {
    auto* self = static_cast<HeldEntry*>(ctx);
    std::unique_lock<std::mutex> lock(self->m);
    self->inside = true;
    self->cv.notify_all();
    self->cv.wait(lock, [self] { return self->released; });
    self->lines.emplace_back(line);
  }
  void wait_inside() {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [this] { return inside; }));
  }
  void release() {
    std::lock_guard<std::mutex> guard(m);
    released = true;
    cv.notify_all();
  }
};

struct Recorder {
  std::mutex m;
  std::vector<std::string> lines;
  static void entry(void* ctx, int, const char* line) {
    auto* self = static_cast<Recorder*>(ctx);
    std::lock_guard<std::mutex> guard(self->m);
    self->lines.emplace_back(line);
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(m);
    return lines.size();
  }
};

TEST(CoreLog, AChangeWaitsForTheLineStillInTheEntryItReplaced) {
  struct Case {
    const char* name;
    bool replace;  // a new entry instead of none
    bool if_owner;
  } cases[] = {{"clear", false, false}, {"clear if owner", false, true}, {"replace", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldEntry held;
    Recorder next;
    core_log_configure(&HeldEntry::entry, &held, CORE_LOG_WARN);
    std::thread writer([] { core_log(CORE_LOG_WARN, "held line"); });
    held.wait_inside();

    std::atomic<bool> changed{false};
    std::thread changer([&] {
      if (c.if_owner) {
        EXPECT_TRUE(core_log_clear_if_owner(&HeldEntry::entry, &held));
      } else if (c.replace) {
        core_log_configure(&Recorder::entry, &next, CORE_LOG_WARN);
      } else {
        core_log_clear();
      }
      changed = true;
    });
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(changed) << "the change returned while a line was still inside the old entry";
    // Lines that start meanwhile go to what is there now, without waiting for the held one.
    std::thread other([] { core_log(CORE_LOG_WARN, "later line"); });
    other.join();
    EXPECT_EQ(next.count(), c.replace ? 1u : 0u);

    held.release();
    changer.join();
    writer.join();
    EXPECT_TRUE(changed);
    ASSERT_EQ(held.lines.size(), 1u);
    EXPECT_NE(held.lines[0].find("held line"), std::string::npos);
    core_log_clear();
  }
}

TEST(CoreLog, AnEntryThatSwitchesLoggingOffDoesNotWaitForItself) {
  static std::atomic<int> calls{0};
  core_log_configure(
      [](void*, int, const char*) {
        ++calls;
        core_log_clear();
      },
      nullptr, CORE_LOG_WARN);
  std::thread writer([] { core_log(CORE_LOG_WARN, "first"); });
  writer.join();
  core_log(CORE_LOG_WARN, "after");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(core_log_get_level(), 0);
}

}  // namespace

// The process-wide error state is written by the loop thread and read by callers' threads.
#include "base/errors/core_error.h"
#include "base/errors/error_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Even passes set the digit text and odd ones the longer text, and when i is a multiple of 7 the
// message is cleared straight away, so readers meet set, replaced and absent messages.
TEST(ErrorState, CustomMessageIsReplacedWhileOthersReadIt) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      core_set_custom_error_msg(i % 2 ? "Use a longer password." : "Use a digit.");
      eInternChlngAuthType.store(i % 3 == 0 ? 5 : 1);
      if (i % 7 == 0) core_clear_custom_error_msg();
      gTerminateError.store(i);
    }
    stop.store(true);
  });
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      const int word = (1 << 28) | (75 << 21) | 427;  // maps to 141
      while (!stop.load()) {
        char* msg = coreGetErrorInfoEx(word, nullptr, nullptr);
        std::string s = msg ? msg : "";
        // The call hands out a malloc copy, so the reader can free it while the writer goes on
        // replacing the original.
        std::free(msg);
        // The third text is what remains when no custom message applies. A null result was turned
        // into an empty string above and counts as bad, just like a torn text.
        if (s != "Use a longer password." && s != "Use a digit." &&
            s != "Provided password does not satisfy the password policy set.")
          bad.fetch_add(1);
        (void)gTerminateError.load();
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  core_clear_custom_error_msg();
  eInternChlngAuthType.store(0);
  gTerminateError.store(0);
}

TEST(ErrorState, CopiesAreIndependent) {
  core_set_custom_error_msg("first");
  // Taken before the second set, so it must still read "first" afterwards; a buffer shared with
  // the state would show "second".
  char* a = core_copy_custom_error_msg();
  core_set_custom_error_msg("second");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "first");
  char* b = core_copy_custom_error_msg();
  EXPECT_STREQ(b, "second");
  std::free(a);
  std::free(b);
  // Null clears the message, and a copy of nothing is null, not an empty string.
  core_set_custom_error_msg(nullptr);
  EXPECT_EQ(core_copy_custom_error_msg(), nullptr);
}

}  // namespace

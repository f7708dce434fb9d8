/*
 * Keeps one heap-allocated message behind a mutex; set and clear share one pointer swap, and
 * readers duplicate the text while holding the lock, so no swap can free it mid-copy.
 */
#include "base/errors/error_state.h"

#include "base/pellar/pellar.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

std::atomic<int> gTerminateError{0};
std::atomic<int> eInternChlngAuthType{0};

namespace {

std::mutex gCustomMsgLock;
char* spcCustomErrorMsg = nullptr;  // guarded by gCustomMsgLock

char* copy_text(const char* text) {
  size_t n = std::strlen(text);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out) std::memcpy(out, text, n + 1);
  return out;
}

}  // namespace

void core_set_custom_error_msg(const char* text) {
  // Allocates before taking the lock to keep the critical section short; if that fails, the old
  // message is still dropped.
  char* copy = text ? copy_text(text) : nullptr;
  char* old;
  {
    std::lock_guard<std::mutex> guard(gCustomMsgLock);
    old = spcCustomErrorMsg;
    spcCustomErrorMsg = copy;
  }
  std::free(old);
}

void core_clear_custom_error_msg(void) { core_set_custom_error_msg(nullptr); }

char* core_copy_custom_error_msg(void) {
  std::lock_guard<std::mutex> guard(gCustomMsgLock);
  return spcCustomErrorMsg ? copy_text(spcCustomErrorMsg) : nullptr;
}

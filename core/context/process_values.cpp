// Process-wide platform name and session-terminated entry.
#include "core/context/process_values.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/context/core_context.h"

namespace {

std::mutex g_platform_lock;
char* g_current_platform = nullptr;
std::atomic<pfnSessionTerminated_t> g_session_terminated{nullptr};

}  // namespace

void core_set_current_platform(const char* name) {
  // Copied before the lock is taken, which keeps the allocation out of the guarded section.
  char* copy = core_strdup(name);
  std::lock_guard<std::mutex> guard(g_platform_lock);
  std::free(g_current_platform);
  g_current_platform = copy;
}

char* core_copy_current_platform(void) {
  std::lock_guard<std::mutex> guard(g_platform_lock);
  // The copy is made under the lock, because a setter on another thread frees the old string;
  // handing out the pointer itself would let it dangle.
  return core_strdup(g_current_platform);
}

void core_set_session_terminated_entry(pfnSessionTerminated_t entry) { g_session_terminated.store(entry); }

pfnSessionTerminated_t core_get_session_terminated_entry(void) { return g_session_terminated.load(); }

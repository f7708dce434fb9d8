#include "base/pellar/core_log.h"

#include "base/pellar/pellar.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <string>

namespace {

// The level is read on every line from every thread: an atomic. The entry and its context
// change together, so they sit under one small lock that is never held across the call.
std::atomic<int> eLoggingLevel{0};
std::mutex gLogLock;
core_log_fn_t pfnPrintSdkLogs = nullptr;
void* pvPrintSDKLogsAppCtx = nullptr;

// Calls into an entry still running, counted under gLogLock: those into the entry in place
// and those into entries already replaced. Whoever replaces or clears an entry usually frees
// its context next, so the change returns only when no other thread is still inside an
// earlier entry. Lines that start afterwards go to the new entry and are not waited for.
int gCallsCurrent = 0;
int gCallsEarlier = 0;
// Goes up with every change, so a call knows at its end which count it is in.
unsigned long long gGeneration = 0;
std::condition_variable gEarlierDone;
// Calls into an entry this thread is making: an entry that changes the logging itself does not
// wait for its own call.
thread_local int tCallsHere = 0;

// Installs (fn, log_ctx), then waits for calls into what was there before. Called under `lock`.
void replace_entry(std::unique_lock<std::mutex>& lock, core_log_fn_t fn, void* log_ctx, int level) {
  pfnPrintSdkLogs = fn;
  pvPrintSDKLogsAppCtx = fn ? log_ctx : nullptr;
  eLoggingLevel.store(fn ? level : 0, std::memory_order_relaxed);
  gCallsEarlier += gCallsCurrent;
  gCallsCurrent = 0;
  ++gGeneration;
  if (tCallsHere > 0) return;
  gEarlierDone.wait(lock, [] { return gCallsEarlier == 0; });
}

}  // namespace

void core_log_configure(core_log_fn_t fn, void* log_ctx, int level) {
  std::unique_lock<std::mutex> lock(gLogLock);
  replace_entry(lock, fn, log_ctx, level);
}

void core_log_set_level(int level) { eLoggingLevel.store(level, std::memory_order_relaxed); }

int core_log_get_level(void) { return eLoggingLevel.load(std::memory_order_relaxed); }

core_log_fn_t core_log_get_entry(void** log_ctx) {
  std::lock_guard<std::mutex> guard(gLogLock);
  if (log_ctx) *log_ctx = pvPrintSDKLogsAppCtx;
  return pfnPrintSdkLogs;
}

bool core_log_clear_if_owner(core_log_fn_t fn, void* log_ctx) {
  std::unique_lock<std::mutex> lock(gLogLock);
  if (pfnPrintSdkLogs != fn || pvPrintSDKLogsAppCtx != log_ctx) return false;
  replace_entry(lock, nullptr, nullptr, 0);
  return true;
}

void core_log_clear(void) { core_log_configure(nullptr, nullptr, 0); }

bool core_log_enabled(int level) {
  if (level <= 0 || eLoggingLevel.load(std::memory_order_relaxed) < level) return false;
  std::lock_guard<std::mutex> guard(gLogLock);
  return pfnPrintSdkLogs != nullptr;
}

const char* core_log_tag_for(int level) {
  static const char* const kTags[] = {"       ", "WARN   ", "NOTIFY ", "NETWORK", "VUNT   ", "DEBUG  ", "VERBOSE", "REQRESP"};
  return (level >= 1 && level <= 7) ? kTags[level] : kTags[0];
}

void core_vlog_tagged(int level, const char* tag, const char* fmt, va_list ap) {
  if (level <= 0 || eLoggingLevel.load(std::memory_order_relaxed) < level) return;
  core_log_fn_t fn;
  void* ctx;
  unsigned long long generation;
  {
    std::lock_guard<std::mutex> guard(gLogLock);
    fn = pfnPrintSdkLogs;
    ctx = pvPrintSDKLogsAppCtx;
    if (!fn) return;
    ++gCallsCurrent;
    generation = gGeneration;
  }
  // Counted from here until the entry has returned, whichever way this ends.
  ++tCallsHere;
  struct CallCount {
    unsigned long long generation;
    ~CallCount() {
      --tCallsHere;
      std::lock_guard<std::mutex> guard(gLogLock);
      if (generation == gGeneration) {
        --gCallsCurrent;
      } else if (--gCallsEarlier == 0) {
        gEarlierDone.notify_all();
      }
    }
  } counted{generation};

  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  std::string message(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&message[0], message.size(), fmt, ap);
  message.resize(static_cast<size_t>(n));

  char stamp[100];
  long long micros = 0;
  getCurrentTimeInMSec(stamp, sizeof stamp, &micros);
  std::string line = std::string(stamp) + " : " + (tag ? tag : core_log_tag_for(level)) + " : " + message;
  // The line goes out as a heap text that is wiped after the call: lines may carry
  // request heads, and the entry gets only a borrowed pointer.
  char* text = static_cast<char*>(std::malloc(line.size() + 1));
  if (!text) return;
  std::memcpy(text, line.c_str(), line.size() + 1);
  fn(ctx, level, text);
  m_memset(text, 0, line.size());
  std::free(text);
  m_memset(&line[0], 0, line.size());
  m_memset(&message[0], 0, message.size());
}

void core_log_tagged(int level, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  core_vlog_tagged(level, tag, fmt, ap);
  va_end(ap);
}

void core_log(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  core_vlog_tagged(level, nullptr, fmt, ap);
  va_end(ap);
}

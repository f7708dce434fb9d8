#include "sdk/core_call_gate.h"

#include <condition_variable>
#include <mutex>

namespace {

// Kept for the life of the process: the core's thread may still end a context while the
// process runs its exit handlers.
std::mutex& gate() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

std::condition_variable& calls_left() {
  static std::condition_variable* cv = new std::condition_variable();
  return *cv;
}

int calls_running = 0;                 // counted calls on every thread (under gate())
thread_local int calls_on_thread = 0;  // those of this thread
int ends_waiting = 0;                  // ends waiting for the running calls (under gate())

}  // namespace

CoreUse::CoreUse(const std::function<core_ctx_t*(totp_ctx_t** totp)>& read) {
  std::unique_lock<std::mutex> guard(gate());
  // While an end waits, new calls wait for it: calls that keep overlapping on other threads would
  // otherwise hold the count above zero for ever and the end would never come (an end that only
  // takes the time-based-code context leaves the core context to be found). A thread that already
  // holds a call goes on, or it would wait for itself.
  if (calls_on_thread == 0) calls_left().wait(guard, [] { return ends_waiting == 0; });
  core_ = read(&totp_);
  // A call that found nothing holds nothing: an end need not wait for it.
  if (core_ || totp_) {
    counted_ = true;
    ++calls_running;
    ++calls_on_thread;
  }
}

CoreUse::CoreUse(CoreUse&& other) noexcept : core_(other.core_), totp_(other.totp_), counted_(other.counted_) {
  other.core_ = nullptr;
  other.totp_ = nullptr;
  other.counted_ = false;
}

CoreUse::~CoreUse() {
  if (!counted_) return;
  std::lock_guard<std::mutex> guard(gate());
  --calls_running;
  --calls_on_thread;
  calls_left().notify_all();
}

void core_gate_end(const std::function<void()>& forget) {
  std::unique_lock<std::mutex> guard(gate());
  forget();
  ++ends_waiting;
  calls_left().wait(guard, [] { return calls_running == calls_on_thread; });
  --ends_waiting;
  calls_left().notify_all();
}

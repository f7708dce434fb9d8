#include "core/context/timed_step.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/pellar/core_log.h"
#include "core/context/core_context.h"
#include "vunt/vunt.h"

namespace {

struct TimedStep {
  core_queued_handler_fn step = nullptr;
  std::string what;
};

// The step of each timer type. A timer's callback carries the context only, so the step is
// found again by the type that the tick reports.
std::mutex& steps_mutex() {
  static std::mutex m;
  return m;
}
std::map<int, TimedStep>& steps() {
  static std::map<int, TimedStep> m;
  return m;
}

TimedStep step_of(int type) {
  std::lock_guard<std::mutex> lock(steps_mutex());
  auto it = steps().find(type);
  return it == steps().end() ? TimedStep{} : it->second;
}

vunt_runtime_t* runtime_of(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->runtime;
}

// Queued by the tick: the timer goes, then the step runs.
int run_step(core_ctx_t* ctx, void* type_record) {
  const int type = static_cast<int>(reinterpret_cast<intptr_t>(type_record));
  vunt_remove_all_timer_event_for_type(runtime_of(ctx), type);
  const TimedStep s = step_of(type);
  return s.step ? s.step(ctx, nullptr) : 0;
}

void on_tick(void* arg, int seconds, int type) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  // One shot: the entry stops here and goes in the queued step.
  vunt_suspend_timeout_notification_events(runtime_of(ctx), seconds, type);
  if (queue_req_onto_vunt_channel(run_step, ctx, reinterpret_cast<void*>(static_cast<intptr_t>(type))) != 0) {
    core_log(CORE_LOG_WARN, "%s could not be queued", step_of(type).what.c_str());
  }
}

}  // namespace

int core_run_step_once_after(core_ctx_t* ctx, int type, int seconds, core_queued_handler_fn step, const char* what) {
  {
    std::lock_guard<std::mutex> lock(steps_mutex());
    steps()[type] = TimedStep{step, what ? what : "a timed step"};
  }
  if (seconds < 1) seconds = 1;
  vunt_runtime_t* runtime = runtime_of(ctx);
  vunt_remove_all_timer_event_for_type(runtime, type);
  return vunt_register_timer_event(runtime, nullptr, on_tick, seconds, type, ctx);
}

void core_drop_timed_step(core_ctx_t* ctx, int type) {
  vunt_remove_all_timer_event_for_type(runtime_of(ctx), type);
}

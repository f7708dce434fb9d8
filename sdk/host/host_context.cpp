#include "sdk/host/host_context.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// The lock, the condition and the contexts live as long as the process, never destroyed: the
// core's thread may still make a (dropped) host call while the process runs its exit handlers.

// Guards every host context's pointers and the count of running calls.
std::mutex& lock() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

std::condition_variable& calls_ended() {
  static std::condition_variable* cv = new std::condition_variable();
  return *cv;
}

int calls_running = 0;             // across all threads (under lock())
thread_local int calls_on_thread = 0;  // the running calls of this thread

// A deque never moves its elements, so the pointers handed to the core stay valid.
std::deque<bridge_ctx_t>& contexts() {
  static std::deque<bridge_ctx_t>* all = new std::deque<bridge_ctx_t>();
  return *all;
}

}  // namespace

bridge_ctx_t* host_context_create(QORAEx* object, QORACallbacksEx* callbacks, void* app_ctx) {
  std::lock_guard<std::mutex> guard(lock());
  contexts().push_back(bridge_ctx_t{});
  bridge_ctx_t* ctx = &contexts().back();
  ctx->app_ctx = app_ctx;
  ctx->interface_object = object;
  ctx->callbacks = callbacks;
  return ctx;
}

bridge_ctx_t* host_context_create_older(QORA* object, QORACallbacks* callbacks, void* app_ctx) {
  std::lock_guard<std::mutex> guard(lock());
  contexts().push_back(bridge_ctx_t{});
  bridge_ctx_t* ctx = &contexts().back();
  ctx->app_ctx = app_ctx;
  ctx->old_interface = object;
  ctx->old_callbacks = callbacks;
  return ctx;
}

void host_context_detach(QORAEx* object) {
  std::unique_lock<std::mutex> guard(lock());
  for (bridge_ctx_t& ctx : contexts()) {
    if (ctx.interface_object != object) continue;
    ctx.interface_object = nullptr;
    ctx.callbacks = nullptr;
  }
  // Calls already under way on other threads finish first; no new one starts (the pointers are
  // gone). This thread's own calls are the ones it is inside of.
  calls_ended().wait(guard, [] { return calls_running == calls_on_thread; });
}

void host_context_detach_older(QORA* object) {
  std::unique_lock<std::mutex> guard(lock());
  for (bridge_ctx_t& ctx : contexts()) {
    if (ctx.old_interface != object) continue;
    ctx.old_interface = nullptr;
    ctx.old_callbacks = nullptr;
  }
  calls_ended().wait(guard, [] { return calls_running == calls_on_thread; });
}

void host_context_wait_idle() {
  std::unique_lock<std::mutex> guard(lock());
  calls_ended().wait(guard, [] { return calls_running == calls_on_thread; });
}

bool host_context_take_older(const bridge_ctx_t* ctx, QORA* expected) {
  if (!ctx || !expected) return false;
  std::lock_guard<std::mutex> guard(lock());
  bridge_ctx_t* writable = const_cast<bridge_ctx_t*>(ctx);
  if (writable->old_interface != expected) return false;
  writable->old_interface = nullptr;
  writable->old_callbacks = nullptr;
  return true;
}


HostCall::HostCall(const void* host) : ctx_(static_cast<const bridge_ctx_t*>(host)) {
  if (!ctx_) return;
  std::lock_guard<std::mutex> guard(lock());
  app_ctx_ = ctx_->app_ctx;
  if (ctx_->old_interface) {
    old_object_ = ctx_->old_interface;
    old_callbacks_ = ctx_->old_callbacks;
  } else if (ctx_->interface_object && ctx_->callbacks) {
    object_ = ctx_->interface_object;
    callbacks_ = ctx_->callbacks;
  }
  if (old_object_ || object_) {
    counted_ = true;
    ++calls_running;
    ++calls_on_thread;
  }
}

HostCall::~HostCall() {
  if (!counted_) return;
  // Told under the lock: a waiter that wakes cannot get past the lock before this thread has
  // finished with the condition.
  std::lock_guard<std::mutex> guard(lock());
  --calls_running;
  --calls_on_thread;
  calls_ended().notify_all();
}

// Calls that another thread hands to the loop thread and waits for: which thread is the loop
// thread, and the queued call with its wake-up on completion or on the runtime's end.
#include "vunt/vunt_internal.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

// The runtime whose loop runs on this thread (NULL on every other thread).
thread_local const vunt_runtime_t* tls_loop_runtime = nullptr;

// Lives on the waiting caller's stack: the caller returns only after `finished` was set, and the
// loop thread touches nothing of it after it set `finished` and let go of the mutex.
struct loop_call_t {
  int (*fn)(void* arg);
  void* arg;
  std::mutex lock;
  std::condition_variable cv;
  bool finished = false;
  bool ran = false;
  int result = 0;
};

void finish(loop_call_t* call, bool ran, int result) {
  std::lock_guard<std::mutex> guard(call->lock);
  call->ran = ran;
  call->result = result;
  call->finished = true;
  call->cv.notify_all();
}

int run_call(void* arg1, void* /*arg2*/) {
  loop_call_t* call = static_cast<loop_call_t*>(arg1);
  finish(call, true, call->fn(call->arg));
  return 0;
}

void drop_call(void* arg1, void* /*arg2*/) { finish(static_cast<loop_call_t*>(arg1), false, 0); }

}  // namespace

void intern_set_loop_thread(const vunt_runtime_t* runtime) { tls_loop_runtime = runtime; }

bool vunt_is_loop_thread(const vunt_runtime_t* runtime) { return runtime && tls_loop_runtime == runtime; }
bool intern_on_any_loop_thread() { return tls_loop_runtime != nullptr; }

int vunt_call_on_loop(vunt_runtime_t* runtime, int (*fn)(void* arg), void* arg, int* out_result) {
  if (!runtime || !fn) return VUNT_ERR_MISSING;
  if (vunt_is_loop_thread(runtime)) {
    const int result = fn(arg);
    if (out_result) *out_result = result;
    return 0;
  }
  loop_call_t call;
  call.fn = fn;
  call.arg = arg;
  auto* request = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
  if (!request) return VUNT_ERR_NOMEM;
  request->function = run_call;
  request->dropped = drop_call;
  request->arg1 = &call;
  const int rc = vunt_queue_core_request(runtime, request);
  if (rc != 0) {
    std::free(request);
    return rc;
  }
  std::unique_lock<std::mutex> guard(call.lock);
  call.cv.wait(guard, [&] { return call.finished; });
  if (!call.ran) return VUNT_ERR_SHUTDOWN_REQUESTED;
  if (out_result) *out_result = call.result;
  return 0;
}

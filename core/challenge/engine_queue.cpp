// Queueing the engine's continuations onto the context's loop thread.
#include <cstdlib>

#include "core/challenge/dispatcher_internal.h"
#include "core/context/core_context.h"
#include "vunt/vunt.h"

namespace {

enum { kErrNoMemory = 26, kErrNoRuntime = 550 };

struct step_record_t {
  dsp::step_fn_t fn;
  core_ctx_t* ctx;
  void* record;
};

int run_step(void* arg, void* unused) {
  (void)unused;
  auto* step = static_cast<step_record_t*>(arg);
  step->fn(step->ctx, step->record);
  std::free(step);
  return 0;
}

}  // namespace

namespace dsp {

// Until the request path's queue_req_onto_vunt_channel is available the step goes straight to
// the runtime's core-request queue.
int queue_step(step_fn_t fn, core_ctx_t* ctx, void* record) {
  vunt_runtime_t* runtime = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    runtime = ctx->runtime;
  }
  if (!runtime) return kErrNoRuntime;
  auto* step = static_cast<step_record_t*>(std::calloc(1, sizeof(step_record_t)));
  auto* request = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
  if (!step || !request) {
    std::free(step);
    std::free(request);
    return kErrNoMemory;
  }
  *step = step_record_t{fn, ctx, record};
  request->function = &run_step;
  request->arg1 = step;
  const int rc = vunt_queue_core_request(runtime, request);
  if (rc != 0) {
    std::free(step);
    std::free(request);
  }
  return rc;
}

}  // namespace dsp

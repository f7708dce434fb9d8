// Queueing the engine's continuations onto the context's loop thread.
#include "core/challenge/dispatcher_internal.h"
#include "core/context/request_path.h"

namespace dsp {

int queue_step(step_fn_t fn, core_ctx_t* ctx, void* record) { return queue_req_onto_vunt_channel(fn, ctx, record); }

}  // namespace dsp

// Delivering status records to the context's status handler.
//
// The handler (the challenge engine's dispatcher, or the host's own status entry with the older
// table) calls into the host, so it is always called without the context's lock: what the record
// needs is copied under the lock first.
#pragma once

#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;

// Where a status goes: the handler and the record's fixed fields, copied under the lock.
struct core_status_target_t {
  pfnVuntStatusUpdate_t status_cb = nullptr;
  core_status_t_ record = {};
};

// The context's status handler with a record {ctx (or none), app context, 0, 0, none, host status
// entry}.
core_status_target_t core_status_target(core_ctx_t* ctx, bool with_context);

// Calls the handler, when there is one, with the error, type and payload filled in. Returns
// whether a handler was called.
bool core_status_deliver(const core_status_target_t& target, int error, int status_type, void* payload);

// "Run this step once after N timer seconds" on a context's loop thread. The runtime's timers
// are periodic: a timer of the step's type is registered, stops itself at its first tick, and
// the step is queued as a core request (never run inside the timer's own callback); the timer
// goes as the step starts. Each timer type (core/context/core_timer_types.h) has one step.
#pragma once

#include "core/context/request_path.h"

typedef struct core_ctx_t core_ctx_t;

// Any thread. Whatever waited under `type` is dropped, then `step`(ctx, NULL) runs once, `seconds`
// timer seconds from now (at least one) (one timer second lasts "vunt_timer_unit_ms"). `what` names the step in
// the log. 0 scheduled; otherwise the timer's error and nothing runs.
int core_run_step_once_after(core_ctx_t* ctx, int type, int seconds, core_queued_handler_fn step, const char* what);

// Any thread. Drops the step waiting under `type`, if any.
void core_drop_timed_step(core_ctx_t* ctx, int type);

// The end of a context whose session the gateway reports as timed out (return codes 35 and 59,
// gateway statuses 7035 and 7059, the push channel, the session timers).
#pragma once

typedef struct core_ctx_t core_ctx_t;

// Loop thread. Takes the host's session-timeout entry out of the context (a second call finds
// none and does nothing more), tells the host's time-based-code and context-update entries,
// sends pending access logs, destroys the context and only then calls the session-timeout entry
// with {no context, app context, 31, type 0, no payload, host status entry}. Clears the holder.
void coreTerminateOnSessionTimeout(core_ctx_t** holder);

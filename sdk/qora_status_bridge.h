// The status and session entries of the callback table: the core's status records become the
// status records of the callback interfaces, and the end of a core context ends the interface
// object that it reported to.
#pragma once

#include "core/context/core_callbacks.h"

// pfnVuntStatusUpdate. 1 without a record; 0 for a handled type and type 0; -1 for types 10,
// 17 to 21, anything above 22 and below 0.
int onVuntStatusUpdate_cb(core_status_t_ status);
// pfnSessionTimeout: the core ended its context on a session time-out.
void onSessionTimeout_cb(core_status_t_ status);
// pfnUpdateCoreContext: the core context is being destroyed; the object forgets it.
void UpdateCoreContext(core_status_t_ status);
// pfnSessionTerminated: the core ended the session for good.
void fn_session_terminated_cb(void* host, core_request_status_t status, int error);

// The core's status code as the status records carry it: 100-112 give 0-12, 113-117 give
// 14-18, 118 gives 13, 119-146 give 19-46, anything else 47.
int convertCoreStatusToQoraStatus(int code);

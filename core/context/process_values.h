// Process-wide values that initialisation sets for the rest of the core: the host's platform
// name and the host's session-terminated entry (which the challenge engine calls when it ends a
// session on its own). Guarded: set on the caller's thread, read on any thread.
#pragma once

#include "core/context/core_callbacks.h"

// Replaces the current platform name with a copy (NULL clears it).
void core_set_current_platform(const char* name);
// A new copy of the current platform name (the caller frees it), or NULL.
char* core_copy_current_platform(void);

void core_set_session_terminated_entry(pfnSessionTerminated_t entry);
pfnSessionTerminated_t core_get_session_terminated_entry(void);

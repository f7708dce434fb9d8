// The error number that services report while their subsystem is not part of the build yet
// ("the feature or operation is not supported in the current configuration"). A service that
// answers with it has done nothing.
#pragma once

enum { CORE_ERR_NOT_AVAILABLE = 497 };

// Logs one line naming the service that is not available (debug level).
void core_log_not_available(const char* function);

// The log line of a service that is not part of the build yet.
#include "core/context/not_available.h"

#include "base/pellar/core_log.h"

void core_log_not_available(const char* function) {
  core_log(CORE_LOG_DEBUG, "%s: not available in this build (error %d)", function ? function : "service",
           CORE_ERR_NOT_AVAILABLE);
}

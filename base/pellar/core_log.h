// The core's log lines. A line of level L is built only when the host's log entry is set and
// the process-wide level is at least L; the entry receives its context, L and the text
// "<time stamp> : <7-character tag> : <message>". The entry is called without any lock held.
// Replacing or clearing the entry returns only when no other thread is still inside the entry
// it replaced, so its context can be freed right after.
#pragma once

#include <cstdarg>

typedef void (*core_log_fn_t)(void* log_ctx, int level, const char* line);

enum core_log_level_t {
  CORE_LOG_OFF = 0,
  CORE_LOG_WARN = 1,     // "WARN   "
  CORE_LOG_NOTIFY = 2,   // "NOTIFY "
  CORE_LOG_NETWORK = 3,  // "NETWORK"
  CORE_LOG_VUNT = 4,     // "VUNT   "
  CORE_LOG_DEBUG = 5,    // "DEBUG  "
  CORE_LOG_VERBOSE = 6,  // "VERBOSE"
  CORE_LOG_REQRESP = 7,  // "REQRESP"
};

// What every secret is replaced with in a log line.
#define CORE_LOG_MASK "********"

// Process-wide logging (eLoggingLevel, pfnPrintSdkLogs, pvPrintSDKLogsAppCtx).
// Without an entry the level becomes 0 and the context is cleared.
void core_log_configure(core_log_fn_t fn, void* log_ctx, int level);
void core_log_set_level(int level);
int core_log_get_level(void);
core_log_fn_t core_log_get_entry(void** log_ctx);
// Switches logging off only when the entry is still (fn, log_ctx): a newer owner keeps logging.
// Returns true when it was switched off.
bool core_log_clear_if_owner(core_log_fn_t fn, void* log_ctx);
void core_log_clear(void);

bool core_log_enabled(int level);

// The 7-character tag of a level ("VUNT   ", ...); "       " for levels outside 1..7.
const char* core_log_tag_for(int level);

// Writes one line with the level's own tag.
void core_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes one line at a level with another level's tag (runtime notices: level 2, "NOTIFY ").
void core_log_tagged(int level, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void core_vlog_tagged(int level, const char* tag, const char* fmt, va_list ap);

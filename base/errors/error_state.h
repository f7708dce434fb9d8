// Process-wide error state shared between the challenge engine, the termination path and the
// error lookup. Written and read on different threads (the loop thread and the callers'
// threads), so every value is guarded: the numbers are atomics, the custom message sits behind
// a lock and is only ever handed out as a copy.
#pragma once

#include <atomic>

// The packed error word of a termination under way; the challenge engine and the post-login
// services set it before they terminate, the terminate status carries it. 0 at rest.
extern std::atomic<int> gTerminateError;

// Authentication type of the current challenge (0, 1, 2, 5; 5 = local device authentication).
extern std::atomic<int> eInternChlngAuthType;

// The challenge engine's custom error message (the last failed password-policy check), shown
// for short codes 141 and 146 instead of the table text.
// Replaces the message with a copy of text (NULL clears it).
void core_set_custom_error_msg(const char* text);
// Releases the message (a new challenge flow, an identity-verification reset, context teardown).
void core_clear_custom_error_msg(void);
// A new heap copy of the message, or NULL when there is none; the caller frees it.
char* core_copy_custom_error_msg(void);

// The host's callback table for the core.
#pragma once

#include "core/context/core_callbacks.h"

// A new zero-filled table (release it with free()) with the host function of every entry this
// host serves: 71 of the 90 positions. The identity-verification prompts and results, the
// server-biometric and transaction-id entries, the digital-identity answer, selfie registration
// and the messenger and mobile access codes stay empty (the core's dispatcher answers their
// challenges with its own error). NULL when memory runs out.
core_callbacks_t* initializeCallbacks();

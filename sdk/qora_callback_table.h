// The host's callback tables for the core: the newer form for QORAEx, the older one for QORA.
#pragma once

#include "core/context/core_callbacks.h"

// A new zero-filled table (release it with free()) with the host function of every entry this
// host serves: 71 of the 90 positions. The identity-verification prompts and results, the
// server-biometric and transaction-id entries, the digital-identity answer, selfie registration
// and the messenger and mobile access codes stay empty (the core's dispatcher answers their
// challenges with its own error). NULL when memory runs out.
core_callbacks_t* initializeCallbacks();

// A new zero-filled table of the older form (release it with free()) for the older interface
// class: the status, fingerprint, credentials, device-token, HTTP-response, session-time-out,
// context-update, log, challenge-response-data, process, private-key and platform entries (19 of
// its 24 positions). NULL when memory runs out.
core_callbacks_legacy_t* initializeOlderCallbacks();

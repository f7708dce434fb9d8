// What the post-login check and the step-up choice share: raising the saved password challenge
// as a step-up prompt and telling an authenticate-and-sign request how it ended. Internal to
// core/postlogin. Call without the context's lock.
#pragma once

#include <climits>

#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;

namespace stepup {

// The prompt's result object keeps its own status (and no message is set).
constexpr int kKeepStatus = INT_MIN;

// Hands the user's saved password challenge to the host (pfnGetPassword) in the operation mode,
// with the attempts left and the error word; its status and message replaced unless status_code
// is kKeepStatus; the "DeviceLDA" authentication option added when asked.
void raise_password(core_ctx_t* ctx, int op_mode, int attempts_left, int status_code, const char* message, int error,
                    bool add_device_lda);

// Tells the host how an authenticate-and-sign step-up ended (the step-up record's payload,
// length, reason, level and authenticator; server_bio >= 0 replaces the authenticator with
// whether the server biometric was asked). Nothing without the host entry.
void report_auth_and_sign(core_ctx_t* ctx, core_request_status_t* status, int error, int server_bio = -1);

}  // namespace stepup

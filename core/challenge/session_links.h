// What the challenge engine uses of the session life cycle (core/context): the user-session
// request that a finished login sends, the invalidation and log-off, and the forced end of a
// session. Internal to core/challenge.
//
// The declarations of the invalidation, log-off and forced end follow the session life cycle's
// own (core/context/session_end.h), which is not part of the build yet; until then the engine's
// placeholders (engine_stubs.cpp) answer in their place.
#pragma once

#include "core/context/core_callbacks.h"
#include "core/context/user_session.h"

typedef struct core_ctx_t core_ctx_t;

// Queues the invalidation of the user session (api 37, reported as status type 9) or of the
// application session (api 2, status type 2). Packed error; 0 when queued.
int invalidateSession(core_ctx_t* ctx, int api_id, int report);

// Queues the log-off of the logged-in user (state 4). Packed error (API 37); 0 when queued.
int coreLogOff(core_ctx_t* ctx, const char* user_id, int user_id_len);

// What coreTerminateSession takes: the packed error for the host's session-terminated entry and,
// optionally, the request status that replaces {100, ""}. malloc'ed; coreTerminateSession frees
// the record, the status and its message.
typedef struct core_terminate_record_t {
  int error;
  core_request_status_t* status;  // or NULL
} core_terminate_record_t;

// Queued step (queue_req_onto_vunt_channel): ends the session for good.
int coreTerminateSession(core_ctx_t* ctx, void* record);

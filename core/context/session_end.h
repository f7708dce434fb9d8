// The ends of a session: the switch between the application session (state 3) and the user
// session (state 4), the invalidation of a session at the gateway ("/invalidateUserSession.htm"
// for log-off, "/invalidateAppSession.htm" for termination), the public log-off, the forced end
// of a session that another part of the core decides (coreTerminateSession), and the discard of a
// pending verification channel.
//
// Every forced ending follows one rule: the host entry that will hear of it is taken out of the
// context, the context is destroyed, and only then the entry is called, once. A context that has
// been destroyed is marked (core_ctx_is_destroyed): the handlers of its channels and the steps
// still queued on its runtime, which may run while the runtime ends, do nothing any more.
//
// Threads: invalidateSession and coreLogOff may be called on any thread and only queue; everything
// else runs on the context's loop thread. Context fields are read and written under the context's
// lock; no host entry is called while it is held.
#pragma once

#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct vunt_channel_s vunt_channel_t;

// Operation numbers of the packed errors of the invalidation (layer 1 unless stated, API 2 or 37).
enum core_session_end_op_t {
  END_OP_AUTHENTICATOR = 14,
  END_OP_CHANNEL = 19,
  END_OP_RESPONSE = 23,
  END_OP_RECONNECT = 24,
  END_OP_PARSER = 52,
  END_OP_HEAD = 54,
  END_OP_NO_RETURN_CODE = 59,
  END_OP_RETURN_CODE = 60,
  END_OP_BUILD = 69,
  END_OP_CHALLENGES = 70,
  END_OP_QUEUE = 77,
  END_OP_QUEUED_STEP = 78,
};

enum core_session_end_error_t {
  END_ERR_NO_PARSER = 223,
  END_ERR_BAD_API = 256,
  END_ERR_NO_VA_CHANNEL = 379,
};

// ---- the switch ------------------------------------------------------------------------------------

// Loop thread. Leaves the current session for the other one:
//   state 3 (the user session has just been created): the application session's pooled and
//     tunnel channels go, the state becomes 4 and the user session gets empty credential stores
//     (and a channel pool when it has none);
//   state 10 (log-off): the user level is cleared (clearCoreContext), the state becomes 3 and the
//     application session gets a new channel pool.
// Before, the services and local proxy of the session being left stop and every channel of the
// runtime is removed, except one marked with vunt_ignore_channel_cleanup. Afterwards the host's
// clear-time-based-code entry is told and, unless the login ended with the password-expired
// status 118, the local proxy and the automatic services of the new current session start.
// The result of the automatic services' start (services not in the build count as started).
int switch_session(core_ctx_t* ctx);

// ---- invalidation ---------------------------------------------------------------------------------

// Queues the invalidation of the user session (api 37, reported as status type 9) or of the
// application session (api 2, status type 2). Packed error (layer 1, the api id, operation 69 or
// 77); with report 1 a failure also goes to the status handler. 0 when queued.
int invalidateSession(core_ctx_t* ctx, int api_id, int report);
// The queued step (record: the core_queued_request_t): state 10 (api 37) or 7 (api 2), then a
// pooled channel or a new one. A failure is reported; for api 37 the context goes back to the
// application session, for api 2 it is destroyed before the host hears of it.
int handle_invalidate_session_que_req(core_ctx_t* ctx, void* record);
// Response handler (only the head is read) and clean-up handler of the invalidation.
int handle_invalidate_session_response(vunt_channel_t* channel, void* record);
int handle_invalidate_ssn_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// ---- log-off ---------------------------------------------------------------------------------------

// Public (any thread). Needs the user session (state 4; else 61, no context 48) and the id of
// the logged-in user: a missing or empty id, a length not above 0, or an id that is neither the
// login id nor the primary user id (compared without regard to case) gives 27. Queues the
// log-off: pending access logs go out first, then the user session is invalidated. Packed error
// (layer 1, API 37, operation 0); 0 when queued. The outcome arrives as status type 9.
int coreLogOff(core_ctx_t* ctx, const char* user_id, int user_id_len);
// The queued step of the log-off.
int inter_handle_logoff_request(core_ctx_t* ctx, void* unused);

// ---- forced end ------------------------------------------------------------------------------------

// What a caller that ends the session hands to coreTerminateSession: the packed error for the
// host's session-terminated entry and, optionally, the request status that replaces the default
// {100, ""}. Allocated with malloc/calloc; coreTerminateSession frees the record, the status and
// its message.
typedef struct core_terminate_record_t {
  int error;
  core_request_status_t* status;  // or NULL
} core_terminate_record_t;

// Queued step (queue_req_onto_vunt_channel): ends the session. The host's session-terminated
// entry is taken out of the context (a second ending finds none and does nothing more), the
// time-based-code and context-update entries are told, services stop, the collected access log
// is dropped, the context is destroyed and the entry is called with (host, status, error).
int coreTerminateSession(core_ctx_t* ctx, void* record);

// ---- helpers of every ending ------------------------------------------------------------------------

// Destroys the context and then delivers {no context, app context, error, type, no payload} to
// the status handler it had, once. No lock held.
void core_end_context_and_report(core_ctx_t* ctx, int error, int status_type);

// True once destroyCoreContext has run for the context (its handlers then do nothing).
bool core_ctx_is_destroyed(core_ctx_t* ctx);

// ---- verification channel ------------------------------------------------------------------------------

// Shuts the pending verification channel down with the discard cleaner. 48, 379 when there is
// none, else the shutdown's result.
int discard_va_process(core_ctx_t* ctx);

// The user session: the request that asks the gateway for it once the last answer of a login has
// been accepted ("/createUserSession.htm", or the path the last challenge reply named), and the
// handling of the answer, which sets the user session up and switches the context to it.
//
// Loop thread only (the caller is a response handler of the challenge engine).
#pragma once

#include <json-c/json.h>

typedef struct core_ctx_t core_ctx_t;
typedef struct vunt_channel_s vunt_channel_t;

// Builds and sends the user-session request for the login the context holds (state 3, the
// user-session record with the user's key information). 0 when the request is on its way; -1 on
// failure, which has then been reported as status type 6 (while the context is in state 3 and has
// a status handler). The outcome of a sent request arrives as status type 6 as well: error 0 with
// the session facts (services, flags, proxy port, user settings, configuration, token text,
// client certificate) once the context is in state 4.
int create_user_session_request(core_ctx_t* ctx);

// Response handler of that request (argument: its core_queued_request_t). The body length once the
// answer was handled, 0 while it is incomplete, -1 after a failure (reported).
int handle_create_user_session_response(vunt_channel_t* channel, void* record);

// The login's events for the request's "sdk_logs" member, from what the login was (workflow
// state 1 first activation, 2 additional device, 3 forgotten credentials, 4 normal login; 0 for
// no event), how the user authenticated (0 for no event), the platform's name (NULL when unknown)
// and whether the user is a directory user. A state or kind without a name gives a null name.
// A new object {"sdk_logs": [...]}; reads nothing else.
json_object* core_login_events(int workflow_state, int authenticated_with, const char* platform, int is_ad_user);

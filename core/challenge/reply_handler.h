// The engine's side of the body-only replies (the context's reply path, core/context/reply_path.h,
// reads them and calls the engine's body handler) and the credential upgrade (get the upgraded
// credential, API 57; hand it back, API 58). Internal to core/challenge.
//
// Loop thread. The handlers report through the context's status handler (never the host's status
// entry) and free their request record.
#pragma once

#include <cstdint>

#include "core/context/reply_path.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct vunt_channel_s vunt_channel_t;
typedef struct core_status_payload_t core_status_payload_t;

// The engine's body handler, registered for each of its body-only APIs (core_challenge_install).
void core_engine_reply_body(core_ctx_t* ctx, int api, char* body, core_reply_outcome_t* outcome);

// ---- the credential upgrade --------------------------------------------------------------------

// Queues the request of the upgrade: api 57 asks the gateway for the upgraded credential, any other
// api hands it back (58). The queue's error (the caller reports it).
int validate_user_data(core_ctx_t* ctx, int api);
// The queued steps that build and send the two requests (record unused).
int get_zavrid_request_connect_cb(core_ctx_t* ctx, void* record);
int check_challenge_request_connect_cb(core_ctx_t* ctx, void* record);
// Reply and failure handlers of APIs 57 and 58 (record: the core_queued_request_t).
int handle_get_upgraded_zavrid_response_cb(vunt_channel_t* channel, void* record);
int handle_set_upgraded_zavrid_response_cb(vunt_channel_t* channel, void* record);
int handle_upgraded_zavrid_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// What the core context, its sessions and the challenge engine use of the post-login services.
#pragma once

#include <cstdint>

#include "vunt/vunt.h"

typedef struct core_ctx_t core_ctx_t;

// Clears the step-up authentication state of the context (user level cleared).
void internClearStepUpAuthState(core_ctx_t* ctx);

// Queued step (queue_req_onto_vunt_channel) that uploads the device-signature certificate after
// the user session was created; it owns the certificate-upload retry count and state of the
// context. The record is unused (NULL). Result ignored by the queue.
int updateCertificate(core_ctx_t* ctx, void* record);

// ---- post-login checks ("/postLoginAuthentication.htm") ---------------------------------------

// Sends a post-login check of the logged-in user: the session's facts (user and key ids, device,
// application, session, UTC time, version), the use case and the reason, then every member of
// the payload (a JSON object text; it may carry sealed passwords and is never logged). The reply
// continues the operation of the api in the mode (the password update, api 75). Any thread; call
// without holding the context's lock. 0 when queued, else 48, 131, or the queue's error with
// *out_operation 77.
int intern_handle_postlogin_request(core_ctx_t* ctx, const char* use_case, const char* reason,
                                    const char* payload_json, int api, int op_mode, uint16_t* out_operation);

// Loop thread: the queued sender of a check (record: its task, freed here), and the check's
// reply and clean-up handlers (record: the core_queued_request_t).
int postlogin_requestor(core_ctx_t* ctx, void* record);
int handle_postlogin_authentication_resp_cb(vunt_channel_t* channel, void* record);
int handle_postlogin_authentication_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// ---- step-up authentication ---------------------------------------------------------------------

// A step-up request, queued with intern_handle_notf_stepup_auth, which frees it (calloc'ed; the
// authenticator name is owned).
typedef struct core_stepup_request_t {
  int32_t auth_level;   // e_core_auth_levels_t
  int32_t api;          // the API of the operation that asks
  int32_t selector;     // the operation mode that selects the flow (5 to 15)
  char* authenticator;  // a named authenticator, or NULL
} core_stepup_request_t;

// Queued step: raises the step-up challenge the request needs.
int intern_handle_notf_stepup_auth(core_ctx_t* ctx, void* record);

// Continues a notification answer (mode 3) or a sign-data step-up (mode 12) after the user
// answered its challenge with an authenticator, the pattern or the password.
int core_authorize_notification_response(core_ctx_t* ctx, const char* secret, int status, int lda_type, int op_mode);

// Continues an identity-verification biometric opt-in (6) or opt-out (7) after its step-up.
int interHandleStepUpAuthResponseForUpdateIDVBiometric(core_ctx_t* ctx, int op_mode, int lda_type, const char* secret,
                                                       int status);

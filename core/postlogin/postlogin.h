// What the core context, its sessions and the challenge engine use of the post-login services.
#pragma once

#include <cstdint>

typedef struct core_ctx_t core_ctx_t;

// Clears the step-up authentication state of the context (user level cleared).
void internClearStepUpAuthState(core_ctx_t* ctx);

// Queued step (queue_req_onto_vunt_channel) that uploads the device-signature certificate after
// the user session was created; it owns the certificate-upload retry count and state of the
// context. The record is unused (NULL). Result ignored by the queue.
int updateCertificate(core_ctx_t* ctx, void* record);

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

// Sends a post-login check to the gateway. 0 when queued; else the error, with its operation in
// *out_operation.
int intern_handle_postlogin_request(core_ctx_t* ctx, const char* use_case, const char* reason, const char* payload_json,
                                    int api, int op_mode, uint16_t* out_operation);

// Continues a notification answer (mode 3) or a sign-data step-up (mode 12) after the user
// answered its challenge with an authenticator, the pattern or the password.
int core_authorize_notification_response(core_ctx_t* ctx, const char* secret, int status, int lda_type, int op_mode);

// Continues an identity-verification biometric opt-in (6) or opt-out (7) after its step-up.
int interHandleStepUpAuthResponseForUpdateIDVBiometric(core_ctx_t* ctx, int op_mode, int lda_type, const char* secret,
                                                       int status);

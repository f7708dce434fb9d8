// What the core context and its sessions use of the post-login services.
#pragma once

typedef struct core_ctx_t core_ctx_t;

// Clears the step-up authentication state of the context (user level cleared).
void internClearStepUpAuthState(core_ctx_t* ctx);

// Queued step (queue_req_onto_vunt_channel) that uploads the device-signature certificate after
// the user session was created; it owns the certificate-upload retry count and state of the
// context. The record is unused (NULL). Result ignored by the queue.
int updateCertificate(core_ctx_t* ctx, void* record);

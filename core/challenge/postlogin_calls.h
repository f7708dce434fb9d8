// What the challenge engine asks of the post-login services. The services build on the engine
// (they read its challenges and send through its request helpers), so the engine does not call
// them by name: they register one table when they are installed (core_postlogin_install), and the
// engine calls its entries through the functions below. Until a table is registered the requests
// are refused with CORE_ERR_NOT_AVAILABLE and nothing is sent.
#pragma once

#include <cstdint>

typedef struct core_ctx_t core_ctx_t;

typedef struct core_postlogin_calls_t {
  // intern_handle_postlogin_request: the post-login check of a use case with its JSON text.
  int (*postlogin_request)(core_ctx_t* ctx, const char* use_case, const char* reason, const char* payload_json,
                           int api, int op_mode, uint16_t* out_operation);
  // core_authorize_notification_response: a notification's step-up answered.
  int (*authorize_notification)(core_ctx_t* ctx, const char* secret, int status, int lda_type, int op_mode);
  // interHandleStepUpAuthResponseForUpdateIDVBiometric: a biometric opt-in/out after its step-up.
  int (*idv_biometric_stepup)(core_ctx_t* ctx, int op_mode, int lda_type, const char* secret, int status);
  // Queues the step-up of a local-authenticator change (intern_handle_notf_stepup_auth) with the
  // authenticator name (or none), the step-up's level and its selector: 0, or the queue's error.
  int (*queue_management_stepup)(core_ctx_t* ctx, int api, const char* authenticator, int auth_level,
                                 int selector);
  // The current step-up's level and authenticator (0 and 0 when none). Caller holds the lock.
  void (*stepup_level)(core_ctx_t* ctx, int* level, int* authenticator);
  // An identity-verification biometric request is over. Caller holds the lock.
  void (*end_idv_biometric)(core_ctx_t* ctx);
} core_postlogin_calls_t;

// Registers the services' table (copied; the first registration is kept).
void core_register_postlogin_calls(const core_postlogin_calls_t* calls);

// The registered entries (see above); CORE_ERR_NOT_AVAILABLE, or nothing, without a table.
int core_postlogin_request(core_ctx_t* ctx, const char* use_case, const char* reason, const char* payload_json,
                           int api, int op_mode, uint16_t* out_operation);
int core_postlogin_authorize_notification(core_ctx_t* ctx, const char* secret, int status, int lda_type,
                                          int op_mode);
int core_postlogin_idv_biometric_stepup(core_ctx_t* ctx, int op_mode, int lda_type, const char* secret, int status);
int core_postlogin_queue_management_stepup(core_ctx_t* ctx, int api, const char* authenticator, int auth_level,
                                           int selector);
void core_postlogin_stepup_level(core_ctx_t* ctx, int* level, int* authenticator);
void core_postlogin_end_idv_biometric(core_ctx_t* ctx);

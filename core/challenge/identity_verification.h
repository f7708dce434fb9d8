// Identity verification and digital identity: the public core functions through which the host
// hands each identity-verification result back to the engine, either as the answer to the pending
// identity-verification challenge of a login, or (operation modes 9 and 10) as a use-case request
// of its own after login, and the digital-identity request.
//
// The public functions run on the caller's thread and return a packed error word (layer 1, their
// API number) or 0; the requests run on the loop thread and report through the result entries of
// the host's table (pfnIdvUsecaseResponse, pfnIdvUsecaseResponseEx, pfnIdvDocAndSelfieMatchResponse,
// pfnIdvKycResponse, pfnZavridDigitalIdentityResponse), each skipped when the host left it empty.
// Call them without holding the context's lock.
#pragma once

#include <cstdint>

typedef struct core_ctx_t core_ctx_t;

// Error numbers of identity verification.
enum core_idv_error_t {
  CORE_IDV_ERR_ARGS = 27,
  CORE_IDV_ERR_NO_CONTEXT = 48,
  CORE_IDV_ERR_STATE = 61,
  CORE_IDV_ERR_NO_RECORD = 62,
  CORE_IDV_ERR_NO_JSON_TEXT = 285,
  CORE_IDV_ERR_NO_USECASE = 379,
  CORE_IDV_ERR_NOT_JSON = 474,
};

// The operation modes of the use cases.
enum { CORE_IDV_USECASE_MODE = 9, CORE_IDV_USECASE_MODE_EX = 10 };

// ---- the public functions ------------------------------------------------------------------------

// Posts {"payload": data} to "/InitiateDigitalIdentity.htm" (a user must be logged in). API 102.
int InitiateZAVRIDDigitalIdentity(core_ctx_t* ctx, const char* data);

// The results. idv_error: the host's failure (positive), 0 for a result; message: written to the
// log only; op_mode 9 or 10 starts a use case where the function offers one.
int SetIDVDocScanData(core_ctx_t* ctx, int idv_error, const char* message, const char* response, int op_mode);
int SetIDVSelfieData(core_ctx_t* ctx, int idv_error, const char* message, const char* response, int op_mode);
int SetIDVSelfieConfirmation(core_ctx_t* ctx, const char* response, int op_mode);
int SetIDVBiometricOptInConsent(core_ctx_t* ctx, const char* consent, int op_mode);
int SetIDVDataForKYC(core_ctx_t* ctx, int idv_error, const char* message, int op_mode, const char* response);
int SetIDVSelfieTemplateData(core_ctx_t* ctx, int idv_error, const char* message, const char* response, int op_mode);
int SetSelfieBiometricTemplateForRegistration(core_ctx_t* ctx, int idv_error, const char* message,
                                              const char* response, int op_mode);

// ---- the engine's side -------------------------------------------------------------------------------

// Answers the pending identity-verification challenge of the type (or, with an IDV error, restarts
// the flow at the initial challenge with the mapped error). Packed word of the API, or 0.
int intern_submit_idv_request(core_ctx_t* ctx, int api, int chlng_type, int idv_error, const char* response);
// Starts a use case (API 85, 93 or 95) in mode 9 or 10: the JSON text gets the session's identity
// and goes to the use case's path; failures before the request is queued are reported at once.
void intern_handle_idv_usecase(core_ctx_t* ctx, int api, int idv_error, int op_mode, const char* data,
                               const char* json_text);

// Queued tasks (loop thread), each freeing its record.
int handle_queued_idv_request_for_use_case(core_ctx_t* ctx, void* record);
int intern_handle_zavrid_digital_identity_request(core_ctx_t* ctx, void* record);

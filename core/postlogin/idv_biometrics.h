// Identity-verification biometrics of a logged-in user (see idv_biometrics.cpp). Public functions
// run on the caller's thread and return a packed error word, 0 when queued; outcomes reach the
// host's identity-verification entries. Call without holding the context's lock.
#pragma once

#include "core/postlogin/postlogin.h"

// API 86: opt-in (mode 6) or opt-out (7) of the selfie template, behind a level-1 step-up.
int UpdateIDVBiometric(core_ctx_t* ctx, int op_mode);
// API 94: the selfie the host captured for an opt-in (data: JSON text); a non-zero IDV error of
// the capture is mapped to its short error, reported and returned.
int SubmitIDVDataForOptIn(core_ctx_t* ctx, int op_mode, int idv_error, const char* message, const char* data);
// API 87: whether the user has a selfie template (idv template status entry).
int CheckUserBiometricTemplateStatus(core_ctx_t* ctx);
// API 84: a server biometric authentication; the host is asked to capture when a template exists.
int InitiateServerBiometricAuthentication(core_ctx_t* ctx, const char* reason);
// API 92: the selfie of a server biometric authentication in the mode the host was given. Always
// 0: every outcome, refusals included, reaches the host through the mode's entry.
int SubmitServerBiometricAuthenticationData(core_ctx_t* ctx, int idv_error, const char* message, int op_mode,
                                            const char* data);

// Sends the opt-in selfie (mode 6, data: JSON object text) or the opt-out (7). 0 when queued,
// else 48, 387, 131 (no body, data not a JSON object) or the queue's error with *out_operation 77.
int internInitiateOptInOptOutRequest(core_ctx_t* ctx, int op_mode, const char* data, int* out_operation);

// Loop thread: the tasks and their handlers.
int intern_queue_check_user_bio_template_request(core_ctx_t* ctx, void* record);
int handle_check_user_bio_template_resp_cb(vunt_channel_t* channel, void* record);
int handle_check_user_bio_template_cleanup_cb(vunt_channel_t* channel, void* record, int error);
int intern_queue_optin_optout_request(core_ctx_t* ctx, void* record);
int handle_idv_bio_opt_in_opt_out_resp_cb(vunt_channel_t* channel, void* record);
int handle_idv_bio_opt_in_opt_out_cleanup_cb(vunt_channel_t* channel, void* record, int error);
int intern_handle_submit_server_idv_biometric_authentication_data(core_ctx_t* ctx, void* record);
int handle_server_bio_auth_resp_cb(vunt_channel_t* channel, void* record);
int handle_server_bio_auth_cleanup_cb(vunt_channel_t* channel, void* record, int error);

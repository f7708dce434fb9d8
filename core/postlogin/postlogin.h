// The post-login services of the core: what a logged-in user asks of the gateway (post-login
// challenges, the device list and its update, login ids, transaction identifiers), the post-login
// check that confirms the user before an operation goes on, the step-up authenticator choice and
// the verdict on the user's answer.
//
// Public functions (camel case) run on the caller's thread: they check the context and their
// arguments, build the request and queue it; they return a packed error word (layer 1, their
// API, operation, error), 0 when queued. The outcome arrives later through the context's status
// handler (types 11, 12, 13) or a host entry. Everything else runs on the loop thread. Call
// without holding the context's lock.
#pragma once

#include <cstdint>

#include "core/context/core_callbacks.h"
#include "vunt/vunt.h"

typedef struct core_ctx_t core_ctx_t;

// ---- post-login challenges and devices ----------------------------------------------------------------

// API 44: the challenges a post-login use case needs (status type 11).
int coreGetPostLoginChallenges(core_ctx_t* ctx, const char* user_id, const char* use_case);
// API 45: the user's registered devices (status type 12); "currentDevice" marks this device.
int coreGetRegistredDeviceDetails(core_ctx_t* ctx, const char* user_id);
// API 46: sends the renamed ("Update") and deleted ("Delete") devices of the list (JSON text as the
// host serialised it, optionally wrapped in {"device_details": ...}); status type 13. During the
// gateway's cooling period nothing is sent and the type-13 report carries status 146. Deleting this
// device clears the user's local records, reports error 812 and logs the user off.
int coreUpdateDeviceDetails(core_ctx_t* ctx, const char* user_id, const char* device_list);

// Loop thread: the device-management task (record: core_task_record_t) and its handlers.
int intern_handle_ssdm_request(core_ctx_t* ctx, void* record);
int handle_get_device_details_cb(vunt_channel_t* channel, void* record);
int handle_get_device_details_cleanup_cb(vunt_channel_t* channel, void* record, int error);
int handle_update_device_details_cb(vunt_channel_t* channel, void* record);
int handle_update_device_details_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// ---- login ids ("/manageLoginIds.htm": parameters as headers, no body) ----------------------------------

// API 18 (logged in): adds an alternate login id; a success makes it the stored last user and the
// session's user id, and releases a login that waited for a login id.
int AddAlternateLoginID(core_ctx_t* ctx, const char* login_id);
// API 19 (before login): asks the gateway to recover a forgotten login id.
int ForgotLoginID(core_ctx_t* ctx, const char* search_value, const char* search_type);
// APIs 20, 21, 22 (logged in): delete, edit, list.
int DeleteLoginID(core_ctx_t* ctx, const char* login_id);
int EditLoginID(core_ctx_t* ctx, const char* old_login_id, const char* new_login_id);
int GetRegisteredLoginIDs(core_ctx_t* ctx);

// Loop thread: the login-id task and its handlers.
int manage_login_ids_requestor(core_ctx_t* ctx, void* record);
int handle_manage_login_ids_resp_cb(vunt_channel_t* channel, void* record);
int handle_manage_login_ids_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// ---- transaction identifiers ------------------------------------------------------------------------------

// API 97 (logged in or during the login): the identity-verification transaction id of a use case,
// reported through the host's transaction-id entry. A non-zero IDV error of the host is mapped to
// its short error and returned; nothing is sent then.
int FetchTransactionIDForUsecase(core_ctx_t* ctx, int idv_error, const char* idv_message, const char* reason,
                                 const char* use_case, const char* for_user_id, const char* data);
// API 99 (logged in or during the login): records the transaction's audit information (JSON text).
// A failure during the login restarts the login at its first challenge (and returns 0).
int RecordTransactionIDForUsecase(core_ctx_t* ctx, const char* record_info);

// Reports the outcome of a fetch (successes too) to the host.
void intern_fetch_transaction_id_failed(core_ctx_t* ctx, int op_mode, const char* json_text,
                                        core_request_status_t* status, int error_word);
// Loop thread: tasks and handlers.
int intern_handle_fetch_transaction_for_usecase(core_ctx_t* ctx, void* record);
int handle_fetch_transaction_id_resp_cb(vunt_channel_t* channel, void* record);
int handle_fetch_transaction_id_cleanup_cb(vunt_channel_t* channel, void* record, int error);
int intern_handle_record_transaction_id_request_for_usecase(core_ctx_t* ctx, void* record);
int handle_record_transaction_id_resp_cb(vunt_channel_t* channel, void* record);
int handle_record_transaction_id_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// ---- the step-up record --------------------------------------------------------------------------------

// The step-up of an authenticate-and-sign request, at most one per context (the stepup_auth of
// its post-login record, core/postlogin/postlogin_state.h). Read and changed under the context's
// lock.
struct core_stepup_auth_t {
  int32_t auth_level;     // e_core_auth_levels_t: 1, 3 or 4
  int32_t authenticator;  // core_stepup_authenticator_t
  unsigned char* payload; // owned copy of the bytes to sign
  int32_t payload_len;
  char* reason;           // owned
  char* signature;        // owned Base64, or NULL
  int32_t api;            // 101
  int32_t op_mode;        // 12
};
typedef struct core_stepup_auth_t core_stepup_state_t;

// Drops the context's step-up record (payload, reason, signature); nothing without one.
void internClearStepUpAuthState(core_ctx_t* ctx);

// Queued step (queue_req_onto_vunt_channel) that uploads the device-signature certificate after
// the user session was created; it owns the certificate-upload retry count and state of the
// context. The record is the waiting work (a heap text) or NULL. The key is made on a worker thread
// (signing_key_job.h); the upload follows on the loop thread once it is made. Result ignored.
int updateCertificate(core_ctx_t* ctx, void* record);

// ---- post-login checks ("/postLoginAuthentication.htm") ---------------------------------------

// Sends a post-login check of the logged-in user: the session's facts (user and key ids, device,
// application, session, UTC time, version), the use case and the reason, then every member of
// the payload (a JSON object text; it may carry sealed passwords and is never logged). The reply
// continues the operation of the api (49 notification answer, 75 password update, 78
// device-authentication management, 86 biometric opt-in/out, 101 authenticate and sign) in the
// mode. Any thread. 0 when queued, else 48, 131, 26, or the queue's error with *out_operation 77.
int intern_handle_postlogin_request(core_ctx_t* ctx, const char* use_case, const char* reason,
                                    const char* payload_json, int api, int op_mode, uint16_t* out_operation);

// Loop thread: the queued sender of a check (record: core_task_record_t, freed here), and the
// check's reply and clean-up handlers (record: the core_queued_request_t).
int postlogin_requestor(core_ctx_t* ctx, void* record);
int handle_postlogin_authentication_resp_cb(vunt_channel_t* channel, void* record);
int handle_postlogin_authentication_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// Device-authentication management after a successful check (mode, attempts left). 0, 48, 61 or
// the error of the request it sends.
int intern_process_manage_lda_auth_request(core_ctx_t* ctx, int op_mode, int attempts_left);

// ---- step-up authenticator choice and verdict ---------------------------------------------------

// Queued step: chooses the step-up authenticator and raises its challenge, or starts the
// gateway's password-presence check. record: a core_task_record_t (calloc'ed, freed here) with
// parameter = the auth level, text = a named authenticator (or NULL), op_mode = the flow's mode
// (3 notification answer, 5 and 15 device-authentication management, 6 and 7 biometric opt-in
// and opt-out, 12 authenticate and sign).
int intern_handle_notf_stepup_auth(core_ctx_t* ctx, void* record);

// Judges the user's answer to a step-up challenge of a notification answer (mode 3) or of an
// authenticate-and-sign request (mode 12): the password (lda_type 4, secret), a local
// authenticator's status (1, 2, 9) or the pattern (3, secret). Always 0; the verdict goes on
// through the operation.
int core_authorize_notification_response(core_ctx_t* ctx, const char* secret, int status, int lda_type, int op_mode);

// Continues an identity-verification biometric opt-in (6) or opt-out (7) after its step-up.
int interHandleStepUpAuthResponseForUpdateIDVBiometric(core_ctx_t* ctx, int op_mode, int lda_type, const char* secret,
                                                       int status);

// ---- continuations into the notification, signing and identity-verification services -----------------

// The notification answer after its step-up (record: core_task_record_t with the error word and,
// where set, a status object; freed here).
int update_notification_post_stepup_auth(core_ctx_t* ctx, void* record);
// The signing of an authenticate-and-sign request after its step-up (record: core_task_record_t,
// freed here).
int intern_handle_signing_request(core_ctx_t* ctx, void* record);
// The selfie-template check of the server biometric. 0 when it started; else the error with
// *out_operation.
int intern_check_user_bio_template(core_ctx_t* ctx, int api, int op_mode, const char* subject, int retries,
                                   int* out_operation);

// The challenge and result entries of the callback table: each turns one core call into one call
// of the application's QORACallbacksEx with copies of everything the core passed (texts become
// strings, NULL becomes empty; lists become vectors; the result-and-challenge object becomes a
// QORAChallengeResponse_s; the error word becomes a QORAError_s), or answers the core itself.
//
// Every entry drops its call when the host context has no attached QORAEx object (older path,
// or an object already destroyed) and answers the core with the constant of its row; nothing the
// application throws gets past an entry.
#pragma once

#include "core/context/core_callbacks.h"
#include "sdk/qora_records.h"

#include <string>
#include <vector>

// ---- converters -----------------------------------------------------------------------------------

// Applies the core object (or nothing, without one) to a record that starts from its defaults.
void convertCoreChlngToQoraChlng(const core_challenge_response_t* core, QORAChallengeResponse_s& out);
// Empties out, then one pair per entry of the NULL-terminated list.
void convertCoreChlngInfoToQoraChlngInfo(core_chlng_info_list_t list, std::vector<QORAChallengeInfo_s>& out);
// Empties out, then one string per text of the NULL-terminated list.
void convertStringArrayToVector(core_text_list_t list, std::vector<std::string>& out);
// {100, "Success"} replaced by the core's status where it passes one.
QORARequestStatus_s convertCoreRequestStatus(const core_request_status_t* status);

// ---- entries that call the application ------------------------------------------------------------

int fn_init_failure_cb(void* host, int error);
int fn_initialize_completed_cb(void* host, core_challenge_response_t* response);
int fn_get_user_cb(void* host, core_text_list_t stored_users, const char* last_logged_in_user,
                   core_challenge_response_t* response, int error);
int fn_get_activation_code_cb(void* host, const char* user_id, const char* prompt, int attempts_left,
                              core_challenge_response_t* response, int error);
int fn_get_password_cb(void* host, const char* user_id, e_core_challenge_op_t op_mode, int attempts_left,
                       core_challenge_response_t* response, int error);
int fn_get_device_name_cb(void* host, const char* user_id, const char* proposed_name,
                          core_challenge_response_t* response, int error);
int fn_activate_user_options_cb(void* host, const char* user_id, core_text_list_t option_names,
                                core_chlng_info_list_t option_details);
int fn_activate_new_device_options_cb(void* host, const char* user_id, core_text_list_t option_names,
                                      core_chlng_info_list_t option_details);
int fn_user_loggedin_cb(void* host, const char* user_id, core_challenge_response_t* response, int error);
int fn_user_logged_off_cb(void* host, core_challenge_response_t* response, int error);
int fn_totp_registration_status_cb(void* host, int error);
void fn_totp_generated_cb(void* host, const char* user_id, const char* code, int seconds_left, int error);
int fn_get_totp_password_cb(void* host, const char* user_id, e_core_challenge_op_t op_mode, int attempts_left,
                            core_challenge_response_t* response, int error);
int fn_creds_available_for_updation_cb(void* host, const char* user_id, core_text_list_t cred_names, int error);
void fn_get_login_id_cb(void* host);
void fn_select_secret_question_answer_cb(void* host, const char* user_id, e_core_challenge_op_t op_mode,
                                         core_prompt_list_t groups, int count_to_answer,
                                         core_challenge_response_t* response, int error);
void fn_get_secret_answer_cb(void* host, const char* user_id, e_core_challenge_op_t op_mode, int attempts_left,
                             chlng_resp_t_* pair, core_challenge_response_t* response, int error);
void fn_handle_custom_challenge_cb(void* host, const char* user_id, const char* challenge_json,
                                   core_challenge_response_t* response, int error);
void fn_get_users_biometrics_cb(void* host, const char* user_id, int attempts_left, e_core_challenge_op_t op_mode,
                                core_challenge_response_t* response, int error);
int fn_update_creds_response_cb(void* host, const char* user_id, const char* cred_type,
                                core_request_status_t* status, int error);
void fn_login_id_update_status_cb(void* host, const char* login_id, core_request_status_t* status, int error);
void fn_forgot_login_id_status_cb(void* host, core_request_status_t* status, int error);
void fn_jwt_refreshed_token_received_cb(void* host, const char* token_json, core_request_status_t* status,
                                        int error);
int fn_on_user_enrollment_response_cb(void* host, const char* response_text, core_request_status_t* status,
                                      int error);
int fn_on_reset_user_response_cb(void* host, const char* response_text, core_request_status_t* status, int error);
void fn_on_sign_data_response_cb(void* host, const char* text1, const char* text2, const char* text3,
                                 const char* text4, core_request_status_t* status, int error);
int fn_get_email_access_code_cb(void* host, const char* user_id, const char* prompt, int attempts_left,
                                core_challenge_response_t* response, int error);
int fn_get_sms_access_code_cb(void* host, const char* user_id, const char* prompt, int attempts_left,
                              e_core_challenge_op_t op_mode, core_challenge_response_t* response, int error);

// ---- entries that answer the core themselves --------------------------------------------------------

// A new list of one name, "Password" (this host has no local authenticators), count 1. 0.
int fn_check_lda_capabilities_cb(void* host, core_text_list_t candidates, char*** out_supported, int* out_count,
                                 e_core_chlng_auth_type auth_type, e_lda_policy_t policy);
// The object's time-based-code context is cleared / destroyed. 0.
int fn_clear_totp_ctx_cb(void* host);
int fn_destroy_totp_ctx_cb(void* host);
// Looks the error up and tells nobody (this host offers no device-authentication management).
int fn_device_auth_management_status_ex_cb(void* host, const char* user_id, e_core_lda_op_mode_t lda_op_mode,
                                           e_core_lda_type_t lda_type, core_request_status_t* status, int error);
void fn_on_get_user_consent_for_simbinding_cb(void* host, e_core_challenge_op_t op_mode,
                                              core_challenge_response_t* response, int error);

// Entries this host fills but has nothing to do for (no biometrics, no SIM binding, no session
// notices on this client). Each returns 0 where the entry has a result.
int fn_init_progress_cb(void* host, e_core_init_progress_state_t state, const char* text1, const char* text2);
int fn_get_lda_auth_cb(void* host, const char* user_id, e_core_challenge_op_t op_mode, e_core_lda_type_t lda_type,
                       int attempts_left, core_chlng_info_list_t info, e_lda_policy_t policy,
                       e_core_lda_category_t category, core_challenge_response_t* response, int error);
int fn_get_totp_lda_auth_cb(void* host, const char* user_id, e_core_challenge_op_t op_mode,
                            e_core_lda_type_t lda_type, e_lda_policy_t policy, int value,
                            core_chlng_info_list_t info, int error);
int fn_get_user_consent_for_lda_cb(void* host, const char* user_id, e_core_challenge_op_t op_mode,
                                   e_core_lda_type_t lda_type, core_challenge_response_t* response, int error);
void fn_on_idv_bio_optin_optout_status_cb(void* host, const char* user_id, const char* text,
                                          e_core_challenge_op_t op_mode, core_request_status_t* status, int error);
void fn_on_update_idv_biometric_status_cb(void* host, const char* user_id, const char* text,
                                          e_core_challenge_op_t op_mode, core_request_status_t* status, int error);
void fn_on_authenticateuser_and_sign_data_response_cb(void* host, const char* user_id, int value, const char* text1,
                                                      const char* text2, const char* text3, e_core_auth_levels_t level,
                                                      core_stepup_authenticator_t authenticator,
                                                      core_request_status_t* status, int error);
void fn_on_authentication_options_available_cb(void* host, const char* user_id, core_text_list_t option_names,
                                               e_core_challenge_op_t op_mode, core_challenge_response_t* response,
                                               int error);
void fn_on_notify_session_notification_cb(void* host, const char* user_name, const char* message, int seconds_left,
                                          int can_extend, core_general_info_t* info);
void fn_on_session_extention_response_cb(void* host, const char* user_name, core_general_info_t* info,
                                         core_request_status_t* status, int error);
void fn_on_get_sim_info_from_user_for_simbinding_cb(void* host, e_core_challenge_op_t op_mode,
                                                    core_challenge_response_t* response, int error);
void fn_on_get_sim_details_for_simbinding_cb(void* host, e_core_challenge_op_t op_mode,
                                             core_challenge_response_t* response, int error);
void fn_on_initiate_simbinding_registration_cb(void* host, e_core_challenge_op_t op_mode, const char* text1,
                                               const char* text2, core_challenge_response_t* response, int error);
void fn_on_get_user_account_confirmation_for_simbinding_cb(void* host, e_core_challenge_op_t op_mode,
                                                           core_text_list_t accounts,
                                                           core_challenge_response_t* response, int error);
void fn_on_log_siem_event_cb(void* host, const char* text1, const char* text2, const char* text3,
                             core_request_status_t* status, int error);

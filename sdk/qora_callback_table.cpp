#include "sdk/qora_callback_table.h"

#include "sdk/host/device_fingerprint.h"
#include "sdk/host/host_services.h"
#include "sdk/host/host_values.h"
#include "sdk/host/store_callbacks.h"
#include "sdk/qora_challenge_bridge.h"
#include "sdk/qora_ex.h"
#include "sdk/qora_status_bridge.h"

#include <cstdlib>

core_callbacks_t* initializeCallbacks() {
  auto* t = static_cast<core_callbacks_t*>(std::calloc(1, sizeof(core_callbacks_t)));
  if (!t) return nullptr;
  t->pfnDeviceFPRequested = onDeviceFPRequested_cb;                      //  1
  t->pfnUpdateCoreContext = UpdateCoreContext;                           //  2
  t->pfnGetOwnPID = onGetOwnPID_cb;                                      //  3
  t->pfnGetRequestor = onGetRequestor_cb;                                //  4
  t->pfnVuntStatusUpdate = onVuntStatusUpdate_cb;                        //  5
  t->pfnGetCredentials = getCredentials_cb;                              //  6
  t->pfnGetDeviceToken = getDeviceToken_cb;                              //  7
  t->pfnVuntHttpResponse = on_Vunt_Http_Response_cb;                     //  8
  t->pfnSessionTimeout = onSessionTimeout_cb;                            //  9
  t->pfnSessionTerminated = fn_session_terminated_cb;                    // 10
  t->pfnPrintLogRequest = onPrintLogRequest;                             // 11
  t->pfnStoreCRData = onStoreCRData;                                     // 12
  t->pfnClearCRData = onClearCRData;                                     // 13
  t->pfnFetchCRData = onFetchCRData;                                     // 14
  t->pfnCheckIsCRDataAvailable = onCheckIsCRDataAvailable;               // 15
  t->pfnStorePrivateKey = onStorePrivateKey_cb_impl;                     // 16
  t->pfnFetchPrivateKey = onFetchPrivateKey_cb_impl;                     // 17
  t->pfnClearPrivateKey = onClearPrivateKey_cb_impl;                     // 18
  t->pfnFetchData = fn_fetch_data_cb_impl;                               // 19
  t->pfnStoreData = fn_store_data_cb_impl;                               // 20
  t->pfnClearData = fn_clear_data_cb_impl;                               // 21
  t->pfnCheckLdaCapabilities = fn_check_lda_capabilities_cb;             // 22
  t->pfnCredsAvailableForUpdation = fn_creds_available_for_updation_cb;  // 23
  t->pfnUpdateCredsResponse = fn_update_creds_response_cb;               // 24
  t->pfnGetTotpPassword = fn_get_totp_password_cb;                       // 25
  t->pfnTotpGenerated = fn_totp_generated_cb;                            // 26
  t->pfnTotpRegistrationStatus = fn_totp_registration_status_cb;         // 27
  t->pfnUserLoggedin = fn_user_loggedin_cb;                              // 28
  t->pfnUserLoggedOff = fn_user_logged_off_cb;                           // 29
  t->pfnActivateNewDeviceOptions = fn_activate_new_device_options_cb;    // 30
  t->pfnActivateUserOptions = fn_activate_user_options_cb;               // 31
  t->pfnGetDeviceName = fn_get_device_name_cb;                           // 32
  t->pfnGetLdaAuth = fn_get_lda_auth_cb;                                 // 33
  t->pfnGetWrapperSpecificValues = fn_get_wrapper_specific_values_cb;    // 34
  t->pfnGetTotpLdaAuth = fn_get_totp_lda_auth_cb;                        // 35
  t->pfnGetPassword = fn_get_password_cb;                                // 36
  t->pfnGetSecretAnswer = fn_get_secret_answer_cb;                       // 37
  t->pfnSelectSecretQuestionAnswer = fn_select_secret_question_answer_cb;  // 38
  t->pfnGetActivationCode = fn_get_activation_code_cb;                   // 39
  t->pfnGetUser = fn_get_user_cb;                                        // 40
  t->pfnInitProgress = fn_init_progress_cb;                              // 41
  t->pfnInitFailure = fn_init_failure_cb;                                // 42
  t->pfnInitializeCompleted = fn_initialize_completed_cb;                // 43
  t->pfnClearTotpCtx = fn_clear_totp_ctx_cb;                             // 44
  t->pfnDestroyTotpCtx = fn_destroy_totp_ctx_cb;                         // 45
  t->pfnLoginIdUpdateStatus = fn_login_id_update_status_cb;              // 46
  t->pfnGetLoginId = fn_get_login_id_cb;                                 // 47
  t->pfnForgotLoginIdStatus = fn_forgot_login_id_status_cb;              // 48
  t->pfnHandleCustomChallenge = fn_handle_custom_challenge_cb;           // 49
  t->pfnGetPlatform = fn_get_platform_cb;                                // 50
  t->pfnGetUsersBiometrics = fn_get_users_biometrics_cb;                 // 51
  t->pfnDeviceAuthManagementStatusEx = fn_device_auth_management_status_ex_cb;  // 52
  t->pfnJwtRefreshedTokenReceived = fn_jwt_refreshed_token_received_cb;  // 53
  // 54-60: identity-verification prompts and server-biometric results: not served.
  t->pfnIdvBioOptinOptoutStatus = fn_on_idv_bio_optin_optout_status_cb;  // 61
  t->pfnUpdateIdvBiometricStatus = fn_on_update_idv_biometric_status_cb; // 62
  // 63-66: identity-verification prompts, transaction-id failure, use-case answer: not served.
  t->pfnUserEnrollmentResponse = fn_on_user_enrollment_response_cb;     // 67
  t->pfnResetUserResponse = fn_on_reset_user_response_cb;               // 68
  // 69-71: identity-verification answers and the transaction-id answer: not served.
  t->pfnGetUserConsentForLda = fn_get_user_consent_for_lda_cb;          // 72
  // 73: the extended use-case answer: not served.
  t->pfnSignDataResponse = fn_on_sign_data_response_cb;                 // 74
  t->pfnAuthenticateuserAndSignDataResponse = fn_on_authenticateuser_and_sign_data_response_cb;  // 75
  t->pfnGetEmailAccessCode = fn_get_email_access_code_cb;               // 76
  t->pfnGetSmsAccessCode = fn_get_sms_access_code_cb;                   // 77
  // 78-81: digital identity, selfie registration, messenger and mobile access codes: not served.
  t->pfnAuthenticationOptionsAvailable = fn_on_authentication_options_available_cb;  // 82
  t->pfnSessionTimeOutNotification = fn_on_notify_session_notification_cb;          // 83
  t->pfnSessionExtentionResponse = fn_on_session_extention_response_cb;             // 84
  t->pfnGetUserConsentForSimbinding = fn_on_get_user_consent_for_simbinding_cb;     // 85
  t->pfnGetSimInfoFromUserForSimbinding = fn_on_get_sim_info_from_user_for_simbinding_cb;  // 86
  t->pfnGetSimDetailsForSimbinding = fn_on_get_sim_details_for_simbinding_cb;       // 87
  t->pfnInitiateSimbindingRegistration = fn_on_initiate_simbinding_registration_cb; // 88
  t->pfnGetUserAccountConfirmationForSimbinding = fn_on_get_user_account_confirmation_for_simbinding_cb;  // 89
  t->pfnLogSiemEvent = fn_on_log_siem_event_cb;                                     // 90
  return t;
}

core_callbacks_legacy_t* initializeOlderCallbacks() {
  auto* t = static_cast<core_callbacks_legacy_t*>(std::calloc(1, sizeof(core_callbacks_legacy_t)));
  if (!t) return nullptr;
  t->pfnVuntStatusUpdate = onVuntStatusUpdate_cb;            //  0
  t->pfnDeviceFPRequested = onDeviceFPRequested_cb;          //  1
  t->pfnGetCredentials = getCredentials_cb;                  //  2
  t->pfnGetDeviceToken = getDeviceToken_cb;                  //  3
  t->pfnVuntHttpResponse = on_Vunt_Http_Response_cb;         //  4
  t->pfnSessionTimeout = onSessionTimeout_cb;                //  5
  // 6: unused.
  t->pfnUpdateCoreContext = UpdateCoreContext;               //  7
  // 8: unused.
  t->pfnPrintLogRequest = onPrintLogRequest;                 //  9
  t->pfnStoreCRData = onStoreCRData;                         // 10
  t->pfnClearCRData = onClearCRData;                         // 11
  t->pfnFetchCRData = onFetchCRData;                         // 12
  t->pfnCheckIsCRDataAvailable = onCheckIsCRDataAvailable;   // 13
  t->pfnGetOwnPID = onGetOwnPID_cb;                          // 14
  t->pfnGetRequestor = onGetRequestor_cb;                    // 15
  t->pfnStorePrivateKey = onStorePrivateKey_cb_impl;         // 16
  t->pfnFetchPrivateKey = onFetchPrivateKey_cb_impl;         // 17
  t->pfnClearPrivateKey = onClearPrivateKey_cb_impl;         // 18
  t->pfnGetPlatform = fn_get_platform_cb;                    // 19
  // 20-23: the older form's challenge entries: not served (the older interface gets its
  // challenges with the status records).
  return t;
}

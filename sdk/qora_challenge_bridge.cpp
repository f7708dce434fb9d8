// Challenge and result entries: copies of the core's arguments, one call of the application.
#include "sdk/qora_challenge_bridge.h"

#include "base/errors/core_error.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/totp.h"
#include "core/context/not_available.h"
#include "sdk/host/host_context.h"
#include "sdk/qora_ex.h"
#include "sdk/qora_ex_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

const bridge_ctx_t* bridge_of(void* host) { return static_cast<const bridge_ctx_t*>(host); }

// Runs fn(callbacks) when the host context still has its QORAEx object; the conversions run
// inside too, so nothing (not even a failed allocation) unwinds into the core.
template <typename Fn>
void with_callbacks(void* host, const char* what, Fn&& fn) {
  HostCall call(host);
  QORACallbacksEx* callbacks = call.callbacks();
  if (!callbacks) return;
  qora_contain(what, [&] { fn(*callbacks); });
}

QORAChallengeResponse_s response_of(const core_challenge_response_t* core) {
  QORAChallengeResponse_s out;
  convertCoreChlngToQoraChlng(core, out);
  return out;
}

QORAError_s error_of(int error) { return QORAEx::GetErrorInfo(error); }

std::vector<std::string> strings_of(core_text_list_t list) {
  std::vector<std::string> out;
  convertStringArrayToVector(list, out);
  return out;
}

}  // namespace

// ---- converters -----------------------------------------------------------------------------------

void convertCoreChlngToQoraChlng(const core_challenge_response_t* core, QORAChallengeResponse_s& out) {
  if (!core) return;
  out.status.statusCode = core->status_code;
  if (core->status_message) out.status.statusMessage = core->status_message;
  if (core->chlng_info) convertCoreChlngInfoToQoraChlngInfo(core->chlng_info, out.challengeInfo);
  if (core->session_id) {
    out.sessionType = core->session_type;
    out.sessionID = core->session_id;
  }
  out.responseValue = core->payload_number_b;
  out.responseFlagA = core->payload_flag != 0;
  out.responseFlagB = core->payload_number_c != 0;
  out.isADUser = core->is_ad_user != 0;
  if (core->payload_text_4) out.responseTextA = core->payload_text_4;
  if (core->payload_text_2) out.responseTextB = core->payload_text_2;
  if (core->payload_text_3) out.responseTextC = core->payload_text_3;
  if (core->workflow_name) out.workflowName = core->workflow_name;
  if (core->login_ids) {
    for (char** id = core->login_ids; *id; ++id) out.loginIDs.emplace_back(*id);
  }
  if (core->primary_user_Id) out.primaryUserID = core->primary_user_Id;
  if (core->primary_group_name) {
    out.primaryGroupName = core->primary_group_name;
    if (core->secondary_group_names) {
      for (char** name = core->secondary_group_names; *name; ++name) out.secondaryGroupNames.emplace_back(*name);
    }
  }
}

void convertCoreChlngInfoToQoraChlngInfo(core_chlng_info_list_t list, std::vector<QORAChallengeInfo_s>& out) {
  out.clear();
  if (!list) return;
  for (core_chlng_info_list_t entry = list; *entry; ++entry) {
    QORAChallengeInfo_s info;
    info.key = qora_text((*entry)->key);
    info.value = qora_text((*entry)->value);
    out.push_back(std::move(info));
  }
}

void convertStringArrayToVector(core_text_list_t list, std::vector<std::string>& out) {
  out.clear();
  if (!list) return;
  for (core_text_list_t text = list; *text; ++text) out.emplace_back(*text);
}

QORARequestStatus_s convertCoreRequestStatus(const core_request_status_t* status) {
  QORARequestStatus_s out;
  if (!status) return out;
  out.statusCode = status->status_code;
  if (status->message) out.statusMessage = status->message;
  return out;
}

// ---- entries that call the application ------------------------------------------------------------

int fn_init_failure_cb(void* host, int error) {
  with_callbacks(host, "onInitializeError", [&](QORACallbacksEx& cb) { cb.onInitializeError(error_of(error)); });
  return 0;
}

int fn_initialize_completed_cb(void* host, core_challenge_response_t* response) {
  with_callbacks(host, "onInitialized", [&](QORACallbacksEx& cb) { cb.onInitialized(response_of(response)); });
  return 0;
}

int fn_get_user_cb(void* host, core_text_list_t stored_users, const char* last_logged_in_user,
                   core_challenge_response_t* response, int error) {
  with_callbacks(host, "getUser", [&](QORACallbacksEx& cb) {
    cb.getUser(strings_of(stored_users), qora_text(last_logged_in_user), response_of(response), error_of(error));
  });
  return 0;
}

int fn_get_activation_code_cb(void* host, const char* user_id, const char* prompt, int attempts_left,
                              core_challenge_response_t* response, int error) {
  with_callbacks(host, "getActivationCode", [&](QORACallbacksEx& cb) {
    cb.getActivationCode(qora_text(user_id), qora_text(prompt), attempts_left, response_of(response),
                         error_of(error));
  });
  return 0;
}

int fn_get_password_cb(void* host, const char* user_id, e_core_challenge_op_t op_mode, int attempts_left,
                       core_challenge_response_t* response, int error) {
  with_callbacks(host, "getPassword", [&](QORACallbacksEx& cb) {
    cb.getPassword(qora_text(user_id), op_mode, attempts_left, response_of(response), error_of(error));
  });
  return 0;
}

int fn_get_device_name_cb(void* host, const char* user_id, const char* proposed_name,
                          core_challenge_response_t* response, int error) {
  with_callbacks(host, "getDeviceName", [&](QORACallbacksEx& cb) {
    cb.getDeviceName(qora_text(user_id), qora_text(proposed_name), response_of(response), error_of(error));
  });
  return 0;
}

int fn_activate_user_options_cb(void* host, const char* user_id, core_text_list_t option_names,
                                core_chlng_info_list_t option_details) {
  with_callbacks(host, "activateUserOptions", [&](QORACallbacksEx& cb) {
    std::vector<QORAChallengeInfo_s> details;
    convertCoreChlngInfoToQoraChlngInfo(option_details, details);
    cb.activateUserOptions(qora_text(user_id), strings_of(option_names), details);
  });
  return 0;
}

int fn_activate_new_device_options_cb(void* host, const char* user_id, core_text_list_t option_names,
                                      core_chlng_info_list_t option_details) {
  with_callbacks(host, "activateNewDeviceOptions", [&](QORACallbacksEx& cb) {
    std::vector<QORAChallengeInfo_s> details;
    convertCoreChlngInfoToQoraChlngInfo(option_details, details);
    cb.activateNewDeviceOptions(qora_text(user_id), strings_of(option_names), details);
  });
  return 0;
}

int fn_user_loggedin_cb(void* host, const char* user_id, core_challenge_response_t* response, int error) {
  with_callbacks(host, "onUserLoggedIn", [&](QORACallbacksEx& cb) {
    cb.onUserLoggedIn(qora_text(user_id), response_of(response), error_of(error));
  });
  return 0;
}

int fn_user_logged_off_cb(void* host, core_challenge_response_t* response, int error) {
  with_callbacks(host, "onUserLoggedOff",
                 [&](QORACallbacksEx& cb) { cb.onUserLoggedOff(response_of(response), error_of(error)); });
  return 0;
}

int fn_totp_registration_status_cb(void* host, int error) {
  with_callbacks(host, "onTOTPRegistrationStatus",
                 [&](QORACallbacksEx& cb) { cb.onTOTPRegistrationStatus(error_of(error)); });
  return 0;
}

void fn_totp_generated_cb(void* host, const char* user_id, const char* code, int seconds_left, int error) {
  with_callbacks(host, "onTOTPGenerated", [&](QORACallbacksEx& cb) {
    cb.onTOTPGenerated(qora_text(user_id), qora_text(code), seconds_left, error_of(error));
  });
}

int fn_get_totp_password_cb(void* host, const char* user_id, e_core_challenge_op_t op_mode, int attempts_left,
                            core_challenge_response_t* response, int error) {
  with_callbacks(host, "getTOTPPassword", [&](QORACallbacksEx& cb) {
    cb.getTOTPPassword(qora_text(user_id), op_mode, attempts_left, response_of(response), error_of(error));
  });
  return 0;
}

int fn_creds_available_for_updation_cb(void* host, const char* user_id, core_text_list_t cred_names, int /*error*/) {
  with_callbacks(host, "credsAvailableForUpdate",
                 [&](QORACallbacksEx& cb) { cb.credsAvailableForUpdate(qora_text(user_id), strings_of(cred_names)); });
  return 0;
}

void fn_get_login_id_cb(void* host) {
  with_callbacks(host, "onGetLoginID", [&](QORACallbacksEx& cb) { cb.onGetLoginID(); });
}

void fn_select_secret_question_answer_cb(void* host, const char* user_id, e_core_challenge_op_t op_mode,
                                         core_prompt_list_t groups, int count_to_answer,
                                         core_challenge_response_t* response, int error) {
  with_callbacks(host, "selectSecretQuestionAnswer", [&](QORACallbacksEx& cb) {
    std::vector<std::vector<std::string>> question_groups;
    if (groups) {
      for (core_prompt_list_t group = groups; *group; ++group) {
        // A group without questions adds nothing: the later groups move up.
        if (!(*group)[0]) continue;
        question_groups.push_back(strings_of(*group));
      }
    }
    cb.selectSecretQuestionAnswer(qora_text(user_id), op_mode, question_groups, count_to_answer,
                                  response_of(response), error_of(error));
  });
}

void fn_get_secret_answer_cb(void* host, const char* user_id, e_core_challenge_op_t op_mode, int attempts_left,
                             chlng_resp_t_* pair, core_challenge_response_t* response, int error) {
  with_callbacks(host, "getSecretAnswer", [&](QORACallbacksEx& cb) {
    QORAChlngResp_s question;
    if (pair) {
      question.challenge = qora_text(pair->challenge);
      question.response = qora_text(pair->response);
    }
    cb.getSecretAnswer(qora_text(user_id), op_mode, attempts_left, question, response_of(response),
                       error_of(error));
  });
}

void fn_handle_custom_challenge_cb(void* host, const char* user_id, const char* challenge_json,
                                   core_challenge_response_t* response, int error) {
  with_callbacks(host, "onHandleCustomChallenge", [&](QORACallbacksEx& cb) {
    QORARequestStatus_s status;
    if (response) {
      status.statusCode = response->status_code;
      if (response->status_message) status.statusMessage = response->status_message;
    }
    cb.onHandleCustomChallenge(qora_text(user_id), qora_text(challenge_json), status, error_of(error));
  });
}

void fn_get_users_biometrics_cb(void* host, const char* user_id, int attempts_left, e_core_challenge_op_t op_mode,
                                core_challenge_response_t* response, int error) {
  // The core passes attempts before the mode; the interface takes the mode first.
  with_callbacks(host, "getUserBiometric", [&](QORACallbacksEx& cb) {
    cb.getUserBiometric(qora_text(user_id), op_mode, attempts_left, response_of(response), error_of(error));
  });
}

int fn_update_creds_response_cb(void* host, const char* user_id, const char* cred_type,
                                core_request_status_t* status, int error) {
  with_callbacks(host, "UpdateCredentialResponse", [&](QORACallbacksEx& cb) {
    cb.UpdateCredentialResponse(qora_text(user_id), qora_text(cred_type), convertCoreRequestStatus(status),
                                error_of(error));
  });
  return 0;
}

void fn_login_id_update_status_cb(void* host, const char* /*login_id*/, core_request_status_t* status, int error) {
  with_callbacks(host, "onLoginIdUpdateStatus", [&](QORACallbacksEx& cb) {
    cb.onLoginIdUpdateStatus(convertCoreRequestStatus(status), error_of(error));
  });
}

void fn_forgot_login_id_status_cb(void* host, core_request_status_t* status, int error) {
  with_callbacks(host, "onForgotLoginIdStatus", [&](QORACallbacksEx& cb) {
    cb.onForgotLoginIdStatus(convertCoreRequestStatus(status), error_of(error));
  });
}

void fn_jwt_refreshed_token_received_cb(void* host, const char* token_json, core_request_status_t* status,
                                        int error) {
  with_callbacks(host, "onNewJWTTokenReceived", [&](QORACallbacksEx& cb) {
    cb.onNewJWTTokenReceived(qora_text(token_json), convertCoreRequestStatus(status), error_of(error));
  });
}

int fn_on_user_enrollment_response_cb(void* host, const char* response_text, core_request_status_t* status,
                                      int error) {
  with_callbacks(host, "onUserEnrollmentResponseReceived", [&](QORACallbacksEx& cb) {
    cb.onUserEnrollmentResponseReceived(qora_text(response_text), convertCoreRequestStatus(status), error_of(error));
  });
  return 0;
}

int fn_on_reset_user_response_cb(void* host, const char* response_text, core_request_status_t* status, int error) {
  with_callbacks(host, "onResetUserResponseReceived", [&](QORACallbacksEx& cb) {
    cb.onResetUserResponseReceived(qora_text(response_text), convertCoreRequestStatus(status), error_of(error));
  });
  return 0;
}

void fn_on_sign_data_response_cb(void* host, const char* text1, const char* text2, const char* text3,
                                 const char* text4, core_request_status_t* status, int error) {
  with_callbacks(host, "onSignDataResponse", [&](QORACallbacksEx& cb) {
    cb.onSignDataResponse(qora_text(text1), qora_text(text2), qora_text(text3), qora_text(text4),
                          convertCoreRequestStatus(status), error_of(error));
  });
}

int fn_get_email_access_code_cb(void* host, const char* user_id, const char* prompt, int attempts_left,
                                core_challenge_response_t* response, int error) {
  with_callbacks(host, "getEmailAccessCode", [&](QORACallbacksEx& cb) {
    cb.getEmailAccessCode(qora_text(user_id), qora_text(prompt), attempts_left, response_of(response),
                          error_of(error));
  });
  return 0;
}

int fn_get_sms_access_code_cb(void* host, const char* user_id, const char* prompt, int attempts_left,
                              e_core_challenge_op_t /*op_mode*/, core_challenge_response_t* response, int error) {
  with_callbacks(host, "getSMSAccessCode", [&](QORACallbacksEx& cb) {
    cb.getSMSAccessCode(qora_text(user_id), qora_text(prompt), attempts_left, response_of(response),
                        error_of(error));
  });
  return 0;
}

// ---- entries that answer the core themselves --------------------------------------------------------

int fn_check_lda_capabilities_cb(void* /*host*/, core_text_list_t /*candidates*/, char*** out_supported,
                                 int* out_count, e_core_chlng_auth_type /*auth_type*/, e_lda_policy_t /*policy*/) {
  // No local authenticator on this host: the password is the only way in.
  if (!out_supported || !out_count) return 0;
  char** list = static_cast<char**>(std::calloc(2, sizeof(char*)));
  char* name = static_cast<char*>(std::malloc(sizeof("Password")));
  if (!list || !name) {
    std::free(list);
    std::free(name);
    return 0;
  }
  std::memcpy(name, "Password", sizeof("Password"));
  list[0] = name;
  *out_supported = list;
  *out_count = 1;
  return 0;
}

int fn_clear_totp_ctx_cb(void* host) {
  core_ctx_t* core = nullptr;
  totp_ctx_t* totp = nullptr;
  QORAExAccess::contexts(bridge_of(host), &core, &totp);
  ClearTOTPContext(core, totp);
  return 0;
}

int fn_destroy_totp_ctx_cb(void* host) {
  totp_ctx_t* totp = QORAExAccess::takeTotpContext(bridge_of(host));
  qora_release_totp_context(&totp);
  return 0;
}

int fn_device_auth_management_status_ex_cb(void* /*host*/, const char* /*user_id*/, e_core_lda_op_mode_t /*lda_op_mode*/,
                                           e_core_lda_type_t /*lda_type*/, core_request_status_t* /*status*/,
                                           int error) {
  char* message = nullptr;
  core_error_record_t record{0, 0};
  coreGetErrorInfoEx(error, &record, &message);
  std::free(message);
  return record.errorCode;
}

void fn_on_get_user_consent_for_simbinding_cb(void* host, e_core_challenge_op_t /*op_mode*/,
                                              core_challenge_response_t* /*response*/, int error) {
  // SIM binding is a mobile-platform flow; the application is not asked.
  HostCall call(host);
  if (call.object()) (void)error_of(error);
}

int fn_init_progress_cb(void*, e_core_init_progress_state_t, const char*, const char*) { return 0; }

int fn_get_lda_auth_cb(void*, const char*, e_core_challenge_op_t, e_core_lda_type_t, int, core_chlng_info_list_t,
                       e_lda_policy_t, e_core_lda_category_t, core_challenge_response_t*, int) {
  return 0;
}

int fn_get_totp_lda_auth_cb(void*, const char*, e_core_challenge_op_t, e_core_lda_type_t, e_lda_policy_t, int,
                            core_chlng_info_list_t, int) {
  return 0;
}

int fn_get_user_consent_for_lda_cb(void*, const char*, e_core_challenge_op_t, e_core_lda_type_t,
                                   core_challenge_response_t*, int) {
  return 0;
}

void fn_on_idv_bio_optin_optout_status_cb(void*, const char*, const char*, e_core_challenge_op_t,
                                          core_request_status_t*, int) {}

void fn_on_update_idv_biometric_status_cb(void*, const char*, const char*, e_core_challenge_op_t,
                                          core_request_status_t*, int) {}

void fn_on_authenticateuser_and_sign_data_response_cb(void*, const char*, int, const char*, const char*, const char*,
                                                      e_core_auth_levels_t, core_stepup_authenticator_t,
                                                      core_request_status_t*, int) {}

void fn_on_authentication_options_available_cb(void*, const char*, core_text_list_t, e_core_challenge_op_t,
                                               core_challenge_response_t*, int) {}

void fn_on_notify_session_notification_cb(void*, const char*, const char*, int, int, core_general_info_t*) {}

void fn_on_session_extention_response_cb(void*, const char*, core_general_info_t*, core_request_status_t*, int) {}

void fn_on_get_sim_info_from_user_for_simbinding_cb(void*, e_core_challenge_op_t, core_challenge_response_t*, int) {}

void fn_on_get_sim_details_for_simbinding_cb(void*, e_core_challenge_op_t, core_challenge_response_t*, int) {}

void fn_on_initiate_simbinding_registration_cb(void*, e_core_challenge_op_t, const char*, const char*,
                                               core_challenge_response_t*, int) {}

void fn_on_get_user_account_confirmation_for_simbinding_cb(void*, e_core_challenge_op_t, core_text_list_t,
                                                           core_challenge_response_t*, int) {}

void fn_on_log_siem_event_cb(void*, const char*, const char*, const char*, core_request_status_t*, int) {}

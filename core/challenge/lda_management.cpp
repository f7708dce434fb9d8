// Enabling and disabling the device's authenticators after login: the request, the step-up
// that must come first, the password answer of that step-up counted against its attempts, the
// finishing step after the authenticator's prompt; the list of the device's authenticators, the
// pattern change, and the re-store of the authenticator records after the login secret changed.
//
// The pattern itself is never stored: the "Pattern" record holds the login secret sealed under a
// key derived from the pattern, and after a change of the login secret that record is dropped
// and the pattern disabled until the user draws it again.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/device_auth.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/local_device_auth.h"
#include "core/challenge/totp.h"
#include "core/challenge/engine_state.h"
#include "core/challenge/postlogin_calls.h"
#include "core/context/core_context.h"
#include "core/context/pause_resume.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "base/crypto/storage_keys.h"
#include "base/errors/core_error.h"
#include "base/errors/error_state.h"
#include "base/pellar/core_log.h"

namespace {

enum { kApiDetails = CORE_API_GET_DEVICE_AUTH_DETAILS, kApiManage = CORE_API_MANAGE_DEVICE_AUTH_MODES,
       kApiPattern = CORE_API_UPDATE_PATTERN };
enum { kOpStepUp = 129, kOpAuthorize = 130, kOpQueue = 77 };
enum { kSelectorWithAuthenticator = 5, kSelectorWithPassword = 15 };

int word(int api, int operation, int error) { return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error); }

// What the management reads of the context, copied under its lock.
struct mgmt_view_t {
  int state = 0;
  int auth_type = 0;
  int authenticated_with = 0;
  int toggle = 0;
  int mgmt_type = 0;
  int mgmt_op_mode = CORE_LDA_OP_IDLE;
  int attempts_left = 0;
  int attempts_default = 0;
  int auto_registration = 0;
  bool has_details = false;
  bool has_secret = false;
  std::string secret;  // encrypted_pass_response (protected)
  ~mgmt_view_t() {
    if (!secret.empty()) OPENSSL_cleanse(&secret[0], secret.size());
  }
};

void take_view(core_ctx_t* ctx, mgmt_view_t* v) {
  core_ctx_lock_t guard(ctx);
  v->state = ctx->core_state;
  v->auth_type = ctx->chlng_auth_type;
  v->authenticated_with = ctx->authenticated_with_type;
  v->toggle = ctx->engine->lda_toggle_state;
  v->mgmt_type = ctx->engine->lda_mgmt_type;
  v->mgmt_op_mode = ctx->engine->lda_mgmt_op_mode;
  v->attempts_left = ctx->engine->lda_mgmt_attempts_left;
  v->attempts_default = ctx->engine->lda_mgmt_attempts_default;
  v->auto_registration = ctx->engine->lda_auto_registration;
  v->has_details = core_device_auth_details(ctx) != nullptr;
  if (ctx->encrypted_pass_response) {
    v->secret = ctx->encrypted_pass_response;
    v->has_secret = !v->secret.empty();
  }
}

// The enabled flag of the kind's entry: 1, 0, or -1 when the list has no entry of that kind.
int enabled_flag(core_ctx_t* ctx, int kind) {
  core_ctx_lock_t guard(ctx);
  const core_device_auth_detail_t* list = core_device_auth_details(ctx);
  for (size_t i = 0; list && list[i].kind != 0; ++i) {
    if (list[i].kind == kind) return list[i].registered == 1 ? 1 : 0;
  }
  return -1;
}

void set_authenticated_with(core_ctx_t* ctx, int kind) {
  core_ctx_lock_t guard(ctx);
  ctx->authenticated_with_type = kind;
}

// Clears the record of an authenticator kind (1 to 3).
void clear_record(core_ctx_t* ctx, const char* name) {
  char* unused = nullptr;
  FetchOrGenerateToken(ctx, &unused, CORE_TOKEN_CLEAR, name, nullptr, nullptr);
}

void queue_logoff(core_ctx_t* ctx) {
  if (queue_req_onto_vunt_channel(&intern_do_logoff_async, ctx, nullptr) != 0) {
    core_log(CORE_LOG_WARN, "log-off could not be queued");
  }
}

// Rebuilds the context's list of the device's authenticators.
int rebuild_details(core_ctx_t* ctx) {
  {
    core_ctx_lock_t guard(ctx);
    core_set_device_auth_details(ctx, nullptr);
  }
  core_device_auth_detail_t* list = nullptr;
  const int rc = internGetSupportedDeviceAuthDetails(ctx, &list, nullptr, nullptr, 1);
  if (rc != 0) {
    std::free(list);
    return rc;
  }
  core_ctx_lock_t guard(ctx);
  core_set_device_auth_details(ctx, list);
  return 0;
}

bool same_protected_text(const std::string& a, const char* b) {
  return b && a.size() == std::strlen(b) && CRYPTO_memcmp(a.data(), b, a.size()) == 0;
}

}  // namespace

// ---- enabling and disabling -------------------------------------------------------------------------------

int ManageDeviceAuthenticationModes(core_ctx_t* ctx, int op_mode, int lda_type) {
  core_log(CORE_LOG_REQRESP,
           "ManageDeviceAuthenticationModes api(%d) invoked with following parameters - core context - %p, mode - %d, "
           "type - %d",
           kApiManage, static_cast<void*>(ctx), op_mode, lda_type);
  if (!ctx) return word(kApiManage, 0, LDA_ERR_NO_CONTEXT);
  mgmt_view_t v;
  take_view(ctx, &v);
  if (v.state != CORE_CTX_STATE_SECONDARY) return word(kApiManage, 0, LDA_ERR_NOT_LOGGED_IN);
  if (v.auth_type != CORE_CHLNG_AUTH_PASSWORDLESS && v.auth_type != CORE_CHLNG_AUTH_MANUAL_LDA) {
    return word(kApiManage, 0, LDA_ERR_NOT_MANAGEABLE);
  }
  if (!v.has_details) return word(kApiManage, 0, LDA_ERR_NONE_ON_DEVICE);
  if (v.toggle == 1) return word(kApiManage, 0, LDA_ERR_LOCKED);
  if (v.toggle == 2) return word(kApiManage, 0, LDA_ERR_TOGGLING_FORBIDDEN);
  if (op_mode != CORE_LDA_OP_ENABLE && op_mode != CORE_LDA_OP_DISABLE) return word(kApiManage, 0, LDA_ERR_ARGS);
  core_challenge_t* saved = nullptr;
  core_get_saved_auth_chlng(ctx, &saved);
  const bool has_saved = saved != nullptr;
  core_free_single_challenge(&saved);
  if (!has_saved) return word(kApiManage, 0, LDA_ERR_NOT_AVAILABLE);
  const int flag = enabled_flag(ctx, lda_type);
  if (flag < 0) return word(kApiManage, 0, LDA_ERR_NOT_SUPPORTED);
  if ((op_mode == CORE_LDA_OP_ENABLE) == (flag == 1)) return word(kApiManage, 0, LDA_ERR_SAME_STATE);
  {
    core_ctx_lock_t guard(ctx);
    ctx->engine->lda_mgmt_type = lda_type;
    ctx->engine->lda_mgmt_op_mode = op_mode;
    if (op_mode == CORE_LDA_OP_ENABLE) ctx->engine->lda_consent = -1;
  }
  const int rc = queue_req_onto_vunt_channel(&HandleAuthChallengeForManageLDAAuth, ctx, nullptr);
  return word(kApiManage, rc == 0 ? 0 : kOpQueue, rc);
}

int HandleAuthChallengeForManageLDAAuth(core_ctx_t* ctx, void* record) {
  (void)record;
  if (!ctx) return LDA_ERR_NO_CONTEXT;
  mgmt_view_t v;
  take_view(ctx, &v);
  int result = 0;
  const bool passwordless = v.auth_type == CORE_CHLNG_AUTH_PASSWORDLESS;
  if (passwordless || v.mgmt_op_mode == CORE_LDA_OP_ENABLE) {
    const bool server_bio = passwordless && v.authenticated_with == CORE_LDA_IDV_SERVER_BIOMETRIC;
    const int selector =
        v.authenticated_with == CORE_LDA_PASSWORD ? kSelectorWithPassword : kSelectorWithAuthenticator;
    result = core_postlogin_queue_management_stepup(ctx, kApiManage, server_bio ? "IDVServerBiometric" : nullptr,
                                                    CORE_AUTH_LEVEL_1, selector);
    if (result == 0) return 0;
  } else {
    core_log(CORE_LOG_DEBUG, "LDA mgmt - proceeding to disable lda - %d", v.mgmt_type);
    set_authenticated_with(ctx, CORE_LDA_PASSWORD);
    const char* name = lda_record_name(v.mgmt_type);
    if (name) clear_record(ctx, name);
    lda_set_enabled(ctx, v.mgmt_type, 0);
  }
  lda_report_management(ctx, v.mgmt_op_mode, v.mgmt_type, nullptr, word(kApiManage, kOpStepUp, result));
  return result;
}

int internHandleAuthResponseForManageLDAAuth(core_ctx_t* ctx, const char* password) {
  if (!ctx) return word(kApiManage, kOpStepUp, LDA_ERR_NO_CONTEXT);
  mgmt_view_t v;
  take_view(ctx, &v);
  if (v.state != CORE_CTX_STATE_SECONDARY || v.auth_type != CORE_CHLNG_AUTH_MANUAL_LDA || v.mgmt_type == 0) return 0;
  if (!password) return word(kApiManage, kOpStepUp, LDA_ERR_ARGS);
  if (!v.has_secret) return word(kApiManage, kOpStepUp, LDA_ERR_NO_SECRET);
  char* given = nullptr;
  int error = intern_encrypt_secret_data(password, &given);
  if (error != 0) {
    core_free_secret(&given);
    return word(kApiManage, kOpStepUp, error);
  }
  // The protection is deterministic: equal passwords give equal texts.
  const bool failed = !same_protected_text(v.secret, given);
  core_free_secret(&given);
  int attempts = 0;
  core_store_ref_t ref = core_ctx_store_ref(ctx);
  {
    core_ctx_lock_t guard(ctx);
    if (failed) {
      core_log(CORE_LOG_DEBUG, "LDA mgmt auth failure");
      if (ctx->engine->lda_mgmt_attempts_left > 0) --ctx->engine->lda_mgmt_attempts_left;
    } else {
      core_log(CORE_LOG_DEBUG, "LDA mgmt auth success");
      ctx->engine->lda_mgmt_attempts_left = ctx->engine->lda_mgmt_attempts_default;
    }
    attempts = ctx->engine->lda_mgmt_attempts_left;
  }
  const std::string name = core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr,
                                            ref.has_user ? ref.user.c_str() : nullptr,
                                            STORAGE_TAG_LDA_MGMT_ATTEMPTS_LEFT);
  UpdateTOTPAttempts(ref.store, ref.app_ctx, name.c_str(), attempts);
  auto* check = static_cast<lda_stepup_validation_t*>(std::calloc(1, sizeof(lda_stepup_validation_t)));
  if (!check) {
    error = CORE_ERR_NO_MEMORY;
  } else {
    check->failed = failed ? 1 : 0;
    error = queue_req_onto_vunt_channel(&internHandleStepupAuthValidationForManageLDAAuth, ctx, check);
    if (error != 0) std::free(check);
  }
  core_log(CORE_LOG_DEBUG, "Exiting from api - %d, layer - 1, operation - %d, error - %d", kApiManage, kOpStepUp,
           error);
  return word(kApiManage, kOpStepUp, error);
}

int internHandleStepupAuthValidationForManageLDAAuth(core_ctx_t* ctx, void* record) {
  auto* check = static_cast<lda_stepup_validation_t*>(record);
  const bool has_record = check != nullptr;
  const bool failed = check && check->failed == 1;
  std::free(check);
  if (!ctx) return LDA_ERR_NO_CONTEXT;
  mgmt_view_t v;
  take_view(ctx, &v);
  int error = has_record ? 0 : LDA_ERR_NO_RECORD;
  if (error == 0 && v.attempts_left > 0) {
    core_challenge_t* saved = nullptr;
    core_get_saved_auth_chlng(ctx, &saved);
    core_challenge_response_t* response = nullptr;
    core_generate_challenge_response_obj(ctx, saved, nullptr, &response);
    if (failed) {
      core_log(CORE_LOG_DEBUG, "LDA mgmt steup handler handling auth failure");
      pfnGetPassword_t get_password = nullptr;
      void* host = nullptr;
      std::string user;
      bool has_user = false;
      {
        core_ctx_lock_t guard(ctx);
        get_password = ctx->callbacks.pfnGetPassword;
        host = ctx->app_context;
        has_user = core_copy_text(ctx->user_id, &user);
      }
      if (get_password) {
        core_ctx_assert_unlocked();
        get_password(host, has_user ? user.c_str() : nullptr, CORE_CHLNG_OP_LDA_MANAGEMENT, v.attempts_left, response,
                     word(kApiManage, kOpStepUp, LDA_ERR_WRONG_PASSWORD));
      }
    } else {
      core_log(CORE_LOG_DEBUG, "LDA mgmt steup handler handling auth success");
      error = intern_handle_user_and_lda_prompt(ctx, CORE_CHLNG_OP_SET, v.mgmt_type, 0, response, response, 0);
    }
    core_free_challenge_response_obj(&response);
    core_free_single_challenge(&saved);
    if (error == 0) return 0;
  } else if (error == 0) {
    core_ctx_lock_t guard(ctx);
    ctx->engine->lda_toggle_state = 1;
    error = LDA_ERR_ATTEMPTS_EXHAUSTED;
  }
  lda_report_management(ctx, v.mgmt_op_mode, v.mgmt_type, nullptr, word(kApiManage, kOpStepUp, error));
  if (error == LDA_ERR_ATTEMPTS_EXHAUSTED) queue_logoff(ctx);
  return error;
}

int core_authorize_lda_management(core_ctx_t* ctx, const char* pattern, int status, int lda_type) {
  if (!ctx) return word(kApiManage, kOpAuthorize, LDA_ERR_NO_CONTEXT);
  mgmt_view_t v;
  take_view(ctx, &v);
  int error = 0;
  if (v.state != CORE_CTX_STATE_SECONDARY) {
    error = LDA_ERR_NOT_LOGGED_IN;
  } else if (v.auth_type != CORE_CHLNG_AUTH_MANUAL_LDA) {
    error = LDA_ERR_NOT_MANAGEABLE;
  } else if (v.mgmt_type == 0 || v.mgmt_type != lda_type) {
    error = LDA_ERR_OTHER_KIND;
  } else if (!v.has_secret) {
    error = LDA_ERR_NO_SECRET;
  } else if (status != LDA_STATUS_OK) {
    error = LDA_ERR_REJECTED;
  } else {
    const char* name = lda_record_name(lda_type);
    if (v.mgmt_op_mode == CORE_LDA_OP_ENABLE) {
      char* unused = nullptr;
      uint16_t operation = 0;
      // The pattern only derives the key that seals the login secret; it is not kept.
      error = FetchOrGenerateToken(ctx, &unused, CORE_TOKEN_STORE_AUTH_SECRET, name, &operation,
                                   lda_type == CORE_LDA_PATTERN ? pattern : nullptr);
      core_free_secret(&unused);
      if (error == 0) set_authenticated_with(ctx, lda_type);
    } else if (name) {
      clear_record(ctx, name);
      set_authenticated_with(ctx, CORE_LDA_PASSWORD);
    } else {
      set_authenticated_with(ctx, CORE_LDA_PASSWORD);
      error = LDA_ERR_NO_RECORD_NAME;
    }
    if (error == 0) lda_set_enabled(ctx, lda_type, v.mgmt_op_mode == CORE_LDA_OP_ENABLE ? 1 : 0);
  }
  int reported = 0;
  if (status > LDA_STATUS_REJECTED && error != 0) {
    reported = status == LDA_STATUS_DECLINED ? LDA_ERR_DECLINED : status;
  } else {
    reported = word(kApiManage, kOpAuthorize, error);
  }
  if (v.auto_registration == 1) {
    {
      core_ctx_lock_t guard(ctx);
      ctx->engine->lda_auto_registration = 0;
      ctx->engine->lda_registration_in_login = 0;
    }
    lda_queue_logged_in_report(ctx);
  } else {
    lda_report_management(ctx, v.mgmt_op_mode, v.mgmt_type, nullptr, reported);
  }
  return reported;
}

// ---- the device's authenticators --------------------------------------------------------------------------

int GetDeviceAuthenticationDetails(core_ctx_t* ctx, core_device_auth_detail_t** out) {
  core_log(CORE_LOG_REQRESP, "GetDeviceAuthenticationDetails api(%d) invoked with following parameters - core context - %p",
           kApiDetails, static_cast<void*>(ctx));
  if (!ctx) return word(kApiDetails, 0, LDA_ERR_NO_CONTEXT);
  mgmt_view_t v;
  take_view(ctx, &v);
  if (v.state != CORE_CTX_STATE_SECONDARY) return word(kApiDetails, 0, LDA_ERR_NOT_LOGGED_IN);
  if (v.auth_type != CORE_CHLNG_AUTH_PASSWORDLESS && v.auth_type != CORE_CHLNG_AUTH_MANUAL_LDA) {
    return word(kApiDetails, 0, LDA_ERR_NOT_MANAGEABLE);
  }
  if (!out) return word(kApiDetails, 0, LDA_ERR_ARGS);
  const int rc = rebuild_details(ctx);
  if (rc != 0) return word(kApiDetails, 0, rc);
  bool empty = false;
  {
    core_ctx_lock_t guard(ctx);
    const core_device_auth_detail_t* list = core_device_auth_details(ctx);
    *out = const_cast<core_device_auth_detail_t*>(list);
    empty = core_device_auth_count(list) == 0;
  }
  if (v.auth_type == CORE_CHLNG_AUTH_PASSWORDLESS && empty && v.authenticated_with != CORE_LDA_PASSWORD) {
    // The device authenticator the user logged in with is gone from the device: the session ends.
    const int termination = word(kApiDetails, 0, LDA_ERR_NO_DEVICE_AUTHENTICATOR);
    gTerminateError.store(termination);
    if (coreTerminate(ctx) != 0) {
      auto* end = static_cast<core_terminate_record_t*>(std::calloc(1, sizeof(core_terminate_record_t)));
      if (end) {
        end->error = termination;
        if (queue_req_onto_vunt_channel(&coreTerminateSession, ctx, end) != 0) std::free(end);
      }
    }
  }
  return 0;
}

// ---- the pattern change -------------------------------------------------------------------------------------

int UpdatePattern(core_ctx_t* ctx, int status, const char* current_pattern, const char* new_pattern, int op_mode) {
  core_log(CORE_LOG_REQRESP,
           "UpdatePattern api(%d) invoked with following parameters - core context - %p, status - %d, mode - %d",
           kApiPattern, static_cast<void*>(ctx), status, op_mode);
  if (!ctx) return word(kApiPattern, 0, LDA_ERR_NO_CONTEXT);
  int update_auth = 0;
  {
    core_ctx_lock_t guard(ctx);
    update_auth = ctx->engine->update_auth_type;
  }
  if (update_auth != CORE_LDA_PATTERN) return word(kApiPattern, 0, LDA_ERR_NOT_PATTERN_UPDATE);
  if (op_mode != CORE_CHLNG_OP_UPDATE) return word(kApiPattern, 0, LDA_ERR_OP_MODE);
  if (status != 0) {
    core_update_auth_cred(ctx, 3, new_pattern, nullptr, CORE_LDA_PATTERN, status, kApiPattern);
    return 0;
  }
  int error = 0;
  mgmt_view_t v;
  take_view(ctx, &v);
  if (!current_pattern || !new_pattern) {
    error = LDA_ERR_ARGS;
  } else if (v.state != CORE_CTX_STATE_SECONDARY) {
    error = LDA_ERR_PATTERN_NOT_LOGGED_IN;
  } else if (!v.has_secret) {
    error = LDA_ERR_NO_SECRET;
  } else {
    char* current = nullptr;
    char* fresh = nullptr;
    error = intern_encrypt_secret_data(current_pattern, &current);
    // Base64 texts differ in letter case: only an exact match is the same pattern.
    if (error == 0 && !same_protected_text(v.secret, current)) error = LDA_ERR_PATTERN_MISMATCH;
    if (error == 0) error = intern_encrypt_secret_data(new_pattern, &fresh);
    if (error == 0 && same_protected_text(v.secret, fresh)) error = LDA_ERR_SAME_PATTERN;
    int rc = 0;
    if (error == 0) rc = core_update_auth_cred(ctx, 3, fresh, nullptr, CORE_LDA_PATTERN, 0, kApiPattern);
    core_free_secret(&current);
    core_free_secret(&fresh);
    if (error == 0) return rc;
  }
  const int failure = word(kApiPattern, 0, error);
  auto* task = static_cast<core_flow_task_t*>(std::calloc(1, sizeof(core_flow_task_t)));
  if (task) {
    task->error = failure;
    task->cred_kind = CORE_LDA_PATTERN;
    task->cred_name = core_strdup("Pattern");
    if (queue_req_onto_vunt_channel(&intern_handle_udpate_chlng, ctx, task) != 0) core_free_flow_task(&task);
  }
  if (error == LDA_ERR_PATTERN_MISMATCH) queue_logoff(ctx);
  return failure;
}

// ---- re-store after a change of the login secret ---------------------------------------------------------

int internUpdateLdaAuthData(core_ctx_t* ctx) {
  if (!ctx) return LDA_ERR_NO_CONTEXT;
  std::string kinds;
  {
    core_ctx_lock_t guard(ctx);
    const core_device_auth_detail_t* list = core_device_auth_details(ctx);
    for (size_t i = 0; list && list[i].kind != 0; ++i) {
      if (list[i].registered == 1) kinds.push_back(static_cast<char>(list[i].kind));
    }
  }
  int result = 0;
  for (char k : kinds) {
    const int kind = static_cast<unsigned char>(k);
    const char* name = lda_record_name(kind);
    if (!name) continue;
    clear_record(ctx, name);
    if (kind == CORE_LDA_PATTERN) {
      // The pattern is not kept, so its record cannot be sealed again: the user enables the
      // pattern anew when he wants it back.
      core_log(CORE_LOG_DEBUG, "Pattern disabled after the login secret changed");
      lda_set_enabled(ctx, kind, 0);
      continue;
    }
    char* unused = nullptr;
    const int rc = FetchOrGenerateToken(ctx, &unused, CORE_TOKEN_STORE_AUTH_SECRET, name, nullptr, nullptr);
    core_free_secret(&unused);
    if (rc != 0) {
      core_log(CORE_LOG_DEBUG, "Authenticator record %d not stored again - %d", kind, rc);
      result = rc;
    }
  }
  return result;
}

// Leaving the plain answer path before login: the user auth-flow reset request (the session's
// initial batch answered with the login id and marked with what the user asked for: forgot
// password, unblock, a new activation or access code, the activation of a new device, a fresh
// start after the device's data turned out invalid), the public functions that start it, the
// previous challenge, the restart, and the queued log-off.
//
// The public functions prepare the context on the caller's thread and queue the reset task; the
// request is built and sent on the loop thread, and its reply is read like any challenge check,
// so the host receives the first challenge of the new flow. A reset that cannot be sent takes the
// host back to the initial challenge with the error.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/challenge/auth_flows.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/flow_internal.h"
#include "core/challenge/session_links.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/credential_record.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "core/context/request_path.h"
#include "core/context/status_report.h"
#include "core/context/user_records.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"

namespace {

enum { kSimBindingEnabledBit = 0x2 };

// Reset types (the request's "extra value").
enum reset_type_t {
  kResetDevice = 0,
  kResetNewDeviceFallback = 1,
  kResetForgotPassword = 2,
  kResetResendActivationCode = 3,
  kResetBlockedUser = 4,
  kResetResendAccessCode = 5,
  kResetBioDomainChanged = 6,
  kResetNone = 7,
};

// API number of the access-code resend (the activation-code resend is API 74).
constexpr int kApiResendAccessCode = 80;
constexpr int kBioFingerprint = 1;
constexpr int kBioFace = 2;

// The queued reset task's record.
struct reset_task_t {
  int api;
};

int word(int api, int operation, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

void log_entry(const char* name, int api, core_ctx_t* ctx) {
  core_log(CORE_LOG_REQRESP, "%s api(%d) invoked with following parameters - core context - %p", name, api,
           static_cast<void*>(ctx));
}

int reset_type_of(int api) {
  switch (api) {
    case CORE_API_FORGOT_PASSWORD: return kResetForgotPassword;
    case CORE_API_FALLBACK_NEW_DEVICE_ACTIVATION: return kResetNewDeviceFallback;
    case CORE_API_RESEND_ACTIVATION_CODE: return kResetResendActivationCode;
    case CORE_API_RESET_BLOCKED_USER_ACCOUNT: return kResetBlockedUser;
    case kApiResendAccessCode: return kResetResendAccessCode;
    default: return kResetNone;
  }
}

// Queues the reset task for the api. 0 or the queue's error (26 without memory).
int queue_reset_task(core_ctx_t* ctx, int api) {
  auto* task = static_cast<reset_task_t*>(std::calloc(1, sizeof(reset_task_t)));
  if (!task) return CORE_FLOW_ERR_NO_MEMORY;
  task->api = api;
  const int rc = queue_req_onto_vunt_channel(&intern_handle_user_auth_flow_reset_request, ctx, task);
  if (rc != 0) std::free(task);
  return rc;
}

int state_of(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->core_state;
}

// Fetches the device token of the login id and keeps it (protected) as the context's user token.
// *fetch_error: the fetch's error; *protect_error: the protection's error.
void fetch_user_token(core_ctx_t* ctx, const char* login_id, int* fetch_error, int* protect_error) {
  *fetch_error = 0;
  *protect_error = 0;
  char* token = nullptr;
  *fetch_error = interGetSecretEntropyForUser(ctx, login_id, &token);
  if (*fetch_error != 0 || !token) {
    core_free_secret(&token);
    return;
  }
  char* kept = nullptr;
  *protect_error = intern_encrypt_secret_data(token, &kept);
  core_free_secret(&token);
  if (*protect_error != 0) {
    core_log(CORE_LOG_VERBOSE, "Token encryption failed - %d", *protect_error);
    return;
  }
  core_ctx_lock_t guard(ctx);
  core_free_secret(&ctx->user_token);
  ctx->user_token = kept;
}

// The challenge state starts over, but the flow goes on in the same application: its
// authentication type (read from the initial challenge, which is not handed out again) stays.
void keep_auth_type(core_ctx_t* ctx, int auth_type) {
  core_ctx_lock_t guard(ctx);
  ctx->chlng_auth_type = auth_type;
}

// The device's data of the user is no longer valid: its records, its token and the biometric
// domain states go, and the challenge state starts over.
void clear_local_user_data(core_ctx_t* ctx) {
  ClearLocalStorage(ctx);
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  if (ref.clear && ref.has_app_uuid && ref.has_user) {
    core_record_clear(ref, core_record_name(ref.app_uuid.c_str(), ref.user.c_str(), CORE_TOKEN_TAG_USER_TOKEN));
  }
  {
    core_ctx_lock_t guard(ctx);
    core_free_secret(&ctx->user_token);
  }
  manageBioDomainState(ctx, kBioFingerprint, CORE_BIO_DOMAIN_CLEAR);
  manageBioDomainState(ctx, kBioFace, CORE_BIO_DOMAIN_CLEAR);
  coreResetChallenge(ctx);
}

// The reset's own members.
void add_reset_members(json_object* doc, int type, const std::string& workflow_name, bool has_workflow_name) {
  auto flag = [doc](const char* key) { json_object_object_add(doc, key, json_object_new_boolean(1)); };
  switch (type) {
    case kResetDevice:
      flag("reset_user_device");
      break;
    case kResetNewDeviceFallback:
      flag("discard_verifyauth");
      break;
    case kResetForgotPassword:
      flag("forgot_creds");
      flag("generate_forgot_pass_zavrid");
      break;
    case kResetResendActivationCode:
      flag("resend_activation_code");
      break;
    case kResetBlockedUser:
      flag("SELF_RESET_BLOCKED_USER");
      break;
    case kResetResendAccessCode:
      flag("resend_access_code");
      if (has_workflow_name) json_object_object_add(doc, "workflow_name", json_object_new_string(workflow_name.c_str()));
      break;
    case kResetBioDomainChanged:
      flag("reset_user_device");
      json_object_object_add(doc, "reset_reason", json_object_new_string("User local bio domain data change detected"));
      break;
    default:
      break;
  }
}

// The login id answers every pair of the initial batch's login-id challenge.
void answer_checkuser(json_object* doc, const std::string& login_id) {
  json_object* batch = chlng::member(doc, "chlng");
  if (!batch || !json_object_is_type(batch, json_type_array)) return;
  for (size_t i = 0; i < json_object_array_length(batch); ++i) {
    json_object* element = json_object_array_get_idx(batch, i);
    const char* name = chlng::text_of(element, "chlng_name");
    if (!name || strcasecmp(name, "checkuser") != 0) continue;
    json_object* pairs = chlng::member(element, "chlng_resp");
    if (!pairs || !json_object_is_type(pairs, json_type_array)) return;
    for (size_t j = 0; j < json_object_array_length(pairs); ++j) {
      json_object* pair = json_object_array_get_idx(pairs, j);
      if (pair && json_object_is_type(pair, json_type_object)) {
        json_object_object_add(pair, "response", json_object_new_string(login_id.c_str()));
      }
    }
    return;
  }
}

}  // namespace

// ---- the request -----------------------------------------------------------------------------------

int core_request_user_auth_flow_reset(core_ctx_t* ctx, int reset_type) {
  if (!ctx) return CORE_FLOW_ERR_NO_CONTEXT;
  core_log(CORE_LOG_DEBUG, "Request received for user auth flow reset request type: %d", reset_type);
  std::string login_id;
  {
    core_ctx_lock_t guard(ctx);
    const char* id = reset_type == kResetBlockedUser ? ctx->engine->blocked_user_id : ctx->user_id;
    if (id) login_id = id;
  }
  if (login_id.empty()) return CORE_FLOW_ERR_OTHER_USER;
  int auth_type = 0;
  {
    core_ctx_lock_t guard(ctx);
    auth_type = ctx->chlng_auth_type;
  }
  if (reset_type == kResetDevice || reset_type == kResetBioDomainChanged) {
    clear_local_user_data(ctx);
    keep_auth_type(ctx, auth_type);
  }

  std::string init_chlng, workflow_name, user_token, sb_token;
  bool has_workflow_name = false, has_sb_token = false;
  uint8_t sb_flags = 0;
  {
    core_ctx_lock_t guard(ctx);
    core_free_challenge_list(&ctx->engine->current_chlng_batch);
    ctx->engine->current_chlng_count = 0;
    ctx->engine->current_chlng_index = 0;
    if (ctx->init_chlng) init_chlng = ctx->init_chlng;
    has_workflow_name = core_copy_text(ctx->workflow_name, &workflow_name);
    if (ctx->user_token) user_token = ctx->user_token;
    sb_flags = ctx->engine->sb_flags;
    has_sb_token = core_copy_text(ctx->engine->sim_binding_token, &sb_token);
  }
  json_object* doc = init_chlng.empty() ? nullptr : json_tokener_parse(init_chlng.c_str());
  if (!doc || !json_object_is_type(doc, json_type_object)) {
    if (doc) json_object_put(doc);
    return CORE_FLOW_ERR_NOT_JSON;
  }
  answer_checkuser(doc, login_id);
  add_reset_members(doc, reset_type, workflow_name, has_workflow_name);
  flows::add_device_parameters(ctx, doc);
  flows::add_request_members(doc, login_id);
  if (auth_type != CORE_CHLNG_AUTH_NONE) {
    std::string token;
    bool has_token = false;
    if (user_token.empty()) {
      core_log(CORE_LOG_VERBOSE, "Failed to fetch Token - %d", CORE_CR_ERR_NO_SECRET);
    } else {
      has_token = flows::token_of_protected(user_token, &token);
    }
    if (!has_token) core_log(CORE_LOG_REQRESP, "Extra verification NOT found or invalid");
    json_object_object_add(doc, "token", json_object_new_string(has_token ? token.c_str() : "NO_TOKEN"));
    if (!token.empty()) OPENSSL_cleanse(&token[0], token.size());
  }
  if (sb_flags & kSimBindingEnabledBit) {
    if (!has_sb_token) core_log(CORE_LOG_REQRESP, "SB token NOT found or invalid");
    json_object_object_add(doc, "sb_token", json_object_new_string(has_sb_token ? sb_token.c_str() : "NO_TOKEN"));
  }
  {
    core_ctx_lock_t guard(ctx);
    ctx->engine->workflow_state = 0;
    // Later challenge checks of this login carry the flag too.
    if (reset_type == kResetNewDeviceFallback) ctx->engine->discard_verifyauth = 1;
  }
  if (reset_type == kResetForgotPassword) {
    // The forgot-password flow starts from the initial challenge's state.
    coreResetChallenge(ctx);
    keep_auth_type(ctx, auth_type);
  }
  const int rc = flows::queue_body_request(ctx, doc, CORE_API_CHECK_CHALLENGE, reset_type, nullptr);
  json_object_put(doc);
  return rc;
}

int intern_handle_user_auth_flow_reset_request(core_ctx_t* ctx, void* record) {
  auto* task = static_cast<reset_task_t*>(record);
  if (!task) return word(0, 0, CORE_FLOW_ERR_NO_RECORD);
  if (!ctx) {
    std::free(task);
    return CORE_FLOW_ERR_NO_CONTEXT;
  }
  const int api = task->api;
  std::free(task);
  if (api == CORE_API_FALLBACK_NEW_DEVICE_ACTIVATION) {
    // The verification that waits on another device is given up.
    discard_va_process(ctx);
    core_ctx_lock_t guard(ctx);
    core_free_challenge_list(&ctx->engine->current_chlng_batch);
    ctx->engine->current_chlng_count = 0;
    ctx->engine->current_chlng_index = 0;
  }
  const int rc = core_request_user_auth_flow_reset(ctx, reset_type_of(api));
  if (rc != 0) {
    core_log(CORE_LOG_DEBUG, "user auth flow reset of api (%d) failed - %d", api, rc);
    core_handle_init_challenge(ctx, nullptr, word(api, CORE_FLOW_OP_AUTH_FLOW_RESET, rc), 1);
  }
  return rc;
}

// ---- the public functions -----------------------------------------------------------------------

int FallbackNewDeviceActivationFlow(core_ctx_t* ctx) {
  const int api = CORE_API_FALLBACK_NEW_DEVICE_ACTIVATION;
  log_entry("FallbackNewDeviceActivationFlow", api, ctx);
  if (!ctx) return word(api, 0, CORE_FLOW_ERR_NO_CONTEXT);
  if (state_of(ctx) != CORE_CTX_STATE_PRIMARY) return word(api, 0, CORE_FLOW_ERR_STATE);
  return word(api, 0, queue_reset_task(ctx, api));
}

int ForgotPasswordByUserID(core_ctx_t* ctx, const char* login_id) {
  const int api = CORE_API_FORGOT_PASSWORD;
  core_log(CORE_LOG_REQRESP,
           "ForgotPasswordByUserID api(%d) invoked with following parameters - core context - %p, user id - %s", api,
           static_cast<void*>(ctx), login_id ? login_id : "NULL");
  if (!ctx) return word(api, 0, CORE_FLOW_ERR_NO_CONTEXT);
  if (!login_id || !*login_id) return word(api, 0, CORE_FLOW_ERR_ARGS);
  int auth_type = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY) return word(api, 0, CORE_FLOW_ERR_STATE);
    if (ctx->user_id && strcasecmp(ctx->user_id, login_id) != 0) return word(api, 0, CORE_FLOW_ERR_OTHER_USER);
    if (!core_replace_text(&ctx->user_id, login_id)) return word(api, 0, CORE_FLOW_ERR_NO_MEMORY);
    auth_type = ctx->chlng_auth_type;
  }
  if (auth_type != CORE_CHLNG_AUTH_NONE) {
    int fetch_error = 0, protect_error = 0;
    fetch_user_token(ctx, login_id, &fetch_error, &protect_error);
    // A user without a stored token goes on without one.
    if (fetch_error != 0 && fetch_error != CORE_CR_ERR_NO_SECRET) return word(api, 0, fetch_error);
  }
  const int rc = queue_reset_task(ctx, api);
  return word(api, rc != 0 ? CORE_FLOW_OP_QUEUE : 0, rc);
}

int ForgotPassword(core_ctx_t* ctx) {
  const int api = CORE_API_FORGOT_PASSWORD;
  const int op = CORE_FLOW_OP_FORGOT_PASSWORD;
  log_entry("ForgotPassword", api, ctx);
  if (!ctx) return word(api, op, CORE_FLOW_ERR_NO_CONTEXT);
  if (state_of(ctx) != CORE_CTX_STATE_PRIMARY) return word(api, op, CORE_FLOW_ERR_STATE);
  std::string name;
  if (!flows::current_challenge(ctx, &name, nullptr) || strcasecmp(name.c_str(), "pass") != 0) {
    return word(api, op, CORE_FLOW_ERR_WRONG_CHALLENGE);
  }
  {
    core_ctx_lock_t guard(ctx);
    ctx->engine->force_password = 0;
  }
  return word(api, op, queue_reset_task(ctx, api));
}

int ResetBlockedUserAccount(core_ctx_t* ctx) {
  const int api = CORE_API_RESET_BLOCKED_USER_ACCOUNT;
  const int op = CORE_FLOW_OP_RESET_BLOCKED;
  log_entry("ResetBlockedUserAccount", api, ctx);
  if (!ctx) return word(api, op, CORE_FLOW_ERR_NO_CONTEXT);
  std::string blocked;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->engine->blocked_user_id) return word(api, op, CORE_FLOW_ERR_ARGS);
    blocked = ctx->engine->blocked_user_id;
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY) return word(api, op, CORE_FLOW_ERR_STATE);
  }
  std::string name;
  if (!flows::current_challenge(ctx, &name, nullptr) || strcasecmp(name.c_str(), "checkuser") != 0) {
    return word(api, op, CORE_FLOW_ERR_WRONG_CHALLENGE);
  }
  int auth_type = 0;
  {
    core_ctx_lock_t guard(ctx);
    std::free(ctx->user_id);
    ctx->user_id = nullptr;
    auth_type = ctx->chlng_auth_type;
  }
  if (auth_type != CORE_CHLNG_AUTH_NONE) {
    int fetch_error = 0, protect_error = 0;
    fetch_user_token(ctx, blocked.c_str(), &fetch_error, &protect_error);
    if (fetch_error != 0) return word(api, op, fetch_error);
    if (protect_error != 0) return word(api, op, protect_error);
  }
  return word(api, op, queue_reset_task(ctx, api));
}

int ResendActivationCode(core_ctx_t* ctx) {
  const int api = CORE_API_RESEND_ACTIVATION_CODE;
  log_entry("ResendActivationCode", api, ctx);
  if (!ctx) return word(api, 0, CORE_FLOW_ERR_NO_CONTEXT);
  if (state_of(ctx) != CORE_CTX_STATE_PRIMARY) return word(api, 0, CORE_FLOW_ERR_STATE);
  std::string name;
  int type = 0;
  bool resendable = false;
  if (flows::current_challenge(ctx, &name, &type)) {
    for (const char* kind : {"actcode", "otp", "emailotp", "smsotp", "whatsappotp", "mobileotp"}) {
      if (strcasecmp(name.c_str(), kind) == 0) resendable = true;
    }
  }
  if (!resendable) return word(api, 0, CORE_FLOW_ERR_WRONG_CHALLENGE);
  const int rc = queue_reset_task(ctx, type == CORE_CHLNG_ACTCODE ? api : kApiResendAccessCode);
  return word(api, rc != 0 ? CORE_FLOW_OP_QUEUE : 0, rc);
}

int ResetSDKAuthState(core_ctx_t* ctx) {
  const int api = CORE_API_RESET_CHALLENGE;
  const int op = CORE_FLOW_OP_RESET_AUTH_STATE;
  log_entry("ResetSDKAuthState", api, ctx);
  if (!ctx) return word(api, op, CORE_FLOW_ERR_NO_CONTEXT);
  int state = 0, sim_binding_state = 0, deferred = 0, forced = 0;
  bool has_init = false;
  {
    core_ctx_lock_t guard(ctx);
    state = ctx->core_state;
    has_init = ctx->init_chlng != nullptr;
    sim_binding_state = ctx->engine->sim_binding_state;
    deferred = ctx->engine->deferred_status_code;
    forced = ctx->engine->forced_logoff_state;
  }
  if (state == CORE_CTX_STATE_PRIMARY) {
    if (!has_init) return word(api, op, CORE_FLOW_ERR_NO_INIT_CHLNG);
    if (sim_binding_state >= 1 && sim_binding_state <= 6) {
      // A SIM-binding registration under way is reported to the gateway as cancelled; the flow
      // stays where it is until the event's reply starts the binding again or resumes the login.
      const std::string text =
          std::string("User aborted SIM binding registration process from ") + core_sim_binding_state_name(sim_binding_state);
      core_log(CORE_LOG_DEBUG, "%s", text.c_str());
      intern_log_simbinding_siem_event(ctx, "SIM_BINDING_CANCELLED_BY_USER", text.c_str());
      return 0;
    }
    auto* record = static_cast<core_reset_record_t*>(std::calloc(1, sizeof(core_reset_record_t)));
    if (!record) return word(api, op, CORE_FLOW_ERR_NO_MEMORY);
    record->error = 0;
    record->restart_flag = 1;
    const int rc = queue_req_onto_vunt_channel(&core_reset_to_init_challenge, ctx, record);
    if (rc != 0) std::free(record);
    return word(api, op, rc);
  }
  if (state == CORE_CTX_STATE_SECONDARY && deferred == 118 && forced == 1) {
    // The user gave up the update of the expired password: the session ends.
    {
      core_ctx_lock_t guard(ctx);
      ctx->engine->forced_logoff_state = 2;
    }
    return word(api, op, queue_req_onto_vunt_channel(&intern_do_logoff_async, ctx, nullptr));
  }
  return word(api, op, CORE_FLOW_ERR_STATE);
}

int GoToPreviousAuthChallenge(core_ctx_t* ctx) {
  const int api = CORE_API_RESET_CHALLENGE;
  const int op = CORE_FLOW_OP_PREVIOUS;
  if (!ctx) return word(api, op, CORE_FLOW_ERR_NO_CONTEXT);
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY) return word(api, op, CORE_FLOW_ERR_STATE);
    if (!ctx->engine->current_chlng_batch) return word(api, op, CORE_FLOW_ERR_WRONG_CHALLENGE);
  }
  discard_va_process(ctx);
  return word(api, op, queue_req_onto_vunt_channel(&HandlePreviousChallenge, ctx, nullptr));
}

int intern_do_logoff_async(core_ctx_t* ctx, void* record) {
  (void)record;
  if (!ctx) return 0;
  std::string user;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->user_id) user = ctx->user_id;
  }
  const int rc = coreLogOff(ctx, user.c_str(), static_cast<int>(user.size()));
  if (rc != 0) {
    // A log-off that cannot start ends like one that failed: the session is terminated and the
    // host told, instead of waiting for a log-off report that never comes.
    core_log(CORE_LOG_DEBUG, "log-off could not start (0x%x)", static_cast<unsigned>(rc));
    core_status_deliver(core_status_target(ctx, true), rc, 9, nullptr);
  }
  return 0;
}

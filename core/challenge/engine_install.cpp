// The engine's registration with the context's request path: which body-only replies it reads,
// and what an invalid user state does to the login flow.
#include <cstdint>

#include "base/errors/api_numbers.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/engine_state.h"
#include "core/challenge/reply_handler.h"
#include "core/context/engine_hooks.h"
#include "core/context/reply_path.h"

namespace {

// Every API that goes out as a body-only request (handle_request) and whose reply the engine reads.
constexpr uint16_t kEngineBodyApis[] = {
    CORE_API_TERMINATE,         CORE_API_CHECK_CHALLENGE,          CORE_API_UPDATE_CHALLENGE,
    CORE_API_GET_CONFIG,        CORE_API_LOG_OFF,                  CORE_API_GET_ALL_CHALLENGES,
    CORE_API_AUDIT_RECORD,        CORE_API_FORGOT_PASSWORD,          CORE_API_GET_POST_LOGIN_CHALLENGES,
    CORE_API_GET_UPGRADED_CREDENTIAL, CORE_API_SET_UPGRADED_CREDENTIAL,
};

int reset_flow_on_invalid_user_state(core_ctx_t* ctx) { return core_request_user_auth_flow_reset(ctx, 0); }

void clear_user_state(core_ctx_t* ctx) { core_engine_state_clear_user(ctx->engine); }

void drop_login_prompt(core_ctx_t* ctx) {
  if (!ctx->engine) return;
  ctx->engine->login_ids_pending = 0;
  core_free_challenge_response_obj(&ctx->engine->init_chlng_response);
}

// What the context calls of the engine (core/context/engine_hooks.h).
core_engine_hooks_t engine_hooks() {
  core_engine_hooks_t hooks = {};
  hooks.state_new = core_engine_state_new;
  hooks.state_free = core_engine_state_free;
  hooks.clear_user = clear_user_state;
  hooks.context_destroyed = drop_login_prompt;
  hooks.reset_sim_binding = intern_reset_simbinding_state;
  hooks.clear_sim_binding = intern_clear_simbinding_context;
  hooks.value = core_engine_state_value;
  hooks.set_value = core_engine_state_set_value;
  hooks.text = core_engine_state_text;
  hooks.drop_auth_options = core_engine_state_drop_auth_options;
  hooks.status_handler = VuntStatusUpdate_cb_ex;
  hooks.encrypt_user_data = encryptUserData;
  hooks.reset_totp_attempts = ResetTOTPAttempts;
  hooks.validate_seed = validate_seed;
  hooks.status_from_response = get_status_code_msg_from_resp_obj;
  hooks.check_sim_binding = intern_check_if_simbinding_exists;
  hooks.manage_sim_binding_token = intern_manage_simbinding_token;
  hooks.save_last_user = SaveLLUserInLocalStorage;
  hooks.clear_last_user = ClearLLUserFromLocalStorage;
  hooks.fetch_or_generate_token = FetchOrGenerateToken;
  hooks.fetch_or_generate_token_for_user = FetchOrGenerateTokenForUser;
  hooks.puid_for_login_id = GetPUIDForLID;
  hooks.save_configured_auth = save_configured_auth_for_user;
  hooks.configured_auth = get_configured_auth_for_user;
  hooks.auth_type_by_name = core_get_auth_type_enum;
  hooks.auth_type_name = core_get_auth_type_name;
  return hooks;
}

}  // namespace

void core_challenge_install(void) {
  const core_engine_hooks_t hooks = engine_hooks();
  core_register_engine_hooks(&hooks);
  for (uint16_t api : kEngineBodyApis) core_register_reply_body_handler(api, core_engine_reply_body);
  core_register_invalid_user_state_handler(reset_flow_on_invalid_user_state);
  core_register_challenge_reader(parseChallenges);
  // The post-login services build on the engine and are installed after it
  // (core_postlogin_install); the session's services (the tunnels) register their own tables.
}

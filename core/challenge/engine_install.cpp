// The engine's registration with the context's request path: which body-only replies it reads,
// and what an invalid user state does to the login flow.
#include <cstdint>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/reply_handler.h"
#include "core/context/reply_path.h"
#include "core/errors/api_numbers.h"
#include "core/postlogin/postlogin_state.h"
#include "tunnels/tunnels.h"

namespace {

// The audit record sent while a login is under way (no name of its own in the API list).
constexpr uint16_t kApiLoginAudit = 39;

// Every API that goes out as a body-only request (handle_request) and whose reply the engine reads.
constexpr uint16_t kEngineBodyApis[] = {
    CORE_API_TERMINATE,         CORE_API_CHECK_CHALLENGE,          CORE_API_UPDATE_CHALLENGE,
    CORE_API_GET_CONFIG,        CORE_API_LOG_OFF,                  CORE_API_GET_ALL_CHALLENGES,
    kApiLoginAudit,             CORE_API_FORGOT_PASSWORD,          CORE_API_GET_POST_LOGIN_CHALLENGES,
    CORE_API_GET_UPGRADED_CREDENTIAL, CORE_API_SET_UPGRADED_CREDENTIAL,
};

int reset_flow_on_invalid_user_state(core_ctx_t* ctx) { return core_request_user_auth_flow_reset(ctx, 0); }

}  // namespace

void core_challenge_install(void) {
  for (uint16_t api : kEngineBodyApis) core_register_reply_body_handler(api, core_engine_reply_body);
  core_register_invalid_user_state_handler(reset_flow_on_invalid_user_state);
  core_register_challenge_reader(parseChallenges);
  // A login starts the session's services and the post-login services' state: their hooks come
  // with the engine.
  tunnels_install_hooks();
  core_postlogin_install();
}

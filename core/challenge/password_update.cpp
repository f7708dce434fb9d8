// The password update after login (API 75): the host answers the password prompt of the update
// (mode 2) or of the update on expiry (mode 4) with the current and the new password.
//
// With an authentication type the gateway checks the current password first ("verify_password"
// post-login check, both passwords sealed under the user session's key); its confirmation stores
// the new password in the update batch and sends it. Without one the core compares the current
// password with the one the login was made with (a wrong one ends the session) and sends the
// update at once.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/challenge/auth_flows.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/credential_setters.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/flow_internal.h"
#include "core/challenge/engine_state.h"
#include "core/challenge/postlogin_calls.h"
#include "core/context/core_context.h"
#include "base/crypto/protected_text.h"
#include "core/context/request_path.h"
#include "base/errors/core_error.h"
#include "base/errors/error_state.h"
#include "base/pellar/core_log.h"

namespace {

constexpr int kApi = CORE_API_UPDATE_PASSWORD;

int word(int operation, int error) { return core_generate_error(CORE_ERR_LAYER_CORE, kApi, operation, error); }

// Replaces a protected secret of the context with a new protected copy of text.
int keep_protected(core_ctx_t* ctx, char* core_engine_state_t::*field, const char* text) {
  char* kept = nullptr;
  const int rc = intern_encrypt_secret_data(text, &kept);
  if (rc != 0) return rc;
  core_ctx_lock_t guard(ctx);
  core_free_secret(&(ctx->engine->*field));
  ctx->engine->*field = kept;
  return 0;
}

// The gateway checks the current password before the new one is stored.
int verify_with_gateway(core_ctx_t* ctx, const char* current_password, const char* new_password, int op_mode,
                        int policy_active) {
  std::string policy;
  {
    core_ctx_lock_t guard(ctx);
    const char* chosen = policy_active ? ctx->engine->server_password_policy : ctx->engine->local_password_policy;
    if (chosen) policy = chosen;
  }
  uint16_t operation = 0;
  char* message = nullptr;
  const int check = core_validate_password_policy(ctx, policy.empty() ? nullptr : policy.c_str(), new_password,
                                                  &operation, &message);
  if (check == CORE_SET_ERR_POLICY) {
    // The host shows the policy's own text.
    core_set_custom_error_msg(message);
    std::free(message);
    return word(operation, check);
  }
  std::free(message);  // any other outcome (an unreadable policy too) lets the update go on

  chlng::secret_text_t current_sealed, new_sealed;
  int seal_operation = 0;
  int rc = flows::seal_with_session_key(ctx, true, current_password, &current_sealed.p, &seal_operation);
  if (rc != 0) {
    if (seal_operation == 92 || rc == CORE_FLOW_ERR_ARGS) {
      core_log(CORE_LOG_DEBUG, "Failed to proceed with update operation unable to get crypto params");
    } else {
      core_log(CORE_LOG_DEBUG, "Failed to proceed with update operation - error during securing critical data");
    }
    return word(0, rc);
  }
  if (policy_active) {
    rc = flows::seal_with_session_key(ctx, true, new_password, &new_sealed.p, &seal_operation);
  } else {
    rc = intern_encrypt_secret_data(new_password, &new_sealed.p);
  }
  if (rc != 0) {
    core_log(CORE_LOG_DEBUG, "Failed to proceed with update operation - error during securing critical data");
    return word(0, rc);
  }
  json_object* payload = json_object_new_object();
  if (!payload) return word(0, CORE_FLOW_ERR_JSON_OBJECT);
  json_object_object_add(payload, "current_password", json_object_new_string(current_sealed.p));
  json_object_object_add(payload, "new_password", json_object_new_string(new_sealed.p));
  json_object_object_add(payload, "action", json_object_new_string("VERIFY"));
  json_object_object_add(payload, "authenticated_with", json_object_new_string("USER_PSWD"));
  std::string text = chlng::spaced_text(payload);
  json_object_put(payload);
  uint16_t post_operation = 0;
  rc = core_postlogin_request(ctx, "verify_password",
                                       op_mode == CORE_CHLNG_OP_EXPIRED_UPDATE ? "PASSWORD_UPDATE_ON_EXPIRY"
                                                                               : "PASSWORD_UPDATE",
                                       text.c_str(), kApi, op_mode, &post_operation);
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  return rc == 0 ? 0 : word(post_operation, rc);
}

}  // namespace

int UpdatePassword(core_ctx_t* ctx, const char* current_password, const char* new_password, int op_mode) {
  core_log(CORE_LOG_REQRESP, "UpdatePassword api(%d) invoked with following parameters - core context - %p, mode - %d",
           kApi, static_cast<void*>(ctx), op_mode);
  if (!ctx) return word(0, CORE_FLOW_ERR_NO_CONTEXT);
  if (!current_password || !*current_password || !new_password || !*new_password) {
    return word(0, CORE_FLOW_ERR_ARGS);
  }
  if (op_mode != CORE_CHLNG_OP_UPDATE && op_mode != CORE_CHLNG_OP_EXPIRED_UPDATE) return word(0, CORE_FLOW_ERR_OP_MODE);
  int auth_type = 0, policy = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->engine->update_auth_type != CORE_LDA_PASSWORD) return word(0, CORE_FLOW_ERR_NOT_ASKED);
    if (ctx->core_state != CORE_CTX_STATE_SECONDARY) return word(0, CORE_FLOW_ERR_NOT_LOGGED_IN);
    auth_type = ctx->chlng_auth_type;
    policy = ctx->engine->server_password_policy_active;
  }
  int rc = keep_protected(ctx, &core_engine_state_t::new_password_enc, new_password);
  if (rc == 0) rc = keep_protected(ctx, &core_engine_state_t::current_password_enc, current_password);
  if (rc != 0) return word(CORE_FLOW_OP_PROTECT, rc);
  if (strcasecmp(current_password, new_password) == 0) return word(0, CORE_FLOW_ERR_SAME_PASSWORD);

  if (auth_type != CORE_CHLNG_AUTH_NONE) return verify_with_gateway(ctx, current_password, new_password, op_mode, policy);

  std::string login_password, current_protected, new_protected;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->encrypted_pass_response) login_password = ctx->encrypted_pass_response;
    if (ctx->engine->current_password_enc) current_protected = ctx->engine->current_password_enc;
    if (ctx->engine->new_password_enc) new_protected = ctx->engine->new_password_enc;
  }
  if (login_password.empty()) return word(0, CORE_FLOW_ERR_NO_PASSWORD);
  // Equal secrets give equal protected texts: the comparison never needs the clear passwords.
  if (current_protected != login_password) {
    core_log(CORE_LOG_DEBUG, "current password does not match, logging off");
    const int qrc = queue_req_onto_vunt_channel(&intern_do_logoff_async, ctx, nullptr);
    if (qrc != 0) return word(CORE_FLOW_OP_QUEUE, qrc);
    return word(0, CORE_FLOW_ERR_WRONG_PASSWORD);
  }
  if (new_protected == login_password) return word(0, CORE_FLOW_ERR_SAME_PASSWORD);
  chlng::secret_text_t request_form;
  if (policy) {
    int operation = 0;
    rc = flows::seal_with_session_key(ctx, true, new_password, &request_form.p, &operation);
    if (rc != 0) return word(operation, rc);
  } else {
    request_form.p = core_strdup(new_protected.c_str());
    if (!request_form.p) return word(0, CORE_FLOW_ERR_NO_MEMORY);
  }
  return core_update_auth_cred(ctx, 3, request_form.p, nullptr, CORE_LDA_PASSWORD, 0, kApi);
}

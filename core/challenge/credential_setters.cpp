// The credential setters: the host's answers to the current challenge, the password with its
// policy and its post-login uses, the secret-question answers.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/auth_flows.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/flow_internal.h"
#include "core/challenge/local_device_auth.h"
#include "core/challenge/credential_setters.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_state.h"
#include "core/challenge/postlogin_calls.h"
#include "core/context/core_context.h"
#include "base/crypto/protected_text.h"
#include "base/errors/core_error.h"
#include "base/errors/error_state.h"
#include "base/pellar/core_log.h"

namespace {

// Hands what the host enters to the flow that uses it. The one-field setters log the call and pass
// the text to core_update_challenge_response under a fixed challenge type, while SetActivationCode
// takes the type from the running challenge. SetPassword checks a new password against the policy,
// then chooses by mode and by the context's authentication type between the challenge answer, the
// post-login flows and send_postlogin_password. Context fields are read in short locked blocks,
// and the lock is released before an answer or a request goes out.
int word(int api, int operation, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

// Takes the plain error number out of a packed word, so that a setter can pack it again under its
// own api number. core_generate_error expects such a plain number, not a word that is already
// packed.
int error_of(int packed) {
  uint16_t error = 0;
  core_decode_error(packed, nullptr, nullptr, nullptr, &error);
  return error;
}

void log_entry(const char* name, int api, core_ctx_t* ctx) {
  core_log(CORE_LOG_REQRESP, "%s api(%d) invoked with following parameters - core context - %p", name, api,
           static_cast<void*>(ctx));
}

// The context must not be null; the caller checks that first. The result is a snapshot, so the
// challenge may have changed by the time it is used.
int current_type(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->engine->current_chlng_type;
}

// Needs a context, which SetPassword has checked by the time it calls this.
int chlng_auth_type(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->chlng_auth_type;
}

// The post-login password request of SetPassword: the password sealed under the user session's
// key goes to the gateway's check of the operation of the mode.
int send_postlogin_password(core_ctx_t* ctx, const char* password, int op_mode) {
  // Turns away a password the step-up does not take, before anything is sealed or sent.
  // CORE_AUTH_LEVEL_1 and CORE_AUTH_LEVEL_3 accept it whatever the authenticator is; another level
  // needs CORE_STEPUP_AUTH_PASSWORD as the authenticator.
  if (op_mode == CORE_CHLNG_OP_STEPUP_SIGN) {
    int level = 0, authenticator = 0;
    {
      core_ctx_lock_t guard(ctx);
      core_postlogin_stepup_level(ctx, &level, &authenticator);
    }
    if (level != CORE_AUTH_LEVEL_1 && level != CORE_AUTH_LEVEL_3 && authenticator != CORE_STEPUP_AUTH_PASSWORD) {
      core_log(CORE_LOG_DEBUG, "Failed to complete operation - opmode(%d): invalid api called for stepup authlevel (%d)",
               op_mode, level);
      return word(0, 0, CORE_SET_ERR_STEPUP_LEVEL);
    }
  }
  // Tested after the step-up check, so an empty password at a refused level reports the level
  // error and not this one.
  if (!password || !*password) return word(0, 0, CORE_SET_ERR_ARGS);
  chlng::secret_text_t sealed;
  int operation = 0;
  const int rc = flows::seal_with_session_key(ctx, true, password, &sealed.p, &operation);
  if (rc != 0) {
    // A failure to get the parameters is returned without an operation number; a failure of the
    // sealing itself keeps the operation that seal_with_session_key reported.
    if (operation == 92 || rc == CORE_FLOW_ERR_ARGS) {
      core_log(CORE_LOG_DEBUG, "Failed to complete operation - opmode(%d): error in getting crypto params", op_mode);
      return word(0, 0, rc);
    }
    core_log(CORE_LOG_DEBUG, "Failed to complete operation - opmode(%d): error in securing critical data", op_mode);
    return word(0, operation, rc);
  }
  int mgmt_op_mode = CORE_LDA_OP_IDLE;
  {
    core_ctx_lock_t guard(ctx);
    // Copied here because the switch below runs without the lock; its default case is the one
    // place that looks at the value.
    mgmt_op_mode = ctx->engine->lda_mgmt_op_mode;
  }
  // The defaults describe a check of the existing password. Each mode sets its reason, and
  // CORE_CHLNG_OP_ADD_PASSWORD also replaces use case, key and action, so its body holds
  // "new_password" with the sealed text, "action" as "ADD" and "authenticated_with" as
  // "USER_PSWD".
  const char* reason = nullptr;
  const char* use_case = "verify_password";
  const char* key = "current_password";
  const char* action = "VERIFY";
  int api = CORE_API_MANAGE_DEVICE_AUTH_MODES;
  switch (op_mode) {
    case CORE_CHLNG_OP_NOTIFICATION_AUTH:
      reason = "AUTHORIZE_NOTIFICATION";
      api = CORE_API_UPDATE_NOTIFICATION;
      break;
    case CORE_CHLNG_OP_IDV_BIO_OPT_IN:
      reason = "IDV_BIO_OPT_IN";
      api = CORE_API_UPDATE_IDV_BIOMETRIC;
      break;
    case CORE_CHLNG_OP_IDV_BIO_OPT_OUT:
      reason = "IDV_BIO_OPT_OUT";
      api = CORE_API_UPDATE_IDV_BIOMETRIC;
      break;
    case CORE_CHLNG_OP_STEPUP_SIGN:
      reason = "STEP_UP_AUTH_AND_SIGN_DATA";
      api = CORE_API_AUTHENTICATE_USER_AND_SIGN_DATA;
      break;
    default:  // 5, 14, 15: the device-authentication management
      reason = mgmt_op_mode == CORE_LDA_OP_ENABLE ? "ENABLE_DEVICE_AUTH" : "DISABLE_DEVICE_AUTH";
      if (op_mode == CORE_CHLNG_OP_ADD_PASSWORD) {
        use_case = "set_Password";
        key = "new_password";
        action = "ADD";
      }
      break;
  }
  // The api number doubles as the mark of the default case: the other modes have replaced it by
  // now, so their password is not kept.
  if (api == CORE_API_MANAGE_DEVICE_AUTH_MODES) {
    // Kept for the management that follows the check, in place of an older one.
    char* kept = nullptr;
    // Protecting comes before the lock and before the older secret is freed, so a failure leaves
    // the older one in place.
    const int protect_rc = intern_encrypt_secret_data(password, &kept);
    if (protect_rc != 0) return word(api, 0, protect_rc);
    core_ctx_lock_t guard(ctx);
    core_free_secret(&ctx->engine->lda_mgmt_password);
    ctx->engine->lda_mgmt_password = kept;
  }
  json_object* doc = json_object_new_object();
  if (!doc) return word(api, 0, CORE_SET_ERR_JSON_OBJECT);
  json_object_object_add(doc, key, json_object_new_string(sealed.p));
  json_object_object_add(doc, "action", json_object_new_string(action));
  json_object_object_add(doc, "authenticated_with", json_object_new_string("USER_PSWD"));
  std::string text = chlng::spaced_text(doc);
  json_object_put(doc);
  uint16_t post_operation = 0;
  const int sent = core_postlogin_request(ctx, use_case, reason, text.c_str(), api, op_mode, &post_operation);
  // The text must stay intact until core_postlogin_request returns. It holds the sealed password,
  // so it is overwritten before the string gives its memory back.
  OPENSSL_cleanse(&text[0], text.size());
  return sent == 0 ? 0 : word(api, post_operation, sent);
}

}  // namespace

int SetUser(core_ctx_t* ctx, const char* login_id) {
  // The login id is not a secret: it names the user in the log.
  core_log(CORE_LOG_REQRESP, "SetUser api(%d) invoked with following parameters - core context - %p, user name - %s",
           1, static_cast<void*>(ctx), login_id ? login_id : "NULL");
  return core_update_challenge_response(ctx, CORE_CHLNG_CHECKUSER, login_id, nullptr, 0);
}

int SetActivationCode(core_ctx_t* ctx, const char* code) {
  log_entry("SetActivationCode", CORE_API_SET_CHALLENGE_ANSWER, ctx);
  if (!ctx) return word(CORE_API_SET_CHALLENGE_ANSWER, 0, CORE_SET_ERR_NO_CONTEXT);
  const int type = current_type(ctx);
  // One entry serves two challenges, which is why the type is looked up. Any other type is refused
  // before something is stored.
  if (type != CORE_CHLNG_ACTCODE && type != CORE_CHLNG_OTP) {
    return word(CORE_API_SET_CHALLENGE_ANSWER, 0, CORE_SET_ERR_WRONG_CHALLENGE);
  }
  // Protected before the answer is passed on: once the next step is queued the reply may come
  // back before this thread runs again.
  char* kept = nullptr;
  // A one-time code is not kept. An empty activation code is not refused here either; it goes on
  // to core_update_challenge_response without a copy.
  if (type == CORE_CHLNG_ACTCODE && code && *code) {
    const int rc = intern_encrypt_secret_data(code, &kept);
    if (rc != 0) return word(CORE_API_SET_CHALLENGE_ANSWER, 0, rc);
  }
  if (kept) {
    core_ctx_lock_t guard(ctx);
    core_free_secret(&ctx->engine->activation_code);
    ctx->engine->activation_code = kept;
  }
  const int rc = core_update_challenge_response(ctx, type, code, nullptr, 0);
  if (rc != 0) {
    // The answer was not accepted, so the copy must not stay behind. Comparing the pointers limits
    // the removal to the copy this call stored, in case another call has replaced it since.
    if (kept) {
      core_ctx_lock_t guard(ctx);
      if (ctx->engine->activation_code == kept) core_free_secret(&ctx->engine->activation_code);
    }
    return word(CORE_API_SET_CHALLENGE_ANSWER, 0, error_of(rc));
  }
  return 0;
}

int SetDeviceName(core_ctx_t* ctx, const char* name) {
  core_log(CORE_LOG_REQRESP, "SetDeviceName api(%d) invoked with following parameters - core context - %p, device name - %s",
           6, static_cast<void*>(ctx), name ? name : "NULL");
  return core_update_challenge_response(ctx, CORE_CHLNG_DEVNAME, name, nullptr, 0);
}

int SetEmailAccessCode(core_ctx_t* ctx, const char* code) {
  log_entry("SetEmailAccessCode", 17, ctx);
  return core_update_challenge_response(ctx, CORE_CHLNG_EMAILOTP, code, nullptr, 0);
}

int SetSMSAccessCode(core_ctx_t* ctx, const char* code, int op_mode) {
  core_log(CORE_LOG_REQRESP, "SetSMSAccessCode api(%d) invoked with following parameters - core context - %p, mode - %d",
           18, static_cast<void*>(ctx), op_mode);
  if (op_mode == 23) return intern_validate_otp(ctx, 23, code);
  return core_update_challenge_response(ctx, CORE_CHLNG_SMSOTP, code, nullptr, 0);
}

int SetWhatsappAccessCode(core_ctx_t* ctx, const char* code) {
  log_entry("SetWhatsappAccessCode", 19, ctx);
  return core_update_challenge_response(ctx, CORE_CHLNG_WHATSAPPOTP, code, nullptr, 0);
}

int SetMobileAccessCode(core_ctx_t* ctx, const char* code) {
  log_entry("SetMobileAccessCode", 20, ctx);
  return core_update_challenge_response(ctx, CORE_CHLNG_MOBILEOTP, code, nullptr, 0);
}

int AddDeviceUsingVerifyAuth(core_ctx_t* ctx, const char* answer) {
  log_entry("AddDeviceUsingVerifyAuth", 8, ctx);
  return core_update_challenge_response(ctx, CORE_CHLNG_VERIFYAUTH, answer, nullptr, 0);
}

int SetUserBiometric(core_ctx_t* ctx, const char* template_data, int op_mode) {
  core_log(CORE_LOG_REQRESP, "SetUserBiometric api(%d) invoked with following parameters - core context - %p, mode - %d",
           9, static_cast<void*>(ctx), op_mode);
  return core_update_challenge_response(ctx, CORE_CHLNG_SERVERBIOMETRIC, template_data, nullptr, 0);
}

int SetPassword(core_ctx_t* ctx, const char* password, int op_mode) {
  const int entry_api = op_mode == CORE_CHLNG_OP_SET ? CORE_API_SET_CHALLENGE_ANSWER : CORE_API_MANAGE_DEVICE_AUTH_MODES;
  core_log(CORE_LOG_REQRESP, "SetPassword api(%d) invoked with following parameters - core context - %p, mode - %d",
           entry_api, static_cast<void*>(ctx), op_mode);
  // Only a password being set or added is measured against the policy. One that is merely verified
  // is not, so an existing password that no longer meets the policy can still be entered.
  if (op_mode == CORE_CHLNG_OP_SET || op_mode == CORE_CHLNG_OP_ADD_PASSWORD) {
    std::string policy;
    if (ctx) {
      core_ctx_lock_t guard(ctx);
      // The server's policy counts while its switch is on, otherwise the local one. The text is
      // copied because the pointer is guarded only as long as the lock is held.
      const char* chosen = ctx->engine->server_password_policy_active ? ctx->engine->server_password_policy : ctx->engine->local_password_policy;
      if (chosen) policy = chosen;
    }
    uint16_t operation = 0;
    char* message = nullptr;
    const int rc = core_validate_password_policy(ctx, policy.empty() ? nullptr : policy.c_str(), password, &operation,
                                                 &message);
    // The host reads the policy's own text in place of the standard one.
    if (rc == CORE_SET_ERR_POLICY) core_set_custom_error_msg(message);
    // The validator can hand out a message for a password that passed too, so it is freed on both
    // outcomes; freeing null does nothing.
    std::free(message);
    if (rc != 0) {
      return word(op_mode == CORE_CHLNG_OP_SET ? CORE_API_SET_CHALLENGE_ANSWER : CORE_API_MANAGE_DEVICE_AUTH_MODES,
                  operation, rc);
    }
  }
  // These two modes answer the password challenge whatever the authentication type is, so they
  // leave before the checks that concern the post-login uses.
  if (op_mode == CORE_CHLNG_OP_VERIFY || op_mode == CORE_CHLNG_OP_SET) {
    return core_update_challenge_response(ctx, CORE_CHLNG_PASS, password, nullptr, CORE_LDA_PASSWORD);
  }
  if (!ctx) return word(CORE_API_UPDATE_CHALLENGE, 0, CORE_SET_ERR_NO_CONTEXT);
  const int auth_type = chlng_auth_type(ctx);
  // Under this type each served mode has a flow of its own and nothing reaches
  // send_postlogin_password. CORE_CHLNG_OP_ADD_PASSWORD and CORE_CHLNG_OP_LDA_MANAGEMENT_EX are
  // not served here and end in CORE_SET_ERR_OP_MODE, the first after its policy check.
  if (auth_type == CORE_CHLNG_AUTH_NONE) {
    switch (op_mode) {
      case CORE_CHLNG_OP_NOTIFICATION_AUTH:
      case CORE_CHLNG_OP_STEPUP_SIGN:
        return core_postlogin_authorize_notification(ctx, password, 0, CORE_LDA_PASSWORD, op_mode);
      case CORE_CHLNG_OP_LDA_MANAGEMENT:
        return internHandleAuthResponseForManageLDAAuth(ctx, password);
      case CORE_CHLNG_OP_IDV_BIO_OPT_IN:
      case CORE_CHLNG_OP_IDV_BIO_OPT_OUT:
        return core_postlogin_idv_biometric_stepup(ctx, op_mode, CORE_LDA_PASSWORD, password, 0);
      default:
        return word(CORE_API_UPDATE_CHALLENGE, 0, CORE_SET_ERR_OP_MODE);
    }
  }
  if (auth_type == CORE_CHLNG_AUTH_MANUAL_LDA &&
      (op_mode == CORE_CHLNG_OP_LDA_MANAGEMENT || op_mode == CORE_CHLNG_OP_LDA_MANAGEMENT_EX)) {
    // The step-up of the device-authentication management compares the password with the login
    // secret here and counts the failures against its attempts (and locks the management when
    // they run out). This check only applies to this authentication type; sending the password
    // to the gateway instead would leave it unreachable.
    return internHandleAuthResponseForManageLDAAuth(ctx, password);
  }
  // The two management modes get this far only when the type is not manual LDA; the other modes
  // listed get here under every type but CORE_CHLNG_AUTH_NONE.
  switch (op_mode) {
    case CORE_CHLNG_OP_NOTIFICATION_AUTH:
    case CORE_CHLNG_OP_LDA_MANAGEMENT:
    case CORE_CHLNG_OP_IDV_BIO_OPT_IN:
    case CORE_CHLNG_OP_IDV_BIO_OPT_OUT:
    case CORE_CHLNG_OP_STEPUP_SIGN:
    case CORE_CHLNG_OP_ADD_PASSWORD:
    case CORE_CHLNG_OP_LDA_MANAGEMENT_EX:
      return send_postlogin_password(ctx, password, op_mode);
    default:
      return word(CORE_API_UPDATE_CHALLENGE, 0, CORE_SET_ERR_OP_MODE);
  }
}

int SetSecretQuestionAnswer(core_ctx_t* ctx, chlng_resp_t_** pairs, int op_mode) {
  int rc = 0;
  if (op_mode == CORE_CHLNG_OP_VERIFY || op_mode == CORE_CHLNG_OP_SET) {
    rc = core_update_challenge_response(ctx, CORE_CHLNG_SECQA, nullptr, pairs, CORE_LDA_SECQA);
  } else if (op_mode == CORE_CHLNG_OP_UPDATE) {
    // Kind 4 is kKindSecQA in credential_update.cpp. With CORE_LDA_SECQA a failure comes back only
    // as the return value, with no report queued to the host.
    rc = core_update_auth_cred(ctx, 4, nullptr, pairs, CORE_LDA_SECQA, 0, 89);
  } else {
    return 0;
  }
  // Both calls return packed words; the error number is packed anew so that the host sees one api
  // number for either mode.
  return rc == 0 ? 0 : word(CORE_API_UPDATE_CHALLENGE, 0, error_of(rc));
}

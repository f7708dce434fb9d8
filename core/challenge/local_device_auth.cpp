// Answering the password challenge with a local authenticator: the consent and authenticator
// prompts, the host's authenticator and pattern results turned into the challenge's answer, the
// fall-back to the pattern or the password, and the routing of a failed answer.
//
// The results arrive on the host's thread. Whatever continues the login is handed to the loop
// thread through the queue (the answer setter, a re-raised challenge, the restart, the logged-in
// report); the prompts of a fall-back and the management report are raised on the host's thread.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/device_auth.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/local_device_auth.h"
#include "core/challenge/engine_state.h"
#include "core/challenge/postlogin_calls.h"
#include "core/context/core_context.h"
#include "base/crypto/protected_text.h"
#include "core/context/request_path.h"
#include "core/context/user_records.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_settings.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/secret_string.h"

namespace {

// Returned as it is, not packed by word(), when the host has not set the callback a prompt needs.
enum { kErrNoCallback = 29 };
enum { kApi = CORE_API_SET_CHALLENGE_ANSWER };  // 60
// The statuses user_cancel() recognises. They matter because a fall-back after a cancel has its
// own permission, separate from the one after an error.
enum { kStatusCancelFingerprint = 89, kStatusCancelFace = 92, kStatusCancelPattern = 95 };

const char kAuthFailed[] = "AUTH_FAILED";
const char kSecureStorageMarker[] = "DATA_STORED_ON_SECURE_STORAGE";

int word(int operation, int error) { return core_generate_error(CORE_ERR_LAYER_CORE, kApi, operation, error); }

// What the results and prompts read of the context, copied under its lock.
struct lda_view_t {
  // Filled once by take_view() and not refreshed, so a change made to the engine afterwards, such
  // as the consent reset before a prompt, does not show here.
  void* host = nullptr;
  core_callbacks_t cb = {};
  std::string user;
  bool has_user = false;
  int state = 0;
  int auth_type = 0;
  int model = 0;
  int workflow = 0;
  // -1 means that no consent answer is recorded; the consent prompt sets the engine's value back
  // to it.
  int consent = -1;
  int consent_disabled = 0;
  int fallback_on_error = 1;
  int fallback_on_cancel = 1;
  int activate_using_pass_mandatory = 0;
  int policy = 0;
  int category_strong = 0;
  int auth_flags = 0;
  int registration_in_login = 0;
  int mgmt_op_mode = CORE_LDA_OP_IDLE;
  std::string platform;
  std::vector<std::string> supported;
  // The engine's own count, used for logging. It can be larger than supported.size(), because
  // copying stops at the first null name.
  int supported_count = 0;

  // Keeps a missing user id (null) apart from an empty one. The pointer belongs to the view, which
  // therefore has to outlive the callback it is passed to.
  const char* user_id() const { return has_user ? user.c_str() : nullptr; }
};

// One lock covers all the reads, so the values fit together. Callers then work on the copy and can
// call the host without holding the lock.
lda_view_t take_view(core_ctx_t* ctx) {
  lda_view_t v;
  core_ctx_lock_t guard(ctx);
  v.host = ctx->app_context;
  v.cb = ctx->callbacks;
  v.has_user = core_copy_text(ctx->user_id, &v.user);
  v.state = ctx->core_state;
  v.auth_type = ctx->chlng_auth_type;
  v.model = ctx->engine->authenticator_model;
  v.workflow = ctx->engine->workflow_state;
  v.consent = ctx->engine->lda_consent;
  v.consent_disabled = ctx->engine->lda_consent_disabled;
  v.fallback_on_error = ctx->engine->lda_fallback_on_error;
  v.fallback_on_cancel = ctx->engine->lda_fallback_on_cancel;
  v.activate_using_pass_mandatory = ctx->engine->activate_using_pass_mandatory;
  v.policy = ctx->engine->lda_policy;
  v.category_strong = ctx->engine->lda_category_strong;
  v.auth_flags = ctx->auth_flags;
  v.registration_in_login = ctx->engine->lda_registration_in_login;
  v.mgmt_op_mode = ctx->engine->lda_mgmt_op_mode;
  if (ctx->platform) v.platform = ctx->platform;
  // Guards against a missing array, the count, and a null name inside the array.
  for (int i = 0; ctx->engine->supported_lda_names && i < ctx->engine->supported_lda_count && ctx->engine->supported_lda_names[i]; ++i) {
    v.supported.emplace_back(ctx->engine->supported_lda_names[i]);
  }
  v.supported_count = ctx->engine->supported_lda_count;
  return v;
}

// Called before queue_reraise() in the failure paths, so that the flag is already in place when
// the loop thread handles the challenge again.
void set_force_password(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  ctx->engine->force_password = 1;
}

// ---- steps handed to the loop thread --------------------------------------------------------------

struct reraise_record_t {
  int error;
};

// The current challenge again, with the error of the answer that failed.
int reraise_current_challenge(core_ctx_t* ctx, void* record) {
  auto* r = static_cast<reraise_record_t*>(record);
  // The error is taken out first because the record is freed before the challenge is handled; this
  // step owns the record.
  const int error = r ? r->error : 0;
  std::free(r);
  if (!ctx) return LDA_ERR_NO_CONTEXT;
  return HandleChallenge(ctx, nullptr, error, 0, 0, nullptr);
}

void queue_reraise(core_ctx_t* ctx, int error) {
  auto* r = static_cast<reraise_record_t*>(std::calloc(1, sizeof(reraise_record_t)));
  if (!r) return;
  r->error = error;
  if (queue_req_onto_vunt_channel(&reraise_current_challenge, ctx, r) != 0) {
    core_log(CORE_LOG_WARN, "the challenge could not be raised again");
    // Freed here only because queueing failed. A queued record is freed by
    // reraise_current_challenge().
    std::free(r);
  }
}

void queue_restart(core_ctx_t* ctx, int error) {
  auto* r = static_cast<core_reset_record_t*>(std::calloc(1, sizeof(core_reset_record_t)));
  if (!r) return;
  r->error = error;
  // Asks core_reset_to_init_challenge() for a restart carrying the error, where queue_reraise()
  // stays at the current challenge.
  r->restart_flag = 1;
  if (queue_req_onto_vunt_channel(&core_reset_to_init_challenge, ctx, r) != 0) {
    core_log(CORE_LOG_WARN, "restart at the initial challenge could not be queued");
    std::free(r);
  }
}

// Has the signature of a queued step, but needs no record: lda_queue_logged_in_report() passes
// null.
int logged_in_report_step(core_ctx_t* ctx, void* record) {
  (void)record;
  return ctx ? intern_send_userloggedin_response(ctx) : LDA_ERR_NO_CONTEXT;
}

// ---- the failure of an answer ------------------------------------------------------------------------

struct failure_t {
  int error = 0;      // plain error of the failed step
  int operation = 0;  // its operation
  // When set it takes the place of error and operation. It holds results of answer(), which are
  // packed already and must not be packed a second time.
  int packed = 0;     // a packed word that passes through unchanged
  // Makes route_failure() restart at the initial challenge where a passwordless user would
  // otherwise get a report or the same challenge again.
  bool reset = false;
};

// The error the next challenge or the host is given. An OK or rejected status means that a step in
// here failed, so its packed word is used; any other status except a decline passes through as the
// host gave it.
int reported_error(const lda_view_t& v, int status, int op_mode, const failure_t& f) {
  if (status == LDA_STATUS_DECLINED) {
    // A decline is a choice, not a fault. With model 1 and CORE_CHLNG_OP_VERIFY the result is 0
    // and the user sees no error; with model 2, or while registering, it is LDA_ERR_DECLINED.
    return v.model == 2 || op_mode == CORE_CHLNG_OP_LDA_REGISTER ? LDA_ERR_DECLINED : 0;
  }
  if (status == LDA_STATUS_OK || status == LDA_STATUS_REJECTED) return f.packed ? f.packed : word(f.operation, f.error);
  return status;
}

// Decides how the flow continues after a failure, and the order of the tests matters: manual with
// local authenticator first, then the restart, then a registration during login, then management,
// and last the password for a passwordless user. f is a copy, so setting reset does not affect the
// caller.
int route_failure(core_ctx_t* ctx, const lda_view_t& v, int status, int op_mode, failure_t f) {
  const int error = reported_error(v, status, op_mode, f);
  // Statuses above LDA_STATUS_REJECTED are the host's own error codes; the comparison relies on OK
  // and REJECTED not being above that value.
  const bool host_failure = status > LDA_STATUS_REJECTED;
  if (v.model == 2 && host_failure) f.reset = true;
  core_log(CORE_LOG_DEBUG, "LDA answer failed - status %d, mode %d, error %d", status, op_mode, f.error);
  if (v.auth_type == CORE_CHLNG_AUTH_MANUAL_LDA) {
    set_force_password(ctx);
    queue_reraise(ctx, error);
  } else if (f.reset || v.auth_type != CORE_CHLNG_AUTH_PASSWORDLESS) {
    // Any type that is neither manual with local authenticator nor passwordless ends up here,
    // whether or not reset is set.
    queue_restart(ctx, error);
  } else if (v.registration_in_login == 1) {
    // The login itself has succeeded, so a failed registration must not hold it back.
    lda_queue_logged_in_report(ctx);
  } else if (op_mode == CORE_CHLNG_OP_LDA_REGISTER || op_mode == CORE_CHLNG_OP_LDA_MANAGEMENT) {
    lda_report_management(ctx, CORE_LDA_OP_ENABLE, CORE_LDA_DEVICE, nullptr, error);
  } else {
    set_force_password(ctx);
    queue_reraise(ctx, error);
  }
  if (host_failure) return status;
  return f.packed ? f.packed : word(f.operation, f.error);
}

// ---- the answers ----------------------------------------------------------------------------------------

// Hands the answer to the password challenge. 0, or the setter's packed error.
int answer(core_ctx_t* ctx, const char* text, int kind) {
  // A nonzero result is packed already, so callers store it in failure_t::packed and not in error.
  return core_update_challenge_response(ctx, CORE_CHLNG_PASS, text, nullptr, kind);
}

// The device-authenticator token sealed for the gateway's check: encrypted under the user
// session's privacy key with the fixed IV string.
int seal_token_for_gateway(core_ctx_t* ctx, const std::string& token, std::string* out) {
  std::string key_text;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->user_session_key) key_text = ctx->user_session_key;
  }
  char* key = nullptr;
  int32_t key_len = 0;
  // The session key is held in protected form and opened only for this one encryption;
  // core_free_secret() drops it right after use.
  int rc = intern_decrypt_secret_data(key_text.c_str(), &key, &key_len);
  if (rc != 0 || !key) {
    core_free_secret(&key);
    // Covers a decryption that reports success but yields no key.
    return rc != 0 ? rc : LDA_ERR_ARGS;
  }
  const std::string iv = core_iv_string();
  unsigned char* sealed = nullptr;
  int32_t sealed_len = 0;
  uint16_t operation = 0;
  rc = core_encrypt_digest("AES/256/CFB/NoPadding", reinterpret_cast<const unsigned char*>(key), key_len,
                           reinterpret_cast<const unsigned char*>(iv.data()), static_cast<int32_t>(iv.size()),
                           reinterpret_cast<const unsigned char*>(token.data()), static_cast<int32_t>(token.size()),
                           &operation, &sealed, &sealed_len, 0, 1);
  core_free_secret(&key);
  // out is written only on success, so callers must check the return code before using it.
  if (rc == 0 && sealed) out->assign(reinterpret_cast<char*>(sealed), static_cast<size_t>(sealed_len));
  std::free(sealed);
  return rc;
}

// Passwordless users: the device authenticator's token answers the password challenge, or is
// registered with the gateway, or proves the user in a management step-up.
int passwordless_result(core_ctx_t* ctx, const lda_view_t& v, int status, int kind, int op_mode) {
  failure_t f;
  bool failed = false;
  // The device authenticator is the one kind a passwordless user can answer with; another kind
  // asks for a restart.
  if (kind != CORE_LDA_DEVICE) {
    f.error = LDA_ERR_NOT_SUPPORTED;
    f.reset = true;
    failed = true;
  } else if (status != LDA_STATUS_OK) {
    f.error = status;
    failed = true;
  } else {
    // Setting and registering make a new token, while the other modes read the stored one.
    // CORE_CHLNG_OP_SET generates, for instance, and CORE_CHLNG_OP_VERIFY fetches.
    const bool create = op_mode == CORE_CHLNG_OP_SET || op_mode == CORE_CHLNG_OP_LDA_REGISTER;
    char* token = nullptr;
    uint16_t operation = 0;
    const int rc = FetchOrGenerateToken(ctx, &token, create ? CORE_TOKEN_GENERATE : CORE_TOKEN_FETCH, "DeviceLDA",
                                        &operation, nullptr);
    core_secret_string_t plain;
    if (token) plain.value = token;
    core_free_secret(&token);
    if (rc != 0) {
      f.error = rc;
      f.operation = operation;
      failed = true;
    } else if (v.registration_in_login == 1) {
      UpdateLDARegistrationWithServer(ctx, LDA_ACTION_ADD, plain.value.c_str(), op_mode);
      return 0;
    } else if (op_mode == CORE_CHLNG_OP_LDA_MANAGEMENT) {
      // Unlike the registration, which sends the token as it is, the step-up sends it sealed under
      // the session key.
      std::string sealed;
      int error = seal_token_for_gateway(ctx, plain.value, &sealed);
      if (error == 0) {
        json_object* doc = json_object_new_object();
        if (!doc) {
          error = LDA_ERR_JSON_OBJECT;
        } else {
          json_object_object_add(doc, "lda_token", json_object_new_string(sealed.c_str()));
          // The gateway is asked to check the token, not to store it. The use case next to it says
          // whether the proof is for enabling or for disabling.
          json_object_object_add(doc, "action", json_object_new_string("VERIFY"));
          json_object_object_add(doc, "authenticated_with", json_object_new_string("DEVICE_LDA"));
          uint16_t request_operation = 0;
          error = core_postlogin_request(
              ctx, "verify_lda", v.mgmt_op_mode == CORE_LDA_OP_ENABLE ? "ENABLE_DEVICE_AUTH" : "DISABLE_DEVICE_AUTH",
              chlng::spaced_text(doc), CORE_API_MANAGE_DEVICE_AUTH_MODES, CORE_CHLNG_OP_LDA_MANAGEMENT,
              &request_operation);
          json_object_put(doc);
          // A failure before the request was made, in sealing or in creating the object, leaves
          // the operation at 0.
          f.operation = request_operation;
        }
      }
      if (error == 0) return 0;
      f.error = error;
      failed = true;
    } else if (op_mode == CORE_CHLNG_OP_LDA_REGISTER && v.state == CORE_CTX_STATE_SECONDARY &&
               v.mgmt_op_mode == CORE_LDA_OP_ENABLE) {
      UpdateLDARegistrationWithServer(ctx, LDA_ACTION_ADD, plain.value.c_str(), op_mode);
      return 0;
    } else {
      const int rc2 = answer(ctx, plain.value.c_str(), CORE_LDA_DEVICE);
      if (rc2 == 0) return 0;
      f.packed = rc2;
      failed = true;
    }
  }
  if (!failed) return 0;
  // In this workflow, before the login is complete, a failure ends in one of two ways: a fall-back
  // that was accepted, or a restart.
  if (v.workflow == CORE_WORKFLOW_BOUND && v.state == CORE_CTX_STATE_PRIMARY) {
    if (status == LDA_STATUS_REJECTED) {
      f.reset = true;
    } else if (v.activate_using_pass_mandatory == 1 || (v.auth_flags & 0x1)) {
      if (internAttemptLDAFallback(ctx, status, kind, op_mode) == 0) {
        // Set only once the fall-back has been taken up, so a refused one leaves the flag alone
        // and restarts instead.
        set_force_password(ctx);
        return 0;
      }
      f.reset = true;
    } else {
      f.reset = true;
    }
  }
  return route_failure(ctx, v, status, op_mode, f);
}

// Every other authentication type: the authenticator stands for the password answer.
int standard_result(core_ctx_t* ctx, const lda_view_t& v, int status, int kind, int op_mode) {
  failure_t f;
  // No answer can be made from a host error. Only while setting a credential is a fall-back tried;
  // otherwise, or if it is refused, the status is routed on with f left empty.
  if (status > LDA_STATUS_REJECTED) {
    core_log(CORE_LOG_DEBUG, "LDAType - {%d} FingerPrint(1)/FaceRecognition(2) ERROR - %d", kind, status);
    if (op_mode == CORE_CHLNG_OP_SET && internAttemptLDAFallback(ctx, status, kind, CORE_CHLNG_OP_SET) == 0) return 0;
    return route_failure(ctx, v, status, op_mode, f);
  }
  // reply may point into this string, so it has to live until answer() has been called at the end.
  core_secret_string_t text;
  const char* reply = nullptr;
  int rc = 0;
  if (v.auth_type == CORE_CHLNG_AUTH_MANUAL_ONLY || v.auth_type == CORE_CHLNG_AUTH_MANUAL_LDA) {
    if (status == LDA_STATUS_REJECTED) {
      // A rejection is still sent as an answer, so that the gateway learns of the failed attempt.
      reply = kAuthFailed;
    } else {
      {
        core_ctx_lock_t guard(ctx);
        ctx->authenticated_with_type = kind;
      }
      if (v.auth_type == CORE_CHLNG_AUTH_MANUAL_ONLY) {
        // No secret is read for this type; the fixed marker stands in for the password.
        reply = kSecureStorageMarker;
      } else {
        char* stored = nullptr;
        uint16_t operation = 0;
        // The stored secret is kept per kind: face has its own record, and any other kind reads
        // the fingerprint one.
        rc = FetchOrGenerateToken(ctx, &stored, CORE_TOKEN_FETCH_AUTH_SECRET,
                                  kind == CORE_LDA_FACE ? "FaceRecognition" : "FingerPrint", &operation, nullptr);
        if (rc == 0 && stored) {
          char* plain = nullptr;
          int32_t plain_len = 0;
          rc = intern_decrypt_secret_data(stored, &plain, &plain_len);
          // Uses the returned length and does not depend on a terminating null byte.
          if (rc == 0 && plain) text.value.assign(plain, static_cast<size_t>(plain_len));
          core_free_secret(&plain);
          // Replaces the fetch's operation, so the packed error points at the decryption as the
          // failed step.
          if (rc != 0) operation = CORE_ER_OP_DECRYPT;
        }
        core_free_secret(&stored);
        if (rc != 0) {
          f.error = rc;
          f.operation = operation;
          return route_failure(ctx, v, status, op_mode, f);
        }
        reply = text.value.c_str();
      }
    }
  } else {
    // The mode comes from the engine's current challenge and not from the op_mode argument. -1
    // stands for no current challenge and is treated as not setting.
    int current_op_mode = -1;
    {
      core_ctx_lock_t guard(ctx);
      const int i = ctx->engine->current_chlng_index;
      // The batch may be gone or the index out of range when the host's result arrives, so all of
      // it is checked under the lock.
      if (ctx->engine->current_chlng_batch && i >= 0 && i < ctx->engine->current_chlng_count && ctx->engine->current_chlng_batch[i]) {
        current_op_mode = ctx->engine->current_chlng_batch[i]->op_mode;
      }
    }
    const bool setting = current_op_mode == CORE_CHLNG_OP_SET;
    // While setting, AUTH_FAILED must not be sent, as it would be taken as the new credential. The
    // result is word(0, LDA_ERR_SET_CREDENTIAL_FAILED) and a restart, since this branch excludes
    // manual types and passwordless users do not come here.
    if (status == LDA_STATUS_REJECTED && setting) {
      core_log(CORE_LOG_DEBUG, "LDA auth failed during set credop mode - ldatype{%d}", kind);
      f.error = LDA_ERR_SET_CREDENTIAL_FAILED;
      return route_failure(ctx, v, status, op_mode, f);
    }
    if (status == LDA_STATUS_REJECTED) {
      reply = kAuthFailed;
    } else {
      char* token = nullptr;
      uint16_t operation = 0;
      // Setting generates the random token that becomes the credential; a later verification
      // fetches the same record and answers with it.
      rc = FetchOrGenerateToken(ctx, &token, setting ? CORE_TOKEN_GENERATE : CORE_TOKEN_FETCH, "LDA_RANDOM", &operation,
                                nullptr);
      if (token) text.value = token;
      core_free_secret(&token);
      if (rc != 0) {
        f.error = rc;
        f.operation = operation;
        return route_failure(ctx, v, status, op_mode, f);
      }
      reply = text.value.c_str();
    }
  }
  rc = answer(ctx, reply, kind);
  if (rc == 0) return 0;
  f.packed = rc;
  return route_failure(ctx, v, status, op_mode, f);
}

bool user_cancel(int status) {
  return status == kStatusCancelFingerprint || status == kStatusCancelFace || status == kStatusCancelPattern;
}

// The challenge a fall-back answers: the current one while logging in, else the saved one.
core_challenge_t* fallback_challenge(core_ctx_t* ctx) {
  {
    // Returns a clone or the saved challenge, or null if there is neither. The caller owns the
    // result, which is why it is put into challenge_holder_t.
    core_ctx_lock_t guard(ctx);
    const int i = ctx->engine->current_chlng_index;
    if (ctx->core_state == CORE_CTX_STATE_PRIMARY && ctx->engine->current_chlng_batch && i >= 0 &&
        i < ctx->engine->current_chlng_count && ctx->engine->current_chlng_batch[i]) {
      return core_clone_single_challenge(ctx->engine->current_chlng_batch[i]);
    }
  }
  core_challenge_t* saved = nullptr;
  core_get_saved_auth_chlng(ctx, &saved);
  return saved;
}

// Frees both objects on every return path of the fall-back, the response before the challenge it
// was generated from.
struct challenge_holder_t {
  core_challenge_t* c = nullptr;
  core_challenge_response_t* response = nullptr;
  ~challenge_holder_t() {
    core_free_challenge_response_obj(&response);
    core_free_single_challenge(&c);
  }
};

}  // namespace

// ---- shared with the management -----------------------------------------------------------------------

const char* lda_record_name(int kind) {
  // The names match the token records read when answering. CORE_LDA_DEVICE has no name here and
  // gives null like any unknown kind, so callers must check.
  switch (kind) {
    case CORE_LDA_FINGERPRINT: return "FingerPrint";
    case CORE_LDA_FACE: return "FaceRecognition";
    case CORE_LDA_PATTERN: return "Pattern";
    default: return nullptr;
  }
}

// Changes the context's list in place, in every entry of the kind. A missing list, or a kind that
// is not on it, changes nothing.
void lda_set_enabled(core_ctx_t* ctx, int kind, int enabled) {
  core_ctx_lock_t guard(ctx);
  auto* list = const_cast<core_device_auth_detail_t*>(core_device_auth_details(ctx));
  for (size_t i = 0; list && list[i].kind != 0; ++i) {
    if (list[i].kind == kind) list[i].registered = enabled;
  }
}

void lda_report_management(core_ctx_t* ctx, int lda_op_mode, int lda_type, core_request_status_t* request_status,
                           int error) {
  pfnDeviceAuthManagementStatusEx_t entry = nullptr;
  void* host = nullptr;
  std::string user;
  bool has_user = false;
  {
    core_ctx_lock_t guard(ctx);
    // The host is not called for a context that is being taken down.
    if (ctx->destroyed) return;
    entry = ctx->callbacks.pfnDeviceAuthManagementStatusEx;
    host = ctx->app_context;
    has_user = core_copy_text(ctx->user_id, &user);
  }
  core_log(CORE_LOG_DEBUG, "LDA management outcome - mode %d, type %d, error 0x%x", lda_op_mode, lda_type,
           static_cast<unsigned>(error));
  if (!entry) return;
  core_ctx_assert_unlocked();
  // Runs outside the lock with copies only. The user id and request_status are borrowed for the
  // length of the call.
  entry(host, has_user ? user.c_str() : nullptr, static_cast<e_core_lda_op_mode_t>(lda_op_mode),
        static_cast<e_core_lda_type_t>(lda_type), request_status, error);
}

void lda_queue_logged_in_report(core_ctx_t* ctx) {
  if (queue_req_onto_vunt_channel(&logged_in_report_step, ctx, nullptr) != 0) {
    core_log(CORE_LOG_WARN, "the logged-in report could not be queued");
  }
}

// ---- prompts ------------------------------------------------------------------------------------------

int intern_handle_user_and_lda_prompt(core_ctx_t* ctx, int op_mode, int lda_type, int attempts_left,
                                      core_challenge_response_t* response, core_challenge_response_t* status_source,
                                      int error) {
  // Raises at most one prompt per call: the consent if it is due and the host can ask for it, else
  // the authenticator. 0 means a prompt was raised, not that the user agreed or passed.
  if (!ctx) return LDA_ERR_NO_CONTEXT;
  const lda_view_t v = take_view(ctx);
  core_log(CORE_LOG_DEBUG, "process user consent for LDA prompt - %d", v.consent);
  // Registering asks each time, as does manual login with a local authenticator. Setting asks only
  // with no recorded answer and outside the bound workflow: with consent at -1 it is due, with 1
  // it is not. A set consent_disabled overrules all of these.
  const bool due = v.consent_disabled == 0 &&
                   (op_mode == CORE_CHLNG_OP_LDA_REGISTER ||
                    (op_mode == CORE_CHLNG_OP_SET && v.consent == -1 && v.workflow != CORE_WORKFLOW_BOUND) ||
                    v.auth_type == CORE_CHLNG_AUTH_MANUAL_LDA);
  if (due && v.cb.pfnGetUserConsentForLda) {
    int kind = lda_type;
    if (v.auth_type == CORE_CHLNG_AUTH_PASSWORDLESS) {
      kind = CORE_LDA_DEVICE;
    } else if (strcasecmp(v.platform.c_str(), "android") == 0 &&
               (lda_type == CORE_LDA_FINGERPRINT || lda_type == CORE_LDA_FACE)) {
      // On Android the two kinds are asked for as one biometric consent. The authenticator prompt
      // further down still gets the original lda_type.
      kind = CORE_LDA_CONSENT_BIOMETRIC;
    }
    {
      core_ctx_lock_t guard(ctx);
      // Reset before the callback and not after it, since the host may answer from inside the
      // callback and a later reset would wipe that answer.
      ctx->engine->lda_consent = -1;
    }
    core_ctx_assert_unlocked();
    v.cb.pfnGetUserConsentForLda(v.host, v.user_id(), static_cast<e_core_challenge_op_t>(op_mode),
                                 static_cast<e_core_lda_type_t>(kind), response, error);
    return 0;
  }
  // Without a consent callback the flow goes straight on to the authenticator prompt.
  if (due) core_log(CORE_LOG_DEBUG, "LDA consent callback not registered assuming default consent to true");
  if (!v.cb.pfnGetLdaAuth) {
    core_log(CORE_LOG_WARN, "host callback pfnGetLdaAuth is not set");
    return kErrNoCallback;
  }
  core_ctx_assert_unlocked();
  v.cb.pfnGetLdaAuth(v.host, v.user_id(), static_cast<e_core_challenge_op_t>(op_mode),
                     static_cast<e_core_lda_type_t>(lda_type), attempts_left, response ? response->chlng_info : nullptr,
                     static_cast<e_lda_policy_t>(v.policy), static_cast<e_core_lda_category_t>(v.category_strong),
                     status_source, error);
  return 0;
}

// ---- the host's results ----------------------------------------------------------------------------------

int SetBioLocalAuthStatus(core_ctx_t* ctx, int status, const char* data, int lda_type, int op_mode) {
  if (!ctx) return word(0, LDA_ERR_NO_CONTEXT);
  int auth_type = 0;
  {
    core_ctx_lock_t guard(ctx);
    auth_type = ctx->chlng_auth_type;
  }
  const bool passwordless = auth_type == CORE_CHLNG_AUTH_PASSWORDLESS;
  // In a step-up of a passwordless user the kind named by the host is overridden, because
  // passwordless_result() accepts the device authenticator and nothing else.
  if (passwordless && op_mode == CORE_CHLNG_OP_LDA_MANAGEMENT) lda_type = CORE_LDA_DEVICE;
  // Done before the result is processed and only on success, so a rejected or failed attempt
  // leaves the stored domain state as it was.
  if (status == LDA_STATUS_OK) {
    // The biometric domain now in place is the one the next login compares with.
    if (passwordless) {
      manageBioDomainState(ctx, CORE_LDA_FACE, CORE_BIO_DOMAIN_STORE);
      manageBioDomainState(ctx, CORE_LDA_FINGERPRINT, CORE_BIO_DOMAIN_STORE);
    } else {
      // The kind as the host answered it: the bookkeeping itself knows which kinds have a domain.
      manageBioDomainState(ctx, lda_type, CORE_BIO_DOMAIN_STORE);
    }
  }
  return SetBioLocalAuthStatusEx(ctx, status, data, lda_type, op_mode);
}

// Sends the result to the operation it belongs to. Calls of a logged-in user are told apart by
// op_mode first, then management under manual login, and what remains is handled as an answer by
// the user's authentication type.
int SetBioLocalAuthStatusEx(core_ctx_t* ctx, int status, const char* data, int lda_type, int op_mode) {
  core_log(CORE_LOG_REQRESP,
           "SetBioLocalAuthStatus api(%d) invoked with following parameters - core context - %p, status - %d, type - "
           "%d, mode - %d",
           kApi, static_cast<void*>(ctx), status, lda_type, op_mode);
  if (!ctx) return word(0, LDA_ERR_NO_CONTEXT);
  if (op_mode == CORE_CHLNG_OP_STEPUP_SIGN || op_mode == CORE_CHLNG_OP_NOTIFICATION_AUTH) {
    core_postlogin_authorize_notification(ctx, nullptr, status, lda_type, op_mode);
    // 0 says only that the result was passed on, not that the operation succeeded.
    return 0;
  }
  if (op_mode == CORE_CHLNG_OP_IDV_BIO_OPT_IN || op_mode == CORE_CHLNG_OP_IDV_BIO_OPT_OUT) {
    core_postlogin_idv_biometric_stepup(ctx, op_mode, lda_type, data, status);
    return 0;
  }
  const lda_view_t v = take_view(ctx);
  // In these modes the result belongs to the authenticator's management, not to the password
  // challenge, so standard_result() sees this type only in other modes.
  if (v.auth_type == CORE_CHLNG_AUTH_MANUAL_LDA &&
      (op_mode == CORE_CHLNG_OP_LDA_REGISTER || op_mode == CORE_CHLNG_OP_SET)) {
    core_authorize_lda_management(ctx, nullptr, status, lda_type);
    return 0;
  }
  if (v.auth_type == CORE_CHLNG_AUTH_PASSWORDLESS) return passwordless_result(ctx, v, status, lda_type, op_mode);
  return standard_result(ctx, v, status, lda_type, op_mode);
}

// Follows the same order as SetBioLocalAuthStatusEx(), but here the pattern itself takes part: it
// opens the stored secret or is sent as the answer.
int SetPatternAuthStatus(core_ctx_t* ctx, int status, const char* pattern, int op_mode) {
  core_log(CORE_LOG_REQRESP,
           "SetPatternAuthStatus api(%d) invoked with following parameters - core context - %p, status - %d, mode - %d",
           kApi, static_cast<void*>(ctx), status, op_mode);
  if (!ctx) return word(0, LDA_ERR_NO_CONTEXT);
  if (op_mode == CORE_CHLNG_OP_STEPUP_SIGN || op_mode == CORE_CHLNG_OP_NOTIFICATION_AUTH) {
    core_postlogin_authorize_notification(ctx, pattern, status, CORE_LDA_PATTERN, op_mode);
    return 0;
  }
  if (op_mode == CORE_CHLNG_OP_IDV_BIO_OPT_IN || op_mode == CORE_CHLNG_OP_IDV_BIO_OPT_OUT) {
    core_postlogin_idv_biometric_stepup(ctx, op_mode, CORE_LDA_PATTERN, pattern, status);
    return 0;
  }
  const lda_view_t v = take_view(ctx);
  if (v.auth_type == CORE_CHLNG_AUTH_MANUAL_LDA &&
      (op_mode == CORE_CHLNG_OP_LDA_REGISTER || op_mode == CORE_CHLNG_OP_SET)) {
    core_authorize_lda_management(ctx, pattern, status, CORE_LDA_PATTERN);
    return 0;
  }
  failure_t f;
  if (status == LDA_STATUS_OK || status == LDA_STATUS_REJECTED) {
    core_secret_string_t text;
    // The default answer, replaced only when there is something real to send. A null pattern
    // therefore counts as a failed one even with an OK status.
    const char* reply = kAuthFailed;
    if (v.auth_type == CORE_CHLNG_AUTH_MANUAL_LDA) {
      {
        core_ctx_lock_t guard(ctx);
        ctx->authenticated_with_type = CORE_LDA_PATTERN;
      }
      // A wrong pattern opens nothing: the gateway judges the failed answer.
      char* stored = nullptr;
      // The pattern is handed over to open its own record. The status is not consulted here:
      // whether the record opens and decrypts decides between the real secret and AUTH_FAILED.
      if (pattern && FetchOrGenerateToken(ctx, &stored, CORE_TOKEN_FETCH_AUTH_SECRET, "Pattern", nullptr, pattern) == 0 &&
          stored) {
        char* plain = nullptr;
        int32_t plain_len = 0;
        if (intern_decrypt_secret_data(stored, &plain, &plain_len) == 0 && plain && plain_len > 0) {
          text.value.assign(plain, static_cast<size_t>(plain_len));
          reply = text.value.c_str();
        }
        core_free_secret(&plain);
      }
      core_free_secret(&stored);
    } else if (status == LDA_STATUS_REJECTED) {
      core_log(CORE_LOG_DEBUG, "Pattern auth failed");
    } else if (pattern) {
      // For the other types the pattern is itself the credential and is sent as entered.
      reply = pattern;
    }
    const int rc = answer(ctx, reply, CORE_LDA_PATTERN);
    if (rc == 0) return 0;
    f.packed = rc;
  } else {
    core_log(CORE_LOG_DEBUG, "Pattern auth status - %d", status);
    // As with the biometric kinds, a fall-back is tried only while setting a credential.
    if (op_mode == CORE_CHLNG_OP_SET && internAttemptLDAFallback(ctx, status, CORE_LDA_PATTERN, CORE_CHLNG_OP_SET) == 0) {
      return 0;
    }
  }
  // A host status is reported as it is; if answer() refused the reply, its packed word is used.
  // The two cannot both apply, because answer() is called only for an OK or rejected status.
  const int error = status > LDA_STATUS_REJECTED ? status : f.packed;
  if (v.auth_type == CORE_CHLNG_AUTH_MANUAL_LDA) {
    // The password flag is set before the challenge is queued again; the other types restart at
    // the initial challenge instead.
    set_force_password(ctx);
    queue_reraise(ctx, error);
  } else {
    queue_restart(ctx, error);
  }
  return error;
}

// ---- fall-back -------------------------------------------------------------------------------------------

int internAttemptLDAFallback(core_ctx_t* ctx, int status, int lda_type, int op_mode) {
  // Returns 0 once a prompt was raised or the gateway request was accepted. Any other value means
  // that the fall-back was not taken up, and the caller has to route the failure itself.
  if (!ctx) return LDA_ERR_NO_CONTEXT;
  challenge_holder_t challenge;
  challenge.c = fallback_challenge(ctx);
  const lda_view_t v = take_view(ctx);
  bool allowed = false;
  // Cancels and errors have separate switches, and a decline is covered by either. With
  // fallback_on_cancel 0 and fallback_on_error 1, status 89 is refused while a decline is allowed.
  if (user_cancel(status)) {
    allowed = v.fallback_on_cancel == 1;
  } else if (status == LDA_STATUS_DECLINED) {
    allowed = v.fallback_on_cancel == 1 || v.fallback_on_error == 1;
  } else {
    allowed = v.fallback_on_error == 1;
  }
  if (!challenge.c) return allowed ? LDA_ERR_NOT_SUPPORTED : LDA_ERR_NO_FALLBACK_CHALLENGE;
  const bool passwordless = v.auth_type == CORE_CHLNG_AUTH_PASSWORDLESS;
  // Bit 0x1 of auth_flags stands for an existing password. This is tested before the permission,
  // so a passwordless user without one gets LDA_ERR_NO_PASSWORD even where falling back is
  // switched off.
  if (passwordless && (v.auth_flags & 0x1) == 0 && v.activate_using_pass_mandatory != 1) return LDA_ERR_NO_PASSWORD;
  if (!allowed) return LDA_ERR_NONE_ON_DEVICE;
  if (passwordless && v.model == 2) return LDA_ERR_NOT_SUPPORTED;

  // The error passed on to the next prompt. A decline shows none, and neither does a cancel of the
  // device authenticator; status 89 from a fingerprint stays 89.
  int shown = status == LDA_STATUS_DECLINED ? 0 : status;
  bool to_pattern = false;
  switch (lda_type) {
    case CORE_LDA_DEVICE:
      if (user_cancel(status)) shown = 0;
      break;
    case CORE_LDA_FINGERPRINT:
    case CORE_LDA_FACE: {
      core_log(CORE_LOG_DEBUG, "Attempting fallback from - %d, support auths count - %d", lda_type, v.supported_count);
      // The pattern is the next step only if the supported names include it, compared without
      // regard to case.
      for (const std::string& name : v.supported) to_pattern = to_pattern || strcasecmp(name.c_str(), "Pattern") == 0;
      if (!to_pattern) core_log(CORE_LOG_DEBUG, "Falling back from - %d to password, pattern not found", lda_type);
      break;
    }
    case CORE_LDA_PATTERN:
      core_log(CORE_LOG_DEBUG, "Falling back from pattern to password");
      break;
    default:
      // Unknown kinds leave here, before a response is generated or a prompt raised.
      return LDA_ERR_NOT_SUPPORTED;
  }
  core_generate_challenge_response_obj(ctx, challenge.c, nullptr, &challenge.response);
  // A declined consent is not asked again for the pattern: the password is the way on.
  if (to_pattern && status != LDA_STATUS_DECLINED) {
    // Goes through the shared prompt step, so the consent rules apply to the pattern as well.
    return intern_handle_user_and_lda_prompt(ctx, op_mode, CORE_LDA_PATTERN, challenge.c->attempts_left,
                                             challenge.response, challenge.response, shown);
  }
  // When logged in, the password is not prompted for here. The gateway is first asked whether one
  // exists, under the use case of the operation that was interrupted.
  if (v.state == CORE_CTX_STATE_SECONDARY) {
    const char* use_case = "CORE_STEPUP_AUTH_FALLING_BACK";
    int api = 0;
    switch (op_mode) {
      case CORE_CHLNG_OP_IDV_BIO_OPT_IN:
      case CORE_CHLNG_OP_IDV_BIO_OPT_OUT:
        use_case = "BIO_OPT_IN_OUT";
        api = 86;
        break;
      case CORE_CHLNG_OP_STEPUP_SIGN:
        use_case = "AUTH_AND_SIGN_DATA";
        api = 101;
        break;
      case CORE_CHLNG_OP_NOTIFICATION_AUTH:
        use_case = "AUTHORIZE_NOTIFICATION";
        api = 49;
        break;
      // Other modes keep the general step-up use case and api 0.
      default:
        break;
    }
    json_object* doc = json_object_new_object();
    if (!doc) return LDA_ERR_JSON_OBJECT;
    json_object_object_add(doc, "authenticated_with", json_object_new_string("USER_PSWD"));
    json_object_object_add(doc, "auth_level", json_object_new_string("1"));
    // Carries the error to be shown along with the request, because no prompt is raised at this
    // point that could show it.
    json_object_object_add(doc, "cached_error", json_object_new_int(shown));
    uint16_t operation = 0;
    const int rc = core_postlogin_request(ctx, "check_if_password_present", use_case, chlng::spaced_text(doc),
                                                   api, op_mode, &operation);
    json_object_put(doc);
    return rc;
  }
  // Applies to a passwordless user verifying with a registered device authenticator: the password
  // prompt's response is extended with the "DeviceLDA" information before the host sees it.
  if (passwordless && op_mode == CORE_CHLNG_OP_VERIFY && (v.auth_flags & 0x2)) {
    add_data_in_challenge_info(ctx, CORE_CHLNG_OP_SET, challenge.c, challenge.response, "DeviceLDA");
  }
  if (!v.cb.pfnGetPassword) return kErrNoCallback;
  core_ctx_assert_unlocked();
  // The holder frees the response when this function returns, so the host may use it only during
  // the callback.
  v.cb.pfnGetPassword(v.host, v.user_id(), static_cast<e_core_challenge_op_t>(op_mode), challenge.c->attempts_left,
                      challenge.response, shown);
  return 0;
}

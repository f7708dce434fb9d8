// Storing the host's answer to the current challenge, and the public reset to the session's
// initial challenge.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/dispatcher_internal.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/flow_internal.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/session_end.h"
#include "base/crypto/protected_text.h"
#include "core/context/saved_state.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"

namespace {

// Tested with a bitwise and against sb_flags, so other bits do not matter: 0x3 & 0x2 gives 0x2 and
// takes the SIM-binding path, 0x1 & 0x2 gives 0 and skips it.
enum { kSimBindingEnabledBit = 0x2 };

// Packs an error for the answer API. Operation 0 goes with refusals of the arguments or the state;
// a step that failed on the way passes its own operation number.
int answer_error(int operation, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_SET_CHALLENGE_ANSWER, operation, error);
}

// The password under the gateway's password policy travels encrypted under the application
// session's privacy key; the plain answer is kept (protected) as the pending new password.
int encrypt_for_policy(core_ctx_t* ctx, const char* answer, chlng::secret_text_t* out) {
  // Two forms of the same answer are produced here: pending, kept in the engine, and the sealed
  // text in out, which the caller stores in pair 0. The encryption runs before the lock is taken,
  // so the lock covers just the pointer swap.
  char* pending = nullptr;
  int rc = intern_encrypt_secret_data(answer, &pending);
  if (rc != 0) return answer_error(CORE_DSP_OP_POLICY_ENCRYPT, rc);
  {
    core_ctx_lock_t guard(ctx);
    // The previous pending password is freed before its pointer is overwritten, since the engine
    // owns this text and a second answer would otherwise leak the first.
    core_free_secret(&ctx->engine->new_password_enc);
    ctx->engine->new_password_enc = pending;
  }
  // The sealing helper may name the step that failed. When it leaves 0, the error is reported
  // under CORE_DSP_OP_POLICY_DECRYPT, so the packed word still carries an operation.
  int operation = 0;
  rc = flows::seal_with_session_key(ctx, false, answer, &out->p, &operation);
  if (rc != 0) return answer_error(operation != 0 ? operation : CORE_DSP_OP_POLICY_DECRYPT, rc);
  core_ctx_lock_t guard(ctx);
  // Already encrypted: the submission must not encrypt it a second time.
  core_free_chlng_cipher_specs(&ctx->chlng_cipher_specs);
  return 0;
}

// Frees every response of the challenge at index (the answer could not be passed on).
void drop_responses(core_ctx_t* ctx, int index) {
  // The batch is looked up again under the lock, because it may have been replaced or freed since
  // the caller stored the answer. In that case there is nothing to drop.
  core_ctx_lock_t guard(ctx);
  if (!ctx->engine->current_chlng_batch || index >= ctx->engine->current_chlng_count || !ctx->engine->current_chlng_batch[index]) return;
  core_challenge_t* c = ctx->engine->current_chlng_batch[index];
  // Stops at the first empty slot or at sub_chlng_count, whichever comes first. The challenge
  // texts and the current index stay as they are.
  for (int i = 0; c->chlng_resp && i < c->sub_chlng_count && c->chlng_resp[i]; ++i) {
    core_free_secret(&c->chlng_resp[i]->response);
  }
}

}  // namespace

// Works in two locked phases with open work between them: the first checks the request and copies
// what is needed, the second writes the answer into the live batch. Encryption, parsing and the
// SIM-binding lookup run in between without the lock. Finally HandleNextChallenge is queued, so a
// return of 0 means the answer was stored and queued, or handed to the SIM-binding flow, not that
// the server accepted it.
int core_update_challenge_response(core_ctx_t* ctx, int type, const char* answer, chlng_resp_t_** pairs, int kind) {
  if (!ctx) return answer_error(0, CORE_CHLNG_ERR_NO_CONTEXT);
  int index = 0;
  int sub_count = 0;
  std::string next_text;
  bool has_next = false;
  bool policy = false;
  int auth_type = 0;
  int model = 0;
  int secure_storage = 0;
  uint8_t sb_flags = 0;
  // The refusals are reported after the lock is released: the error word is logged through the
  // host's log entry.
  int refused = 0;
  {
    core_ctx_lock_t guard(ctx);
    index = ctx->engine->current_chlng_index;
    // HandleChallenge sets current_chlng_type when it hands a challenge out. Comparing it first
    // refuses an answer meant for another kind of challenge before anything is changed.
    if (type != ctx->engine->current_chlng_type) {
      // Holds for the type check alone; the argument and batch checks below run just when the type
      // matches.
      refused = CORE_DSP_ERR_WRONG_TYPE;
    } else if ((!answer || !*answer) && (!pairs || !pairs[0])) {
      // Either a non-empty answer or at least one question pair is enough. An empty string counts
      // as no answer.
      refused = CORE_CHLNG_ERR_ARGS;
    } else if (!ctx->engine->current_chlng_batch || index < 0 || index >= ctx->engine->current_chlng_count ||
               !ctx->engine->current_chlng_batch[index]) {
      refused = CORE_DSP_ERR_NO_CURRENT_CHALLENGE;
    } else {
      sub_count = ctx->engine->current_chlng_batch[index]->sub_chlng_count;
      // All three conditions are needed: the server policy is active, the answer is a password,
      // and the context is in update mode 1. Otherwise policy_answer stays empty and the plain
      // answer is used further down.
      policy = ctx->engine->server_password_policy_active && kind == CORE_LDA_PASSWORD && ctx->is_update_challenge == 1;
      auth_type = ctx->chlng_auth_type;
      model = ctx->engine->authenticator_model;
      secure_storage = ctx->secure_storage_available;
      sb_flags = ctx->engine->sb_flags;
      // The held login id travels with the queued step. has_next keeps "no login id" apart from an
      // empty one, as queue_next receives null in the first case.
      has_next = core_copy_text(ctx->user_id, &next_text);
    }
  }
  if (refused != 0) return answer_error(0, refused);

  chlng::secret_text_t policy_answer;
  // Done before the switch, so a failed sealing returns with the batch still unchanged.
  if (policy && answer) {
    const int rc = encrypt_for_policy(ctx, answer, &policy_answer);
    if (rc != 0) return rc;
  }

  chlng::secret_text_t stored;  // what pair 0 receives
  switch (type) {
    case CORE_CHLNG_CHECKUSER: {
      // At this challenge the answer is itself the login id, so it replaces the one copied from
      // the context and is what the next step receives.
      next_text = answer ? answer : "";
      has_next = answer != nullptr;
      if (secure_storage != 1 && auth_type == CORE_CHLNG_AUTH_PASSWORDLESS && model == 2) {
        core_log(CORE_LOG_DEBUG, "The device does not have secure storage, exiting the flow");
        return answer_error(0, CORE_DSP_ERR_NO_SECURE_STORAGE);
      }
      // The lookup runs before the answer is stored. If a binding exists, the function returns
      // without touching pair 0 or queueing the next step, since that flow will supply the answer;
      // queueing here as well would move the index on too early.
      if (sb_flags & kSimBindingEnabledBit) {
        int exists = 0;
        int rc = intern_check_if_simbinding_exists(ctx, 0, answer, &exists);
        if (rc != 0) return answer_error(0, rc);
        if (exists) {
          // The SIM-binding flow answers the challenge once it has read the binding.
          rc = intern_fetch_sim_details_for_user(ctx, answer);
          return rc != 0 ? answer_error(CORE_DSP_OP_SIM_BINDING, rc) : 0;
        }
      }
      stored.p = answer ? core_strdup(answer) : nullptr;
      break;
    }
    case CORE_CHLNG_PASS: {
      {
        core_ctx_lock_t guard(ctx);
        // Records which kind of credential answered the password challenge, under its own short
        // lock because the encryption that follows runs without it.
        ctx->authenticated_with_type = kind;
      }
      // The batch never holds a password in clear.
      const int rc = intern_encrypt_secret_data(policy_answer.p ? policy_answer.p : answer, &stored.p);
      if (rc != 0) return answer_error(CORE_DSP_OP_POLICY_ENCRYPT, rc);
      break;
    }
    // Nothing is prepared for this kind: its answers arrive in pairs and are copied straight into
    // the batch in the second locked phase.
    case CORE_CHLNG_SECQA:
      break;
    case CORE_CHLNG_IDV_BIOMETRIC_OPTIN: {
      if (auth_type == CORE_CHLNG_AUTH_PASSWORDLESS) {
        int opt_in = 0;
        // The consent is parsed just to learn whether the user opted in. A text that cannot be
        // parsed ends the call before anything is stored; a refusal is stored like a consent but
        // leaves authenticated_with_type alone.
        const int rc = intern_parse_idv_optin_consent_chlng(answer, &opt_in);
        if (rc != 0) return answer_error(0, rc);
        if (opt_in) {
          core_ctx_lock_t guard(ctx);
          ctx->authenticated_with_type = CORE_LDA_IDV_SERVER_BIOMETRIC;
        }
      }
      stored.p = answer ? core_strdup(answer) : nullptr;
      break;
    }
    case CORE_CHLNG_IDV_SELFIE_TEMPLATE:
      if (auth_type == CORE_CHLNG_AUTH_PASSWORDLESS) {
        core_ctx_lock_t guard(ctx);
        ctx->authenticated_with_type = CORE_LDA_IDV_SERVER_BIOMETRIC;
      }
      stored.p = answer ? core_strdup(answer) : nullptr;
      break;
    default:
      stored.p = answer ? core_strdup(answer) : nullptr;
      break;
  }

  {
    core_ctx_lock_t guard(ctx);
    // The lock was released since the index was read, so the batch may have gone or the index
    // moved on. Writing without this check could put the answer into another challenge or read
    // past the batch.
    const bool still_current = ctx->engine->current_chlng_batch && index < ctx->engine->current_chlng_count &&
                               ctx->engine->current_chlng_batch[index] && ctx->engine->current_chlng_index == index;
    core_challenge_t* c = still_current ? ctx->engine->current_chlng_batch[index] : nullptr;
    if (!c) {
      refused = CORE_DSP_ERR_NO_CURRENT_CHALLENGE;
    } else if (type == CORE_CHLNG_SECQA) {
      // The shortest side decides how many pairs are copied. With sub_count 3 and two host pairs
      // followed by null, the loop ends at i = 2 and the third slot keeps its content. Question
      // and answer are both replaced, as copies, so the host keeps ownership of its own pairs.
      for (int i = 0; pairs && i < sub_count && c->chlng_resp && c->chlng_resp[i] && pairs[i]; ++i) {
        core_free_secret(&c->chlng_resp[i]->challenge);
        core_free_secret(&c->chlng_resp[i]->response);
        c->chlng_resp[i]->challenge = core_strdup(pairs[i]->challenge);
        c->chlng_resp[i]->response = core_strdup(pairs[i]->response);
      }
    } else if (c->chlng_resp && c->chlng_resp[0]) {
      core_free_secret(&c->chlng_resp[0]->response);
      // Ownership moves into the batch. Clearing stored.p keeps the holder from freeing a text the
      // batch now points to.
      c->chlng_resp[0]->response = stored.p;
      stored.p = nullptr;
    }
  }
  if (refused != 0) return answer_error(0, refused);

  // The index is not moved here: HandleNextChallenge does that on the loop thread, and then shows
  // the next challenge or sends the batch.
  const int rc = dsp::queue_next(ctx, has_next ? next_text.c_str() : nullptr);
  if (rc != 0) {
    // With no step queued, the stored answer would stay in the batch unsent, so it is removed
    // before the error is returned.
    drop_responses(ctx, index);
    return answer_error(CORE_DSP_OP_QUEUE, rc);
  }
  return 0;
}

// Puts the context back to the session's first challenge but asks the host nothing.
// core_handle_init_challenge calls it and then enters HandleChallenge to show the challenge.
int coreResetChallenge(core_ctx_t* ctx) {
  core_log(CORE_LOG_REQRESP, "coreResetChallenge api(%d) invoked with following parameters - core context - %p",
           CORE_API_RESET_CHALLENGE, static_cast<void*>(ctx));
  auto reset_error = [](int operation, int error) {
    return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_RESET_CHALLENGE, operation, error);
  };
  if (!ctx) return reset_error(0, CORE_CHLNG_ERR_NO_CONTEXT);
  std::string init_chlng;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY) return reset_error(0, CORE_DSP_ERR_NOT_PRIMARY);
    if (!ctx->init_chlng) return reset_error(0, CORE_DSP_ERR_NO_INIT_CHLNG);
    // Copied under the lock before clearCoreContext runs, so the parse below works on its own text
    // whatever the clearing does to the context.
    init_chlng = ctx->init_chlng;
  }
  // A submission still waiting for the approval on another device belongs to the flow that ends
  // here: its reply must never be read into the restarted one.
  discard_va_process(ctx);
  clearCoreContext(ctx);
  char* chlng_text = nullptr;
  // parseChallenges takes the address of a context pointer. A local variable is passed, so ctx
  // itself cannot be changed by the call.
  core_ctx_t* holder = ctx;
  const int rc = parseChallenges(init_chlng.c_str(), &holder, &chlng_text, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, CORE_API_RESET_CHALLENGE);
  // The text returned by the parse is not needed, but it belongs to this function and has to be
  // freed on success and on failure alike.
  std::free(chlng_text);
  return rc != 0 ? reset_error(CORE_DSP_OP_RESET_PARSE, rc) : 0;
}

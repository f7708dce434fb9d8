// The host's choices: activation and authentication options, the consent to local device
// authentication, and the answer to a challenge of the gateway's own.
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/credential_setters.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/request_path.h"

namespace {

// Takes the choices the host makes while a challenge is open and moves the login flow on. Each
// public call checks the context under its lock and returns a packed error. ActivateUsing and
// AuthenticateUsing then queue a copied choice, and their queued steps carry it out and free it.
// SetUserConsentForLDA acts at once on the caller's thread, and SubmitCustomChallengeResponse puts
// the answer into the stored response document and queues the next challenge. Host callbacks run
// with copied values after the lock is released.
int word(int api, int operation, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

// kOpQueue marks a choice that could not be queued, returned to the caller. kOpQueuedStep marks a
// queued step that could not go on, reported through the reset record.
enum { kOpQueue = 77, kOpQueuedStep = 113 };

// The record of a queued choice.
struct choice_record_t {
  // Owned by the record; NULL when the choice was queued without a text.
  char* choice;
  // Read by the authentication step only; activation queues 0.
  int op_mode;
};

// Accepts NULL, so a queued step can call it even when its record is missing.
void free_choice(choice_record_t* record) {
  if (!record) return;
  std::free(record->choice);
  std::free(record);
}

// Copies the choice, since the host's text may be gone by the time the step runs. On success the
// record belongs to the queued step; on failure all is freed here, so the caller has nothing to
// release in either case.
int queue_choice(core_queued_handler_fn fn, core_ctx_t* ctx, const char* choice, int op_mode) {
  auto* record = static_cast<choice_record_t*>(std::calloc(1, sizeof(choice_record_t)));
  if (!record) return CORE_CHLNG_ERR_NO_MEMORY;
  record->op_mode = op_mode;
  if (choice && !(record->choice = core_strdup(choice))) {
    std::free(record);
    return CORE_CHLNG_ERR_NO_MEMORY;
  }
  const int rc = queue_req_onto_vunt_channel(fn, ctx, record);
  if (rc != 0) free_choice(record);
  return rc;
}

// A negative count means that the NULL terminator alone ends the list; otherwise whichever of
// count and terminator comes first does. With count 2 a third name is not looked at. Case is
// ignored, and a NULL list holds nothing.
bool in_list(char* const* list, int count, const char* name) {
  for (int i = 0; list && (count < 0 || i < count) && list[i]; ++i) {
    if (strcasecmp(list[i], name) == 0) return true;
  }
  return false;
}

// Back to the first challenge with the error of a queued choice that cannot go on.
void restart_with(core_ctx_t* ctx, int error) {
  auto* reset = static_cast<core_reset_record_t*>(std::calloc(1, sizeof(core_reset_record_t)));
  if (!reset) return;
  reset->error = word(CORE_API_ACTIVATE_USING, kOpQueuedStep, error);
  reset->restart_flag = 1;
  // The reset step takes the record over; it is freed here only when it could not be queued.
  if (queue_req_onto_vunt_channel(&core_reset_to_init_challenge, ctx, reset) != 0) std::free(reset);
}

// A copy of the current challenge (NULL when there is none).
core_challenge_t* copy_current(core_ctx_t* ctx) {
  // Cloned under the lock, so that the caller can go on using the challenge after the batch has
  // been replaced. The caller frees the clone.
  core_ctx_lock_t guard(ctx);
  const int index = ctx->engine->current_chlng_index;
  // Both ends are tested: with 3 challenges only the indexes 0 to 2 are valid, and a negative
  // index means no current challenge.
  if (!ctx->engine->current_chlng_batch || index < 0 || index >= ctx->engine->current_chlng_count) return nullptr;
  return core_clone_single_challenge(ctx->engine->current_chlng_batch[index]);
}

}  // namespace

// ---- activation options ---------------------------------------------------------------------------------

int ActivateUsing(core_ctx_t* ctx, const char* choice) {
  core_log(CORE_LOG_REQRESP, "ActivateUsing api(%d) invoked with following parameters - core context - %p, choice - %s",
           CORE_API_ACTIVATE_USING, static_cast<void*>(ctx), choice ? choice : "NULL");
  if (!ctx) return word(CORE_API_ACTIVATE_USING, 0, CORE_SET_ERR_NO_CONTEXT);
  {
    // One hold of the lock covers all checks, so challenge, index and offered names belong to the
    // same moment. It ends before the queueing.
    core_ctx_lock_t guard(ctx);
    if (ctx->engine->current_chlng_type != CORE_CHLNG_PASS) return word(CORE_API_ACTIVATE_USING, 0, CORE_SET_ERR_WRONG_CHALLENGE);
    if (!choice || !*choice) return word(CORE_API_ACTIVATE_USING, 0, CORE_SET_ERR_ARGS);
    const int index = ctx->engine->current_chlng_index;
    if (!ctx->engine->current_chlng_batch || index < 0 || index >= ctx->engine->current_chlng_count || !ctx->engine->current_chlng_batch[index]) {
      return word(CORE_API_ACTIVATE_USING, 0, CORE_SET_ERR_NO_CURRENT_CHALLENGE);
    }
    // A current challenge with op_mode 0 does not accept an activation choice.
    if (ctx->engine->current_chlng_batch[index]->op_mode == 0) {
      return word(CORE_API_ACTIVATE_USING, 0, CORE_SET_ERR_NOT_FOR_UPDATE);
    }
    if (!ctx->engine->supported_lda_names || ctx->engine->supported_lda_count <= 0) {
      return word(CORE_API_ACTIVATE_USING, 0, CORE_SET_ERR_NO_OPTIONS);
    }
    if (!in_list(ctx->engine->supported_lda_names, ctx->engine->supported_lda_count, choice)) {
      return word(CORE_API_ACTIVATE_USING, 0, CORE_SET_ERR_NOT_OFFERED);
    }
  }
  const int rc = queue_choice(&handle_queued_activate_using, ctx, choice, 0);
  return rc == 0 ? 0 : word(CORE_API_ACTIVATE_USING, kOpQueue, rc);
}

// Runs after ActivateUsing has returned, so errors cannot go back as a result: they travel in a
// reset record and the step itself returns 0. It owns the choice record and frees it on both
// paths.
int handle_queued_activate_using(core_ctx_t* ctx, void* arg) {
  auto* record = static_cast<choice_record_t*>(arg);
  if (!record || !record->choice) {
    restart_with(ctx, record ? CORE_SET_ERR_NO_CHOICE : CORE_SET_ERR_NO_RECORD);
    free_choice(record);
    return 0;
  }
  // May be NULL when the batch has gone since the choice was queued; the prompt below then gets 0
  // attempts left.
  core_challenge_t* current = copy_current(ctx);
  core_challenge_response_t* response = nullptr;
  core_generate_challenge_response_obj(ctx, current, nullptr, &response);
  pfnGetPassword_t get_password = nullptr;
  void* host = nullptr;
  std::string user;
  // Keeps a missing user id apart from an empty one: the host gets NULL for the first and "" for
  // the second.
  bool has_user = false;
  {
    core_ctx_lock_t guard(ctx);
    get_password = ctx->callbacks.pfnGetPassword;
    host = ctx->app_context;
    has_user = core_copy_text(ctx->user_id, &user);
  }
  const char* choice = record->choice;
  // Only this name leads to the password callback. All others go to the local authentication
  // prompt, with the kind taken from the name.
  if (strcasecmp(choice, "Password") == 0) {
    if (get_password) get_password(host, has_user ? user.c_str() : nullptr, CORE_CHLNG_OP_SET, 0, response, 0);
  } else {
    // Stays 0 for an offered name that matches none of the three below.
    int kind = 0;
    if (strcasecmp(choice, "FingerPrint") == 0) kind = CORE_LDA_FINGERPRINT;
    if (strcasecmp(choice, "FaceRecognition") == 0) kind = CORE_LDA_FACE;
    if (strcasecmp(choice, "Pattern") == 0) kind = CORE_LDA_PATTERN;
    intern_handle_user_and_lda_prompt(ctx, CORE_CHLNG_OP_SET, kind, current ? current->attempts_left : 0, response,
                                      response, 0);
  }
  // Freed as soon as the prompt returns, so a host that needs the response later must keep its own
  // copy.
  core_free_challenge_response_obj(&response);
  core_free_single_challenge(&current);
  free_choice(record);
  return 0;
}

// ---- authentication options --------------------------------------------------------------------------

int AuthenticateUsing(core_ctx_t* ctx, const char* option, int op_mode) {
  core_log(CORE_LOG_REQRESP,
           "AuthenticateUsing api(%d) invoked with following parameters - core context - %p, option - %s, mode - %d",
           CORE_API_AUTHENTICATE_USING, static_cast<void*>(ctx), option ? option : "NULL", op_mode);
  if (!ctx) return word(CORE_API_AUTHENTICATE_USING, 0, CORE_SET_ERR_NO_CONTEXT);
  char** options = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY) {
      return word(CORE_API_AUTHENTICATE_USING, 0, CORE_SET_ERR_STATE);
    }
    // In the primary state the choice must answer a password challenge. In the secondary state the
    // type of the current challenge does not matter.
    if (ctx->core_state == CORE_CTX_STATE_PRIMARY && ctx->engine->current_chlng_type != CORE_CHLNG_PASS) {
      return word(CORE_API_AUTHENTICATE_USING, 0, CORE_SET_ERR_WRONG_CHALLENGE);
    }
    if (!ctx->engine->auth_options) return word(CORE_API_AUTHENTICATE_USING, 0, CORE_SET_ERR_WRONG_CHALLENGE);
    if (!option || !*option) return word(CORE_API_AUTHENTICATE_USING, 0, CORE_SET_ERR_ARGS);
    // auth_options carries no count, so -1 lets its terminator end the search.
    if (!in_list(ctx->engine->auth_options, -1, option)) return word(CORE_API_AUTHENTICATE_USING, 0, CORE_SET_ERR_NOT_OFFERED);
  }
  const int rc = queue_choice(&handle_queued_authenticate_using, ctx, option, op_mode);
  {
    // The offer is answered whatever the queueing gave.
    core_ctx_lock_t guard(ctx);
    // Taken out of the engine under the lock and freed after it. A later call finds no offer and
    // gets CORE_SET_ERR_WRONG_CHALLENGE until a new one is stored.
    options = ctx->engine->auth_options;
    ctx->engine->auth_options = nullptr;
  }
  core_free_text_list(&options);
  return word(CORE_API_AUTHENTICATE_USING, rc == 0 ? 0 : kOpQueue, rc);
}

int handle_queued_authenticate_using(core_ctx_t* ctx, void* arg) {
  auto* record = static_cast<choice_record_t*>(arg);
  // The error is settled before the record is freed; it is passed on to HandleChallenge, as the
  // host's call has already returned.
  const int error = !record ? CORE_SET_ERR_NO_RECORD : !record->choice ? CORE_SET_ERR_NO_CHOICE : 0;
  // A copy, because the record goes before HandleChallenge uses the choice.
  std::string chosen = record && record->choice ? record->choice : "";
  {
    core_ctx_lock_t guard(ctx);
    // The mode counts only in the secondary state; in the primary state the caller's op_mode has
    // no effect.
    if (record && ctx->core_state == CORE_CTX_STATE_SECONDARY) ctx->is_update_challenge = record->op_mode;
  }
  const bool missing = !record || !record->choice;
  free_choice(record);
  // With a missing choice the call carries the packed error, a 1 in the fifth argument and no
  // option. Otherwise it gets the chosen name, which lives only until this function returns.
  HandleChallenge(ctx, nullptr, word(CORE_API_AUTHENTICATE_USING, 0, error), 0, missing ? 1 : 0,
                  missing ? nullptr : chosen.c_str());
  return 0;
}

// ---- consent to local device authentication ----------------------------------------------------------

int SetUserConsentForLDA(core_ctx_t* ctx, int consent, int op_mode, int lda_type) {
  core_log(CORE_LOG_REQRESP,
           "SetUserConsentForLDA api(%d) invoked with following parameters - core context - %p, consent - %d, mode - "
           "%d, type - %d",
           CORE_API_SET_USER_CONSENT_FOR_LDA, static_cast<void*>(ctx), consent, op_mode, lda_type);
  if (!ctx) return word(CORE_API_SET_USER_CONSENT_FOR_LDA, 0, CORE_SET_ERR_NO_CONTEXT);
  pfnGetLdaAuth_t get_lda = nullptr;
  void* host = nullptr;
  std::string user;
  bool has_user = false;
  int policy = 0;
  int category = 0;
  bool has_batch = false;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY) {
      return word(CORE_API_SET_USER_CONSENT_FOR_LDA, 0, CORE_SET_ERR_STATE);
    }
    // -1 stands for a consent still to be given. Another value means that it was answered already,
    // so a repeated call is refused.
    if (ctx->engine->lda_consent != -1) return word(CORE_API_SET_USER_CONSENT_FOR_LDA, 0, CORE_SET_ERR_WRONG_CHALLENGE);
    // Tested before the passwordless rule below, so a type of 0 is refused even where the type
    // would be replaced.
    if (consent > 1 || lda_type == 0) return word(CORE_API_SET_USER_CONSENT_FOR_LDA, 0, CORE_SET_ERR_ARGS);
    core_log(CORE_LOG_DEBUG, "User consent (%d)for LDA  received, proceeding ahead", consent);
    // Stored in the same hold of the lock as the test above, so of two simultaneous calls with
    // consent 0 or 1 only one gets through.
    ctx->engine->lda_consent = consent;
    // A passwordless login overrides the type that the host named.
    if (ctx->chlng_auth_type == CORE_CHLNG_AUTH_PASSWORDLESS) lda_type = CORE_LDA_DEVICE;
    // Everything the callback needs is copied here, so it can run without the lock and the host
    // may call back into the core from it.
    get_lda = ctx->callbacks.pfnGetLdaAuth;
    host = ctx->app_context;
    has_user = core_copy_text(ctx->user_id, &user);
    policy = ctx->engine->lda_policy;
    category = ctx->engine->lda_category_strong;
    has_batch = ctx->engine->current_chlng_batch != nullptr;
  }
  if (consent == 1) {
    core_challenge_t* challenge = nullptr;
    // The choice rests on whether a batch exists, not on its index: with a batch but no valid
    // index the challenge stays NULL and the saved one is not used.
    if (has_batch) {
      challenge = copy_current(ctx);
    } else {
      core_get_saved_auth_chlng(ctx, &challenge);
    }
    core_challenge_response_t* response = nullptr;
    core_generate_challenge_response_obj(ctx, challenge, nullptr, &response);
    if (get_lda) {
      // A NULL challenge is allowed for: the host then sees 0 attempts left and no information
      // entries.
      get_lda(host, has_user ? user.c_str() : nullptr, static_cast<e_core_challenge_op_t>(op_mode),
              static_cast<e_core_lda_type_t>(lda_type), challenge ? challenge->attempts_left : 0,
              challenge ? challenge->chlng_info : nullptr, static_cast<e_lda_policy_t>(policy),
              static_cast<e_core_lda_category_t>(category), response, 0);
    }
    core_free_challenge_response_obj(&response);
    core_free_single_challenge(&challenge);
  } else {
    // A consent other than 1 lands here. The host is not prompted by this function; the flow goes
    // on through SetBioLocalAuthStatus with the type and mode of this call.
    SetBioLocalAuthStatus(ctx, 494, nullptr, lda_type, op_mode);
  }
  return 0;
}

// ---- a challenge of the gateway's own ------------------------------------------------------------------

int SubmitCustomChallengeResponse(core_ctx_t* ctx, const char* json) {
  core_log(CORE_LOG_REQRESP, "SubmitCustomChallengeResponse api(%d) invoked with following parameters - core context - %p",
           CORE_API_SUBMIT_CUSTOM_CHALLENGE_RESPONSE, static_cast<void*>(ctx));
  const int api = CORE_API_SUBMIT_CUSTOM_CHALLENGE_RESPONSE;
  if (!ctx) return word(api, 0, CORE_SET_ERR_NO_CONTEXT);
  int index = 0;
  std::string response_json;
  std::string user;
  bool has_user = false;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY) return word(api, 0, CORE_SET_ERR_STATE);
    if (!json || !*json) return word(api, 0, CORE_SET_ERR_ARGS);
    const int current = ctx->engine->current_chlng_index;
    if (!ctx->engine->current_chlng_batch || current < 0 || current >= ctx->engine->current_chlng_count ||
        !ctx->engine->current_chlng_batch[current]) {
      return word(api, 0, CORE_SET_ERR_NO_CURRENT_CHALLENGE);
    }
    // This number counts from 1, unlike current_chlng_index, which counts from 0.
    index = ctx->engine->current_chlng_batch[current]->chlng_idx;
    // Copied so that the parsing below works without the lock. A missing document leaves the text
    // empty, which parses to no document.
    if (ctx->response_json) response_json = ctx->response_json;
    has_user = core_copy_text(ctx->user_id, &user);
  }
  json_object* answer = json_tokener_parse(json);
  // Copes with an answer that did not parse or is no object, giving NULL. The name belongs to the
  // answer and is valid only as long as that lives.
  const char* name = chlng::text_of(answer, "chlng_name");
  if (!answer || !name) {
    if (answer) json_object_put(answer);
    return word(api, 0, CORE_SET_ERR_CUSTOM_ANSWER);
  }
  // A separate parse of the copy: the context's own text stays unchanged until the new one is
  // complete.
  json_object* doc = json_tokener_parse(response_json.c_str());
  json_object* array = chlng::member(doc, "chlng");
  if (!array || !json_object_is_type(array, json_type_array)) {
    json_object_put(answer);
    if (doc) json_object_put(doc);
    return 0;
  }
  // chlng_idx 3 means array element 2. An index below 1 or past the end gives no element, which
  // the name check below refuses.
  json_object* element =
      index >= 1 ? json_object_array_get_idx(array, static_cast<size_t>(index - 1)) : nullptr;
  const char* element_name = chlng::text_of(element, "chlng_name");
  // The answer may only replace the challenge of the same name, compared without regard to case;
  // this stops an answer to another challenge from overwriting the current one.
  if (!element_name || strcasecmp(element_name, name) != 0) {
    json_object_put(answer);
    json_object_put(doc);
    return word(api, 0, CORE_SET_ERR_OTHER_CHALLENGE);
  }
  json_object_array_put_idx(array, static_cast<size_t>(index - 1), answer);  // takes the answer
  // The serialised text belongs to doc, which is released on the next line, so the context needs
  // its own copy.
  char* text = core_strdup(chlng::spaced_text(doc));
  json_object_put(doc);
  if (!text) return word(api, 0, CORE_CHLNG_ERR_NO_MEMORY);
  {
    core_ctx_lock_t guard(ctx);
    // The old document goes and the new one comes in one hold of the lock, so no other holder sees
    // a freed pointer. The context owns text from here on.
    core_free_secret(&ctx->response_json);
    ctx->response_json = text;
  }
  char* next = has_user ? core_strdup(user.c_str()) : nullptr;
  // The next step takes over the copied user id, or NULL when there is none. When queueing fails
  // the id is freed here, but the updated document stays in the context.
  const int rc = queue_req_onto_vunt_channel(&HandleNextChallenge, ctx, next);
  if (rc != 0) std::free(next);
  return word(api, rc == 0 ? 0 : kOpQueue, rc);
}

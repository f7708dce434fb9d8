// The challenge dispatcher: entry, the challenge kinds other than "checkuser" and "pass", moving
// on and back, and restarting at the session's initial challenge.
#include "core/challenge/challenge_dispatcher.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/dispatcher_internal.h"
#include "core/context/status_payload.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/saved_state.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"

using dsp::done;
using dsp::fail;
using dsp::frame_t;
using dsp::step_t;

namespace dsp {

// The frame owns the response object and the private copy of the challenge. Both go when the frame
// leaves its scope, so a host callback must not keep the object it was handed.
frame_t::~frame_t() {
  core_free_challenge_response_obj(&obj);
  core_free_single_challenge(&chlng);
}

// Takes the bare error number out of a packed word; the null arguments skip the other fields.
int error_of(int word) {
  uint16_t error = 0;
  core_decode_error(word, nullptr, nullptr, nullptr, &error);
  return error;
}

// Queues the move to the next challenge with a private copy of the text. Null is passed on as
// null, which is why a failed copy has to be told apart from having no text.
int queue_next(core_ctx_t* ctx, const char* text) {
  char* copy = text ? core_strdup(text) : nullptr;
  if (text && !copy) return CORE_CHLNG_ERR_NO_MEMORY;
  // Once queued, the copy belongs to HandleNextChallenge, which frees it. It is freed here just
  // when the queueing failed, otherwise it would be freed twice.
  const int rc = queue_step(&HandleNextChallenge, ctx, copy);
  if (rc != 0) std::free(copy);
  return rc;
}

// Ends a failed step in one of two ways. A start-up failure destroys the context and tells the
// host through pfnInitFailure; any other error queues a restart at the initial challenge, which
// carries the packed word to the host.
void end_with_error(core_ctx_t* ctx, int operation, int error, bool init_failure) {
  const int word = core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_HANDLE_CHALLENGE, operation, error);
  if (init_failure) {
    // The start-up cannot go on: restarting at the same initial challenge would only meet the
    // same batch again.
    pfnInitFailure_t raise = nullptr;
    void* host = nullptr;
    {
      core_ctx_lock_t guard(ctx);
      // The entry and the host's pointer are copied now, because the context is destroyed before
      // the entry is called and cannot be read afterwards.
      raise = ctx->callbacks.pfnInitFailure;
      host = ctx->app_context;
    }
    core_log(CORE_LOG_WARN, "start-up challenge batch refused (error %d)", error);
    destroyCoreContext(&ctx);
    if (raise) raise(host, word);
    return;
  }
  bool has_init = false;
  {
    core_ctx_lock_t guard(ctx);
    has_init = ctx->init_chlng != nullptr;
  }
  // Without a stored initial challenge there is nothing to go back to, so no restart is queued.
  if (!has_init) return;
  auto* record = static_cast<core_init_chlng_record_t*>(std::calloc(1, sizeof(core_init_chlng_record_t)));
  if (!record) return;
  record->error = word;
  // Queued instead of called directly: the restart enters HandleChallenge again, so repeated
  // failures would otherwise nest one inside the other. On success intern_handle_init_challenge
  // frees the record.
  if (queue_step(&intern_handle_init_challenge, ctx, record) != 0) {
    core_log(CORE_LOG_WARN, "restart at the initial challenge could not be queued");
    std::free(record);
  }
}

// Writes into the batch held by the context, not into the frame's copy, because the serialised
// reply is built from the context. A null text clears the response. False means no memory or that
// the challenge or pair is gone, and nothing was changed.
bool set_live_response(core_ctx_t* ctx, int index, int pair, const char* text) {
  char* copy = nullptr;
  // Copied before the lock is taken; each failure path below then has to wipe and free the copy
  // itself.
  if (text && !(copy = core_strdup(text))) return false;
  core_ctx_lock_t guard(ctx);
  if (!ctx->engine->current_chlng_batch || index < 0 || index >= ctx->engine->current_chlng_count ||
      !ctx->engine->current_chlng_batch[index]) {
    chlng::wipe_free(copy);
    return false;
  }
  core_challenge_t* c = ctx->engine->current_chlng_batch[index];
  if (!c->chlng_resp || pair >= c->sub_chlng_count || !c->chlng_resp[pair]) {
    chlng::wipe_free(copy);
    return false;
  }
  core_free_secret(&c->chlng_resp[pair]->response);
  c->chlng_resp[pair]->response = copy;
  return true;
}

}  // namespace dsp

namespace {

// The first prompt of the first sub-challenge, or null when there is none. The pointer belongs to
// the challenge and lives as long as it does.
const char* first_prompt(const core_challenge_t* c) {
  return c->chlng_prompt && c->chlng_prompt[0] ? c->chlng_prompt[0][0] : nullptr;
}

core_prompt_list_t prompts_of(const core_challenge_t* c) { return c->chlng_prompt; }

// An entry the host must fill is empty: nothing can ask the user. Restarting would meet the same
// empty entry again, so the step just ends with the error.
step_t missing_entry(const char* entry) {
  core_log(CORE_LOG_WARN, "host callback %s is not set", entry);
  return done(CORE_DSP_ERR_NO_CALLBACK);
}

// Answers pair 0 of the current challenge and moves on with the given login id.
step_t answer_and_move_on(frame_t& f, const char* answer, const char* next_text) {
  // The answer goes into the live batch first and the step is queued second, as the queued step
  // may send the batch at once. If the challenge has gone, the step ends without a restart.
  if (!dsp::set_live_response(f.ctx, f.index, 0, answer)) return done(CORE_DSP_ERR_NO_CURRENT_CHALLENGE);
  const int rc = dsp::queue_next(f.ctx, next_text);
  return rc == 0 ? done() : fail(CORE_DSP_OP_QUEUE, rc);
}

// Serves both the activation code and the OTP kind. Returning done() leaves the index where it is;
// the flow waits until the host's answer arrives through core_update_challenge_response.
step_t handle_activation_code(frame_t& f) {
  if (!f.cb.pfnGetActivationCode) return missing_entry("pfnGetActivationCode");
  f.cb.pfnGetActivationCode(f.host, f.user(), first_prompt(f.chlng), f.chlng->attempts_left, f.obj, f.error);
  return done();
}

step_t handle_secret_questions(frame_t& f) {
  // Choosing questions needs the whole prompt list and the number of sub-challenges. Any other
  // mode is treated as verification and shows just the question in pair 0.
  if (f.op_mode == CORE_CHLNG_OP_SET) {
    if (!f.cb.pfnSelectSecretQuestionAnswer) return missing_entry("pfnSelectSecretQuestionAnswer");
    f.cb.pfnSelectSecretQuestionAnswer(f.host, f.user(), CORE_CHLNG_OP_SET, prompts_of(f.chlng),
                                       f.chlng->sub_chlng_count, f.obj, f.error);
  } else {
    if (!f.cb.pfnGetSecretAnswer) return missing_entry("pfnGetSecretAnswer");
    chlng_resp_t_* pair = f.chlng->chlng_resp ? f.chlng->chlng_resp[0] : nullptr;
    f.cb.pfnGetSecretAnswer(f.host, f.user(), CORE_CHLNG_OP_VERIFY, f.chlng->attempts_left, pair, f.obj, f.error);
  }
  return done();
}

step_t handle_device_name(frame_t& f) {
  // Both conditions are required before the core answers for the host. No response is written, so
  // the queued step moves on with the batch as it was parsed.
  if (f.sdk_handles == 1 && f.mode == CORE_SDK_CHLNG_MODE_AUTO) {
    // The gateway's proposed name in pair 0 stays as the answer.
    core_log(CORE_LOG_DEBUG, "AUTO answering devname");
    const int rc = dsp::queue_next(f.ctx, f.user());
    return rc == 0 ? done() : fail(CORE_DSP_OP_QUEUE, rc);
  }
  if (!f.cb.pfnGetDeviceName) return missing_entry("pfnGetDeviceName");
  // Taken from the frame's copy and null when pair 0 is missing. It is a suggestion for the host
  // to show, valid during the callback.
  const char* proposed =
      f.chlng->chlng_resp && f.chlng->chlng_resp[0] ? f.chlng->chlng_resp[0]->response : nullptr;
  f.cb.pfnGetDeviceName(f.host, f.user(), proposed, f.obj, f.error);
  return done();
}

step_t handle_verify_auth(frame_t& f) {
  if (!f.cb.pfnActivateNewDeviceOptions) return missing_entry("pfnActivateNewDeviceOptions");
  // The list ends with null because no count is passed to the host.
  const char* const options[] = {"ZAVRID Verify Authentication", nullptr};
  f.cb.pfnActivateNewDeviceOptions(f.host, f.user(), options, f.chlng->chlng_info);
  return done();
}

// True when the challenge names biometric groups and the user's primary group is not one of them.
bool outside_biometric_groups(frame_t& f) {
  std::string primary_group;
  {
    core_ctx_lock_t guard(f.ctx);
    // No known primary group means the user cannot be judged to be outside, so the biometric
    // challenge goes ahead. The same holds below when the challenge names no groups or their text
    // is not a filled JSON array.
    if (!f.ctx->engine->primary_group_name) return false;
    primary_group = f.ctx->engine->primary_group_name;
  }
  if (f.chlng->chlng_info_count == 0 || !f.chlng->chlng_info) return false;
  const char* groups_text = nullptr;
  // Runs to the null that ends the list; the count was used just to rule out an empty one. The
  // first BIOMETRIC_GROUPS entry with a non-empty value wins.
  for (core_challenge_info_t** e = f.chlng->chlng_info; *e; ++e) {
    if ((*e)->key && strcasecmp((*e)->key, "BIOMETRIC_GROUPS") == 0 && (*e)->value && *(*e)->value) {
      groups_text = (*e)->value;
      break;
    }
  }
  if (!groups_text) return false;
  json_object* groups = json_tokener_parse(groups_text);
  bool outside = false;
  if (groups && json_object_is_type(groups, json_type_array) && json_object_array_length(groups) > 0) {
    // Starts as outside and is cleared by a match, ignoring letter case. With groups
    // ["Staff","Ops"] and primary group "ops", the second element matches and the result is false;
    // with "Sales" it stays true.
    outside = true;
    for (size_t i = 0; i < json_object_array_length(groups); ++i) {
      json_object* g = json_object_array_get_idx(groups, i);
      if (g && strcasecmp(json_object_get_string(g), primary_group.c_str()) == 0) outside = false;
    }
  }
  if (groups) json_object_put(groups);
  return outside;
}

step_t handle_server_biometric(frame_t& f) {
  // The group check comes before the test for the host entry: a user outside the groups is
  // answered for by the core and the host is not asked.
  if (outside_biometric_groups(f)) return answer_and_move_on(f, "NON-BIOMETRIC", f.user());
  if (!f.cb.pfnGetUsersBiometrics) return missing_entry("pfnGetUsersBiometrics");
  f.cb.pfnGetUsersBiometrics(f.host, f.user(), f.chlng->attempts_left, CORE_CHLNG_OP_VERIFY, f.obj, f.error);
  return done();
}

// One callback for each kind of identity check, all with the same operation value. The callbacks
// take operation, attempts and prompts in different orders, and the opt-in and KYC ones get no
// attempts, so a call must not be copied from one case to another.
step_t handle_identity_verification(frame_t& f) {
  const e_core_challenge_op_t op = CORE_CHLNG_OP_IDV;
  const core_challenge_t* c = f.chlng;
  switch (c->type) {
    case CORE_CHLNG_IDV_DOCSCAN:
      if (!f.cb.pfnGetIdvDocScan) return fail(0, CORE_DSP_ERR_NO_IDV_DOCSCAN_CALLBACK);
      f.cb.pfnGetIdvDocScan(f.host, f.user(), op, c->attempts_left, prompts_of(c), f.obj, f.error);
      break;
    case CORE_CHLNG_IDV_BIOMETRIC_OPTIN:
      if (!f.cb.pfnGetIdvBiometricOptIn) return fail(0, CORE_DSP_ERR_NO_IDV_OPTIN_CALLBACK);
      f.cb.pfnGetIdvBiometricOptIn(f.host, f.user(), prompts_of(c), op, f.obj, f.error);
      break;
    case CORE_CHLNG_IDV_SELFIE:
      if (!f.cb.pfnGetIdvSelfieBiometric) return fail(0, CORE_DSP_ERR_NO_IDV_SELFIE_CALLBACK);
      f.cb.pfnGetIdvSelfieBiometric(f.host, f.user(), op, c->attempts_left, prompts_of(c), f.obj, f.error);
      break;
    case CORE_CHLNG_IDV_CONFIRM_SELFIE:
      if (!f.cb.pfnGetIdvConfirmSelfieBiometric) return fail(0, CORE_DSP_ERR_NO_IDV_CONFIRM_CALLBACK);
      f.cb.pfnGetIdvConfirmSelfieBiometric(f.host, f.user(), c->attempts_left, prompts_of(c), op, f.obj, f.error);
      break;
    case CORE_CHLNG_IDV_KYC:
      if (!f.cb.pfnGetIdvKyc) return fail(0, CORE_DSP_ERR_NO_IDV_KYC_CALLBACK);
      f.cb.pfnGetIdvKyc(f.host, f.user(), prompts_of(c), op, f.obj, f.error);
      break;
    default:  // CORE_CHLNG_IDV_SELFIE_TEMPLATE
      if (!f.cb.pfnGetIdvSelfieBiometricTemplate) return fail(0, CORE_DSP_ERR_NO_IDV_TEMPLATE_CALLBACK);
      f.cb.pfnGetIdvSelfieBiometricTemplate(f.host, f.user(), op, c->attempts_left, prompts_of(c), f.obj, f.error);
      break;
  }
  return done();
}

// The four one-time-code kinds differ in the host entry they use; SMS alone is also given the
// operation. Each gets the first prompt and the attempts left.
step_t handle_access_code(frame_t& f) {
  const core_challenge_t* c = f.chlng;
  switch (c->type) {
    case CORE_CHLNG_EMAILOTP:
      if (!f.cb.pfnGetEmailAccessCode) return fail(0, CORE_DSP_ERR_NO_CALLBACK);
      f.cb.pfnGetEmailAccessCode(f.host, f.user(), first_prompt(c), c->attempts_left, f.obj, f.error);
      break;
    case CORE_CHLNG_SMSOTP:
      if (!f.cb.pfnGetSmsAccessCode) return fail(0, CORE_DSP_ERR_NO_CALLBACK);
      f.cb.pfnGetSmsAccessCode(f.host, f.user(), first_prompt(c), c->attempts_left, CORE_CHLNG_OP_VERIFY, f.obj,
                               f.error);
      break;
    case CORE_CHLNG_WHATSAPPOTP:
      if (!f.cb.pfnGetWhatsappAccessCode) return fail(0, CORE_DSP_ERR_NO_CALLBACK);
      f.cb.pfnGetWhatsappAccessCode(f.host, f.user(), first_prompt(c), c->attempts_left, f.obj, f.error);
      break;
    default:  // CORE_CHLNG_MOBILEOTP
      if (!f.cb.pfnGetMobileAccessCode) return fail(0, CORE_DSP_ERR_NO_CALLBACK);
      f.cb.pfnGetMobileAccessCode(f.host, f.user(), first_prompt(c), c->attempts_left, f.obj, f.error);
      break;
  }
  return done();
}

step_t handle_register_selfie(frame_t& f) {
  if (!f.cb.pfnRegisterSelfieBiometric) return fail(0, CORE_DSP_ERR_NO_SELFIE_CALLBACK);
  f.cb.pfnRegisterSelfieBiometric(f.host, f.user(), f.chlng->attempts_left, 1, prompts_of(f.chlng), f.obj, f.error);
  return done();
}

// Answered by the core without asking the host. The response is the held activation token, or a
// fixed text when there is none, and the flow then moves on with the user's login id.
step_t handle_activation_token(frame_t& f) {
  char* token = nullptr;
  {
    core_ctx_lock_t guard(f.ctx);
    if (!f.ctx->engine->activation_token) {
      token = core_strdup("NO_ACTIVATION_TOKEN");
    } else {
      // The kept authentication type is taken over just when none is recorded yet, and is then
      // cleared so that it is used once. A type recorded earlier in the flow is not overwritten.
      if (f.ctx->engine->status167_auth_type != 0 && f.ctx->authenticated_with_type == 0) {
        f.ctx->authenticated_with_type = f.ctx->engine->status167_auth_type;
        f.ctx->engine->status167_auth_type = 0;
      }
      // The token moves into the answer.
      token = f.ctx->engine->activation_token;
      // Cleared because ownership moved to the local variable: the context must not free it too,
      // and a later activation-token challenge will not find a used token.
      f.ctx->engine->activation_token = nullptr;
    }
  }
  const step_t step = answer_and_move_on(f, token, f.user());
  // set_live_response made its own copy, so this one can be wiped and freed whether or not the
  // step succeeded.
  chlng::wipe_free(token);
  core_ctx_lock_t guard(f.ctx);
  std::free(f.ctx->engine->status167_user_id);
  f.ctx->engine->status167_user_id = nullptr;
  return step;
}

// Gives the host the challenge as JSON text, cut out of the server's response, because the core
// has no handler for its type.
step_t handle_custom(frame_t& f) {
  if (!f.cb.pfnHandleCustomChallenge) return fail(0, CORE_DSP_ERR_NO_CUSTOM_CALLBACK);
  std::string response_json;
  {
    core_ctx_lock_t guard(f.ctx);
    if (f.ctx->response_json) response_json = f.ctx->response_json;
  }
  json_object* doc = json_tokener_parse(response_json.c_str());
  // An empty or malformed response ends here, since json_tokener_parse returns null for both.
  if (!doc) return fail(0, CORE_DSP_ERR_CUSTOM_NOT_JSON);
  json_object* array = chlng::member(doc, "chlng");
  json_object* element = nullptr;
  // chlng_idx counts from 1 and the array from 0. An index of 3 needs an array of at least three
  // elements and picks element 2; 0 is refused, as it would become -1 and turn into a huge size_t.
  if (array && json_object_is_type(array, json_type_array) && f.chlng->chlng_idx >= 1 &&
      static_cast<size_t>(f.chlng->chlng_idx) <= json_object_array_length(array)) {
    element = json_object_array_get_idx(array, static_cast<size_t>(f.chlng->chlng_idx - 1));
  }
  if (element) {
    // The string returned by json-c belongs to the element, so it is copied before the document is
    // released.
    const std::string text = json_object_to_json_string(element);
    json_object_put(doc);
    f.cb.pfnHandleCustomChallenge(f.host, f.user(), text.c_str(), f.obj, f.error);
    return done();
  }
  json_object_put(doc);
  return done();
}

// Picks the handler by the type of the frame's copy. Some kinds, such as CORE_CHLNG_DEVBIND, are
// answered by the core and move on without the host; a type not listed goes to the custom handler.
step_t dispatch(frame_t& f) {
  switch (f.chlng->type) {
    case CORE_CHLNG_CHECKUSER: return dsp::handle_checkuser(f);
    case CORE_CHLNG_PASS: return dsp::handle_password(f);
    case CORE_CHLNG_ACTCODE:
    case CORE_CHLNG_OTP: return handle_activation_code(f);
    case CORE_CHLNG_SECQA: return handle_secret_questions(f);
    case CORE_CHLNG_DEVBIND: return answer_and_move_on(f, "true", f.user());
    case CORE_CHLNG_DEVNAME: return handle_device_name(f);
    case CORE_CHLNG_VERIFYAUTH: return handle_verify_auth(f);
    case CORE_CHLNG_SERVERBIOMETRIC: return handle_server_biometric(f);
    case CORE_CHLNG_IDV_DOCSCAN:
    case CORE_CHLNG_IDV_BIOMETRIC_OPTIN:
    case CORE_CHLNG_IDV_SELFIE:
    case CORE_CHLNG_IDV_CONFIRM_SELFIE:
    case CORE_CHLNG_IDV_KYC:
    case CORE_CHLNG_IDV_SELFIE_TEMPLATE: return handle_identity_verification(f);
    case CORE_CHLNG_EMAILOTP:
    case CORE_CHLNG_SMSOTP:
    case CORE_CHLNG_WHATSAPPOTP:
    case CORE_CHLNG_MOBILEOTP: return handle_access_code(f);
    case CORE_CHLNG_REGISTER_SELFIE: return handle_register_selfie(f);
    case CORE_CHLNG_ACTIVATIONTOKEN: return handle_activation_token(f);
    default: return handle_custom(f);
  }
}

// Builds the batch from response_json when there is none. 0 with a batch in the context, or
// the step that ends the entry.
bool build_batch(core_ctx_t* ctx, int op_mode, int init_flag, step_t* end, bool* init_failure) {
  std::string text;
  {
    core_ctx_lock_t guard(ctx);
    // A batch already in the context is used as it is. This lets HandleNextChallenge and
    // HandlePreviousChallenge step through it without parsing again and losing the answers given
    // so far.
    if (ctx->engine->current_chlng_batch) return true;
    if (!ctx->response_json) {
      *end = fail(0, CORE_DSP_ERR_NO_RESPONSE_JSON);
      return false;
    }
    // Copied so that the parse can run without the lock.
    text = ctx->response_json;
  }
  core_challenge_t** batch = nullptr;
  int count = 0;
  const int rc = parseChallengesToStructure(ctx, text.c_str(), &batch, &count, op_mode);
  if (rc != 0) {
    *end = fail(CORE_DSP_OP_BATCH_PARSE, rc);
    // An initial challenge that does not parse would fail the same way after every restart.
    *init_failure = init_flag != 0;
    return false;
  }
  // A lone first challenge must be "checkuser", in any letter case. An initial batch holding just
  // "pass" is refused here, while one with two challenges gets past this check.
  if (init_flag && count == 1 && (!batch[0]->chlng_name || strcasecmp(batch[0]->chlng_name, "checkuser") != 0)) {
    core_free_challenge_list(&batch);
    {
      core_ctx_lock_t guard(ctx);
      core_free_challenge_list(&ctx->engine->current_chlng_batch);
      ctx->engine->current_chlng_count = 0;
    }
    *end = fail(0, CORE_DSP_ERR_BAD_START_BATCH);
    *init_failure = true;
    return false;
  }
  if (count == 0) {
    core_free_challenge_list(&batch);
    // The session's initial challenge holds nothing to ask: restarting there would only come
    // back here.
    *end = init_flag ? done() : fail(0, 0);
    if (init_flag) core_log(CORE_LOG_WARN, "initial challenge batch is empty");
    return false;
  }
  core_ctx_lock_t guard(ctx);
  // The lock was open during the parse, so whatever batch is there now is freed before the new one
  // is stored. From here the context owns it.
  core_free_challenge_list(&ctx->engine->current_chlng_batch);
  ctx->engine->current_chlng_batch = batch;
  ctx->engine->current_chlng_count = count;
  // An index still in range is kept, otherwise the batch starts at its first challenge. With two
  // challenges, index 1 stays 1, while index 2, left behind when the previous batch was completed,
  // becomes 0.
  if (ctx->engine->current_chlng_index < 0 || ctx->engine->current_chlng_index >= count) ctx->engine->current_chlng_index = 0;
  return true;
}

}  // namespace

// ---- entry ------------------------------------------------------------------------------------------

int HandleChallenge(core_ctx_t* ctx, core_status_t_* status, int error, int init_flag, int offer_choice,
                    const char* chosen) {
  if (!ctx) return CORE_CHLNG_ERR_NO_CONTEXT;
  step_t step;
  {
    // The inner block limits the frame's life: it holds copies of the challenge, the callbacks and
    // the login id, so the host can be called without the lock and may change the context
    // meanwhile.
    frame_t f;
    f.ctx = ctx;
    f.error = error;
    f.init_flag = init_flag;
    f.offer_choice = offer_choice;
    if (chosen) {
      f.chosen = chosen;
      f.has_chosen = true;
    }
    {
      core_ctx_lock_t guard(ctx);
      f.op_mode = ctx->is_update_challenge;
    }
    bool init_failure = false;
    // False means the entry ends here, with the reason in step. init_failure decides whether
    // end_with_error destroys the context or restarts the flow.
    if (!build_batch(ctx, f.op_mode, init_flag, &step, &init_failure)) {
      if (step.restart) dsp::end_with_error(ctx, step.operation, step.error, init_failure);
      return step.error;
    }
    {
      core_ctx_lock_t guard(ctx);
      const int index = ctx->engine->current_chlng_index;
      core_challenge_t* current = ctx->engine->current_chlng_batch && index < ctx->engine->current_chlng_count
                                      ? ctx->engine->current_chlng_batch[index]
                                      : nullptr;
      if (!current) return CORE_DSP_ERR_NO_CURRENT_CHALLENGE;
      // Sets the type that core_update_challenge_response will accept. It is done before the host
      // is called, since the host may answer from inside the callback.
      ctx->engine->current_chlng_type = current->type;
      f.index = index;
      // A private copy, so that the handler and the host can read it while another thread replaces
      // the batch. Answers must go to the live batch through set_live_response, as changes to this
      // copy are lost.
      f.chlng = core_clone_single_challenge(current);
      f.cb = ctx->callbacks;
      f.host = ctx->app_context;
      f.has_user = core_copy_text(ctx->user_id, &f.user_id);
    }
    if (!f.chlng) return CORE_CHLNG_ERR_NO_MEMORY;
    core_generate_challenge_response_obj(ctx, f.chlng, status, &f.obj);
    core_get_sdk_cis_details(ctx, f.chlng, &f.sdk_handles, &f.mode);
    core_log(CORE_LOG_DEBUG, "handing challenge %d of type %d to the host", f.index, f.chlng->type);
    // The handler runs with the lock released. It returns at once with a request made to the host
    // or with the next step queued; the index itself changes in HandleNextChallenge.
    step = dispatch(f);
  }  // the frame (object and copy) goes before the restart
  if (step.restart) dsp::end_with_error(ctx, step.operation, step.error, false);
  return step.error;
}

// Shows the current challenge again with a made-up status of code 100 and no error. Status and
// payload live on the stack, so they are valid just for the length of this call.
int DummyHandleChallengeHandler(core_ctx_t* ctx) {
  core_status_payload_t payload = {};
  payload.status_code = 100;
  core_status_t_ status = {};
  status.core_ctx = ctx;
  status.payload = &payload;
  return HandleChallenge(ctx, &status, 0, 0, 1, nullptr);
}

// ---- moving on and back ---------------------------------------------------------------------------

int HandleNextChallenge(core_ctx_t* ctx, void* record) {
  // The record is the text copied by queue_next. This step owns it and frees it at the end, after
  // the serialiser has used it.
  char* text = static_cast<char*>(record);
  bool more = false;
  {
    core_ctx_lock_t guard(ctx);
    ctx->engine->current_chlng_index += 1;
    // With two challenges, the step from index 0 to 1 shows the second one, and the step from 1 to
    // 2 finds nothing more and sends the batch. The index then equals the count until a new batch
    // resets it.
    more = ctx->engine->current_chlng_index < ctx->engine->current_chlng_count;
  }
  if (more) {
    // The result is not passed on, because HandleChallenge deals with its own errors and queues
    // the restart itself.
    HandleChallenge(ctx, nullptr, 0, 0, 1, nullptr);
  } else {
    // A batch whose last answer is the login id goes out with the typed login id.
    core_serialize_challenge_to_json(ctx, text);
  }
  std::free(text);
  return 0;
}

// Goes back one challenge at a time until it finds one that the host has to answer, then shows it.
// Stepping back from the first challenge restarts the flow at the initial challenge.
int HandlePreviousChallenge(core_ctx_t* ctx, void* record) {
  (void)record;
  for (;;) {
    core_challenge_t* previous = nullptr;
    {
      core_ctx_lock_t guard(ctx);
      // Leaves previous null, which is the signal after the lock for the restart.
      if (ctx->engine->current_chlng_index <= 0 || !ctx->engine->current_chlng_batch) {
        ctx->engine->current_chlng_index = 0;
      } else {
        ctx->engine->current_chlng_index -= 1;
        // The mode lookup below runs without the lock, so it works on a copy that is freed
        // straight afterwards.
        previous = core_clone_single_challenge(ctx->engine->current_chlng_batch[ctx->engine->current_chlng_index]);
        if (!previous) return CORE_CHLNG_ERR_NO_MEMORY;
      }
    }
    if (!previous) return core_handle_init_challenge(ctx, nullptr, 0, 1);
    int handles = 0;
    int mode = 0;
    // If index 2 is current and index 1 is answered automatically, the loop goes to 1, reads AUTO,
    // goes on to 0 and hands that one out. If 0 is automatic too, the next round restarts the
    // flow.
    core_get_sdk_cis_details(ctx, previous, &handles, &mode);
    core_free_single_challenge(&previous);
    // A challenge the core answers by itself is stepped over.
    if (mode != CORE_SDK_CHLNG_MODE_AUTO) return HandleChallenge(ctx, nullptr, 0, 0, 1, nullptr);
  }
}

// ---- restarting -------------------------------------------------------------------------------------

int core_handle_init_challenge(core_ctx_t* ctx, core_status_t_* status, int error, int restart_flag) {
  // Restarts in a fixed order: coreResetChallenge puts the initial challenge back, the old batch
  // is dropped, and HandleChallenge shows the first challenge along with the given status and
  // error.
  if (!ctx) return CORE_CHLNG_ERR_NO_CONTEXT;
  const int reset = coreResetChallenge(ctx);
  if (reset != 0) {
    // Without the initial challenge in place there is nothing to restart at.
    core_log(CORE_LOG_WARN, "restart at the initial challenge failed (0x%x)", static_cast<unsigned>(reset));
    return dsp::error_of(reset);
  }
  {
    core_ctx_lock_t guard(ctx);
    // Names and count are cleared together under one lock, so that no reader sees a count without
    // its list.
    core_free_text_list(&ctx->engine->supported_lda_names);
    ctx->engine->supported_lda_count = 0;
    // With the old batch gone, build_batch has to parse the response again. If it stayed, the
    // challenges of the ended flow would be shown once more.
    core_free_challenge_list(&ctx->engine->current_chlng_batch);
    ctx->engine->current_chlng_count = 0;
    ctx->engine->current_chlng_index = 0;
    ctx->engine->restarted_flow = restart_flag;
  }
  // The flag 1 marks this as the initial challenge, which turns on the stricter start-up checks in
  // build_batch. The choice of another credential is not offered here.
  return HandleChallenge(ctx, status, error, 1, 0, nullptr);
}

// The queued form of the restart that carries a status. It owns the record and all that hangs from
// it; a null record means a plain restart without status or error.
int core_reset_to_init_challenge(core_ctx_t* ctx, void* record) {
  auto* reset = static_cast<core_reset_record_t*>(record);
  if (!reset) return core_handle_init_challenge(ctx, nullptr, 0, 0);
  // Runs before the record is released, because the status and its payload are read while the
  // challenge is handed to the host.
  const int rc = core_handle_init_challenge(ctx, reset->status, reset->error, reset->restart_flag);
  std::free(reset->text);
  if (reset->status) {
    // The payload is freed before the status that points to it, since the pointer could not be
    // read afterwards.
    auto* payload = static_cast<core_status_payload_t*>(reset->status->payload);
    core_free_status_payload(&payload);
    std::free(reset->status);
  }
  std::free(reset);
  return rc;
}

// The queued restart after a failed step. The error in the record is the packed word made by
// end_with_error, and it reaches the host with the first challenge.
int intern_handle_init_challenge(core_ctx_t* ctx, void* record) {
  auto* init = static_cast<core_init_chlng_record_t*>(record);
  const int error = init ? init->error : 0;
  // The error is the one field needed, so the record can go before the restart; freeing null is
  // harmless.
  std::free(init);
  return core_handle_init_challenge(ctx, nullptr, error, 1);
}

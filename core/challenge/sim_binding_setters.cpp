// The host's answers in the SIM-binding flow: consent, the chosen mobile number and SIM, the
// device's SIMs of an existing binding, the SMS sent, and the chosen account. Each runs on the
// caller's thread, checks the binding's state and queues the real work.
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/dispatcher_internal.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/sim_binding.h"
#include "core/challenge/sim_binding_internal.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"

namespace {

int word_of(int api, int operation, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

// Prints the context as a pointer without looking into it, so the entry points can log before they
// check for null. User ids and JSON are not passed in and stay out of the log.
void log_entry(const char* name, int api, core_ctx_t* ctx, int op_mode) {
  core_log(CORE_LOG_REQRESP, "%s api(%d) invoked with following parameters - core context - %p, mode - %d", name, api,
           static_cast<void*>(ctx), op_mode);
}

bool is_ios(const char* platform) { return platform && strcasecmp(platform, "iOS") == 0; }

// Queues a request of the binding. 0 or the queue's error (the task is freed then).
int queue_task(core_ctx_t* ctx, int kind, int op_mode, int sb_result, int host_error) {
  // The record passes to sim_binding_requestor once the step is queued, and that function frees
  // it. It must therefore come from calloc or malloc and must not be touched here after a
  // successful queueing.
  auto* task = static_cast<core_sb_task_t*>(std::calloc(1, sizeof(core_sb_task_t)));
  if (!task) return CORE_SB_ERR_NO_MEMORY;
  task->api_id = static_cast<uint16_t>(kind);
  task->op_mode = op_mode;
  task->sb_result = sb_result;
  task->host_error = host_error;
  const int rc = dsp::queue_step(&sim_binding_requestor, ctx, task);
  if (rc != 0) std::free(task);
  return rc;
}

// The common entry checks: a context in the primary state whose binding is in the given state.
int check_state(core_ctx_t* ctx, int sb_state) {
  if (!ctx) return CORE_SB_ERR_NO_CONTEXT;
  // The lock ends with this function, so the answer describes only the moment of the check.
  // Setters that go on to change the engine take the lock again.
  core_ctx_lock_t guard(ctx);
  if (ctx->core_state != CORE_CTX_STATE_PRIMARY) return CORE_SB_ERR_STATE;
  if (ctx->engine->sim_binding_state != sb_state) return CORE_SB_ERR_WRONG_STATE;
  return 0;
}

core_sim_entry_t* new_sim_entry(const char* sim_type, const char* carrier, const char* slot) {
  auto* entry = static_cast<core_sim_entry_t*>(std::calloc(1, sizeof(core_sim_entry_t)));
  if (!entry) return nullptr;
  entry->sim_type = core_strdup(sim_type);
  entry->carrier = core_strdup(carrier);
  entry->slot = core_strdup(slot);
  // A part may be null, which means that the host did not give it. Only a null copy of a given
  // text is a failure, and then the whole entry is undone so that no SIM with missing parts gets
  // into a list.
  if ((sim_type && !entry->sim_type) || (carrier && !entry->carrier) || (slot && !entry->slot)) {
    std::free(entry->sim_type);
    std::free(entry->carrier);
    std::free(entry->slot);
    std::free(entry);
    return nullptr;
  }
  return entry;
}

// The text belongs to doc and is valid only until doc is released, so callers copy it first.
// Missing and empty members both give null.
const char* nonempty_text(json_object* doc, const char* key) {
  return chlng::has_nonempty_string(doc, key) ? chlng::text_of(doc, key) : nullptr;
}

// The device's SIMs from {"simDetails": [...]}. 0, 133 or 26.
int parse_sim_list(const char* json, core_sim_entry_t*** out) {
  json_object* doc = json_tokener_parse(json);
  if (!doc || !json_object_is_type(doc, json_type_object)) {
    if (doc) json_object_put(doc);
    return CORE_SB_ERR_NOT_JSON;
  }
  int rc = 0;
  json_object* list = chlng::member(doc, "simDetails");
  // A missing simDetails, or one that is not an array, counts as no SIMs: the result is 0 and *out
  // is not written. The caller must start with a null list.
  const size_t n = list && json_object_is_type(list, json_type_array) ? json_object_array_length(list) : 0;
  if (n > 0) {
    // The extra zeroed slot ends the list, which is how its readers find the end.
    auto** entries = static_cast<core_sim_entry_t**>(std::calloc(n + 1, sizeof(core_sim_entry_t*)));
    if (!entries) rc = CORE_SB_ERR_NO_MEMORY;
    size_t count = 0;
    for (size_t i = 0; rc == 0 && i < n; ++i) {
      json_object* element = json_object_array_get_idx(list, i);
      // Elements that are not objects are passed over without leaving a gap, since count grows
      // only with entries made. [{"slot":"1"}, 5] gives one entry with slot "1" and null for type
      // and carrier.
      if (!element || !json_object_is_type(element, json_type_object)) continue;
      core_sim_entry_t* entry = new_sim_entry(nonempty_text(element, "sim_type"), nonempty_text(element, "carrier"),
                                              nonempty_text(element, "slot"));
      if (!entry) {
        rc = CORE_SB_ERR_NO_MEMORY;
        break;
      }
      entries[count++] = entry;
    }
    // Either the full list is handed out or nothing; entries made before the failure are freed.
    if (rc != 0) {
      core_free_sim_list(&entries);
    } else {
      *out = entries;
    }
  }
  json_object_put(doc);
  return rc;
}

}  // namespace

int SetUserConsentForSIMBinding(core_ctx_t* ctx, int consent, int op_mode, int host_error) {
  log_entry("SetUserConsentForSIMBinding", CORE_API_SET_USER_CONSENT_FOR_SIM_BINDING, ctx, op_mode);
  int error = check_state(ctx, CORE_SB_STATE_CONSENT);
  // Only 0 and 1 are valid, because the value becomes the request's sb_result and only 1 is sent
  // as "true".
  if (error == 0 && (consent < 0 || consent > 1)) error = CORE_SB_ERR_ARGS;
  if (error != 0) return word_of(CORE_API_SET_USER_CONSENT_FOR_SIM_BINDING, 0, error);
  error = queue_task(ctx, CORE_SB_KIND_CONSENT, op_mode, consent, host_error);
  // The operation part of the word separates a refusal at the entry checks (0) from a failure to
  // queue (CORE_DSP_OP_QUEUE).
  return error != 0 ? word_of(CORE_API_SET_USER_CONSENT_FOR_SIM_BINDING, CORE_DSP_OP_QUEUE, error) : 0;
}

int SetSimDetailsFromUserForSIMBinding(core_ctx_t* ctx, const char* json, int op_mode, int host_error) {
  const int api = CORE_API_SET_SIM_DETAILS_FOR_SIM_BINDING;
  log_entry("SetSimDetailsFromUserForSIMBinding", api, ctx, op_mode);
  int error = check_state(ctx, CORE_SB_STATE_SIM_INFO);
  if (error != 0) return word_of(api, 0, error);
  // With a host error the JSON is not read at all, so details from earlier stay as they are and
  // only the error is sent on.
  if (json && *json && host_error == 0) {
    json_object* doc = json_tokener_parse(json);
    if (!doc || !json_object_is_type(doc, json_type_object)) {
      if (doc) json_object_put(doc);
      return word_of(api, 0, CORE_SB_ERR_NOT_JSON);
    }
    core_ctx_lock_t guard(ctx);
    // Only members with text overwrite the engine's fields, so a partial answer keeps what was
    // known before. The values are copied before doc is released.
    if (const char* v = nonempty_text(doc, "mobile_number")) core_replace_text(&ctx->engine->sb_mobile_number, v);
    if (const char* v = nonempty_text(doc, "selected_slot")) core_replace_text(&ctx->engine->sb_sim_slot, v);
    if (const char* v = nonempty_text(doc, "carrier")) core_replace_text(&ctx->engine->sb_carrier, v);
    if (const char* v = nonempty_text(doc, "sim_type")) core_replace_text(&ctx->engine->sb_sim_type, v);
    json_object_put(doc);
  }
  bool without_mobile = false;
  {
    core_ctx_lock_t guard(ctx);
    if (is_ios(ctx->platform)) {
      // The platform does not tell which SIM sends: one fixed SIM stands for it.
      core_replace_text(&ctx->engine->sb_sim_slot, "1");
      core_replace_text(&ctx->engine->sb_carrier, "carrier");
      core_replace_text(&ctx->engine->sb_sim_type, "type");
    }
    // An OTP demanded before the SMS needs a number to go to. A host error skips the check, so
    // that the failure can still be reported to the gateway.
    without_mobile = host_error == 0 && ctx->engine->sb_enforce_otp == CORE_SB_OTP_PRE && !ctx->engine->sb_mobile_number;
  }
  if (without_mobile) return word_of(api, 0, CORE_SB_ERR_NO_MOBILE_NUMBER);
  // sb_result is always 0 for this kind; the request body takes the outcome from host_error
  // instead.
  error = queue_task(ctx, CORE_SB_KIND_SIM_SELECTED, op_mode, 0, host_error);
  return error != 0 ? word_of(api, CORE_DSP_OP_QUEUE, error) : 0;
}

void SetSIMDetailsForSimbinding(core_ctx_t* ctx, const char* json, int op_mode, int host_error) {
  log_entry("SetSIMDetailsForSimbinding", CORE_API_HANDLE_CHALLENGE, ctx, op_mode);
  if (!ctx) return;
  // Runs ahead of the state check, so it also takes effect for a call that then ends in the
  // fallback.
  intern_clear_sim_details(ctx);
  int error = 0;
  bool ios = false;
  {
    core_ctx_lock_t guard(ctx);
    // A wrong state is reported ahead of a host error, and either one keeps the SIM list from
    // being parsed.
    if (ctx->engine->sim_binding_state != CORE_SB_STATE_EXTRACT_SIM) {
      error = CORE_SB_ERR_WRONG_STATE;
    } else if (host_error != 0) {
      error = CORE_SB_ERR_HOST_SIM_DETAILS;
    }
    ios = is_ios(ctx->platform);
  }
  core_sim_entry_t** list = nullptr;
  if (error == 0 && ios) {
    // Two slots: the one fixed SIM and the null that ends the list. The host's JSON is not looked
    // at on this platform.
    list = static_cast<core_sim_entry_t**>(std::calloc(2, sizeof(core_sim_entry_t*)));
    if (list) list[0] = new_sim_entry("type", "carrier", "1");
    if (!list || !list[0]) {
      std::free(list);
      list = nullptr;
      error = CORE_SB_ERR_NO_MEMORY;
    }
  } else if (error == 0 && json && *json) {
    // Without any JSON the list stays null and error stays 0, so the call goes on with no SIMs
    // instead of failing.
    error = parse_sim_list(json, &list);
  }
  if (error != 0) {
    // The function returns nothing, so the queued fallback is the only way the host learns of the
    // error.
    core_sb_queue_fallback(ctx, word_of(CORE_API_HANDLE_CHALLENGE, CORE_SB_OP_SIM_LIST, error), nullptr);
    return;
  }
  std::string user_id;
  bool has_user = false;
  {
    core_ctx_lock_t guard(ctx);
    // The old list is freed and replaced under one lock, so other threads see either list whole.
    // The engine owns the new one.
    core_free_sim_list(&ctx->engine->sb_sim_list);
    ctx->engine->sb_sim_list = list;
    has_user = core_copy_text(ctx->engine->sb_user_id, &user_id);
  }
  // In other modes, or without a known user, the call ends with the list stored and no token
  // looked up.
  if (op_mode != CORE_SB_OP_SIM_DETAILS || !has_user) return;
  char* token = nullptr;
  // Must come after the list has been stored, because the fetch walks sb_sim_list. The result is
  // not needed: token stays null unless a record opened.
  intern_manage_simbinding_token(ctx, 0, user_id.c_str(), &token);
  if (token) {
    core_ctx_lock_t guard(ctx);
    core_free_secret(&ctx->engine->sim_binding_token);
    ctx->engine->sim_binding_token = token;
    ctx->engine->sim_binding_state = CORE_SB_STATE_DONE;
  }
  // The user check is answered whether or not a token was found; the state set above is what
  // differs.
  const int rc = core_sb_answer_checkuser(ctx, user_id);
  if (rc != 0) core_sb_queue_fallback(ctx, word_of(CORE_API_HANDLE_CHALLENGE, CORE_SB_OP_SIM_LIST, rc), nullptr);
}

int SetSimbindingInitiatedStatus(core_ctx_t* ctx, int status, int op_mode, int host_error) {
  const int api = CORE_API_SET_SIM_BINDING_INITIATED_STATUS;
  log_entry("SetSimbindingInitiatedStatus", api, ctx, op_mode);
  if (!ctx) return 0;
  int core_state = 0;
  int sb_state = 0;
  std::string user_id;
  bool has_user = false;
  {
    // State and user are read together, so that the checks below and the user named in a fallback
    // belong to the same moment.
    core_ctx_lock_t guard(ctx);
    core_state = ctx->core_state;
    sb_state = ctx->engine->sim_binding_state;
    has_user = core_copy_text(ctx->engine->sb_user_id, &user_id);
  }
  // The return value is 0 on each path, so an error reaches the host through the queued fallback
  // and not through the caller.
  if (core_state != CORE_CTX_STATE_PRIMARY) {
    core_sb_queue_fallback(ctx, word_of(api, 0, CORE_SB_ERR_STATE), has_user ? user_id.c_str() : nullptr);
    return 0;
  }
  // A report outside the SMS step, such as a second one after the accounts were listed, is only
  // logged and does not disturb the flow.
  if (sb_state != CORE_SB_STATE_EXTRACT_SIM) {
    core_log(CORE_LOG_DEBUG, "SIM binding initiated status ignored in state %d", sb_state);
    return 0;
  }
  if (host_error != 0) core_log(CORE_LOG_DEBUG, "Error occured during initiating SIM Binding sms registration - %d", host_error);
  // A failed SMS is sent to the gateway too. status becomes sb_result, so 1 is sent as "true", and
  // the host's error goes along for the reply handler.
  const int rc = queue_task(ctx, CORE_SB_KIND_INITIATED, op_mode, status, host_error);
  if (rc != 0) core_sb_queue_fallback(ctx, word_of(api, CORE_DSP_OP_QUEUE, rc), has_user ? user_id.c_str() : nullptr);
  return 0;
}

int SetSelectedUserIDForSimBinding(core_ctx_t* ctx, int op_mode, const char* user_id) {
  const int api = CORE_API_SET_SELECTED_USER_FOR_SIM_BINDING;
  log_entry("SetSelectedUserIDForSimBinding", api, ctx, op_mode);
  int error = check_state(ctx, CORE_SB_STATE_POST_SMS_OTP);
  if (error != 0) return word_of(api, 0, error);
  if (!user_id || !*user_id) return word_of(api, 0, CORE_SB_ERR_ARGS);
  int enforce = 0;
  {
    core_ctx_lock_t guard(ctx);
    bool listed = false;
    // The id must match an account exactly, including case. A missing list is reported differently
    // from an account that is not in it.
    for (char** p = ctx->engine->sb_users; p && *p && !listed; ++p) listed = std::strcmp(*p, user_id) == 0;
    if (!ctx->engine->sb_users) {
      error = CORE_SB_ERR_NO_ACCOUNTS;
    } else if (!listed) {
      error = CORE_SB_ERR_UNKNOWN_ACCOUNT;
    } else {
      // Clears the marks of a binding the gateway asked for, so that a later account list is put
      // to the host instead of being answered with this user.
      ctx->engine->sb_status = 100;
      ctx->engine->sb_error = 0;
      if (!core_replace_text(&ctx->engine->sb_user_id, user_id)) error = CORE_SB_ERR_NO_MEMORY;
      enforce = ctx->engine->sb_enforce_otp;
    }
  }
  if (error != 0) return word_of(api, 0, error);
  // An OTP demanded after the SMS comes before the user check; the state is not advanced here in
  // that case. Otherwise the binding is marked as selected first and the user check is answered
  // with the chosen account.
  if (enforce == CORE_SB_OTP_POST) {
    error = intern_generate_otp(ctx, 0, 0, 100, nullptr);
  } else {
    {
      core_ctx_lock_t guard(ctx);
      ctx->engine->sim_binding_state = CORE_SB_STATE_SELECTED;
    }
    error = core_sb_answer_checkuser(ctx, user_id);
  }
  return word_of(api, 0, error);
}

// The SIM-binding requests ("/simBindingConsent.htm" for consent and the chosen SIM,
// "/initiateSimBinding.htm" once the SMS went out), their reply and clean-up, and handing the SMS
// to the host.
//
// The requests' bodies are compact JSON with "/" left unescaped: the token is Base64 and the
// gateway reads it as sent.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_request.h"
#include "core/challenge/sim_binding.h"
#include "core/challenge/sim_binding_internal.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/session_end.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "vunt/vunt.h"

namespace {

constexpr const char* kConsentPath = "/simBindingConsent.htm";
constexpr const char* kInitiatePath = "/initiateSimBinding.htm";

int word_of(int api, int operation, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

// 100 is also what the reply handler assumes when the gateway sends no status_code, so such a
// reply counts as a success.
bool is_success(int status) { return status == 100 || status == 12000; }

// Declared ahead because sim_binding_requestor hands out their addresses and stands before their
// definitions. Those are in the reopened unnamed namespace below, which is the same one.
int handle_simbinding_request_resp_cb(vunt_channel_t* channel, void* arg);
int handle_simbinding_request_cleanup_cb(vunt_channel_t* channel, void* arg, int error);

// The body of a request of the kind; NULL without memory.
json_object* request_body(core_ctx_t* ctx, const core_sb_task_t& task) {
  std::string mobile, token, user_id;
  bool has_mobile = false, has_token = false, has_user = false;
  {
    // The texts are copied in one locked step, so the body describes a single moment of the
    // binding even if a setter runs meanwhile.
    core_ctx_lock_t guard(ctx);
    has_mobile = core_copy_text(ctx->engine->sb_mobile_number, &mobile);
    has_token = core_copy_text(ctx->engine->sim_binding_token, &token);
    has_user = core_copy_text(ctx->engine->sb_user_id, &user_id);
  }
  json_object* doc = json_object_new_object();
  if (!doc) return nullptr;
  if (task.api_id == CORE_SB_KIND_CONSENT || task.api_id == CORE_SB_KIND_SIM_SELECTED) {
    // Both steps go to the same path and are told apart by consent_step alone. The result comes
    // from different fields: consent from the user's answer in sb_result, the SIM selection from
    // the absence of a host error.
    const bool consent = task.api_id == CORE_SB_KIND_CONSENT;
    const bool result = consent ? task.sb_result == 1 : task.host_error == 0;
    json_object_object_add(doc, "consent_step", json_object_new_string(consent ? "USER_CONSENT" : "SIM_SLOT_SELECTED"));
    json_object_object_add(doc, "result", json_object_new_string(result ? "true" : "false"));
    json_object_object_add(doc, "mobile_number", json_object_new_string(has_mobile ? mobile.c_str() : ""));
  } else {
    json_object_object_add(doc, "result", json_object_new_string(task.sb_result == 1 ? "true" : "false"));
    // A missing token is sent as the literal NO_TOKEN rather than left out, so the member is
    // present in each request of this kind.
    json_object_object_add(doc, "sb_token", json_object_new_string(has_token ? token.c_str() : "NO_TOKEN"));
    json_object_object_add(doc, "user_id", json_object_new_string(has_user ? user_id.c_str() : ""));
    // Left out when unset, unlike the consent requests above, which send an empty mobile_number.
    if (has_mobile) json_object_object_add(doc, "mobile_number", json_object_new_string(mobile.c_str()));
  }
  if (task.sb_result == 0) {
    json_object_object_add(doc, "error_code", json_object_new_int(task.host_error));
    json_object_object_add(doc, "error_message", json_object_new_string(get_simbinding_error_message(task.host_error)));
  }
  if (!token.empty()) OPENSSL_cleanse(&token[0], token.size());
  // The caller owns the object and releases it with json_object_put.
  return doc;
}

// The accounts of an "/initiateSimBinding.htm" reply, in order (strings only).
char** users_of(json_object* doc) {
  json_object* list = nullptr;
  if (!doc || !json_object_object_get_ex(doc, "users", &list) || !json_object_is_type(list, json_type_array)) {
    return nullptr;
  }
  const size_t n = json_object_array_length(list);
  if (n == 0) return nullptr;
  // One slot more than elements, all zero, so the list ends in null even when elements are
  // skipped: ["a", 7, "b"] gives "a", "b", null, null.
  auto** users = static_cast<char**>(std::calloc(n + 1, sizeof(char*)));
  if (!users) return nullptr;
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    json_object* element = json_object_array_get_idx(list, i);
    if (!element || !json_object_is_type(element, json_type_string)) continue;
    users[count] = core_strdup(json_object_get_string(element));
    // A partial list would hide accounts from the user, so running out of memory drops the whole
    // list and the reply reads as having none.
    if (!users[count]) {
      core_free_text_list(&users);
      return nullptr;
    }
    ++count;
  }
  if (count == 0) core_free_text_list(&users);
  return users;
}

// The binding is initiated at the gateway: the host chooses among the accounts (state 6), or the
// account of a binding the gateway asked for is taken at once.
void accounts_listed(core_ctx_t* ctx, int status, const std::string& message, bool has_message, char** users,
                     int word) {
  pfnGetUserAccountConfirmationForSimbinding_t entry = nullptr;
  void* host = nullptr;
  {
    // The callback and its context are read under the lock, but the host is called without it,
    // because it may answer at once by calling a setter that takes the lock.
    core_ctx_lock_t guard(ctx);
    entry = ctx->callbacks.pfnGetUserAccountConfirmationForSimbinding;
    host = ctx->app_context;
  }
  if (!entry) {
    // Nobody can choose the account: the flow goes on without this binding.
    core_free_text_list(&users);
    core_sb_fallback(ctx, status, has_message ? message.c_str() : nullptr,
                     word_of(CORE_SB_KIND_INITIATED, CORE_EREQ_OP_REPLY, CORE_SB_ERR_NO_CALLBACK));
    return;
  }
  core_challenge_response_t* obj = core_sb_challenge_object(ctx, 100, nullptr);
  if (obj) {
    // The object is made for status 100 and then gets the gateway's real one, which may be 12000.
    // It can be null without memory, and the host is then called without it.
    obj->status_code = status;
    if (has_message) core_replace_text(&obj->status_message, message.c_str());
  }
  std::string server_user;
  bool server_asked = false;
  std::vector<std::string> accounts;
  {
    core_ctx_lock_t guard(ctx);
    // The state and the account list must both be in place before anyone answers:
    // SetSelectedUserIDForSimBinding accepts only this state and only an account in sb_users.
    ctx->engine->sim_binding_state = CORE_SB_STATE_POST_SMS_OTP;
    core_free_text_list(&ctx->engine->sb_users);
    // The engine owns the list from here on, so this function no longer frees it.
    ctx->engine->sb_users = users;
    for (char** p = users; p && *p; ++p) accounts.emplace_back(*p);
    // These values mark a binding the gateway asked for, and only then is the known user taken
    // without asking. SetSelectedUserIDForSimBinding resets both fields, so the shortcut applies
    // once.
    if (ctx->engine->sb_user_id && (ctx->engine->sb_status == 168 || ctx->engine->sb_status == 169 || ctx->engine->sb_error == 427)) {
      server_user = ctx->engine->sb_user_id;
      server_asked = true;
    }
  }
  if (server_asked) {
    // Goes through the same setter as a host's answer, so the gateway's user must be among the
    // listed accounts too. If not, the error ends in the fallback.
    const int rc = SetSelectedUserIDForSimBinding(ctx, CORE_SB_OP_ACCOUNT, server_user.c_str());
    if (rc != 0) core_sb_fallback(ctx, 100, nullptr, rc);
  } else {
    // The pointers lead into accounts, a local copy that stays valid even if the engine's list is
    // replaced during the call. They end with this function, so the host has to copy what it wants
    // to keep.
    std::vector<const char*> list;
    for (const std::string& a : accounts) list.push_back(a.c_str());
    list.push_back(nullptr);
    entry(host, static_cast<e_core_challenge_op_t>(CORE_SB_OP_ACCOUNT), list.data(), obj, word);
  }
  core_free_challenge_response_obj(&obj);
}

}  // namespace

// ---- the requests -------------------------------------------------------------------------------------

int sim_binding_requestor(core_ctx_t* ctx, void* record) {
  auto* task = static_cast<core_sb_task_t*>(record);
  // There is no flow left to fall back to on a missing or destroyed context, so the task is only
  // freed.
  if (!ctx || core_ctx_is_destroyed(ctx)) {
    std::free(task);
    return CORE_SB_ERR_NO_CONTEXT;
  }
  if (!task) {
    core_sb_fallback(ctx, 100, nullptr, word_of(CORE_SB_KIND_CONSENT, 0, CORE_SB_ERR_NO_RECORD));
    return CORE_SB_ERR_NO_RECORD;
  }
  // The requestor owns the record once the step runs. Copying it and freeing it at once means that
  // none of the exits below has to think of it.
  const core_sb_task_t t = *task;
  std::free(task);
  // The kind alone selects the path. An unknown kind gets none and is turned into CORE_SB_ERR_ARGS
  // below instead of being sent somewhere.
  const char* path = t.api_id == CORE_SB_KIND_INITIATED ? kInitiatePath
                     : (t.api_id == CORE_SB_KIND_CONSENT || t.api_id == CORE_SB_KIND_SIM_SELECTED) ? kConsentPath
                                                                                                    : nullptr;
  int error = 0;
  int operation = 0;
  json_object* doc = path ? request_body(ctx, t) : nullptr;
  if (!path) {
    error = CORE_SB_ERR_ARGS;
  } else if (!doc) {
    error = CORE_SB_ERR_JSON_OBJECT;
  }
  core_queued_request_t* request = nullptr;
  if (error == 0) {
    // The slashes stay unescaped by this flag; json-c would otherwise write each "/" of the token
    // as "\/".
    std::string body = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_NOSLASHESCAPE);
    error = core_engine_build_request(ctx, t.api_id, path, body, nullptr, &handle_simbinding_request_resp_cb,
                                      &handle_simbinding_request_cleanup_cb, true, &request, &operation);
    if (error == 0) {
      core_engine_request_t* data = core_engine_request_of(request);
      data->op_mode = t.op_mode;
      // The host's error travels with the request, because the task is gone when the reply
      // arrives. The reply handler reads it back from here and lets it overrule a successful
      // gateway answer.
      data->default_error = get_simbinding_error_enum(t.host_error);
      data->attached_text = core_strdup(body.c_str());
      error = data->attached_text ? core_engine_queue_request(ctx, request) : CORE_SB_ERR_NO_MEMORY;
      if (error != 0) {
        // The step is corrected before the fallback word is made, so that a request that was built
        // but not queued is not reported as a build failure. The request was not taken over then
        // and is freed here.
        operation = CORE_EREQ_OP_QUEUE;
        core_engine_request_free(&request);
      }
    }
    // The body can contain the SIM-binding token, so this copy is overwritten before the string is
    // released.
    if (!body.empty()) OPENSSL_cleanse(&body[0], body.size());
  }
  if (doc) json_object_put(doc);
  if (error != 0) {
    // A request that cannot go out would leave the flow waiting for its reply.
    core_log(CORE_LOG_DEBUG, "SIM binding request of kind %d could not be sent (%d)", t.api_id, error);
    core_sb_fallback(ctx, 100, nullptr, word_of(t.api_id, operation, error));
  }
  return error;
}

namespace {

int handle_simbinding_request_resp_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  if (!core_engine_read_reply(channel, record, core_engine_rules, &reply)) return reply.result;
  core_ctx_t* ctx = record->ctx;
  // The kind and the host's error are taken out now, because core_engine_end_reply is given the
  // record's address and nothing may rely on the record after that.
  const int kind = record->api_id;
  const core_engine_request_t* data = core_engine_request_of(record);
  const int sim_error = data ? data->default_error : 0;
  const int rc = core_engine_end_reply(channel, &record, reply);

  const int status = core_engine_int_member(reply.doc, "status_code", 100);
  std::string message;
  const bool has_message = core_engine_text_member(reply.doc, "message", &message);
  const char* message_arg = has_message ? message.c_str() : nullptr;
  // From here each branch has to free the list or pass it on; only accounts_listed takes it over.
  char** users = users_of(reply.doc);
  int word = reply.word;
  // A SIM or SMS failure the host reported with the request counts whatever the gateway says.
  if (word == 0 && sim_error != 0) word = word_of(kind, CORE_EREQ_OP_REPLY, sim_error);

  // One way out for transport errors, refusals by the gateway and SIM errors of the host: the flow
  // falls back, and the host sees the status and message if there were any.
  if (word != 0 || !is_success(status)) {
    core_free_text_list(&users);
    core_sb_fallback(ctx, status, message_arg, word);
    return rc;
  }
  if (kind == CORE_SB_KIND_CONSENT) {
    core_free_text_list(&users);
    // An accepted consent leads to the SIM selection. The host's answer to it comes back through
    // SetSimDetailsFromUserForSIMBinding as the next request.
    intern_initiate_simbinding(ctx, CORE_SB_KIND_SIM_SELECTED, 0, 100, message_arg, 0);
  } else if (kind == CORE_SB_KIND_SIM_SELECTED) {
    core_free_text_list(&users);
    int enforce = 0;
    {
      core_ctx_lock_t guard(ctx);
      enforce = ctx->engine->sb_enforce_otp;
    }
    // With an OTP demanded up front, the SMS has to wait for it. Otherwise the SMS is made and
    // handed to the host right away.
    if (enforce == CORE_SB_OTP_PRE) {
      intern_generate_otp(ctx, 0, 0, 100, message_arg);
    } else {
      generate_and_dispatch_simbinding_sms_payload(ctx);
    }
  } else {
    // Only three kinds have a path, so what remains is the reply to the initiated binding.
    accounts_listed(ctx, status, message, has_message, users, word);
  }
  return rc;
}

int handle_simbinding_request_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  core_log(CORE_LOG_DEBUG, "handle_simbinding_consent cleanup called with error - %d", error);
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return CORE_SB_ERR_NO_RECORD;
  // Read before the record is freed in the next line, as the failure handling still needs the
  // context.
  core_ctx_t* ctx = record->ctx;
  core_engine_request_free(&record);
  core_engine_failure_t f;
  // False means that there is no failure to act on, so the flow is not restarted.
  if (!core_engine_cleanup_failure(ctx, channel, error, CORE_EREQ_OP_CLEANUP, &f)) return f.error;
  // The restart is queued rather than run inside the channel's clean-up. Its word names the
  // consent kind for each of the requests, so it does not tell which one failed.
  core_sb_queue_restart(ctx, core_generate_error(f.layer, CORE_SB_KIND_CONSENT, f.operation, f.error));
  return f.error;
}

}  // namespace

// ---- the SMS ----------------------------------------------------------------------------------------------

int generate_and_dispatch_simbinding_sms_payload(core_ctx_t* ctx) {
  if (!ctx) return CORE_SB_ERR_NO_CONTEXT;
  char* sms = nullptr;
  const int rc = intern_generate_sms_payload(ctx, &sms);
  // Without an SMS the host would never be called and the flow would stand still, so the failure
  // queues a restart as well as being returned.
  if (rc != 0) {
    core_sb_queue_restart(ctx, word_of(CORE_SB_KIND_CONSENT, CORE_SB_OP_START, rc));
    return rc;
  }
  if (!sms) return 0;
  pfnInitiateSimbindingRegistration_t entry = nullptr;
  void* host = nullptr;
  std::string numbers;
  bool has_numbers = false;
  {
    core_ctx_lock_t guard(ctx);
    entry = ctx->callbacks.pfnInitiateSimbindingRegistration;
    host = ctx->app_context;
    has_numbers = core_copy_text(ctx->engine->sb_gateway_numbers, &numbers);
  }
  if (!entry) {
    // The SMS contains the token and is therefore released as a secret here and after the normal
    // call.
    core_free_secret(&sms);
    core_sb_queue_restart(ctx, word_of(CORE_SB_KIND_CONSENT, CORE_SB_OP_START, CORE_SB_ERR_NO_CALLBACK));
    return CORE_SB_ERR_NO_CALLBACK;
  }
  core_challenge_response_t* obj = core_sb_challenge_object(ctx, 100, nullptr);
  {
    core_ctx_lock_t guard(ctx);
    // Set before the host is called: SetSimbindingInitiatedStatus ignores a report in any other
    // state, and the host may report from within the callback.
    ctx->engine->sim_binding_state = CORE_SB_STATE_EXTRACT_SIM;
  }
  // The numbers and the SMS are lent for the duration of the call only; both are released when
  // this function ends.
  entry(host, static_cast<e_core_challenge_op_t>(CORE_SB_OP_REGISTRATION), has_numbers ? numbers.c_str() : nullptr,
        sms, obj, 0);
  core_free_secret(&sms);
  core_free_challenge_response_obj(&obj);
  return 0;
}

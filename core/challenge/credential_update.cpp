// The credential update after login: the request for the credentials the user may change and its
// reply (the names offered to the host, or the password update the core starts by itself when
// the password expired), the update step that asks the host for the new credential, the storing
// of the new credential in the update batch and the update-credentials request.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/challenge/auth_flows.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/credential_setters.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/flow_internal.h"
#include "core/challenge/request_builders.h"
#include "core/challenge/challenge_submit.h"
#include "core/context/status_payload.h"
#include "core/challenge/engine_state.h"
#include "core/challenge/postlogin_calls.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_internal.h"
#include "base/crypto/protected_text.h"
#include "core/context/request_path.h"
#include "base/errors/core_error.h"
#include "base/errors/error_state.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"

namespace {

// Takes a change of password or secret questions from the list of what may change to the request
// with the new value. The reply to coreGetAllChallenges fills the update batch and the offered
// names; a chosen name is queued as an update step, which reads the stored reply again and turns
// to the host or the gateway. core_update_auth_cred puts the new value into the batch and has it
// serialized, and core_update_answered queues the request built from an answered batch. The batch,
// update_cred_kind and update_challenges connect these calls, so they are touched under the
// context's lock.
constexpr const char* kStoredMarker = "DATA_STORED_ON_SECURE_STORAGE";
// The kind selects the challenge that is updated. SetSecretQuestionAnswer passes the 4 as a bare
// number, so the values have to stay as they are.
enum { kKindPassword = 3, kKindSecQA = 4 };
enum { kErrNoCallback = 29 };

int word(int api, int operation, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

bool in_list(const std::vector<int>& list, int value) {
  for (int v : list) {
    if (v == value) return true;
  }
  return false;
}

const char* element_name(json_object* element) { return chlng::text_of(element, "chlng_name"); }

// An element without a name matches nothing, and letter case does not count.
bool named(json_object* element, const char* name) {
  const char* n = element_name(element);
  return n && strcasecmp(n, name) == 0;
}

// The first challenge of the batch with the type (not a copy; the caller holds the lock).
core_challenge_t* first_of_type(core_challenge_t** batch, int type) {
  for (core_challenge_t** c = batch; c && *c; ++c) {
    if ((*c)->type == type) return *c;
  }
  return nullptr;
}

// Every kind other than kKindSecQA maps to the pass challenge, an unknown one too, so the update
// step tests the kind separately.
int challenge_type_of_kind(int kind) { return kind == kKindSecQA ? CORE_CHLNG_SECQA : CORE_CHLNG_PASS; }

// The name under which a failed update of an authenticator reaches the host (NULL for others).
const char* authenticator_update_name(int authenticator) {
  switch (authenticator) {
    case 1: return "FingerPrint";
    case 2: return "FaceRecognition";
    case 3: return "Pattern";
    case 6: return "IDV_BIO_OPT_IN";
    case 7: return "IDV_BIO_OPT_OUT";
    default: return nullptr;
  }
}

// The update batch's answers go as soon as they were sent (or could not be).
void wipe_update_answers(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  for (core_challenge_t** c = ctx->engine->update_chlng_batch; c && *c; ++c) {
    // A pair may be missing, so the loop ends at the count or at the first null entry. For secret
    // questions the chosen question is wiped along with its answer; a pass pair keeps its
    // challenge text.
    for (int i = 0; (*c)->chlng_resp && i < (*c)->sub_chlng_count && (*c)->chlng_resp[i]; ++i) {
      core_free_secret(&(*c)->chlng_resp[i]->response);
      if ((*c)->type == CORE_CHLNG_SECQA) core_free_secret(&(*c)->chlng_resp[i]->challenge);
    }
  }
}

// Replaces the context's update batch. Caller does not hold the lock.
void install_update_batch(core_ctx_t* ctx, core_challenge_t** batch, int count) {
  core_challenge_t** old = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    // The old list is only unhooked under the lock and freed after it, so other threads do not
    // wait for the freeing. From the swap on the context owns the new batch, and pointers into the
    // old one are dead.
    old = ctx->engine->update_chlng_batch;
    ctx->engine->update_chlng_batch = batch;
    ctx->engine->update_chlng_count = count;
  }
  core_free_challenge_list(&old);
}

// What the host is told through, copied under the lock.
struct host_view_t {
  core_callbacks_t cb = {};
  void* host = nullptr;
  std::string user_id;
  bool has_user = false;
  // Points into this copy, so it is good as long as the view lives. Without a user the host gets
  // null, not an empty string.
  const char* user() const { return has_user ? user_id.c_str() : nullptr; }
};

// Callbacks are called from this copy with the lock released, so a host that calls back into the
// core does not run into a lock its own thread still holds.
host_view_t host_view(core_ctx_t* ctx) {
  host_view_t v;
  core_ctx_lock_t guard(ctx);
  v.cb = ctx->callbacks;
  v.host = ctx->app_context;
  v.has_user = core_copy_text(ctx->user_id, &v.user_id);
  return v;
}

}  // namespace

// ---- the updatable credentials -------------------------------------------------------------------

int coreGetAllChallenges(core_ctx_t* ctx, const char* user_id, int user_id_len) {
  const int api = CORE_API_GET_ALL_CHALLENGES;
  core_log(CORE_LOG_REQRESP, "coreGetAllChallenges api(%d) invoked with following parameters - core context - %p",
           api, static_cast<void*>(ctx));
  if (!ctx) return word(api, 0, CORE_FLOW_ERR_NO_CONTEXT);
  {
    core_ctx_lock_t guard(ctx);
    // The timed-out state is tested first to give it an error of its own; every other state but
    // the secondary one gets the general state error.
    if (ctx->core_state == CORE_CTX_STATE_TIMEDOUT) return word(api, 0, CORE_FLOW_ERR_TIMED_OUT);
    if (ctx->core_state != CORE_CTX_STATE_SECONDARY) return word(api, 0, CORE_FLOW_ERR_STATE);
  }
  if (!user_id || !*user_id || user_id_len <= 0) return word(api, 0, CORE_FLOW_ERR_ARGS);
  core_log(CORE_LOG_DEBUG, "Request received for %d", api);
  lifecycle::json_holder_t body;
  body.obj = json_object_new_object();
  if (!body.obj) return word(api, 0, CORE_FLOW_ERR_JSON_OBJECT);
  // Takes at most user_id_len characters and stops earlier at a terminator: "alice" with length 3
  // gives "ali", "anna" with length 50 gives "anna".
  const std::string user(user_id, strnlen(user_id, static_cast<size_t>(user_id_len)));
  char now[64] = {0};
  getCurrentTime(now, sizeof(now));
  json_object_object_add(body.obj, "user_id", json_object_new_string(user.c_str()));
  json_object_object_add(body.obj, "get_all_challenges", json_object_new_boolean(1));
  json_object_object_add(body.obj, "timestamp", json_object_new_string(now));
  json_object_object_add(body.obj, "version", json_object_new_string(coreGetSdkVersion()));
  int operation = 0;
  // This only queues the request. The credentials it asks for reach the host later, through
  // HandleGetAllChallengesResponse.
  const int rc = flows::queue_body_request(ctx, body.obj, static_cast<uint16_t>(api), 0, &operation);
  return word(api, operation, rc);
}

// Works out which credentials can be offered, stores their names, and then either starts the
// update of an expired password or tells the host. Failures go to the host through the callback,
// so the return value is nonzero only for a null context.
int HandleGetAllChallengesResponse(core_status_t_ status) {
  core_ctx_t* ctx = status.core_ctx;
  if (!ctx) return CORE_FLOW_ERR_NO_CONTEXT;
  const auto* payload = static_cast<const core_status_payload_t*>(status.payload);
  std::string update, primary_user;
  bool has_update = false;
  int deferred = 0, auth_type = 0, is_ad_user = 0;
  {
    core_ctx_lock_t guard(ctx);
    // Everything needed from the context is copied in one locked block, so the values belong to
    // the same moment and the parsing below runs unlocked.
    has_update = core_copy_text(ctx->update_challenges, &update);
    if (ctx->primary_user_id) primary_user = ctx->primary_user_id;
    deferred = ctx->engine->deferred_status_code;
    auth_type = ctx->chlng_auth_type;
    is_ad_user = ctx->is_ad_user;
  }
  int error = 0;
  std::string password_name;  // "Password", "Pattern" or none
  bool secqa = false;
  if (!has_update || status.error != 0 || !payload || payload->status_code != 100) {
    if (payload) {
      core_log(CORE_LOG_DEBUG, "Update response empty or error(%d) or invalid status(%d)",
               static_cast<int>(status.error), payload->status_code);
    } else {
      core_log(CORE_LOG_DEBUG, "Update response empty or error(%d) or invalid status(NA)", static_cast<int>(status.error));
    }
  } else {
    core_challenge_t** batch = nullptr;
    int count = 0;
    error = parseChallengesToStructure(ctx, update.c_str(), &batch, &count, 1);
    bool has_pass = false;
    // After a parse error the loop does not run; both flags stay false and no name is offered.
    for (core_challenge_t** c = batch; error == 0 && c && *c; ++c) {
      if ((*c)->type == CORE_CHLNG_PASS) has_pass = true;
      if ((*c)->type == CORE_CHLNG_SECQA) secqa = true;
    }
    if (error == 0) install_update_batch(ctx, batch, count);
    // A pass challenge alone is not enough, since the password is not offered when is_ad_user is
    // 1. Three authentication types always give "Password"; for the others the authenticator
    // configured for the primary user decides, and a kind that is neither pattern nor password
    // offers nothing.
    if (has_pass && is_ad_user != 1) {
      if (auth_type == CORE_CHLNG_AUTH_MANUAL_ONLY || auth_type == CORE_CHLNG_AUTH_MANUAL_LDA ||
          auth_type == CORE_CHLNG_AUTH_PASSWORDLESS) {
        password_name = "Password";
      } else {
        const char* name = nullptr;
        int kind = 0;
        if (!primary_user.empty()) get_configured_auth_for_user(ctx, primary_user.c_str(), &name, &kind);
        if (kind == CORE_LDA_PATTERN) password_name = "Pattern";
        if (kind == CORE_LDA_PASSWORD) password_name = "Password";
      }
    }
  }
  std::vector<std::string> names;
  if (!password_name.empty()) names.push_back(password_name);
  if (secqa) names.emplace_back("SecQA");
  if (names.empty()) core_log(CORE_LOG_DEBUG, "There are no creds available for updation");
  {
    core_ctx_lock_t guard(ctx);
    // The old names go even when there are no new ones. InitiateUpdateFlowForCredential refuses
    // every credential while the list is missing, so a name from an earlier reply cannot be
    // started.
    core_free_text_list(&ctx->engine->supported_lda_names);
    ctx->engine->supported_lda_count = 0;
    if (!names.empty()) {
      // One slot more than there are names, which calloc leaves null as the end of the list:
      // "Password" and "SecQA" take three slots with a count of 2. If the allocation fails, the
      // list is null and the count 0.
      auto** list = static_cast<char**>(std::calloc(names.size() + 1, sizeof(char*)));
      for (size_t i = 0; list && i < names.size(); ++i) list[i] = core_strdup(names[i].c_str());
      ctx->engine->supported_lda_names = list;
      ctx->engine->supported_lda_count = list ? static_cast<int32_t>(names.size()) : 0;
    }
  }

  if (deferred == 118) {
    // The password expired at login: its update comes first, or the session ends.
    int rc = -1;
    // Since rc starts at -1, everything but a queued password update leads to the log-off below;
    // an offered "Pattern" or no name at all does so too.
    if (password_name == "Password") {
      {
        core_ctx_lock_t guard(ctx);
        ctx->engine->update_cred_kind = kKindPassword;
      }
      rc = flows::queue_update_step(ctx, 0, "Password", kKindPassword);
    }
    if (rc != 0) {
      {
        // Set before the log-off is queued, so that it is in place whenever the queued function
        // runs.
        core_ctx_lock_t guard(ctx);
        ctx->engine->forced_logoff_state = -1;
      }
      if (queue_req_onto_vunt_channel(&intern_do_logoff_async, ctx, nullptr) != 0) {
        core_log(CORE_LOG_WARN, "log-off could not be queued");
      }
    }
    // The host does not get the list of credentials in this case, whether the update or the
    // log-off was queued.
    return 0;
  }
  const host_view_t v = host_view(ctx);
  if (!v.cb.pfnCredsAvailableForUpdation) return 0;
  // The entries point into the local names, so the host can use the list only during the callback.
  std::vector<const char*> list;
  for (const std::string& n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  // A request that failed reaches the host as its failure, with no names, not as an empty list
  // without error.
  const int reported = status.error != 0 ? static_cast<int>(status.error)
                                         : word(CORE_API_UPDATE_CHALLENGE, 0, error);
  v.cb.pfnCredsAvailableForUpdation(v.host, v.user(), names.empty() ? nullptr : list.data(), reported);
  return 0;
}

// Checks that an update can start, notes the kind and leaves the rest to the queued step. A
// successful return means the step is queued, not that the host has been asked for the new
// credential.
int InitiateUpdateFlowForCredential(core_ctx_t* ctx, const char* credential_name) {
  const int api = CORE_API_UPDATE_CHALLENGE;
  core_log(CORE_LOG_REQRESP,
           "InitiateUpdateFlowForCredential api(%d) invoked with following parameters - core context - %p, "
           "credential - %s",
           api, static_cast<void*>(ctx), credential_name ? credential_name : "NULL");
  if (!ctx) return word(api, 0, CORE_FLOW_ERR_NO_CONTEXT);
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state != CORE_CTX_STATE_SECONDARY) return word(api, 0, CORE_FLOW_ERR_STATE);
    if (!ctx->engine->update_chlng_batch) {
      // The error tells two cases apart: an update reply is there but no batch was made from it,
      // or there is no reply at all.
      return word(api, 0, ctx->update_challenges ? CORE_FLOW_ERR_NO_UPDATE_BATCH : CORE_FLOW_ERR_NO_UPDATE_CHALLENGE);
    }
    if (ctx->engine->update_chlng_count <= 0 || !ctx->engine->update_chlng_batch[0]) {
      return word(api, 0, CORE_FLOW_ERR_NO_UPDATE_CHALLENGE);
    }
    if (!credential_name || !ctx->engine->supported_lda_names || !ctx->engine->supported_lda_names[0]) {
      return word(api, 0, CORE_FLOW_ERR_UNKNOWN_CREDENTIAL);
    }
  }
  // Password and pattern both answer the pass challenge, so they share a kind. The name travels
  // with the step, which needs it to tell them apart.
  int kind = 0;
  if (strcasecmp(credential_name, "Password") == 0 || strcasecmp(credential_name, "Pattern") == 0) kind = kKindPassword;
  if (strcasecmp(credential_name, "SecQA") == 0) kind = kKindSecQA;
  if (kind == 0) return word(api, 0, CORE_FLOW_ERR_UNKNOWN_CREDENTIAL);
  {
    core_ctx_lock_t guard(ctx);
    // The task carries the kind as well; this copy is for core_build_update_request, which reads
    // it much later to choose how the answer is sent. It is set before the step is queued, as that
    // step may run at once.
    ctx->engine->update_cred_kind = kind;
  }
  const int rc = flows::queue_update_step(ctx, 0, credential_name, kind);
  return word(api, rc != 0 ? CORE_FLOW_OP_QUEUE : 0, rc);
}

// ---- the update step --------------------------------------------------------------------------------

int intern_handle_udpate_chlng(core_ctx_t* ctx, void* record) {
  // The step owns the record, so every return below has to free it, the early ones included.
  auto* task = static_cast<core_flow_task_t*>(record);
  if (!task) return CORE_FLOW_ERR_NO_RECORD;
  const int kind = task->cred_kind;
  // Goes only into the error word for the host, to show which credential the failure belongs to.
  const int operation = kind == kKindPassword   ? CORE_FLOW_OP_UPDATE_PASSWORD
                        : kind == kKindSecQA    ? CORE_FLOW_OP_UPDATE_SECQA
                                                : 0;
  if (!ctx) {
    core_free_flow_task(&task);
    return CORE_FLOW_ERR_NO_CONTEXT;
  }
  const std::string name = task->cred_name ? task->cred_name : "";
  const host_view_t v = host_view(ctx);
  int error = 0;
  std::string update;
  // Without a name the step cannot choose a branch below or tell the host what it is about, so it
  // fails before it looks at the batch.
  if (name.empty()) {
    error = CORE_FLOW_ERR_ARGS;
  } else {
    core_ctx_lock_t guard(ctx);
    if (!ctx->engine->update_chlng_batch) {
      error = ctx->update_challenges ? CORE_FLOW_ERR_NO_UPDATE_BATCH : CORE_FLOW_ERR_NO_UPDATE_CHALLENGE;
    } else if (!first_of_type(ctx->engine->update_chlng_batch, challenge_type_of_kind(kind)) ||
               (kind != kKindPassword && kind != kKindSecQA)) {
      error = CORE_FLOW_ERR_NO_UPDATE_CHALLENGE;
    }
    if (ctx->update_challenges) update = ctx->update_challenges;
  }
  if (error == 0 && task->error != 0) {
    // An earlier step failed: the host hears of it with the credential's name.
    if (v.cb.pfnUpdateCredsResponse) v.cb.pfnUpdateCredsResponse(v.host, v.user(), name.c_str(), nullptr, task->error);
    // The failure has reached its receiver, so the step itself counts as done and returns 0.
    core_free_flow_task(&task);
    return 0;
  }
  core_challenge_t* found = nullptr;
  core_challenge_response_t* response = nullptr;
  if (error == 0) {
    // The update reply is read once more: a fresh batch without earlier answers, and the
    // challenges' digests and key indexes in the context.
    char* chlng_text = nullptr;
    core_ctx_t* holder = ctx;
    error = parseChallenges(update.c_str(), &holder, &chlng_text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            CORE_API_UPDATE_CHALLENGE);
    std::free(chlng_text);
    core_challenge_t** batch = nullptr;
    int count = 0;
    if (error == 0) error = parseChallengesToStructure(ctx, update.c_str(), &batch, &count, 1);
    if (error == 0) {
      // The clone is taken while the batch is still private to this call. Once installed, the
      // batch can be replaced and freed by another thread, whereas the clone can be shown to the
      // host without the lock.
      found = core_clone_single_challenge(first_of_type(batch, challenge_type_of_kind(kind)));
      install_update_batch(ctx, batch, count);
      if (!found) error = CORE_FLOW_ERR_NO_UPDATE_CHALLENGE;
    }
  }
  if (error == 0) core_generate_challenge_response_obj(ctx, found, nullptr, &response);
  if (error == 0 && strcasecmp(name.c_str(), "SecQA") == 0) {
    {
      core_ctx_lock_t guard(ctx);
      ctx->engine->update_auth_type = CORE_LDA_SECQA;
    }
    if (v.cb.pfnSelectSecretQuestionAnswer) {
      // The prompt and the response object are freed at the end of this function, so the host can
      // use them only during the callback; the same goes for pfnGetLdaAuth below.
      v.cb.pfnSelectSecretQuestionAnswer(v.host, v.user(), CORE_CHLNG_OP_UPDATE, found->chlng_prompt,
                                         found->sub_chlng_count, response, 0);
    } else {
      error = kErrNoCallback;  // the host cannot be asked
    }
  } else if (error == 0 && strcasecmp(name.c_str(), "Password") == 0) {
    // The host is not asked for the new password here. A request under "check_if_password_present"
    // goes out first, and the update mode goes with it.
    int deferred = 0;
    {
      core_ctx_lock_t guard(ctx);
      ctx->engine->update_auth_type = CORE_LDA_PASSWORD;
      deferred = ctx->engine->deferred_status_code;
    }
    lifecycle::json_holder_t payload;
    payload.obj = json_object_new_object();
    if (!payload.obj) {
      error = CORE_FLOW_ERR_JSON_OBJECT;
    } else {
      json_object_object_add(payload.obj, "authenticated_with", json_object_new_string("USER_PSWD"));
      // A status that came with the task is sent along. The message may be null and is then sent
      // as an empty string, since json_object_new_string needs a text.
      const auto* cached = task->status ? static_cast<const core_status_payload_t*>(task->status->payload) : nullptr;
      if (cached) {
        json_object_object_add(payload.obj, "cached_status_code", json_object_new_int(cached->status_code));
        json_object_object_add(payload.obj, "cached_status_message",
                               json_object_new_string(cached->message ? cached->message : ""));
      }
      uint16_t post_operation = 0;
      // The mode keeps the two causes apart: a deferred status of 118, the expired password, gives
      // CORE_CHLNG_OP_EXPIRED_UPDATE, and any other value gives CORE_CHLNG_OP_UPDATE.
      error = core_postlogin_request(ctx, "check_if_password_present", "CORE_STEPUP_AUTH_FALLBACK_CHK_FROM_LDA",
                                              chlng::spaced_text(payload.obj), CORE_API_UPDATE_PASSWORD,
                                              deferred == 118 ? CORE_CHLNG_OP_EXPIRED_UPDATE : CORE_CHLNG_OP_UPDATE,
                                              &post_operation);
    }
  } else if (error == 0) {
    // "Pattern" has no test of its own; it is what remains when the name is neither the
    // fingerprint nor the face one.
    int lda_type = CORE_LDA_PATTERN;
    if (strcasecmp(name.c_str(), "FingerPrint") == 0) lda_type = CORE_LDA_FINGERPRINT;
    if (strcasecmp(name.c_str(), "FaceRecognition") == 0) lda_type = CORE_LDA_FACE;
    int policy = 0, category = 0;
    {
      core_ctx_lock_t guard(ctx);
      // Stored before the callback, because the host may answer from within it.
      ctx->engine->update_auth_type = lda_type;
      policy = ctx->engine->lda_policy;
      category = ctx->engine->lda_category_strong;
    }
    if (v.cb.pfnGetLdaAuth) {
      v.cb.pfnGetLdaAuth(v.host, v.user(), CORE_CHLNG_OP_UPDATE, static_cast<e_core_lda_type_t>(lda_type),
                         found->attempts_left, found->chlng_info, static_cast<e_lda_policy_t>(policy),
                         static_cast<e_core_lda_category_t>(category), response, 0);
    } else {
      error = kErrNoCallback;
    }
  }
  // The host gets a packed word with the operation of the kind, while the caller of this step gets
  // the plain number.
  if (error != 0 && v.cb.pfnUpdateCredsResponse) {
    v.cb.pfnUpdateCredsResponse(v.host, v.user(), name.empty() ? nullptr : name.c_str(), nullptr,
                                word(CORE_API_UPDATE_CHALLENGE, operation, error));
  }
  core_free_challenge_response_obj(&response);
  core_free_single_challenge(&found);
  core_free_flow_task(&task);
  return error;
}

// ---- storing and sending a new credential ------------------------------------------------------------

int core_update_auth_cred(core_ctx_t* ctx, int kind, const char* text, chlng_resp_t_** pairs, int authenticator,
                          int status, int api) {
  // Nothing can be reported to a host without a context, so this failure is only returned.
  if (!ctx) return word(api, CORE_FLOW_OP_STORE_CREDENTIAL, CORE_FLOW_ERR_NO_CONTEXT);
  int error = 0;
  int result = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->engine->update_chlng_batch) {
      error = ctx->update_challenges ? CORE_FLOW_ERR_NO_UPDATE_BATCH : CORE_FLOW_ERR_NO_UPDATE_CHALLENGE;
    } else if (ctx->engine->update_chlng_count <= 0 || !ctx->engine->update_chlng_batch[0]) {
      error = CORE_FLOW_ERR_NO_UPDATE_CHALLENGE;
    }
  }
  // The status is looked at for the pattern alone. A failed prompt brings no new credential, so
  // the batch is left untouched and the status itself becomes the result.
  if (error == 0 && authenticator == CORE_LDA_PATTERN && status != 0) {
    result = status;  // the pattern prompt failed
  } else if (error == 0) {
    // Drops the text an earlier failure may have left, so that it does not turn up as the message
    // of this update.
    core_clear_custom_error_msg();
    {
      core_ctx_lock_t guard(ctx);
      if (kind == kKindPassword && (authenticator == CORE_LDA_PATTERN || authenticator == CORE_LDA_PASSWORD)) {
        core_challenge_t* pass = first_of_type(ctx->engine->update_chlng_batch, CORE_CHLNG_PASS);
        if (!pass || !pass->chlng_resp || !pass->chlng_resp[0] || !text) {
          error = CORE_FLOW_ERR_NO_CREDENTIAL_CHALLENGE;
        } else {
          // The batch gets a copy of its own, and the previous answer is released through
          // core_free_secret before its pointer is overwritten.
          core_free_secret(&pass->chlng_resp[0]->response);
          pass->chlng_resp[0]->response = core_strdup(text);
        }
      } else if (kind == kKindSecQA) {
        core_challenge_t* secqa = first_of_type(ctx->engine->update_chlng_batch, CORE_CHLNG_SECQA);
        if (!secqa || !secqa->chlng_resp || !pairs) {
          error = CORE_FLOW_ERR_NO_CREDENTIAL_CHALLENGE;
        } else {
          // Stops at whichever ends first: the count, the response list or the host's pairs. With
          // three questions and two pairs the first two entries are replaced and the third stays
          // as it was.
          for (int i = 0; i < secqa->sub_chlng_count && secqa->chlng_resp[i] && pairs[i]; ++i) {
            core_free_secret(&secqa->chlng_resp[i]->challenge);
            core_free_secret(&secqa->chlng_resp[i]->response);
            secqa->chlng_resp[i]->challenge = core_strdup(pairs[i]->challenge);
            secqa->chlng_resp[i]->response = core_strdup(pairs[i]->response);
          }
        }
      } else {
        error = CORE_FLOW_ERR_NO_CREDENTIAL_CHALLENGE;
      }
    }
    // Has to run before the wipe, since the answers are taken from the batch. The locked block
    // above is closed by now, because wipe_update_answers takes the lock itself. The wipe also
    // follows an error, so that no answer stays in the batch.
    if (error == 0) result = core_serialize_updatechlng_to_json(ctx, kind == kKindSecQA ? kKindSecQA : kKindPassword);
    wipe_update_answers(ctx);
  }
  if (error != 0) result = word(api, CORE_FLOW_OP_STORE_CREDENTIAL, error);
  // For password and secret questions the return value is enough. For the others the failure is
  // queued as an update step too, which passes it to pfnUpdateCredsResponse: authenticator 3 is
  // reported there as "Pattern".
  if (result != 0 && authenticator != CORE_LDA_PASSWORD && authenticator != CORE_LDA_SECQA) {
    // The host learns of the failure through its update entry, with the authenticator's name.
    if (flows::queue_update_step(ctx, result, authenticator_update_name(authenticator), kind) != 0) {
      core_log(CORE_LOG_WARN, "update failure report could not be queued");
    }
  }
  return result;
}

// ---- the update-credentials request -------------------------------------------------------------------

int coreUpdateChallenge(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json) {
  core_log(CORE_LOG_REQRESP, "coreUpdateChallenge api(%d) invoked with following parameters - core context - %p",
           CORE_API_UPDATE_CHALLENGE, static_cast<void*>(ctx));
  // The 0 says that the answers in the text are clear, so a pass answer is digested as it stands
  // and not opened first.
  return coreUpdateChallengeEx(ctx, user_id, user_id_len, chlng_json, 0);
}

namespace {

// One update-credentials request on its way: the update reply U it rewrites, the answered batch
// and what it read of the context.
struct update_request_t {
  core_ctx_t* ctx = nullptr;
  int api = CORE_API_UPDATE_CHALLENGE;
  // Nonzero when the pass answers in the batch are protected texts that must be opened before use.
  int responses_stored = 0;
  // Borrowed from the answered document, which has to outlive this object. The answers are
  // replaced in place.
  json_object* batch = nullptr;
  // 1 when the update reply has is_secure_storage set; the marker is then sent where closed user
  // data would stand.
  int secure = 0;
  // Indexes of the challenges whose answers the user data is closed under.
  std::vector<int> encryption;
  std::vector<flows::digest_spec_t> specs;
  int auth_type = 0;
  // Nonzero while the server's password policy is active. A new password then travels sealed and
  // is not digested.
  int policy = 0;
  int authenticated_with = 0;
  // The new password as the password update left it in the engine, still protected. The destructor
  // overwrites this copy.
  std::string new_password_protected;
  // Stays 0 until close_user_data has run, because that step may still set the engine's value.
  int kind = 0;
  chlng::clear_answers_t clear;  // the clear texts of the protected answers

  update_request_t() = default;
  update_request_t(const update_request_t&) = delete;
  update_request_t& operator=(const update_request_t&) = delete;
  ~update_request_t() {
    if (!new_password_protected.empty()) OPENSSL_cleanse(&new_password_protected[0], new_password_protected.size());
  }
};

void snapshot_update_context(update_request_t& u) {
  core_ctx_t* ctx = u.ctx;
  core_ctx_lock_t guard(ctx);
  // This also writes to the context, so the secure flag must have been taken from the update reply
  // before this call.
  ctx->is_secure_storage = u.secure;
  u.auth_type = ctx->chlng_auth_type;
  u.policy = ctx->engine->server_password_policy_active;
  u.authenticated_with = ctx->authenticated_with_type;
  if (ctx->engine->new_password_enc) u.new_password_protected = ctx->engine->new_password_enc;
  for (int i = 0; i < ctx->user_data_encryption_key_count; ++i) u.encryption.push_back(ctx->user_data_encryption_key_index[i]);
  u.specs = flows::copy_digest_specs(ctx);
}

// One answer of the new secret becomes the pending credential; without an authenticator of the
// device the user data closed under it joins `user_data`. 0 or the error word.
int close_under_new_secret(update_request_t& u, json_object* pair, int index, json_object* user_data) {
  // Both texts point into the pair. close_user_data lets through only pairs in which both are
  // non-empty, so the comparison and the length below work on real strings.
  const char* response = chlng::text_of(pair, "response");
  const char* challenge = chlng::text_of(pair, "challenge");
  const bool stored_pass = u.responses_stored && strcasecmp(challenge, "pass") == 0;
  char* kept = nullptr;
  int rc = 0;
  // What the pending credential keeps, protected, and the secret the user data is closed under:
  // a protected text is opened (once per request), a clear answer is used as it stands.
  const char* protected_secret = nullptr;
  if (stored_pass && u.policy && !u.new_password_protected.empty()) {
    // A password the gateway's policy checks travels sealed; the user data is closed under
    // the password itself, which the password update kept protected.
    protected_secret = u.new_password_protected.c_str();
    kept = core_strdup(protected_secret);
  } else if (stored_pass) {
    protected_secret = response;
    kept = core_strdup(response);
  } else {
    // A clear answer is protected for keeping only. It needs no opening later, so protected_secret
    // stays null and the user data is closed under the response itself.
    rc = intern_encrypt_secret_data(response, &kept);
  }
  if (rc != 0 || !kept) return word(u.api, CORE_FLOW_OP_PROTECT, rc != 0 ? rc : CORE_FLOW_ERR_NO_MEMORY);
  {
    // Stored before the authentication type is looked at, so the pending credential is there even
    // when no user data is sent.
    core_ctx_lock_t guard(u.ctx);
    core_free_secret(&u.ctx->engine->pending_credential);
    u.ctx->engine->pending_credential = kept;
  }
  // With an authentication type set, no user data goes along and the list in the request stays
  // empty.
  if (u.auth_type != CORE_CHLNG_AUTH_NONE) {
    core_log(CORE_LOG_DEBUG, "AUTH type is set no need to send additional data");
    return 0;
  }
  chlng::secret_text_t closed;
  // With secure storage nothing is closed here; the item below carries the marker in place of the
  // closed text.
  if (u.secure != 1) {
    const char* secret = response;
    int32_t secret_len = static_cast<int32_t>(std::strlen(response));
    if (protected_secret) {
      const core_secret_string_t* opened = nullptr;
      rc = u.clear.open(protected_secret, &opened);
      if (rc == 0) {
        secret = opened->value.c_str();
        secret_len = static_cast<int32_t>(opened->value.size());
      }
    }
    if (rc == 0) rc = core_close_user_data(u.ctx, secret, secret_len, &closed.p);
    if (rc != 0) return word(u.api, CORE_FLOW_OP_ENCRYPT_USER_DATA, rc);
  }
  // The array takes over the new item. For index 2 it is made from the challenge text, the 2 and
  // either the marker or the text just closed.
  json_object_array_add(user_data, lifecycle::user_data_item(challenge, index, u.secure == 1 ? kStoredMarker : closed.p));
  return 0;
}

// The new secret, and the user data closed under it. 0 or the error word.
int close_user_data(update_request_t& u, json_object* user_data) {
  for (int index : u.encryption) {
    // Indexes of 0 or below name no challenge and are passed over.
    if (index <= 0) continue;
    for (size_t i = 0; i < json_object_array_length(u.batch); ++i) {
      json_object* element = json_object_array_get_idx(u.batch, i);
      // An element without an index is skipped before the number is read, so it cannot match by
      // accident.
      if (!chlng::member(element, "chlng_idx") || chlng::int_of(element, "chlng_idx") != index) continue;
      {
        core_ctx_lock_t guard(u.ctx);
        // When no update step has chosen a kind, the request counts as a password update. A kind
        // that is already set is left alone.
        if (u.ctx->engine->update_cred_kind == 0) u.ctx->engine->update_cred_kind = kKindPassword;
      }
      json_object* pairs = chlng::member(element, "chlng_resp");
      for (size_t j = 0; pairs && json_object_is_type(pairs, json_type_array) && j < json_object_array_length(pairs);
           ++j) {
        json_object* pair = json_object_array_get_idx(pairs, j);
        if (!chlng::has_nonempty_string(pair, "response") || !chlng::has_nonempty_string(pair, "challenge")) continue;
        const int rc = close_under_new_secret(u, pair, index, user_data);
        if (rc != 0) return rc;
      }
    }
  }
  return 0;
}

// One answer replaced by its salted digest (or by the stored-data marker). 0 or the error word.
int digest_update_answer(update_request_t& u, json_object* pair, int element_index, bool stored_pass,
                         const flows::digest_spec_t& spec, const std::vector<const char*>& names) {
  // An empty answer stays as it is and does not become the digest of an empty text.
  if (!chlng::has_nonempty_string(pair, "response")) return 0;
  // The same three facts that made close_under_new_secret put the marker into the user data:
  // secure storage, no authentication type and an index in the encryption list. Such an answer is
  // not sent even as a digest.
  if (u.secure == 1 && u.auth_type == CORE_CHLNG_AUTH_NONE && in_list(u.encryption, element_index)) {
    json_object_object_add(pair, "response", json_object_new_string(kStoredMarker));
    return 0;
  }
  const char* response = chlng::text_of(pair, "response");
  const char* clear = response;
  // The digest must be made from the password, so a stored answer is opened first. Digesting the
  // protected text would give a value that does not belong to the password.
  if (stored_pass) {
    const core_secret_string_t* opened = nullptr;
    const int rc = u.clear.open(response, &opened);
    if (rc != 0) return word(u.api, CORE_FLOW_OP_DIGEST, rc);
    clear = opened->value.c_str();
  }
  char* digest = nullptr;
  int32_t digest_len = 0;
  const int rc = getPswdDigest(clear, names.data(), spec.salt.c_str(), &digest, &digest_len);
  if (rc != 0) return word(u.api, CORE_FLOW_OP_DIGEST, rc);
  // Adding under an existing key releases the old string, so the response pointer must not be used
  // after this line.
  json_object_object_add(pair, "response", json_object_new_string(digest));
  std::free(digest);
  return 0;
}

// Answers by digest (a password under the gateway's policy travels sealed instead). 0 or the
// error word.
int answer_by_digest(update_request_t& u) {
  // Leaves the whole batch unchanged, since the sealed password must arrive as it is;
  // add_password_origin then marks it as encrypted.
  if (u.kind == kKindPassword && u.policy) return 0;
  for (const flows::digest_spec_t& spec : u.specs) {
    const std::vector<const char*> names = spec.name_list();
    for (size_t i = 0; i < json_object_array_length(u.batch); ++i) {
      json_object* element = json_object_array_get_idx(u.batch, i);
      json_object* idx = chlng::member(element, "chlng_idx");
      // The spec holds its index as text, so the element's index is compared as text as well: a
      // JSON 5 reads as "5" and matches the spec "5". The number is read afterwards for the search
      // in the encryption list.
      if (!idx || strcasecmp(json_object_get_string(idx), spec.chlng_idx.c_str()) != 0) continue;
      const int element_index = json_object_get_int(idx);
      const bool stored_pass = u.responses_stored && named(element, "pass");
      json_object* pairs = chlng::member(element, "chlng_resp");
      for (size_t j = 0; pairs && json_object_is_type(pairs, json_type_array) && j < json_object_array_length(pairs);
           ++j) {
        const int rc = digest_update_answer(u, json_object_array_get_idx(pairs, j), element_index, stored_pass, spec,
                                            names);
        if (rc != 0) return rc;
      }
    }
  }
  return 0;
}

// How the password was given.
void add_password_origin(update_request_t& u) {
  // The members below describe a password, so an update of secret questions leaves its batch
  // alone.
  if (u.kind != kKindPassword) return;
  for (size_t i = 0; i < json_object_array_length(u.batch); ++i) {
    json_object* element = json_object_array_get_idx(u.batch, i);
    if (!named(element, "pass")) continue;
    if (u.auth_type == CORE_CHLNG_AUTH_PASSWORDLESS) {
      // Under the passwordless type the new password stays the pending credential only if the user
      // had signed in with the password. Otherwise the copy kept by close_under_new_secret is
      // removed again.
      if (u.authenticated_with != CORE_LDA_PASSWORD) {
        core_ctx_lock_t guard(u.ctx);
        core_free_secret(&u.ctx->engine->pending_credential);
      }
      json_object_object_add(element, "authenticated_with", json_object_new_string("USER_PSWD"));
    }
    // The value is the string "true", not a JSON boolean.
    if (u.policy) json_object_object_add(element, "is_encrypted_password", json_object_new_string("true"));
    // Only the first pass element is marked.
    break;
  }
}

}  // namespace

// Turns the stored update reply into the request: the user data is closed under the new secret,
// the answers are digested, and the batch replaces the reply's own challenges. Errors come back as
// packed words, and the output is written only at the very end.
int core_build_update_request(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json,
                              json_object* answered, int responses_stored, core_built_request_t* out) {
  const int api = CORE_API_UPDATE_CHALLENGE;
  if (!ctx) return word(api, 0, CORE_FLOW_ERR_NO_CONTEXT);
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state == CORE_CTX_STATE_TIMEDOUT) return word(api, 0, CORE_FLOW_ERR_TIMED_OUT);
    if (ctx->core_state != CORE_CTX_STATE_SECONDARY) return word(api, 0, CORE_FLOW_ERR_STATE);
  }
  // A parsed document takes precedence, and the JSON text is then not looked at.
  const bool has_batch = answered ? true : chlng_json && *chlng_json;
  if (!user_id || !*user_id || user_id_len <= 0 || !has_batch || !out) {
    return word(api, 0, CORE_FLOW_ERR_ARGS);
  }
  std::string update;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->update_challenges) return word(api, 0, CORE_FLOW_ERR_NO_UPDATE_REPLY);
    update = ctx->update_challenges;
  }
  core_log(CORE_LOG_DEBUG, "Request received for %d", api);
  const std::string user(user_id, strnlen(user_id, static_cast<size_t>(user_id_len)));
  lifecycle::json_holder_t S, U;
  // The extra reference lets the holder release its share without taking the caller's. It is not a
  // copy: the answers are replaced in the caller's document too.
  S.obj = answered ? json_object_get(answered) : json_tokener_parse(chlng_json);
  U.obj = json_tokener_parse(update.c_str());
  if (!S.obj || !U.obj || !json_object_is_type(U.obj, json_type_object)) {
    return word(api, CORE_FLOW_OP_PARSE, CORE_FLOW_ERR_NOT_JSON);
  }
  update_request_t u;
  u.ctx = ctx;
  u.responses_stored = responses_stored;
  u.batch = chlng::member(S.obj, "chlng");
  if (!u.batch || !json_object_is_type(u.batch, json_type_array)) return word(api, 0, CORE_FLOW_ERR_NO_CHLNG);
  // Must be set before the snapshot, which writes it into the context.
  u.secure = chlng::bool_of(U.obj, "is_secure_storage") ? 1 : 0;
  snapshot_update_context(u);

  lifecycle::json_holder_t user_data(json_object_new_array());
  // Has to come before answer_by_digest. The digest overwrites the answers, and the user data must
  // be closed under the secret itself.
  int rc = close_user_data(u, user_data.obj);
  if (rc != 0) return rc;
  {
    core_ctx_lock_t guard(ctx);
    // Read only now because close_user_data may have set the kind from 0 to the password one; the
    // next two steps depend on it.
    u.kind = ctx->engine->update_cred_kind;
  }
  if ((rc = answer_by_digest(u)) != 0) return rc;
  add_password_origin(u);

  // The request.
  const int count = static_cast<int>(json_object_array_length(u.batch));
  // json_object_object_add takes over a reference, so the batch and the user data each get one
  // more for the request while the holders keep theirs.
  json_object_object_add(U.obj, "chlng", json_object_get(u.batch));
  json_object_object_add(U.obj, "user_data", json_object_get(user_data.obj));
  // Both counts follow the batch that is sent, not the reply: if three challenges were offered and
  // one is answered, both say 1.
  json_object_object_add(U.obj, "chlng_count", json_object_new_int(count));
  json_object_object_add(U.obj, "total_no_of_chlngs", json_object_new_int(count));
  flows::add_device_parameters(ctx, U.obj);
  flows::add_request_members(U.obj, user);
  out->body.value = chlng::spaced_text(U.obj);
  return 0;
}

int coreUpdateChallengeEx(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json,
                          int responses_stored) {
  const int api = CORE_API_UPDATE_CHALLENGE;
  core_log(CORE_LOG_REQRESP, "coreUpdateChallengeEx api(%d) invoked with following parameters - core context - %p",
           api, static_cast<void*>(ctx));
  // The null stands for the parsed document, so the batch is read from the JSON text.
  return core_update_answered(ctx, user_id, user_id_len, chlng_json, nullptr, responses_stored);
}

// Common end of both ways in, with the batch either as JSON text or as a parsed document. Nothing
// is queued unless the request could be built in full.
int core_update_answered(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json,
                         json_object* answered, int responses_stored) {
  const int api = CORE_API_UPDATE_CHALLENGE;
  core_built_request_t request;
  const int rc = core_build_update_request(ctx, user_id, user_id_len, chlng_json, answered, responses_stored, &request);
  // Already a packed word, so it is returned as it is; the queueing result below is a plain number
  // and still has to be packed.
  if (rc != 0) return rc;
  int operation = 0;
  const int qrc = core_queue_built_request(ctx, request, static_cast<uint16_t>(api), &operation);
  return word(api, operation, qrc);
}

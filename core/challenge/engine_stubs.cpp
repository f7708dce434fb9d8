// The parts of the challenge engine that the core context reaches before the engine is part of
// the build. Functions with a result answer CORE_ERR_NOT_AVAILABLE; the release functions free
// what they are given (nothing else creates these objects yet); the rest log and do nothing.
#include <cstdlib>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/context/core_context.h"
#include "core/context/not_available.h"

namespace {
enum { kErrNoContext = 48 };
}

int VuntStatusUpdate_cb_ex(core_status_t_ status) {
  (void)status;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int parseChallenges(const char* text, core_ctx_t** ctx, char** out_chlng, int* out_status, char** out_message,
                    int* out_is_update, int* out_is_create_session, int* out_user_data_idx,
                    char** out_user_data_text, int api) {
  (void)text;
  (void)out_chlng;
  (void)out_status;
  (void)out_message;
  (void)out_is_update;
  (void)out_is_create_session;
  (void)out_user_data_idx;
  (void)out_user_data_text;
  (void)api;
  if (!ctx || !*ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int get_status_code_msg_from_resp_obj(core_ctx_t* ctx, int* out_status, char** out_message) {
  (void)out_status;
  (void)out_message;
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int handle_response_cb(vunt_channel_t* channel, void* record) {
  (void)channel;
  (void)record;
  core_log_not_available(__func__);
  return -1;  // the runtime ends the channel
}

int handle_cleanup_cb(vunt_channel_t* channel, void* record, int error) {
  (void)channel;
  (void)record;
  (void)error;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

void core_generate_challenge_response_obj(core_challenge_response_t** out, core_ctx_t* ctx,
                                          core_status_payload_t* payload, core_challenge_t* challenge) {
  (void)ctx;
  (void)payload;
  (void)challenge;
  if (out) *out = nullptr;
  core_log_not_available(__func__);
}

namespace {

void free_info_list(core_challenge_info_t*** list) {
  if (!*list) return;
  for (core_challenge_info_t** p = *list; *p; ++p) {
    std::free((*p)->key);
    std::free((*p)->value);
    std::free(*p);
  }
  std::free(*list);
  *list = nullptr;
}

}  // namespace

void core_free_challenge_response_obj(core_challenge_response_t** obj) {
  if (!obj || !*obj) return;
  core_challenge_response_t* r = *obj;
  std::free(r->status_message);
  free_info_list(&r->chlng_info);
  std::free(r->session_id);
  std::free(r->payload_text_1);
  std::free(r->payload_text_2);
  std::free(r->payload_text_3);
  std::free(r->payload_text_4);
  std::free(r->payload_text_5);
  std::free(r->workflow_name);
  std::free(r);
  *obj = nullptr;
}

void core_free_single_challenge(core_challenge_t** challenge) {
  if (!challenge || !*challenge) return;
  core_challenge_t* c = *challenge;
  std::free(c->chlng_name);
  std::free(c->idv_audit_info);
  if (c->chlng_resp) {
    for (chlng_resp_t_** p = c->chlng_resp; *p; ++p) {
      core_free_secret(&(*p)->challenge);
      core_free_secret(&(*p)->response);
      std::free(*p);
    }
    std::free(c->chlng_resp);
  }
  if (c->chlng_prompt) {
    for (char*** p = c->chlng_prompt; *p; ++p) core_free_text_list(p);
    std::free(c->chlng_prompt);
  }
  core_free_text_list(&c->challenge_response_policy);
  free_info_list(&c->chlng_info);
  std::free(c);
  *challenge = nullptr;
}

void core_free_challenge_list(core_challenge_t*** list) {
  if (!list || !*list) return;
  for (core_challenge_t** p = *list; *p; ++p) core_free_single_challenge(p);
  std::free(*list);
  *list = nullptr;
}

void free_available_group_list(core_group_t*** list) {
  if (!list || !*list) return;
  for (core_group_t** p = *list; *p; ++p) {
    std::free((*p)->name);
    std::free((*p)->description);
    std::free(*p);
  }
  std::free(*list);
  *list = nullptr;
}

int core_parse_single_challenge(core_ctx_t* ctx, json_object* element, core_challenge_t** out, int op_mode,
                                int save) {
  (void)ctx;
  (void)element;
  (void)op_mode;
  (void)save;
  if (out) *out = nullptr;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

char* intern_get_current_workflow_name(core_ctx_t* ctx) {
  if (!ctx) return nullptr;
  core_ctx_lock_t guard(ctx);
  return core_strdup(ctx->workflow_name);
}

int encryptUserData(core_ctx_t* ctx, char** user_data) {
  (void)user_data;
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

void ResetTOTPAttempts(pfnFetchData_t fetch, pfnStoreData_t store, void* app_ctx, const char* app_uuid,
                       const char* primary_user_id) {
  (void)fetch;
  (void)store;
  (void)app_ctx;
  (void)app_uuid;
  (void)primary_user_id;
  core_log_not_available(__func__);
}

void validate_seed(core_ctx_t* ctx, char* protected_config) {
  (void)ctx;
  core_free_secret(&protected_config);  // ownership came with the call
  core_log_not_available(__func__);
}

int intern_check_if_simbinding_exists(core_ctx_t* ctx, int operation, const char* login_id, int* out) {
  (void)operation;
  (void)login_id;
  (void)out;
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int intern_manage_simbinding_token(core_ctx_t* ctx, int operation, const char* login_id, char** place) {
  (void)operation;
  (void)login_id;
  (void)place;
  if (!ctx) return kErrNoContext;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

void intern_reset_simbinding_state(core_ctx_t* ctx) { (void)ctx; }

void intern_clear_simbinding_context(core_ctx_t* ctx) { (void)ctx; }

int va_discard_resp_cleaner_cb(vunt_channel_t* channel, void* arg, int error) {
  (void)channel;
  (void)arg;
  (void)error;
  core_log_not_available(__func__);
  return 0;
}

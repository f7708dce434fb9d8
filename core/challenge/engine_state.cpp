// The challenge engine's record in each context: its start values, the end of a login and the
// release with the context.
#include "core/challenge/engine_state.h"

#include <cstdlib>
#include <initializer_list>
#include <new>

#include "core/challenge/challenge_model.h"
#include "core/context/engine_hooks.h"

// Creates, resets and frees the challenge engine's record that hangs on each context, and gives
// the request path access to some of its fields by number. Ending a login resets the per-login
// part and keeps the rest, while freeing the record runs that same reset first and then releases
// what outlives a login. The accessors treat a missing context or record as empty: they return 0
// or null, or do nothing. None of these functions takes the context's lock itself.
core_engine_state_t* core_engine_state_new(void) {
  // Value-initialisation zeroes every field; the values below do not start at 0.
  core_engine_state_t* state = new (std::nothrow) core_engine_state_t();
  if (!state) return nullptr;
  // Apart from forced_logoff_status, these start values are set again in
  // core_engine_state_clear_user; change both places together, or a second login starts
  // differently from the first.
  state->lda_consent = -1;
  state->forced_logoff_status = 100;
  state->lda_fallback_on_error = 1;
  state->lda_fallback_on_cancel = 1;
  state->lda_pending_choice = -1;
  state->lda_mgmt_op_mode = CORE_LDA_OP_IDLE;
  return state;
}

// Fields not named here keep their values into the next login, for example last_logged_in_user,
// retry_on_new_channel and sim_binding_state. A new per-login field has to be added here.
void core_engine_state_clear_user(core_engine_state_t* s) {
  if (!s) return;
  s->chlng_batch_flag = 0;
  s->lda_mgmt_type = 0;
  s->lda_mgmt_op_mode = CORE_LDA_OP_IDLE;
  s->lda_policy = 0;
  s->server_biometric_flag = 0;
  s->lda_fallback_on_error = 1;
  s->lda_fallback_on_cancel = 1;
  s->lda_consent_disabled = 0;
  s->lda_auto_registration = 0;
  s->lda_registration_in_login = 0;
  s->lda_mgmt_attempts_left = 0;
  s->force_password = 0;
  s->lda_pending_choice = -1;
  s->lda_consent = -1;
  s->encrypted_password_flag = 0;
  s->server_password_policy_active = 0;
  // The loop walks the addresses of the fields, so each pointer can be cleared after its free.
  // That allows repeated calls, such as the one from core_engine_state_free; an unset text is
  // null, which free accepts.
  for (char** text : {&s->primary_group_name, &s->pending_upgrade_response, &s->upgrade_challenge,
                      &s->password_expired_message, &s->activation_token}) {
    std::free(*text);
    *text = nullptr;
  }
  core_free_text_list(&s->secondary_group_names);
  core_free_text_list(&s->login_ids);
  core_free_text_list(&s->lda_registration_list);
  core_free_challenge_list(&s->current_chlng_batch);
  // Count and index return to 0 together with the batch, so neither refers to an entry of a list
  // that is gone. The same holds for the supported names and their count below.
  s->current_chlng_count = 0;
  s->current_chlng_index = 0;
  core_free_challenge_response_obj(&s->init_chlng_response);
  free_available_group_list(&s->available_group_names);
  core_free_text_list(&s->supported_lda_names);
  s->supported_lda_count = 0;
  s->lda_fallback_index = 0;
  s->inactive_user_state = 0;
  s->workflow_state = 0;
  s->discard_verifyauth = 0;
}

// The pointer is passed by value, so the caller's copy, such as the context's engine field, is not
// cleared and must not be used afterwards.
void core_engine_state_free(core_engine_state_t* s) {
  if (!s) return;
  core_engine_state_clear_user(s);
  // What outlives a login: the texts of the flows, its secrets (protected text, wiped before they
  // go) and the SIM-binding settings of the context.
  for (char** text : {&s->last_logged_in_user, &s->blocked_user_id, &s->status167_user_id, &s->gateway_version,
                      &s->deferred_status_message, &s->forced_logoff_message, &s->server_password_policy,
                      &s->local_password_policy, &s->device_auth_details}) {
    std::free(*text);
    *text = nullptr;
  }
  // A new field that holds a secret belongs in this list, not in the one above, which frees
  // without wiping.
  for (char** secret : {&s->activation_code, &s->pending_credential, &s->new_password_enc, &s->current_password_enc,
                        &s->lda_mgmt_password, &s->user_secret_entropy, &s->sb_user_id, &s->sb_primary_user_id,
                        &s->otp_uuid, &s->sb_payload_template, &s->sb_sms_key, &s->sb_sms_key_separator,
                        &s->sb_android_sim_details, &s->sb_ios_sim_details, &s->sb_sim_details, &s->sb_mobile_number,
                        &s->sb_sim_type, &s->sb_carrier, &s->sb_sim_slot, &s->sb_gateway_numbers,
                        &s->sim_binding_token}) {
    core_free_secret(secret);
  }
  std::free(s->user_data_chlng_text);
  s->user_data_chlng_text = nullptr;
  core_free_text_list(&s->auth_options);
  core_free_text_list(&s->sb_users);
  core_free_sim_list(&s->sb_sim_list);
  core_free_challenge_list(&s->update_chlng_batch);
  core_free_challenge_response_obj(&s->login_response);
  // Pairs with the new in core_engine_state_new; the struct must not go through free as its texts
  // do.
  delete s;
}

// ---- what the request path reads and sets of the record -----------------------------------------

namespace {

// Gives the field's address so that the getter and the setter share one mapping and cannot
// disagree. An unknown number gives null.
int32_t* value_field(core_engine_state_t* s, core_engine_value_t which) {
  switch (which) {
    case CORE_ENGINE_WORKFLOW_STATE: return &s->workflow_state;
    case CORE_ENGINE_INACTIVE_USER_STATE: return &s->inactive_user_state;
    case CORE_ENGINE_DISCARD_VERIFYAUTH: return &s->discard_verifyauth;
    case CORE_ENGINE_RETRY_ON_NEW_CHANNEL: return &s->retry_on_new_channel;
    case CORE_ENGINE_USER_DATA_PENDING: return &s->user_data_pending;
    case CORE_ENGINE_USER_DATA_CHLNG_IDX: return &s->user_data_chlng_idx;
    case CORE_ENGINE_LDA_TOGGLE_STATE: return &s->lda_toggle_state;
    case CORE_ENGINE_BIO_DOMAIN_TRACKING: return &s->bio_domain_tracking;
    case CORE_ENGINE_TOTP_REGISTRATION_STATE: return &s->totp_registration_state;
    case CORE_ENGINE_SIM_BINDING_STATE: return &s->sim_binding_state;
    case CORE_ENGINE_SB_FLAGS: break;  // a byte of flags, not an int32_t
  }
  return nullptr;
}

}  // namespace

// A result of 0 may be the stored value, a missing record or an unknown number; callers cannot
// tell these apart.
int32_t core_engine_state_value(core_ctx_t* ctx, core_engine_value_t which) {
  core_engine_state_t* s = ctx ? ctx->engine : nullptr;
  if (!s) return 0;
  // Handled before value_field because the flags are a single byte and cannot be reached through
  // an int32_t pointer.
  if (which == CORE_ENGINE_SB_FLAGS) return s->sb_flags;
  const int32_t* field = value_field(s, which);
  return field ? *field : 0;
}

void core_engine_state_set_value(core_ctx_t* ctx, core_engine_value_t which, int32_t value) {
  core_engine_state_t* s = ctx ? ctx->engine : nullptr;
  if (!s) return;
  if (which == CORE_ENGINE_SB_FLAGS) {
    // Only the low eight bits are kept: 0x1FF is stored as 0xFF, and 256 reads back as 0.
    s->sb_flags = static_cast<uint8_t>(value);
    return;
  }
  if (int32_t* field = value_field(s, which)) *field = value;
}

// The text still belongs to the record: callers must not free it, and it is valid only until the
// field is replaced or the record is freed.
const char* core_engine_state_text(core_ctx_t* ctx, core_engine_text_t which) {
  core_engine_state_t* s = ctx ? ctx->engine : nullptr;
  if (!s) return nullptr;
  switch (which) {
    case CORE_ENGINE_USER_DATA_CHLNG_TEXT: return s->user_data_chlng_text;
    case CORE_ENGINE_SIM_BINDING_TOKEN: return s->sim_binding_token;
  }
  return nullptr;
}

// Ending a login leaves this list in place; this call releases it while the rest of the record
// stays.
void core_engine_state_drop_auth_options(core_ctx_t* ctx) {
  if (ctx && ctx->engine) core_free_text_list(&ctx->engine->auth_options);
}

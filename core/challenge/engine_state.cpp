// The challenge engine's record in each context: its start values, the end of a login and the
// release with the context.
#include "core/challenge/engine_state.h"

#include <cstdlib>
#include <initializer_list>
#include <new>

#include "core/challenge/challenge_model.h"

core_engine_state_t* core_engine_state_new(void) {
  // Value-initialisation zeroes every field; the values below do not start at 0.
  core_engine_state_t* state = new (std::nothrow) core_engine_state_t();
  if (!state) return nullptr;
  state->lda_consent = -1;
  state->forced_logoff_status = 100;
  state->lda_fallback_on_error = 1;
  state->lda_fallback_on_cancel = 1;
  state->lda_pending_choice = -1;
  state->lda_mgmt_op_mode = CORE_LDA_OP_IDLE;
  return state;
}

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
  for (char** text : {&s->primary_group_name, &s->pending_upgrade_response, &s->upgrade_challenge,
                      &s->password_expired_message, &s->activation_token}) {
    std::free(*text);
    *text = nullptr;
  }
  core_free_text_list(&s->secondary_group_names);
  core_free_text_list(&s->login_ids);
  core_free_text_list(&s->lda_registration_list);
  core_free_challenge_list(&s->current_chlng_batch);
  s->current_chlng_count = 0;
  s->current_chlng_index = 0;
  core_free_challenge_response_obj(&s->init_chlng_response);
  free_available_group_list(&s->available_group_names);
  core_free_text_list(&s->supported_lda_names);
  s->supported_lda_count = 0;
  s->lda_fallback_index = 0;
}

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
  for (char** secret : {&s->activation_code, &s->pending_credential, &s->new_password_enc, &s->current_password_enc,
                        &s->lda_mgmt_password, &s->user_secret_entropy, &s->sb_user_id, &s->sb_primary_user_id,
                        &s->otp_uuid, &s->sb_payload_template, &s->sb_sms_key, &s->sb_sms_key_separator,
                        &s->sb_android_sim_details, &s->sb_ios_sim_details, &s->sb_sim_details, &s->sb_mobile_number,
                        &s->sb_sim_type, &s->sb_carrier, &s->sb_sim_slot, &s->sb_gateway_numbers}) {
    core_free_secret(secret);
  }
  core_free_text_list(&s->sb_users);
  core_free_sim_list(&s->sb_sim_list);
  core_free_challenge_list(&s->update_chlng_batch);
  core_free_challenge_response_obj(&s->login_response);
  delete s;
}

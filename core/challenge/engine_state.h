// The challenge engine's state: what the login flow, local device authentication and SIM binding
// keep between the host's calls. The context holds one record per context (core_ctx_t::engine)
// and knows nothing of its fields; the engine creates, clears and releases it through the hooks
// it registers with the context (core/context/engine_hooks.h).
//
// The context's lock guards the record like every field of the context: lock the context to read
// or change it. Texts are heap copies owned by the record; "protected text" as in core_context.h.
#pragma once

#include <cstdint>

#include "core/context/core_context.h"
#include "core/context/engine_hooks.h"

struct core_engine_state_t {
  // ---- login state
  char* primary_group_name;
  char** secondary_group_names;
  char* pending_upgrade_response;
  char* activation_code;             // protected text
  int32_t chlng_batch_flag;
  uint32_t upgrade_chlng_idx;
  char* upgrade_challenge;           // the challenge engine's upgrade_chlng_name
  int16_t login_ids_pending;         // the challenge engine's login_id_prompt_pending
  char** login_ids;
  core_challenge_response_t* init_chlng_response;  // response object of the current batch
  int32_t lda_consent;               // -1 not asked
  char* last_logged_in_user;
  core_group_t** available_group_names;
  char* activation_token;
  char* gateway_version;             // "version" of the gateway
  char* blocked_user_id;
  char* status167_user_id;
  int32_t status167_auth_type;

  // ---- challenge flow
  int32_t workflow_state;            // 0 to 5
  int32_t inactive_user_state;       // 1 first activation, 2 additional device, 3 forgot, 4 normal
  int32_t discard_verifyauth;
  int32_t retry_on_new_channel;
  int32_t user_data_pending;         // the user data awaits the challenge below
  int32_t user_data_chlng_idx;
  char* user_data_chlng_text;
  core_challenge_t** current_chlng_batch;
  int32_t current_chlng_count;
  int32_t current_chlng_index;
  int32_t current_chlng_type;
  int32_t restarted_flow;
  core_challenge_t** update_chlng_batch;
  int32_t update_chlng_count;
  int32_t update_cred_kind;
  int32_t update_auth_type;
  int32_t is_device_details_required;
  int32_t is_activate_and_create_uri;
  int32_t deferred_status_code;
  char* deferred_status_message;
  int32_t forced_logoff_state;
  int32_t forced_logoff_status;      // 100 at rest
  char* forced_logoff_message;
  int32_t forced_logoff_error;
  core_challenge_response_t* login_response;
  char* password_expired_message;
  int32_t server_biometric_flag;

  // ---- kept secrets (protected text)
  char* pending_credential;
  char* new_password_enc;
  char* current_password_enc;
  char* lda_mgmt_password;
  char* user_secret_entropy;
  int32_t encrypted_password_flag;

  // ---- password policy
  char* server_password_policy;
  int32_t server_password_policy_active;
  char* local_password_policy;

  // ---- local device authentication
  int32_t lda_toggle_state;          // 2: toggling disabled ("disable_lda_toggling")
  int32_t bio_domain_tracking;       // biometric-domain flag
  char** auth_options;               // offered authenticator names
  int32_t authenticator_model;       // 0 unset, 1 PASSWORD_ONLY, 2 LDA_ONLY
  int32_t is_user_pass;
  int32_t manual_password_only;
  int32_t lda_fallback_on_error;     // 1
  int32_t lda_fallback_on_cancel;    // 1
  int32_t lda_fallback_index;
  int32_t lda_pending_choice;        // -1
  int32_t lda_consent_disabled;
  int32_t activate_using_pass_mandatory;
  int32_t lda_policy;                // 1: biometric only
  int32_t lda_category_strong;
  int32_t lda_category;
  char** supported_lda_names;
  int32_t supported_lda_count;
  char* device_auth_details;
  int32_t force_password;
  int32_t password_enforced;
  int32_t lda_mgmt_type;
  int32_t lda_mgmt_op_mode;          // 2 idle
  int32_t lda_mgmt_attempts_left;
  int32_t lda_mgmt_attempts_default;
  int32_t lda_registration_in_login;
  int32_t lda_auto_registration;
  char** lda_registration_list;

  // ---- time-based codes
  int32_t totp_registration_state;

  // ---- SIM binding (core/challenge/sim_binding*.cpp)
  uint8_t sb_flags;                  // bit 1: SIM binding enabled for this context
  int32_t sim_binding_state;         // 0 to 9; 7: bound in this login, 8: an existing binding read
  char* sim_binding_token;           // protected text
  char* sb_user_id;
  char* sb_primary_user_id;
  int32_t sb_status;
  int32_t sb_error;
  char* otp_uuid;
  char* sb_gateway_numbers;          // the SMS recipients, passed to the host as configured
  char* sb_payload_template;
  char* sb_sms_key;
  char* sb_sms_key_separator;
  char* sb_android_sim_details;
  char* sb_ios_sim_details;
  char* sb_sim_details;
  char* sb_mobile_number;
  char* sb_sim_type;
  char* sb_carrier;
  char* sb_sim_slot;
  core_sim_entry_t** sb_sim_list;   // the device's SIMs, NULL-terminated
  char** sb_users;
  int32_t sb_enforce_otp;
  int32_t sb_otp_retries_left;
};

// A new record with its start values; NULL without memory.
core_engine_state_t* core_engine_state_new(void);
// Frees the record and everything it still holds.
void core_engine_state_free(core_engine_state_t* state);
// The user level ends: drops what the record kept of the login and sets the login's values back
// to their start. Caller holds the context's lock.
void core_engine_state_clear_user(core_engine_state_t* state);

// The request path's accessors of the record (core_engine_hooks_t::value, set_value, text,
// drop_auth_options). Caller holds the context's lock.
int32_t core_engine_state_value(core_ctx_t* ctx, core_engine_value_t which);
void core_engine_state_set_value(core_ctx_t* ctx, core_engine_value_t which, int32_t value);
const char* core_engine_state_text(core_ctx_t* ctx, core_engine_text_t which);
void core_engine_state_drop_auth_options(core_ctx_t* ctx);

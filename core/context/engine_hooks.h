// What the context calls of the challenge engine. The context knows neither the engine's state
// nor its functions: the engine registers one table at start-up (core_challenge_install) and the
// context calls its entries. Until a table is registered every entry is NULL, a context has no
// engine record, and the calls below do nothing (or report "no context").
#pragma once

#include <cstdint>

#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;
struct core_engine_state_t;

// Operations of FetchOrGenerateToken.
enum core_token_operation_t {
  CORE_TOKEN_GENERATE = 0,
  CORE_TOKEN_FETCH = 1,
  CORE_TOKEN_STORE_AUTH_SECRET = 2,
  CORE_TOKEN_FETCH_AUTH_SECRET = 3,
  CORE_TOKEN_CLEAR = 8,
};
// The tag of the user's token record.
#define CORE_TOKEN_TAG_USER_TOKEN "USERTOKEN"

// The values of the engine's record that the request path reads or sets while it builds the user
// session request and reads its reply (each has one owner: the engine's record).
enum core_engine_value_t {
  CORE_ENGINE_WORKFLOW_STATE,           // 0 to 5
  CORE_ENGINE_INACTIVE_USER_STATE,      // 1 first activation, 2 additional device, 3 forgot, 4 normal
  CORE_ENGINE_DISCARD_VERIFYAUTH,
  CORE_ENGINE_RETRY_ON_NEW_CHANNEL,
  CORE_ENGINE_USER_DATA_PENDING,
  CORE_ENGINE_USER_DATA_CHLNG_IDX,
  CORE_ENGINE_LDA_TOGGLE_STATE,         // 2: toggling disabled
  CORE_ENGINE_BIO_DOMAIN_TRACKING,
  CORE_ENGINE_TOTP_REGISTRATION_STATE,
  CORE_ENGINE_SB_FLAGS,                 // bit 1: SIM binding enabled
  CORE_ENGINE_SIM_BINDING_STATE,        // 7: bound in this login
};
// Its texts.
enum core_engine_text_t {
  CORE_ENGINE_USER_DATA_CHLNG_TEXT,
  CORE_ENGINE_SIM_BINDING_TOKEN,        // protected text
};

typedef struct core_engine_hooks_t {
  // ---- the engine's record in each context (core_ctx_t::engine)
  // A new record with its start values; NULL without memory.
  struct core_engine_state_t* (*state_new)(void);
  // Frees the record and whatever it still holds.
  void (*state_free)(struct core_engine_state_t* state);
  // The user level ends (clearCoreContext): what the engine kept of the login goes. Caller holds
  // the context's lock.
  void (*clear_user)(core_ctx_t* ctx);
  // The context is being destroyed: the pending login-id prompt and the current batch's response
  // object go. Caller holds the context's lock.
  void (*context_destroyed)(core_ctx_t* ctx);
  // SIM-binding state of the login (intern_reset_simbinding_state) and of the context
  // (intern_clear_simbinding_context). They take the lock themselves.
  void (*reset_sim_binding)(core_ctx_t* ctx);
  void (*clear_sim_binding)(core_ctx_t* ctx);

  // ---- the record's values the request path reads and sets. Caller holds the context's lock;
  // a text stays valid while it does.
  int32_t (*value)(core_ctx_t* ctx, core_engine_value_t which);
  void (*set_value)(core_ctx_t* ctx, core_engine_value_t which, int32_t value);
  const char* (*text)(core_ctx_t* ctx, core_engine_text_t which);
  // The authenticator names the login offered go with its end.
  void (*drop_auth_options)(core_ctx_t* ctx);

  // ---- the status handler of the newer callback table (VuntStatusUpdate_cb_ex)
  pfnVuntStatusUpdate_t status_handler;

  // ---- the login path's records and flows (the engine's functions of the same names)
  int (*encrypt_user_data)(core_ctx_t* ctx, char** user_data);                       // encryptUserData
  void (*reset_totp_attempts)(pfnFetchData_t fetch, pfnStoreData_t store, void* app_ctx, const char* app_uuid,
                              const char* primary_user_id);                          // ResetTOTPAttempts
  void (*validate_seed)(core_ctx_t* ctx, char* protected_config);                    // validate_seed
  int (*status_from_response)(core_ctx_t* ctx, int* out_status, char** out_message);  // get_status_code_msg_from_resp_obj
  int (*check_sim_binding)(core_ctx_t* ctx, int operation, const char* login_id, int* out);  // intern_check_if_simbinding_exists
  int (*manage_sim_binding_token)(core_ctx_t* ctx, int operation, const char* login_id,
                                  char** place);                                     // intern_manage_simbinding_token
  int (*save_last_user)(core_ctx_t* ctx, const char* login_id);                      // SaveLLUserInLocalStorage
  int (*clear_last_user)(core_ctx_t* ctx);                                           // ClearLLUserFromLocalStorage
  int (*fetch_or_generate_token)(core_ctx_t* ctx, char** out, int operation, const char* name,
                                 uint16_t* operation_slot, const char* pattern);     // FetchOrGenerateToken
  int (*fetch_or_generate_token_for_user)(core_ctx_t* ctx, const char* primary_user_id, char** out, int operation,
                                          const char* name, uint16_t* operation_slot,
                                          const char* pattern);                      // FetchOrGenerateTokenForUser
  int (*puid_for_login_id)(core_ctx_t* ctx, const char* login_id, char** out);       // GetPUIDForLID
  int (*save_configured_auth)(core_ctx_t* ctx);                                      // save_configured_auth_for_user
  void (*configured_auth)(core_ctx_t* ctx, const char* primary_user_id, const char** out_name,
                          int* out_kind);                                            // get_configured_auth_for_user
  int (*auth_type_by_name)(const char* text);                                        // core_get_auth_type_enum
  char* (*auth_type_name)(int type);                                                 // core_get_auth_type_name
} core_engine_hooks_t;

// Registers the engine's table (copied; process-wide, at start-up before the first context).
void core_register_engine_hooks(const core_engine_hooks_t* hooks);
// The registered table (all entries NULL before registration). Never NULL.
const core_engine_hooks_t* core_engine_hooks(void);

// The registered accessors above, for a context with or without an engine record (0, nothing,
// NULL without one). Caller holds the context's lock.
int32_t core_engine_value(core_ctx_t* ctx, core_engine_value_t which);
void core_engine_set_value(core_ctx_t* ctx, core_engine_value_t which, int32_t value);
const char* core_engine_text(core_ctx_t* ctx, core_engine_text_t which);

// The record's life, run by the context's own life: 0, or 26 when the record could not be made.
int core_engine_state_attach(core_ctx_t* ctx);
void core_engine_state_detach(core_ctx_t* ctx);

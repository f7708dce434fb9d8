// What the core context, its sessions and its records use of the authentication and challenge
// engine: the status handler, the challenge parser, the generic request handlers, the
// result-and-challenge object, the SIM-binding records and the user-data helpers.
//
// The engine is not part of this build yet: these answer CORE_ERR_NOT_AVAILABLE (or do nothing
// where there is no result) until it is (core/challenge/engine_stubs.cpp). The process-wide
// values gTerminateError, eInternChlngAuthType and the custom error text live in
// core/errors/error_state.h.
#pragma once

#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct core_challenge_t core_challenge_t;
typedef struct core_group_t core_group_t;
typedef struct core_status_payload_t core_status_payload_t;
typedef struct vunt_channel_s vunt_channel_t;

// The status handler installed as the context's status_cb with the newer callback table.
int VuntStatusUpdate_cb_ex(core_status_t_ status);

// Reads a gateway answer into the context's challenge state; *out_chlng receives the challenge
// JSON for the host. Outputs after out_chlng are optional. 0 or a core error (31 timed out).
int parseChallenges(const char* text, core_ctx_t** ctx, char** out_chlng, int* out_status, char** out_message,
                    int* out_is_update, int* out_is_create_session, int* out_user_data_idx,
                    char** out_user_data_text, int api);

// "status_code" and "message" of the context's response_json (118 reads as 100 "Success").
// 48, 63, 138.
int get_status_code_msg_from_resp_obj(core_ctx_t* ctx, int* out_status, char** out_message);

// Response and clean-up handlers of the body-only requests (the record is the request).
int handle_response_cb(vunt_channel_t* channel, void* record);
int handle_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// Builds / frees the result-and-challenge object (payload, context and challenge optional).
void core_generate_challenge_response_obj(core_challenge_response_t** out, core_ctx_t* ctx,
                                          core_status_payload_t* payload, core_challenge_t* challenge);
void core_free_challenge_response_obj(core_challenge_response_t** obj);

// Free a challenge list / the available groups and empty the holder.
void core_free_challenge_list(core_challenge_t*** list);
void free_available_group_list(core_group_t*** list);

// A new text with the name of the current workflow (the caller frees it), or NULL.
char* intern_get_current_workflow_name(core_ctx_t* ctx);

// 1 "ZAVRID_MANUAL_ONLY", 2 "ZAVRID_MANUAL_LDA", 5 "ZAVRID_PASSWORDLESS", 0 otherwise.
int core_get_auth_type_enum(const char* text);
// A new text with the type's name; "AUTH_TYPE_NONE" for every other value.
char* core_get_auth_type_name(int type);

// Encrypts the user data for the gateway with the user's secret and replaces the text.
int encryptUserData(core_ctx_t* ctx, char** user_data);
// Sets the user's remaining time-based-code attempts back to the default count.
void ResetTOTPAttempts(pfnFetchData_t fetch, pfnStoreData_t store, void* app_ctx, const char* app_uuid,
                       const char* primary_user_id);
// Registers the time-based-code seed with the gateway; takes ownership of the protected text.
void validate_seed(core_ctx_t* ctx, char* protected_config);

// SIM-binding marker and token records: operation 1 clears, 0 reads, 2 stores.
int intern_check_if_simbinding_exists(core_ctx_t* ctx, int operation, const char* login_id, int* out);
int intern_manage_simbinding_token(core_ctx_t* ctx, int operation, const char* login_id, char** place);
void intern_reset_simbinding_state(core_ctx_t* ctx);
void intern_clear_simbinding_context(core_ctx_t* ctx);

// Cleaner of a discarded verification channel; frees the verification request's argument.
int va_discard_resp_cleaner_cb(vunt_channel_t* channel, void* arg, int error);

// The challenge engine's records in the host's store: login id to primary user id, the user's
// tokens and authenticator secrets, the last logged-in user, the local-authentication category,
// the configured authenticator and the saved password challenge.
//
// Record names come from Generate_Storage_Key over (app uuid, [primary user id,] tag); contents
// marked "protected" go through intern_encrypt_secret_data. Storage classes: 0 ordinary, 1 secure
// (only where secure_storage_available is 1), 2 device-bound; a record is read with the class it
// was written with.
//
// Results are plain core error numbers. Every function calls the host's store: call them without
// holding the context's lock.
#pragma once

#include <cstdint>

#include "core/context/core_callbacks.h"
#include "core/context/engine_hooks.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct core_challenge_t core_challenge_t;
typedef struct totp_ctx_t totp_ctx_t;

enum core_engine_record_error_t {
  CORE_ER_ERR_NO_STORE_CALLBACK = 29,
  CORE_ER_ERR_LLU_STORE = 386,
  CORE_ER_ERR_TOKEN_STORE = 389,
  CORE_ER_ERR_TOKEN_GENERATE = 390,
  CORE_ER_ERR_LID_STORE = 449,
  CORE_ER_ERR_NO_AUTH_SECRET = 456,
  CORE_ER_ERR_AUTH_SECRET_STORE = 457,
  CORE_ER_ERR_NO_AUTH_RECORD = 458,
  CORE_ER_ERR_NO_PATTERN = 459,
  CORE_ER_ERR_BAD_OPERATION = 460,
  CORE_ER_ERR_NOT_FOUND = 802,
  CORE_ER_ERR_TOKEN_ARGS = 804,
};

// Operations of FetchOrGenerateToken: core_token_operation_t (core/context/engine_hooks.h).

// Operation numbers written into the caller's slot.
enum { CORE_ER_OP_ENCRYPT = 91, CORE_ER_OP_DECRYPT = 92, CORE_ER_OP_PACKET_ENCRYPT = 32,
       CORE_ER_OP_PACKET_DECRYPT = 40 };

#define CORE_TOKEN_TAG_PATTERN "Pattern"

// ---- login id -> primary user id ("LID", protected, class 0) --------------------------------

// 29 no fetch entry, 27 no login id or output, 802 no record, or the decryption's error. 0 with
// the output untouched when no record name can be formed.
int GetPUIDForLIDEx(pfnFetchData_t fetch, void* app_ctx, const char* app_uuid, const char* login_id, char** out);
// The same through the context; 48 without it.
int GetPUIDForLID(core_ctx_t* ctx, const char* login_id, char** out);
// Stores the primary user id under itself and under every login id. 48, 27, 29, 449.
int SaveLID_PUID_mapping(core_ctx_t* ctx);

// ---- tokens and authenticator secrets (app uuid, primary user id, name) --------------------------

// Operation 0 generates 32 characters (stored protected with class 2 unless the name is
// "USERTOKEN"); 1 fetches (class 2); 2 stores the context's encrypted_pass_response as a scope-10
// data packet (or under the pattern for "Pattern") with the secure-storage class; 3 fetches it;
// 8 clears the record. 48, 804, 29, 460 and the errors of each operation.
int FetchOrGenerateToken(core_ctx_t* ctx, char** out, int operation, const char* name, uint16_t* operation_slot,
                         const char* pattern);
// The same for a given primary user id instead of the context's current one (the context's user
// fields are not touched).
int FetchOrGenerateTokenForUser(core_ctx_t* ctx, const char* primary_user_id, char** out, int operation,
                                const char* name, uint16_t* operation_slot, const char* pattern);

// ---- last logged-in user ("LAST_LOGGED_IN_USER", protected, class 0) -----------------------------

int FetchLLUserFromLocalStorage(core_ctx_t* ctx);
// Keeps and stores the login id unless it equals the kept one (any case). 386 when the store fails.
int SaveLLUserInLocalStorage(core_ctx_t* ctx, const char* login_id);
// Drops the kept user and clears the record; 0.
int ClearLLUserFromLocalStorage(core_ctx_t* ctx);

// ---- local-authentication category ("LDA_CATEGORY", plain, class 2) -------------------------------

int intern_save_lda_category(core_ctx_t* ctx);
int intern_get_saved_lda_category(core_ctx_t* ctx);

// ---- configured authenticator ("CONFIGUREDAUTH", protected {"auths": [kind]}, class 0) ------------

// Stores the context's authenticated_with_type (needs the store entry, user_id, primary_user_id
// and state 3 or 4; otherwise nothing happens). 0 or the store's failure.
int save_configured_auth_for_user(core_ctx_t* ctx);
// The configured kind of a user and its name (a constant; not freed). Outputs untouched when
// nothing usable is stored; kind 0 and no name for an unknown kind or a text that is not JSON.
void get_configured_auth_for_user(core_ctx_t* ctx, const char* primary_user_id, const char** out_name,
                                  int* out_kind);

// ---- saved password challenge ("AUTHCHLNG", protected, class 0) -----------------------------------

int core_get_saved_auth_chlng(core_ctx_t* ctx, core_challenge_t** out);
int core_get_saved_auth_chlng_ex(core_ctx_t* ctx, totp_ctx_t* source, core_challenge_t** out);

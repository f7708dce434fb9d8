// Secrets of a user kept outside the core's memory: scope-1 encryption of the access tunnels'
// in-memory secrets, the user credential record ("cr data") in the host's store, and the user's
// stored secret behind a login id.
//
// The credential record has two forms, by the user's authentication type:
//   type 1, 2 or 5: (app uuid, user, ":", "token") = the user data as protected text, class 0;
//   type 0: (app uuid, user, "USERDATA", authenticator name) = Base64 of core_encrypt_digest with
//           PBKDF2 under the user's random key (32 characters, kept as protected text under
//           (app uuid, user, "SECURERANDOMKEY") with class 1), class 0.
// The record is written and read only while both the gateway's "is_secure_storage" and the
// host's secure storage are in force, so whatever was stored can be read back.
//
// Results are plain core error numbers. These functions call the host's store: call them without
// holding the context's lock.
#pragma once

#include <cstdint>

typedef struct core_ctx_t core_ctx_t;

enum core_credential_error_t {
  CORE_CR_ERR_EMPTY_TEXT = 263,
  CORE_CR_ERR_NO_RANDOM_KEY = 384,
  CORE_CR_ERR_NOT_FOUND = 385,
  CORE_CR_ERR_NOT_IN_FORCE = 439,
  CORE_CR_ERR_NO_AUTH_TYPE = 471,
  CORE_CR_ERR_NO_RECORD = 800,
  CORE_CR_ERR_OLD_STORE = 801,
  CORE_CR_ERR_NO_SECRET = 802,
  CORE_CR_ERR_RANDOM_KEY_REFUSED = 803,
};

// Operation numbers written into the caller's slot.
enum { CORE_CR_OP_SPEC = 31, CORE_CR_OP_OLD_STORE = 101 };

// Base64 of the ciphertext of text under scope 1 and the context's default specification and
// salt (no tag). 48, 263, 27, the scope's errors, 99, 91, 93.
int encrypt_data(core_ctx_t* ctx, const char* text, char** out);
// The reverse; the output is the plain text with a NUL. 48, 263, 27, 93, 91.
int decrypt_data(core_ctx_t* ctx, const char* text, char** out);

// 0 when the user's credential record exists (or the old location has one), else 800; 48.
int core_check_is_cr_data_available(core_ctx_t* ctx);
// Reads the user's credential record into *out (a new text). 439, 385, 384, the decryption's error.
int core_get_user_zavrid(core_ctx_t* ctx, char** out, uint16_t* operation);
// Stores the user's credential record. 48 without context or unless both secure-storage flags
// are set, 803, 801, the store's answer or the encryption's error.
int core_store_user_zavrid(core_ctx_t* ctx, const char* data, uint16_t* operation);

// The stored secret ("USERTOKEN") of the user behind a login id. 0 with nothing in *out when the
// login id has no mapping; 48, 27, 471, or the fetch's error (802 when none is stored). The
// context's current user id is restored afterwards.
int interGetSecretEntropyForUser(core_ctx_t* ctx, const char* login_id, char** out);

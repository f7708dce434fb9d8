// Local records about the users of this device, kept in the host's store: the user lists
// ("USERLIST", "TOTP_USER-LIST"), the activated authentication type and the authenticator the
// user last logged in with, the biometric domain value, and the clearing operations that remove
// a user's records.
//
// A user list is the protected text of {"USERS": [...]} under (app uuid, list name), class 0;
// entries compare without regard to letter case and keep their insertion order.
//
// Every function here calls the host's store: call them without holding the context's lock.
// A list update is a fetch followed by a store with nothing in between that excludes a second
// writer (no lock may be held across the host's callbacks); callers update one list from one
// thread at a time.
#pragma once

#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;

#define CORE_USER_LIST "USERLIST"
#define CORE_TOTP_USER_LIST "TOTP_USER-LIST"

enum core_user_record_error_t {
  CORE_UR_ERR_AUTH_TYPE_STORE = 480,
  CORE_UR_ERR_BIO_DOMAIN_CHANGED = 482,
  CORE_UR_ERR_BIO_DOMAIN_CHANGED_KEEP_SESSION = 806,
};

// Operations of FetchClearSaveUserActivatedAuthType.
enum { CORE_AUTH_TYPE_SAVE = 0, CORE_AUTH_TYPE_FETCH = 1, CORE_AUTH_TYPE_CLEAR = 2 };
// Operations of manageBioDomainState.
enum {
  CORE_BIO_DOMAIN_STORE = 4,
  CORE_BIO_DOMAIN_COMPARE = 5,
  CORE_BIO_DOMAIN_CLEAR = 6,
  CORE_BIO_DOMAIN_MARK_UPDATED = 7,
};

// *out receives a new NULL-terminated list of new texts in stored order, or NULL (no record, an
// unreadable record, no "USERS", an empty list).
void FetchUserListFromLocalStorage(void* app_ctx, const char* app_uuid, const char* list_name,
                                   pfnFetchData_t fetch, char*** out);

// Adds the user to the list unless it is there already (0 without storing). Returns the host's
// store answer. An unreadable list is replaced by a list holding only this user.
int SaveUserInLocalStorage(core_ctx_t* ctx, const char* list_name, const char* user);

// Removes every entry equal to the user (any case); stores the rest, or clears the record when
// nothing remains. An absent or unreadable list stays as it is.
void RemoveUserFromUserList(const char* user, const char* app_uuid, void* app_ctx, const char* list_name,
                            core_callbacks_t callbacks);

// Removes the user's records (see the operation's steps); nothing without a clear entry.
void ClearLocalStorage(core_ctx_t* ctx);
void ClearAuthModeLocalStorage(core_ctx_t* ctx);
// Clears the user's time-based-code records, removes the login id from "TOTP_USER-LIST" and
// returns the host's clear-time-based-code-context answer (0 without that entry).
int ClearLocalTotpStorage(void* app_ctx, const char* app_uuid, const char* user, const char* login_id,
                          core_callbacks_t callbacks);
void ClearLocalMTLSStorage(core_ctx_t* ctx);
void ClearLocalUserStorage(core_ctx_t* ctx);

// Saves (0), fetches (1) or clears (2) the activated authentication type and the authenticator
// name. 48 without context or authenticator kind, 27 missing places (fetch), 480, or the
// encryption's or decryption's error.
int FetchClearSaveUserActivatedAuthType(core_ctx_t* ctx, int operation, int* out_type, char** out_name);

// Stores, compares, clears or marks the biometric domain value of a biometric (1 fingerprint,
// 2 face). 0, 482 (changed, the session ends) or 806 (changed, the session stays).
int manageBioDomainState(core_ctx_t* ctx, int biometric, int operation);

// Data signing with the user's own signing key (see data_signing.cpp). Public functions run on
// the caller's thread and return a packed error word, 0 when queued; the outcome reaches the
// host's sign-data entries. Call without holding the context's lock.
#pragma once

#include "core/postlogin/postlogin.h"

// API 100: signs the bytes at once. 48, 497 (switched off for the user), 61, 27.
int SignData(core_ctx_t* ctx, const unsigned char* data, int len, const char* reason);
// API 101: a step-up of the level (1, 3 or 4) with the authenticator (core_stepup_authenticator_t)
// first, then the signing. 48, 61, 27, 489, 436 (one is already pending).
int AuthenticateUserAndSignData(core_ctx_t* ctx, int auth_level, int authenticator, const unsigned char* data,
                                int len, const char* reason);
// Drops a pending authenticate-and-sign. 0, or (1, 101, 139, 48 or 61).
int ResetAuthenticateUserAndSignDataState(core_ctx_t* ctx);

// The signing JSON {"signing_payload": Base64 of the bytes, "reason"} (heap text, caller frees);
// NULL with neither bytes nor reason.
char* internGetSigningJsonPayload(const unsigned char* data, int len, const char* reason);

// Loop thread: the reply and clean-up handlers of "/SignDataRequest.htm".
int handle_sign_data_request_resp_cb(vunt_channel_t* channel, void* record);
int handle_sign_data_request_cleanup_cb(vunt_channel_t* channel, void* record, int error);

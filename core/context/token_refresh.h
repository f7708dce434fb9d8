// Access-token refresh: the host asks for a new access token; the core sends the refresh token
// to "/requestAccessTokenByRefreshToken.htm" on a user-session channel, keeps the new tokens and
// hands the token JSON, without the refresh token, to the host's JWT entry. User session only.
//
// RequestNewJWTToken may be called on any thread and only queues; the rest runs on the loop
// thread.
#pragma once

typedef struct core_ctx_t core_ctx_t;
typedef struct vunt_channel_s vunt_channel_t;

enum core_token_refresh_error_t {
  JWT_ERR_NO_REFRESH_TOKEN = 472,
  JWT_ERR_NO_ACCESS_TOKEN = 473,
};

// Packed error (1, 82, 0, error): 48, 61 outside state 4, 472 without a refresh token, the queue's
// error; 0 when queued. reason: sent as "refresh_reason" ("UNSPECIFIED" when NULL).
int RequestNewJWTToken(core_ctx_t* ctx, const char* reason);
// The queued step (takes the reason copy).
int request_jwt_token_que_req(core_ctx_t* ctx, void* reason);
int handle_refresh_jwt_token_cb(vunt_channel_t* channel, void* record);
int handle_refresh_jwt_token_cleanup_cb(vunt_channel_t* channel, void* record, int error);

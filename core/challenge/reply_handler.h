// The shared reply and failure handlers of the engine's body-only requests and the credential
// upgrade (get the upgraded credential, API 57; hand it back, API 58). Internal to core/challenge;
// handle_response_cb and handle_cleanup_cb are declared in challenge_engine.h.
//
// Loop thread. The handlers report through the context's status handler (never the host's status
// entry) and free their request record.
#pragma once

#include <cstdint>

typedef struct core_ctx_t core_ctx_t;
typedef struct vunt_channel_s vunt_channel_t;
typedef struct core_status_payload_t core_status_payload_t;

// Error numbers of the reply handling.
enum core_reply_error_t {
  CORE_REPLY_ERR_SESSION_EXPIRED = 31,
  CORE_REPLY_ERR_NO_CONTEXT = 48,
  CORE_REPLY_ERR_STATE = 61,
  CORE_REPLY_ERR_NO_RESPONSE_JSON = 63,
  CORE_REPLY_ERR_JSON_OBJECT = 131,
  CORE_REPLY_ERR_NOT_JSON = 138,
  CORE_REPLY_ERR_NO_BODY = 212,
  CORE_REPLY_ERR_NO_TEXT = 245,
  CORE_REPLY_ERR_NO_USER_DATA = 248,
  CORE_REPLY_ERR_NO_USER = 258,
  CORE_REPLY_ERR_NO_APP_KEY = 260,
  CORE_REPLY_ERR_NO_USER_SESSION = 278,
  CORE_REPLY_ERR_CHANNEL = 600,
  CORE_REPLY_ERR_INVALID_USER_STATE = 800,
};

// Operation numbers of the reply handling's packed errors.
enum core_reply_operation_t {
  CORE_REPLY_OP_ADD_BODY = 5,
  CORE_REPLY_OP_PARSE = 6,
  CORE_REPLY_OP_CHANNEL_ERROR = 14,
  CORE_REPLY_OP_RECONNECT = 24,
  CORE_REPLY_OP_CONNECT = 4,
  CORE_REPLY_OP_PARSER = 52,
  CORE_REPLY_OP_HEAD = 54,
  CORE_REPLY_OP_SERIALISE = 58,
  CORE_REPLY_OP_HEADER_RULE = 59,
  CORE_REPLY_OP_RETURN_CODE = 60,
  CORE_REPLY_OP_HEADERS = 62,
  CORE_REPLY_OP_CLEANUP = 65,
  CORE_REPLY_OP_FLUSH = 67,
  CORE_REPLY_OP_ENCRYPT_USER_DATA = 68,
  CORE_REPLY_OP_CHALLENGES = 70,
  CORE_REPLY_OP_DEFAULT = 79,
  CORE_REPLY_OP_READ = 93,
  CORE_REPLY_OP_OPEN_USER_DATA = 106,
  CORE_REPLY_OP_UPGRADE_CLEANUP = 107,
  CORE_REPLY_OP_GET_UPGRADED = 108,
  CORE_REPLY_OP_SET_UPGRADED = 109,
  CORE_REPLY_OP_AUTH_FLOW_RESET = 123,
};

// The status type that reports a reply of an API (0 for APIs without their own).
int core_reply_status_type(int api);

// Reports (layer, api, operation, error) with the status type and payload to the context's
// status handler, while the context is in state 3 or 4. Error 0 is reported as 0.
void core_reply_report(core_ctx_t* ctx, int layer, int api, int operation, int error, int status_type,
                       core_status_payload_t* payload);
// The same with the packed error word.
void core_reply_report_word(core_ctx_t* ctx, int word, int status_type, core_status_payload_t* payload);

// The session expired at the gateway: state 9 and the session's end (the context is gone after).
void core_reply_session_expired(core_ctx_t* ctx);

// The failure of a channel as (layer, error): for 600 the channel's "error" parameter (taken off
// the channel); from 7001 on the gateway's (layer 3). *timed_out for 7035 and 7059.
void core_reply_channel_failure(vunt_channel_t* channel, int error, int* layer, int* out_error, bool* timed_out);

// ---- the credential upgrade --------------------------------------------------------------------

// Queues the request of the upgrade: api 57 asks the gateway for the upgraded credential, any other
// api hands it back (58). The queue's error (the caller reports it).
int validate_user_data(core_ctx_t* ctx, int api);
// The queued steps that build and send the two requests (record unused).
int get_zavrid_request_connect_cb(core_ctx_t* ctx, void* record);
int check_challenge_request_connect_cb(core_ctx_t* ctx, void* record);
// Reply and failure handlers of APIs 57 and 58 (record: the core_queued_request_t).
int handle_get_upgraded_zavrid_response_cb(vunt_channel_t* channel, void* record);
int handle_set_upgraded_zavrid_response_cb(vunt_channel_t* channel, void* record);
int handle_upgraded_zavrid_cleanup_cb(vunt_channel_t* channel, void* record, int error);

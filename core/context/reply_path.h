// The reply path of the body-only requests (handle_request): the generic response and clean-up
// handlers read the head and body, give the channel back or end it, and report once to the
// context's status handler. What a body means belongs to whoever issues the request: it
// registers a body handler for its API here, and the context calls it with the complete body.
//
// Loop thread. The handlers report through the context's status handler (never the host's status
// entry) and free their request record.
#pragma once

#include <cstdint>

#include "base/errors/core_error.h"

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

// Where a reply failed: the (layer, operation, error) of the packed error word it is reported with.
struct core_reply_failure_t {
  int layer = CORE_ERR_LAYER_CORE;
  int operation = CORE_REPLY_OP_DEFAULT;
  int error = 0;
};

// ---- body handlers, keyed by API ------------------------------------------------------------------

// What a body handler made of a complete reply. The context starts it as {layer core, operation
// CORE_REPLY_OP_DEFAULT, error 0, report on}; the handler fills in a failure, or a payload for
// the report (the context frees it after the report), or turns the report off.
typedef struct core_reply_outcome_t {
  int layer;
  int operation;
  int error;
  bool report;                      // false: nobody hears of this reply (handled quietly)
  bool handed_on;                   // a follow-up request was queued and reports for this one
  core_status_payload_t* payload;   // the report's payload, or NULL
} core_reply_outcome_t;

// Handles the body of a reply to `api`; takes ownership of body (wiped or kept by the handler).
typedef void (*core_reply_body_fn)(core_ctx_t* ctx, int api, char* body, core_reply_outcome_t* outcome);

// Runs when a reply or failure says the user's state is invalid (800): resets the login flow and
// returns 0, 31 when the session expired meanwhile, or the reset's error (reported by the context).
typedef int (*core_invalid_user_state_fn)(core_ctx_t* ctx);

// Registers (or, with NULL, removes) the body handler of an API. Process-wide; registration runs
// once at start-up, before any request of that API is sent. 0, or 27 for an API out of range.
int core_register_reply_body_handler(uint16_t api, core_reply_body_fn handler);
core_reply_body_fn core_reply_body_handler(uint16_t api);
void core_register_invalid_user_state_handler(core_invalid_user_state_fn handler);

// ---- the generic handlers and their reports --------------------------------------------------------

// Response and clean-up handlers of the body-only requests (the record is the request).
int handle_response_cb(vunt_channel_t* channel, void* record);
int handle_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// Cleaner of a discarded verification channel; frees the verification request's argument.
int va_discard_resp_cleaner_cb(vunt_channel_t* channel, void* arg, int error);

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

// ---- challenge replies read outside the reply path ------------------------------------------------

// Reads a gateway reply with its challenges into the context (the engine's parseChallenges, with
// its arguments and results). The context reads stored replies (resume, token refresh, the
// application session's answer, a log-off's answer) through the registered reader.
typedef int (*core_challenge_reader_fn)(const char* text, core_ctx_t** ctx, char** out_chlng, int* out_status,
                                        char** out_message, int* out_is_update, int* out_is_create_session,
                                        int* out_user_data_idx, char** out_user_data_text, int api);
void core_register_challenge_reader(core_challenge_reader_fn reader);
// The registered reader's result; 63 (no response to read) when no reader is registered.
int core_read_challenges(const char* text, core_ctx_t** ctx, char** out_chlng, int* out_status, char** out_message,
                         int* out_is_update, int* out_is_create_session, int* out_user_data_idx,
                         char** out_user_data_text, int api);

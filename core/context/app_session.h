// The application session: the session-creation request that the initial channel sends once
// its authenticator chain is done, and the handling of the answer, which sets the context up
// (ticket, gateway configuration, privacy keys, settings, local proxy and services, session
// timers, the storage self-test and device tag) and reports initialisation as status type 1.
//
// Loop thread. A failure destroys the context before the host hears of it, once.
#pragma once

#include <json-c/json.h>

#include <cstdint>

typedef struct core_ctx_t core_ctx_t;
typedef struct vunt_channel_s vunt_channel_t;

// Operations of the packed errors of the session creation (layer 1 unless the gateway answered
// with a return code, API 1).
enum core_app_session_op_t {
  APP_OP_NO_CHANNEL = 25,
  APP_OP_MESSAGE = 61,
  APP_OP_REQUEST_LINE = 55,
  APP_OP_HEADERS = 56,
  APP_OP_DIGEST_LIST = 35,
  APP_OP_SERIALISE = 58,
  APP_OP_HANDLER = 27,
  APP_OP_WRITE = 28,
  APP_OP_RESPONSE = 93,
  APP_OP_STATUS = 21,
  APP_OP_JSON = 6,
  APP_OP_TICKET = 47,
  APP_OP_SPLIT_KEY = 30,
  APP_OP_TUNNEL_CONFIG = 48,
  APP_OP_NON_TUNNEL_CONFIG = 50,
  APP_OP_LOCAL_PROXY_OWNER = 55,
  APP_OP_LOCAL_PROXY = 16,
  APP_OP_AUTO_SERVICES = 17,
};

enum core_app_session_error_t {
  APP_ERR_NO_TICKET = 147,
  APP_ERR_NO_VUNT_CONFIG = 134,
  APP_ERR_JSON = 133,
  APP_ERR_TICKET_TEXT = 160,
  APP_ERR_NO_SERVER_NAME = 216,
  APP_ERR_NO_OWN_PID_ENTRY = 294,
  APP_ERR_BAD_OWN_PID = 295,
  APP_ERR_GATEWAY_329 = 329,
  APP_ERR_GATEWAY_329_REPORTED = 813,
};

// The default notice texts (the context always holds a notice text).
#define CORE_IDLE_NOTICE_TEXT                                                                      \
  "Your session is about to expire in __SECONDS_LEFT__ seconds due to inactivity. Please continue " \
  "to stay logged in."
#define CORE_HARD_NOTICE_TEXT \
  "Your session will automatically end in __SECONDS_LEFT__ seconds. Please save your progress to avoid losing any changes."

// Activity handler of the initial channel (argument: the context): sends POST "/createSession.htm"
// and installs handle_create_session_response. 0, or -1 after a reported failure.
int create_session_request(vunt_channel_t* channel, void* ctx);

// A failed initialisation after coreInitialize returned: the channel's handlers are taken off, the
// context is destroyed, and only then is the host told, once: through its initialisation-failure
// entry, or (the older table, which has none) through the status handler with a type-1 record
// that names no context (and carries the payload, when one was built). Loop thread, no lock held.
void core_report_init_failure(core_ctx_t* ctx, vunt_channel_t* channel, int word, void* payload);

// Response handler of the session creation (argument: the context). 0 while the answer is
// incomplete and after success; -1 after a failure (reported, context destroyed).
int handle_create_session_response(vunt_channel_t* channel, void* ctx);

// The device tag: the device identifier of an earlier run, stored protected under the record
// (app_uuid, "DEVICETAG") with storage class 1. *out_tag receives a new text: the identifier,
// "TAG_DEC_FAILED" when it does not decrypt, "NOT_AVAILABLE" when nothing is stored; NULL without
// a fetch entry. 48 without context, 27 without out place, else 0. Calls the host: no lock held.
int intern_fetch_device_tag(core_ctx_t* ctx, char** out_tag);

// The distinct values of a list: up to 20 values in first-seen order, more sorted ascending.
// *out receives a new zero-terminated array (count + 1 elements) or NULL for count 0. The number
// of distinct values; -1 missing argument or negative count, -2 out of memory.
int remove_duplicate_ints(const int* values, int count, int** out);

// 1 when the current session (the user session in state 4, the application session in state 3)
// needs the local reverse-access proxy: it has services, or its non-tunnel access denies by
// default or has deny entries. 0 otherwise (and in every other state).
int shouldStartVuntProxy(core_ctx_t* ctx);

// ---- the steps of the answer, one by one (loop thread) ---------------------------------------------

// The values every session creation starts from (notice texts included). Caller holds the lock.
void core_app_session_defaults(core_ctx_t* ctx);
// "general_config" (an object, or NULL). with_store: the host has a store entry (the
// time-based-code keys are read only then). Caller holds the lock.
void core_read_general_config(core_ctx_t* ctx, json_object* config, bool with_store);
// "sdk_app_settings" (a JSON text, or NULL); the pool time-to-lives are reset first. Returns a
// refused "MTLS_KEY_SIZE_IN_BITS" (the caller logs it once the lock is released), else -1.
// Caller holds the lock.
int core_read_sdk_app_settings(core_ctx_t* ctx, const char* text);
// Registers the session timers of types 0 to 5 from the context's settings; failures are logged
// as warnings. Loop thread, no lock held.
void core_register_session_timers(core_ctx_t* ctx);
// The storage self-test (can the host keep class-1 records?) and, when it can, the store of the
// device identifier as the next run's device tag. The store's answer (only logged by callers).
// Calls the host: no lock held.
int core_storage_self_test_and_device_tag(core_ctx_t* ctx);

// The configuration request ("/getConfig.htm", API 36) and the user-management requests
// ("/manageZAVRIDUser.htm": enrolment, API 98; the reset, API 0, which sends nothing), usable
// before and after login.
//
// The public functions check their arguments and the context's state on the caller's thread,
// return a packed error word (layer 1) at once and leave the rest to the loop thread. The
// configuration reply reaches the host unparsed as a status of type 5; the enrolment outcome
// through pfnUserEnrollmentResponse. Call them without holding the context's lock.
#pragma once

#include "vunt/vunt.h"

typedef struct core_ctx_t core_ctx_t;

// Error numbers of the two families.
enum core_config_request_error_t {
  CORE_CFG_ERR_NO_MEMORY = 26,
  CORE_CFG_ERR_ARGS = 27,
  CORE_CFG_ERR_TIMED_OUT = 31,
  CORE_CFG_ERR_NO_CONTEXT = 48,
  CORE_CFG_ERR_NO_DEVICE_ID = 54,
  CORE_CFG_ERR_STATE = 61,
  CORE_CFG_ERR_NO_RECORD = 62,
  CORE_CFG_ERR_JSON_OBJECT = 131,
  CORE_CFG_ERR_NOT_JSON = 133,
  CORE_CFG_ERR_NO_CHANNEL = 140,
  CORE_CFG_ERR_NO_REQUEST = 246,
  CORE_CFG_ERR_NO_APP_UUID = 259,
  CORE_CFG_ERR_NOT_AGENT = 495,
};

// Operation numbers of their packed errors.
enum core_config_request_operation_t {
  CORE_CFG_OP_PARSE = 6,
  CORE_CFG_OP_CHANNEL_ERROR = 14,
  CORE_CFG_OP_SERIALISE = 58,
  CORE_CFG_OP_HEADERS = 62,
  CORE_CFG_OP_CONFIG_REPLY = 75,
  CORE_CFG_OP_CONFIG_CLEANUP = 76,
  CORE_CFG_OP_QUEUE = 77,
  CORE_CFG_OP_READ = 93,
  CORE_CFG_OP_USER_REPLY = 135,
  CORE_CFG_OP_USER_CLEANUP = 136,
};

// Posts the first length bytes of the request text to "/getConfig.htm" (standard and
// device-details headers). Packed error of API 36; 0 when queued.
int coreGetConfig(core_ctx_t* ctx, const char* request, int length);

// Enrols a user. Texts other than the login id may be NULL (an empty first name, last name,
// e-mail or mobile number goes out as the empty text; a NULL or empty group name is left out).
// Before login anyone may ask (the gateway decides); after login only an identity-verification
// agent. Packed error of API 98; 0 when queued.
int enrollUser(core_ctx_t* ctx, const char* login_id, const char* first_name, const char* last_name,
               const char* email, const char* mobile_number, const char* group_name);

// Checks its arguments only and sends nothing (no gateway request resets a user). Packed error of
// API 0.
int resetUser(core_ctx_t* ctx, const char* request_json);

// ---- loop thread -------------------------------------------------------------------------------

// Queued task of the user-management requests (record: the task record, freed here).
int intern_handle_user_management_request(core_ctx_t* ctx, void* record);

// Reply and clean-up handlers (record: the core_queued_request_t).
int handle_get_config_response_cb(vunt_channel_t* channel, void* record);
int handle_get_config_cleanup_cb(vunt_channel_t* channel, void* record, int error);
int handle_user_management_response_cb(vunt_channel_t* channel, void* record);
int handle_user_management_cleanup_cb(vunt_channel_t* channel, void* record, int error);

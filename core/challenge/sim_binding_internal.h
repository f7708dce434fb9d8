// What the SIM-binding files share: states and error numbers, the fallback, the one-time password
// and security-event steps the flow continues with, the token and its records. Internal to
// core/challenge.
//
// The flow's fields live in the core context (sb_*, sim_binding_state, otp_uuid) and are read and
// written under its lock; host entries are called without it.
#pragma once

#include <cstdint>
#include <string>

#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;

// States of sim_binding_state.
enum core_sb_state_t {
  CORE_SB_STATE_DISABLED = 0,
  CORE_SB_STATE_CONSENT = 1,
  CORE_SB_STATE_SIM_INFO = 2,
  CORE_SB_STATE_PRE_SMS_OTP = 3,
  CORE_SB_STATE_EXTRACT_SIM = 4,
  CORE_SB_STATE_INITIATED = 5,
  CORE_SB_STATE_POST_SMS_OTP = 6,
  CORE_SB_STATE_SELECTED = 7,
  CORE_SB_STATE_DONE = 8,
  CORE_SB_STATE_EXISTS = 9,
};

// Enforce modes of the one-time password ("enforce_smsotp").
enum { CORE_SB_OTP_PRE = 1, CORE_SB_OTP_POST = 2, CORE_SB_OTP_BOTH = 3 };

// sb_flags bits.
enum { CORE_SB_FLAG_BIT0 = 0x1, CORE_SB_FLAG_ENABLED = 0x2, CORE_SB_FLAG_BIT2 = 0x4 };

// Request kinds (their API ids).
enum {
  CORE_SB_KIND_CONSENT = 106,
  CORE_SB_KIND_SIM_SELECTED = 23,
  CORE_SB_KIND_INITIATED = 107,
  CORE_SB_KIND_ACCOUNT = 108,
};

// Operation modes of the SIM-binding callbacks.
enum {
  CORE_SB_OP_REGISTRATION = 1,
  CORE_SB_OP_CONSENT_PRE = 17,
  CORE_SB_OP_CONSENT = 18,
  CORE_SB_OP_SIM_INFO_PRE = 19,
  CORE_SB_OP_SIM_INFO = 20,
  CORE_SB_OP_SIM_DETAILS = 21,
  CORE_SB_OP_OTP = 23,
  CORE_SB_OP_ACCOUNT = 24,
};

// Error numbers.
enum core_sb_error_t {
  CORE_SB_ERR_NO_CALLBACK = 29,
  CORE_SB_ERR_NO_MEMORY = 26,
  CORE_SB_ERR_ARGS = 27,
  CORE_SB_ERR_NO_CONTEXT = 48,
  CORE_SB_ERR_STATE = 61,
  CORE_SB_ERR_NO_RECORD = 62,
  CORE_SB_ERR_BASE64_DECODE = 92,
  CORE_SB_ERR_BASE64_ENCODE = 93,
  CORE_SB_ERR_JSON_OBJECT = 131,
  CORE_SB_ERR_NOT_JSON = 133,
  CORE_SB_ERR_WRONG_STATE = 256,
  CORE_SB_ERR_NO_BATCH = 381,
  CORE_SB_ERR_ENTRY_EMPTY = 433,
  CORE_SB_ERR_NO_SECURE_STORAGE = 434,
  CORE_SB_ERR_NO_GATEWAY_NUMBERS = 435,
  CORE_SB_ERR_NO_SIM_DETAILS_ENTRY = 814,
  CORE_SB_ERR_HOST_SIM_DETAILS = 815,
  CORE_SB_ERR_NO_OTP_CODE = 816,
  CORE_SB_ERR_NO_MOBILE_NUMBER = 817,
  CORE_SB_ERR_NO_ACCOUNTS = 818,
  CORE_SB_ERR_UNKNOWN_ACCOUNT = 819,
  CORE_SB_ERR_OTP_RETRIES = 820,
  CORE_SB_ERR_NO_TEMPLATE = 821,
  CORE_SB_ERR_NO_USER = 822,
  CORE_SB_ERR_GENERIC = 823,
};

// Operation numbers.
enum {
  CORE_SB_OP_SIM_LIST = 13,
  CORE_SB_OP_DIGEST = 35,
  CORE_SB_OP_START = 141,
};

// ---- the flow ---------------------------------------------------------------------------------------------

// The host's SIM error code -> the core's error number and the text sent as "error_message".
int get_simbinding_error_enum(int host_code);
const char* get_simbinding_error_message(int host_code);

// Releases sb_sim_list.
void intern_clear_sim_details(core_ctx_t* ctx);

// The result-and-challenge object of the current challenge for a SIM-binding callback; a status
// other than 100 and its message ("" when none) replace the object's. NULL without memory.
core_challenge_response_t* core_sb_challenge_object(core_ctx_t* ctx, int status, const char* message);
// The bound user answers "checkuser": pair 0 of the current challenge and HandleNextChallenge,
// each with a copy of the user id. 0 or the error (381 without a current challenge).
int core_sb_answer_checkuser(core_ctx_t* ctx, const std::string& user_id);

// The SIM-binding fallback: without a last logged-in user and without stored users the binding
// starts again at consent (status or 100, message, word); otherwise the login resumes without SIM
// binding (restarted_flow 1 and the current challenge with the word). Loop thread.
void core_sb_fallback(core_ctx_t* ctx, int status, const char* message, int word);

// The record of the queued fallback.
typedef struct core_sb_fallback_record_t {
  int error;   // packed word
  char* text;  // optional, freed with the record
} core_sb_fallback_record_t;
// Queued fallback (record freed here).
int intern_handle_sb_initiation(core_ctx_t* ctx, void* record);
// Queues the fallback with the word (and a copy of the text). 0 or the queue's error.
int core_sb_queue_fallback(core_ctx_t* ctx, int word, const char* text);
// Queues the restart at the initial challenge with the word.
void core_sb_queue_restart(core_ctx_t* ctx, int word);

// The SIM-binding task record handed to sim_binding_requestor.
typedef struct core_sb_task_t {
  uint16_t api_id;   // 106, 23 or 107
  int op_mode;
  int sb_result;     // the consent (1 given) or the initiated status (1 sent)
  int host_error;
} core_sb_task_t;
// Queued task: builds and sends the consent, SIM-chosen or initiated request (record freed here).
int sim_binding_requestor(core_ctx_t* ctx, void* record);

// Builds the token and the SMS text and hands them to the host with the gateway numbers (state 4).
// 0, or the error (the flow then restarts at the initial challenge).
int generate_and_dispatch_simbinding_sms_payload(core_ctx_t* ctx);

// ---- one-time passwords -----------------------------------------------------------------------------

// Queues the generate request (carried status and message go with the next code prompt). 0 or the
// queue's error (the fallback is queued then).
int intern_generate_otp(core_ctx_t* ctx, int reserved, int carried_value, int carried_status,
                        const char* carried_message);
// Queued task of a generate or validate request (record freed here).
int intern_handle_otp_request(core_ctx_t* ctx, void* record);

// ---- security events ---------------------------------------------------------------------------------

// The event's JSON text (json-c's spaced form), or NULL for a custom JSON that is not an object or
// without memory.
char* intern_create_siem_json_payload(const char* use_case, const char* event_id, const char* event_log,
                                      const char* custom_json);
// Queued task of an event (record freed here).
int intern_handle_siem_event_log_request(core_ctx_t* ctx, void* record);

// ---- the token and its records --------------------------------------------------------------------

// The token record's name from the chosen SIM (sb_sim_type, sb_carrier, sb_sim_slot) or from the
// given SIM; sets sb_sim_details. 0 with *out (new text), 48, 27, 821, 822.
int intern_generate_simbinding_key(core_ctx_t* ctx, const char* login_id, char** out);
int intern_generate_simbinding_key_ex(core_ctx_t* ctx, const char* login_id, const char* slot, const char* sim_type,
                                      const char* carrier, char** out);
// Builds the token, sets sim_binding_token and hands out the SMS text (new text). 48, 61, 27, or
// the digest's or encryption's error.
int intern_generate_sms_payload(core_ctx_t* ctx, char** out);
// Encrypts data under SHA-256 of the current session's privacy key (AES-256-CFB, the IV string)
// and hands out the Base64 text. 61, the key's or the encryption's error.
int intern_encrypt_encode_using_session_key(core_ctx_t* ctx, const unsigned char* data, int32_t len, char** out,
                                            int32_t* out_len);
// Fetches the token of a login id into sim_binding_token; *bound 1 when one was found.
int intern_check_simbinding_for_user(core_ctx_t* ctx, const char* login_id, int* bound);

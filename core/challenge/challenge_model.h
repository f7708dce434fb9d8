// The challenge model: one challenge of a gateway batch, the result-and-challenge object that
// accompanies challenge and status callbacks of the host, and the functions that read the
// gateway's challenge JSON into the core context and write the answers back.
//
// Threads: every function that reads or writes the core context takes the context's lock around
// its field accesses and calls the host (the record store) only without it; call them without
// holding the lock. The records themselves are not shared: a batch lives in the context and is
// read and changed only under the context's lock.
#pragma once

#include <json-c/json.h>

#include "core/context/core_callbacks.h"
#include "core/context/workflow_names.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct core_group_t core_group_t;
typedef struct core_status_payload_t core_status_payload_t;

// Challenge types, by the challenge's name (core_challenge_type_by_name).
enum core_chlng_type_t {
  CORE_CHLNG_NONE = 0,  // no "chlng_name" (handled as a custom challenge)
  CORE_CHLNG_CHECKUSER = 1,
  CORE_CHLNG_ACTCODE = 2,
  CORE_CHLNG_PASS = 3,
  CORE_CHLNG_SECQA = 4,
  CORE_CHLNG_DEVBIND = 5,
  CORE_CHLNG_DEVNAME = 6,
  CORE_CHLNG_OTP = 7,
  CORE_CHLNG_VERIFYAUTH = 8,
  CORE_CHLNG_SERVERBIOMETRIC = 9,
  CORE_CHLNG_IDV_DOCSCAN = 10,
  CORE_CHLNG_IDV_BIOMETRIC_OPTIN = 11,
  CORE_CHLNG_IDV_SELFIE = 12,
  CORE_CHLNG_IDV_CONFIRM_SELFIE = 13,
  CORE_CHLNG_IDV_KYC = 14,
  CORE_CHLNG_IDV_SELFIE_TEMPLATE = 15,
  CORE_CHLNG_CUSTOM = 16,  // any other name
  CORE_CHLNG_EMAILOTP = 17,
  CORE_CHLNG_SMSOTP = 18,
  CORE_CHLNG_WHATSAPPOTP = 19,
  CORE_CHLNG_MOBILEOTP = 20,
  CORE_CHLNG_REGISTER_SELFIE = 21,
  CORE_CHLNG_ACTIVATIONTOKEN = 22,
};

// Error numbers of the challenge model.
enum core_chlng_model_error_t {
  CORE_CHLNG_ERR_NO_MEMORY = 26,
  CORE_CHLNG_ERR_ARGS = 27,
  CORE_CHLNG_ERR_NO_CONTEXT = 48,
  CORE_CHLNG_ERR_NO_RESPONSE_JSON = 63,
  CORE_CHLNG_ERR_NOT_JSON = 133,
  CORE_CHLNG_ERR_BAD_RESPONSE_JSON = 138,
  CORE_CHLNG_ERR_NO_TEXT = 245,
  CORE_CHLNG_ERR_COUNTS = 373,
};

// One challenge of a batch, built from one element of "chlng".
struct core_challenge_t {
  char* chlng_name;                    // "chlng_name"
  char* idv_audit_info;                // JSON text of "idv_audit_info", or NULL
  chlng_resp_t_** chlng_resp;          // sub_chlng_count pairs, NULL-terminated
  char*** chlng_prompt;                // one NULL-terminated list per "chlng_prompt" element (an
                                       // empty list for a null or empty element), NULL-terminated
  char** challenge_response_policy;    // or NULL
  int type;                            // core_chlng_type_t
  int op_mode;                         // e_core_challenge_op_t
  int chlng_type;                      // "chlng_type", 0 when absent
  core_challenge_info_t** chlng_info;  // or NULL
  int chlng_info_count;
  int chlng_idx;                       // 1-based position in "chlng"
  int attempts_left;
  int chlng_response_validation;       // 1 when the boolean true
  int sub_chlng_count;
};

// The result-and-challenge object, made for one callback and freed right after it. Every field
// is the object's own copy (the host reads it during the call only and copies what it keeps).
struct core_challenge_response_t {
  int status_code;                      // 100 when no payload is given
  char* status_message;
  core_challenge_info_t** chlng_info;   // the challenge's information entries (+ added entries)
  int session_type;                     // 0 primary, 1 secondary
  char* session_id;
  int payload_number_b;
  int payload_flag;                     // bit 1 of the payload's flag byte
  int payload_number_c;
  int is_ad_user;
  char* payload_text_4;
  char* payload_text_2;
  char* payload_text_5;
  char* payload_text_3;
  char* payload_text_1;
  char** login_ids;                     // while secondary
  char* workflow_name;
  char* primary_user_Id;                // while secondary
  char* primary_group_name;
  char** secondary_group_names;
  char* idv_audit_info;
  char* user_role;                      // with a payload only
  core_group_t** available_groups;      // with a payload only
};

// ---- reading a gateway reply -----------------------------------------------------------------

// Reads one gateway reply into the context. *out_chlng receives a new text {"chlng": [...]} when
// the reply has a "chlng" array (a text already there is freed first). The outputs after
// out_chlng are optional. api is the number of the API whose reply this is (34 and 4 enable the
// secure-storage check). 0, 48, 245, 27, 133, 26, 800 (the credential record is missing; the
// reply is kept as response_json) or the credential check's error.
int parseChallenges(const char* text, core_ctx_t** ctx, char** out_chlng, int* out_status, char** out_message,
                    int* out_is_update, int* out_is_create_session, int* out_user_data_idx,
                    char** out_user_data_text, int api);

// "status_code" and "message" of the context's response_json (118 reads as 100 "Success"); the
// message replaces the text in *out_message. 48, 63, 138.
int get_status_code_msg_from_resp_obj(core_ctx_t* ctx, int* out_status, char** out_message);

// ---- one challenge ----------------------------------------------------------------------------

// Builds one challenge from one element of "chlng" (op mode as given; save flag 1 keeps a
// password challenge for later step-ups, which needs a context). *out is NULL on failure.
// 0 (also for no element: *out NULL) or 373 when the counts disagree.
int core_parse_single_challenge(core_ctx_t* ctx, json_object* element, core_challenge_t** out, int op_mode,
                                int save);
// Builds a batch from a reply text: *out_batch (count + 1 slots) and *out_count. No text, no
// "chlng" or an unparsable text: NULL batch and 0. The first failing challenge's error frees
// everything built.
int parseChallengesToStructure(core_ctx_t* ctx, const char* text, core_challenge_t*** out_batch, int* out_count,
                               int op_mode);
// A deep copy (NULL without memory or without a challenge).
core_challenge_t* core_clone_single_challenge(const core_challenge_t* challenge);
// Frees a challenge with everything it owns (responses wiped) and clears the holder.
void core_free_single_challenge(core_challenge_t** challenge);
// Frees every challenge of a list and the list, and clears the holder.
void core_free_challenge_list(core_challenge_t*** list);
// Frees the available groups and clears the holder.
void free_available_group_list(core_group_t*** list);

// Type of a challenge name (case-insensitive); 16 for any other name, 0 for none.
int core_challenge_type_by_name(const char* name);
// The credential-update table: "pass" 3, "secqa" 4, anything else 0.
int getChlngTypeByName(const char* name);
// A new text of the reply with only the challenges whose name maps to type (elements without a
// name stay); NULL when the text does not parse.
char* keep_chlng_with_chlng_name(const char* text, int type);
// The same on a parsed reply, in place: its "chlng" keeps only those challenges.
void keep_chlng_of_type(json_object* doc, int type);

// ---- writing the answers back ---------------------------------------------------------------

// Writes the batch's answers into the "chlng" array of object (consumed) and returns the new
// text "{ "chlng": [...] }", or NULL when the object has no "chlng".
char* serialize_challenge_to_json(json_object* object, core_challenge_t** batch);
// The same as a new document {"chlng": [...]} (object consumed), or NULL.
json_object* answered_challenge_document(json_object* object, core_challenge_t** batch);
// Submits the answered current batch (queued restart at the initial challenge on failure).
void core_serialize_challenge_to_json(core_ctx_t* ctx, const char* user_id);
// Sends the answered credential-update challenges of the given type. Packed error or 0.
int core_serialize_updatechlng_to_json(core_ctx_t* ctx, int type);

// ---- the result-and-challenge object ----------------------------------------------------------

// Always 0; nothing without an out place. Context, challenge and status record are optional.
int core_generate_challenge_response_obj(core_ctx_t* ctx, core_challenge_t* challenge, core_status_t_* status,
                                         core_challenge_response_t** out);
void core_free_challenge_response_obj(core_challenge_response_t** obj);
// Adds the "authenticationOptions" entry for a registered device authenticator. 0, 27, 26.
int add_data_in_challenge_info(core_ctx_t* ctx, int op_mode, core_challenge_t* challenge,
                               core_challenge_response_t* object, const char* authenticator_name);

// ---- names and versions -----------------------------------------------------------------------

// 1 "ZAVRID_MANUAL_ONLY", 2 "ZAVRID_MANUAL_LDA", 5 "ZAVRID_PASSWORDLESS" (any letter case), 0
// otherwise.
int core_get_auth_type_enum(const char* text);
// A new text with the type's name; "AUTH_TYPE_NONE" for every other value.
char* core_get_auth_type_name(int type);
// Splits "major.minor.patch" (the first 49 characters; missing parts are 0).
void parseVersion(const char* text, int* major, int* minor, int* patch);
// 1 when a is lower than b, -1 when higher, 0 when equal.
int compareVersions(const char* a, const char* b);

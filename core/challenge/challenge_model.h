// The challenge model: one challenge of a gateway batch and the result-and-challenge object that
// accompanies challenge and status callbacks of the host.
#pragma once

#include <json-c/json.h>

#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct core_group_t core_group_t;

// One challenge of a batch, built from one element of "chlng".
struct core_challenge_t {
  char* chlng_name;                    // "chlng_name"
  char* idv_audit_info;                // JSON text of "idv_audit_info", or NULL
  chlng_resp_t_** chlng_resp;          // sub_chlng_count pairs, NULL-terminated
  char*** chlng_prompt;                // one NULL-terminated list per "chlng_prompt" element
  char** challenge_response_policy;    // or NULL
  int type;                            // challenge type by name
  int op_mode;                         // e_core_challenge_op_t
  int chlng_type;                      // "chlng_type", 0 when absent
  core_challenge_info_t** chlng_info;  // or NULL
  int chlng_info_count;
  int chlng_idx;                       // 1-based position in "chlng"
  int attempts_left;
  int chlng_response_validation;       // 1 when the boolean true
  int sub_chlng_count;
};

// The result-and-challenge object. Borrowed fields point into the core context or the challenge
// and are never freed through this object.
struct core_challenge_response_t {
  int status_code;                      // 100 when no payload is given
  char* status_message;                 // owned
  core_challenge_info_t** chlng_info;   // owned deep copy
  int session_type;                     // 0 primary, 1 secondary
  char* session_id;                     // owned
  int payload_number_b;
  int payload_flag;
  int payload_number_c;
  int is_ad_user;
  char* payload_text_4;                 // owned
  char* payload_text_2;                 // owned
  char* payload_text_5;                 // owned
  char* payload_text_3;                 // owned
  char* payload_text_1;                 // owned
  char** login_ids;                     // borrowed
  char* workflow_name;                  // owned
  char* primary_user_Id;                // borrowed
  char* primary_group_name;             // borrowed
  char** secondary_group_names;         // borrowed
  char* idv_audit_info;                 // borrowed
  char* user_role;                      // borrowed
  core_group_t** available_groups;      // borrowed
};

// Builds one challenge from one element of "chlng" (op mode as given; save flag 1 keeps a
// password challenge for later step-ups). 0 or an error (373 when the counts disagree).
int core_parse_single_challenge(core_ctx_t* ctx, json_object* element, core_challenge_t** out, int op_mode,
                                int save);
// Frees a challenge with everything it owns and clears the holder.
void core_free_single_challenge(core_challenge_t** challenge);

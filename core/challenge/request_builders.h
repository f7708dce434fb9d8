// The bodies of the challenge check (API 34) and of the credential update (API 35), built without
// being queued: the public entries build and then queue them, and tests read what would go on
// the wire without a gateway. Building has the same effects on the context as sending (the kept
// answer, the pending credential, the user data), only the queueing is left out.
// Call these functions without holding the context's lock.
#pragma once

#include <json-c/json.h>

#include "base/pellar/secret_string.h"
#include "core/challenge/flow_internal.h"

typedef struct core_ctx_t core_ctx_t;

// A body-only request ready for the loop thread: its text (wiped when it goes) and its marks.
struct core_built_request_t {
  core_secret_string_t body;
  flows::body_request_marks_t marks;
};

// Queues a built request of the api. 0, or the error with *out_operation set (see
// flows::queue_marked_body_request).
int core_queue_built_request(core_ctx_t* ctx, const core_built_request_t& request, uint16_t api,
                             int* out_operation);

// The challenge check from the batch's text (chlng_json) or from its document (answered, not
// consumed); exactly one of the two is given. 0 with out filled, or the packed error of API 34.
int core_build_check_request(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json,
                             json_object* answered, int engine_flag, core_built_request_t* out);

// The engine's answered batch written into the held reply's "chlng" ({"chlng": [...]}): 0 with
// *out (NULL when the reply has no "chlng"), or the packed error of an unreadable reply. *nothing
// is true (and the result 0) when there is no batch or no held reply.
int core_answered_batch_document(core_ctx_t* ctx, json_object** out, bool* nothing);

// The credential update from the answered challenges' text (chlng_json) or document (answered,
// not consumed); exactly one of the two is given. 0 with out filled, or the packed error of API 35.
int core_build_update_request(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json,
                              json_object* answered, int responses_stored, core_built_request_t* out);

// coreUpdateChallengeEx for answered challenges as text or as a document (not consumed): builds
// and queues. Packed error of API 35; 0 when queued.
int core_update_answered(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json,
                         json_object* answered, int responses_stored);

// The credential update of the answered update batch, keeping only the challenges of the type.
// 0 with an empty body when there is nothing to send (no batch or no update reply), 0 with out
// filled, or the packed error.
int core_build_updatechlng_request(core_ctx_t* ctx, int type, core_built_request_t* out);

// Writing the answered batch back into the gateway's own JSON, and handing it to the
// submission (login) or to the credential update.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_submit.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/dispatcher_internal.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_state.h"
#include "core/challenge/request_builders.h"
#include "core/context/core_context.h"

namespace {

enum { kSerializeOperation = 6 };

int serialize_error(int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_SERIALIZE_CHALLENGES, kSerializeOperation, error);
}

// Adding under an existing key replaces the old value, and the object takes ownership of the new
// string. A null value is written as an empty string, so the member is present either way.
void set_text(json_object* object, const char* key, const char* value) {
  json_object_object_add(object, key, json_object_new_string(value ? value : ""));
}

// A failed submission restarts the flow at the initial challenge with its error.
void queue_restart(core_ctx_t* ctx, int error) {
  // When queueing succeeds the record belongs to the queued step; it is freed here only when
  // queueing fails.
  auto* record = static_cast<core_reset_record_t*>(std::calloc(1, sizeof(core_reset_record_t)));
  if (!record) return;
  record->error = error;
  record->restart_flag = 1;
  if (dsp::queue_step(&core_reset_to_init_challenge, ctx, record) != 0) {
    core_log(CORE_LOG_WARN, "restart after a failed submission could not be queued");
    std::free(record);
  }
}

}  // namespace

// Consumes object on every path, so the caller must not use or release it afterwards. Returns a
// new document holding only "chlng", which the caller releases, or null when that member is
// missing. The batch is only read, so the caller must keep it alive, and locked if it belongs to
// the context.
json_object* answered_challenge_document(json_object* object, core_challenge_t** batch) {
  json_object* member = chlng::member(object, "chlng");
  if (!member) {
    if (object) json_object_put(object);
    return nullptr;
  }
  // Only the member is kept: the rest of the object goes.
  json_object* array = json_object_get(member);
  // The array survives this release because of the reference just taken; without it, dropping the
  // parent would free the array too. That reference later passes to the new document.
  json_object_put(object);
  const size_t batch_len = chlng::list_length(batch);
  if (json_object_is_type(array, json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(array); ++i) {
      json_object* element = json_object_array_get_idx(array, i);
      json_object* pairs = chlng::member(element, "chlng_resp");
      // Elements without an index or a response array are left as the gateway sent them.
      if (!chlng::member(element, "chlng_idx") || !pairs || !json_object_is_type(pairs, json_type_array)) continue;
      const int idx = chlng::int_of(element, "chlng_idx");
      // The gateway's index counts from 1: chlng_idx 1 is batch[0], and in a batch of 3 the values
      // 0 and 4 are skipped. The lower bound is tested first, so the cast to an unsigned type
      // never sees a negative number.
      if (idx < 1 || static_cast<size_t>(idx) > batch_len) continue;
      const core_challenge_t* record = batch[idx - 1];
      // Custom challenges keep the gateway's own content; no answer is written into them.
      if (!record || record->type == CORE_CHLNG_CUSTOM) continue;
      for (int j = 0; j < record->sub_chlng_count; ++j) {
        // The record's count drives the loop, and json-c returns null beyond the end of the array,
        // so a shorter array in the reply just skips the surplus answers.
        json_object* pair = json_object_array_get_idx(pairs, static_cast<size_t>(j));
        if (!pair || !json_object_is_type(pair, json_type_object)) continue;
        const chlng_resp_t_* answered = record->chlng_resp ? record->chlng_resp[j] : nullptr;
        set_text(pair, "challenge", answered ? answered->challenge : nullptr);
        set_text(pair, "response", answered && answered->response && *answered->response ? answered->response : "");
      }
    }
  }
  json_object* document = json_object_new_object();
  json_object_object_add(document, "chlng", array);
  return document;
}

// Text form of the same document, for callers that need a string. Consumes object as
// answered_challenge_document does; the caller owns the returned copy.
char* serialize_challenge_to_json(json_object* object, core_challenge_t** batch) {
  json_object* document = answered_challenge_document(object, batch);
  if (!document) return nullptr;
  std::string text = "{ \"chlng\": ";
  text += chlng::spaced_text(chlng::member(document, "chlng"));
  text += " }";
  json_object_put(document);
  char* out = core_strdup(text.c_str());
  // The assembled text holds the user's answers, so this working copy is wiped before its memory
  // goes back to the heap.
  OPENSSL_cleanse(&text[0], text.size());
  return out;
}

int core_answered_batch_document(core_ctx_t* ctx, json_object** out, bool* nothing) {
  *out = nullptr;
  *nothing = true;
  // Three outcomes: *nothing true with 0 means there is no batch or reply to work on; an error
  // means the held reply isn't JSON; 0 with *nothing false means it was parsed. In the last case
  // *out can still be null, when the reply has no "chlng" member.
  if (!ctx) return 0;
  // Held through the merge, because both the batch and the reply text belong to the context.
  core_ctx_lock_t guard(ctx);
  if (!ctx->engine->current_chlng_batch || !ctx->response_json) return 0;
  *nothing = false;
  json_object* doc = json_tokener_parse(ctx->response_json);
  if (!doc) return serialize_error(CORE_CHLNG_ERR_BAD_RESPONSE_JSON);
  *out = answered_challenge_document(doc, ctx->engine->current_chlng_batch);
  return 0;
}

void core_serialize_challenge_to_json(core_ctx_t* ctx, const char* user_id) {
  if (!ctx) return;
  json_object* answered = nullptr;
  bool nothing = true;
  // A null document with rc 0 still goes to the submission: core_check_answered_document turns it
  // into an empty text, which is refused as an argument error and leads to the restart below.
  int rc = core_answered_batch_document(ctx, &answered, &nothing);
  if (nothing) return;  // no batch or no held reply
  if (rc == 0) {
    core_log(CORE_LOG_REQRESP, "submitting the answered batch");
    // Without a user the length is 0, which the submission also refuses.
    const int len = user_id ? static_cast<int>(std::strlen(user_id)) : 0;
    rc = core_check_answered_document(ctx, user_id, len, answered, 1);
  }
  {
    core_ctx_lock_t guard(ctx);
    // The batch is dropped whether or not the submission succeeded. Count and index are cleared
    // under the same lock, so nobody holding it finds them describing a freed list.
    core_free_challenge_list(&ctx->engine->current_chlng_batch);
    ctx->engine->current_chlng_count = 0;
    ctx->engine->current_chlng_index = 0;
  }
  // Releases this function's own reference; the submission took and dropped one of its own. json-c
  // accepts null here.
  json_object_put(answered);
  if (rc != 0) {
    core_log(CORE_LOG_DEBUG, "challenge submission failed (0x%x)", static_cast<unsigned>(rc));
    queue_restart(ctx, rc);
  }
}

// Returns 0 and leaves out untouched when there is no update batch or no stored update text, so a
// caller must check for an empty body before queueing.
int core_build_updatechlng_request(core_ctx_t* ctx, int type, core_built_request_t* out) {
  if (!ctx || !out) return 0;
  // The answered batch stays a document on its way to the request: the answers are written
  // into the gateway's JSON once, when the request's body is made.
  json_object* answered = nullptr;
  std::string user_id;
  bool has_user = false;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->engine->update_chlng_batch || !ctx->update_challenges) return 0;
    json_object* doc = json_tokener_parse(ctx->update_challenges);
    if (!doc) return serialize_error(CORE_CHLNG_ERR_BAD_RESPONSE_JSON);
    // Merged under the lock since the batch is the context's, while the user id is copied out so
    // that the request can be built after the lock is released.
    answered = answered_challenge_document(doc, ctx->engine->update_chlng_batch);
    has_user = core_copy_text(ctx->user_id, &user_id);
  }
  // Challenges of other types are removed here, so one update sends only the credential that was
  // asked for.
  if (answered) keep_chlng_of_type(answered, type);
  // Without a document the update refuses the empty batch as it refuses a missing text.
  const int rc = core_build_update_request(ctx, has_user ? user_id.c_str() : nullptr,
                                           has_user ? static_cast<int>(user_id.size()) : 0, answered ? nullptr : "",
                                           answered, 1, out);
  json_object_put(answered);
  return rc;
}

int core_serialize_updatechlng_to_json(core_ctx_t* ctx, int type) {
  const int api = CORE_API_UPDATE_CHALLENGE;
  core_log(CORE_LOG_REQRESP, "coreUpdateChallengeEx api(%d) invoked with following parameters - core context - %p",
           api, static_cast<void*>(ctx));
  core_built_request_t request;
  const int rc = core_build_updatechlng_request(ctx, type, &request);
  // An rc of 0 with an empty body means there was nothing to update, and that is returned as
  // success without queueing anything.
  if (rc != 0 || request.body.value.empty()) return rc;
  int operation = 0;
  const int qrc = core_queue_built_request(ctx, request, static_cast<uint16_t>(api), &operation);
  return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, qrc);
}

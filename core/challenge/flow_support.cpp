// Pieces the forgot, reset and credential-update flows share.
#include "core/challenge/flow_internal.h"
#include "core/challenge/request_builders.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/challenge/auth_flows.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_submit.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "base/crypto/protected_text.h"
#include "core/context/request_path.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_settings.h"
#include "base/pellar/pellar.h"

namespace {

// CFB works as a stream, so a text of any length is taken without padding.
constexpr const char* kSealCipher = "AES/256/CFB/NoPadding";
// These numbers name the failed step through out_operation; the error itself is the return value.
enum { kSealOpEncrypt = 32, kSealOpKey = 92 };

}  // namespace

namespace flows {

// Leaves the document untouched unless the flag was exactly 1. A caller that builds a request and
// then drops it has used up the flag, and the next request will carry no details.
void add_device_parameters(core_ctx_t* ctx, json_object* doc) {
  int required = 0;
  pfnDeviceFPRequested_t fingerprint = nullptr;
  void* host = nullptr;
  {
    // The callback and the host pointer are copied here and used after the guard is gone, so a
    // host that calls back into the core does not meet a lock held by this function.
    core_ctx_lock_t guard(ctx);
    required = ctx->engine->is_device_details_required;
    // Read and reset under one lock hold, so two requests built at the same time cannot both take
    // the flag.
    ctx->engine->is_device_details_required = 0;
    fingerprint = ctx->callbacks.pfnDeviceFPRequested;
    host = ctx->app_context;
  }
  if (required != 1) return;
  char* text = nullptr;
  if (fingerprint) fingerprint(&text, host, 0);
  // Without a fingerprint the text is "EMPTY", which is no JSON: the member holds null.
  json_object* parameters = text ? json_tokener_parse(text) : nullptr;
  // The host hands over ownership of its text: it must come from malloc or a relative, because
  // free releases it here.
  std::free(text);
  // The document takes over the parsed object, so there is no json_object_put here. A null pointer
  // is stored as JSON null, which keeps the member present.
  json_object_object_add(doc, "device_parameters", parameters);
}

void add_request_members(json_object* doc, const std::string& user_id) {
  char now[64] = {0};
  getCurrentTime(now, sizeof(now));
  // json-c copies the text and replaces a member of the same name, so neither the user id nor the
  // local time buffer has to outlive this call.
  json_object_object_add(doc, "user_id", json_object_new_string(user_id.c_str()));
  json_object_object_add(doc, "timestamp", json_object_new_string(now));
  json_object_object_add(doc, "version", json_object_new_string(coreGetSdkVersion()));
}

int queue_body_request(core_ctx_t* ctx, json_object* doc, uint16_t api, int32_t extra_value, int* out_operation) {
  // The marks not set here keep their defaults of 0, so such a request neither answers a
  // "verifyauth" challenge nor completes a credential update.
  body_request_marks_t marks;
  marks.extra_value = extra_value;
  return queue_marked_body_request(ctx, doc, api, marks, out_operation);
}

int queue_marked_body_request(core_ctx_t* ctx, json_object* doc, uint16_t api, const body_request_marks_t& marks,
                              int* out_operation) {
  // The body is copied further down and the document is not released, so the caller still owns it,
  // on success as on failure.
  return queue_marked_body_text(ctx, chlng::spaced_text(doc), api, marks, out_operation);
}

int queue_marked_body_text(core_ctx_t* ctx, const char* text, uint16_t api, const body_request_marks_t& marks,
                           int* out_operation) {
  int operation_slot = 0;
  // Bound to the caller's variable or to a local stand-by, so the code below can set the operation
  // without testing for null.
  int& operation = out_operation ? *out_operation : operation_slot;
  operation = 0;
  auto* record = static_cast<core_body_request_t*>(std::calloc(1, sizeof(core_body_request_t)));
  if (!record) return CORE_FLOW_ERR_NO_MEMORY;
  // A null text and a failed copy end alike in CORE_FLOW_ERR_NO_TEXT with operation 0; only the
  // record's own allocation gives CORE_FLOW_ERR_NO_MEMORY.
  record->body = text ? core_strdup(text) : nullptr;
  if (!record->body) {
    std::free(record);
    return CORE_FLOW_ERR_NO_TEXT;
  }
  record->body_len = static_cast<int32_t>(std::strlen(record->body));
  record->api_id = api;
  record->extra_value = marks.extra_value;
  record->is_va_request = marks.is_va_request;
  record->set_credential = marks.set_credential;
  // Once queued, the record belongs to the loop thread and may already be in use or gone; only a
  // refused record is still this function's to free.
  const int rc = queue_req_onto_vunt_channel(&api_queued_request_handler_handle, ctx, record);
  if (rc != 0) {
    core_free_secret(&record->body);
    std::free(record);
    operation = CORE_FLOW_OP_QUEUE;
  }
  return rc;
}

// The pointers hold only while this object stays in place with `names` unchanged: moving or
// editing it may leave them dangling. Two names give a list of three entries, the last being NULL.
std::vector<const char*> digest_spec_t::name_list() const {
  std::vector<const char*> list;
  for (const std::string& n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  return list;
}

std::vector<digest_spec_t> copy_digest_specs(const core_ctx_t* ctx) {
  std::vector<digest_spec_t> specs;
  // Without specifications the result is empty. An absent index or salt becomes an empty text, so
  // callers cannot tell the two apart.
  for (core_chlng_cipher_spec_t** s = ctx->chlng_cipher_specs; s && *s; ++s) {
    digest_spec_t spec;
    spec.chlng_idx = (*s)->chlng_idx ? (*s)->chlng_idx : "";
    spec.salt = (*s)->cipher_salt ? (*s)->cipher_salt : "";
    for (char** n = (*s)->cipher_spec; n && *n; ++n) spec.names.emplace_back(*n);
    specs.push_back(std::move(spec));
  }
  return specs;
}

bool current_challenge(core_ctx_t* ctx, std::string* name, int* type) {
  core_ctx_lock_t guard(ctx);
  const int index = ctx->engine->current_chlng_index;
  // With a count of 3 the indexes 0 to 2 pass; -1 and 3 mean that there is no current challenge.
  if (!ctx->engine->current_chlng_batch || index < 0 || index >= ctx->engine->current_chlng_count) return false;
  const core_challenge_t* c = ctx->engine->current_chlng_batch[index];
  if (!c) return false;
  // A challenge without a name still returns true, with an empty name. The type comes from the
  // engine's record, not from the challenge itself.
  if (name) *name = c->chlng_name ? c->chlng_name : "";
  if (type) *type = ctx->engine->current_chlng_type;
  return true;
}

bool token_of_protected(const std::string& protected_token, std::string* out) {
  if (protected_token.empty()) return false;
  char* clear = nullptr;
  if (intern_decrypt_secret_data(protected_token.c_str(), &clear, nullptr) != 0 || !clear) {
    core_free_secret(&clear);
    return false;
  }
  // The clear token is released right after the digest, whatever its outcome.
  const bool ok = core_extra_verification_digest(clear, out);
  core_free_secret(&clear);
  return ok;
}

int queue_update_step(core_ctx_t* ctx, int error, const char* name, int kind) {
  auto* task = static_cast<core_flow_task_t*>(std::calloc(1, sizeof(core_flow_task_t)));
  if (!task) return CORE_FLOW_ERR_NO_MEMORY;
  task->error = error;
  task->cred_kind = kind;
  // No name is a valid case and leaves cred_name null from calloc; only a failed copy counts as an
  // error.
  if (name && !(task->cred_name = core_strdup(name))) {
    core_free_flow_task(&task);
    return CORE_FLOW_ERR_NO_MEMORY;
  }
  // A queued task is freed by intern_handle_udpate_chlng; a refused one is freed here.
  const int rc = queue_req_onto_vunt_channel(&intern_handle_udpate_chlng, ctx, task);
  if (rc != 0) core_free_flow_task(&task);
  return rc;
}

int seal_with_session_key(core_ctx_t* ctx, bool user_session, const char* text, char** out, int* out_operation) {
  int operation_slot = 0;
  int& operation = out_operation ? *out_operation : operation_slot;
  operation = 0;
  if (!ctx || !text || !out) return CORE_FLOW_ERR_ARGS;
  *out = nullptr;
  std::string protected_key;
  {
    core_ctx_lock_t guard(ctx);
    const char* key = user_session ? ctx->user_session_key : ctx->app_session_key;
    // Copied so that the decryption runs without the lock, and a session ending meanwhile cannot
    // pull the text away.
    if (key) protected_key = key;
  }
  // A missing key returns with operation 0, which sets it apart from a key that does not open
  // (operation 92).
  if (protected_key.empty()) return CORE_FLOW_ERR_ARGS;
  char* key = nullptr;
  int32_t key_len = 0;
  int rc = intern_decrypt_secret_data(protected_key.c_str(), &key, &key_len);
  if (rc != 0) {
    core_free_secret(&key);
    operation = kSealOpKey;
    return rc;
  }
  const std::string iv = core_iv_string();
  unsigned char* sealed = nullptr;
  int32_t sealed_len = 0;
  uint16_t cipher_operation = kSealOpEncrypt;
  // The key goes in with the length the decryption reported, since strlen would stop at a zero
  // byte within it.
  rc = core_encrypt_digest(kSealCipher, reinterpret_cast<const unsigned char*>(key), key_len,
                           reinterpret_cast<const unsigned char*>(iv.data()), static_cast<int32_t>(iv.size()),
                           reinterpret_cast<const unsigned char*>(text), static_cast<int32_t>(std::strlen(text)),
                           &cipher_operation, &sealed, &sealed_len, 0, 1);
  // Released before the result is looked at, so the clear key is gone on both paths.
  core_free_secret(&key);
  if (rc != 0) {
    std::free(sealed);
    operation = kSealOpEncrypt;
    return rc;
  }
  *out = reinterpret_cast<char*>(sealed);
  return 0;
}

}  // namespace flows

int core_queue_built_request(core_ctx_t* ctx, const core_built_request_t& request, uint16_t api,
                             int* out_operation) {
  // The body is copied on the way, so the built request stays with the caller.
  return flows::queue_marked_body_text(ctx, request.body.value.c_str(), api, request.marks, out_operation);
}

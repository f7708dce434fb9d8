// The challenge submission: the held gateway reply echoed back with the answers (salted digests,
// substitutes for answers kept in secure storage), the user data closed under a new secret, the
// extra-verification token and the request's own members; queued as API 34. Also the
// forgot-password request (API 42) and the invalid-user-state report.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_submit.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/credential_setters.h"
#include "core/context/mtls_key_ahead.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/flow_internal.h"
#include "core/challenge/request_builders.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/credential_record.h"
#include "core/context/lifecycle_internal.h"
#include "base/crypto/protected_text.h"
#include "core/context/request_path.h"
#include "core/context/status_report.h"
#include "base/crypto/crypto_settings.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"

namespace {

constexpr const char* kStoredMarker = "DATA_STORED_ON_SECURE_STORAGE";
constexpr const char* kWrongPasswordMarker = "PASSWORD_VALIDATION_FAILED";
enum { kSimBindingEnabledBit = 0x2 };

int word(int api, int operation, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

void wipe(std::string* text) {
  if (!text->empty()) OPENSSL_cleanse(&(*text)[0], text->size());
  text->clear();
}

// The base64 form of the core's IV string: the salt of the extra-verification token.
std::string iv_salt_b64() {
  const std::string iv = core_iv_string();
  size_t len = 0;
  char* b64 = base64_encode(&len, reinterpret_cast<const unsigned char*>(iv.data()), iv.size());
  std::string out = b64 ? b64 : "";
  std::free(b64);
  return out;
}

const char* name_of(json_object* element) { return chlng::text_of(element, "chlng_name"); }

bool named(json_object* element, const char* name) {
  const char* n = name_of(element);
  return n && strcasecmp(n, name) == 0;
}

// The first response of an element when it is a non-empty text.
const char* first_response(json_object* element) {
  json_object* pairs = chlng::member(element, "chlng_resp");
  if (!pairs || !json_object_is_type(pairs, json_type_array) || json_object_array_length(pairs) == 0) return nullptr;
  json_object* pair = json_object_array_get_idx(pairs, 0);
  json_object* response = chlng::member(pair, "response");
  if (!response || !json_object_is_type(response, json_type_string) || json_object_get_string_len(response) == 0) {
    return nullptr;
  }
  return json_object_get_string(response);
}

json_object* first_named(json_object* array, const char* name) {
  for (size_t i = 0; i < json_object_array_length(array); ++i) {
    json_object* element = json_object_array_get_idx(array, i);
    if (named(element, name)) return element;
  }
  return nullptr;
}

// The first element of a key-index list whose answer is there: (element, its index).
json_object* element_for_indexes(json_object* array, const std::vector<int>& indexes, int* found_index) {
  for (int index : indexes) {
    if (index <= 0) continue;  // -1 (the application session's key) and 0 name no element
    for (size_t i = 0; i < json_object_array_length(array); ++i) {
      json_object* element = json_object_array_get_idx(array, i);
      if (chlng::member(element, "chlng_idx") && chlng::int_of(element, "chlng_idx") == index &&
          first_response(element)) {
        *found_index = index;
        return element;
      }
    }
  }
  return nullptr;
}

bool in_list(const std::vector<int>& list, int value) {
  for (int v : list) {
    if (v == value) return true;
  }
  return false;
}

// What the submission reads of the context, copied under its lock.
struct view_t {
  int state = 0;
  int auth_type = 0;
  int authenticated_with = 0;
  int workflow_state = 0;
  int policy_active = 0;
  int is_update = 0;
  int is_ad_user = 0;
  int secure_storage_available = 0;
  uint8_t sb_flags = 0;
  std::vector<int> decryption, encryption;
  std::vector<flows::digest_spec_t> specs;
};

// Keeps the protected form of an answer: as it stands for an engine "pass" answer, else protected.
int protect_answer(const char* answer, bool already_protected, char** out) {
  if (already_protected) {
    *out = core_strdup(answer);
    return *out ? 0 : CORE_SUB_ERR_NO_MEMORY;
  }
  return intern_encrypt_secret_data(answer, out);
}

void replace_secret(core_ctx_t* ctx, char* core_ctx_t::*field, char* value) {
  core_ctx_lock_t guard(ctx);
  core_free_secret(&(ctx->*field));
  ctx->*field = value;
}

void replace_secret(core_ctx_t* ctx, char* core_engine_state_t::*field, char* value) {
  core_ctx_lock_t guard(ctx);
  core_free_secret(&(ctx->engine->*field));
  ctx->engine->*field = value;
}

void set_response(json_object* pair, const char* text) {
  json_object_object_add(pair, "response", json_object_new_string(text));
}

void clear_for_new_login(core_ctx_t* ctx) {
  core_challenge_response_t* old_login = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    ctx->engine->discard_verifyauth = 0;
    ctx->engine->login_ids_pending = 0;
    old_login = ctx->engine->login_response;
    ctx->engine->login_response = nullptr;
    ctx->authenticated_with_type = 0;
    std::free(ctx->user_id);
    ctx->user_id = nullptr;
    std::free(ctx->primary_user_id);
    ctx->primary_user_id = nullptr;
    core_free_text_list(&ctx->engine->login_ids);
    core_free_secret(&ctx->engine->pending_credential);
    // A password update the last session left unfinished (refused by the gateway, or ended for a
    // wrong current password) must not hand its new password to this login as the one the user
    // logged in with.
    core_free_secret(&ctx->engine->new_password_enc);
    core_free_secret(&ctx->engine->current_password_enc);
    core_free_secret(&ctx->engine->activation_code);
    std::free(ctx->engine->primary_group_name);
    ctx->engine->primary_group_name = nullptr;
    core_free_text_list(&ctx->engine->secondary_group_names);
    core_free_secret(&ctx->user_token);
    core_free_secret(&ctx->engine->user_secret_entropy);
    std::free(ctx->workflow_name);
    ctx->workflow_name = nullptr;
  }
  core_free_challenge_response_obj(&old_login);
}

// Queues the request body for the loop thread: 0 or the error word.
int queue_request(core_ctx_t* ctx, int api, json_object* doc, const flows::body_request_marks_t& marks) {
  int operation = 0;
  const int rc = flows::queue_marked_body_request(ctx, doc, static_cast<uint16_t>(api), marks, &operation);
  return word(api, operation, rc);
}

// One submission on its way: the held reply R it rewrites, the answered batch, what it read of
// the context and what the steps found out for the later ones.
struct submission_t {
  core_ctx_t* ctx = nullptr;
  int api = CORE_API_CHECK_CHALLENGE;
  int engine_flag = 0;
  std::string user;
  json_object* R = nullptr;
  json_object* batch = nullptr;
  view_t v;
  int secure_storage = 0;
  int noted = 0;  // the first error word noted on the way
  std::string substitute = kStoredMarker;
  int is_va = 0;
  bool checkuser_seen = false;
  bool extra_verification = false;
  bool has_token = false;
  std::string token;
  bool decrypted = false;
  bool built_user_data = false;
  // The answer that opens or closes the user data, as it stands in the batch (protected for an
  // engine password answer), and the clear texts of the protected answers.
  std::string key_answer;
  bool key_answer_protected = false;
  chlng::clear_answers_t clear;

  submission_t() = default;
  submission_t(const submission_t&) = delete;
  submission_t& operator=(const submission_t&) = delete;
  ~submission_t() {
    wipe(&token);
    wipe(&key_answer);
  }
  void note(int w) {
    if (noted == 0) noted = w;
  }
};

void note_secure_storage_of_reply(submission_t& s) {
  core_ctx_lock_t guard(s.ctx);
  s.ctx->is_secure_storage = chlng::bool_of(s.R, "is_secure_storage") ? 1 : 0;
  s.v.auth_type = s.ctx->chlng_auth_type;
}

// A new login: the user's secret entropy gives the extra-verification token and is kept
// protected for later requests.
void take_extra_verification_token(submission_t& s) {
  s.extra_verification = true;
  chlng::secret_text_t entropy;
  const int rc = interGetSecretEntropyForUser(s.ctx, s.user.c_str(), &entropy.p);
  if (rc != 0) {
    core_log(CORE_LOG_VERBOSE, "Failed to fetch Token - %d", rc);
    return;
  }
  if (!entropy.p) return;
  s.has_token = core_extra_verification_digest(entropy.p, &s.token);
  char* kept = nullptr;
  const int prc = intern_encrypt_secret_data(entropy.p, &kept);
  if (prc != 0) {
    core_log(CORE_LOG_VERBOSE, "Token encryption failed - %d", prc);
    return;
  }
  char* entropy_copy = core_strdup(kept);
  replace_secret(s.ctx, &core_ctx_t::user_token, kept);
  replace_secret(s.ctx, &core_engine_state_t::user_secret_entropy, entropy_copy);
}

// The password answer is kept protected; a new password the engine set aside takes its place.
void keep_password_answer(submission_t& s, json_object* element) {
  const char* answer = first_response(element);
  if (!answer) return;
  char* kept = nullptr;
  char* pending_new = nullptr;
  if (s.engine_flag) {
    core_ctx_lock_t guard(s.ctx);
    pending_new = s.ctx->engine->new_password_enc;
    s.ctx->engine->new_password_enc = nullptr;
  }
  int rc = 0;
  if (pending_new) {
    kept = pending_new;
  } else {
    rc = protect_answer(answer, s.engine_flag != 0, &kept);
  }
  if (rc == 0) replace_secret(s.ctx, &core_ctx_t::encrypted_pass_response, kept);
}

// The first of "verifyauth", "checkuser" or "pass" in the batch says what kind of submission
// this is.
void classify_submission(submission_t& s) {
  for (size_t i = 0; i < json_object_array_length(s.batch); ++i) {
    json_object* element = json_object_array_get_idx(s.batch, i);
    if (named(element, "verifyauth")) {
      s.is_va = 1;
      return;
    }
    if (named(element, "checkuser")) {
      clear_for_new_login(s.ctx);
      core_mtls_key_ahead_start(s.ctx);
      s.checkuser_seen = true;
      if (s.v.auth_type != CORE_CHLNG_AUTH_NONE) take_extra_verification_token(s);
      return;
    }
    if (named(element, "pass")) {
      keep_password_answer(s, element);
      return;
    }
  }
}

void snapshot_context(submission_t& s) {
  core_ctx_t* ctx = s.ctx;
  view_t& v = s.v;
  core_ctx_lock_t guard(ctx);
  v.authenticated_with = ctx->authenticated_with_type;
  v.workflow_state = ctx->engine->workflow_state;
  v.policy_active = ctx->engine->server_password_policy_active;
  v.is_update = ctx->is_update_challenge;
  v.is_ad_user = ctx->is_ad_user;
  v.secure_storage_available = ctx->secure_storage_available;
  v.sb_flags = ctx->engine->sb_flags;
  for (int i = 0; i < ctx->user_data_decryption_key_count; ++i) v.decryption.push_back(ctx->user_data_decryption_key_index[i]);
  for (int i = 0; i < ctx->user_data_encryption_key_count; ++i) v.encryption.push_back(ctx->user_data_encryption_key_index[i]);
  v.specs = flows::copy_digest_specs(ctx);
  s.secure_storage = ctx->is_secure_storage;
}

// The answer of the first element a key-index list names becomes the pending credential, kept
// protected. The element (NULL when none answers); *kept false after a noted failure.
json_object* keep_key_answer(submission_t& s, const std::vector<int>& indexes, int* index, bool* kept) {
  *kept = false;
  json_object* element = element_for_indexes(s.batch, indexes, index);
  if (!element) return nullptr;
  wipe(&s.key_answer);
  s.key_answer = first_response(element);
  s.key_answer_protected = s.engine_flag && named(element, "pass");
  char* text = nullptr;
  const int prc = protect_answer(s.key_answer.c_str(), s.key_answer_protected, &text);
  if (prc != 0) {
    s.note(word(s.api, CORE_SUB_OP_PROTECT, prc));
  } else {
    replace_secret(s.ctx, &core_engine_state_t::pending_credential, text);
    *kept = true;
  }
  return element;
}

// The user data this device should hold in secure storage is missing: the host hears of it on
// the loop thread.
void report_invalid_user_state(submission_t& s) {
  auto* record = static_cast<core_status_t_*>(std::calloc(1, sizeof(core_status_t_)));
  if (!record) {
    s.note(word(s.api, 0, CORE_SUB_ERR_NO_MEMORY));
    return;
  }
  record->error = static_cast<unsigned>(word(s.api, CORE_SUB_OP_STORED_DATA, CORE_SUB_ERR_INVALID_USER_STATE));
  record->status_type = 6;
  {
    core_ctx_lock_t guard(s.ctx);
    record->host_status_cb = s.ctx->host_status_cb;
  }
  if (queue_req_onto_vunt_channel(&handle_mr_user_invalid_state, s.ctx, record) != 0) std::free(record);
}

// The key answer in clear: as it stands, or opened when the engine keeps it protected. 0 or the
// error of opening it.
int clear_key_answer(submission_t& s, const char** text, int32_t* len) {
  if (!s.key_answer_protected) {
    *text = s.key_answer.c_str();
    *len = static_cast<int32_t>(s.key_answer.size());
    return 0;
  }
  const core_secret_string_t* clear = nullptr;
  const int rc = s.clear.open(s.key_answer.c_str(), &clear);
  if (rc != 0) return rc;
  *text = clear->value.c_str();
  *len = static_cast<int32_t>(clear->value.size());
  return 0;
}

// Opens the stored user data with the pending credential. A wrong secret is left for the gateway
// to judge (the answer travels as the wrong-password marker).
void decrypt_stored_user_data(submission_t& s, json_object* element, int index, char** stored) {
  core_ctx_t* ctx = s.ctx;
  {
    core_ctx_lock_t guard(ctx);
    core_free_secret(&ctx->user_data);
    ctx->user_data = *stored;
    *stored = nullptr;
  }
  // The pending credential was kept from this answer: it is opened from the answer itself.
  const char* secret = nullptr;
  int32_t secret_len = 0;
  int drc = clear_key_answer(s, &secret, &secret_len);
  if (drc == 0) drc = core_open_user_data(ctx, secret, secret_len);
  core_ctx_lock_t guard(ctx);
  if (drc == 0) {
    s.decrypted = true;
    if (ctx->is_r_upgrade_required == 1) {
      ctx->engine->upgrade_chlng_idx = static_cast<uint32_t>(index);
      core_replace_text(&ctx->engine->upgrade_challenge, name_of(element));
    } else {
      core_free_secret(&ctx->engine->pending_credential);
      core_free_secret(&ctx->user_data);
    }
    return;
  }
  if (drc == CORE_SUB_ERR_WRONG_SECRET) {
    s.substitute = kWrongPasswordMarker;
  } else {
    s.note(word(s.api, CORE_SUB_OP_STORED_DATA, drc));
  }
  ctx->is_r_upgrade_required = 0;
  core_free_secret(&ctx->engine->pending_credential);
  core_free_secret(&ctx->user_data);
}

// The answer that opens the user data becomes the pending credential; with the data in secure
// storage it is opened here.
void open_user_data(submission_t& s) {
  if (s.v.decryption.empty()) return;
  int index = 0;
  bool kept = false;
  json_object* element = keep_key_answer(s, s.v.decryption, &index, &kept);
  if (!element) return;
  if (s.secure_storage != 1 || s.noted != 0) return;
  char* stored = nullptr;
  const int frc = core_get_user_zavrid(s.ctx, &stored, nullptr);
  if (frc != 0 || !stored) {
    core_log(CORE_LOG_DEBUG, "Error while fetching cr data: %d", frc);
    report_invalid_user_state(s);
    if (frc != 0) s.note(word(s.api, 0, frc));
  } else if (s.v.auth_type == CORE_CHLNG_AUTH_NONE) {
    decrypt_stored_user_data(s, element, index, &stored);
  }
  core_free_secret(&stored);
}

// The "user_data" member: the closed data (or the stored marker when secure storage took it)
// under the index of the answer that closed it.
void add_user_data_member(submission_t& s, json_object* element, int index, char* closed) {
  std::string data = closed;
  if (s.v.secure_storage_available == 1) {
    core_log(CORE_LOG_DEBUG, "Storing user crdata");
    if (core_store_user_zavrid(s.ctx, closed, nullptr) == 0) {
      core_ctx_lock_t guard(s.ctx);
      s.ctx->is_secure_storage = 1;
      s.secure_storage = 1;
      data = kStoredMarker;
    }
  }
  save_configured_auth_for_user(s.ctx);
  json_object_object_add(s.R, "user_data", lifecycle::user_data_list(name_of(element), index, data.c_str()));
  json_object_object_add(s.R, "is_secure_storage", json_object_new_boolean(s.secure_storage == 1));
  wipe(&data);
}

void clear_host_private_key(submission_t& s) {
  pfnClearPrivateKey_t clear_key = nullptr;
  void* host = nullptr;
  std::string app_id;
  {
    core_ctx_lock_t guard(s.ctx);
    clear_key = s.ctx->callbacks.pfnClearPrivateKey;
    host = s.ctx->app_context;
    if (s.ctx->app_id) app_id = s.ctx->app_id;
  }
  if (clear_key) clear_key(s.ctx, host, s.user.c_str(), app_id.c_str());
}

// The user data closed under the secret of the answer that names the new key.
void close_user_data(submission_t& s) {
  if (s.v.encryption.empty() || s.noted != 0) return;
  int index = 0;
  bool kept = false;
  json_object* element = keep_key_answer(s, s.v.encryption, &index, &kept);
  if (element && kept) {
    char* closed = nullptr;
    const char* secret = nullptr;
    int32_t secret_len = 0;
    // Users with an authentication type close their data under the device token instead.
    int erc = s.v.auth_type == CORE_CHLNG_AUTH_NONE ? clear_key_answer(s, &secret, &secret_len) : 0;
    if (erc == 0) erc = core_close_user_data(s.ctx, secret, secret_len, &closed);
    if (erc != 0) {
      s.note(word(s.api, CORE_SUB_OP_ENCRYPT_USER_DATA, erc));
    } else {
      add_user_data_member(s, element, index, closed);
      core_free_secret(&closed);
      s.built_user_data = true;
    }
    core_ctx_lock_t guard(s.ctx);
    core_free_secret(&s.ctx->user_data);
  }
  clear_host_private_key(s);
}

// One answer replaced by its salted digest (or by the stored-data marker where secure storage
// holds what it opens). Returns false after noting a failure.
bool digest_answer(submission_t& s, json_object* pair, int element_index, bool engine_pass,
                   const flows::digest_spec_t& spec, const std::vector<const char*>& names) {
  json_object* response = chlng::member(pair, "response");
  if (!response || !json_object_is_type(response, json_type_string) || json_object_get_string_len(response) == 0) {
    return true;
  }
  core_secret_string_t answer_text;
  answer_text.value = json_object_get_string(response);
  const std::string& answer = answer_text.value;
  if (s.secure_storage == 1 && s.v.auth_type == CORE_CHLNG_AUTH_NONE &&
      (in_list(s.v.encryption, element_index) || in_list(s.v.decryption, element_index))) {
    set_response(pair, s.substitute.c_str());
    return true;
  }
  const char* clear = answer.c_str();
  if (engine_pass) {
    const core_secret_string_t* opened = nullptr;
    const int urc = s.clear.open(answer.c_str(), &opened);
    if (urc != 0) {
      s.note(word(s.api, CORE_SUB_OP_UNPROTECT, urc));
      return false;
    }
    clear = opened->value.c_str();
  }
  bool take_as_credential = false;
  {
    core_ctx_lock_t guard(s.ctx);
    take_as_credential =
        (s.v.auth_type != CORE_CHLNG_AUTH_PASSWORDLESS && !s.ctx->engine->pending_credential) ||
        (s.v.auth_type == CORE_CHLNG_AUTH_PASSWORDLESS && s.ctx->authenticated_with_type == CORE_LDA_PASSWORD);
  }
  if (take_as_credential) {
    // Kept protected like every other secret of the context.
    char* kept = nullptr;
    if (protect_answer(answer.c_str(), engine_pass, &kept) == 0) {
      replace_secret(s.ctx, &core_engine_state_t::pending_credential, kept);
    }
  }
  char* digest = nullptr;
  int32_t digest_len = 0;
  const int drc = getPswdDigest(clear, names.data(), spec.salt.c_str(), &digest, &digest_len);
  if (drc != 0) {
    s.note(word(s.api, CORE_SUB_OP_DIGEST, drc));
    return false;
  }
  set_response(pair, digest);
  std::free(digest);
  return true;
}

// Every answer of the elements a cipher specification names travels as its salted digest.
void answer_by_digest(submission_t& s) {
  for (size_t k = 0; k < s.v.specs.size() && s.noted == 0; ++k) {
    const flows::digest_spec_t& spec = s.v.specs[k];
    const std::vector<const char*> names = spec.name_list();
    for (size_t i = 0; i < json_object_array_length(s.batch) && s.noted == 0; ++i) {
      json_object* element = json_object_array_get_idx(s.batch, i);
      json_object* idx = chlng::member(element, "chlng_idx");
      if (!idx || strcasecmp(json_object_get_string(idx), spec.chlng_idx.c_str()) != 0) continue;
      const int element_index = json_object_get_int(idx);
      json_object* pairs = chlng::member(element, "chlng_resp");
      if (!pairs || !json_object_is_type(pairs, json_type_array)) continue;
      const bool engine_pass = s.engine_flag && named(element, "pass");
      for (size_t j = 0; j < json_object_array_length(pairs); ++j) {
        if (!digest_answer(s, json_object_array_get_idx(pairs, j), element_index, engine_pass, spec, names)) break;
      }
    }
  }
}

// Passwords the directory or the server policy checks itself travel unwrapped.
void unwrap_checked_passwords(submission_t& s) {
  const view_t& v = s.v;
  if (!s.engine_flag || s.noted != 0 ||
      !(v.is_ad_user == 1 || (v.policy_active && v.is_update && v.authenticated_with == CORE_LDA_PASSWORD))) {
    return;
  }
  json_object* pass = first_named(s.batch, "pass");
  json_object* pairs = chlng::member(pass, "chlng_resp");
  for (size_t j = 0; pairs && json_object_is_type(pairs, json_type_array) && j < json_object_array_length(pairs);
       ++j) {
    json_object* pair = json_object_array_get_idx(pairs, j);
    json_object* response = chlng::member(pair, "response");
    if (!response || !json_object_is_type(response, json_type_string) || json_object_get_string_len(response) == 0) {
      continue;
    }
    const core_secret_string_t* clear = nullptr;
    const int urc = s.clear.open(json_object_get_string(response), &clear);
    if (urc != 0) {
      s.note(word(s.api, CORE_SUB_OP_UNPROTECT, urc));
      break;
    }
    set_response(pair, clear->value.c_str());
  }
}

// A forgotten-credentials flow asks for new user data and proves the device with the kept token.
void add_forgot_credentials_members(submission_t& s) {
  if (s.v.workflow_state != CORE_WORKFLOW_FORGOT_CREDENTIALS) return;
  json_object_object_add(s.R, "generate_forgot_pass_zavrid", json_object_new_boolean(1));
  if (s.v.auth_type == CORE_CHLNG_AUTH_NONE) return;
  std::string kept_token;
  {
    core_ctx_lock_t guard(s.ctx);
    if (s.ctx->user_token) kept_token = s.ctx->user_token;
  }
  std::string fp_token;
  bool has_fp = false;
  if (kept_token.empty()) {
    core_log(CORE_LOG_VERBOSE, "Failed to fetchFP Token - %d", CORE_SUB_ERR_NO_SECRET);
  } else {
    has_fp = core_extra_verification_digest(kept_token.c_str(), &fp_token);
  }
  if (!has_fp) core_log(CORE_LOG_REQRESP, "Extra FPverification NOT found or invalid");
  json_object_object_add(s.R, "token", json_object_new_string(has_fp ? fp_token.c_str() : "NO_TOKEN"));
}

// How the password was given (typed or through the device's own authenticator).
void add_password_origin(submission_t& s) {
  if (s.v.auth_type == CORE_CHLNG_AUTH_NONE) return;
  json_object* pass = first_named(s.batch, "pass");
  if (!pass) return;
  int authenticated_with = 0;
  {
    core_ctx_lock_t guard(s.ctx);
    authenticated_with = s.ctx->authenticated_with_type;
  }
  if (s.v.auth_type == CORE_CHLNG_AUTH_PASSWORDLESS) {
    const char* how = "USER_PSWD";
    if (authenticated_with != CORE_LDA_PASSWORD) {
      core_ctx_lock_t guard(s.ctx);
      core_free_secret(&s.ctx->engine->pending_credential);
      if (authenticated_with == CORE_LDA_DEVICE) how = "DEVICE_LDA";
    }
    json_object_object_add(pass, "authenticated_with", json_object_new_string(how));
    if (s.v.workflow_state == CORE_WORKFLOW_NEW_DEVICE || s.v.workflow_state == CORE_WORKFLOW_FORGOT_CREDENTIALS) {
      if (authenticated_with == CORE_LDA_DEVICE) {
        json_object_object_add(s.R, "is_update_challenge", json_object_new_string("true"));
      }
      save_configured_auth_for_user(s.ctx);
    }
  }
  if (s.v.policy_active && s.v.workflow_state != CORE_WORKFLOW_BOUND && authenticated_with == CORE_LDA_PASSWORD) {
    json_object_object_add(pass, "is_encrypted_password", json_object_new_string("true"));
  }
}

// The key-index lists that served this submission are spent.
void drop_used_key_lists(submission_t& s) {
  core_ctx_lock_t guard(s.ctx);
  if (s.built_user_data) {
    std::free(s.ctx->user_data_encryption_key_index);
    s.ctx->user_data_encryption_key_index = nullptr;
    s.ctx->user_data_encryption_key_count = 0;
  }
  if (s.decrypted) {
    std::free(s.ctx->user_data_decryption_key_index);
    s.ctx->user_data_decryption_key_index = nullptr;
    s.ctx->user_data_decryption_key_count = 0;
  }
}

// The request's own members: the batch, device parameters, user, time, version and the tokens.
void add_request_members(submission_t& s) {
  json_object_object_add(s.R, "chlng", json_object_get(s.batch));
  std::string sb_token;
  bool has_sb_token = false;
  int discard = 0;
  {
    core_ctx_lock_t guard(s.ctx);
    has_sb_token = core_copy_text(s.ctx->engine->sim_binding_token, &sb_token);
    discard = s.ctx->engine->discard_verifyauth;
  }
  flows::add_device_parameters(s.ctx, s.R);
  flows::add_request_members(s.R, s.user);
  if (s.extra_verification) {
    core_log(CORE_LOG_REQRESP, "Performing extra verification");
    if (!s.has_token) core_log(CORE_LOG_REQRESP, "Extra verification NOT found or invalid");
    json_object_object_add(s.R, "token", json_object_new_string(s.has_token ? s.token.c_str() : "NO_TOKEN"));
  } else {
    core_log(CORE_LOG_REQRESP, "Extra verification not required");
  }
  if (s.checkuser_seen && (s.v.sb_flags & kSimBindingEnabledBit)) {
    if (!has_sb_token) core_log(CORE_LOG_REQRESP, "SB token NOT found or invalid");
    json_object_object_add(s.R, "sb_token", json_object_new_string(has_sb_token ? sb_token.c_str() : "NO_TOKEN"));
  }
  if (discard == 1) json_object_object_add(s.R, "discard_verifyauth", json_object_new_boolean(1));
  wipe(&s.token);
}

}  // namespace

bool core_extra_verification_digest(const char* token, std::string* out) {
  if (!token || !out) return false;
  const char* const names[] = {"SHA-256", nullptr};
  char* digest = nullptr;
  int32_t len = 0;
  const std::string salt = iv_salt_b64();
  if (getPswdDigest(token, names, salt.c_str(), &digest, &len) != 0 || !digest) return false;
  out->assign(digest, static_cast<size_t>(len));
  std::free(digest);
  return true;
}

int coreCheckChallenge(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json) {
  core_log(CORE_LOG_REQRESP, "coreCheckChallenge api(%d) invoked with following parameters - core context - %p",
           CORE_API_CHECK_CHALLENGE, static_cast<void*>(ctx));
  return coreCheckChallengeEx(ctx, user_id, user_id_len, chlng_json, 0);
}

namespace {

// The request's body and marks, once every step has run.
void finish_request(submission_t& s, core_built_request_t* out) {
  add_request_members(s);
  out->body.value = chlng::spaced_text(s.R);
  out->marks.is_va_request = s.is_va;
  out->marks.set_credential = s.v.is_update == 1 ? 1 : 0;
}

}  // namespace

int core_build_check_request(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json,
                             json_object* answered, int engine_flag, core_built_request_t* out) {
  const int api = CORE_API_CHECK_CHALLENGE;
  if (!ctx) return word(api, 0, CORE_SUB_ERR_NO_CONTEXT);
  int state = 0;
  std::string response_json;
  {
    // The held reply serves one submission only, whatever happens from here: it is taken out at
    // once, so the reply to this submission (which may arrive before this call returns) is never
    // the one wiped.
    core_ctx_lock_t guard(ctx);
    state = ctx->core_state;
    if (ctx->response_json) response_json = ctx->response_json;
    core_free_secret(&ctx->response_json);
  }
  struct wipe_at_end_t {
    std::string* text;
    ~wipe_at_end_t() { wipe(text); }
  } wipe_at_end{&response_json};

  if (state != CORE_CTX_STATE_PRIMARY && state != CORE_CTX_STATE_SECONDARY) {
    return word(api, 0, state == CORE_CTX_STATE_TIMEDOUT ? CORE_SUB_ERR_TIMED_OUT : CORE_SUB_ERR_STATE);
  }
  const bool has_batch = answered ? true : chlng_json && *chlng_json;
  if (!user_id || !*user_id || user_id_len <= 0 || !has_batch || !out) {
    return word(api, 0, CORE_SUB_ERR_ARGS);
  }
  if (response_json.empty()) return word(api, 0, CORE_SUB_ERR_NO_RESPONSE_JSON);
  submission_t s;
  s.ctx = ctx;
  s.engine_flag = engine_flag;
  s.v.state = state;
  s.user.assign(user_id, strnlen(user_id, static_cast<size_t>(user_id_len)));
  core_log(CORE_LOG_DEBUG, "Request received for %d", api);

  lifecycle::json_holder_t R, S;
  R.obj = json_tokener_parse(response_json.c_str());
  S.obj = answered ? json_object_get(answered) : json_tokener_parse(chlng_json);
  if (!S.obj || !R.obj || !json_object_is_type(R.obj, json_type_object)) {
    return word(api, CORE_SUB_OP_PARSE, CORE_SUB_ERR_NOT_JSON);
  }
  s.R = R.obj;
  s.batch = chlng::member(S.obj, "chlng");
  if (!s.batch || !json_object_is_type(s.batch, json_type_array)) return word(api, 0, CORE_SUB_ERR_NO_CHLNG);

  note_secure_storage_of_reply(s);
  classify_submission(s);
  snapshot_context(s);
  open_user_data(s);
  close_user_data(s);
  if (s.noted == 0) answer_by_digest(s);
  unwrap_checked_passwords(s);
  add_forgot_credentials_members(s);
  add_password_origin(s);
  drop_used_key_lists(s);
  if (s.noted != 0) return s.noted;
  finish_request(s, out);
  return 0;
}

namespace {

int check_challenge(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json,
                    json_object* answered, int engine_flag) {
  core_built_request_t request;
  const int rc = core_build_check_request(ctx, user_id, user_id_len, chlng_json, answered, engine_flag, &request);
  if (rc != 0) return rc;
  int operation = 0;
  const int qrc = core_queue_built_request(ctx, request, CORE_API_CHECK_CHALLENGE, &operation);
  return word(CORE_API_CHECK_CHALLENGE, operation, qrc);
}

}  // namespace

int coreCheckChallengeEx(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json,
                         int engine_flag) {
  return check_challenge(ctx, user_id, user_id_len, chlng_json, nullptr, engine_flag);
}

int core_check_answered_document(core_ctx_t* ctx, const char* user_id, int user_id_len, json_object* answered,
                                 int engine_flag) {
  return check_challenge(ctx, user_id, user_id_len, answered ? nullptr : "", answered, engine_flag);
}

int coreForgotPassword(core_ctx_t* ctx, const char* user_id, int user_id_len) {
  const int api = CORE_API_FORGOT_PASSWORD;
  core_log(CORE_LOG_REQRESP, "coreForgotPassword api(%d) invoked with following parameters - core context - %p", api,
           static_cast<void*>(ctx));
  if (!ctx) return word(api, 0, CORE_SUB_ERR_NO_CONTEXT);
  std::string response_json;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY) {
      return word(api, 0, ctx->core_state == CORE_CTX_STATE_TIMEDOUT ? CORE_SUB_ERR_TIMED_OUT : CORE_SUB_ERR_STATE);
    }
    if (ctx->response_json) response_json = ctx->response_json;
  }
  if (!user_id || !*user_id || user_id_len <= 0) return word(api, 0, CORE_SUB_ERR_ARGS);
  if (response_json.empty()) return word(api, 0, CORE_SUB_ERR_NO_RESPONSE_JSON);
  lifecycle::json_holder_t R;
  R.obj = json_tokener_parse(response_json.c_str());
  wipe(&response_json);
  if (!R.obj || !json_object_is_type(R.obj, json_type_object)) {
    return word(api, CORE_SUB_OP_PARSE, CORE_SUB_ERR_NOT_JSON);
  }
  char now[64] = {0};
  getCurrentTime(now, sizeof(now));
  const std::string user(user_id, strnlen(user_id, static_cast<size_t>(user_id_len)));
  json_object_object_add(R.obj, "user_id", json_object_new_string(user.c_str()));
  json_object_object_add(R.obj, "forgot_creds", json_object_new_boolean(1));
  json_object_object_add(R.obj, "timestamp", json_object_new_string(now));
  json_object_object_add(R.obj, "version", json_object_new_string(coreGetSdkVersion()));
  return queue_request(ctx, api, R.obj, flows::body_request_marks_t());
}

int handle_mr_user_invalid_state(core_ctx_t* ctx, void* arg) {
  auto* record = static_cast<core_status_t_*>(arg);
  if (!record) return 0;
  if (ctx) {
    core_status_target_t target;
    int state = 0;
    {
      core_ctx_lock_t guard(ctx);
      state = ctx->core_state;
    }
    if (state == CORE_CTX_STATE_PRIMARY || state == CORE_CTX_STATE_SECONDARY) {
      target = core_status_target(ctx, true);
      core_status_deliver(target, static_cast<int>(record->error), 6, nullptr);
    }
  }
  std::free(record);
  return 0;
}

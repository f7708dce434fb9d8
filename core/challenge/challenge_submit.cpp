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
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_records.h"
#include "core/context/core_context.h"
#include "core/context/credential_record.h"
#include "core/context/lifecycle_internal.h"
#include "core/crypto/protected_text.h"
#include "core/context/request_path.h"
#include "core/context/status_report.h"
#include "core/crypto/crypto_settings.h"
#include "core/errors/core_error.h"
#include "core/pellar/core_log.h"
#include "core/pellar/pellar.h"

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
  std::vector<core_chlng_cipher_spec_t> specs;  // shallow: texts copied into the strings below
  std::vector<std::string> spec_idx, spec_salt;
  std::vector<std::vector<std::string>> spec_names;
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

void set_response(json_object* pair, const char* text) {
  json_object_object_add(pair, "response", json_object_new_string(text));
}

void clear_for_new_login(core_ctx_t* ctx) {
  core_challenge_response_t* old_login = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    ctx->discard_verifyauth = 0;
    ctx->login_ids_pending = 0;
    old_login = ctx->login_response;
    ctx->login_response = nullptr;
    ctx->authenticated_with_type = 0;
    std::free(ctx->user_id);
    ctx->user_id = nullptr;
    std::free(ctx->primary_user_id);
    ctx->primary_user_id = nullptr;
    core_free_text_list(&ctx->login_ids);
    core_free_secret(&ctx->pending_credential);
    core_free_secret(&ctx->activation_code);
    std::free(ctx->primary_group_name);
    ctx->primary_group_name = nullptr;
    core_free_text_list(&ctx->secondary_group_names);
    core_free_secret(&ctx->user_token);
    core_free_secret(&ctx->user_secret_entropy);
    std::free(ctx->workflow_name);
    ctx->workflow_name = nullptr;
  }
  core_free_challenge_response_obj(&old_login);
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

int coreCheckChallengeEx(core_ctx_t* ctx, const char* user_id, int user_id_len, const char* chlng_json,
                         int engine_flag) {
  const int api = CORE_API_CHECK_CHALLENGE;
  if (!ctx) return word(api, 0, CORE_SUB_ERR_NO_CONTEXT);
  view_t v;
  std::string response_json;
  {
    // The held reply serves one submission only, whatever happens from here: it is taken out at
    // once, so the reply to this submission (which may arrive before this call returns) is never
    // the one wiped.
    core_ctx_lock_t guard(ctx);
    v.state = ctx->core_state;
    if (ctx->response_json) response_json = ctx->response_json;
    core_free_secret(&ctx->response_json);
  }
  struct wipe_at_end_t {
    std::string* text;
    ~wipe_at_end_t() { wipe(text); }
  } wipe_at_end{&response_json};

  if (v.state != CORE_CTX_STATE_PRIMARY && v.state != CORE_CTX_STATE_SECONDARY) {
    return word(api, 0, v.state == CORE_CTX_STATE_TIMEDOUT ? CORE_SUB_ERR_TIMED_OUT : CORE_SUB_ERR_STATE);
  }
  if (!user_id || !*user_id || user_id_len <= 0 || !chlng_json || !*chlng_json) {
    return word(api, 0, CORE_SUB_ERR_ARGS);
  }
  if (response_json.empty()) return word(api, 0, CORE_SUB_ERR_NO_RESPONSE_JSON);
  const std::string user(user_id, strnlen(user_id, static_cast<size_t>(user_id_len)));
  core_log(CORE_LOG_DEBUG, "Request received for %d", api);

  lifecycle::json_holder_t R, S;
  R.obj = json_tokener_parse(response_json.c_str());
  S.obj = json_tokener_parse(chlng_json);
  if (!S.obj || !R.obj || !json_object_is_type(R.obj, json_type_object)) {
    return word(api, CORE_SUB_OP_PARSE, CORE_SUB_ERR_NOT_JSON);
  }
  json_object* batch = chlng::member(S.obj, "chlng");
  if (!batch || !json_object_is_type(batch, json_type_array)) return word(api, 0, CORE_SUB_ERR_NO_CHLNG);

  // ---- step 3: secure storage as the gateway says
  {
    core_ctx_lock_t guard(ctx);
    ctx->is_secure_storage = chlng::bool_of(R.obj, "is_secure_storage") ? 1 : 0;
    v.auth_type = ctx->chlng_auth_type;
  }

  // ---- step 4: what kind of submission this is
  int is_va = 0;
  bool checkuser_seen = false;
  bool extra_verification = false;
  std::string token;
  bool has_token = false;
  for (size_t i = 0; i < json_object_array_length(batch); ++i) {
    json_object* element = json_object_array_get_idx(batch, i);
    if (named(element, "verifyauth")) {
      is_va = 1;
      break;
    }
    if (named(element, "checkuser")) {
      clear_for_new_login(ctx);
      checkuser_seen = true;
      if (v.auth_type != CORE_CHLNG_AUTH_NONE) {
        extra_verification = true;
        chlng::secret_text_t entropy;
        const int rc = interGetSecretEntropyForUser(ctx, user.c_str(), &entropy.p);
        if (rc != 0) {
          core_log(CORE_LOG_VERBOSE, "Failed to fetch Token - %d", rc);
        } else if (entropy.p) {
          has_token = core_extra_verification_digest(entropy.p, &token);
          char* kept = nullptr;
          const int prc = intern_encrypt_secret_data(entropy.p, &kept);
          if (prc != 0) {
            core_log(CORE_LOG_VERBOSE, "Token encryption failed - %d", prc);
          } else {
            char* entropy_copy = core_strdup(kept);
            replace_secret(ctx, &core_ctx_t::user_token, kept);
            replace_secret(ctx, &core_ctx_t::user_secret_entropy, entropy_copy);
          }
        }
      }
      break;
    }
    if (named(element, "pass")) {
      const char* answer = first_response(element);
      if (answer) {
        char* kept = nullptr;
        char* pending_new = nullptr;
        if (engine_flag) {
          core_ctx_lock_t guard(ctx);
          pending_new = ctx->new_password_enc;
          ctx->new_password_enc = nullptr;
        }
        int rc = 0;
        if (pending_new) {
          kept = pending_new;
        } else {
          rc = protect_answer(answer, engine_flag != 0, &kept);
        }
        if (rc == 0) replace_secret(ctx, &core_ctx_t::encrypted_pass_response, kept);
      }
      break;
    }
  }

  {
    core_ctx_lock_t guard(ctx);
    v.authenticated_with = ctx->authenticated_with_type;
    v.workflow_state = ctx->workflow_state;
    v.policy_active = ctx->server_password_policy_active;
    v.is_update = ctx->is_update_challenge;
    v.is_ad_user = ctx->is_ad_user;
    v.secure_storage_available = ctx->secure_storage_available;
    v.sb_flags = ctx->sb_flags;
    for (int i = 0; i < ctx->user_data_decryption_key_count; ++i) v.decryption.push_back(ctx->user_data_decryption_key_index[i]);
    for (int i = 0; i < ctx->user_data_encryption_key_count; ++i) v.encryption.push_back(ctx->user_data_encryption_key_index[i]);
    for (core_chlng_cipher_spec_t** s = ctx->chlng_cipher_specs; s && *s; ++s) {
      v.spec_idx.emplace_back((*s)->chlng_idx ? (*s)->chlng_idx : "");
      v.spec_salt.emplace_back((*s)->cipher_salt ? (*s)->cipher_salt : "");
      std::vector<std::string> names;
      for (char** n = (*s)->cipher_spec; n && *n; ++n) names.emplace_back(*n);
      v.spec_names.push_back(names);
    }
  }
  int secure_storage = 0;
  {
    core_ctx_lock_t guard(ctx);
    secure_storage = ctx->is_secure_storage;
  }

  int noted = 0;  // the first error word noted on the way
  auto note = [&noted](int w) {
    if (noted == 0) noted = w;
  };
  std::string substitute = kStoredMarker;

  // ---- step 5: the secret that opens the user data
  bool decrypted = false;
  if (!v.decryption.empty()) {
    int index = 0;
    json_object* element = element_for_indexes(batch, v.decryption, &index);
    if (element) {
      char* kept = nullptr;
      const int prc = protect_answer(first_response(element), engine_flag && named(element, "pass"), &kept);
      if (prc != 0) {
        note(word(api, CORE_SUB_OP_PROTECT, prc));
      } else {
        replace_secret(ctx, &core_ctx_t::pending_credential, kept);
      }
      if (secure_storage == 1 && noted == 0) {
        char* stored = nullptr;
        const int frc = core_get_user_zavrid(ctx, &stored, nullptr);
        if (frc != 0 || !stored) {
          core_log(CORE_LOG_DEBUG, "Error while fetching cr data: %d", frc);
          auto* record = static_cast<core_status_t_*>(std::calloc(1, sizeof(core_status_t_)));
          if (!record) {
            note(word(api, 0, CORE_SUB_ERR_NO_MEMORY));
          } else {
            record->error = static_cast<unsigned>(word(api, CORE_SUB_OP_STORED_DATA, CORE_SUB_ERR_INVALID_USER_STATE));
            record->status_type = 6;
            {
              core_ctx_lock_t guard(ctx);
              record->host_status_cb = ctx->host_status_cb;
            }
            if (queue_req_onto_vunt_channel(&handle_mr_user_invalid_state, ctx, record) != 0) std::free(record);
          }
          if (frc != 0) note(word(api, 0, frc));
        } else if (v.auth_type == CORE_CHLNG_AUTH_NONE) {
          std::string pending;
          {
            core_ctx_lock_t guard(ctx);
            core_free_secret(&ctx->user_data);
            ctx->user_data = stored;
            stored = nullptr;
            if (ctx->pending_credential) pending = ctx->pending_credential;
          }
          const int drc = decryptUserData(ctx, pending.c_str());
          wipe(&pending);
          core_ctx_lock_t guard(ctx);
          if (drc == 0) {
            decrypted = true;
            if (ctx->is_r_upgrade_required == 1) {
              ctx->upgrade_chlng_idx = static_cast<uint32_t>(index);
              core_replace_text(&ctx->upgrade_challenge, name_of(element));
            } else {
              core_free_secret(&ctx->pending_credential);
              core_free_secret(&ctx->user_data);
            }
          } else {
            if (drc == CORE_SUB_ERR_WRONG_SECRET) {
              substitute = kWrongPasswordMarker;  // the gateway decides on the wrong password
            } else {
              note(word(api, CORE_SUB_OP_STORED_DATA, drc));
            }
            ctx->is_r_upgrade_required = 0;
            core_free_secret(&ctx->pending_credential);
            core_free_secret(&ctx->user_data);
          }
        }
        core_free_secret(&stored);
      }
    }
  }

  // ---- step 6: the user data closed under the new secret
  bool built_user_data = false;
  if (!v.encryption.empty() && noted == 0) {
    int index = 0;
    json_object* element = element_for_indexes(batch, v.encryption, &index);
    if (element) {
      char* kept = nullptr;
      const int prc = protect_answer(first_response(element), engine_flag && named(element, "pass"), &kept);
      if (prc != 0) {
        note(word(api, CORE_SUB_OP_PROTECT, prc));
      } else {
        replace_secret(ctx, &core_ctx_t::pending_credential, kept);
        char* closed = nullptr;
        const int erc = encryptUserData(ctx, &closed);
        if (erc != 0) {
          note(word(api, CORE_SUB_OP_ENCRYPT_USER_DATA, erc));
        } else {
          std::string data = closed;
          if (v.secure_storage_available == 1) {
            core_log(CORE_LOG_DEBUG, "Storing user crdata");
            if (core_store_user_zavrid(ctx, closed, nullptr) == 0) {
              core_ctx_lock_t guard(ctx);
              ctx->is_secure_storage = 1;
              secure_storage = 1;
              data = kStoredMarker;
            }
          }
          save_configured_auth_for_user(ctx);
          json_object* value = json_object_new_object();
          const char* name = name_of(element);
          if (name) json_object_object_add(value, "challenge", json_object_new_string(name));
          json_object_object_add(value, "data", json_object_new_string(data.c_str()));
          json_object* item = json_object_new_object();
          json_object_object_add(item, "chlng_idx", json_object_new_int(index));
          json_object_object_add(item, "value", value);
          json_object* list = json_object_new_array();
          json_object_array_add(list, item);
          json_object_object_add(R.obj, "user_data", list);
          json_object_object_add(R.obj, "is_secure_storage", json_object_new_boolean(secure_storage == 1));
          wipe(&data);
          core_free_secret(&closed);
          built_user_data = true;
        }
        core_ctx_lock_t guard(ctx);
        core_free_secret(&ctx->user_data);
      }
    }
    pfnClearPrivateKey_t clear_key = nullptr;
    void* host = nullptr;
    std::string app_id;
    {
      core_ctx_lock_t guard(ctx);
      clear_key = ctx->callbacks.pfnClearPrivateKey;
      host = ctx->app_context;
      if (ctx->app_id) app_id = ctx->app_id;
    }
    if (clear_key) clear_key(ctx, host, user.c_str(), app_id.c_str());
  }

  // ---- step 7: answers by digest
  if (!v.spec_idx.empty() && noted == 0) {
    for (size_t s = 0; s < v.spec_idx.size() && noted == 0; ++s) {
      std::vector<const char*> names;
      for (const std::string& n : v.spec_names[s]) names.push_back(n.c_str());
      names.push_back(nullptr);
      for (size_t i = 0; i < json_object_array_length(batch) && noted == 0; ++i) {
        json_object* element = json_object_array_get_idx(batch, i);
        json_object* idx = chlng::member(element, "chlng_idx");
        if (!idx || strcasecmp(json_object_get_string(idx), v.spec_idx[s].c_str()) != 0) continue;
        const int element_index = json_object_get_int(idx);
        json_object* pairs = chlng::member(element, "chlng_resp");
        if (!pairs || !json_object_is_type(pairs, json_type_array)) continue;
        const bool engine_pass = engine_flag && named(element, "pass");
        for (size_t j = 0; j < json_object_array_length(pairs) && noted == 0; ++j) {
          json_object* pair = json_object_array_get_idx(pairs, j);
          json_object* response = chlng::member(pair, "response");
          if (!response || !json_object_is_type(response, json_type_string) ||
              json_object_get_string_len(response) == 0) {
            continue;
          }
          const std::string answer = json_object_get_string(response);
          if (secure_storage == 1 && v.auth_type == CORE_CHLNG_AUTH_NONE &&
              (in_list(v.encryption, element_index) || in_list(v.decryption, element_index))) {
            set_response(pair, substitute.c_str());
            continue;
          }
          chlng::secret_text_t clear;
          if (engine_pass) {
            const int urc = intern_decrypt_secret_data(answer.c_str(), &clear.p, nullptr);
            if (urc != 0) {
              note(word(api, CORE_SUB_OP_UNPROTECT, urc));
              break;
            }
          } else {
            clear.p = core_strdup(answer.c_str());
          }
          bool take_as_credential = false;
          {
            core_ctx_lock_t guard(ctx);
            take_as_credential =
                (v.auth_type != CORE_CHLNG_AUTH_PASSWORDLESS && !ctx->pending_credential) ||
                (v.auth_type == CORE_CHLNG_AUTH_PASSWORDLESS && ctx->authenticated_with_type == CORE_LDA_PASSWORD);
          }
          if (take_as_credential) {
            // Kept protected like every other secret of the context.
            char* kept = nullptr;
            if (protect_answer(answer.c_str(), engine_pass, &kept) == 0) {
              replace_secret(ctx, &core_ctx_t::pending_credential, kept);
            }
          }
          char* digest = nullptr;
          int32_t digest_len = 0;
          const int drc = getPswdDigest(clear.p, names.data(), v.spec_salt[s].c_str(), &digest, &digest_len);
          if (drc != 0) {
            note(word(api, CORE_SUB_OP_DIGEST, drc));
            break;
          }
          set_response(pair, digest);
          std::free(digest);
        }
      }
    }
  }

  // ---- step 8: passwords the directory or the server policy checks itself travel unwrapped
  if (engine_flag && noted == 0 &&
      (v.is_ad_user == 1 || (v.policy_active && v.is_update && v.authenticated_with == CORE_LDA_PASSWORD))) {
    json_object* pass = first_named(batch, "pass");
    json_object* pairs = chlng::member(pass, "chlng_resp");
    for (size_t j = 0; pairs && json_object_is_type(pairs, json_type_array) && j < json_object_array_length(pairs);
         ++j) {
      json_object* pair = json_object_array_get_idx(pairs, j);
      json_object* response = chlng::member(pair, "response");
      if (!response || !json_object_is_type(response, json_type_string) || json_object_get_string_len(response) == 0) {
        continue;
      }
      chlng::secret_text_t clear;
      const int urc = intern_decrypt_secret_data(json_object_get_string(response), &clear.p, nullptr);
      if (urc != 0) {
        note(word(api, CORE_SUB_OP_UNPROTECT, urc));
        break;
      }
      set_response(pair, clear.p);
    }
  }

  // ---- step 9: forgotten credentials
  if (v.workflow_state == CORE_WORKFLOW_FORGOT_CREDENTIALS) {
    json_object_object_add(R.obj, "generate_forgot_pass_zavrid", json_object_new_boolean(1));
    if (v.auth_type != CORE_CHLNG_AUTH_NONE) {
      std::string kept_token;
      {
        core_ctx_lock_t guard(ctx);
        if (ctx->user_token) kept_token = ctx->user_token;
      }
      std::string fp_token;
      bool has_fp = false;
      if (kept_token.empty()) {
        core_log(CORE_LOG_VERBOSE, "Failed to fetchFP Token - %d", CORE_SUB_ERR_NO_SECRET);
      } else {
        has_fp = core_extra_verification_digest(kept_token.c_str(), &fp_token);
      }
      if (!has_fp) core_log(CORE_LOG_REQRESP, "Extra FPverification NOT found or invalid");
      json_object_object_add(R.obj, "token", json_object_new_string(has_fp ? fp_token.c_str() : "NO_TOKEN"));
    }
  }

  // ---- step 10: how the password was given
  if (v.auth_type != CORE_CHLNG_AUTH_NONE) {
    json_object* pass = first_named(batch, "pass");
    if (pass) {
      int authenticated_with = 0;
      {
        core_ctx_lock_t guard(ctx);
        authenticated_with = ctx->authenticated_with_type;
      }
      if (v.auth_type == CORE_CHLNG_AUTH_PASSWORDLESS) {
        const char* how = "USER_PSWD";
        if (authenticated_with != CORE_LDA_PASSWORD) {
          core_ctx_lock_t guard(ctx);
          core_free_secret(&ctx->pending_credential);
          if (authenticated_with == CORE_LDA_DEVICE) how = "DEVICE_LDA";
        }
        json_object_object_add(pass, "authenticated_with", json_object_new_string(how));
        if (v.workflow_state == CORE_WORKFLOW_NEW_DEVICE || v.workflow_state == CORE_WORKFLOW_FORGOT_CREDENTIALS) {
          if (authenticated_with == CORE_LDA_DEVICE) {
            json_object_object_add(R.obj, "is_update_challenge", json_object_new_string("true"));
          }
          save_configured_auth_for_user(ctx);
        }
      }
      if (v.policy_active && v.workflow_state != CORE_WORKFLOW_BOUND && authenticated_with == CORE_LDA_PASSWORD) {
        json_object_object_add(pass, "is_encrypted_password", json_object_new_string("true"));
      }
    }
  }

  // ---- step 11: the key-index lists that were used
  {
    core_ctx_lock_t guard(ctx);
    if (built_user_data) {
      std::free(ctx->user_data_encryption_key_index);
      ctx->user_data_encryption_key_index = nullptr;
      ctx->user_data_encryption_key_count = 0;
    }
    if (decrypted) {
      std::free(ctx->user_data_decryption_key_index);
      ctx->user_data_decryption_key_index = nullptr;
      ctx->user_data_decryption_key_count = 0;
    }
  }
  if (noted != 0) return noted;

  // ---- steps 12 to 17: the request's own members
  json_object_object_add(R.obj, "chlng", json_object_get(batch));
  int details_required = 0;
  pfnDeviceFPRequested_t fingerprint = nullptr;
  void* host = nullptr;
  std::string sb_token;
  bool has_sb_token = false;
  int discard = 0;
  {
    core_ctx_lock_t guard(ctx);
    details_required = ctx->is_device_details_required;
    ctx->is_device_details_required = 0;
    fingerprint = ctx->callbacks.pfnDeviceFPRequested;
    host = ctx->app_context;
    has_sb_token = core_copy_text(ctx->sim_binding_token, &sb_token);
    discard = ctx->discard_verifyauth;
  }
  if (details_required == 1) {
    char* text = nullptr;
    if (fingerprint) fingerprint(&text, host, 0);
    // A text that is not JSON ("EMPTY" among them) travels as null.
    json_object* parameters = text ? json_tokener_parse(text) : nullptr;
    std::free(text);
    json_object_object_add(R.obj, "device_parameters", parameters);
  }
  char now[64] = {0};
  getCurrentTime(now, sizeof(now));
  json_object_object_add(R.obj, "user_id", json_object_new_string(user.c_str()));
  json_object_object_add(R.obj, "timestamp", json_object_new_string(now));
  json_object_object_add(R.obj, "version", json_object_new_string(coreGetSdkVersion()));
  if (extra_verification) {
    core_log(CORE_LOG_REQRESP, "Performing extra verification");
    if (!has_token) core_log(CORE_LOG_REQRESP, "Extra verification NOT found or invalid");
    json_object_object_add(R.obj, "token", json_object_new_string(has_token ? token.c_str() : "NO_TOKEN"));
  } else {
    core_log(CORE_LOG_REQRESP, "Extra verification not required");
  }
  if (checkuser_seen && (v.sb_flags & kSimBindingEnabledBit)) {
    if (!has_sb_token) core_log(CORE_LOG_REQRESP, "SB token NOT found or invalid");
    json_object_object_add(R.obj, "sb_token", json_object_new_string(has_sb_token ? sb_token.c_str() : "NO_TOKEN"));
  }
  if (discard == 1) json_object_object_add(R.obj, "discard_verifyauth", json_object_new_boolean(1));
  wipe(&token);

  // ---- step 18: queued for the loop thread
  const char* serialised = chlng::spaced_text(R.obj);
  auto* record = static_cast<core_body_request_t*>(std::calloc(1, sizeof(core_body_request_t)));
  if (!record) return word(api, 0, CORE_SUB_ERR_NO_MEMORY);
  record->body = core_strdup(serialised);
  if (!record->body) {
    std::free(record);
    return word(api, 0, CORE_SUB_ERR_NO_TEXT);
  }
  record->body_len = static_cast<int32_t>(std::strlen(record->body));
  record->api_id = static_cast<uint16_t>(api);
  record->is_va_request = is_va;
  record->set_credential = v.is_update == 1 ? 1 : 0;
  const int rc = queue_req_onto_vunt_channel(&api_queued_request_handler_handle, ctx, record);
  if (rc != 0) {
    core_free_secret(&record->body);
    std::free(record);
    return word(api, CORE_SUB_OP_QUEUE, rc);
  }
  return 0;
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
  auto* record = static_cast<core_body_request_t*>(std::calloc(1, sizeof(core_body_request_t)));
  if (!record) return word(api, 0, CORE_SUB_ERR_NO_MEMORY);
  record->body = core_strdup(chlng::spaced_text(R.obj));
  if (!record->body) {
    std::free(record);
    return word(api, 0, CORE_SUB_ERR_NO_TEXT);
  }
  record->body_len = static_cast<int32_t>(std::strlen(record->body));
  record->api_id = static_cast<uint16_t>(api);
  const int rc = queue_req_onto_vunt_channel(&api_queued_request_handler_handle, ctx, record);
  if (rc != 0) {
    core_free_secret(&record->body);
    std::free(record);
    return word(api, CORE_SUB_OP_QUEUE, rc);
  }
  return 0;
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

// Reading a gateway reply into the core context: identity, groups, login ids, workflow, the
// challenge batch text, cipher settings, user data and the reply's flags.
//
// The parts are read in the gateway's order. Fields are written under the context's lock; the steps
// that reach the host's store (login-id mapping, configured authenticator, credential record,
// clearing a new device's records, SIM-binding records) run between two locked phases.
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "base/errors/api_numbers.h"
#include "base/pellar/core_log.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/credential_record.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/request_log.h"
#include "core/context/user_records.h"

namespace {

constexpr const char* kActivateAndCreateUri = "/activateAndCreateUserSession.htm";

// Replaces a context text with the member's text when the member is a string.
bool take_string(json_object* doc, const char* key, char** field) {
  json_object* value = chlng::member(doc, key);
  if (!value || !json_object_is_type(value, json_type_string)) return true;
  return core_replace_text(field, json_object_get_string(value));
}

// A new list of ints of an array, keeping those accepted; NULL and 0 when none.
int* int_list(json_object* array, bool (*keep)(int), int32_t* count, bool* ok) {
  *count = 0;
  if (!array || !json_object_is_type(array, json_type_array)) return nullptr;
  std::vector<int> values;
  for (size_t i = 0; i < json_object_array_length(array); ++i) {
    json_object* item = json_object_array_get_idx(array, i);
    if (!item || !json_object_is_type(item, json_type_int)) continue;
    const int v = json_object_get_int(item);
    if (keep(v)) values.push_back(v);
  }
  if (values.empty()) return nullptr;
  int* out = static_cast<int*>(std::calloc(values.size(), sizeof(int)));
  if (!out) {
    *ok = false;
    return nullptr;
  }
  std::memcpy(out, values.data(), values.size() * sizeof(int));
  *count = static_cast<int32_t>(values.size());
  return out;
}

bool keep_decryption_index(int v) { return v > 0 || v == -1; }
bool keep_encryption_index(int v) { return v > 0; }

core_chlng_cipher_spec_t** build_cipher_specs(json_object* array, bool* ok) {
  const size_t n = json_object_array_length(array);
  auto** list = static_cast<core_chlng_cipher_spec_t**>(std::calloc(n + 1, sizeof(core_chlng_cipher_spec_t*)));
  if (!list) {
    *ok = false;
    return nullptr;
  }
  size_t k = 0;
  for (size_t i = 0; i < n && *ok; ++i) {
    json_object* item = json_object_array_get_idx(array, i);
    json_object* specs = chlng::member(item, "chlng_cipher_spec");
    json_object* idx = chlng::member(item, "chlng_idx");
    if (!specs || !idx || !json_object_is_type(specs, json_type_array)) continue;
    std::vector<std::string> names;
    for (size_t j = 0; j < json_object_array_length(specs); ++j) {
      json_object* s = json_object_array_get_idx(specs, j);
      if (s && json_object_is_type(s, json_type_string) && json_object_get_string_len(s) > 0) {
        names.emplace_back(json_object_get_string(s));
      }
    }
    if (names.empty()) continue;
    auto* entry = static_cast<core_chlng_cipher_spec_t*>(std::calloc(1, sizeof(core_chlng_cipher_spec_t)));
    if (!entry) {
      *ok = false;
      break;
    }
    list[k++] = entry;
    const char* salt = chlng::text_of(item, "chlng_cipher_salt");
    entry->chlng_idx = core_strdup(json_object_get_string(idx));
    entry->cipher_salt = core_strdup(salt ? salt : "");
    entry->cipher_spec = static_cast<char**>(std::calloc(names.size() + 1, sizeof(char*)));
    *ok = entry->chlng_idx && entry->cipher_salt && entry->cipher_spec;
    for (size_t j = 0; *ok && j < names.size(); ++j) *ok = (entry->cipher_spec[j] = core_strdup(names[j].c_str())) != nullptr;
  }
  // No element names a cipher: no list at all.
  if (!*ok || k == 0) core_free_chlng_cipher_specs(&list);
  return list;
}

core_group_t** build_groups(json_object* array, bool* ok) {
  const size_t n = json_object_array_length(array);
  auto** list = static_cast<core_group_t**>(std::calloc(n + 1, sizeof(core_group_t*)));
  if (!list) {
    *ok = false;
    return nullptr;
  }
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    json_object* item = json_object_array_get_idx(array, i);
    if (!item) continue;
    auto* group = static_cast<core_group_t*>(std::calloc(1, sizeof(core_group_t)));
    if (!group) {
      *ok = false;
      break;
    }
    list[k++] = group;
    const char* name = chlng::text_of(item, "groupName");
    const char* description = chlng::text_of(item, "groupDescription");
    if ((name && !(group->name = core_strdup(name))) ||
        (description && !(group->description = core_strdup(description)))) {
      *ok = false;
      break;
    }
  }
  if (!*ok) free_available_group_list(&list);
  return list;
}

// One reply being read into the context: what the early parts learn for the later ones.
struct reply_reading_t {
  core_ctx_t* ctx = nullptr;
  json_object* doc = nullptr;
  int status = 0;
  bool ok = true;
  bool names_differ = false;
  bool had_primary = false;
  bool sim_binding_status = false;
  bool workflow_seen = false;
  std::string user_id;  // copy for the store steps between the locked phases
};

void read_gateway_version(reply_reading_t& r) {
  std::string server_version;
  {
    core_ctx_lock_t guard(r.ctx);
    const char* version = chlng::text_of(r.doc, "version");
    if (version && !r.ctx->engine->gateway_version) r.ok = core_replace_text(&r.ctx->engine->gateway_version, version);
    server_version = r.ctx->engine->gateway_version ? r.ctx->engine->gateway_version : "EMPTY";
  }
  // The log entry is the host's: written without the lock.
  core_log(CORE_LOG_DEBUG, "Server Version: %s", server_version.c_str());
}

// User ids and names; the caller holds the lock.
void read_identity(reply_reading_t& r) {
  core_ctx_t* ctx = r.ctx;
  json_object* doc = r.doc;
  bool& ok = r.ok;
  ok = ok && take_string(doc, "user_id", &ctx->user_id) && take_string(doc, "primary_user_Id", &ctx->primary_user_id);
  json_object* primary_name = chlng::member(doc, "primary_user_name");
  if (ok && primary_name && json_object_is_type(primary_name, json_type_string)) {
    ok = core_replace_text(&ctx->primary_user_name, json_object_get_string(primary_name));
    // Without a primary user id there is nothing to compare with: the names count as equal.
    r.names_differ = ok && ctx->primary_user_id && std::strcmp(ctx->primary_user_id, ctx->primary_user_name) != 0;
  }
  ok = ok && take_string(doc, "activation_token", &ctx->engine->activation_token);

  r.had_primary = ctx->primary_user_id != nullptr;
  if (ok && !ctx->primary_user_id && !ctx->primary_user_name && ctx->user_id) {
    ok = core_replace_text(&ctx->primary_user_id, ctx->user_id);
  }
}

// The users that a blocked, a status-167 or a SIM-binding status names; the caller holds the lock.
void note_users_of_status(reply_reading_t& r) {
  core_ctx_t* ctx = r.ctx;
  const int status = r.status;
  r.ok = core_replace_text(&ctx->engine->blocked_user_id, status == 141 ? ctx->user_id : nullptr) &&
         core_replace_text(&ctx->engine->status167_user_id, status == 167 ? ctx->user_id : nullptr);
  if (status == 167) ctx->engine->status167_auth_type = ctx->authenticated_with_type;
  if (r.ok && (status == 168 || status == 169)) {
    r.ok = core_replace_text(&ctx->engine->sb_user_id, ctx->user_id) &&
           core_replace_text(&ctx->engine->sb_primary_user_id, ctx->primary_user_id);
    ctx->engine->sb_status = status;
    r.sim_binding_status = true;
  }
}

// Primary, secondary and available groups; the caller holds the lock.
void read_groups(reply_reading_t& r) {
  core_ctx_t* ctx = r.ctx;
  json_object* doc = r.doc;
  if (r.ok && chlng::has_nonempty_string(doc, "primary_group_name")) {
    r.ok = core_replace_text(&ctx->engine->primary_group_name, chlng::text_of(doc, "primary_group_name"));
    core_free_text_list(&ctx->engine->secondary_group_names);
    json_object* secondary = chlng::member(doc, "secondary_group_names");
    if (r.ok && secondary) ctx->engine->secondary_group_names = chlng::text_list_of_array(secondary, &r.ok);
  }
  json_object* groups = chlng::member(doc, "available_group_names");
  if (r.ok && !ctx->engine->available_group_names && groups && json_object_is_type(groups, json_type_array) &&
      json_object_array_length(groups) > 0) {
    ctx->engine->available_group_names = build_groups(groups, &r.ok);
  }
}

void read_identity_and_groups(reply_reading_t& r, int* out_status) {
  {
    core_ctx_lock_t guard(r.ctx);
    if (out_status) *out_status = r.status;
    read_identity(r);
    if (r.ok && out_status) note_users_of_status(r);
    if (r.ctx->user_id) r.user_id = r.ctx->user_id;
    read_groups(r);
  }
  if (r.ok && r.sim_binding_status) {
    const char* user = r.user_id.empty() ? nullptr : r.user_id.c_str();
    intern_check_if_simbinding_exists(r.ctx, 1, user, nullptr);
    intern_manage_simbinding_token(r.ctx, 1, user, nullptr);
  }
}

// The login ids the gateway knows for the user, and whether the id mapping is saved.
void read_login_ids(reply_reading_t& r) {
  if (!r.ok) return;
  bool save_mapping = false;
  {
    core_ctx_t* ctx = r.ctx;
    core_ctx_lock_t guard(ctx);
    json_object* ids = chlng::member(r.doc, "login_ids");
    const bool ids_array = ids && json_object_is_type(ids, json_type_array);
    const size_t ids_count = ids_array ? json_object_array_length(ids) : 0;
    bool mapping_saved_here = false;
    if (r.names_differ) {
      ctx->engine->login_ids_pending = 0;
      if (ids_array) {
        core_free_text_list(&ctx->engine->login_ids);
        if (ids_count > 0) {
          ctx->engine->login_ids = chlng::text_list_of_array(ids, &r.ok);
          r.had_primary = true;
        }
      }
      // Several ids: the user already has alternatives to log in with.
      if (ids_count <= 1) ctx->engine->login_ids_pending = static_cast<int16_t>(ctx->login_id_mandatory);
    } else if (!ctx->engine->login_ids || !ctx->engine->login_ids[0]) {
      ctx->engine->login_ids_pending = 0;
      if (ids_count > 0) {
        core_free_text_list(&ctx->engine->login_ids);
        ctx->engine->login_ids = chlng::text_list_of_array(ids, &r.ok);
        save_mapping = true;
        mapping_saved_here = true;
      } else if (ctx->login_id_mandatory) {
        ctx->engine->login_ids_pending = 1;
      }
    }
    if (r.had_primary && !mapping_saved_here) save_mapping = true;
  }
  if (r.ok && save_mapping) SaveLID_PUID_mapping(r.ctx);
}

// After a successful reply, the authenticator this device configured for the user.
void read_configured_authenticator(reply_reading_t& r, int* out_status) {
  if (!r.ok || !out_status || r.status != 100) return;
  std::string primary;
  bool wanted = false;
  {
    core_ctx_lock_t guard(r.ctx);
    wanted = r.ctx->chlng_auth_type == 0 && r.ctx->authenticated_with_type == 0;
    if (r.ctx->primary_user_id) primary = r.ctx->primary_user_id;
  }
  if (!wanted) return;
  const char* name = nullptr;
  int kind = 0;
  if (!primary.empty()) get_configured_auth_for_user(r.ctx, primary.c_str(), &name, &kind);
  core_ctx_lock_t guard(r.ctx);
  r.ctx->authenticated_with_type = kind;
}

// The workflow the reply starts; returns whether a bound device's secure storage must be checked.
bool read_workflow(reply_reading_t& r, int api) {
  if (!r.ok) return false;
  core_ctx_t* ctx = r.ctx;
  core_ctx_lock_t guard(ctx);
  if (ctx->engine->workflow_state == 0 && chlng::has_nonempty_string(r.doc, "workflow_name")) {
    const char* name = chlng::text_of(r.doc, "workflow_name");
    r.ok = core_replace_text(&ctx->workflow_name, name);
    ctx->engine->workflow_state = core_workflow_state_by_name(name);
    r.workflow_seen = true;
  }
  if ((api == CORE_API_CHECK_CHALLENGE || api == CORE_API_RESUME_RUNTIME) &&
      ctx->engine->workflow_state == CORE_WORKFLOW_BOUND && ctx->user_id && chlng::bool_of(r.doc, "is_secure_storage")) {
    ctx->is_secure_storage = 1;
    return true;
  }
  return false;
}

// The batch as its own text and the cipher specifications of its elements; the caller holds
// the lock.
void read_challenge_batch(reply_reading_t& r, char** out_chlng) {
  json_object* array = chlng::member(r.doc, "chlng");
  if (!array || !json_object_is_type(array, json_type_array)) return;
  json_object* wrapper = json_object_new_object();
  json_object_object_add(wrapper, "chlng", json_object_get(array));
  char* chlng_text = core_strdup(chlng::spaced_text(wrapper));
  json_object_put(wrapper);
  if (!chlng_text) {
    r.ok = false;
  } else {
    std::free(*out_chlng);
    *out_chlng = chlng_text;
  }
  core_free_chlng_cipher_specs(&r.ctx->chlng_cipher_specs);
  if (r.ok) r.ctx->chlng_cipher_specs = build_cipher_specs(array, &r.ok);
}

// The first closed user data of the reply and the key-index lists; the caller holds the lock.
void read_user_data(reply_reading_t& r, int* out_user_data_idx, char** out_user_data_text) {
  core_ctx_t* ctx = r.ctx;
  json_object* doc = r.doc;
  ctx->has_server_data = 0;
  json_object* user_data = chlng::member(doc, "user_data");
  if (r.ok && user_data && json_object_is_type(user_data, json_type_array)) {
    core_free_secret(&ctx->user_data);
    for (size_t i = 0; i < json_object_array_length(user_data); ++i) {
      json_object* item = json_object_array_get_idx(user_data, i);
      if (!chlng::member(item, "chlng_idx")) continue;
      if (out_user_data_idx) *out_user_data_idx = chlng::int_of(item, "chlng_idx");
      json_object* value = chlng::member(item, "value");
      if (!value || !json_object_is_type(value, json_type_object)) continue;
      const char* data = chlng::text_of(value, "data");
      const char* challenge = chlng::text_of(value, "challenge");
      if (!data || !*data || !challenge) continue;
      if (out_user_data_text) {
        char* copy = core_strdup(challenge);
        if (!copy) r.ok = false;
        *out_user_data_text = copy;
      }
      ctx->user_data = core_strdup(data);
      if (!ctx->user_data) r.ok = false;
      break;
    }
    const char* server_data = chlng::text_of(doc, "server_data");
    if (server_data && *server_data) ctx->has_server_data = 1;
  }

  std::free(ctx->user_data_decryption_key_index);
  ctx->user_data_decryption_key_index = int_list(chlng::member(doc, "user_data_decryption_key_index"),
                                                 keep_decryption_index, &ctx->user_data_decryption_key_count, &r.ok);
  std::free(ctx->user_data_encryption_key_index);
  ctx->user_data_encryption_key_index = int_list(chlng::member(doc, "user_data_encryption_key_index"),
                                                 keep_encryption_index, &ctx->user_data_encryption_key_count, &r.ok);
}

// Where the next submission goes; the caller holds the lock.
void read_next_uri(reply_reading_t& r) {
  core_ctx_t* ctx = r.ctx;
  std::free(ctx->uri);
  ctx->uri = nullptr;
  ctx->engine->is_activate_and_create_uri = 0;
  const char* uri = chlng::text_of(r.doc, "uri");
  if (!r.ok || !uri || !*uri) return;
  const std::string path = uri[0] == '/' ? std::string(uri) : "/" + std::string(uri);
  ctx->uri = core_strdup(path.c_str());
  if (!ctx->uri) r.ok = false;
  if (strcasecmp(path.c_str(), kActivateAndCreateUri) == 0) ctx->engine->is_activate_and_create_uri = 1;
}

struct reply_outputs_t {
  char** chlng;
  char** message;
  int* is_update;
  int* is_create_session;
  int* user_data_idx;
  char** user_data_text;
};

// The reply's flags, the user's role and the message; the caller holds the lock.
void read_reply_flags(reply_reading_t& r, const reply_outputs_t& out) {
  core_ctx_t* ctx = r.ctx;
  json_object* doc = r.doc;
  ctx->is_update_challenge = 0;
  if (out.is_update) {
    *out.is_update = chlng::bool_of(doc, "is_update_challenge") ? 1 : 0;
    ctx->is_update_challenge = *out.is_update;
  }
  if (out.is_create_session) *out.is_create_session = chlng::bool_of(doc, "is_create_session") ? 1 : 0;
  ctx->is_ad_user = chlng::bool_of(doc, "is_ad_user") ? 1 : 0;
  if (chlng::bool_of(doc, "is_user_pass_set")) ctx->auth_flags |= 0x1;
  if (chlng::bool_of(doc, "is_lda_token_set")) ctx->auth_flags |= 0x2;
  // A reply after the login that names no role (the list of updatable credentials that follows
  // every login, say) keeps the user's role: clearing it there took an agent's rights away a
  // moment after the login.
  const char* role = chlng::text_of(doc, "user_role");
  if (role || ctx->core_state != CORE_CTX_STATE_SECONDARY) {
    std::free(ctx->user_role);
    ctx->user_role = nullptr;
    if (r.ok && role && !(ctx->user_role = core_strdup(role))) r.ok = false;
  }
  const char* message = chlng::text_of(doc, "message");
  if (r.ok && out.message && message && !(*out.message = core_strdup(message))) r.ok = false;
}

// Challenges, ciphers, user data and flags under one hold of the lock. Returns whether a first
// activation or a new device must drop the records of an earlier user.
bool read_batch_and_flags(reply_reading_t& r, const reply_outputs_t& out) {
  core_ctx_lock_t guard(r.ctx);
  read_challenge_batch(r, out.chlng);
  r.ok = r.ok && take_string(r.doc, "zavrid_cipher_spec", &r.ctx->zavrid_cipher_spec) &&
         take_string(r.doc, "zavrid_cipher_salt", &r.ctx->zavrid_cipher_salt);
  read_user_data(r, out.user_data_idx, out.user_data_text);
  r.ctx->engine->is_device_details_required = chlng::bool_of(r.doc, "is_device_details_required") ? 1 : 0;
  const bool clear_new_device = r.workflow_seen && (r.ctx->engine->workflow_state == CORE_WORKFLOW_INACTIVE_USER ||
                                                    r.ctx->engine->workflow_state == CORE_WORKFLOW_NEW_DEVICE);
  read_next_uri(r);
  read_reply_flags(r, out);
  return clear_new_device;
}

}  // namespace

int parseChallenges(const char* text, core_ctx_t** holder, char** out_chlng, int* out_status, char** out_message,
                    int* out_is_update, int* out_is_create_session, int* out_user_data_idx,
                    char** out_user_data_text, int api) {
  if (!holder || !*holder) return CORE_CHLNG_ERR_NO_CONTEXT;
  core_ctx_t* ctx = *holder;
  if (!text || !*text) return CORE_CHLNG_ERR_NO_TEXT;
  if (!out_chlng) return CORE_CHLNG_ERR_ARGS;
  lifecycle::json_holder_t parsed;
  parsed.obj = json_tokener_parse(text);
  if (core_log_enabled(CORE_LOG_REQRESP)) {
    // Answers, tokens and user data never reach the log: the body is logged with them masked.
    core_log(CORE_LOG_REQRESP, "gateway reply of api %d: status %d, %zu bytes: %s", api,
             parsed.obj ? chlng::int_of(parsed.obj, "status_code") : -1, std::strlen(text),
             core_mask_json_text(text).c_str());
  }
  if (!parsed.obj) return CORE_CHLNG_ERR_NOT_JSON;

  reply_reading_t r;
  r.ctx = ctx;
  r.doc = parsed.obj;
  r.status = chlng::int_of(r.doc, "status_code");
  read_gateway_version(r);
  read_identity_and_groups(r, out_status);
  read_login_ids(r);
  read_configured_authenticator(r, out_status);
  const bool check_secure_storage = read_workflow(r, api);

  int rc = r.ok ? 0 : CORE_CHLNG_ERR_NO_MEMORY;
  if (rc == 0 && check_secure_storage) {
    rc = core_check_is_cr_data_available(ctx);
    if (rc == CORE_CR_ERR_NO_RECORD) {
      // The reply stays for the flow that rebuilds the missing credential record.
      core_ctx_lock_t guard(ctx);
      if (!core_replace_text(&ctx->response_json, text)) return CORE_CHLNG_ERR_NO_MEMORY;
      return rc;
    }
  }

  bool clear_new_device = false;
  if (rc == 0) {
    const reply_outputs_t out{out_chlng, out_message, out_is_update, out_is_create_session, out_user_data_idx,
                              out_user_data_text};
    clear_new_device = read_batch_and_flags(r, out);
    if (!r.ok) rc = CORE_CHLNG_ERR_NO_MEMORY;
  }
  // A first activation or a new device starts without the records of an earlier user of it.
  if (rc == 0 && clear_new_device) ClearLocalStorage(ctx);

  core_ctx_lock_t guard(ctx);
  if (rc == 0 && !core_replace_text(&ctx->response_json, text)) rc = CORE_CHLNG_ERR_NO_MEMORY;
  if (rc != 0) {
    std::free(ctx->response_json);
    ctx->response_json = nullptr;
  }
  return rc;
}

int get_status_code_msg_from_resp_obj(core_ctx_t* ctx, int* out_status, char** out_message) {
  if (!ctx) return CORE_CHLNG_ERR_NO_CONTEXT;
  std::string text;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->response_json) return CORE_CHLNG_ERR_NO_RESPONSE_JSON;
    text = ctx->response_json;
  }
  lifecycle::json_holder_t parsed;
  parsed.obj = json_tokener_parse(text.c_str());
  if (!parsed.obj) return CORE_CHLNG_ERR_BAD_RESPONSE_JSON;
  int status = chlng::int_of(parsed.obj, "status_code");
  const char* message = chlng::text_of(parsed.obj, "message");
  // A password that expires soon still completes the login: report it as plain success.
  if (status == 118) {
    status = 100;
    message = "Success";
  }
  if (out_status) *out_status = status;
  if (out_message) {
    std::free(*out_message);
    *out_message = message ? core_strdup(message) : nullptr;
  }
  return 0;
}

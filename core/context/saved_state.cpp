// The saved-state JSON of a core context: writer and reader.
#include "core/context/saved_state.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/session_records.h"
#include "vunt/vunt.h"

namespace {

// A null value leaves the key out altogether, which string_member later reports as not present.
// json_object_object_add takes over the new string object, so releasing the document frees it too.
void add_text_when_set(json_object* object, const char* key, const char* value) {
  if (value) json_object_object_add(object, key, json_object_new_string(value));
}

// A stored JSON text written as the value itself; a text that does not parse is written as null.
void add_json_when_set(json_object* object, const char* key, const char* text) {
  // A null text leaves the key out, while an unparsable one still produces the key with null.
  // read_json_member treats both alike and leaves its holder untouched.
  if (!text) return;
  json_object_object_add(object, key, json_tokener_parse(text));
}

// Writes count values in order, so {3, -1} with count 2 becomes [3,-1]. A null pointer or a count
// of 0 or less writes no key, and read_int_list turns the missing key back into a null list with
// count 0.
void add_int_list(json_object* object, const char* key, const int* values, int32_t count) {
  if (!values || count <= 0) return;
  json_object* array = json_object_new_array();
  for (int32_t i = 0; i < count; ++i) json_object_array_add(array, json_object_new_int(values[i]));
  json_object_object_add(object, key, array);
}

// Expects a non-null list that ends with a null pointer; serialize_core_ctx checks for null before
// the call. The returned array belongs to the caller, who hands it on to the document.
json_object* write_chlng_cipher_specs(core_chlng_cipher_spec_t** list) {
  json_object* array = json_object_new_array();
  for (core_chlng_cipher_spec_t** entry = list; *entry; ++entry) {
    json_object* item = json_object_new_object();
    json_object* specs = json_object_new_array();
    // A null cipher_spec is written as an empty array, not left out, because
    // read_chlng_cipher_specs skips an element that lacks the key. It therefore comes back as an
    // empty list instead of null.
    if ((*entry)->cipher_spec) {
      for (char** s = (*entry)->cipher_spec; *s; ++s) json_object_array_add(specs, json_object_new_string(*s));
    }
    json_object_object_add(item, "cipher_spec", specs);
    json_object_object_add(item, "cipher_salt",
                           (*entry)->cipher_salt ? json_object_new_string((*entry)->cipher_salt) : nullptr);
    json_object_object_add(item, "chlng_idx",
                           (*entry)->chlng_idx ? json_object_new_string((*entry)->chlng_idx) : nullptr);
    json_object_array_add(array, item);
  }
  return array;
}

// The DNS server list: the runtime's current one, or (without a runtime) the one the context
// keeps for its next runtime.
void add_dns_list(json_object* object, core_ctx_t* ctx) {
  char** list = ctx->saved_dns_servers;
  if (ctx->runtime) {
    char** runtime_list = nullptr;
    // The saved list stays in use when the runtime reports no servers or hands back no list, so
    // the fallback also covers a runtime with nothing to offer.
    if (vunt_get_dns_server_list(ctx->runtime, &runtime_list) > 0 && runtime_list) list = runtime_list;
  }
  // With no first entry neither key is written. read_dns_list needs both keys and then leaves its
  // target as it is.
  if (!list || !list[0]) return;
  json_object* array = json_object_new_array();
  int count = 0;
  // The count comes from walking the list to its null end, not from the runtime's return value, so
  // dns_count matches the length of the written array.
  for (char** s = list; *s; ++s, ++count) json_object_array_add(array, json_object_new_string(*s));
  json_object_object_add(object, "dns_list", array);
  json_object_object_add(object, "dns_count", json_object_new_int(count));
}

// ---- reading ------------------------------------------------------------------------------------

const char* string_member(json_object* object, const char* key, bool* present = nullptr) {
  json_object* value = nullptr;
  const bool found = json_object_object_get_ex(object, key, &value) && value;
  if (present) *present = found;
  return found ? json_object_get_string(value) : nullptr;
}

// Copies an optional text member; false only when out of memory.
bool read_optional_text(json_object* object, const char* key, char** holder) {
  const char* value = string_member(object, key);
  return !value || core_replace_text(holder, value);
}

// Turns a nested JSON value back into the text form that the context keeps. Spacing is not
// preserved: {"a": "x/y"} comes back as {"a":"x/y"}, with the slash unescaped. A missing or null
// member is no error and leaves the holder alone.
bool read_json_member(json_object* object, const char* key, char** holder) {
  json_object* value = nullptr;
  if (!json_object_object_get_ex(object, key, &value) || !value) return true;
  return core_replace_text(holder, json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN |
                                                                             JSON_C_TO_STRING_NOSLASHESCAPE));
}

// Reads a key-index list: every value keeps its position (the count is the array's length).
// Zeros and negative values are not squeezed out to the end: -1 names the application session's
// key, and a list must read back exactly as it was written for the pause to be lossless.
bool read_int_list(json_object* object, const char* key, int** list, int32_t* count) {
  // The old list goes first, so a missing key or a value that is not an array ends as a null list
  // with count 0, not as the previous content.
  std::free(*list);
  *list = nullptr;
  *count = 0;
  json_object* array = nullptr;
  if (!json_object_object_get_ex(object, key, &array) || !json_object_is_type(array, json_type_array)) return true;
  const size_t n = json_object_array_length(array);
  // The extra element keeps the request above zero bytes. An empty array then still gives a real
  // pointer with count 0, and a null result can be taken as out of memory.
  int* values = static_cast<int*>(std::calloc(n + 1, sizeof(int)));
  if (!values) return false;
  for (size_t i = 0; i < n; ++i) values[i] = json_object_get_int(json_object_array_get_idx(array, i));
  *list = values;
  *count = static_cast<int32_t>(n);
  return true;
}

// Reads the servers into a fresh null-terminated list and swaps it in at the end. Returning true
// without touching the target is the normal outcome when either key is missing, the list is not an
// array or the count is not positive.
bool read_dns_list(json_object* object, char*** out) {
  json_object *count_value = nullptr, *list = nullptr;
  if (!json_object_object_get_ex(object, "dns_count", &count_value) ||
      !json_object_object_get_ex(object, "dns_list", &list) || !json_object_is_type(list, json_type_array)) {
    return true;
  }
  int count = json_object_get_int(count_value);
  if (count <= 0) return true;
  const int available = static_cast<int>(json_object_array_length(list));
  // The smaller of the stated count and the array length wins: a count of 5 with 3 entries reads
  // 3, and a count of 2 with 3 entries reads the first 2. This keeps the loop inside the array.
  if (count > available) count = available;
  // The zeroed extra slot is the end mark that add_dns_list and the release of a half-filled list
  // rely on.
  char** servers = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  if (!servers) return false;
  for (int i = 0; i < count; ++i) {
    servers[i] = core_strdup(json_object_get_string(json_object_array_get_idx(list, static_cast<size_t>(i))));
    if (!servers[i]) {
      core_free_text_list(&servers);
      return false;
    }
  }
  // The previous list is released once the new one is complete, so running out of memory halfway
  // leaves the target unchanged.
  core_free_text_list(out);
  *out = servers;
  return true;
}

// Builds the list apart from the target and replaces the target only on full success. It returns
// false only for a failed allocation; a missing key, another type or an empty array is true with
// the target untouched.
bool read_chlng_cipher_specs(json_object* object, core_chlng_cipher_spec_t*** out) {
  json_object* array = nullptr;
  if (!json_object_object_get_ex(object, "chlng_cipher_spec", &array) ||
      !json_object_is_type(array, json_type_array) || json_object_array_length(array) == 0) {
    return true;
  }
  const size_t n = json_object_array_length(array);
  // Sized for every element plus the end mark. Skipped elements just leave more null slots at the
  // end.
  core_chlng_cipher_spec_t** list =
      static_cast<core_chlng_cipher_spec_t**>(std::calloc(n + 1, sizeof(core_chlng_cipher_spec_t*)));
  if (!list) return false;
  size_t used = 0;
  bool ok = true;
  for (size_t i = 0; ok && i < n; ++i) {
    json_object* item = json_object_array_get_idx(array, i);
    json_object *specs = nullptr, *salt = nullptr, *idx = nullptr;
    // An element that lacks one of the three keys, or is no object at all, is skipped without
    // failing the read. Because used moves separately from i, the list has no gaps: if the second
    // of three elements is incomplete, the first and third land in slots 0 and 1.
    if (!json_object_object_get_ex(item, "cipher_spec", &specs) ||
        !json_object_object_get_ex(item, "cipher_salt", &salt) || !json_object_object_get_ex(item, "chlng_idx", &idx)) {
      continue;
    }
    core_chlng_cipher_spec_t* entry =
        static_cast<core_chlng_cipher_spec_t*>(std::calloc(1, sizeof(core_chlng_cipher_spec_t)));
    if (!entry) {
      ok = false;
      break;
    }
    // The entry joins the list before its fields are filled, so the clean-up after a failed copy
    // can reach it through the list.
    list[used++] = entry;
    entry->cipher_salt = core_strdup(json_object_get_string(salt));
    entry->chlng_idx = core_strdup(json_object_get_string(idx));
    // A cipher_spec that is not an array counts as no specs; the element is kept with an empty
    // list.
    const size_t m = json_object_is_type(specs, json_type_array) ? json_object_array_length(specs) : 0;
    entry->cipher_spec = static_cast<char**>(std::calloc(m + 1, sizeof(char*)));
    // All three pointers are checked before the inner loop, which would otherwise write through a
    // null cipher_spec.
    ok = entry->cipher_salt && entry->chlng_idx && entry->cipher_spec;
    for (size_t j = 0; ok && j < m; ++j) {
      entry->cipher_spec[j] = core_strdup(json_object_get_string(json_object_array_get_idx(specs, j)));
      ok = entry->cipher_spec[j] != nullptr;
    }
  }
  if (!ok) {
    core_free_chlng_cipher_specs(&list);
    return false;
  }
  if (used == 0) {
    // No element was complete: read like an empty array, so that the state writes back as it
    // was read (an empty list would be written as "[]" and then read as none).
    core_free_chlng_cipher_specs(&list);
    return true;
  }
  core_free_chlng_cipher_specs(out);
  *out = list;
  return true;
}

// Maps the stored name to a state without regard to case. A missing name, one of at most one
// character or an unknown one gives CORE_CTX_STATE_RESTORED, so this step cannot fail the read.
int state_from_name(const char* name) {
  if (!name || std::strlen(name) <= 1) return CORE_CTX_STATE_RESTORED;
  if (strcasecmp(name, "CORE_CTX_PRIMARY") == 0) return CORE_CTX_STATE_PRIMARY;
  if (strcasecmp(name, "CORE_CTX_SECONDARY") == 0) return CORE_CTX_STATE_SECONDARY;
  if (strcasecmp(name, "CORE_CTX_TIMEDOUT") == 0) return CORE_CTX_STATE_TIMEDOUT;
  return CORE_CTX_STATE_RESTORED;
}

// The length is not stored in the document but measured from the text, so key and length are set
// together. A missing key leaves both as they were.
bool read_privacy_key(json_object* keys, const char* name, char** key, int32_t* len) {
  const char* value = string_member(keys, name);
  if (!value) return true;
  if (!core_replace_text(key, value)) return false;
  *len = static_cast<int32_t>(std::strlen(value));
  return true;
}

// Fills a context that already has its start values, and stops at the first error with the fields
// read so far still set; deserialize_core_ctx releases them. Optional members may be missing, but
// several must not be empty when present. The order matters in two places: the version is checked
// before anything is read into the context, and core_state is read before secondary_session.
int read_state(json_object* doc, core_ctx_t* ctx) {
  bool present = false;
  const char* version = string_member(doc, "sdk_version", &present);
  if (!present) return CTX_ERR_STATE_NO_VERSION;
  if (!version || !*version) return CTX_ERR_STATE_EMPTY_VERSION;
  // The version must be the same text apart from letter case; there is no range of accepted
  // versions.
  if (strcasecmp(version, CORE_SDK_VERSION) != 0) return CTX_ERR_VERSION_MISMATCH;

  json_object* value = nullptr;
  if (!json_object_object_get_ex(doc, "primary_session", &value) || !value) return CTX_ERR_STATE_NO_PRIMARY;
  int rc = deserializeCoreSession(ctx, value, &ctx->primary_session);
  if (rc != 0) return rc;

  const char* host = string_member(doc, "auth-HNIP", &present);
  if (!present) return CTX_ERR_STATE_NO_HOST;
  if (!host || !*host) return CTX_ERR_STATE_EMPTY_HOST;
  if (!core_replace_text(&ctx->auth_hnip, host)) return CTX_ERR_NO_MEMORY;
  if (!json_object_object_get_ex(doc, "auth-port", &value) || !value) return CTX_ERR_STATE_NO_PORT;
  // json_object_get_int also converts a numeric string, limits large numbers to the int range and
  // gives 0 for what it cannot convert. The range check catches those results: 443 passes, 0 and
  // 70000 do not.
  const int port = json_object_get_int(value);
  if (port < 1 || port > 65535) return CTX_ERR_STATE_INVALID_PORT;
  ctx->auth_port = static_cast<uint32_t>(port);

  const char* device_id = string_member(doc, "device_id", &present);
  if (present) {
    if (!device_id || !*device_id) return CTX_ERR_STATE_EMPTY_DEVICE_ID;
    if (!core_replace_text(&ctx->device_id, device_id)) return CTX_ERR_NO_MEMORY;
  }

  // The settings object is created only when a certificate is stored, and SSL_P12_CERT_PASS is
  // looked at only then.
  const char* cert = string_member(doc, "SSL_P12_CERT");
  if (cert) {
    ctx->ssl_settings = static_cast<core_ssl_settings_t*>(std::calloc(1, sizeof(core_ssl_settings_t)));
    if (!ctx->ssl_settings) return CTX_ERR_NO_MEMORY;
    ctx->ssl_settings->enabled = 1;
    if (!core_replace_text(&ctx->ssl_settings->client_cert, cert) ||
        !read_optional_text(doc, "SSL_P12_CERT_PASS", &ctx->ssl_settings->client_cert_password)) {
      return CTX_ERR_NO_MEMORY;
    }
  }

  const char* spec = string_member(doc, "default-cipher-spec", &present);
  if (present) {
    if (!spec || !*spec) return CTX_ERR_STATE_EMPTY_SPEC;
    if (!core_replace_text(&ctx->default_cipher_spec, spec)) return CTX_ERR_NO_MEMORY;
  }
  const char* salt = string_member(doc, "default-cipher-salt", &present);
  if (present) {
    if (!salt || !*salt) return CTX_ERR_STATE_EMPTY_SALT;
    if (!core_replace_text(&ctx->default_cipher_salt, salt)) return CTX_ERR_NO_MEMORY;
  }
  // These members are optional, and a false result from their readers means a failed allocation,
  // hence the single error code for the group.
  if (!read_optional_text(doc, "zavrid_cipher_spec", &ctx->zavrid_cipher_spec) ||
      !read_dns_list(doc, &ctx->saved_dns_servers) || !read_chlng_cipher_specs(doc, &ctx->chlng_cipher_specs) ||
      !read_optional_text(doc, "zavrid_cipher_salt", &ctx->zavrid_cipher_salt) ||
      !read_optional_text(doc, "app_uuid", &ctx->app_uuid) || !read_optional_text(doc, "app_id", &ctx->app_id) ||
      !read_optional_text(doc, "user_id", &ctx->user_id) ||
      !read_optional_text(doc, "primary_user_Id", &ctx->primary_user_id)) {
    return CTX_ERR_NO_MEMORY;
  }

  // Only the presence of the key counts for these two flags, so even a stored false would read as
  // 1. serialize_core_ctx accordingly leaves the key out when the flag is clear. is_secure_storage
  // below is different: its value is read, and a stored true gives 1.
  ctx->is_ad_user = json_object_object_get_ex(doc, "is_ad_user", nullptr) ? 1 : 0;
  ctx->is_r_upgrade_required = json_object_object_get_ex(doc, "is_r_upgrade_required", nullptr) ? 1 : 0;
  ctx->is_secure_storage =
      json_object_object_get_ex(doc, "is_secure_storage", &value) ? json_object_get_int(value) : 0;

  if (!read_json_member(doc, "response_json", &ctx->response_json) ||
      !read_json_member(doc, "update_challenges", &ctx->update_challenges) ||
      !read_json_member(doc, "notification_resp", &ctx->notification_resp)) {
    return CTX_ERR_NO_MEMORY;
  }
  // A missing sec_chnl_flag keeps the start value, while a missing secure_proxy_port is set to 0.
  if (json_object_object_get_ex(doc, "sec_chnl_flag", &value)) ctx->sec_chnl_flag = json_object_get_int(value);
  ctx->secure_proxy_port =
      json_object_object_get_ex(doc, "secure_proxy_port", &value) ? json_object_get_int(value) : 0;

  if (!read_int_list(doc, "user_data_decryption_key_index", &ctx->user_data_decryption_key_index,
                     &ctx->user_data_decryption_key_count) ||
      !read_int_list(doc, "user_data_encryption_key_index", &ctx->user_data_encryption_key_index,
                     &ctx->user_data_encryption_key_count)) {
    return CTX_ERR_NO_MEMORY;
  }
  if (!read_optional_text(doc, "uri", &ctx->uri) || !read_optional_text(doc, "user_data", &ctx->user_data) ||
      !read_optional_text(doc, "init_chlng", &ctx->init_chlng)) {
    return CTX_ERR_NO_MEMORY;
  }

  // Has to come before the secondary session, because the state decides which reader fits that
  // record.
  ctx->core_state = state_from_name(string_member(doc, "core_state"));
  ctx->dfp_time_interval =
      json_object_object_get_ex(doc, "dfp_time_interval", &value) ? json_object_get_int(value) : 0;

  // The record has two shapes: a full session in the secondary state, user information in the
  // primary state. In the timed-out and restored states it is ignored, and rc is still 0 from the
  // primary session.
  if (json_object_object_get_ex(doc, "secondary_session", &value) && value) {
    if (ctx->core_state == CORE_CTX_STATE_SECONDARY) {
      rc = deserializeCoreSession(ctx, value, &ctx->secondary_session);
    } else if (ctx->core_state == CORE_CTX_STATE_PRIMARY) {
      rc = deserializeUserInfo(value, &ctx->secondary_session);
    }
    if (rc != 0) return rc;
  }

  json_object* keys = nullptr;
  if (json_object_object_get_ex(doc, "privacy_keys", &keys) && keys) {
    if (!read_privacy_key(keys, "app-session", &ctx->app_session_key, &ctx->app_session_key_len) ||
        !read_privacy_key(keys, "user-session", &ctx->user_session_key, &ctx->user_session_key_len) ||
        !read_privacy_key(keys, "user", &ctx->user_key, &ctx->user_key_len) ||
        !read_privacy_key(keys, "agent", &ctx->agent_key, &ctx->agent_key_len) ||
        !read_privacy_key(keys, "device", &ctx->device_key, &ctx->device_key_len)) {
      return CTX_ERR_NO_MEMORY;
    }
  }

  // Required, but checked last: by now sessions, lists and keys may already be filled in, and a
  // failure here relies on the caller to release them.
  const char* server_name = string_member(doc, "auth-server-name", &present);
  if (!present) return CTX_ERR_STATE_NO_SERVER_NAME;
  if (!server_name || !*server_name) return CTX_ERR_STATE_EMPTY_SERVER_NAME;
  if (!core_replace_text(&ctx->auth_server_name, server_name)) return CTX_ERR_NO_MEMORY;
  return 0;
}

}  // namespace

// Collects the fields into one document, then adds the sessions and the DNS list, and sets *out
// only when both session writers succeeded. Keys are left out for unset fields, so the reader's
// handling of missing members is part of the format: a new field needs a matching rule in
// read_state.
int serialize_core_ctx(core_ctx_t* ctx, char** out) {
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  if (!out) return CTX_ERR_INVALID_ARGUMENTS;
  // Held until the function returns, so the session writers and the DNS lookup also run under the
  // lock and the text shows one consistent moment.
  core_ctx_lock_t guard(ctx);
  if (!ctx->primary_session) return CTX_ERR_NO_PRIMARY_SESSION;
  json_object* doc = json_object_new_object();
  if (!doc) return CTX_ERR_JSON_OBJECT;

  json_object_object_add(doc, "sdk_version", json_object_new_string(CORE_SDK_VERSION));
  add_text_when_set(doc, "auth-server-name", ctx->auth_server_name);
  add_text_when_set(doc, "auth-HNIP", ctx->auth_hnip);
  // A port outside the range is left out, so reading such a state reports a missing port, not an
  // invalid one.
  if (ctx->auth_port >= 1 && ctx->auth_port <= 65535) {
    json_object_object_add(doc, "auth-port", json_object_new_int(static_cast<int32_t>(ctx->auth_port)));
  }
  add_text_when_set(doc, "device_id", ctx->device_id);
  if (ctx->ssl_settings && ctx->ssl_settings->client_cert) {
    json_object_object_add(doc, "SSL_P12_CERT", json_object_new_string(ctx->ssl_settings->client_cert));
    add_text_when_set(doc, "SSL_P12_CERT_PASS", ctx->ssl_settings->client_cert_password);
  }
  add_text_when_set(doc, "default-cipher-spec", ctx->default_cipher_spec);
  add_text_when_set(doc, "default-cipher-salt", ctx->default_cipher_salt);
  add_text_when_set(doc, "zavrid_cipher_spec", ctx->zavrid_cipher_spec);
  add_text_when_set(doc, "zavrid_cipher_salt", ctx->zavrid_cipher_salt);
  add_text_when_set(doc, "app_uuid", ctx->app_uuid);
  add_text_when_set(doc, "app_id", ctx->app_id);
  if (ctx->chlng_cipher_specs) {
    json_object_object_add(doc, "chlng_cipher_spec", write_chlng_cipher_specs(ctx->chlng_cipher_specs));
  }
  json_object_object_add(doc, "dfp_time_interval", json_object_new_int(ctx->dfp_time_interval));
  add_text_when_set(doc, "user_id", ctx->user_id);
  add_text_when_set(doc, "primary_user_Id", ctx->primary_user_id);
  // Written only when set, because read_state tests these two keys for presence; a stored false
  // would come back as set.
  if (ctx->is_ad_user) json_object_object_add(doc, "is_ad_user", json_object_new_boolean(1));
  if (ctx->is_r_upgrade_required) json_object_object_add(doc, "is_r_upgrade_required", json_object_new_boolean(1));
  if (ctx->is_secure_storage) json_object_object_add(doc, "is_secure_storage", json_object_new_boolean(1));
  add_json_when_set(doc, "response_json", ctx->response_json);
  add_json_when_set(doc, "update_challenges", ctx->update_challenges);
  add_json_when_set(doc, "notification_resp", ctx->notification_resp);
  if (ctx->sec_chnl_flag) json_object_object_add(doc, "sec_chnl_flag", json_object_new_int(ctx->sec_chnl_flag));
  if (ctx->secure_proxy_port) {
    json_object_object_add(doc, "secure_proxy_port", json_object_new_int(ctx->secure_proxy_port));
  }
  add_int_list(doc, "user_data_decryption_key_index", ctx->user_data_decryption_key_index,
               ctx->user_data_decryption_key_count);
  add_int_list(doc, "user_data_encryption_key_index", ctx->user_data_encryption_key_index,
               ctx->user_data_encryption_key_count);
  add_text_when_set(doc, "uri", ctx->uri);
  add_text_when_set(doc, "user_data", ctx->user_data);
  add_text_when_set(doc, "init_chlng", ctx->init_chlng);
  // state_from_name recognises three names; a state with another name comes back as restored.
  json_object_object_add(doc, "core_state", json_object_new_string(core_ctx_state_name(ctx->core_state)));

  // The object is added even when no key is set. The key lengths are not written, since
  // read_privacy_key measures them again.
  json_object* keys = json_object_new_object();
  add_text_when_set(keys, "app-session", ctx->app_session_key);
  add_text_when_set(keys, "user-session", ctx->user_session_key);
  add_text_when_set(keys, "user", ctx->user_key);
  add_text_when_set(keys, "agent", ctx->agent_key);
  add_text_when_set(keys, "device", ctx->device_key);
  json_object_object_add(doc, "privacy_keys", keys);

  json_object* session = nullptr;
  int rc = serializeCoreSession(ctx->primary_session, &session);
  if (rc == 0) {
    json_object_object_add(doc, "primary_session", session);
    if (ctx->secondary_session) {
      // The first session object now belongs to the document, so the holder is cleared before the
      // second writer gets it.
      session = nullptr;
      // Must mirror the choice in read_state: a full session for the secondary state, user
      // information otherwise. Changing one side alone would hand a record to the wrong reader.
      rc = ctx->core_state == CORE_CTX_STATE_SECONDARY ? serializeCoreSession(ctx->secondary_session, &session)
                                                       : serializeUserInfo(ctx->secondary_session, &session);
      if (rc == 0) json_object_object_add(doc, "secondary_session", session);
    }
  }
  if (rc == 0) {
    add_dns_list(doc, ctx);
    *out = core_strdup(json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
    if (!*out) rc = CTX_ERR_JSON_TEXT;
  }
  // Frees the document with everything added to it, on success and on failure. The JSON text lives
  // inside the document too, which is why it is duplicated before this point.
  json_object_put(doc);
  return rc;
}

// Parses the text, fills a new context and hands it over only when read_state succeeds; on failure
// *out is not written.
int deserialize_core_ctx(const char* text, core_ctx_t** out) {
  if (!out) return CTX_ERR_NO_CONTEXT;
  if (!text || !*text) return CTX_ERR_STATE_EMPTY;
  json_object* doc = json_tokener_parse(text);
  if (!doc) return CTX_ERR_STATE_NOT_JSON;
  core_ctx_t* ctx = core_ctx_new();
  if (!ctx) {
    json_object_put(doc);
    return CTX_ERR_NO_MEMORY;
  }
  // Runs before read_state, since members missing from the document may leave these values in
  // force.
  core_ctx_apply_start_values(ctx);
  const int rc = read_state(doc, ctx);
  // Released before the result is checked, so both outcomes share one release. The context must
  // hold no pointer into the document from here on.
  json_object_put(doc);
  if (rc != 0) {
    TerminateCoreContext(&ctx);
    return rc;
  }
  *out = ctx;
  return 0;
}

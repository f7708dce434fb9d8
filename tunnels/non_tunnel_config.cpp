// The "non_tunnel_config" document of a session: default access, allow and deny lists, and the
// access-log frequency.
#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/pellar/pellar.h"
#include "core/context/core_context.h"
#include "tunnels/access_log.h"
#include "tunnels/host_names.h"
#include "tunnels/tunnels.h"

namespace {

enum {
  kErrNoMemory = 26,
  kErrArgs = 27,
  kErrJsonObject = 131,
  kErrNotJson = 133,
  kErrNoConfig = 149,
  kErrNoHost = 150,
  kErrNoText = 154,
};

// Intervals that mean "no access logging".
const long long kLoggingOff[] = {-1, 999999999};

int32_t decimal_of(json_object* value) {
  if (json_object_is_type(value, json_type_int)) return json_object_get_int(value);
  return static_cast<int32_t>(std::strtol(json_object_get_string(value), nullptr, 10));
}

// Copies a JSON array into a NULL-terminated list of the same length: strings, numbers and
// booleans as their text; objects and arrays leave their slot empty, which ends the list, so
// nothing behind them is copied (it could never be read, nor freed with the list).
int copy_list(json_object* array, char*** out) {
  const size_t n = json_object_array_length(array);
  char** list = static_cast<char**>(std::calloc(n + 1, sizeof(char*)));
  if (!list) return kErrNoMemory;
  for (size_t i = 0; i < n; ++i) {
    json_object* item = json_object_array_get_idx(array, i);
    if (!item || json_object_is_type(item, json_type_object) || json_object_is_type(item, json_type_array)) break;
    list[i] = core_strdup(json_object_get_string(item));
    if (!list[i]) {
      for (size_t j = 0; j < i; ++j) std::free(list[j]);
      std::free(list);
      return kErrNoMemory;
    }
  }
  *out = list;
  return 0;
}

json_object* list_to_array(char** list) {
  json_object* array = json_object_new_array();
  for (char** p = list; *p; ++p) json_object_array_add(array, json_object_new_string(*p));
  return array;
}

json_object* decimal_text(int32_t value) {
  char buf[15];
  std::snprintf(buf, sizeof(buf), "%d", value);
  return json_object_new_string(buf);
}

}  // namespace

int clean_non_tunnel_config(core_non_tunnel_config_t* config) {
  if (!config) return kErrNoConfig;
  core_free_text_list(&config->allow_list);
  core_free_text_list(&config->deny_list);
  return 0;
}

int deserialize_non_tunnel_config(core_ctx_t* ctx, const char* text, core_non_tunnel_config_t* config) {
  if (!config) return kErrArgs;
  if (!text || !*text) return kErrNoText;
  clean_non_tunnel_config(config);
  config->default_access = 1;
  json_object* doc = json_tokener_parse(text);
  if (!doc) return kErrNotJson;

  int rc = 0;
  json_object* value = nullptr;
  if (json_object_object_get_ex(doc, "default_access", &value) &&
      strcasecmp(json_object_get_string(value), "deny") == 0) {
    config->default_access = 0;
  }
  if (json_object_object_get_ex(doc, "allow", &value) && json_object_is_type(value, json_type_array)) {
    rc = copy_list(value, &config->allow_list);
  }
  if (rc == 0 && json_object_object_get_ex(doc, "deny", &value) && json_object_is_type(value, json_type_array)) {
    rc = copy_list(value, &config->deny_list);
  }

  bool logging = false;
  config->log_interval = 0;
  config->logging = 0;
  json_object* frequency = nullptr;
  if (rc == 0 && json_object_object_get_ex(doc, "log_frequency", &frequency)) {
    if (json_object_object_get_ex(frequency, "interval", &value)) {
      const long long interval = decimal_of(value);
      logging = interval != kLoggingOff[0] && interval != kLoggingOff[1];
      if (logging) config->log_interval = static_cast<int32_t>(interval);
    }
    if (json_object_object_get_ex(frequency, "size", &value)) config->log_size = decimal_of(value);
  }
  json_object_put(doc);
  config->logging = logging ? 1 : 0;
  if (ctx) {
    core_ctx_lock_t guard(ctx);
    ctx->nt_access_log_enabled = logging ? 1 : 0;
  }
  return rc;
}

int serialize_non_tunnel_config(const core_non_tunnel_config_t* config, char** out) {
  if (!config) return kErrNoConfig;
  if (!out) return kErrArgs;
  json_object* doc = json_object_new_object();
  if (!doc) return kErrJsonObject;
  json_object_object_add(doc, "default_access", json_object_new_string(config->default_access ? "allow" : "deny"));
  if (config->allow_list) json_object_object_add(doc, "allow", list_to_array(config->allow_list));
  if (config->deny_list) json_object_object_add(doc, "deny", list_to_array(config->deny_list));
  json_object* frequency = json_object_new_object();
  json_object_object_add(frequency, "size", decimal_text(config->log_size));
  // Logging off goes out as -1, which the reader takes as off again (0 would read as on).
  const bool logging = config->logging != 0 || config->log_interval != 0;
  json_object_object_add(frequency, "interval", decimal_text(logging ? config->log_interval : kLoggingOff[0]));
  json_object_object_add(doc, "log_frequency", frequency);
  *out = core_strdup(json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
  json_object_put(doc);
  return *out ? 0 : kErrNoMemory;
}

int get_host_access_type(const core_non_tunnel_config_t* config, const char* host, int* access) {
  if (!config) return kErrNoConfig;
  if (!host || !*host) return kErrNoHost;
  if (!access) return kErrArgs;
  // Only the exceptions to the default are consulted: the deny list when the default allows,
  // the allow list when it denies. Host and patterns meet ignoring case and a trailing dot.
  const bool allow = config->default_access != 0;
  char** exceptions = allow ? config->deny_list : config->allow_list;
  const std::string name = tunnel_canonical_host(host);
  bool matched = false;
  for (char** p = exceptions; p && *p && !matched; ++p) {
    matched = bypass_proxy_for_hnip(tunnel_canonical_host(*p).c_str(), name.c_str()) == 1;
  }
  *access = (allow != matched) ? 1 : 0;
  return 0;
}

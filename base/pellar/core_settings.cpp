/*
 * Serves typed settings from one process-wide map that is filled on first use: the built-in JSON
 * text first, then the file named in the environment on top of it. Each JSON value is parsed into
 * a Value, and the typed getters go through with_entry, which locks, loads if needed, checks the
 * type and copies the result out. Overrides and reset change the same map under the same lock,
 * which load_locked expects its caller to hold.
 */
#include "base/pellar/core_settings.h"

#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern const char* const kCoreSettingsBuiltinJson;

namespace {

// One entry, parsed once when it is loaded or overridden: the getters run on hot paths (every
// channel set-up, every pooled request) and only copy what they hand out.
struct Value {
  json_type type = json_type_null;
  long long integer = 0;
  bool boolean = false;
  std::string text;
  std::vector<std::string> list;
  bool list_of_texts = true;  // every list item is a text
};

struct SettingsStore {
  std::mutex lock;
  bool loaded = false;
  // std::less<> looks keys up by the caller's text without building a std::string.
  std::map<std::string, Value, std::less<>> values;
};

SettingsStore& store() {
  static SettingsStore s;
  return s;
}

[[noreturn]] void settings_fatal(const char* what, const char* key) {
  std::fprintf(stderr, "core settings: %s \"%s\"\n", what, key ? key : "(null)");
  std::abort();
}

Value parse_value(json_object* v) {
  Value out;
  out.type = v ? json_object_get_type(v) : json_type_null;
  switch (out.type) {
    case json_type_int:
      out.integer = json_object_get_int64(v);
      break;
    case json_type_boolean:
      out.boolean = json_object_get_boolean(v) != 0;
      break;
    case json_type_string:
      out.text.assign(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
      break;
    case json_type_array:
      for (size_t i = 0; i < json_object_array_length(v); ++i) {
        json_object* item = json_object_array_get_idx(v, i);
        if (!json_object_is_type(item, json_type_string)) {
          // One non-text item empties the whole list but leaves the type as array: ["a", 3] still
          // exists for core_setting_has, while core_setting_list aborts instead of returning a
          // partial list.
          out.list_of_texts = false;
          out.list.clear();
          break;
        }
        out.list.emplace_back(json_object_get_string(item));
      }
      break;
    // Doubles, objects and null keep only their type, so the key exists but no getter accepts it:
    // 1.5 is not rounded for core_setting_int.
    default:
      break;
  }
  return out;
}

// Reads a settings document: every member that is an object with "value" becomes an entry.
void merge_document(json_object* doc, std::map<std::string, Value, std::less<>>& into, const char* origin) {
  if (!doc || !json_object_is_type(doc, json_type_object)) {
    std::fprintf(stderr, "core settings: %s is not a JSON object; ignored\n", origin);
    return;
  }
  json_object_object_foreach(doc, key, entry) {
    json_object* value = nullptr;
    if (json_object_is_type(entry, json_type_object) && json_object_object_get_ex(entry, "value", &value)) {
      // Replaces the whole entry, type included; a key that the later document lacks keeps its
      // earlier entry.
      into[key] = parse_value(value);
    }
  }
}

void load_locked(SettingsStore& s) {
  if (s.loaded) return;
  json_object* builtin = json_tokener_parse(kCoreSettingsBuiltinJson);
  merge_document(builtin, s.values, "built-in settings");
  if (builtin) json_object_put(builtin);
  if (const char* path = std::getenv("CORE_SETTINGS_FILE"); path && *path) {
    json_object* doc = json_object_from_file(path);
    if (!doc) {
      std::fprintf(stderr, "core settings: cannot read %s; using built-in values\n", path);
    } else {
      merge_document(doc, s.values, path);
      json_object_put(doc);
    }
  }
  // Set even when the file could not be read, so the attempt is not repeated on each access.
  s.loaded = true;
}

// Runs read on the entry under the store's lock (loading the store first); a missing key or an
// entry of another type than wanted stops the process.
template <typename Read>
auto with_entry(const char* key, json_type wanted, const char* wrong_type, Read read) {
  SettingsStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  load_locked(s);
  auto it = s.values.find(key ? key : "");
  if (it == s.values.end()) settings_fatal("missing setting", key);
  if (it->second.type != wanted) settings_fatal(wrong_type, key);
  // The deduced return type is a plain value, so the copy is finished before the guard unlocks and
  // no caller holds a reference into the map.
  return read(it->second);
}

}  // namespace

std::string core_setting_string(const char* key) {
  return with_entry(key, json_type_string, "setting is not a text", [](const Value& v) { return v.text; });
}

long long core_setting_int(const char* key) {
  return with_entry(key, json_type_int, "setting is not an integer", [](const Value& v) { return v.integer; });
}

bool core_setting_bool(const char* key) {
  return with_entry(key, json_type_boolean, "setting is not a boolean", [](const Value& v) { return v.boolean; });
}

std::vector<std::string> core_setting_list(const char* key) {
  return with_entry(key, json_type_array, "setting is not a list", [key](const Value& v) {
    if (!v.list_of_texts) settings_fatal("list entry is not a text", key);
    return v.list;
  });
}

bool core_setting_has(const char* key) {
  SettingsStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  load_locked(s);
  return key && s.values.count(key) != 0;
}

bool core_settings_override(const char* key, const char* json_value) {
  if (!key || !json_value) return false;
  json_object* v = json_tokener_parse(json_value);
  // The parser returns a null pointer both for a failure and for JSON null, so the exact text
  // tells them apart.
  if (!v && std::string(json_value) != "null") return false;
  Value parsed = parse_value(v);
  if (v) json_object_put(v);
  SettingsStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  // Must come before the write: on a fresh store, a later load would merge the built-in value over
  // the override.
  load_locked(s);
  s.values[key] = std::move(parsed);
  return true;
}

void core_settings_reset() {
  SettingsStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  s.values.clear();
  // The next access does the reload, reading the environment variable and its file again.
  s.loaded = false;
}

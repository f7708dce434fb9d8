/*
 * Holds the process-wide settings as JSON texts by key and hands them out as typed values. The
 * first access fills the store from the built-in document and then from the file named in
 * CORE_SETTINGS_FILE, whose entries replace built-in ones with the same key. A typed getter copies
 * the text under the mutex, parses it after the mutex is released and checks the JSON type; a
 * missing or mistyped setting aborts the process, so callers have no error to handle. Overrides go
 * into the same map, and a reset empties it so that the next access loads again.
 */
#include "core/pellar/core_settings.h"

#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

extern const char* const kCoreSettingsBuiltinJson;

namespace {

// The mutex guards both other members. Values stay as text so that each reader parses an object of
// its own and no JSON object is shared between threads.
struct SettingsStore {
  std::mutex lock;
  bool loaded = false;
  // key -> JSON text of the "value" member
  std::map<std::string, std::string> values;
};

SettingsStore& store() {
  static SettingsStore s;
  return s;
}

[[noreturn]] void settings_fatal(const char* what, const char* key) {
  std::fprintf(stderr, "core settings: %s \"%s\"\n", what, key ? key : "(null)");
  std::abort();
}

// Reads a settings document: every member that is an object with "value" becomes an entry.
void merge_document(const char* text, std::map<std::string, std::string>& into, const char* origin) {
  json_object* doc = json_tokener_parse(text);
  // An unusable document leaves the entries merged so far untouched.
  if (!doc || !json_object_is_type(doc, json_type_object)) {
    std::fprintf(stderr, "core settings: %s is not a JSON object; ignored\n", origin);
    if (doc) json_object_put(doc);
    return;
  }
  json_object_object_foreach(doc, key, entry) {
    json_object* value = nullptr;
    if (json_object_is_type(entry, json_type_object) && json_object_object_get_ex(entry, "value", &value)) {
      // The text belongs to the JSON object, so it is copied into the map before the document is
      // released. A member whose value is JSON null is stored as the text "null".
      into[key] = json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN);
    }
  }
  json_object_put(doc);
}

// The caller must hold the store's mutex.
void load_locked(SettingsStore& s) {
  if (s.loaded) return;
  merge_document(kCoreSettingsBuiltinJson, s.values, "built-in settings");
  // An empty variable counts as unset.
  if (const char* path = std::getenv("CORE_SETTINGS_FILE"); path && *path) {
    json_object* doc = json_object_from_file(path);
    if (!doc) {
      std::fprintf(stderr, "core settings: cannot read %s; using built-in values\n", path);
    } else {
      merge_document(json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN), s.values, path);
      json_object_put(doc);
    }
  }
  // Set even when the file could not be read, so the file is not tried again before a reset.
  s.loaded = true;
}

// Hands out a parsed copy of the entry's value; the caller releases it.
json_object* lookup(const char* key) {
  SettingsStore& s = store();
  std::string text;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    load_locked(s);
    auto it = s.values.find(key ? key : "");
    if (it == s.values.end()) settings_fatal("missing setting", key);
    text = it->second;
  }
  json_object* v = json_tokener_parse(text.c_str());
  // The parser returns a null pointer both for bad text and for a valid JSON null; the text itself
  // tells them apart.
  if (!v && text != "null") settings_fatal("unreadable setting", key);
  return v;
}

}  // namespace

std::string core_setting_string(const char* key) {
  json_object* v = lookup(key);
  // A null object has the JSON null type, so a setting of null also ends the process here and in
  // the other typed getters.
  if (!json_object_is_type(v, json_type_string)) settings_fatal("setting is not a text", key);
  // The explicit length keeps zero bytes inside the text.
  std::string out(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
  json_object_put(v);
  return out;
}

long long core_setting_int(const char* key) {
  json_object* v = lookup(key);
  // A number written with a fraction, such as 5.0, is a double to the parser and is refused.
  if (!json_object_is_type(v, json_type_int)) settings_fatal("setting is not an integer", key);
  long long out = json_object_get_int64(v);
  json_object_put(v);
  return out;
}

bool core_setting_bool(const char* key) {
  json_object* v = lookup(key);
  if (!json_object_is_type(v, json_type_boolean)) settings_fatal("setting is not a boolean", key);
  bool out = json_object_get_boolean(v) != 0;
  json_object_put(v);
  return out;
}

std::vector<std::string> core_setting_list(const char* key) {
  json_object* v = lookup(key);
  if (!json_object_is_type(v, json_type_array)) settings_fatal("setting is not a list", key);
  std::vector<std::string> out;
  for (size_t i = 0; i < json_object_array_length(v); ++i) {
    json_object* item = json_object_array_get_idx(v, i);
    // One entry of another type aborts instead of being skipped; an empty array gives an empty
    // vector.
    if (!json_object_is_type(item, json_type_string)) settings_fatal("list entry is not a text", key);
    out.emplace_back(json_object_get_string(item));
  }
  json_object_put(v);
  return out;
}

// Lets a caller ask for an optional key first, since the getters abort on a missing one.
bool core_setting_has(const char* key) {
  SettingsStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  load_locked(s);
  return key && s.values.count(key) != 0;
}

// Takes JSON, so a text needs its own quotes. Input that does not parse returns false and changes
// nothing.
bool core_settings_override(const char* key, const char* json_value) {
  if (!key || !json_value) return false;
  json_object* v = json_tokener_parse(json_value);
  if (!v && std::string(json_value) != "null") return false;
  std::string plain = v ? json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN) : "null";
  if (v) json_object_put(v);
  SettingsStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  // Loading comes first: otherwise the first later access would load the documents over the
  // override.
  load_locked(s);
  s.values[key] = plain;
  return true;
}

void core_settings_reset() {
  SettingsStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  // Overrides are dropped along with the loaded values.
  s.values.clear();
  s.loaded = false;
}

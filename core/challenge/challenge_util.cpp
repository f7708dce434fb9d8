// Helpers shared by the challenge engine's files.
#include "core/challenge/challenge_util.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "base/crypto/protected_text.h"
#include "core/context/core_context.h"

namespace chlng {

// Reads json-c members with fallbacks, copies and frees NULL-terminated lists, and opens protected
// answers at most once per request. The readers that take a key all go through member, so a NULL
// object, a non-object and an unknown key end in the same fallback. Text they return still belongs
// to the JSON object and dies with it. List builders take one zeroed slot more than they fill, so
// a half-built list is already terminated and can be freed at any point. They write *ok only when
// memory fails: set it to true before the call.
json_object* member(json_object* object, const char* key) {
  json_object* value = nullptr;
  if (!object || !json_object_is_type(object, json_type_object)) return nullptr;
  if (!json_object_object_get_ex(object, key, &value)) return nullptr;
  return value;
}

const char* text_of(json_object* object, const char* key) {
  json_object* value = member(object, key);
  if (!value) return nullptr;
  return json_object_get_string(value);
}

bool has_nonempty_string(json_object* object, const char* key) {
  json_object* value = member(object, key);
  return value && json_object_is_type(value, json_type_string) && json_object_get_string_len(value) > 0;
}

int int_of(json_object* object, const char* key) {
  json_object* value = member(object, key);
  // json-c converts here: the text "12" reads as 12. A JSON null arrives as a NULL pointer and so
  // gives 0.
  return value ? json_object_get_int(value) : 0;
}

bool bool_of(json_object* object, const char* key) {
  json_object* value = member(object, key);
  // In json-c's conversion a non-empty string counts as true, even the text "false".
  return value && json_object_get_boolean(value);
}

size_t array_length(json_object* object, const char* key) {
  json_object* value = member(object, key);
  if (!value || !json_object_is_type(value, json_type_array)) return 0;
  return json_object_array_length(value);
}

const char* spaced_text(json_object* object) {
  return json_object_to_json_string_ext(object, JSON_C_TO_STRING_SPACED);
}

char** copy_text_list(const char* const* list, bool* ok) {
  if (!list) return nullptr;
  const size_t n = list_length(list);
  char** out = static_cast<char**>(std::calloc(n + 1, sizeof(char*)));
  if (!out) {
    *ok = false;
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) {
    out[i] = core_strdup(list[i]);
    if (!out[i]) {
      core_free_text_list(&out);
      *ok = false;
      return nullptr;
    }
  }
  return out;
}

char** text_list_of_array(json_object* array, bool* ok) {
  if (!array || !json_object_is_type(array, json_type_array)) return nullptr;
  const size_t n = json_object_array_length(array);
  if (n == 0) return nullptr;
  char** out = static_cast<char**>(std::calloc(n + 1, sizeof(char*)));
  if (!out) {
    *ok = false;
    return nullptr;
  }
  // k counts stored texts apart from i, as a hole would end the list early: ["a", null, "b"] gives
  // "a", "b", NULL. An array of nulls alone gives an empty list, not NULL.
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    json_object* item = json_object_array_get_idx(array, i);
    if (!item) continue;  // a null element holds no text
    out[k] = core_strdup(json_object_get_string(item));
    if (!out[k]) {
      core_free_text_list(&out);
      *ok = false;
      return nullptr;
    }
    ++k;
  }
  return out;
}

void free_info_list(core_challenge_info_t*** list) {
  if (!list || !*list) return;
  for (core_challenge_info_t** p = *list; *p; ++p) {
    std::free((*p)->key);
    std::free((*p)->value);
    std::free(*p);
  }
  std::free(*list);
  *list = nullptr;
}

core_challenge_info_t** copy_info_list(core_challenge_info_t* const* list, bool* ok) {
  if (!list) return nullptr;
  const size_t n = list_length(list);
  auto** out = static_cast<core_challenge_info_t**>(std::calloc(n + 1, sizeof(core_challenge_info_t*)));
  if (!out) {
    *ok = false;
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<core_challenge_info_t*>(std::calloc(1, sizeof(core_challenge_info_t)));
    // A NULL key or value stays NULL in the copy. The zeroed entry lets free_info_list clean up
    // whichever of the two copies failed.
    if (!out[i] || (list[i]->key && !(out[i]->key = core_strdup(list[i]->key))) ||
        (list[i]->value && !(out[i]->value = core_strdup(list[i]->value)))) {
      free_info_list(&out);
      *ok = false;
      return nullptr;
    }
  }
  return out;
}

bool append_info(core_challenge_info_t*** list, const char* key, const char* value) {
  const size_t n = list_length(*list);
  auto* entry = static_cast<core_challenge_info_t*>(std::calloc(1, sizeof(core_challenge_info_t)));
  if (!entry) return false;
  entry->key = core_strdup(key);
  entry->value = core_strdup(value);
  // Room for the n old entries, the new one and the terminator: with 3 entries, 5 slots.
  auto** grown =
      static_cast<core_challenge_info_t**>(std::realloc(*list, (n + 2) * sizeof(core_challenge_info_t*)));
  if (!entry->key || !entry->value || !grown) {
    std::free(entry->key);
    std::free(entry->value);
    std::free(entry);
    // realloc may have moved the list although a text copy failed, so the caller's pointer must
    // follow it; the old one would dangle.
    if (grown) {
      grown[n] = nullptr;
      *list = grown;
    }
    return false;
  }
  grown[n] = entry;
  grown[n + 1] = nullptr;
  *list = grown;
  return true;
}

void wipe_free(char* text) {
  if (!text) return;
  OPENSSL_cleanse(text, std::strlen(text));
  std::free(text);
}

int clear_answers_t::open(const char* protected_text, const core_secret_string_t** out) {
  const std::string key = protected_text ? protected_text : "";
  for (const auto& e : entries_) {
    if (e->protected_text == key) {
      *out = &e->clear;
      return 0;
    }
  }
  // Wiped and freed on each way out, also when opening fails.
  secret_text_t clear;
  const int rc = intern_decrypt_secret_data(protected_text, &clear.p, &clear.len);
  if (rc != 0) return rc;
  // Entries live on the heap one by one, so the pointers already handed out stay valid when the
  // vector grows. A failed opening is not remembered; the next call tries again.
  auto entry = std::make_unique<entry_t>();
  entry->protected_text = key;
  entry->clear.value.assign(clear.p, static_cast<size_t>(clear.len));
  *out = &entry->clear;
  entries_.push_back(std::move(entry));
  return 0;
}

}  // namespace chlng

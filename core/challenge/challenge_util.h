// Small helpers shared by the challenge engine's files: JSON member access in json-c's own
// conversions, NULL-terminated lists, information entries. Internal to core/challenge.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/pellar/secret_string.h"
#include "core/context/core_callbacks.h"

namespace chlng {

// The member, or NULL when the object has none (or is not an object).
json_object* member(json_object* object, const char* key);
// The member read as text in json-c's conversion (a non-string gives its JSON text); NULL when
// absent or null.
const char* text_of(json_object* object, const char* key);
// True when the member is a string with at least one character.
bool has_nonempty_string(json_object* object, const char* key);
// The member read as an integer (0 when absent).
int int_of(json_object* object, const char* key);
// The member read as a boolean in json-c's conversion (false when absent).
bool bool_of(json_object* object, const char* key);
// Number of elements of an array member (0 when absent or not an array).
size_t array_length(json_object* object, const char* key);

// json-c's default text form (blanks after "{", before "}", after ":" and ","). The text
// belongs to the object.
const char* spaced_text(json_object* object);

// Length of a NULL-terminated list.
template <typename T>
size_t list_length(T* const* list) {
  size_t n = 0;
  if (list) {
    while (list[n]) ++n;
  }
  return n;
}

// A deep copy of a text list (NULL for NULL; NULL without memory, *ok false then).
char** copy_text_list(const char* const* list, bool* ok);
// A new list of the texts of a JSON array (NULL when there is no array or it is empty).
char** text_list_of_array(json_object* array, bool* ok);

// Information entries.
void free_info_list(core_challenge_info_t*** list);
core_challenge_info_t** copy_info_list(core_challenge_info_t* const* list, bool* ok);
// Appends an entry (key and value copied); false without memory (the list stays as it was).
bool append_info(core_challenge_info_t*** list, const char* key, const char* value);

// Wipes a text's bytes and frees it.
void wipe_free(char* text);

// A heap text (a plain secret) that is wiped and freed when it goes; len for the callers that
// take its length.
struct secret_text_t {
  char* p = nullptr;
  int32_t len = 0;
  secret_text_t() = default;
  secret_text_t(const secret_text_t&) = delete;
  secret_text_t& operator=(const secret_text_t&) = delete;
  ~secret_text_t() { wipe_free(p); }
};

// The clear texts of the protected answers of one request while it is built: each is opened once,
// by whichever step needs it first, and wiped when the request is done.
class clear_answers_t {
 public:
  clear_answers_t() = default;
  clear_answers_t(const clear_answers_t&) = delete;
  clear_answers_t& operator=(const clear_answers_t&) = delete;
  // The clear text of a protected answer: 0 with *out (valid while this lives), or the error of
  // opening it.
  int open(const char* protected_text, const core_secret_string_t** out);

 private:
  struct entry_t {
    std::string protected_text;
    core_secret_string_t clear;
  };
  std::vector<std::unique_ptr<entry_t>> entries_;
};

}  // namespace chlng

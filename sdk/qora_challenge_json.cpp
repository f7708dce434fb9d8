// Challenge lists: the records the application answers into the core's "chlng" JSON and back.
#include "sdk/qora_json_converters.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Turns flat challenge records into one JSON text for the core, and the core's text back into
// records. Going out, records sharing a chlng_idx become one element whose "chlng_resp" array is
// ordered by respIndex. Coming in, each element is split into one record per sub-challenge with
// its position kept in respIndex, so answers find their places again. Each tree is owned by the
// json_ptr at its top; pointers from member() are only borrowed from it.
struct json_deleter {
  void operator()(json_object* obj) const { json_object_put(obj); }
};
using json_ptr = std::unique_ptr<json_object, json_deleter>;

// A JSON null also comes back as nullptr, like a missing key, because json-c holds null as a null
// pointer.
json_object* member(json_object* obj, const char* key) {
  json_object* value = nullptr;
  if (!obj || !json_object_object_get_ex(obj, key, &value)) return nullptr;
  return value;
}

// json-c renders values other than strings as JSON text, so the number 5 gives "5".
std::string text_of(json_object* value) {
  const char* text = value ? json_object_get_string(value) : nullptr;
  return text ? std::string(text) : std::string();
}

// Anything but an array counts as empty, so the parsing loops need no check of their own.
size_t array_length(json_object* value) {
  return value && json_object_is_type(value, json_type_array) ? json_object_array_length(value) : 0;
}

json_object* pair_object(const std::string& challenge, const std::string& response) {
  json_object* pair = json_object_new_object();
  json_object_object_add(pair, "challenge", json_object_new_string(challenge.c_str()));
  json_object_object_add(pair, "response", json_object_new_string(response.c_str()));
  return pair;
}

// Puts the pair at position index of the "chlng_resp" array, filling any gap before it with
// empty pairs (the core reads every element as a pair).
void place_pair(json_object* responses, int index, const QORAChallenge_s& record) {
  // For index 2 and an empty array, two empty pairs go in first and the record lands third;
  // json_object_array_put_idx alone would leave nulls in the gap. A pair already at the position
  // is replaced, so a filler gives way when its real answer arrives.
  const size_t at = index < 0 ? 0 : static_cast<size_t>(index);
  while (json_object_array_length(responses) < at) json_object_array_add(responses, pair_object("", ""));
  json_object_array_put_idx(responses, at, pair_object(record.challenge, record.response));
}

}  // namespace

// Returns 0 on every path and writes *out only once the text is copied, so the caller must set
// *out beforehand to tell whether there is a text. The text comes from malloc and is the caller's
// to free.
int serializeChallenge(std::vector<QORAChallenge_s> challenges, char** out) {
  if (challenges.empty()) return 0;
  json_ptr array(json_object_new_array());
  for (const QORAChallenge_s& record : challenges) {
    bool merged = false;
    // At most one element can match, since a new one is added only when none has this chlng_idx. A
    // match takes over the pair alone; type, name and attempts stay those of the first record.
    for (size_t i = 0; i < json_object_array_length(array.get()); ++i) {
      json_object* element = json_object_array_get_idx(array.get(), i);
      if (json_object_get_int(member(element, "chlng_idx")) != record.chlng_idx) continue;
      place_pair(member(element, "chlng_resp"), record.respIndex, record);
      merged = true;
    }
    if (merged) continue;
    json_object* element = json_object_new_object();
    json_object_object_add(element, "chlng_type", json_object_new_int(record.chlng_type));
    json_object_object_add(element, "chlng_idx", json_object_new_int(record.chlng_idx));
    json_object_object_add(element, "attempts_left", json_object_new_int(record.attempts_left));
    json_object_object_add(element, "chlng_name", json_object_new_string(record.chlng_name.c_str()));
    json_object_object_add(element, "chlng_response_validation",
                           json_object_new_boolean(record.chlng_response_validation ? 1 : 0));
    json_object* responses = json_object_new_array();
    json_object_object_add(element, "chlng_resp", responses);
    // The first record of an index may already be an answer further down the list (records can
    // come in any order): it goes to its own position like every later one.
    place_pair(responses, record.respIndex, record);
    json_object_array_add(array.get(), element);
  }
  json_ptr wrapper(json_object_new_object());
  // The wrapper takes over the array's only reference, hence release(); otherwise both owners
  // would free it.
  json_object_object_add(wrapper.get(), "chlng", array.release());
  const char* text = json_object_to_json_string_ext(wrapper.get(), JSON_C_TO_STRING_SPACED);
  if (!text) return 0;
  // The text belongs to the wrapper and dies with it on return, so it is copied with its closing
  // zero.
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (!copy) return 0;
  std::memcpy(copy, text, size);
  *out = copy;
  return 0;
}

int parseSingleChallenge(json_object* challenge, std::vector<QORAChallenge_s>& out, QORAChallengeOpMode opMode) {
  json_object* sub_count = member(challenge, "sub_chlng_count");
  json_object* per_batch = member(challenge, "chlngs_per_batch");
  json_object* responses = member(challenge, "chlng_resp");
  json_object* prompts = member(challenge, "chlng_prompt");
  const long n = sub_count ? json_object_get_int(sub_count) : 0;
  const long b = per_batch ? json_object_get_int(per_batch) : 0;
  const long r = static_cast<long>(array_length(responses));
  const long p = static_cast<long>(array_length(prompts));
  // Sub-challenges must equal the pairs, and also the prompt lists times the batch size: 6
  // sub-challenges with 3 lists need a batch size of 2, and number 4 then uses list 4 / 2 = 2.
  // Past this check, n above 0 also means b is above 0, so the division in the loop can't be by
  // zero. On 71 nothing has been added to out.
  if (n != r || n != p * b) return 71;

  // What every sub-challenge shares.
  std::vector<QORAChallengeInfo_s> info;
  json_object* info_list = member(challenge, "chlng_info");
  for (size_t i = 0; i < array_length(info_list); ++i) {
    json_object* entry = json_object_array_get_idx(info_list, i);
    QORAChallengeInfo_s pair;  // a missing half is empty, never the previous entry's
    pair.key = text_of(member(entry, "key"));
    pair.value = text_of(member(entry, "value"));
    info.push_back(std::move(pair));
  }
  std::vector<std::string> policies;
  json_object* policy_list = member(challenge, "challenge_response_policy");
  for (size_t i = 0; i < array_length(policy_list); ++i) {
    policies.push_back(text_of(json_object_array_get_idx(policy_list, i)));
  }
  json_object* validation = member(challenge, "chlng_response_validation");
  // The type is tested first because json_object_get_boolean would also turn a nonzero number into
  // true.
  const bool validate = validation && json_object_is_type(validation, json_type_boolean) &&
                        json_object_get_boolean(validation);

  for (long i = 0; i < n; ++i) {
    QORAChallenge_s record;
    // A missing member leaves the record's own default in place.
    if (json_object* v = member(challenge, "chlng_name")) record.chlng_name = text_of(v);
    if (json_object* v = member(challenge, "chlng_idx")) record.chlng_idx = json_object_get_int(v);
    if (json_object* v = member(challenge, "attempts_left")) record.attempts_left = json_object_get_int(v);
    if (json_object* v = member(challenge, "chlng_type")) record.chlng_type = json_object_get_int(v);
    json_object* pair = json_object_array_get_idx(responses, static_cast<size_t>(i));
    record.challenge = text_of(member(pair, "challenge"));
    record.response = text_of(member(pair, "response"));
    record.respIndex = static_cast<int>(i);
    record.chlng_info = info;
    // The batch of sub-challenge i: one prompt list per b sub-challenges.
    json_object* batch = json_object_array_get_idx(prompts, static_cast<size_t>(i / b));
    for (size_t k = 0; k < array_length(batch); ++k) {
      record.chlng_prompt.push_back(text_of(json_object_array_get_idx(batch, k)));
    }
    record.challenge_response_policy = policies;
    record.chlng_response_validation = validate;
    record.opMode = opMode;
    out.push_back(std::move(record));
  }
  return 0;
}

// Appends to out without clearing it. A NULL or unparsable text gives 0 and no records; with
// several bad elements the code of the last one is returned.
int parseChallenge(const char* text, std::vector<QORAChallenge_s>& out, QORAChallengeOpMode opMode) {
  if (!text) return 0;
  json_ptr root(json_tokener_parse(text));
  json_object* list = member(root.get(), "chlng");
  int result = 0;
  for (size_t i = 0; i < array_length(list); ++i) {
    std::vector<QORAChallenge_s> one;
    const int rc = parseSingleChallenge(json_object_array_get_idx(list, i), one, opMode);
    // A bad element is reported even when later ones are fine; the good ones are kept.
    if (rc != 0) result = rc;
    out.insert(out.end(), one.begin(), one.end());
  }
  return result;
}

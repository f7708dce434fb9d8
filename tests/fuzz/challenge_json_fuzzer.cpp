// The challenge batch of a gateway reply read from hostile JSON.
//
// The text goes through the batch reader. A batch that reads holds one record per non-null
// element of "chlng", each with as many answer pairs as its sub-challenge count, and a deep copy
// of every record equals it. The answers are then written back into the reply (the submission
// text), and the credential-update filter runs over the text; whatever they produce is JSON.
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_model.h"
#include "fuzz/fuzz_support.h"

namespace {

bool same_text(const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); }

template <typename T>
size_t count(T* const* list) {
  size_t n = 0;
  while (list && list[n]) ++n;
  return n;
}

bool same_list(char* const* a, char* const* b) {
  if (!a || !b) return a == b;
  size_t i = 0;
  for (; a[i] && b[i]; ++i) {
    if (std::strcmp(a[i], b[i]) != 0) return false;
  }
  return !a[i] && !b[i];
}

bool same_challenge(const core_challenge_t* a, const core_challenge_t* b) {
  if (!same_text(a->chlng_name, b->chlng_name) || !same_text(a->idv_audit_info, b->idv_audit_info) ||
      a->type != b->type || a->op_mode != b->op_mode || a->chlng_type != b->chlng_type ||
      a->chlng_info_count != b->chlng_info_count || a->chlng_idx != b->chlng_idx ||
      a->attempts_left != b->attempts_left || a->chlng_response_validation != b->chlng_response_validation ||
      a->sub_chlng_count != b->sub_chlng_count) {
    return false;
  }
  if (count(a->chlng_resp) != count(b->chlng_resp)) return false;
  for (size_t i = 0; a->chlng_resp && a->chlng_resp[i]; ++i) {
    if (!same_text(a->chlng_resp[i]->challenge, b->chlng_resp[i]->challenge) ||
        !same_text(a->chlng_resp[i]->response, b->chlng_resp[i]->response)) {
      return false;
    }
  }
  if (count(a->chlng_prompt) != count(b->chlng_prompt)) return false;
  for (size_t i = 0; a->chlng_prompt && a->chlng_prompt[i]; ++i) {
    if (!same_list(a->chlng_prompt[i], b->chlng_prompt[i])) return false;
  }
  if (!same_list(a->challenge_response_policy, b->challenge_response_policy)) return false;
  if (count(a->chlng_info) != count(b->chlng_info)) return false;
  for (size_t i = 0; a->chlng_info && a->chlng_info[i]; ++i) {
    if (!same_text(a->chlng_info[i]->key, b->chlng_info[i]->key) ||
        !same_text(a->chlng_info[i]->value, b->chlng_info[i]->value)) {
      return false;
    }
  }
  return true;
}

void check_json(char* text) {
  if (!text) return;
  json_object* doc = json_tokener_parse(text);
  FUZZ_CHECK(doc != nullptr);
  json_object_put(doc);
  std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Heap<char> text = fuzz::text_copy(data, size);

  core_challenge_t** batch = nullptr;
  int n = -1;
  const int rc = parseChallengesToStructure(nullptr, text.get(), &batch, &n, 1);
  if (rc != 0) {
    FUZZ_CHECK(batch == nullptr && n == 0);
  } else if (batch) {
    FUZZ_CHECK(n >= 0 && count(batch) == static_cast<size_t>(n));
    json_object* doc = json_tokener_parse(text.get());
    json_object* list = nullptr;
    FUZZ_CHECK(doc && json_object_object_get_ex(doc, "chlng", &list));
    size_t elements = 0;
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      if (json_object_array_get_idx(list, i)) ++elements;
    }
    FUZZ_CHECK(elements == static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const core_challenge_t* c = batch[i];
      FUZZ_CHECK(c->sub_chlng_count >= 0 && count(c->chlng_resp) == static_cast<size_t>(c->sub_chlng_count));
      core_challenge_t* copy = core_clone_single_challenge(c);
      FUZZ_CHECK(copy && same_challenge(c, copy));
      core_free_single_challenge(&copy);
      FUZZ_CHECK(copy == nullptr);
    }
    // Consumes doc.
    check_json(serialize_challenge_to_json(doc, batch));
    core_free_challenge_list(&batch);
    FUZZ_CHECK(batch == nullptr);
  } else {
    FUZZ_CHECK(n == 0);
  }

  check_json(keep_chlng_with_chlng_name(text.get(), CORE_CHLNG_PASS));
  check_json(keep_chlng_with_chlng_name(text.get(), CORE_CHLNG_SECQA));
  return 0;
}

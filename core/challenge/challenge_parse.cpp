// One challenge of a gateway batch: reading it from its JSON element, copying and freeing it,
// the batch built from a reply, and the challenge-name tables.
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/crypto/storage_keys.h"
#include "base/pellar/core_log.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/record_store.h"

namespace {

// Turns the "chlng" elements of a gateway reply into heap records that own their texts, and copies
// and frees those records. parseChallengesToStructure walks the array and hands each element to
// core_parse_single_challenge, which checks the counts, has fill_challenge build the record and,
// for a password challenge, stores the element for later. The lists inside a record and the batch
// itself end in a null slot, and the free functions rely on that slot instead of a count. Name
// lookups go through two tables with different answers for an unknown name. The keep functions at
// the end filter the JSON itself and build no records.
struct type_row_t {
  const char* name;
  int type;
};

// Checked in this order; names compare without regard to letter case.
const type_row_t kTypeTable[] = {
    {"checkuser", CORE_CHLNG_CHECKUSER},
    {"actcode", CORE_CHLNG_ACTCODE},
    {"pass", CORE_CHLNG_PASS},
    {"devbind", CORE_CHLNG_DEVBIND},
    {"devname", CORE_CHLNG_DEVNAME},
    {"otp", CORE_CHLNG_OTP},
    {"verifyauth", CORE_CHLNG_VERIFYAUTH},
    {"secqa", CORE_CHLNG_SECQA},
    {"serverbiometric", CORE_CHLNG_SERVERBIOMETRIC},
    {"ZAVRID-IDV-KYC", CORE_CHLNG_IDV_KYC},
    {"ZAVRID-IDV-DocScan", CORE_CHLNG_IDV_DOCSCAN},
    {"ZAVRID-IDV-BiometricOptIn", CORE_CHLNG_IDV_BIOMETRIC_OPTIN},
    {"ZAVRID-IDV-SelfieBiometric", CORE_CHLNG_IDV_SELFIE},
    {"ZAVRID-IDV-ConfirmSelfieBiometric", CORE_CHLNG_IDV_CONFIRM_SELFIE},
    {"ZAVRID-IDV-SelfieBiometricTemplate", CORE_CHLNG_IDV_SELFIE_TEMPLATE},
    {"emailotp", CORE_CHLNG_EMAILOTP},
    {"smsotp", CORE_CHLNG_SMSOTP},
    {"whatsappotp", CORE_CHLNG_WHATSAPPOTP},
    {"mobileotp", CORE_CHLNG_MOBILEOTP},
    {"RegisterSelfieBiometric", CORE_CHLNG_REGISTER_SELFIE},
    {"activationtoken", CORE_CHLNG_ACTIVATIONTOKEN},
};

// The credential-update batch knows only these two.
const type_row_t kUpdateTypeTable[] = {
    {"pass", CORE_CHLNG_PASS},
    {"secqa", CORE_CHLNG_SECQA},
};

// Both texts go through core_free_secret, unlike the name and audit texts of the record, which get
// a plain free. A null pair is ignored.
void free_pair(chlng_resp_t_* pair) {
  if (!pair) return;
  core_free_secret(&pair->challenge);
  core_free_secret(&pair->response);
  std::free(pair);
}

// Walks the outer list up to its first null slot, so an inner list behind a gap would leak. The
// caller must pass a valid address; only the list behind it may be null.
void free_prompts(char**** prompts) {
  if (!*prompts) return;
  for (char*** p = *prompts; *p; ++p) core_free_text_list(p);
  std::free(*prompts);
  *prompts = nullptr;
}

// Fills the record from the element; false without memory.
bool fill_challenge(core_challenge_t* c, json_object* element, int op_mode, int sub_count) {
  // Set to false by the text-list helpers when they run out of memory, which a null list alone
  // does not show.
  bool ok = true;
  const char* name = chlng::text_of(element, "chlng_name");
  if (name && !(c->chlng_name = core_strdup(name))) return false;
  c->type = core_challenge_type_by_name(name);
  c->chlng_idx = chlng::int_of(element, "chlng_idx");
  c->attempts_left = chlng::int_of(element, "attempts_left");
  c->chlng_type = chlng::int_of(element, "chlng_type");
  c->op_mode = op_mode;
  c->sub_chlng_count = sub_count;

  // The extra zeroed slot is the terminator: 3 pairs take 4 slots, and 0 pairs still give a list
  // with just the terminator. The zeroing also keeps a half-filled list freeable after an early
  // return. The caller has already matched sub_count to the length of "chlng_resp", so the indexes
  // below stay in range.
  c->chlng_resp = static_cast<chlng_resp_t_**>(std::calloc(static_cast<size_t>(sub_count) + 1, sizeof(chlng_resp_t_*)));
  if (!c->chlng_resp) return false;
  json_object* pairs = chlng::member(element, "chlng_resp");
  for (int i = 0; i < sub_count; ++i) {
    json_object* item = json_object_array_get_idx(pairs, static_cast<size_t>(i));
    auto* pair = static_cast<chlng_resp_t_*>(std::calloc(1, sizeof(chlng_resp_t_)));
    if (!pair) return false;
    // The pair is hooked into the record before its texts are copied, so that a failed copy leaves
    // it where core_free_single_challenge finds it. The info entries below follow the same order.
    c->chlng_resp[i] = pair;
    const char* challenge = chlng::text_of(item, "challenge");
    const char* response = chlng::text_of(item, "response");
    if ((challenge && !(pair->challenge = core_strdup(challenge))) ||
        (response && !(pair->response = core_strdup(response)))) {
      return false;
    }
  }

  json_object* info = chlng::member(element, "chlng_info");
  if (info && json_object_is_type(info, json_type_array) && json_object_array_length(info) > 0) {
    const size_t n = json_object_array_length(info);
    c->chlng_info = static_cast<core_challenge_info_t**>(std::calloc(n + 1, sizeof(core_challenge_info_t*)));
    if (!c->chlng_info) return false;
    for (size_t i = 0; i < n; ++i) {
      json_object* item = json_object_array_get_idx(info, i);
      auto* entry = static_cast<core_challenge_info_t*>(std::calloc(1, sizeof(core_challenge_info_t)));
      if (!entry) return false;
      c->chlng_info[i] = entry;
      const char* key = chlng::text_of(item, "key");
      const char* value = chlng::text_of(item, "value");
      if ((key && !(entry->key = core_strdup(key))) || (value && !(entry->value = core_strdup(value)))) return false;
    }
    c->chlng_info_count = static_cast<int>(n);
  }

  json_object* validation = chlng::member(element, "chlng_response_validation");
  // Only a JSON boolean true gives 1; a string "true" or a number 1 gives 0.
  c->chlng_response_validation =
      validation && json_object_is_type(validation, json_type_boolean) && json_object_get_boolean(validation) ? 1 : 0;

  json_object* prompts = chlng::member(element, "chlng_prompt");
  if (prompts && json_object_is_type(prompts, json_type_array) && json_object_array_length(prompts) > 0) {
    const size_t n = json_object_array_length(prompts);
    c->chlng_prompt = static_cast<char***>(std::calloc(n + 1, sizeof(char**)));
    if (!c->chlng_prompt) return false;
    for (size_t i = 0; i < n; ++i) {
      // A null or empty element keeps an empty list in its slot, so that the slots after it stay
      // reachable for whoever walks the list up to its terminator.
      char** inner = chlng::text_list_of_array(json_object_array_get_idx(prompts, i), &ok);
      // Tested before the null check, because a null list with ok still true means an empty
      // element and not a failure.
      if (!ok) return false;
      if (!inner) {
        inner = static_cast<char**>(std::calloc(1, sizeof(char*)));
        if (!inner) return false;
      }
      c->chlng_prompt[i] = inner;
    }
  }

  c->challenge_response_policy = chlng::text_list_of_array(chlng::member(element, "challenge_response_policy"), &ok);
  if (!ok) return false;

  // Kept as JSON text whatever its type, so a plain string keeps its quotes.
  json_object* audit = chlng::member(element, "idv_audit_info");
  if (audit && !(c->idv_audit_info = core_strdup(json_object_to_json_string(audit)))) return false;
  return true;
}

// Keeps the password challenge for later step-ups: the element itself (protected), the attempts
// it allows and the local-authentication policy.
void save_password_challenge(core_ctx_t* ctx, json_object* element, int attempts_left) {
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  // Without a store or its clear function nothing is kept, and the parse that led here still
  // succeeds.
  if (!ref.store || !ref.clear) return;
  int lda_policy = 0;
  {
    // The lock covers just the read of the policy and is released with this block, before the
    // store calls below.
    core_ctx_lock_t guard(ctx);
    lda_policy = ctx->engine->lda_policy;
  }
  core_log(CORE_LOG_DEBUG, "Generating key for cr data is available");
  const char* app_uuid = ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr;
  const std::string challenge_name = core_record_name(app_uuid, STORAGE_TAG_AUTH_CHALLENGES);
  core_record_clear(ref, challenge_name);
  core_record_store_protected(ref, challenge_name, json_object_to_json_string(element), STORAGE_CLASS_ORDINARY);

  // This name also takes the user, while the challenge and policy names are built from the
  // application id and a tag alone. A later password challenge therefore replaces those two
  // records even when it belongs to another user.
  const std::string attempts_name =
      core_record_name(app_uuid, ref.has_user ? ref.user.c_str() : nullptr, STORAGE_TAG_LDA_MGMT_ATTEMPTS_LEFT);
  if (!attempts_name.empty()) UpdateTOTPAttempts(ref.store, ref.app_ctx, attempts_name.c_str(), attempts_left);

  const std::string policy_name = core_record_name(app_uuid, STORAGE_TAG_LDA_POLICY);
  core_record_clear(ref, policy_name);
  // Any policy other than 1 is stored as "0".
  core_record_store(ref, policy_name, lda_policy == 1 ? "1" : "0", STORAGE_CLASS_ORDINARY);
}

}  // namespace

// A missing name and an unknown one are told apart: null gives CORE_CHLNG_NONE, "OTP" matches
// "otp", and a name outside the table gives CORE_CHLNG_CUSTOM.
int core_challenge_type_by_name(const char* name) {
  if (!name) return CORE_CHLNG_NONE;
  for (const type_row_t& row : kTypeTable) {
    if (strcasecmp(row.name, name) == 0) return row.type;
  }
  return CORE_CHLNG_CUSTOM;
}

// Looks in the short update table, so "otp" gives 0 here, the same answer as for null or an
// unknown name.
int getChlngTypeByName(const char* name) {
  if (!name) return 0;
  for (const type_row_t& row : kUpdateTypeTable) {
    if (strcasecmp(row.name, name) == 0) return row.type;
  }
  return 0;
}

// A null element is no error: the result is 0 with *out null, so callers must test the pointer as
// well as the code. On success the caller owns the record and releases it with
// core_free_single_challenge.
int core_parse_single_challenge(core_ctx_t* ctx, json_object* element, core_challenge_t** out, int op_mode,
                                int save) {
  if (out) *out = nullptr;
  if (!element) return 0;
  if (!out) return CORE_CHLNG_ERR_ARGS;
  // With sub_chlng_count 6, six pairs, 2 per batch and 3 prompts the check passes, as 2 * 3 = 6;
  // with only 2 prompts it fails, as 2 * 2 = 4. A negative count is refused before it is cast to
  // size_t, and the product is taken in long long so that it cannot overflow an int.
  const int sub_count = chlng::int_of(element, "sub_chlng_count");
  const int per_batch = chlng::int_of(element, "chlngs_per_batch");
  const size_t pairs = chlng::array_length(element, "chlng_resp");
  const size_t prompts = chlng::array_length(element, "chlng_prompt");
  // The gateway states every count twice; a challenge whose counts disagree cannot be answered
  // pair by pair.
  if (sub_count < 0 || static_cast<size_t>(sub_count) != pairs ||
      static_cast<long long>(sub_count) != static_cast<long long>(per_batch) * static_cast<long long>(prompts)) {
    core_log(CORE_LOG_DEBUG, "challenge counts disagree: sub_chlng_count %d, chlng_resp %zu, chlngs_per_batch %d, "
             "chlng_prompt %zu", sub_count, pairs, per_batch, prompts);
    return CORE_CHLNG_ERR_COUNTS;
  }
  auto* c = static_cast<core_challenge_t*>(std::calloc(1, sizeof(core_challenge_t)));
  if (!c) return CORE_CHLNG_ERR_NO_MEMORY;
  // A false result can leave the record half built. It came zeroed from calloc, so the normal free
  // function can release it as it stands.
  if (!fill_challenge(c, element, op_mode, sub_count)) {
    core_free_single_challenge(&c);
    return CORE_CHLNG_ERR_NO_MEMORY;
  }
  // Runs last, once the record is complete, and has no influence on the return code.
  if (ctx && save == 1 && c->type == CORE_CHLNG_PASS) save_password_challenge(ctx, element, c->attempts_left);
  *out = c;
  return 0;
}

// Gives the whole batch or none of it. A result of 0 does not promise a batch: null text or a
// reply without a "chlng" array leaves *out_batch null, while an empty array gives a list holding
// just its terminator. The caller frees the batch with core_free_challenge_list.
int parseChallengesToStructure(core_ctx_t* ctx, const char* text, core_challenge_t*** out_batch, int* out_count,
                               int op_mode) {
  if (!out_batch) return CORE_CHLNG_ERR_ARGS;
  *out_batch = nullptr;
  if (out_count) *out_count = 0;
  if (!text) return 0;
  json_object* doc = json_tokener_parse(text);
  json_object* array = chlng::member(doc, "chlng");
  if (!array || !json_object_is_type(array, json_type_array)) {
    if (doc) json_object_put(doc);
    return 0;
  }
  const size_t n = json_object_array_length(array);
  auto** batch = static_cast<core_challenge_t**>(std::calloc(n + 1, sizeof(core_challenge_t*)));
  if (!batch) {
    json_object_put(doc);
    return CORE_CHLNG_ERR_NO_MEMORY;
  }
  int rc = 0;
  // Counts records, not elements: for A, null, B the batch is A, B, terminator and the count is 2.
  size_t built = 0;
  for (size_t i = 0; i < n && rc == 0; ++i) {
    core_challenge_t* c = nullptr;
    rc = core_parse_single_challenge(ctx, json_object_array_get_idx(array, i), &c, op_mode, 1);
    // A null element has no record; the batch keeps its records contiguous.
    if (rc == 0 && c) batch[built++] = c;
  }
  // The records hold their own copies of the texts, so the document can go before the batch is
  // handed out or dropped.
  json_object_put(doc);
  if (rc != 0) {
    core_free_challenge_list(&batch);
    return rc;
  }
  *out_batch = batch;
  if (out_count) *out_count = static_cast<int>(built);
  return 0;
}

// Makes a deep copy that shares no memory with the source. Null is returned both for a null source
// and when memory runs out.
core_challenge_t* core_clone_single_challenge(const core_challenge_t* src) {
  if (!src) return nullptr;
  auto* c = static_cast<core_challenge_t*>(std::calloc(1, sizeof(core_challenge_t)));
  if (!c) return nullptr;
  *c = *src;
  // The struct copy brought over the plain values, chlng_info_count among them, but also the
  // source's pointers. They must all be cleared before the first step that can fail, or the
  // cleanup at the end would free memory that the source still owns.
  c->chlng_name = nullptr;
  c->idv_audit_info = nullptr;
  c->chlng_resp = nullptr;
  c->chlng_prompt = nullptr;
  c->challenge_response_policy = nullptr;
  c->chlng_info = nullptr;
  bool ok = true;
  if ((src->chlng_name && !(c->chlng_name = core_strdup(src->chlng_name))) ||
      (src->idv_audit_info && !(c->idv_audit_info = core_strdup(src->idv_audit_info)))) {
    ok = false;
  }
  if (ok && src->chlng_resp) {
    const size_t n = chlng::list_length(src->chlng_resp);
    c->chlng_resp = static_cast<chlng_resp_t_**>(std::calloc(n + 1, sizeof(chlng_resp_t_*)));
    ok = c->chlng_resp != nullptr;
    for (size_t i = 0; ok && i < n; ++i) {
      auto* pair = static_cast<chlng_resp_t_*>(std::calloc(1, sizeof(chlng_resp_t_)));
      c->chlng_resp[i] = pair;
      ok = pair && (!src->chlng_resp[i]->challenge || (pair->challenge = core_strdup(src->chlng_resp[i]->challenge))) &&
           (!src->chlng_resp[i]->response || (pair->response = core_strdup(src->chlng_resp[i]->response)));
    }
  }
  if (ok && src->chlng_prompt) {
    const size_t n = chlng::list_length(src->chlng_prompt);
    c->chlng_prompt = static_cast<char***>(std::calloc(n + 1, sizeof(char**)));
    ok = c->chlng_prompt != nullptr;
    for (size_t i = 0; ok && i < n; ++i) {
      c->chlng_prompt[i] = chlng::copy_text_list(src->chlng_prompt[i], &ok);
    }
  }
  if (ok) c->challenge_response_policy = chlng::copy_text_list(src->challenge_response_policy, &ok);
  if (ok) c->chlng_info = chlng::copy_info_list(src->chlng_info, &ok);
  // This also sets c to null, which is what the caller then receives.
  if (!ok) core_free_single_challenge(&c);
  return c;
}

// Accepts half-built records, and a second call on the same pointer does nothing because the first
// one nulls it.
void core_free_single_challenge(core_challenge_t** challenge) {
  if (!challenge || !*challenge) return;
  core_challenge_t* c = *challenge;
  std::free(c->chlng_name);
  std::free(c->idv_audit_info);
  if (c->chlng_resp) {
    for (chlng_resp_t_** p = c->chlng_resp; *p; ++p) free_pair(*p);
    std::free(c->chlng_resp);
  }
  free_prompts(&c->chlng_prompt);
  core_free_text_list(&c->challenge_response_policy);
  chlng::free_info_list(&c->chlng_info);
  std::free(c);
  *challenge = nullptr;
}

void core_free_challenge_list(core_challenge_t*** list) {
  if (!list || !*list) return;
  // Each call nulls its own slot, but the loop has moved to the next slot before it tests for the
  // end. A null in the middle would stop it early, hence the contiguous batches.
  for (core_challenge_t** p = *list; *p; ++p) core_free_single_challenge(p);
  std::free(*list);
  *list = nullptr;
}

void free_available_group_list(core_group_t*** list) {
  if (!list || !*list) return;
  for (core_group_t** p = *list; *p; ++p) {
    std::free((*p)->name);
    std::free((*p)->description);
    std::free(*p);
  }
  std::free(*list);
  *list = nullptr;
}

// An element without a name stays whatever the type. With CORE_CHLNG_PASS, the elements "pass",
// "otp" and an unnamed one shrink to "pass" and the unnamed one, as "otp" maps to 0 in the update
// table. Without a "chlng" array the document is left alone.
void keep_chlng_of_type(json_object* doc, int type) {
  json_object* array = chlng::member(doc, "chlng");
  if (!array || !json_object_is_type(array, json_type_array)) return;
  json_object* kept = json_object_new_array();
  const size_t n = json_object_array_length(array);
  for (size_t i = 0; i < n; ++i) {
    json_object* item = json_object_array_get_idx(array, i);
    const char* name = chlng::text_of(item, "chlng_name");
    if (name && getChlngTypeByName(name) != type) continue;
    // The new array takes over one reference, so an extra one is needed here: replacing "chlng"
    // below releases the old array together with its own references.
    json_object_array_add(kept, json_object_get(item));
  }
  json_object_object_add(doc, "chlng", kept);
}

// Returns new text that the caller frees, or null when the input is null, is not JSON or cannot be
// copied.
char* keep_chlng_with_chlng_name(const char* text, int type) {
  if (!text) return nullptr;
  json_object* doc = json_tokener_parse(text);
  if (!doc) return nullptr;
  keep_chlng_of_type(doc, type);
  char* out = core_strdup(chlng::spaced_text(doc));
  json_object_put(doc);
  return out;
}

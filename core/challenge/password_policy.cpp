// The password-policy validator, the salted answer digest and the small name lookups of the
// credential setters.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/crypto/core_crypto.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/credential_setters.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_internal.h"

namespace {

// The member of a policy, its key compared without regard to case.
json_object* member_nocase(json_object* object, const char* key) {
  // A key present twice in different case yields the first one in the object's order. The value is
  // borrowed from the policy tree, so it lives no longer than that tree.
  if (!object || !json_object_is_type(object, json_type_object)) return nullptr;
  json_object_object_foreach(object, name, value) {
    if (strcasecmp(name, key) == 0) return value;
  }
  return nullptr;
}

// "SDKValidation" enables the check of a server policy: an integer above 0, true, or "true".
bool sdk_validation_on(json_object* value) {
  // json-c holds a JSON null as a null pointer, so a null member and a missing one both arrive
  // here and leave the check off.
  if (!value) return false;
  switch (json_object_get_type(value)) {
    case json_type_int: return json_object_get_int64(value) > 0;
    case json_type_boolean: return json_object_get_boolean(value) != 0;
    case json_type_string: return strcasecmp(json_object_get_string(value), "true") == 0;
    default: return false;
  }
}

// Lengths are bytes, not characters, and each byte falls in exactly one class, so the four class
// counts add up to length.
struct counts_t {
  long length = 0, lower = 0, upper = 0, digits = 0, special = 0;
};

// Fixed ASCII ranges keep the result independent of the locale. In UTF-8, "Ab1é" counts as length
// 5: one lower, one upper, one digit and two special, since é takes two bytes.
counts_t count_classes(const std::string& password) {
  counts_t c;
  c.length = static_cast<long>(password.size());
  for (unsigned char ch : password) {
    if (ch >= 'a' && ch <= 'z') {
      ++c.lower;
    } else if (ch >= 'A' && ch <= 'Z') {
      ++c.upper;
    } else if (ch >= '0' && ch <= '9') {
      ++c.digits;
    } else {
      ++c.special;  // every other byte, non-ASCII bytes included
    }
  }
  return c;
}

// A minimum of one class: fails below the value, or (value -1) on any character of the class.
bool class_fails(long value, long have, bool minus_one_form) {
  // With value 2, one character of the class fails and two pass. With value -1 in the minus-one
  // form, a single character fails. Zero and other negative values switch the rule off.
  if (value > 0) return have < value;
  return minus_one_form && value == -1 && have > 0;
}

// True only if every neighbouring pair differs by step, so one break anywhere clears the whole
// password: with step 1 "abcd" matches and "abcx" does not. Step -1 matches "dcba".
bool sequence_of(const std::string& p, int step) {
  if (p.size() < 2) return false;
  for (size_t i = 1; i < p.size(); ++i) {
    // Going through unsigned char puts bytes in 0 to 255 whatever the sign of char, and the
    // widening to int lets a falling pair give -1.
    if (static_cast<int>(static_cast<unsigned char>(p[i])) - static_cast<int>(static_cast<unsigned char>(p[i - 1])) !=
        step) {
      return false;
    }
  }
  return true;
}

// The caller must have checked that the value is an array. Only the first byte of an element is
// looked up, and a non-string element is taken by its JSON text, so the number 7 forbids the
// character 7.
bool forbidden_char(json_object* array, const std::string& password) {
  for (size_t i = 0; i < json_object_array_length(array); ++i) {
    json_object* element = json_object_array_get_idx(array, i);
    const char* text = element ? json_object_get_string(element) : nullptr;
    if (!text || !*text) continue;  // an empty element forbids nothing
    if (password.find(text[0]) != std::string::npos) return true;
  }
  return false;
}

// Equality ignores case, while the substring search is exact: for user "bob", both "BOB" and
// "bob1" are caught.
bool contains_user(const std::string& password, const std::string& user) {
  if (user.empty()) return false;  // nothing to compare with: the rule passes
  return strcasecmp(password.c_str(), user.c_str()) == 0 || password.find(user) != std::string::npos;
}

// One rule of the policy. true: the password fails it.
bool rule_fails(const char* key, json_object* value, const std::string& password, const counts_t& c,
                const std::string& user) {
  // json-c converts numeric strings too, so "8" works like 8. Text that is no number gives 0,
  // which turns the numeric rules off.
  const long n = value ? static_cast<long>(json_object_get_int64(value)) : 0;
  if (strcasecmp(key, "maxL") == 0) return n > 0 && n < c.length;
  if (strcasecmp(key, "minL") == 0) return n > 0 && n > c.length;
  if (strcasecmp(key, "minLc") == 0) return class_fails(n, c.lower, true);
  if (strcasecmp(key, "minUc") == 0) return class_fails(n, c.upper, true);
  if (strcasecmp(key, "minDg") == 0) return class_fails(n, c.digits, true);
  // Unlike the other classes, -1 does not forbid special characters here; it just leaves the rule
  // off.
  if (strcasecmp(key, "minSc") == 0) return class_fails(n, c.special, false);
  if (strcasecmp(key, "charsNotAllowed") == 0) {
    return value && json_object_is_type(value, json_type_array) && forbidden_char(value, password);
  }
  // n is the longest run still allowed: with 2, "aab" passes and "aaa" fails.
  if (strcasecmp(key, "Repetition") == 0) return n > 0 && check_repetition(password.c_str(), static_cast<int>(n)) == 1;
  if (strcasecmp(key, "SeqCheck") == 0) {
    const char* mode = value ? json_object_get_string(value) : nullptr;
    if (!mode) return false;
    if (strcasecmp(mode, "ASC") == 0) return sequence_of(password, 1);
    if (strcasecmp(mode, "DSC") == 0) return sequence_of(password, -1);
    if (strcasecmp(mode, "BOTH") == 0) return sequence_of(password, 1) || sequence_of(password, -1);
    return false;
  }
  if (strcasecmp(key, "UserIDcheck") == 0) {
    const char* on = value ? json_object_get_string(value) : nullptr;
    return on && strcasecmp(on, "true") == 0 && contains_user(password, user);
  }
  // The caller hands over every member of the policy, so "msg" and "SDKValidation" end up here and
  // must count as passed.
  return false;  // not a rule
}

}  // namespace

// Returns 0 when the password passes or no check applies, CORE_SET_ERR_POLICY for a broken rule,
// and another error for bad input. A policy that is not a JSON object is also marked by operation
// 6.
int core_validate_password_policy(core_ctx_t* ctx, const char* policy_json, const char* password,
                                  uint16_t* out_operation, char** out_message) {
  if (out_operation) *out_operation = 0;
  // This test comes before the one on password, so a null password is accepted when there is no
  // policy.
  if (!policy_json || !*policy_json) {
    core_log(CORE_LOG_DEBUG, "Password policy is empty nothing to validate");
    return 0;
  }
  if (!password) return CORE_SET_ERR_ARGS;
  lifecycle::json_holder_t policy;
  policy.obj = json_tokener_parse(policy_json);
  if (!policy.obj || !json_object_is_type(policy.obj, json_type_object)) {
    if (out_operation) *out_operation = 6;
    return CORE_SET_ERR_POLICY_JSON;
  }
  bool server_policy = false;
  std::string user;
  if (ctx) {
    // Both values are copied out under the lock, so the rules below run without holding it.
    core_ctx_lock_t guard(ctx);
    server_policy = ctx->engine->server_password_policy_active != 0;
    if (ctx->user_id) user = ctx->user_id;
  }
  if (server_policy) {
    core_log(CORE_LOG_DEBUG, "Server password policy being validated");
    // Only a server policy needs this switch; a local one is applied without it. Skipping returns
    // before the message step, so *out_message stays as the caller set it.
    if (!sdk_validation_on(member_nocase(policy.obj, "SDKValidation"))) {
      core_log(CORE_LOG_DEBUG, "SDKValidation - Password policy validation skiped");
      return 0;
    }
  }

  const std::string pw(password);
  const counts_t counts = count_classes(pw);
  json_object* msg = member_nocase(policy.obj, "msg");
  const char* msg_text = msg && json_object_is_type(msg, json_type_string) ? json_object_get_string(msg) : nullptr;

  int rc = 0;
  // The first broken rule ends the loop, so the result does not tell which one it was.
  json_object_object_foreach(policy.obj, key, value) {
    if (rule_fails(key, value, pw, counts, user)) {
      rc = CORE_SET_ERR_POLICY;
      break;
    }
  }
  // The policy's text is handed out on a pass as well, so callers must go by the return code and
  // free the message in both cases.
  if (out_message && msg_text && *msg_text) {
    // The old value is freed, so the caller must initialise *out_message to null or to a malloc'd
    // string.
    std::free(*out_message);
    *out_message = core_strdup(msg_text);
  }
  return rc;
}

// Returns 1 as soon as a run of equal neighbours, case ignored, grows longer than count. For "aAa"
// and count 2 the run goes 1, 2, 3, and 3 exceeds 2. A null text or a count of 0 or less finds
// nothing.
int check_repetition(const char* text, int count) {
  if (!text || count <= 0) return 0;
  int run = 1;
  for (size_t i = 1; text[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) == std::tolower(static_cast<unsigned char>(text[i - 1]))) {
      if (++run > count) return 1;
    } else {
      run = 1;
    }
  }
  return 0;
}

// Digests are chained: with names A and B the result is the base64 of B(A(text)), the same salt
// going into each round. The outputs are written only on success.
int getPswdDigest(const char* text, const char* const* digest_names, const char* salt_base64, char** out_digest,
                  int32_t* out_len) {
  if (!text || !*text) return CORE_SET_ERR_NO_TEXT;
  if (!out_digest || !out_len) return CORE_SET_ERR_ARGS;
  unsigned char* salt = nullptr;
  size_t salt_len = 0;
  if (salt_base64 && *salt_base64) {
    salt = base64_decode(&salt_len, salt_base64, static_cast<long>(std::strlen(salt_base64)));
    if (!salt) {
      core_log(CORE_LOG_DEBUG, "challenge cipher salt decode failed");
      salt_len = 0;
    }
  }
  // The working value starts as the text; each digest replaces it (the old value wiped).
  const size_t text_len = std::strlen(text);
  // Empty text was refused above, so the size is at least 1 and a null result means memory ran
  // out.
  unsigned char* work = static_cast<unsigned char*>(std::malloc(text_len));
  if (!work) {
    std::free(salt);
    return 26;
  }
  std::memcpy(work, text, text_len);
  int32_t work_len = static_cast<int32_t>(text_len);
  int rc = 0;
  for (size_t i = 0; digest_names && digest_names[i] && rc == 0; ++i) {
    if (digest_supported(digest_names[i]) != 0) continue;  // unknown names are passed over
    unsigned char* next = nullptr;
    int32_t next_len = 0;
    rc = getDigestEx(digest_names[i], work, work_len, salt, static_cast<int32_t>(salt_len), &next, &next_len);
    // The wipe must come before work_len is overwritten, because the length still belongs to the
    // old buffer. If a round fails, rc ends the loop and work takes whatever next holds, possibly
    // null, hence the null checks below.
    OPENSSL_cleanse(work, static_cast<size_t>(work_len));
    std::free(work);
    work = next;
    work_len = next_len;
  }
  std::free(salt);
  if (rc == 0) {
    size_t b64_len = 0;
    char* b64 = work ? base64_encode(&b64_len, work, static_cast<size_t>(work_len)) : nullptr;
    if (!b64) {
      rc = CORE_SET_ERR_TEXT_DECODE;
    } else {
      *out_digest = b64;
      *out_len = static_cast<int32_t>(b64_len);
    }
  }
  // Success and failure of the rounds both come through here, so the last working value is wiped
  // before it is freed.
  if (work) {
    OPENSSL_cleanse(work, static_cast<size_t>(work_len));
    std::free(work);
  }
  return rc;
}

// Returns string literals, which must not be freed; an unlisted value gives "NONE" rather than
// null.
const char* intern_get_step_up_auth_cred_name_from_enum(int authenticator) {
  switch (authenticator) {
    case CORE_STEPUP_AUTH_IDV_SERVER_BIOMETRIC: return "IDVServerBiometric";
    case CORE_STEPUP_AUTH_PASSWORD: return "Password";
    case CORE_STEPUP_AUTH_DEVICE_LDA: return "DeviceLDA";
    default: return "NONE";
  }
}

// The names are literals, so they stay valid after the lock is released. A null context or an
// unlisted type gives null, which callers must expect.
const char* intern_get_authenticated_with_cred_name(core_ctx_t* ctx) {
  if (!ctx) return nullptr;
  core_ctx_lock_t guard(ctx);
  // An unset platform counts as not Android and gets the plain names.
  const bool android = ctx->platform && strcasecmp(ctx->platform, "android") == 0;
  switch (ctx->authenticated_with_type) {
    case CORE_LDA_FINGERPRINT: return android ? "Android Biometric" : "Fingerprint";
    case CORE_LDA_FACE: return android ? "Android Biometric" : "Face";
    case CORE_LDA_PATTERN: return "Pattern";
    case CORE_LDA_PASSWORD: return ctx->is_ad_user == 1 ? "Directory Password" : "Password";
    case CORE_LDA_DEVICE: return "DeviceLDA";
    case CORE_LDA_IDV_SERVER_BIOMETRIC: return "IDVServerBiometric";
    default: return nullptr;
  }
}

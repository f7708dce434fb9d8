// The settings a challenge carries in its information entries, the device's authenticators,
// and the identity-verification opt-in answer.
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "base/errors/error_state.h"
#include "base/pellar/core_log.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/device_auth.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"

// The slots after the four names are null, so the callback receives a null-terminated list. The
// two tables differ only in the third name: "Pattern" here, "DevicePasscode" in the one used for
// passwordless logins.
const char* const gLDA_AUTH[16] = {"FingerPrint", "FaceRecognition", "Pattern", "Password"};
const char* const gLDA_AUTH_Ex[16] = {"FingerPrint", "FaceRecognition", "DevicePasscode", "Password"};

namespace {

// The gateway's own password policy is understood from this gateway version on.
constexpr const char* kServerPolicyVersion = "25.02.01";

// A null value matches nothing, so an entry without a value leaves its setting at the current
// state.
bool is_value(const char* value, const char* expected) { return value && strcasecmp(value, expected) == 0; }

// Settings of a password challenge; caller holds the lock.
void apply_password_entry(core_ctx_t* ctx, const char* key, const char* value) {
  // Each flag is only moved away from its default: "true" sets this one, and any other value
  // changes nothing. That makes the resets in core_get_sdk_cis_details, which run before the
  // entries are read, part of how these settings work.
  if (strcasecmp(key, "IS_USER_PASS") == 0) {
    if (is_value(value, "true")) ctx->engine->is_user_pass = 1;
  } else if (strcasecmp(key, "MANUAL_PASSWORD_ONLY") == 0) {
    if (is_value(value, "true")) ctx->engine->manual_password_only = 1;
  } else if (strcasecmp(key, "PASS_EXP_TS") == 0) {
    core_replace_text(&ctx->password_expiry_ts, value);
  } else if (strcasecmp(key, "FALLBACK_INCASE_LDA_ERR") == 0) {
    if (is_value(value, "false")) ctx->engine->lda_fallback_on_error = 0;
  } else if (strcasecmp(key, "FALLBACK_INCASE_LDA_USER_CANCEL") == 0) {
    if (is_value(value, "false")) ctx->engine->lda_fallback_on_cancel = 0;
  } else if (strcasecmp(key, "PROMPT_LDA_CONSENT") == 0) {
    if (is_value(value, "false")) ctx->engine->lda_consent_disabled = 1;
  } else if (strcasecmp(key, "ACTIVATE_USING_PASS_MANDATORY") == 0) {
    if (is_value(value, "true")) ctx->engine->activate_using_pass_mandatory = 1;
  } else if (strcasecmp(key, "LDA_POLICY") == 0) {
    if (is_value(value, "LDA_BIOMETRIC_ONLY")) ctx->engine->lda_policy = 1;
  } else if (strcasecmp(key, "SDK_PASSWORD_POLICY") == 0) {
    core_replace_text(&ctx->engine->local_password_policy, value);
  } else if (strcasecmp(key, "LDA_CATEGORY") == 0) {
    if (is_value(value, "LDA_STRONG")) ctx->engine->lda_category_strong = 1;
  } else if (strcasecmp(key, "ZAVRID_PASSWORD_POLICY") == 0) {
    // compareVersions returns 1 when the gateway is older, so equal and newer versions pass:
    // "25.02.01" gives 0 and is accepted, "25.1.9" gives 1 and is ignored. An authentication type
    // is needed as well, which the earlier checkuser challenge supplies.
    if (ctx->engine->gateway_version && compareVersions(ctx->engine->gateway_version, kServerPolicyVersion) != 1 &&
        ctx->chlng_auth_type != 0) {
      core_replace_text(&ctx->engine->server_password_policy, value);
      ctx->engine->server_password_policy_active = 1;
    }
  }
}

}  // namespace

// Reads a challenge's entries into the context and reports whether the SDK answers it itself, and
// in which mode. The order of challenges matters: checkuser stores the authentication type that
// the handling of a later password challenge depends on.
int core_get_sdk_cis_details(core_ctx_t* ctx, core_challenge_t* challenge, int* out_handles, int* out_mode) {
  int handles = 0;
  int mode = CORE_SDK_CHLNG_MODE_NONE;
  if (!ctx) return CORE_CHLNG_ERR_NO_CONTEXT;
  if (!challenge) return CORE_CHLNG_ERR_ARGS;
  core_ctx_lock_t guard(ctx);
  const int type = challenge->type;
  if (type == CORE_CHLNG_PASS) {
    // Settings of an earlier password challenge must not leak into this one. The two fallbacks
    // start at 1 because their entries can only switch them off.
    ctx->engine->is_user_pass = 0;
    ctx->engine->manual_password_only = 0;
    ctx->engine->lda_fallback_on_error = 1;
    ctx->engine->lda_fallback_on_cancel = 1;
    ctx->engine->lda_consent = -1;
    ctx->engine->bio_domain_tracking = 0;
    ctx->engine->server_password_policy_active = 0;
    std::free(ctx->engine->server_password_policy);
    ctx->engine->server_password_policy = nullptr;
    std::free(ctx->password_expiry_ts);
    ctx->password_expiry_ts = nullptr;
    ctx->engine->lda_category_strong = 0;
  } else if (type == CORE_CHLNG_CHECKUSER) {
    // A checkuser starts a new login, so the type and authenticator model of the previous user are
    // dropped even when the challenge names none.
    ctx->chlng_auth_type = 0;
    ctx->engine->authenticator_model = 0;
    ctx->engine->lda_toggle_state = 0;
  }
  int model = 0;
  if (challenge->chlng_info) {
    for (core_challenge_info_t** e = challenge->chlng_info; *e; ++e) {
      const char* key = (*e)->key;
      const char* value = (*e)->value;
      if (!key) continue;
      if (strcasecmp(key, "SDK_CHLNG") == 0) {
        if (!is_value(value, "YES")) continue;
        handles = 1;
        // The mode has its own entry, which may stand before or after this one, so the whole list
        // is searched. The first match decides, and without one the mode stays NONE. A mode entry
        // has no effect unless SDK_CHLNG is "YES".
        for (core_challenge_info_t** m = challenge->chlng_info; *m; ++m) {
          if ((*m)->key && strcasecmp((*m)->key, "SDK_CHLNG_MODE") == 0) {
            mode = is_value((*m)->value, "AUTO")       ? CORE_SDK_CHLNG_MODE_AUTO
                   : is_value((*m)->value, "SEMIAUTO") ? CORE_SDK_CHLNG_MODE_SEMIAUTO
                                                       : CORE_SDK_CHLNG_MODE_NONE;
            break;
          }
        }
        continue;
      }
      if (type == CORE_CHLNG_CHECKUSER) {
        if (strcasecmp(key, "AUTH_TYPE") == 0) {
          ctx->chlng_auth_type = core_get_auth_type_enum(value);
        } else if (strcasecmp(key, "ZAVRID_PASSWORDLESS_AUTHENTICATOR_MODEL") == 0) {
          model = is_value(value, "PASSWORD_ONLY") ? 1 : is_value(value, "LDA_ONLY") ? 2 : 0;
        }
      } else if (type == CORE_CHLNG_PASS) {
        apply_password_entry(ctx, key, value);
        // Outside passwordless logins the device's authenticators serve biometrics only.
        if (ctx->chlng_auth_type != CORE_CHLNG_AUTH_PASSWORDLESS) ctx->engine->lda_policy = 1;
      }
    }
  }
  // Applied after the loop because AUTH_TYPE may follow the model entry. "PASSWORD_ONLY" gives
  // model 1 and "LDA_ONLY" model 2, both with toggle state 2; a missing or unknown model gives 0
  // for both.
  if (type == CORE_CHLNG_CHECKUSER && ctx->chlng_auth_type == CORE_CHLNG_AUTH_PASSWORDLESS) {
    ctx->engine->authenticator_model = model;
    ctx->engine->lda_toggle_state = model != 0 ? 2 : 0;
  }
  // Runs for every challenge type, so the global follows the context's value even when this
  // challenge didn't change it.
  eInternChlngAuthType.store(ctx->chlng_auth_type);
  if (out_handles) *out_handles = handles;
  if (out_mode) *out_mode = mode;
  return 0;
}

// Asks the host which authenticators the device has and builds a list ended by kind 0, which the
// caller frees. With check_flag 1 each entry also says whether a token can be fetched for it;
// otherwise registered is 0.
int internGetSupportedDeviceAuthDetails(core_ctx_t* ctx, core_device_auth_detail_t** out_list, int* out_count,
                                        uint16_t* out_operation, int check_flag) {
  auto set_operation = [out_operation](uint16_t op) {
    if (out_operation) *out_operation = op;
  };
  if (out_list) *out_list = nullptr;
  if (!ctx) {
    set_operation(CORE_DSP_OP_DEVICE_AUTH);
    return CORE_CHLNG_ERR_NO_CONTEXT;
  }
  pfnCheckLdaCapabilities_t check = nullptr;
  void* host = nullptr;
  int auth_type = 0;
  int policy = 0;
  {
    // The callback and its arguments are copied under the lock and used after it is released, so
    // host code doesn't run while the context is locked.
    core_ctx_lock_t guard(ctx);
    check = ctx->callbacks.pfnCheckLdaCapabilities;
    host = ctx->app_context;
    auth_type = ctx->chlng_auth_type;
    policy = ctx->engine->lda_policy;
  }
  if (!check) {
    set_operation(CORE_DSP_OP_DEVICE_AUTH);
    return CORE_DSP_ERR_NO_CALLBACK;
  }
  const bool passwordless = auth_type == CORE_CHLNG_AUTH_PASSWORDLESS;
  char** names = nullptr;
  int count = 0;
  // The engine takes over the names array the host returns: it is either freed below or handed to
  // the context.
  check(host, passwordless ? gLDA_AUTH_Ex : gLDA_AUTH, &names, &count, static_cast<e_core_chlng_auth_type>(auth_type),
        static_cast<e_lda_policy_t>(policy));
  if (count <= 0 || !names) {
    core_free_text_list(&names);
    set_operation(CORE_DSP_OP_DEVICE_AUTH);
    return CORE_DSP_ERR_NO_DEVICE_AUTHENTICATORS;
  }
  // Only the names the host handed back count, whatever count it claims.
  std::vector<std::string> others;
  // Stops at the count or at the first null, whichever comes first: a count of 5 with two names
  // followed by null reads two.
  for (int i = 0; i < count && names[i]; ++i) {
    if (strcasecmp(names[i], "Password") != 0) others.emplace_back(names[i]);
  }
  // "Password" isn't a device authenticator, so a host offering nothing else gets success with
  // *out_list still null, unlike a host that returns no names, which is an error.
  if (others.empty()) {
    core_free_text_list(&names);
    return 0;
  }
  auto registered = [ctx, check_flag](int operation, const char* name) {
    if (check_flag != 1) return 0;
    char* secret = nullptr;
    // Only the result code matters: a token that can be fetched marks the authenticator as
    // registered. The secret itself is released at once.
    const int rc = FetchOrGenerateToken(ctx, &secret, operation, name, nullptr, nullptr);
    core_free_secret(&secret);
    return rc == 0 ? 1 : 0;
  };
  std::vector<core_device_auth_detail_t> entries;
  if (passwordless) {
    // Passwordless logins treat the device as one authenticator. If the host returns FingerPrint,
    // FaceRecognition and Password, the list has this single entry, while all three names are kept
    // in the context.
    entries.push_back({CORE_LDA_DEVICE, registered(CORE_TOKEN_FETCH, "DeviceLDA")});
    int kept = 0;
    while (kept < count && names[kept]) ++kept;
    core_ctx_lock_t guard(ctx);
    core_free_text_list(&ctx->engine->supported_lda_names);
    ctx->engine->supported_lda_names = names;  // the host's names stay with the context
    ctx->engine->supported_lda_count = kept;
    // Ownership has moved to the context, so the local pointer is cleared.
    names = nullptr;
  } else {
    for (const std::string& name : others) {
      const int kind = strcasecmp(name.c_str(), "FingerPrint") == 0       ? CORE_LDA_FINGERPRINT
                       : strcasecmp(name.c_str(), "FaceRecognition") == 0 ? CORE_LDA_FACE
                       : strcasecmp(name.c_str(), "Pattern") == 0         ? CORE_LDA_PATTERN
                       : strcasecmp(name.c_str(), "DevicePasscode") == 0  ? CORE_LDA_DEVICE_PASSCODE
                                                                          : 0;
      // An unknown name must not be added with kind 0, since that value would end the list early
      // for its readers.
      if (kind != 0) entries.push_back({kind, registered(CORE_TOKEN_FETCH_AUTH_SECRET, name.c_str())});
    }
    core_free_text_list(&names);
  }
  // The count is that of the entries built: a name the engine does not know adds no entry.
  if (out_count) *out_count = static_cast<int>(entries.size());
  // A caller may pass no list to get just the count; the effects on the context above still take
  // place.
  if (!out_list) return 0;
  // The extra zeroed entry is the kind 0 terminator that core_device_auth_count stops at.
  auto* list = static_cast<core_device_auth_detail_t*>(std::calloc(entries.size() + 1, sizeof(core_device_auth_detail_t)));
  if (!list) return CORE_CHLNG_ERR_NO_MEMORY;
  for (size_t i = 0; i < entries.size(); ++i) list[i] = entries[i];
  *out_list = list;
  return 0;
}

// Reads "opt_in" as a boolean or as the text "true" in any letter case. A missing member, another
// text or another JSON type, such as the number 1, gives 0 with a successful return, so only text
// that doesn't parse is reported as not JSON.
int intern_parse_idv_optin_consent_chlng(const char* text, int* out_opt_in) {
  if (out_opt_in) *out_opt_in = 0;
  if (!text || !out_opt_in) return CORE_CHLNG_ERR_ARGS;
  json_object* doc = json_tokener_parse(text);
  if (!doc) return CORE_CHLNG_ERR_NOT_JSON;
  json_object* opt_in = chlng::member(doc, "opt_in");
  if (opt_in) {
    if (json_object_is_type(opt_in, json_type_boolean)) {
      *out_opt_in = json_object_get_boolean(opt_in) ? 1 : 0;
    } else if (json_object_is_type(opt_in, json_type_string)) {
      *out_opt_in = strcasecmp(json_object_get_string(opt_in), "true") == 0 ? 1 : 0;
    }
  }
  json_object_put(doc);
  return 0;
}

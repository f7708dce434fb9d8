// The "pass" challenge: which prompt the user gets for the password challenge, by the user's
// authentication type: the typed password, a local authenticator of the device, or the choice
// between the two.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/device_auth.h"
#include "core/challenge/dispatcher_internal.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/user_records.h"

namespace dsp {

namespace {

// Decides how the user answers a password challenge and raises the matching prompt.
// handle_password drops the password kept from before, then picks a path by chlng_auth_type: the
// plain prompt, manual password with local authenticators, passwordless, or the
// configuration-driven path that also serves as the fallback. The paths share state through the
// context's engine fields, so they work on snapshots from read_settings and take a new one after
// calls that may have changed them. Each path ends in a step_t: done leaves matters there, fail
// also asks the dispatcher for the restart rule.
enum { kAuthFlowResetDevice = 0, kAuthFlowResetLda = 6, kBioDomainError = 482 };

// The value of the first information entry with the key (case-insensitive), or NULL.
const char* first_info(const core_challenge_t* c, const char* key) {
  if (!c->chlng_info) return nullptr;
  // The array ends with a null pointer. The first matching key decides even if its value is null,
  // so a later duplicate is not looked at.
  for (core_challenge_info_t* const* e = c->chlng_info; *e; ++e) {
    if ((*e)->key && strcasecmp((*e)->key, key) == 0) return (*e)->value;
  }
  return nullptr;
}

// A missing entry counts as false, and so does any text other than "true" in some letter case,
// such as "1" or "yes".
bool is_true(const char* value) { return value && strcasecmp(value, "true") == 0; }

struct names_t {
  char** names = nullptr;
  ~names_t() { core_free_text_list(&names); }
};

// Expects a list ended by a null pointer; a null list or a null name counts as not found.
bool list_contains(char* const* list, const char* name) {
  if (!list || !name) return false;
  for (char* const* p = list; *p; ++p) {
    if (strcasecmp(*p, name) == 0) return true;
  }
  return false;
}

// The context's settings that the password paths read.
struct pass_settings_t {
  int auth_type = 0;
  int lda_policy = 0;
  int lda_category = 0;
  int is_user_pass = 0;
  int supported_count = 0;
  int force_password = 0;
  int manual_password_only = 0;
  int model = 0;
  int workflow_state = 0;
  int auth_flags = 0;
  int activate_using_pass_mandatory = 0;
  int bio_domain_tracking = 0;
  size_t device_auth_entries = 0;
  std::string primary_user;
  bool has_primary = false;
};

// Copies the settings under one lock so that they agree with each other. The result does not
// follow later changes, so code that alters the engine fields has to call this again before it
// decides on them. The caller must not rely on the lock being held once this returns.
pass_settings_t read_settings(core_ctx_t* ctx) {
  pass_settings_t s;
  core_ctx_lock_t guard(ctx);
  s.auth_type = ctx->chlng_auth_type;
  s.lda_policy = ctx->engine->lda_policy;
  s.lda_category = ctx->engine->lda_category;
  s.is_user_pass = ctx->engine->is_user_pass;
  s.supported_count = ctx->engine->supported_lda_count;
  s.force_password = ctx->engine->force_password;
  s.manual_password_only = ctx->engine->manual_password_only;
  s.model = ctx->engine->authenticator_model;
  s.workflow_state = ctx->engine->workflow_state;
  s.auth_flags = ctx->auth_flags;
  s.activate_using_pass_mandatory = ctx->engine->activate_using_pass_mandatory;
  s.bio_domain_tracking = ctx->engine->bio_domain_tracking;
  // The list belongs to the context and may be replaced by another holder of the lock, so only its
  // length is taken away.
  s.device_auth_entries = core_device_auth_count(core_device_auth_details(ctx));
  s.has_primary = core_copy_text(ctx->primary_user_id, &s.primary_user);
  return s;
}

// Raises the host's local-authenticator prompt directly. The snapshot is taken first, so no lock
// taken here is held while the host runs. A missing callback ends the step without a restart.
step_t raise_lda(frame_t& f, int op_mode, int kind) {
  if (!f.cb.pfnGetLdaAuth) {
    core_log(CORE_LOG_WARN, "host callback pfnGetLdaAuth is not set");
    return done(CORE_DSP_ERR_NO_CALLBACK);
  }
  const pass_settings_t s = read_settings(f.ctx);
  f.cb.pfnGetLdaAuth(f.host, f.user(), static_cast<e_core_challenge_op_t>(op_mode),
                     static_cast<e_core_lda_type_t>(kind), f.chlng->attempts_left, f.chlng->chlng_info,
                     static_cast<e_lda_policy_t>(s.lda_policy), static_cast<e_core_lda_category_t>(s.lda_category),
                     f.obj, f.error);
  return done();
}

step_t lda_prompt(frame_t& f, int op_mode, int kind) {
  // The result goes into done, so an error from the prompt is passed on without the restart rule.
  return done(intern_handle_user_and_lda_prompt(f.ctx, op_mode, kind, f.chlng->attempts_left, f.obj, f.obj, f.error));
}

// The biometric domain changed: the device's authenticator is reset through the gateway.
step_t reset_lda(frame_t& f, bool restart_on_failure) {
  const int rc = core_request_user_auth_flow_reset(f.ctx, kAuthFlowResetLda);
  // With restart_on_failure false, a request that could not be made comes back as a plain error;
  // with true, the same error also starts the restart rule.
  if (rc != 0 && restart_on_failure) return fail(CORE_DSP_OP_AUTH_FLOW_RESET, rc);
  return done(rc);
}

// Rebuilds the context's list of the device's authenticators (the old list goes first).
int rebuild_device_auth(core_ctx_t* ctx) {
  {
    // Clearing first means that a failed fetch leaves an empty list, not a stale one, and callers
    // then count 0 entries. The lock is released again before the fetch.
    core_ctx_lock_t guard(ctx);
    core_set_device_auth_details(ctx, nullptr);
  }
  core_device_auth_detail_t* list = nullptr;
  int count = 0;
  const int rc = internGetSupportedDeviceAuthDetails(ctx, &list, &count, nullptr, 1);
  if (rc == 0) {
    core_ctx_lock_t guard(ctx);
    // Ownership of the new block passes to the context here, so it must not be freed or used
    // afterwards.
    core_set_device_auth_details(ctx, list);
  }
  return rc;
}

// ---- CIS: everything comes from the challenge's information ------------------------------------

step_t unresolved_configuration(frame_t& f, int kind, int pending) {
  // Ends the configuration path when the user's configured authenticator cannot be used.
  // Fingerprint, face and pattern each have their own error, a password configuration gives the
  // pending error, and anything else, including kind 0, requests a device reset.
  step_t step;
  switch (kind) {
    case CORE_LDA_FINGERPRINT: step = fail(0, CORE_DSP_ERR_FINGERPRINT_UNUSABLE); break;
    case CORE_LDA_FACE: step = fail(0, CORE_DSP_ERR_FACE_UNUSABLE); break;
    case CORE_LDA_PATTERN: step = fail(0, CORE_DSP_ERR_PATTERN_UNUSABLE); break;
    // With pending 0 this gives error 0 and restart true, so the restart rule applies although no
    // error is set.
    case CORE_LDA_PASSWORD: step = fail(0, pending); break;
    default: {
      core_log(CORE_LOG_WARN, "Invalid user configured auth data, proceeding to reset the device");
      const int rc = core_request_user_auth_flow_reset(f.ctx, kAuthFlowResetDevice);
      // A conflict takes the restart rule even when the reset request succeeded, with operation 0
      // and error 0 in that case. Without a conflict the request's result is returned and there is
      // no restart.
      if (pending == CORE_DSP_ERR_CONFLICTING_CONFIG) {
        step = fail(rc != 0 ? CORE_DSP_OP_AUTH_FLOW_RESET : 0, rc);
      } else {
        step = done(rc);
      }
      break;
    }
  }
  core_log(CORE_LOG_DEBUG, "User configured auth is not supported by the device for normal login -ldatype {%d}",
           kind);
  return step;
}

step_t cis_password(frame_t& f) {
  core_ctx_t* ctx = f.ctx;
  // Taken before the supported list is renewed, so supported_count in this copy is out of date;
  // only the type and the policy are used until the settings are read again below.
  pass_settings_t s = read_settings(ctx);
  names_t supported;
  int supported_count = 0;
  {
    core_ctx_lock_t guard(ctx);
    // The old names go before the host is asked, so a host without the capability callback leaves
    // no names and a count of 0.
    core_free_text_list(&ctx->engine->supported_lda_names);
    ctx->engine->supported_lda_count = 0;
  }
  if (f.cb.pfnCheckLdaCapabilities) {
    char** names = nullptr;
    f.cb.pfnCheckLdaCapabilities(f.host, gLDA_AUTH, &names, &supported_count,
                                 static_cast<e_core_chlng_auth_type>(s.auth_type),
                                 static_cast<e_lda_policy_t>(s.lda_policy));
    core_log(CORE_LOG_DEBUG, "supported auth count - %d", supported_count);
    // Bounded by the count and by the null end, whichever comes first.
    for (int i = 0; names && i < supported_count && names[i]; ++i) {
      core_log(CORE_LOG_DEBUG, "supported auth - %s", names[i]);
    }
    if (!names) core_log(CORE_LOG_DEBUG, "supported auth null");
    bool ok = true;
    // The context gets a copy of its own, while the host's list is handed to supported and
    // released when this function returns. The two must stay separate, or the names would be freed
    // twice.
    char** kept = chlng::copy_text_list(names, &ok);
    supported.names = names;
    core_ctx_lock_t guard(ctx);
    ctx->engine->supported_lda_names = kept;
    // A failed copy leaves a null list, and the count has to be 0 along with it.
    ctx->engine->supported_lda_count = kept ? supported_count : 0;
  }

  if (f.op_mode == CORE_CHLNG_OP_SET) {
    // A choice makes sense only with more than one supported authenticator; with a count of 1 the
    // password prompt below is raised.
    if (f.mode != CORE_SDK_CHLNG_MODE_NONE && supported.names && supported_count > 1) {
      if (f.mode == CORE_SDK_CHLNG_MODE_SEMIAUTO) {
        if (!f.cb.pfnActivateUserOptions) return done(CORE_DSP_ERR_NO_CALLBACK);
        f.cb.pfnActivateUserOptions(f.host, f.user(), supported.names, f.chlng->chlng_info);
        return done();
      }
      // Automatic mode takes the first supported kind in this order. If the host lists face and
      // pattern, fingerprint is skipped and face is prompted.
      for (int kind : {CORE_LDA_FINGERPRINT, CORE_LDA_FACE, CORE_LDA_PATTERN}) {
        if (list_contains(supported.names, get_authenticator_name_from_enum(kind))) {
          return lda_prompt(f, CORE_CHLNG_OP_SET, kind);
        }
      }
      core_log(CORE_LOG_WARN, "Invalid lda during auto activation, this should never have come...!");
    }
    return raise_password(f, CORE_CHLNG_OP_SET, f.error);
  }

  const char* name = nullptr;
  int kind = 0;
  // Without a primary user, kind stays 0 and name stays null, as for a user with nothing
  // configured.
  if (s.has_primary) get_configured_auth_for_user(ctx, s.primary_user.c_str(), &name, &kind);
  // Read again because the supported list was replaced above; the next test needs the new count.
  s = read_settings(ctx);
  // Nothing is configured, but either the user is marked as a password user or the device supports
  // just one authenticator, so password is taken as the configuration and saved.
  if (kind == 0 && (s.is_user_pass == 1 || s.supported_count == 1)) {
    {
      core_ctx_lock_t guard(ctx);
      // Set before the save below, which is given nothing but the context.
      ctx->authenticated_with_type = CORE_LDA_PASSWORD;
    }
    save_configured_auth_for_user(ctx);
    kind = CORE_LDA_PASSWORD;
    name = "Password";
  }
  // A configured local authenticator needs sdk_handles to be set; when it is 0 the configuration
  // counts as conflicting. Kind 0 and password pass on to the next checks.
  if (kind != 0 && kind != CORE_LDA_PASSWORD && f.sdk_handles == 0) {
    core_log(CORE_LOG_DEBUG, "Invalid chlng info configuration - ldatytpe {%d}, Handleinside sdk 0", kind);
    return unresolved_configuration(f, kind, CORE_DSP_ERR_CONFLICTING_CONFIG);
  }
  if (!name || !supported.names) {
    core_log(CORE_LOG_DEBUG, "Verifying users identity configured auth not found or NULL");
    return unresolved_configuration(f, kind, 0);
  }
  // The configured name must also be among those the host has just reported, so an authenticator
  // that is no longer supported is not prompted.
  if (!list_contains(supported.names, name)) return unresolved_configuration(f, kind, 0);
  core_log(CORE_LOG_DEBUG, "lda configuration stored {%s}", name);
  if (kind == CORE_LDA_PASSWORD) return raise_password(f, f.op_mode, f.error);
  // Compared before the prompt, so that a nonzero result leads to a reset and the user is not
  // asked for that authenticator.
  if (manageBioDomainState(ctx, kind, CORE_BIO_DOMAIN_COMPARE) != 0) return reset_lda(f, false);
  return lda_prompt(f, CORE_CHLNG_OP_VERIFY, kind);
}

// ---- manual password with local authenticators ------------------------------------------------

step_t manual_lda_password(frame_t& f) {
  core_ctx_t* ctx = f.ctx;
  if (f.op_mode == CORE_CHLNG_OP_SET) {
    // Setting a new password drops the stored authentication mode before the prompt goes out.
    ClearAuthModeLocalStorage(ctx);
    return raise_password(f, CORE_CHLNG_OP_SET, f.error);
  }
  const int rc = rebuild_device_auth(ctx);
  // A failed fetch is only logged: the list is then empty, choice stays 0 and the password prompt
  // is raised.
  if (rc != 0) core_log(CORE_LOG_DEBUG, "Error occured while fetching enabled lda auths for pswd - %d", rc);
  int choice = 0;
  bool force = false;
  {
    core_ctx_lock_t guard(ctx);
    force = ctx->engine->force_password != 0;
  }
  const char* enforce = first_info(f.chlng, "ENFORCE_MANUAL_PASS");
  // Order matters: the forced fallback wins over ENFORCE_MANUAL_PASS, and password_enforced is set
  // only in the second case.
  if (force) {
    core_log(CORE_LOG_DEBUG, "Fallback to manual password");
    choice = CORE_LDA_PASSWORD;
  } else if (is_true(enforce)) {
    core_log(CORE_LOG_DEBUG, "Enforced manual password");
    core_ctx_lock_t guard(ctx);
    ctx->engine->password_enforced = 1;
    choice = CORE_LDA_PASSWORD;
  } else {
    // The lock is held for the whole search because list points into the context.
    core_ctx_lock_t guard(ctx);
    const core_device_auth_detail_t* list = core_device_auth_details(ctx);
    if (core_device_auth_count(list) == 0) {
      core_log(CORE_LOG_DEBUG, "No supported auths found");
    } else {
      // The outer loop sets the precedence, not the order of the list. With fingerprint present
      // but not registered and face registered, the first round finds its entry and leaves choice
      // 0, and the second sets face and stops.
      for (int kind : {CORE_LDA_FINGERPRINT, CORE_LDA_FACE, CORE_LDA_PATTERN}) {
        core_log(CORE_LOG_DEBUG, "Checking precedence - %d", kind);
        bool decided = false;
        for (size_t i = 0; list[i].kind != 0; ++i) {
          if (list[i].kind != kind) continue;
          decided = true;
          if (list[i].registered == 1) choice = kind;
          // Only the first entry of a kind is considered.
          break;
        }
        if (decided && choice != 0) break;
      }
    }
  }
  core_log(CORE_LOG_DEBUG, "Proceeding with auth for lda(1-4) - %d", choice);
  if (choice == 0 || choice == CORE_LDA_PASSWORD) return raise_password(f, f.op_mode, f.error);
  // Only a local authenticator gets this far, so the biometric comparison is not made for a
  // password.
  if (manageBioDomainState(ctx, choice, CORE_BIO_DOMAIN_COMPARE) != 0) return reset_lda(f, false);
  return raise_lda(f, CORE_CHLNG_OP_VERIFY, choice);
}

// ---- passwordless ---------------------------------------------------------------------------------

step_t fall_back_to_password(frame_t& f) {
  {
    core_ctx_lock_t guard(f.ctx);
    // Stays set after this step, so later passwordless rounds that read it take the password
    // branch.
    f.ctx->engine->force_password = 1;
  }
  // Passed to the prompt in place of the frame's own error, so the host is told why it is being
  // asked for a password.
  const int word = core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_HANDLE_CHALLENGE, 0,
                                       CORE_DSP_ERR_DEVICE_AUTH_FALLBACK);
  const step_t raised = raise_password(f, f.op_mode, word);
  // Even with the prompt raised the step returns the fallback error, without a restart. If the
  // prompt could not be raised, that error is returned instead.
  return raised.error != 0 ? raised : done(CORE_DSP_ERR_DEVICE_AUTH_FALLBACK);
}

step_t passwordless_login(frame_t& f, bool choice_enabled) {
  core_ctx_t* ctx = f.ctx;
  // One snapshot serves the decisions up to the biometric checks, where a fresh one is taken.
  const pass_settings_t s = read_settings(ctx);
  int kind = 0;
  bool offer = false;
  if (s.force_password || s.manual_password_only) {
    core_log(CORE_LOG_DEBUG, "Fallbacked to password");
    kind = CORE_LDA_PASSWORD;
    core_ctx_lock_t guard(ctx);
    // The password is a fallback here and not demanded by the challenge, so the mark is cleared.
    ctx->engine->password_enforced = 0;
  } else {
    const char* name = nullptr;
    if (s.has_primary) get_configured_auth_for_user(ctx, s.primary_user.c_str(), &name, &kind);
    if (s.model == 0) {
      bool has_names = false;
      {
        core_ctx_lock_t guard(ctx);
        has_names = ctx->engine->supported_lda_names && ctx->engine->supported_lda_names[0];
      }
      // Both low bits of auth_flags are needed: 1 or 2 alone gives no offer, 3 or 7 does. At least
      // one supported name is needed as well.
      offer = choice_enabled && (s.auth_flags & 0x3) == 0x3 && has_names;
    }
  }
  // Model 2 accepts only a user configured for the device's authenticator. A forced password has
  // set kind to password above, so it ends in the conflict error below.
  if (s.model == 2) {
    if (s.activate_using_pass_mandatory || s.manual_password_only) {
      core_log(CORE_LOG_NOTIFY, "Invalid challenge configuration done - one or more pass challenge configuration are "
               "conflicting with authenticator model LDA_ONLY");
      return fail(0, CORE_DSP_ERR_CONFLICTING_CONFIG);
    }
    if (kind != CORE_LDA_DEVICE) {
      core_log(CORE_LOG_DEBUG, "Authenticator model set to LDA_ONLY but user mioght not be actuivated with LDA on the "
               "device");
      return fail(0, CORE_DSP_ERR_CONFLICTING_CONFIG);
    }
  }
  // The user's earlier choice replaces the configured kind. offer_choice is 0 in such a round, and
  // choice_enabled needs it to be 1, so the options are not offered a second time.
  if (f.offer_choice == 0 && f.has_chosen) {
    if (strcasecmp(f.chosen.c_str(), "Password") == 0) kind = CORE_LDA_PASSWORD;
    if (strcasecmp(f.chosen.c_str(), "DeviceLDA") == 0) kind = CORE_LDA_DEVICE;
  }
  const int status = f.status_code();
  // Status 102 and 118 skip both the options and the local authenticator, so the password prompt
  // at the end is used even if kind is the device's authenticator.
  if (status != 102 && status != 118) {
    if (offer) {
      bool ok = true;
      const char* const options[] = {"Password", "DeviceLDA", nullptr};
      char** copy = chlng::copy_text_list(options, &ok);
      {
        core_ctx_lock_t guard(ctx);
        // The context keeps its own copy of the options; the host is given the local array, which
        // is valid only during the callback.
        core_free_text_list(&ctx->engine->auth_options);
        ctx->engine->auth_options = copy;
      }
      if (!f.cb.pfnAuthenticationOptionsAvailable) {
        core_log(CORE_LOG_WARN, "Authentication options callback invalid");
        return fail(0, CORE_DSP_ERR_NO_CALLBACK);
      }
      core_log(CORE_LOG_DEBUG, "Authentication options callback triggered");
      f.cb.pfnAuthenticationOptionsAvailable(f.host, f.user(), options, static_cast<e_core_challenge_op_t>(f.op_mode),
                                             f.obj, f.error);
      return done();
    }
    if (kind == CORE_LDA_DEVICE) {
      int rc = 0;
      // The comparison is made here only when more than one authenticator is supported; otherwise
      // rc stays 0.
      if (s.supported_count > 1) {
        names_t names;
        {
          bool ok = true;
          core_ctx_lock_t guard(ctx);
          // Copied so that the lock is not held while manageBioDomainState is called.
          names.names = chlng::copy_text_list(ctx->engine->supported_lda_names, &ok);
        }
        // Stops at the first comparison that fails, and that result decides below. Names other
        // than the two biometric ones map to 0 and are not compared.
        for (char** p = names.names; p && *p && rc == 0; ++p) {
          const int bio = strcasecmp(*p, "FingerPrint") == 0       ? CORE_LDA_FINGERPRINT
                          : strcasecmp(*p, "FaceRecognition") == 0 ? CORE_LDA_FACE
                                                                   : 0;
          if (bio != 0) rc = manageBioDomainState(ctx, bio, CORE_BIO_DOMAIN_COMPARE);
        }
      }
      const pass_settings_t now = read_settings(ctx);
      // The comparisons found nothing wrong, yet the device list has no entries, so there is no
      // authenticator to prompt for.
      if (rc == 0 && now.device_auth_entries == 0) {
        if (now.bio_domain_tracking == 1) {
          const int reset = core_request_user_auth_flow_reset(ctx, kAuthFlowResetLda);
          // An accepted reset request still ends with the restart rule, with operation 0 and error
          // 0.
          return reset != 0 ? fail(CORE_DSP_OP_AUTH_FLOW_RESET, reset) : fail(0, 0);
        }
        // Falling back to a password is allowed only if the model is not 2 and activation by
        // password is mandatory; otherwise the step fails.
        if (now.model == 2 || now.activate_using_pass_mandatory == 0) {
          return fail(0, CORE_DSP_ERR_NO_DEVICE_AUTHENTICATOR);
        }
        return fall_back_to_password(f);
      }
      // The remaining results are told apart by value: the fallback code leads to the password
      // prompt, kBioDomainError to a reset, and other errors to the restart rule.
      if (rc == 0) return raise_lda(f, f.op_mode, CORE_LDA_DEVICE);
      if (rc == CORE_DSP_ERR_DEVICE_AUTH_FALLBACK) return fall_back_to_password(f);
      if (rc == kBioDomainError) return reset_lda(f, false);
      return fail(0, rc);
    }
  }
  // Done before the prompt because it is given the same challenge and object that the prompt
  // reads.
  if (s.auth_flags & 0x2) add_data_in_challenge_info(ctx, CORE_CHLNG_OP_SET, f.chlng, f.obj, "DeviceLDA");
  return raise_password(f, f.op_mode, f.error);
}

step_t passwordless_activation(frame_t& f) {
  core_ctx_t* ctx = f.ctx;
  const pass_settings_t s = read_settings(ctx);
  int choice = 0;
  bool verify = false;
  // First of the checks, so a forced password leaves verify false and the workflow is not looked
  // at.
  if (s.force_password || s.manual_password_only) {
    core_log(CORE_LOG_DEBUG, "Fallbacked to set password");
    core_ctx_lock_t guard(ctx);
    ctx->engine->password_enforced = 0;
    choice = CORE_LDA_PASSWORD;
  } else if (s.workflow_state == CORE_WORKFLOW_INACTIVE_USER || s.workflow_state == CORE_WORKFLOW_FORGOT_CREDENTIALS) {
    // Without the mandate choice stays 0 and is settled below by what the device has.
    if (s.activate_using_pass_mandatory == 1) {
      core_log(CORE_LOG_DEBUG, "Activate using password mandated");
      core_ctx_lock_t guard(ctx);
      ctx->engine->password_enforced = 1;
      choice = CORE_LDA_PASSWORD;
    }
  } else if (s.workflow_state == CORE_WORKFLOW_NEW_DEVICE) {
    if (is_true(first_info(f.chlng, "VERIFY_PASS_DURING_NDA"))) {
      core_log(CORE_LOG_DEBUG, "Password verification mandated during NDA");
      core_ctx_lock_t guard(ctx);
      ctx->engine->password_enforced = 1;
      choice = CORE_LDA_PASSWORD;
      verify = true;
    }
  }
  if (s.model != 2) {
    // An existing password cannot be verified in a challenge that sets one, so the two together
    // are a conflict.
    if (f.op_mode == CORE_CHLNG_OP_SET && verify) {
      core_log(CORE_LOG_NOTIFY, "Invalid challenge configuration done");
      return fail(0, CORE_DSP_ERR_CONFLICTING_CONFIG);
    }
  } else if (verify || s.activate_using_pass_mandatory || s.manual_password_only) {
    core_log(CORE_LOG_NOTIFY, "Invalid challenge configuration done - one or more pass challenge configuration are "
             "conflicting with authenticator model LDA_ONLY");
    return fail(0, CORE_DSP_ERR_CONFLICTING_CONFIG);
  }
  // Nothing was mandated: one or more device entries choose the local authenticator, none chooses
  // the password.
  if (choice == 0) choice = s.device_auth_entries > 0 ? CORE_LDA_DEVICE : CORE_LDA_PASSWORD;
  if (s.model == 2 && choice == CORE_LDA_PASSWORD) {
    core_log(CORE_LOG_DEBUG, "No LDA enabled on the device, cannot proceed with Auth model LDA_ONLY");
    return fail(0, CORE_DSP_ERR_NO_DEVICE_AUTHENTICATOR);
  }
  if (choice == CORE_LDA_DEVICE) return lda_prompt(f, CORE_CHLNG_OP_SET, CORE_LDA_DEVICE);
  return raise_password(f, f.op_mode, f.error);
}

step_t passwordless_password(frame_t& f) {
  core_ctx_t* ctx = f.ctx;
  const pass_settings_t s = read_settings(ctx);
  bool choice_enabled = false;
  // All three are needed: the round may offer a choice, the workflow is bound, and the challenge
  // carries the flag.
  if (f.offer_choice == 1 && s.workflow_state == CORE_WORKFLOW_BOUND &&
      is_true(first_info(f.chlng, "EnableAuthenticatorChoice"))) {
    core_log(CORE_LOG_DEBUG, "Auth options enabled");
    choice_enabled = true;
  }
  // Model 1 means password only here. The flag is written before the login or activation step
  // takes its own snapshot, so that step sees it, and the device list is not rebuilt.
  if (s.model == 1) {
    core_ctx_lock_t guard(ctx);
    ctx->engine->manual_password_only = 1;
  } else if (s.manual_password_only != 1) {
    const int rc = rebuild_device_auth(ctx);
    if (rc != 0) core_log(CORE_LOG_DEBUG, "Error occured while fetching lda auths for pswdless - %d", rc);
  }
  // Setting in the bound workflow is a login, and so is verifying in any workflow but new device.
  // Verifying in the new-device workflow, for example, goes to activation.
  const bool login = (f.op_mode == CORE_CHLNG_OP_SET && s.workflow_state == CORE_WORKFLOW_BOUND) ||
                     (f.op_mode == CORE_CHLNG_OP_VERIFY && s.workflow_state != CORE_WORKFLOW_NEW_DEVICE);
  return login ? passwordless_login(f, choice_enabled) : passwordless_activation(f);
}

}  // namespace

// The operation and the error are parameters, not taken from the frame, because the fallback
// passes its own error word. Attempts left come from the frame's copy of the challenge.
step_t raise_password(frame_t& f, int op_mode, int error) {
  if (!f.cb.pfnGetPassword) {
    core_log(CORE_LOG_WARN, "host callback pfnGetPassword is not set");
    return done(CORE_DSP_ERR_NO_CALLBACK);
  }
  f.cb.pfnGetPassword(f.host, f.user(), static_cast<e_core_challenge_op_t>(op_mode), f.chlng->attempts_left, f.obj,
                      error);
  return done();
}

step_t handle_password(frame_t& f) {
  core_ctx_t* ctx = f.ctx;
  {
    // A password kept from an earlier answer belongs to that answer only.
    core_ctx_lock_t guard(ctx);
    // Done before a path is chosen, so each of them starts without the old secret.
    core_free_secret(&ctx->encrypted_pass_response);
  }
  intern_get_saved_lda_category(ctx);
  int auth_type = 0;
  {
    core_ctx_lock_t guard(ctx);
    auth_type = ctx->chlng_auth_type;
  }
  switch (auth_type) {
    case CORE_CHLNG_AUTH_MANUAL_ONLY: return raise_password(f, f.op_mode, f.error);
    case CORE_CHLNG_AUTH_MANUAL_LDA: return manual_lda_password(f);
    case CORE_CHLNG_AUTH_PASSWORDLESS: return passwordless_password(f);
    case 3: case 4: case 6: case 7: case 8: case 9: {
      core_log(CORE_LOG_WARN, "Warning! Invalid challenge mode configured - {%d}, falling back to CIS", auth_type);
      core_ctx_lock_t guard(ctx);
      // Reset to 0 so that cis_password reads 0 and passes it to the capability callback. The
      // guard ends with this block, before that function takes the lock itself.
      ctx->chlng_auth_type = 0;
      break;
    }
    default: break;
  }
  return cis_password(f);
}

}  // namespace dsp

// The step-up before an operation of a logged-in user (a notification answer, authenticate and
// sign, the device-authentication management, the biometric opt-in and opt-out): which
// authenticator proves the user (the password, a local authenticator of the device, or the
// gateway's server biometric), and the verdict on the user's answer to it.
//
// A user whose authentication type keeps a password with local authenticators (type 2) proves
// himself for the device-authentication management with the password, which the core compares
// with the login secret itself (core/challenge/lda_management.cpp); every other step-up that needs
// the password first asks the gateway whether the user has one.
#include <json-c/json.h>
#include <openssl/crypto.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/device_auth.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/local_device_auth.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/pause_resume.h"
#include "base/crypto/protected_text.h"
#include "core/context/session_end.h"
#include "core/context/user_records.h"
#include "base/errors/error_state.h"
#include "base/pellar/core_log.h"
#include "core/postlogin/postlogin.h"
#include "core/postlogin/postlogin_common.h"
#include "core/postlogin/postlogin_state.h"
#include "core/postlogin/stepup_internal.h"

using namespace postlogin;

namespace {

constexpr const char* kPresenceCheck = "check_if_password_present";
// The reason of the presence check that stands in for a device that lists no authenticator.
constexpr const char* kFallbackReason = "CORE_STEPUP_AUTH_FALLBACK_CHK_FROM_LDA";
constexpr int kApiNotification = CORE_API_UPDATE_NOTIFICATION;
constexpr int kApiDeviceAuth = CORE_API_MANAGE_DEVICE_AUTH_MODES;
constexpr int kApiBioOptInOut = CORE_API_UPDATE_IDV_BIOMETRIC;
constexpr int kApiAuthAndSign = CORE_API_AUTHENTICATE_USER_AND_SIGN_DATA;
constexpr int kStatusNotificationAnswer = 15;

enum {
  kErrNoPendingAction = 422,
  kErrUnknownVerdict = 423,
  kErrMismatch = 424,
  kErrNoDeviceAuthenticator = 482,
  kErrNotConfigured = 489,
  kErrServerBioRunning = 490,
  kErrNoStoredReply = 296,
  kErrNotAvailableOnDevice = 807,
  kErrPasswordInstead = 808,
  kOpVerdict = 122,
};

// The flow of a step-up request by its operation mode.
struct flow_t {
  int chlng_mode;
  const char* name;
  int api;
};

flow_t flow_of(int op_mode) {
  switch (op_mode) {
    case 5: return {5, "LDA_MANAGEMENT", kApiDeviceAuth};
    case 6: return {6, "BIO_OPT_IN_OUT", kApiBioOptInOut};
    case 7: return {7, "BIO_OPT_IN_OUT", kApiBioOptInOut};
    case 12: return {12, "AUTH_AND_SIGN_DATA", kApiAuthAndSign};
    case 15: return {15, "LDA_MANAGEMENT", kApiDeviceAuth};
    default: return {3, "CORE_STEPUP_AUTH", kApiNotification};  // 3, 8 to 11, 13, 14 and any other
  }
}

bool named(const char* text, const char* name) { return text && strcasecmp(text, name) == 0; }

// The user's saved password challenge and the result object a step-up prompt hands to the host.
struct saved_prompt_t {
  core_challenge_t* challenge = nullptr;
  core_challenge_response_t* response = nullptr;
  explicit saved_prompt_t(core_ctx_t* ctx) {
    core_get_saved_auth_chlng(ctx, &challenge);
    core_generate_challenge_response_obj(ctx, challenge, nullptr, &response);
  }
  saved_prompt_t(const saved_prompt_t&) = delete;
  saved_prompt_t& operator=(const saved_prompt_t&) = delete;
  ~saved_prompt_t() {
    core_free_challenge_response_obj(&response);
    core_free_single_challenge(&challenge);
  }
};

// What the choice reads of the context, copied under its lock.
struct view_t {
  int activated = 0;   // chlng_auth_type
  int configured = 0;  // authenticated_with_type
  bool bio_domain = false;
  int mgmt_attempts = 0;
  std::string primary_user_id;
  bool has_primary = false;
  std::string notification_uuid;
  int policy = 0;
  int category = 0;
};

view_t take_view(core_ctx_t* ctx) {
  view_t v;
  core_ctx_lock_t guard(ctx);
  v.activated = ctx->chlng_auth_type;
  v.configured = ctx->authenticated_with_type;
  v.bio_domain = ctx->engine->bio_domain_tracking == 1;
  v.mgmt_attempts = ctx->engine->lda_mgmt_attempts_left;
  v.has_primary = core_copy_text(ctx->primary_user_id, &v.primary_user_id);
  const char* notification_uuid = core_postlogin_state(ctx)->notification_stepup_uuid;
  if (notification_uuid) v.notification_uuid = notification_uuid;
  v.policy = ctx->engine->lda_policy;
  v.category = ctx->engine->lda_category_strong;
  return v;
}

// The device's authenticators, read again and kept in the context: kind and enabled flag.
struct device_list_t {
  core_device_auth_detail_t* list = nullptr;  // the context's own copy; read under the lock
  size_t count = 0;
};

device_list_t read_device_list(core_ctx_t* ctx) {
  device_list_t d;
  core_device_auth_detail_t* list = nullptr;
  int count = 0;
  uint16_t operation = 0;
  if (internGetSupportedDeviceAuthDetails(ctx, &list, &count, &operation, 1) != 0) {
    std::free(list);
    list = nullptr;
  }
  core_ctx_lock_t guard(ctx);
  core_set_device_auth_details(ctx, list);
  d.count = core_device_auth_count(list);
  return d;
}

// -1 when the device does not list the kind; else its enabled flag.
int device_flag(core_ctx_t* ctx, int kind) {
  core_ctx_lock_t guard(ctx);
  const core_device_auth_detail_t* list = core_device_auth_details(ctx);
  for (size_t i = 0; list && list[i].kind != 0; ++i) {
    if (list[i].kind == kind) return list[i].registered == 1 ? 1 : 0;
  }
  return -1;
}

// Drops what waited for the step-up of the flow.
void drop_pending(core_ctx_t* ctx, int api) {
  if (api == kApiAuthAndSign) {
    internClearStepUpAuthState(ctx);
  } else if (api == kApiNotification) {
    core_postlogin_drop_notification_stepup(ctx);
  } else if (api == kApiDeviceAuth) {
    core_ctx_lock_t guard(ctx);
    ctx->engine->lda_mgmt_op_mode = CORE_LDA_OP_IDLE;
    ctx->engine->lda_mgmt_type = 0;
  }
}

// A step-up that cannot go on: the operation that asked hears of it.
void report_failure(core_ctx_t* ctx, const flow_t& flow, int op_mode, int word, bool server_bio) {
  switch (flow.api) {
    case kApiDeviceAuth: {
      int mgmt_op_mode = CORE_LDA_OP_IDLE, kind = 0;
      {
        core_ctx_lock_t guard(ctx);
        core_postlogin_state(ctx)->idv_biometric_in_progress = 0;
        mgmt_op_mode = ctx->engine->lda_mgmt_op_mode;
        kind = ctx->engine->lda_mgmt_type;
        ctx->engine->lda_mgmt_op_mode = CORE_LDA_OP_IDLE;
        ctx->engine->lda_mgmt_type = 0;
      }
      lda_report_management(ctx, mgmt_op_mode, kind, nullptr, word);
      return;
    }
    case kApiAuthAndSign:
      stepup::report_auth_and_sign(ctx, nullptr, word, server_bio ? 1 : 0);
      internClearStepUpAuthState(ctx);
      return;
    case kApiBioOptInOut: {
      const pl_host_t h = pl_host_of(ctx);
      if (h.cb.pfnIdvBioOptinOptoutStatus) {
        h.cb.pfnIdvBioOptinOptoutStatus(h.host, h.user(), nullptr, static_cast<e_core_challenge_op_t>(op_mode), nullptr,
                                        word);
      }
      return;
    }
    default:
      drop_pending(ctx, kApiNotification);
      pl_report_status(ctx, word, kStatusNotificationAnswer, nullptr);
      return;
  }
}

// The device authenticator that logged the user in is gone: the session ends.
void end_session(core_ctx_t* ctx, const flow_t& flow, int word, bool bio_domain) {
  drop_pending(ctx, flow.api);
  if (bio_domain) {
    manageBioDomainState(ctx, CORE_LDA_FINGERPRINT, CORE_BIO_DOMAIN_MARK_UPDATED);
    manageBioDomainState(ctx, CORE_LDA_FACE, CORE_BIO_DOMAIN_MARK_UPDATED);
  }
  gTerminateError.store(word);
  if (coreTerminate(ctx) == 0) return;
  core_log(CORE_LOG_WARN, "Error occured while terminating session due to bio domain state change");
  auto* end = static_cast<core_terminate_record_t*>(std::calloc(1, sizeof(core_terminate_record_t)));
  if (!end) return;
  end->error = word;
  if (queue_req_onto_vunt_channel(&coreTerminateSession, ctx, end) != 0) std::free(end);
}

// The subject and retry count of a server-biometric step-up.
void server_bio_subject(core_ctx_t* ctx, const flow_t& flow, const view_t& v, std::string* subject, int* retries) {
  subject->clear();
  *retries = 0;
  if (flow.api == kApiNotification) {
    *subject = "Updating " + v.notification_uuid;
    core_ctx_lock_t guard(ctx);
    for (core_stepup_retry_t** r = ctx->stepup_retries; r && *r; ++r) {
      if ((*r)->name && strcasecmp((*r)->name, "IDVServerBiometric") == 0) *retries = (*r)->retries;
    }
  } else if (flow.api == kApiAuthAndSign) {
    core_ctx_lock_t guard(ctx);
    if (core_postlogin_state(ctx)->stepup_auth && core_postlogin_state(ctx)->stepup_auth->reason) *subject = core_postlogin_state(ctx)->stepup_auth->reason;
  }
}

// The password of a user whose type keeps it beside local authenticators, checked by the core
// for the device-authentication management (see the top of this file).
int local_management_password(core_ctx_t* ctx, int op_mode, const view_t& v) {
  const pl_host_t h = pl_host_of(ctx);
  if (!h.cb.pfnGetPassword) return kErrNotConfigured;
  saved_prompt_t prompt(ctx);
  core_log(CORE_LOG_DEBUG, "Step-up for LDA management - password, mode %d", op_mode);
  core_ctx_assert_unlocked();
  h.cb.pfnGetPassword(h.host, h.user(), static_cast<e_core_challenge_op_t>(op_mode), v.mgmt_attempts, prompt.response,
                      0);
  return 0;
}

// Raises the host's prompt of a local authenticator, once the device is known to list
// authenticators. 0, or the error.
int raise_local_authenticator(core_ctx_t* ctx, const flow_t& flow, int kind, const view_t& v, const char* name) {
  core_log(CORE_LOG_DEBUG, "lda configuration stored {%s}", name ? name : "");
  // The biometric domain must be the one the authenticators were enrolled in.
  int error = 0;
  if (kind == CORE_LDA_DEVICE) {
    for (int biometric : {CORE_LDA_FINGERPRINT, CORE_LDA_FACE}) {
      if (error == 0 && device_flag(ctx, biometric) >= 0) {
        error = manageBioDomainState(ctx, biometric, CORE_BIO_DOMAIN_COMPARE);
      }
    }
  } else {
    error = manageBioDomainState(ctx, kind, CORE_BIO_DOMAIN_COMPARE);
  }
  if (error != 0) return error;
  const pl_host_t h = pl_host_of(ctx);
  // Without the host's prompt nothing could ever answer this step-up.
  if (!h.cb.pfnGetLdaAuth) return kErrNotConfigured;
  saved_prompt_t prompt(ctx);
  core_ctx_assert_unlocked();
  h.cb.pfnGetLdaAuth(h.host, h.user(), static_cast<e_core_challenge_op_t>(flow.chlng_mode),
                     static_cast<e_core_lda_type_t>(kind), -1, prompt.response ? prompt.response->chlng_info : nullptr,
                     static_cast<e_lda_policy_t>(v.policy), static_cast<e_core_lda_category_t>(v.category),
                     prompt.response, 0);
  return 0;
}

}  // namespace

// ---- shared with the post-login check --------------------------------------------------------------

namespace stepup {

namespace {
bool same_protected(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

// The user's protected password and the protected form of the answer compared.
bool password_matches(core_ctx_t* ctx, const char* secret) {
  std::string kept;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->encrypted_pass_response) kept = ctx->encrypted_pass_response;
  }
  char* given = nullptr;
  const int rc = intern_encrypt_secret_data(secret, &given);
  const bool equal = rc == 0 && given && !kept.empty() && same_protected(kept, given);
  core_free_secret(&given);
  pl_wipe(&kept);
  return equal;
}

// The pattern opens the login secret it sealed; the opened secret must be the user's.
bool pattern_matches(core_ctx_t* ctx, const char* secret) {
  char* opened = nullptr;
  const int rc = FetchOrGenerateToken(ctx, &opened, CORE_TOKEN_FETCH_AUTH_SECRET, "Pattern", nullptr, secret);
  std::string kept;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->encrypted_pass_response) kept = ctx->encrypted_pass_response;
  }
  const bool equal = rc == 0 && opened && !kept.empty() && same_protected(kept, opened);
  core_free_secret(&opened);
  pl_wipe(&kept);
  return equal;
}

void raise_password(core_ctx_t* ctx, int op_mode, int attempts_left, int status_code, const char* message, int error,
                    bool add_device_lda) {
  saved_prompt_t prompt(ctx);
  core_challenge_response_t* response = prompt.response;
  if (response && status_code != kKeepStatus) {
    response->status_code = status_code;
    std::free(response->status_message);
    response->status_message = message ? core_strdup(message) : nullptr;
  }
  if (response && add_device_lda) {
    add_data_in_challenge_info(ctx, CORE_CHLNG_OP_SET, prompt.challenge, response, "DeviceLDA");
  }
  const pl_host_t h = pl_host_of(ctx);
  if (h.cb.pfnGetPassword) {
    core_ctx_assert_unlocked();
    h.cb.pfnGetPassword(h.host, h.user(), static_cast<e_core_challenge_op_t>(op_mode), attempts_left, response, error);
  }
}

void report_auth_and_sign(core_ctx_t* ctx, core_request_status_t* status, int error, int server_bio,
                          const char* signature, const char* signature_id) {
  const pl_host_t h = pl_host_of(ctx);
  if (!h.cb.pfnAuthenticateuserAndSignDataResponse) return;
  std::string payload, reason;
  int length = 0, level = 0, authenticator = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (const core_stepup_auth_t* s = core_postlogin_state(ctx)->stepup_auth) {
      if (s->payload && s->payload_len > 0) payload.assign(reinterpret_cast<const char*>(s->payload), s->payload_len);
      length = s->payload_len;
      if (s->reason) reason = s->reason;
      level = s->auth_level;
      authenticator = s->authenticator;
    }
  }
  if (server_bio >= 0) authenticator = server_bio;
  core_ctx_assert_unlocked();
  h.cb.pfnAuthenticateuserAndSignDataResponse(h.host, payload.empty() ? nullptr : payload.c_str(), length,
                                              reason.empty() ? nullptr : reason.c_str(), signature, signature_id,
                                              static_cast<e_core_auth_levels_t>(level),
                                              static_cast<core_stepup_authenticator_t>(authenticator), status, error);
  pl_wipe(&payload);
}

}  // namespace stepup

// ---- the choice ----------------------------------------------------------------------------------------

namespace {

// The server biometric: started here, its outcome arrives with the template check. The error
// (already reported), or 0.
int start_server_biometric(core_ctx_t* ctx, const flow_t& flow, const view_t& v, const char* authenticator) {
  int error = 0;
  bool running = false;
  if (!named(authenticator, "IDVServerBiometric")) {
    error = kErrNotConfigured;
  } else {
    core_ctx_lock_t guard(ctx);
    running = core_postlogin_state(ctx)->idv_biometric_in_progress != 0;
    if (!running) core_postlogin_state(ctx)->idv_biometric_in_progress = 1;
  }
  if (error == 0 && running) error = kErrServerBioRunning;
  int operation = 0;
  if (error == 0) {
    std::string subject;
    int retries = 0;
    server_bio_subject(ctx, flow, v, &subject, &retries);
    error = intern_check_user_bio_template(ctx, flow.api, flow.chlng_mode, subject.c_str(), retries, &operation);
    if (error == 0) return 0;
    core_ctx_lock_t guard(ctx);
    core_postlogin_state(ctx)->idv_biometric_in_progress = 0;
  }
  report_failure(ctx, flow, flow.chlng_mode, pl_core_word(flow.api, operation, error), true);
  return error;
}

// The authenticator a step-up uses, or the error that rules it out.
struct choice_t {
  int chosen = 0;
  bool password_instead = false;  // 808 goes to the gateway with the password check
  bool nothing_listed = false;    // the device lists no authenticator: the gateway's presence check
  int error = 0;
};

// A user with the device's authenticator among manual ones: the one the request names, else the
// first the device has, else (level 1) the password.
void choose_for_manual_lda(core_ctx_t* ctx, const flow_t& flow, const view_t& v, int level, const char* authenticator,
                           choice_t* c) {
  if (flow.api == kApiDeviceAuth) {
    c->chosen = CORE_LDA_PASSWORD;
  } else if (level == CORE_AUTH_LEVEL_3 && named(authenticator, "Password")) {
    c->chosen = CORE_LDA_PASSWORD;
  } else if (level == CORE_AUTH_LEVEL_3 && !named(authenticator, "DeviceLDA")) {
    c->chosen = 0;
  } else if (level == CORE_AUTH_LEVEL_1 && v.configured == CORE_LDA_PASSWORD) {
    c->chosen = CORE_LDA_PASSWORD;
  } else {
    read_device_list(ctx);
    for (int kind : {CORE_LDA_FINGERPRINT, CORE_LDA_FACE, CORE_LDA_PATTERN}) {
      if (c->chosen == 0 && device_flag(ctx, kind) == 1) c->chosen = kind;
    }
    if (c->chosen == 0 && level == CORE_AUTH_LEVEL_1) {
      c->chosen = CORE_LDA_PASSWORD;
      c->password_instead = v.configured != CORE_LDA_PASSWORD;
    }
  }
}

// The choice by the user's authentication type.
choice_t choose_by_auth_type(core_ctx_t* ctx, const flow_t& flow, const view_t& v, int level,
                             const char* authenticator) {
  choice_t c;
  switch (v.activated) {
    case CORE_CHLNG_AUTH_NONE:
    case CORE_CHLNG_AUTH_MANUAL_ONLY:
      if (level == CORE_AUTH_LEVEL_3 && named(authenticator, "DeviceLDA")) {
        c.error = kErrNotConfigured;
      } else if (v.activated == CORE_CHLNG_AUTH_MANUAL_ONLY) {
        c.chosen = CORE_LDA_PASSWORD;
      } else {
        const char* name = nullptr;
        int kind = 0;
        if (v.has_primary) get_configured_auth_for_user(ctx, v.primary_user_id.c_str(), &name, &kind);
        c.chosen = kind;
      }
      break;
    case CORE_CHLNG_AUTH_MANUAL_LDA:
      choose_for_manual_lda(ctx, flow, v, level, authenticator, &c);
      break;
    case CORE_CHLNG_AUTH_PASSWORDLESS:
      if (level == CORE_AUTH_LEVEL_1) {
        core_device_auth_detail_t* details = nullptr;
        GetDeviceAuthenticationDetails(ctx, &details);
        c.chosen = v.configured == CORE_LDA_PASSWORD ? CORE_LDA_PASSWORD
                   : v.configured == CORE_LDA_DEVICE ? CORE_LDA_DEVICE
                                                     : 0;
      } else if (named(authenticator, "Password")) {
        c.chosen = CORE_LDA_PASSWORD;
      } else if (named(authenticator, "DeviceLDA")) {
        c.chosen = CORE_LDA_DEVICE;
      }
      break;
    default:
      core_log(CORE_LOG_WARN, "Warning! Invalid challenge mode configured - {%d}, notification authorization failed",
               v.activated);
      break;
  }
  return c;
}

// A local authenticator must be there on the device; at level 1 the password may stand in, and
// for a passwordless user whose device lists none the gateway's presence check does.
void check_on_device(core_ctx_t* ctx, const view_t& v, int level, choice_t* c) {
  if (c->error != 0 || c->chosen == 0 || c->chosen == CORE_LDA_PASSWORD) return;
  const device_list_t d = read_device_list(ctx);
  if (d.count > 0) {
    const int flag = device_flag(ctx, c->chosen);
    const bool usable = v.activated != CORE_CHLNG_AUTH_NONE ? flag == 1 : flag >= 0;
    if (usable) return;
    if (level == CORE_AUTH_LEVEL_1 && v.activated != CORE_CHLNG_AUTH_NONE) {
      c->chosen = CORE_LDA_PASSWORD;
      c->password_instead = true;
    } else {
      c->error = kErrNotAvailableOnDevice;
    }
  } else if (v.bio_domain) {
    c->error = kErrNoDeviceAuthenticator;
  } else if (v.activated == CORE_CHLNG_AUTH_PASSWORDLESS) {
    // A passwordless user whose device lists nothing keeps the session: the gateway is asked
    // whether the user has a password, and the user is then asked for it.
    c->nothing_listed = true;
  } else if (level == CORE_AUTH_LEVEL_1 && v.activated == CORE_CHLNG_AUTH_MANUAL_LDA) {
    c->chosen = CORE_LDA_PASSWORD;
    c->password_instead = true;
  } else {
    c->error = kErrNotAvailableOnDevice;
  }
}

// The password check: held locally for device-authenticator management, else a presence check
// at the gateway.
int check_password(core_ctx_t* ctx, int op_mode, const flow_t& flow, const view_t& v, int level,
                   bool password_instead) {
  if (flow.api == kApiDeviceAuth && v.activated == CORE_CHLNG_AUTH_MANUAL_LDA) {
    return local_management_password(ctx, op_mode, v);
  }
  pl_json_t payload(json_object_new_object());
  if (!payload.doc) return PL_ERR_JSON_OBJECT;
  json_object_object_add(payload.doc, "authenticated_with", json_object_new_string("USER_PSWD"));
  json_object_object_add(payload.doc, "auth_level", json_object_new_string(level == CORE_AUTH_LEVEL_3 ? "3" : "1"));
  if (password_instead) {
    json_object_object_add(payload.doc, "cached_error",
                           json_object_new_int(pl_core_word(flow.api, 0, kErrPasswordInstead)));
  }
  uint16_t operation = 0;
  return intern_handle_postlogin_request(ctx, kPresenceCheck, flow.name, chlng::spaced_text(payload.doc), flow.api,
                                         flow.chlng_mode, &operation);
}

}  // namespace

int intern_handle_notf_stepup_auth(core_ctx_t* ctx, void* arg) {
  int op_mode = 0, level = 0;
  std::string requested;
  bool has_requested = false;
  {
    pl_task_t record;
    if (const int rc = pl_take_task(ctx, arg, &record)) return rc;
    op_mode = record->op_mode;
    level = record->parameter;
    has_requested = record->text != nullptr;
    requested = record.body();
  }
  const char* authenticator = has_requested ? requested.c_str() : nullptr;

  const flow_t flow = flow_of(op_mode);
  const view_t v = take_view(ctx);

  // The server biometric: level 4, and level 1 for a user whose authenticator it is.
  if (level == CORE_AUTH_LEVEL_4 || (level == CORE_AUTH_LEVEL_1 && v.configured == CORE_LDA_IDV_SERVER_BIOMETRIC)) {
    return start_server_biometric(ctx, flow, v, authenticator);
  }
  if (level != CORE_AUTH_LEVEL_1 && level != CORE_AUTH_LEVEL_3) {
    report_failure(ctx, flow, flow.chlng_mode, pl_core_word(flow.api, 0, kErrNotConfigured), false);
    return kErrNotConfigured;
  }

  choice_t c = choose_by_auth_type(ctx, flow, v, level, authenticator);
  if (gTerminateError.load() != 0) {
    core_log(CORE_LOG_DEBUG, "Exiting stepup auth generic handler due to terminate error");
    return 0;
  }
  check_on_device(ctx, v, level, &c);
  if (c.error == 0 && c.chosen == 0) {
    core_log(CORE_LOG_DEBUG, "stepup auth not configured not found or NULL");
    c.error = kErrNotConfigured;
  }

  int error = c.error;
  if (error == 0 && c.chosen == CORE_LDA_PASSWORD) {
    error = check_password(ctx, op_mode, flow, v, level, c.password_instead);
  } else if (error == 0 && c.nothing_listed) {
    core_log(CORE_LOG_DEBUG, "lda configuration stored {%s}", get_authenticator_name_from_enum(c.chosen));
    uint16_t operation = 0;
    error = intern_handle_postlogin_request(ctx, kPresenceCheck, kFallbackReason,
                                            R"({ "authenticated_with": "USER_PSWD" })", flow.api, flow.chlng_mode,
                                            &operation);
  } else if (error == 0) {
    error = raise_local_authenticator(ctx, flow, c.chosen, v, get_authenticator_name_from_enum(c.chosen));
  }
  if (error == 0) return 0;

  const int word = pl_core_word(flow.api, 0, error);
  if (error == kErrNotAvailableOnDevice || error == kErrNoDeviceAuthenticator) {
    end_session(ctx, flow, word, v.bio_domain);
  } else {
    report_failure(ctx, flow, flow.chlng_mode, word, false);
  }
  return error;
}

// ---- the verdict --------------------------------------------------------------------------------------

namespace {

enum class verdict_t { authorised, rejected, mismatch, refused };

// Short codes of a rejected local authenticator, for a notification answer and for
// authenticate-and-sign.
int rejection_code(int status, int lda_type, bool signing) {
  if (lda_type == CORE_LDA_PATTERN) return signing ? 190 : 137;
  return (signing ? 184 : 131) + (status - 89);
}

verdict_t judge_password(core_ctx_t* ctx, const char* secret, int* refusal) {
  if (!secret || !*secret) {
    *refusal = PL_ERR_ARGS;
    return verdict_t::refused;
  }
  return stepup::password_matches(ctx, secret) ? verdict_t::authorised : verdict_t::mismatch;
}

verdict_t judge(core_ctx_t* ctx, const char* secret, int status, int lda_type, int activated, int* refusal,
                int* code, bool signing) {
  switch (lda_type) {
    case CORE_LDA_FINGERPRINT:
    case CORE_LDA_FACE:
    case CORE_LDA_DEVICE:
      if (status == 0) return verdict_t::authorised;
      if (status >= 89 && status <= 94) {
        *code = rejection_code(status, lda_type, signing);
        return verdict_t::rejected;
      }
      core_log(CORE_LOG_DEBUG, "Notf-Step-Up: Invalid LDA status code returned - %d", status);
      *refusal = kErrUnknownVerdict;
      return verdict_t::refused;
    case CORE_LDA_PATTERN: {
      if (status != 0) {
        *code = rejection_code(status, lda_type, signing);
        return verdict_t::rejected;
      }
      if (activated == CORE_CHLNG_AUTH_MANUAL_LDA) {
        const bool equal = secret && stepup::pattern_matches(ctx, secret);
        return equal ? verdict_t::authorised : verdict_t::mismatch;
      }
      return judge_password(ctx, secret, refusal);
    }
    case CORE_LDA_PASSWORD:
      return judge_password(ctx, secret, refusal);
    default:
      *refusal = kErrUnknownVerdict;
      return verdict_t::refused;
  }
}

}  // namespace

int core_authorize_notification_response(core_ctx_t* ctx, const char* secret, int status, int lda_type, int op_mode) {
  if (!ctx) return 0;
  const bool signing = op_mode == CORE_CHLNG_OP_STEPUP_SIGN;
  const int api = signing ? kApiAuthAndSign : kApiNotification;
  int refusal = 0, activated = 0, pending_level = 0;
  bool pending = false;
  {
    core_ctx_lock_t guard(ctx);
    activated = ctx->chlng_auth_type;
    if (ctx->core_state != CORE_CTX_STATE_SECONDARY) {
      refusal = ctx->core_state == CORE_CTX_STATE_TIMEDOUT ? PL_ERR_TIMED_OUT : PL_ERR_STATE;
    } else if (signing) {
      pending = core_postlogin_state(ctx)->stepup_auth != nullptr;
      pending_level = pending ? core_postlogin_state(ctx)->stepup_auth->auth_level : 0;
      if (!pending) refusal = kErrNoPendingAction;
    } else {
      pending = core_postlogin_state(ctx)->notification_stepup_uuid != nullptr;
      pending_level = core_postlogin_state(ctx)->notification_stepup_level;
      if (!pending) {
        refusal = kErrNoPendingAction;
      } else if (!ctx->notification_resp) {
        refusal = kErrNoStoredReply;
      }
    }
  }
  verdict_t verdict = verdict_t::refused;
  int code = 0;
  if (refusal == 0) verdict = judge(ctx, secret, status, lda_type, activated, &refusal, &code, signing);

  // A failed local authenticator or pattern falls back to the password where the type allows.
  const bool failed = verdict == verdict_t::rejected || verdict == verdict_t::mismatch;
  if (failed && lda_type != CORE_LDA_PASSWORD &&
      (activated == CORE_CHLNG_AUTH_PASSWORDLESS || activated == CORE_CHLNG_AUTH_MANUAL_LDA) &&
      pending_level != CORE_AUTH_LEVEL_3) {
    const int rc = internAttemptLDAFallback(ctx, status, lda_type, op_mode);
    if (rc == 0) {
      // The password challenge of the fall-back goes on with the operation; no verdict now.
      if (signing && pending_level == CORE_AUTH_LEVEL_1) {
        core_ctx_lock_t guard(ctx);
        if (core_postlogin_state(ctx)->stepup_auth) core_postlogin_state(ctx)->stepup_auth->authenticator = CORE_STEPUP_AUTH_PASSWORD;
      }
      return 0;
    }
    core_log(CORE_LOG_DEBUG, "Error (%d) during attempting to fallback to password from LDA type - %d during opmode - %d",
             rc, lda_type, op_mode);
  }

  int word = 0;
  switch (verdict) {
    case verdict_t::authorised: word = 0; break;
    case verdict_t::rejected: word = code; break;
    case verdict_t::mismatch: word = pl_core_word(api, kOpVerdict, kErrMismatch); break;
    case verdict_t::refused: word = pl_core_word(api, kOpVerdict, refusal); break;
  }
  if (signing) {
    if (word == 0) {
      word = pl_queue_body_task(ctx, &intern_handle_signing_request, kApiAuthAndSign, nullptr,
                                CORE_CHLNG_OP_STEPUP_SIGN, 0);
      if (word == 0) return 0;
    }
    if (pending) stepup::report_auth_and_sign(ctx, nullptr, word);
    internClearStepUpAuthState(ctx);
    return 0;
  }
  core_task_record_t* record = core_new_task_record(kApiNotification, nullptr);
  if (!record) return 0;
  record->error = word;
  if (pl_queue_task(ctx, &update_notification_post_stepup_auth, record) != 0) core_free_task_record(&record);
  return 0;
}

// The engine's handling of the bodies of its body-only requests (challenge check, credential
// update, get all challenges, forgot password, post-login challenges): the challenges parsed into
// the context, the user data of the reply opened, the user session started when the gateway
// announces it, and the payload of the one report that the context's reply path sends.
#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_submit.h"
#include "core/challenge/device_auth.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/reply_handler.h"
#include "core/challenge/session_links.h"
#include "core/context/lifecycle_hooks.h"
#include "core/context/status_payload.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/credential_record.h"
#include "core/context/initialize.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "core/context/request_path.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/session_timeout.h"
#include "core/context/status_report.h"
#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "vunt/vunt.h"

namespace {

// Turns the body of a challenge-type reply into changes of the context and an outcome: a failure,
// a payload to report, silence, or a hand-over to a follow-up request. The body is parsed into a
// reply_t, and then the stages run in a fixed order: credential update, expired password, user
// data, user session, payload. A stage that fails, starts an upgrade or starts the flow over
// returns before the later ones, so moving a stage changes what the login has done when it stops.
// The context is the shared state; its lock is held for short blocks that copy or swap fields, and
// is released before data is opened or closed, requests are queued or hooks run.
constexpr const char* kStoredMarker = "DATA_STORED_ON_SECURE_STORAGE";

// Drops the index array and its count under one lock, because open_reply_user_data relies on the
// count alone before it reads the first entry.
void empty_decryption_list(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  std::free(ctx->user_data_decryption_key_index);
  ctx->user_data_decryption_key_index = nullptr;
  ctx->user_data_decryption_key_count = 0;
}

// What one reply said (parseChallenges' outputs).
struct reply_t {
  // The texts are filled by parseChallenges and owned by this struct. Code that hands one on must
  // set the member to NULL, as handle_reply_body does with chlng and message, or the destructor
  // frees it a second time.
  char* chlng = nullptr;
  char* message = nullptr;
  char* user_data_text = nullptr;
  int status = 0;
  int is_update = 0;
  int is_create_session = 0;
  // 0 stands for no challenge named; open_reply_user_data wants a nonzero index and a text before
  // it treats the challenge as named.
  int user_data_idx = 0;
  ~reply_t() {
    std::free(chlng);
    std::free(message);
    std::free(user_data_text);
  }
};

// The credential-update reply (api 35): the user data closed again under the new password, the
// password and one-time-code configuration moved along.
int after_credential_update(core_ctx_t* ctx, reply_t* r, core_reply_failure_t* f) {
  int secure = 0, kind = 0, auth_type = 0, policy = 0, totp = 0, authenticated_with = 0;
  pfnStoreData_t store = nullptr;
  pfnUpdateCredsResponse_t update_response = nullptr;
  {
    // One snapshot under the lock, since the encryption, storing and one-time-code calls below run
    // without it.
    core_ctx_lock_t guard(ctx);
    secure = ctx->is_secure_storage;
    kind = ctx->engine->update_cred_kind;
    auth_type = ctx->chlng_auth_type;
    policy = ctx->engine->server_password_policy_active;
    totp = ctx->is_totp_enabled;
    authenticated_with = ctx->authenticated_with_type;
    store = ctx->callbacks.pfnStoreData;
    update_response = ctx->callbacks.pfnUpdateCredsResponse;
  }
  // Other kinds, and contexts without secure storage, skip this block. A failure in it fills f and
  // returns at once, so the password swap further down is not reached.
  if (secure == 1 && kind == 3) {
    char* closed = nullptr;
    const int erc = encryptUserData(ctx, &closed);
    if (erc != 0) {
      f->operation = CORE_REPLY_OP_ENCRYPT_USER_DATA;
      f->error = erc;
      return erc;
    }
    // With a device authentication type the user token can be the secret that opens the user data,
    // so it is stored as well. Without a store entry of the host this step is skipped.
    if (auth_type != CORE_CHLNG_AUTH_NONE && store) {
      const core_store_ref_t ref = core_ctx_store_ref(ctx);
      std::string token;
      {
        core_ctx_lock_t guard(ctx);
        if (ctx->user_token) token = ctx->user_token;
      }
      core_record_store(ref,
                        core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr,
                                         ref.has_user ? ref.user.c_str() : nullptr, CORE_TOKEN_TAG_USER_TOKEN),
                        token.c_str(), 2);
    }
    uint16_t operation = 0;
    const int src = core_store_user_zavrid(ctx, closed, &operation);
    // Released before the result is looked at, so that the failing and the succeeding path both
    // let go of the closed text.
    core_free_secret(&closed);
    if (src != 0) {
      f->operation = operation;
      f->error = src;
      return src;
    }
  }
  if (r->status == 100) {
    // Status 100 replaces the gateway's text by a fixed one; with another status the gateway's
    // message goes on to the report.
    std::free(r->message);
    r->message = core_strdup("Credential updated successfully");
    if (kind == 3) {
      std::string old_password, new_password;
      {
        core_ctx_lock_t guard(ctx);
        // Under an active password policy the new password waits in new_password_enc. The pointer
        // moves to pending_credential, whose old text is freed first, and the source is set to
        // NULL so that the text keeps one owner.
        if (policy && ctx->engine->new_password_enc) {
          core_free_secret(&ctx->engine->pending_credential);
          ctx->engine->pending_credential = ctx->engine->new_password_enc;
          ctx->engine->new_password_enc = nullptr;
        }
        // Both passwords are copied before the swap below replaces encrypted_pass_response; read
        // later, the old one would be lost. After a device login current_password_enc, when there
        // is one, takes precedence as the old password.
        if (ctx->encrypted_pass_response) old_password = ctx->encrypted_pass_response;
        if (authenticated_with == CORE_LDA_DEVICE && ctx->engine->current_password_enc) old_password = ctx->engine->current_password_enc;
        if (ctx->engine->pending_credential) new_password = ctx->engine->pending_credential;
      }
      if (totp == 1) {
        char* old_clear = nullptr;
        char* new_clear = nullptr;
        // An empty password is not decrypted, and its clear pointer goes on as NULL. The clear
        // texts are freed right after the configuration has been moved.
        if (!old_password.empty()) intern_decrypt_secret_data(old_password.c_str(), &old_clear, nullptr);
        if (!new_password.empty()) intern_decrypt_secret_data(new_password.c_str(), &new_clear, nullptr);
        intern_udpate_totp_config_to_local_storage_ex(ctx, CORE_LDA_PASSWORD, old_clear, new_clear);
        core_free_secret(&old_clear);
        core_free_secret(&new_clear);
      }
      core_ctx_lock_t guard(ctx);
      // The pending credential becomes the current one by moving the pointer. With nothing pending
      // the current one stays.
      if (ctx->engine->pending_credential) {
        core_free_secret(&ctx->encrypted_pass_response);
        ctx->encrypted_pass_response = ctx->engine->pending_credential;
        ctx->engine->pending_credential = nullptr;
      }
    }
  }
  // With a host entry for the update response the kind stays set; without one it is reset here,
  // after the steps above have succeeded.
  if (!update_response) {
    core_ctx_lock_t guard(ctx);
    ctx->engine->update_cred_kind = 0;
  }
  return 0;
}

// done also covers a failure, which the caller recognises by a nonzero f->error. upgrade_started
// means that a request for new data is queued and that this reply reports nothing itself.
enum class user_data_outcome_t { done, upgrade_started, ended };

// Opens the user data that came with a reply's challenges. ended: the handler has nothing more to do.
user_data_outcome_t open_reply_user_data(core_ctx_t* ctx, const reply_t& r, core_reply_failure_t* f) {
  int auth_type = 0, secure = 0, is_ad_user = 0, activate_and_create = 0;
  bool app_key_first = false;
  std::string app_key, activation_code, user_token, pending, user_data;
  {
    core_ctx_lock_t guard(ctx);
    auth_type = ctx->chlng_auth_type;
    secure = ctx->is_secure_storage;
    is_ad_user = ctx->is_ad_user;
    activate_and_create = ctx->engine->is_activate_and_create_uri;
    // The count is tested first, so an empty list with a NULL array is not read. A first index of
    // -1 selects the application session key as the secret.
    app_key_first = ctx->user_data_decryption_key_count > 0 && ctx->user_data_decryption_key_index[0] == -1;
    if (ctx->app_session_key) app_key = ctx->app_session_key;
    if (ctx->engine->activation_code) activation_code = ctx->engine->activation_code;
    if (ctx->user_token) user_token = ctx->user_token;
    if (ctx->engine->pending_credential) pending = ctx->engine->pending_credential;
    if (ctx->user_data) user_data = ctx->user_data;
  }
  std::string secret;
  bool open = true;
  // With a device authentication type the first match gives the secret: the application session
  // key, then the activation code, then the user token. For example, a list starting with -1 and
  // an activation code both present pick the session key, and the code stays in the engine for
  // later.
  if (auth_type != CORE_CHLNG_AUTH_NONE) {
    // The marker stands in for data kept in the device's store. The local user_data copy serves
    // this comparison alone; the fetched text is put into the context, which owns it from then on.
    if (secure == 1 && user_data == kStoredMarker) {
      char* stored = nullptr;
      if (core_get_user_zavrid(ctx, &stored, nullptr) == 0 && stored) {
        core_ctx_lock_t guard(ctx);
        core_free_secret(&ctx->user_data);
        ctx->user_data = stored;
      } else {
        core_free_secret(&stored);  // the marker stays and does not open
      }
    }
    if (app_key_first) {
      secret = app_key;
    } else if (!activation_code.empty()) {
      secret = activation_code;
      // The code is spent with this use: the engine's copy goes, while the local one is still used
      // for the opening below.
      core_ctx_lock_t guard(ctx);
      core_free_secret(&ctx->engine->activation_code);
    } else if (!user_token.empty()) {
      secret = user_token;
    } else {
      // Without the device's token nothing here opens the data: the flow starts over.
      const int rc = core_request_user_auth_flow_reset(ctx, 0);
      if (rc != 0) {
        f->operation = CORE_REPLY_OP_AUTH_FLOW_RESET;
        f->error = rc;
      }
      return user_data_outcome_t::ended;
    }
  } else {
    {
      // Without a device authentication type the activation code opens nothing, so it is dropped
      // whichever secret is chosen next.
      core_ctx_lock_t guard(ctx);
      core_free_secret(&ctx->engine->activation_code);
    }
    // The pending credential is used outside secure storage. With secure at 1 and no leading -1 in
    // the list, open turns false, rc becomes 0 and the steps after a successful opening still run.
    if (app_key_first) {
      secret = app_key;
    } else if (secure == 0 && !pending.empty()) {
      secret = pending;
    } else {
      open = false;  // nothing to open with: nothing opened, and no failure
    }
  }
  int rc = open ? decryptUserData(ctx, secret.c_str()) : 0;
  // Wiped before the result is examined, so that each return below leaves no secret in this
  // string. The empty check keeps the wipe off a string without characters.
  if (!secret.empty()) OPENSSL_cleanse(&secret[0], secret.size());
  const bool named_index = r.user_data_idx != 0 && r.user_data_text;
  if (rc != 0) {
    {
      // A failed opening takes the flag back; otherwise handle_reply_body could queue an upgrade
      // for data that did not open.
      core_ctx_lock_t guard(ctx);
      ctx->is_r_upgrade_required = 0;
    }
    if (rc == CORE_SUB_ERR_WRONG_SECRET && named_index && is_ad_user == 1) {
      // The directory password changed since the data was closed: the gateway hands out new data.
      {
        core_ctx_lock_t guard(ctx);
        // The index and the text are copied into the engine before the request is queued, because
        // r is gone by the time the upgrade's reply arrives.
        core_free_secret(&ctx->user_data);
        ctx->sec_chnl_flag = 1;
        ctx->engine->upgrade_chlng_idx = static_cast<uint32_t>(r.user_data_idx);
        core_replace_text(&ctx->engine->upgrade_challenge, r.user_data_text);
      }
      const int qrc = validate_user_data(ctx, CORE_API_GET_UPGRADED_CREDENTIAL);
      if (qrc != 0) {
        f->operation = CORE_REPLY_OP_CONNECT;
        f->error = qrc;
        return user_data_outcome_t::done;
      }
      return user_data_outcome_t::upgrade_started;
    }
    f->operation = CORE_REPLY_OP_OPEN_USER_DATA;
    // A wrong secret with no challenge named is reported as missing user data. With index 3 and a
    // text, for a user whose is_ad_user is 0, the error of decryptUserData is kept as it is.
    f->error = rc == CORE_SUB_ERR_WRONG_SECRET && !named_index ? CORE_REPLY_ERR_NO_USER_DATA : rc;
    return user_data_outcome_t::done;
  }
  bool save_configured = false;
  {
    core_ctx_lock_t guard(ctx);
    // When the opening asks for an upgrade, the user data stays in the context and the challenge
    // is noted; for a reply that creates a session, handle_reply_body then queues the upgrade. In
    // the other case the closed data is no longer kept.
    if (open && ctx->is_r_upgrade_required == 1) {
      ctx->engine->upgrade_chlng_idx = static_cast<uint32_t>(r.user_data_idx);
      core_replace_text(&ctx->engine->upgrade_challenge, r.user_data_text);
    } else {
      core_free_secret(&ctx->user_data);
      if (activate_and_create == 1) {
        // The user-session request of the activate-and-create path hands the data back, closed
        // under the new credential, for this challenge.
        ctx->engine->upgrade_chlng_idx = static_cast<uint32_t>(r.user_data_idx);
        core_replace_text(&ctx->engine->upgrade_challenge, r.user_data_text);
        // Set to 1 only if there is a text. handle_reply_body tests this mark before it drops the
        // pending credential, which is still needed to close the data again.
        ctx->engine->user_data_pending = r.user_data_text ? 1 : 0;
        ctx->engine->user_data_chlng_idx = r.user_data_idx;
        core_replace_text(&ctx->engine->user_data_chlng_text, r.user_data_text);
        save_configured = true;
      }
    }
  }
  // The decision is carried out of the locked block in a flag, so that the call runs without the
  // lock.
  if (save_configured) save_configured_auth_for_user(ctx);
  if (auth_type == CORE_CHLNG_AUTH_NONE && secure == 0) empty_decryption_list(ctx);
  core_ctx_lock_t guard(ctx);
  // handle_reply_body comes here when the session has no key information, so a session that has it
  // now gained it since. The test of channel_pool keeps an existing pool from being replaced.
  core_session_t* user_session = ctx->secondary_session;
  if (user_session && user_session->zavrid_info && !user_session->channel_pool) {
    initSessionChannelPool(&user_session->channel_pool);
  }
  return user_data_outcome_t::done;
}

// A complete reply's body: the challenges read, the credential update and expired-password
// turns, the user data opened and the status acted on. The record has been freed; *payload_out
// gets the report.
void handle_reply_body(core_ctx_t* ctx, int api, char* body, core_reply_failure_t* f, bool* report, bool* upgrade_queued,
                       core_status_payload_t** payload_out) {
  reply_t r;
  core_ctx_t* holder = ctx;
  const int prc = parseChallenges(body, &holder, &r.chlng, &r.status, &r.message, &r.is_update,
                                  &r.is_create_session, &r.user_data_idx, &r.user_data_text, api);
  // The body belongs to this function. For the get-all request the context keeps it in place of
  // the previous batch, even if parsing failed; for other requests it is freed, so body must not
  // be read below.
  if (api == CORE_API_GET_ALL_CHALLENGES) {
    core_ctx_lock_t guard(ctx);
    core_free_secret(&ctx->update_challenges);
    ctx->update_challenges = body;
  } else {
    core_free_secret(&body);
  }
  // An unreadable body ends the handling before any stage, so whatever parseChallenges had filled
  // in is merely freed with r.
  if (prc != 0) {
    {
      core_ctx_lock_t guard(ctx);
      ctx->has_server_data = 0;
    }
    f->operation = CORE_REPLY_OP_CHALLENGES;
    f->error = prc;
    return;
  }
  if (api == CORE_API_UPDATE_CHALLENGE && after_credential_update(ctx, &r, f) != 0) return;
  if (api == CORE_API_CHECK_CHALLENGE && r.status == 118) {
    // The password has expired: the login completes into the credential update.
    core_ctx_lock_t guard(ctx);
    // The real status is kept twice in the context while r goes on as 100, so the test for 100
    // below still opens the user data. The gateway's message is copied to both places before
    // r.message is freed.
    ctx->engine->deferred_status_code = 118;
    core_replace_text(&ctx->engine->deferred_status_message, r.message);
    ctx->password_expired_status = 118;
    core_replace_text(&ctx->engine->password_expired_message, r.message);
    r.status = 100;
    std::free(r.message);
    r.message = core_strdup("Success");
  }

  if (r.is_create_session) {
    int workflow = 0, authenticated_with = 0;
    {
      core_ctx_lock_t guard(ctx);
      // The flag stays set while the user session is made, and is taken back below when the reply
      // announced a session but none came about.
      ctx->sec_chnl_flag = 1;
      workflow = ctx->engine->workflow_state;
      authenticated_with = ctx->authenticated_with_type;
    }
    core_device_auth_detail_t* list = nullptr;
    int count = 0;
    uint16_t operation = 0;
    // A failure here does not stop the login: the context keeps the details it had, and the error
    // is not reported.
    if (internGetSupportedDeviceAuthDetails(ctx, &list, &count, &operation, 1) == 0) {
      core_ctx_lock_t guard(ctx);
      core_set_device_auth_details(ctx, list);
    }
    if (workflow == CORE_WORKFLOW_FORGOT_CREDENTIALS && authenticated_with == CORE_LDA_PASSWORD) {
      char* token = nullptr;
      // Called for its effect on the device's token; the text it returns is not needed and is
      // freed at once.
      FetchOrGenerateToken(ctx, &token, CORE_TOKEN_CLEAR, "DeviceLDA", nullptr, nullptr);
      core_free_secret(&token);
    }
  }

  bool has_user_data = false, has_key_info = false;
  {
    core_ctx_lock_t guard(ctx);
    has_user_data = ctx->user_data != nullptr;
    has_key_info = ctx->secondary_session && ctx->secondary_session->zavrid_info;
  }
  if (r.status == 100 && !has_key_info && has_user_data) {
    const user_data_outcome_t outcome = open_reply_user_data(ctx, r, f);
    if (outcome == user_data_outcome_t::upgrade_started) {
      *upgrade_queued = true;
      return;
    }
    // Shown by cases: a restarted flow without an error stays silent, while a restart that failed
    // and data that did not open are both reported.
    if (outcome == user_data_outcome_t::ended || f->error != 0) {
      *report = outcome != user_data_outcome_t::ended || f->error != 0;
      return;
    }
  }

  if (r.is_create_session) {
    bool upgrade = false, has_user_session = false;
    {
      core_ctx_lock_t guard(ctx);
      // Read and cleared in one locked block, so that one opening leads to one upgrade request.
      upgrade = ctx->is_r_upgrade_required == 1;
      if (upgrade) ctx->is_r_upgrade_required = 0;
      has_user_session = ctx->secondary_session && ctx->secondary_session->zavrid_info;
    }
    if (upgrade) {
      const int qrc = validate_user_data(ctx, CORE_API_GET_UPGRADED_CREDENTIAL);
      if (qrc == 0) {
        *upgrade_queued = true;
        return;
      }
      f->operation = CORE_REPLY_OP_CONNECT;
      f->error = qrc;
      return;
    }
    if (has_user_session) {
      core_run_flush_access_log_hooks(ctx);  // what the services logged goes out first
      {
        core_ctx_lock_t guard(ctx);
        // The activate-and-create path closes the data again in the user-session request.
        if (!(ctx->engine->user_data_pending == 1 && ctx->chlng_auth_type == CORE_CHLNG_AUTH_NONE)) {
          core_free_secret(&ctx->engine->pending_credential);
        }
        ctx->engine->inactive_user_state = ctx->engine->workflow_state;
      }
      *upgrade_queued = true;  // the user session's own reply reports the end of the login
      create_user_session_request(ctx);
      return;
    }
    {
      // The reply promised a session, but opening the data gave no key information. Only the error
      // is set, so the layer and operation stay as the caller passed them.
      core_ctx_lock_t guard(ctx);
      ctx->sec_chnl_flag = 0;
    }
    f->error = CORE_REPLY_ERR_NO_USER_SESSION;
    return;
  }

  if (api == CORE_API_TERMINATE || api == CORE_API_LOG_OFF) {
    invalidateSession(ctx, api, 1);
    *report = false;
    return;
  }
  if (api == CORE_API_AUDIT_RECORD) {
    *report = false;
    return;
  }
  core_status_payload_t* payload = core_new_status_payload();
  if (!payload) {
    f->error = 26;
    return;
  }
  // The texts move from r to the payload without a copy, hence the NULLs left behind. A reply
  // without challenges gives a NULL text with length 0.
  payload->chlng_text = r.chlng;
  payload->chlng_text_len = r.chlng ? static_cast<int>(std::strlen(r.chlng)) : 0;
  r.chlng = nullptr;
  payload->message = r.message;
  r.message = nullptr;
  payload->status_code = r.status;
  payload->is_update_challenge = r.is_update;
  {
    core_ctx_lock_t guard(ctx);
    payload->is_ad_user = ctx->is_ad_user;
  }
  *payload_out = payload;
}

}  // namespace

// Copies the caller's failure fields in and back out, so that values a stage does not set survive.
// A failed payload allocation, for example, sets the error to 26 and returns the caller's layer
// and operation unchanged. The body is handed over with the call and must not be used by the
// caller afterwards.
void core_engine_reply_body(core_ctx_t* ctx, int api, char* body, core_reply_outcome_t* outcome) {
  core_reply_failure_t f;
  f.layer = outcome->layer;
  f.operation = outcome->operation;
  f.error = outcome->error;
  handle_reply_body(ctx, api, body, &f, &outcome->report, &outcome->handed_on, &outcome->payload);
  outcome->layer = f.layer;
  outcome->operation = f.operation;
  outcome->error = f.error;
}


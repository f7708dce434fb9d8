// The end of a context's user level (clearCoreContext) and of the context itself
// (TerminateCoreContext).
#include <cstdlib>
#include <initializer_list>

#include "core/context/context_errors.h"

#include "base/pellar/core_log.h"
#include "core/context/core_context.h"
#include "core/context/engine_hooks.h"
#include "core/context/lifecycle_hooks.h"
#include "core/context/request_path.h"
#include "core/context/saved_state.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"

namespace {

void free_stepup_retries(core_stepup_retry_t*** list) {
  if (!*list) return;
  for (core_stepup_retry_t** p = *list; *p; ++p) {
    std::free((*p)->name);
    std::free(*p);
  }
  std::free(*list);
  *list = nullptr;
}

void free_jwt(core_jwt_tokens_t** tokens) {
  if (!*tokens) return;
  core_free_secret(&(*tokens)->access_token);
  core_free_secret(&(*tokens)->refresh_token);
  std::free(*tokens);
  *tokens = nullptr;
}

void free_mtls(core_mtls_cert_t** cert) {
  if (!*cert) return;
  core_free_secret(&(*cert)->private_key);
  core_free_secret(&(*cert)->client_p12);
  std::free(*cert);
  *cert = nullptr;
}

void free_text(char** text) {
  std::free(*text);
  *text = nullptr;
}

// Every field that outlives the user level; caller holds the lock.
void release_context_fields(core_ctx_t* ctx) {
  core_proxy_record_t& proxy = ctx->proxy_ctx.proxy;
  free_text(&proxy.host);
  core_free_secret(&proxy.user_name);
  core_free_secret(&proxy.password);
  core_free_text_list(&proxy.bypass_list);
  if (ctx->ssl_settings) {
    core_free_secret(&ctx->ssl_settings->client_cert);
    core_free_secret(&ctx->ssl_settings->client_cert_password);
    std::free(ctx->ssl_settings);
    ctx->ssl_settings = nullptr;
  }
  for (char** text : {&ctx->platform, &ctx->default_cipher_spec, &ctx->auth_hnip, &ctx->auth_server_name,
                      &ctx->device_id, &ctx->alt_hnip, &ctx->app_uuid, &ctx->app_id, &ctx->init_chlng,
                      &ctx->idle_notice_text, &ctx->hard_notice_text, &ctx->app_version, &ctx->idv_sdk_version,
                      &ctx->sdk_framework, &ctx->app_name, &ctx->os_version, &ctx->chlng_batch_user_ids[0],
                      &ctx->chlng_batch_user_ids[1], &ctx->sdk_chlng_mode,
                      &ctx->manage_lda_authenticator}) {
    free_text(text);
  }
  // Secrets and keys (protected text or worse) are wiped before they go.
  for (char** secret : {&ctx->default_cipher_salt, &ctx->app_session_key, &ctx->user_session_key, &ctx->device_key,
                        &ctx->agent_key, &ctx->user_key, &ctx->device_tag, &ctx->encrypted_pass_response,
                        &ctx->encrypted_login_password, &ctx->encrypted_login_lda_secret}) {
    core_free_secret(secret);
  }
  ctx->app_session_key_len = ctx->user_session_key_len = ctx->device_key_len = ctx->agent_key_len =
      ctx->user_key_len = 0;
  core_free_text_list(&ctx->saved_dns_servers);
  std::free(ctx->idle_notice_intervals);
  ctx->idle_notice_intervals = nullptr;
  std::free(ctx->hard_notice_intervals);
  ctx->hard_notice_intervals = nullptr;
  core_free_permission_list(&ctx->permission_list);
  // The process-wide platform text is not released with a context: a context resumed from this
  // one's saved state, or any other of the process, still reads it (initialisation replaces it).
}

}  // namespace

int clearCoreContext(core_ctx_t* ctx) {
  if (!ctx) return CTX_ERR_NO_HOLDER;
  const core_engine_hooks_t* hooks = core_engine_hooks();
  {
    core_ctx_lock_t guard(ctx);
    // Flags and counters of the login.
    ctx->is_secure_storage = 0;
    ctx->is_ad_user = 0;
    ctx->has_server_data = 0;
    ctx->sec_chnl_flag = 0;
    ctx->user_data_encryption_key_count = 0;
    ctx->user_data_decryption_key_count = 0;
    ctx->auth_flags &= ~0x3;
    ctx->password_expired_status = 0;
    ctx->authenticated_with_type = 0;

    // Texts and lists of the login.
    for (char** text : {&ctx->user_id, &ctx->primary_user_id, &ctx->primary_user_name, &ctx->workflow_name,
                        &ctx->response_json, &ctx->uri, &ctx->zavrid_cipher_spec, &ctx->zavrid_cipher_salt,
                        &ctx->password_expiry_ts, &ctx->user_role, &ctx->notification_resp,
                        &ctx->update_challenges}) {
      free_text(text);
    }
    core_free_secret(&ctx->user_data);
    core_free_secret(&ctx->user_token);
    std::free(ctx->user_data_encryption_key_index);
    ctx->user_data_encryption_key_index = nullptr;
    std::free(ctx->user_data_decryption_key_index);
    ctx->user_data_decryption_key_index = nullptr;
    core_free_chlng_cipher_specs(&ctx->chlng_cipher_specs);
    free_mtls(&ctx->mtls_cert);
    free_jwt(&ctx->jwt_tokens);
    free_stepup_retries(&ctx->stepup_retries);
    if (hooks->clear_user) hooks->clear_user(ctx);
  }
  // The engine's and the post-login services' own state: they take the lock themselves and log.
  if (hooks->reset_sim_binding) hooks->reset_sim_binding(ctx);
  core_run_login_reset_hooks(ctx);
  clear_session_pool(ctx, CORE_POOL_USER_SESSION);
  core_ctx_lock_t guard(ctx);
  destroy_session(&ctx->secondary_session);
  ctx->chlng_auth_type = 0;
  return 0;
}

void TerminateCoreContext(core_ctx_t** holder) {
  if (!holder || !*holder) return;
  core_ctx_t* ctx = *holder;
  *holder = nullptr;
  // Connects the ended runtime dropped: their issuers free what they sent.
  core_abandon_pending_connects(ctx);

  core_log_fn_t log_fn = nullptr;
  void* log_ctx = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    log_fn = ctx->callbacks.pfnPrintLogRequest;
    log_ctx = ctx->app_context;
    ctx->app_context = nullptr;
  }
  // Logging goes off only while it is still this context's entry (a resumed context may have
  // installed its own meanwhile).
  if (log_fn) core_log_clear_if_owner(log_fn, log_ctx);

  clearCoreContext(ctx);
  if (const auto clear_sim_binding = core_engine_hooks()->clear_sim_binding) clear_sim_binding(ctx);
  clear_session_pool(ctx, CORE_POOL_APP_SESSION);
  {
    core_ctx_lock_t guard(ctx);
    destroy_session(&ctx->primary_session);
    release_context_fields(ctx);
  }
  core_ctx_delete(ctx);
}

void core_ctx_runtime_release(void** app_ctx) {
  if (!app_ctx) return;
  core_ctx_t* ctx = static_cast<core_ctx_t*>(*app_ctx);
  *app_ctx = nullptr;
  TerminateCoreContext(&ctx);
}

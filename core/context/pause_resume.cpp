// Pause into an encrypted blob, resume from it, and terminate.
#include "core/context/pause_resume.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/protected_text.h"
#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/context/context_errors.h"
#include "core/context/initialize.h"
#include "core/context/lifecycle_hooks.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/process_values.h"
#include "core/context/reply_path.h"
#include "core/context/request_path.h"
#include "core/context/saved_state.h"
#include "core/context/session_end.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/session_services.h"
#include "core/context/session_timers.h"
#include "core/context/status_payload.h"
#include "core/context/status_report.h"
#include "gateway/split_key.h"
#include "vunt/vunt.h"

namespace {

// Ends, rebuilds and terminates core contexts in two halves. An entry point checks its arguments
// and the state under the context lock on the caller's thread, then queues a handler that does the
// rest on the loop thread. core_state ties the halves of pause and resume together: the entry
// point sets a waiting state, and the handler goes on only if it still finds it. Pause seals the
// serialized state into a blob before its handler ends the context; resume opens such a blob and
// starts a new runtime before its handler restarts the services. Failures are packed with the API
// and the operation they happened in.
const char kWarn[] = "WARN   ";

// A heap text that is wiped when it goes.
struct wiped_text_t {
  // Filled through its address by the serializing and decrypting calls, so an early return also
  // wipes the plain state. Keep it to one scope: a copy would hold the same pointer and release it
  // a second time.
  char* text = nullptr;
  ~wiped_text_t() { core_free_secret(&text); }
};

// Fits the hook runner to the timer's void* signature; the pointer must be the context that the
// resume step registers with the timer.
void access_log_timer_cb(void* ctx) { core_run_flush_access_log_hooks(static_cast<core_ctx_t*>(ctx)); }

}  // namespace

// ---- pause ----------------------------------------------------------------------------------------

int corePauseRuntime(core_ctx_t* ctx, char** out_blob, int* out_blob_len) {
  auto packed = [](int operation, int error) {
    return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_PAUSE_RUNTIME, operation, error);
  };
  if (!ctx) return packed(PR_OP_ARGUMENTS, CORE_ERR_NO_CONTEXT);
  wiped_text_t state_text;
  int previous = 0;
  int error = 0;
  // State and out-pointer errors keep this operation; only a failed serialization changes it.
  int operation = PR_OP_ARGUMENTS;
  {
    // The state is checked and left in one step: from here on the loop thread admits no new
    // request, so the saved state stays what it is.
    core_ctx_lock_t guard(ctx);
    previous = ctx->core_state;
    // A second pause while the first is still waiting finds PAUSING here and gets
    // CORE_ERR_NOT_INITIALIZED.
    if (previous != CORE_CTX_STATE_PRIMARY && previous != CORE_CTX_STATE_SECONDARY) {
      error = previous == CORE_CTX_STATE_TIMEDOUT ? CORE_ERR_SESSION_EXPIRED : CORE_ERR_NOT_INITIALIZED;
    } else if (!out_blob || !out_blob_len) {
      error = CORE_ERR_INVALID_ARGUMENTS;
    } else {
      const int rc = serialize_core_ctx(ctx, &state_text.text);
      // Success without a text counts as a failure too, reported as CTX_ERR_JSON_TEXT.
      if (rc != 0 || !state_text.text) {
        operation = PR_OP_STATE;
        error = rc != 0 ? rc : CTX_ERR_JSON_TEXT;
      } else {
        // Set only once the state text exists, so the failures above have nothing to restore.
        ctx->core_state = CORE_CTX_STATE_PAUSING;
      }
    }
  }
  if (error != 0) return packed(operation, error);
  // Undoes the state change when a later step fails. It acts only while the state is still
  // PAUSING: if the context timed out in between, writing back SECONDARY would make an expired
  // session look alive.
  auto restore = [&]() {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state == CORE_CTX_STATE_PAUSING) ctx->core_state = previous;
  };

  // Works on the private state text, so the lock is not held during the encryption.
  char* blob = nullptr;
  int rc = intern_encrypt_secret_data(state_text.text, &blob);
  if (rc != 0 || !blob || !*blob) {
    std::free(blob);
    restore();
    // An empty blob with rc 0 is reported like a Base64 failure, operation 43; other errors are
    // encryption failures, operation 37.
    if (rc == 0 || rc == CTX_ERR_BASE64) return packed(PR_OP_ENCODE, CTX_ERR_BASE64);
    return packed(PR_OP_ENCRYPT, rc);
  }
  // Services and the local proxy stop in the queued step, on the loop thread that owns them.
  rc = queue_req_onto_vunt_channel(handle_pause_runtime_que_req, ctx, nullptr);
  // Without a queued step nothing would ever end the context, so it returns to its previous state.
  // The out places are written only after this check, so a failed pause leaves them as the caller
  // set them.
  if (rc != 0) {
    std::free(blob);
    restore();
    return packed(PR_OP_QUEUE, rc);
  }
  *out_blob = blob;
  *out_blob_len = static_cast<int>(std::strlen(blob));
  return 0;
}

// Second half of the pause. It confirms that the pause still stands, runs the pause hooks without
// holding the guard, and then ends the context with status type 4.
int handle_pause_runtime_que_req(core_ctx_t* ctx, void* /*unused*/) {
  if (!ctx) return CORE_ERR_NO_CONTEXT;
  bool has_status = false;
  {
    core_ctx_lock_t guard(ctx);
    // A context that ended (or timed out) while the step waited has told the host already.
    if (ctx->destroyed || ctx->core_state != CORE_CTX_STATE_PAUSING) return REQ_ERR_NO_SESSION;
    has_status = ctx->status_cb != nullptr;
  }
  core_run_pause_hooks(ctx);
  if (!has_status) return 0;  // nobody to tell: the context stays paused-to-be
  {
    core_ctx_lock_t guard(ctx);
    ctx->core_state = CORE_CTX_STATE_PAUSED;
  }
  // Destroying the context gives up its logging: nothing is logged from here on.
  core_end_context_and_report(ctx, 0, 4);
  // The context has been destroyed by the call above, so nothing may read ctx here.
  return 0;
}

// ---- resume --------------------------------------------------------------------------------------

int coreResumeRuntime(core_ctx_t** out_ctx, const char* blob, int blob_len, const core_callbacks_legacy_t* older,
                      const core_callbacks_t* newer, const core_proxy_settings_t* proxy, int log_level,
                      void* app_ctx) {
  auto packed = [](int operation, int error) {
    return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_RESUME_RUNTIME, operation, error);
  };
  if (!out_ctx) return packed(PR_OP_ARGUMENTS, CORE_ERR_INVALID_ARGUMENTS);
  if (!blob || blob_len <= 0) return packed(PR_OP_ARGUMENTS, PR_ERR_NO_BLOB);
  // Past these two checks exactly one table is set, which is why the choices below may read older
  // whenever newer is null.
  if (!older && !newer) return packed(PR_OP_ARGUMENTS, INIT_ERR_NO_CALLBACKS);
  if (older && newer) return packed(PR_OP_ARGUMENTS, INIT_ERR_BOTH_TABLES);

  core_log_fn_t log_fn = newer ? newer->pfnPrintLogRequest : older->pfnPrintLogRequest;
  core_log_configure(log_fn, app_ctx, log_level);
  // Read from the table itself, because the new context gets its callbacks only further down,
  // after the pid is needed.
  pfnGetOwnPID_t own_pid = newer ? newer->pfnGetOwnPID : older->pfnGetOwnPID;

  wiped_text_t plain;
  {
    // The blob need not be terminated: the copy stops at the first NUL or at blob_len. With
    // blob_len 100 and a NUL at offset 80, 80 characters are taken.
    const std::string text(blob, strnlen(blob, static_cast<size_t>(blob_len)));
    const int rc = intern_decrypt_secret_data(text.c_str(), &plain.text, nullptr);
    // Text that is not Base64 gets its own operation and error, so the host can tell a damaged
    // blob from one that does not decrypt.
    if (rc == CTX_ERR_BASE64) return packed(PR_OP_DECODE, CTX_ERR_BASE64_DECODE);
    if (rc != 0) return packed(PR_OP_DECRYPT, rc);
  }

  core_ctx_t* ctx = nullptr;
  int rc = deserialize_core_ctx(plain.text, &ctx);
  if (rc != 0) return packed(PR_OP_READ_STATE, rc);
  if (!ctx) return packed(PR_OP_READ_STATE, CTX_ERR_NO_HOLDER);
  // From here on errors leave through fail instead of packed: this function owns ctx until
  // *out_ctx is written, and a bare return would leak it.
  auto fail = [&](int operation, int error) {
    // The host never saw this context: it is not told of its end.
    {
      core_ctx_lock_t guard(ctx);
      ctx->callbacks.pfnUpdateCoreContext = nullptr;
    }
    destroyCoreContext(&ctx);
    return packed(operation, error);
  };

  bool secure_port = false;
  {
    core_ctx_lock_t guard(ctx);
    secure_port = ctx->secure_proxy_port == 1;
  }
  // The flag is copied out first, so the host's pid entry runs without the context lock held.
  if (secure_port) {
    if (!own_pid) return fail(PR_OP_OWN_PID, PR_ERR_NO_OWN_PID_ENTRY);
    const int pid = own_pid(app_ctx);
    {
      core_ctx_lock_t guard(ctx);
      // A pid of 0 or below is stored as 0, and the check below then fails the resume.
      ctx->own_pid = pid > 0 ? pid : 0;
    }
    if (pid < 1) return fail(PR_OP_OWN_PID, PR_ERR_BAD_OWN_PID);
  }

  initialize_gq_framework();
  // This copy has one of two owners: the context takes it and the local pointer is nulled, or the
  // free after the locked block releases it.
  char* platform = core_copy_current_platform();
  std::string cert, cert_password;
  bool with_tls = false;
  {
    core_ctx_lock_t guard(ctx);
    core_copy_host_callbacks(ctx, older, newer);
    ctx->app_context = app_ctx;
    ctx->log_level = static_cast<uint32_t>(core_log_get_level());
    // Cleared first, so that the use of a proxy follows from this call's settings and not from the
    // paused context. With a null proxy both flags stay 0.
    ctx->proxy_ctx.uses_proxy = 0;
    ctx->proxy_ctx.reconnect = 0;
    // The platform the host named at initialisation (the saved state does not carry it, and the
    // older table that resumes has no platform entry to ask). The process-wide text outlives the
    // teardown of the paused context for this: releasing it there would also take it from any
    // other context of the process.
    if (platform && !ctx->platform) {
      ctx->platform = platform;
      platform = nullptr;
    }
    if (proxy) {
      rc = populate_core_proxy_settings(&ctx->proxy_ctx.proxy, proxy);
      if (rc == 0) core_ctx_decide_proxy_use(ctx);
    }
    // The certificate and password are copied so that the runtime can be started after the lock is
    // released.
    if (ctx->ssl_settings && ctx->ssl_settings->client_cert) {
      with_tls = true;
      cert = ctx->ssl_settings->client_cert;
      if (ctx->ssl_settings->client_cert_password) cert_password = ctx->ssl_settings->client_cert_password;
    }
  }
  std::free(platform);
  // Checked only here because fail takes the context lock itself.
  if (rc != 0) return fail(PR_OP_ARGUMENTS, rc);

  vunt_runtime_t* runtime = nullptr;
  // Without a certificate both arguments are null; with one, a missing password goes in as an
  // empty string.
  rc = vunt_startup(&runtime, ctx, with_tls ? cert.c_str() : nullptr, with_tls ? cert_password.c_str() : nullptr,
                    core_ctx_runtime_release);
  // The copies are wiped before rc is looked at, so a failed start clears them too.
  if (!cert.empty()) OPENSSL_cleanse(&cert[0], cert.size());
  if (!cert_password.empty()) OPENSSL_cleanse(&cert_password[0], cert_password.size());
  if (rc != 0) return fail(PR_OP_RUNTIME, rc);
  if (!runtime) return fail(PR_OP_RUNTIME, PR_ERR_NO_RUNTIME);

  char** dns = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    ctx->runtime = runtime;
    // The list moves out of the context, which leaves a single owner to free it below.
    dns = ctx->saved_dns_servers;
    ctx->saved_dns_servers = nullptr;
    // Runtime and state must be in place before the step is queued. The handler runs on another
    // thread and turns away a context that is not RESUME_QUEUED.
    ctx->core_state = CORE_CTX_STATE_RESUME_QUEUED;
  }
  if (dns) {
    // Set before the step is queued, so the services it restarts find the servers already in
    // place.
    vunt_set_dns_server_list(runtime, dns);
    core_free_text_list(&dns);
  }
  rc = queue_req_onto_vunt_channel(handle_resume_runtime_que_req, ctx, nullptr);
  if (rc != 0) return fail(PR_OP_ARGUMENTS, rc);
  *out_ctx = ctx;
  return 0;
}

// Second half of the resume. One locked block sets the state and copies what is needed; hooks,
// timers and the report follow without the guard. A failure does not suppress the report: it goes
// out as status type 3 with a packed error.
int handle_resume_runtime_que_req(core_ctx_t* ctx, void* /*unused*/) {
  if (!ctx) return CORE_ERR_NO_CONTEXT;
  bool has_status = false;
  vunt_runtime_t* runtime = nullptr;
  int dfp_interval = 0;
  int access_log_interval = 0;
  std::string response_json;
  bool has_response = false;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->destroyed || ctx->core_state != CORE_CTX_STATE_RESUME_QUEUED) return REQ_ERR_NO_SESSION;
    // A secondary session counts as logged in only if its ticket has a session id; otherwise the
    // context resumes as PRIMARY.
    const bool user = ctx->secondary_session && ctx->secondary_session->ticket.ssnid;
    // Set before the hooks run, since functions such as get_core_scope_values refuse a context
    // that is neither PRIMARY nor SECONDARY.
    ctx->core_state = user ? CORE_CTX_STATE_SECONDARY : CORE_CTX_STATE_PRIMARY;
    // Requests take their channels from the current session's pool: that one gets the pool.
    core_session_t* current = user ? ctx->secondary_session : ctx->primary_session;
    if (current && !current->channel_pool) initSessionChannelPool(&current->channel_pool);
    has_status = ctx->status_cb != nullptr;
    runtime = ctx->runtime;
    dfp_interval = ctx->dfp_time_interval;
    // Taken from the primary session even when the user's session is the current one.
    access_log_interval = core_session_services_describe(ctx->primary_session).access_log_interval;
    has_response = core_copy_text(ctx->response_json, &response_json);
  }

  int operation = PR_OP_RESUMED;
  // The local proxy comes first; if it fails, the service hooks are not run and the error carries
  // operation 16. A failing service hook gives 17.
  int result = lifecycle::service_result(core_run_resume_local_proxy_hooks(ctx));
  if (result != 0) {
    operation = PR_OP_LOCAL_PROXY;
  } else {
    result = lifecycle::service_result(core_run_resume_services_hooks(ctx));
    if (result != 0) operation = PR_OP_AUTO_SERVICES;
  }
  if (!has_status) return result;

  core_status_payload_t* payload = nullptr;
  if (result == 0) {
    int rc = vunt_register_timer_event(runtime, core_send_device_details_cb, nullptr, dfp_interval,
                                       VUNT_TIMER_DEVICE_DETAILS, ctx);
    if (rc != 0) core_log_tagged(CORE_LOG_WARN, kWarn, "Unable to register dfp timer event, error - %d", rc);
    rc = vunt_register_timer_event(runtime, access_log_timer_cb, nullptr, access_log_interval, VUNT_TIMER_ACCESS_LOG,
                                   ctx);
    // Unlike the device details timer, whose failure is only logged, this one fails the resume.
    // The operation is then still PR_OP_RESUMED.
    if (rc != 0) {
      core_log_tagged(CORE_LOG_WARN, kWarn, "Unable to register audit log timer event, error - %d", rc);
      result = rc;
    }
    payload = core_new_status_payload();
    // Without a payload the report is still delivered, just with no details.
    if (payload) {
      lifecycle::fill_session_summary(ctx, payload, true);
      if (has_response) {
        char* chlng = nullptr;
        char* message = nullptr;
        int status = 0;
        int further = 0;
        // The reader takes the address of a context pointer; the local copy keeps ctx itself out
        // of its reach.
        core_ctx_t* engine_ctx = ctx;
        const int rc2 = core_read_challenges(response_json.c_str(), &engine_ctx, &chlng, &status, &message, &further,
                                             nullptr, nullptr, nullptr, CORE_API_RESUME_RUNTIME);
        if (rc2 == 0) {
          // Both texts now belong to the payload and go with it; on failure they are freed here
          // instead.
          payload->chlng_text = chlng;
          payload->chlng_text_len = chlng ? static_cast<int>(std::strlen(chlng)) : 0;
          payload->message = message;
          payload->status_code = status;
        } else {
          std::free(chlng);
          std::free(message);
          // An unreadable saved response fails the resume with operation 70, but the session
          // summary already in the payload is still sent.
          result = rc2;
          operation = PR_OP_CHALLENGES;
        }
      }
    }
  }
  const int word = result == 0 ? 0 : core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_RESUME_RUNTIME, operation, result);
  core_status_deliver(core_status_target(ctx, true), word, 3, payload);
  core_free_status_payload(&payload);
  return result;
}

// ---- terminate ------------------------------------------------------------------------------------

int coreTerminate(core_ctx_t* ctx) {
  core_log(CORE_LOG_REQRESP, "coreTerminate api(%d) invoked with following parameters - core context - %p",
           CORE_API_TERMINATE, static_cast<void*>(ctx));
  auto packed = [](int operation, int error) {
    return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_TERMINATE, operation, error);
  };
  if (!ctx) return packed(0, CORE_ERR_NO_CONTEXT);
  pfnDestroyTotpCtx_t destroy_totp = nullptr;
  void* host = nullptr;
  int error = 0;
  {
    core_ctx_lock_t guard(ctx);
    // An expired session gets its own error, so the host can tell it from a context that never
    // logged in.
    if (ctx->core_state == CORE_CTX_STATE_TIMEDOUT) {
      error = CORE_ERR_SESSION_EXPIRED;
    } else if (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY) {
      error = CORE_ERR_NOT_INITIALIZED;
    }
    // Copied under the lock and called after it: host code must not run while the context is
    // locked, which the assertion below checks.
    destroy_totp = ctx->callbacks.pfnDestroyTotpCtx;
    host = ctx->app_context;
  }
  if (error != 0) return packed(0, error);
  if (destroy_totp) {
    core_log(CORE_LOG_DEBUG, "Destroy totp ctx");
    core_ctx_assert_unlocked();
    // Happens before the step is queued and is not undone if queueing fails.
    destroy_totp(host);
  }
  // No state change marks the queued step, so a second call made before it runs is accepted as
  // well.
  const int rc = queue_req_onto_vunt_channel(intern_handle_terminate_request, ctx, nullptr);
  return rc == 0 ? 0 : packed(0, rc);
}

// Flushes the logs while the session can still carry them, then starts the invalidation. A context
// destroyed while the step waited needs nothing more and counts as success.
int intern_handle_terminate_request(core_ctx_t* ctx, void* /*unused*/) {
  if (!ctx || core_ctx_is_destroyed(ctx)) return 0;
  // The access logs go out before the session ends (loop thread: it opens a channel).
  core_log(CORE_LOG_DEBUG, "Send NT Logs on new chan");
  core_run_flush_access_log_hooks(ctx);
  // With 0 the invalidation is on its way, and the context ends with its outcome rather than here.
  const int word = invalidateSession(ctx, CORE_API_TERMINATE, 0);
  // A termination that cannot even be sent still ends the context, after which the host hears
  // of it once.
  if (word != 0) core_end_context_and_report(ctx, word, 2);
  return 0;
}

// What the layers above the context do at the turns of a session's life. The context knows
// neither the challenge engine nor the tunnels: each registers one table of hooks at start-up,
// and the context runs the entries of every registered table, in registration order, on the
// thread of the turn and never under its lock.
#pragma once

typedef struct core_ctx_t core_ctx_t;

typedef struct core_lifecycle_hooks_t {
  // The runtime pauses (loop thread): the session's services stop and what they logged goes out
  // on a borrowed channel.
  void (*on_pause)(core_ctx_t* ctx);
  // The runtime resumes (loop thread): the local proxy, then the automatic services, start again.
  // 0, or the starter's result (the context reports it).
  int (*on_resume_local_proxy)(core_ctx_t* ctx);
  int (*on_resume_services)(core_ctx_t* ctx);
  // What the services logged goes out on a new channel (the access-log timer, a termination).
  void (*on_flush_access_log)(core_ctx_t* ctx);
  // The session expired at the gateway: what the services logged goes out on a channel it
  // borrows, before the session ends.
  void (*on_session_expired)(core_ctx_t* ctx);
  // A log-off begins (loop thread), before any table's on_log_off: work the layer has scheduled
  // for the session must not go out after the session's invalidation.
  void (*on_log_off_start)(core_ctx_t* ctx);
  // The user logs off (loop thread): what the services logged goes out first, and next (the
  // session's invalidation) runs once it is written, or at once when there is nothing to send.
  // next's result, or the hook's.
  int (*on_log_off)(core_ctx_t* ctx, int (*next)(core_ctx_t* ctx));
  // The user's login ended (log-off, a failed or reset login): what the layer kept for that login
  // goes.
  void (*on_login_reset)(core_ctx_t* ctx);
  // The context is released (no other thread uses it any more): the layer frees what it keeps in
  // the context.
  void (*on_context_release)(core_ctx_t* ctx);
  // The user session's records were made from the gateway's answer (loop thread).
  void (*on_user_session_created)(core_ctx_t* ctx);
  // The finished login was reported to a host that listens (loop thread).
  void (*on_login_complete)(core_ctx_t* ctx);
} core_lifecycle_hooks_t;

// Adds a table (copied; entries may be NULL). A table with the same entries is added once, so
// an installer may run more than once. 0, 27 without table, 26 when every place is taken.
int core_register_lifecycle_hooks(const core_lifecycle_hooks_t* hooks);

void core_run_pause_hooks(core_ctx_t* ctx);
// The first non-zero result stops the run and is returned.
int core_run_resume_local_proxy_hooks(core_ctx_t* ctx);
int core_run_resume_services_hooks(core_ctx_t* ctx);
void core_run_flush_access_log_hooks(core_ctx_t* ctx);
void core_run_session_expired_hooks(core_ctx_t* ctx);
// Every table's on_log_off_start runs first; then the first table with a log-off entry runs it;
// without one, next runs at once.
int core_run_log_off_hooks(core_ctx_t* ctx, int (*next)(core_ctx_t* ctx));
void core_run_login_reset_hooks(core_ctx_t* ctx);
void core_run_context_release_hooks(core_ctx_t* ctx);
void core_run_user_session_created_hooks(core_ctx_t* ctx);
void core_run_login_complete_hooks(core_ctx_t* ctx);

// What the context asks of the services that live in a gateway session: the tunnelled services,
// the local reverse-access proxy, the non-tunnel access rules and their access log, and the proxy
// and Kerberos credential stores. The context knows none of their records: the layer that owns
// them registers one table at start-up and the context calls it through the functions below.
// Without a registered table a session has no services (the functions do nothing, report nothing
// configured and return 0).
//
// Threads and locking: the entries that read or change a session's records only (open, the
// stores, release, describe, save, restore) are called with the context's lock held or before the
// session is shared; the others (release_channels, stop, the starters, the lister, read_config)
// are called without it, on the loop thread, and take it themselves where they read the context.
#pragma once

#include <json-c/json.h>

#include <cstdint>

typedef struct core_ctx_t core_ctx_t;
typedef struct core_session_t core_session_t;
typedef struct core_service_t core_service_t;

// What the context reads of a session's services for its reports, timers and proxy decision.
typedef struct core_session_services_view_t {
  bool has_services;          // at least one tunnelled service is configured
  bool has_access_servers;    // at least one access server is configured
  bool proxy_local_only;      // the local proxy accepts local connections only
  bool proxy_running;         // the local proxy listens
  int32_t proxy_port;         // its configured port (0: none)
  bool denies_by_default;     // the non-tunnel rules deny what they do not list
  bool has_deny_list;         // the non-tunnel rules list denied hosts
  int32_t access_log_interval;  // seconds between access logs (0: no logging)
} core_session_services_view_t;

// A session's services as saved with a paused context: new JSON values (NULL where absent), which
// the context adds to the saved session under "tunnel_config", "non_tunnel_config", "cred_store"
// and "kb_cred_store".
typedef struct core_session_services_saved_t {
  json_object* tunnel_config;
  json_object* non_tunnel_config;
  json_object* cred_store;
  json_object* kb_cred_store;
} core_session_services_saved_t;

typedef struct core_session_services_t {
  // A new session: the services make their record in it. 0, or 26 without memory.
  int (*open)(core_session_t* session);
  // A new session's credential stores: 0, 26 without memory, 271 when the Kerberos store fails.
  int (*open_stores)(core_session_t* session);
  // The credential stores emptied for a new user (made again).
  void (*reset_stores)(core_session_t* session);
  // Everything the services keep in the session goes (the session is released).
  void (*release)(core_session_t* session);
  // The session's tunnel channels and pending integrated-Windows-authentication requests go.
  void (*release_channels)(core_session_t* session);
  // The session's tunnelled services and local proxy stop (loop thread). Nothing for a NULL session.
  void (*stop)(core_session_t* session);
  // The current session's local proxy and automatic services start (loop thread); their
  // starters' results.
  int (*start_local_proxy)(core_ctx_t* ctx);
  int (*start_auto_services)(core_ctx_t* ctx);
  // The started services of the current session: an owned array of their records (the records
  // stay the session's) and its length; 0 or the lister's error.
  int (*started_services)(core_ctx_t* ctx, core_service_t*** out, int* count);
  void (*describe)(const core_session_t* session, core_session_services_view_t* view);
  // A gateway's configuration texts (either may be NULL: a NULL tunnel text keeps the session's
  // tunnels, a NULL non-tunnel text resets the rules to allow-all) read into new records that
  // replace the session's only when both read. Called without the lock: the entry takes it.
  // 0, or the reader's error; *non_tunnel_failed tells the non-tunnel reader failed.
  int (*read_config)(core_ctx_t* ctx, core_session_t* core_ctx_t::*which, const char* tunnel_text,
                     const char* non_tunnel_text, bool* non_tunnel_failed);
  // The saved form: 0, or the writer's error (nothing handed out then).
  int (*save)(const core_session_t* session, core_session_services_saved_t* out);
  // A saved session's configuration texts (NULL when absent) read into the session: 0 or the
  // reader's error.
  int (*restore_config)(core_ctx_t* ctx, core_session_t* session, const char* tunnel_text,
                        const char* non_tunnel_text);
  // A saved session's credential stores made and filled (either value may be NULL): as
  // open_stores.
  int (*restore_stores)(core_session_t* session, json_object* cred_store, json_object* kb_cred_store);
  // The access records not yet sent are dropped (the user logs off).
  void (*discard_access_log)(void);
} core_session_services_t;

// Registers the table (copied; entries may be NULL). The last registration holds.
void core_register_session_services(const core_session_services_t* services);

int core_session_services_open(core_session_t* session);
int core_session_services_open_stores(core_session_t* session);
void core_session_services_reset_stores(core_session_t* session);
void core_session_services_release(core_session_t* session);
void core_session_services_release_channels(core_session_t* session);
void core_session_services_stop(core_session_t* session);
int core_session_services_start_local_proxy(core_ctx_t* ctx);
int core_session_services_start_auto_services(core_ctx_t* ctx);
int core_session_services_started(core_ctx_t* ctx, core_service_t*** out, int* count);
// The view of a session (all false and 0 without a session or services).
core_session_services_view_t core_session_services_describe(const core_session_t* session);
int core_session_services_read_config(core_ctx_t* ctx, core_session_t* core_ctx_t::*which, const char* tunnel_text,
                                      const char* non_tunnel_text, bool* non_tunnel_failed);
int core_session_services_save(const core_session_t* session, core_session_services_saved_t* out);
int core_session_services_restore_config(core_ctx_t* ctx, core_session_t* session, const char* tunnel_text,
                                         const char* non_tunnel_text);
int core_session_services_restore_stores(core_session_t* session, json_object* cred_store,
                                         json_object* kb_cred_store);
void core_session_services_discard_access_log(void);

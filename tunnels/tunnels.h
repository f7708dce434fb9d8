// What the core context and its sessions use of the access tunnels: the tunnel and non-tunnel
// configuration readers and writers, the credential stores, the local reverse-access proxy, the
// automatic services, the started-service list, the per-session tunnel channels and the
// non-tunnel access log.
//
// Results are plain core error numbers (0 success). Services that are not part of this build yet
// answer CORE_ERR_NOT_AVAILABLE (core/context/not_available.h) and do nothing.
#pragma once

#include <cstdint>

#include "tunnels/tunnel_records.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct core_session_t core_session_t;
typedef struct vunt_channel_s vunt_channel_t;

// ---- tunnel configuration ----------------------------------------------------------------------

// Reads a "tunnel_config" text into fresh lists: an absent or empty text changes nothing (0); 177
// not JSON; the local-proxy record is re-read from "proxy_port" and "proxy_localhost_only";
// without "tunnel_access" entries the lists stay as they were (0). 176, 180, 181, 77.
int deserialize_tunnel_config(const char* text, core_service_t*** services, core_access_server_t*** access_servers,
                              core_local_proxy_t* local_proxy);
// Writes the document ("proxy_port", "proxy_localhost_only" and, with services and access
// servers, "tunnel_access"); *out is a new text.
int serialize_tunnel_config(core_service_t** services, core_access_server_t** access_servers,
                            uint8_t local_proxy_flags, int32_t local_proxy_port, char** out);
// Frees both lists with every record and text and sets both to NULL; 0.
int clean_tunnel_config(core_service_t*** services, core_access_server_t*** access_servers);
// 0 when the list is absent or no service has exactly that name (case-sensitive), 1 when the
// first service of that name is not started, 2 when it is; *out (when given) receives that
// record of the list.
int getServiceStatusByName(core_service_t** services, const char* name, core_service_t** out);

// ---- non-tunnel configuration ------------------------------------------------------------------

// Reads "non_tunnel_config" into the record (default allow; "deny" any case denies), and sets
// the context's access-logging flag and interval. 27 no record, 154 no or empty text, 133 not
// JSON, 26 memory.
int deserialize_non_tunnel_config(core_ctx_t* ctx, const char* text, core_non_tunnel_config_t* config);
// 149 no record, 27 no out, 131 no object; *out is a new JSON text.
int serialize_non_tunnel_config(const core_non_tunnel_config_t* config, char** out);
// Frees both lists and leaves them empty; 149 without record.
int clean_non_tunnel_config(core_non_tunnel_config_t* config);

// ---- credential stores ---------------------------------------------------------------------------

int initCredentialStore(core_cred_store_t** store);     // 264 no place, 26 memory
int clearCredentialStore(core_cred_store_t** store);    // wipes every entry, frees the store; 0
// Appends an entry (texts copied; the password as given, already protected). 264, 26.
int core_cred_store_append(core_cred_store_t* store, const char* hnip, const char* user_name,
                           const char* password);

int initKerberosCredsStore(krb_creds_store_t** store);  // 271 no place, 26 memory
int clearKerberosCredsStore(krb_creds_store_t** store); // wipes every record, frees the store; 0
// A new record with empty buffers and its first service entry created. 266 no place, 26 memory.
int createCredsStruct(krb_creds_t** out);
// Frees one record (wiped).
void freeCredsStruct(krb_creds_t** creds);
// The record's next service entry (created when needed; the first exists already), counted in
// entry_count. 27 without record or output, 202 when all 32 are in use, 26 memory.
int core_krb_next_spn_entry(krb_creds_t* creds, krb_spn_entry_t** out);
// Appends a record to the store (which takes it over). 271 no store, 27 no record.
int core_krb_store_append(krb_creds_store_t* store, krb_creds_t* creds);

// ---- growable byte buffer -------------------------------------------------------------------------

enum { KESP_BUF_ERR_NO_MEMORY = 196, KESP_BUF_ERR_ARGS = 197, KESP_BUF_ERR_TOO_LONG = 202 };
#define KESP_BUFFER_MAX_LENGTH 0x3FFFFFFEu

int kesp_buffer_get(kesp_buffer_t** out);             // a new empty buffer; 197, 196
void kesp_buffer_free(kesp_buffer_t** buffer);        // wipes, frees, clears the reference
void kesp_buffer_clear(kesp_buffer_t* buffer);        // frees the content, length 0
// Appends bytes, creating the buffer when the reference holds none. 197 without bytes (even for
// a count of 0), 202 past the maximum length, 196.
int kesp_buffer_append(kesp_buffer_t** buffer, const unsigned char* bytes, uint32_t count);
int kesp_buffer_prepend(kesp_buffer_t** buffer, const unsigned char* bytes, uint32_t count);
// The other buffer's content after / before this one's. 197 when either is missing or the other
// is empty (an empty buffer has no bytes to add).
int kesp_buffer_append_ex(kesp_buffer_t** buffer, const kesp_buffer_t* other);
int kesp_buffer_prepend_ex(kesp_buffer_t** buffer, const kesp_buffer_t* other);

// ---- services and the local proxy ----------------------------------------------------------------
// Listeners start and stop on the loop thread; from another thread these hand their work over and
// wait for it. Call them without the context's lock.

// Starts the session's local-proxy listener (the session of the state) when the session needs
// it (shouldStartVuntProxy), with its local-only flag and port; the port really bound is written
// back (0 on failure) and every local-proxy service that starts automatically takes it. 48, 61
// (another state or no session), 26, or the runtime's error.
int start_kesp_service(core_ctx_t* ctx);
// Stops the session's local-proxy listener when it runs. 61 without session, else 0.
int stop_kesp_service(core_session_t* session);
// coreServiceAccessStart for every service of the session of the state that starts
// automatically; single failures are ignored. 48, 49 (another state), else 0.
int start_all_auto_services(core_ctx_t* ctx);
// Marks every started service to start automatically (so the same set starts again after a
// resume or a session switch) and stops it. 0 when the list is absent or one stopped, 71 when the
// list is empty or none stopped.
int terminateAllServices(core_service_t** services);
// Stops one service of the list (found by the given record's name): 69 none of that name, 0 when
// it is not started, 72 started without listener, 71 the listener did not stop; a port-forward
// service's listener closes (its connections stay), a local-proxy service only lets go of the
// proxy's. A given record that is another object follows the session's.
int terminateService(core_service_t** services, core_service_t* service);
// The started services of the current session (the application session in state 3, the user
// session in state 4): a new NULL-terminated array of the session's records (the caller frees
// the array only) and their number; array NULL and count 0 when none is started. 48 no
// context; 50 another state, no session or no list; 51 empty list; 27 no array output; 26.
// Takes the context's lock.
int coreGetAllStartedServices(core_ctx_t* ctx, core_service_t*** out, int* count);
// Accept hook of the local-proxy listener (context: kesp_listener_ctx_t).
int kesp_accept_cb(vunt_channel_t* channel, void* listener_ctx, int error);
// Closes every pooled upstream channel of the session's local proxy; 0.
int free_channel_pool(core_session_t* session);
// Any thread. The host's answer for a local-proxy target ("host:port") it had left pending:
// status 0 re-sends every waiting request with the credentials, anything else answers each with
// the invalid-credentials page. The core's error word (layer 1, API 47): 27 for a missing
// argument, else the queueing result (0 queued).
int coreSetIWACredentials(core_ctx_t* ctx, const char* target, const char* user_name, const char* password,
                          int status);
int clear_iwa_request_map(core_session_t* session);

// ---- non-tunnel access log -------------------------------------------------------------------------
// (tunnels/access_log.h holds the rule, the records and the hooks of the audit request.)

int send_non_tunnel_access_log_on_new_chan(core_ctx_t* ctx);
int send_non_tunnel_access_log_before(core_ctx_t* ctx, int (*next)(core_ctx_t* ctx));
int borrow_and_send_non_tunnel_access_log(core_ctx_t* ctx);

// Registers the tunnels' lifecycle hooks with the context (pause, resume, the access log's
// flush). Idempotent; the interface layer installs it with the engine (sdk: install_core_layers).
void tunnels_install_hooks(void);
// Registers the tunnels' part of every session with the context (tunnels_install_hooks does it
// too). Safe to call more than once.
void tunnels_register_session_services(void);

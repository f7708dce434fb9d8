// Initialisation: the first public call of the core. It decrypts and checks the agent
// information, allocates the core context, copies the host's callbacks, sets up logging, starts
// the network runtime and queues the connection whose completion sends the session-creation
// request (app_session.h). It returns once that connection is queued; the outcome reaches the
// host later, on the loop thread: the initialised entry (through the challenge engine's status
// handler) or the initialisation-failure entry, which is called once and only after the context
// has been destroyed.
#pragma once

#include <cstdint>

#include "core/context/totp_context.h"
#include "core/context/core_callbacks.h"
#include "core/context/core_context.h"

typedef struct vunt_channel_s vunt_channel_t;
typedef struct core_connect_request_t core_connect_request_t;

// Operation numbers ("steps") of the packed result of coreInitializeEx.
enum core_init_step_t {
  CORE_INIT_STEP_ARGUMENTS = 1,
  CORE_INIT_STEP_AGENT_OUTER = 2,   // the agent information does not decrypt
  CORE_INIT_STEP_AGENT_INNER = 3,   // its split-key text does not decrypt
  CORE_INIT_STEP_CONNECT = 4,       // the initial connection could not be queued (or failed)
  CORE_INIT_STEP_SPLIT_KEY = 5,     // the split key does not validate or is not of type 2
  CORE_INIT_STEP_AGENT_JSON = 6,    // the agent information is not the expected JSON
  CORE_INIT_STEP_CONTEXT = 7,       // the context could not be allocated
  CORE_INIT_STEP_RUNTIME = 9,       // the runtime did not start
  CORE_INIT_STEP_AUTHENTICATOR = 14,  // the gateway handshake failed (initial connection)
  CORE_INIT_STEP_PROXY_CONNECT = 24,  // the connection through the proxy failed
};

// Errors of the argument checks and the agent information.
enum core_init_error_t {
  INIT_ERR_NO_API_HOLDER = 28,
  INIT_ERR_NO_CALLBACKS = 29,
  INIT_ERR_NO_HOST = 30,
  INIT_ERR_INVALID_PORT = 32,
  INIT_ERR_NO_AGENT_INFO = 33,
  INIT_ERR_INVALID_SPLIT_KEY = 34,
  INIT_ERR_AGENT_JSON = 37,
  INIT_ERR_NO_AGENT_UUID = 38,
  INIT_ERR_NO_RUNTIME = 40,
  INIT_ERR_AGENT_EMPTY = 91,
  INIT_ERR_AGENT_BASE64 = 92,
  INIT_ERR_SPLIT_KEY_TYPE = 304,
  INIT_ERR_BOTH_TABLES = 372,
};

// The public entry: coreInitializeEx without a permission list.
//   ctx_holder: the interface object's first member; receives the context (see below).
//   totp_holder: receives a new time-based-code context (newer table only, when still empty).
//   agent_info: the connection profile's agent information (Base64).
//   older / newer: exactly one of the two callback tables.
//   dns_servers: the host's name servers (NULL-terminated), or NULL.
// Result: 0, or the packed error (layer 1, API 1, the step, the error). On a failure the holders
// keep what they held. On success the context is in *ctx_holder; it is put there before the
// connection is queued, so the context-update entry that precedes a later failure report can
// clear it.
int coreInitialize(core_ctx_t** ctx_holder, totp_ctx_t** totp_holder, const char* agent_info,
                   const core_callbacks_legacy_t* older, const core_callbacks_t* newer, const char* host, int port,
                   const char* cipher_spec, const char* cipher_salt, const core_proxy_settings_t* proxy,
                   const core_ssl_certs_t* ssl, char** dns_servers, int log_level, void* app_ctx);

// The same with the host's permission list (NULL-terminated; copied), sent with the
// session-creation request.
int coreInitializeEx(core_ctx_t** ctx_holder, totp_ctx_t** totp_holder, const char* agent_info,
                     const core_callbacks_legacy_t* older, const core_callbacks_t* newer, const char* host, int port,
                     const char* cipher_spec, const char* cipher_salt, const core_proxy_settings_t* proxy,
                     const core_ssl_certs_t* ssl, char** dns_servers, int log_level, void* app_ctx,
                     core_permission_t** permissions);

// Decrypts one layer of the agent information: mode 1 the outer layer, mode 0 the split-key text
// inside. A new zero-terminated plain text (the caller wipes and frees it), or NULL with *out_error
// set (92 no Base64, 91 empty result, or the key's or cipher's error) and the key's detail code in
// *out_detail when given.
char* intern_decrypt_agent_data(int mode, const char* text, int* out_error, uint16_t* out_detail);

// Fills the context's callback entries from the newer table (status_cb becomes the challenge
// engine's status handler, the host's status entry host_status_cb) or from the older one (its
// status entry is status_cb itself). Caller holds the lock or owns the context alone.
void core_copy_host_callbacks(core_ctx_t* ctx, const core_callbacks_legacy_t* older, const core_callbacks_t* newer);

// Connects a new gateway channel for a request with core_channel_connect_cb (to the proxy when
// the context uses one). 48, 47, 26 or the runtime's error; on an error the record stays the
// caller's.
int create_channel(core_ctx_t* ctx, core_connect_request_t* record);

// Completion of create_channel and of the initial connection: parameters and authenticator chain
// on success; a failure is reported by api id (the initial connection's destroys the context
// first and tells the host's initialisation-failure entry). Frees the record. 0 or -1.
int core_channel_connect_cb(vunt_channel_t* channel, void* record, int error);

// Clean-up handler of the initial connection (argument: the context): reports the failure as an
// initialisation failure after destroying the context. 0.
int on_initialize_failed(vunt_channel_t* channel, void* ctx, int error);
// The record of the initial connection: the application session's request once connected,
// on_initialize_failed when it fails; NULL without memory.
core_connect_request_t* new_init_connect_record(core_ctx_t* ctx);

// Gateway sessions: the session record, its ticket, and their JSON forms (the gateway's
// "session_ticket" text and the saved session of a paused context).
//
// Threads: the records hang off the core context; read and change them under the context's lock
// (core/context/core_context.h). The JSON functions themselves keep no state.
#pragma once

#include <json-c/json.h>

#include <cstdint>

typedef struct core_ctx_t core_ctx_t;
typedef struct core_channel_pool_t core_channel_pool_t;

// One {gateway name, token} entry of a ticket.
typedef struct core_ssntoken_t {
  char* gw_name;  // "gw_name"
  char* token;    // "token"
} core_ssntoken_t;

// The session ticket the gateway hands out with every session.
typedef struct core_session_ticket_t {
  char* hashf;                 // "hashf", required
  char* ssnid;                 // "ssnid", the session id, required
  char* rnnc;                  // "rnnc", the session nonce, optional
  core_ssntoken_t** ssntoken;  // NULL-terminated; may be absent
} core_session_ticket_t;

// One gateway session (application or user). The context owns it; destroy_session releases it.
struct core_session_t {
  char* zavrid_info;                   // the session's key information; required, never empty
  int32_t zavrid_ver;                  // its version; 0 when not given
  int32_t zavrid_type;                 // key type (2 for the agent's version-2 key)
  core_session_ticket_t ticket;
  core_channel_pool_t* channel_pool;   // idle authenticated gateway channels (not saved)
  struct core_session_tunnels_t* tunnels;  // the tunnels' record of the session (tunnels/tunnel_records.h)
  int32_t system_wide_proxy;           // 0 or 1
};

// A new zeroed session with the services' record (core/context/session_services.h); NULL without
// memory.
core_session_t* core_session_new(void);

// Releases the session and everything it owns (ticket, key information, the services' record)
// and empties the holder; nothing without a session. Its channel pool, tunnel channels and IWA
// requests must have been cleared first (clear_session_pool).
void destroy_session(core_session_t** holder);

// Releases the ticket's texts and token list, leaving the record zeroed.
void core_session_ticket_clear(core_session_ticket_t* ticket);

// Looks the token of a gateway name up (case-insensitive); NULL when none.
const char* core_session_ticket_token_for(const core_session_ticket_t* ticket, const char* gw_name);

// ---- JSON ------------------------------------------------------------------------------------
// Results are core error numbers; JSON objects handed out are new json-c objects (the caller
// puts them).

// {"hashf", "ssnid", "rnnc" (when set), "ssntoken": [{"gw_name", "token"}]}.
// 147 no ticket, 148 no token list, 27 no out, 131 object, 132 text not allocated.
int serialize_session_ticket(const core_session_ticket_t* ticket, json_object** out);

// Fills the ticket (which the caller has zeroed) from a JSON text: 155 no text, 56 no ticket,
// 136 not JSON, 156 "hashf" missing, 157 "ssnid" missing, 26 "hashf"/"ssnid" empty or not
// copied, 159 "ssntoken" not an array. Elements lacking "gw_name" or "token" are skipped.
int deserializeSessionTicket(const char* text, core_session_ticket_t* ticket);

// The saved session object: "zavrid_info", "system_wide_proxy", "tunnel_config",
// "non_tunnel_config", "session_ticket", "cred_store", "kb_cred_store", "zavrid_ver" (the
// services' parts written by core_session_services_save). 192 no session, 27 no out, 190 empty
// key information, 131, or the ticket's or the services' writer's error.
int serializeCoreSession(const core_session_t* session, json_object** out);

// Reads a saved session into a new session stored in *out at once (a failure leaves the partial
// session there for the caller to release). 186 no out, 187 no object, 170 no ticket, 160 ticket
// text not copied, 26, the ticket's error, the tunnel or non-tunnel reader's error, 172 no key
// information, 161 empty key information, 271 Kerberos store not created.
int deserializeCoreSession(core_ctx_t* ctx, json_object* object, core_session_t** out);

// The user-info form: {"zavrid_info": text or null}.
int serializeUserInfo(const core_session_t* session, json_object** out);
int deserializeUserInfo(json_object* object, core_session_t** out);

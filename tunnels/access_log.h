// The non-tunnel access log: one process-wide list of the local proxy's decisions on hosts that no
// tunnelled service serves, collected while the session's configuration asks for it and reported
// to the gateway in batches with "/auditInfo.htm".
//
// Records leave the log only once a channel is in hand for them, and go back to its front when
// they cannot be sent (the request cannot be written, or the channel ends before the gateway
// answered), so no decision is lost to a failed send and none overtakes an older one.
//
// Threads: records are made and sent on the loop thread; the log itself is guarded by its own
// lock and may be read from any thread.
#pragma once

#include <string>

#include "tunnels/tunnel_records.h"
#include "vunt/vunt.h"

typedef struct core_ctx_t core_ctx_t;

// The access rule: the exception list (the deny list when the default allows, the allow list when
// it denies) decides; host and patterns are compared ignoring case and a trailing dot, patterns
// with the wildcard match of the proxy bypass list. *access 1 allow, 0 deny. 149 no
// configuration, 150 no or empty host, 27 no output.
int get_host_access_type(const core_non_tunnel_config_t* config, const char* host, int* access);

// Appends {"accessor_id", "hnip", "port", "time", "access"} while access logging is on (else 0,
// nothing recorded). 152 no or empty host, 151 port outside 1 to 65535, 48 no context, 131 the
// record cannot be made, 132 no accessor id (no session with a session id).
int create_non_tunnel_access_log(core_ctx_t* ctx, const char* host, int port, int access);

// Loop thread. Sends the log on a new gateway channel (0 at once when it is empty; else the
// connection's error, 26 without memory).
int send_non_tunnel_access_log_on_new_chan(core_ctx_t* ctx);
// Loop thread. As above, then runs next(ctx) once the request has been written, or once it cannot
// be (the channel failed or ended first): a step that ends the session (log-off) waits for it,
// since ending the session closes every channel, the audit channel in its handshake too, and the
// records would stay behind unsent. With an empty log, or when the channel cannot be started,
// next runs at once and its result is returned; else 0.
int send_non_tunnel_access_log_before(core_ctx_t* ctx, int (*next)(core_ctx_t* ctx));
// Loop thread. Sends the log on a pooled channel of the session (the user session's pool, then the
// application session's). 48; 0 with an empty log; the borrow's error when no channel is there
// (the log stays); 26 when the text cannot be made; the request's error.
int borrow_and_send_non_tunnel_access_log(core_ctx_t* ctx);

// Hooks of the audit request (context: the core context).
int nt_access_log_handler(vunt_channel_t* channel, void* ctx);
int nt_access_log_response_handler(vunt_channel_t* channel, void* ctx);
int nt_access_log_cleanup(vunt_channel_t* channel, void* ctx, int error);
// Writes the request (POST "/auditInfo.htm", standard headers with the gateway's host, the body)
// and makes response_hook the channel's activity hook. 153 no body, 28 no context, 140 no channel,
// the builder's error, 205 an empty request; else the flush's result.
int send_audit_log(vunt_channel_t* channel, core_ctx_t* ctx, const char* body, vunt_activity_handler_fn response_hook);

// The log as the next send would carry it ({"non-tunnel-log": [...]}); empty when there is none.
std::string nt_access_log_document(void);
// Drops every record (a session that is ended by force sends nothing more).
void nt_access_log_discard(void);

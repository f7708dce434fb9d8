// The local reverse-access HTTP proxy: one record per browser connection (A, the accepted
// channel) and its upstream channel (C: a gateway tunnel to a protected service, or a plain
// connection to an allowed outside host), the hooks that carry a request through them, the
// upstream channel pool, upstream HTTP authentication and the proxy's HTML error pages.
//
// Everything here runs on the runtime's loop thread, except coreSetIWACredentials.
#pragma once

#include <http_parser.h>

#include <cstdint>
#include <string>

#include "base/pellar/http_message.h"
#include "tunnels/local_listener.h"
#include "tunnels/tunnel_records.h"
#include "tunnels/tunnels.h"
#include "vunt/vunt.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct core_session_t core_session_t;

// Upstream authentication schemes, in the order of preference.
enum kesp_auth_scheme_t {
  KESP_AUTH_BASIC = 1,
  KESP_AUTH_DIGEST = 2,
  KESP_AUTH_NTLM = 4,
  KESP_AUTH_NEGOTIATE_KERBEROS = 8,
  KESP_AUTH_NEGOTIATE_NTLM = 16,
  KESP_AUTH_ALL = 31,
};

// Body encodings of a message.
enum { KESP_BODY_NONE = 0, KESP_BODY_LENGTH = 1, KESP_BODY_CHUNKED = 2 };

// A parked request waits for the host's credentials.
enum { KESP_ERR_IWA_PENDING = 204 };

// The Kerberos identity of a connection.
struct kesp_krb_identity_t {
  std::string user_name;
  std::string password;
  std::string tgt;
};

// What a connection needs of its service, copied: the session's list may change meanwhile.
struct kesp_service_copy_t {
  std::string name;
  std::string target_host;   // masked host
  int32_t target_port = 0;   // masked port
  std::string access_name;
  std::string spn;
  std::string realm;
  std::string ticket_fetcher_url;
};

struct kesp_connection {
  vunt_channel_t* a = nullptr;
  vunt_channel_t* c = nullptr;
  bool has_service = false;
  kesp_service_copy_t service;
  http_parser* parser = nullptr;            // the current request
  kesp_listener_ctx_t* listener = nullptr;
  core_ctx_t* ctx = nullptr;
  uint16_t tunnelled = 0;
  uint16_t via_proxy = 0;
  uint16_t privy = 0;
  long privy_body_len = 0;          // sealed bytes a privy CONNECT still expects on A
  int32_t active = 0;
  char pool_key[256] = {0};
  std::string dest_host;
  int32_t dest_port = 0;
  bool awaiting_head = false;
  // The request body being archived.
  int32_t req_encoding = 0;
  uint64_t req_remaining = 0;
  bool req_chunk_open = false;
  // The response body being relayed or dropped.
  http_message_t* response = nullptr;
  int32_t resp_encoding = 0;
  uint64_t resp_remaining = 0;
  bool resp_chunk_open = false;
  bool resp_in_trailers = false;
  std::string resp_line;  // a chunk-size or trailer line being gathered
  bool keep_alive = true;
  bool discard_resend = false;
  // Upstream authentication.
  std::string offered_challenge;
  int32_t chosen_scheme = 0;
  int32_t remaining_schemes = KESP_AUTH_ALL;
  int32_t ntlm_negotiate_sent = 0;  // schemes whose negotiate message went out on this record
  bool reprompt = false;
  bool reprompt_used = false;       // the host was asked again once on this record
  bool has_ticket_service = false;
  kesp_service_copy_t ticket_service;
  kesp_krb_identity_t* krb_identity = nullptr;
  // Life of the record.
  bool connecting = false;          // C's connection or chain is under way
  int32_t proxy_reconnects = 0;     // new connections the core's proxy asked for (Basic, NTLM)
  int32_t owned_by_cleanup = 0;
  bool session_over = false;
  int terminate_error = 0;
};

// ---- the proxy's hooks ----------------------------------------------------------------------------

int kesp_parse_http_request(vunt_channel_t* channel, void* arg);
int kesp_archive_http_requests(vunt_channel_t* channel, void* arg);
int kesp_parse_privy_mode_http_request(vunt_channel_t* channel, void* arg);
// Writes bytes to A: sealed in one carrier response for a privy record. 0 or -1.
int kesp_write_to_browser(kesp_connection* conn, const char* data, size_t len);
int kesp_channel_not_paired(vunt_channel_t* channel, void* arg);
int kesp_tunnel_complete_cb(vunt_channel_t* channel, void* arg, int error);  // untunnelled C
int kesp_tunnel_request_to_connect(vunt_channel_t* channel, void* arg);
int kesp_tunnel_response_cb(vunt_channel_t* channel, void* arg);
int kesp_flush_req_header_cb(vunt_channel_t* channel, void* arg);
int kesp_tunnel_transfer_cb(vunt_channel_t* channel, void* arg);
int kesp_drain_response_buffer(vunt_channel_t* channel, void* arg);
int kesp_tunnel_cleanup_cb(vunt_channel_t* channel, void* arg, int reason);

// A new record for a browser channel (active, with its hooks installed on A). NULL out of memory.
kesp_connection* kesp_new_connection(vunt_channel_t* a, kesp_listener_ctx_t* listener);
// Prepares the record for a request (keeps A, the parser and the listener).
void kesp_reset_connection(kesp_connection* conn);
// Frees the record with everything it owns.
void kesp_free_connection(kesp_connection* conn);
// After a complete keep-alive exchange: C to the pool, a fresh record on A.
int kesp_recycle_connection(kesp_connection* conn);
// Body encoding of a message: KESP_BODY_* and the declared length.
void kesp_read_http_encoding_type(http_message_t* message, int32_t* encoding, uint64_t* length);
// Destination of a new upstream channel for an untunnelled record: the host itself, or the
// core's proxy unless a bypass entry matches. Sets via_proxy. 0.
int getDestCoordinates(void* unused, kesp_connection* conn, std::string* host, int32_t* port);
// Connects a new upstream channel for the record. 0 or an error (A then got its page).
int kesp_open_upstream(kesp_connection* conn);
// A pooled upstream channel for the routed request, or a new one. 0 or -1.
int kesp_take_upstream(kesp_connection* conn);

// ---- error pages -------------------------------------------------------------------------------------

// The page texts (each takes the host and port through one "%s:%d", or ignores them).
extern const char kKespTextNotStarted[];
extern const char kKespTextBlocked[];
extern const char kKespTextSessionInvalid[];
extern const char kKespTextSessionExpired[];
extern const char kKespTextNoRoute[];
extern const char kKespTextProxyAuthUnsupported[];
extern const char kKespTextProxyUnreachable[];
extern const char kKespTextProxyCredentials[];
extern const char kKespTextServerUnreachable[];
extern const char kKespTextInternal[];
extern const char kKespTextNoAuthProtocol[];
extern const char kKespTextTgtMisconfigured[];
extern const char kKespTextInvalidCredentials[];
extern const char kKespTextNoAuthRequest[];

// Writes the page (status of the row, the format filled with the host, "empty" without one, and
// the port, 0 without a host) into the channel and flushes it. The host is HTML-escaped. 0, or -1.
int kesp_send_error_response(vunt_channel_t* channel, int status_row, const char* format, int error_code,
                             const char* host, int port);
// The page's bytes (what the function above writes). 0 or -1.
int kesp_build_error_response(int status_row, const char* format, int error_code, const char* host, int port,
                              std::string* out);

// ---- upstream channel pool ------------------------------------------------------------------------------

int get_channel_from_free_pool(core_ctx_t* ctx, const char* key, vunt_channel_t** out);
int return_channel_to_free_pool(core_ctx_t* ctx, const char* key, vunt_channel_t* channel);
int kesp_pool_dummy_cleaner(vunt_channel_t* channel, void* arg, int reason);

// ---- upstream authentication -----------------------------------------------------------------------------

// Scheme bits offered by a response's "www-authenticate" headers. 0, or -1 without message.
int kesp_initialize_auth_flags(http_message_t* message, int has_ticket_fetcher, int32_t* bits);
// A copy of the first "www-authenticate" value containing the name (case-insensitive). 0 or -1.
int kesp_get_authorization_header_value(http_message_t* message, const char* name, std::string* out);
// Continues the relay on a 401 response (its head already read into conn->response).
int kesp_handle_unauthorized(kesp_connection* conn);
// Builds the Authorization value and sends the request again on C. 0, or -1.
int kesp_update_and_resend_http_request(kesp_connection* conn);
// Writes the request (path-form request line, Content-Length fixed up, body) into C.
int kesp_flush_request_upstream(kesp_connection* conn);

int setCredential(core_ctx_t* ctx, const char* target, const char* user_name, const char* password);
// *out_user and *out_password are new texts the caller wipes and frees.
int getCredential(core_ctx_t* ctx, const char* target, char** out_user, char** out_password);
// True when a stored target serves the given one: the same host (ignoring case) and port.
bool kesp_credential_target_matches(const char* stored, const char* target);

int insert_iwa_request(core_ctx_t* ctx, const char* target, vunt_channel_t* a, kesp_connection* conn);
int kesp_iwa_request_cleaner(vunt_channel_t* channel, void* arg, int reason);

// ---- Kerberos ------------------------------------------------------------------------------------------

// The Negotiate-with-Kerberos attempt on a connection: never yields a token here. 0 when a
// request went out, else an error (the scheme is then used up).
int kesp_try_kerberos(kesp_connection* conn);

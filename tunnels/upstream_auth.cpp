// Upstream HTTP authentication of the local proxy: when a protected web server answers a
// tunnelled request with 401, the proxy picks one of the offered schemes (Negotiate with
// Kerberos, Negotiate with NTLM, NTLM, Digest, Basic), builds the Authorization value from the
// credentials it keeps for that target or gets from the host application (at once, or later
// through coreSetIWACredentials), and sends the kept request again on the same upstream channel.
#include <openssl/crypto.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>

#include "core/context/core_context.h"
#include "core/context/credential_record.h"
#include "core/context/session_records.h"
#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "gateway/proxy_auther.h"
#include "tunnels/local_proxy.h"
#include "tunnels/local_proxy_internal.h"
#include "gateway/ntlm.h"
#include "tunnels/service_access.h"
#include "tunnels/tunnels.h"

namespace {

using namespace kesp;

// Zero means success in the functions that return these codes. coreSetIWACredentials passes
// kErrArgs and kErrNoMemory on through core_generate_error, so the numbers reach the host
// application and must stay stable.
enum {
  kErrNoMemory = 26,
  kErrArgs = 27,
  kErrNoContext = 48,
  kErrState = 49,
  kErrNoSession = 61,
  kErrNoTarget = 261,
  kErrNoUser = 262,
  kErrNoPassword = 263,
  kErrNoStore = 264,
  kErrNoEntry = 265,
};

// Overwrites the characters before clearing, because clear() only resets the length and would
// leave the secret in the buffer.
void wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
  s->clear();
}

// For heap C strings that hold secrets. The pointer ends up null, so a second call does nothing;
// text itself must not be null.
void wipe_free(char** text) {
  if (!*text) return;
  OPENSSL_cleanse(*text, std::strlen(*text));
  std::free(*text);
  *text = nullptr;
}

// Returns 0 only for a context in the primary or secondary state. The credential functions call it
// before they touch a session.
int check_context(core_ctx_t* ctx) {
  if (!ctx) return kErrNoContext;
  if (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY) return kErrState;
  return 0;
}

// The secondary session's store wins. If that session has none, the primary session's store is
// used, and the result is null when neither has one, which callers must check.
core_cred_store_t* store_of(core_ctx_t* ctx) {
  if (ctx->secondary_session && tunnels_of(ctx->secondary_session)->cred_store) return tunnels_of(ctx->secondary_session)->cred_store;
  return ctx->primary_session ? tunnels_of(ctx->primary_session)->cred_store : nullptr;
}

// Unlike store_of, this looks only at which session exists. The queue of waiting requests hangs on
// the session returned here.
core_session_t* current_session(core_ctx_t* ctx) {
  return ctx->secondary_session ? ctx->secondary_session : ctx->primary_session;
}

// Headers flagged as removed stay in the list, so they are filtered out here. The length check
// makes the match exact: 16 characters, not just a prefix.
bool is_challenge_header(const http_header_t* h) {
  static const char kName[] = "www-authenticate";
  return !(h->flags & HTTP_HEADER_REMOVED) && h->name && h->name_len == sizeof(kName) - 1 &&
         strncasecmp(h->name, kName, sizeof(kName) - 1) == 0;
}

// A header value is kept as a chain of pieces. They are joined without a separator so that a word
// split over two pieces, such as "Nego" and "tiate", can still be found.
std::string joined_value(const http_header_t* h) {
  std::string v;
  for (const http_header_value_t* p = h->values_head; p; p = p->next) v.append(p->data, static_cast<size_t>(p->len));
  return v;
}

bool contains_ci(const std::string& hay, const char* needle) {
  const size_t n = std::strlen(needle);
  if (hay.size() < n) return false;
  for (size_t i = 0; i + n <= hay.size(); ++i) {
    if (strncasecmp(hay.c_str() + i, needle, n) == 0) return true;
  }
  return false;
}

// Both Negotiate variants share one word, since the server's header looks the same for either;
// only the scheme bit tells them apart.
const char* scheme_word(int scheme) {
  switch (scheme) {
    case KESP_AUTH_NEGOTIATE_KERBEROS:
    case KESP_AUTH_NEGOTIATE_NTLM: return "negotiate";
    case KESP_AUTH_NTLM: return "ntlm";
    case KESP_AUTH_DIGEST: return "digest";
    default: return "basic";
  }
}

// The offered value carries a token behind the scheme word.
bool has_token(const std::string& value, const char* word) {
  size_t i = 0;
  while (i < value.size() && value[i] == ' ') ++i;
  i += std::strlen(word);
  while (i < value.size() && value[i] == ' ') ++i;
  // False for a bare "NTLM", where skipping the word reaches the end; true for "NTLM abc", where
  // text remains after the spaces.
  return i < value.size();
}

// Picks the first scheme in kOrder that is both offered and not yet used up, or 0 if there is
// none. With Digest and Basic offered and Digest already cleared from remaining, the result is
// Basic. The scheme constants must be separate bits for this test to work.
int choose(int32_t offered, int32_t remaining) {
  static const int kOrder[] = {KESP_AUTH_NEGOTIATE_KERBEROS, KESP_AUTH_NEGOTIATE_NTLM, KESP_AUTH_NTLM,
                               KESP_AUTH_DIGEST, KESP_AUTH_BASIC};
  for (int s : kOrder) {
    if ((offered & s) && (remaining & s)) return s;
  }
  return 0;
}

// A 401 the browser sees: the page on A, and the relay hook fails, which ends C and then A.
int auth_page(kesp_connection* conn, const char* text) {
  conn->discard_resend = true;  // the rest of the 401 stays upstream
  kesp_send_error_response(conn->a, HPE_401, text, 401, conn->dest_host.c_str(), conn->dest_port);
  return -1;
}

// Finds the local-proxy service that serves the ticket-fetcher URL.
bool find_ticket_service(kesp_connection* conn) {
  http_parsed_url_t* url = parse_url(conn->service.ticket_fetcher_url.c_str());
  if (!url) return false;
  int port = 0;
  if (url->port && *url->port) {
    port = std::atoi(url->port);
  } else if (url->scheme && std::strcmp(url->scheme, "http") == 0) {
    port = 80;
  } else if (url->scheme && std::strcmp(url->scheme, "https") == 0) {
    port = 443;
  }
  bool found = false;
  if (url->host && *url->host && port >= 1 && port <= 65535) {
    // The lock covers both the lookup and the copying of the service's fields, so the connection
    // keeps its own values and no pointer into the context's data.
    core_ctx_lock_t guard(conn->ctx);
    core_service_t* service = nullptr;
    if (core_get_service_by_target_coordinate_and_port_type(conn->ctx, url->host, port, CORE_SERVICE_LOCAL_PROXY,
                                                            &service) == 0 &&
        service) {
      conn->ticket_service.name = service->service_name ? service->service_name : "";
      conn->ticket_service.target_host = service->target_host ? service->target_host : "";
      conn->ticket_service.target_port = service->target_port;
      conn->has_ticket_service = true;
      found = true;
    }
  }
  http_parsed_url_free(url);
  return found;
}

}  // namespace

// Connections waiting for the host's credentials, queued by target in order of arrival. Keys
// compare without regard to case, in line with kesp_credential_target_matches. The map doesn't own
// the connections: it holds plain pointers, so a connection must leave its queue before it is
// destroyed.
struct multi_map_head {
  struct less {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
  };
  std::map<std::string, std::deque<kesp_connection*>, less> queues;
};

// ---- schemes -------------------------------------------------------------------------------------------

int kesp_initialize_auth_flags(http_message_t* message, int has_ticket_fetcher, int32_t* bits) {
  if (!message || !bits) return -1;
  for (const http_header_t* h = message->headers_head; h; h = h->next) {
    if (!is_challenge_header(h)) continue;
    const std::string v = joined_value(h);
    if (contains_ci(v, "basic")) {
      *bits |= KESP_AUTH_BASIC;
    } else if (contains_ci(v, "digest")) {
      *bits |= KESP_AUTH_DIGEST;
    } else if (contains_ci(v, "ntlm")) {
      *bits |= KESP_AUTH_NTLM;
    } else if (contains_ci(v, "negotiate")) {
      *bits |= KESP_AUTH_NEGOTIATE_NTLM;
      // One Negotiate header can stand for two schemes, but Kerberos counts as offered only when
      // there is somewhere to get tickets from.
      if (has_ticket_fetcher) *bits |= KESP_AUTH_NEGOTIATE_KERBEROS;
    }
  }
  return 0;
}

// Copies the whole value of the first challenge that contains name, scheme word included. On -1
// *out is left as it was.
int kesp_get_authorization_header_value(http_message_t* message, const char* name, std::string* out) {
  if (!message || !name || !out) return -1;
  for (const http_header_t* h = message->headers_head; h; h = h->next) {
    if (!is_challenge_header(h)) continue;
    const std::string v = joined_value(h);
    if (contains_ci(v, name)) {
      *out = v;
      return 0;
    }
  }
  return -1;
}

// Decides how to answer the 401 held in conn->response. It returns -1 after an error page has gone
// to the browser; otherwise the result is that of the resend or of the drain. State that must
// survive from one 401 to the next lives in conn: remaining_schemes, ntlm_negotiate_sent, reprompt
// and reprompt_used.
int kesp_handle_unauthorized(kesp_connection* conn) {
  http_message_t* response = conn->response;
  conn->awaiting_head = false;
  int32_t offered = 0;
  kesp_initialize_auth_flags(response, conn->service.ticket_fetcher_url.empty() ? 0 : 1, &offered);
  if (offered == 0) return auth_page(conn, kKespTextNoAuthProtocol);
  if ((offered & KESP_AUTH_NEGOTIATE_KERBEROS) && conn->has_service && !conn->has_ticket_service &&
      !find_ticket_service(conn)) {
    return auth_page(conn, kKespTextTgtMisconfigured);
  }
  // A 401 that answers our NTLM negotiate message without a challenge: that scheme failed.
  for (int s : {KESP_AUTH_NEGOTIATE_NTLM, KESP_AUTH_NTLM}) {
    // The bit is set only if our last message was an NTLM negotiate. "NTLM TlRM..." in reply keeps
    // the scheme available for the second step, while a bare "NTLM" removes it so the loop below
    // moves on.
    if (!(conn->ntlm_negotiate_sent & s)) continue;
    std::string v;
    if (kesp_get_authorization_header_value(response, scheme_word(s), &v) != 0 || !has_token(v, scheme_word(s))) {
      conn->remaining_schemes &= ~s;
    }
    // Cleared either way, because the check applies only to the 401 that directly answers the
    // negotiate message.
    conn->ntlm_negotiate_sent &= ~s;
  }
  // Each turn either settles on a scheme, ends with a page or uses up Kerberos. With a ticket
  // fetcher, all schemes remaining and Negotiate plus Basic offered, the first turn consumes
  // Kerberos and the second picks Negotiate with NTLM.
  for (;;) {
    int scheme = choose(offered, conn->remaining_schemes);
    if (scheme == 0) {
      // Every offered scheme was tried: once more with credentials from the host; after that the
      // server keeps refusing what the user gave, and the browser is told so.
      if (conn->reprompt_used) return auth_page(conn, kKespTextInvalidCredentials);
      conn->remaining_schemes = KESP_AUTH_ALL;
      // Makes create_authorization_creds skip the stored credentials, which the server has just
      // refused with every scheme. reprompt_used limits this to one extra round, so the loop of
      // 401s must end.
      conn->reprompt = true;
      conn->reprompt_used = true;
      scheme = choose(offered, conn->remaining_schemes);
    }
    if (scheme == KESP_AUTH_NEGOTIATE_KERBEROS) {
      // The Kerberos path yields no token in this client: it uses up its scheme, and the same 401
      // is answered with the next offered one.
      kesp_try_kerberos(conn);
      conn->remaining_schemes &= ~KESP_AUTH_NEGOTIATE_KERBEROS;
      if (choose(offered, conn->remaining_schemes) == 0) return auth_page(conn, kKespTextNoAuthRequest);
      continue;
    }
    conn->chosen_scheme = scheme;
    // The challenge is copied into the connection now, because the response is freed below and the
    // Digest and NTLM code needs it when building the value.
    if (kesp_get_authorization_header_value(response, scheme_word(scheme), &conn->offered_challenge) != 0) {
      return auth_page(conn, kKespTextNoAuthProtocol);
    }
    break;
  }
  // Without a body nothing of the 401 is left to read, so the request can go out again at once.
  if (conn->resp_encoding == KESP_BODY_NONE) {
    free_http_message(&conn->response);
    return kesp_update_and_resend_http_request(conn);
  }
  // The body of the 401 precedes the next response on this channel and has to be consumed first.
  // Until then it must not reach the browser, hence the flag.
  conn->discard_resend = true;
  free_http_message(&conn->response);
  vunt_channel_set_activity_handler(conn->c, kesp_drain_response_buffer, conn);
  // Called directly as well as installed as the handler, to deal with whatever part of the body
  // has already arrived.
  return kesp_drain_response_buffer(conn->c, conn);
}

// ---- the value ----------------------------------------------------------------------------------------------

namespace {

// Splits a Digest challenge into its parameters.
void digest_fields(const std::string& challenge, std::string* algorithm, std::string* realm, std::string* nonce,
                   std::string* qop, std::string* opaque) {
  // Works on a copy without the scheme word; otherwise the first parameter's name would begin with
  // "Digest". Parameters the server leaves out keep the caller's value, here an empty string.
  std::string rest = challenge;
  // The scheme word goes first.
  size_t start = rest.find_first_not_of(' ');
  if (start != std::string::npos && strncasecmp(rest.c_str() + start, "digest", 6) == 0) rest = rest.substr(start + 6);
  size_t pos = 0;
  // The last item ends at rest.size(), which sets pos one past it and stops the loop.
  while (pos <= rest.size()) {
    size_t comma = rest.find(',', pos);
    if (comma == std::string::npos) comma = rest.size();
    std::string item = rest.substr(pos, comma - pos);
    pos = comma + 1;
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string name = item.substr(0, eq);
    std::string value = item.substr(eq + 1);
    name.erase(0, name.find_first_not_of(' '));
    const size_t first_quote = value.find('"');
    // The split at commas also cuts inside quotes. For qop="auth,auth-int" the first item holds
    // only an opening quote, so the value becomes auth; the second item, auth-int", has no equals
    // sign and is skipped above.
    if (first_quote != std::string::npos) {
      const size_t last_quote = value.rfind('"');
      value = last_quote > first_quote ? value.substr(first_quote + 1, last_quote - first_quote - 1)
                                       : value.substr(first_quote + 1);
    }
    if (contains_ci(name, "algorithm")) *algorithm = value;
    else if (contains_ci(name, "realm")) *realm = value;
    else if (contains_ci(name, "nonce")) *nonce = value;
    else if (contains_ci(name, "qop")) *qop = value;
    else if (contains_ci(name, "opaque")) *opaque = value;
  }
}

// Turns an absent parameter into null. The pointer refers to the string's own buffer, so the
// string must outlive the digest_params_t built from it and must not change meanwhile.
char* opt(std::string& s) { return s.empty() ? nullptr : &s[0]; }

// 0 with the value, 204 parked, -1 failure (a page went to A when the browser should know).
int create_authorization_creds(kesp_connection* conn, std::string* value) {
  http_message_t* request = request_of(conn);
  core_ctx_t* ctx = conn->ctx;
  if (!request || !ctx) return -1;
  const char* target = conn->pool_key;
  char* user = nullptr;
  char* password = nullptr;
  // The return code isn't needed: on failure at least one pointer stays null, and the test below
  // then turns to the host.
  if (!conn->reprompt) getCredential(ctx, target, &user, &password);
  if (!user || !password || !*user || !*password) {
    wipe_free(&user);
    wipe_free(&password);
    // Reset before asking, so that a later step, such as the second NTLM message, reads the new
    // credentials from the store and doesn't ask again.
    conn->reprompt = false;
    pfnGetCredentials_t ask = nullptr;
    void* host = nullptr;
    {
      // Only the callback and its argument are read under the lock. The call itself comes after
      // release, since the host may call coreSetIWACredentials from it, which takes the same lock.
      core_ctx_lock_t guard(ctx);
      ask = ctx->callbacks.pfnGetCredentials;
      host = ctx->app_context;
    }
    // Starts as refused, so a missing callback or one that never sets the status leads to the
    // error page.
    e_core_iwa_auth_status status = CORE_IWA_CREDS_REFUSED;
    if (ask) ask(host, target, &user, &password, &status);
    if (status == CORE_IWA_CREDS_PENDING) {
      wipe_free(&user);
      wipe_free(&password);
      if (insert_iwa_request(ctx, target, conn->a, conn) != 0) return -1;
      vunt_channel_t* c = conn->c;
      // The upstream channel is detached from this connection before it goes to the pool.
      // Otherwise its later activity or closing would still call back with a connection that no
      // longer uses it. A channel the pool won't take is shut down.
      vunt_channel_set_activity_handler(c, nullptr, nullptr);
      vunt_channel_set_cleanerup(c, nullptr, nullptr);
      conn->c = nullptr;
      if (return_channel_to_free_pool(ctx, conn->pool_key, c) != 0) vunt_channel_shutdown(c, 1);
      return KESP_ERR_IWA_PENDING;
    }
    if (status != CORE_IWA_CREDS_GIVEN || !user || !password || !*user || !*password) {
      wipe_free(&user);
      wipe_free(&password);
      auth_page(conn, kKespTextInvalidCredentials);
      return -1;
    }
    // Stored now because later requests to this target, and the next leg of an NTLM exchange, look
    // here first.
    setCredential(ctx, target, user, password);
  }
  int rc = 0;
  switch (conn->chosen_scheme) {
    case KESP_AUTH_BASIC: {
      const std::string pair = std::string(user) + ":" + password;
      size_t len = 0;
      char* b64 = base64_encode(&len, reinterpret_cast<const unsigned char*>(pair.data()), pair.size());
      std::string tmp = pair;
      wipe(&tmp);
      if (!b64) {
        rc = -1;
        break;
      }
      *value = std::string("Basic ") + b64;
      OPENSSL_cleanse(b64, len);
      std::free(b64);
      // Basic has a single step, so sending it once uses up the scheme; another 401 moves on to
      // something else.
      conn->remaining_schemes &= ~KESP_AUTH_BASIC;
      break;
    }
    case KESP_AUTH_DIGEST: {
      std::string algorithm, realm, nonce, qop, opaque;
      digest_fields(conn->offered_challenge, &algorithm, &realm, &nonce, &qop, &opaque);
      std::string method = http_method_str(static_cast<http_method>(request->method));
      std::string uri = request->parsed_url && request->parsed_url->path && *request->parsed_url->path
                            ? request->parsed_url->path
                            : "/";
      digest_params_t params{opt(algorithm), opt(realm), opt(nonce), opt(qop), opt(opaque), opt(method), opt(uri)};
      char* out = nullptr;
      // The params point into the local strings above, which stay alive until the end of this
      // case.
      if (build_digest_autorization_headers(&out, user, password, &params) != 0 || !out) {
        std::free(out);
        rc = -1;
        break;
      }
      *value = out;
      std::free(out);
      conn->remaining_schemes &= ~KESP_AUTH_DIGEST;
      break;
    }
    // NTLM takes two rounds. The first yields a negotiate message and keeps the scheme available,
    // so the server's challenge brings us back here; the second yields the authenticate message
    // and uses the scheme up.
    case KESP_AUTH_NTLM:
    case KESP_AUTH_NEGOTIATE_NTLM: {
      const bool ntlm = conn->chosen_scheme == KESP_AUTH_NTLM;
      const char* word = ntlm ? "ntlm" : "negotiate";
      int kind = 0;
      char* token = nullptr;
      size_t token_len = 0;
      const int hs = perform_ntlm_handshake(word, std::strlen(word), conn->offered_challenge.c_str(),
                                            conn->offered_challenge.size(), user, password, &kind, &token, &token_len);
      // Done before the error check, so a failed attempt at the final message also counts as a try
      // of this scheme.
      if (kind == NTLM_KIND_AUTHENTICATE) conn->remaining_schemes &= ~conn->chosen_scheme;
      if (hs != 0 || !token) {
        std::free(token);
        rc = -1;
        break;
      }
      // Tells the next kesp_handle_unauthorized that a challenge token is due. It is set only once
      // there is a token to send.
      if (kind == NTLM_KIND_NEGOTIATE) conn->ntlm_negotiate_sent |= conn->chosen_scheme;
      *value = std::string(ntlm ? "NTLM " : "Negotiate ") + std::string(token, token_len);
      std::free(token);
      break;
    }
    default:
      rc = -1;
  }
  // Cases leave the switch with break and not return, so that both secrets are wiped on success
  // and failure alike.
  wipe_free(&user);
  wipe_free(&password);
  return rc;
}

}  // namespace

// Serialises the whole kept request and writes it to the upstream channel. It returns -1 without
// an upstream channel, as for a parked connection.
int kesp_flush_request_upstream(kesp_connection* conn) {
  http_message_t* request = request_of(conn);
  if (!request || !conn->c) return -1;
  char* bytes = nullptr;
  long len = 0;
  if (create_canonicalized_http_stream_from_message(request, &bytes, &len) != 0 || !bytes || len <= 0) {
    std::free(bytes);
    return -1;
  }
  const int written = vunt_channel_write_into_buffer(conn->c, bytes, static_cast<size_t>(len));
  // The serialised bytes can include the Authorization header, so they are overwritten before
  // being freed. The length was checked to be positive above.
  OPENSSL_cleanse(bytes, static_cast<size_t>(len));
  std::free(bytes);
  if (written < 0) return -1;
  flush(conn->c);
  return 0;
}

namespace {

int send_with_value(kesp_connection* conn, std::string* value) {
  http_message_t* request = request_of(conn);
  const int rc = add_header_message(request, "Authorization", 13, value->c_str(), static_cast<int>(value->size()));
  // Wiped before the result is examined, so the failure path doesn't leave the credentials in the
  // caller's string.
  wipe(value);
  if (rc != 0 || kesp_flush_request_upstream(conn) != 0) return -1;
  // From here on the channel carries a fresh response: its data may pass to the browser again, its
  // head is parsed first, and the normal transfer handler replaces the draining one.
  conn->discard_resend = false;
  conn->awaiting_head = true;
  vunt_channel_set_activity_handler(conn->c, kesp_tunnel_transfer_cb, conn);
  return 0;
}

}  // namespace

int kesp_update_and_resend_http_request(kesp_connection* conn) {
  std::string value;
  const int rc = create_authorization_creds(conn, &value);
  // A parked request isn't a failure. Returning 0 keeps the browser's channel open until
  // kesp_handle_iwa_request picks the connection up.
  if (rc == KESP_ERR_IWA_PENDING) return 0;
  if (rc != 0) return -1;
  return send_with_value(conn, &value);
}

// ---- the credential store -----------------------------------------------------------------------------------

bool kesp_credential_target_matches(const char* stored, const char* target) {
  if (!stored || !target) return false;
  // "host:port": the host ignoring case, the port exactly.
  return strcasecmp(stored, target) == 0;
}

// Replaces the entry for target or appends one. The password is encrypted before the store is
// searched, so a failure there changes nothing.
int setCredential(core_ctx_t* ctx, const char* target, const char* user_name, const char* password) {
  int rc = check_context(ctx);
  if (rc != 0) return rc;
  if (!target || !*target) return kErrNoTarget;
  if (!user_name || !*user_name) return kErrNoUser;
  if (!password || !*password) return kErrNoPassword;
  core_cred_store_t* store = store_of(ctx);
  if (!store) return kErrNoStore;
  char* protected_password = nullptr;
  rc = encrypt_data(ctx, password, &protected_password);
  if (rc != 0) return rc;
  for (core_cred_entry_t* e = store->head; e; e = e->next) {
    if (!kesp_credential_target_matches(e->hnip, target)) continue;
    // The copy is made before the old fields are wiped; if memory runs out, the entry keeps its
    // previous user and password as a pair.
    char* user_copy = core_strdup(user_name);
    if (!user_copy) {
      std::free(protected_password);
      return kErrNoMemory;
    }
    wipe_free(&e->user_name);
    wipe_free(&e->password);
    e->user_name = user_copy;
    // Ownership of the encrypted text passes to the entry, so it isn't freed on this path.
    e->password = protected_password;
    return 0;
  }
  rc = core_cred_store_append(store, target, user_name, protected_password);
  wipe_free(&protected_password);
  return rc;
}

// On success the caller owns both strings, and the password is in plain text, so both should be
// released with wipe_free. An entry lacking either part is reported as an error and not returned
// half filled.
int getCredential(core_ctx_t* ctx, const char* target, char** out_user, char** out_password) {
  int rc = check_context(ctx);
  if (rc != 0) return rc;
  if (!target || !*target) return kErrNoTarget;
  if (!out_user || !out_password) return kErrArgs;
  core_cred_store_t* store = store_of(ctx);
  if (!store) return kErrNoStore;
  for (core_cred_entry_t* e = store->head; e; e = e->next) {
    if (!kesp_credential_target_matches(e->hnip, target)) continue;
    if (!e->password || !*e->password) return kErrNoPassword;
    if (!e->user_name || !*e->user_name) return kErrNoUser;
    char* plain = nullptr;
    rc = decrypt_data(ctx, e->password, &plain);
    if (rc != 0) return rc;
    *out_user = core_strdup(e->user_name);
    if (!*out_user) {
      wipe_free(&plain);
      return kErrNoMemory;
    }
    *out_password = plain;
    return 0;
  }
  return kErrNoEntry;
}

// ---- requests waiting for the host's credentials ----------------------------------------------------------------

int insert_iwa_request(core_ctx_t* ctx, const char* target, vunt_channel_t* a, kesp_connection* conn) {
  int rc = check_context(ctx);
  if (rc != 0) return rc;
  if (!target || !conn) return kErrArgs;
  core_session_t* session = current_session(ctx);
  if (!session) return kErrNoSession;
  if (!tunnels_of(session)->iwa_requests) {
    tunnels_of(session)->iwa_requests = new (std::nothrow) multi_map_head();
    if (!tunnels_of(session)->iwa_requests) return kErrNoMemory;
  }
  tunnels_of(session)->iwa_requests->queues[target].push_back(conn);
  vunt_channel_set_activity_handler(a, kesp_channel_not_paired, conn);
  // If the browser closes while waiting, this cleaner removes conn from the queue first; without
  // it the queue would keep a dangling pointer.
  vunt_channel_set_cleanerup(a, kesp_iwa_request_cleaner, conn);
  return 0;
}

int kesp_iwa_request_cleaner(vunt_channel_t* channel, void* arg, int reason) {
  auto* conn = static_cast<kesp_connection*>(arg);
  if (!conn || !conn->ctx) return -1;
  core_session_t* session = current_session(conn->ctx);
  if (!session) return -1;
  if (tunnels_of(session)->iwa_requests) {
    auto& queues = tunnels_of(session)->iwa_requests->queues;
    auto node = queues.find(conn->pool_key);
    if (node != queues.end()) {
      for (auto it = node->second.begin(); it != node->second.end(); ++it) {
        if (*it == conn) {
          node->second.erase(it);
          break;
        }
      }
      // Empty queues are dropped, so a target has a node only while some connection waits for it.
      if (node->second.empty()) queues.erase(node);
    }
  }
  // The normal cleanup runs last, because the search above still needs the connection's key and
  // address.
  return kesp_tunnel_cleanup_cb(channel, conn, reason);
}

int clear_iwa_request_map(core_session_t* session) {
  if (!session || !tunnels_of(session)->iwa_requests) return 0;
  multi_map_head* map = tunnels_of(session)->iwa_requests;
  // The map is unhooked from the session before any channel is shut down, so cleanup triggered by
  // a shutdown can't modify the queues being walked here.
  tunnels_of(session)->iwa_requests = nullptr;
  for (auto& node : map->queues) {
    for (kesp_connection* conn : node.second) {
      vunt_channel_t* a = conn->a;
      if (!a) continue;
      // The plain cleanup replaces the queue-aware one, since the entry goes away with the whole
      // map.
      vunt_channel_set_cleanerup(a, kesp_tunnel_cleanup_cb, conn);
      vunt_channel_shutdown(a, 1);
    }
  }
  delete map;
  return 0;
}

namespace {

struct iwa_answer_t {
  std::string target;
  std::string user_name;
  std::string password;
  // Any nonzero status is treated as a refusal, so an answer nobody filled in counts as one.
  int status = 1;
  ~iwa_answer_t() {
    wipe(&user_name);
    wipe(&password);
  }
};

void iwa_dropped(void* /*ctx*/, void* answer) { delete static_cast<iwa_answer_t*>(answer); }

// Applies the host's answer to every connection waiting for its target. It owns the answer and
// deletes it on each path; iwa_dropped does so if the request is discarded without running.
int kesp_handle_iwa_request(void* ctx_arg, void* answer_arg) {
  auto* ctx = static_cast<core_ctx_t*>(ctx_arg);
  auto* answer = static_cast<iwa_answer_t*>(answer_arg);
  if (!ctx || !answer) {
    delete answer;
    return kErrArgs;
  }
  std::deque<kesp_connection*> waiting;
  {
    core_session_t* session = check_context(ctx) == 0 ? current_session(ctx) : nullptr;
    if (session && tunnels_of(session)->iwa_requests) {
      auto& queues = tunnels_of(session)->iwa_requests->queues;
      auto node = queues.find(answer->target);
      if (node != queues.end()) {
        // The queue is moved out and its node erased before any connection is handled, so
        // callbacks and new waiting requests for the same target can't disturb the loop.
        waiting.swap(node->second);
        queues.erase(node);
      }
    }
  }
  int result = 0;
  for (kesp_connection* conn : waiting) {
    vunt_channel_t* a = conn->a;
    if (!a) continue;
    // conn is no longer queued, so its browser channel goes back to the ordinary cleanup.
    vunt_channel_set_cleanerup(a, kesp_tunnel_cleanup_cb, conn);
    if (answer->status != 0) {
      kesp_send_error_response(a, HPE_401, kKespTextInvalidCredentials, 401, conn->dest_host.c_str(), conn->dest_port);
      vunt_channel_shutdown(a, VUNT_SHUTDOWN_HALF_CLOSE);
      continue;
    }
    setCredential(ctx, conn->pool_key, answer->user_name.c_str(), answer->password.c_str());
    vunt_channel_t* pooled = nullptr;
    get_channel_from_free_pool(ctx, conn->pool_key, &pooled);
    core_log(CORE_LOG_NETWORK, "%s::IWA Request rcvd for %s whose target is %s:%d", desc_of(a), answer->target.c_str(),
             conn->dest_host.c_str(), conn->dest_port);
    if (pooled) {
      conn->c = pooled;
      vunt_channel_set_cleanerup(pooled, kesp_tunnel_cleanup_cb, conn);
      std::string value;
      // The credentials were stored just above; a reprompt flag left set would bypass them and ask
      // the host again.
      conn->reprompt = false;
      if (create_authorization_creds(conn, &value) != 0 || send_with_value(conn, &value) != 0) {
        vunt_channel_shutdown(pooled, 1);
      }
      continue;
    }
    core_log(CORE_LOG_NETWORK, "Channel Not Found, Establishing new connection");
    // A new upstream channel sends the request without credentials; the server's next 401 finds
    // the stored ones.
    if (kesp_open_upstream(conn) != 0) {
      // A failure closes this browser channel only. The loop goes on to the other connections, and
      // the result reports that at least one failed.
      result = -1;
      vunt_channel_shutdown(a, 1);
    }
  }
  delete answer;
  return result;
}

}  // namespace

// Can be called by the host at any time after it answered "pending". It only packs the answer and
// hands it to the runtime, so 0 means queued, not that a request was sent. user_name and password
// must be non-null even for a refusal.
int coreSetIWACredentials(core_ctx_t* ctx, const char* target, const char* user_name, const char* password,
                          int status) {
  core_log(CORE_LOG_REQRESP,
           "coreSetIWACredentials api(%d) invoked with following parameters - core context - %p, user ID - %s, url - "
           "%s, iwa_status - %d",
           CORE_API_SET_IWA_CREDENTIALS, static_cast<void*>(ctx), user_name ? user_name : "", target ? target : "",
           status);
  if (!ctx || !target || !user_name || !password) {
    return core_generate_error(1, CORE_API_SET_IWA_CREDENTIALS, 0, kErrArgs);
  }
  auto* answer = new (std::nothrow) iwa_answer_t();
  auto* request = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
  if (!answer || !request) {
    delete answer;
    std::free(request);
    return core_generate_error(1, CORE_API_SET_IWA_CREDENTIALS, 0, kErrNoMemory);
  }
  // The strings are copied, so the host may release its own as soon as this call returns.
  answer->target = target;
  answer->user_name = user_name;
  answer->password = password;
  answer->status = status;
  request->function = kesp_handle_iwa_request;
  request->arg1 = ctx;
  request->arg2 = answer;
  request->dropped = iwa_dropped;
  vunt_runtime_t* runtime = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    runtime = ctx->runtime;
  }
  const int rc = vunt_queue_core_request(runtime, request);
  // When queuing fails, both objects still belong to this function; after success they must not be
  // touched here again.
  if (rc != 0) {
    delete answer;
    std::free(request);
    return core_generate_error(1, CORE_API_SET_IWA_CREDENTIALS, 0, rc);
  }
  return 0;
}

// Whole HTTP requests and responses carried encrypted inside other HTTP messages.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "base/pellar/pellar.h"
#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/privacy_internal.h"
#include "core/context/privacy_scope.h"
#include "core/context/session_records.h"

namespace {

// Folds the api and the failed step into the error number. Zero passes through unchanged, so
// success never turns into a packed error.
int pack(int api, int operation, int error) {
  return error == 0 ? 0 : core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

// Frees the parser on every return path. The message is borrowed from the parser's data pointer,
// so it must not be used once the holder is gone.
struct parser_holder_t {
  http_parser* parser = nullptr;
  ~parser_holder_t() { free_http_parser(&parser); }
  http_message_t* message() const { return parser ? static_cast<http_message_t*>(parser->data) : nullptr; }
};

// Owns the outgoing message, so the error returns in the encrypt functions have only the sealed
// bytes to free by hand.
struct message_holder_t {
  http_message_t* message = nullptr;
  ~message_holder_t() { free_http_message(&message); }
};

// The session token of the gateway the context last heard from: the current session's ticket
// entry whose gateway name is the "auth-server-name"; empty when there is none.
std::string current_session_token(core_ctx_t* ctx) {
  // The lock covers the lookup and the copy into the returned string. The token pointer belongs to
  // the session's ticket, so it must not be kept after the guard releases.
  core_ctx_lock_t guard(ctx);
  const core_session_t* session = core_ctx_current_session(ctx);
  const char* token =
      session && ctx->auth_server_name ? core_session_ticket_token_for(&session->ticket, ctx->auth_server_name) : nullptr;
  return token ? token : "";
}

// Base64 of the sealed bytes into the message body, then the serialised message into *out.
int finish_carrier(http_message_t* message, unsigned char* sealed, int32_t sealed_len, char** out, int32_t* out_len,
                   int api) {
  // The sealed bytes are binary, and Base64 lets them travel as a text body. The sealed buffer
  // stays the caller's to free, and out and out_len are written only when every step has
  // succeeded.
  size_t b64_len = 0;
  char* b64 = base64_encode(&b64_len, sealed, static_cast<size_t>(sealed_len));
  if (!b64) return pack(api, CORE_PRIVACY_OP_BASE64_ENCODE, CTX_ERR_BASE64);
  const int body_rc = add_body(message, b64, b64_len);
  std::free(b64);
  if (body_rc != 0) return pack(api, CORE_PRIVACY_OP_BODY, CTX_ERR_HTTP_BODY);
  char* stream = nullptr;
  long stream_len = 0;
  const int rc = create_http_stream_from_message(message, &stream, &stream_len);
  if (rc != 0) {
    std::free(stream);
    return pack(api, CORE_PRIVACY_OP_SERIALISE, rc);
  }
  // A serialiser that reports success but gives no bytes counts as a failure, so a caller that
  // gets 0 can rely on a non-empty stream.
  if (!stream || stream_len <= 0) {
    std::free(stream);
    return pack(api, CORE_PRIVACY_OP_SERIALISE, CTX_ERR_HTTP_EMPTY_STREAM);
  }
  *out = stream;
  *out_len = static_cast<int32_t>(stream_len);
  return 0;
}

// The scope's values must be there before anything is carried; they are not used here.
int check_scope(core_ctx_t* ctx, int scope, const char* salt, const char* spec) {
  unsigned char* key = nullptr;
  int32_t key_len = 0;
  char *salt_used = nullptr, *spec_used = nullptr;
  int32_t salt_len = 0;
  // Run purely as a test: a scope whose key, salt or specification can't be had is reported under
  // CORE_PRIVACY_OP_SCOPE, before any parsing or decoding error can hide it.
  const int rc = get_core_scope_values(ctx, scope, &key, &key_len, salt, &salt_used, &salt_len, spec, &spec_used);
  if (rc != 0) return rc;
  // The key is overwritten before it is freed, so that it doesn't linger in released heap memory.
  // The order matters, since the buffer can't be touched after the free.
  m_memset(key, 0, static_cast<size_t>(key_len));
  std::free(key);
  core_free_secret(&salt_used);
  std::free(spec_used);
  return 0;
}

// A carried body: Base64 of the sealed bytes, opened with the scope into a NUL-terminated text.
int open_carried_body(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const char* body, long body_len,
                      char** out, int32_t* out_len, int api) {
  size_t raw_len = 0;
  unsigned char* raw = base64_decode(&raw_len, body, body_len);
  // Text that decodes to nothing is refused as well, so the decryption never gets an empty input.
  // Freeing a null raw is harmless.
  if (!raw || raw_len == 0) {
    std::free(raw);
    return pack(api, CORE_PRIVACY_OP_BASE64_DECODE, CTX_ERR_BASE64_DECODE);
  }
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  int operation = 0;
  // The decryption writes the step that failed into operation, and the packed error then names
  // that step instead of a general one.
  int rc = core_scope_decrypt(ctx, scope, spec, salt, raw, static_cast<int32_t>(raw_len), &plain, &plain_len,
                              &operation, CORE_PRIVACY_OP_CRYPT);
  std::free(raw);
  if (rc != 0) return pack(api, operation, rc);
  // The length handed out is the decrypted byte count and leaves out the closing NUL. Content with
  // zero bytes inside must be read by that length, not with strlen.
  char* text = take_plain_text(plain, static_cast<size_t>(plain_len));
  if (!text) return pack(api, 0, CTX_ERR_NO_MEMORY);
  *out = text;
  *out_len = plain_len;
  return 0;
}

}  // namespace

// Parses the request only to learn its URL and Host, then seals the original bytes whole and sends
// them as the Base64 body of a new POST. On success the caller owns the stream in out.
int coreEncryptHttpRequest(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const char* request,
                           int32_t len, char** out, int32_t* out_len) {
  const int api = CORE_API_ENCRYPT_HTTP;
  core_log(CORE_LOG_REQRESP,
           "coreEncryptHttpRequest api(%d) invoked with following parameters - core context - %p, privacy scope - %d, "
           "cipher spec - %s, cipher salt - %s, http req to encrypt - %s, http req to encrypt size - %d, [out] "
           "encrypted http req buffer pointer - %p, [out] encrypted http req buffer size pointer - %p",
           api, static_cast<void*>(ctx), scope, spec ? spec : "NULL", CORE_LOG_MASK, CORE_LOG_MASK, len,
           static_cast<void*>(out), static_cast<void*>(out_len));
  core_log(CORE_LOG_DEBUG, "Request received for %d", api);
  if (!request || len <= 0 || !out || !out_len) return pack(api, 0, CTX_ERR_INVALID_ARGUMENTS);
  if (const int rc = check_scope(ctx, scope, salt, spec)) return pack(api, CORE_PRIVACY_OP_SCOPE, rc);

  // The parser's pieces point into the text, which must outlive the message.
  const std::vector<char> text(request, request + len);
  // Declared after text and therefore destroyed before it, which keeps the pieces the message
  // points at valid for the parser's whole life.
  parser_holder_t parser;
  if (init_http_parser(&parser.parser, HTTP_KIND_REQUEST) != 0 || !parser.message()) {
    return pack(api, CORE_PRIVACY_OP_PARSER, CTX_ERR_HTTP_REQUEST_MESSAGE);
  }
  const size_t consumed = parse_http_req_resp(parser.parser, text.data(), text.size());
  http_message_t* plain = parser.message();
  // The parser must take the text to its last byte. If it stops at 100 of 120 bytes, the request
  // is refused rather than sealed with an unparsed tail.
  if (consumed != text.size() || !plain->url || plain->url_len <= 0) {
    return pack(api, CORE_PRIVACY_OP_PARSE, CTX_ERR_HTTP_REQUEST_PARSE);
  }

  unsigned char* sealed = nullptr;
  int32_t sealed_len = 0;
  int operation = 0;
  // Seals the caller's bytes, not the parsed message, so the method, headers and body come back
  // exactly as given. From here to the end each return has to free sealed.
  int rc = core_scope_encrypt(ctx, scope, spec, salt, reinterpret_cast<const unsigned char*>(request), len, &sealed,
                              &sealed_len, &operation);
  if (rc != 0) return pack(api, operation, rc);

  message_holder_t carrier;
  if (init_http_message(&carrier.message, HTTP_KIND_REQUEST) != 0 || !carrier.message) {
    std::free(sealed);
    return pack(api, CORE_PRIVACY_OP_MESSAGE, CTX_ERR_HTTP_CARRIER_MESSAGE);
  }
  // The carrier is a POST even when the inner request is a GET, because it needs a body. The inner
  // method is found again only after decryption. The URL is repeated so that the carrier goes to
  // the same target.
  if (add_request_url(carrier.message, HTTP_POST, plain->url, plain->url_len) != 0) {
    std::free(sealed);
    return pack(api, CORE_PRIVACY_OP_REQUEST_LINE, CTX_ERR_NO_MEMORY);
  }
  char* host = nullptr;
  int host_len = 0;
  // A request without a Host header is no error: rc is still 0 from the encryption, so the carrier
  // just goes without HOST.
  if (get_header_value(plain, "host", &host, &host_len) == 0 && host && host_len > 0) {
    rc = add_header_message(carrier.message, "HOST", 4, host, host_len);
  }
  std::free(host);
  const std::string token = current_session_token(ctx);
  // Skipped if adding HOST failed, so the one check below covers both headers. Without a session
  // the token is empty, and SSN-TOKEN is still added with an empty value.
  if (rc == 0) {
    rc = add_header_message(carrier.message, "SSN-TOKEN", 9, token.c_str(), static_cast<int>(token.size()));
  }
  if (rc != 0) {
    std::free(sealed);
    return pack(api, CORE_PRIVACY_OP_HEADER, CTX_ERR_NO_MEMORY);
  }
  rc = finish_carrier(carrier.message, sealed, sealed_len, out, out_len, api);
  std::free(sealed);
  return rc;
}

// Takes the carrier's body alone, already separated from its HTTP message, so nothing is parsed
// here. The response counterpart below expects the whole message.
int coreDecryptHttpRequest(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const char* body,
                           int32_t len, char** out, int32_t* out_len) {
  const int api = CORE_API_DECRYPT_HTTP;
  core_log(CORE_LOG_REQRESP,
           "coreDecryptHttpRequest api(%d) invoked with following parameters - core context - %p, privacy scope - %d, "
           "cipher spec - %s, cipher salt - %s, encrypted http req to encrypt - %s, encrypted http req to encrypt "
           "size - %d, [out] decrypted http req buffer pointer - %p, [out] decrypted http req buffer size pointer - %p",
           api, static_cast<void*>(ctx), scope, spec ? spec : "NULL", CORE_LOG_MASK, body ? body : "NULL", len,
           static_cast<void*>(out), static_cast<void*>(out_len));
  // A length of 0 gets past this check, unlike in the other three functions, and is left to
  // open_carried_body, which refuses an empty decode.
  if (!body || len < 0 || !out || !out_len) return pack(api, 0, CTX_ERR_INVALID_ARGUMENTS);
  // The scope comes before the body's decoding.
  if (const int rc = check_scope(ctx, scope, salt, spec)) return pack(api, CORE_PRIVACY_OP_SCOPE, rc);
  return open_carried_body(ctx, scope, spec, salt, body, len, out, out_len, api);
}

// Seals the response as opaque bytes without parsing it, so text that isn't HTTP is not noticed
// here. There is no separate scope check either: a bad scope surfaces from core_scope_encrypt
// under the step it reports.
int coreEncryptHttpResponse(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const char* response,
                            int32_t len, char** out, int32_t* out_len) {
  const int api = CORE_API_ENCRYPT_HTTP;
  core_log(CORE_LOG_REQRESP,
           "coreEncryptHttpResponse api(%d) invoked with following parameters - core context - %p, privacy scope - "
           "%d, cipher spec - %s, cipher salt - %s, http resp to encrypt - %s, http resp to encrypt size - %d",
           api, static_cast<void*>(ctx), scope, spec ? spec : "NULL", CORE_LOG_MASK, CORE_LOG_MASK, len);
  if (!response || len <= 0 || !out || !out_len) return pack(api, 0, CTX_ERR_INVALID_ARGUMENTS);
  unsigned char* sealed = nullptr;
  int32_t sealed_len = 0;
  int operation = 0;
  int rc = core_scope_encrypt(ctx, scope, spec, salt, reinterpret_cast<const unsigned char*>(response), len, &sealed,
                              &sealed_len, &operation);
  if (rc != 0) return pack(api, operation, rc);
  message_holder_t carrier;
  rc = init_http_message(&carrier.message, HTTP_KIND_RESPONSE);
  if (rc != 0 || !carrier.message) {
    std::free(sealed);
    return pack(api, CORE_PRIVACY_OP_MESSAGE, rc != 0 ? rc : CTX_ERR_HTTP_CARRIER_MESSAGE);
  }
  // The carrier says 200 whatever the inner status is. A sealed 404 looks like a success from
  // outside and shows its real status only after decryption.
  if (add_response_status(carrier.message, 0, HPE_200) != 0) {
    std::free(sealed);
    return pack(api, 0, CTX_ERR_HTTP_STATUS_LINE);
  }
  rc = finish_carrier(carrier.message, sealed, sealed_len, out, out_len, api);
  std::free(sealed);
  return rc;
}

// Parses the carrier, takes out its body and opens that with the scope. The result is the complete
// inner response with its own status line and headers; those of the carrier are dropped.
int coreDecryptHttpResponse(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const char* response,
                            int32_t len, char** out, int32_t* out_len) {
  const int api = CORE_API_DECRYPT_HTTP;
  core_log(CORE_LOG_REQRESP,
           "coreDecryptHttpResponse api(%d) invoked with following parameters - core context - %p, privacy scope - "
           "%d, cipher spec - %s, cipher salt - %s, encrypted http resp size - %d",
           api, static_cast<void*>(ctx), scope, spec ? spec : "NULL", CORE_LOG_MASK, len);
  core_log(CORE_LOG_DEBUG, "Request received for %d", api);
  if (!response || len <= 0 || !out || !out_len) return pack(api, 0, CTX_ERR_INVALID_ARGUMENTS);
  if (const int rc = check_scope(ctx, scope, salt, spec)) return pack(api, CORE_PRIVACY_OP_SCOPE, rc);
  const std::vector<char> text(response, response + len);
  parser_holder_t parser;
  if (init_http_parser(&parser.parser, HTTP_KIND_RESPONSE) != 0 || !parser.message()) {
    return pack(api, CORE_PRIVACY_OP_PARSER, CTX_ERR_HTTP_RESPONSE_PARSER);
  }
  const size_t consumed = parse_http_req_resp(parser.parser, text.data(), text.size());
  char* body = nullptr;
  long body_len = 0;
  // The order of the tests matters: the body is fetched only once the whole text has been
  // consumed, so a cut or overlong message never reaches the decryption. An empty body is an error
  // too, as a carrier always holds sealed bytes.
  if (consumed != text.size() || get_http_body_stream(parser.message(), &body, &body_len) != 0 || !body ||
      body_len <= 0) {
    std::free(body);
    return pack(api, CORE_PRIVACY_OP_PARSE, CTX_ERR_HTTP_RESPONSE_PARSE);
  }
  const int rc = open_carried_body(ctx, scope, spec, salt, body, body_len, out, out_len, api);
  // The body is a buffer of its own, freed here whether or not it could be opened. The text in out
  // is separate from it.
  std::free(body);
  return rc;
}

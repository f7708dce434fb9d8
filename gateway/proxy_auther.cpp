// The proxy auther's step and its three states: compose and send the CONNECT request, read the
// proxy's answer, drain a 407 body before answering on the same connection.
#include "gateway/proxy_auther.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/crypto/protected_text.h"
#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "base/pellar/pellar.h"
#include "gateway/auther.h"
#include "gateway/auther_owner.h"
#include "gateway/ntlm.h"
#include "vunt/vunt.h"

namespace {

void wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
  s->clear();
}

void free_secret(char** text) {
  if (!*text) return;
  OPENSSL_cleanse(*text, std::strlen(*text));
  std::free(*text);
  *text = nullptr;
}

// The proxy block is shared by every channel of the context: read and change it under the
// context's lock (and log only after letting go of it).
class proxy_guard {
 public:
  explicit proxy_guard(proxy_auth_state_t* state) : lock_(state->core_ctx) {}

 private:
  auther_owner_lock_t lock_;
};

// The credentials of the proxy settings, decrypted. 0, or the decryption's error.
int proxy_credentials(proxy_auth_state_t* state, std::string* user, std::string* password) {
  std::string protected_user, protected_password;
  {
    proxy_guard guard(state);
    if (state->proxy_ctx->proxy.user_name) protected_user = state->proxy_ctx->proxy.user_name;
    if (state->proxy_ctx->proxy.password) protected_password = state->proxy_ctx->proxy.password;
  }
  char* plain = nullptr;
  int rc = intern_decrypt_secret_data(protected_user.empty() ? nullptr : protected_user.c_str(), &plain, nullptr);
  if (rc != 0) return rc;
  user->assign(plain ? plain : "");
  free_secret(&plain);
  rc = intern_decrypt_secret_data(protected_password.empty() ? nullptr : protected_password.c_str(), &plain, nullptr);
  if (rc != 0) {
    wipe(user);
    return rc;
  }
  password->assign(plain ? plain : "");
  free_secret(&plain);
  return 0;
}

// The request as it goes into the log: the Proxy-Authorization value masked.
std::string masked_request(const std::string& request, size_t value_begin, size_t value_len) {
  if (value_len == 0) return request;
  return request.substr(0, value_begin) + CORE_LOG_MASK + request.substr(value_begin + value_len);
}

// Values of every live header of that name, in order.
std::vector<std::string> header_values(http_message_t* message, const char* name) {
  std::vector<std::string> values;
  for (http_header_t* h = message->headers_head; h; h = h->next) {
    // Parsed names point into the head and are not terminated: compare by length.
    if ((h->flags & HTTP_HEADER_REMOVED) || !h->name || static_cast<size_t>(h->name_len) != std::strlen(name) ||
        strncasecmp(h->name, name, static_cast<size_t>(h->name_len)) != 0) {
      continue;
    }
    std::string value;
    for (http_header_value_t* v = h->values_head; v; v = v->next) value.append(v->data, static_cast<size_t>(v->len));
    values.push_back(value);
  }
  return values;
}

// Finishes a 407 body: answer the challenge on this connection.
int answer_after_drain(proxy_auth_state_t* state, vunt_channel_t* channel) {
  core_log(CORE_LOG_NETWORK, "407 Complete response drained");
  state->drain_mode = PROXY_DRAIN_NONE;
  state->remaining = 0;
  state->chunk_phase = 0;
  state->chunk_digits = 0;
  state->chunk_extension = 0;
  state->handler = handle_PROXY_AUTH_STATE_NONE;
  const int rc = handle_PROXY_AUTH_STATE_NONE(state, channel);
  core_log(CORE_LOG_NETWORK, "407 handle_PROXY_AUTH_STATE_NONE returned %d", rc);
  return rc;
}

// The channel itself says that it failed for a new connection (the context's `reconnect` is shared
// by every channel; an owner that repeats its own request reads this one).
void mark_reconnect(vunt_channel_t* channel) {
  vunt_channel_set_parameter(channel, PROXY_RECONNECT_PARAM, reinterpret_cast<void*>(1), nullptr);
}

// Chunked-body reader states.
enum chunk_phase_t {
  CHUNK_SIZE = 0,      // reading the size line (hex digits, then extensions up to LF)
  CHUNK_DATA = 1,      // `remaining` data bytes
  CHUNK_DATA_END = 2,  // the CRLF after the data
  CHUNK_TRAILER = 3,   // lines after the last chunk, up to the empty one
};

}  // namespace

// ---- the auther ---------------------------------------------------------------------------------

int pa_alloc(auther_t** out) {
  if (!out) return -1;
  auther_t* auther = static_cast<auther_t*>(std::calloc(1, sizeof(auther_t)));
  if (!auther) return -1;
  proxy_auth_state_t* state = static_cast<proxy_auth_state_t*>(std::calloc(1, sizeof(proxy_auth_state_t)));
  if (!state) {
    std::free(auther);
    return -1;
  }
  state->handler = handle_PROXY_AUTH_STATE_NONE;
  auther->type = AUTHER_PROXY;
  auther->step = pa_run;
  auther->release = pa_release;
  auther->state = state;
  *out = auther;
  return 0;
}

int pa_release(auther_t** auther) {
  if (!auther || !*auther) return -1;
  proxy_auth_state_t* state = static_cast<proxy_auth_state_t*>((*auther)->state);
  if (state) {
    std::free(state->host);
    free_secret(&state->challenge);
    std::free(state);
  }
  std::free(*auther);
  *auther = nullptr;
  return 0;
}

int pa_run(vunt_channel_t* channel, auther_t* auther) {
  if (!auther || !auther->state) return -1;
  proxy_auth_state_t* state = static_cast<proxy_auth_state_t*>(auther->state);
  if (!state->proxy_ctx) {
    void* value = nullptr;
    if (vunt_channel_get_parameter(channel, "PROXY_CTX", &value) == 0) state->proxy_ctx = static_cast<core_proxy_ctx_t*>(value);
    value = nullptr;
    if (vunt_channel_get_parameter(channel, "CORE_CTX", &value) == 0) state->core_ctx = static_cast<core_ctx_t*>(value);
  }

  bool used_up = false;
  if (state->proxy_ctx) {
    proxy_guard guard(state);
    used_up = state->proxy_ctx->count_attempts == 1 && state->proxy_ctx->attempts_left <= 0;
  }
  int rc;
  if (used_up) {
    rc = PROXY_ERR_NO_CREDENTIALS;
  } else {
    rc = state->handler ? state->handler(state, channel) : -1;
    core_log(CORE_LOG_NETWORK, "407 proxy_auther_authenticate returned %d", rc);
  }
  if (rc == 1) return initiate_next_auther(channel, auther);
  if (rc >= 2) auther_set_error(channel, rc);
  return rc;
}

// ---- compose and send ------------------------------------------------------------------------------

int handle_PROXY_AUTH_STATE_NONE(proxy_auth_state_t* state, vunt_channel_t* channel) {
  const char* shost = auther_get_text_parameter(channel, "SHOST");
  const uint32_t sport = static_cast<uint32_t>(auther_get_int_parameter(channel, "SPORT"));
  if (!state->proxy_ctx || !shost || !*shost) return -1;
  std::free(state->host);
  state->host = static_cast<char*>(std::malloc(std::strlen(shost) + 1));
  if (!state->host) return -1;
  std::strcpy(state->host, shost);
  state->port = sport;

  int scheme;
  {
    proxy_guard guard(state);
    scheme = state->proxy_ctx->auth_scheme;
  }

  std::string user, password;
  if (scheme != PROXY_SCHEME_NONE) {
    const int rc = proxy_credentials(state, &user, &password);
    if (rc != 0) {
      // 27: nothing is stored, the proxy asks for credentials we do not have.
      auther_set_error(channel, rc == 27 ? PROXY_ERR_NO_CREDENTIALS : rc);
      return -1;
    }
    if (user.empty() || password.empty()) {
      wipe(&user);
      wipe(&password);
      return -1;
    }
  }

  const std::string target = std::string(state->host) + ":" + std::to_string(state->port);
  std::string authorization;
  bool failed = false;
  if (scheme == PROXY_SCHEME_BASIC) {
    std::string pair = user + ":" + password;
    size_t len = 0;
    char* b64 = base64_encode(&len, reinterpret_cast<const unsigned char*>(pair.data()), pair.size());
    wipe(&pair);
    if (!b64) {
      failed = true;
    } else {
      authorization = std::string("Basic ") + b64;
      OPENSSL_cleanse(b64, len);
      std::free(b64);
    }
  } else if (state->auth_scheme == PROXY_SCHEME_DIGEST) {
    digest_params_t params{};
    proxy_parse_digest_challenge(state->challenge, &params);
    free_secret(&state->challenge);
    params.method = static_cast<char*>(std::malloc(8));
    if (params.method) std::strcpy(params.method, "CONNECT");
    params.uri = static_cast<char*>(std::malloc(target.size() + 1));
    if (params.uri) std::memcpy(params.uri, target.c_str(), target.size() + 1);
    char* value = nullptr;
    if (!params.method || !params.uri ||
        build_digest_autorization_headers(&value, user.c_str(), password.c_str(), &params) != 0) {
      failed = true;
    } else {
      authorization = value;
    }
    free_secret(&value);
    digest_params_clear(&params);
  } else if (scheme == PROXY_SCHEME_NTLM) {
    const char* challenge = state->challenge ? state->challenge : "ntlm";
    int kind = 0;
    char* token = nullptr;
    size_t token_len = 0;
    if (perform_ntlm_handshake("ntlm", 4, challenge, std::strlen(challenge), user.c_str(), password.c_str(), &kind,
                               &token, &token_len) != 0 ||
        !token) {
      failed = true;
    } else {
      authorization = std::string("NTLM ") + std::string(token, token_len);
    }
    free_secret(&token);
    free_secret(&state->challenge);
  }
  wipe(&user);
  wipe(&password);
  if (failed) return -1;

  // No fixed size: a long host name or NTLM message makes a longer request, never a cut one.
  std::string request = std::string("CONNECT ") + target + " HTTP/1.1\r\nHost: " + target +
                        "\r\nProxy-Connection: keep-alive\r\nConnection: keep-alive\r\n";
  size_t value_begin = 0;
  if (!authorization.empty()) {
    request += "Proxy-Authorization: ";
    value_begin = request.size();
    request += authorization;
    request += "\r\n";
  }
  request += "\r\n";
  if (core_log_enabled(CORE_LOG_NETWORK)) {
    const std::string logged = masked_request(request, value_begin, authorization.size());
    core_log(CORE_LOG_NETWORK, "407 PROXY REQUEST (%s) ==== %s", vunt_get_channel_desc(channel), logged.c_str());
  }
  const int written = vunt_channel_write_into_buffer(channel, request.data(), request.size());
  wipe(&request);
  const bool with_credentials = !authorization.empty();
  wipe(&authorization);
  if (written < 0) return -1;
  state->sent_scheme = !with_credentials                ? PROXY_SCHEME_NONE
                       : scheme == PROXY_SCHEME_BASIC   ? PROXY_SCHEME_BASIC
                       : state->auth_scheme == PROXY_SCHEME_DIGEST ? PROXY_SCHEME_DIGEST
                                                                   : PROXY_SCHEME_NTLM;
  state->handler = handle_PROXY_AUTH_STATE_REQUEST_SENT;
  return 0;
}

// ---- read the answer ---------------------------------------------------------------------------------

int handle_PROXY_AUTH_STATE_REQUEST_SENT(proxy_auth_state_t* state, vunt_channel_t* channel) {
  const long buffered = vunt_channel_read_buffer_length(channel);
  if (buffered <= 0) return 0;
  const long end = vunt_channel_search_read_buffer(channel, "\r\n\r\n", 4);
  if (end < 0) return 0;
  const size_t head_len = static_cast<size_t>(end) + 4;

  char* head = static_cast<char*>(std::malloc(head_len + 1));
  if (!head) return -1;
  if (vunt_channel_read_from_buffer(channel, head, head_len) != static_cast<long>(head_len)) {
    std::free(head);
    return -1;
  }
  head[head_len] = '\0';
  http_parser* parser = nullptr;
  if (init_http_parser(&parser, HTTP_KIND_RESPONSE) != 0) {
    std::free(head);
    return -1;
  }
  http_message_t* message = static_cast<http_message_t*>(parser->data);
  message->raw_buffer = head;
  message->raw_len = head_len;
  if (parse_http_req_resp(parser, head, head_len) != head_len) {
    free_http_parser(&parser);
    return -1;
  }
  core_log(CORE_LOG_NETWORK, "407 PROXY RESPONSE (%s) ==== %s", vunt_get_channel_desc(channel), head);

  {
    proxy_guard guard(state);
    if (state->proxy_ctx->count_attempts == 1) --state->proxy_ctx->attempts_left;
  }

  const int status = message->status_code;
  int rc;
  if (status == 200) {
    proxy_guard guard(state);
    state->proxy_ctx->count_attempts = 0;
    rc = 1;
  } else if (status == 407) {
    const std::vector<std::string> values = header_values(message, "proxy-authenticate");
    std::vector<const char*> ptrs;
    std::vector<size_t> lens;
    for (const auto& v : values) {
      ptrs.push_back(v.c_str());
      lens.push_back(v.size());
    }
    char* challenge = nullptr;
    const int scheme = values.empty() ? PROXY_SCHEME_NONE
                                      : proxy_choose_challenge(ptrs.data(), lens.data(), values.size(), &challenge);
    // Credentials that the proxy has just refused go out no more: only a Digest nonce that ran
    // out ("stale=true") is answered again with the same credentials.
    const bool refused = state->sent_scheme == PROXY_SCHEME_BASIC ||
                         (state->sent_scheme == PROXY_SCHEME_DIGEST &&
                          !(scheme == PROXY_SCHEME_DIGEST && proxy_digest_challenge_is_stale(challenge)));
    if (values.empty()) {
      rc = -1;
    } else if (refused) {
      core_log(CORE_LOG_NETWORK, "Proxy (%s) refused the credentials", vunt_get_channel_desc(channel));
      rc = PROXY_ERR_NO_CREDENTIALS;
    } else if (scheme == PROXY_SCHEME_NONE) {
      rc = PROXY_ERR_UNKNOWN_SCHEME;
    } else if (scheme == PROXY_SCHEME_BASIC) {
      // Basic credentials go out with the first CONNECT of a new connection.
      {
        proxy_guard guard(state);
        state->proxy_ctx->reconnect = 1;
        state->proxy_ctx->auth_scheme = PROXY_SCHEME_BASIC;
      }
      mark_reconnect(channel);
      rc = -1;
    } else {
      {
        proxy_guard guard(state);
        state->proxy_ctx->auth_scheme = scheme;
      }
      state->auth_scheme = scheme;
      free_secret(&state->challenge);
      state->challenge = challenge;
      challenge = nullptr;
      rc = 0;
      if (scheme == PROXY_SCHEME_NTLM) {
        const bool closing = message->keep_alive == 0;
        core_log(CORE_LOG_NETWORK, "Has the proxy server requested for a channel(%s) close? -> %s",
                 vunt_get_channel_desc(channel), closing ? "YES" : "NO");
        if (closing) {
          {
            proxy_guard guard(state);
            state->proxy_ctx->reconnect = 1;
          }
          mark_reconnect(channel);
          rc = -1;
        }
      }
      if (rc == 0) {
        // The answer goes out on this connection once the 407 body is gone.
        state->remaining = 0;
        state->drain_mode = PROXY_DRAIN_NONE;
        state->chunk_phase = 0;
        state->chunk_digits = 0;
        state->chunk_extension = 0;
        core_log(CORE_LOG_NETWORK, "407 Check if transfer-encoding...");
        char* value = nullptr;
        int value_len = 0;
        if (get_header_value(message, "transfer-encoding", &value, &value_len) == 0 && value &&
            strcasecmp(value, "chunked") == 0) {
          state->drain_mode = PROXY_DRAIN_CHUNKED;
        } else {
          core_log(CORE_LOG_NETWORK, "407 No transfer-encoding, Check if content-length...");
          char* length = nullptr;
          int length_len = 0;
          long n = 0;
          if (get_header_value(message, "content-length", &length, &length_len) == 0 && length) {
            n = std::strtol(length, nullptr, 10);
          }
          std::free(length);
          if (n > 0) {
            state->remaining = static_cast<int32_t>(n);
            state->drain_mode = PROXY_DRAIN_LENGTH;
            core_log(CORE_LOG_NETWORK, "407 content-length is %d", state->remaining);
          }
        }
        std::free(value);
        free_http_parser(&parser);
        if (state->drain_mode == PROXY_DRAIN_NONE) {
          core_log(CORE_LOG_NETWORK, "407 Nothing to drain...");
          return handle_PROXY_AUTH_STATE_NONE(state, channel);
        }
        core_log(CORE_LOG_NETWORK, "Going forward for draining buffer from (%s) for 407 proxy",
                 vunt_get_channel_desc(channel));
        state->handler = handle_PROXY_AUTH_DRAIN_RESPONSE_BUFFER;
        return handle_PROXY_AUTH_DRAIN_RESPONSE_BUFFER(state, channel);
      }
    }
    free_secret(&challenge);
  } else {
    core_log(CORE_LOG_NETWORK, "Recevied proxy status code %d", status);
    // 2000 + the status (403 gives 2403): every status keeps its own number in the 2000 range.
    rc = PROXY_ERR_STATUS_BASE + status;
  }
  free_http_parser(&parser);
  return rc;
}

// ---- drain a 407 body ---------------------------------------------------------------------------------

int handle_PROXY_AUTH_DRAIN_RESPONSE_BUFFER(proxy_auth_state_t* state, vunt_channel_t* channel) {
  long buffered = vunt_channel_read_buffer_length(channel);
  if (state->drain_mode == PROXY_DRAIN_LENGTH) {
    if (buffered > 0) {
      const long n = buffered < state->remaining ? buffered : state->remaining;
      vunt_channel_drain_from_buffer(channel, static_cast<size_t>(n));
      state->remaining -= static_cast<int32_t>(n);
    }
    if (state->remaining > 0) return 0;
    return answer_after_drain(state, channel);
  }
  if (state->drain_mode != PROXY_DRAIN_CHUNKED || buffered <= 0) return 0;

  // The whole body is ours (the proxy waits for our next request), so everything buffered is
  // read and walked byte by byte: size lines, data, and the trailer up to its empty line, so
  // that no piece of the body is left in front of the next answer.
  std::vector<unsigned char> bytes(static_cast<size_t>(buffered));
  if (vunt_channel_read_from_buffer(channel, bytes.data(), bytes.size()) != buffered) return -1;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = bytes[i];
    switch (state->chunk_phase) {
      case CHUNK_SIZE:
        // remaining accumulates the size (at most 31 bits); extensions and the CR after the
        // digits are skipped up to the LF.
        if (c == '\n') {
          if (state->chunk_digits == 0) return -1;
          state->chunk_digits = 0;
          state->chunk_extension = 0;
          state->chunk_phase = state->remaining == 0 ? CHUNK_TRAILER : CHUNK_DATA;
        } else if (!state->chunk_extension && std::isxdigit(c)) {
          const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
          if (state->remaining > (0x7fffffff - digit) / 16) return -1;
          state->remaining = state->remaining * 16 + digit;
          ++state->chunk_digits;
        } else if (state->chunk_digits > 0) {
          state->chunk_extension = 1;
        } else {
          return -1;  // a size line starts with a hexadecimal digit
        }
        break;
      case CHUNK_DATA: {
        const size_t take = std::min(static_cast<size_t>(state->remaining), bytes.size() - i);
        state->remaining -= static_cast<int32_t>(take);
        i += take - 1;
        if (state->remaining == 0) state->chunk_phase = CHUNK_DATA_END;
        break;
      }
      case CHUNK_DATA_END:
        if (c == '\n') {
          state->chunk_phase = CHUNK_SIZE;
          state->remaining = 0;
        } else if (c != '\r') {
          return -1;
        }
        break;
      case CHUNK_TRAILER:
        // remaining counts the characters of the current trailer line (CR not counted).
        if (c == '\n') {
          if (state->remaining == 0) return answer_after_drain(state, channel);
          state->remaining = 0;
        } else if (c != '\r') {
          ++state->remaining;
        }
        break;
      default:
        return -1;
    }
  }
  return 0;
}

// The TLS step of the chain: drives the outer TLS handshake of the channel, one attempt per
// readable event, and hands over to the next auther once it has finished.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include "core/context/core_context.h"
#include "core/pellar/core_log.h"
#include "gateway/auther.h"
#include "vunt/vunt.h"

namespace {

bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The server the channel was opened for: the target host behind a proxy, else the gateway host
// (or its alternate endpoint while the context uses it).
std::string target_host(vunt_channel_t* channel) {
  if (const char* shost = auther_get_text_parameter(channel, "SHOST")) return shost;
  void* value = nullptr;
  if (vunt_channel_get_parameter(channel, "CORE_CTX", &value) != 0 || !value) return std::string();
  core_ctx_t* ctx = static_cast<core_ctx_t*>(value);
  core_ctx_lock_t guard(ctx);
  const char* host = ctx->use_alt_endpoint && ctx->alt_hnip ? ctx->alt_hnip : ctx->auth_hnip;
  return host ? host : std::string();
}

// Before the first handshake step: the name the server's certificate must match, and the name
// announced in the handshake. Nothing is changed when a host was already set on the object.
void bind_server_name(vunt_channel_t* channel, SSL* ssl) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (!param || X509_VERIFY_PARAM_get0_host(param, 0)) return;
  char* ip = X509_VERIFY_PARAM_get1_ip_asc(param);
  if (ip) {
    OPENSSL_free(ip);
    return;
  }
  std::string host = target_host(channel);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return;
  if (is_ip_literal(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
}

}  // namespace

int sa_alloc(auther_t** out) {
  if (!out) return -1;
  auther_t* auther = static_cast<auther_t*>(std::calloc(1, sizeof(auther_t)));
  if (!auther) return -1;
  auther->type = AUTHER_TLS;
  auther->step = sa_run;
  auther->release = sa_release;
  *out = auther;
  return 0;
}

int sa_release(auther_t** auther) {
  if (!auther || !*auther) return -1;
  std::free(*auther);
  *auther = nullptr;
  return 0;
}

int sa_run(vunt_channel_t* channel, auther_t* auther) {
  SSL* ssl = nullptr;
  const int rc = vunt_get_channel_ssl_ctx(channel, &ssl);
  if (rc >= 2) {
    auther_set_error(channel, rc);
    return -1;
  }
  if (rc != 0) return rc;

  if (!SSL_is_init_finished(ssl)) {
    if (SSL_in_before(ssl)) bind_server_name(channel, ssl);
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl);
    if (result != 1) {
      const int error = SSL_get_error(ssl, result);
      switch (error) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
          core_log(CORE_LOG_DEBUG, "SSL handshake still in progress");
          return AUTHER_WAIT;
        case SSL_ERROR_SSL:
        case SSL_ERROR_SYSCALL:
        case SSL_ERROR_ZERO_RETURN: {
          const unsigned long code = ERR_get_error();
          char text[256] = {0};
          ERR_error_string_n(code, text, sizeof text);
          core_log(CORE_LOG_DEBUG, "SSL handshake error, reason: %d, name:  %s", ERR_GET_REASON(code), text);
          ERR_clear_error();
          auther_set_error(channel, AUTHER_ERR_TLS_HANDSHAKE);
          return -1;
        }
        default:
          return AUTHER_WAIT;
      }
    }
    vunt_set_channel_as_ssl_authenticated(channel);
  }
  core_log(CORE_LOG_DEBUG, "SSL handshake finished");
  return initiate_next_auther(channel, auther);
}

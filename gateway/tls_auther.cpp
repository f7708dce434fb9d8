// The TLS step of the chain: drives the outer TLS handshake of the channel, one attempt per
// readable event, and hands over to the next auther once it has finished. The runtime binds the
// TLS object to the host the channel was opened for (the target behind a proxy) and verifies it.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>

#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "gateway/auther.h"
#include "vunt/vunt.h"

namespace {

// The error a refused server certificate fails the handshake with: by its cause, so that the
// user is told why (the log line of the runtime's verification says it in full).
int certificate_error(SSL* ssl) {
  switch (SSL_get_verify_result(ssl)) {
    case X509_V_OK: return AUTHER_ERR_TLS_HANDSHAKE;  // the handshake failed for another reason
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CORE_ERR_CERT_EXPIRED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return CORE_ERR_CERT_OTHER_NAME;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return CORE_ERR_CERT_SELF_SIGNED;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CORE_ERR_CERT_UNKNOWN_CA;
    default:
      return CORE_ERR_CERT_REFUSED;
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
          auther_set_error(channel, certificate_error(ssl));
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

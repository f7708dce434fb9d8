// The runtime's TLS client context. Client contexts (with the optional PKCS#12 client
// certificate, peer verification and the trust store) are not built yet: every request for one
// fails, so channels run over plain TCP only.
#include "vunt/vunt_internal.h"

int vunt_ssl_startup(vunt_runtime_t* runtime, const char* client_cert, const char* cert_password) {
  (void)runtime;
  (void)client_cert;
  (void)cert_password;
  return VUNT_ERR_SSL_CTX;
}

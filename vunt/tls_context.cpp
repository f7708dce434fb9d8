// The runtime's TLS client context: one per runtime, shared by every TLS object of its channels.
// It may carry a client certificate from a PKCS#12 bundle (Base64 of the DER form); the bundle's
// authority certificates, when it has any, are the only trust anchors, otherwise OpenSSL's
// default paths are (which honour SSL_CERT_FILE and SSL_CERT_DIR). The server is always
// verified: its chain, and its name against the host the TLS object was bound to.
//
// The bundle holds the client's private key: neither it nor its password ever reaches a log line.
#include "vunt/vunt_internal.h"

#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Verification keeps OpenSSL's verdict; a refusal only says in the log why, so that an expired,
// misnamed or untrusted server certificate can be told apart from any other handshake failure.
int log_verify_failure(int preverify_ok, X509_STORE_CTX* store) {
  if (preverify_ok == 1) return 1;
  const int error = X509_STORE_CTX_get_error(store);
  const int depth = X509_STORE_CTX_get_error_depth(store);
  char subject[512] = "-";
  if (X509* cert = X509_STORE_CTX_get_current_cert(store)) {
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
  }
  std::string checked = "-";
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (X509_VERIFY_PARAM* param = ssl ? SSL_get0_param(ssl) : nullptr) {
    if (const char* host = X509_VERIFY_PARAM_get0_host(param, 0)) {
      checked = host;
    } else if (char* ip = X509_VERIFY_PARAM_get1_ip_asc(param)) {
      checked = ip;
      OPENSSL_free(ip);
    }
  }
  core_log(CORE_LOG_WARN, "Server certificate refused: %s (verify error %d) at depth %d, subject %s, name checked %s",
           X509_verify_cert_error_string(error), error, depth, subject, checked.c_str());
  return preverify_ok;
}

struct Pkcs12Parts {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* cas = nullptr;
  ~Pkcs12Parts() {
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(cas, X509_free);
  }
};

// Decodes and parses the bundle; 0 or 622..624. The decoded bytes are wiped at once.
int parse_bundle(const char* client_cert, const char* password, Pkcs12Parts* parts) {
  size_t der_len = 0;
  unsigned char* der = base64_decode(&der_len, client_cert, static_cast<long>(std::strlen(client_cert)));
  if (!der || der_len == 0) {
    std::free(der);
    return VUNT_ERR_SSL_CERT_BASE64;
  }
  const unsigned char* cursor = der;
  PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, static_cast<long>(der_len));
  OPENSSL_cleanse(der, der_len);
  std::free(der);
  if (!p12) {
    VUNT_LOG("Error converting PKCS12 (DER format) raw buffer to ASN.1 encoding");
    ERR_clear_error();
    return VUNT_ERR_SSL_PKCS12_DER;
  }
  int ok = PKCS12_parse(p12, password, &parts->key, &parts->cert, &parts->cas);
  PKCS12_free(p12);
  if (ok != 1 || !parts->key || !parts->cert) {
    VUNT_LOG("could not parse PKCS12 file, check password");
    ERR_clear_error();
    return VUNT_ERR_SSL_PKCS12_PARSE;
  }
  return 0;
}

// Installs the client certificate and its key, and the bundle's authorities as trust store.
int use_bundle(SSL_CTX* ctx, X509_STORE* store, Pkcs12Parts* parts, bool* store_used) {
  if (SSL_CTX_use_certificate(ctx, parts->cert) != 1) {
    VUNT_LOG("could not load PKCS12 client certificate");
    return VUNT_ERR_SSL_CLIENT_CERT;
  }
  if (SSL_CTX_use_PrivateKey(ctx, parts->key) != 1) {
    VUNT_LOG("unable to use private key from provided PKCS12 Certificate");
    return VUNT_ERR_SSL_PRIVATE_KEY;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    VUNT_LOG("private key from PKCS12 certificate does not match certificate in same file");
    return VUNT_ERR_SSL_KEY_MISMATCH;
  }
  if (parts->cas && sk_X509_num(parts->cas) > 0) {
    while (sk_X509_num(parts->cas) > 0) {
      X509* ca = sk_X509_shift(parts->cas);
      X509_STORE_add_cert(store, ca);  // the store takes its own reference
      X509_free(ca);
    }
    SSL_CTX_set_cert_store(ctx, store);  // the context owns the store from here on
    *store_used = true;
  }
  return 0;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

int vunt_ssl_startup(vunt_runtime_t* runtime, const char* client_cert, const char* cert_password) {
  if (!runtime) return VUNT_ERR_SSL_CTX;
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    ERR_clear_error();
    return VUNT_ERR_SSL_CTX;
  }
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);

  X509_STORE* store = X509_STORE_new();
  if (!store) {
    SSL_CTX_free(ctx);
    return VUNT_ERR_SSL_CERT_STORE;
  }

  bool store_used = false;
  bool with_cert = client_cert && cert_password && strcasecmp(client_cert, "EMPTY") != 0;
  if (with_cert) {
    Pkcs12Parts parts;
    int rc = parse_bundle(client_cert, cert_password, &parts);
    if (rc == 0) rc = use_bundle(ctx, store, &parts, &store_used);
    if (rc != 0) {
      ERR_clear_error();
      if (!store_used) X509_STORE_free(store);
      SSL_CTX_free(ctx);
      return rc;
    }
  }

  if (!store_used) {
    // No authorities of our own: the platform's trust store.
    X509_STORE_free(store);
    store = nullptr;
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      VUNT_LOG("default trust store could not be loaded");
      ERR_clear_error();
    }
  }

  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, log_verify_failure);
  // The rollback workaround only changes what a server accepts; this context is a client's.
  SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_COMPRESSION | SSL_OP_TLS_ROLLBACK_BUG);
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY | SSL_MODE_RELEASE_BUFFERS);

  runtime->ssl_ctx = ctx;
  runtime->cert_store = store ? SSL_CTX_get_cert_store(ctx) : nullptr;
  return 0;
}

int vunt_set_ssl_server_host(SSL* ssl, const char* host) {
  if (!ssl || !host || !*host) return VUNT_ERR_ARGUMENT;
  if (!SSL_in_before(ssl)) return VUNT_ERR_ARGUMENT;  // the handshake has started
  std::string name(host);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name.empty()) return VUNT_ERR_ARGUMENT;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_ip_literal(name)) {
    // An address is matched against the certificate's IP entries and never announced by name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
      ERR_clear_error();
      return VUNT_ERR_ARGUMENT;
    }
    return 0;
  }
  if (SSL_set1_host(ssl, name.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    ERR_clear_error();
    return VUNT_ERR_NOMEM;
  }
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return 0;
}

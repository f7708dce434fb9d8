/*
 * Packs a private key, its certificate and optional chain certificates into one PKCS#12 and hands
 * it out as Base64 text. The PEM inputs are parsed first, with separate codes for the key and the
 * certificate; then the platform picks the algorithms, the structure is built and DER-encoded, and
 * the validity texts are taken from the parsed certificate. Outputs are written only after every
 * step has succeeded, so a failed call leaves them untouched. Parsed objects sit in owning
 * holders, while the DER and the texts are raw heap memory freed by hand.
 */
#include "base/crypto/crypto_pkcs12.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <strings.h>

#include <cstdlib>
#include <string>

#include "base/crypto/crypto_errors.h"
#include "base/crypto/crypto_internal.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"

using namespace crypto_internal;

namespace {

// Frees the stack together with the certificates in it, so a certificate on the stack must have no
// other owner.
struct CertStackDeleter {
  void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackDeleter>;

constexpr int kLegacyIterations = 2048;

X509Ptr read_cert(BIO* bio) { return X509Ptr(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)); }

}  // namespace

int export_crt_to_pkcs12(const char* platform, const char* password, const char* friendly_name, const char* key_pem,
                         const char* cert_pem, const char* const* chain, char** out_b64, char** not_before,
                         char** not_after) {
  if (!out_b64) return CRYPTO_ERR_MISSING_ARGUMENT;

  BioPtr key_bio = open_text(key_pem);
  if (!key_bio) return CRYPTO_ERR_PRIVATE_KEY_OPEN;
  PkeyPtr key = read_private_key(key_bio.get());
  if (!key) return CRYPTO_ERR_PRIVATE_KEY_PARSE;

  BioPtr cert_bio = open_text(cert_pem);
  if (!cert_bio) return CRYPTO_ERR_CERT_OPEN;
  X509Ptr cert = read_cert(cert_bio.get());
  if (!cert) {
    ERR_clear_error();
    return CRYPTO_ERR_CERT_PARSE;
  }

  // Stays null when no chain entry parses; PKCS12_create takes a null stack as no extra
  // certificates.
  CertStackPtr ca;
  for (const char* const* entry = chain; entry && *entry; ++entry) {
    BioPtr bio = open_text(*entry);
    X509Ptr c = bio ? read_cert(bio.get()) : X509Ptr();
    if (!c) continue;
    if (!ca) ca.reset(sk_X509_new_null());
    if (!ca || !sk_X509_push(ca.get(), c.get())) {
      ERR_clear_error();
      return CRYPTO_ERR_ASYM_NO_MEMORY;
    }
    // The stack owns the certificate once the push has succeeded; without this release it would be
    // freed twice.
    c.release();
  }
  // Drops the errors that skipped chain entries left in the queue, so they are not taken for a
  // later failure.
  ERR_clear_error();

  Pkcs12Ptr p12;
  if (platform && strcasecmp(platform, PKCS12_LEGACY_PLATFORM) == 0) {
    std::string err_text;
    unsigned long err_code = 0;
    if (!load_legacy_provider(&err_text, &err_code)) {
      core_log(CORE_LOG_DEBUG, "Failed to load provider - %s(%lu)", err_text.c_str(), err_code);
      return CRYPTO_ERR_PKCS12_CREATE;
    }
    // No MAC from PKCS12_create (mac_iter -1); a SHA-1 MAC with 1 iteration is added after.
    p12.reset(PKCS12_create(password, friendly_name, key.get(), cert.get(), ca.get(),
                            NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC, kLegacyIterations,
                            -1, 0));
    // The -1 has the password measured as a NUL-terminated string, and the null salt of length 0
    // makes OpenSSL generate one.
    if (p12 && PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, 1, EVP_sha1()) != 1) p12.reset();
  } else {
    p12.reset(PKCS12_create(password, friendly_name, key.get(), cert.get(), ca.get(), 0, 0, 0, 0, 0));
  }
  if (!p12) {
    ERR_clear_error();
    return CRYPTO_ERR_PKCS12_CREATE;
  }

  unsigned char* der = nullptr;
  int der_len = i2d_PKCS12(p12.get(), &der);
  if (der_len <= 0 || !der) {
    ERR_clear_error();
    return CRYPTO_ERR_PKCS12_CREATE;
  }
  size_t b64_len = 0;
  char* b64 = base64_encode(&b64_len, der, static_cast<size_t>(der_len));
  // i2d_PKCS12 allocated this buffer through OpenSSL, so it goes back through OPENSSL_free, unlike
  // the texts.
  OPENSSL_free(der);
  char* nb = not_before ? asn1_time_text(X509_get0_notBefore(cert.get())) : nullptr;
  char* na = not_after ? asn1_time_text(X509_get0_notAfter(cert.get())) : nullptr;
  // A missing validity text counts as a failure only if the caller asked for it.
  if (!b64 || (not_before && !nb) || (not_after && !na)) {
    std::free(b64);
    std::free(nb);
    std::free(na);
    return CRYPTO_ERR_ASYM_NO_MEMORY;
  }
  *out_b64 = b64;
  if (not_before) *not_before = nb;
  if (not_after) *not_after = na;
  return 0;
}

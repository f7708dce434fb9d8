/*
 * Builds throwaway X.509 certificates with fresh P-256 keys in memory and exports them as PEM text
 * or base64 PKCS#12. Authorities and leaf certificates go through the same build step, which signs
 * with the issuer's key or, without an issuer, with the certificate's own. An authority therefore
 * has to exist before the certificates it signs. Failures that are checked throw
 * std::runtime_error.
 */
#include "vunt/test_pki.h"

#include "base/pellar/pellar.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <stdexcept>

namespace vt {

namespace {

std::shared_ptr<EVP_PKEY> new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("key generation failed");
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  // The context lets values such as "hash" be computed from the certificate itself, so its public
  // key must be set before this is called.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("extension " + value);
  // X509_add_ext stores a copy, so the local extension is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

TestCert build(const std::string& cn, const std::vector<std::string>& dns, const std::vector<std::string>& ips,
               long from_s, long to_s, bool authority, const TestCert* issuer) {
  TestCert out;
  out.key = new_key();
  X509* cert = X509_new();
  // Owned from here on, so a throw further down still releases the certificate.
  out.cert = std::shared_ptr<X509>(cert, X509_free);
  // Version numbers count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof(serial));
  // With the top bit clear the serial stays positive in eight DER bytes; a first byte of 0xff
  // becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), from_s);
  X509_gmtime_adj(X509_getm_notAfter(cert), to_s);
  X509_set_pubkey(cert, out.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer_cert = issuer ? issuer->cert.get() : cert;
  EVP_PKEY* signer_key = issuer ? issuer->key.get() : out.key.get();
  // The subject must be filled in by now, because a self-signed certificate copies its own as
  // issuer.
  X509_set_issuer_name(cert, X509_get_subject_name(signer_cert));
  if (authority) {
    add_extension(cert, signer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, signer_cert, NID_basic_constraints, "CA:FALSE");
  }
  add_extension(cert, signer_cert, NID_subject_key_identifier, "hash");
  std::string san;
  for (const std::string& d : dns) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const std::string& ip : ips) san += (san.empty() ? "IP:" : ",IP:") + ip;
  if (!san.empty()) add_extension(cert, signer_cert, NID_subject_alt_name, san);
  // Signed last, since the signature covers all fields and extensions set above.
  if (X509_sign(cert, signer_key, EVP_sha256()) == 0) throw std::runtime_error("signing failed");
  return out;
}

// Takes ownership of the BIO: the text is copied out first, as freeing the BIO frees its memory.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

}  // namespace

TestCert make_authority(const std::string& common_name) {
  // Valid from one day ago until 30 days ahead, in seconds relative to now.
  return build(common_name, {}, {}, -86400, 30 * 86400, true, nullptr);
}

TestCert make_certificate(const CertSpec& spec, const TestCert* issuer) {
  return build(spec.common_name, spec.dns_names, spec.ip_addresses, spec.valid_from_s, spec.valid_to_s, false, issuer);
}

std::string cert_pem(const TestCert& c) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, c.cert.get());
  return bio_text(bio);
}

std::string key_pem(const TestCert& c) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, c.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio);
}

std::string pkcs12_base64(const TestCert& c, const std::vector<const TestCert*>& authorities, const char* password) {
  STACK_OF(X509)* cas = sk_X509_new_null();
  for (const TestCert* a : authorities) sk_X509_push(cas, a->cert.get());
  PKCS12* p12 = PKCS12_create(password, "client", c.key.get(), c.cert.get(), cas, 0, 0, 0, 0, 0);
  // Frees only the stack; the certificates were pushed without a new reference and still belong to
  // the authorities.
  sk_X509_free(cas);
  if (!p12) throw std::runtime_error("PKCS#12 creation failed");
  unsigned char* der = nullptr;
  int len = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  size_t out_len = 0;
  char* text = base64_encode(&out_len, der, static_cast<size_t>(len));
  OPENSSL_free(der);
  std::string out(text, out_len);
  std::free(text);
  return out;
}

}  // namespace vt

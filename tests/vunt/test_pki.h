// Certificates for the TLS tests, made with the OpenSSL API: authorities, server and client
// certificates with chosen names, addresses and validity, PEM files and PKCS#12 bundles.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace vt {

struct TestCert {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;
};

struct CertSpec {
  std::string common_name;
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
  long valid_from_s = -3600;  // relative to now
  long valid_to_s = 86400;
};

// A self-signed authority.
TestCert make_authority(const std::string& common_name);
// A certificate issued by issuer, or self-signed when issuer is NULL.
TestCert make_certificate(const CertSpec& spec, const TestCert* issuer);

std::string cert_pem(const TestCert& c);
std::string key_pem(const TestCert& c);
// Base64 of the DER PKCS#12 bundle of the certificate, its key and the authorities.
std::string pkcs12_base64(const TestCert& c, const std::vector<const TestCert*>& authorities, const char* password);

}  // namespace vt

// Helpers shared by the crypto sources only (not part of the library's interface): owning
// pointers for OpenSSL objects, PEM key reading, and the legacy-provider switch.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace crypto_internal {

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { if (p) F(p); }
};

inline void bio_free(BIO* b) { BIO_free_all(b); }

using BioPtr = std::unique_ptr<BIO, Deleter<BIO, bio_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using Asn1TimePtr = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;

// A read-only memory BIO over a NUL-terminated text; NULL for a NULL or empty text (a key or
// certificate text that "cannot be opened").
BioPtr open_text(const char* text);

// Reads a private key (PKCS#8 or the traditional forms) without ever prompting for a password.
PkeyPtr read_private_key(BIO* bio);
// Reads a public key: SubjectPublicKeyInfo PEM, or a PKCS#1 "RSA PUBLIC KEY" PEM.
PkeyPtr read_public_key(BIO* bio);

// The bytes written into a memory BIO as a new NUL-terminated heap text (malloc). NULL when
// the BIO holds nothing or memory runs out.
char* bio_to_heap_text(BIO* bio, int* len);

// The text of an ASN.1 time as a new heap string (malloc), e.g. "250101120000Z".
char* asn1_time_text(const ASN1_TIME* t);

// Loads OpenSSL's "legacy" and "default" providers into the default library context once per
// process (MD4, and the old PKCS#12 algorithms). True when the legacy provider is loaded.
// Thread-safe; a failure is retried on the next call. On failure *err_text and *err_code
// (when given) receive OpenSSL's last error.
bool load_legacy_provider(std::string* err_text = nullptr, unsigned long* err_code = nullptr);

// Heap buffer of len bytes plus one zero byte (malloc), copied from src when given.
unsigned char* heap_copy(const unsigned char* src, size_t len);

// A malloc'd secret (derived key, IV, intermediate plaintext) wiped and freed when it goes out
// of scope.
class Secret {
 public:
  Secret() = default;
  Secret(unsigned char* data, size_t len) : data_(data), len_(len) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { reset(); }
  void reset(unsigned char* data = nullptr, size_t len = 0);
  // Hands the buffer over to the caller (no wipe).
  unsigned char* release();
  unsigned char* get() const { return data_; }
  size_t size() const { return len_; }
  void set_size(size_t len) { len_ = len; }

 private:
  unsigned char* data_ = nullptr;
  size_t len_ = 0;
};

}  // namespace crypto_internal

#include "base/crypto/crypto_internal.h"

#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace crypto_internal {

namespace {

// Keys here are never encrypted; refusing the password keeps OpenSSL from prompting on a
// terminal when one is.
int no_password(char*, int, int, void*) { return 0; }

}  // namespace

BioPtr open_text(const char* text) {
  if (!text || !*text) return BioPtr();
  return BioPtr(BIO_new_mem_buf(text, -1));
}

PkeyPtr read_private_key(BIO* bio) {
  if (!bio) return PkeyPtr();
  PkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, no_password, nullptr));
  ERR_clear_error();
  return key;
}

PkeyPtr read_public_key(BIO* bio) {
  if (!bio) return PkeyPtr();
  PkeyPtr key(PEM_read_bio_PUBKEY(bio, nullptr, no_password, nullptr));
  if (!key && BIO_reset(bio) == 1) {
    // PKCS#1 "RSA PUBLIC KEY" form, through the decoders (the RSA-specific PEM readers are
    // deprecated in OpenSSL 3).
    EVP_PKEY* pkey = nullptr;
    OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(&pkey, "PEM", "type-specific", "RSA",
                                                           EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    if (dctx) {
      if (OSSL_DECODER_from_bio(dctx, bio) == 1) key.reset(pkey);
      else EVP_PKEY_free(pkey);
      OSSL_DECODER_CTX_free(dctx);
    }
  }
  ERR_clear_error();
  return key;
}

char* bio_to_heap_text(BIO* bio, int* len) {
  char* data = nullptr;
  long n = bio ? BIO_get_mem_data(bio, &data) : 0;
  if (n <= 0 || !data) return nullptr;
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (!text) return nullptr;
  std::memcpy(text, data, static_cast<size_t>(n));
  text[n] = '\0';
  if (len) *len = static_cast<int>(n);
  return text;
}

char* asn1_time_text(const ASN1_TIME* t) {
  if (!t) return nullptr;
  const unsigned char* data = ASN1_STRING_get0_data(t);
  int n = ASN1_STRING_length(t);
  if (!data || n <= 0) return nullptr;
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (!text) return nullptr;
  std::memcpy(text, data, static_cast<size_t>(n));
  text[n] = '\0';
  return text;
}

namespace {

OSSL_PROVIDER* g_legacy = nullptr;
OSSL_PROVIDER* g_default = nullptr;

// Drops our references at exit (before OpenSSL's own clean-up, which was registered earlier),
// so that the providers are released with the library context.
void unload_providers() {
  if (g_default) OSSL_PROVIDER_unload(g_default);
  if (g_legacy) OSSL_PROVIDER_unload(g_legacy);
  g_default = g_legacy = nullptr;
}

}  // namespace

bool load_legacy_provider(std::string* err_text, unsigned long* err_code) {
  static std::mutex lock;
  static bool exit_hook = false;
  std::lock_guard<std::mutex> guard(lock);
  if (g_legacy) return true;
  // A provider loaded by hand (even an attempt that fails) stops OpenSSL from activating
  // "default" on its own; without it every other cipher and digest of the process would fail.
  // So "default" is loaded first, and stays whatever happens to "legacy".
  if (!g_default) g_default = OSSL_PROVIDER_load(nullptr, "default");
  if (!exit_hook) {
    std::atexit(unload_providers);
    exit_hook = true;
  }
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  if (!legacy) {
    unsigned long code = ERR_peek_last_error();
    if (err_text) {
      char buf[256];
      ERR_error_string_n(code, buf, sizeof buf);
      *err_text = buf;
    }
    if (err_code) *err_code = code;
    ERR_clear_error();
    return false;
  }
  ERR_clear_error();
  g_legacy = legacy;
  return true;
}

unsigned char* heap_copy(const unsigned char* src, size_t len) {
  unsigned char* buf = static_cast<unsigned char*>(std::malloc(len + 1));
  if (!buf) return nullptr;
  if (src && len) std::memcpy(buf, src, len);
  buf[len] = 0;
  return buf;
}

void Secret::reset(unsigned char* data, size_t len) {
  if (data_) {
    OPENSSL_cleanse(data_, len_);
    std::free(data_);
  }
  data_ = data;
  len_ = len;
}

unsigned char* Secret::release() {
  unsigned char* d = data_;
  data_ = nullptr;
  len_ = 0;
  return d;
}

}  // namespace crypto_internal

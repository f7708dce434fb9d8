/*
 * Generates EC key pairs, derives ECDH secrets and extracts public keys, with PEM text as the
 * outside form of a key. Incoming text is wrapped in a memory BIO, parsed into an owned EVP_PKEY
 * and, where the operation needs it, checked to be EC. Outgoing keys are written to a memory BIO
 * and copied to the heap. OpenSSL objects sit in owning pointers, so early returns release them,
 * while raw heap buffers are freed by hand. Output places are assigned only once everything has
 * succeeded.
 */
#include "base/crypto/crypto_ec.h"

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <cstdlib>

#include "base/crypto/crypto_errors.h"
#include "base/crypto/crypto_internal.h"

using namespace crypto_internal;

namespace {

// Wipes what a memory BIO still holds of a private key before it is released.
void wipe_mem_bio(BIO* bio) {
  // This points at the BIO's own buffer, not a copy, so the wipe reaches the actual key bytes.
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(bio, &mem);
  if (mem && mem->data) OPENSSL_cleanse(mem->data, mem->length);
}

PkeyPtr read_ec_text(const char* pem, bool is_public) {
  BioPtr bio = open_text(pem);
  if (!bio) return PkeyPtr();
  return PkeyPtr(create_ec_key(bio.get(), is_public ? 1 : 0));
}

}  // namespace

EVP_PKEY* create_ec_key(BIO* mem, int is_public) {
  if (!mem) return nullptr;
  PkeyPtr key = is_public ? read_public_key(mem) : read_private_key(mem);
  // A key of another type, such as RSA, parses but is dropped here and freed by its owning
  // pointer.
  if (!key || !EVP_PKEY_is_a(key.get(), "EC")) return nullptr;
  return key.release();
}

int generate_ecc_keys(const char* curve, char** private_pem, int* private_len, char** public_pem, int* public_len) {
  if (!private_pem || !private_len || !public_pem || !public_len) return CRYPTO_ERR_ASYM_NO_MEMORY;
  // A known object name need not be a curve: "sha256" gets a number here and is then refused when
  // the curve is set, with the same error.
  const int nid = curve ? OBJ_txt2nid(curve) : NID_undef;
  if (nid == NID_undef) {
    ERR_clear_error();
    return CRYPTO_ERR_EC_OWN_KEY;
  }
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  EVP_PKEY* raw = nullptr;
  // The order matters: the curve can be set only on a context initialised for key generation, and
  // before the key is generated.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), nid) != 1 ||
      EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    ERR_clear_error();
    return CRYPTO_ERR_EC_OWN_KEY;
  }
  PkeyPtr key(raw);

  BioPtr priv(BIO_new(BIO_s_mem()));
  BioPtr pub(BIO_new(BIO_s_mem()));
  int plen = 0, qlen = 0;
  char* ptext = nullptr;
  char* qtext = nullptr;
  // Both texts must be written before either is copied, so a failed write leaves both pointers
  // null.
  if (priv && pub && PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
      PEM_write_bio_PUBKEY(pub.get(), key.get()) == 1) {
    ptext = bio_to_heap_text(priv.get(), &plen);
    qtext = bio_to_heap_text(pub.get(), &qlen);
  }
  // Runs after the copy, which reads this same buffer, and also when a write failed, as part of
  // the key may already be there.
  if (priv) wipe_mem_bio(priv.get());
  if (!ptext || !qtext) {
    // One copy can succeed without the other; plen is set whenever ptext is.
    if (ptext) OPENSSL_cleanse(ptext, static_cast<size_t>(plen));
    std::free(ptext);
    std::free(qtext);
    ERR_clear_error();
    return CRYPTO_ERR_ASYM_NO_MEMORY;
  }
  *private_pem = ptext;
  *private_len = plen;
  *public_pem = qtext;
  *public_len = qlen;
  return 0;
}

int ECDH_compute_shared_secret(const char* private_pem, const char* peer_public_pem, unsigned char** secret,
                               int* secret_len) {
  if (!secret || !secret_len) return CRYPTO_ERR_MISSING_ARGUMENT;
  // The own key is read first, so CRYPTO_ERR_EC_OWN_KEY is the result when both texts are bad.
  PkeyPtr own = read_ec_text(private_pem, false);
  if (!own) return CRYPTO_ERR_EC_OWN_KEY;
  PkeyPtr peer = read_ec_text(peer_public_pem, true);
  if (!peer) return CRYPTO_ERR_EC_PEER_KEY;

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) {
    ERR_clear_error();
    return CRYPTO_ERR_ASYM_NO_MEMORY;
  }
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    ERR_clear_error();
    return CRYPTO_ERR_EC_PEER_KEY;
  }
  size_t n = 0;
  // With no buffer, the call only reports the size needed: 32 for prime256v1, so 33 bytes are
  // allocated below, the last staying zero.
  if (EVP_PKEY_derive(ctx.get(), nullptr, &n) != 1 || n == 0) {
    ERR_clear_error();
    return CRYPTO_ERR_ASYM_NO_MEMORY;
  }
  unsigned char* buf = static_cast<unsigned char*>(std::calloc(1, n + 1));
  if (!buf) return CRYPTO_ERR_ASYM_NO_MEMORY;
  // n goes in as the buffer's capacity and comes back as the length written, which is what the
  // caller receives.
  if (EVP_PKEY_derive(ctx.get(), buf, &n) != 1) {
    OPENSSL_cleanse(buf, n);
    std::free(buf);
    ERR_clear_error();
    return CRYPTO_ERR_ASYM_NO_MEMORY;
  }
  *secret = buf;
  *secret_len = static_cast<int>(n);
  return 0;
}

int core_extract_public_key(const char* private_pem, char** public_pem, int* public_len) {
  if (!private_pem || !public_pem || !public_len) return CRYPTO_ERR_MISSING_ARGUMENT;
  BioPtr bio = open_text(private_pem);
  if (!bio) return CRYPTO_ERR_EXTRACT_KEY_OPEN;
  // Read directly instead of through create_ec_key, whose type check would turn RSA keys away.
  PkeyPtr key = read_private_key(bio.get());
  if (!key) return CRYPTO_ERR_EXTRACT_KEY_PARSE;
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out) return CRYPTO_ERR_ASYM_NO_MEMORY;
  if (PEM_write_bio_PUBKEY(out.get(), key.get()) != 1) {
    ERR_clear_error();
    return CRYPTO_ERR_PUBLIC_KEY_WRITE;
  }
  int n = 0;
  // The copy is needed because the BIO and its buffer go away on return.
  char* text = bio_to_heap_text(out.get(), &n);
  if (!text) return CRYPTO_ERR_PUBLIC_KEY_READ;
  *public_pem = text;
  *public_len = n;
  return 0;
}

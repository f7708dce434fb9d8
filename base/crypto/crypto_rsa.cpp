/*
 * Makes RSA keys with certificates or requests for them, signs and verifies with SHA-256, checks
 * validity times, and runs OAEP over data longer than one block. rsa_generate_key is rsa_new_key
 * followed by rsa_certify_key; the two OAEP functions load their key through create_rsa, while
 * signing and verifying read the PEM directly and so do not insist on an RSA key. Functions with
 * output pointers set them only on success. Calls share no state here except OpenSSL's error
 * queue, which is why failure paths clear it.
 */
#include "base/crypto/crypto_rsa.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>

#include "base/crypto/crypto_errors.h"
#include "base/crypto/crypto_internal.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"

using namespace crypto_internal;

namespace {

// The issuer every certificate and request made here names.
constexpr const char* kIssuerOrganisation = "ZELKOR INC";
constexpr const char* kIssuerCommonName = "ZAVRID";
// RSA-OAEP with SHA-1 takes at most the key size less 2 x 20 + 2 bytes per block.
constexpr int kOaepOverhead = 42;

// Size and exponent must be set between keygen_init and keygen. An empty holder means failure, and
// the errors stay queued for the caller to clear.
PkeyPtr generate_rsa(int bits) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1) {
    return PkeyPtr();
  }
  BIGNUM* e = BN_new();
  if (!e || BN_set_word(e, RSA_F4) != 1 || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e) != 1) {
    BN_free(e);
    return PkeyPtr();
  }
  // The set1 call gave the context its own copy, so the number is freed on success too.
  BN_free(e);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &key) != 1) return PkeyPtr();
  return PkeyPtr(key);
}

// The first -1 has the value measured as a NUL-terminated string; the second appends the entry and
// the 0 starts a new name component, so entries keep the order of the calls.
bool add_name_entry(X509_NAME* name, const char* field, const char* value) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1,
                                    -1, 0) == 1;
}

char* pem_of_private_key(EVP_PKEY* key, int* len) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return nullptr;
  char* text = bio_to_heap_text(bio.get(), len);
  // The memory BIO's own copy of the key is released by BIO_free without wiping.
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(bio.get(), &mem);
  if (mem && mem->data) OPENSSL_cleanse(mem->data, mem->length);
  return text;
}

// Wipes the text before freeing it. Null is accepted, so a failure path can pass a text that was
// never made.
void free_secret_text(char* text, int len) {
  if (!text) return;
  OPENSSL_cleanse(text, static_cast<size_t>(len));
  std::free(text);
}

// "reason: %d, name:  %s" of the last OpenSSL error, logged at the DEBUG level.
void log_verify_failure(const char* what) {
  // Peeking leaves the error in the queue; the caller clears it after logging.
  unsigned long code = ERR_peek_last_error();
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  core_log(CORE_LOG_DEBUG, "%s: reason: %d, name:  %s", what, ERR_GET_REASON(code), text);
}

}  // namespace

EVP_PKEY* create_rsa(const char* pem, int is_public) {
  BioPtr bio = open_text(pem);
  if (!bio) return nullptr;
  PkeyPtr key = is_public ? read_public_key(bio.get()) : read_private_key(bio.get());
  // Keys of other types are refused because the OAEP callers derive their block and chunk sizes
  // from an RSA key.
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) return nullptr;
  return key.release();
}

// A size that is too small and a failed generation both come back as NULL; release() on an empty
// holder gives that too.
EVP_PKEY* rsa_new_key(int bits) {
  if (bits < RSA_MIN_KEY_BITS) return nullptr;
  PkeyPtr key = generate_rsa(bits);
  if (!key) ERR_clear_error();
  return key.release();
}

int rsa_generate_key(const char* common_name, char** key_pem, int* key_len, char** cert_pem, int* cert_len,
                     char** not_before, char** not_after, int request, int bits, int days) {
  // The size is checked before the pointers, so a small key gives -1 even when an argument is
  // missing as well.
  if (bits < RSA_MIN_KEY_BITS) return -1;
  if (!common_name || !key_pem || !key_len || !cert_pem || !cert_len) return 1;
  // This holder frees the key on return; only its PEM text reaches the caller.
  PkeyPtr key(rsa_new_key(bits));
  if (!key) return 1;
  return rsa_certify_key(key.get(), common_name, key_pem, key_len, cert_pem, cert_len, not_before, not_after, request,
                         days);
}

int rsa_certify_key(EVP_PKEY* key_in, const char* common_name, char** key_pem, int* key_len, char** cert_pem,
                    int* cert_len, char** not_before, char** not_after, int request, int days) {
  if (!key_in || !common_name || !key_pem || !key_len || !cert_pem || !cert_len) return 1;
  // RSA-PSS keys have a type id of their own, so they are refused here as well.
  if (EVP_PKEY_get_base_id(key_in) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key_in) < RSA_MIN_KEY_BITS) return -1;
  // The rest reads the key through the same holder type as before; the caller keeps it.
  if (EVP_PKEY_up_ref(key_in) != 1) return 1;
  PkeyPtr key(key_in);
  X509Ptr cert(X509_new());
  if (!cert) {
    ERR_clear_error();
    return 1;
  }
  // The end is counted from now, not from the backdated start. For 30 days it is 30 x 86400 =
  // 2592000 s ahead, and the whole validity spans 2592600 s.
  const long validity = days > 0 ? static_cast<long>(days) * 86400L : RSA_DEFAULT_VALIDITY_SECONDS;
  // Both names belong to the certificate: entries are added in place and the pointers must not be
  // freed.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME* issuer = X509_get_issuer_name(cert.get());
  bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -RSA_NOT_BEFORE_SKEW_SECONDS) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity) != nullptr &&
            X509_set_pubkey(cert.get(), key.get()) == 1 && add_name_entry(subject, "CN", common_name) &&
            add_name_entry(issuer, "O", kIssuerOrganisation) && add_name_entry(issuer, "CN", kIssuerCommonName);
  if (!ok) {
    ERR_clear_error();
    return 1;
  }

  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out) return 1;
  if (request == 1) {
    // The unsigned certificate serves as the template. A request carries its subject and public
    // key but no issuer or validity, so the dates handed out below come from the certificate
    // object and not from the request text.
    X509ReqPtr req(X509_to_X509_REQ(cert.get(), key.get(), EVP_sha256()));
    ok = req && PEM_write_bio_X509_REQ(out.get(), req.get()) == 1;
  } else {
    // X509_sign returns the signature's length, hence the test for more than 0 instead of 1.
    ok = X509_sign(cert.get(), key.get(), EVP_sha256()) > 0 && PEM_write_bio_X509(out.get(), cert.get()) == 1;
  }
  if (!ok) {
    ERR_clear_error();
    return 1;
  }

  int klen = 0, clen = 0;
  char* ktext = pem_of_private_key(key.get(), &klen);
  char* ctext = bio_to_heap_text(out.get(), &clen);
  char* nb = not_before ? asn1_time_text(X509_get0_notBefore(cert.get())) : nullptr;
  char* na = not_after ? asn1_time_text(X509_get0_notAfter(cert.get())) : nullptr;
  // All texts are made before any output is set, so a shortage can undo everything here; the key
  // text is wiped, not just freed.
  if (!ktext || !ctext || (not_before && !nb) || (not_after && !na)) {
    free_secret_text(ktext, klen);
    std::free(ctext);
    std::free(nb);
    std::free(na);
    ERR_clear_error();
    return 1;
  }
  *key_pem = ktext;
  *key_len = klen;
  *cert_pem = ctext;
  *cert_len = clen;
  if (not_before) *not_before = nb;
  if (not_after) *not_after = na;
  return 0;
}

int rsa_sign_message(const unsigned char* message, int len, const char* private_key_pem, unsigned char** signature,
                     int* signature_len) {
  // A message of length 0 is accepted, but its pointer must still not be null.
  if (!message || len < 0 || !signature || !signature_len) return CRYPTO_ERR_MISSING_ARGUMENT;
  BioPtr bio = open_text(private_key_pem);
  if (!bio) return CRYPTO_ERR_PRIVATE_KEY_OPEN;
  PkeyPtr key = read_private_key(bio.get());
  if (!key) return CRYPTO_ERR_PRIVATE_KEY_PARSE;

  MdCtxPtr md(EVP_MD_CTX_new());
  if (!md) return CRYPTO_ERR_SIGN_CONTEXT;
  int rc = 0;
  size_t size = 0;
  unsigned char* sig = nullptr;
  // Each rung runs only if the one before it succeeded, so rc names the step that failed.
  // EVP_DigestSignFinal is called twice: with a null buffer it reports the room needed, 256 bytes
  // for a 2048-bit RSA key, and with the buffer it signs and sets size to the length really
  // written.
  if (EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    rc = CRYPTO_ERR_SIGN_INIT;
  } else if (EVP_DigestSignUpdate(md.get(), message, static_cast<size_t>(len)) != 1) {
    rc = CRYPTO_ERR_SIGN_UPDATE;
  } else if (EVP_DigestSignFinal(md.get(), nullptr, &size) != 1 || size == 0) {
    rc = CRYPTO_ERR_SIGN_SIZE;
  } else if (!(sig = static_cast<unsigned char*>(std::calloc(1, size + 1)))) {
    rc = CRYPTO_ERR_ASYM_NO_MEMORY;
  } else if (EVP_DigestSignFinal(md.get(), sig, &size) != 1) {
    std::free(sig);
    rc = CRYPTO_ERR_SIGN_FINAL;
  } else {
    *signature = sig;
    *signature_len = static_cast<int>(size);
  }
  ERR_clear_error();
  return rc;
}

int rsa_verify_signature(const unsigned char* message, int len, const char* public_key_pem, const char* signature_b64,
                         int signature_b64_len) {
  if (!message || len < 0 || !public_key_pem || !signature_b64 || signature_b64_len <= 0) {
    return CRYPTO_ERR_MISSING_ARGUMENT;
  }
  BioPtr bio = open_text(public_key_pem);
  if (!bio) return CRYPTO_ERR_PUBLIC_KEY_WRITE;
  PkeyPtr key = read_public_key(bio.get());
  if (!key) return CRYPTO_ERR_PUBLIC_KEY_READ;

  MdCtxPtr md(EVP_MD_CTX_new());
  if (!md) return CRYPTO_ERR_SIGN_CONTEXT;
  if (EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    ERR_clear_error();
    return CRYPTO_ERR_VERIFY_INIT;
  }
  if (EVP_DigestVerifyUpdate(md.get(), message, static_cast<size_t>(len)) != 1) {
    ERR_clear_error();
    return CRYPTO_ERR_VERIFY_UPDATE;
  }
  size_t sig_len = 0;
  // The signature is decoded only after the key has been read and the message hashed, so a bad key
  // is reported ahead of a bad signature.
  unsigned char* sig = base64_decode(&sig_len, signature_b64, signature_b64_len);
  if (!sig || sig_len == 0) {
    std::free(sig);
    // No verification has run at this point, so the line keeps the form of log_verify_failure with
    // fixed values.
    core_log(CORE_LOG_DEBUG, "SV error: reason: %d, name:  %s", 0, "signature is not Base64");
    return CRYPTO_ERR_VERIFY_ERROR;
  }
  // 1 is a match, 0 a mismatch and anything else an error, so the result must not be tested as a
  // plain true or false.
  int v = EVP_DigestVerifyFinal(md.get(), sig, sig_len);
  std::free(sig);
  int rc = 0;
  if (v == 0) {
    log_verify_failure("SV failed");
    rc = CRYPTO_ERR_SIGNATURE_MISMATCH;
  } else if (v != 1) {
    log_verify_failure("SV error");
    rc = CRYPTO_ERR_VERIFY_ERROR;
  }
  // Must come after the logging above, which reads the queue.
  ERR_clear_error();
  return rc;
}

int rsa_check_cert_expiry(const char* not_before, const char* not_after) {
  // X509_cmp_time: -1 when the time is at or before now, 1 when after, 0 on error.
  auto compare_with_now = [](const char* text) {
    if (!text) return 0;
    Asn1TimePtr t(ASN1_TIME_new());
    if (!t || ASN1_TIME_set_string(t.get(), text) != 1) {
      ERR_clear_error();
      return 0;
    }
    return X509_cmp_time(t.get(), nullptr);
  };
  // Each test names the one result it accepts, so the 0 from a null or unparsable text fails both.
  // not_before is tested first: when both texts are bad, the caller gets the not-yet-valid code.
  if (compare_with_now(not_before) != -1) return CRYPTO_ERR_CERT_NOT_YET_VALID;
  if (compare_with_now(not_after) != 1) return CRYPTO_ERR_CERT_EXPIRED;
  return 0;
}

int rsa_public_encrypt(const char* public_key_pem, const unsigned char* data, int len, unsigned char** out,
                       int* out_len) {
  if (!out || !out_len) return CRYPTO_ERR_MISSING_ARGUMENT;
  if (len < 0 || (!data && len > 0)) return CRYPTO_ERR_OAEP_ENCRYPT;
  PkeyPtr key(create_rsa(public_key_pem, 1));
  if (!key) return CRYPTO_ERR_OAEP_ENCRYPT;
  // Every block is as long as the key; 256 bytes (214 bytes of input) for the 2048-bit keys
  // in use.
  const int block = EVP_PKEY_get_size(key.get());
  const int chunk = block - kOaepOverhead;
  // A key of 42 bytes or fewer leaves no room for data. The check also keeps the division below
  // from dividing by 0.
  if (block <= 0 || chunk <= 0) return CRYPTO_ERR_OAEP_ENCRYPT;
  // Rounds up: 500 bytes with a chunk of 214 make two full chunks and a rest of 72, so 3 blocks
  // and 768 bytes of output.
  const int chunks = len / chunk + (len % chunk ? 1 : 0);

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // No OAEP digest is set, so OpenSSL's default, SHA-1, applies; kOaepOverhead is right only for
  // that digest.
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1) {
    ERR_clear_error();
    return CRYPTO_ERR_OAEP_ENCRYPT;
  }
  const size_t total = static_cast<size_t>(chunks) * static_cast<size_t>(block);
  // The extra byte keeps the request above 0 for empty data, so a null result means only that
  // memory ran out.
  unsigned char* buf = static_cast<unsigned char*>(std::calloc(1, total + 1));
  if (!buf) return CRYPTO_ERR_ASYM_NO_MEMORY;
  for (int i = 0; i < chunks; ++i) {
    const int offset = i * chunk;
    // The last chunk takes the rest, or a full chunk when the length divides evenly: 428 bytes are
    // 214 and 214.
    const int n = (i == chunks - 1 && len % chunk) ? len % chunk : chunk;
    // Holds the room available on the way in and the length written on the way out, so it is set
    // anew each round. A result shorter than a block is refused because decryption steps through
    // the data by whole blocks.
    size_t written = static_cast<size_t>(block);
    if (EVP_PKEY_encrypt(ctx.get(), buf + static_cast<size_t>(i) * block, &written, data + offset,
                         static_cast<size_t>(n)) != 1 ||
        written != static_cast<size_t>(block)) {
      std::free(buf);
      ERR_clear_error();
      return CRYPTO_ERR_OAEP_ENCRYPT;
    }
  }
  *out = buf;
  *out_len = static_cast<int>(total);
  return 0;
}

int rsa_private_decrypt(const char* private_key_pem, const unsigned char* data, int len, unsigned char** out,
                        int* out_len) {
  if (!out || !out_len) return CRYPTO_ERR_MISSING_ARGUMENT;
  if (len < 0 || (!data && len > 0)) return CRYPTO_ERR_OAEP_DECRYPT;
  PkeyPtr key(create_rsa(private_key_pem, 0));
  if (!key) return CRYPTO_ERR_OAEP_DECRYPT;
  const int block = EVP_PKEY_get_size(key.get());
  const int chunk = block - kOaepOverhead;
  if (block <= 0 || chunk <= 0) return CRYPTO_ERR_OAEP_DECRYPT;
  // Rounds down: 600 bytes with 256-byte blocks are 2 blocks, and the last 88 bytes are not read.
  // Less than one block succeeds with an empty result.
  const int blocks = len / block;

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1) {
    ERR_clear_error();
    return CRYPTO_ERR_OAEP_DECRYPT;
  }
  // A block yields at most chunk bytes, so 3 blocks of a 2048-bit key need 3 x 214 + 1 = 643. The
  // added byte stays 0 behind the plaintext.
  const size_t cap = static_cast<size_t>(blocks) * static_cast<size_t>(chunk) + 1;
  unsigned char* buf = static_cast<unsigned char*>(std::calloc(1, cap));
  // EVP_PKEY_decrypt wants room for a full block even though less comes out, so each block goes
  // through this buffer and not straight into buf.
  unsigned char* plain = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(block)));
  if (!buf || !plain) {
    std::free(buf);
    std::free(plain);
    return CRYPTO_ERR_ASYM_NO_MEMORY;
  }
  size_t total = 0;
  int rc = 0;
  for (int i = 0; i < blocks; ++i) {
    size_t n = static_cast<size_t>(block);
    if (EVP_PKEY_decrypt(ctx.get(), plain, &n, data + static_cast<size_t>(i) * block, static_cast<size_t>(block)) !=
            1 ||
        n > static_cast<size_t>(chunk)) {
      rc = CRYPTO_ERR_OAEP_DECRYPT;
      break;
    }
    // Plaintexts are joined by their real lengths, as a block may hold less than a full chunk:
    // 214, 214 and 72 bytes give 500.
    std::memcpy(buf + total, plain, n);
    total += n;
  }
  // Still holds plaintext of the last block, so it is wiped on success and failure alike.
  OPENSSL_cleanse(plain, static_cast<size_t>(block));
  std::free(plain);
  if (rc != 0) {
    // Blocks before the failing one are already decrypted in here; they are wiped and no partial
    // result is handed out.
    OPENSSL_cleanse(buf, cap);
    std::free(buf);
    ERR_clear_error();
    return rc;
  }
  *out = buf;
  *out_len = static_cast<int>(total);
  return 0;
}

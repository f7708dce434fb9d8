// Encrypt-then-HMAC of whole buffers under a cipher specification text.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_cipher.h"
#include "base/crypto/crypto_errors.h"
#include "base/crypto/crypto_internal.h"
#include "base/pellar/pellar.h"

using crypto_internal::Secret;

namespace {

// Picks how the key is made when PBKDF2 is not asked for, and whether a missing salt is allowed to
// mean no IV.
enum class KeyRule {
  Salted,  // core_encrypt_digest / core_decrypt_digest: salted key, the salt is always the IV
  Hashed,  // the hashed-key twins: key by key form, no IV without a salt
};

// The settings shared by sealing and opening, so that the four public functions run through one
// encrypt and one decrypt. The pointers are borrowed from the caller and used only during the
// call.
struct Request {
  const char* spec_text;
  // Serves twice: the cipher key is derived from it, and it is the HMAC key as it stands.
  const unsigned char* key_material;
  int32_t key_material_len;
  const unsigned char* salt;
  int32_t salt_len;
  // Optional; written only when the specification text fails to parse.
  uint16_t* operation;
  // This flag and base64 count as set only when exactly 1; another non-zero value means off.
  int pbkdf2;
  int base64;
  KeyRule rule;
  // Read only under the Hashed rule without PBKDF2.
  int key_form;
};

// cipher_spec_free takes the address of a pointer, so it is given the deleter's own copy.
struct SpecDeleter {
  void operator()(cipher_spec_t* s) const { cipher_spec_free(&s); }
};
using SpecPtr = std::unique_ptr<cipher_spec_t, SpecDeleter>;
struct TextDeleter {
  void operator()(char* s) const { std::free(s); }
};
using TextPtr = std::unique_ptr<char, TextDeleter>;

// The order decides which error is reported when several arguments are missing: specification,
// key, input, then output. After it passes, the callers write to the output places without testing
// them again.
int check_arguments(const Request& r, const unsigned char* input, int32_t input_len, unsigned char** output,
                    int32_t* output_len) {
  if (!r.spec_text) return CORE_CRYPTO_ERR_NO_SPEC;
  if (!r.key_material || r.key_material_len <= 0) return CORE_CRYPTO_ERR_NO_KEY_MATERIAL;
  if (!input || input_len <= 0) return CORE_CRYPTO_ERR_NO_INPUT;
  if (!output || !output_len) return CORE_CRYPTO_ERR_NO_OUTPUT;
  return 0;
}

// Hands both results to owning pointers only on success. A specification that names no digest
// leaves digest empty, which later means no tag.
int parse(const Request& r, SpecPtr* spec, TextPtr* digest) {
  cipher_spec_t* s = nullptr;
  char* d = nullptr;
  int rc = parse_cipher_spec(r.spec_text, &s, &d);
  if (rc != 0) {
    if (r.operation) *r.operation = CORE_CRYPTO_OP_SPEC_PARSE;
    return rc;
  }
  spec->reset(s);
  digest->reset(d);
  return 0;
}

// Derives the cipher key and IV for the record. The IV stays empty when the hashed-key rule
// gives none (no salt).
int derive_key_and_iv(const Request& r, const cipher_spec_t& spec, const char* digest, Secret* key, Secret* iv) {
  int rc = 0;
  if (r.pbkdf2 == 1) {
    // PBKDF2 takes its hash from the specification, so one without a digest cannot be used with
    // it, nor can a missing salt.
    if (!digest || !r.salt || r.salt_len <= 0) return CORE_CRYPTO_ERR_INVALID_ARGUMENT;
    key->reset(static_cast<unsigned char*>(std::calloc(1, static_cast<size_t>(spec.key_length) + 1)),
               static_cast<size_t>(spec.key_length));
    if (!key->get()) return CORE_CRYPTO_ERR_NO_MEMORY;
    rc = getSaltedKeyEx(digest, r.key_material, r.key_material_len, r.salt, r.salt_len, spec.key_length, key->get());
    if (rc != 0) return rc;
  } else {
    unsigned char* k = nullptr;
    int32_t k_len = 0;
    // Without PBKDF2 the key comes from one of three ways: plain SHA-256 of the material, the
    // salted derivation, or, for the remaining forms, a copy of the material as it is.
    if (r.rule == KeyRule::Hashed && r.key_form == CORE_KEY_FORM_SHA256) {
      rc = compute_hash("SHA-256", r.key_material, r.key_material_len, nullptr, 0, &k, &k_len);
    } else if (r.rule == KeyRule::Salted || r.key_form == CORE_KEY_FORM_SALTED) {
      rc = getSaltedKey(r.key_material, r.key_material_len, r.salt, r.salt_len, &k, &k_len);
    } else {
      k = crypto_internal::heap_copy(r.key_material, static_cast<size_t>(r.key_material_len));
      k_len = r.key_material_len;
      if (!k) rc = CORE_CRYPTO_ERR_NO_MEMORY;
    }
    if (rc != 0) return rc;
    key->reset(k, static_cast<size_t>(k_len));
  }
  // Matters mostly for copied material: 10 bytes fail for a 16-byte key, while a 32-byte SHA-256
  // result passes.
  if (key->size() < static_cast<size_t>(spec.key_length)) return CORE_CRYPTO_ERR_KEY_TOO_SHORT;

  int32_t iv_len = 0;
  rc = cipher_blocksize(spec.algorithm, spec.key_length, spec.mode, &iv_len);
  if (rc != 0) return rc;
  // Tested after the key is ready: under the Hashed rule a missing salt is no error, and the
  // cipher is started without an IV.
  if (r.rule == KeyRule::Hashed && r.salt_len <= 0) return 0;
  unsigned char* v = nullptr;
  rc = core_get_block_size_iv(r.salt, r.salt_len, iv_len, &v);
  if (rc != 0) return rc;
  iv->reset(v, static_cast<size_t>(iv_len));
  return 0;
}

// Runs the cipher over the whole buffer. The record stays the caller's: it is detached from
// the context before the context is freed.
int run_cipher(cipher_spec_t* spec, int direction, const Secret& key, const Secret& iv, const unsigned char* in,
               int32_t in_len, unsigned char** out, int32_t* out_len) {
  cipher_ctx_t* ctx = nullptr;
  // Saved before cipher_init sees the record and put back afterwards, so the caller's record
  // leaves with the key length it came with.
  const int32_t key_length = spec->key_length;
  int rc = cipher_init(spec, direction, key.get(), iv.get(), &ctx);
  if (rc != 0) return rc;
  rc = direction == CIPHER_DIRECTION_ENCRYPT ? cipher_encrypt(ctx, in, in_len, out, out_len)
                                             : cipher_decrypt(ctx, in, in_len, out, out_len);
  // Without this, cipher_free would release the record too, and the caller's SpecPtr would free it
  // a second time.
  ctx->spec = nullptr;
  spec->key_length = key_length;
  cipher_free(&ctx);
  return rc;
}

// Keyed with the caller's material, not the derived cipher key, so opening can check the tag
// before deriving anything.
int hmac_of(const char* digest, const Request& r, const unsigned char* data, int32_t len, unsigned char** mac,
            uint32_t* mac_len) {
  return digest_HMAC(digest, r.key_material, r.key_material_len, data, len, mac, mac_len);
}

// Encrypts, computes the HMAC over the cipher text, appends it, and encodes the whole as Base64 if
// asked. The result is a new heap buffer for the caller to free; the output places are untouched
// on failure.
int encrypt(const Request& r, const unsigned char* input, int32_t input_len, unsigned char** output,
            int32_t* output_len) {
  int rc = check_arguments(r, input, input_len, output, output_len);
  if (rc != 0) return rc;
  SpecPtr spec;
  TextPtr digest;
  if ((rc = parse(r, &spec, &digest)) != 0) return rc;

  Secret key, iv;
  if ((rc = derive_key_and_iv(r, *spec, digest.get(), &key, &iv)) != 0) return rc;

  unsigned char* ct = nullptr;
  int32_t ct_len = 0;
  if ((rc = run_cipher(spec.get(), CIPHER_DIRECTION_ENCRYPT, key, iv, input, input_len, &ct, &ct_len)) != 0) return rc;
  if (ct_len <= 0) {
    std::free(ct);
    return CORE_CRYPTO_ERR_NO_CIPHER_OUTPUT;
  }

  unsigned char* mac = nullptr;
  uint32_t mac_len = 0;
  // Without a digest this is skipped, mac_len stays 0 and the output is the cipher text alone.
  if (digest && (rc = hmac_of(digest.get(), r, ct, ct_len, &mac, &mac_len)) != 0) {
    std::free(ct);
    return rc;
  }
  const size_t total = static_cast<size_t>(ct_len) + mac_len;
  // Grows the cipher text in place for the tag: 100 bytes with a SHA-256 tag give 132, plus one
  // for the closing zero. A failed realloc leaves the old block alive, so ct still has to be
  // freed.
  unsigned char* sealed = static_cast<unsigned char*>(std::realloc(ct, total + 1));
  if (!sealed) {
    std::free(ct);
    std::free(mac);
    return CORE_CRYPTO_ERR_NO_MEMORY;
  }
  if (mac_len) std::memcpy(sealed + ct_len, mac, mac_len);
  // Lets the result be followed by a terminator; it is not counted in the output length.
  sealed[total] = 0;
  std::free(mac);

  // The tag is inside the encoding: the 132 bytes above become 176 characters.
  if (r.base64 == 1) {
    size_t text_len = 0;
    char* text = base64_encode(&text_len, sealed, total);
    std::free(sealed);
    if (!text) return CORE_CRYPTO_ERR_NO_MEMORY;
    *output = reinterpret_cast<unsigned char*>(text);
    *output_len = static_cast<int32_t>(text_len);
    return 0;
  }
  *output = sealed;
  *output_len = static_cast<int32_t>(total);
  return 0;
}

// Undoes encrypt in reverse order: Base64, then the tag, then the cipher. The tag is compared
// before key derivation and decryption, so a text whose tag differs never reaches the cipher.
int decrypt(const Request& r, const unsigned char* input, int32_t input_len, unsigned char** output,
            int32_t* output_len) {
  int rc = check_arguments(r, input, input_len, output, output_len);
  if (rc != 0) return rc;

  unsigned char* decoded = nullptr;
  if (r.base64 == 1) {
    size_t n = 0;
    decoded = base64_decode(&n, reinterpret_cast<const char*>(input), input_len);
    if (!decoded || n == 0) {
      std::free(decoded);
      return CORE_CRYPTO_ERR_BASE64;
    }
    // From here on input means the decoded bytes, so the steps below are the same for both forms.
    input = decoded;
    input_len = static_cast<int32_t>(n);
  }
  // Keeps the decoded bytes alive until return, since input points into them; it holds null when
  // nothing was decoded.
  std::unique_ptr<unsigned char, void (*)(void*)> decoded_owner(decoded, std::free);

  SpecPtr spec;
  TextPtr digest;
  if ((rc = parse(r, &spec, &digest)) != 0) return rc;

  int32_t tag_len = 0;
  if (digest) {
    const EVP_MD* md = digest_get_md(digest.get());
    tag_len = md ? EVP_MD_get_size(md) : 0;
  }
  // At least one cipher byte must remain before the tag: with a 32-byte tag, 32 bytes of input are
  // refused and 33 leave one. It also keeps ct_len above 0.
  if (input_len <= tag_len) return CORE_CRYPTO_ERR_INPUT_TOO_SHORT;
  const int32_t ct_len = input_len - tag_len;
  if (tag_len > 0) {
    unsigned char* mac = nullptr;
    uint32_t mac_len = 0;
    if ((rc = hmac_of(digest.get(), r, input, ct_len, &mac, &mac_len)) != 0) return rc;
    // The lengths are compared first, so the byte comparison covers exactly the stored tag.
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    const bool match = mac_len == static_cast<uint32_t>(tag_len) && CRYPTO_memcmp(mac, input + ct_len, mac_len) == 0;
    std::free(mac);
    if (!match) return CORE_CRYPTO_ERR_TAG_MISMATCH;
  }

  Secret key, iv;
  if ((rc = derive_key_and_iv(r, *spec, digest.get(), &key, &iv)) != 0) return rc;
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  if ((rc = run_cipher(spec.get(), CIPHER_DIRECTION_DECRYPT, key, iv, input, ct_len, &plain, &plain_len)) != 0) {
    return rc;
  }
  // An empty result counts as an error, matching encrypt, which accepts no empty input.
  if (plain_len <= 0) {
    std::free(plain);
    return CORE_CRYPTO_ERR_INVALID_ARGUMENT;
  }
  *output = plain;
  *output_len = plain_len;
  return 0;
}

}  // namespace

// The salt feeds both the key derivation and the IV, so the same salt must be given again to open
// the result.
int core_encrypt_digest(const char* spec_text, const unsigned char* key_material, int32_t key_material_len,
                        const unsigned char* salt, int32_t salt_len, const unsigned char* input, int32_t input_len,
                        uint16_t* operation, unsigned char** output, int32_t* output_len, int pbkdf2, int base64) {
  const Request r{spec_text, key_material, key_material_len, salt, salt_len, operation, pbkdf2, base64,
                  KeyRule::Salted, CORE_KEY_FORM_SALTED};
  return encrypt(r, input, input_len, output, output_len);
}

// Here operation comes before input, while the encrypting twin has it after input_len.
// Specification, key material, salt and both flags must match those used for sealing.
int core_decrypt_digest(const char* spec_text, const unsigned char* key_material, int32_t key_material_len,
                        const unsigned char* salt, int32_t salt_len, uint16_t* operation, const unsigned char* input,
                        int32_t input_len, unsigned char** output, int32_t* output_len, int pbkdf2, int base64) {
  const Request r{spec_text, key_material, key_material_len, salt, salt_len, operation, pbkdf2, base64,
                  KeyRule::Salted, CORE_KEY_FORM_SALTED};
  return decrypt(r, input, input_len, output, output_len);
}

// key_form picks the derivation unless pbkdf2 is 1, which overrides it and makes the salt
// mandatory.
int core_encrypt_digest_using_hashedkey(const char* spec_text, const unsigned char* key_material,
                                        int32_t key_material_len, const unsigned char* salt, int32_t salt_len,
                                        const unsigned char* input, int32_t input_len, uint16_t* operation,
                                        unsigned char** output, int32_t* output_len, int pbkdf2, int base64,
                                        int key_form) {
  const Request r{spec_text, key_material, key_material_len, salt, salt_len, operation, pbkdf2, base64,
                  KeyRule::Hashed, key_form};
  return encrypt(r, input, input_len, output, output_len);
}

// key_form must be the one used for sealing. The tag does not depend on it, so a wrong form passes
// the tag check and shows only in the decryption.
int core_decrypt_digest_using_hashedkey(const char* spec_text, const unsigned char* key_material,
                                        int32_t key_material_len, const unsigned char* salt, int32_t salt_len,
                                        uint16_t* operation, const unsigned char* input, int32_t input_len,
                                        unsigned char** output, int32_t* output_len, int pbkdf2, int base64,
                                        int key_form) {
  const Request r{spec_text, key_material, key_material_len, salt, salt_len, operation, pbkdf2, base64,
                  KeyRule::Hashed, key_form};
  return decrypt(r, input, input_len, output, output_len);
}

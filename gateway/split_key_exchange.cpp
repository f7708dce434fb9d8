// The version-2 split-key methods of the key agreement without a session: the alpha message
// contents, the beta processing with its MACs, and the keys H, E and SK. Every working value is
// kept in the key object and wiped when the object is destroyed.
//
// Key material (|| is concatenation, HMAC-SHA-512(k, d) has k as key):
//   K1 = SHA-512(larger || smaller of alpha and beta, as decimal texts)
//   K  = HMAC-SHA-512(K1, ECDH secret)
//   M1 = HMAC-SHA-512(K1, gateway EC text || client EC text || shared_text || gateway_public_key)
//   M2 = HMAC-SHA-512(K1, client EC text || gateway EC text || gateway_public_key || shared_text)
//   H  = SHA-512(prefix || K), E = HMAC-SHA-512(H, gateway rand), SK = SHA-256(K)
#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_digest.h"
#include "base/crypto/crypto_ec.h"
#include "base/crypto/crypto_errors.h"
#include "base/crypto/crypto_rsa.h"
#include "base/pellar/core_settings.h"
#include "base/pellar/pellar.h"
#include "gateway/split_key.h"

namespace {

enum {
  kErrTimeSkew = 313,
  kErrGatewayKeyDecode = 314,
  kErrClientKeyDecode = 315,
  kErrBetaMalformed = 331,
};

// A heap buffer that is wiped and freed when it goes out of scope.
struct secret_buf {
  unsigned char* p = nullptr;
  size_t n = 0;
  secret_buf() = default;
  secret_buf(const secret_buf&) = delete;
  secret_buf& operator=(const secret_buf&) = delete;
  ~secret_buf() { reset(); }
  void reset() {
    if (p) {
      if (n) OPENSSL_cleanse(p, n);
      std::free(p);
    }
    p = nullptr;
    n = 0;
  }
  unsigned char* release() {
    unsigned char* out = p;
    p = nullptr;
    n = 0;
    return out;
  }
};

void wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
  s->clear();
}

char* dup_bytes(const char* data, size_t len) {
  char* out = static_cast<char*>(std::malloc(len + 1));
  if (!out) return nullptr;
  std::memcpy(out, data, len);
  out[len] = '\0';
  return out;
}

void free_text(char** text, int32_t* len) {
  if (*text) {
    OPENSSL_cleanse(*text, std::strlen(*text));
    std::free(*text);
  }
  *text = nullptr;
  if (len) *len = 0;
}

void free_bytes(unsigned char** bytes, int32_t* len) {
  if (*bytes) {
    if (*len > 0) OPENSSL_cleanse(*bytes, static_cast<size_t>(*len));
    std::free(*bytes);
  }
  *bytes = nullptr;
  *len = 0;
}

// A Base64 text of a PEM key, decoded into a NUL-terminated PEM text.
bool decode_pem(const char* b64, size_t b64_len, std::string* pem) {
  if (!b64 || b64_len == 0) return false;
  size_t len = 0;
  unsigned char* raw = base64_decode(&len, b64, static_cast<long>(b64_len));
  if (!raw || len == 0) {
    std::free(raw);
    return false;
  }
  pem->assign(reinterpret_cast<const char*>(raw), len);
  OPENSSL_cleanse(raw, len);
  std::free(raw);
  return true;
}

// One-shot HMAC-SHA-512 of the concatenated parts into a new 64-byte buffer.
int hmac_sha512(const unsigned char* key, int32_t key_len, const std::string& data, secret_buf* out) {
  unsigned char* mac = nullptr;
  uint32_t mac_len = 0;
  const int rc = digest_HMAC("SHA-512", key, key_len, reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<int32_t>(data.size()), &mac, &mac_len);
  if (rc != 0) return rc;
  out->reset();
  out->p = mac;
  out->n = mac_len;
  return 0;
}

int digest_of(const char* name, const unsigned char* first, int32_t first_len, const unsigned char* second,
              int32_t second_len, secret_buf* out) {
  unsigned char* d = nullptr;
  int32_t d_len = 0;
  const int rc = getDigestEx(name, first, first_len, second, second_len, &d, &d_len);
  if (rc != 0) return rc;
  out->reset();
  out->p = d;
  out->n = static_cast<size_t>(d_len);
  return 0;
}

// Compares two decimal texts as numbers: leading zeros do not count, then the longer one is the
// larger, then the texts compare digit by digit.
int compare_decimal(const std::string& a, const std::string& b) {
  const size_t za = a.find_first_not_of('0');
  const size_t zb = b.find_first_not_of('0');
  const std::string sa = za == std::string::npos ? std::string() : a.substr(za);
  const std::string sb = zb == std::string::npos ? std::string() : b.substr(zb);
  if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
  return sa.compare(sb);
}

bool parse_seconds(const std::string& text, long long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0') return false;
  *out = v;
  return true;
}

// |gateway_time - own_time| <= tolerance. The gateway's time is any 64-bit number, so the
// difference is taken in unsigned arithmetic from the larger to the smaller, where it cannot
// overflow.
bool within_tolerance(long long gateway_time, long long own_time, int32_t tolerance) {
  if (tolerance < 0) return false;
  const unsigned long long distance =
      gateway_time >= own_time ? static_cast<unsigned long long>(gateway_time) - static_cast<unsigned long long>(own_time)
                               : static_cast<unsigned long long>(own_time) - static_cast<unsigned long long>(gateway_time);
  return distance <= static_cast<unsigned long long>(tolerance);
}

// Frees the working values of an earlier run so that a method can run again on the same object.
void clear_alpha(gq_split_key_t* key) {
  free_text(&key->alpha, &key->alpha_len);
  free_text(&key->rand, &key->rand_len);
  free_text(&key->ec_private_pem, &key->ec_private_pem_len);
  free_text(&key->ec_public_text, &key->ec_public_text_len);
  key->time_stamp = 0;
}

}  // namespace

int gq_key_get_alpha_rand_list(gq_split_key_t* key, char** out_public_text, int32_t* out_public_len,
                               unsigned char** out_ciphertext, int32_t* out_ciphertext_len) {
  if (!key) return GQ_ERR_ALPHA_NO_KEY;
  if (!out_public_text || !out_public_len || !out_ciphertext || !out_ciphertext_len) return CRYPTO_ERR_MISSING_ARGUMENT;
  *out_public_text = nullptr;
  *out_public_len = 0;
  *out_ciphertext = nullptr;
  *out_ciphertext_len = 0;
  clear_alpha(key);

  // 1. A fresh EC key pair on the key's curve; the public key travels as Base64 of its PEM.
  char* private_pem = nullptr;
  char* public_pem = nullptr;
  int private_len = 0, public_len = 0;
  int rc = generate_ecc_keys(key->curve, &private_pem, &private_len, &public_pem, &public_len);
  if (rc != 0) return rc;
  if (!private_pem || !public_pem) {
    std::free(private_pem);
    std::free(public_pem);
    return CRYPTO_ERR_EC_OWN_KEY;
  }
  key->ec_private_pem = private_pem;
  key->ec_private_pem_len = private_len;
  size_t public_text_len = 0;
  key->ec_public_text = base64_encode(&public_text_len, reinterpret_cast<unsigned char*>(public_pem),
                                      static_cast<size_t>(public_len));
  std::free(public_pem);
  if (!key->ec_public_text) {
    clear_alpha(key);
    return CRYPTO_ERR_ASYM_NO_MEMORY;
  }
  key->ec_public_text_len = static_cast<int32_t>(public_text_len);

  // 2.-4. alpha (39 decimal digits of a random 128-bit number with its top bit set), the own rand
  // (16 characters, the key's random size in bytes) and the time stamp.
  key->alpha = generate_random_integer_ex(128, 0);
  char* rand = nullptr;
  int rand_len = 0;
  rc = key->alpha ? generate_random_alphanumeric_ex(key->random_size_bits / 8, &rand, &rand_len)
                  : CRYPTO_ERR_NO_MEMORY;
  if (rc != 0) {
    clear_alpha(key);
    return rc;
  }
  key->alpha_len = static_cast<int32_t>(std::strlen(key->alpha));
  key->rand = rand;
  key->rand_len = rand_len;
  key->time_stamp = static_cast<int64_t>(std::time(nullptr));

  // 5.-6. "time:alpha:rand" under the gateway's RSA key with OAEP.
  std::string plain = std::to_string(static_cast<long long>(key->time_stamp)) + ":" + key->alpha + ":" + key->rand;
  std::string gateway_pem;
  if (!decode_pem(key->gateway_public_key, static_cast<size_t>(key->gateway_public_key_len), &gateway_pem)) {
    wipe(&plain);
    clear_alpha(key);
    return kErrGatewayKeyDecode;
  }
  unsigned char* ciphertext = nullptr;
  int ciphertext_len = 0;
  rc = rsa_public_encrypt(gateway_pem.c_str(), reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size()), &ciphertext, &ciphertext_len);
  wipe(&plain);
  if (rc != 0 || !ciphertext || ciphertext_len <= 0) {
    std::free(ciphertext);
    clear_alpha(key);
    return rc != 0 ? rc : CRYPTO_ERR_OAEP_ENCRYPT;
  }

  // 7. Both outputs, or none.
  char* public_copy = dup_bytes(key->ec_public_text, static_cast<size_t>(key->ec_public_text_len));
  if (!public_copy) {
    std::free(ciphertext);
    clear_alpha(key);
    return CRYPTO_ERR_ASYM_NO_MEMORY;
  }
  *out_public_text = public_copy;
  *out_public_len = key->ec_public_text_len;
  *out_ciphertext = ciphertext;
  *out_ciphertext_len = ciphertext_len;
  return 0;
}

int gq_key_set_beta(gq_split_key_t* key, const char* gateway_public_text, int32_t gateway_public_len,
                    const unsigned char* ciphertext, int32_t ciphertext_len, int32_t tolerance_seconds,
                    unsigned char** out_m1, int32_t* out_m1_len) {
  if (!key) return GQ_ERR_BETA_NO_KEY;
  if (!gateway_public_text || gateway_public_len <= 0 || !ciphertext || ciphertext_len <= 0 || !out_m1 ||
      !out_m1_len || !key->alpha || !key->ec_private_pem || !key->ec_public_text) {
    return CRYPTO_ERR_MISSING_ARGUMENT;
  }
  *out_m1 = nullptr;
  *out_m1_len = 0;

  // 1. The beta plaintext under the client's RSA key.
  std::string client_pem;
  if (!decode_pem(key->client_private_key, static_cast<size_t>(key->client_private_key_len), &client_pem)) {
    return kErrClientKeyDecode;
  }
  unsigned char* plain_raw = nullptr;
  int plain_len = 0;
  int rc = rsa_private_decrypt(client_pem.c_str(), ciphertext, ciphertext_len, &plain_raw, &plain_len);
  wipe(&client_pem);
  if (rc != 0) return rc;
  std::string plain(reinterpret_cast<const char*>(plain_raw), plain_raw ? static_cast<size_t>(plain_len) : 0);
  if (plain_raw) {
    OPENSSL_cleanse(plain_raw, static_cast<size_t>(plain_len));
    std::free(plain_raw);
  }

  // 2.-4. "time:beta:rand", split at the first and the last ":".
  const size_t first = plain.find(':');
  const size_t last = plain.rfind(':');
  if (first == std::string::npos || first == 0 || first == last) {
    wipe(&plain);
    return kErrBetaMalformed;
  }
  long long gateway_time = 0;
  const bool time_ok = parse_seconds(plain.substr(0, first), &gateway_time);
  if (!time_ok || !within_tolerance(gateway_time, static_cast<long long>(key->time_stamp), tolerance_seconds)) {
    wipe(&plain);
    return kErrTimeSkew;
  }
  std::string beta = plain.substr(first + 1, last - first - 1);
  std::string gateway_rand = plain.substr(last + 1);
  wipe(&plain);
  free_text(&key->gateway_rand, &key->gateway_rand_len);
  key->gateway_rand = dup_bytes(gateway_rand.data(), gateway_rand.size());
  if (!key->gateway_rand) {
    wipe(&beta);
    wipe(&gateway_rand);
    return CRYPTO_ERR_NO_MEMORY;
  }
  key->gateway_rand_len = static_cast<int32_t>(gateway_rand.size());
  wipe(&gateway_rand);

  // 5. K1 over the larger and then the smaller number (beta first when they are equal).
  const std::string alpha(key->alpha, static_cast<size_t>(key->alpha_len));
  std::string ordered = compare_decimal(alpha, beta) > 0 ? alpha + beta : beta + alpha;
  wipe(&beta);
  secret_buf k1;
  rc = digest_of("SHA-512", reinterpret_cast<const unsigned char*>(ordered.data()),
                 static_cast<int32_t>(ordered.size()), nullptr, 0, &k1);
  wipe(&ordered);
  if (rc != 0) return rc;

  // 6. The ECDH secret with the gateway's EC key.
  std::string gateway_ec_pem;
  if (!decode_pem(gateway_public_text, static_cast<size_t>(gateway_public_len), &gateway_ec_pem)) {
    return CRYPTO_ERR_EC_PEER_KEY;
  }
  secret_buf shared;
  int shared_len = 0;
  rc = ECDH_compute_shared_secret(key->ec_private_pem, gateway_ec_pem.c_str(), &shared.p, &shared_len);
  shared.n = shared.p ? static_cast<size_t>(shared_len) : 0;
  if (rc != 0) return rc;
  if (!shared.p || shared_len <= 0) return CRYPTO_ERR_EC_PEER_KEY;

  // 7. K = HMAC-SHA-512(K1, shared).
  secret_buf k;
  std::string shared_text(reinterpret_cast<const char*>(shared.p), shared.n);
  rc = hmac_sha512(k1.p, static_cast<int32_t>(k1.n), shared_text, &k);
  wipe(&shared_text);
  if (rc != 0) return rc;

  // 8.-9. M1 (handed out) and M2 (kept).
  const std::string gateway_text(gateway_public_text, static_cast<size_t>(gateway_public_len));
  const std::string client_text(key->ec_public_text, static_cast<size_t>(key->ec_public_text_len));
  const std::string shared_field(key->shared_text, static_cast<size_t>(key->shared_text_len));
  const std::string gateway_key_field(key->gateway_public_key, static_cast<size_t>(key->gateway_public_key_len));
  secret_buf m1, m2;
  rc = hmac_sha512(k1.p, static_cast<int32_t>(k1.n), gateway_text + client_text + shared_field + gateway_key_field, &m1);
  if (rc == 0) {
    rc = hmac_sha512(k1.p, static_cast<int32_t>(k1.n), client_text + gateway_text + gateway_key_field + shared_field,
                     &m2);
  }
  if (rc != 0) return rc;

  free_bytes(&key->K, &key->K_len);
  free_bytes(&key->M2, &key->M2_len);
  key->K_len = static_cast<int32_t>(k.n);
  key->K = k.release();
  key->M2_len = static_cast<int32_t>(m2.n);
  key->M2 = m2.release();
  *out_m1_len = static_cast<int32_t>(m1.n);
  *out_m1 = m1.release();
  return 0;
}

int gq_key_ver_n(gq_split_key_t* key, const unsigned char* mac, int32_t mac_len) {
  if (!key) return GQ_ERR_VER_N_NO_KEY;
  if (!key->M2 || !mac || mac_len != key->M2_len) return -1;
  return CRYPTO_memcmp(mac, key->M2, static_cast<size_t>(mac_len)) == 0 ? 0 : -1;
}

int gq_key_get_E_SKh(gq_split_key_t* key, unsigned char** out_h, int32_t* out_h_len, unsigned char** out_e,
                     int32_t* out_e_len) {
  if (!key) return GQ_ERR_E_SKH_NO_KEY;
  if (!out_h || !out_h_len || !out_e || !out_e_len || !key->K || !key->gateway_rand) return CRYPTO_ERR_MISSING_ARGUMENT;
  const std::string prefix = core_setting_string("handshake_prefix");
  secret_buf h;
  int rc = digest_of("SHA-512", reinterpret_cast<const unsigned char*>(prefix.data()),
                     static_cast<int32_t>(prefix.size()), key->K, key->K_len, &h);
  if (rc != 0) return rc;
  secret_buf e;
  rc = hmac_sha512(h.p, static_cast<int32_t>(h.n), std::string(key->gateway_rand, static_cast<size_t>(key->gateway_rand_len)),
                   &e);
  if (rc != 0) return rc;
  *out_h_len = static_cast<int32_t>(h.n);
  *out_h = h.release();
  *out_e_len = static_cast<int32_t>(e.n);
  *out_e = e.release();
  return 0;
}

int gq_key_get_SK(gq_split_key_t* key, unsigned char** out_sk, int32_t* out_sk_len) {
  if (!key) return GQ_ERR_SK_NO_KEY;
  if (!out_sk || !out_sk_len || !key->K) return CRYPTO_ERR_MISSING_ARGUMENT;
  secret_buf sk;
  const int rc = digest_of("SHA-256", key->K, key->K_len, nullptr, 0, &sk);
  if (rc != 0) return rc;
  *out_sk_len = static_cast<int32_t>(sk.n);
  *out_sk = sk.release();
  return 0;
}

int gq_key_ver_e(gq_split_key_t* key, const unsigned char* h, int32_t h_len, const unsigned char* mac,
                 int32_t mac_len) {
  if (!key) return GQ_ERR_VER_E_NO_KEY;
  if (!h || h_len <= 0 || !mac || !key->rand) return -1;
  secret_buf expected;
  if (hmac_sha512(h, h_len, std::string(key->rand, static_cast<size_t>(key->rand_len)), &expected) != 0) return -1;
  if (static_cast<size_t>(mac_len) != expected.n || mac_len <= 0) return -1;
  return CRYPTO_memcmp(mac, expected.p, expected.n) == 0 ? 0 : -1;
}

/*
 * Turns text parts into one fixed-length Base64 name by hashing their concatenation together with
 * the core's IV string. Both public generators build the joined text and leave hashing, encoding
 * and logging to one shared helper. They differ in secrecy: record names are logged openly, while
 * a seed and the key made from it are masked and the working copies wiped.
 */
#include "base/crypto/storage_keys.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_settings.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"

namespace {

// Hashes the concatenated parts and the IV string. mask hides the parts and the name in the
// log line (key material).
char* name_of(const std::string& parts, bool mask, int* name_len) {
  // Stays NULL for empty parts or a failed digest; the log line is written all the same.
  char* name = nullptr;
  if (!parts.empty()) {
    const std::string iv = core_iv_string();
    unsigned char* digest = nullptr;
    int32_t digest_len = 0;
    if (compute_hash("SHA-256", reinterpret_cast<const unsigned char*>(parts.data()),
                     static_cast<int32_t>(parts.size()), reinterpret_cast<const unsigned char*>(iv.data()),
                     static_cast<int32_t>(iv.size()), &digest, &digest_len) == 0) {
      size_t len = 0;
      name = base64_encode(&len, digest, static_cast<size_t>(digest_len));
      std::free(digest);
      if (name && name_len) *name_len = static_cast<int>(len);
    }
  }
  core_log(CORE_LOG_REQRESP, "Generated Keys %s :: %s", mask ? CORE_LOG_MASK : parts.c_str(),
           mask ? CORE_LOG_MASK : (name ? name : "(null)"));
  return name;
}

}  // namespace

// The list must end with a NULL pointer, the only thing that stops the loop. The parts "USERLIST"
// and "bob" are hashed as "USERLISTbob", so their order matters.
void Generate_Storage_Key(char** name, int* name_len, const char* first, ...) {
  if (!first) return;
  std::string parts(first);
  va_list ap;
  va_start(ap, first);
  while (const char* part = va_arg(ap, const char*)) parts += part;
  va_end(ap);
  char* generated = name_of(parts, false, name_len);
  if (name) *name = generated;
  else std::free(generated);
}

// The seed "abc" is hashed as "abc:cba". *key must be NULL or a heap text on entry, since an
// existing one is freed.
int GeneratetKey(const char* seed, char** key) {
  core_log(CORE_LOG_REQRESP,
           "GeneratetKey api invoked with following parameters - seed - %s, [out] generated key pointer - %p",
           CORE_LOG_MASK, static_cast<void*>(key));
  if (!seed || !*seed || !key) return 1;
  std::string parts(seed);
  std::string reversed(seed);
  std::reverse(reversed.begin(), reversed.end());
  parts += ":";
  parts += reversed;
  int len = 0;
  char* generated = name_of(parts, true, &len);
  // Both strings hold the seed in clear, and the hash no longer needs them.
  OPENSSL_cleanse(&parts[0], parts.size());
  OPENSSL_cleanse(&reversed[0], reversed.size());
  if (*key) {
    m_memset(*key, 0, std::strlen(*key));
    std::free(*key);
  }
  *key = generated;
  return 0;
}

// Both ends are inclusive: "abcdef" with 1 and 3 becomes "adcbef". last is not checked against the
// text's length, so the caller must keep it inside.
void str_reverse(char* text, int first, int last) {
  if (!text || first < 0 || first >= last) return;
  while (first < last) {
    std::swap(text[first], text[last]);
    ++first;
    --last;
  }
}

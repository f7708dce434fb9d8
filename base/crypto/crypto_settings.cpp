/*
 * Fetches two crypto values from the shared settings, one as plain text and one decoded from
 * Base64 into heap memory.
 */
#include "base/crypto/crypto_settings.h"

#include <openssl/crypto.h>

#include <cstdlib>

#include "base/pellar/core_settings.h"
#include "base/pellar/pellar.h"

std::string core_iv_string() { return core_setting_string("iv_string"); }

char* core_pkcs12_export_password(size_t* len) {
  std::string b64 = core_setting_string("pkcs12_password_b64");
  size_t n = 0;
  unsigned char* raw = base64_decode(&n, b64.c_str(), static_cast<long>(b64.size()));
  // Comes before the null check, so the encoded password is wiped whether or not it decoded.
  OPENSSL_cleanse(&b64[0], b64.size());
  if (!raw) return nullptr;
  if (len) *len = n;
  return reinterpret_cast<char*>(raw);  // base64_decode leaves a zero byte behind the data
}

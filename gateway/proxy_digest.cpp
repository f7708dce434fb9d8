// The Digest (RFC 2617) authorization value and the in-place tokenizer; the access tunnels use
// both for their own upstream authentication.
#include <openssl/crypto.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/core_crypto.h"
#include "base/pellar/pellar.h"
#include "gateway/proxy_auther.h"

namespace {

// Computes a Digest authorization value from the credentials and the proxy's challenge, and cuts
// text into tokens in place. The builder hashes the credentials, then the method and URI, and
// joins both results with the nonce into a last hash, which it prints beside the challenge fields.
// Results 1 to 4 name a missing argument, 26 a failed allocation or random number, and other
// nonzero values come from the digest call. Nothing is kept between calls, so the nonce count is a
// fixed text.
const char kNonceCount[] = "00000001";

// OPENSSL_cleanse is used because a plain memset on a string about to be dropped may be optimised
// away.
void wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
  s->clear();
}

// Lower-case hexadecimal MD5 of a text.
int md5_hex(const std::string& text, std::string* out) {
  unsigned char* digest = nullptr;
  int32_t digest_len = 0;
  const unsigned char empty = 0;
  const int rc = getDigestEx("MD5", text.empty() ? &empty : reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int32_t>(text.size()), nullptr, 0, &digest, &digest_len);
  if (rc != 0) return rc;
  char* hex = hexify(digest, static_cast<size_t>(digest_len));
  // The raw digest is wiped as well, since for the credentials hash it can stand in for the
  // password.
  OPENSSL_cleanse(digest, static_cast<size_t>(digest_len));
  std::free(digest);
  if (!hex) return 26;
  out->assign(hex);
  std::free(hex);
  return 0;
}

// 32 lower-case hexadecimal digits, each picked by a fresh random number.
bool make_cnonce(std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->clear();
  for (int i = 0; i < 32; ++i) {
    char* number = generate_random_integer_ex(16, 0);
    if (!number) return false;
    *out += kHex[std::strtoul(number, nullptr, 10) % 16];
    std::free(number);
  }
  return true;
}

const char* or_empty(const char* s) { return s ? s : ""; }

}  // namespace

int build_digest_autorization_headers_with_cnonce(char** output, const char* user_name, const char* password,
                                                  const digest_params_t* params, const char* given_cnonce) {
  if (!user_name || !*user_name) return 1;
  if (!password || !*password) return 2;
  if (!params) return 3;
  if (!output) return 4;

  std::string cnonce;
  // A given cnonce is used as it stands, which makes the result reproducible; a null one asks for
  // a random value.
  if (given_cnonce) {
    cnonce = given_cnonce;
  } else if (!make_cnonce(&cnonce)) {
    return 26;
  }
  const std::string realm = or_empty(params->realm);
  const std::string nonce = or_empty(params->nonce);
  const bool has_qop = params->qop != nullptr;

  std::string secret = std::string(user_name) + ":" + realm + ":" + password;
  std::string ha1;
  int rc = md5_hex(secret, &ha1);
  wipe(&secret);
  // The session variant hashes the first result again with both nonces, so the cnonce must be
  // settled before this point.
  if (rc == 0 && params->algorithm && strcasecmp(params->algorithm, "md5-sess") == 0) {
    std::string session = ha1 + ":" + nonce + ":" + cnonce;
    rc = md5_hex(session, &ha1);
    wipe(&session);
  }
  std::string ha2;
  if (rc == 0) rc = md5_hex(std::string(or_empty(params->method)) + ":" + or_empty(params->uri), &ha2);
  std::string response;
  if (rc == 0) {
    std::string material = ha1 + ":" + nonce + ":";
    // With qop the hashed text is "ha1:nonce:00000001:cnonce:qop:ha2", without it "ha1:nonce:ha2".
    // Count, cnonce and qop must match what the header prints below, or the proxy computes a
    // different response.
    if (has_qop) material += std::string(kNonceCount) + ":" + cnonce + ":" + params->qop + ":";
    material += ha2;
    rc = md5_hex(material, &response);
    wipe(&material);
  }
  // Stands before the error return so that a failed later hash also leaves no credentials hash
  // behind.
  wipe(&ha1);
  if (rc != 0) return rc;

  std::string value = "Digest realm=\"" + realm + "\",username=\"" + user_name + "\",nonce=\"" + nonce + "\"";
  if (params->algorithm) value += std::string(",algorithm=") + params->algorithm;
  value += std::string(",uri=\"") + or_empty(params->uri) + "\"";
  if (has_qop) value += std::string(",qop=") + params->qop + ",nc=" + kNonceCount + ",cnonce=\"" + cnonce + "\"";
  value += ",response=\"" + response + "\"";
  if (params->opaque) value += std::string(",opaque=\"") + params->opaque + "\"";

  char* text = static_cast<char*>(std::malloc(value.size() + 1));
  if (!text) return 26;
  std::memcpy(text, value.c_str(), value.size() + 1);
  // The caller's old value is wiped and freed, so *output must be null or a malloc'ed string on
  // entry. Error returns come earlier and leave it untouched.
  if (*output) {
    OPENSSL_cleanse(*output, std::strlen(*output));
    std::free(*output);
  }
  *output = text;
  return 0;
}

int build_digest_autorization_headers(char** output, const char* user_name, const char* password,
                                      const digest_params_t* params) {
  return build_digest_autorization_headers_with_cnonce(output, user_name, password, params, nullptr);
}

// Overwrites the delimiter with a terminator and moves the cursor past it, so the text must be
// writable. With "," the text "a, b" gives "a", then "b", then null. Adjacent delimiters give an
// empty token, and blanks before a delimiter stay in the token.
char* string_tokenize(char** cursor, const char* delimiters) {
  if (!cursor || !*cursor) return nullptr;
  char* token = *cursor;
  while (*token == ' ') ++token;
  char* end = delimiters ? std::strpbrk(token, delimiters) : nullptr;
  if (end) {
    *end = '\0';
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return token;
}

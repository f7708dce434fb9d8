/*
 * Parses a cipher specification such as "AES/256/CBC/PKCS7Padding", optionally followed by ":" and
 * a digest name, into a heap record. The text is first cut at the colon, then the cipher part is
 * split into four fields, and each field is checked in turn, so the first one that fails decides
 * the error code. Nothing is allocated with malloc until the cipher fields have passed. The caller
 * releases the record with cipher_spec_free and the digest name, a separate strdup copy, with
 * free.
 */
#include "base/crypto/cipher_spec.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/crypto_digest.h"
#include "base/crypto/crypto_errors.h"

namespace {

// Longest algorithm, mode and padding fields a specification may carry.
constexpr size_t kMaxAlgorithm = 9;
// The limits decide between two errors: an unknown mode of four letters passes the split and fails
// as CORE_CRYPTO_ERR_SPEC_MODE, one of five letters already fails as
// CORE_CRYPTO_ERR_SPEC_MALFORMED.
constexpr size_t kMaxMode = 4;
constexpr size_t kMaxPadding = 31;

struct NamedValue {
  const char* name;
  int value;
};

const NamedValue kModes[] = {
    {"ECB", CIPHER_MODE_ECB}, {"CBC", CIPHER_MODE_CBC}, {"CFB", CIPHER_MODE_CFB},
    {"OFB", CIPHER_MODE_OFB}, {"CTR", CIPHER_MODE_CTR},
};

const NamedValue kPaddings[] = {
    {"PKCS7Padding", CIPHER_PADDING_PKCS7},         {"ISO10126Padding", CIPHER_PADDING_ISO10126},
    {"ANSIX.923Padding", CIPHER_PADDING_ANSI_X923}, {"ISO78164Padding", CIPHER_PADDING_ISO7816_4},
    {"PaddingZeros", CIPHER_PADDING_ZEROS},         {"NoPadding", CIPHER_PADDING_NONE},
};

// Ignores case, and leaves *value alone when no row matches.
template <size_t N>
bool lookup(const NamedValue (&table)[N], const std::string& name, int* value) {
  for (const NamedValue& row : table) {
    if (strcasecmp(row.name, name.c_str()) == 0) {
      *value = row.value;
      return true;
    }
  }
  return false;
}

struct Fields {
  std::string algorithm;
  long bits = 0;
  std::string mode;
  std::string padding;
};

// Reads "algorithm/bits/mode/padding": the algorithm up to the first "/", a decimal bit count
// followed by "/", the mode up to the next "/", then the padding up to the first white space
// (anything after it is ignored). A missing field, a missing separator or an over-long field
// makes the text malformed.
bool split_fields(const std::string& cipher_part, Fields* f) {
  const char* p = cipher_part.c_str();
  const char* slash = std::strchr(p, '/');
  if (!slash || slash == p || static_cast<size_t>(slash - p) > kMaxAlgorithm) return false;
  f->algorithm.assign(p, slash);

  const char* bits_start = slash + 1;
  char* end = nullptr;
  errno = 0;
  // strtol skips leading white space and takes a sign, so "+128" reads as 128. A number too large
  // for long comes back as the largest long, which the later check for 128, 192 or 256 turns away.
  f->bits = std::strtol(bits_start, &end, 10);
  if (end == bits_start || *end != '/') return false;

  const char* mode_start = end + 1;
  const char* mode_end = std::strchr(mode_start, '/');
  if (!mode_end || mode_end == mode_start || static_cast<size_t>(mode_end - mode_start) > kMaxMode) return false;
  f->mode.assign(mode_start, mode_end);

  const char* pad = mode_end + 1;
  while (*pad && std::isspace(static_cast<unsigned char>(*pad))) ++pad;
  const char* pad_end = pad;
  while (*pad_end && !std::isspace(static_cast<unsigned char>(*pad_end))) ++pad_end;
  if (pad_end == pad || static_cast<size_t>(pad_end - pad) > kMaxPadding) return false;
  f->padding.assign(pad, pad_end);
  return true;
}

}  // namespace

// Clears the caller's pointer, so a second call with the same variable does nothing.
void cipher_spec_free(cipher_spec_t** spec) {
  if (!spec || !*spec) return;
  std::free((*spec)->algorithm);
  std::free(*spec);
  *spec = nullptr;
}

int parse_cipher_spec(const char* text, cipher_spec_t** spec, char** digest_name) {
  // Both outputs are cleared before any check, so after an error they hold null and can be passed
  // on or freed without a test.
  if (spec) *spec = nullptr;
  if (digest_name) *digest_name = nullptr;
  if (!text || !spec) return CORE_CRYPTO_ERR_INVALID_ARGUMENT;

  // Cipher part before the first ":", digest part after it up to the first white space. A text
  // that begins with ":" is taken whole as the cipher part.
  const std::string whole(text);
  std::string cipher_part = whole;
  std::string digest_part;
  const size_t colon = whole.find(':');
  if (colon != std::string::npos && colon != 0) {
    cipher_part = whole.substr(0, colon);
    const std::string rest = whole.substr(colon + 1);
    size_t n = 0;
    while (n < rest.size() && !std::isspace(static_cast<unsigned char>(rest[n]))) ++n;
    digest_part = rest.substr(0, n);
  }

  // Only the first three letters are compared here. "DES/128/CBC/NoPadding" stops at this line,
  // while "AESX/128/CBC/NoPadding" gets past it and the split, and fails at the full comparison
  // with CORE_CRYPTO_ERR_SPEC_ALGORITHM.
  if (strncasecmp(cipher_part.c_str(), "AES", 3) != 0) return CORE_CRYPTO_ERR_SPEC_NOT_AES;
  Fields f;
  if (!split_fields(cipher_part, &f)) return CORE_CRYPTO_ERR_SPEC_MALFORMED;
  if (strcasecmp(f.algorithm.c_str(), "AES") != 0) return CORE_CRYPTO_ERR_SPEC_ALGORITHM;
  if (f.bits != 128 && f.bits != 192 && f.bits != 256) return CORE_CRYPTO_ERR_SPEC_BITS;
  int mode = 0, padding = 0;
  if (!lookup(kModes, f.mode, &mode)) return CORE_CRYPTO_ERR_SPEC_MODE;
  if (!lookup(kPaddings, f.padding, &padding)) return CORE_CRYPTO_ERR_SPEC_PADDING;

  char* digest = nullptr;
  // Without digest_name the digest part is neither checked nor reported. An empty part, as after a
  // trailing ":", is no error and leaves the name null. digest_supported answers 0 for a digest it
  // accepts.
  if (digest_name && !digest_part.empty()) {
    if (digest_supported(digest_part.c_str()) != 0) return CORE_CRYPTO_ERR_SPEC_DIGEST;
    digest = strdup(digest_part.c_str());
    if (!digest) return CORE_CRYPTO_ERR_NO_MEMORY;
  }

  cipher_spec_t* record = static_cast<cipher_spec_t*>(std::calloc(1, sizeof(cipher_spec_t)));
  char* algorithm = strdup(f.algorithm.c_str());
  // Either allocation may have failed; free accepts null, so one branch releases whatever was
  // obtained, the digest copy included.
  if (!record || !algorithm) {
    std::free(record);
    std::free(algorithm);
    std::free(digest);
    return CORE_CRYPTO_ERR_NO_MEMORY;
  }
  record->algorithm = algorithm;
  // Bits to bytes: 256 gives 32.
  record->key_length = static_cast<int32_t>(f.bits / 8);
  record->mode = mode;
  record->padding = padding;
  record->kind = CIPHER_KIND_BLOCK;
  *spec = record;
  if (digest_name) *digest_name = digest;
  return 0;
}

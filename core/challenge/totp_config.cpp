// The code-generator configuration: reading it in its long or short keys, its stored form, and
// the code computation (RFC 6238 with a configurable dynamic-truncation offset).
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/crypto/crypto_digest.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/totp.h"

namespace {

// The member under the long key, else under the short key (NULL for neither, or a JSON null).
json_object* field(json_object* doc, const char* long_key, const char* short_key) {
  json_object* value = chlng::member(doc, long_key);
  // The short key is tried only when the lookup of the long one gives nothing. A null short_key
  // means the setting has no short form.
  if (!value && short_key) value = chlng::member(doc, short_key);
  if (value && json_object_is_type(value, json_type_null)) value = nullptr;
  return value;
}

// Strict about the type: a quoted number or a double such as 30.0 is refused, and *out then keeps
// its former value.
bool read_int(json_object* value, int64_t* out) {
  if (!value || !json_object_is_type(value, json_type_int)) return false;
  *out = json_object_get_int64(value);
  return true;
}

// A JSON number cut to whole seconds.
bool read_number(json_object* value, int64_t* out) {
  if (!value) return false;
  if (json_object_is_type(value, json_type_int)) {
    *out = json_object_get_int64(value);
    return true;
  }
  if (json_object_is_type(value, json_type_double)) {
    const double d = json_object_get_double(value);
    // Casting NaN, an infinity or a value beyond the int64_t range is undefined, so those are
    // refused first. The bound lies slightly inside 2^63, which is about 9.223e18.
    if (!std::isfinite(d) || d > 9.2e18 || d < -9.2e18) return false;
    *out = static_cast<int64_t>(std::trunc(d));
    return true;
  }
  return false;
}

// Logs which setting failed but not its value, as the seed is one of them. Returning the error
// lets the parser leave with a single statement.
int refuse(const char* what) {
  core_log(CORE_LOG_DEBUG, "Invalid TOTP configuration - %s", what);
  return TOTP_ERR_BAD_CONFIG;
}

// Owner of a decoded key, wiped before it is freed. Hand it on by pointer, since a copy would free
// the same buffer a second time.
struct bytes_t {
  unsigned char* data = nullptr;
  size_t len = 0;
  ~bytes_t() {
    if (data) {
      OPENSSL_cleanse(data, len);
      std::free(data);
    }
  }
};

// Pass a fresh bytes_t: the pointer is overwritten without freeing an earlier buffer. A buffer of
// length 0 counts as failure but still belongs to out, which frees it.
bool decode_seed(const std::string& seed, bytes_t* out) {
  if (seed.empty()) return false;
  out->data = base64_decode(&out->len, seed.c_str(), static_cast<long>(seed.size()));
  return out->data && out->len > 0;
}

// Bytes of a digest of the table (its highest TOTP offset plus the four bytes read there).
int digest_length(const char* digest) { return digest_GET_TOTP_MAX_HMAC_INDEX_VALUE(digest) + 4; }

}  // namespace

// The seed is the shared secret in Base64, so its text is wiped before the string gives its memory
// back.
totp_config_t::~totp_config_t() {
  if (!seed.empty()) OPENSSL_cleanse(&seed[0], seed.size());
}

// Fills *out setting by setting while checking, so after an error it may be half filled. Use it
// only when the result is 0.
int parse_totp_config(const char* json, totp_config_t* out) {
  if (!json || !out) return TOTP_ERR_BAD_CONFIG;
  json_object* doc = json_tokener_parse(json);
  if (!doc || !json_object_is_type(doc, json_type_object)) {
    if (doc) json_object_put(doc);
    return refuse("not a JSON object");
  }
  // Releases the document on all the returns below. Strings obtained from json-c belong to the
  // document, which is why they are copied into *out.
  struct holder_t {
    json_object* obj;
    ~holder_t() { json_object_put(obj); }
  } hold{doc};

  json_object* seed = field(doc, "seed", "s");
  if (!seed || !json_object_is_type(seed, json_type_string) || json_object_get_string_len(seed) == 0) {
    return refuse("seed");
  }
  out->seed = json_object_get_string(seed);

  int64_t value = 0;
  // Steps of 16 seconds and more pass, 15 does not. The upper bound keeps the cast to int32_t
  // exact.
  if (!read_int(field(doc, "timeStepSize", "tss"), &value) || value <= 15 || value > INT32_MAX) {
    return refuse("time step");
  }
  out->time_step = static_cast<int32_t>(value);
  if (!read_int(field(doc, "totpOutputLength", "tol"), &value) || value < 6 || value > 8) return refuse("digits");
  out->digits = static_cast<int32_t>(value);
  // Unlike the settings above, this one may be a double, because totp_stored_form writes it as
  // one: 1700000000.0 reads back as 1700000000.
  if (!read_number(field(doc, "startOffsetTime", "sot"), &value) || value <= 0) return refuse("start time");
  out->start_time = value;

  json_object* digest = field(doc, "hmacDigestName", "h");
  if (!digest || !json_object_is_type(digest, json_type_string) ||
      digest_supported_for_TOTP(json_object_get_string(digest)) != 0) {
    return refuse("digest");
  }
  out->digest = json_object_get_string(digest);
  // Only the sign and the int32_t range are checked here. The upper limit depends on the digest
  // and follows once all the settings are read.
  if (!read_int(field(doc, "hmacIndexVal", "hmi"), &value) || value < 0 || value > INT32_MAX) {
    return refuse("offset index");
  }
  out->offset_index = static_cast<int32_t>(value);
  if (!read_int(field(doc, "hashLengthForOffset", "hlo"), &value) || value <= 0 || value > INT32_MAX) {
    return refuse("offset mask");
  }
  out->offset_mask = static_cast<int32_t>(value);

  out->attempts = 3;
  // The allowance has no short key. Missing, null, 0 or negative gives 3, and 5000 is cut to 999,
  // but a value that is not an integer refuses the whole configuration.
  json_object* attempts = chlng::member(doc, "pwdAttemptCounter");
  if (attempts && !json_object_is_type(attempts, json_type_null)) {
    if (!read_int(attempts, &value)) return refuse("attempts");
    out->attempts = value <= 0 ? 3 : static_cast<int32_t>(value > 999 ? 999 : value);
  }
  // -1 stands for "no modification time"; totp_stored_form then leaves the key out.
  out->modified_time = -1;
  json_object* modified = field(doc, "modifiedTimeStamp", "mts");
  if (modified) {
    if (!read_number(modified, &value) || value <= 0) return refuse("modification time");
    out->modified_time = value;
  }

  // The offset is read from one digest byte and the code from the four bytes behind it: neither
  // may lie outside the digest.
  const int length = digest_length(out->digest.c_str());
  if (out->offset_index >= length) return refuse("offset index beyond the digest");
  // An AND never exceeds its mask, so checking the mask's low byte covers all the offsets it can
  // yield. With a 20-byte digest the highest offset is 16: mask 15 passes, mask 31 is refused.
  if ((out->offset_mask & 0xFF) > digest_GET_TOTP_MAX_HMAC_INDEX_VALUE(out->digest.c_str())) {
    return refuse("offset beyond the digest");
  }
  // Decoded only to prove that it can be; the key is wiped on return and compute_totp decodes the
  // seed again.
  bytes_t key;
  if (!decode_seed(out->seed, &key)) return refuse("seed is not Base64");
  return 0;
}

// Writes the short keys that parse_totp_config accepts. The attempt allowance is left out, so the
// registration carries it separately. The result holds the seed in clear and must be encrypted
// before it is stored.
std::string totp_stored_form(const totp_config_t& config) {
  json_object* doc = json_object_new_object();
  json_object_object_add(doc, "s", json_object_new_string(config.seed.c_str()));
  json_object_object_add(doc, "h", json_object_new_string(config.digest.c_str()));
  json_object_object_add(doc, "tss", json_object_new_int(config.time_step));
  json_object_object_add(doc, "tol", json_object_new_int(config.digits));
  json_object_object_add(doc, "hmi", json_object_new_int(config.offset_index));
  json_object_object_add(doc, "sot", json_object_new_double(static_cast<double>(config.start_time)));
  json_object_object_add(doc, "hlo", json_object_new_int(config.offset_mask));
  if (config.modified_time >= 0) {
    json_object_object_add(doc, "mts", json_object_new_double(static_cast<double>(config.modified_time)));
  }
  std::string text = chlng::spaced_text(doc);
  json_object_put(doc);
  return text;
}

// now and start_time are in seconds. With start 1000, step 30 and now 1065, 65 seconds have
// passed: the counter is 2, 5 seconds of the step are used and 25 are left.
int compute_totp(const totp_config_t& config, int64_t now, std::string* out_code, int* out_seconds_left) {
  if (!out_code || config.time_step <= 0 || config.digits < 6 || config.digits > 8) return TOTP_ERR_BAD_CONFIG;
  const int64_t elapsed = now - config.start_time;
  const int64_t counter = elapsed / config.time_step;
  int64_t into_step = elapsed % config.time_step;
  // The remainder takes the sign of elapsed: 10 seconds before the start it is -10, which becomes
  // 20 in a step of 30, leaving 10 seconds.
  if (into_step < 0) into_step += config.time_step;  // a clock before the start time
  if (out_seconds_left) *out_seconds_left = static_cast<int>(config.time_step - into_step);

  bytes_t key;
  if (!decode_seed(config.seed, &key)) return TOTP_ERR_BAD_CONFIG;
  unsigned char message[8];
  uint64_t c = static_cast<uint64_t>(counter);
  // HMAC runs over the counter as eight bytes, highest first, whatever the machine's byte order:
  // 258 ends in 01 02.
  for (int i = 7; i >= 0; --i) {
    message[i] = static_cast<unsigned char>(c & 0xFF);
    c >>= 8;
  }
  unsigned char* mac = nullptr;
  uint32_t mac_len = 0;
  if (digest_HMAC(config.digest.c_str(), key.data, static_cast<int32_t>(key.len), message, sizeof(message), &mac,
                  &mac_len) != 0 ||
      !mac) {
    std::free(mac);
    return TOTP_ERR_BAD_CONFIG;
  }
  struct mac_holder_t {
    unsigned char* p;
    ~mac_holder_t() {
      // Wipes the full buffer size rather than mac_len, so the buffer from digest_HMAC has to be
      // at least that large.
      OPENSSL_cleanse(p, DIGEST_HMAC_BUFFER_SIZE);
      std::free(p);
    }
  } hold{mac};
  // The bounds are tested again against the real HMAC length, since a configuration need not have
  // come through the parser. A negative index turns into a huge unsigned number and fails the
  // test.
  const uint32_t index = static_cast<uint32_t>(config.offset_index);
  if (index >= mac_len) return TOTP_ERR_BAD_CONFIG;
  const uint32_t offset = static_cast<uint32_t>(mac[index] & (config.offset_mask & 0xFF));
  if (offset + 4 > mac_len) return TOTP_ERR_BAD_CONFIG;
  // Clearing the top bit leaves a 31-bit number, so the code does not depend on signed or unsigned
  // arithmetic.
  const uint32_t value = (static_cast<uint32_t>(mac[offset] & 0x7F) << 24) |
                         (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                         (static_cast<uint32_t>(mac[offset + 2]) << 8) | static_cast<uint32_t>(mac[offset + 3]);
  uint32_t modulus = 1;
  // Six digits give 1000000, so 1234567890 becomes 567890. The largest modulus, 10^8, still fits
  // in 32 bits.
  for (int i = 0; i < config.digits; ++i) modulus *= 10;
  char text[16];
  // Padding keeps leading zeros: a remainder of 42 with six digits is printed as 000042.
  std::snprintf(text, sizeof(text), "%0*u", config.digits, value % modulus);
  *out_code = text;
  OPENSSL_cleanse(text, sizeof(text));
  return 0;
}

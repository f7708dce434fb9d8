// Split-key texts, the split-key object, the salted private key and the method table.
#include "gateway/split_key.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <string>
#include <vector>

#include "base/crypto/crypto_digest.h"
#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"

// Turns the text form of a split key into an object, offers the operations on that object and
// publishes them through a table of function pointers. Parsing checks the UUID line, lets the
// third line choose the version, collects the remaining lines and only then allocates and fills
// the object. Version-2 objects hold texts for the handshake; version-1 objects hold big numbers
// in slots that the setters, getters and derivations share. The table has null slots until
// gq_initialize has run, so that call must come before the first use through it.
gq_key_methods_t gq_methods;

namespace {

bool is_line_break(char c) { return c == '\r' || c == '\n'; }

// Reads lines off a key text: each line runs to the next CR or LF; the run of line breaks after
// it is skipped. Leading breaks before the first line are not skipped.
class line_reader {
 public:
  // Keeps a pointer into the caller's text, which must outlive the reader.
  explicit line_reader(const char* text) : p_(text) {}

  // The next line, which must be ended by a line break.
  bool next(std::string* line) {
    // "a\r\n\r\nb\n" yields "a" and "b", so a field in the middle of a key cannot be left empty. A
    // leading break gives an empty first line, which parse_uuid then refuses by its length.
    const char* start = p_;
    while (*p_ && !is_line_break(*p_)) ++p_;
    // Reaching the end of the text without a break is a failure, and the partial line is not
    // handed out.
    if (!*p_) return false;
    line->assign(start, static_cast<size_t>(p_ - start));
    while (is_line_break(*p_)) ++p_;
    return true;
  }

  // The last line of a version-1 text: up to the end of the text or a line break.
  void rest(std::string* line) {
    const char* start = p_;
    while (*p_ && !is_line_break(*p_)) ++p_;
    line->assign(start, static_cast<size_t>(p_ - start));
  }

 private:
  const char* p_;
};

// The wipe must come before clear(), which resets the length but leaves the characters in the
// buffer.
void wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
  s->clear();
}

char* dup_text(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

// The first line: exactly 36 characters, hexadecimal digits in groups of 8-4-4-4-12. The text is
// checked character by character before it is scanned, since a scan alone accepts blanks, signs
// and "0x" inside a field.
bool parse_uuid(const std::string& line, char out[GQ_UUID_LENGTH + 1]) {
  if (line.size() != GQ_UUID_LENGTH) return false;
  // Positions 8, 13, 18 and 23 must be dashes and the other 32 characters hexadecimal digits; the
  // cast keeps isxdigit defined for characters with a negative value.
  for (size_t i = 0; i < line.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? line[i] != '-' : !std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
  }
  unsigned long a = 0;
  unsigned int b = 0, c = 0, d[8] = {0};
  const int fields = std::sscanf(line.c_str(), "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", &a, &b, &c, &d[0],
                                 &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7]);
  if (fields != 11) return false;
  // Printing the scanned numbers again turns upper-case digits into lower case, so "ABCDEF01-..."
  // is kept as "abcdef01-...". The zero-padded widths bring the length back to 36.
  std::snprintf(out, GQ_UUID_LENGTH + 1, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", a, b, c, d[0], d[1],
                d[2], d[3], d[4], d[5], d[6], d[7]);
  return true;
}

// Cuts at the first colon, so "a:b:c" gives "a" and "b:c". Without a colon both outputs stay as
// they were.
bool split_pair(const std::string& line, std::string* first, std::string* second) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  first->assign(line, 0, colon);
  second->assign(line, colon + 1, std::string::npos);
  return true;
}

// Restores the version-1 number of line 8: its binary digits stand in an order permuted by the
// positions exponent^(i+1) mod modulus (taken modulo the digit count). Everything goes through the
// big-integer interface; a missing value gives a missing result.
bigint_t restore_permuted_number(gq_split_key_t* key) {
  char* digits = bigint_to_string(key->v1[GQ_V1_LINE8], 2);
  if (!digits) return nullptr;
  const size_t n = std::strlen(digits);
  std::string restored(n, '0');
  bigint_t position = bigint_alloc();
  // An empty digit string is refused here, which also keeps n from being a zero divisor below.
  bool ok = position != nullptr && n > 0;
  for (size_t i = 0; ok && i < n; ++i) {
    if (bigint_powmod_ulbase(position, static_cast<unsigned long>(i + 1), key->v1[GQ_V1_EXPONENT],
                             key->v1[GQ_V1_MODULUS]) != 0) {
      ok = false;
      break;
    }
    // Taking the position modulo n keeps the index inside the digit string: with 8 digits,
    // position 13 reads digits[5].
    restored[i] = digits[bigint_mod_ul(position, n)];
  }
  bigint_free(position);
  std::free(digits);
  return ok ? bigint_alloc_str(restored.c_str(), 2) : nullptr;
}

// The lines, kBase and kSlot run in parallel, so a change to the order in which the parser
// collects them must be made in all three. On failure the numbers already stored stay in the key,
// and the caller's gq_key_destroy releases them.
int build_version1(gq_split_key_t* key, const std::vector<std::string>& lines) {
  // lines: 4, 5a, 5b, 6a, 6b, 7, 8, 9
  static const int kBase[] = {36, 36, 36, 16, 16, 36, 36, 36};
  static const gq_v1_number_t kSlot[] = {GQ_V1_LINE4,    GQ_V1_P, GQ_V1_LINE5_B, GQ_V1_MODULUS,
                                         GQ_V1_EXPONENT, GQ_V1_K, GQ_V1_LINE8,   GQ_V1_LINE9};
  for (size_t i = 0; i < lines.size(); ++i) {
    key->v1[kSlot[i]] = bigint_alloc_str(lines[i].c_str(), kBase[i]);
    if (!key->v1[kSlot[i]]) return GQ_ERR_MALFORMED_KEY;
  }
  key->v1[GQ_V1_RB] = restore_permuted_number(key);
  if (!key->v1[GQ_V1_RB]) return GQ_ERR_MALFORMED_KEY;
  // Integer arithmetic from left to right: a most significant bit of 1023 gives 5115 / 11 = 465,
  // plus 1 makes 466 bits.
  const int random_bits = bigint_msb(key->v1[GQ_V1_P]) * 5 / 11 + 1;
  key->v1[GQ_V1_RANDOM] = bigint_alloc_rnd(random_bits);
  if (!key->v1[GQ_V1_RANDOM]) return GQ_ERR_MALFORMED_KEY;
  return 0;
}

// The caller receives a handle of its own to free, while the slot keeps the key's number.
int copy_number(gq_split_key_t* key, gq_v1_number_t slot, bigint_t* out) {
  if (!key || !out) return -1;
  *out = bigint_alloc_copy(key->v1[slot]);
  return 0;
}

// Replaces what the slot held before, so a setter can be called again; the caller keeps ownership
// of the number it passed.
int keep_number(gq_split_key_t* key, gq_v1_number_t slot, bigint_t number) {
  if (!key || !number) return -1;
  bigint_free(key->v1[slot]);
  key->v1[slot] = bigint_alloc_copy(number);
  return 0;
}

// answer = base ^ K mod P, handed out as a copy.
int power_answer(gq_split_key_t* key, gq_v1_number_t base_slot, gq_v1_number_t answer_slot, bigint_t* out) {
  if (!key || !out) return -1;
  if (!key->v1[answer_slot]) key->v1[answer_slot] = bigint_alloc();
  if (bigint_powmod(key->v1[answer_slot], key->v1[base_slot], key->v1[GQ_V1_K], key->v1[GQ_V1_P]) != 0) return -1;
  *out = bigint_alloc_copy(key->v1[answer_slot]);
  return 0;
}

// A length of 0 means "measure it", which serves texts stored without a length field and requires
// a terminator. Clearing the pointer keeps a second call from freeing it again.
void free_wiped(char** text, int32_t len) {
  if (!*text) return;
  OPENSSL_cleanse(*text, len > 0 ? static_cast<size_t>(len) : std::strlen(*text));
  std::free(*text);
  *text = nullptr;
}

// Binary data may contain zero bytes, so the length cannot be measured here; the stored one must
// be right for the wipe to cover the buffer.
void free_wiped_bytes(unsigned char** bytes, int32_t len) {
  if (!*bytes) return;
  if (len > 0) OPENSSL_cleanse(*bytes, static_cast<size_t>(len));
  std::free(*bytes);
  *bytes = nullptr;
}

}  // namespace

// ---- parsing ---------------------------------------------------------------------------------

int gq_key_from_string(gq_split_key_t** out_key, const char* text) {
  if (!out_key || !text) return GQ_ERR_MALFORMED_KEY;

  line_reader reader(text);
  std::string uuid_line, id_line, marker;
  char uuid[GQ_UUID_LENGTH + 1] = {0};
  if (!reader.next(&uuid_line) || !parse_uuid(uuid_line, uuid)) return GQ_ERR_MALFORMED_KEY;
  if (!reader.next(&id_line) || !reader.next(&marker)) return GQ_ERR_MALFORMED_KEY;

  const bool version2 = strcasecmp(marker.c_str(), GQ_VERSION2_MARKER) == 0;
  std::vector<std::string> lines;  // version 2: lines 4..10; version 1: 4, 5a, 5b, 6a, 6b, 7, 8, 9
  int rc = 0;
  if (version2) {
    for (int i = 4; i <= 10 && rc == 0; ++i) {
      std::string line;
      if (!reader.next(&line)) rc = GQ_ERR_MALFORMED_KEY;
      lines.push_back(std::move(line));
    }
  } else {
    std::string l4, l5, l6, l7, l8, l9, a, b, c, d;
    if (!reader.next(&l4) || !reader.next(&l5) || !reader.next(&l6) || !reader.next(&l7) || !reader.next(&l8) ||
        !split_pair(l5, &a, &b) || !split_pair(l6, &c, &d)) {
      rc = GQ_ERR_MALFORMED_KEY;
    } else {
      reader.rest(&l9);
      lines = {l4, a, b, c, d, l7, l8, l9};
    }
  }

  // In version 1 the third line is itself the label. This is a reference, not a copy, so lines
  // must not change or be wiped before the label is copied into the key.
  const std::string& label = version2 ? (lines.empty() ? id_line : lines[0]) : marker;
  // The limits are one less than the array sizes, which leaves room for the terminators.
  if (rc == 0 && (id_line.size() > GQ_ID_MAX_LENGTH || label.size() > GQ_LABEL_MAX_LENGTH)) rc = GQ_ERR_MALFORMED_KEY;

  gq_split_key_t* key = nullptr;
  if (rc == 0) {
    // The zeroed memory terminates the id and label copied below without one, and lets
    // gq_key_destroy handle a partly filled object.
    key = static_cast<gq_split_key_t*>(std::calloc(1, sizeof(gq_split_key_t)));
    if (!key) rc = GQ_ERR_MALFORMED_KEY;
  }
  if (rc == 0) {
    key->version = version2 ? GQ_KEY_VERSION_2 : GQ_KEY_VERSION_1;
    std::memcpy(key->uuid, uuid, sizeof(key->uuid));
    std::memcpy(key->id, id_line.data(), id_line.size());
    std::memcpy(key->label, label.data(), label.size());
    if (version2) {
      key->curve = dup_text(lines[1]);
      key->number = static_cast<int32_t>(std::strtol(lines[2].c_str(), nullptr, 10));
      key->client_private_key = dup_text(lines[3]);
      key->client_private_key_len = static_cast<int32_t>(lines[3].size());
      key->shared_text = dup_text(lines[4]);
      key->shared_text_len = static_cast<int32_t>(lines[4].size());
      key->gateway_public_key = dup_text(lines[5]);
      key->gateway_public_key_len = static_cast<int32_t>(lines[5].size());
      key->extra_text = dup_text(lines[6]);
      key->random_size_bits = GQ_RANDOM_SIZE_BITS;
      if (!key->curve || !key->client_private_key || !key->shared_text || !key->gateway_public_key ||
          !key->extra_text) {
        rc = GQ_ERR_MALFORMED_KEY;
      }
    } else {
      rc = build_version1(key, lines);
    }
  }

  // Runs for success and failure alike, after the key has taken its own copies of the lines.
  for (auto& line : lines) wipe(&line);
  // The key may still be null here, which gq_key_destroy accepts. The caller's pointer is written
  // on success alone.
  if (rc != 0) {
    gq_key_destroy(key);
    return rc;
  }
  *out_key = key;
  return 0;
}

void gq_key_destroy(gq_split_key_t* key) {
  if (!key) return;
  // Version-2 fields stay empty in a version-1 object and the big numbers in a version-2 one, so
  // everything is released whatever the version (a half-built object included).
  free_wiped(&key->curve, 0);
  free_wiped(&key->client_private_key, key->client_private_key_len);
  free_wiped(&key->shared_text, key->shared_text_len);
  free_wiped(&key->gateway_public_key, key->gateway_public_key_len);
  free_wiped(&key->alpha, key->alpha_len);
  free_wiped(&key->rand, key->rand_len);
  free_wiped(&key->gateway_rand, key->gateway_rand_len);
  free_wiped(&key->ec_private_pem, key->ec_private_pem_len);
  free_wiped(&key->ec_public_text, key->ec_public_text_len);
  free_wiped_bytes(&key->K, key->K_len);
  free_wiped_bytes(&key->M2, key->M2_len);
  key->number = 0;
  for (auto& number : key->v1) {
    bigint_free(number);
    number = nullptr;
  }
  free_wiped(&key->extra_text, 0);
  // Wiped last, because the pointers and lengths inside were needed above; this also clears the
  // UUID, id and label stored in the object itself.
  OPENSSL_cleanse(key, sizeof(*key));
  std::free(key);
}

// Clears the caller's pointer, so a second call with the same variable returns -1 instead of
// freeing twice.
int gq_key_free(gq_split_key_t** key) {
  if (!key || !*key) return -1;
  gq_key_destroy(*key);
  *key = nullptr;
  return 0;
}

int gq_key_version(gq_split_key_t* key, int32_t* out_version) {
  if (!key) return GQ_ERR_VERSION_NO_KEY;
  if (out_version) *out_version = key->version;
  return 0;
}

// The text is a new copy that the caller frees; the length is optional and leaves out the
// terminator, so it is 36 for a parsed key.
int gq_key_uuid_str(gq_split_key_t* key, char** out_text, int32_t* out_len) {
  if (!key || !out_text) return -1;
  *out_text = dup_text(key->uuid);
  if (!*out_text) return -1;
  if (out_len) *out_len = static_cast<int32_t>(std::strlen(key->uuid));
  return 0;
}

int gq_key_id(gq_split_key_t* key, char** out_text, int32_t* out_len) {
  if (!key || !out_text) return -1;
  *out_text = dup_text(key->id);
  if (!*out_text) return -1;
  if (out_len) *out_len = static_cast<int32_t>(std::strlen(key->id));
  return 0;
}

// ---- version 1 -------------------------------------------------------------------------------

int gq_key_P(gq_split_key_t* key, bigint_t* out) { return copy_number(key, GQ_V1_P, out); }
int gq_key_K(gq_split_key_t* key, bigint_t* out) { return copy_number(key, GQ_V1_K, out); }
int gq_key_Rb(gq_split_key_t* key, bigint_t* out) { return copy_number(key, GQ_V1_RB, out); }
int gq_key_set_gRa(gq_split_key_t* key, bigint_t number) { return keep_number(key, GQ_V1_GRA, number); }
// Call gq_key_set_gRa first, since it supplies the base of the power.
int gq_key_get_gRa(gq_split_key_t* key, bigint_t* out) { return power_answer(key, GQ_V1_GRA, GQ_V1_GRA_ANSWER, out); }
int gq_key_set_gaAR(gq_split_key_t* key, bigint_t number) { return keep_number(key, GQ_V1_GAAR, number); }
int gq_key_get_gaAR(gq_split_key_t* key, bigint_t* out) {
  return power_answer(key, GQ_V1_GAAR, GQ_V1_GAAR_ANSWER, out);
}

// The number is stored before the output pointer is checked, so a call with a null output returns
// -1 but has already replaced the stored value.
int gq_key_aKK(gq_split_key_t* key, bigint_t number, bigint_t* out) {
  if (keep_number(key, GQ_V1_AKK, number) != 0) return -1;
  return power_answer(key, GQ_V1_AKK, GQ_V1_AKK_DERIVED, out);
}

// A plain product with no modulus. Both factors are filled while a version-1 text is parsed, so no
// setter has to run first.
int gq_key_gAR(gq_split_key_t* key, bigint_t* out) {
  if (!key || !out) return -1;
  if (!key->v1[GQ_V1_GAR]) key->v1[GQ_V1_GAR] = bigint_alloc();
  if (bigint_mult(key->v1[GQ_V1_GAR], key->v1[GQ_V1_RANDOM], key->v1[GQ_V1_RB]) != 0) return -1;
  *out = bigint_alloc_copy(key->v1[GQ_V1_GAR]);
  return 0;
}

// XORs the given number with the key's own K: 12 and 10 would give 6. As in gq_key_aKK, the number
// is kept even when the output pointer is null.
int gq_key_KK(gq_split_key_t* key, bigint_t number, bigint_t* out) {
  if (keep_number(key, GQ_V1_KK, number) != 0) return -1;
  if (!out) return -1;
  if (!key->v1[GQ_V1_KK_DERIVED]) key->v1[GQ_V1_KK_DERIVED] = bigint_alloc();
  if (bigint_xor(key->v1[GQ_V1_KK_DERIVED], key->v1[GQ_V1_KK], key->v1[GQ_V1_K]) != 0) return -1;
  *out = bigint_alloc_copy(key->v1[GQ_V1_KK_DERIVED]);
  return 0;
}

// ---- framework -------------------------------------------------------------------------------

void gq_initialize(void) {
  static std::once_flag once;
  // A thread that arrives while another is filling the table waits here until it is complete, so
  // no caller returns to a half-filled table. A slot added to the struct must be set here too, or
  // calls through it go to a null pointer.
  std::call_once(once, [] {
    gq_methods.pfn_rfree = gq_key_free;
    gq_methods.pfn_rversion = gq_key_version;
    gq_methods.pfn_rfm_string = gq_key_from_string;
    gq_methods.pfn_ruuid_str = gq_key_uuid_str;
    gq_methods.pfn_rP = gq_key_P;
    gq_methods.pfn_rK = gq_key_K;
    gq_methods.pfn_rRb = gq_key_Rb;
    gq_methods.pfn_rset_gRa = gq_key_set_gRa;
    gq_methods.pfn_rget_gRa = gq_key_get_gRa;
    gq_methods.pfn_rset_gaAR = gq_key_set_gaAR;
    gq_methods.pfn_rget_gaAR = gq_key_get_gaAR;
    gq_methods.pfn_raKK = gq_key_aKK;
    gq_methods.pfn_rgAR = gq_key_gAR;
    gq_methods.pfn_rKK = gq_key_KK;
    gq_methods.pfn_rid = gq_key_id;
    // These last six entries are the version-2 key agreement, which is implemented in
    // gateway/split_key_exchange.cpp.
    gq_methods.pfn_rget_alpha_rand_list = gq_key_get_alpha_rand_list;
    gq_methods.pfn_rset_beta = gq_key_set_beta;
    gq_methods.pfn_rver_n = gq_key_ver_n;
    gq_methods.pfn_rget_E_SKh = gq_key_get_E_SKh;
    gq_methods.pfn_rget_SK = gq_key_get_SK;
    gq_methods.pfn_rver_e = gq_key_ver_e;
  });
}

int initialize_gq_framework(void) {
  gq_initialize();
  return 0;
}

const char* GetSDKPrivateVersionInfo(void) { return GQ_SDK_PRIVATE_VERSION; }

// Calls the parser and getters directly rather than through the table, so it works before
// initialize_gq_framework has run. A null text gives the parser's error 34.
int validate_split_key_and_get_details_from_string(const char* text, int32_t* out_version, char** out_uuid,
                                                   char** out_id) {
  gq_split_key_t* key = nullptr;
  const int rc = gq_key_from_string(&key, text);
  if (rc != 0) return rc;
  char* uuid = nullptr;
  char* id = nullptr;
  // Both copies go into locals first, so a failure of the second does not leave the caller with
  // one output set. The one not made is still null, which free ignores.
  if ((out_uuid && gq_key_uuid_str(key, &uuid, nullptr) != 0) || (out_id && gq_key_id(key, &id, nullptr) != 0)) {
    std::free(uuid);
    std::free(id);
    gq_key_destroy(key);
    return GQ_ERR_MALFORMED_KEY;
  }
  if (out_version) *out_version = key->version;
  // From here the caller owns the copies; they do not depend on the key destroyed below.
  if (out_uuid) *out_uuid = uuid;
  if (out_id) *out_id = id;
  gq_key_destroy(key);
  return 0;
}


// Split-key texts on hostile input: the stored key text of an agent or user is read back on
// every gateway channel, so a damaged or forged text must fail cleanly.
//
// The input is the text (it ends at its first NUL, like the stored text). Whatever parses must
// be a version-2 key (no version-1 text ever parses) with a lower-case UUID and fields within
// their limits; the key written back from its fields parses to the same fields, and the details
// read by validation agree with the object. A parsed key's own texts are then used the way the
// first handshake message uses them (EC key on its curve, RSA encryption under the gateway's
// key), which reads the curve name and the Base64 PEM key out of the stored text.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "gateway/split_key.h"

namespace {

struct KeyHolder {
  gq_split_key_t* key = nullptr;
  ~KeyHolder() { gq_key_free(&key); }
};

std::string or_empty(const char* s) { return s ? std::string(s) : std::string(); }

void check_fields(const gq_split_key_t* key) {
  FUZZ_CHECK(key->version == GQ_KEY_VERSION_2);
  FUZZ_CHECK(std::strlen(key->uuid) == GQ_UUID_LENGTH);
  for (size_t i = 0; i < GQ_UUID_LENGTH; ++i) {
    const char c = key->uuid[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    FUZZ_CHECK(dash ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')));
  }
  FUZZ_CHECK(std::strlen(key->id) <= GQ_ID_MAX_LENGTH);
  FUZZ_CHECK(std::strlen(key->label) <= GQ_LABEL_MAX_LENGTH);
  FUZZ_CHECK(key->curve && key->client_private_key && key->shared_text && key->gateway_public_key &&
             key->extra_text);
  FUZZ_CHECK(static_cast<size_t>(key->client_private_key_len) == std::strlen(key->client_private_key));
  FUZZ_CHECK(static_cast<size_t>(key->shared_text_len) == std::strlen(key->shared_text));
  FUZZ_CHECK(static_cast<size_t>(key->gateway_public_key_len) == std::strlen(key->gateway_public_key));
  FUZZ_CHECK(key->random_size_bits == GQ_RANDOM_SIZE_BITS);
}

// The key's fields as a key text again.
std::string rebuild(const gq_split_key_t* key) {
  return std::string(key->uuid) + "\n" + key->id + "\nV6\n" + key->label + "\n" + key->curve + "\n" +
         std::to_string(key->number) + "\n" + key->client_private_key + "\n" + key->shared_text + "\n" +
         key->gateway_public_key + "\n" + key->extra_text + "\n";
}

bool same_fields(const gq_split_key_t* a, const gq_split_key_t* b) {
  return std::strcmp(a->uuid, b->uuid) == 0 && std::strcmp(a->id, b->id) == 0 &&
         std::strcmp(a->label, b->label) == 0 && a->number == b->number && or_empty(a->curve) == or_empty(b->curve) &&
         or_empty(a->client_private_key) == or_empty(b->client_private_key) &&
         or_empty(a->shared_text) == or_empty(b->shared_text) &&
         or_empty(a->gateway_public_key) == or_empty(b->gateway_public_key) &&
         or_empty(a->extra_text) == or_empty(b->extra_text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gq_initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Heap<char> text = fuzz::text_copy(data, size);

  KeyHolder parsed;
  const int rc = gq_key_from_string(&parsed.key, text.get());
  int32_t version = 0;
  char* uuid = nullptr;
  char* id = nullptr;
  const int vrc = validate_split_key_and_get_details_from_string(text.get(), &version, &uuid, &id);
  fuzz::Heap<char> uuid_holder(uuid), id_holder(id);
  FUZZ_CHECK(vrc == rc);
  if (rc != 0) {
    FUZZ_CHECK(rc == GQ_ERR_MALFORMED_KEY);
    FUZZ_CHECK(parsed.key == nullptr && uuid == nullptr && id == nullptr);
    return 0;
  }
  gq_split_key_t* key = parsed.key;
  FUZZ_CHECK(key != nullptr);
  check_fields(key);
  FUZZ_CHECK(version == key->version);
  FUZZ_CHECK(uuid && std::strcmp(uuid, key->uuid) == 0);
  FUZZ_CHECK(id && std::strcmp(id, key->id) == 0);

  KeyHolder again;
  FUZZ_CHECK(gq_key_from_string(&again.key, rebuild(key).c_str()) == 0);
  FUZZ_CHECK(same_fields(key, again.key));

  // The first handshake message from these texts: fails or hands out both parts.
  char* public_text = nullptr;
  int32_t public_len = 0;
  unsigned char* ciphertext = nullptr;
  int32_t ciphertext_len = 0;
  if (gq_key_get_alpha_rand_list(key, &public_text, &public_len, &ciphertext, &ciphertext_len) == 0) {
    FUZZ_CHECK(public_text && public_len > 0 && ciphertext && ciphertext_len > 0);
    FUZZ_CHECK(static_cast<size_t>(public_len) == std::strlen(public_text));
  } else {
    FUZZ_CHECK(public_text == nullptr && ciphertext == nullptr);
  }
  std::free(public_text);
  std::free(ciphertext);
  return 0;
}

// Known answers of the gateway handshake's derivations (handshake_vectors.json, written by
// make_vectors.py with the openssl command line) and small helpers around them.
#pragma once

#include <json-c/json.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/pellar/pellar.h"

namespace gwt {

// Loads the JSON file of known answers once, in the constructor, and keeps its tree until
// destruction. The lookups read that tree by key, and the binary ones take the text first and then
// decode it. A file that doesn't load or a missing key aborts the whole test program, so no
// comparison runs against an empty default. Copying is deleted because two owners would release
// the same tree twice.
class Vectors {
 public:
  Vectors() {
    const std::string path = std::string(QORA_SOURCE_DIR) + "/tests/gateway/handshake_vectors.json";
    root_ = json_object_from_file(path.c_str());
    if (!root_) std::abort();
  }
  ~Vectors() { json_object_put(root_); }
  Vectors(const Vectors&) = delete;
  Vectors& operator=(const Vectors&) = delete;

  std::string text(const char* key) const {
    // The lookup lends a reference that root_ still owns, so it must not be put here; the returned
    // std::string is a copy.
    json_object* v = nullptr;
    if (!json_object_object_get_ex(root_, key, &v)) std::abort();
    return json_object_get_string(v);
  }
  long long number(const char* key) const {
    json_object* v = nullptr;
    if (!json_object_object_get_ex(root_, key, &v)) std::abort();
    return json_object_get_int64(v);
  }
  std::vector<unsigned char> hex(const char* key) const { return from_hex(text(key)); }
  std::vector<unsigned char> b64(const char* key) const {
    const std::string t = text(key);
    size_t n = 0;
    unsigned char* raw = base64_decode(&n, t.c_str(), static_cast<long>(t.size()));
    std::vector<unsigned char> out(raw, raw + n);
    std::free(raw);
    return out;
  }

  // Takes two digits per byte, in either case: "0aFF" gives 0x0a, 0xff. An odd last digit is
  // dropped, and a pair that doesn't start with a number makes std::stoul throw.
  static std::vector<unsigned char> from_hex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
  }

 private:
  json_object* root_ = nullptr;
};

inline std::string to_hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // High half first: 0xa3 gives 'a' (10), then '3'. Digits are lower case, which matters when
    // comparing with expected text.
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

}  // namespace gwt

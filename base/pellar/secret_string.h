// A text whose bytes are wiped when it is cleared or goes out of scope: passwords, tokens, codes
// and the request bodies that carry them. Not copyable, so that no unwiped copy is left behind.
#pragma once

#include <openssl/crypto.h>

#include <string>

struct core_secret_string_t {
  std::string value;
  core_secret_string_t() = default;
  core_secret_string_t(const core_secret_string_t&) = delete;
  core_secret_string_t& operator=(const core_secret_string_t&) = delete;
  ~core_secret_string_t() { wipe(); }
  void wipe() {
    if (!value.empty()) OPENSSL_cleanse(&value[0], value.size());
    value.clear();
  }
};

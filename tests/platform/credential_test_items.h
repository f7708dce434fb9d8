// Entries the credential-store tests keep: odd characters, an empty value, a NUL byte, a long
// value, and two accounts of one service.
#pragma once

#include "platform/credential_store.h"

#include <string>
#include <vector>

struct CredentialItem {
  std::string service;
  std::string account;
  std::string secret;
};

inline const std::vector<CredentialItem> kItems = {
    {"ssl-settings-1", "certificate", "p@ss word;with=odd&chars"},
    {"ssl-settings-1", "other", "a second account of the same service"},
    {"proxy", "alice", ""},
    {"proxy", "bob", std::string("nul\0inside\nand a line feed", 26)},
    {"ünïcødé service", "账户", "秘密 🔑"},
    {"long", "value", std::string(10000, 'z')},
};

inline std::string get_value(CredentialStore& store, const std::string& service, const std::string& account,
                      CredentialResult* result, std::string* error = nullptr) {
  SecretText secret;
  std::string why;
  *result = store.get(service, account, &secret, error ? error : &why);
  return secret.str();
}


// Masking of secrets in request and response log lines.
#include "core/context/request_log.h"

#include <json-c/json.h>

#include <strings.h>

#include <cctype>
#include <cstring>

#include "base/pellar/core_log.h"

namespace {

// Compares only where the whole word still fits in len bytes, so text needs no terminating zero;
// core_mask_http_text relies on this when it passes a name that ends at a colon.
bool contains_nocase(const char* text, size_t len, const char* word) {
  const size_t n = std::strlen(word);
  if (n > len) return false;
  for (size_t i = 0; i + n <= len; ++i) {
    if (strncasecmp(text + i, word, n) == 0) return true;
  }
  return false;
}

const char* const kSecretHeaderWords[] = {"TOKEN", "KEY", "PASS", "SECRET", "AUTHORIZATION", "COOKIE",
                                          "DEVICE-DETAILS", "SEED", "TOTP"};
// Matched anywhere in a name, so "resp" also covers "response"; "pin_" keeps its underscore, so
// "pin_code" matches but "shipping" does not.
const char* const kSecretMemberWords[] = {"pass",  "secret", "token", "key",      "otp",       "ticket",
                                          "rnnc",  "cert",   "csr",   "resp",     "user_data", "activation",
                                          "code_value", "access_code", "seed", "pin_", "credential", "device_details",
                                          "server_data"};

bool secret_member(const char* name) {
  const size_t len = std::strlen(name);
  for (const char* word : kSecretMemberWords) {
    if (contains_nocase(name, len, word)) return true;
  }
  return false;
}

void mask_members(json_object* value) {
  // json-c represents a JSON null as a null pointer, so this also covers null members and array
  // elements.
  if (!value) return;
  if (json_object_is_type(value, json_type_object)) {
    json_object_object_foreach(value, name, member) {
      if (secret_member(name)) {
        // Adding under an existing name replaces the value in place and releases the old one, so
        // the walk stays valid, but member must not be used afterwards.
        json_object_object_add(value, name, json_object_new_string(CORE_LOG_MASK));
      } else {
        mask_members(member);
      }
    }
  } else if (json_object_is_type(value, json_type_array)) {
    const size_t n = json_object_array_length(value);
    for (size_t i = 0; i < n; ++i) mask_members(json_object_array_get_idx(value, i));
  }
}

}  // namespace

bool core_is_secret_header(const char* name, size_t len) {
  for (const char* word : kSecretHeaderWords) {
    if (contains_nocase(name, len, word)) return true;
  }
  return false;
}

std::string core_mask_json_text(const char* text) {
  if (!text || !*text) return std::string();
  json_object* object = json_tokener_parse(text);
  // The text "null" also parses to a null pointer and so yields the mask.
  if (!object) return CORE_LOG_MASK;
  mask_members(object);
  // The returned characters belong to object, so they are copied before the release below.
  std::string out = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  json_object_put(object);
  return out;
}

std::string core_mask_http_text(const char* text, size_t len) {
  if (!text || len == 0) return std::string();
  const std::string all(text, len);
  const size_t end = all.find("\r\n\r\n");
  const std::string head = end == std::string::npos ? all : all.substr(0, end);
  std::string out;
  size_t pos = 0;
  bool first = true;
  // With "A\r\nB" (size 4), pos goes 0, 3, 6 and the loop ends; pos equal to the size still yields
  // one last empty line.
  while (pos <= head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    const std::string line = head.substr(pos, eol - pos);
    const size_t colon = line.find(':');
    // The start line is exempt because a colon there, as in a URL, does not end a header name.
    if (!first && colon != std::string::npos && core_is_secret_header(line.data(), colon)) {
      out += line.substr(0, colon + 1) + " " CORE_LOG_MASK;
    } else {
      out += line;
    }
    out += "\r\n";
    first = false;
    pos = eol + 2;
  }
  if (end == std::string::npos) return out;
  // The last head line already has its line end, so this one forms the blank line before the body.
  out += "\r\n";
  const std::string body = all.substr(end + 4);
  if (!body.empty()) out += core_mask_json_text(body.c_str());
  return out;
}

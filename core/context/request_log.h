// Masking of secrets in the REQRESP lines that carry whole requests and responses.
//
// Header values whose names speak of tokens, keys, passwords, authorisation, cookies, device
// details or time-based codes are replaced by the mask. JSON bodies keep their shape; the value of every member
// whose name speaks of a secret (passwords, tokens, keys, tickets, nonces, certificates,
// challenge answers, user data, the gateway's server data, codes) is masked whole, objects and arrays included. A body that
// is not JSON is masked whole.
#pragma once

#include <cstddef>
#include <string>

// A whole HTTP message (head and body) as a log text with its secrets masked.
std::string core_mask_http_text(const char* text, size_t len);
// A JSON text with its secret members masked (not JSON: the mask).
std::string core_mask_json_text(const char* text);
// True when a header of that name carries a secret.
bool core_is_secret_header(const char* name, size_t len);

// Reading proxy challenges: a Proxy-Authenticate value is a comma-separated list in which each
// challenge starts with its scheme token and goes on with its parameters (name=value pairs or a
// token68), so "Digest realm=\"basic\", nonce=..." is one Digest challenge, not a Basic one.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/proxy_auther.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The strchr search set ends in its own terminator, so strchr also finds a match for '\0'. The
// second test keeps a NUL byte from counting as a token character.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// The token is a slice of the header value without a terminator. Lengths are compared first, so a
// longer word such as "Basics" does not match "Basic"; case is ignored.
int scheme_of(const char* token, size_t len) {
  struct {
    const char* name;
    int scheme;
  } static const kSchemes[] = {{"Basic", PROXY_SCHEME_BASIC}, {"Digest", PROXY_SCHEME_DIGEST}, {"NTLM", PROXY_SCHEME_NTLM}};
  for (const auto& s : kSchemes) {
    if (std::strlen(s.name) == len && strncasecmp(token, s.name, len) == 0) return s.scheme;
  }
  return -1;
}

// The comma-separated items of a value, commas inside quoted strings kept; each item trimmed.
struct item_t {
  // Offsets from the pointer handed to split_items, with end one past the last character.
  size_t begin;
  size_t end;
};

std::vector<item_t> split_items(const char* value, size_t len) {
  std::vector<item_t> items;
  bool quoted = false;
  size_t start = 0;
  // The loop runs one step past the last character so that the final item, which no comma closes,
  // is stored too. An unclosed quote makes the rest of the value one item.
  for (size_t i = 0; i <= len; ++i) {
    const bool at_end = i == len;
    if (!at_end) {
      const char c = value[i];
      // A backslash inside quotes hides the next character, so \" does not end the string. The
      // bound keeps i from jumping over len, which would lose the last item.
      if (quoted && c == '\\' && i + 1 < len) {
        ++i;
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (c != ',' || quoted) continue;
    }
    size_t b = start, e = i;
    while (b < e && is_blank(value[b])) ++b;
    while (e > b && is_blank(value[e - 1])) --e;
    // Empty items, as in "a,,b", are dropped.
    if (b < e) items.push_back({b, e});
    start = i + 1;
  }
  return items;
}

// The copy comes from malloc and belongs to the caller. A length of 0 gives an empty text, not
// null; null means that the allocation failed.
char* copy_range(const char* p, size_t n) {
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (!out) return nullptr;
  std::memcpy(out, p, n);
  out[n] = '\0';
  return out;
}

}  // namespace

int proxy_scheme_strength(int scheme) {
  switch (scheme) {
    case PROXY_SCHEME_NTLM:
      return 3;
    case PROXY_SCHEME_DIGEST:
      return 2;
    case PROXY_SCHEME_BASIC:
      return 1;
    default:
      return 0;
  }
}

size_t proxy_split_challenges(const char* value, size_t len, proxy_challenge_t* out, size_t max) {
  if (!value || !out || max == 0) return 0;
  // Stops at an early terminator, so len may be larger than the text.
  len = strnlen(value, len);
  size_t count = 0;
  bool open = false;
  for (const item_t& item : split_items(value, len)) {
    size_t t = item.begin;
    while (t < item.end && is_tchar(value[t])) ++t;
    size_t after = t;
    while (after < item.end && is_blank(value[after])) ++after;
    // "Digest realm=..." starts a challenge, because a blank and then a character other than "="
    // follow the token; a bare "NTLM" does as well. "nonce=x" and "nonce = x" do not, since "=" is
    // the next non-blank character.
    const bool starts_challenge = t > item.begin && (after == item.end || value[after] != '=') &&
                                  (t == item.end || is_blank(value[t]));
    if (starts_challenge) {
      // Stopping here also keeps the parameters of a challenge that does not fit from being added
      // to the last stored one.
      if (count == max) break;
      out[count].scheme = scheme_of(value + item.begin, t - item.begin);
      out[count].text = value + item.begin;
      out[count].text_len = item.end - item.begin;
      ++count;
      open = true;
    } else if (open) {
      // A parameter of the challenge before it: the challenge's text runs to its end.
      proxy_challenge_t& last = out[count - 1];
      // Measured from the start of the challenge, so commas and blanks between items are included:
      // in Digest realm="r", nonce="n" the length grows from 16 to 27.
      last.text_len = static_cast<size_t>((value + item.end) - last.text);
    }
  }
  return count;
}

int proxy_choose_challenge(const char* const* values, const size_t* lens, size_t count, char** out_challenge) {
  if (out_challenge) *out_challenge = nullptr;
  if (!values || !lens || !out_challenge) return PROXY_SCHEME_NONE;
  proxy_challenge_t best{};
  int best_rank = 0;
  for (size_t v = 0; v < count; ++v) {
    proxy_challenge_t found[16];
    const size_t n = proxy_split_challenges(values[v], lens[v], found, 16);
    for (size_t i = 0; i < n; ++i) {
      const int rank = proxy_scheme_strength(found[i].scheme);
      // Strictly greater, so the first of several challenges with the same scheme wins, across all
      // values.
      if (rank > best_rank) {
        best_rank = rank;
        best = found[i];
      }
    }
  }
  if (best_rank == 0) return PROXY_SCHEME_NONE;
  *out_challenge = copy_range(best.text, best.text_len);
  // A failed copy is reported as no scheme, so a scheme is returned only together with its text.
  return *out_challenge ? best.scheme : PROXY_SCHEME_NONE;
}

// Every field must be null or come from malloc, method and uri included. Fields are set to null
// afterwards, so a second call does nothing.
void digest_params_clear(digest_params_t* params) {
  if (!params) return;
  for (char** field : {&params->algorithm, &params->realm, &params->nonce, &params->qop, &params->opaque,
                       &params->method, &params->uri}) {
    std::free(*field);
    *field = nullptr;
  }
}

namespace {

// Calls fn(key, value) for every name=value parameter of a challenge, in order: the scheme word
// is skipped, a quoted value loses its quotes, items without "=" are passed over.
template <typename Fn>
void for_each_parameter(const char* challenge, size_t len, Fn&& fn) {
  size_t start = 0;
  while (start < len && is_blank(challenge[start])) ++start;
  while (start < len && is_tchar(challenge[start])) ++start;
  // The items' offsets count from challenge + start, which is why start is added back below.
  for (const item_t& item : split_items(challenge + start, len - start)) {
    const char* p = challenge + start + item.begin;
    const size_t n = item.end - item.begin;
    // Splits at the first "=", so later ones, as in nonce="ab==", stay in the value.
    const char* eq = static_cast<const char*>(std::memchr(p, '=', n));
    if (!eq) continue;
    std::string key(p, static_cast<size_t>(eq - p));
    while (!key.empty() && is_blank(key.back())) key.pop_back();
    std::string value(eq + 1, static_cast<size_t>((p + n) - (eq + 1)));
    while (!value.empty() && is_blank(value.front())) value.erase(0, 1);
    if (!value.empty() && value.front() == '"') {
      value.erase(0, 1);
      // Cuts at the last quote and drops what follows it. Without a closing quote the rest is kept
      // whole.
      const size_t close = value.rfind('"');
      if (close != std::string::npos) value.resize(close);
    }
    fn(key, value);
  }
}

}  // namespace

// Params must be zeroed or cleared beforehand, since only null fields are filled. The text is
// wiped at the end but stays the caller's to free, so the stale check has to run before this call.
void proxy_parse_digest_challenge(char* challenge, digest_params_t* params) {
  if (!challenge || !params) return;
  const size_t len = std::strlen(challenge);
  for_each_parameter(challenge, len, [&](const std::string& key, std::string value) {
    char** field = nullptr;
    if (strcasecmp(key.c_str(), "algorithm") == 0) {
      field = &params->algorithm;
    } else if (strcasecmp(key.c_str(), "realm") == 0) {
      field = &params->realm;
    } else if (strcasecmp(key.c_str(), "nonce") == 0) {
      field = &params->nonce;
    } else if (strcasecmp(key.c_str(), "qop") == 0) {
      // qop is a list of the protections the proxy accepts; "auth" is the one we answer with.
      field = &params->qop;
      std::string chosen;
      size_t pos = 0;
      // The first non-empty option is held until "auth" turns up: "auth-int, auth" gives "auth",
      // while "auth-int" alone stays. An empty value still makes one pass and stores an empty
      // text.
      while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == std::string::npos) comma = value.size();
        std::string option = value.substr(pos, comma - pos);
        while (!option.empty() && is_blank(option.front())) option.erase(0, 1);
        while (!option.empty() && is_blank(option.back())) option.pop_back();
        if (strcasecmp(option.c_str(), "auth") == 0 || (chosen.empty() && !option.empty())) chosen = option;
        if (strcasecmp(chosen.c_str(), "auth") == 0) break;
        pos = comma + 1;
      }
      value = chosen;
    } else if (strcasecmp(key.c_str(), "opaque") == 0) {
      field = &params->opaque;
    }
    // The first of repeated parameters wins, and names not matched above are ignored.
    if (field && !*field) *field = copy_range(value.data(), value.size());
  });
  // The challenge text is used up by the parse.
  std::memset(challenge, 0, len);
}

bool proxy_digest_challenge_is_stale(const char* challenge) {
  if (!challenge) return false;
  bool stale = false;
  for_each_parameter(challenge, std::strlen(challenge), [&](const std::string& key, const std::string& value) {
    // With repeated "stale" parameters the last one decides. Quoted and bare values both match, in
    // either case.
    if (strcasecmp(key.c_str(), "stale") == 0) stale = strcasecmp(value.c_str(), "true") == 0;
  });
  return stale;
}

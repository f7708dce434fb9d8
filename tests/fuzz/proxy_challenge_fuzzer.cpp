// Proxy challenges (Proxy-Authenticate values of a 407) on hostile text.
//
// The input is split at LF into up to four header values, each handed over exact-sized. Every
// challenge found lies inside its value and starts with its scheme token; the chosen challenge is
// the strongest scheme offered and is a copy of one found; a Digest challenge is read into its
// parameters (and used up), as the proxy auther does with the one it answers.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gateway/proxy_auther.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<fuzz::Heap<char>> copies;
  std::vector<const char*> values;
  std::vector<size_t> lens;
  size_t start = 0;
  while (values.size() < 4) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos || values.size() == 3) end = input.size();
    copies.push_back(fuzz::exact_copy(data + start, end - start));
    values.push_back(copies.back().get());
    lens.push_back(end - start);
    if (end >= input.size()) break;
    start = end + 1;
  }

  int best = 0;
  std::vector<std::string> found_texts;
  for (size_t v = 0; v < values.size(); ++v) {
    proxy_challenge_t found[16];
    const size_t n = proxy_split_challenges(values[v], lens[v], found, 16);
    FUZZ_CHECK(n <= 16);
    for (size_t i = 0; i < n; ++i) {
      FUZZ_CHECK(found[i].text >= values[v] && found[i].text_len > 0 &&
                 found[i].text + found[i].text_len <= values[v] + lens[v]);
      const int s = proxy_scheme_strength(found[i].scheme);
      if (s > best) best = s;
      found_texts.emplace_back(found[i].text, found[i].text_len);
    }
  }

  char* chosen = nullptr;
  const int scheme = proxy_choose_challenge(values.data(), lens.data(), values.size(), &chosen);
  if (best == 0) {
    FUZZ_CHECK(scheme == PROXY_SCHEME_NONE && chosen == nullptr);
    return 0;
  }
  FUZZ_CHECK(chosen != nullptr && proxy_scheme_strength(scheme) == best);
  bool known = false;
  for (const std::string& t : found_texts) known = known || t == chosen;
  FUZZ_CHECK(known);

  digest_params_t params = {};
  const size_t len = std::strlen(chosen);
  proxy_parse_digest_challenge(chosen, &params);
  for (size_t i = 0; i < len; ++i) FUZZ_CHECK(chosen[i] == '\0');
  for (char* field : {params.algorithm, params.realm, params.nonce, params.qop, params.opaque}) {
    if (field) FUZZ_CHECK(std::strlen(field) < len);
  }
  digest_params_clear(&params);
  std::free(chosen);
  return 0;
}

#include "tunnels/host_names.h"

#include <cctype>
#include <cstring>

namespace {

// The length of the host without one trailing dot (a lone "." stays).
size_t canonical_length(const char* host) {
  const size_t n = std::strlen(host);
  return n > 1 && host[n - 1] == '.' ? n - 1 : n;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

std::string tunnel_canonical_host(const char* host) {
  std::string out = host ? host : "";
  if (out.size() > 1 && out.back() == '.') out.pop_back();
  for (char& c : out) c = lower(c);
  return out;
}

// Compared in place: every request through the local proxy meets every service this way.
bool tunnel_same_host(const char* a, const char* b) {
  if (!a || !b) return false;
  const size_t n = canonical_length(a);
  if (canonical_length(b) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

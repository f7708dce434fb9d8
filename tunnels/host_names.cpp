#include "tunnels/host_names.h"

#include <cctype>

std::string tunnel_canonical_host(const char* host) {
  std::string out = host ? host : "";
  if (out.size() > 1 && out.back() == '.') out.pop_back();
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool tunnel_same_host(const char* a, const char* b) {
  return a && b && tunnel_canonical_host(a) == tunnel_canonical_host(b);
}

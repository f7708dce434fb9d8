/*
 * Looks up one key in NAME=VALUE text, scanning all lines and removing quotes from the value. A
 * missing key, an empty value and an unreadable file all give an empty string.
 */
#include "platform/key_value_file.h"

#include "platform/platform_root.h"

#include <sstream>

namespace {

std::string unquote(const std::string& raw) {
  std::string v = platform_trim(raw);
  // The size check keeps a lone quote character from counting as both ends of a pair.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    char q = v.front();
    std::string inner = v.substr(1, v.size() - 2);
    if (q == '\'') return inner;
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
      // Within double quotes a backslash yields the next character, so a\"b becomes a"b; a final
      // backslash is kept.
      if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
      out.push_back(inner[i]);
    }
    return out;
  }
  return v;
}

}  // namespace

std::string platform_key_value_in(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    std::string l = platform_trim(line);
    if (l.empty() || l[0] == '#') continue;
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    if (platform_trim(l.substr(0, eq)) == key) found = unquote(l.substr(eq + 1));  // the last one wins
  }
  return found;
}

std::string platform_key_value(const std::string& absolute_path, const std::string& key) {
  std::string text;
  if (!platform_read_file(absolute_path, &text, 64 * 1024)) return std::string();
  return platform_key_value_in(text, key);
}

/*
 * Converts between raw bytes and percent-encoded text one byte at a time, so a multi-byte UTF-8
 * character is written as several bytes in turn.
 */
#include "platform/percent_encoding.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string platform_percent_encode(const std::string& text, const std::string& also_plain) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // A zero byte is escaped even when also_plain contains one.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' ||
                       (c != '\0' && also_plain.find(static_cast<char>(c)) != std::string::npos);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool platform_percent_decode(const std::string& text, std::string* out) {
  // Decoding into a separate string leaves *out unchanged when the text is malformed, and lets
  // text and *out be the same object.
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must exist before they are read: in "a%4" i is 1 and i + 2 equals the size 3, so
    // decoding fails.
    if (i + 2 >= text.size()) return false;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return false;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  *out = decoded;
  return true;
}

/*
 * Writes and reads a small part of the GVariant text notation. The writers build literals by
 * escaping byte by byte, and the array writer joins quoted strings. Each parser runs a Cursor over
 * the text from left to right, requires that nothing but blanks is left at the end, and stores its
 * result only on success, so a caller's value survives a failed parse.
 */
#include "platform/gvariant_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// A forward-only reader over one text. It keeps a reference, so the text must outlive the cursor.
// The reading methods skip leading blanks themselves, and those blanks stay consumed even when the
// expected token is absent.
class Cursor {
 public:
  explicit Cursor(const std::string& text) : text_(text) {}

  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' ||
                                  text_[at_] == '\r'))
      ++at_;
  }
  bool done() {
    skip_blanks();
    return at_ == text_.size();
  }
  bool take(char c) {
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool take_word(const std::string& word) {
    skip_blanks();
    // At the end of the text at_ equals the size, which compare still accepts as a position; it
    // then just finds no match.
    if (text_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }

  // Reads a literal in either quote style; the closing quote must match the opening one, so "it's"
  // in double quotes holds a plain apostrophe. On failure *out may hold a partial value, which is
  // why the parsers pass a local string.
  bool string(std::string* out) {
    skip_blanks();
    if (at_ >= text_.size() || (text_[at_] != '\'' && text_[at_] != '"')) return false;
    const char quote = text_[at_++];
    out->clear();
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == quote) return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      // A backslash as the last character has nothing to escape, so the literal is incomplete.
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case 'a': *out += '\a'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'v': *out += '\v'; break;
        case 'u':
        case 'U': {
          const size_t digits = e == 'u' ? 4 : 8;
          // All 4 or 8 digits must be present before they are read, which keeps the index below
          // inside the text.
          if (at_ + digits > text_.size()) return false;
          unsigned long code = 0;
          for (size_t i = 0; i < digits; ++i) {
            const char h = text_[at_ + i];
            int v = (h >= '0' && h <= '9') ? h - '0'
                    : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                             : -1;
            if (v < 0) return false;
            code = code * 16 + static_cast<unsigned long>(v);
          }
          at_ += digits;
          if (!append_utf8(code, out)) return false;
          break;
        }
        // Any other escaped character stands for itself, which covers \\, \' and \".
        default:
          *out += e;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  bool word(std::string* out) {
    skip_blanks();
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] != ' ' && text_[at_] != ',' && text_[at_] != ']') ++at_;
    *out = text_.substr(start, at_ - start);
    return !out->empty();
  }

 private:
  static bool append_utf8(unsigned long code, std::string* out) {
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so an escape naming one fails the
    // whole string.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xC0 | (code >> 6));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xE0 | (code >> 12));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (code >> 18));
      *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

std::string gvariant_quote(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "'";
  // Iterating as unsigned char keeps UTF-8 bytes at 0x80 and above from looking like negative
  // control characters; they are copied through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "'";
  return out;
}

std::string gvariant_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += gvariant_quote(items[i]);
  }
  return out + "]";
}

bool gvariant_parse_string(const std::string& text, std::string* out) {
  Cursor cursor(text);
  std::string value;
  if (!cursor.string(&value) || !cursor.done()) return false;
  *out = value;
  return true;
}

bool gvariant_parse_string_array(const std::string& text, std::vector<std::string>* out) {
  Cursor cursor(text);
  // Optional, so the result is not checked: both "@as []" and "[]" give an empty list.
  cursor.take_word("@as");  // the type annotation the tool prints for an empty array
  if (!cursor.take('[')) return false;
  std::vector<std::string> items;
  if (!cursor.take(']')) {
    // After a comma another string is required, so "['a',]" is rejected.
    do {
      std::string item;
      if (!cursor.string(&item)) return false;
      items.push_back(item);
    } while (cursor.take(','));
    if (!cursor.take(']')) return false;
  }
  if (!cursor.done()) return false;
  *out = items;
  return true;
}

bool gvariant_parse_int(const std::string& text, int* out) {
  Cursor cursor(text);
  cursor.take_word("int32");
  std::string digits;
  if (!cursor.word(&digits) || !cursor.done()) return false;
  // strtol reports overflow only through errno and leaves it alone on success, so it has to be
  // cleared first.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(digits.c_str(), &end, 10);
  // The explicit int bounds matter where long is wider than int: 3000000000 then fits long without
  // an error but not int.
  if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

bool gvariant_parse_bool(const std::string& text, bool* out) {
  Cursor cursor(text);
  std::string word;
  if (!cursor.word(&word) || !cursor.done()) return false;
  if (word == "true") {
    *out = true;
  } else if (word == "false") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

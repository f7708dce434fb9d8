// The few forms of GLib's GVariant text notation that the desktop settings tool prints and
// reads: strings, arrays of strings, 32-bit integers and booleans. Values written through
// these functions are always one complete literal, whatever text they hold.
#pragma once

#include <string>
#include <vector>

// 'text' with \\, \' and control characters escaped (text is taken as UTF-8).
std::string gvariant_quote(const std::string& text);
// ['a', 'b'] (or [] when empty).
std::string gvariant_string_array(const std::vector<std::string>& items);

// Parsers of one whole value (surrounding blanks allowed); false when the text is not one.
bool gvariant_parse_string(const std::string& text, std::string* out);
bool gvariant_parse_string_array(const std::string& text, std::vector<std::string>* out);
bool gvariant_parse_int(const std::string& text, int* out);
bool gvariant_parse_bool(const std::string& text, bool* out);

// Percent-encoding: every byte outside A-Z a-z 0-9 - . _ ~ and the characters of also_plain
// becomes "%" and two upper-case hexadecimal digits.
#pragma once

#include <string>

std::string platform_percent_encode(const std::string& text, const std::string& also_plain);

// The bytes of an encoded text; false when a "%" is not followed by two hexadecimal digits.
bool platform_percent_decode(const std::string& text, std::string* out);

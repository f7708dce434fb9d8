// Readers of the small "KEY=value" files under /etc (os-release, machine-info, default/locale).
#pragma once

#include <string>

// The value of key in the file below the platform root: quotes removed, backslash escapes of
// double-quoted values resolved. Empty when the file or the key is missing.
std::string platform_key_value(const std::string& absolute_path, const std::string& key);

// The same lookup in a text already read.
std::string platform_key_value_in(const std::string& text, const std::string& key);

// Values that the client and the test gateway share and that are fixed for a build
// (config/settings.json, compiled in). A file named by the CORE_SETTINGS_FILE environment
// variable may override single entries; tests can also override entries in-process.
#pragma once

#include <string>
#include <vector>

// Each getter aborts with a message naming the key when the key is missing or has the
// wrong type: every key the code asks for is in the built-in file, and a test reads each.
std::string core_setting_string(const char* key);
long long core_setting_int(const char* key);
bool core_setting_bool(const char* key);
std::vector<std::string> core_setting_list(const char* key);

// True when the key exists (built in or overridden).
bool core_setting_has(const char* key);

// Test hook: replaces one entry with a JSON value text ("15", "\"abc\"", "[1,2]").
// Returns false when the text is not JSON.
bool core_settings_override(const char* key, const char* json_value);
// Test hook: drops every in-process override and reloads the built-in values.
void core_settings_reset();

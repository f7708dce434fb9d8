// The application's view of the shared settings file (config/settings.json, compiled in). As
// for the core, a file named by the CORE_SETTINGS_FILE environment variable overrides single
// entries, so tests shorten timers the same way for both halves of the program.
#pragma once

#include <QString>

namespace AppSettings {

// Each getter stops the process with a message naming the key when the key is missing or has
// another type: every key the application asks for ships in the built-in file.
QString Text(const char* key);
qint64 Integer(const char* key);

// Test hook: forget the loaded values, so that the next read loads the built-in file and the
// override file again (after a test changed CORE_SETTINGS_FILE).
void Reload();

}  // namespace AppSettings

// The application directory: the one folder that holds the INI file, "logs/", "res", the
// store and the download folders. It is the folder given by --app-dir, else by the environment
// variable QORA_APP_DIR, else the executable's folder.
#pragma once

#include <QString>

namespace AppDirectory {

extern const char* const kAppDirEnv;  // "QORA_APP_DIR"

// Resolves and prepares the folder: a relative path counts from the working folder; a missing
// folder is created (with the process's umask). Empty when the folder cannot be created or
// written, or when a given folder (option or environment, not the executable's) already exists
// and is neither empty nor holds iniFileName: start-up deletes "Downloads/" in the application
// directory, so it must not adopt a folder that belongs to something else.
//   optionDir: the --app-dir value (may be empty); envDir: QORA_APP_DIR (may be empty);
//   executableDir: the executable's folder; iniFileName: the INI file's name ("qora-client.ini").
QString Resolve(const QString& optionDir, const QString& envDir, const QString& executableDir,
                const QString& iniFileName);

}  // namespace AppDirectory

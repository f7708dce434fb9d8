// The two paths of the process entry: the launcher, which starts the program again with
// administrator rights and ends, and the privileged path, which runs the application.
#pragma once

#include <QStringList>

namespace ProcessEntry {

// Starts the program again through AdminAuthorization with the marker and this process's
// options; the exit code is 0 whatever happened.
int RunLauncher(int& argc, char** argv);

// Prepares the process (umask, the environment of Qt and its web engine, high-DPI scaling),
// creates the resource tables and runs the application until it ends; returns its exit status
// (0, or 1 when it could not run).
int RunPrivileged(int& argc, char** argv);

// The process-wide settings of the privileged path, before any Qt application object exists:
// the session's values given as options back in the environment; files and folders readable by
// this user only; the accessibility switches of Qt and the web engine off; as root, the web
// engine's sandbox off (it cannot start as root).
void PreparePrivilegedProcess(bool isRoot, const QStringList& arguments = QStringList());

}  // namespace ProcessEntry

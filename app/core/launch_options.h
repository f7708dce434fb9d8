// The program's command line: the relaunch marker, the options a user may give, and which of
// the two paths of the process entry a command line takes.
//
//   qora-client [--no-elevation] [--app-dir DIR] [--profile FILE]
//
// The process a user starts is only a launcher: it starts the same program again with
// administrator rights and the marker argument, and ends. The relaunched process (or one that
// is already root, or one told not to elevate) runs the application.
#pragma once

#include <QString>
#include <QStringList>

namespace LaunchOptions {

// The argument that tells the relaunched process to run the application.
extern const QString kRelaunchMarker;  // "launchDesktopApp"

// Environment switch with the meaning of --no-elevation when it is exactly "1".
extern const char* const kNoElevationEnv;  // "QORA_NO_ELEVATION"

struct Options {
  bool noElevation = false;
  QString appDir;   // --app-dir DIR or --app-dir=DIR; empty when not given
  QString profile;  // --profile FILE or --profile=FILE; empty when not given
};

// Reads the options from a full argument vector (the program path first). The last of a
// repeated option wins; other arguments are left alone.
Options Parse(const QStringList& arguments);

// True when the argument vector marks the relaunched process: at least two entries, and any of
// them (the program path included) contains the marker, in its exact letter case.
bool HasRelaunchMarker(const QStringList& arguments);

enum class Path { Launcher, Privileged };

// Launcher unless the marker is there, the process is already root, or elevation is turned off
// by --no-elevation or the environment switch.
Path Decide(const QStringList& arguments, bool isRoot, bool noElevationEnv);

// True when the environment switch turns elevation off.
bool NoElevationFromEnvironment();

// The launcher's options as the relaunched process gets them: every argument after the
// program path, with the folder and file of --app-dir and --profile made absolute (the
// relaunched process need not start in the same working folder).
QStringList ForwardedOptions(const QStringList& arguments);

}  // namespace LaunchOptions

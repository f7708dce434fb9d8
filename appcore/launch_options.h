// The program's command line: the relaunch marker, the options a user may give, and which of
// the two paths of the process entry a command line takes.
//
//   qora-client [--no-elevation] [--app-dir DIR] [--profile FILE]
//
// The process a user starts is only a launcher: it starts the same program again with
// administrator rights and the marker argument, and ends. The relaunched process (or one that
// is already root, or one told not to elevate) runs the application.
//
// pkexec clears the environment, so the launcher hands the values of the user's session that
// the program needs (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR, LOGNAME) on as
// options of the program (--display=VALUE and so on); the relaunched process puts them back
// into its environment before anything reads it. Only options the program knows reach the
// relaunched process: anything else (a browser-engine switch, a Qt plugin path) would act with
// administrator rights.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace LaunchOptions {

// The argument that tells the relaunched process to run the application.
extern const QString kRelaunchMarker;  // "launchDesktopApp"

// Environment switch with the meaning of --no-elevation when it is exactly "1".
extern const char* const kNoElevationEnv;  // "QORA_NO_ELEVATION"

struct Options {
  bool noElevation = false;
  QString appDir;   // --app-dir DIR or --app-dir=DIR; empty when not given
  QString profile;  // --profile FILE or --profile=FILE; empty when not given
  // The session's environment values given as options: (variable name, value), in the order
  // of the table of session options.
  std::vector<std::pair<QString, QString>> session;
};

// The session's environment variables and the option that carries each ("--display" for
// DISPLAY, ...), in a fixed order.
const std::vector<std::pair<const char*, QString>>& SessionOptions();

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

// The launcher's options as the relaunched process gets them: --app-dir and --profile with
// their folder and file made absolute (the relaunched process need not start in the same
// working folder). Every other argument is left out and named in *dropped; the session's
// values come from the launcher's environment instead (SessionArguments).
QStringList ForwardedOptions(const QStringList& arguments, QStringList* dropped = nullptr);

// "--display=VALUE" and the rest for each session variable that is set in this process's
// environment.
QStringList SessionArguments();

// The arguments that the relaunched process keeps: the program path, the marker and the
// options the program knows. Whatever else arrived is dropped before the framework or the
// web engine can read it.
QStringList KnownArguments(const QStringList& arguments);

// Puts the session values given as options into the process's environment.
void ApplySessionOptions(const Options& options);

}  // namespace LaunchOptions

// Starting a program for the desktop user: links the application opens (and, later, external
// applications and opened downloads). The process may run as root; what it starts for the user
// never does: on Linux the program runs detached as the invoking user (PKEXEC_UID, SUDO_UID or
// the owner of LOGNAME) with an argument vector, never through a shell. Tests install a
// recording fake (tests/platform/fakes/recording_user_launcher.h).
#pragma once

#include <string>
#include <vector>

struct StartResult {
  bool started = false;
  std::string error;  // why it did not start
};

struct LaunchRequest {
  std::string program;                 // a path, or a name looked up on the search path
  std::vector<std::string> arguments;  // handed over as they are, one argument each
  std::string working_dir;             // empty: the user's home when switching, else ours
};

class UserLauncher {
 public:
  virtual ~UserLauncher() = default;
  virtual StartResult start(const LaunchRequest& request) = 0;
};

// Resolves the invoking user at every start. Running as root without a known invoking user
// (or with root as that user) it refuses rather than start anything as root.
class LinuxUserLauncher : public UserLauncher {
 public:
  StartResult start(const LaunchRequest& request) override;
};

// The process-wide launcher (a LinuxUserLauncher unless a test installed another); installing
// null restores the default. The installed object is not owned.
UserLauncher& platform_user_launcher();
void platform_set_user_launcher(UserLauncher* launcher);

// Opens a URL or a file with the user's preferred application: `xdg-open target` through the
// process-wide launcher. An empty target, or one starting with "-" (which the opener would take
// for an option), is refused.
StartResult platform_open_with_desktop(const std::string& target);

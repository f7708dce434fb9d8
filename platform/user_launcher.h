// Starting a program for the desktop user: external applications, links and opened downloads.
// On Linux the program runs detached as the invoking user (platform/invoking_user.h) with an
// argument vector, never through a shell; the result says whether it started or why not.
// Tests install a recording fake (tests/platform/fakes/recording_user_launcher.h) that keeps
// every request and answers what it is told.
#pragma once

#include "platform/user_process.h"

#include <string>
#include <vector>

struct LaunchRequest {
  std::string program;                 // a path, or a name looked up on the user's PATH
  std::vector<std::string> arguments;  // handed over as they are, one argument each
  std::string working_dir;             // empty: the user's home when switching, else ours
};

class UserLauncher {
 public:
  virtual ~UserLauncher() = default;
  virtual StartResult start(const LaunchRequest& request) = 0;
};

// Resolves the invoking user at every start and starts the program as that user.
// extra_env: NAME=VALUE entries added to the program's environment.
class LinuxUserLauncher : public UserLauncher {
 public:
  explicit LinuxUserLauncher(EnvEntries extra_env = {});
  StartResult start(const LaunchRequest& request) override;

 private:
  EnvEntries extra_env_;
};

// The process-wide launcher (a LinuxUserLauncher unless a test installed another); installing
// null restores the default. The installed object is not owned.
UserLauncher& platform_user_launcher();
void platform_set_user_launcher(UserLauncher* launcher);

// Opens a URL or a file with the user's preferred application: `xdg-open target` through the
// process-wide launcher. An empty target, or one starting with "-" (which the opener would take
// for an option), is refused.
StartResult platform_open_with_desktop(const std::string& target);

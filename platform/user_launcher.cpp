#include "platform/user_launcher.h"

#include "platform/process_wide.h"

LinuxUserLauncher::LinuxUserLauncher(EnvEntries extra_env) : extra_env_(std::move(extra_env)) {}

StartResult LinuxUserLauncher::start(const LaunchRequest& request) {
  StartResult result;
  InvokingUser user;
  if (!platform_invoking_user(&user, &result.error)) return result;
  ProcessSpec spec;
  spec.argv.push_back(request.program);
  spec.argv.insert(spec.argv.end(), request.arguments.begin(), request.arguments.end());
  spec.env = platform_user_environment(user, platform_process_environment(), extra_env_);
  spec.working_dir = request.working_dir;
  return platform_start_detached(user, {spec});
}

namespace {
ProcessWide<UserLauncher, LinuxUserLauncher> g_launcher;
}

UserLauncher& platform_user_launcher() { return g_launcher.get(); }

void platform_set_user_launcher(UserLauncher* launcher) { g_launcher.install(launcher); }

StartResult platform_open_with_desktop(const std::string& target) {
  if (target.empty() || target[0] == '-') {
    StartResult refused;
    refused.error = target.empty() ? "nothing to open" : "refusing to open \"" + target + "\"";
    return refused;
  }
  return platform_user_launcher().start(LaunchRequest{"xdg-open", {target}, {}});
}

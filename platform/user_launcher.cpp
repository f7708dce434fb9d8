#include "platform/user_launcher.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The search path of a program started for another user: never the privileged process's own.
const char kUserSearchPath[] = "/usr/local/bin:/usr/bin:/bin";

// Desktop-session variables the started program needs to reach the user's display and bus.
const char* const kSessionVariables[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                         "DBUS_SESSION_BUS_ADDRESS", "LANG", "LC_ALL"};

struct TargetUser {
  bool switching = false;  // false: start as the current (unprivileged) user
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
  std::vector<gid_t> groups;
};

bool parseId(const char* text, uid_t* id) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > 0x7fffffffUL) return false;
  *id = static_cast<uid_t>(value);
  return true;
}

bool lookUp(uid_t uid, const char* name, TargetUser* user, std::string* error) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const int rc = name ? getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                      : getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || !found) {
    *error = "the invoking user is unknown to the system";
    return false;
  }
  user->uid = found->pw_uid;
  user->gid = found->pw_gid;
  user->name = found->pw_name;
  user->home = found->pw_dir ? found->pw_dir : "/";
  int count = 32;
  user->groups.assign(count, 0);
  if (getgrouplist(user->name.c_str(), user->gid, user->groups.data(), &count) < 0) {
    user->groups.assign(count, 0);
    if (getgrouplist(user->name.c_str(), user->gid, user->groups.data(), &count) < 0) count = 0;
  }
  user->groups.resize(count > 0 ? count : 0);
  if (user->groups.empty()) user->groups.push_back(user->gid);
  return true;
}

bool resolveUser(TargetUser* user, std::string* error) {
  if (geteuid() != 0) return true;  // not privileged: the program runs as we do
  user->switching = true;
  uid_t uid = 0;
  bool found = false;
  if (parseId(std::getenv("PKEXEC_UID"), &uid) || parseId(std::getenv("SUDO_UID"), &uid)) {
    found = lookUp(uid, nullptr, user, error);
  } else if (const char* logname = std::getenv("LOGNAME"); logname && *logname) {
    found = lookUp(0, logname, user, error);
  } else {
    *error = "no invoking user is known";
  }
  if (found && user->uid == 0) {
    *error = "refusing to start a program as root";
    return false;
  }
  return found;
}

std::string findProgram(const std::string& program, bool switching) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = switching ? kUserSearchPath : std::getenv("PATH");
  std::string folders = path ? path : kUserSearchPath;
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = folders.find(':', start);
    const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!folder.empty()) {
      const std::string candidate = folder + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::string();
}

std::vector<std::string> userEnvironment(const TargetUser& user) {
  std::vector<std::string> env = {"HOME=" + user.home, "USER=" + user.name, "LOGNAME=" + user.name,
                                  std::string("PATH=") + kUserSearchPath};
  for (const char* name : kSessionVariables) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

std::atomic<UserLauncher*> g_launcher_override{nullptr};

}  // namespace

StartResult LinuxUserLauncher::start(const LaunchRequest& request) {
  StartResult result;
  TargetUser user;
  if (!resolveUser(&user, &result.error)) return result;
  const std::string path = findProgram(request.program, user.switching);
  if (path.empty()) {
    result.error = "program not found: " + request.program;
    return result;
  }

  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<std::string> args;
  args.push_back(request.program);
  args.insert(args.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  std::vector<char*> envp;
  if (user.switching) {
    envStrings = userEnvironment(user);
    for (std::string& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  char* const* childEnv = user.switching ? envp.data() : environ;
  const std::string workingDir = !request.working_dir.empty() ? request.working_dir : user.switching ? user.home : "";

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  const pid_t child = fork();
  if (child < 0) {
    result.error = std::string("fork: ") + std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return result;
  }
  if (child == 0) {
    // The intermediate child detaches and leaves at once, so the program is nobody's zombie.
    close(report[0]);
    setsid();
    if (fork() != 0) _exit(0);
    // Nothing of this process's descriptors (gateway channels, listeners, files) reaches the program.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    int failure = 0;
    if (user.switching && (setgroups(user.groups.size(), user.groups.data()) != 0 || setgid(user.gid) != 0 ||
                           setuid(user.uid) != 0 || getuid() != user.uid || geteuid() != user.uid)) {
      failure = errno ? errno : EPERM;
    }
    if (!failure && !workingDir.empty() && chdir(workingDir.c_str()) != 0 && chdir("/") != 0) failure = errno;
    if (!failure) {
      execve(path.c_str(), argv.data(), childEnv);
      failure = errno;
    }
    ssize_t ignored = write(report[1], &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int failure = 0;
  ssize_t got;
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    result.error = "could not start " + request.program + ": " + std::strerror(failure);
    return result;
  }
  result.started = true;
  return result;
}

UserLauncher& platform_user_launcher() {
  if (UserLauncher* installed = g_launcher_override.load()) return *installed;
  static LinuxUserLauncher linux_launcher;
  return linux_launcher;
}

void platform_set_user_launcher(UserLauncher* launcher) { g_launcher_override.store(launcher); }

StartResult platform_open_with_desktop(const std::string& target) {
  if (target.empty() || target[0] == '-') {
    StartResult refused;
    refused.error = target.empty() ? "nothing to open" : "refusing to open \"" + target + "\"";
    return refused;
  }
  return platform_user_launcher().start(LaunchRequest{"xdg-open", {target}, {}});
}

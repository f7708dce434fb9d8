/*
 * Finds the machine's domain by two routes tried in turn: the output of a time-limited command,
 * then the Kerberos configuration. A command that cannot start yields empty text, so an empty
 * result is what moves the search on to the configuration. An installed source replaces both
 * routes; the pointer to it is the state shared between calls, held in an atomic.
 */
#include "platform/directory_domain.h"

#include "platform/platform_root.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <chrono>
#include <sstream>

extern char** environ;

namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, so each byte passes through unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::string platform_parse_realm_list_domain(const std::string& output) {
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    const std::string trimmed = platform_trim(line);
    static const std::string kKey = "domain-name:";
    // "  domain-name: example.com" gives "example.com"; a line shorter than the key simply
    // compares unequal.
    if (trimmed.compare(0, kKey.size(), kKey) == 0) return platform_trim(trimmed.substr(kKey.size()));
  }
  return std::string();
}

std::string platform_parse_krb5_default_realm(const std::string& conf) {
  std::istringstream in(conf);
  std::string line;
  bool inLibdefaults = false;
  while (std::getline(in, line)) {
    std::string t = platform_trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      // Every header line sets the flag anew, so a default_realm under a later section such as
      // [realms] is not taken.
      inLibdefaults = lower(t).rfind("[libdefaults]", 0) == 0;
      continue;
    }
    if (!inLibdefaults) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (platform_trim(t.substr(0, eq)) == "default_realm") return lower(platform_trim(t.substr(eq + 1)));
  }
  return std::string();
}

std::string platform_run_bounded(const std::vector<std::string>& argv, int timeoutMs) {
  if (argv.empty()) return std::string();
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on descriptor 1
  // lacks the flag and stays open as its standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's write end is closed next, since read reports end of output only once no writer is
  // left.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::string();
  }

  std::string output;
  // One fixed deadline covers the whole loop, so a child that prints a little at a time cannot
  // extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output
    output.append(buffer, static_cast<size_t>(n));
    // Stops once more than 1 MiB is held; the last read can overshoot that by up to one buffer.
    if (output.size() > (1u << 20)) break;
  }
  ::close(out[0]);
  int status = 0;
  // Zero means the child is still running. The blocking wait after SIGKILL reaps it, so no zombie
  // remains.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return output;
}

LinuxDirectoryDomain::LinuxDirectoryDomain(std::vector<std::string> command, std::string krb5Conf, int timeoutMs)
    : command_(std::move(command)), krb5Conf_(std::move(krb5Conf)), timeoutMs_(timeoutMs) {}

std::string LinuxDirectoryDomain::domain() {
  std::string found = platform_parse_realm_list_domain(platform_run_bounded(command_, timeoutMs_));
  if (!found.empty()) return found;
  std::string conf;
  if (platform_read_file(krb5Conf_, &conf)) return platform_parse_krb5_default_realm(conf);
  return std::string();
}

namespace {
std::atomic<DirectoryDomain*> g_domain_override{nullptr};
}

std::string platform_directory_domain(int defaultTimeoutMs) {
  // Loaded once, so installing null meanwhile cannot slip between the test and the call. The
  // source must outlive calls in progress.
  if (DirectoryDomain* installed = g_domain_override.load()) return installed->domain();
  return LinuxDirectoryDomain({"realm", "list"}, "/etc/krb5.conf", defaultTimeoutMs).domain();
}

void platform_set_directory_domain(DirectoryDomain* source) {
  g_domain_override.store(source);
}

#include "platform/user_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// What a child tells its parent through the report pipe before it runs the program.
enum Stage : int {
  kIdentityTaken = 0,  // a sequence runner holds the user's identity: the start succeeded
  kSetGroups,
  kSetGid,
  kSetUid,
  kChdir,
  kExec,
  kFork,
};

struct Report {
  int stage;
  int err;
};

std::string describe(const Report& report, const std::string& program, const InvokingUser& user) {
  const std::string why = std::strerror(report.err);
  switch (report.stage) {
    case kSetGroups:
    case kSetGid:
    case kSetUid:
      return "cannot act as user " + user.name + " (" + std::to_string(user.uid) + "): " + why;
    case kChdir:
      return "cannot enter the working folder: " + why;
    case kExec:
      return "cannot run " + program + ": " + why;
    case kFork:
      return "cannot start a process: " + why;
    default:
      return "cannot start " + program;
  }
}

// Everything a child needs, prepared before fork: after fork only async-signal-safe calls are
// allowed (other threads may hold the allocator's locks).
struct PreparedStep {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> envs;
  std::string dir;
  bool dir_is_home = false;  // the user's home, which may not exist: "/" then
  std::vector<char*> argv;
  std::vector<char*> envp;

  void seal() {
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(&e[0]);
    envp.push_back(nullptr);
  }
};

bool prepare(const InvokingUser& user, const ProcessSpec& spec, PreparedStep* out, std::string* error) {
  if (spec.argv.empty() || spec.argv[0].empty()) {
    *error = "no program given";
    return false;
  }
  std::string path_list;
  platform_env_entry(spec.env, "PATH", &path_list);
  out->program = platform_find_program(spec.argv[0], path_list);
  if (out->program.empty()) {
    *error = "program not found: " + spec.argv[0];
    return false;
  }
  out->args = spec.argv;
  out->envs = spec.env;
  out->dir = spec.working_dir;
  if (out->dir.empty() && user.switch_needed) {
    out->dir = user.home.empty() ? "/" : user.home;
    out->dir_is_home = true;
  }
  out->seal();
  return true;
}

int highest_fd() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
    return static_cast<int>(limit.rlim_cur);
  return 65536;
}

// Moves fd to 3 or above (so dup2 onto 0..2 in the child cannot clobber it), close-on-exec.
int above_stdio(int fd) {
  if (fd >= 3) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// --- Child side: async-signal-safe only. ---

void child_report(int fd, int stage, int err) {
  if (fd < 0) return;
  Report report{stage, err};
  ssize_t ignored = ::write(fd, &report, sizeof report);
  (void)ignored;
}

void close_from(int first, int keep, int max_fd) {
  // close_range does it in one call; older kernels get the loop.
  if (keep >= first) {
    if (keep > first && syscall(SYS_close_range, first, keep - 1, 0) != 0)
      for (int fd = first; fd < keep; ++fd) ::close(fd);
    first = keep + 1;
  }
  if (syscall(SYS_close_range, first, ~0U, 0) != 0)
    for (int fd = first; fd <= max_fd; ++fd) ::close(fd);
}

void reset_signals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    sigaction(sig, &dfl, nullptr);
  }
}

bool take_identity(const InvokingUser& user, const std::vector<gid_t>& groups, int report_fd) {
  if (!user.switch_needed) return true;
  if (::setgroups(groups.size(), groups.data()) != 0) {
    child_report(report_fd, kSetGroups, errno);
    return false;
  }
  if (::setgid(user.gid) != 0) {
    child_report(report_fd, kSetGid, errno);
    return false;
  }
  if (::setuid(user.uid) != 0) {
    child_report(report_fd, kSetUid, errno);
    return false;
  }
  ::umask(022);
  return true;
}

// Enters the step's folder and replaces the process by its program; returns only on failure.
void exec_step(const PreparedStep& step, int report_fd) {
  if (!step.dir.empty() && ::chdir(step.dir.c_str()) != 0) {
    if (!step.dir_is_home || ::chdir("/") != 0) {
      child_report(report_fd, kChdir, errno);
      return;
    }
  }
  ::execve(step.program.c_str(), step.argv.data(), step.envp.data());
  child_report(report_fd, kExec, errno);
}

// Reads the child's report: true with *report filled when one came, false at end of file
// (the program replaced the child) or after timeout_ms.
bool read_report(int fd, Report* report, int timeout_ms) {
  size_t got = 0;
  char* into = reinterpret_cast<char*>(report);
  while (got < sizeof *report) {
    struct pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, into + got, sizeof *report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How long the parent waits for a starting child to say how it went (a child only delays when
// the system is overloaded or a folder hangs).
const int kReportTimeoutMs = 10000;

}  // namespace

std::string platform_find_program(const std::string& program, const std::string& path_list) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return program;
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string::npos) end = path_list.size();
    const std::string dir = path_list.substr(start, end - start);
    // Relative entries (and the empty one, meaning ".") would make the outcome depend on our
    // working folder.
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + program;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
        return candidate;
    }
    start = end + 1;
  }
  return {};
}

StartResult platform_start_detached(const InvokingUser& user, const std::vector<ProcessSpec>& steps) {
  StartResult result;
  if (steps.empty()) {
    result.error = "nothing to start";
    return result;
  }
  std::vector<PreparedStep> prepared(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!prepare(user, steps[i], &prepared[i], &result.error)) {
      // In a sequence a later step may stand in for a missing earlier one.
      if (steps.size() == 1 || i + 1 == steps.size()) return result;
      prepared[i] = PreparedStep();
      result.error.clear();
    }
  }
  const std::vector<gid_t> groups = user.groups.empty() ? std::vector<gid_t>{user.gid} : user.groups;
  const int max_fd = highest_fd();
  const bool sequence = steps.size() > 1;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = std::string("cannot start a process: ") + std::strerror(errno);
    return result;
  }
  report[0] = above_stdio(report[0]);
  report[1] = above_stdio(report[1]);
  int dev_null = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_t first = ::fork();
  if (first < 0) {
    result.error = std::string("cannot start a process: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    if (dev_null >= 0) ::close(dev_null);
    return result;
  }
  if (first == 0) {
    // Intermediate child: a session of its own, then a grandchild that init adopts, so the
    // program never becomes our zombie and no terminal signal of ours reaches it.
    const int fd = report[1];
    if (dev_null >= 0) ::dup2(dev_null, 0);
    close_from(3, fd, max_fd);
    ::setsid();
    pid_t second = ::fork();
    if (second < 0) child_report(fd, kFork, errno);
    if (second != 0) ::_exit(0);
    reset_signals();
    if (!take_identity(user, groups, fd)) ::_exit(127);
    if (!sequence) {
      exec_step(prepared[0], fd);
      ::_exit(127);
    }
    child_report(fd, kIdentityTaken, 0);
    ::close(fd);
    for (size_t i = 0; i + 1 < prepared.size(); ++i) {
      if (prepared[i].program.empty()) continue;
      pid_t step = ::fork();
      if (step == 0) {
        ::dup2(0, 1);  // a probing step's answer is of no use to anyone's terminal
        exec_step(prepared[i], -1);
        ::_exit(127);
      }
      int status = 0;
      if (step > 0) {
        while (::waitpid(step, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ::_exit(0);
      }
    }
    exec_step(prepared.back(), -1);
    ::_exit(127);
  }

  ::close(report[1]);
  if (dev_null >= 0) ::close(dev_null);
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  Report got{};
  const bool reported = read_report(report[0], &got, kReportTimeoutMs);
  ::close(report[0]);
  if (reported && got.stage != kIdentityTaken) {
    // Only a single program reports how its start failed; a sequence reports its identity.
    result.error = describe(got, prepared[0].program, user);
    return result;
  }
  result.started = true;
  return result;
}

RunResult platform_run_as_user(const InvokingUser& user, const ProcessSpec& spec, int timeout_ms,
                               size_t max_output) {
  RunResult result;
  PreparedStep step;
  if (!prepare(user, spec, &step, &result.error)) return result;
  const std::vector<gid_t> groups = user.groups.empty() ? std::vector<gid_t>{user.gid} : user.groups;
  const int max_fd = highest_fd();

  int report[2], out[2], err[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = std::string("cannot start a process: ") + std::strerror(errno);
    return result;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    result.error = std::string("cannot start a process: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return result;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    result.error = std::string("cannot start a process: ") + std::strerror(errno);
    for (int fd : {report[0], report[1], out[0], out[1]}) ::close(fd);
    return result;
  }
  for (int* fd : {&report[0], &report[1], &out[0], &out[1], &err[0], &err[1]}) *fd = above_stdio(*fd);
  int dev_null = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_t child = ::fork();
  if (child == 0) {
    if (dev_null >= 0) ::dup2(dev_null, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    close_from(3, report[1], max_fd);
    reset_signals();
    if (take_identity(user, groups, report[1])) exec_step(step, report[1]);
    ::_exit(127);
  }
  const int fork_errno = errno;
  ::close(report[1]);
  ::close(out[1]);
  ::close(err[1]);
  if (dev_null >= 0) ::close(dev_null);
  if (child < 0) {
    result.error = std::string("cannot start a process: ") + std::strerror(fork_errno);
    for (int fd : {report[0], out[0], err[0]}) ::close(fd);
    return result;
  }

  // Reserved up front: the output may hold a secret, and growing the buffer would leave
  // copies of it behind.
  result.out.reserve(max_output);
  result.err.reserve(4096);
  // A negative limit waits for as long as the program runs (a dialog the user answers).
  const bool limited = timeout_ms >= 0;
  const long long deadline = now_ms() + (limited ? timeout_ms : 0);
  Report got{};
  size_t report_bytes = 0;
  bool report_open = true, out_open = true, err_open = true;
  char buffer[4096];
  while (out_open || err_open || report_open) {
    struct pollfd fds[3];
    int count = 0;
    int which[3];
    if (report_open) { fds[count] = {report[0], POLLIN, 0}; which[count++] = 0; }
    if (out_open) { fds[count] = {out[0], POLLIN, 0}; which[count++] = 1; }
    if (err_open) { fds[count] = {err[0], POLLIN, 0}; which[count++] = 2; }
    const long long left = limited ? deadline - now_ms() : -1;
    if (limited && left <= 0) {
      result.timed_out = true;
      break;
    }
    int ready = ::poll(fds, count, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      result.timed_out = true;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      const bool closed = n <= 0;
      if (which[i] == 0) {
        if (closed) {
          report_open = false;
        } else {
          const size_t take = std::min(static_cast<size_t>(n), sizeof got - report_bytes);
          std::memcpy(reinterpret_cast<char*>(&got) + report_bytes, buffer, take);
          report_bytes += take;
        }
      } else {
        std::string& into = which[i] == 1 ? result.out : result.err;
        const size_t cap = which[i] == 1 ? max_output : 65536;
        if (closed) {
          (which[i] == 1 ? out_open : err_open) = false;
        } else if (into.size() < cap) {
          into.append(buffer, std::min(static_cast<size_t>(n), cap - into.size()));
        }
      }
    }
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  if (result.timed_out) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  for (int fd : {report[0], out[0], err[0]}) ::close(fd);

  if (report_bytes == sizeof got) {
    result.error = describe(got, step.program, user);
    result.exit_code = -1;
    return result;
  }
  result.ran = true;
  if (result.timed_out) {
    result.error = spec.argv[0] + " did not finish within " + std::to_string(timeout_ms) + " ms";
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

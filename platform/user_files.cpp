#include "platform/user_files.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

enum class Job { Open, MakeFolder };

// What the child answers: 0 with a descriptor attached, or the errno of the step that failed.
struct Answer {
  int err = 0;
};

// A child that has not answered by then is stuck on a hung file system: given up.
const int kAnswerTimeoutMs = 30000;

// --- Child side: async-signal-safe calls only (other threads may hold the allocator's locks).

void child_send(int sock, int err, int fd) {
  Answer answer{err};
  struct iovec iov{&answer, sizeof answer};
  struct msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    std::memset(control, 0, sizeof control);
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
  }
  while (::sendmsg(sock, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

bool child_take_identity(const InvokingUser& user, const std::vector<gid_t>& groups, int sock) {
  if (!user.switch_needed) return true;
  if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
    child_send(sock, errno, -1);
    return false;
  }
  return true;
}

// mkdir -p on the writable copy of the path, then the user's right to write there.
int child_make_folder(char* path) {
  for (char* at = path + 1; *at; ++at) {
    if (*at != '/') continue;
    *at = '\0';
    const int made = ::mkdir(path, 0755);
    const int err = errno;
    *at = '/';
    if (made != 0 && err != EEXIST) return err;
  }
  if (::mkdir(path, 0755) != 0 && errno != EEXIST) return errno;
  struct stat st;
  if (::stat(path, &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // The real user is the desktop user now.
  if (::access(path, W_OK | X_OK) != 0) return errno;
  return 0;
}

void child_run(Job job, const InvokingUser& user, const std::vector<gid_t>& groups, char* path, int flags,
               mode_t mode, int sock) {
  if (!child_take_identity(user, groups, sock)) return;
  ::umask(022);
  if (job == Job::MakeFolder) {
    child_send(sock, child_make_folder(path), -1);
    return;
  }
  const int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    child_send(sock, errno, -1);
    return;
  }
  child_send(sock, 0, fd);
}

// --- Parent side.

// Runs the job in a child as the user; the descriptor it sent (Open) or 0 (MakeFolder); -1 with
// *error.
int run_job(Job job, const InvokingUser& user, const std::string& path, int flags, mode_t mode, std::string* error) {
  if (path.empty() || path[0] != '/') {
    if (error) *error = "not an absolute path: " + path;
    return -1;
  }
  std::vector<char> writable(path.begin(), path.end());
  writable.push_back('\0');
  const std::vector<gid_t> groups = user.groups.empty() ? std::vector<gid_t>{user.gid} : user.groups;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    if (error) *error = std::string("cannot start a process: ") + std::strerror(errno);
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(sv[0]);
    child_run(job, user, groups, writable.data(), flags, mode, sv[1]);
    ::_exit(0);
  }
  const int fork_errno = errno;
  ::close(sv[1]);
  if (child < 0) {
    ::close(sv[0]);
    if (error) *error = std::string("cannot start a process: ") + std::strerror(fork_errno);
    return -1;
  }
  Answer answer{EIO};
  int received = -1;
  struct pollfd p{sv[0], POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, kAnswerTimeoutMs)) < 0 && errno == EINTR) {
  }
  bool answered = false;
  if (ready > 0) {
    struct iovec iov{&answer, sizeof answer};
    struct msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = ::recvmsg(sv[0], &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    answered = n == static_cast<ssize_t>(sizeof answer);
    for (struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
      if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS) std::memcpy(&received, CMSG_DATA(cmsg), sizeof(int));
    }
  }
  ::close(sv[0]);
  if (!answered) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!answered || answer.err != 0 || (job == Job::Open && received < 0)) {
    if (received >= 0) ::close(received);
    if (error) {
      const std::string why = !answered ? "no answer from the process acting as " + user.name : std::strerror(answer.err);
      *error = path + ": " + why;
    }
    return -1;
  }
  return job == Job::Open ? received : 0;
}

}  // namespace

int platform_open_as_user(const InvokingUser& user, const std::string& path, int flags, mode_t mode,
                          std::string* error) {
  if (!user.switch_needed) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0 && error) *error = path + ": " + std::strerror(errno);
    return fd;
  }
  return run_job(Job::Open, user, path, flags, mode, error);
}

bool platform_make_folder_as_user(const InvokingUser& user, const std::string& path, std::string* error) {
  return run_job(Job::MakeFolder, user, path, 0, 0, error) == 0;
}

bool platform_copy_descriptor(int from, int to, std::string* error) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = std::string("cannot read: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
      const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (error) *error = std::string("cannot write: ") + std::strerror(errno);
        return false;
      }
      done += static_cast<size_t>(w);
    }
  }
}

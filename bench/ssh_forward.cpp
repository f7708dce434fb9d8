#include "bench/ssh_forward.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace bench {

namespace {

constexpr char kSshd[] = "/usr/sbin/sshd";  // sshd re-executes itself: it must be started by its full path

uint16_t free_port() {
  uint16_t port = 0;
  close_fd(listen_loopback(&port));
  return port;
}

bool make_key(const std::string& path) {
  return std::system(("ssh-keygen -q -t ed25519 -N '' -C bench -f '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

SshServer::SshServer() {
  if (access(kSshd, X_OK) != 0 || !have_program("ssh") || !have_program("ssh-keygen")) {
    why_not_ = "openssh-server and openssh-client are needed (scripts/install-deps.sh installs them)";
    return;
  }
  char pattern[] = "/tmp/qora-bench-sshd-XXXXXX";
  if (!mkdtemp(pattern)) {
    why_not_ = "no temporary folder";
    return;
  }
  dir_ = pattern;
  const passwd* me = getpwuid(geteuid());
  user_ = me ? me->pw_name : "";
  if (user_.empty() || !make_key(dir_ + "/host_key") || !make_key(dir_ + "/client_key")) {
    why_not_ = "ssh-keygen failed";
    return;
  }
  std::filesystem::copy_file(dir_ + "/client_key.pub", dir_ + "/authorized_keys");
  // An sshd started by root separates its privileges into this folder and refuses to start
  // without it; the system's own sshd service makes it the same way when it starts.
  if (geteuid() == 0) mkdir("/run/sshd", 0755);

  {
    std::ofstream config(dir_ + "/sshd_config");
    config << "ListenAddress 127.0.0.1\n"
           << "HostKey " << dir_ << "/host_key\n"
           << "PidFile " << dir_ << "/sshd.pid\n"
           << "AuthorizedKeysFile " << dir_ << "/authorized_keys\n"
           // The keys live in a folder under /tmp, which is writable by all.
           << "StrictModes no\n"
           << "PubkeyAuthentication yes\n"
           << "PasswordAuthentication no\n"
           << "KbdInteractiveAuthentication no\n"
           << "UsePAM no\n"
           << "PermitRootLogin prohibit-password\n"
           << "AllowTcpForwarding local\n"
           << "X11Forwarding no\n"
           << "PrintMotd no\n"
           << "UseDNS no\n"
           << "LogLevel ERROR\n"
           << "Ciphers chacha20-poly1305@openssh.com,aes128-gcm@openssh.com\n";
  }
  // A port that was free a moment ago; another program taking it in between shows as no start.
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
    const uint16_t port = free_port();
    if (!sshd_.start({kSshd, "-D", "-e", "-f", dir_ + "/sshd_config", "-p", std::to_string(port)})) break;
    if (wait_listening(port, std::chrono::seconds(10))) {
      port_ = port;
    } else {
      sshd_.stop();
    }
  }
  if (port_ == 0) why_not_ = "sshd did not start";
}

SshServer::~SshServer() {
  sshd_.stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

uint16_t SshServer::forward(Child& client, const std::string& cipher, uint16_t target) const {
  if (!running()) return 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint16_t local = free_port();
    const std::string spec = "127.0.0.1:" + std::to_string(local) + ":127.0.0.1:" + std::to_string(target);
    if (!client.start({"ssh", "-F", "/dev/null", "-N", "-T", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
                       "IdentityAgent=none", "-o", "StrictHostKeyChecking=no", "-o",
                       "UserKnownHostsFile=" + dir_ + "/known_hosts", "-o", "ExitOnForwardFailure=yes", "-o",
                       "Compression=no", "-o", "Ciphers=" + cipher, "-i", dir_ + "/client_key", "-p",
                       std::to_string(port_), "-L", spec, user_ + "@127.0.0.1"})) {
      return 0;
    }
    if (wait_listening(local, std::chrono::seconds(15))) return local;
    client.stop();
  }
  return 0;
}

}  // namespace bench

// `ssh -L` on loopback, the program a user would pick instead of a port forward: an sshd of the
// benchmark's own (its own configuration and host key in a temporary folder, on a free loopback
// port; the system's sshd and its files are never used) and ssh clients that forward a local port
// through it with a chosen cipher.
#pragma once

#include <cstdint>
#include <string>

#include "bench/bench_support.h"

namespace bench {

class SshServer {
 public:
  SshServer();
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  bool running() const { return sshd_.running() && port_ != 0; }
  const std::string& why_not() const { return why_not_; }

  // Starts `ssh -N -L` with the cipher that forwards a free loopback port to 127.0.0.1:target
  // through this server, in `client`; the forwarded port once it listens (the one connection
  // made to find that out reaches the target and is closed at once), 0 on failure.
  uint16_t forward(Child& client, const std::string& cipher, uint16_t target) const;

 private:
  std::string dir_;
  std::string user_;
  uint16_t port_ = 0;
  Child sshd_;
  std::string why_not_;
};

}  // namespace bench

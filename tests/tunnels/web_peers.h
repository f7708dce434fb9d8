// Web peers of the local proxy's tests and benchmark, each started by the test in a temporary
// folder of its own on a free loopback port: apache2 with the test's directives, nginx, tinyproxy
// and a Kerberos KDC with a fresh realm. Each is stopped by its own process id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace webpeers {

// A server program: its folder, process and port, and why it is not running.
class Peer {
 public:
  Peer() = default;
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool running() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  const std::string& why_not() const { return why_not_; }
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

 protected:
  // Makes the folder (readable by the unprivileged user a server started as root switches to).
  bool make_dir(const char* prefix);
  // For a free port: config(port) writes the configuration and gives the command line (its
  // first word looked up on PATH), which starts with `env` added to the environment; the peer is
  // ready once listening(port) (its own log says so) and the port accepts connections. Tries
  // again on another port when the program exits first: another process may have taken the free
  // port meanwhile.
  bool start(const std::function<std::vector<std::string>(uint16_t)>& config, const std::vector<std::string>& env,
             const std::function<bool(uint16_t)>& listening);
  void stop();

  std::string dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string why_not_;
};

// apache2 serving dir()/www on 127.0.0.1 with `site` added to its configuration (<Location> blocks).
// `modules` are the extra modules to load (auth_basic, auth_digest, authn_file, auth_gssapi, ...);
// `files` are written into dir() first (name, content: "www/basic/index.html" is served as
// "/basic/"), and "@DIR@" in `site` stands for dir().
class Apache : public Peer {
 public:
  Apache(const std::vector<std::string>& modules, const std::string& site,
         const std::vector<std::pair<std::string, std::string>>& files = {},
         const std::vector<std::string>& env = {});
  std::string error_log() const;
  // One line per request: the authenticated user ("-" for none), method, path and status.
  std::string access_log() const;
  // The access log from byte `from` on, once it holds `line` or after 5 s: apache writes a
  // request's line after it has sent the answer, so a client can have it before the line is there.
  std::string access_log_with(const std::string& line, size_t from = 0) const;
};

// The htpasswd line (APR1 hash) and the htdigest line of a user.
std::string htpasswd_line(const std::string& user, const std::string& password);
std::string htdigest_line(const std::string& user, const std::string& realm, const std::string& password);

// nginx answering every request with 200 and `body` on 127.0.0.1 (keep-alive without a limit).
class Nginx : public Peer {
 public:
  explicit Nginx(const std::string& body, int workers = 2);
};

// tinyproxy on 127.0.0.1, allowing loopback clients, logging at `log_level` (its LogLevel) to a file
// in dir().
class Tinyproxy : public Peer {
 public:
  explicit Tinyproxy(int max_clients = 64, const std::string& log_level = "Info");
};

// squid on 127.0.0.1 as a plain forward proxy for loopback clients, set up as one tunes it to
// relay: one process (no workers, no helpers), nothing cached, no access log, keep-alive on both
// sides.
class Squid : public Peer {
 public:
  Squid();
};

// openssl s_server -www on 127.0.0.1 with a self-signed certificate for `name` (dir()/cert.pem, the
// file a client trusts); it answers every request with its status page.
class TlsServer : public Peer {
 public:
  explicit TlsServer(const std::string& name);
  std::string cert() const { return dir_ + "/cert.pem"; }
};

// A KDC (krb5kdc) of a fresh realm on 127.0.0.1 (UDP and TCP on one port) with a user principal
// and a service principal whose keys are in dir()/service.keytab (readable by any user, for the
// web server). env() names the realm's krb5.conf for the programs that use it.
class Kdc : public Peer {
 public:
  Kdc(const std::string& realm, const std::string& user, const std::string& password, const std::string& service);
  std::vector<std::string> env() const;
  std::string keytab() const { return dir_ + "/service.keytab"; }
  // kinit for the user with the password into a credentials cache of the folder; klist's listing
  // on success, "" on failure (with why in *error).
  std::string kinit(const std::string& principal, const std::string& password, std::string* error) const;
  std::string log() const;

 private:
  std::string realm_;
};

}  // namespace webpeers

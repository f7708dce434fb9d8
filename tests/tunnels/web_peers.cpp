// Web peers of the local proxy's tests and benchmark (see web_peers.h).
#include "tunnels/web_peers.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/context/init_host.h"
#include "gateway/gateway_test_support.h"
#include "support/peers.h"
#include "tunnels/loopback.h"

namespace webpeers {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The program on PATH, else in /usr/sbin (where the servers live, and not every PATH has it).
std::string program(const std::string& name) {
  // An empty result means the program was found in neither place; callers test for that to report
  // it as not installed.
  std::string path = qora_peers::find_program(name);
  if (path.empty() && access(("/usr/sbin/" + name).c_str(), X_OK) == 0) path = "/usr/sbin/" + name;
  return path;
}

// Runs a command line through the shell with `env` in front; its output (stdout and stderr).
std::string shell(const std::vector<std::string>& env, const std::string& command, int* status = nullptr) {
  // The entries are put in front unquoted as NAME=value words, which the shell takes as
  // assignments for this one command. Their values must therefore hold no spaces or shell
  // characters.
  std::string line;
  for (const std::string& e : env) line += e + " ";
  line += command + " 2>&1";
  std::string out;
  FILE* p = popen(line.c_str(), "r");
  if (!p) {
    // -1 cannot be confused with an exit status, which lies between 0 and 255. A command ended by
    // a signal is reported the same way below.
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since an empty string is found at every
// position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string md5_hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first: 0x3a becomes "3a", and 0x05 keeps its leading
  // zero as "05".
  for (unsigned int i = 0; i < len; ++i) {
    out += kDigits[md[i] >> 4];
    out += kDigits[md[i] & 15];
  }
  return out;
}

}  // namespace

// ---- a server program -------------------------------------------------------------------------------

Peer::~Peer() {
  // The process goes first, because it may still be writing its logs into the folder that is
  // removed next.
  stop();
  gwt::remove_tree(dir_);
}

// On failure port_ stays 0, so the constructors can simply return and running() is false, with the
// reason in why_not_.
bool Peer::make_dir(const char* prefix) {
  dir_ = gwt::make_temp_dir(prefix);
  if (dir_.empty()) {
    why_not_ = "no temporary folder";
    return false;
  }
  // A server started as root reads its files as an unprivileged user.
  chmod(dir_.c_str(), 0755);
  return true;
}

bool Peer::start(const std::function<std::vector<std::string>(uint16_t)>& config, const std::vector<std::string>& env,
                 const std::function<bool(uint16_t)>& listening) {
  // Setting port_ ends the loop. A program that keeps running without becoming ready also uses up
  // an attempt, after 15 s, so a peer that hangs each time costs at least 45 s.
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
    const uint16_t port = gwt::free_port();
    // config runs again for each attempt because the port is part of the files it writes. An empty
    // command line is its way to give up without another try.
    std::vector<std::string> argv = config(port);
    if (argv.empty()) return false;  // config said why
    // Looked up before the fork, so a missing program is reported by name and not just as a child
    // that exited.
    const std::string path = program(argv[0]);
    if (path.empty()) {
      why_not_ = argv[0] + " is not installed (scripts/install-deps.sh)";
      return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // A group of its own: apache2's shutdown signals its whole process group.
      setpgid(0, 0);
      // Opened for appending, so the output of a failed attempt is kept for the message built at
      // the end, unless config removes the file.
      const int out = open((dir_ + "/console.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      dup2(out, 1);
      dup2(out, 2);
      // putenv keeps the pointer it is given, so each entry needs a copy that is not freed. The
      // copies go away when execv replaces the process image.
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      // The pointers refer into the strings of argv, which must stay unchanged until execv, and
      // execv needs the closing null. The program still sees its bare name as argv[0], although it
      // is run by its full path.
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(&a[0]);
      args.push_back(nullptr);
      execv(path.c_str(), args.data());
      // Reached only when execv failed. _exit skips the exit handlers and the buffered output that
      // the child inherited from the test process.
      _exit(127);
    }
    const auto deadline = Clock::now() + milliseconds(15000);
    while (Clock::now() < deadline) {
      int status = 0;
      // waitpid has reaped the child here, so its id may be reused by the system. Resetting pid_
      // keeps stop() from signalling a stranger, and the outer loop goes on to another port.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      // Both signs are needed before the peer counts as ready: the server's own log and a
      // connection that succeeds. If the connection fails, the loop keeps polling until the
      // deadline.
      if (listening(port)) {
        const int fd = tunneltest::connect_local(port);
        if (fd >= 0) {
          close(fd);
          port_ = port;
          break;
        }
      }
      std::this_thread::sleep_for(milliseconds(30));
    }
    // This ends a program that is still running after the deadline. If it had already exited, pid_
    // is -1 and stop() does nothing.
    if (port_ == 0) stop();
  }
  if (port_ == 0) why_not_ = "did not start: " + gwt::read_file(dir_ + "/console.log");
  return port_ != 0;
}

// The check on pid_ matters because kill treats 0 as the caller's process group and -1 as every
// process it may signal. It also makes a second call harmless, as from the destructor after a
// failed start.
void Peer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  gwt::stop_process(pid_, milliseconds(5000));
  pid_ = -1;
}

// ---- apache2 ----------------------------------------------------------------------------------------------

std::string htpasswd_line(const std::string& user, const std::string& password) {
  // The password sits in single quotes on a shell command line, so it must not contain one itself.
  // The fixed salt gives the same hash for the same password on each run.
  std::string hash = shell({}, "openssl passwd -apr1 -salt qoratest '" + password + "'");
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  return user + ":" + hash + "\n";
}

// The hash covers the realm too, so the line works only where the server's AuthName is exactly
// this realm. User "u", realm "r" and password "p" give "u:r:" followed by the MD5 of "u:r:p".
std::string htdigest_line(const std::string& user, const std::string& realm, const std::string& password) {
  return user + ":" + realm + ":" + md5_hex(user + ":" + realm + ":" + password) + "\n";
}

// The files and the module lines are prepared once. Only the configuration is written again for
// each port that start tries.
Apache::Apache(const std::vector<std::string>& modules, const std::string& site,
               const std::vector<std::pair<std::string, std::string>>& files, const std::vector<std::string>& env) {
  if (!make_dir("qora-apache")) return;
  mkdir((dir_ + "/www").c_str(), 0755);
  gwt::write_file(dir_ + "/www/index.html", "apache page\n");
  for (const auto& f : files) {
    // For "www/basic/index.html" the parent is "www/basic", which is created with its missing
    // parents. A name without a slash goes straight into the folder.
    const size_t slash = f.first.rfind('/');
    if (slash != std::string::npos) {
      const std::string parent = dir_ + "/" + f.first.substr(0, slash);
      std::filesystem::create_directories(parent);
      chmod(parent.c_str(), 0755);
    }
    gwt::write_file(dir_ + "/" + f.first, f.second);
    // Sets the mode explicitly, so that the worker user can read the file whatever the umask of
    // the test process is.
    chmod((dir_ + "/" + f.first).c_str(), 0644);
  }
  const std::string mods = "/usr/lib/apache2/modules/";
  std::string load;
  // The base that the configuration below relies on: a processing module, without which apache2
  // does not start, and authz_core for its Require line.
  for (const std::string& m : std::vector<std::string>{"mpm_prefork", "authz_core", "authz_user", "authn_core"}) {
    load += "LoadModule " + m + "_module " + mods + "mod_" + m + ".so\n";
  }
  for (const std::string& m : modules) load += "LoadModule " + m + "_module " + mods + "mod_" + m + ".so\n";
  // As root it serves as www-data (it refuses to serve as root).
  const std::string user = getuid() == 0 && getpwnam("www-data") ? "User www-data\nGroup www-data\n" : "";
  // With the folder /tmp/x, "@DIR@/users" in the site text becomes "/tmp/x/users".
  const std::string where = replace_all(site, "@DIR@", dir_);
  start(
      [&](uint16_t port) {
        // The pid file, logs and runtime folder are kept in the peer's own folder, apart from any
        // installed apache2. LogLevel must stay at notice or lower, since the message that start
        // waits for is logged at that level.
        const std::string conf = load + user + "ServerRoot " + dir_ + "\nServerName localhost\nListen 127.0.0.1:" +
                                 std::to_string(port) + "\nPidFile " + dir_ + "/httpd.pid\nDefaultRuntimeDir " + dir_ +
                                 "\nMutex posixsem default\nErrorLog " + dir_ +
                                 "/error.log\nLogLevel notice\nLogFormat \"%u %m %U %>s\" short\nCustomLog " + dir_ +
                                 "/access.log short\nStartServers 2\nMinSpareServers 1\n"
                                 "MaxSpareServers 4\nMaxRequestWorkers 16\nKeepAlive On\nDocumentRoot " +
                                 dir_ + "/www\n<Directory \"" + dir_ + "/www\">\n  Require all granted\n</Directory>\n" +
                                 where + "\n";
        gwt::write_file(dir_ + "/httpd.conf", conf);
        // Readiness is read from this log. A line left from an earlier attempt would make the new
        // process look ready too soon.
        std::remove((dir_ + "/error.log").c_str());
        // -DFOREGROUND keeps apache2 in the forked process, so pid_ is the server's own id and
        // waitpid can see it exit.
        return std::vector<std::string>{"apache2", "-f", dir_ + "/httpd.conf", "-DFOREGROUND"};
      },
      env, [&](uint16_t) { return contains(error_log(), "resuming normal operations"); });
}

std::string Apache::error_log() const { return gwt::read_file(dir_ + "/error.log"); }
std::string Apache::access_log() const { return gwt::read_file(dir_ + "/access.log"); }

// Each poll stores its result in log, so after a timeout the caller gets whatever was there at the
// last look and has to check for the line itself.
std::string Apache::access_log_with(const std::string& line, size_t from) const {
  std::string log;
  inittest::wait_until(
      [&] {
        const std::string all = access_log();
        // substr throws when its start lies beyond the end, so an offset past the current size
        // gives an empty string instead.
        log = from < all.size() ? all.substr(from) : std::string();
        return log.find(line) != std::string::npos;
      },
      std::chrono::milliseconds(5000));
  return log;
}

// ---- nginx ----------------------------------------------------------------------------------------------------

Nginx::Nginx(const std::string& body, int workers) {
  if (!make_dir("qora-nginx")) return;
  start(
      [&](uint16_t port) {
        // The body goes into a double-quoted string of the configuration, so quotes and
        // backslashes get a backslash in front: a"b becomes a\"b.
        std::string escaped;
        for (char c : body) {
          if (c == '"' || c == '\\') escaped += '\\';
          escaped += c;
        }
        // daemon off keeps the master as the forked process. The temp paths are in the folder so
        // that nginx needs no write access to its installed ones, and the error log is at notice
        // because "start worker process" is logged at that level.
        const std::string conf =
            "worker_processes " + std::to_string(workers) + ";\ndaemon off;\nmaster_process on;\npid " + dir_ +
            "/nginx.pid;\nerror_log " + dir_ + "/error.log notice;\nevents { worker_connections 1024; }\nhttp {\n" +
            "  access_log off;\n  client_body_temp_path " + dir_ + "/body;\n  proxy_temp_path " + dir_ +
            "/proxy;\n  fastcgi_temp_path " + dir_ + "/fastcgi;\n  uwsgi_temp_path " + dir_ + "/uwsgi;\n" +
            "  scgi_temp_path " + dir_ + "/scgi;\n  keepalive_requests 1000000;\n  keepalive_timeout 60s;\n" +
            "  server {\n    listen 127.0.0.1:" + std::to_string(port) +
            ";\n    location / { default_type text/plain; return 200 \"" + escaped + "\"; }\n  }\n}\n";
        gwt::write_file(dir_ + "/nginx.conf", conf);
        std::remove((dir_ + "/error.log").c_str());
        return std::vector<std::string>{"nginx", "-p", dir_, "-c", dir_ + "/nginx.conf"};
      },
      {}, [&](uint16_t) { return contains(gwt::read_file(dir_ + "/error.log"), "start worker process"); });
}

// ---- tinyproxy ------------------------------------------------------------------------------------------

Tinyproxy::Tinyproxy(int max_clients, const std::string& log_level) {
  if (!make_dir("qora-tinyproxy")) return;
  start(
      [&](uint16_t port) {
        // Without ConnectPort lines every port may be tunnelled to.
        const std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients " +
                                 std::to_string(max_clients) + "\nAllow 127.0.0.1\nLogLevel " + log_level +
                                 "\nLogFile \"" + dir_ + "/tinyproxy.log\"\nPidFile \"" + dir_ + "/tinyproxy.pid\"\n";
        gwt::write_file(dir_ + "/tinyproxy.conf", conf);
        // At level Info this log is the sign of readiness, so an earlier attempt's text has to go.
        std::remove((dir_ + "/tinyproxy.log").c_str());
        // -d keeps tinyproxy in the foreground, where its process id is the one stop() signals.
        return std::vector<std::string>{"tinyproxy", "-d", "-c", dir_ + "/tinyproxy.conf"};
      },
      // Below Info its log does not say that it listens: the port answering is the sign.
      {}, [&](uint16_t) { return log_level != "Info" || contains(gwt::read_file(dir_ + "/tinyproxy.log"), "listen"); });
}

// ---- squid ----------------------------------------------------------------------------------------------

Squid::Squid() {
  if (!make_dir("qora-squid")) return;
  start(
      [&](uint16_t port) -> std::vector<std::string> {
        // squid applies the first http_access rule that matches, so the allow line must stand
        // before "deny all". With shutdown_lifetime at 0 it does not wait for open connections on
        // SIGTERM, which fits the 5 s that stop() gives.
        const std::string conf =
            "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename " + dir_ + "/squid.pid\ncache_log " + dir_ +
            "/cache.log\ncoredump_dir " + dir_ +
            "\naccess_log none\ncache_store_log none\ncache deny all\ncache_mem 8 MB\nnetdb_filename none\n"
            "pinger_enable off\nicp_port 0\nhtcp_port 0\nvisible_hostname qora-bench\nshutdown_lifetime 0 seconds\n"
            "client_persistent_connections on\nserver_persistent_connections on\nmax_filedescriptors 4096\n"
            "acl loopback src 127.0.0.1/32\nhttp_access allow loopback\nhttp_access deny all\n";
        gwt::write_file(dir_ + "/squid.conf", conf);
        std::remove((dir_ + "/cache.log").c_str());
        // Started as root, squid works as the "proxy" user: the folder must be that user's.
        if (getuid() == 0) {
          // Without a user of that name getpwnam returns null, and the folder keeps its owner.
          if (passwd* pw = getpwnam("proxy")) {
            // The empty command line makes start return at once, so this reason is not overwritten
            // by the general "did not start" text.
            if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
              why_not_ = "cannot hand the squid folder to the proxy user";
              return {};
            }
          }
        }
        // -N: one process in the foreground (no kid process, no daemon).
        return {"squid", "-N", "-f", dir_ + "/squid.conf", "-n", "qorabench" + std::to_string(port)};
      },
      {}, [&](uint16_t) { return contains(gwt::read_file(dir_ + "/cache.log"), "Accepting HTTP Socket connections"); });
}

// ---- openssl s_server --------------------------------------------------------------------------------------

TlsServer::TlsServer(const std::string& name) {
  if (!make_dir("qora-tls")) return;
  int status = 0;
  // The certificate does not depend on the port, so it is made once, before any attempt. The name
  // is also set as subjectAltName, because TLS clients commonly match the host name against that
  // and not the CN. It is used unquoted in a shell command and must be a plain host name.
  const std::string out = shell({}, "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                    "-subj /CN=" + name + " -addext subjectAltName=DNS:" + name + " -keyout " + dir_ +
                                    "/key.pem -out " + cert(), &status);
  if (status != 0) {
    why_not_ = "openssl req: " + out;
    return;
  }
  start(
      [&](uint16_t port) {
        // The ready sign here is in the program's own output, which the child opens for appending.
        // Removing the file before the fork keeps an old "ACCEPT" from counting.
        std::remove((dir_ + "/console.log").c_str());
        return std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                        cert(), "-key", dir_ + "/key.pem", "-www"};
      },
      {}, [&](uint16_t) { return contains(gwt::read_file(dir_ + "/console.log"), "ACCEPT"); });
}

// ---- a KDC ------------------------------------------------------------------------------------------------------

Kdc::Kdc(const std::string& realm, const std::string& user, const std::string& password, const std::string& service)
    : realm_(realm) {
  if (!make_dir("qora-kdc")) return;
  // Checks up front for the tools used later as well, so a missing kinit or klist shows as a peer
  // that is not running and not as a failed login in a test.
  for (const char* p : {"krb5kdc", "kdb5_util", "kadmin.local", "kinit", "klist"}) {
    if (program(p).empty()) {
      why_not_ = std::string(p) + " is not installed (scripts/install-deps.sh: krb5-kdc, krb5-user)";
      return;
    }
  }
  start(
      [&](uint16_t port) -> std::vector<std::string> {
        const std::string kdc = "127.0.0.1:" + std::to_string(port);
        // Clients find the KDC only through this file, as the DNS lookups are off.
        // udp_preference_limit = 1 makes them try TCP first. It has to be written before the tools
        // below run, because env() points them to it.
        gwt::write_file(dir_ + "/krb5.conf",
                        "[libdefaults]\n default_realm = " + realm_ +
                            "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n rdns = false\n"
                            " dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                            "[realms]\n " + realm_ + " = {\n  kdc = " + kdc + "\n }\n");
        chmod((dir_ + "/krb5.conf").c_str(), 0644);
        gwt::write_file(dir_ + "/kdc.conf", "[kdcdefaults]\n kdc_listen = " + kdc + "\n kdc_tcp_listen = " + kdc +
                                                "\n[realms]\n " + realm_ + " = {\n  database_name = " + dir_ +
                                                "/principal\n  key_stash_file = " + dir_ + "/stash\n  acl_file = " +
                                                dir_ + "/kadm5.acl\n }\n[logging]\n kdc = FILE:" + dir_ + "/kdc.log\n");
        // The realm's database, once: its principals do not depend on the port.
        if (access((dir_ + "/stash").c_str(), F_OK) != 0) {
          int status = 0;
          // create -s also writes the stash file, whose presence marks the database as made. A
          // second attempt on another port therefore skips this block.
          const std::string out = shell(env(), "kdb5_util -r " + realm_ + " create -s -P qora-master-key", &status);
          if (status != 0) {
            why_not_ = "kdb5_util: " + out;
            return {};
          }
          for (const std::string& query : {"addprinc -pw " + password + " " + user, "addprinc -randkey " + service,
                                           "ktadd -k " + keytab() + " " + service}) {
            // The queries run in order: the service principal must exist before ktadd can export
            // its keys. Each query is in single quotes for the shell, so the user, password and
            // service name must not contain one.
            const std::string add = shell(env(), "kadmin.local -r " + realm_ + " -q '" + query + "'", &status);
            if (status != 0) {
              why_not_ = "kadmin.local: " + add;
              return {};
            }
          }
          chmod(keytab().c_str(), 0644);
        }
        // Cleared for each attempt, since the readiness check looks for a message in this log.
        std::remove((dir_ + "/kdc.log").c_str());
        // -n keeps krb5kdc from detaching, so the forked process is the KDC itself.
        return {"krb5kdc", "-n", "-r", realm_, "-P", dir_ + "/kdc.pid"};
      },
      env(), [&](uint16_t) { return contains(log(), "commencing operation"); });
}

// Only builds the paths, so it can be passed to start before config has written the two files.
std::vector<std::string> Kdc::env() const {
  return {"KRB5_CONFIG=" + dir_ + "/krb5.conf", "KRB5_KDC_PROFILE=" + dir_ + "/kdc.conf"};
}

std::string Kdc::kinit(const std::string& principal, const std::string& password, std::string* error) const {
  std::vector<std::string> e = env();
  // The cache file is the same for each call, so a later successful kinit replaces the earlier
  // tickets. env() does not name it: a program that is to use the tickets needs this variable as
  // well.
  e.push_back("KRB5CCNAME=FILE:" + dir_ + "/user.ccache");
  int status = 0;
  // The password reaches the inner shell as $0 and goes to kinit through the pipe, as kinit reads
  // it from standard input here. The pipeline's status is that of kinit, its last command. The
  // principal is pasted into the script and the password is single-quoted, so neither may contain
  // a single quote.
  const std::string out = shell(e, "sh -c 'echo \"$0\" | kinit " + principal + "' '" + password + "'", &status);
  // *error is written only on failure and may be null; on success it keeps its old value.
  if (status != 0) {
    if (error) *error = out;
    return "";
  }
  return shell(e, "klist");
}

std::string Kdc::log() const { return gwt::read_file(dir_ + "/kdc.log"); }

}  // namespace webpeers

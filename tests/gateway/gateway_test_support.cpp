/*
 * Provides the servers the gateway tests talk to and a blocking view of channels that work through
 * callbacks. The test gateway and squid run as child processes, the scripted proxy as threads, and
 * each sets its port only after it is ready to serve. Channel callbacks store their results in a
 * ChainChannel under its lock and signal its condition variable, on which the test threads wait.
 * Writing to a channel or closing it goes through a task queued on the runtime. Objects handed to
 * callbacks as raw pointers are kept until the runtime has shut down.
 */
#include "gateway/gateway_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "base/crypto/protected_text.h"
#include "core/context/session_records.h"
#include "gateway/auther.h"
#include "support/peers.h"

namespace gwt {

namespace {

using Clock = std::chrono::steady_clock;

// Takes a deadline instead of a duration so that callers that loop share one time budget. An
// interrupted poll starts again with the time that is left. True can also mean a hang-up or a
// socket error, which the caller's next read then reports.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(left));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// Reads one line (without its LF) from fd, keeping what follows in *pending.
bool read_line(int fd, std::string* pending, std::string* line, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before anything is read, because an earlier read may already have
    // brought in this whole line. Waiting first could then block for data that never comes.
    const size_t nl = pending->find('\n');
    if (nl != std::string::npos) {
      *line = pending->substr(0, nl);
      pending->erase(0, nl + 1);
      return true;
    }
    if (!wait_readable(fd, deadline)) return false;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    // End of file or an error fails the call; bytes of an unfinished line stay in *pending.
    if (n <= 0) return false;
    pending->append(buf, static_cast<size_t>(n));
  }
}

int connect_loopback(uint16_t port) {
  // Close-on-exec keeps child processes started later from inheriting the connection and holding
  // it open.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; the SIGPIPE it replaces
    // would end the whole test program. A short send is continued from off.
    const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Escalates in three stages: the process may end by itself within the grace period, then gets
// SIGTERM and three more seconds, then SIGKILL. With a grace of 5000 ms, SIGKILL comes after about
// eight seconds. Each way out reaps the child, so no zombie is left.
void stop_process(pid_t pid, milliseconds grace) {
  // A failed fork leaves -1 and an unset pid may be 0; kill() would take either for a whole group
  // of processes.
  if (pid <= 0) return;
  const auto deadline = Clock::now() + grace;
  int status = 0;
  while (Clock::now() < deadline) {
    // With WNOHANG, waitpid returns 0 while the child is still running, so only its own pid means
    // that it has ended.
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    usleep(20000);
  }
  kill(pid, SIGTERM);
  const auto deadline2 = Clock::now() + milliseconds(3000);
  while (Clock::now() < deadline2) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

std::string make_temp_dir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return std::string();
  return std::string(buf.data());
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

void remove_tree(const std::string& dir) {
  // Only paths under /tmp/ are ever handed to rm -rf. The empty case is real: a Squid that gave up
  // before making its directory still runs its destructor.
  if (dir.empty() || dir.rfind("/tmp/", 0) != 0) return;
  const std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) {
    // Left behind in /tmp; nothing else depends on it.
  }
}

// ---- JSON ----------------------------------------------------------------------------------------

Json Json::parse(const std::string& text) { return Json(json_tokener_parse(text.c_str())); }

// The result is borrowed from this object and ends with it. It is null for a missing key, for a
// JSON null and for an empty Json, so lookups in the answer to a failed command simply find
// nothing.
json_object* Json::get(const char* key) const {
  json_object* v = nullptr;
  if (!obj || !json_object_object_get_ex(obj, key, &v)) return nullptr;
  return v;
}

// A value that is not a string comes back as its JSON text, for example the number 43 as "43".
std::string Json::str(const char* key) const {
  json_object* v = get(key);
  return v ? json_object_get_string(v) : std::string();
}

// The fallback covers a missing or null field only. Text that does not convert to a number gives
// 0.
long long Json::num(const char* key, long long fallback) const {
  json_object* v = get(key);
  return v ? json_object_get_int64(v) : fallback;
}

bool Json::flag(const char* key) const {
  json_object* v = get(key);
  return v && json_object_get_boolean(v);
}

std::string Json::text() const { return obj ? json_object_to_json_string(obj) : "null"; }

// A file that cannot be opened reads as empty text, which the squid start-up relies on while it
// polls a log that may not exist yet.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// ---- the test gateway -------------------------------------------------------------------------------

TestGateway::TestGateway(const Options& options) {
  // Close-on-exec: a process started later (another gateway, squid) must not keep this one's
  // stdin open, or the gateway never sees its end.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  std::string scenario_file;
  if (!options.scenario.empty()) {
    // mkstemp writes the final name into this array, so it cannot be a pointer to a literal.
    char path[] = "/tmp/gw-scenario-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      close(fd);
      scenario_file = path;
      write_file(scenario_file, options.scenario);
    }
  }
  // Port 0 lets the kernel choose both ports, so several gateways can run side by side. The real
  // numbers come back in the listening line.
  std::vector<std::string> args = {"/usr/bin/python3", std::string(QORA_SOURCE_DIR) + "/tests/testgateway/run_gateway.py",
                                   "serve", "--port", "0", "--control-port", "0"};
  if (options.tls) args.push_back("--tls");
  args.push_back("--client-cert");
  args.push_back(options.client_cert);
  if (!scenario_file.empty()) {
    args.push_back("--scenario");
    args.push_back(scenario_file);
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The copies made by dup2 do not inherit close-on-exec, so descriptors 0 and 1 survive the
    // exec while the pipe ends themselves do not.
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which stay unchanged until execv has taken over.
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and buffered output that the
    // child has inherited from the test program.
    _exit(127);
  }
  // The parent drops the child's ends. If it kept out[1] open, a gateway that died early would
  // never show as end of file, and read_line would sit out its full two minutes.
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];

  std::string pending, line;
  // The gateway makes its fixtures (keys, certificates) before it listens: on a busy machine
  // that alone can take tens of seconds. The wait ends as soon as the line arrives.
  const bool got = read_line(stdout_fd_, &pending, &line, milliseconds(120000));
  if (!scenario_file.empty()) unlink(scenario_file.c_str());
  if (!got) return;
  Json listening = Json::parse(line);
  // A first line other than the listening event counts as a failed start, and none of the
  // addresses are taken from it.
  if (listening.str("event") != "listening") return;
  server_name_ = listening.str("server_name");
  fixtures_ = listening.str("fixtures");
  ca_cert_ = listening.str("ca_cert");
  agent_uuid_ = listening.str("agent_uuid");
  control_port_ = static_cast<uint16_t>(listening.num("control_port"));
  control_fd_ = connect_loopback(control_port_);
  if (control_fd_ < 0) return;
  // Set last, after the control connection is up, so an earlier return never leaves a port behind.
  port_ = static_cast<uint16_t>(listening.num("port"));
}

TestGateway::~TestGateway() {
  if (control_fd_ >= 0) close(control_fd_);
  // The end of its stdin stops the gateway.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stop_process(pid_, milliseconds(5000));
  // Stays open until the process has gone, so that anything it prints while stopping does not meet
  // a closed pipe.
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::string TestGateway::agent_split_key() const { return read_file(fixtures_ + "/agent_split_key.txt"); }

Json TestGateway::command(const std::string& json_line) {
  // The lock covers the command and its answer together. Answers carry no id here and are matched
  // by order alone, so two threads must not interleave.
  std::lock_guard<std::mutex> guard(control_lock_);
  if (control_fd_ < 0 || !write_all(control_fd_, json_line + "\n")) return Json();
  std::string line;
  // A command that makes the gateway wait has to be answered within these 30 seconds. On failure
  // the empty Json makes flag() return false.
  if (!read_line(control_fd_, &control_pending_, &line, milliseconds(30000))) return Json();
  return Json::parse(line);
}

std::string TestGateway::problems(const std::string& path) {
  // The path is pasted between the quotes unescaped, so it must not contain quotes or backslashes.
  // An empty path asks for all requests.
  Json answer = command(path.empty() ? R"({"cmd": "requests"})" : R"({"cmd": "requests", "path": ")" + path + "\"}");
  json_object* list = answer.get("requests");
  std::string out;
  for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
    json_object* request = json_object_array_get_idx(list, i);
    json_object* p = nullptr;
    json_object* where = nullptr;
    json_object_object_get_ex(request, "path", &where);
    // Requests with an empty problems array add nothing to the text; each other one adds a line
    // with its path and the array.
    if (json_object_object_get_ex(request, "problems", &p) && json_object_array_length(p) > 0) {
      out += std::string(json_object_get_string(where)) + ": " + json_object_to_json_string(p) + "\n";
    }
  }
  return out;
}

// The rule is inserted as JSON and not as a string: {"fault": "noise"} is sent as {"cmd": "fault",
// "rule": {"fault": "noise"}}. It must fit on one line, since a line feed ends a command.
bool TestGateway::fault(const std::string& rule) {
  Json answer = command("{\"cmd\": \"fault\", \"rule\": " + rule + "}");
  return answer.flag("ok");
}

Json TestGateway::handshakes() {
  Json answer = command("{\"cmd\": \"handshakes\"}");
  json_object* list = answer.get("handshakes");
  // The list belongs to answer, which goes away on return; the extra reference keeps it alive for
  // the caller.
  return Json(list ? json_object_get(list) : nullptr);
}

// Without any handshake the result is an empty Json, so str() gives an empty string and num() its
// fallback.
Json TestGateway::last_handshake() {
  Json list = handshakes();
  if (!list.obj || json_object_array_length(list.obj) == 0) return Json();
  json_object* last = json_object_array_get_idx(list.obj, json_object_array_length(list.obj) - 1);
  return Json(json_object_get(last));
}

// Counts the handshakes recorded since the last clear and asks the gateway again every 20 ms until
// enough have ended.
bool TestGateway::wait_handshakes(int count, int timeout_s) {
  // Every outcome counts: ok, failed, client_error and closed handshakes.
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  while (Clock::now() < deadline) {
    Json list = handshakes();
    int ended = 0;
    if (list.obj) {
      for (size_t i = 0; i < json_object_array_length(list.obj); ++i) {
        json_object* outcome = nullptr;
        json_object* h = json_object_array_get_idx(list.obj, i);
        // A handshake can be listed before it has ended; it counts only once its outcome is a
        // non-empty string.
        if (json_object_object_get_ex(h, "outcome", &outcome) && outcome && json_object_get_string(outcome) &&
            *json_object_get_string(outcome)) {
          ++ended;
        }
      }
    }
    if (ended >= count) return true;
    usleep(20000);
  }
  return false;
}

// ---- squid -----------------------------------------------------------------------------------------

Squid::Squid(const std::vector<std::string>& schemes, const std::string& user, const std::string& password) {
  // Every failure from here on leaves port_ at zero and puts the reason into why_not_.
  const std::string squid = qora_peers::find_program("squid");
  if (squid.empty()) {
    why_not_ = "squid is not on PATH (scripts/install-deps.sh installs it in /usr/sbin)";
    return;
  }
  dir_ = make_temp_dir("qora-squid");
  if (dir_.empty()) {
    why_not_ = "no temporary directory";
    return;
  }
  // basic_ncsa_auth reads an htpasswd file (APR1 hash); digest_file_auth a plain "user:password".
  FILE* p = popen(("openssl passwd -apr1 -salt qoratest '" + password + "'").c_str(), "r");
  char hash[256] = {0};
  if (!p || !fgets(hash, sizeof hash, p)) {
    if (p) pclose(p);
    why_not_ = "openssl passwd failed";
    return;
  }
  pclose(p);
  // fgets keeps the line feed, which would otherwise end up inside the password entry in addition
  // to the one written below.
  hash[std::strcspn(hash, "\n")] = 0;
  write_file(dir_ + "/passwd", user + ":" + hash + "\n");
  write_file(dir_ + "/digest_passwd", user + ":" + password + "\n");

  // free_port() only finds a port that is free at that moment. If squid cannot take it, the next
  // attempt tries another, three in all.
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
    const uint16_t port = free_port();
    std::string conf = "http_port 127.0.0.1:" + std::to_string(port) + "\n" + "pid_filename " + dir_ +
                       "/squid.pid\n" + "cache_log " + dir_ + "/cache.log\n" + "access_log " + dir_ +
                       "/access.log\n" + "coredump_dir " + dir_ +
                       "\n"
                       "cache deny all\ncache_mem 8 MB\nnetdb_filename none\npinger_enable off\n"
                       "visible_hostname qora-test\nshutdown_lifetime 0 seconds\n";
    // Schemes go into the configuration in the caller's order, and a name not listed here is
    // skipped. Each helper gets one child process, which is enough for a test.
    for (const auto& s : schemes) {
      if (s == "basic") {
        conf += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir_ +
                "/passwd\nauth_param basic realm qora-basic\nauth_param basic children 1\n";
      } else if (s == "digest") {
        conf += "auth_param digest program /usr/lib/squid/digest_file_auth " + dir_ +
                "/digest_passwd\nauth_param digest realm qora-digest\nauth_param digest children 1\n";
      } else if (s == "ntlm") {
        conf += "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 1\n";
      } else if (s == "negotiate") {
        // Negotiate without a Kerberos realm behind it: a helper that cannot accept any token.
        write_file(dir_ + "/negotiate_helper", "#!/bin/sh\nwhile read line; do echo 'BH no Kerberos here'; done\n");
        // Squid runs the helper as a program, so the script needs its execute bit.
        chmod((dir_ + "/negotiate_helper").c_str(), 0755);
        conf += "auth_param negotiate program " + dir_ + "/negotiate_helper\nauth_param negotiate children 1\n";
      }
    }
    // Every request needs proxy credentials; without them squid answers with a 407 challenge,
    // which is what starts the proxy authentication under test.
    conf += "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
    write_file(dir_ + "/squid.conf", conf);
    // Squid started as root works as the "proxy" user: it must be able to use the directory.
    if (getuid() == 0) {
      if (passwd* pw = getpwnam("proxy")) {
        const std::string cmd = "chown -R " + std::to_string(pw->pw_uid) + " '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) {
          why_not_ = "cannot hand the squid directory to the proxy user";
          return;
        }
      }
    }
    // mkdtemp creates the directory with mode 0700, which would shut out an account other than its
    // owner.
    chmod(dir_.c_str(), 0755);

    // The port is part of the service name, so instances on different ports do not share one.
    const std::string name = "qoratest" + std::to_string(port);
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const std::string conf_path = dir_ + "/squid.conf";
      // -N keeps squid from moving to the background, so pid_ stays the process to wait for and to
      // signal.
      execl(squid.c_str(), "squid", "-N", "-f", conf_path.c_str(), "-n", name.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready once it says it listens on the port and accepts connections; gone when it exits. The
    // log line comes first: the free port may have been taken by another test's server in the
    // meantime, and a connection to that server would pass for squid's.
    const auto deadline = Clock::now() + milliseconds(15000);
    const std::string listening = "Accepting HTTP Socket connections at ";
    // The space at the end makes the port match as a whole: without it, port 3128 would also be
    // found in a line about 31280.
    const std::string local = " local=127.0.0.1:" + std::to_string(port) + " ";
    auto says_listening = [&] {
      const std::string log = read_file(dir_ + "/cache.log");
      for (size_t at = log.find(listening); at != std::string::npos; at = log.find(listening, at + 1)) {
        const size_t end = log.find('\n', at);
        // Both phrases must stand on the same log line, so each match is cut at its line feed
        // before the address is looked for.
        if (log.substr(at, end == std::string::npos ? std::string::npos : end - at).find(local) != std::string::npos) {
          return true;
        }
      }
      return false;
    };
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has been reaped here. Its pid may be reused, so it is forgotten before the
        // destructor could signal it.
        pid_ = -1;
        break;
      }
      if (!says_listening()) {
        usleep(50000);
        continue;
      }
      const int fd = connect_loopback(port);
      if (fd >= 0) {
        close(fd);
        port_ = port;
        break;
      }
      usleep(50000);
    }
    if (port_ == 0 && pid_ > 0) {
      // A grace of zero sends SIGTERM at once, which clears the way for the next attempt.
      stop_process(pid_, milliseconds(0));
      pid_ = -1;
    }
  }
  if (port_ == 0) why_not_ = "squid did not start: " + read_file(dir_ + "/cache.log");
}

Squid::~Squid() {
  if (pid_ > 0) {
    // The signal goes out before stop_process, which would otherwise spend its five seconds of
    // grace waiting for a squid that has no reason to stop.
    kill(pid_, SIGTERM);
    stop_process(pid_, milliseconds(5000));
  }
  // Removed only after squid has ended, as it writes its logs and pid file there.
  remove_tree(dir_);
}

std::string Squid::access_log() const { return read_file(dir_ + "/access.log"); }

// ---- scripted proxy ---------------------------------------------------------------------------------

ScriptedProxy::ScriptedProxy(Script script) : script_(std::move(script)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, so the kernel picks one and getsockname below reads it
  // back. After a failure here no acceptor thread is started, hence the joinable() check in the
  // destructor.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd_, 16) != 0) return;
  socklen_t len = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] {
    while (!stop_.load()) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The short poll lets the thread notice stop_ within about 50 ms; a plain accept could block
      // forever.
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // fetch_add returns the old value, so scripts see the first connection as 0, the second as
      // 1.
      const int index = connections_.fetch_add(1);
      std::lock_guard<std::mutex> guard(lock_);
      fds_.push_back(fd);
      // Each connection runs the script on a thread of its own. The script must not close fd: the
      // destructor shuts it down and closes it, and by then the number could belong to another
      // socket.
      workers_.emplace_back([this, fd, index] { script_(fd, index); });
    }
  });
}

// The order matters. Once the acceptor has been joined, no new descriptors or workers appear; the
// shutdown then wakes scripts blocked in a read, and the descriptors are closed only when no
// worker can use them any more.
ScriptedProxy::~ScriptedProxy() {
  stop_.store(true);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  // Joined without holding lock_, because a script may still call record(), which takes it.
  for (auto& w : workers_) w.join();
  for (int fd : fds_) close(fd);
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::vector<std::string> ScriptedProxy::requests() {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

void ScriptedProxy::record(const std::string& head) {
  std::lock_guard<std::mutex> guard(lock_);
  requests_.push_back(head);
}

// One deadline covers the whole head, however slowly it arrives. The result includes the closing
// blank line; it is empty on a time-out or when the peer closes first.
std::string ScriptedProxy::read_head(int fd, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!wait_readable(fd, deadline)) return std::string();
    char c;
    const ssize_t n = read(fd, &c, 1);  // byte by byte: nothing after the head is taken
    if (n <= 0) return std::string();
    head += c;
  }
  return head;
}

bool ScriptedProxy::send_all(int fd, const std::string& data) { return write_all(fd, data); }

bool ScriptedProxy::wait_closed(int fd, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (!wait_readable(fd, deadline)) return false;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    // End of file and a read error such as a reset both count as closed. Data that still arrives
    // before that is thrown away.
    if (n <= 0) return true;
  }
}

// ---- runtime -------------------------------------------------------------------------------------------

namespace {

struct Task {
  std::function<void()> fn;
  // May be null, in which case nobody waits for the task.
  std::promise<void>* done;
};

int run_task(void* arg1, void*) {
  Task* task = static_cast<Task*>(arg1);
  task->fn();
  // The promise lives on the stack of the waiting run() and may be gone as soon as the value is
  // set, so it is not touched after this line.
  if (task->done) task->done->set_value();
  delete task;
  return 0;
}

}  // namespace

// The runtime gets this object as its application context, so the Loop must stay at its address
// until release() has been called.
Loop::Loop(const char* client_cert, const char* password) {
  start_error_ = vunt_startup(&runtime_, this, client_cert, password, &Loop::release);
  if (start_error_ != 0) runtime_ = nullptr;
}

Loop::~Loop() {
  if (!runtime_) return;
  // Shutdown only begins here. The two waits that follow share one deadline of 20 seconds, first
  // for release() and then for the count of live runtimes to reach zero.
  vunt_shutdown(runtime_);
  const auto deadline = Clock::now() + milliseconds(20000);
  while (!released_.load() && Clock::now() < deadline) usleep(5000);
  while (vunt_live_runtime_count() > 0 && Clock::now() < deadline) usleep(5000);
}

void Loop::release(void** app_ctx) { static_cast<Loop*>(*app_ctx)->released_.store(true); }

// Runs fn on the runtime and blocks until it is done, for at most 30 seconds. Callers capture
// their locals by reference and read the results afterwards. A task that returns early still
// fulfils the promise.
void Loop::run(const std::function<void()>& fn) {
  std::promise<void> done;
  auto future = done.get_future();
  vunt_core_request_t* request = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
  request->function = run_task;
  // run_task deletes this object after calling the function.
  request->arg1 = new Task{fn, &done};
  ASSERT_EQ(0, vunt_queue_core_request(runtime_, request));
  ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(30)));
}

// ---- chain channels ------------------------------------------------------------------------------

bool ChainChannel::wait_done(milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock);
  // Waking on cleaned as well ends the wait at once when a handshake fails, instead of at the
  // time-out. The return value alone does not tell a failure from a time-out; cleaned does.
  changed.wait_for(guard, timeout, [this] { return authenticated || cleaned; });
  return authenticated;
}

bool ChainChannel::wait_cleaned(milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, timeout, [this] { return cleaned; });
}

namespace {

int on_activity(vunt_channel_t* channel, void* ctx) {
  ChainChannel* ch = static_cast<ChainChannel*>(ctx);
  std::string data;
  const long n = vunt_channel_read_buffer_length(channel);
  if (n > 0) {
    data.resize(static_cast<size_t>(n));
    // The data is taken out of the channel before the lock, which protects only the fields shared
    // with the test threads.
    vunt_channel_read_from_buffer(channel, &data[0], data.size());
  }
  std::lock_guard<std::mutex> guard(ch->lock);
  // Any activity call counts as the end of the handshake, even one that finds no data to read.
  ch->authenticated = true;
  ch->received += data;
  ch->changed.notify_all();
  return 0;
}

int on_cleanup(vunt_channel_t* channel, void* ctx, int error) {
  ChainChannel* ch = static_cast<ChainChannel*>(ctx);
  // Fetched before the chain is released below.
  const int error_param = auther_get_error(channel);
  // As every clean-up handler of a channel with a chain does: release what is left of it.
  auther_release_channel_chain(channel);
  std::lock_guard<std::mutex> guard(ch->lock);
  ch->cleaned = true;
  ch->clean_error = error;
  ch->error_param = error_param;
  // Cleared under the same lock that sets cleaned, so a later write or close sees that the channel
  // is gone and does not use the old pointer.
  ch->channel = nullptr;
  ch->changed.notify_all();
  return 0;
}

int on_connect(vunt_channel_t* channel, void* user_data, int error) {
  ChainChannel* ch = static_cast<ChainChannel*>(user_data);
  if (!channel) {
    std::lock_guard<std::mutex> guard(ch->lock);
    ch->connect_error = error;
    // Without a channel there is nothing to clean up later, so the flag is set here; otherwise
    // both waits would run to their time-outs.
    ch->cleaned = true;
    ch->changed.notify_all();
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(ch->lock);
    ch->connected = true;
    ch->channel = channel;
  }
  vunt_channel_set_activity_handler(channel, on_activity, ch);
  vunt_channel_set_cleanerup(channel, on_cleanup, ch);
  // The parameters must be in place before auther_alloc_list, which reports a missing server name
  // or token. Several of them point into ch->config, so that object has to outlive the channel.
  vunt_channel_set_parameter(channel, "CORE_CTX", ch->config.ctx, nullptr);
  if (!ch->config.server_name.empty()) vunt_channel_set_parameter(channel, "SERVERNAME", &ch->config.server_name[0], nullptr);
  if (ch->config.use_primary) vunt_channel_set_parameter(channel, "USE_PRIMARY", reinterpret_cast<void*>(1), nullptr);
  if (ch->config.tvob) {
    // Static because the channel keeps the pointer after this function has returned.
    static char one[] = "1";
    vunt_channel_set_parameter(channel, "TVOB_IDENTIFIER", one, nullptr);
  }
  if (!ch->config.shost.empty()) {
    vunt_channel_set_parameter(channel, "SHOST", &ch->config.shost[0], nullptr);
    // The port number itself is carried in the pointer value; it is not the address of a number.
    vunt_channel_set_parameter(channel, "SPORT", reinterpret_cast<void*>(static_cast<uintptr_t>(ch->config.sport)), nullptr);
  }
  const int rc = auther_alloc_list(channel, static_cast<int>(ch->config.chain.size()), ch->config.chain.data());
  if (rc != 0) {
    std::lock_guard<std::mutex> guard(ch->lock);
    // Stored apart from error_param, so that a test can tell a chain that was never set up from a
    // handshake that failed.
    ch->setup_error = rc;
    return -1;
  }
  return 0;
}

}  // namespace

ChainChannelPtr Loop::connect(const std::string& host, uint16_t port, const ChainConfig& proto) {
  auto ch = std::make_shared<ChainChannel>();
  ch->config = proto;
  {
    std::lock_guard<std::mutex> guard(keep_lock_);
    // Callbacks receive only the raw pointer. This reference keeps the object alive even if the
    // test drops its own, until the loop itself is destroyed.
    keep_.push_back(ch);
  }
  EXPECT_EQ(0, vunt_connect_to_server(runtime_, host.c_str(), port, on_connect, ch.get(), 0));
  return ch;
}

// Repeats the connection only while the context asks for it, up to tries times. If the first
// channel fails and sets the flag and the second succeeds, *connections is 2. With tries of 0 the
// result is a null pointer.
ChainChannelPtr Loop::connect_with_reconnect(const std::string& host, uint16_t port,
                                                       const ChainConfig& proto, int tries, int* connections) {
  ChainChannelPtr ch;
  for (int i = 0; i < tries; ++i) {
    if (connections) *connections = i + 1;
    ch = connect(host, port, proto);
    if (ch->wait_done()) return ch;
    // The flag is read only after the channel has been cleaned up, or after the wait for that has
    // run out.
    ch->wait_cleaned();
    bool again = false;
    {
      core_ctx_lock_t guard(proto.ctx);
      if (proto.ctx->proxy_ctx.reconnect == 1) {
        // The request is used up here, so a later failure that does not ask again ends the loop.
        proto.ctx->proxy_ctx.reconnect = 0;
        again = true;
      }
    }
    if (!again) return ch;
  }
  return ch;
}

bool Loop::write(const ChainChannelPtr& ch, const std::string& data) {
  bool ok = false;
  run([&] {
    vunt_channel_t* channel;
    {
      std::lock_guard<std::mutex> guard(ch->lock);
      // Looked up inside the task, because the channel may be cleaned up while the task is still
      // queued.
      channel = ch->cleaned ? nullptr : ch->channel;
    }
    if (!channel) return;
    // Only the address is used, as a tag for the write; being static, it stays valid after the
    // task has returned.
    static int marker;
    // The data is first put into the channel's buffer and then sent from it. True means that both
    // calls were accepted, not that the peer has the data.
    ok = vunt_channel_write_into_buffer(channel, data.data(), data.size()) >= 0 &&
         vunt_channel_write_from_buffer(channel, &marker) >= 0;
  });
  return ok;
}

bool Loop::read_response(const ChainChannelPtr& ch, std::string* head, std::string* body,
                                   milliseconds timeout) {
  std::unique_lock<std::mutex> guard(ch->lock);
  size_t total = 0;
  const bool complete = ch->changed.wait_for(guard, timeout, [&] {
    const size_t end = ch->received.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::string h = ch->received.substr(0, end + 4);
    const std::string length = header_of(h, "content-length");
    // A response without Content-Length is taken to have no body and is complete at the end of its
    // head.
    const size_t n = length.empty() ? 0 : std::stoul(length);
    if (ch->received.size() < end + 4 + n) return false;
    // With the blank line found at 116 and a length of 30, the response is 116 + 4 + 30 = 150
    // bytes long.
    total = end + 4 + n;
    return true;
  });
  if (!complete) return false;
  // The lock is held again once the wait ends, so received is unchanged since the check and the
  // same position is found.
  const size_t end = ch->received.find("\r\n\r\n");
  *head = ch->received.substr(0, end + 4);
  *body = ch->received.substr(end + 4, total - end - 4);
  // Only this response is removed; bytes of a following one stay for the next call.
  ch->received.erase(0, total);
  return true;
}

// Asks for the shutdown and returns without waiting for the clean-up, which wait_cleaned()
// reports. A channel that has already ended is left alone.
void Loop::close(const ChainChannelPtr& ch) {
  run([&] {
    vunt_channel_t* channel;
    {
      std::lock_guard<std::mutex> guard(ch->lock);
      channel = ch->cleaned ? nullptr : ch->channel;
    }
    if (channel) vunt_channel_shutdown(channel, 1);
  });
}

// ---- HTTP -------------------------------------------------------------------------------------------

std::string http_request(const std::string& method, const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  std::string r = method + " " + path + " HTTP/1.1\r\n";
  for (const auto& h : headers) r += h.first + ": " + h.second + "\r\n";
  // The length is added for an empty body too, so callers must not pass a Content-Length of their
  // own.
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return r;
}

std::string header_of(const std::string& head, const std::string& name) {
  // Starting at the first line end skips the status line, which is not a header.
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const size_t next = head.find("\r\n", pos + 2);
    const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    const size_t colon = line.find(':');
    // The name must fill the whole part before the colon, so "content" does not match
    // "Content-Length". Letter case is ignored, and the first match wins. A missing header and an
    // empty one both give an empty string.
    if (colon != std::string::npos && colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return line.substr(v);
    }
    // The blank line at the end holds no colon. The next step then stands on the last line end,
    // with nothing behind it, and the loop stops.
    pos = next;
  }
  return std::string();
}

int status_of(const std::string& head) {
  const size_t sp = head.find(' ');
  // For "HTTP/1.1 200 OK" the text after the first space is "200 OK", and atoi stops at the next
  // space, giving 200. Text without a space gives 0.
  return sp == std::string::npos ? 0 : std::atoi(head.c_str() + sp + 1);
}

// ---- contexts -----------------------------------------------------------------------------------------

core_ctx_t* make_context(const std::string& split_key, const std::string& host, uint16_t port,
                         const std::string& proxy_host, uint16_t proxy_port, const char* proxy_user,
                         const char* proxy_password) {
  core_proxy_settings_t proxy{};
  // A local copy, because the settings structure takes a writable char pointer.
  std::string phost = proxy_host;
  if (!proxy_host.empty()) {
    proxy.host = &phost[0];
    proxy.port = proxy_port;
    proxy.user_name = const_cast<char*>(proxy_user);
    proxy.password = const_cast<char*>(proxy_password);
  }
  core_ctx_t* ctx = nullptr;
  const int rc = coreAllocAndInitcoreContext(&ctx, split_key.c_str(), nullptr, nullptr, host.c_str(), port,
                                             proxy_host.empty() ? nullptr : &proxy);
  EXPECT_EQ(rc, 0);
  // The failure has already been recorded by the EXPECT, so callers need only check for null. A
  // context that is returned must be freed with free_context().
  return rc == 0 ? ctx : nullptr;
}

void free_context(core_ctx_t** ctx) { destroyCoreContext(ctx); }

// Binds to port 0, reads the number the kernel chose and lets it go again. Another process can
// take the port before the caller does, so a caller has to be ready to try again.
uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace gwt

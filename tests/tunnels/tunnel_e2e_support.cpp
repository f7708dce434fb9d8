/*
 * Starts a test gateway from a merged JSON scenario, brings the interface object up against it,
 * and supplies the socket helpers the tests use at both ends of a tunnel. A Session works in
 * steps, each a call followed by a wait for the host callback that reports its outcome; a failed
 * step returns early and leaves ready() false, so tests check that first. Later requests to the
 * gateway are JSON command lines built from plain text. The echo server runs on its own threads,
 * which share a stop flag and one lock with the test's thread.
 */
#include "tunnels/tunnel_e2e_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/errors/core_error.h"
#include "core/context/init_host.h"

namespace tunneltest {

// Used both for the scenario's user and for the login, so the two can't drift apart. It is pasted
// into JSON text without escaping and must therefore contain no quote or backslash.
const char kAlicePassword[] = "Tunnels-pass-2468";

// Merging {"a": {"y": 2}} into {"a": {"x": 1}} keeps both x and y. An array in the patch replaces
// the old one whole, which is why single services are added to a list by other means.
void merge_into(json_object* base, json_object* patch) {
  json_object_object_foreach(patch, key, value) {
    json_object* existing = nullptr;
    if (json_object_is_type(value, json_type_object) && json_object_object_get_ex(base, key, &existing) &&
        json_object_is_type(existing, json_type_object)) {
      merge_into(existing, value);
    } else {
      // Adding a value hands over one reference, while the patch keeps its own. Without the extra
      // reference, releasing the patch would free a value that the base still uses.
      json_object_object_add(base, key, json_object_get(value));
    }
  }
}

std::string tunnel_scenario(const std::string& extra,
                            const std::vector<std::pair<std::string, std::string>>& add_services) {
  gwt::Json scenario =
      gwt::Json::parse(gwt::read_file(std::string(QORA_SOURCE_DIR) + "/tests/testgateway/scenarios/tunnels.json"));
  json_object_object_del(scenario.obj, "_about");
  gwt::Json login = gwt::Json::parse(std::string(R"({"users": {"alice": {"password": ")") + kAlicePassword +
                                     R"(", "state": "active"}}, "login": {"flows": {"login": [["pass"]]}}})");
  merge_into(scenario.obj, login.obj);
  // Merged after the login part, so a test's additions can override the user or the login flow as
  // well.
  gwt::Json more = gwt::Json::parse(extra);
  if (more.obj) merge_into(scenario.obj, more.obj);
  // Both replies carry a tunnel configuration of their own, and a service has to be added to each
  // to be seen whichever one is used. A reply without the full path down to "tunnel_access" is
  // skipped.
  for (const char* reply : {"create_session", "create_user_session"}) {
    json_object *r = nullptr, *vunt = nullptr, *tunnels = nullptr, *access = nullptr;
    if (!json_object_object_get_ex(scenario.obj, reply, &r) || !json_object_object_get_ex(r, "vunt_config", &vunt) ||
        !json_object_object_get_ex(vunt, "tunnel_config", &tunnels) ||
        !json_object_object_get_ex(tunnels, "tunnel_access", &access)) {
      continue;
    }
    for (const auto& add : add_services) {
      for (size_t i = 0; i < json_object_array_length(access); ++i) {
        json_object* server = json_object_array_get_idx(access, i);
        json_object *name = nullptr, *list = nullptr;
        if (json_object_object_get_ex(server, "access_name", &name) && add.first == json_object_get_string(name) &&
            json_object_object_get_ex(server, "tunnel_list", &list)) {
          // The text is parsed anew for each list because the array takes ownership of the object
          // it is given.
          json_object_array_add(list, json_tokener_parse(add.second.c_str()));
        }
      }
    }
  }
  return scenario.text();
}

Session::Session(const Options& options) {
  gw_.reset(new gwt::TestGateway(gwt::TestGateway::Options{false, "none", tunnel_scenario(options.extra, options.add_services)}));
  if (!gw_->running()) return;
  // The process id keeps test processes that run at the same time out of each other's data.
  dir_ = std::filesystem::temp_directory_path() / ("qora-tunnels-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir_);
  host_.set_app_value(QORA_APP_DATA_DIR, dir_);
  q_ = QORAEx::GetInstance();
  // A zero error code only means that the call was accepted. The host must also report the
  // initialisation and then be asked for a user before a login can begin.
  if (q_->initialize("127.0.0.1", gw_->port(), inittest::fixture_agent_info(gw_->fixtures()), "", "", {},
                     options.proxy, nullptr, options.log_level, &host_, nullptr)
          .errorCode != 0 ||
      !host_.wait_for("onInitialized") || !host_.wait_for("getUser")) {
    return;
  }
  if (options.login) {
    if (q_->setUser("alice").errorCode != 0 || !host_.wait_for("getPassword")) return;
    // The password request says in which mode it wants its answer, and that mode has to be passed
    // back with the password.
    const auto mode = static_cast<QORAChallengeOpMode>(host_.last("getPassword").op_mode);
    if (q_->setPassword(kAlicePassword, mode).errorCode != 0 || !host_.wait_for("onUserLoggedIn")) return;
    if (host_.last("onUserLoggedIn").error.errorCode != 0) return;
  }
  ready_ = true;
}

Session::~Session() {
  if (q_) {
    // A session that ended by itself (time-out, termination) has no core left to terminate.
    const bool ended = host_.count("onSessionTimeout") > 0 || host_.count("onSessionTerminated") > 0;
    // The end of the core is awaited before the instance is destroyed, while the host object that
    // receives the callback still exists. The data directory goes last, when nothing uses it any
    // more.
    if (!ended && q_->currentCoreContext() && q_->terminate().errorCode == 0) host_.wait_for("onTerminate");
    QORAEx::DestroyInstance();
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::vector<gwt::Json> Session::tunnels(const std::string& target) {
  gwt::Json answer = cmd(target.empty() ? std::string(R"({"cmd": "tunnels"})")
                                        : R"({"cmd": "tunnels", "target": ")" + target + R"("})");
  std::vector<gwt::Json> out;
  json_object* list = answer.get("tunnels");
  for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
    // The list belongs to the answer, which is released on return, so each record takes a
    // reference of its own.
    out.emplace_back(json_object_get(json_object_array_get_idx(list, i)));
  }
  return out;
}

bool Session::wait(const std::string& what, int count, const std::string& extra, int timeout_s) {
  // For "tunnels" and 2 the line is {"cmd": "wait", "what": "tunnels", "count": 2, "timeout_s":
  // 10}; any extra members follow after a comma.
  const std::string line = R"({"cmd": "wait", "what": ")" + what + R"(", "count": )" + std::to_string(count) +
                           R"(, "timeout_s": )" + std::to_string(timeout_s) + (extra.empty() ? "" : ", " + extra) +
                           "}";
  return cmd(line).flag("ok");
}

uint16_t Session::origin_port(const std::string& name) {
  gwt::Json answer = cmd(R"({"cmd": "origins"})");
  json_object* origins = answer.get("origins");
  json_object* origin = nullptr;
  json_object* port = nullptr;
  if (!origins || !json_object_object_get_ex(origins, name.c_str(), &origin) ||
      !json_object_object_get_ex(origin, "port", &port)) {
    // 0 stands for an unknown origin or one without a port.
    return 0;
  }
  return static_cast<uint16_t>(json_object_get_int(port));
}

bool Session::target(const std::string& service, uint16_t port) {
  return configure(R"({"tunnels": {"targets": {")" + service + R"(": )" + std::to_string(port) + "}}}");
}

QORAError_s Session::start(const std::string& name, QORAService_s* out) {
  QORAService_s key;
  key.serviceName = name;
  const QORAError_s e = q_->serviceAccessStart(key);
  // The record is fetched even when the start failed, so a test can look at the state a refused
  // start leaves behind.
  if (out) *out = service(name);
  return e;
}

QORAService_s Session::service(const std::string& name) {
  QORAService_s s;
  q_->getServiceByServiceName(name, s);
  return s;
}

QORAService_s Session::listed(const std::string& name) {
  std::vector<QORAService_s>* all = nullptr;
  q_->getAllServices(&all);
  QORAService_s found;
  for (size_t i = 0; all && i < all->size(); ++i) {
    if ((*all)[i].serviceName == name) found = (*all)[i];
  }
  // The list is allocated by the call and has to be deleted here; the match was copied out before.
  delete all;
  return found;
}

void Session::log_off() {
  // Counted before the call, so that a log-off reported earlier can't satisfy the wait for this
  // one.
  const int before = host_.count("onUserLoggedOff");
  if (q_->logOff("alice").errorCode == 0) host_.wait_for("onUserLoggedOff", before + 1);
}

bool initialize_older(gwt::TestGateway& gw, sdktest::RecordingOlderCallbacks* host, QORA** qora, int* marker) {
  // The checks run in order and stop at the first failure: the call itself, the report arriving in
  // time, and the error number inside that report.
  return QORA::initialize(qora, inittest::fixture_agent_info(gw.fixtures()), host, "127.0.0.1", gw.port(), "", "",
                          nullptr, nullptr, {}, QORA_LOG_DEBUG, marker) == 0 &&
         host->wait_for("onInitializeCompleted") && host->last("onInitializeCompleted").error == 0;
}

QORAService_s listed_service(QORA* qora, const std::string& name) {
  std::vector<QORAService_s> all;
  qora->getAllServices(all);
  for (const QORAService_s& s : all) {
    if (s.serviceName == name) return s;
  }
  return QORAService_s{};
}

// ---- loopback programs ----------------------------------------------------------------------------

bool send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a signal that would end the test program.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string recv_bytes(int fd, size_t n, milliseconds timeout) {
  std::string out;
  // One deadline covers the whole read, so a peer that sends a byte now and then can't stretch it.
  // The result may be shorter than asked for, and callers have to check its length.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[16384];
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) != 1) break;
    // Never asks for more than is still missing, so bytes after the first n stay in the socket for
    // the next read.
    const ssize_t got = ::recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  // This is the wait status, not the bare exit code: on Linux, a command that exits with 3 gives
  // 768. If the shell couldn't be started, the status is left untouched.
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

EchoServer::EchoServer(bool record) : record_(record) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // The port in the address is 0, so the system picks a free one and getsockname then tells which.
  // If this fails, port() stays 0 and no thread is started.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listen_fd_, 16) != 0) return;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // Wakes every 100 ms to look at the stop flag, since a plain accept could hold up the
      // destructor for good.
      if (poll(&p, 1, 100) != 1) continue;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      // Sends small echoes at once instead of letting the system gather them, which would distort
      // round-trip times.
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      std::lock_guard<std::mutex> guard(lock_);
      threads_.emplace_back([this, fd] {
        char buf[65536];
        while (!stop_) {
          pollfd q{fd, POLLIN, 0};
          if (poll(&q, 1, 100) != 1) continue;
          const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
          if (n <= 0) break;
          if (record_) {
            // The lock is held only for the append, not while sending, so a slow peer can't block
            // received() or other connections.
            std::lock_guard<std::mutex> g(lock_);
            received_.append(buf, static_cast<size_t>(n));
          }
          // Never blocked for good: a peer that stops reading must not hold the server's end.
          bool sent = true;
          for (ssize_t at = 0; sent && at < n && !stop_;) {
            pollfd w{fd, POLLOUT, 0};
            if (poll(&w, 1, 100) != 1) continue;
            const ssize_t k = ::send(fd, buf + at, static_cast<size_t>(n - at), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k > 0) at += k;
            // A full send buffer only means trying again; another error ends the connection.
            // Together with the stop flag in the loop, this lets the thread finish even if the
            // peer never reads.
            sent = k > 0 || errno == EAGAIN;
          }
          if (!sent) break;
        }
        close(fd);
      });
    }
  });
}

EchoServer::~EchoServer() {
  stop_ = true;
  // The acceptor is joined first because it alone adds to the thread list; after that the list can
  // be walked without the lock. The listening socket is closed once no thread polls it.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : threads_) t.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::string EchoServer::received() {
  // Returns a copy made under the lock, as connection threads may still be appending.
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

int core_error_of(int word) {
  uint16_t layer = 0, api = 0, operation = 0, error = 0;
  // The packed word also holds the layer, the API and the operation; only the error part is handed
  // back, so tests can compare it with a plain number.
  core_decode_error(word, &layer, &api, &operation, &error);
  return error;
}

}  // namespace tunneltest

// Helpers of the tunnels' end-to-end tests: the test gateway with the tunnel scenario (access
// endpoints on 127.0.0.2 and .3, origins behind the tunnels) and alice's login, the interface
// object initialised against it, and small loopback programs (a client, an echo server that
// records what it received).
#pragma once

#include <json-c/json.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/gateway_test_support.h"
#include "sdk/qora.h"
#include "sdk/qora_ex.h"
#include "sdk/recording_callbacks.h"
#include "sdk/recording_older_callbacks.h"
#include "tunnels/loopback.h"

namespace tunneltest {

using std::chrono::milliseconds;

extern const char kAlicePassword[];

// scenarios/tunnels.json with alice and a one-step password login, and `extra` (a JSON object
// text) deep-merged over it.
std::string tunnel_scenario(const std::string& extra = "{}",
                            const std::vector<std::pair<std::string, std::string>>& add_services = {});

// Deep-merges `patch` into `base` (objects merge, everything else replaces).
void merge_into(json_object* base, json_object* patch);

// A gateway and an initialised QORAEx on it (logged in as alice unless told otherwise). The
// destructor terminates the core and destroys the instance.
class Session {
 public:
  struct Options {
    std::string extra = "{}";            // scenario additions
    // Services (JSON object texts) appended to an access server's list ("access-east" or
    // "access-west") in both session replies.
    std::vector<std::pair<std::string, std::string>> add_services;
    bool login = true;
    const QORAProxySettings_s* proxy = nullptr;
    QORALoggingLevel log_level = QORA_LOG_DEBUG;
  };
  explicit Session(const Options& options);
  Session() : Session(Options{}) {}
  ~Session();
  bool ready() const { return ready_; }

  gwt::TestGateway& gw() { return *gw_; }
  QORAEx* q() { return q_; }
  sdktest::RecordingCallbacks& host() { return host_; }

  gwt::Json cmd(const std::string& json_line) { return gw_->command(json_line); }
  bool configure(const std::string& set) { return cmd(R"({"cmd": "configure", "set": )" + set + "}").flag("ok"); }
  bool reply(const std::string& rule) { return cmd(R"({"cmd": "reply", "rule": )" + rule + "}").flag("ok"); }
  // The tunnel records (of one target "host:port" when given).
  std::vector<gwt::Json> tunnels(const std::string& target = "");
  // Waits for `count` records of `what` ("tunnels", "closed_tunnels", "requests", ...) with the
  // extra members (JSON text without braces, may be empty).
  bool wait(const std::string& what, int count, const std::string& extra = "", int timeout_s = 10);
  // An origin's {"host", "port"} port.
  uint16_t origin_port(const std::string& name);
  // Points a service target ("host:port") at a peer on 127.0.0.1.
  bool target(const std::string& service, uint16_t port);
  // Starts a service through the interface object; the session's record afterwards.
  QORAError_s start(const std::string& name, QORAService_s* out = nullptr);
  QORAService_s service(const std::string& name);
  // The service as getAllServices lists it (with its start-automatically flag).
  QORAService_s listed(const std::string& name);
  void log_off();

 private:
  std::unique_ptr<gwt::TestGateway> gw_;
  sdktest::RecordingCallbacks host_;
  QORAEx* q_ = nullptr;
  std::string dir_;
  bool ready_ = false;
};

// The older interface object (the one that pauses) initialised against the gateway with its
// application session, the host's initialisation report without error; false otherwise.
bool initialize_older(gwt::TestGateway& gw, sdktest::RecordingOlderCallbacks* host, QORA** qora, int* marker);

// A service as the older interface object lists it (empty when it has none of that name).
QORAService_s listed_service(QORA* qora, const std::string& name);

// ---- loopback programs ----------------------------------------------------------------------------

bool send_all(int fd, const std::string& data);
// Reads until `n` bytes came, the peer closed or the time ran out.
std::string recv_bytes(int fd, size_t n, milliseconds timeout = milliseconds(10000));

// Runs a command through the shell; its standard output (and the exit status).
std::string run(const std::string& command, int* status = nullptr);

// A loopback server that echoes every byte back and keeps what it received (unless told not to:
// a benchmark's round trips take no lock on the way).
class EchoServer {
 public:
  explicit EchoServer(bool record = true);
  ~EchoServer();
  uint16_t port() const { return port_; }
  std::string received();
  int connections() const { return connections_.load(); }

 private:
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  bool record_ = true;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex lock_;
  std::string received_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// The error number of a packed core word.
int core_error_of(int word);

}  // namespace tunneltest

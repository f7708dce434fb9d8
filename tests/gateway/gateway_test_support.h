// Helpers of the gateway's end-to-end tests: the test gateway as a subprocess with its control
// channel, a squid instance of its own, a scripted proxy, a runtime with or without TLS, and
// channels that run an authenticator chain and then speak HTTP over the channel ciphers.
#pragma once

#include <json-c/json.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context/core_context.h"
#include "vunt/vunt.h"

namespace gwt {

using std::chrono::milliseconds;

// ---- JSON --------------------------------------------------------------------------------------

// An owned json-c object.
struct Json {
  json_object* obj = nullptr;
  Json() = default;
  explicit Json(json_object* o) : obj(o) {}
  Json(const Json&) = delete;
  Json& operator=(const Json&) = delete;
  Json(Json&& other) noexcept : obj(other.obj) { other.obj = nullptr; }
  Json& operator=(Json&& other) noexcept {
    std::swap(obj, other.obj);
    return *this;
  }
  ~Json() { json_object_put(obj); }
  static Json parse(const std::string& text);
  // Member lookups (NULL / defaults when absent).
  json_object* get(const char* key) const;
  std::string str(const char* key) const;
  long long num(const char* key, long long fallback = 0) const;
  bool flag(const char* key) const;
  std::string text() const;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
// A fresh folder /tmp/<prefix>-XXXXXX ("" on failure), and its removal (only below /tmp).
std::string make_temp_dir(const char* prefix);
void remove_tree(const std::string& dir);
// Waits up to `grace` for the child to end, then stops it (SIGTERM, later SIGKILL) and reaps it.
void stop_process(pid_t pid, milliseconds grace);

// ---- the test gateway ----------------------------------------------------------------------------

class TestGateway {
 public:
  struct Options {
    bool tls = false;
    std::string client_cert = "none";  // none | optional | required
    std::string scenario;              // JSON object text, or empty
  };
  explicit TestGateway(const Options& options);
  TestGateway() : TestGateway(Options{}) {}
  ~TestGateway();
  TestGateway(const TestGateway&) = delete;
  TestGateway& operator=(const TestGateway&) = delete;

  bool running() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  const std::string& server_name() const { return server_name_; }
  const std::string& fixtures() const { return fixtures_; }
  const std::string& ca_cert() const { return ca_cert_; }
  std::string agent_split_key() const;

  // One command on the control channel; the answer object.
  Json command(const std::string& json_line);
  // What the gateway found wrong in the requests it recorded (all, or those to a path): one line
  // "path: [problems]" per request that has any; "" when none has.
  std::string problems(const std::string& path = "");
  // Adds a handshake fault rule (JSON object text); true when accepted.
  bool fault(const std::string& rule);
  // The handshake records (array), and the last one.
  Json handshakes();
  Json last_handshake();
  // Waits until count handshakes have ended (any outcome) since the start; true when they did.
  bool wait_handshakes(int count, int timeout_s = 10);

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int control_fd_ = -1;
  std::mutex control_lock_;
  uint16_t port_ = 0;
  uint16_t control_port_ = 0;
  std::string server_name_, fixtures_, ca_cert_, agent_uuid_;
  std::string control_pending_;
};

// ---- squid ----------------------------------------------------------------------------------------

class Squid {
 public:
  // schemes: any of "basic", "digest", "ntlm", "negotiate" (a helper that accepts no token) in
  // the order squid offers them.
  Squid(const std::vector<std::string>& schemes, const std::string& user, const std::string& password);
  ~Squid();
  Squid(const Squid&) = delete;
  Squid& operator=(const Squid&) = delete;
  bool running() const { return port_ != 0; }
  const std::string& why_not() const { return why_not_; }
  uint16_t port() const { return port_; }
  std::string access_log() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string why_not_;
};

// ---- a scripted proxy ------------------------------------------------------------------------------

// Accepts connections on loopback and runs the script of each one on its own thread.
class ScriptedProxy {
 public:
  using Script = std::function<void(int fd, int index)>;
  explicit ScriptedProxy(Script script);
  ~ScriptedProxy();
  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Requests (heads) received, in order, across connections.
  std::vector<std::string> requests();
  void record(const std::string& head);

  // Helpers for scripts.
  static std::string read_head(int fd, milliseconds timeout = milliseconds(5000));
  static bool send_all(int fd, const std::string& data);
  static bool wait_closed(int fd, milliseconds timeout = milliseconds(5000));

 private:
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> workers_;
  std::vector<int> fds_;
  std::vector<std::string> requests_;
  Script script_;
};

// ---- runtime and channels ---------------------------------------------------------------------------

struct ChainConfig;
struct ChainChannel;
using ChainChannelPtr = std::shared_ptr<ChainChannel>;

// A runtime of the test's own; it keeps every channel record it made until it has shut down
// (clean-up handlers run until then).
class Loop {
 public:
  // client_cert NULL: no TLS context; "EMPTY": TLS without a client certificate.
  explicit Loop(const char* client_cert = nullptr, const char* password = nullptr);
  ~Loop();
  bool started() const { return runtime_ != nullptr; }
  int start_error() const { return start_error_; }
  vunt_runtime_t* get() const { return runtime_; }
  void run(const std::function<void()>& fn);

  // Connects host:port and runs the chain configured in `proto`'s set-up fields.
  ChainChannelPtr connect(const std::string& host, uint16_t port, const ChainConfig& proto);
  // The same, repeated on a new connection while the proxy block asks for one (as the clean-up
  // handlers of the core's requests do), at most `tries` connections.
  ChainChannelPtr connect_with_reconnect(const std::string& host, uint16_t port, const ChainConfig& proto,
                                         int tries = 4, int* connections = nullptr);
  // Writes bytes into the channel (loop thread) and asks for a flush.
  bool write(const ChainChannelPtr& ch, const std::string& data);
  // Waits for one complete HTTP response (head with content-length, then the body) in the
  // received bytes and takes it out of them.
  bool read_response(const ChainChannelPtr& ch, std::string* head, std::string* body,
                     milliseconds timeout = milliseconds(15000));
  void close(const ChainChannelPtr& ch);

 private:
  static void release(void** app_ctx);
  std::mutex keep_lock_;
  std::deque<ChainChannelPtr> keep_;
  vunt_runtime_t* runtime_ = nullptr;
  int start_error_ = 0;
  std::atomic<bool> released_{false};
};

// What a connection's chain is built from (read on the loop thread at connect completion).
struct ChainConfig {
  core_ctx_t* ctx = nullptr;
  std::vector<int> chain;
  std::string server_name;
  bool use_primary = false;
  bool tvob = false;
  std::string shost;  // set when going through a proxy
  uint16_t sport = 0;
};

// One connection that runs a chain. Its result fields are read under `lock`.
struct ChainChannel {
  ChainConfig config;

  // results
  std::mutex lock;
  std::condition_variable changed;
  bool connected = false;
  bool authenticated = false;
  bool cleaned = false;
  int connect_error = 0;
  int setup_error = 0;  // auther_alloc's result when not 0
  int clean_error = 0;  // the channel's error at clean-up
  int error_param = 0;  // the "error" parameter at clean-up
  std::string received;
  vunt_channel_t* channel = nullptr;  // loop thread only

  // Waits until the chain finished or the channel ended; true when authenticated.
  bool wait_done(milliseconds timeout = milliseconds(20000));
  bool wait_cleaned(milliseconds timeout = milliseconds(20000));
};
using ChainChannelPtr = std::shared_ptr<ChainChannel>;


// An HTTP/1.1 request with the headers given in order.
std::string http_request(const std::string& method, const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body);
// The value of a header in a response head (case-insensitive); empty when absent.
std::string header_of(const std::string& head, const std::string& name);
int status_of(const std::string& head);

// A context for the gateway at host:port whose application session holds the split key, with
// the proxy settings when a proxy host is given.
core_ctx_t* make_context(const std::string& split_key, const std::string& host, uint16_t port,
                         const std::string& proxy_host = std::string(), uint16_t proxy_port = 0,
                         const char* proxy_user = nullptr, const char* proxy_password = nullptr);
void free_context(core_ctx_t** ctx);

// A free loopback TCP port (bound and released).
uint16_t free_port();

}  // namespace gwt

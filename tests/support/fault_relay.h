// A byte-level relay between a client and the server it believes it talks to, for fault tests:
// it passes bytes both ways until the test switches it to a fault, and back. It knows nothing of
// what it relays (no protocol of the client or the server), so the faults are what a network or a
// broken peer does to any program:
//
// - Pass: relays both ways; a connection whose upstream refuses is reset at once (a dead server
//   behind the address).
// - Refuse: every open connection is reset, and every new one is reset as soon as it is accepted.
// - Silent: nothing moves any more, on open connections or new ones; nothing is closed either (a
//   server that hangs). Back to Pass, open connections relay again what waited.
// - Garbage: open connections are reset; a new one is answered, after the client's first bytes,
//   with the garbage bytes and then left open (another program answering at the address).
//
// It counts the connections it accepted (every attempt that reached it) and those on which the
// client spoke (sent bytes: connections really opened and used), so a test can bound both during
// a fault. Plain C++ with one thread of its own; loopback only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qora_test {

class FaultRelay {
 public:
  enum class Mode { Pass, Refuse, Silent, Garbage };

  explicit FaultRelay(uint16_t upstream_port) : upstream_port_(upstream_port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return;
    const int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd_, 64) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      close(listen_fd_);
      listen_fd_ = -1;
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  ~FaultRelay() {
    stop_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    for (auto& c : conns_) drop(*c, false);
    if (listen_fd_ >= 0) close(listen_fd_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }
  FaultRelay(const FaultRelay&) = delete;
  FaultRelay& operator=(const FaultRelay&) = delete;

  bool listening() const { return port_ != 0; }
  uint16_t port() const { return port_; }

  // The fault from now on (see above); `garbage`: the bytes a Garbage answer sends.
  void set_mode(Mode mode, const std::string& garbage = std::string()) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      mode_ = mode;
      garbage_ = garbage;
      ++generation_;
    }
    wake();
  }
  // New connections go to this port from now on (the server came back elsewhere).
  void set_upstream(uint16_t port) {
    std::lock_guard<std::mutex> guard(lock_);
    upstream_port_ = port;
  }
  // Connections accepted since the relay started.
  int accepted() const { return accepted_.load(); }
  // Connections on which the client sent something, since the relay started.
  int spoken() const { return spoken_.load(); }
  // Milliseconds since the relay started: the clock of accepted_at() and first_words().
  long long now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
  }
  // When each connection from the index on (as counted by accepted()) was accepted.
  std::vector<long long> accepted_at(int since) {
    std::lock_guard<std::mutex> guard(lock_);
    if (since < 0 || static_cast<size_t>(since) >= accepted_at_.size()) return {};
    return std::vector<long long>(accepted_at_.begin() + since, accepted_at_.end());
  }
  // What the client first said on each connection that it spoke on, from the index on (as counted
  // by spoken()): milliseconds since the relay started, then the first bytes (the request line of
  // a plain request), for a failure message that says which connections they were.
  std::vector<std::string> first_words(int since) {
    std::lock_guard<std::mutex> guard(lock_);
    if (since < 0 || static_cast<size_t>(since) >= first_words_.size()) return {};
    return std::vector<std::string>(first_words_.begin() + since, first_words_.end());
  }

 private:
  struct Conn {
    int client = -1;
    int upstream = -1;
    bool connecting = false;  // the upstream connect is under way
    bool answered = false;    // a Garbage answer went out
    bool spoke = false;       // the client sent something
    bool frozen = false;      // a relayed connection that a Silent fault froze
    Mode mode = Mode::Pass;   // what this connection does
    std::string to_upstream;  // bytes waiting for the other side
    std::string to_client;
    bool dead = false;
  };

  void wake() {
    if (wake_[1] < 0) return;
    const char b = 1;
    const ssize_t n = write(wake_[1], &b, 1);
    (void)n;
  }

  static void reset(int fd) {
    if (fd < 0) return;
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
  }

  void drop(Conn& c, bool hard) {
    if (hard) {
      reset(c.client);
      reset(c.upstream);
    } else {
      if (c.client >= 0) close(c.client);
      if (c.upstream >= 0) close(c.upstream);
    }
    c.client = c.upstream = -1;
    c.dead = true;
  }

  void accept_new(Mode mode) {
    for (;;) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        const long long ms = now_ms();
        std::lock_guard<std::mutex> guard(lock_);
        accepted_at_.push_back(ms);
        ++accepted_;
      }
      if (mode == Mode::Refuse) {
        reset(fd);
        continue;
      }
      auto c = std::make_unique<Conn>();
      c->client = fd;
      c->mode = mode;
      if (mode == Mode::Pass) {
        uint16_t port;
        {
          std::lock_guard<std::mutex> guard(lock_);
          port = upstream_port_;
        }
        c->upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const int rc = c->upstream < 0 ? -1 : connect(c->upstream, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (rc != 0 && errno != EINPROGRESS) {
          drop(*c, true);
          continue;
        }
        c->connecting = rc != 0;
      }
      conns_.push_back(std::move(c));
    }
  }

  // Notes the first words of a connection that has just spoken (see first_words()).
  void note_spoken(const char* bytes, size_t size) {
    std::string line;
    for (size_t i = 0; i < size && i < 64 && bytes[i] != '\r' && bytes[i] != '\n'; ++i) {
      const unsigned char b = static_cast<unsigned char>(bytes[i]);
      line += b >= 0x20 && b < 0x7f ? static_cast<char>(b) : '.';
    }
    const long long ms = now_ms();
    std::lock_guard<std::mutex> guard(lock_);
    first_words_.push_back(std::to_string(ms) + " ms: " + line);
    ++spoken_;
  }

  // Moves what one side can take; false when the connection ended.
  // heard: when set, what was read (the first bytes of a connection for note_spoken()).
  static bool pump(int from, int to, std::string& pending, bool read_allowed, bool* got = nullptr,
                   std::string* heard = nullptr) {
    if (!pending.empty() && to >= 0) {
      const ssize_t n = send(to, pending.data(), pending.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (n > 0) pending.erase(0, static_cast<size_t>(n));
    }
    if (!read_allowed || from < 0 || pending.size() > (1 << 20)) return true;
    char buf[16384];
    const ssize_t n = recv(from, buf, sizeof buf, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (got) *got = true;
    if (heard) heard->assign(buf, static_cast<size_t>(n));
    pending.append(buf, static_cast<size_t>(n));
    if (to >= 0) {
      const ssize_t m = send(to, pending.data(), pending.size(), MSG_NOSIGNAL);
      if (m < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (m > 0) pending.erase(0, static_cast<size_t>(m));
    }
    return true;
  }

  void run() {
    uint64_t seen = 0;
    while (!stop_) {
      Mode mode;
      std::string garbage;
      uint64_t generation;
      {
        std::lock_guard<std::mutex> guard(lock_);
        mode = mode_;
        garbage = garbage_;
        generation = generation_;
      }
      if (generation != seen) {
        seen = generation;
        for (auto& c : conns_) {
          if (c->dead) continue;
          if (mode == Mode::Refuse || mode == Mode::Garbage) {
            drop(*c, true);
          } else if (mode == Mode::Pass && c->frozen) {
            c->frozen = false;  // a frozen connection moves again
          } else if (mode == Mode::Silent && c->mode == Mode::Pass) {
            c->frozen = true;
          }
        }
      }
      std::vector<pollfd> fds;
      fds.push_back({wake_[0], POLLIN, 0});
      fds.push_back({listen_fd_, POLLIN, 0});
      for (auto& c : conns_) {
        if (c->dead || c->frozen) continue;
        short client_events = POLLIN;
        if (!c->to_client.empty()) client_events |= POLLOUT;
        fds.push_back({c->client, client_events, 0});
        if (c->upstream >= 0) {
          short up_events = c->connecting ? POLLOUT : POLLIN;
          if (!c->to_upstream.empty()) up_events |= POLLOUT;
          fds.push_back({c->upstream, up_events, 0});
        }
      }
      if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
      {
        // A fault set while this pass waited applies first: a connection that comes with the
        // change meets the new mode, never the old one.
        std::lock_guard<std::mutex> guard(lock_);
        if (generation_ != seen) continue;
      }
      if (fds[1].revents & POLLIN) accept_new(mode);
      for (auto& c : conns_) {
        if (c->dead || c->frozen) continue;
        if (c->connecting) {
          int error = 0;
          socklen_t len = sizeof error;
          pollfd p{c->upstream, POLLOUT, 0};
          if (poll(&p, 1, 0) == 1) {
            getsockopt(c->upstream, SOL_SOCKET, SO_ERROR, &error, &len);
            if (error != 0) {
              drop(*c, true);  // the server is gone: the client hears a reset
              continue;
            }
            c->connecting = false;
          }
        }
        if (c->mode == Mode::Garbage || c->mode == Mode::Silent) {
          // Everything the client says is swallowed; under Garbage the first bytes get it.
          char buf[4096];
          const ssize_t n = recv(c->client, buf, sizeof buf, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            drop(*c, false);
            continue;
          }
          if (n > 0 && !c->spoke) {
            c->spoke = true;
            note_spoken(buf, static_cast<size_t>(n));
          }
          if (c->mode == Mode::Silent) continue;
          if (n > 0 && !c->answered) {
            c->answered = true;
            c->to_client = garbage;
          }
          if (!c->to_client.empty()) {
            const ssize_t m = send(c->client, c->to_client.data(), c->to_client.size(), MSG_NOSIGNAL);
            if (m > 0) c->to_client.erase(0, static_cast<size_t>(m));
          }
          continue;
        }
        const bool up_ready = !c->connecting && c->upstream >= 0;
        bool got = false;
        std::string heard;
        const bool client_ok =
            pump(c->client, up_ready ? c->upstream : -1, c->to_upstream, true, &got, c->spoke ? nullptr : &heard);
        if (got && !c->spoke) {
          c->spoke = true;
          note_spoken(heard.data(), heard.size());
        }
        if (!client_ok ||
            (up_ready && !pump(c->upstream, c->client, c->to_client, true))) {
          // One side ended: what is still waiting for the other goes, then both close.
          if (!c->to_client.empty() && c->client >= 0) send(c->client, c->to_client.data(), c->to_client.size(), MSG_NOSIGNAL);
          if (!c->to_upstream.empty() && c->upstream >= 0) {
            send(c->upstream, c->to_upstream.data(), c->to_upstream.size(), MSG_NOSIGNAL);
          }
          drop(*c, false);
        }
      }
      std::vector<std::unique_ptr<Conn>> live;
      for (auto& c : conns_) {
        if (!c->dead) live.push_back(std::move(c));
      }
      conns_.swap(live);
    }
  }

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::mutex lock_;
  uint16_t upstream_port_;
  Mode mode_ = Mode::Pass;
  std::string garbage_;
  uint64_t generation_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> spoken_{0};
  std::vector<long long> accepted_at_;     // under lock_
  std::vector<std::string> first_words_;  // under lock_
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Conn>> conns_;
  std::thread thread_;
};

}  // namespace qora_test

// Helpers for the runtime's tests: a runtime that tears itself down, running code on its loop
// thread, a log recorder, blocking loopback peers and a small stream cipher.
#pragma once

#include "vunt/vunt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vt {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls pred until it holds or the time runs out.
bool wait_until(const std::function<bool()>& pred, milliseconds timeout = milliseconds(5000));

// Records the core's log lines (process-wide) with the time they arrived.
class LogRecorder {
 public:
  struct Line {
    Clock::time_point at;
    int level;
    std::string text;
  };
  static LogRecorder& instance();
  void start(int level = 5);
  void stop();
  void clear();
  int count(const std::string& needle);
  std::vector<Line> lines_with(const std::string& needle);
  // Prints the recorded lines that contain needle (for failure reports).
  void dump(const std::string& needle = "");

 private:
  static void entry(void* ctx, int level, const char* line);
  std::mutex lock_;
  std::vector<Line> lines_;
};

// Name resolution of every runtime test program stays on this machine: the resolver file that
// the runtime reads names a responder of the program's own on loopback (answering NXDOMAIN unless
// a test teaches it names), the built-in public resolvers are emptied and a DNS query times out
// after 200 ms. The baseline is set before the first test and again whenever a SettingsOverride
// ends.
void apply_dns_baseline();
class DnsResponder;
DnsResponder& baseline_dns();
// Writes a file into the program's scratch directory and returns its path.
std::string write_scratch_file(const std::string& name, const std::string& contents);
// The scratch directory (removed when the program ends).
std::string scratch_dir();

// Overrides shared settings for the lifetime of the object (then restores the DNS baseline).
class SettingsOverride {
 public:
  SettingsOverride(std::initializer_list<std::pair<const char*, const char*>> entries);
  ~SettingsOverride();
};

// A started runtime; the destructor shuts it down and waits until its loop thread has torn
// everything down.
class Runtime {
 public:
  // client_cert and cert_password are vunt_startup's (NULL: no TLS context yet).
  explicit Runtime(const char* client_cert = nullptr, const char* cert_password = nullptr);
  ~Runtime();
  vunt_runtime_t* get() const { return runtime_; }
  // Runs fn on the loop thread and waits for it.
  void run(const std::function<void()>& fn);
  // Queues fn without waiting.
  void post(const std::function<void()>& fn);
  // The end of a window in which nothing more may happen: sleeps for it, then waits until the
  // loop has finished two rounds, so that whatever came due or arrived during the window has
  // been handled (also by a loop that was held up meanwhile) before the test looks.
  void quiet_period(milliseconds window);
  // Queues the shut-down without waiting; shutdown_and_wait then only waits.
  void shutdown_async();
  void shutdown_and_wait();
  bool released() const { return released_.load(); }
  int release_calls() const { return release_calls_.load(); }

 private:
  static void release(void** app_ctx);
  vunt_runtime_t* runtime_ = nullptr;
  bool shutdown_sent_ = false;
  std::atomic<bool> released_{false};
  std::atomic<int> release_calls_{0};
};

// What the hooks of one channel saw, readable from the test thread.
struct ChannelProbe {
  std::mutex lock;
  std::condition_variable changed;
  std::string received;
  std::vector<int> cleaner_errors;
  int handler_calls = 0;
  vunt_channel_t* channel = nullptr;  // touched on the loop thread only

  void add_received(const std::string& data);
  void add_cleaned(int error);
  bool wait_received(size_t bytes, milliseconds timeout = milliseconds(10000));
  bool wait_cleaned(milliseconds timeout = milliseconds(10000));
  std::string received_copy();
  std::vector<int> cleaned_copy();
};

// Hooks that record into a ChannelProbe given as context.
int probe_read_all_handler(vunt_channel_t* channel, void* ctx);  // reads everything into received
int probe_cleaner(vunt_channel_t* channel, void* ctx, int error);

// ---- blocking loopback peers ----------------------------------------------------------------------

int listen_tcp(const char* address, uint16_t* port, int backlog = 16);
int connect_tcp(const char* address, uint16_t port);
int accept_tcp(int listen_fd, milliseconds timeout = milliseconds(5000));
bool write_all(int fd, const void* data, size_t len);
// Reads until len bytes came, EOF or the time runs out.
std::string read_exact(int fd, size_t len, milliseconds timeout = milliseconds(10000));
// True when the peer closed (read returns 0) within the time.
bool wait_eof(int fd, milliseconds timeout = milliseconds(5000));
void close_fd(int fd);

std::string random_bytes(size_t len, uint32_t seed);

// ---- a stream cipher for the channel hooks ---------------------------------------------------------
// XOR with a keystream that depends on the byte's position in the stream, so a byte transformed
// twice, skipped, or transformed at the wrong position shows up as corruption.
struct XorStream {
  uint64_t seed;
  uint64_t position = 0;
  explicit XorStream(uint64_t s) : seed(s) {}
  void apply(unsigned char* data, size_t len);
  std::string apply_copy(const std::string& data);

  static const vunt_cipher_ops_t ops;
  // The same with transform_copy (counted in copies); failing_copy_ops' transform_copy refuses
  // every piece.
  static const vunt_cipher_ops_t copy_ops;
  static const vunt_cipher_ops_t failing_copy_ops;
  static std::atomic<int> released;
  static std::atomic<int> copies;
};

}  // namespace vt

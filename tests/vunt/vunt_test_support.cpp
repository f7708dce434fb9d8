/*
 * Gives the tests a real runtime to drive and plain blocking sockets for the other end of its
 * connections. Work for the loop thread is queued as heap tasks, and run waits on a promise that
 * the task fulfils. What the loop thread sees comes back through LogRecorder and ChannelProbe,
 * whose methods take a mutex and hand out copies. A global test environment lays down the DNS
 * settings before the first test and removes the scratch directory after the last. XorStream
 * supplies cipher hooks whose release and copy counters are shared by the whole process.
 */
#include "vunt/vunt_test_support.h"

#include "vunt/dns_responder.h"

#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <thread>

namespace vt {

bool wait_until(const std::function<bool()>& pred, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(milliseconds(2));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts, and a timeout of zero still evaluates pred once.
  return pred();
}

// ---- log ------------------------------------------------------------------------------------------

LogRecorder& LogRecorder::instance() {
  static LogRecorder recorder;
  return recorder;
}

void LogRecorder::entry(void* ctx, int level, const char* line) {
  LogRecorder* self = static_cast<LogRecorder*>(ctx);
  std::lock_guard<std::mutex> guard(self->lock_);
  // A null line is stored as an empty text, because building a std::string from a null pointer is
  // undefined.
  self->lines_.push_back({Clock::now(), level, line ? line : ""});
}

void LogRecorder::start(int level) {
  clear();
  core_log_configure(&LogRecorder::entry, this, level);
}

// Passes the same function and context pair that start registered, which is how this recorder is
// identified as the owner.
void LogRecorder::stop() { core_log_clear_if_owner(&LogRecorder::entry, this); }

void LogRecorder::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  lines_.clear();
}

// Takes no lock itself: lines_with locks the same non-recursive mutex, so holding it here would
// deadlock.
int LogRecorder::count(const std::string& needle) { return static_cast<int>(lines_with(needle).size()); }

std::vector<LogRecorder::Line> LogRecorder::lines_with(const std::string& needle) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<Line> out;
  for (const Line& l : lines_) {
    // An empty needle is found in every text, so dump with its default argument prints the whole
    // log.
    if (l.text.find(needle) != std::string::npos) out.push_back(l);
  }
  return out;
}

// ---- scratch files and the DNS baseline ------------------------------------------------------------

namespace {

struct Scratch {
  std::string dir;
  std::unique_ptr<DnsResponder> dns;
  std::string resolv_conf;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void remove_scratch() {
  Scratch& s = scratch();
  if (s.dir.empty()) return;
  std::string command = "rm -rf '" + s.dir + "'";
  (void)!std::system(command.c_str());
  // Forgetting the name makes a second call do nothing.
  s.dir.clear();
}

}  // namespace

std::string scratch_dir() {
  Scratch& s = scratch();
  if (s.dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vunt-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated
    // buffer. If it fails, dir stays empty and the next call tries again.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) s.dir = buf.data();
  }
  return s.dir;
}

std::string write_scratch_file(const std::string& name, const std::string& contents) {
  std::string path = scratch_dir() + "/" + name;
  // An existing file of the same name is replaced. The stream is flushed and closed on return, so
  // the caller can pass the path on at once.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  return path;
}

DnsResponder& baseline_dns() {
  Scratch& s = scratch();
  if (!s.dns) s.dns = std::make_unique<DnsResponder>("127.0.0.1");
  return *s.dns;
}

void apply_dns_baseline() {
  Scratch& s = scratch();
  // The file is written only once, since the responder it names stays the same between tests; the
  // overrides below are repeated on each call.
  if (s.resolv_conf.empty()) {
    s.resolv_conf = write_scratch_file("resolv.conf", "nameserver " + baseline_dns().server_text() + "\n");
  }
  core_settings_override("vunt_resolv_conf", ("\"" + s.resolv_conf + "\"").c_str());
  core_settings_override("dns_public_resolvers", "[]");
  core_settings_override("vunt_dns_timeout_ms", "200");
}

namespace {

// Every test program records the core's log lines from the start, and resolves names only
// against its own responder.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    apply_dns_baseline();
    LogRecorder::instance().start(5);
  }
  void TearDown() override {
    LogRecorder::instance().stop();
    // Ends the responder here, while the program is still running normally, instead of leaving it
    // to the destruction of statics at exit.
    scratch().dns.reset();
    remove_scratch();
  }
};

::testing::Environment* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

}  // namespace

void LogRecorder::dump(const std::string& needle) {
  for (const Line& l : lines_with(needle)) std::fprintf(stderr, "  log: %s\n", l.text.c_str());
}

// ---- settings -------------------------------------------------------------------------------------

SettingsOverride::SettingsOverride(std::initializer_list<std::pair<const char*, const char*>> entries) {
  for (const auto& e : entries) EXPECT_TRUE(core_settings_override(e.first, e.second)) << e.first;
}

SettingsOverride::~SettingsOverride() {
  // The reset names no keys, so it is not confined to this object's entries. The baseline has to
  // be applied after it, or later tests would lose the local resolver settings.
  core_settings_reset();
  apply_dns_baseline();
}

// ---- runtime ---------------------------------------------------------------------------------------

namespace {

struct Task {
  std::function<void()> fn;
  std::promise<void>* done;
};

int run_task(void* arg1, void*) {
  Task* task = static_cast<Task*>(arg1);
  task->fn();
  // Once the value is set, run may return and its promise goes with its stack frame, so done is
  // not touched again. Tasks from post carry no promise.
  if (task->done) task->done->set_value();
  delete task;
  return 0;
}

}  // namespace

Runtime::Runtime(const char* client_cert, const char* cert_password) {
  EXPECT_EQ(0, vunt_startup(&runtime_, this, client_cert, cert_password, &Runtime::release));
}

Runtime::~Runtime() { shutdown_and_wait(); }

void Runtime::release(void** app_ctx) {
  Runtime* self = static_cast<Runtime*>(*app_ctx);
  self->release_calls_.fetch_add(1);
  // Set after the count, so a thread that sees released() as true also sees this call in
  // release_calls().
  self->released_.store(true);
}

// fn is copied into the task, but whatever it captures by reference must live until the loop has
// run it, because post returns at once.
void Runtime::post(const std::function<void()>& fn) {
  vunt_core_request_t* request = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
  request->function = run_task;
  request->arg1 = new Task{fn, nullptr};
  ASSERT_EQ(0, vunt_queue_core_request(runtime_, request));
}

// Blocks the caller until the task has run, so call it from a thread other than the loop's. A
// failed ASSERT only leaves this function; the test itself goes on.
void Runtime::run(const std::function<void()>& fn) {
  std::promise<void> done;
  auto future = done.get_future();
  vunt_core_request_t* request = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
  request->function = run_task;
  request->arg1 = new Task{fn, &done};
  ASSERT_EQ(0, vunt_queue_core_request(runtime_, request));
  ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20))) << "loop thread did not run the task";
}

void Runtime::quiet_period(milliseconds window) {
  std::this_thread::sleep_for(window);
  // The first round handles what was ready when it began; the second what that round deferred.
  for (int round = 0; round < 2; ++round) run([] {});
}

void Runtime::shutdown_async() {
  // The flag is a plain bool, so the shut-down methods are meant for one thread. It keeps a later
  // shutdown_and_wait, or the destructor, from sending a second request.
  if (shutdown_sent_ || !runtime_) return;
  shutdown_sent_ = true;
  EXPECT_EQ(0, vunt_shutdown(runtime_));
}

void Runtime::shutdown_and_wait() {
  if (!runtime_) return;
  shutdown_async();
  EXPECT_TRUE(wait_until([this] { return released(); }, milliseconds(20000))) << "runtime was not released";
  // The count is not tied to this runtime: the wait lasts until no runtime is left in the process,
  // so another one still alive would use up the 20 seconds and fail the test.
  EXPECT_TRUE(wait_until([] { return vunt_live_runtime_count() == 0; }, milliseconds(20000)));
  runtime_ = nullptr;
}

// ---- channel probe ---------------------------------------------------------------------------------

void ChannelProbe::add_received(const std::string& data) {
  std::lock_guard<std::mutex> guard(lock);
  received += data;
  // Counts calls, not data: a handler call that found nothing to read is counted too.
  ++handler_calls;
  changed.notify_all();
}

void ChannelProbe::add_cleaned(int error) {
  std::lock_guard<std::mutex> guard(lock);
  cleaner_errors.push_back(error);
  changed.notify_all();
}

bool ChannelProbe::wait_received(size_t bytes, milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock);
  // Measures everything received since the probe was made, not since this call. After pieces of 4
  // and 6 bytes, waiting for 10 returns at once.
  return changed.wait_for(guard, timeout, [&] { return received.size() >= bytes; });
}

bool ChannelProbe::wait_cleaned(milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, timeout, [&] { return !cleaner_errors.empty(); });
}

std::string ChannelProbe::received_copy() {
  std::lock_guard<std::mutex> guard(lock);
  return received;
}

std::vector<int> ChannelProbe::cleaned_copy() {
  std::lock_guard<std::mutex> guard(lock);
  return cleaner_errors;
}

int probe_read_all_handler(vunt_channel_t* channel, void* ctx) {
  ChannelProbe* probe = static_cast<ChannelProbe*>(ctx);
  long len = vunt_channel_read_buffer_length(channel);
  std::string data;
  if (len > 0) {
    data.resize(static_cast<size_t>(len));
    long got = vunt_channel_read_from_buffer(channel, &data[0], data.size());
    // Cuts the string to what was really read: with 100 bytes announced and 60 delivered, 60
    // remain. An error leaves it empty.
    data.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  probe->add_received(data);
  return 0;
}

int probe_cleaner(vunt_channel_t*, void* ctx, int error) {
  static_cast<ChannelProbe*>(ctx)->add_cleaned(error);
  return 0;
}

// ---- peers -----------------------------------------------------------------------------------------

namespace {

// Accepts numeric addresses only and does no name lookup. IPv4 is tried first, so "::1" fails
// there and is taken as IPv6.
bool make_addr(const char* address, uint16_t port, sockaddr_storage* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof(*addr));
  auto* a4 = reinterpret_cast<sockaddr_in*>(addr);
  if (inet_pton(AF_INET, address, &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    *len = sizeof(sockaddr_in);
    return true;
  }
  auto* a6 = reinterpret_cast<sockaddr_in6*>(addr);
  if (inet_pton(AF_INET6, address, &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    *len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

bool wait_fd(int fd, short events, milliseconds timeout) {
  pollfd p{fd, events, 0};
  // A hang-up or socket error also makes poll return a positive count, and the following call on
  // the socket then reports it. A negative timeout would mean no limit, so loops with a deadline
  // check the time left first.
  return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

// The port is both input and output: 0 lets the system pick a free one, and the number actually
// bound is written back. A null port also means any free one. Returns -1 on failure.
int listen_tcp(const char* address, uint16_t* port, int backlog) {
  sockaddr_storage addr;
  socklen_t len;
  if (!make_addr(address, port ? *port : 0, &addr, &len)) return -1;
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  if (port) {
    sockaddr_storage bound{};
    socklen_t blen = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
    *port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  }
  return fd;
}

int connect_tcp(const char* address, uint16_t port) {
  sockaddr_storage addr;
  socklen_t len;
  if (!make_addr(address, port, &addr, &len)) return -1;
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int accept_tcp(int listen_fd, milliseconds timeout) {
  if (!wait_fd(listen_fd, POLLIN, timeout)) return -1;
  return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

bool write_all(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and end the test program.
    // send may take only part: if 4 of 10 bytes go out, the loop continues with the other 6.
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

std::string read_exact(int fd, size_t len, milliseconds timeout) {
  std::string out;
  auto deadline = Clock::now() + timeout;
  char buf[65536];
  while (out.size() < len) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !wait_fd(fd, POLLIN, left)) break;
    // Never asks for more than is still missing, so bytes beyond len stay in the socket for the
    // next read. The deadline covers the whole call, and a short result means it passed or the
    // connection ended.
    ssize_t n = recv(fd, buf, std::min(sizeof(buf), len - out.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool wait_eof(int fd, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !wait_fd(fd, POLLIN, left)) return false;
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n == 0) return true;
    // Data that arrives before the end is thrown away. A reset counts as closed as well, while
    // other errors give false.
    if (n < 0 && errno != EINTR) return errno == ECONNRESET;
  }
}

void close_fd(int fd) {
  // Accepts the -1 of a failed listen, connect or accept, so callers can pass on results
  // unchecked.
  if (fd >= 0) close(fd);
}

std::string random_bytes(size_t len, uint32_t seed) {
  // The output of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on each
  // run.
  std::mt19937 gen(seed);
  std::string out(len, '\0');
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<char>(gen() & 0xff);
  return out;
}

// ---- cipher ----------------------------------------------------------------------------------------

namespace {

// Computes the byte at a position without the ones before it. The position divided by 8 selects a
// 64-bit block and the remainder a byte in it: position 13 is block 1, byte 5, a shift by 40 bits.
uint8_t keystream_byte(uint64_t seed, uint64_t position) {
  uint64_t z = seed + (position >> 3) * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<uint8_t>(z >> ((position & 7) * 8));
}

int xor_transform(void* ctx, unsigned char* data, size_t len) {
  static_cast<XorStream*>(ctx)->apply(data, len);
  return 0;
}

int xor_transform_copy(void* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  // The input stays unchanged; memcpy requires that the two buffers do not overlap.
  std::memcpy(out, in, len);
  static_cast<XorStream*>(ctx)->apply(out, len);
  XorStream::copies.fetch_add(1);
  return 0;
}

// Touches neither the output nor the stream's position, so the same bytes can still be transformed
// at the right place afterwards.
int xor_refuse_copy(void*, unsigned char*, const unsigned char*, size_t) { return -1; }

void xor_release(void* ctx) {
  XorStream::released.fetch_add(1);
  // The hooks own their stream: it must come from new and must not be used after release.
  delete static_cast<XorStream*>(ctx);
}

}  // namespace

const vunt_cipher_ops_t XorStream::ops = {xor_transform, xor_release, nullptr};
const vunt_cipher_ops_t XorStream::copy_ops = {xor_transform, xor_release, xor_transform_copy};
const vunt_cipher_ops_t XorStream::failing_copy_ops = {xor_transform, xor_release, xor_refuse_copy};
std::atomic<int> XorStream::released{0};
std::atomic<int> XorStream::copies{0};

// Applying it again at the same positions restores the data, so two streams with one seed act as
// the two ends. Pieces of 5 and 3 bytes use positions 0 to 4 and 5 to 7, just like one piece of 8.
void XorStream::apply(unsigned char* data, size_t len) {
  for (size_t i = 0; i < len; ++i) data[i] ^= keystream_byte(seed, position + i);
  position += len;
}

// Only the data is copied: the stream's own position moves on as in apply.
std::string XorStream::apply_copy(const std::string& data) {
  std::string out = data;
  apply(reinterpret_cast<unsigned char*>(&out[0]), out.size());
  return out;
}

}  // namespace vt

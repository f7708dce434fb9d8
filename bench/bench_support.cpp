/*
 * Gives benchmarks their common tools: CPU clocks, option parsing, statistics, reports, loopback
 * sockets, bulk transfers, child processes and a wrapper around the vunt runtime. A throughput run
 * connects its streams, sends on the calling thread while a second thread receives, and returns
 * megabytes per second, with 0 for failure. Results go through report to stdout and, when
 * BENCH_SUMMARY names a file, as rows appended to it under the section set last. Child and Runtime
 * own what they start, and Runtime hands work to the runtime and blocks until it is done.
 */
#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <time.h>

namespace bench {

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Counts the calling thread alone, so both readings of an interval must be taken on the thread
// that does the work, as transfer_mbps does for its sender and its receiver.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Throughput if the given CPU time were the only limit: 200e6 bytes at 0.5 CPU seconds give 400
// MB/s. Without a positive CPU time the result is 0 rather than a division by zero.
double cpu_bound_mbps(double bytes, double busiest) { return busiest > 0 ? bytes / 1e6 / busiest : 0; }

double task_cpu_seconds(pid_t pid, pid_t tid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  unsigned long long on_cpu_ns = 0;
  // The first field of schedstat is the time spent on a CPU in nanoseconds, much finer than the
  // clock ticks in /proc stat.
  const int n = std::fscanf(f, "%llu", &on_cpu_ns);
  std::fclose(f);
  return n == 1 ? static_cast<double>(on_cpu_ns) / 1e9 : -1;
}

// Covers all threads of the process but none of its children; process_tree_cpu_seconds adds those.
// A pid that no longer exists gives -1, which callers can tell from a real 0.
double process_cpu_seconds(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Adds the process's own time to that of its living descendants, by recursion. Only a missing root
// makes the result -1. The time of a descendant that has already ended is not in the sum, so two
// readings are comparable only while the same processes live.
double process_tree_cpu_seconds(pid_t pid) {
  double total = process_cpu_seconds(pid);
  if (total < 0) return -1;
  // Children of every thread of the process.
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  // The kernel lists a child under the thread that created it, so reading the main thread's list
  // alone would miss children started by other threads.
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      FILE* f = std::fopen((tasks + "/" + entry->d_name + "/children").c_str(), "r");
      if (!f) continue;
      long child = 0;
      while (std::fscanf(f, "%ld", &child) == 1) {
        const double c = process_tree_cpu_seconds(static_cast<pid_t>(child));
        // A child may end between the listing and its reading; its -1 must not be subtracted from
        // the total.
        if (c > 0) total += c;
      }
      std::fclose(f);
    }
    closedir(dir);
  }
  return total;
}

namespace {

int take_tid(void* arg) {
  *static_cast<pid_t*>(arg) = static_cast<pid_t>(syscall(SYS_gettid));
  return 0;
}

}  // namespace

// A thread can only ask for its own tid, so the question is run on the loop thread and the answer
// written through the pointer. The result is 0 when the call fails; otherwise it suits
// task_cpu_seconds.
pid_t loop_thread_tid(vunt_runtime_t* runtime) {
  pid_t tid = 0;
  int unused = 0;
  if (vunt_call_on_loop(runtime, take_tid, &tid, &unused) != 0) return 0;
  return tid;
}

std::string load_text() {
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "load unknown";
  double a = 0, b = 0, c = 0;
  const int n = std::fscanf(f, "%lf %lf %lf", &a, &b, &c);
  std::fclose(f);
  if (n != 3) return "load unknown";
  char text[96];
  std::snprintf(text, sizeof(text), "load 1/5/15 min: %.1f %.1f %.1f", a, b, c);
  return text;
}

double micros_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

// ---- options --------------------------------------------------------------------------------------

namespace {

// Accepts both "--n=5" and "--n 5", and the first match wins. A longer option with the same
// beginning is passed over: for "--n", the text "--name=5" has 'a' after the prefix, neither '='
// nor the end. A name that comes last without a value counts as absent. The result points into
// argv.
const char* option_text(int argc, char** argv, const char* name) {
  const size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, n) != 0) continue;
    if (argv[i][n] == '=') return argv[i] + n + 1;
    if (argv[i][n] == '\0' && i + 1 < argc) return argv[i + 1];
  }
  return nullptr;
}

}  // namespace

long option(int argc, char** argv, const char* name, long fallback) {
  const char* text = option_text(argc, argv, name);
  return text ? std::strtol(text, nullptr, 10) : fallback;
}

std::string text_option(int argc, char** argv, const char* name, const char* fallback) {
  const char* text = option_text(argc, argv, name);
  return text ? text : fallback;
}

// Needs the whole argument to be equal, so "--x=1" does not set the flag "--x".
bool flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

// ---- statistics -------------------------------------------------------------------------------------

double percentile(std::vector<double> values, double p) {
  // Nearest-rank method: the result is a member of the sample, never an interpolation. With 10
  // values, p = 95 gives ceil(9.5) = 10 and so the largest, while p = 50 gives the 5th. The vector
  // is taken by value because it is sorted here.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  // p = 0 gives rank 0, which would wrap around when 1 is subtracted below.
  if (rank == 0) rank = 1;
  return values[std::min(rank, values.size()) - 1];
}

double median(const std::vector<double>& values) {
  if (values.empty()) return 0;
  std::vector<double> v(values);
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  // An even count takes the mean of the middle pair: 1, 2, 3, 10 gives 2.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Summary summarize(const std::vector<double>& values) {
  Summary s;
  if (values.empty()) return s;
  s.median = median(values);
  s.min = *std::min_element(values.begin(), values.end());
  s.max = *std::max_element(values.begin(), values.end());
  return s;
}

// ---- report -----------------------------------------------------------------------------------------

namespace {

std::string spread_text(const Summary& s) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.0f%%", s.spread() * 100);
  return text;
}

// A static inside a function is built on first use, so the name can be set or read at any point of
// the program's start. It holds for all later rows until summary_section changes it.
std::string& summary_section_name() {
  static std::string name;
  return name;
}

}  // namespace

void heading(const std::string& text) { std::printf("\n== %s\n", text.c_str()); }

// Prints one line that compares two medians. The ratio is value over reference, so 150 against 100
// is 1.50: it meets a target of 1.20 when higher is better and misses it when lower is better. A
// target of 0 or less means the line is for information only: no verdict and no summary row.
void report(const std::string& name, const Summary& value, const std::string& ref_name, const Summary& ref,
            const std::string& unit, double target, bool higher_is_better) {
  const double ratio = ref.median > 0 ? value.median / ref.median : 0;
  std::printf("  %-34s %10.1f %s (spread %3.0f%%)  vs %-26s %10.1f %s (spread %3.0f%%)  ratio %.2f", name.c_str(),
              value.median, unit.c_str(), value.spread() * 100, ref_name.c_str(), ref.median, unit.c_str(),
              ref.spread() * 100, ratio);
  if (target > 0) {
    const bool met = higher_is_better ? ratio >= target : ratio <= target;
    std::printf("  target %s %.2f: %s", higher_is_better ? ">=" : "<=", target, met ? "met" : "MISSED");
    char result[64], reference[160], target_text[32];
    std::snprintf(result, sizeof(result), "%.1f %s", value.median, unit.c_str());
    std::snprintf(reference, sizeof(reference), "%s %.1f %s", ref_name.c_str(), ref.median, unit.c_str());
    std::snprintf(target_text, sizeof(target_text), "%s %.2f", higher_is_better ? ">=" : "<=", target);
    summary_row({name, result, reference, ratio, target_text, target, higher_is_better, met,
                 spread_text(value) + " / " + spread_text(ref)});
  }
  std::printf("\n");
  std::fflush(stdout);
}

void summary_section(const std::string& name) { summary_section_name() = name; }

// Appends one line of ten tab-separated columns, so several benchmark programs can add to the same
// file in turn. An unset or empty BENCH_SUMMARY turns this off. The load is read as the row is
// written, to show how busy the machine was then.
void summary_row(const SummaryRow& row) {
  const char* path = std::getenv("BENCH_SUMMARY");
  if (!path || !*path) return;
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  // Tabs and newlines separate columns and rows, so one inside a text would shift everything after
  // it.
  auto clean = [](std::string text) {
    for (char& c : text) {
      if (c == '\t' || c == '\n') c = ' ';
    }
    return text;
  };
  const std::string measure =
      summary_section_name().empty() ? row.measure : summary_section_name() + ": " + row.measure;
  std::fprintf(f, "%s\t%s\t%s\t%.3f\t%s\t%.3f\t%s\t%s\t%s\t%s\n", clean(measure).c_str(), clean(row.result).c_str(),
               clean(row.reference).c_str(), row.ratio, clean(row.target).c_str(), row.target_ratio,
               row.higher_is_better ? ">=" : "<=", row.met ? "met" : "missed", clean(row.spread).c_str(),
               load_text().c_str());
  std::fclose(f);
}

void note(const std::string& text) {
  std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
}

// ---- sockets ----------------------------------------------------------------------------------------

int listen_loopback(uint16_t* port, int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(*port);
  socklen_t len = sizeof(addr);
  // With *port at 0 the kernel picks a free port at bind; getsockname reads it back so that the
  // caller learns the real number.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

int connect_loopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  // Turns off Nagle's algorithm, which could hold back small writes until earlier data is
  // acknowledged and so distort timings.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// Probes by making a real connection and closing it at once, so the server under test sees one
// connection that carries no data.
bool wait_listening(uint16_t port, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    int fd = connect_loopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Continues after short writes and signals. It is meant for blocking descriptors: on a
// non-blocking one a full buffer counts as failure, and part of the data may already be written.
bool write_all(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void close_fd(int fd) {
  if (fd >= 0) close(fd);
}

// ---- bulk transfers ----------------------------------------------------------------------------------

const unsigned char* chunk_bytes() {
  // Built once and then shared, so the pointer stays valid for the whole run, and the fixed seed
  // gives the same bytes each time.
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(kChunk);
    uint32_t x = 0x12345678u;
    for (auto& c : b) {
      x = x * 1664525u + 1013904223u;
      // Takes the top byte of the state because the low bits of such a multiply-and-add sequence
      // repeat after short cycles.
      c = static_cast<unsigned char>(x >> 24);
    }
    return b;
  }();
  return bytes.data();
}

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads every stream until it delivered `want` bytes; false on an early end or an error.
bool receive_all(const std::vector<int>& fds, size_t want) {
  std::vector<size_t> got(fds.size(), 0);
  std::vector<unsigned char> buffer(kChunk);
  size_t open = fds.size();
  std::vector<pollfd> pfds(fds.size());
  while (open > 0) {
    size_t n = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
      // The poll list is rebuilt each round from unfinished streams only; a finished one that is
      // still readable would wake poll again and again.
      if (got[i] < want) pfds[n++] = pollfd{fds[i], POLLIN, 0};
    }
    // The 10 seconds limit a wait without any progress, not the whole transfer.
    if (poll(pfds.data(), n, 10000) <= 0) return false;
    for (size_t k = 0; k < n; ++k) {
      if (!pfds[k].revents) continue;
      // The poll list skips finished streams, so k is not the stream's index; it is found again by
      // descriptor.
      const size_t i = static_cast<size_t>(std::find(fds.begin(), fds.end(), pfds[k].fd) - fds.begin());
      // Drains the stream until it would block, which requires non-blocking sockets: a blocking
      // read here would hold up all the other streams.
      for (;;) {
        ssize_t r = read(fds[i], buffer.data(), buffer.size());
        if (r > 0) {
          got[i] += static_cast<size_t>(r);
          if (got[i] >= want) {
            --open;
            break;
          }
          continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) break;
        // Reached on an error and also on r == 0, when the peer closed before the stream was
        // complete.
        return false;
      }
    }
  }
  return true;
}

bool send_all(const std::vector<int>& fds, size_t want) {
  std::vector<size_t> sent(fds.size(), 0);
  size_t open = fds.size();
  std::vector<pollfd> pfds(fds.size());
  const unsigned char* data = chunk_bytes();
  while (open > 0) {
    size_t n = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (sent[i] < want) pfds[n++] = pollfd{fds[i], POLLOUT, 0};
    }
    if (poll(pfds.data(), n, 10000) <= 0) return false;
    for (size_t k = 0; k < n; ++k) {
      if (!pfds[k].revents) continue;
      const size_t i = static_cast<size_t>(std::find(fds.begin(), fds.end(), pfds[k].fd) - fds.begin());
      for (;;) {
        // Never offers more than the stream still lacks, so exactly `want` bytes go out. After a
        // short write the next one starts at the beginning of the chunk again, which does no harm
        // as the receiver only counts bytes.
        const size_t len = std::min(kChunk, want - sent[i]);
        ssize_t w = write(fds[i], data, len);
        if (w > 0) {
          sent[i] += static_cast<size_t>(w);
          if (sent[i] >= want) {
            --open;
            break;
          }
          continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) break;
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// The streams connect to `connect_to` and are accepted on `sink_listener`. When the two belong to
// the same socket the bytes go straight across; otherwise whatever listens on `connect_to` must
// forward each connection to the sink.
double transfer_mbps(int sink_listener, uint16_t connect_to, size_t bytes_per_stream, int streams,
                     TransferCpu* cpu, const std::function<void()>& before_close) {
  std::vector<int> senders, receivers;
  auto cleanup = [&] {
    for (int fd : senders) close_fd(fd);
    for (int fd : receivers) close_fd(fd);
  };
  for (int i = 0; i < streams; ++i) {
    int fd = connect_loopback(connect_to);
    if (fd < 0) {
      cleanup();
      return 0;
    }
    senders.push_back(fd);
  }
  // Accepted order need not match the order of connecting, since every stream carries the same
  // number of bytes.
  for (int i = 0; i < streams; ++i) {
    pollfd p{sink_listener, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) {
      cleanup();
      return 0;
    }
    int fd = accept4(sink_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      cleanup();
      return 0;
    }
    receivers.push_back(fd);
  }
  for (int fd : senders) set_nonblocking(fd);
  for (int fd : receivers) set_nonblocking(fd);

  std::atomic<bool> received{false};
  // The clock covers the time from before the first write to the last byte received. Connecting
  // and accepting are already over.
  const auto start = Clock::now();
  Clock::time_point end;
  double receive_cpu = 0;
  std::thread receiver([&] {
    const double cpu0 = thread_cpu_seconds();
    received = receive_all(receivers, bytes_per_stream);
    end = Clock::now();
    receive_cpu = thread_cpu_seconds() - cpu0;
  });
  const double send_cpu0 = thread_cpu_seconds();
  const bool sent = send_all(senders, bytes_per_stream);
  const double send_cpu = thread_cpu_seconds() - send_cpu0;
  // The join must come before `end` and `receive_cpu` are read: they are plain variables written
  // by the receiver thread.
  receiver.join();
  if (cpu) {
    cpu->send = send_cpu;
    cpu->receive = receive_cpu;
  }
  // Runs while all connections are still open, so the caller can inspect them in their state after
  // the transfer. It is called after a failed transfer too.
  if (before_close) before_close();
  cleanup();
  if (!sent || !received) return 0;
  // Megabytes, not megabits: 2 streams of 100e6 bytes in 0.5 s give 400.
  return static_cast<double>(bytes_per_stream) * streams / 1e6 / seconds_between(start, end);
}

// The baseline without anything in between: the senders connect directly to the listener that
// accepts them.
double plain_copy_mbps(size_t bytes_per_stream, int streams, TransferCpu* cpu) {
  uint16_t port = 0;
  int listener = listen_loopback(&port);
  if (listener < 0) return 0;
  double mbps = transfer_mbps(listener, port, bytes_per_stream, streams, cpu);
  close(listener);
  return mbps;
}

// ---- child processes --------------------------------------------------------------------------------

bool Child::start(const std::vector<std::string>& argv, bool capture_stdout, bool feed_stdin) {
  // Ends a previous child first, so one object can be started repeatedly without leaking its
  // process or pipes.
  stop();
  int out[2] = {-1, -1}, in[2] = {-1, -1};
  // Close-on-exec keeps these ends out of other programs started meanwhile; dup2 clears the flag
  // on the copies the child needs.
  if (capture_stdout && pipe2(out, O_CLOEXEC) != 0) return false;
  if (feed_stdin && pipe2(in, O_CLOEXEC) != 0) {
    close_fd(out[0]);
    close_fd(out[1]);
    return false;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (capture_stdout) dup2(out[1], 1);
    if (feed_stdin) dup2(in[0], 0);
    int null_fd = open("/dev/null", O_RDWR);
    if (!feed_stdin) dup2(null_fd, 0);
    if (!capture_stdout) dup2(null_fd, 1);
    dup2(null_fd, 2);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be printed twice. A program that cannot be executed therefore shows up as a
    // child that ends with 127, while start still returns true.
    _exit(127);
  }
  // The parent must drop the child's ends: while it held the write end of stdout, reading would
  // never reach the end of file.
  close_fd(out[1]);
  close_fd(in[0]);
  if (pid < 0) {
    close_fd(out[0]);
    close_fd(in[1]);
    return false;
  }
  pid_ = pid;
  stdout_fd_ = out[0];
  stdin_fd_ = in[1];
  return true;
}

// Closes stdin and sends SIGTERM, then allows 200 waits of 10 ms, about 2 seconds, before SIGKILL.
// The waitpid calls also reap the child, so no zombie stays behind. Resetting the pid and
// descriptors makes a second call harmless.
void Child::stop() {
  if (pid_ > 0) {
    close_fd(stdin_fd_);
    stdin_fd_ = -1;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  close_fd(stdout_fd_);
  close_fd(stdin_fd_);
  stdout_fd_ = stdin_fd_ = -1;
  pending_.clear();
}

double Child::cpu_seconds() const { return pid_ > 0 ? process_tree_cpu_seconds(pid_) : -1; }

// Looks at children of the main thread only. An empty list gives EOF on the first character. The
// check comes before the time limit, so even a timeout of 0 looks once.
bool Child::wait_childless(std::chrono::milliseconds timeout) const {
  const std::string path = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
  const auto until = Clock::now() + timeout;
  for (;;) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    const int c = std::fgetc(f);
    std::fclose(f);
    if (c == EOF) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// One read may bring several lines or part of one, so the surplus waits in pending_: "ab\ncd"
// returns "ab" and keeps "cd" for the next call. Buffered lines are returned even when the time is
// up or the pipe has closed; an unfinished last line is not.
bool Child::read_line(std::string* line, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      *line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || stdout_fd_ < 0) return false;
    pollfd p{stdout_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    ssize_t n = read(stdout_fd_, buf, sizeof(buf));
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

std::string run_capture(const std::vector<std::string>& argv) {
  Child child;
  if (!child.start(argv, true)) return "";
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(child.stdout_fd(), buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// `command -v` is built into the shell, so this goes through std::system and not run_capture,
// which starts programs directly.
bool have_program(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// ---- runtime ----------------------------------------------------------------------------------------

namespace {

struct Released {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
};

void release_app_ctx(void** app_ctx) {
  Released* r = static_cast<Released*>(*app_ctx);
  // The waiter destroys this object once it sees `done`. Notifying with the lock held keeps it
  // from getting that far before notify_all has returned.
  std::lock_guard<std::mutex> guard(r->lock);
  r->done = true;
  r->changed.notify_all();
}

struct Call {
  const std::function<void()>* fn;
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
};

int run_call(void* arg, void*) {
  Call* call = static_cast<Call*>(arg);
  (*call->fn)();
  // The lock is taken only after the function has returned, and held while notifying because the
  // Call lives on the stack of the thread waiting in Runtime::run.
  std::lock_guard<std::mutex> guard(call->lock);
  call->done = true;
  call->changed.notify_all();
  return 0;
}

}  // namespace

Runtime::Runtime() {
  Released* released = new Released();
  if (vunt_startup(&runtime_, released, nullptr, nullptr, release_app_ctx) != 0) {
    delete released;
    runtime_ = nullptr;
    std::fprintf(stderr, "the runtime did not start\n");
    std::exit(2);
  }
  released_ = released;
}

Runtime::~Runtime() {
  if (!runtime_) return;
  Released* released = static_cast<Released*>(released_);
  vunt_shutdown(runtime_);
  {
    // The release callback is the last use of `released`, so it is deleted only after that
    // callback has reported, not as soon as vunt_shutdown returns.
    std::unique_lock<std::mutex> guard(released->lock);
    released->changed.wait(guard, [&] { return released->done; });
  }
  delete released;
}

// Blocks until `fn` has finished, which is what lets the request point to a local Call and to the
// caller's function. Calling it from the thread that executes the requests would make that thread
// wait for itself.
void Runtime::run(const std::function<void()>& fn) {
  Call call;
  call.fn = &fn;
  auto* request = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
  request->function = run_call;
  request->arg1 = &call;
  if (vunt_queue_core_request(runtime_, request) != 0) {
    std::free(request);
    return;
  }
  std::unique_lock<std::mutex> guard(call.lock);
  call.changed.wait(guard, [&] { return call.done; });
}

}  // namespace bench

// Shared pieces of the benchmarks: command-line options, statistics over repeated runs, the
// report lines (always a ratio against a reference measured in the same run), loopback sockets,
// a plain TCP copy as the reference for bulk transfers, child processes that the benchmark starts
// and stops itself, and a runtime of the benchmark's own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vunt/vunt.h"

namespace bench {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b);
// CPU time of the calling thread, in seconds.
double thread_cpu_seconds();
double micros_between(Clock::time_point a, Clock::time_point b);

// CPU figures of other threads and processes come from the kernel's own accounts in nanoseconds,
// never from the 10 ms ticks of /proc/<pid>/stat (a tick is 10-20% of a quick sample):
//   one task (a thread): the time on the CPU from /proc/<pid>/task/<tid>/schedstat;
//   a process: its CPU clock (clock_getcpuclockid), which counts its ended threads too.
// Seconds; < 0 when unreadable (the task or process is gone).
double task_cpu_seconds(pid_t pid, pid_t tid);
double process_cpu_seconds(pid_t pid);
// The process and its live descendants (a forking server's connection processes).
double process_tree_cpu_seconds(pid_t pid);
// The kernel's id of a runtime's loop thread (for task_cpu_seconds with getpid()); 0 on failure.
pid_t loop_thread_tid(vunt_runtime_t* runtime);

// The machine's load when a figure was taken: "load 1/5/15 min: a b c".
std::string load_text();

// ---- options --------------------------------------------------------------------------------------

// "--name value" or "--name=value"; the fallback when absent.
long option(int argc, char** argv, const char* name, long fallback);
bool flag(int argc, char** argv, const char* name);
std::string text_option(int argc, char** argv, const char* name, const char* fallback);

// ---- statistics -------------------------------------------------------------------------------------

double percentile(std::vector<double> values, double p);  // p in [0, 100], nearest rank
double median(const std::vector<double>& values);

// The median of repeated measurements and their spread ((max - min) / median), for the noise
// note that accompanies every figure.
struct Summary {
  double median = 0;
  double min = 0;
  double max = 0;
  double spread() const { return median > 0 ? (max - min) / median : 0; }
};
Summary summarize(const std::vector<double>& values);

// ---- report -----------------------------------------------------------------------------------------

void heading(const std::string& text);
// "<name>  <value> <unit> (spread x%)  vs <ref name> <ref value> <unit> (spread y%)  ratio r  target t"
// higher_is_better picks the direction of the target check. target 0: informational line. A line
// with a target also goes to the run's summary (below).
void report(const std::string& name, const Summary& value, const std::string& ref_name, const Summary& ref,
            const std::string& unit, double target, bool higher_is_better);

// The summary of a whole run of scripts/bench.sh: every figure with a target as one row, appended
// to the file that BENCH_SUMMARY names (nothing without it). Columns, tab-separated: measure,
// result, reference, ratio, target, the target as a ratio, its direction (">=" or "<="), met or
// missed, spread, load.
struct SummaryRow {
  std::string measure;
  std::string result;     // "812.3 MB/s"
  std::string reference;  // "squid 401.2 req/s"
  double ratio = 0;
  std::string target;     // ">= 2.00", "<= +60 MB"
  double target_ratio = 0;  // the target in the units of ratio (for the plot)
  bool higher_is_better = true;
  bool met = false;
  std::string spread;     // "4% / 7%" (result / reference)
};
void summary_row(const SummaryRow& row);
// The section of the summary the following rows belong to (the benchmark's name).
void summary_section(const std::string& name);
// A line with a figure whose reference is given separately (no ratio).
void note(const std::string& text);

// ---- sockets ----------------------------------------------------------------------------------------

// A listening TCP socket on 127.0.0.1 (port 0 lets the system choose); -1 on failure.
int listen_loopback(uint16_t* port, int backlog = 64);
// A blocking connection to 127.0.0.1:port; -1 on failure.
int connect_loopback(uint16_t port);
// Waits until something accepts connections on 127.0.0.1:port.
bool wait_listening(uint16_t port, std::chrono::milliseconds timeout);
bool write_all(int fd, const void* data, size_t len);
void close_fd(int fd);

// ---- bulk transfers ----------------------------------------------------------------------------------

// The unit in which the benchmarks write bulk data (and the plain copy reads and writes).
constexpr size_t kChunk = 128 * 1024;
// A chunk of deterministic bytes.
const unsigned char* chunk_bytes();

// Sends bytes_per_stream on each of `streams` connections from one thread (poll over non-blocking
// sockets) and receives them on the receiving side, until every byte arrived. Returns MB/s (10^6
// bytes per second) over the whole transfer, 0 on failure.
//   connect_to: the port the sender connects to (a relay, or the sink's own listener);
//   sink_listener: a listening socket whose accepted connections the receiver reads.
// With cpu, the CPU seconds of the sending and the receiving thread go there.
struct TransferCpu {
  double send = 0;
  double receive = 0;
  double keystream = 0;  // worker threads making keystream ahead, where any ran
};
// before_close (optional) runs once every byte arrived, while the connections are still open (a
// relay's connection processes are still there to be read).
double transfer_mbps(int sink_listener, uint16_t connect_to, size_t bytes_per_stream, int streams,
                     TransferCpu* cpu = nullptr, const std::function<void()>& before_close = nullptr);

// The reference for bulk data: a plain TCP copy of the same bytes on loopback, one sending and one
// receiving thread (as the runtime has one loop thread per side).
double plain_copy_mbps(size_t bytes_per_stream, int streams, TransferCpu* cpu = nullptr);

// On a busy machine the wall-clock rate swings with what else runs; the CPU time of the busiest
// thread of a transfer does much less. bytes / that time (MB/s) is the rate the transfer would
// reach with a core of its own per thread.
double cpu_bound_mbps(double bytes, double busiest_thread_cpu_seconds);

// ---- child processes --------------------------------------------------------------------------------

// A process this benchmark started; stopped (SIGTERM, then SIGKILL) by its own id.
class Child {
 public:
  Child() = default;
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Starts argv[0] found on PATH. With capture_stdout the child's stdout is a pipe (stdout_fd()).
  // With feed_stdin its stdin is a pipe the child sees closed when this object stops it.
  bool start(const std::vector<std::string>& argv, bool capture_stdout = false, bool feed_stdin = false);
  void stop();
  bool running() const { return pid_ > 0; }
  int stdout_fd() const { return stdout_fd_; }
  // Reads one line of the child's stdout (without the newline); false at the end or on time-out.
  bool read_line(std::string* line, std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }
  // CPU seconds of the child and its live descendants (process_tree_cpu_seconds); < 0 when it is
  // not running.
  double cpu_seconds() const;
  // Waits until the child has no children left (its forked connections have ended and been
  // waited for); false on time-out.
  bool wait_childless(std::chrono::milliseconds timeout) const;

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stdin_fd_ = -1;
  std::string pending_;
};

// Runs a command to its end and returns its stdout ("" when it could not run).
std::string run_capture(const std::vector<std::string>& argv);
bool have_program(const char* name);

// ---- a runtime of the benchmark's own ------------------------------------------------------------------

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  vunt_runtime_t* get() const { return runtime_; }
  // Runs fn on the loop thread and waits for it.
  void run(const std::function<void()>& fn);

 private:
  vunt_runtime_t* runtime_ = nullptr;
  void* released_ = nullptr;
};

}  // namespace bench

// A port forward of the client against `ssh -L`, the program a user would pick instead for the same
// job, in the same run and to the same far end:
//
//   bulk, one stream: a plain sender writes through the started port-forward service (the client's
//     loop thread relays it into a gateway channel with its channel cipher; the test gateway
//     decrypts and relays it to the far end, a sink of this benchmark). Reference: ssh -L through
//     an sshd of the benchmark's own on loopback to the same sink, with each of the two ciphers a
//     user meets by default (chacha20-poly1305@openssh.com, aes128-gcm@openssh.com). Figures: MB/s
//     of each (the Python far end of the port forward bounds its wall-clock rate), and bytes per
//     CPU second of the client's loop thread against those of the ssh client, both from the
//     kernel's nanosecond accounts (/proc/<pid>/task/<tid>/schedstat, the process CPU clock).
//     The loop thread's figure includes opening the tunnel (gateway channel, handshake, tunnel
//     request); ssh's connection was opened before the clock starts.
//   round trips: a 64-byte exchange with an echo server of this benchmark through the port
//     forward and through ssh -L with each cipher; the p50 of each, with the client's share (its
//     loop thread's CPU per exchange) and the straight path to the echo server apart.
//
// Options: --runs N (default 5), --mib N for the bulk stream (default 256), --exchanges N per run
// (default 2000), --quick (runs 3, 64 MiB, 500 exchanges).
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ssh_forward.h"
#include "tunnels/tunnel_e2e_support.h"
#include "vunt/vunt.h"

namespace {

using bench::Clock;

const char kTarget[] = "intranet.example.test:8443";

struct Cipher {
  const char* name;   // as ssh knows it
  const char* label;  // in the figures
};
const Cipher kCiphers[] = {{"chacha20-poly1305@openssh.com", "ssh -L chacha20-poly1305"},
                           {"aes128-gcm@openssh.com", "ssh -L aes128-gcm"}};
constexpr int kCipherCount = 2;

// The CPU of the client's loop thread, from the kernel's account of that task.
struct LoopClock {
  pid_t tid = 0;
  double seconds() const { return tid > 0 ? bench::task_cpu_seconds(getpid(), tid) : 0; }
};

// p50 (µs) of `count` 64-byte exchanges on one connection to the port. With a loop clock, the
// client's loop-thread CPU over the timed exchanges goes to *loop_cpu.
double exchange_p50(uint16_t port, int count, const LoopClock* loop = nullptr, double* loop_cpu = nullptr) {
  const int fd = bench::connect_loopback(port);
  if (fd < 0) return 0;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  char out[64], in[64];
  std::memset(out, 'x', sizeof(out));
  std::vector<double> times;
  double cpu0 = 0;
  // The first exchanges open the way (the tunnel request, ssh's channel): not counted.
  for (int i = 0; i < count + 20; ++i) {
    if (i == 20 && loop) cpu0 = loop->seconds();
    const auto t0 = Clock::now();
    if (!bench::write_all(fd, out, sizeof(out))) break;
    size_t got = 0;
    while (got < sizeof(in)) {
      const ssize_t n = ::recv(fd, in + got, sizeof(in) - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < sizeof(in)) break;
    if (i >= 20) times.push_back(bench::micros_between(t0, Clock::now()));
  }
  if (loop && loop_cpu) *loop_cpu = loop->seconds() - cpu0;
  bench::close_fd(fd);
  return times.size() == static_cast<size_t>(count) ? bench::median(times) : 0;
}

// The client's loop-thread CPU to open one connection through the port forward (gateway channel,
// handshake, tunnel request) until the far end has it, and to close it again.
double setup_cpu(const LoopClock& loop, uint16_t port, int sink) {
  const double cpu0 = loop.seconds();
  const int fd = bench::connect_loopback(port);
  pollfd p{sink, POLLIN, 0};
  int far = -1;
  if (fd >= 0 && poll(&p, 1, 10000) == 1) far = accept4(sink, nullptr, nullptr, SOCK_CLOEXEC);
  bench::close_fd(fd);
  if (far >= 0) {
    char c;
    while (::recv(far, &c, 1, 0) > 0) {
    }
    bench::close_fd(far);
  }
  // The close reaches the loop thread (and ends the gateway channel) before the figure is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return loop.seconds() - cpu0;
}

// Takes off the sink the connection that finding a forward's port made.
void drop_stray(int sink) {
  pollfd p{sink, POLLIN, 0};
  if (poll(&p, 1, 5000) == 1) bench::close_fd(accept4(sink, nullptr, nullptr, SOCK_CLOEXEC));
}

std::string us_text(double us) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f us", us);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::flag(argc, argv, "--quick");
  const int runs = static_cast<int>(bench::option(argc, argv, "--runs", quick ? 3 : 5));
  const size_t mib = static_cast<size_t>(bench::option(argc, argv, "--mib", quick ? 64 : 256));
  const int exchanges = static_cast<int>(bench::option(argc, argv, "--exchanges", quick ? 500 : 2000));
  bench::summary_section("port forward");

  bench::SshServer sshd;
  if (!sshd.running()) {
    std::fprintf(stderr, "the reference cannot run: %s\n", sshd.why_not().c_str());
    return 1;
  }

  tunneltest::Session::Options options;
  options.login = false;  // the application session has the port forward already
  options.log_level = QORA_LOG_NONE;
  tunneltest::Session session(options);
  if (!session.ready()) {
    std::fprintf(stderr, "the client did not start against the test gateway\n");
    return 1;
  }
  QORAService_s intranet;
  if (session.start("intranet", &intranet).errorCode != 0 || intranet.localPort == 0) {
    std::fprintf(stderr, "the port forward did not start\n");
    return 1;
  }
  vunt_runtime_t* runtime = nullptr;
  {
    core_ctx_t* core = session.q()->currentCoreContext();
    core_ctx_lock_t guard(core);
    runtime = core->runtime;
  }
  const LoopClock loop{bench::loop_thread_tid(runtime)};
  if (loop.tid <= 0 || loop.seconds() < 0) {
    std::fprintf(stderr, "the loop thread's CPU cannot be read\n");
    return 1;
  }
  std::printf("port forward against ssh -L on loopback (%s); %d runs, interleaved\n", bench::load_text().c_str(), runs);

  // ---- bulk -------------------------------------------------------------------------------------------
  uint16_t sink_port = 0;
  const int sink = bench::listen_loopback(&sink_port, 16);
  session.target(kTarget, sink_port);
  bench::Child ssh[kCipherCount];
  uint16_t ssh_port[kCipherCount] = {};
  for (int c = 0; c < kCipherCount; ++c) {
    ssh_port[c] = sshd.forward(ssh[c], kCiphers[c].name, sink_port);
    if (ssh_port[c] == 0) {
      std::fprintf(stderr, "ssh -L with %s did not start\n", kCiphers[c].name);
      return 1;
    }
    drop_stray(sink);
  }

  const size_t bytes = mib * 1024 * 1024;
  std::vector<double> forward, forward_cpu, setups;
  std::vector<double> via_ssh[kCipherCount], ssh_cpu[kCipherCount];
  for (int r = 0; r < runs; ++r) setups.push_back(setup_cpu(loop, intranet.localPort, sink));
  for (int r = 0; r < runs; ++r) {
    const double loop0 = loop.seconds();
    forward.push_back(bench::transfer_mbps(sink, intranet.localPort, bytes, 1));
    const double loop_used = loop.seconds() - loop0;
    if (loop_used > 0) forward_cpu.push_back(bench::cpu_bound_mbps(static_cast<double>(bytes), loop_used));
    for (int c = 0; c < kCipherCount; ++c) {
      const double ssh0 = bench::process_cpu_seconds(ssh[c].pid());
      via_ssh[c].push_back(bench::transfer_mbps(sink, ssh_port[c], bytes, 1));
      const double ssh_used = bench::process_cpu_seconds(ssh[c].pid()) - ssh0;
      if (ssh0 >= 0 && ssh_used > 0) ssh_cpu[c].push_back(bench::cpu_bound_mbps(static_cast<double>(bytes), ssh_used));
    }
  }
  bench::heading("one stream of " + std::to_string(mib) + " MiB to the same sink (" + bench::load_text() + ")");
  for (int c = 0; c < kCipherCount; ++c) {
    bench::report("port forward", bench::summarize(forward), kCiphers[c].label, bench::summarize(via_ssh[c]), "MB/s", 0,
                  true);
  }
  for (int c = 0; c < kCipherCount; ++c) {
    bench::report(std::string("port forward per CPU s of the client's loop thread, against ") + kCiphers[c].label,
                  bench::summarize(forward_cpu),
                  std::string(kCiphers[c].label) + " per CPU s of the ssh client", bench::summarize(ssh_cpu[c]),
                  "MB/s", 1.0, true);
  }
  char setup_line[256];
  std::snprintf(setup_line, sizeof(setup_line),
                "(the loop thread's figure includes opening the tunnel -- connection, gateway handshake, tunnel request "
                "-- %.1f ms of CPU each time; the port forward's wall-clock rate is bounded by the test gateway, a "
                "Python program that decrypts every byte)",
                bench::median(setups) * 1e3);
  bench::note(setup_line);
  for (auto& client : ssh) client.stop();
  bench::close_fd(sink);

  // ---- round trips -------------------------------------------------------------------------------------
  tunneltest::EchoServer echo(false);
  session.target(kTarget, echo.port());
  for (int c = 0; c < kCipherCount; ++c) {
    ssh_port[c] = sshd.forward(ssh[c], kCiphers[c].name, echo.port());
    if (ssh_port[c] == 0) {
      std::fprintf(stderr, "ssh -L with %s did not start\n", kCiphers[c].name);
      return 1;
    }
  }
  std::vector<double> via_forward, direct, client_share, ssh_rtt[kCipherCount];
  for (int r = 0; r < runs; ++r) {
    double cpu = 0;
    via_forward.push_back(exchange_p50(intranet.localPort, exchanges, &loop, &cpu));
    client_share.push_back(cpu * 1e6 / exchanges);
    for (int c = 0; c < kCipherCount; ++c) ssh_rtt[c].push_back(exchange_p50(ssh_port[c], exchanges));
    direct.push_back(exchange_p50(echo.port(), exchanges));
  }
  const bench::Summary f = bench::summarize(via_forward), d = bench::summarize(direct),
                       share = bench::summarize(client_share);
  bench::heading("p50 round trip of a 64-byte exchange with an echo server (" + bench::load_text() + ")");
  for (int c = 0; c < kCipherCount; ++c) {
    const bench::Summary s = bench::summarize(ssh_rtt[c]);
    bench::report("port forward", f, kCiphers[c].label, s, "us", 0, false);
    const double added = f.median - s.median;
    char line[160];
    std::snprintf(line, sizeof(line), "  the port forward's p50 is %+.1f us from %s's (target within 25 us: %s)", added,
                  kCiphers[c].label, added <= 25 ? "met" : "MISSED");
    bench::note(line);
    bench::summary_row({std::string("64-byte round trip p50 against ") + kCiphers[c].label, us_text(f.median),
                        std::string(kCiphers[c].label) + " " + us_text(s.median),
                        s.median > 0 ? f.median / s.median : 0, "<= its +25 us",
                        s.median > 0 ? (s.median + 25) / s.median : 0, false, added <= 25,
                        std::to_string(static_cast<int>(f.spread() * 100)) + "% / " +
                            std::to_string(static_cast<int>(s.spread() * 100)) + "%"});
  }
  char line[256];
  std::snprintf(line, sizeof(line),
                "straight to the echo server: %.1f us; the client's share of the port forward (its loop thread's CPU per "
                "exchange): %.1f us; the rest is the test gateway's relay and the extra hops",
                d.median, share.median);
  bench::note(line);
  for (auto& client : ssh) client.stop();
  return 0;
}

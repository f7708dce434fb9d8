// A port forward of the client against the reference path to the same far end, in the same run:
//
//   bulk, one stream: a plain sender writes through the started port-forward service (the client's
//     loop thread relays it into a gateway channel; the test gateway relays it to the far end, a
//     sink of this benchmark). Reference: socat -b 131072 relaying into the test gateway's plain
//     relay port, which the same relay code of the gateway carries to the same sink without the
//     channel handshake and cipher. Figures: MB/s of both, and bytes per CPU second of the
//     client's loop thread against those of socat's processes (the Python far end bounds the
//     wall-clock rate of both paths alike).
//   round trips: a 64-byte exchange with an echo server of this benchmark through the port
//     forward, through socat and the plain relay, through the plain relay alone and straight to
//     the echo server; the p50 added by the client against socat, with the client's share (its
//     loop thread's CPU per exchange) and the gateway's share apart.
//
// Options: --runs N (default 5), --mib N for the bulk stream (default 256), --exchanges N per run
// (default 2000), --quick (runs 3, 64 MiB, 500 exchanges).
#include <pthread.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/crypto/crypto_cipher.h"
#include "tunnels/tunnel_e2e_support.h"
#include "vunt/vunt.h"

namespace {

using bench::Clock;

const char kTarget[] = "intranet.example.test:8443";

// CPU clock of the client's loop thread, read from this thread.
struct LoopClock {
  clockid_t id = 0;
  bool ok = false;
  double seconds() const {
    timespec ts{};
    if (!ok || clock_gettime(id, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
};

int take_thread(void* arg) {
  *static_cast<pthread_t*>(arg) = pthread_self();
  return 0;
}

LoopClock loop_clock(vunt_runtime_t* runtime) {
  LoopClock clock;
  pthread_t loop{};
  int unused = 0;
  if (vunt_call_on_loop(runtime, take_thread, &loop, &unused) == 0) {
    clock.ok = pthread_getcpuclockid(loop, &clock.id) == 0;
  }
  return clock;
}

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
  // The first exchanges open the way (the tunnel request, socat's fork): not counted.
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
// handshake, tunnel request) until the far end has it, and to close it again: what a bulk transfer
// spends once, not per byte.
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

// CPU seconds of this thread to run the channel cipher (the one every gateway channel of the
// client speaks) over `bytes` bytes in place, in the chunks a relay moves: the part of the client's
// per-byte work that the reference path has no counterpart for.
double channel_cipher_cpu(size_t bytes) {
  std::vector<unsigned char> key(32, 0x5a);
  int32_t iv_len = 0;
  if (cipher_blocksize("CHACHA20_POLY1305", 32, 0, &iv_len) != 0 || iv_len <= 0) return 0;
  std::vector<unsigned char> iv(static_cast<size_t>(iv_len), 0x3c);
  cipher_ctx_t* cipher = nullptr;
  if (cipher_init_ex("CHACHA20_POLY1305", 32, 0, 0, 2, CIPHER_DIRECTION_ENCRYPT, key.data(), iv.data(), &cipher) != 0) {
    return 0;
  }
  std::vector<unsigned char> chunk(bench::chunk_bytes(), bench::chunk_bytes() + bench::kChunk);
  const double cpu0 = bench::thread_cpu_seconds();
  for (size_t done = 0; done < bytes; done += chunk.size()) {
    unsigned char* out = chunk.data();
    int32_t out_len = 0;
    cipher_encrypt(cipher, chunk.data(), static_cast<int32_t>(chunk.size()), &out, &out_len);
  }
  const double cpu = bench::thread_cpu_seconds() - cpu0;
  cipher_free(&cipher);
  return cpu;
}

std::string plain_relay(tunneltest::Session& s) {
  gwt::Json answer = s.cmd(std::string(R"({"cmd": "plain_relay", "target": ")") + kTarget + R"("})");
  return answer.flag("ok") ? std::to_string(answer.num("port")) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::flag(argc, argv, "--quick");
  const int runs = static_cast<int>(bench::option(argc, argv, "--runs", quick ? 3 : 5));
  const size_t mib = static_cast<size_t>(bench::option(argc, argv, "--mib", quick ? 64 : 256));
  const int exchanges = static_cast<int>(bench::option(argc, argv, "--exchanges", quick ? 500 : 2000));
  if (!bench::have_program("socat")) {
    std::fprintf(stderr, "socat is needed for the reference path (scripts/install-deps.sh installs it)\n");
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
  const LoopClock loop = loop_clock(runtime);

  // ---- bulk -------------------------------------------------------------------------------------------
  uint16_t sink_port = 0;
  const int sink = bench::listen_loopback(&sink_port, 16);
  session.target(kTarget, sink_port);
  const std::string relay_port = plain_relay(session);
  const uint16_t socat_port = [] {
    uint16_t p = 0;
    const int fd = bench::listen_loopback(&p);
    bench::close_fd(fd);
    return p;
  }();
  bench::Child socat;
  socat.start({"socat", "-b", "131072",
               "TCP-LISTEN:" + std::to_string(socat_port) + ",bind=127.0.0.1,reuseaddr,fork,backlog=64",
               "TCP:127.0.0.1:" + relay_port});
  if (relay_port.empty() || !bench::wait_listening(socat_port, std::chrono::seconds(5))) {
    std::fprintf(stderr, "the reference path did not start\n");
    return 1;
  }
  {
    // wait_listening's connection went through socat and the relay to the sink: take it off.
    pollfd p{sink, POLLIN, 0};
    if (poll(&p, 1, 2000) == 1) bench::close_fd(accept4(sink, nullptr, nullptr, 0));
  }

  const size_t bytes = mib * 1024 * 1024;
  std::vector<double> forward, reference, forward_cpu, reference_cpu, without_cipher_cpu;
  const double cipher_cpu = channel_cipher_cpu(mib * 1024 * 1024);
  std::vector<double> setups;
  for (int r = 0; r < runs; ++r) setups.push_back(setup_cpu(loop, intranet.localPort, sink));
  const double setup = bench::median(setups);
  for (int r = 0; r < runs; ++r) {
    const double loop0 = loop.seconds();
    forward.push_back(bench::transfer_mbps(sink, intranet.localPort, bytes, 1));
    const double loop1 = loop.seconds() - setup;
    if (loop1 > loop0) forward_cpu.push_back(bench::cpu_bound_mbps(static_cast<double>(bytes), loop1 - loop0));
    if (loop1 - loop0 > cipher_cpu) {
      without_cipher_cpu.push_back(bench::cpu_bound_mbps(static_cast<double>(bytes), loop1 - loop0 - cipher_cpu));
    }
    const double socat0 = socat.cpu_seconds();
    reference.push_back(bench::transfer_mbps(sink, socat_port, bytes, 1));
    if (socat0 >= 0 && socat.wait_childless(std::chrono::seconds(5))) {
      const double socat1 = socat.cpu_seconds();
      if (socat1 > socat0) reference_cpu.push_back(bench::cpu_bound_mbps(static_cast<double>(bytes), socat1 - socat0));
    }
  }
  bench::heading("one stream of " + std::to_string(mib) + " MiB to the same far end (the test gateway's relay)");
  bench::report("port forward", bench::summarize(forward), "socat + plain relay", bench::summarize(reference), "MB/s", 0,
                true);
  bench::report("port forward per CPU s of the client's loop thread", bench::summarize(forward_cpu),
                "socat per CPU s of its processes", bench::summarize(reference_cpu), "MB/s", 1.0, true);
  bench::report("  the same without the channel cipher's share", bench::summarize(without_cipher_cpu),
                "socat per CPU s of its processes", bench::summarize(reference_cpu), "MB/s", 0, true);
  char cipher_line[256];
  std::snprintf(cipher_line, sizeof(cipher_line),
                "(the channel cipher alone: %.1f ms of CPU for the stream, %.0f MB/s -- every gateway channel's "
                "bytes pass it; the reference path carries none)",
                cipher_cpu * 1e3, cipher_cpu > 0 ? static_cast<double>(bytes) / 1e6 / cipher_cpu : 0.0);
  bench::note(cipher_line);
  char setup_line[256];
  std::snprintf(setup_line, sizeof(setup_line),
                "(the loop thread's %.1f ms to open and close one tunnel -- connection, handshake, tunnel request -- "
                "are left out of the per-byte figure)",
                setup * 1e3);
  bench::note(setup_line);

  // ---- round trips -------------------------------------------------------------------------------------
  tunneltest::EchoServer echo(false);
  session.target(kTarget, echo.port());
  const std::string echo_relay = plain_relay(session);
  bench::Child socat_echo;
  uint16_t socat_echo_port = 0;
  {
    const int fd = bench::listen_loopback(&socat_echo_port);
    bench::close_fd(fd);
  }
  socat_echo.start({"socat", "-b", "131072",
                    "TCP-LISTEN:" + std::to_string(socat_echo_port) + ",bind=127.0.0.1,reuseaddr,fork,backlog=64",
                    "TCP:127.0.0.1:" + echo_relay + ",nodelay"});
  if (echo_relay.empty() || !bench::wait_listening(socat_echo_port, std::chrono::seconds(5))) {
    std::fprintf(stderr, "the reference path for round trips did not start\n");
    return 1;
  }
  std::vector<double> via_forward, via_socat, via_relay, direct, client_share;
  for (int r = 0; r < runs; ++r) {
    double cpu = 0;
    via_forward.push_back(exchange_p50(intranet.localPort, exchanges, &loop, &cpu));
    client_share.push_back(cpu * 1e6 / exchanges);
    via_socat.push_back(exchange_p50(socat_echo_port, exchanges));
    via_relay.push_back(exchange_p50(static_cast<uint16_t>(std::stoi(echo_relay)), exchanges));
    direct.push_back(exchange_p50(echo.port(), exchanges));
  }
  const bench::Summary f = bench::summarize(via_forward), s = bench::summarize(via_socat),
                       p = bench::summarize(via_relay), d = bench::summarize(direct),
                       c = bench::summarize(client_share);
  bench::heading("p50 round trip of a 64-byte exchange with an echo server");
  bench::report("port forward", f, "socat + plain relay", s, "us", 0, false);
  bench::report("plain relay alone", p, "straight to the echo server", d, "us", 0, false);
  char line[512];
  std::snprintf(line, sizeof(line),
                "added by the port forward over socat: %.1f us (target <= 25 us: %s); client's share (loop-thread CPU "
                "per exchange) %.1f us; gateway's share (the rest over the direct path) %.1f us; the gateway's plain "
                "relay alone adds %.1f us, socat %.1f us",
                f.median - s.median, f.median - s.median <= 25 ? "met" : "MISSED", c.median,
                f.median - d.median - c.median, p.median - d.median, s.median - p.median);
  bench::note(line);
  bench::close_fd(sink);
  return 0;
}

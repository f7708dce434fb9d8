// Bulk data through the runtime's channels on loopback, each figure next to a reference measured
// in the same run:
//
//   channels with the channel cipher: a sending runtime writes into connected channels whose
//     write buffers encrypt on the way in; a second runtime accepts them and decrypts on arrival,
//     exactly as the two ends of a gateway channel do. Reference: a plain TCP copy of the same
//     bytes (one sending and one receiving thread), and `openssl speed chacha20`: the channel's
//     stream cipher is the ChaCha20 keystream alone (the bytes ChaCha20-Poly1305's updates give,
//     from block counter 1, without any Poly1305), so that is the cipher's own speed. Past a
//     direction's first megabyte, worker threads make its keystream ahead and the loop threads
//     XOR it in; their CPU is counted in the figure per CPU second of all threads.
//   the same channels without a cipher: the runtime's own cost of moving bytes.
//   the runtime as a relay: a local listener's accepted channel joined to a connected channel,
//     between a plain sender and a plain receiver, in the kernel (splice) as the runtime relays
//     plain pairs, and through the channels' buffers for comparison. Reference: socat -b 131072 in
//     the same place, and the direct plain copy.
//
// The sending side keeps at most kWindow chunks in flight: the receiving side returns one credit
// byte per chunk consumed, as any sender must be held back by what its peer takes.
//
// CPU figures: the loop threads' own CPU clocks, the keystream workers' (their own clocks, summed
// by the crypto library), and socat's processes' CPU clocks read while its
// connection process is still there (nanosecond accounts, not ticks).
//
// Options: --runs N (default 5), --ratio-runs N (default 15: runs of the one-stream cipher case, its
// plain copy and the channels without the cipher), --mib N per stream for one stream (default 512;
// eight streams carry an eighth each), --quick (runs 3 and 5, 128 MiB), --only NAME[,NAME...]
// (plain, cipher, pair, relay, buffers, socat) with --streams 1|8 to run some cases alone (for
// profiling).
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "base/crypto/keystream_ahead.h"
#include "bench/bench_support.h"
#include "gateway/gateway_handshake.h"
#include "vunt/vunt.h"

namespace {

using bench::Clock;
using bench::kChunk;

constexpr int kWindow = 32;  // chunks in flight per stream (4 MiB)

// Two fixed 64-byte handshake MACs from which both ends derive their channel ciphers.
unsigned char gGatewayMac[64];
unsigned char gClientMac[64];

void init_macs() {
  for (int i = 0; i < 64; ++i) {
    gGatewayMac[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
    gClientMac[i] = static_cast<unsigned char>(0x3C ^ (i * 13));
  }
}

// ---- the channel's stream cipher --------------------------------------------------------------

const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
const unsigned char kNonce[12] = {0xC, 0xA, 0xF, 0xE};

// True when raw ChaCha20 at block counter 1 gives the bytes of ChaCha20-Poly1305's updates, split
// anyhow: the channel cipher's stream, so `openssl speed chacha20` is its reference.
bool keystream_matches_channel_cipher() {
  std::vector<unsigned char> a(1000, 0x5A), b(1000, 0x5A);
  unsigned char counter_block[16] = {1, 0, 0, 0};
  std::memcpy(counter_block + 4, kNonce, 12);
  EVP_CIPHER_CTX* aead = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* raw = EVP_CIPHER_CTX_new();
  int n = 0;
  bool ok = aead && raw && EVP_EncryptInit_ex(aead, EVP_chacha20_poly1305(), nullptr, kKey, kNonce) == 1 &&
            EVP_EncryptInit_ex(raw, EVP_chacha20(), nullptr, kKey, counter_block) == 1 &&
            EVP_EncryptUpdate(aead, a.data(), &n, a.data(), 333) == 1 &&
            EVP_EncryptUpdate(aead, a.data() + 333, &n, a.data() + 333, 667) == 1 &&
            EVP_EncryptUpdate(raw, b.data(), &n, b.data(), 1000) == 1 && a == b;
  EVP_CIPHER_CTX_free(aead);
  EVP_CIPHER_CTX_free(raw);
  return ok;
}

enum class Cipher { kNone, kChannel };

// The client end reads with the gateway's MAC and writes with its own; the gateway end mirrors it.
bool install_ciphers(vunt_channel_t* channel, bool client_end) {
  const unsigned char* read_mac = client_end ? gGatewayMac : gClientMac;
  const unsigned char* write_mac = client_end ? gClientMac : gGatewayMac;
  return gq_set_channel_ciphers(read_mac, 64, write_mac, 64, "CHACHA20_POLY1305-32", channel) == 0;
}

// ---- one run of the channel pair ------------------------------------------------------------------

struct PairRun;

struct SenderState {
  PairRun* run = nullptr;
  size_t queued = 0;
  int credits = 0;
  bool started = false;
  vunt_channel_t* channel = nullptr;  // loop thread of the sending runtime
};

struct ReceiverState {
  PairRun* run = nullptr;
  size_t calls = 0;
  size_t received = 0;
  size_t uncredited = 0;
  bool checked = false;
};

struct PairRun {
  Cipher cipher = Cipher::kNone;
  size_t per_stream = 0;
  int streams = 0;
  std::vector<std::unique_ptr<SenderState>> senders;
  std::vector<std::unique_ptr<ReceiverState>> receivers;  // loop thread of the receiving runtime

  std::mutex lock;
  std::condition_variable changed;
  int complete = 0;
  int accepted = 0;
  int receivers_gone = 0;
  int senders_gone = 0;
  bool failed = false;
  Clock::time_point end;

  void finish_stream() {
    std::lock_guard<std::mutex> guard(lock);
    if (++complete == streams) end = Clock::now();
    changed.notify_all();
  }
  void fail(const char* why) {
    std::fprintf(stderr, "channel pair: %s\n", why);
    std::lock_guard<std::mutex> guard(lock);
    failed = true;
    changed.notify_all();
  }
};

int sender_handler(vunt_channel_t* channel, void* ctx) {
  SenderState* s = static_cast<SenderState*>(ctx);
  const long credit = vunt_channel_read_buffer_length(channel);
  if (credit > 0) {
    vunt_channel_drain_from_buffer(channel, static_cast<size_t>(credit));
    s->credits += static_cast<int>(credit);
  }
  if (!s->started) {
    s->started = true;
    s->credits += kWindow;
  }
  bool wrote = false;
  const size_t total = s->run->per_stream;
  while (s->credits > 0 && s->queued < total) {
    const size_t len = std::min(kChunk, total - s->queued);
    if (vunt_channel_write_into_buffer(channel, bench::chunk_bytes(), len) != 0) return -1;
    s->queued += len;
    --s->credits;
    wrote = true;
  }
  if (wrote) vunt_channel_write_from_buffer(channel, channel);
  return 0;
}

int sender_cleaner(vunt_channel_t*, void* ctx, int) {
  SenderState* s = static_cast<SenderState*>(ctx);
  s->channel = nullptr;
  std::lock_guard<std::mutex> guard(s->run->lock);
  ++s->run->senders_gone;
  s->run->changed.notify_all();
  return 0;
}

int sender_connected(vunt_channel_t* channel, void* ctx, int error) {
  SenderState* s = static_cast<SenderState*>(ctx);
  if (!channel) {
    s->run->fail("connect failed");
    std::lock_guard<std::mutex> guard(s->run->lock);
    ++s->run->senders_gone;
    return 0;
  }
  (void)error;
  s->channel = channel;
  if (s->run->cipher == Cipher::kChannel && !install_ciphers(channel, true)) {
    s->run->fail("sender ciphers");
    return -1;
  }
  vunt_channel_set_activity_handler(channel, sender_handler, s);
  vunt_channel_set_cleanerup(channel, sender_cleaner, s);
  return 0;
}

int receiver_handler(vunt_channel_t* channel, void* ctx) {
  ReceiverState* r = static_cast<ReceiverState*>(ctx);
  long n = vunt_channel_read_buffer_length(channel);
  if (n <= 0) return 0;
  ++r->calls;
  if (!r->checked && n >= 64) {
    // The first bytes must arrive as they were sent (deciphered when the cipher is on).
    unsigned char head[64];
    vunt_channel_read_from_buffer(channel, head, sizeof(head));
    if (std::memcmp(head, bench::chunk_bytes(), sizeof(head)) != 0) r->run->fail("bytes arrived changed");
    r->checked = true;
    r->received += sizeof(head);
    r->uncredited += sizeof(head);
    n -= 64;
  }
  if (n > 0) vunt_channel_drain_from_buffer(channel, static_cast<size_t>(n));
  r->received += static_cast<size_t>(n);
  r->uncredited += static_cast<size_t>(n);
  unsigned char credits[kWindow];
  size_t c = 0;
  while (r->uncredited >= kChunk && c < sizeof(credits)) {
    credits[c++] = 1;
    r->uncredited -= kChunk;
  }
  if (c > 0) {
    vunt_channel_write_into_buffer(channel, credits, c);
    vunt_channel_write_from_buffer(channel, channel);
  }
  if (r->received == r->run->per_stream) r->run->finish_stream();
  return 0;
}

int receiver_cleaner(vunt_channel_t*, void* ctx, int) {
  ReceiverState* r = static_cast<ReceiverState*>(ctx);
  std::lock_guard<std::mutex> guard(r->run->lock);
  ++r->run->receivers_gone;
  r->run->changed.notify_all();
  return 0;
}

// The accept handler of the receiving runtime's listener; the current run is set before connects.
std::mutex gAcceptLock;
PairRun* gAcceptRun = nullptr;

int receiver_accepted(vunt_channel_t* channel, void*, int error) {
  if (!channel) {
    std::fprintf(stderr, "accept failed: %d\n", error);
    return 0;
  }
  PairRun* run;
  {
    std::lock_guard<std::mutex> guard(gAcceptLock);
    run = gAcceptRun;
  }
  if (run->cipher == Cipher::kChannel && !install_ciphers(channel, false)) {
    run->fail("receiver ciphers");
    vunt_channel_shutdown(channel, 1);
    return 0;
  }
  run->receivers.push_back(std::make_unique<ReceiverState>());
  ReceiverState* r = run->receivers.back().get();
  r->run = run;
  {
    std::lock_guard<std::mutex> guard(run->lock);
    ++run->accepted;
  }
  vunt_channel_set_activity_handler(channel, receiver_handler, r);
  vunt_channel_set_cleanerup(channel, receiver_cleaner, r);
  return 0;
}

struct PairBench {
  bench::Runtime sending;
  bench::Runtime receiving;
  uint16_t port = 0;

  PairBench() {
    receiving.run([&] {
      vunt_coordinate_t* listener = nullptr;
      if (vunt_start_coordinate(receiving.get(), 1, 0, receiver_accepted, nullptr, &port, &listener) != 0) port = 0;
    });
    if (port == 0) {
      std::fprintf(stderr, "no listener\n");
      std::exit(2);
    }
  }

  // MB/s of one run, 0 on failure; the loop threads' CPU seconds into cpu.
  double run(Cipher cipher, size_t per_stream, int streams, bench::TransferCpu* cpu) {
    double send0 = 0, receive0 = 0;
    const crypto::KeystreamAheadStats pads0 = crypto::keystream_ahead_stats();
    sending.run([&] { send0 = bench::thread_cpu_seconds(); });
    receiving.run([&] { receive0 = bench::thread_cpu_seconds(); });
    auto run = std::make_unique<PairRun>();
    run->cipher = cipher;
    run->per_stream = per_stream;
    run->streams = streams;
    {
      std::lock_guard<std::mutex> guard(gAcceptLock);
      gAcceptRun = run.get();
    }
    for (int i = 0; i < streams; ++i) {
      run->senders.push_back(std::make_unique<SenderState>());
      run->senders.back()->run = run.get();
    }
    const auto start = Clock::now();
    for (auto& s : run->senders) {
      if (vunt_connect_to_server(sending.get(), "127.0.0.1", port, sender_connected, s.get(), 0) != 0) {
        run->fail("connect refused");
      }
    }
    bool ok;
    {
      std::unique_lock<std::mutex> guard(run->lock);
      ok = run->changed.wait_for(guard, std::chrono::seconds(120),
                                 [&] { return run->failed || run->complete == streams; }) &&
           !run->failed;
    }
    // Close the senders; the receivers see the end of their streams and go too.
    sending.run([&] {
      for (auto& s : run->senders) {
        if (s->channel) vunt_channel_shutdown(s->channel, 1);
      }
    });
    {
      std::unique_lock<std::mutex> guard(run->lock);
      run->changed.wait_for(guard, std::chrono::seconds(30), [&] {
        return run->senders_gone == streams && run->receivers_gone == run->accepted;
      });
    }
    // (the receiving loop is done with the run's records after this)
    sending.run([&] { cpu->send = bench::thread_cpu_seconds() - send0; });
    size_t calls = 0;
    receiving.run([&] {
      cpu->receive = bench::thread_cpu_seconds() - receive0;
      for (auto& r : run->receivers) calls += r->calls;
    });
    const crypto::KeystreamAheadStats pads1 = crypto::keystream_ahead_stats();
    cpu->keystream = static_cast<double>(pads1.worker_cpu_ns - pads0.worker_cpu_ns) / 1e9;
    const double mbps = ok ? static_cast<double>(per_stream) * streams / 1e6 / bench::seconds_between(start, run->end) : 0;
    if (getenv("BENCH_DETAIL")) {
      std::fprintf(stderr,
                   "pair%s: %.1f MB/s, sender cpu %.3f s, receiver cpu %.3f s, keystream workers' cpu %.3f s, %.0f%% of "
                   "the bytes from pads, %.0f bytes per receiver handler call\n",
                   cipher == Cipher::kNone ? "" : " + cipher", mbps, cpu->send, cpu->receive, cpu->keystream,
                   100.0 * static_cast<double>(pads1.pad_bytes - pads0.pad_bytes) / (2.0 * per_stream * streams),
                   calls ? static_cast<double>(per_stream) * streams / static_cast<double>(calls) : 0.0);
    }
    return mbps;
  }
};

// ---- the runtime as a relay ------------------------------------------------------------------------

struct RelayBench;

struct RelayPair {
  RelayBench* bench = nullptr;
  vunt_channel_t* accepted = nullptr;
  vunt_channel_t* onward = nullptr;
  bool accepted_gone = false;
  bool onward_gone = false;
};

struct RelayBench {
  bench::Runtime runtime;
  uint16_t port = 0;
  uint16_t sink_port = 0;
  bool in_kernel = true;  // joined with vunt_channel_splice, else relayed through the buffers
  std::vector<std::unique_ptr<RelayPair>> pairs;  // loop thread

  static int forward(vunt_channel_t* from, vunt_channel_t* to) {
    if (!to || vunt_channel_read_buffer_length(from) <= 0) return 0;  // kept until the far side is up
    if (vunt_channel_write_from_channel_buffer(from, to) != 0) return -1;
    vunt_channel_write_from_buffer(to, to);
    return 0;
  }
  static int accepted_handler(vunt_channel_t* channel, void* ctx) {
    RelayPair* p = static_cast<RelayPair*>(ctx);
    return forward(channel, p->onward);
  }
  static int onward_handler(vunt_channel_t* channel, void* ctx) {
    RelayPair* p = static_cast<RelayPair*>(ctx);
    return p->accepted ? forward(channel, p->accepted) : 0;
  }
  static int accepted_cleaner(vunt_channel_t*, void* ctx, int) {
    RelayPair* p = static_cast<RelayPair*>(ctx);
    p->accepted = nullptr;
    p->accepted_gone = true;
    if (p->onward) vunt_channel_shutdown(p->onward, VUNT_SHUTDOWN_HALF_CLOSE);  // the rest goes out first
    return 0;
  }
  static int onward_cleaner(vunt_channel_t*, void* ctx, int) {
    RelayPair* p = static_cast<RelayPair*>(ctx);
    p->onward = nullptr;
    p->onward_gone = true;
    if (p->accepted) vunt_channel_shutdown(p->accepted, VUNT_SHUTDOWN_HALF_CLOSE);
    return 0;
  }
  static int onward_connected(vunt_channel_t* channel, void* ctx, int) {
    RelayPair* p = static_cast<RelayPair*>(ctx);
    if (!channel) {
      p->onward_gone = true;
      if (p->accepted) vunt_channel_shutdown(p->accepted, 1);
      return 0;
    }
    if (!p->accepted) {
      p->onward_gone = true;
      return -1;
    }
    p->onward = channel;
    vunt_channel_set_activity_handler(channel, onward_handler, p);
    vunt_channel_set_cleanerup(channel, onward_cleaner, p);
    if (p->bench->in_kernel && vunt_channel_splice(p->accepted, channel) == 0) return 0;
    return forward(p->accepted, channel);
  }
  static int on_accept(vunt_channel_t* channel, void* ctx, int) {
    if (!channel) return 0;
    RelayBench* self = static_cast<RelayBench*>(ctx);
    self->pairs.push_back(std::make_unique<RelayPair>());
    RelayPair* p = self->pairs.back().get();
    p->bench = self;
    p->accepted = channel;
    vunt_channel_set_activity_handler(channel, accepted_handler, p);
    vunt_channel_set_cleanerup(channel, accepted_cleaner, p);
    vunt_connect_to_server(vunt_of_channel(channel), "127.0.0.1", self->sink_port, onward_connected, p, 0);
    return 0;
  }

  RelayBench(uint16_t sink, bool kernel) : sink_port(sink), in_kernel(kernel) {
    runtime.run([&] {
      vunt_coordinate_t* listener = nullptr;
      if (vunt_start_coordinate(runtime.get(), 1, 0, on_accept, this, &port, &listener) != 0) port = 0;
    });
  }
  double cpu() {
    double c = 0;
    runtime.run([&] { c = bench::thread_cpu_seconds(); });
    return c;
  }
  // Waits until every pair of the finished run is gone and forgets them.
  void settle() {
    for (int i = 0; i < 500; ++i) {
      bool all = true;
      runtime.run([&] {
        for (auto& p : pairs) all = all && p->accepted_gone && p->onward_gone;
        if (all) pairs.clear();
      });
      if (all) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

// ---- the cipher alone ------------------------------------------------------------------------------

// openssl speed of a cipher on chunk-sized blocks (MB/s), 0 when it cannot run.
double openssl_cipher_mbps(const char* cipher) {
  const std::string out = bench::run_capture(
      {"openssl", "speed", "-mr", "-evp", cipher, "-bytes", std::to_string(kChunk), "-seconds", "1"});
  size_t at = out.rfind("+F:");
  if (at == std::string::npos) return 0;
  size_t colon = out.rfind(':', out.find('\n', at));
  return std::strtod(out.c_str() + colon + 1, nullptr) / 1e6;
}

uint16_t free_port() {
  uint16_t port = 0;
  int fd = bench::listen_loopback(&port);
  bench::close_fd(fd);
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::flag(argc, argv, "--quick");
  const int runs = static_cast<int>(bench::option(argc, argv, "--runs", quick ? 3 : 5));
  const size_t mib = static_cast<size_t>(bench::option(argc, argv, "--mib", quick ? 128 : 512));
  const int ratio_runs = static_cast<int>(bench::option(argc, argv, "--ratio-runs", quick ? 5 : 15));
  const size_t one_stream = mib << 20;
  const size_t eight_streams = one_stream / 8;
  init_macs();
  const bool keystream_ok = keystream_matches_channel_cipher();

  std::printf("bulk throughput on loopback: %d runs each (one stream with and without the cipher and its plain "
              "copy %d), interleaved with their references; %zu MiB per run; figures in MB/s (10^6 bytes per "
              "second), medians with their spread ((max-min)/median)\n",
              runs, std::max(runs, ratio_runs), mib);

  PairBench pair;
  uint16_t sink_port = 0;
  int sink = bench::listen_loopback(&sink_port, 128);
  RelayBench relay(sink_port, true);
  RelayBench buffer_relay(sink_port, false);
  const bool socat = bench::have_program("socat");
  const uint16_t socat_port = free_port();
  bench::Child socat_child;
  if (socat) {
    socat_child.start({"socat", "-b", "131072",
                       "TCP-LISTEN:" + std::to_string(socat_port) + ",bind=127.0.0.1,reuseaddr,fork,backlog=64",
                       "TCP:127.0.0.1:" + std::to_string(sink_port)});
    if (!bench::wait_listening(socat_port, std::chrono::seconds(5))) {
      std::fprintf(stderr, "socat did not start\n");
      socat_child.stop();
    } else {
      // wait_listening made one connection, which socat forwarded to the sink: take it off.
      int stray = accept4(sink, nullptr, nullptr, 0);
      bench::close_fd(stray);
    }
  }

  // --only NAME[,NAME...] runs those cases alone, still in turn (for profiling).
  const std::string only = bench::text_option(argc, argv, "--only", "");
  auto wanted = [&](const char* name) {
    if (only.empty()) return true;
    const std::string listed = "," + only + ",";
    return listed.find("," + std::string(name) + ",") != std::string::npos;
  };
  const long only_streams = bench::option(argc, argv, "--streams", 0);
  bench::summary_section("channels");
  for (int streams : {1, 8}) {
    if (only_streams && streams != only_streams) continue;
    const size_t per_stream = streams == 1 ? one_stream : eight_streams;
    std::vector<double> plain, with_cipher, without_cipher, relayed, buffer_relayed, socat_relayed, cipher_speed;
    // The same transfers as the rate each would reach with a core per thread (bytes over the CPU
    // time of its busiest thread): much steadier on a busy machine.
    std::vector<double> plain_cpu, with_cipher_cpu, without_cipher_cpu, relayed_cpu, buffer_relayed_cpu;
    // Bytes over the CPU time of every thread of the transfer: both loop threads and the workers
    // that made keystream ahead, against the plain copy's two threads.
    std::vector<double> plain_all_cpu, with_cipher_all_cpu, keystream_cpu;
    // socat's CPU: the listening process and the connection processes it forked for the run.
    std::vector<double> socat_cpu;
    const double bytes = static_cast<double>(per_stream) * streams;
    auto busiest = [](const bench::TransferCpu& c) { return std::max(c.send, c.receive); };
    auto relay_run = [&](RelayBench& r, std::vector<double>* rate, std::vector<double>* cpu) {
      const double relay0 = r.cpu();
      rate->push_back(bench::transfer_mbps(sink, r.port, per_stream, streams));
      cpu->push_back(bench::cpu_bound_mbps(bytes, r.cpu() - relay0));
      r.settle();
    };
    // The one-stream cipher figure is a ratio of two rates that each swing by half between runs on
    // a shared machine: its two cases and the same channels without the cipher run more often
    // (still in turn), the others `runs` times.
    const int rounds = streams == 1 ? std::max(runs, ratio_runs) : runs;
    for (int r = 0; r < rounds; ++r) {
      bench::TransferCpu cpu;
      const bool all = r < runs;
      if (wanted("plain")) {
        plain.push_back(bench::plain_copy_mbps(per_stream, streams, &cpu));
        plain_cpu.push_back(bench::cpu_bound_mbps(bytes, busiest(cpu)));
        plain_all_cpu.push_back(bench::cpu_bound_mbps(bytes, cpu.send + cpu.receive));
      }
      if (wanted("cipher")) {
        with_cipher.push_back(pair.run(Cipher::kChannel, per_stream, streams, &cpu));
        with_cipher_cpu.push_back(bench::cpu_bound_mbps(bytes, busiest(cpu)));
        with_cipher_all_cpu.push_back(bench::cpu_bound_mbps(bytes, cpu.send + cpu.receive + cpu.keystream));
        keystream_cpu.push_back(cpu.keystream);
      }
      if (wanted("pair")) {
        without_cipher.push_back(pair.run(Cipher::kNone, per_stream, streams, &cpu));
        without_cipher_cpu.push_back(bench::cpu_bound_mbps(bytes, busiest(cpu)));
      }
      if (!all) continue;
      if (wanted("relay")) relay_run(relay, &relayed, &relayed_cpu);
      if (wanted("buffers")) relay_run(buffer_relay, &buffer_relayed, &buffer_relayed_cpu);
      if (wanted("socat") && socat_child.running()) {
        double socat0 = -1, socat1 = -1;
        socat0 = socat_child.cpu_seconds();
        // Read while the connection processes socat forked for the run are still there.
        socat_relayed.push_back(bench::transfer_mbps(sink, socat_port, per_stream, streams, nullptr,
                                                     [&] { socat1 = socat_child.cpu_seconds(); }));
        if (socat0 >= 0 && socat1 > socat0) socat_cpu.push_back(bench::cpu_bound_mbps(bytes, socat1 - socat0));
        socat_child.wait_childless(std::chrono::seconds(5));
      }
      if (streams == 1 && only.empty()) cipher_speed.push_back(openssl_cipher_mbps("chacha20"));
    }
    if (!only.empty()) {
      const std::pair<const char*, std::vector<double>*> rates[] = {
          {"plain", &plain},     {"cipher", &with_cipher},       {"pair", &without_cipher},
          {"relay", &relayed},   {"buffers", &buffer_relayed},   {"socat", &socat_relayed}};
      for (const auto& [name, v] : rates) {
        if (v->empty()) continue;
        std::printf("%s, %d streams: %.1f MB/s (median of %zu)\n", name, streams, bench::median(*v), v->size());
      }
      const std::pair<const char*, std::vector<double>*> cpus[] = {
          {"plain", &plain_cpu},   {"cipher", &with_cipher_cpu},          {"pair", &without_cipher_cpu},
          {"relay", &relayed_cpu}, {"buffers", &buffer_relayed_cpu}};
      for (const auto& [name, v] : cpus) {
        if (v->empty()) continue;
        std::printf("%s, %d streams: %.1f MB/s per busiest thread's CPU second\n", name, streams, bench::median(*v));
      }
      if (!socat_cpu.empty()) {
        std::printf("socat, %d streams: %.1f MB/s per CPU second of its processes\n", streams, bench::median(socat_cpu));
      }
      continue;
    }
    const std::string label = streams == 1 ? "one stream" : "eight streams";
    bench::heading("channel pair with the channel cipher, " + label + " (" + bench::load_text() + ")");
    bench::report(streams == 1 ? "channels + cipher, one stream" : "channels + cipher, eight streams",
                  bench::summarize(with_cipher), "plain TCP copy", bench::summarize(plain), "MB/s",
                  streams == 1 ? 0.80 : 0, true);
    bench::report("  same, per CPU second", bench::summarize(with_cipher_cpu), "plain TCP copy, per CPU second",
                  bench::summarize(plain_cpu), "MB/s", 0, true);
    bench::report("  same, per CPU second of all its threads", bench::summarize(with_cipher_all_cpu),
                  "plain TCP copy, per CPU second of both threads", bench::summarize(plain_all_cpu), "MB/s", 0, true);
    if (streams == 1) {
      const bench::Summary c = bench::summarize(cipher_speed);
      bench::report("runtime channels + cipher", bench::summarize(with_cipher), "openssl speed chacha20", c, "MB/s", 0,
                    true);
      char line[480];
      std::snprintf(line, sizeof(line),
                    "(the channel's stream cipher is the ChaCha20 keystream alone, %s; the cipher alone runs %.0f MB/s "
                    "on one core, so at this rate each direction's keystream takes about %.0f%% of a core; worker "
                    "threads made it ahead: %.3f CPU s per run, median)",
                    keystream_ok ? "checked: ChaCha20-Poly1305's update bytes from counter 1, no Poly1305"
                                 : "NOT matched by raw ChaCha20 here",
                    c.median, c.median > 0 ? 100.0 * bench::median(with_cipher) / c.median : 0.0,
                    keystream_cpu.empty() ? 0.0 : bench::median(keystream_cpu));
      bench::note(line);
    }
    bench::heading("without the cipher, " + label);
    bench::report("runtime channels", bench::summarize(without_cipher), "plain TCP copy", bench::summarize(plain),
                  "MB/s", 0, true);
    bench::report("  same, per CPU second", bench::summarize(without_cipher_cpu), "plain TCP copy, per CPU second",
                  bench::summarize(plain_cpu), "MB/s", 0, true);
    bench::report("runtime relay (in the kernel)", bench::summarize(relayed), "plain TCP copy", bench::summarize(plain),
                  "MB/s", 0, true);
    bench::report("  relay, per CPU second", bench::summarize(relayed_cpu), "plain TCP copy, per CPU second",
                  bench::summarize(plain_cpu), "MB/s", 0, true);
    bench::report("runtime relay (in the kernel)", bench::summarize(relayed), "relay through the buffers",
                  bench::summarize(buffer_relayed), "MB/s", 0, true);
    bench::report("  relay, per CPU second", bench::summarize(relayed_cpu), "through the buffers, per CPU second",
                  bench::summarize(buffer_relayed_cpu), "MB/s", 0, true);
    if (!socat_relayed.empty()) {
      bench::report(streams == 1 ? "runtime relay, one stream" : "runtime relay, eight streams",
                    bench::summarize(relayed), "socat -b 131072 relay", bench::summarize(socat_relayed), "MB/s", 1.0,
                    true);
      if (!socat_cpu.empty()) {
        bench::report("  relay, per CPU second", bench::summarize(relayed_cpu),
                      "socat, per CPU second of its processes", bench::summarize(socat_cpu), "MB/s", 0, true);
      }
      if (streams > 1) bench::note("(socat forks one process per connection; the runtime relays all on one thread)");
    } else {
      bench::note("socat is not installed: no relay reference (scripts/install-deps.sh installs it)");
    }
  }
  socat_child.stop();
  bench::close_fd(sink);
  return 0;
}

// Latency of the runtime's command queue: from the moment another thread queues a core request
// until its function runs on the loop thread, with the loop asleep in between (each sender waits
// for its request to run and then pauses, so the loop goes back to waiting for events). Median and
// 99th percentile, for one sending thread and for four at once, next to the same hand-over done
// with the bare wake-up primitives (an eventfd, a pipe, and the loopback datagram the runtime's
// queue used to be built on) to a thread waiting in epoll.
//
// Options: --samples N per sender (default 20000), --runs N (default 3), --quick.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "vunt/vunt.h"

namespace {

using bench::Clock;

// The pause after each hand-over, long enough for the receiving thread to go back to sleep.
void pause_between() {
  timespec ts{0, 50 * 1000};
  nanosleep(&ts, nullptr);
}

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// ---- the runtime's queue ------------------------------------------------------------------------------

// One hand-over: the sender waits blocked (a spinning sender would take a core from the thread it
// measures on a busy machine).
struct Sample {
  int64_t sent_ns = 0;
  int64_t ran_ns = 0;
  std::mutex lock;
  std::condition_variable changed;

  void arrived() {
    const int64_t t = now_ns();
    std::lock_guard<std::mutex> guard(lock);
    ran_ns = t;
    changed.notify_one();
  }
  // The latency in microseconds once the hand-over happened.
  double wait() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return ran_ns != 0; });
    const double us = static_cast<double>(ran_ns - sent_ns) / 1000.0;
    ran_ns = 0;
    return us;
  }
};

int record_arrival(void* arg, void*) {
  static_cast<Sample*>(arg)->arrived();
  return 0;
}

// Latencies (µs) of `samples` requests from each of `senders` threads.
std::vector<double> queue_latencies(vunt_runtime_t* runtime, int senders, int samples) {
  std::mutex lock;
  std::vector<double> all;
  std::vector<std::thread> threads;
  for (int t = 0; t < senders; ++t) {
    threads.emplace_back([&] {
      std::vector<double> mine;
      mine.reserve(static_cast<size_t>(samples));
      Sample sample;
      for (int i = 0; i < samples; ++i) {
        auto* request = static_cast<vunt_core_request_t*>(std::malloc(sizeof(vunt_core_request_t)));
        request->function = record_arrival;
        request->arg1 = &sample;
        request->arg2 = nullptr;
        sample.sent_ns = now_ns();
        if (vunt_queue_core_request(runtime, request) != 0) {
          std::free(request);
          continue;
        }
        mine.push_back(sample.wait());
        pause_between();
      }
      std::lock_guard<std::mutex> guard(lock);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  return all;
}

// ---- the bare primitives ----------------------------------------------------------------------------

enum class Primitive { kEventfd, kPipe, kDatagram };

const char* name_of(Primitive p) {
  switch (p) {
    case Primitive::kEventfd:
      return "eventfd to an epoll thread";
    case Primitive::kPipe:
      return "pipe to an epoll thread";
    default:
      return "loopback datagram to an epoll thread";
  }
}

// One waiting thread in epoll on the primitive's reading end; one sender.
std::vector<double> primitive_latencies(Primitive p, int samples) {
  int read_fd = -1, write_fd = -1;
  sockaddr_in self{};
  if (p == Primitive::kEventfd) {
    read_fd = write_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  } else if (p == Primitive::kPipe) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return {};
    read_fd = fds[0];
    write_fd = fds[1];
  } else {
    read_fd = write_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(self);
    bind(read_fd, reinterpret_cast<sockaddr*>(&self), sizeof(self));
    getsockname(read_fd, reinterpret_cast<sockaddr*>(&self), &len);
  }
  int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = read_fd;
  epoll_ctl(ep, EPOLL_CTL_ADD, read_fd, &ev);

  Sample sample;
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    epoll_event out[4];
    char scratch[16];
    while (!stop.load()) {
      int n = epoll_wait(ep, out, 4, 100);
      if (n <= 0) continue;
      while (read(read_fd, scratch, sizeof(scratch)) > 0) {
      }
      sample.arrived();
    }
  });

  std::vector<double> lat;
  lat.reserve(static_cast<size_t>(samples));
  const uint64_t one = 1;
  for (int i = 0; i < samples; ++i) {
    sample.sent_ns = now_ns();
    if (p == Primitive::kDatagram) {
      sendto(write_fd, &one, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&self), sizeof(self));
    } else {
      (void)!write(write_fd, &one, p == Primitive::kEventfd ? sizeof(one) : 1);
    }
    lat.push_back(sample.wait());
    pause_between();
  }
  stop = true;
  waiter.join();
  close(ep);
  close(read_fd);
  if (write_fd != read_fd) close(write_fd);
  return lat;
}

// ---- commands per second ------------------------------------------------------------------------------

int count_one(void* arg, void*) {
  static_cast<std::atomic<long>*>(arg)->fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Commands per second that `senders` threads get through back to back (the loop drains bursts).
double queue_rate(vunt_runtime_t* runtime, int senders, int per_sender) {
  std::atomic<long> ran{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < senders; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < per_sender; ++i) {
        auto* request = static_cast<vunt_core_request_t*>(std::malloc(sizeof(vunt_core_request_t)));
        request->function = count_one;
        request->arg1 = &ran;
        request->arg2 = nullptr;
        if (vunt_queue_core_request(runtime, request) != 0) std::free(request);
      }
    });
  }
  for (auto& t : threads) t.join();
  const long want = static_cast<long>(senders) * per_sender;
  while (ran.load() < want) std::this_thread::yield();
  return static_cast<double>(want) / bench::seconds_between(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::flag(argc, argv, "--quick");
  const int samples = static_cast<int>(bench::option(argc, argv, "--samples", quick ? 5000 : 20000));
  const int runs = static_cast<int>(bench::option(argc, argv, "--runs", 3));

  std::printf("command-queue latency: %d runs of %d hand-overs per sender, each with a 50 us pause after it; "
              "medians over the runs of each run's median and 99th percentile (microseconds)\n",
              runs, samples);

  bench::Runtime runtime;
  std::vector<double> q1_med, q1_p99, q4_med, q4_p99;
  std::vector<double> prim_med[3], prim_p99[3];
  std::vector<double> rate1, rate4;
  for (int r = 0; r < runs; ++r) {
    auto one = queue_latencies(runtime.get(), 1, samples);
    q1_med.push_back(bench::percentile(one, 50));
    q1_p99.push_back(bench::percentile(one, 99));
    auto four = queue_latencies(runtime.get(), 4, samples / 4);
    q4_med.push_back(bench::percentile(four, 50));
    q4_p99.push_back(bench::percentile(four, 99));
    for (int p = 0; p < 3; ++p) {
      auto lat = primitive_latencies(static_cast<Primitive>(p), samples);
      prim_med[p].push_back(bench::percentile(lat, 50));
      prim_p99[p].push_back(bench::percentile(lat, 99));
    }
    rate1.push_back(queue_rate(runtime.get(), 1, quick ? 50000 : 200000));
    rate4.push_back(queue_rate(runtime.get(), 4, quick ? 12500 : 50000));
  }

  const bench::Summary eventfd_med = bench::summarize(prim_med[0]);
  const bench::Summary eventfd_p99 = bench::summarize(prim_p99[0]);
  bench::summary_section("command queue");
  bench::heading("command queue, one sending thread (" + bench::load_text() + ")");
  bench::report("hand-over median, one sender", bench::summarize(q1_med), "bare eventfd wake-up median", eventfd_med,
                "us", 2.0, false);
  bench::report("99th percentile", bench::summarize(q1_p99), "eventfd 99th percentile", eventfd_p99, "us", 0, false);
  bench::heading("command queue, four sending threads at once");
  bench::report("median", bench::summarize(q4_med), "eventfd median", eventfd_med, "us", 0, false);
  bench::report("99th percentile", bench::summarize(q4_p99), "eventfd 99th percentile", eventfd_p99, "us", 0, false);
  bench::heading("bare wake-ups for information (one sender)");
  for (int p = 1; p < 3; ++p) {
    bench::report(std::string(name_of(static_cast<Primitive>(p))) + " median", bench::summarize(prim_med[p]),
                  "eventfd median", eventfd_med, "us", 0, false);
    bench::report(std::string(name_of(static_cast<Primitive>(p))) + " p99", bench::summarize(prim_p99[p]),
                  "eventfd p99", eventfd_p99, "us", 0, false);
  }
  bench::heading("commands per second, back to back");
  bench::report("four senders", bench::summarize(rate4), "one sender", bench::summarize(rate1), "cmd/s", 0, true);
  return 0;
}

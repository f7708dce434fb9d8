// The local proxy of a logged-in session against the proxies a user would run instead, in the same
// run, with ApacheBench, to the same nginx on loopback (every request answered with a short body):
//
//   squid, the reference: one process, nothing cached, no access log, keep-alive with the client
//     and with the server (web_peers.h);
//   tinyproxy at LogLevel Critical (nothing written per request), a second reference.
//
// Each proxy serves `ab -c 16` with keep-alive (-k) and without (a new connection per request);
// figures: requests per second, and the CPU each proxy spent per request (the local proxy: its
// loop thread, from /proc/<pid>/task/<tid>/schedstat; squid and tinyproxy: their process CPU
// clocks with every thread they ran; nanosecond accounts, not ticks). Runs are interleaved. The
// same load through the local proxy to a tunnelled service (its keep-alive upstream channels taken
// from the pool) is shown for information.
//
// Options: --runs N (default 3), --requests N per run (default 20000), --concurrency N (16),
// --quick (runs 2, 5000 requests).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tunnels/local_proxy_e2e_support.h"
#include "tunnels/web_peers.h"

namespace {

const char kService[] = "portal.example.test:80";

struct AbResult {
  double rate = 0;  // requests per second, 0 when the run failed
  std::string problem;
};

// One ab run through the proxy; its rate when every request got a 2xx answer.
AbResult ab(uint16_t proxy_port, const std::string& url, long requests, long concurrency, bool keep_alive) {
  // Through sh so that ab's complaints (on stderr) come along with its figures.
  std::vector<std::string> args{"sh", "-c", "exec \"$0\" \"$@\" 2>&1", "ab", "-q"};
  if (keep_alive) args.push_back("-k");
  for (const std::string& a : {std::string("-c"), std::to_string(concurrency), std::string("-n"),
                               std::to_string(requests), std::string("-X"), "127.0.0.1:" + std::to_string(proxy_port),
                               url}) {
    args.push_back(a);
  }
  const std::string out = bench::run_capture(args);
  auto number_after = [&](const std::string& label) -> double {
    const size_t at = out.find(label);
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + label.size());
  };
  AbResult r;
  const double complete = number_after("Complete requests:");
  const double failed = number_after("Failed requests:");
  const bool non2xx = out.find("Non-2xx responses:") != std::string::npos;
  if (complete != static_cast<double>(requests) || failed != 0 || non2xx) {
    r.problem = out.empty() ? "ab did not run" : out;
    return r;
  }
  r.rate = number_after("Requests per second:");
  return r;
}

// A proxy under test: where it listens and how its CPU is read.
struct Proxy {
  const char* name;
  uint16_t port;
  std::function<double()> cpu_seconds;
  std::vector<double> rate[2], cpu_us[2];  // [keep-alive]
  std::string problem[2];                  // why a run failed
};

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::flag(argc, argv, "--quick");
  const int runs = static_cast<int>(bench::option(argc, argv, "--runs", quick ? 2 : 3));
  const long requests = bench::option(argc, argv, "--requests", quick ? 5000 : 20000);
  const long concurrency = bench::option(argc, argv, "--concurrency", 16);
  bench::summary_section("local proxy");
  if (!bench::have_program("ab")) {
    std::fprintf(stderr, "ab (apache2-utils) is needed (scripts/install-deps.sh installs it)\n");
    return 1;
  }
  webpeers::Nginx nginx("hello from nginx\n");
  webpeers::Squid squid;
  webpeers::Tinyproxy tinyproxy(static_cast<int>(concurrency) * 4, "Critical");
  if (!nginx.running() || !squid.running() || !tinyproxy.running()) {
    std::fprintf(stderr, "the peers did not start: %s %s %s\n", nginx.why_not().c_str(), squid.why_not().c_str(),
                 tinyproxy.why_not().c_str());
    return 1;
  }

  // The login's signing key is made on a worker thread of its own, not on the loop thread whose CPU
  // is measured here: the session goes straight to the runs.

  // Outside hosts are allowed (every decision logged, as the scenario's gateway asks).
  proxytest::Session::Options options = proxytest::portal_options();
  options.log_level = QORA_LOG_NONE;
  proxytest::Session session(options);
  if (!session.ready() || !session.target(kService, nginx.port())) {
    std::fprintf(stderr, "the client did not start against the test gateway\n");
    return 1;
  }
  vunt_runtime_t* runtime = nullptr;
  {
    core_ctx_t* core = session.q()->currentCoreContext();
    core_ctx_lock_t guard(core);
    runtime = core->runtime;
  }
  const pid_t loop_tid = bench::loop_thread_tid(runtime);
  const pid_t self = getpid();
  if (loop_tid <= 0 || bench::task_cpu_seconds(self, loop_tid) < 0) {
    std::fprintf(stderr, "the loop thread's CPU cannot be read\n");
    return 1;
  }
  const uint16_t local_proxy = proxytest::proxy_port(session);
  const std::string outside = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/";
  const std::string tunnelled = "http://portal.example.test/";
  std::printf("local proxy against squid and tinyproxy under ab -c %ld, %ld requests per run, %d runs interleaved (%s)\n",
              concurrency, requests, runs, bench::load_text().c_str());

  Proxy proxies[] = {
      {"local proxy", local_proxy, [&] { return bench::task_cpu_seconds(self, loop_tid); }, {}, {}, {}},
      {"squid", squid.port(), [&] { return bench::process_cpu_seconds(squid.pid()); }, {}, {}, {}},
      {"tinyproxy", tinyproxy.port(), [&] { return bench::process_cpu_seconds(tinyproxy.pid()); }, {}, {}, {}},
  };
  std::vector<double> via_tunnel, tunnel_cpu_us;
  for (int r = 0; r < runs; ++r) {
    for (const bool keep_alive : {true, false}) {
      for (Proxy& p : proxies) {
        const double cpu0 = p.cpu_seconds();
        const AbResult result = ab(p.port, outside, requests, concurrency, keep_alive);
        const double cpu = p.cpu_seconds() - cpu0;
        if (result.rate <= 0) {
          // A proxy that cannot serve this load gets no figure for it; the others go on.
          if (p.problem[keep_alive].empty()) p.problem[keep_alive] = result.problem;
          continue;
        }
        p.rate[keep_alive].push_back(result.rate);
        if (cpu0 >= 0 && cpu > 0) p.cpu_us[keep_alive].push_back(cpu * 1e6 / static_cast<double>(requests));
      }
    }
    const double cpu0 = proxies[0].cpu_seconds();
    const AbResult tunnel = ab(local_proxy, tunnelled, requests, concurrency, true);
    if (tunnel.rate <= 0) {
      std::fprintf(stderr, "an ab run through the tunnel failed:\n%s\n", tunnel.problem.c_str());
      return 1;
    }
    via_tunnel.push_back(tunnel.rate);
    tunnel_cpu_us.push_back((proxies[0].cpu_seconds() - cpu0) * 1e6 / static_cast<double>(requests));
  }

  const Proxy& local = proxies[0];
  int failed = 0;
  for (const bool keep_alive : {true, false}) {
    bench::heading(std::string(keep_alive ? "with keep-alive (ab -k -c " : "a new connection per request (ab -c ") +
                   std::to_string(concurrency) + "), to nginx on loopback (" + bench::load_text() + ")");
    for (const Proxy& p : proxies) {
      if (p.problem[keep_alive].empty()) continue;
      ++failed;
      std::printf("  %s: %zu of %d runs failed; ab said:\n%s\n", p.name, runs - p.rate[keep_alive].size(), runs,
                  p.problem[keep_alive].c_str());
    }
    const char* mode = keep_alive ? "keep-alive" : "new connections";
    if (local.rate[keep_alive].empty() || proxies[1].rate[keep_alive].empty()) {
      bench::summary_row({std::string(mode) + ": local proxy, requests/s", "no figure", "squid", 0,
                          keep_alive ? ">= 2.00" : ">= 1.00", keep_alive ? 2.0 : 1.0, true, false, "-"});
      if (keep_alive) {
        bench::summary_row({std::string(mode) + ": local proxy, CPU per request", "no figure", "squid", 0, "<= 0.50",
                            0.5, false, false, "-"});
      }
    }
    for (size_t i = 1; i < 3; ++i) {
      const Proxy& ref = proxies[i];
      if (local.rate[keep_alive].empty() || ref.rate[keep_alive].empty()) continue;
      const bool squid_ref = i == 1;
      bench::report(std::string(keep_alive ? "keep-alive" : "new connections") + ": local proxy, requests/s",
                    bench::summarize(local.rate[keep_alive]), ref.name, bench::summarize(ref.rate[keep_alive]), "req/s",
                    squid_ref ? (keep_alive ? 2.0 : 1.0) : 0, true);
      bench::report(std::string(keep_alive ? "keep-alive" : "new connections") + ": local proxy, CPU per request",
                    bench::summarize(local.cpu_us[keep_alive]), ref.name, bench::summarize(ref.cpu_us[keep_alive]),
                    "us", squid_ref && keep_alive ? 0.5 : 0, false);
    }
  }
  bench::heading("for information: the same keep-alive load to a tunnelled service (pooled upstream channels)");
  bench::report("local proxy, tunnelled", bench::summarize(via_tunnel), "local proxy, outside host",
                bench::summarize(local.rate[true]), "req/s", 0, true);
  char line[256];
  std::snprintf(line, sizeof(line),
                "its loop thread's CPU per request: %.1f us; tunnels the gateway granted for %s: %lld (one per pooled "
                "upstream channel; ab keeps %ld connections)",
                bench::median(tunnel_cpu_us), kService, proxytest::granted(session, kService), concurrency);
  bench::note(line);
  return failed ? 1 : 0;
}

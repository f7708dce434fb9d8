// The local proxy of a logged-in session against tinyproxy, in the same run, with ApacheBench:
//
//   outside host: `ab -k -c 16` through the local proxy to an allowed host outside the tunnels
//     (nginx on loopback, answering every request with a short body), against `ab -k -c 16`
//     through tinyproxy to the same nginx. Figure: requests per second of both and their ratio.
//   tunnelled: the same load through the local proxy to a tunnelled service whose far end is the
//     same nginx (the test gateway relays it), its keep-alive upstream channels taken from the
//     pool; with the number of tunnels the gateway granted for it.
//
// tinyproxy serves a few dozen requests per second here (it opens a new upstream connection for
// each and answers without keep-alive), so its runs are shorter: their rate is what counts.
//
// Options: --runs N (default 3), --requests N per run through the local proxy (default 20000),
// --reference-requests N per tinyproxy run (default 1000), --concurrency N (16), --quick (runs 2,
// 5000 and 300 requests).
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
AbResult ab(uint16_t proxy_port, const std::string& url, long requests, long concurrency) {
  const std::string out =
      bench::run_capture({"ab", "-q", "-k", "-c", std::to_string(concurrency), "-n", std::to_string(requests), "-X",
                          "127.0.0.1:" + std::to_string(proxy_port), url});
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

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::flag(argc, argv, "--quick");
  const int runs = static_cast<int>(bench::option(argc, argv, "--runs", quick ? 2 : 3));
  const long requests = bench::option(argc, argv, "--requests", quick ? 5000 : 20000);
  const long reference_requests = bench::option(argc, argv, "--reference-requests", quick ? 300 : 1000);
  const long concurrency = bench::option(argc, argv, "--concurrency", 16);
  if (!bench::have_program("ab")) {
    std::fprintf(stderr, "ab (apache2-utils) is needed (scripts/install-deps.sh installs it)\n");
    return 1;
  }
  webpeers::Nginx nginx("hello from nginx\n");
  webpeers::Tinyproxy tinyproxy(static_cast<int>(concurrency) * 4);
  if (!nginx.running() || !tinyproxy.running()) {
    std::fprintf(stderr, "the peers did not start: %s %s\n", nginx.why_not().c_str(), tinyproxy.why_not().c_str());
    return 1;
  }

  // Outside hosts are allowed (every decision logged, as the scenario's gateway asks).
  proxytest::Session::Options options = proxytest::portal_options();
  options.log_level = QORA_LOG_NONE;
  proxytest::Session session(options);
  if (!session.ready() || !session.target(kService, nginx.port())) {
    std::fprintf(stderr, "the client did not start against the test gateway\n");
    return 1;
  }
  const uint16_t local_proxy = proxytest::proxy_port(session);
  const std::string outside = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/";
  const std::string tunnelled = "http://portal.example.test/";

  std::vector<double> via_local, via_tinyproxy, via_tunnel;
  for (int r = 0; r < runs; ++r) {
    const AbResult local = ab(local_proxy, outside, requests, concurrency);
    const AbResult reference = ab(tinyproxy.port(), outside, reference_requests, concurrency);
    const AbResult tunnel = ab(local_proxy, tunnelled, requests, concurrency);
    for (const AbResult* one : {&local, &reference, &tunnel}) {
      if (one->rate <= 0) {
        std::fprintf(stderr, "an ab run failed:\n%s\n", one->problem.c_str());
        return 1;
      }
    }
    via_local.push_back(local.rate);
    via_tinyproxy.push_back(reference.rate);
    via_tunnel.push_back(tunnel.rate);
  }
  bench::heading("ab -k -c " + std::to_string(concurrency) + ", " + std::to_string(requests) +
                 " requests per run through the local proxy (" + std::to_string(reference_requests) +
                 " through tinyproxy), to nginx on loopback");
  bench::report("local proxy, outside host", bench::summarize(via_local), "tinyproxy", bench::summarize(via_tinyproxy),
                "req/s", 1.0, true);
  bench::report("local proxy, tunnelled (pooled)", bench::summarize(via_tunnel), "tinyproxy",
                bench::summarize(via_tinyproxy), "req/s", 0, true);
  char line[256];
  std::snprintf(line, sizeof(line),
                "tunnels the gateway granted for %s over %d runs of %ld requests: %lld (one per pooled upstream "
                "channel; ab keeps %ld connections)",
                kService, runs, requests, proxytest::granted(session, kService), concurrency);
  bench::note(line);
  return 0;
}

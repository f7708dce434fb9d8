// Gateway request round trips against the test gateway, next to plain HTTP to the same server:
//
//   pooled channel: a request queued from another thread through the core's request path
//     (queue_req_onto_vunt_channel) onto the application session's pooled channel, its answer
//     read by parse_server_response on the loop thread and the channel returned to the pool;
//   new channel, session form: the same request on a channel opened for it (connect, gateway
//     handshake with the session ticket, channel ciphers), closed after the answer;
//   new channel, sessionless form: the authenticator chain driven directly with the gateway
//     handshake without a session (key agreement), then the request;
//   reference: the same request bytes as plain HTTP/1.1 keep-alive to the test gateway's plain
//     port (the same request handling without the handshake and the ciphers), from one blocking
//     client; and, for the new-channel cases, plain HTTP on a new connection per request.
//
// Options: --runs N (default 5), --requests N pooled and keep-alive requests per run (default
// 400), --quick.
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/pellar/core_log.h"
#include "bench/bench_support.h"
#include "core/challenge/challenge_engine.h"
#include "core/context/core_context.h"
#include "core/context/init_host.h"
#include "core/context/initialize.h"
#include "core/context/request_path.h"
#include "core/context/session_pool.h"
#include "gateway/auther.h"
#include "gateway/gateway_handshake.h"
#include "gateway/gateway_test_support.h"
#include "gateway/split_key.h"
#include "tunnels/tunnels.h"
#include "vunt/vunt.h"

namespace {

using bench::Clock;

constexpr uint16_t kEchoApi = 36;  // an api id the primary state admits

std::string echo_request(uint16_t port, const std::string& body) {
  return "POST /__testgw/echo HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// ---- the core's request path -----------------------------------------------------------------------

// One request's outcome, handed from the loop thread to the benchmark thread.
struct Exchange {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  bool failed = false;
  bool close_after = false;  // a channel opened for this request is closed after the answer
  Clock::time_point arrived;   // on the loop thread, when the request's handler began
  Clock::time_point queued;    // on the loop thread, when that handler returned
  Clock::time_point first_byte;  // when the answer's first bytes reached the response handler
  bool seen = false;
  Clock::time_point answered;
  std::string body;

  void finish(bool ok, const char* body_text) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> guard(lock);
    answered = now;
    failed = !ok;
    if (body_text) body = body_text;
    done = true;
    changed.notify_all();
  }
};

int on_response(vunt_channel_t* channel, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  Exchange* x = static_cast<Exchange*>(record->issuer_data);
  if (!x->seen) {
    x->seen = true;
    x->first_byte = Clock::now();
  }
  int rc = 0, error = 0;
  long length = -1;
  char* body = nullptr;
  const long got = parse_server_response(channel, record->ctx, &rc, &length, &body, &error);
  if (got < 0 || error != 0) {
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    core_free_queued_request(&record);
    x->finish(false, nullptr);
    return -1;
  }
  if (length < 0 || got != length) return 0;  // more to come
  int result = 0;
  if (x->close_after) {
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    vunt_channel_shutdown(channel, 1);
  } else {
    result = returnChannelToPool(record->ctx, channel) == 0 ? 0 : -1;
  }
  core_queued_request_t* done = record;
  core_free_queued_request(&done);
  x->finish(result == 0, body);
  std::free(body);
  return result;
}

int on_cleanup(vunt_channel_t*, void* arg, int) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  Exchange* x = static_cast<Exchange*>(record->issuer_data);
  core_free_queued_request(&record);
  x->finish(false, nullptr);
  return 0;
}

// The request path's queued handler, entered through a core request of our own so that the
// moment it reaches the loop thread is known (queue_req_onto_vunt_channel queues the same call).
struct Queued {
  vunt_core_request_t request;  // first: the runtime frees the record through this address
  core_ctx_t* ctx;
  core_queued_request_t* record;
};

int run_queued(void* arg, void*) {
  Queued* q = static_cast<Queued*>(arg);
  Exchange* x = static_cast<Exchange*>(q->record->issuer_data);
  x->arrived = Clock::now();
  api_queued_request_handler_connect(q->ctx, q->record);
  x->queued = Clock::now();
  return 0;
}

class CoreClient {
 public:
  CoreClient(gwt::TestGateway& gateway) : gateway_(gateway) {
    const std::string agent = inittest::fixture_agent_info(gateway.fixtures());
    const core_callbacks_legacy_t table = host_.older_table();
    host_.set_log_enabled(false);
    core_challenge_install();  // the engine reads the replies of its requests
    tunnels_install_hooks();  // and the session's services
    if (coreInitialize(&ctx_, nullptr, agent.c_str(), &table, nullptr, "127.0.0.1", gateway.port(), nullptr, nullptr,
                       nullptr, nullptr, nullptr, CORE_LOG_WARN, host_.app_ctx()) != 0 ||
        !host_.wait_entry("status", 1) || host_.events().back().error != 0 ||
        !inittest::wait_until([&] { return inittest::pool_size_of(ctx_) == 1; })) {
      std::fprintf(stderr, "the core did not initialise against the test gateway\n");
      std::exit(2);
    }
    runtime_ = inittest::runtime_of(ctx_);
  }
  ~CoreClient() {
    core_ctx_t* c = ctx_;
    ctx_ = nullptr;
    inittest::run_on_loop(runtime_, [&] { destroyCoreContext(&c); });
    inittest::wait_until([] { return vunt_live_runtime_count() == 0; });
    core_log_clear();
  }

  // Microseconds from queueing the request to its complete answer on the loop thread; < 0 on
  // failure. With hop, the part until the request reached the loop thread is added to *hop.
  double round_trip(const std::string& request, const std::string& expect, bool new_channel,
                    std::vector<double>* hop = nullptr, std::vector<double>* handler = nullptr,
                    std::vector<double>* server = nullptr, std::vector<double>* answer = nullptr) {
    Exchange x;
    x.close_after = new_channel;
    auto* r = static_cast<core_queued_request_t*>(std::calloc(1, sizeof(core_queued_request_t)));
    r->api_id = kEchoApi;
    r->ctx = ctx_;
    r->issuer_data = &x;
    r->resp_handler = on_response;
    r->cleanup_handler = on_cleanup;
    r->resp_handler_arg = r;
    r->cleanup_handler_arg = r;
    r->new_channel = new_channel ? 1 : 0;
    r->request = static_cast<char*>(std::malloc(request.size()));
    std::memcpy(r->request, request.data(), request.size());
    r->request_len = static_cast<int32_t>(request.size());
    const auto start = Clock::now();
    int rc;
    if (hop) {
      auto* q = static_cast<Queued*>(std::calloc(1, sizeof(Queued)));
      q->request.function = run_queued;
      q->request.arg1 = q;
      q->ctx = ctx_;
      q->record = r;
      rc = vunt_queue_core_request(runtime_, &q->request);
      if (rc != 0) std::free(q);
    } else {
      rc = queue_req_onto_vunt_channel(api_queued_request_handler_connect, ctx_, r);
    }
    if (rc != 0) {
      core_free_queued_request(&r);
      return -1;
    }
    std::unique_lock<std::mutex> guard(x.lock);
    if (!x.changed.wait_for(guard, std::chrono::seconds(20), [&] { return x.done; })) return -1;
    if (x.failed || x.body != expect) return -1;
    if (hop) {
      hop->push_back(bench::micros_between(start, x.arrived));
      handler->push_back(bench::micros_between(x.arrived, x.queued));
      server->push_back(bench::micros_between(x.queued, x.first_byte));
      answer->push_back(bench::micros_between(x.first_byte, x.answered));
    }
    return bench::micros_between(start, x.answered);
  }

  // Points the application session's pooled requests at another port of the gateway: the gateway
  // channel waiting in the pool is set aside and a bare channel to `port` (no handshake, no
  // cipher) takes its place, so that the same request path runs against the same server without
  // what the gateway channel costs on both ends. back_to_gateway() puts the gateway channel back.
  bool to_plain_port(uint16_t port) {
    struct Swap {
      CoreClient* self = nullptr;
      std::mutex lock;
      std::condition_variable changed;
      int state = 0;  // 1 pooled, -1 failed
    } swap;
    swap.self = this;
    inittest::run_on_loop(runtime_, [&] {
      if (getChannelFromPool(1, ctx_, &aside_, 0) != 0) aside_ = nullptr;
    });
    if (!aside_) return false;
    auto connected = [](vunt_channel_t* channel, void* arg, int) -> int {
      Swap* s = static_cast<Swap*>(arg);
      const bool ok = channel && returnChannelToPool(s->self->ctx_, channel) == 0;
      std::lock_guard<std::mutex> guard(s->lock);
      s->state = ok ? 1 : -1;
      s->changed.notify_all();
      return ok ? 0 : -1;
    };
    if (vunt_connect_to_server(runtime_, "127.0.0.1", port, connected, &swap, 0) != 0) return false;
    std::unique_lock<std::mutex> guard(swap.lock);
    swap.changed.wait_for(guard, std::chrono::seconds(10), [&] { return swap.state != 0; });
    return swap.state == 1;
  }
  void back_to_gateway() {
    inittest::run_on_loop(runtime_, [&] {
      vunt_channel_t* plain = nullptr;
      if (getChannelFromPool(1, ctx_, &plain, 0) == 0 && plain) {
        vunt_channel_set_cleanerup(plain, nullptr, nullptr);
        vunt_channel_shutdown(plain, 1);
      }
      if (aside_ && returnChannelToPool(ctx_, aside_) != 0) vunt_channel_shutdown(aside_, 1);
      aside_ = nullptr;
    });
  }

 private:
  vunt_channel_t* aside_ = nullptr;  // the gateway channel while the plain one is pooled
  gwt::TestGateway& gateway_;
  inittest::InitHost host_;
  core_ctx_t* ctx_ = nullptr;
  vunt_runtime_t* runtime_ = nullptr;
};

// ---- the sessionless form, through the chain directly --------------------------------------------------

class ChainClient {
 public:
  explicit ChainClient(gwt::TestGateway& gateway) : gateway_(gateway) {
    gq_initialize();
    ctx_ = gwt::make_context(gateway.agent_split_key(), "127.0.0.1", gateway.port());
    proto_.ctx = ctx_;
    proto_.chain = {AUTHER_GATEWAY};
    proto_.server_name = gateway.server_name();
  }
  ~ChainClient() {
    loop_.reset();
    gwt::free_context(&ctx_);
  }
  // Keep-alive requests on one channel of the chain (the gateway handshake once, or with
  // pass_through a bare channel, to the given port); microseconds, < 0 on failure.
  double keep_alive(uint16_t port, bool pass_through, const std::string& request, const std::string& expect) {
    gwt::ChainChannelPtr& ch = pass_through ? plain_ch_ : gateway_ch_;
    if (!ch) {
      gwt::ChainConfig p = proto_;
      if (pass_through) p.chain = {AUTHER_PASS};
      ch = loop_->connect("127.0.0.1", port, p);
      if (!ch->wait_done()) {
        ch.reset();
        return -1;
      }
    }
    const auto start = Clock::now();
    std::string head, body;
    if (!loop_->write(ch, request) || !loop_->read_response(ch, &head, &body) || body != expect) {
      ch.reset();
      return -1;
    }
    return bench::micros_between(start, Clock::now());
  }

  // Connect, key agreement without a session, one request; microseconds, < 0 on failure.
  double round_trip(const std::string& request, const std::string& expect) {
    const auto start = Clock::now();
    gwt::ChainChannelPtr ch = loop_->connect("127.0.0.1", gateway_.port(), proto_);
    if (!ch->wait_done() || !loop_->write(ch, request)) return -1;
    std::string head, body;
    if (!loop_->read_response(ch, &head, &body) || body != expect) return -1;
    const double us = bench::micros_between(start, Clock::now());
    loop_->close(ch);
    return us;
  }

 private:
  gwt::TestGateway& gateway_;
  std::unique_ptr<gwt::Loop> loop_ = std::make_unique<gwt::Loop>();
  core_ctx_t* ctx_ = nullptr;
  gwt::ChainConfig proto_;
  gwt::ChainChannelPtr gateway_ch_, plain_ch_;
};

// ---- plain HTTP ------------------------------------------------------------------------------------------

// Reads one response with a Content-Length body; false on failure.
bool read_plain_response(int fd, std::string* pending, std::string* body) {
  char buf[16384];
  for (;;) {
    size_t end = pending->find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending->substr(0, end);
      size_t at = 0;
      long length = -1;
      while (at < head.size()) {
        size_t nl = head.find("\r\n", at);
        if (nl == std::string::npos) nl = head.size();
        std::string line = head.substr(at, nl - at);
        if (strncasecmp(line.c_str(), "content-length:", 15) == 0) length = std::strtol(line.c_str() + 15, nullptr, 10);
        at = nl + 2;
      }
      if (length < 0) return false;
      const size_t need = end + 4 + static_cast<size_t>(length);
      while (pending->size() < need) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) return false;
        pending->append(buf, static_cast<size_t>(n));
      }
      *body = pending->substr(end + 4, static_cast<size_t>(length));
      pending->erase(0, need);
      return true;
    }
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) return false;
    pending->append(buf, static_cast<size_t>(n));
  }
}

class PlainClient {
 public:
  explicit PlainClient(uint16_t port) : port_(port) {}
  ~PlainClient() { bench::close_fd(fd_); }
  double keep_alive(const std::string& request, const std::string& expect) {
    const auto start = Clock::now();
    if (fd_ < 0) fd_ = bench::connect_loopback(port_);
    std::string body;
    if (fd_ < 0 || !bench::write_all(fd_, request.data(), request.size()) ||
        !read_plain_response(fd_, &pending_, &body) || body != expect) {
      bench::close_fd(fd_);
      fd_ = -1;
      return -1;
    }
    return bench::micros_between(start, Clock::now());
  }
  double new_connection(const std::string& request, const std::string& expect) {
    const auto start = Clock::now();
    int fd = bench::connect_loopback(port_);
    std::string pending, body;
    bool ok = fd >= 0 && bench::write_all(fd, request.data(), request.size()) &&
              read_plain_response(fd, &pending, &body) && body == expect;
    const double us = bench::micros_between(start, Clock::now());
    bench::close_fd(fd);
    return ok ? us : -1;
  }

 private:
  uint16_t port_;
  int fd_ = -1;
  std::string pending_;
};

// Collects n samples of fn (microseconds), dropping failures (counted).
template <typename Fn>
void sample(int n, std::vector<double>* into, int* failures, Fn fn) {
  for (int i = 0; i < n; ++i) {
    const double us = fn();
    if (us < 0) {
      ++*failures;
    } else {
      into->push_back(us);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::flag(argc, argv, "--quick");
  const int runs = static_cast<int>(bench::option(argc, argv, "--runs", quick ? 3 : 5));
  const int requests = static_cast<int>(bench::option(argc, argv, "--requests", quick ? 150 : 400));
  const int new_channels = std::max(5, requests / 10);
  const int sessionless = std::max(3, requests / 40);

  uint16_t plain_port = 0;
  bench::close_fd(bench::listen_loopback(&plain_port));
  gwt::TestGateway::Options options;
  options.scenario = "{\"plain_http\": {\"port\": " + std::to_string(plain_port) + "}}";
  gwt::TestGateway gateway(options);
  if (!gateway.running() || !bench::wait_listening(plain_port, std::chrono::seconds(10))) {
    std::fprintf(stderr, "the test gateway did not start with its plain port\n");
    return 2;
  }
  // Records of earlier requests are kept by the gateway; clear them between runs.
  auto clear_records = [&] { gateway.command(R"({"cmd": "clear", "what": "records"})"); };

  const std::string body(64, 'b');
  const std::string request = echo_request(gateway.port(), body);
  std::printf("gateway request round trip: POST /__testgw/echo with a %zu-byte body, %d runs of %d pooled and %d "
              "keep-alive requests, %d new session-form and %d sessionless channels; medians of each run's median "
              "(microseconds), spread over runs\n",
              body.size(), runs, requests, requests, new_channels, sessionless);

  CoreClient core(gateway);
  ChainClient chain(gateway);
  PlainClient plain(plain_port);
  std::vector<double> med_pooled, med_keep_alive, med_new_session, med_sessionless, med_plain_new;
  std::vector<double> med_chain_gw, med_chain_plain, med_core_plain;
  std::vector<double> p99_pooled, p99_keep_alive, med_hop, med_after_hop, med_handler, med_server, med_answer;
  int failures = 0;
  for (int r = 0; r < runs; ++r) {
    std::vector<double> pooled, keep_alive, new_session, no_session, plain_new;
    // Warm both paths, then alternate in blocks so that drift in the machine's load hits both.
    core.round_trip(request, body, false);
    plain.keep_alive(request, body);
    // The same client's pooled requests on the plain port: the client's own share of the figure.
    std::vector<double> core_plain;
    const std::string plain_request = echo_request(plain_port, body);
    for (int block = 0; block < 4; ++block) {
      sample(requests / 4, &pooled, &failures, [&] { return core.round_trip(request, body, false); });
      sample(requests / 4, &keep_alive, &failures, [&] { return plain.keep_alive(request, body); });
      if (core.to_plain_port(plain_port)) {
        core.round_trip(plain_request, body, false);  // the new channel's first request: not counted
        sample(requests / 4, &core_plain, &failures, [&] { return core.round_trip(plain_request, body, false); });
      } else {
        ++failures;
      }
      core.back_to_gateway();
    }
    med_core_plain.push_back(bench::median(core_plain));
    // Where the pooled round trip's time goes: the hand-over to the loop thread, and the rest.
    std::vector<double> timed, hops, handlers, servers, answers;
    sample(requests / 4, &timed, &failures,
           [&] { return core.round_trip(request, body, false, &hops, &handlers, &servers, &answers); });
    med_handler.push_back(bench::median(handlers));
    med_server.push_back(bench::median(servers));
    med_answer.push_back(bench::median(answers));
    std::vector<double> rest;
    for (size_t i = 0; i < timed.size() && i < hops.size(); ++i) rest.push_back(timed[i] - hops[i]);
    med_hop.push_back(bench::median(hops));
    med_after_hop.push_back(bench::median(rest));
    sample(new_channels, &new_session, &failures, [&] { return core.round_trip(request, body, true); });
    sample(new_channels, &plain_new, &failures, [&] { return plain.new_connection(request, body); });
    sample(sessionless, &no_session, &failures, [&] { return chain.round_trip(request, body); });
    // One client path for both: what the gateway channel itself costs, both ends included.
    std::vector<double> chain_gw, chain_plain;
    for (int block = 0; block < 4; ++block) {
      sample(requests / 8, &chain_gw, &failures, [&] { return chain.keep_alive(gateway.port(), false, request, body); });
      sample(requests / 8, &chain_plain, &failures, [&] { return chain.keep_alive(plain_port, true, request, body); });
    }
    med_chain_gw.push_back(bench::median(chain_gw));
    med_chain_plain.push_back(bench::median(chain_plain));
    med_pooled.push_back(bench::median(pooled));
    med_keep_alive.push_back(bench::median(keep_alive));
    p99_pooled.push_back(bench::percentile(pooled, 99));
    p99_keep_alive.push_back(bench::percentile(keep_alive, 99));
    med_new_session.push_back(bench::median(new_session));
    med_sessionless.push_back(bench::median(no_session));
    med_plain_new.push_back(bench::median(plain_new));
    clear_records();
  }

  const bench::Summary ka = bench::summarize(med_keep_alive);
  bench::summary_section("gateway requests");
  bench::heading("gateway request round trip (" + bench::load_text() + ")");
  bench::report("pooled channel, median", bench::summarize(med_pooled), "plain HTTP keep-alive", ka, "us", 0, false);
  bench::report("  the client's own share: same client, plain port", bench::summarize(med_core_plain),
                "plain HTTP keep-alive", ka, "us", 1.2, false);
  bench::note("(the same request path, pooled channel and answer handling as the first line, on a bare channel to the\n"
              "   gateway's plain port: what the client adds to a blocking client's keep-alive request; the rest of\n"
              "   the first line is the gateway channel's handshake ciphers on both ends)");
  bench::report("pooled channel, p99", bench::summarize(p99_pooled), "plain keep-alive p99",
                bench::summarize(p99_keep_alive), "us", 0, false);
  bench::report("  of it: hand-over to the loop", bench::summarize(med_hop), "plain HTTP keep-alive", ka, "us", 0, false);
  bench::report("  of it: loop thread to answer", bench::summarize(med_after_hop), "plain HTTP keep-alive", ka, "us", 0,
                false);
  bench::report("    request path until queued", bench::summarize(med_handler), "plain HTTP keep-alive", ka, "us", 0,
                false);
  bench::report("    then until the answer arrives", bench::summarize(med_server), "plain HTTP keep-alive", ka, "us", 0,
                false);
  bench::report("    answer read and channel pooled", bench::summarize(med_answer), "plain HTTP keep-alive", ka, "us", 0,
                false);
  bench::report("new channel, session form", bench::summarize(med_new_session), "plain HTTP keep-alive", ka, "us", 0,
                false);
  bench::report("new channel, sessionless form", bench::summarize(med_sessionless), "plain HTTP keep-alive", ka, "us",
                0, false);
  bench::report("new channel, session form", bench::summarize(med_new_session), "plain HTTP, new connection",
                bench::summarize(med_plain_new), "us", 0, false);
  bench::report("runtime client, gateway channel", bench::summarize(med_chain_gw), "same client, plain port",
                bench::summarize(med_chain_plain), "us", 0, false);
  bench::note("(the last line sends both through one runtime client path: its ratio is what the channel handshake's\n"
              "   ciphers and the gateway's handling of a channel add, on both ends)");
  if (failures) std::printf("  %d requests failed and were left out\n", failures);
  return failures ? 1 : 0;
}

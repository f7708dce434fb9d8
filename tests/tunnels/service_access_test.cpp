// Starting and stopping the session's services on local listeners: the cases of the service
// access functions as one table, the local proxy's listener, the threads that start and stop
// (the application's, the loop thread's automatic start, several at once) and listeners that hear
// other machines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/challenge/challenge_test_support.h"
#include "core/context/session_records.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"
#include "tunnels/service_access.h"
#include "tunnels/loopback.h"
#include "tunnels/tunnels.h"

namespace {

using tunneltest::closed_by_peer;
using tunneltest::closed_port;
using tunneltest::connect_local;

// A port nothing listens on: the gateway endpoint of the services, so that accepted connections
// fail their gateway connection at once.

std::string services_config() {
  // Port 0 lets the system choose free ports, so runs do not collide. The raw string is split only
  // to insert the closed port. The list holds two port forwards, of which "open" also listens
  // beyond the loopback, one service with no service_type that goes through the local proxy and
  // starts by itself, and one REST service.
  return R"({"proxy_port": "0", "proxy_localhost_only": "true", "tunnel_access": [{"access_name": "A",
    "access_hnip_port": [{"access_hnip": "127.0.0.1", "access_port": ")" +
         std::to_string(closed_port()) + R"("}], "tunnel_list": [
    {"service_name": "intranet", "masked_hnip": "10.0.0.5", "masked_port": "8443", "service_type": "portf",
     "portf_port": "0"},
    {"service_name": "open", "masked_hnip": "10.0.0.6", "masked_port": "22", "service_type": "portf",
     "portf_port": "0", "portf_localhost_only": "false"},
    {"service_name": "webmail", "masked_hnip": "mail.example.test", "masked_port": "443", "start_mode": "auto"},
    {"service_name": "api", "masked_hnip": "api.example.test", "masked_port": "8080", "service_type": "rest"}]}]})";
}

// Probes with a real connection and closes it at once, so a probe of a running port forward also
// counts as a local program connecting to it.
bool listening(const char* address, uint16_t port) {
  const int fd = connect_local(port, address);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// The core returns layer, API, operation and error packed in one word. The tests compare only the
// error part, so the same expected number holds whichever function reported it.
int error_of(int word) {
  uint16_t layer = 0, api = 0, operation = 0, error = 0;
  core_decode_error(word, &layer, &api, &operation, &error);
  return error;
}

// Log lines of the core, for the refusals that leave no other trace.
struct LogCapture {
  // The log callback is a plain function without an object, so the lines and their lock are
  // static. The lock is needed because the core may log from the loop thread while the test thread
  // searches.
  static std::mutex lock;
  static std::vector<std::string> lines;
  LogCapture() {
    // The lines outlive each capture, so they are emptied before the callback is installed.
    // Otherwise a line from an earlier capture could satisfy a later check.
    std::lock_guard<std::mutex> guard(lock);
    lines.clear();
    core_log_configure(&LogCapture::entry, nullptr, CORE_LOG_NETWORK);
  }
  ~LogCapture() { core_log_clear(); }
  static void entry(void*, int, const char* line) {
    std::lock_guard<std::mutex> guard(lock);
    lines.push_back(line);
  }
  // Searches only what has been logged so far and does not wait. Callers first wait for an event,
  // such as the connection closing, that follows the line they look for.
  static bool has(const std::string& needle) {
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& l : lines) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }
};
std::mutex LogCapture::lock;
std::vector<std::string> LogCapture::lines;

// Gives each test a fresh context whose primary session holds the services of services_config().
// The helpers take the core lock only for direct access to the session; start() and stop() call
// the core without holding it, as an application thread would.
class ServiceAccess : public ::testing::Test {
 public:
  void SetUp() override {
    ctx_.reset(new LoopContext(&host_, CORE_CTX_STATE_PRIMARY));
    core_ctx_lock_t guard(c());
    core_session_t* s = c()->primary_session;
    ASSERT_EQ(deserialize_tunnel_config(services_config().c_str(), &tunnels_of(s)->services, &tunnels_of(s)->access_servers, &tunnels_of(s)->local_proxy),
              0);
  }
  // Resetting an empty pointer does nothing, so this may run more than once. The table test calls
  // it between cases, and the framework calls it again at the end.
  void TearDown() override { ctx_.reset(); }
  core_ctx_t* c() { return ctx_->get(); }
  // Returns the session's own record, not a copy, so later changes show through it and it is valid
  // only until the list is cleaned. An unknown name leaves it null, and the callers dereference it
  // unchecked, so the name must be in the configuration.
  core_service_t* record(const char* name) {
    core_ctx_lock_t guard(c());
    core_service_t* out = nullptr;
    getServiceStatusByName(tunnels_of(c()->primary_session)->services, name, &out);
    return out;
  }
  // A temporary record holding only the name, as the interface layer passes one.
  static core_service_t key(const char* name) {
    // The name points at the caller's literal, so this record must never be handed to code that
    // frees its fields. Everything else is zero, which lets a test see what a start filled in.
    core_service_t k = {};
    k.service_name = const_cast<char*>(name);
    return k;
  }
  int start(const char* name) {
    core_service_t k = key(name);
    return error_of(coreServiceAccessStart(c(), &k));
  }
  int stop(const char* name) {
    core_service_t k = key(name);
    return error_of(coreServiceAccessStop(c(), &k));
  }
  void set_state(int state) {
    core_ctx_lock_t guard(c());
    c()->core_state = state;
  }

 protected:
  // Declared before the context that holds its address: members are destroyed in reverse order, so
  // the host is still there while the context shuts down.
  FakeHost host_;
  std::unique_ptr<LoopContext> ctx_;
};

// Each case runs arrange, act and check on a context of its own. The act returns the bare error
// number, 0 for success, and a null arrange or check is skipped.
TEST_F(ServiceAccess, StartAndStopCases) {
  struct Case {
    const char* what;
    std::function<void(ServiceAccess*)> arrange;
    std::function<int(ServiceAccess*)> act;
    int error;
    std::function<void(ServiceAccess*)> check;
  } cases[] = {
      {"a port forward on port 0 binds a port the system chose, in both records", nullptr,
       [](ServiceAccess* t) {
         // Calls the core directly instead of through start(), whose temporary record is gone
         // before its port and flags could be compared with the session's.
         core_service_t k = key("intranet");
         const int word = coreServiceAccessStart(t->c(), &k);
         EXPECT_NE(k.local_port, 0);
         EXPECT_EQ(k.local_port, t->record("intranet")->local_port);
         EXPECT_TRUE(k.flags & CORE_SERVICE_STARTED);
         EXPECT_EQ(k.listener, nullptr);  // the caller's record never holds the listener
         return error_of(word);
       },
       0,
       [](ServiceAccess* t) {
         core_service_t* r = t->record("intranet");
         EXPECT_TRUE(r->flags & CORE_SERVICE_STARTED);
         EXPECT_NE(r->listener, nullptr);
         EXPECT_TRUE(listening("127.0.0.1", static_cast<uint16_t>(r->local_port)));
       }},
      {"starting a started service keeps its listener", [](ServiceAccess* t) { ASSERT_EQ(t->start("intranet"), 0); },
       [](ServiceAccess* t) {
         // Copied by value, because record() returns the live record and a pointer would only
         // compare it with itself after the second start.
         const core_service_t before = *t->record("intranet");
         const int rc = t->start("intranet");
         EXPECT_EQ(t->record("intranet")->listener, before.listener);
         EXPECT_EQ(t->record("intranet")->local_port, before.local_port);
         return rc;
       },
       0, nullptr},
      {"a local-proxy service without a running local proxy", nullptr, [](ServiceAccess* t) { return t->start("webmail"); },
       70, [](ServiceAccess* t) { EXPECT_FALSE(t->record("webmail")->flags & CORE_SERVICE_STARTED); }},
      {"a local-proxy service takes the local proxy's listener and port",
       [](ServiceAccess* t) { ASSERT_EQ(start_kesp_service(t->c()), 0); },
       [](ServiceAccess* t) {
         // The automatic one took it when the proxy started; stop it to start it by hand.
         EXPECT_TRUE(t->record("webmail")->flags & CORE_SERVICE_STARTED);
         EXPECT_EQ(t->stop("webmail"), 0);
         return t->start("webmail");
       },
       0,
       [](ServiceAccess* t) {
         // record() takes the same lock again while this guard holds it, so the code relies on the
         // core lock being re-entrant on one thread.
         core_ctx_lock_t guard(t->c());
         const core_local_proxy_t& proxy = tunnels_of(t->c()->primary_session)->local_proxy;
         EXPECT_NE(proxy.port, 0);
         EXPECT_EQ(t->record("webmail")->listener, proxy.listener);
         EXPECT_EQ(t->record("webmail")->local_port, proxy.port);
       }},
      {"a REST service stays as it is", nullptr, [](ServiceAccess* t) { return t->start("api"); }, 0,
       [](ServiceAccess* t) {
         // The start returned 0 all the same, so success alone does not mean that a service is
         // running; the flag has to be checked.
         EXPECT_FALSE(t->record("api")->flags & CORE_SERVICE_STARTED);
         EXPECT_EQ(t->record("api")->listener, nullptr);
       }},
      {"no service of that name", nullptr, [](ServiceAccess* t) { return t->start("Intranet"); }, 69, nullptr},
      {"no service record", nullptr,
       [](ServiceAccess* t) { return error_of(coreServiceAccessStart(t->c(), nullptr)); }, 65, nullptr},
      {"no context", nullptr, [](ServiceAccess*) { return error_of(coreServiceAccessStart(nullptr, nullptr)); }, 48,
       nullptr},
      {"timed out", [](ServiceAccess* t) { t->set_state(CORE_CTX_STATE_TIMEDOUT); },
       [](ServiceAccess* t) {
         // The same start succeeds in the primary state, so 31 can come only from the state. The
         // state is put back before the context is torn down.
         const int rc = t->start("intranet");
         t->set_state(CORE_CTX_STATE_PRIMARY);
         return rc;
       },
       31, nullptr},
      {"pausing", [](ServiceAccess* t) { t->set_state(CORE_CTX_STATE_PAUSING); },
       [](ServiceAccess* t) {
         // Stopping a service that does not run normally returns 0, so 49 shows that the state is
         // checked before the service is.
         const int rc = t->stop("intranet");
         t->set_state(CORE_CTX_STATE_PRIMARY);
         return rc;
       },
       49, nullptr},
      {"no service list",
       [](ServiceAccess* t) {
         core_ctx_lock_t guard(t->c());
         // Removes the list itself, which gives 50. A list that exists but has no entries gives
         // 51, as the last case shows. The null argument leaves the access servers alone.
         clean_tunnel_config(&tunnels_of(t->c()->primary_session)->services, nullptr);
       },
       [](ServiceAccess* t) { return t->start("intranet"); }, 50, nullptr},
      {"stopping a service that does not run", nullptr, [](ServiceAccess* t) { return t->stop("intranet"); }, 0,
       nullptr},
      {"stopping a port forward closes its listener",
       [](ServiceAccess* t) { ASSERT_EQ(t->start("intranet"), 0); },
       [](ServiceAccess* t) {
         // The port is read before the stop, so the probe does not depend on what the stop leaves
         // in the record. Probing right after the call shows that the listener is already closed
         // when the stop returns.
         const uint16_t port = static_cast<uint16_t>(t->record("intranet")->local_port);
         const int rc = t->stop("intranet");
         EXPECT_FALSE(listening("127.0.0.1", port));
         return rc;
       },
       0,
       [](ServiceAccess* t) {
         EXPECT_FALSE(t->record("intranet")->flags & CORE_SERVICE_STARTED);
         EXPECT_EQ(t->record("intranet")->listener, nullptr);
       }},
      {"stopping a local-proxy service leaves the local proxy listening",
       [](ServiceAccess* t) { ASSERT_EQ(start_kesp_service(t->c()), 0); },
       [](ServiceAccess* t) { return t->stop("webmail"); }, 0,
       [](ServiceAccess* t) {
         EXPECT_FALSE(t->record("webmail")->flags & CORE_SERVICE_STARTED);
         core_ctx_lock_t guard(t->c());
         // Probing under the lock does not hang: the system completes a TCP connection to a
         // listening socket before the program accepts it.
         EXPECT_TRUE(listening("127.0.0.1", static_cast<uint16_t>(tunnels_of(t->c()->primary_session)->local_proxy.port)));
       }},
      {"a started service without a listener",
       [](ServiceAccess* t) {
         core_ctx_lock_t guard(t->c());
         // Makes a state that a normal start does not leave: started, but with no listener. The
         // check clears the flag again so that the teardown does not meet it.
         t->record("intranet")->flags |= CORE_SERVICE_STARTED;
       },
       [](ServiceAccess* t) { return t->stop("intranet"); }, 72,
       [](ServiceAccess* t) { t->record("intranet")->flags &= ~CORE_SERVICE_STARTED; }},
      {"stopping all with none running", nullptr,
       [](ServiceAccess* t) { return error_of(coreServiceAccessStopAll(t->c())); }, 71, nullptr},
      {"stopping all marks what ran to start by itself",
       [](ServiceAccess* t) { ASSERT_EQ(t->start("intranet"), 0); },
       [](ServiceAccess* t) { return error_of(coreServiceAccessStopAll(t->c())); }, 0,
       [](ServiceAccess* t) {
         EXPECT_FALSE(t->record("intranet")->flags & CORE_SERVICE_STARTED);
         // The configuration does not make "intranet" automatic, so the stop itself set this flag.
         // "open" never ran and stays unmarked.
         EXPECT_TRUE(t->record("intranet")->flags & CORE_SERVICE_AUTO_START);
         EXPECT_FALSE(t->record("open")->flags & CORE_SERVICE_AUTO_START);
       }},
      {"starting all: the port forwards start though the local-proxy service cannot", nullptr,
       [](ServiceAccess* t) { return error_of(coreServiceAccessStartAll(t->c())); }, 0,
       [](ServiceAccess* t) {
         // The local proxy is not running here, so "webmail" alone would fail with 70. Starting
         // all still goes on to the others and returns 0.
         EXPECT_TRUE(t->record("intranet")->flags & CORE_SERVICE_STARTED);
         EXPECT_TRUE(t->record("open")->flags & CORE_SERVICE_STARTED);
         EXPECT_FALSE(t->record("webmail")->flags & CORE_SERVICE_STARTED);
       }},
      {"starting all in an empty list",
       [](ServiceAccess* t) {
         core_ctx_lock_t guard(t->c());
         core_service_t** list = tunnels_of(t->c()->primary_session)->services;
         // The array ends with a null pointer. Only the records and their strings are freed, not
         // the array, so the list stays non-null.
         for (core_service_t** s = list; *s; ++s) {
           std::free((*s)->service_name);
           std::free((*s)->target_host);
           std::free((*s)->access_server_name);
           std::free(*s);
         }
         // Makes the first slot the end of the list. Without this the teardown would free the same
         // records a second time.
         list[0] = nullptr;
       },
       [](ServiceAccess* t) { return error_of(coreServiceAccessStartAll(t->c())); }, 51, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Rebuilds the context so that no flag, port or listener carries over from the case before.
    // The first round discards the one the framework has just set up.
    TearDown();
    SetUp();
    if (k.arrange) k.arrange(this);
    EXPECT_EQ(k.act(this), k.error);
    if (k.check) k.check(this);
  }
}

// The local proxy listens only when the session needs it, and every local-proxy service that starts
// by itself takes its port.
TEST_F(ServiceAccess, LocalProxyStartsWhenTheSessionNeedsIt) {
  {
    core_ctx_lock_t guard(c());
    // With no services left, only the rules for traffic outside the tunnels can still call for the
    // local proxy.
    clean_tunnel_config(&tunnels_of(c()->primary_session)->services, &tunnels_of(c()->primary_session)->access_servers);
  }
  EXPECT_EQ(start_kesp_service(c()), 0);
  {
    core_ctx_lock_t guard(c());
    EXPECT_EQ(tunnels_of(c()->primary_session)->local_proxy.listener, nullptr);  // no services, allow, no deny list
    // Denying by default gives the proxy something to enforce, so the next start, otherwise the
    // same call, must open a listener.
    ASSERT_EQ(deserialize_non_tunnel_config(nullptr, R"({"default_access": "deny"})", &tunnels_of(c()->primary_session)->non_tunnel), 0);
  }
  EXPECT_EQ(start_kesp_service(c()), 0);
  uint16_t port = 0;
  {
    core_ctx_lock_t guard(c());
    EXPECT_NE(tunnels_of(c()->primary_session)->local_proxy.listener, nullptr);
    port = static_cast<uint16_t>(tunnels_of(c()->primary_session)->local_proxy.port);
  }
  EXPECT_TRUE(listening("127.0.0.1", port));
  EXPECT_EQ(stop_kesp_service(c()->primary_session), 0);
  EXPECT_FALSE(listening("127.0.0.1", port));
  // A null session and a start on a timed-out context both give 61, while a null context gives 48.
  EXPECT_EQ(stop_kesp_service(nullptr), 61);
  EXPECT_EQ(start_kesp_service(nullptr), 48);
  set_state(CORE_CTX_STATE_TIMEDOUT);
  EXPECT_EQ(start_kesp_service(c()), 61);
  set_state(CORE_CTX_STATE_PRIMARY);
}

// The application's thread, the loop thread (the automatic start of a session) and several
// threads at once start and stop services; each call returns, and the records end consistent.
TEST_F(ServiceAccess, ThreadsStartAndStopWithoutWaitingForEachOther) {
  // The loop thread's own calls run at once there.
  ctx_->run_on_loop([&] {
    // The proxy comes first because "webmail" takes its listener. That start already brings up the
    // automatic service, so the next call finds it running and must still return 0. "intranet" is
    // not automatic and is started by name.
    EXPECT_EQ(start_kesp_service(c()), 0);
    EXPECT_EQ(start_all_auto_services(c()), 0);
    core_service_t k = key("intranet");
    EXPECT_EQ(coreServiceAccessStart(c(), &k), 0);
  });
  EXPECT_TRUE(record("webmail")->flags & CORE_SERVICE_STARTED);
  EXPECT_TRUE(record("intranet")->flags & CORE_SERVICE_STARTED);

  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (const char* name : {"intranet", "open", "webmail"}) {
    // The name is captured by value because the loop variable changes while the thread runs. The
    // rest is captured by reference, which holds because the threads are joined before those
    // variables go out of scope.
    threads.emplace_back([&, name] {
      for (int i = 0; i < 30 && !stop; ++i) {
        core_service_t k = key(name);
        const int started = coreServiceAccessStart(c(), &k);
        const int stopped = coreServiceAccessStop(c(), &k);
        // Both calls must return 0 even when the loop thread steps in between, since starting a
        // started service and stopping a stopped one both succeed. "webmail" would give 70 if its
        // start found the local proxy down.
        EXPECT_EQ(error_of(started), 0) << name;
        EXPECT_EQ(error_of(stopped), 0) << name;
        ++calls;
      }
    });
  }
  // Meanwhile the loop thread stops everything and starts what ran, as a session switch does.
  for (int i = 0; i < 10; ++i) {
    ctx_->run_on_loop([&] {
      core_service_t** services = nullptr;
      {
        // The lock covers only the reading of the list pointer and is released before the services
        // are stopped. The pointer stays good because nothing in this test replaces the list.
        core_ctx_lock_t guard(c());
        services = tunnels_of(c()->primary_session)->services;
      }
      terminateAllServices(services);
      start_all_auto_services(c());
    });
  }
  for (std::thread& t : threads) t.join();
  // Three threads make 30 rounds each, 3 x 30 = 90, and a round counts only after both of its
  // calls have returned.
  EXPECT_EQ(calls.load(), 90);
  // What runs now depends on the order of the calls; the automatic one is up again after this.
  ctx_->run_on_loop([&] { EXPECT_EQ(start_all_auto_services(c()), 0); });
  EXPECT_TRUE(record("webmail")->flags & CORE_SERVICE_STARTED);
  // Returns 0 rather than 71 because the automatic start just before made sure that at least
  // "webmail" is running.
  EXPECT_EQ(error_of(coreServiceAccessStopAll(c())), 0);
  for (const char* name : {"intranet", "open", "webmail"}) {
    EXPECT_FALSE(record(name)->flags & CORE_SERVICE_STARTED) << name;
    EXPECT_EQ(record(name)->listener, nullptr) << name;
  }
}

// A connection from another machine to a listener on every address is closed at once, unless the
// settings file lets other machines in; local programs are always served.
TEST_F(ServiceAccess, OtherMachinesAreRefusedUnlessAllowed) {
  std::string outside;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i && outside.empty(); i = i->ifa_next) {
      // An interface may have no address at all, so the pointer is tested before its family is
      // read.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof(text));
      if (std::string(text).rfind("127.", 0) != 0) outside = text;
    }
    freeifaddrs(list);
  }
  if (outside.empty()) GTEST_SKIP() << "this machine has no address outside the loopback network";

  // Started once, before the loop, so both rounds use the same listener and the changed setting
  // has to take effect on one that is already running.
  ASSERT_EQ(start("open"), 0);
  const uint16_t port = static_cast<uint16_t>(record("open")->local_port);
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed by the settings" : "by default");
    core_settings_override("tunnel_allow_remote_peers", allowed ? "true" : "false");
    LogCapture log;
    // The outside address is given for both ends, so the listener sees a peer that is not on the
    // loopback although the connection never leaves this machine.
    const int fd = connect_local(port, outside.c_str(), outside.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closed_by_peer(fd));  // refused, or (allowed) its gateway connection failed
    close(fd);
    // The program sees a closed connection in both rounds, so only the log tells them apart: the
    // refusal line by default, the attempt to reach the gateway when allowed.
    EXPECT_EQ(LogCapture::has("only local programs may use the tunnels"), !allowed);
    EXPECT_EQ(LogCapture::has("PORTF: connect to server"), allowed);
  }
  // Goes back to the default before the local program is tried, and keeps the override from
  // reaching later tests.
  core_settings_reset();
  // A local program on the same listener is served.
  LogCapture log;
  const int fd = connect_local(port);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(closed_by_peer(fd));
  close(fd);
  // The connection was closed here too, but this line shows that it got as far as the gateway
  // connection, which fails on the closed port, without remote peers being allowed.
  EXPECT_TRUE(LogCapture::has("PORTF: connect to server"));
  // A local-only listener is not reachable from outside at all.
  ASSERT_EQ(start("intranet"), 0);
  // Here the connection itself fails, unlike "open", where it is accepted and then closed.
  EXPECT_FALSE(listening(outside.c_str(), static_cast<uint16_t>(record("intranet")->local_port)));
}

}  // namespace

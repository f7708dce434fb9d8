// Connecting channels: the hand-over to the owner's hooks, the retry series against a refusing
// port and a silent address, the DNS cache, and unreachable networks ending the series.
#include "vunt/vunt_channel_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

using namespace vt;

namespace {

// One connect's completion, seen from the test thread.
struct Completion {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> errors;
  static int on_connect(vunt_channel_t* channel, void* ctx, int error) {
    Completion* self = static_cast<Completion*>(ctx);
    std::lock_guard<std::mutex> guard(self->lock);
    self->errors.push_back(channel ? 0 : error);
    self->changed.notify_all();
    return 0;
  }
  bool wait(milliseconds timeout = milliseconds(20000)) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] { return !errors.empty(); });
  }
  std::vector<int> copy() {
    std::lock_guard<std::mutex> guard(lock);
    return errors;
  }
};

class VuntConnect : public ChannelFixture {
 protected:
  void SetUp() override { LogRecorder::instance().clear(); }
  int tries() { return LogRecorder::instance().count("Invoking connect call"); }
};

// A port nobody listens on: four tries on the literal address, then the refusal.
TEST_F(VuntConnect, RefusedPortGetsFourTries) {
  SettingsOverride settings({{"vunt_connect_timeout_ms", "200"}});
  start_runtime();
  uint16_t port = 0;
  close_fd(listen_tcp("127.0.0.1", &port));  // a port that was free a moment ago
  Completion done;
  ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "127.0.0.1", port, Completion::on_connect, &done, 0));
  ASSERT_TRUE(done.wait());
  rt().quiet_period(milliseconds(50));
  EXPECT_EQ(std::vector<int>{VUNT_ERR_CONNREFUSED}, done.copy());
  EXPECT_EQ(4, tries());
}

// An address whose SYNs go unanswered: four tries with time-outs of 1, 1, 2 and 3 base units,
// then 611.
TEST_F(VuntConnect, SilentAddressTimesOutAfterTheSeries) {
  SettingsOverride settings({{"vunt_connect_timeout_ms", "80"}});
  start_runtime();
  uint16_t port = 0;
  int full = track(listen_tcp("127.0.0.1", &port, 0));
  ASSERT_GE(full, 0);
  track(connect_tcp("127.0.0.1", port));  // fills the accept queue; later SYNs are dropped
  Completion done;
  auto started = Clock::now();
  ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "127.0.0.1", port, Completion::on_connect, &done, 0));
  ASSERT_TRUE(done.wait());
  auto ended = Clock::now();
  EXPECT_EQ(std::vector<int>{VUNT_ERR_CONNECT_TIMEOUT}, done.copy());

  auto lines = LogRecorder::instance().lines_with("Invoking connect call");
  ASSERT_EQ(4u, lines.size());
  const int expected_gaps[] = {80, 80, 160};
  // A try's log line can be written a little after its time-out was armed (a slow build, a busy
  // machine), so the lower bound counts from before the first try: try n comes no sooner than
  // the time-outs of the tries before it.
  int before = 0;
  for (int i = 0; i < 3; ++i) {
    before += expected_gaps[i];
    auto since_start = std::chrono::duration_cast<milliseconds>(lines[i + 1].at - started).count();
    EXPECT_GE(since_start, before - 5) << "before try " << i + 2;
    auto gap = std::chrono::duration_cast<milliseconds>(lines[i + 1].at - lines[i].at).count();
    EXPECT_LT(gap, expected_gaps[i] * 5 + 500) << "before try " << i + 2;
  }
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(ended - lines[3].at).count(), 240 - 5);
  EXPECT_GE(ended - started, milliseconds(560 - 20));
}

// A name found in the DNS cache is connected to without a lookup; a failed try removes the
// cached address so the next one resolves afresh; success caches the address.
TEST_F(VuntConnect, CachedNamesAndTheirRemoval) {
  start_runtime();
  ChannelProbe& probe = make_probe();
  uint16_t port = 0;
  int listener = track(listen_tcp("127.0.0.1", &port));
  Completion ok;
  Installer install = [&](vunt_channel_t* ch, int error) {
    Completion::on_connect(ch, &ok, error);
    if (ch) {
      vunt_channel_set_activity_handler(ch, probe_read_all_handler, &probe);
      vunt_channel_set_cleanerup(ch, probe_cleaner, &probe);
    }
    return 0;
  };
  ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "LocalHost", port, installer_trampoline, &install, 0));
  ASSERT_TRUE(ok.wait());
  EXPECT_EQ(std::vector<int>{0}, ok.copy());
  track(accept_tcp(listener));
  EXPECT_EQ(0, LogRecorder::instance().count("No entry for host LocalHost"));

  uint16_t closed_port = 0;
  close_fd(listen_tcp("127.0.0.1", &closed_port));
  rt().run([&] { add_hostname_in_dns_cache(rt().get(), "gw.example", "127.0.0.1", 0); });
  Completion failed;
  int before = tries();
  ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "gw.example", closed_port, Completion::on_connect, &failed, 0));
  ASSERT_TRUE(failed.wait());
  rt().quiet_period(milliseconds(50));
  ASSERT_EQ(1u, failed.copy().size());
  EXPECT_NE(0, failed.copy()[0]);
  EXPECT_EQ(1, tries() - before) << "only the cached address is a literal to try";
  rt().run([&] {
    char* cached = nullptr;
    fetch_ip_from_dns_cache(rt().get(), "gw.example", &cached);
    EXPECT_EQ(nullptr, cached);
    std::free(cached);
    fetch_ip_from_dns_cache(rt().get(), "localhost", &cached);
    EXPECT_STREQ("127.0.0.1", cached);
    std::free(cached);
  });
}

TEST_F(VuntConnect, RefusesBadArguments) {
  start_runtime();
  Completion c;
  EXPECT_EQ(VUNT_ERR_ARGUMENT, vunt_connect_to_server(nullptr, "127.0.0.1", 1, Completion::on_connect, &c, 0));
  EXPECT_EQ(VUNT_ERR_ARGUMENT, vunt_connect_to_server(rt().get(), nullptr, 1, Completion::on_connect, &c, 0));
  EXPECT_EQ(VUNT_ERR_ARGUMENT, vunt_connect_to_server(rt().get(), "127.0.0.1", 0, Completion::on_connect, &c, 0));
  EXPECT_EQ(VUNT_ERR_ARGUMENT, vunt_connect_to_server(rt().get(), "127.0.0.1", 1, nullptr, &c, 0));
  rt().quiet_period(milliseconds(50));
  EXPECT_TRUE(c.copy().empty());
}

// ---- hand-over ---------------------------------------------------------------------------------------

struct HandOverCase {
  const char* name;
  int on_connect_result;
  int auth_result;  // -2: no authenticator
  bool handler;
  int handler_result;
  std::vector<std::string> calls;  // before any data arrives
  int cleaner_error;               // -1: channel stays open
};

class VuntConnectHandOver : public ChannelFixture, public ::testing::WithParamInterface<HandOverCase> {};

struct HandOverState {
  const HandOverCase* c;
  std::mutex lock;
  std::vector<std::string> calls;
  void add(const std::string& s) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(s);
  }
  std::vector<std::string> copy() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
};

int handover_auth(vunt_channel_t*, void* ctx) {
  HandOverState* s = static_cast<HandOverState*>(ctx);
  s->add("auth");
  return s->c->auth_result;
}

int handover_handler(vunt_channel_t*, void* ctx) {
  HandOverState* s = static_cast<HandOverState*>(ctx);
  s->add("handler");
  return s->c->handler_result;
}

// What the runtime does with a new channel after the owner's completion, by what the owner
// installed and what the hooks answer.
TEST_P(VuntConnectHandOver, Sequence) {
  const HandOverCase& c = GetParam();
  start_runtime();
  HandOverState state;
  state.c = &c;
  ChannelProbe& probe = make_probe();
  int peer = connect_peer([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    state.add("on_connect");
    if (c.auth_result != -2) vunt_channel_set_authenticator(ch, handover_auth, &state);
    if (c.handler) vunt_channel_set_activity_handler(ch, handover_handler, &state);
    vunt_channel_set_cleanerup(ch, probe_cleaner, &probe);
    return c.on_connect_result;
  });
  ASSERT_GE(peer, 0);
  if (c.cleaner_error >= 0) {
    ASSERT_TRUE(probe.wait_cleaned());
    EXPECT_EQ(std::vector<int>{c.cleaner_error}, probe.cleaned_copy());
    EXPECT_TRUE(wait_eof(peer));
  } else {
    rt().quiet_period(milliseconds(100));
    EXPECT_TRUE(probe.cleaned_copy().empty());
  }
  EXPECT_EQ(c.calls, state.copy());
  rt().shutdown_and_wait();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VuntConnectHandOver,
    ::testing::Values(
        HandOverCase{"CompletionFails", -1, 1, true, 0, {"on_connect"}, 0},
        HandOverCase{"NoHooks", 0, -2, false, 0, {"on_connect"}, VUNT_ERR_NO_HANDLERS},
        HandOverCase{"AuthFails", 0, -1, true, 0, {"on_connect", "auth"}, VUNT_ERR_AUTH_FAILED},
        HandOverCase{"AuthAtOnce", 0, 1, true, 0, {"on_connect", "auth", "handler"}, -1},
        HandOverCase{"AuthPending", 0, 0, true, 0, {"on_connect", "auth"}, -1},
        HandOverCase{"NoAuthenticator", 0, -2, true, 0, {"on_connect", "handler"}, -1},
        HandOverCase{"HandlerFails", 0, 1, true, -1, {"on_connect", "auth", "handler"}, VUNT_ERR_HANDLER_FAILED},
        HandOverCase{"AuthenticatedWithoutHandler", 0, 1, false, 0, {"on_connect", "auth"},
                     VUNT_ERR_NO_ACTIVITY_HANDLER}),
    [](const ::testing::TestParamInfo<HandOverCase>& info) { return std::string(info.param.name); });

// ---- unreachable networks ------------------------------------------------------------------------------
// Run in a private network namespace (user namespace, no privileges needed) where one prefix has
// an "unreachable" route and another none at all.

const char* kNetnsChild = "VUNT_CONNECT_NETNS_CHILD";

TEST(VuntConnectUnreachable, EndsTheSeriesAtOnce) {
  if (!std::getenv(kNetnsChild)) {
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user and network namespaces";
    char self[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    std::string cmd = std::string(kNetnsChild) + "=1 unshare -rn '" + self +
                      "' --gtest_filter=VuntConnectUnreachable.EndsTheSeriesAtOnce";
    EXPECT_EQ(0, std::system(cmd.c_str())) << "the test failed inside the namespace";
    return;
  }
  ASSERT_EQ(0, std::system("ip link set lo up && ip route add unreachable 203.0.113.0/24"));
  SettingsOverride settings({{"vunt_connect_timeout_ms", "2000"}});
  Runtime rt;
  struct Case {
    const char* address;
    int error;
  } cases[] = {{"203.0.113.7", VUNT_ERR_HOSTUNREACH}, {"198.51.100.7", VUNT_ERR_NETUNREACH}};
  for (const Case& c : cases) {
    LogRecorder::instance().clear();
    Completion done;
    ASSERT_EQ(0, vunt_connect_to_server(rt.get(), c.address, 443, Completion::on_connect, &done, 0));
    ASSERT_TRUE(done.wait(milliseconds(5000))) << c.address;
    rt.quiet_period(milliseconds(50));
    EXPECT_EQ(std::vector<int>{c.error}, done.copy()) << c.address;
    EXPECT_EQ(1, LogRecorder::instance().count("Invoking connect call")) << c.address;
  }
}

}  // namespace

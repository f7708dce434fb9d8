// Name resolution against a DNS responder of the test on loopback: literals skip it, the family
// preference picks the first question, a name that never resolves fails once with 644 after the
// fallback lookups, a failed cached address is evicted and resolved afresh, the initial connect
// waits for the start-up pre-resolution, the joined server list, and the preference across runs.
#include "vunt/dns_responder.h"
#include "vunt/vunt_channel_fixture.h"

#include <map>
#include <thread>

using namespace vt;

namespace {

constexpr int A = DnsResponder::TYPE_A;
constexpr int AAAA = DnsResponder::TYPE_AAAA;

// The outcomes one connect reported, seen from the test thread.
struct Outcome {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> errors;  // 0 for a channel
  static int on_connect(vunt_channel_t* channel, void* ctx, int error) {
    Outcome* self = static_cast<Outcome*>(ctx);
    if (channel) vunt_channel_set_activity_handler(channel, [](vunt_channel_t*, void*) { return 0; }, nullptr);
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

class VuntResolve : public ChannelFixture {
 protected:
  void SetUp() override { LogRecorder::instance().clear(); }

  // Settings that point the runtime's resolver at this test's responder only.
  std::unique_ptr<SettingsOverride> use(DnsResponder& dns, const char* timeout_ms = "200") {
    std::string file = write_scratch_file(
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".resolv.conf",
        "nameserver " + dns.server_text() + "\n");
    std::string path = "\"" + file + "\"";
    auto settings = std::make_unique<SettingsOverride>(std::initializer_list<std::pair<const char*, const char*>>{
        {"vunt_resolv_conf", path.c_str()}, {"vunt_dns_timeout_ms", timeout_ms}});
    return settings;
  }

  std::string cached(const char* host, int* is_ipv6 = nullptr) {
    std::string out;
    rt().run([&] {
      char* ip = nullptr;
      fetch_ip_from_dns_cache(rt().get(), host, &ip);
      if (ip) out = ip;
      std::free(ip);
      if (is_ipv6) fetch_ip_protocol_from_dns_cache(rt().get(), host, is_ipv6);
    });
    return out;
  }

  int tries() { return LogRecorder::instance().count("Invoking connect call"); }
};

bool ipv6_loopback() {
  uint16_t port = 0;
  int fd = listen_tcp("::1", &port);
  close_fd(fd);
  return fd >= 0;
}

TEST_F(VuntResolve, LiteralsAreNeverResolved) {
  DnsResponder dns;
  auto settings = use(dns);
  start_runtime();
  std::vector<const char*> literals = {"127.0.0.1"};
  if (ipv6_loopback()) literals.push_back("::1");
  for (const char* literal : literals) {
    SCOPED_TRACE(literal);
    uint16_t port = 0;
    int listener = track(listen_tcp(literal, &port));
    Outcome plain, initial;
    ASSERT_EQ(0, vunt_connect_to_server(rt().get(), literal, port, Outcome::on_connect, &plain, 0));
    ASSERT_TRUE(plain.wait());
    EXPECT_EQ(std::vector<int>{0}, plain.copy());

    // The pre-resolution of a literal has nothing to wait for; the initial connect goes ahead.
    EXPECT_EQ(VUNT_ERR_NO_PRERESOLVE, vunt_resolve_hnip(rt().get(), literal));
    ASSERT_EQ(0, vunt_connect_to_server(rt().get(), literal, port, Outcome::on_connect, &initial, 1));
    ASSERT_TRUE(initial.wait());
    EXPECT_EQ(std::vector<int>{0}, initial.copy());
    track(accept_tcp(listener));
    track(accept_tcp(listener));
  }
  EXPECT_TRUE(dns.questions().empty());
  EXPECT_GE(LogRecorder::instance().count("No Need to resolve DNS for host"), 2);
  EXPECT_EQ(VUNT_ERR_NO_PRERESOLVE, vunt_resolve_hnip(rt().get(), ""));
  EXPECT_EQ(VUNT_ERR_NO_PRERESOLVE, vunt_resolve_hnip(nullptr, "gw.test"));
}

// The first question follows the preference; a name with IPv4 addresses only is then found by
// the first attempt of the second series. Of several addresses only the first is tried.
TEST_F(VuntResolve, PreferenceDecidesTheFirstQuestion) {
  struct Case {
    int preference;
    std::vector<int> questions;
  };
  const Case cases[] = {{0, {A}}, {1, {AAAA, A}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preference);
    DnsResponder dns;
    dns.set_answer("gw.test", {"127.0.0.1", "127.0.0.2"}, {});
    auto settings = use(dns);
    start_runtime();
    vunt_set_ip_protocol_preference(rt().get(), c.preference);
    EXPECT_EQ(c.preference, vunt_get_ip_protocol_preference(rt().get()));
    uint16_t port = 0;
    int listener = track(listen_tcp("127.0.0.1", &port));
    int before = tries();
    Outcome done;
    ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "gw.test", port, Outcome::on_connect, &done, 0));
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(std::vector<int>{0}, done.copy());
    track(accept_tcp(listener));
    EXPECT_EQ(c.questions, dns.types_asked("gw.test"));
    EXPECT_EQ(1, tries() - before);
    int is_ipv6 = -1;
    EXPECT_EQ("127.0.0.1", cached("gw.test", &is_ipv6));
    EXPECT_EQ(0, is_ipv6);
    stop_runtime();
  }
}

// The preferred family, the second series, the IPv4 and the IPv6 fallback all fail: one
// completion, with 644. The fallback lookups ask the rebuilt server set, which holds the
// application's servers.
TEST_F(VuntResolve, NameThatNeverResolvesFailsOnceWith644) {
  DnsResponder dns;
  auto settings = use(dns);
  start_runtime();
  std::string server = dns.server_text();
  const char* list[] = {server.c_str(), nullptr};
  vunt_set_dns_server_list(rt().get(), list);
  Outcome done;
  ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "nowhere.test", 443, Outcome::on_connect, &done, 0));
  ASSERT_TRUE(done.wait());
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(std::vector<int>{VUNT_ERR_DNS_ALL_MODES_FAILED}, done.copy());
  EXPECT_EQ((std::vector<int>{A, A, A, AAAA}), dns.types_asked("nowhere.test"));
  EXPECT_EQ(2, LogRecorder::instance().count("LE resetting dns base"));
  EXPECT_GE(LogRecorder::instance().count("DNS Server list - <" + server + "|"), 2);
  EXPECT_EQ(0, tries());
}

// A cached address that fails to connect leaves the cache, and the host is resolved afresh.
TEST_F(VuntResolve, FailedCachedAddressIsEvictedAndResolvedAfresh) {
  DnsResponder dns;
  dns.set_answer("gw.test", {"127.0.0.1"}, {});
  auto settings = use(dns);
  start_runtime();
  uint16_t port = 0;
  int listener = track(listen_tcp("127.0.0.1", &port));  // 127.0.0.2 refuses this port
  rt().run([&] { add_hostname_in_dns_cache(rt().get(), "gw.test", "127.0.0.2", 0); });
  Outcome done;
  ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "gw.test", port, Outcome::on_connect, &done, 0));
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(std::vector<int>{0}, done.copy());
  track(accept_tcp(listener));
  EXPECT_EQ(1, LogRecorder::instance().count("Remove entry from DNS cache for host \"gw.test\""));
  // The fresh series first tries the family other than the cached address's, then IPv4 again.
  EXPECT_EQ((std::vector<int>{AAAA, A}), dns.types_asked("gw.test"));
  EXPECT_EQ("127.0.0.1", cached("gw.test"));
}

// The cache's own rules: a removal names the address it means; a host added twice keeps its
// first text when the second differs only in case, but takes the new family mark.
TEST_F(VuntResolve, CacheRemovalAndUpdateRules) {
  start_runtime();
  rt().run([&] {
    vunt_runtime_t* r = rt().get();
    add_hostname_in_dns_cache(r, "gw.test", "fe80::a", 1);
    remove_hostname_from_dns_cache(r, "GW.test", "fe80::b");
    char* ip = nullptr;
    fetch_ip_from_dns_cache(r, "gw.test", &ip);
    EXPECT_STREQ("fe80::a", ip);
    std::free(ip);

    add_hostname_in_dns_cache(r, "gw.test", "FE80::A", 0);
    ip = nullptr;
    int mark = -1;
    fetch_ip_from_dns_cache(r, "gw.test", &ip);
    fetch_ip_protocol_from_dns_cache(r, "gw.test", &mark);
    EXPECT_STREQ("fe80::a", ip);
    EXPECT_EQ(0, mark);
    std::free(ip);

    remove_hostname_from_dns_cache(r, "gw.test", nullptr);
    ip = nullptr;
    fetch_ip_from_dns_cache(r, "gw.test", &ip);
    EXPECT_EQ(nullptr, ip);
    fetch_ip_protocol_from_dns_cache(r, "gw.test", &mark);
    EXPECT_EQ(0, mark);
  });
}

// An initial connect queued while the pre-resolution waits for its answer is parked; the answer
// fills the cache and releases it, and it connects without asking again.
TEST_F(VuntResolve, InitialConnectWaitsForThePreResolution) {
  DnsResponder dns;
  dns.set_answer("gw.test", {"127.0.0.1"}, {"::1"});
  dns.hold("gw.test");
  auto settings = use(dns, "400");
  start_runtime();
  uint16_t port = 0;
  int listener = track(listen_tcp("127.0.0.1", &port));
  ASSERT_EQ(0, vunt_resolve_hnip(rt().get(), "gw.test"));
  Outcome done;
  ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "gw.test", port, Outcome::on_connect, &done, 1));
  ASSERT_TRUE(dns.wait_questions("gw.test", 1));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(done.copy().empty()) << "the initial connect ran before the pre-resolution finished";
  EXPECT_EQ(0, tries());
  dns.release("gw.test");

  ASSERT_TRUE(done.wait());
  EXPECT_EQ(std::vector<int>{0}, done.copy());
  track(accept_tcp(listener));
  for (int type : dns.types_asked("gw.test")) EXPECT_EQ(A, type) << "preference 0 asks for IPv4 only";
  EXPECT_EQ(1, LogRecorder::instance().count("LE Pre-Resolved IPv4 address for host \"gw.test\" is [127.0.0.1]"));
  EXPECT_EQ(1, LogRecorder::instance().count("LE Pre-Resolved proceeding to connect to host \"gw.test\""));
  EXPECT_EQ(1, tries());
  EXPECT_EQ("127.0.0.1", cached("gw.test"));
}

// A runtime that ends while lookups are in flight and an initial connect is parked reports
// nothing to their owners and leaves nothing behind.
TEST_F(VuntResolve, ShutdownWithLookupsInFlightReportsNothing) {
  DnsResponder dns;
  dns.set_answer("slow.test", {"127.0.0.1"}, {});
  dns.hold("slow.test");
  auto settings = use(dns, "1000");
  start_runtime();
  Outcome parked, resolving;
  ASSERT_EQ(0, vunt_resolve_hnip(rt().get(), "slow.test"));
  ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "slow.test", 443, Outcome::on_connect, &parked, 1));
  ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "slow.test", 443, Outcome::on_connect, &resolving, 0));
  ASSERT_TRUE(dns.wait_questions("slow.test", 1));
  std::this_thread::sleep_for(milliseconds(50));
  stop_runtime();
  EXPECT_TRUE(parked.copy().empty());
  EXPECT_TRUE(resolving.copy().empty());
}

// The application's list, then the system's (c-ares reads the resolver file; it cannot take a
// port, the resolver base can), then the public resolvers; repeated IPv4 servers are dropped,
// repeated IPv6 ones kept; texts that are no address are skipped.
TEST_F(VuntResolve, ServerListJoinsApplicationSystemAndPublic) {
  std::string file = write_scratch_file("joined.resolv.conf",
                                        "nameserver 127.0.0.9\nnameserver ::9\nnameserver 127.0.0.12:5300\n");
  SettingsOverride settings({{"vunt_resolv_conf", ("\"" + file + "\"").c_str()},
                             {"dns_public_resolvers", "[\"127.0.0.11\", \"127.0.0.10\", \"::9\"]"}});
  start_runtime();
  const char* app[] = {"127.0.0.10", "gateway.example", "::9", "[::1]:5301", "127.0.0.9", "", "127.0.0.99"};
  vunt_set_dns_server_list(rt().get(), app);
  char** stored = nullptr;
  ASSERT_EQ(5, vunt_get_dns_server_list(rt().get(), &stored));
  EXPECT_STREQ("gateway.example", stored[1]);
  EXPECT_EQ(nullptr, stored[5]);

  std::string joined;
  rt().run([&] {
    for (const vunt_dns_server_t& s : intern_get_dns_server_list(rt().get())) joined += s.text + "|";
  });
  EXPECT_EQ("127.0.0.10|::9|[::1]:5301|127.0.0.9|::9|127.0.0.11|::9|", joined);
  EXPECT_GE(LogRecorder::instance().count("System DNS server list added."), 1);

  const char* none[] = {nullptr};
  vunt_set_dns_server_list(rt().get(), none);
  EXPECT_EQ(0, vunt_get_dns_server_list(rt().get(), &stored));
  EXPECT_EQ(1, LogRecorder::instance().count("App DNS server list empty."));
}

// The family that reached the gateway is stored as "DNS_PROTO_PREF" and makes the next run ask
// for it first.
TEST_F(VuntResolve, PreferenceCarriesAcrossRuns) {
  if (!ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback";
  DnsResponder dns;
  dns.set_answer("gw.test", {}, {"::1"});
  auto settings = use(dns);
  std::string server = dns.server_text();
  const char* list[] = {server.c_str(), nullptr};  // the fallback lookups ask it too
  std::map<std::string, std::string> store;       // the host's record store
  uint16_t port = 0;
  int listener = track(listen_tcp("::1", &port));

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    start_runtime();
    auto it = store.find(VUNT_DNS_PROTO_PREF_RECORD);
    vunt_apply_stored_ip_protocol_preference(rt().get(), it == store.end() ? nullptr : it->second.c_str());
    vunt_set_dns_server_list(rt().get(), list);
    size_t asked_before = dns.types_asked("gw.test").size();
    Outcome done;
    ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "gw.test", port, Outcome::on_connect, &done, 0));
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(std::vector<int>{0}, done.copy());
    track(accept_tcp(listener));
    std::vector<int> asked = dns.types_asked("gw.test");
    asked.erase(asked.begin(), asked.begin() + static_cast<long>(asked_before));
    // Without a record IPv4 comes first: both series and the IPv4 fallback ask for it in vain.
    EXPECT_EQ(run == 0 ? (std::vector<int>{A, A, A, AAAA}) : (std::vector<int>{AAAA}), asked);
    rt().run([&] { store[VUNT_DNS_PROTO_PREF_RECORD] = vunt_ip_protocol_preference_to_store(rt().get(), "gw.test"); });
    EXPECT_EQ("IPV6", store[VUNT_DNS_PROTO_PREF_RECORD]);
    EXPECT_EQ(1, vunt_get_ip_protocol_preference(rt().get()));
    stop_runtime();
  }
  EXPECT_EQ(1, LogRecorder::instance().count("DNS proto pref fetched - IPV6:1"));
}

}  // namespace

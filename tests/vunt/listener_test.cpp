// Local listeners: port fallback, both families on one port, the families the start-up probe
// found, and stopping.
#include "vunt/vunt_channel_fixture.h"

#include <netinet/in.h>

#include <thread>

using namespace vt;

namespace {

class VuntListener : public ChannelFixture {
 protected:
  // Starts a listener whose accepted channels count into accepted_; returns the error.
  int start(int local_only, uint16_t want, uint16_t* got, vunt_coordinate_t** listener) {
    int rc = -1;
    rt().run([&] { rc = vunt_start_coordinate(rt().get(), local_only, want, on_accept, this, got, listener); });
    return rc;
  }
  int accepted() { return accepted_.load(); }

  static int noop(vunt_channel_t*, void*) { return 0; }
  static int on_accept(vunt_channel_t* ch, void* ctx, int) {
    if (ch) vunt_channel_set_activity_handler(ch, noop, nullptr);
    static_cast<VuntListener*>(ctx)->accepted_.fetch_add(1);
    return 0;
  }
  // Connects a plain client; true when the runtime accepted it.
  bool reaches(const char* address, uint16_t port) {
    int before = accepted();
    int fd = connect_tcp(address, port);
    if (fd < 0) return false;
    track(fd);
    return wait_until([&] { return accepted() > before; }, milliseconds(3000));
  }

  std::atomic<int> accepted_{0};
};

TEST_F(VuntListener, TakenPortFallsBackToAnother) {
  start_runtime();
  uint16_t taken = 0;
  int holder = track(listen_tcp("127.0.0.1", &taken));
  ASSERT_GE(holder, 0);
  uint16_t got = taken;
  vunt_coordinate_t* listener = nullptr;
  ASSERT_EQ(0, start(1, taken, &got, &listener));
  EXPECT_NE(taken, got);
  EXPECT_NE(0, got);
  EXPECT_TRUE(reaches("127.0.0.1", got));
}

// Every address: the IPv4 and the IPv6 socket share one port (the IPv6 one is kept to IPv6, or
// it would hold the IPv4 port too and the pair could never bind).
TEST_F(VuntListener, BothFamiliesShareOnePort) {
  start_runtime();
  bool v6 = false;
  rt().run([&] { v6 = rt().get()->ipv6_loopback == 1; });
  if (!v6) GTEST_SKIP() << "no IPv6 loopback here";
  for (int local_only : {0, 1}) {
    uint16_t port = 0;
    vunt_coordinate_t* listener = nullptr;
    ASSERT_EQ(0, start(local_only, 0, &port, &listener)) << local_only;
    EXPECT_TRUE(reaches("127.0.0.1", port)) << local_only;
    EXPECT_TRUE(reaches("::1", port)) << local_only;
    rt().run([&] {
      int fd4 = event_get_fd(listener->ipv4_event), fd6 = event_get_fd(listener->ipv6_event), v6only = 0;
      socklen_t len = sizeof(v6only);
      getsockopt(fd6, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &len);
      EXPECT_EQ(1, v6only);
      EXPECT_GE(fd4, 0);
    });
  }
}

// The listener follows what the start-up probe found: IPv6 alone, or nothing at all (588).
TEST_F(VuntListener, FamiliesFollowTheStartupProbe) {
  start_runtime();
  bool v6 = false;
  rt().run([&] { v6 = rt().get()->ipv6_loopback == 1; });
  if (v6) {
    rt().run([&] { rt().get()->ipv4_loopback = 0; });
    uint16_t port = 0;
    vunt_coordinate_t* listener = nullptr;
    ASSERT_EQ(0, start(1, 0, &port, &listener));
    EXPECT_TRUE(reaches("::1", port));
    EXPECT_EQ(-1, connect_tcp("127.0.0.1", port));
  }
  rt().run([&] {
    rt().get()->ipv4_loopback = 0;
    rt().get()->ipv6_loopback = 0;
  });
  uint16_t port = 0;
  vunt_coordinate_t* listener = nullptr;
  EXPECT_EQ(VUNT_ERR_NO_LOOPBACK, start(1, 0, &port, &listener));
}

// Stopping ends new connections; already accepted channels stay; a second stop is refused.
TEST_F(VuntListener, StopTwiceIsRefused) {
  start_runtime();
  uint16_t port = 0;
  vunt_coordinate_t* listener = nullptr;
  ASSERT_EQ(0, start(1, 0, &port, &listener));
  ASSERT_TRUE(reaches("127.0.0.1", port));
  int first = -1, second = -1, none = -1;
  rt().run([&] {
    first = vunt_stop_coordinate(listener);
    second = vunt_stop_coordinate(listener);
    none = vunt_stop_coordinate(nullptr);
  });
  EXPECT_EQ(0, first);
  EXPECT_EQ(-VUNT_ERR_NOT_A_LISTENER, second);
  EXPECT_EQ(VUNT_ERR_ARGUMENT, none);
  EXPECT_EQ(-1, connect_tcp("127.0.0.1", port));
  EXPECT_EQ(1u, channel_count());
}

}  // namespace

// Server push and the session timers against the test gateway: pushed events that end the session,
// the re-subscription back-off, the idle-time-out extension, the idle and hard notices with the
// seconds left, and the periodic device-details upload whose time-out answer ends the session.
// Timer periods are scaled down with "vunt_timer_unit_ms": one timer second lasts a few tens of
// milliseconds here.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/errors/core_error.h"
#include "core/context/life_host.h"
#include "core/context/session_timers.h"
#include "vunt/vunt.h"

namespace {

using inittest::decode;
using lifetest::body_of;
using lifetest::header_of;
using lifetest::LifeEvent;
using lifetest::LifeFixture;
using lifetest::LoginOptions;
using lifetest::problems_of;
using lifetest::request_at;
using lifetest::SettingsScope;
using std::chrono::milliseconds;

LoginOptions quick_login() {
  LoginOptions o;
  o.access_server = 0;
  return o;
}

class Push : public LifeFixture {
 protected:
  // Waits until the context has ended and its runtime is gone.
  void expect_ended() {
    ctx_ = nullptr;
    EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
  }
  // The session ended as terminated once, never as a time-out: the error it ended with.
  inittest::Decoded terminated_once() {
    EXPECT_EQ(host_.count_entry("session_terminated"), 1);
    EXPECT_EQ(host_.count_entry("session_timeout"), 0);
    for (const auto& e : host_.events()) {
      if (e.entry == "session_terminated") return decode(e.error);
    }
    return decode(0);
  }
};

// Pushed "cache_cleanup" (in any letter case) ends the session as a time-out, once.
TEST_F(Push, CacheCleanupEndsTheSessionAsATimeOut) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(login(quick_login()));
  ASSERT_TRUE(gw_->wait_push_channels(1));
  // A pushed message without a known request type changes nothing.
  ASSERT_EQ(gw_->push(R"({"body": {"status_code": 100, "message": "hello"}})"), 1);
  inittest::quiet_period(ctx_, milliseconds(200));
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_SECONDARY);
  EXPECT_EQ(host_.count_entry("session_timeout"), 0);

  ASSERT_EQ(gw_->push(R"({"body": {"req_type": "CACHE_CLEANUP"}})"), 1);
  ASSERT_TRUE(host_.wait_entry("session_timeout"));
  expect_ended();
  const auto events = host_.events();
  int timeouts = 0;
  for (const auto& e : events) {
    if (e.entry != "session_timeout") continue;
    ++timeouts;
    EXPECT_EQ(e.error, 31);
    EXPECT_EQ(e.status_type, 0);
    EXPECT_FALSE(e.had_context);
  }
  EXPECT_EQ(timeouts, 1);
  EXPECT_EQ(host_.count_entry("session_terminated"), 0);
  EXPECT_TRUE(host_.of("status", 2).empty());
}

// Pushed "sb_cache_cleanup" ends the session as terminated with 840, once.
TEST_F(Push, SimBindingCleanupTerminatesWith840) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(login(quick_login()));
  ASSERT_TRUE(gw_->wait_push_channels(1));
  ASSERT_EQ(gw_->push(R"({"body": {"req_type": "sb_cache_cleanup"}})"), 1);
  ASSERT_TRUE(host_.wait_entry("session_terminated"));
  expect_ended();
  // Every runtime is gone: nothing can report any more.
  const inittest::Decoded ended = terminated_once();
  EXPECT_EQ(ended.error, 840);
  EXPECT_EQ(ended.layer, CORE_ERR_LAYER_CORE);
}

// A subscription that fails is made again after a delay that doubles up to the cap, not at once
// (the session is not given up here: no limit by number or time).
TEST_F(Push, ResubscriptionBacksOff) {
  SettingsScope settings({{"vunt_timer_unit_ms", "40"},
                          {"core_push_resubscribe_base_s", "1"},
                          {"core_push_resubscribe_max_s", "4"},
                          {"core_push_lost_after_failures", "0"},
                          {"core_push_lost_after_s", "0"}});
  ASSERT_TRUE(start());
  ASSERT_TRUE(gw_->reply(R"({"path": "/subscribeForServerEvents.htm", "action": "close", "times": 4})"));
  ASSERT_TRUE(login(quick_login()));
  ASSERT_TRUE(gw_->wait_requests("/subscribeForServerEvents.htm", 5));
  ASSERT_TRUE(gw_->wait_push_channels(1));
  const gwt::Json list = gw_->requests("/subscribeForServerEvents.htm");
  std::vector<double> times;
  for (size_t i = 0; i < 5; ++i) {
    json_object* request = request_at(list, i);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(header_of(request, "REGISTER-CHANNEL"), "true");
    json_object* time = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(request, "time", &time));
    times.push_back(json_object_get_double(time));
  }
  // 1, 2, 4 and then the cap of 4 timer seconds (40 ms each) between the attempts.
  const double expected_ms[] = {40, 80, 160, 160};
  for (int i = 0; i < 4; ++i) {
    const double gap_ms = (times[i + 1] - times[i]) * 1000.0;
    EXPECT_GE(gap_ms, expected_ms[i] * 0.9) << "attempt " << i + 2;
  }
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_SECONDARY);
}

// A gateway that keeps failing the subscription (it closes it): within the limit of failures in a
// row the session is taken as lost (sooner when a channel that stood was closed without a word:
// that gateway is asked once more) and ends once, as terminated with the failure (server push's
// API), never as a time-out; nothing is subscribed after that.
TEST_F(Push, SubscriptionsThatKeepFailingEndTheSessionOnce) {
  SettingsScope settings({{"vunt_timer_unit_ms", "40"}, {"core_push_lost_after_failures", "3"}});
  ASSERT_TRUE(start());
  ASSERT_TRUE(gw_->reply(R"({"path": "/subscribeForServerEvents.htm", "action": "close"})"));
  ASSERT_TRUE(login(quick_login()));
  ASSERT_TRUE(host_.wait_entry("session_terminated"));
  expect_ended();
  const inittest::Decoded ended = terminated_once();
  EXPECT_EQ(ended.api, 105);
  EXPECT_NE(ended.error, 0);
  const int subscriptions = gw_->request_count("/subscribeForServerEvents.htm");
  EXPECT_GE(subscriptions, 2);
  EXPECT_LE(subscriptions, 3);
  // Several back-offs later (4 timer seconds at most, 40 ms each), still none more.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(gw_->request_count("/subscribeForServerEvents.htm"), subscriptions);
}

// The idle-time-out extension goes out on its own channel and its answer reaches the host.
TEST_F(Push, IdleTimeOutExtension) {
  ASSERT_TRUE(start());
  ASSERT_EQ(ExtendSessionIdleTimeout(ctx_), 0);
  ASSERT_TRUE(host_.wait_life("extension", -1, 1));
  const LifeEvent e = host_.of("extension")[0];
  EXPECT_EQ(e.error, 0);
  EXPECT_TRUE(e.has_status);
  EXPECT_EQ(e.status_code, 100);
  EXPECT_EQ(e.session_type, 0);
  const gwt::Json list = gw_->requests("/subscribeForServerEvents.htm");
  json_object* request = request_at(list, 0);
  EXPECT_EQ(header_of(request, "REGISTER-CHANNEL"), "false");
  EXPECT_EQ(header_of(request, "UPDATE-IDLE-TIMEOUT"), "true");
  EXPECT_EQ(problems_of(request), "");
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_PRIMARY);
}

const char kTimerScenario[] = R"json({
  "create_session": {
    "general_config": {"session_idle_timeout": 10, "session_timeout": 16, "dfp_time_interval": 3},
    "sdk_app_settings": {"time_intervals_before_idle_timeout": [4, 2],
                         "time_intervals_before_hard_timeout": [5],
                         "message_idle_timeout_notification": "Idle in __SECONDS_LEFT__ s",
                         "message_timeout_notification": "Ends in __SECONDS_LEFT__ s (__SECONDS_LEFT__)"}
  }
})json";

class Timers : public LifeFixture {};

// Idle notices with 4 and 2 seconds left, then the hard notice with 5, each once; device details
// go out every interval on channels of their own.
TEST_F(Timers, NoticesCarryTheSecondsLeftAndDeviceDetailsRepeat) {
  SettingsScope settings({{"vunt_timer_unit_ms", "50"}});
  ASSERT_TRUE(start(kTimerScenario));
  ASSERT_TRUE(host_.wait_life("notice", -1, 3));
  inittest::quiet_period(ctx_, milliseconds(400));
  const std::vector<LifeEvent> notices = host_.of("notice");
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].seconds, 4);
  EXPECT_EQ(notices[0].can_extend, 1);
  EXPECT_EQ(notices[0].message, "Idle in 4 s");
  EXPECT_EQ(notices[1].seconds, 2);
  EXPECT_EQ(notices[1].message, "Idle in 2 s");
  EXPECT_EQ(notices[2].seconds, 5);
  EXPECT_EQ(notices[2].can_extend, 0);
  EXPECT_EQ(notices[2].message, "Ends in 5 s (5)");
  for (const auto& n : notices) EXPECT_EQ(n.session_type, 0);

  ASSERT_TRUE(gw_->wait_requests("/deviceDetails.htm", 4));
  const gwt::Json list = gw_->requests("/deviceDetails.htm");
  json_object* request = request_at(list, 0);
  EXPECT_EQ(problems_of(request), "");
  EXPECT_FALSE(header_of(request, "DEVICE-DETAILS").empty());
  EXPECT_EQ(body_of(request), "");
  // Each upload had a connection of its own.
  json_object* conn0 = nullptr;
  json_object* conn1 = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(request, "conn", &conn0));
  ASSERT_TRUE(json_object_object_get_ex(request_at(list, 1), "conn", &conn1));
  EXPECT_NE(json_object_get_int(conn0), json_object_get_int(conn1));
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_PRIMARY);
}

// A device-details answer with return code 35 ends the session as a time-out, once.
TEST_F(Timers, DeviceDetailsTimedOutEndsTheSession) {
  SettingsScope settings({{"vunt_timer_unit_ms", "50"}});
  ASSERT_TRUE(start(R"({"create_session": {"general_config": {"dfp_time_interval": 2}}})"));
  ASSERT_TRUE(gw_->reply(R"({"path": "/deviceDetails.htm", "return_code": 35})"));
  ASSERT_TRUE(host_.wait_entry("session_timeout"));
  ctx_ = nullptr;
  ASSERT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
  // Every runtime is gone: nothing can report any more.
  EXPECT_EQ(host_.count_entry("session_timeout"), 1);
}

}  // namespace

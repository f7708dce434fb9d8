// Typed periodic timers: firing, restart, suspension, removal, and the idle timers that channel
// traffic restarts. One timer second lasts 20 ms here.
#include "vunt/vunt_channel_fixture.h"

#include <deque>
#include <map>
#include <tuple>
#include <thread>

using namespace vt;

namespace {

constexpr int kUnitMs = 20;

// Every firing, in order: (tag, seconds, type); tag is the registered data.
struct FireLog {
  std::mutex lock;
  std::vector<std::tuple<std::string, int, int>> fired;
  void add(const std::string& tag, int seconds, int type) {
    std::lock_guard<std::mutex> g(lock);
    fired.emplace_back(tag, seconds, type);
  }
  int count(const std::string& tag) {
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (const auto& f : fired) n += std::get<0>(f) == tag;
    return n;
  }
  std::vector<std::string> tags() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    for (const auto& f : fired) out.push_back(std::get<0>(f));
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock);
    fired.clear();
  }
};

FireLog* gFires = nullptr;

struct Tag {
  std::string name;
};

void simple_cb(void* data) { gFires->add(static_cast<Tag*>(data)->name, -1, -1); }
void extended_cb(void* data, int seconds, int type) { gFires->add(static_cast<Tag*>(data)->name, seconds, type); }

class VuntTimer : public ChannelFixture {
 protected:
  void SetUp() override {
    gFires = &fires_;
    settings_ = std::make_unique<SettingsOverride>(
        std::initializer_list<std::pair<const char*, const char*>>{{"vunt_timer_unit_ms", "20"}});
    start_runtime();
  }
  void TearDown() override {
    ChannelFixture::TearDown();
    settings_.reset();
    gFires = nullptr;
  }
  Tag* tag(const std::string& name) { return &tags_.emplace_back(Tag{name}); }
  int add(const std::string& name, int seconds, int type, bool extended = false) {
    int rc = -1;
    Tag* t = tag(name);
    rt().run([&] {
      rc = vunt_register_timer_event(rt().get(), extended ? nullptr : simple_cb, extended ? extended_cb : nullptr,
                                     seconds, type, t);
    });
    return rc;
  }
  void sleep_units(int units) { std::this_thread::sleep_for(milliseconds(units * kUnitMs)); }

  FireLog fires_;
  std::deque<Tag> tags_;
  std::unique_ptr<SettingsOverride> settings_;
};

// Each of the six types fires again and again with its period; an extended callback gets the
// period and the type, and takes precedence over a simple one.
TEST_F(VuntTimer, EveryTypeFiresPeriodically) {
  for (int type = VUNT_TIMER_ACCESS_LOG; type <= VUNT_TIMER_HARD_NOTICE; ++type) {
    ASSERT_EQ(0, add("t" + std::to_string(type), 2, type, type >= VUNT_TIMER_IDLE_NOTICE));
  }
  Tag* both = tag("both");
  rt().run([&] { ASSERT_EQ(0, vunt_register_timer_event(rt().get(), simple_cb, extended_cb, 3, 7, both)); });
  ASSERT_TRUE(wait_until([&] {
    for (int type = 0; type <= 5; ++type) {
      if (fires_.count("t" + std::to_string(type)) < 3) return false;
    }
    return fires_.count("both") >= 2;
  }));
  std::lock_guard<std::mutex> g(fires_.lock);
  for (const auto& f : fires_.fired) {
    const std::string& name = std::get<0>(f);
    if (name == "t4" || name == "t5") {
      EXPECT_EQ(2, std::get<1>(f));
      EXPECT_EQ(name == "t4" ? 4 : 5, std::get<2>(f));
    } else if (name == "both") {
      EXPECT_EQ(3, std::get<1>(f));
      EXPECT_EQ(7, std::get<2>(f));
    } else {
      EXPECT_EQ(-1, std::get<1>(f)) << name;  // simple callback: data only
    }
  }
}

TEST_F(VuntTimer, ZeroPeriodRegistersNothing) {
  EXPECT_EQ(0, add("zero", 0, 3));
  EXPECT_EQ(0, add("negative", -5, 3));
  int removed = -1;
  rt().run([&] {
    EXPECT_EQ(nullptr, rt().get()->timers);
    removed = vunt_remove_all_timer_event_for_type(rt().get(), 3);
  });
  EXPECT_EQ(0, removed);
  EXPECT_EQ(VUNT_ERR_ARGUMENT, vunt_register_timer_event(nullptr, simple_cb, nullptr, 1, 0, nullptr));
}

// Two entries of one type: reset restarts the first only, reset-all both; remove takes the first,
// remove-all the rest (and says so).
TEST_F(VuntTimer, ResetAndRemoveByType) {
  ASSERT_EQ(0, add("A", 10, 3));
  ASSERT_EQ(0, add("B", 10, 3));
  sleep_units(5);
  rt().run([&] { vunt_reset_timer_event(rt().get(), 3); });
  ASSERT_TRUE(wait_until([&] { return fires_.count("A") >= 1; }));
  std::vector<std::string> order = fires_.tags();
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ("B", order[0]) << "the reset entry must fire a full period after the reset";
  EXPECT_EQ("A", order[1]);

  rt().run([&] { vunt_remove_timer_event(rt().get(), 3); });
  fires_.clear();
  // A and B share their period: had A stayed, it would have fired before B's third time.
  ASSERT_TRUE(wait_until([&] { return fires_.count("B") >= 3; }));
  EXPECT_EQ(0, fires_.count("A"));

  int first = -1, again = -1;
  rt().run([&] {
    first = vunt_remove_all_timer_event_for_type(rt().get(), 3);
    again = vunt_remove_all_timer_event_for_type(rt().get(), 3);
  });
  EXPECT_EQ(1, first);
  EXPECT_EQ(0, again);
  fires_.clear();
  rt().quiet_period(milliseconds(15 * kUnitMs));
  EXPECT_TRUE(fires_.tags().empty());

  // A fresh list after everything was removed starts with the new entry.
  ASSERT_EQ(0, add("C", 5, 1));
  rt().run([&] {
    vunt_remove_timer_events(rt().get());
    EXPECT_EQ(nullptr, rt().get()->timers);
  });
  ASSERT_EQ(0, add("D", 5, 1));
  rt().run([&] {
    ASSERT_NE(nullptr, rt().get()->timers);
    EXPECT_EQ(rt().get()->timers_tail, &rt().get()->timers->next);
  });
}

// Suspension stops the first entry of the type with that period; it stays listed and a reset
// starts it again.
TEST_F(VuntTimer, SuspendStopsTheMatchingEntry) {
  ASSERT_EQ(0, add("short", 3, 4));
  ASSERT_EQ(0, add("long", 6, 4));
  rt().run([&] {
    vunt_suspend_timeout_notification_events(rt().get(), 9, 4);  // no such period: nothing
    vunt_suspend_timeout_notification_events(rt().get(), 6, 4);
  });
  // Four periods of the short entry outlast one of the long: had the long one run, it would have
  // fired before the short one's fourth time.
  ASSERT_TRUE(wait_until([&] { return fires_.count("short") >= 4; }));
  EXPECT_EQ(0, fires_.count("long"));
  rt().run([&] { vunt_reset_all_timeout_notification_events(rt().get(), 4); });
  EXPECT_TRUE(wait_until([&] { return fires_.count("long") >= 1; }));
}

// Flushing an unmarked channel is user activity: it restarts the idle timer (which therefore
// never fires while traffic goes on) and the idle notices (which fire again after suspending
// themselves). A channel marked as system traffic restarts nothing.
TEST_F(VuntTimer, ChannelTrafficRestartsIdleTimers) {
  ChannelProbe& probe = make_probe();
  uint16_t port = listen([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    probe.channel = ch;
    vunt_channel_set_activity_handler(ch, probe_read_all_handler, &probe);
    return 0;
  });
  int peer = track(connect_tcp("127.0.0.1", port));
  ASSERT_TRUE(wait_until([&] { return channel_count() == 1; }));
  auto send_from_channel = [&](bool system_traffic) {
    rt().run([&] {
      vunt_reset_idle_timeout(probe.channel, system_traffic ? 1 : 0);
      vunt_channel_write_into_buffer(probe.channel, "ping", 4);
      int err = 0;
      EXPECT_EQ(4, intern_channel_write_from_buffer(probe.channel, &err));
    });
  };

  // The idle timer and the control timer share a period of many sending intervals: the test
  // thread may be held up for most of a period without the traffic stopping.
  constexpr int kPeriod = 15;
  ASSERT_EQ(0, add("idle", kPeriod, VUNT_TIMER_IDLE));
  ASSERT_EQ(0, add("notice", 4, VUNT_TIMER_IDLE_NOTICE));
  ASSERT_EQ(0, add("control", kPeriod, VUNT_TIMER_SESSION));
  rt().run([&] { vunt_suspend_timeout_notification_events(rt().get(), 4, VUNT_TIMER_IDLE_NOTICE); });

  // System traffic every unit: the idle timer fires all the same, the suspended notice stays
  // silent.
  int sent = 0;
  auto send_until = [&](bool system_traffic, const std::function<bool()>& done) {
    for (int i = 0; i < 40 * kPeriod && !done(); ++i) {
      send_from_channel(system_traffic);
      ++sent;
      sleep_units(1);
    }
  };
  send_until(true, [&] { return fires_.count("idle") >= 1; });
  EXPECT_GE(fires_.count("idle"), 1);
  EXPECT_EQ(0, fires_.count("notice"));

  // User traffic every unit: the idle timer never comes due while the control timer, which the
  // traffic does not touch, fires three times (two full periods between the first and the last).
  fires_.clear();
  send_until(false, [&] { return fires_.count("control") >= 3; });
  EXPECT_GE(fires_.count("control"), 3);
  EXPECT_EQ(0, fires_.count("idle"));
  rt().run([&] { vunt_suspend_timeout_notification_events(rt().get(), 4, VUNT_TIMER_IDLE_NOTICE); });
  fires_.clear();
  send_from_channel(false);
  ++sent;
  EXPECT_TRUE(wait_until([&] { return fires_.count("notice") >= 1; }, milliseconds(2000)));
  EXPECT_EQ(4u * sent, read_exact(peer, 4 * sent, milliseconds(3000)).size());
}

}  // namespace

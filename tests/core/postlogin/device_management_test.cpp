// Post-login challenges and devices in the core: the public functions' refusals, the device list
// marking this device (one comparison ignoring letter case), the cooling period that keeps an
// update from the gateway, the deletion of this device (found on the list that goes out, also
// when wrapped) and what a failed deletion does.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/context/core_context.h"
#include "core/postlogin/postlogin.h"
#include "postlogin_fixture.h"

namespace {

using pltest::core_word;
using pltest::decode;
using pltest::HostEvent;

class Devices : public pltest::PostLoginCore {
 protected:
  std::string device_id() {
    core_ctx_lock_t guard(ctx_);
    return ctx_->device_id ? ctx_->device_id : "";
  }
  static std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
  }
  // The list the host got with the last type-12 report, parsed.
  gwt::Json last_list() {
    return gwt::Json::parse(statuses(12).back().chlng_text);
  }
  static long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

TEST_F(Devices, PublicFunctionsRefuseBeforeAnythingIsQueued) {
  start();
  struct Case {
    const char* name;
    int state;
    std::function<int(core_ctx_t*)> call;
    int api, operation, error;
  } cases[] = {
      {"challenges: no context", 4, [](core_ctx_t*) { return coreGetPostLoginChallenges(nullptr, "a", "b"); }, 44, 0,
       48},
      {"challenges: empty use case", 4, [](core_ctx_t* c) { return coreGetPostLoginChallenges(c, "alice", ""); }, 44,
       0, 27},
      {"challenges: not logged in", 3, [](core_ctx_t* c) { return coreGetPostLoginChallenges(c, "alice", "x"); }, 44,
       0, 61},
      {"details: timed out", 9, [](core_ctx_t* c) { return coreGetRegistredDeviceDetails(c, "alice"); }, 45, 0, 31},
      {"details: no user", 4, [](core_ctx_t* c) { return coreGetRegistredDeviceDetails(c, ""); }, 45, 0, 27},
      {"update: no list", 4, [](core_ctx_t* c) { return coreUpdateDeviceDetails(c, "alice", ""); }, 46, 0, 27},
      {"update: list not JSON", 4, [](core_ctx_t* c) { return coreUpdateDeviceDetails(c, "alice", "[broken"); }, 46,
       6, 133},
      {"update: not logged in", 3, [](core_ctx_t* c) { return coreUpdateDeviceDetails(c, "alice", "{}"); }, 46, 0,
       61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(&core_ctx_t::core_state, static_cast<int32_t>(c.state));
    EXPECT_EQ(c.call(ctx_), core_word(c.api, c.operation, c.error));
  }
  set(&core_ctx_t::core_state, static_cast<int32_t>(CORE_CTX_STATE_SECONDARY));
  settle();
  EXPECT_EQ(json_object_array_length(requests("/getDeviceDetails.htm").obj), 0u);
  EXPECT_EQ(json_object_array_length(requests("/updateDeviceDetails.htm").obj), 0u);
  EXPECT_EQ(json_object_array_length(requests("/postLoginAuthentication.htm").obj), 0u);
}

// This device is current in the list whatever the letter case of its UUID; others are not; an
// entry without a UUID cannot be another device.
TEST_F(Devices, ListMarksThisDeviceIgnoringLetterCase) {
  start();
  const std::string reply = R"({"status_code": 100, "message": "Devices", "device_details": {"Permanent": [)"
                            R"({"devName": "this", "devUUID": ")" + upper(device_id()) + R"("},)"
                            R"({"devName": "phone", "devUUID": "5f0c2a9e-7d1b-4c3e"},)"
                            R"({"devName": "old"}], "Temporary": [{"devName": "t", "devUUID": "t-1"}]}})";
  ASSERT_TRUE(reply_once("/getDeviceDetails.htm", reply));
  ASSERT_EQ(coreGetRegistredDeviceDetails(ctx_, "alice"), 0);
  ASSERT_TRUE(wait_status(12));
  const HostEvent e = statuses(12).back();
  EXPECT_EQ(e.error, 0);
  EXPECT_EQ(e.payload_status, 100);
  EXPECT_EQ(e.message, "Devices");
  gwt::Json list = last_list();
  json_object* permanent = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(list.obj, "Permanent", &permanent));
  auto current = [&](size_t i) {
    json_object* flag = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(permanent, i), "currentDevice", &flag);
    return flag ? json_object_get_boolean(flag) : -1;
  };
  EXPECT_EQ(current(0), 1);
  EXPECT_EQ(current(1), 0);
  EXPECT_EQ(current(2), 1);
  // The body the gateway got.
  std::vector<gwt::Json> sent = bodies("/getDeviceDetails.htm");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].str("user_id"), "alice");
  EXPECT_FALSE(sent[0].str("timestamp").empty());
  EXPECT_FALSE(sent[0].str("version").empty());
}

// The cooling period: an update within it reports 146 with the gateway's message and sends
// nothing; one after its end is sent. Without an end time nothing is refused.
TEST_F(Devices, CoolingPeriodKeepsUpdatesFromTheGateway) {
  struct Case {
    const char* name;
    long long end_offset_ms;  // from now; 0: no end time in the reply
    bool refused;
  } cases[] = {{"within the period", 60000, true}, {"after its end", -1000, false}, {"no end time", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    if (HasFatalFailure()) return;
    std::string members = R"("dev_mgmt_cooling_period_status_code": 146, )"
                          R"("dev_mgmt_cooling_period_status_message": "Closed until __TIME__")";
    if (c.end_offset_ms != 0) {
      members += R"(, "devMgmtCoolingPeriodEndTs": )" + std::to_string(now_ms() + c.end_offset_ms);
    }
    ASSERT_TRUE(reply_once("/getDeviceDetails.htm",
                           R"({"status_code": 100, "message": "m", "device_details": {"Permanent": []}, )" + members +
                               "}"));
    ASSERT_EQ(coreGetRegistredDeviceDetails(ctx_, "alice"), 0);
    ASSERT_TRUE(wait_status(12));
    EXPECT_EQ(statuses(12).back().payload_status, 146);
    EXPECT_EQ(statuses(12).back().message, "Closed until __TIME__");
    gwt::Json list = last_list();
    if (c.end_offset_ms != 0) {
      EXPECT_NE(list.get("devMgmtCoolingPeriodEndTs"), nullptr);
    }

    ASSERT_TRUE(reply_once("/updateDeviceDetails.htm", R"({"status_code": 100, "message": "Updated"})"));
    ASSERT_EQ(coreUpdateDeviceDetails(ctx_, "alice",
                                      R"({"Permanent": [{"devUUID": "d-2", "devName": "n", "status": "Update"}]})"),
              0);
    ASSERT_TRUE(wait_status(13));
    const HostEvent e = statuses(13).back();
    EXPECT_EQ(e.error, 0);
    if (c.refused) {
      EXPECT_EQ(e.payload_status, 146);
      EXPECT_EQ(e.message, "Closed until __TIME__");
      settle();
      EXPECT_EQ(json_object_array_length(requests("/updateDeviceDetails.htm").obj), 0u);
    } else {
      EXPECT_EQ(e.payload_status, 100);
      EXPECT_EQ(e.message, "Updated");
      EXPECT_EQ(json_object_array_length(requests("/updateDeviceDetails.htm").obj), 1u);
    }
    end();
  }
}

// Deleting this device: found on the list that goes out (also a wrapped one), in any letter case;
// a successful reply clears the user's records, reports 812 and logs off; a refused one only
// reports the refusal.
TEST_F(Devices, DeletingThisDevice) {
  struct Case {
    const char* name;
    bool wrapped;
    int status;
    bool current;  // the deleted device is this one
  } cases[] = {
      {"plain list", false, 100, true},
      {"wrapped list", true, 100, true},
      {"refused", false, 400, true},
      {"another device", false, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    if (HasFatalFailure()) return;
    const std::string uuid = c.current ? upper(device_id()) : "d-other";
    std::string list = R"({"Permanent": [{"devName": "n", "devUUID": ")" + uuid + R"(", "status": "Delete"}]})";
    if (c.wrapped) list = R"({"device_details": )" + list + "}";
    ASSERT_TRUE(reply_once("/updateDeviceDetails.htm",
                           R"({"status_code": )" + std::to_string(c.status) + R"(, "message": "gw"})"));
    const size_t clears = host_->count("clear");
    ASSERT_EQ(coreUpdateDeviceDetails(ctx_, "alice", list.c_str()), 0);
    ASSERT_TRUE(wait_status(13));
    const HostEvent e = statuses(13).back();
    // The list goes out unwrapped.
    std::vector<gwt::Json> sent = bodies("/updateDeviceDetails.htm");
    ASSERT_EQ(sent.size(), 1u);
    json_object* details = sent[0].get("device_details");
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(json_object_object_get_ex(details, "device_details", nullptr), 0);
    EXPECT_EQ(e.payload_status, c.status);
    if (c.current && c.status == 100) {
      EXPECT_EQ(e.error, core_word(46, 82, 812));
      EXPECT_GT(host_->count("clear"), clears) << "the user's local records stayed";
      EXPECT_TRUE(wait_ended()) << "no log-off";
    } else {
      EXPECT_EQ(e.error, 0);
      settle();
      EXPECT_FALSE(ended());
      EXPECT_EQ(host_->count("clear"), clears);
    }
    end();
  }
}

// A device reply is read for its list and status only: the login's reader is not run on it, since
// it would clear what a device reply never carries (the user's role, the directory flag, the next
// submission path) and replace the kept login reply.
TEST_F(Devices, RepliesLeaveTheLoggedInUsersStateAlone) {
  struct Case {
    const char* name;
    const char* path;
    int status_type;
    std::function<int(core_ctx_t*)> call;
  } cases[] = {
      {"device list", "/getDeviceDetails.htm", 12,
       [](core_ctx_t* c) { return coreGetRegistredDeviceDetails(c, "alice"); }},
      {"device update", "/updateDeviceDetails.htm", 13,
       [](core_ctx_t* c) {
         return coreUpdateDeviceDetails(c, "alice", R"({"Permanent": [{"devUUID": "d-2", "status": "Update"}]})");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    if (HasFatalFailure()) return;
    set_text(&core_ctx_t::user_role, "IDV_AGENT");
    set(&core_ctx_t::is_ad_user, static_cast<int32_t>(1));
    set_text(&core_ctx_t::uri, "/next.htm");
    set_text(&core_ctx_t::response_json, R"({"kept": "login reply"})");
    ASSERT_TRUE(reply_once(c.path, R"({"status_code": 100, "message": "ok", "user_id": "mallory", )"
                                   R"("device_details": {"Permanent": []}})"));
    ASSERT_EQ(c.call(ctx_), 0);
    ASSERT_TRUE(wait_status(c.status_type));
    EXPECT_EQ(statuses(c.status_type).back().payload_status, 100);
    {
      core_ctx_lock_t guard(ctx_);
      EXPECT_STREQ(ctx_->user_role, "IDV_AGENT");
      EXPECT_EQ(ctx_->is_ad_user, 1);
      EXPECT_STREQ(ctx_->uri, "/next.htm");
      EXPECT_STREQ(ctx_->response_json, R"({"kept": "login reply"})");
      EXPECT_STREQ(ctx_->user_id, "alice");
    }
    end();
  }
}

// Post-login challenges: the request and the type-11 report with the reply's challenges.
TEST_F(Devices, PostLoginChallengesReachTheHost) {
  start();
  ASSERT_TRUE(reply_once("/postLoginAuthentication.htm",
                         std::string(R"({"status_code": 100, "message": "ok", "use_case": "StepUp", )"
                                     R"("is_update_challenge": false, "chlng": [)") +
                             pltest::kPassChallenge + "]}"));
  ASSERT_EQ(coreGetPostLoginChallenges(ctx_, "alice", "StepUp"), 0);
  ASSERT_TRUE(wait_status(11));
  const HostEvent e = statuses(11).back();
  EXPECT_EQ(e.error, 0);
  EXPECT_EQ(e.payload_status, 100);
  EXPECT_NE(e.chlng_text.find("\"pass\""), std::string::npos);
  std::vector<gwt::Json> sent = bodies("/postLoginAuthentication.htm");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].str("use_case"), "StepUp");
  EXPECT_TRUE(sent[0].flag("verify_chlng_request"));
  std::vector<std::string> names;
  json_object_object_foreach(sent[0].obj, key, value) {
    (void)value;
    names.emplace_back(key);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"user_id", "use_case", "verify_chlng_request", "timestamp", "version"}));
}

}  // namespace

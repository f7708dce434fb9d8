// QORAEx's notifications against the test gateway's own handlers (notifications.json): both
// fetches, the history in pages, and answers: a plain one, one behind the password step-up, a
// "ds_required" one signed with the key uploaded at login, and one whose signature the gateway no
// longer accepts (a new key is uploaded and the answer sent again). Every answer reaches the host
// once. The gateway checks every request ("problems" empty) and verifies every signature.
#include "core/context/init_host.h"
#include "gateway/gateway_test_support.h"
#include "sdk/qora_ex.h"
#include "sdk/recording_callbacks.h"
#include "vunt/vunt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using sdktest::Call;
using sdktest::RecordingCallbacks;

const char kPassword[] = "Notification-pass-7531";

std::string scenario() {
  gwt::Json s = gwt::Json::parse(
      gwt::read_file(std::string(QORA_SOURCE_DIR) + "/tests/testgateway/scenarios/notifications.json"));
  json_object_object_del(s.obj, "_about");
  gwt::Json mine = gwt::Json::parse(std::string(R"({
    "login": {"flows": {"login": [["pass"]]}},
    "users": {"alice": {"password": ")") + kPassword + R"(", "state": "active"}}
  })");
  json_object_object_foreach(mine.obj, key, value) { json_object_object_add(s.obj, key, json_object_get(value)); }
  return s.text();
}

class QoraExNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    gw_ = std::make_unique<gwt::TestGateway>(gwt::TestGateway::Options{false, "none", scenario()});
    ASSERT_TRUE(gw_->running());
    dir_ = std::filesystem::temp_directory_path() / ("qora-ex-notifications-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    host_.set_app_value(QORA_APP_DATA_DIR, dir_);
    q_ = QORAEx::GetInstance();
    ASSERT_EQ(q_->initialize("127.0.0.1", gw_->port(), inittest::fixture_agent_info(gw_->fixtures()), "", "", {},
                             nullptr, nullptr, QORA_LOG_DEBUG, &host_, nullptr)
                  .errorCode,
              0);
    ASSERT_TRUE(host_.wait_for("getUser"));
  }
  void TearDown() override {
    if (gw_) {
      EXPECT_EQ(gw_->problems(), "");
    }
    QORAEx::DestroyInstance();
    EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
    std::filesystem::remove_all(dir_);
  }
  void log_in() {
    ASSERT_EQ(q_->setUser("alice").errorCode, 0);
    ASSERT_TRUE(host_.wait_for("getPassword"));
    ASSERT_EQ(q_->setPassword(kPassword, static_cast<QORAChallengeOpMode>(host_.last("getPassword").op_mode)).errorCode,
              0);
    ASSERT_TRUE(host_.wait_for("onUserLoggedIn"));
    // The login's certificate upload is on its way; the first signer must find the key.
    ASSERT_TRUE(gw_->command(R"({"cmd": "wait", "what": "responses", "path": "/updateCertificate.htm"})").flag("ok"));
  }
  std::vector<gwt::Json> records(const std::string& path) {
    gwt::Json answer = gw_->command(R"({"cmd": "requests", "path": ")" + path + R"("})");
    std::vector<gwt::Json> out;
    json_object* list = answer.get("requests");
    for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
      out.push_back(gwt::Json(json_object_get(json_object_array_get_idx(list, i))));
    }
    return out;
  }
  std::vector<std::string> fetched_uuids(int nth) {
    EXPECT_TRUE(host_.wait_for("onGetNotifications", nth));
    std::vector<std::string> uuids;
    for (const QORANotification& n : host_.last("onGetNotifications").notifications.notifications) {
      uuids.push_back(n.notification_uuid);
    }
    return uuids;
  }
  // Answers and waits for the nth update result.
  QORAStatusUpdateNotification answer(const std::string& uuid, const std::string& action, int nth) {
    EXPECT_EQ(q_->updateNotification(uuid, action).errorCode, 0);
    EXPECT_TRUE(host_.wait_for("onUpdateNotification", nth));
    return host_.last("onUpdateNotification").notification_update;
  }
  // The gateway's judgement of the last answer.
  gwt::Json last_update() {
    std::vector<gwt::Json> all = records("/updateNotification.htm");
    EXPECT_FALSE(all.empty());
    json_object* judged = all.empty() ? nullptr : all.back().get("notification_update");
    return gwt::Json(judged ? json_object_get(judged) : json_object_new_object());
  }

  std::unique_ptr<gwt::TestGateway> gw_;
  std::string dir_;
  RecordingCallbacks host_;
  QORAEx* q_ = nullptr;
};

TEST_F(QoraExNotifications, FetchesHistoryAndAnswers) {
  log_in();
  const std::vector<std::string> all = {"note-plain", "note-signed", "note-password", "note-level1"};

  // Both fetches list the four pending ones; the kinds tell them apart.
  ASSERT_EQ(q_->getNotifications(0, 1, "", "", "").errorCode, 0);
  EXPECT_EQ(fetched_uuids(1), all);
  EXPECT_EQ(host_.last("onGetNotifications").notifications.methodID, 14);
  ASSERT_EQ(q_->getNotificationsEx(2, 3, "bank", "", "").errorCode, 0);
  EXPECT_EQ(fetched_uuids(2), (std::vector<std::string>{"note-password", "note-level1"}));
  EXPECT_EQ(host_.last("onGetNotifications").notifications.methodID, 18);
  EXPECT_EQ(records("/getNotificationsNoSessExt.htm").size(), 1u);

  // The history in pages of 10 and 9.
  ASSERT_EQ(q_->getNotificationHistory(10, "", 1, "", "", "", "", "", "").errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onGetNotificationHistory", 1));
  EXPECT_EQ(host_.last("onGetNotificationHistory").history.history.size(), 10u);
  ASSERT_EQ(q_->getNotificationHistory(10, "", 11, "", "", "", "", "", "").errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onGetNotificationHistory", 2));
  EXPECT_EQ(host_.last("onGetNotificationHistory").history.history.size(), 9u);

  // The answers look the notification up in the last fetch (the one of all four).
  ASSERT_EQ(q_->getNotifications(0, 1, "", "", "").errorCode, 0);
  fetched_uuids(3);

  // Plain, the uuid in another letter case.
  QORAStatusUpdateNotification done = answer("NOTE-PLAIN", "reject", 1);
  EXPECT_EQ(done.errorCode, 0);
  EXPECT_EQ(done.notification_uuid, "note-plain");
  gwt::Json judged = last_update();
  EXPECT_EQ(std::string(json_object_get_string(judged.get("action"))), "reject") << judged.text();

  // Signed with the key uploaded at login.
  done = answer("note-signed", "ACCEPT", 2);
  EXPECT_EQ(done.errorCode, 0);
  judged = last_update();
  EXPECT_EQ(std::string(json_object_get_string(judged.get("signature"))), "valid") << judged.text();
  EXPECT_EQ(records("/updateCertificate.htm").size(), 1u);

  // The password step-up: the prompt, the gateway's check, then the answer.
  const int prompts = host_.count("getPassword");
  ASSERT_EQ(q_->updateNotification("note-password", "ACCEPT").errorCode, 0);
  ASSERT_TRUE(host_.wait_for("getPassword", prompts + 1));
  ASSERT_EQ(q_->setPassword(kPassword, static_cast<QORAChallengeOpMode>(host_.last("getPassword").op_mode)).errorCode,
            0);
  ASSERT_TRUE(host_.wait_for("onUpdateNotification", 3));
  EXPECT_EQ(host_.last("onUpdateNotification").notification_update.errorCode, 0);
  EXPECT_EQ(host_.last("onUpdateNotification").notification_update.notification_uuid, "note-password");
  judged = last_update();
  EXPECT_NE(judged.text().find("step_up"), std::string::npos) << judged.text();
  EXPECT_EQ(records("/postLoginAuthentication.htm").size(), 1u);

  // Answered ones lead the history.
  ASSERT_EQ(q_->getNotificationHistory(3, "", 1, "", "", "", "", "", "").errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onGetNotificationHistory", 3));
  const std::vector<QORANotificationHistory> top = host_.last("onGetNotificationHistory").history.history;
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].notification_uuid, "note-password");
  EXPECT_EQ(top[1].notification_uuid, "note-signed");
  EXPECT_EQ(top[1].signing_status, "SIGNED");
  EXPECT_EQ(top[2].notification_uuid, "note-plain");
  EXPECT_EQ(host_.count("onUpdateNotification"), 3);
  ASSERT_EQ(q_->terminate().errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onTerminate"));
}

TEST_F(QoraExNotifications, RefusedSignatureUploadsANewKeyAndSendsOnce) {
  log_in();
  // The gateway now holds another key for this device: the first signature is "bad".
  ASSERT_TRUE(gw_->command(R"({"cmd": "signing_cert", "user": "alice", "action": "replace"})").flag("ok"));
  ASSERT_EQ(q_->getNotifications(0, 1, "", "", "").errorCode, 0);
  fetched_uuids(1);
  QORAStatusUpdateNotification done = answer("note-signed", "ACCEPT", 1);
  EXPECT_EQ(done.errorCode, 0);
  EXPECT_EQ(done.status.statusCode, 100);
  const std::vector<gwt::Json> sent = records("/updateNotification.htm");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::string(json_object_get_string(gwt::Json(json_object_get(sent[0].get("notification_update")))
                                                   .get("signature"))),
            "bad");
  EXPECT_EQ(std::string(json_object_get_string(last_update().get("signature"))), "valid");
  EXPECT_EQ(records("/updateCertificate.htm").size(), 2u);
  EXPECT_EQ(host_.count("onUpdateNotification"), 1);
  ASSERT_EQ(q_->terminate().errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onTerminate"));
}

TEST_F(QoraExNotifications, UploadsUsedUpAnswerWithoutSignature) {
  ASSERT_TRUE(gw_->command(R"({"cmd": "configure", "set": {"signing": {"upload_failures": 3}}})").flag("ok"));
  log_in();
  ASSERT_TRUE(gw_->command(R"({"cmd": "wait", "what": "responses", "path": "/updateCertificate.htm", "count": 3})")
                  .flag("ok"));
  ASSERT_EQ(q_->getNotifications(0, 1, "", "", "").errorCode, 0);
  fetched_uuids(1);
  QORAStatusUpdateNotification done = answer("note-signed", "ACCEPT", 1);
  EXPECT_EQ(done.errorCode, 0);
  gwt::Json judged = last_update();
  EXPECT_EQ(std::string(json_object_get_string(judged.get("action"))), "DS_NOT_SUPPORTED") << judged.text();
  EXPECT_EQ(records("/updateCertificate.htm").size(), 3u);
  ASSERT_EQ(q_->terminate().errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onTerminate"));
}

}  // namespace

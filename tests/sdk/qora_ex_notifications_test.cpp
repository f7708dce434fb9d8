// QORAEx's notifications against the test gateway's own handlers (notifications.json): both
// fetches, the history in pages, and answers: a plain one, one behind the password step-up, a
// "ds_required" one signed with the key uploaded at login, and one whose signature the gateway no
// longer accepts (a new key is uploaded and the answer sent again). Every answer reaches the host
// once. The gateway checks every request ("problems" empty) and verifies every signature.
// Data signing of the logged-in user, with the key uploaded at login: the openssl command line
// checks the certificate and the data signature; a key the gateway no longer knows is replaced
// and the request sent once more; with no key stored an answer waits for a fresh upload.
#include "base/pellar/core_settings.h"
#include "base/pellar/pellar.h"
#include "core/context/core_context.h"
#include "core/context/init_host.h"
#include "core/postlogin/data_signing.h"
#include "core/postlogin/notifications.h"
#include "gateway/gateway_test_support.h"
#include "sdk/qora_ex.h"
#include "sdk/recording_callbacks.h"
#include "vunt/vunt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using sdktest::Call;
using sdktest::RecordingCallbacks;

const char kPassword[] = "Notification-pass-7531";

std::string b64_decode(const char* text) {
  size_t len = 0;
  unsigned char* bytes = base64_decode(&len, text, static_cast<long>(std::string(text).size()));
  std::string out = bytes ? std::string(reinterpret_cast<char*>(bytes), len) : "";
  std::free(bytes);
  return out;
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// The command's standard output and exit status.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// "notBefore=Dec 15 07:30:00 2026 GMT" -> seconds since the epoch.
time_t cert_time(const std::string& line) {
  struct tm tm = {};
  const size_t eq = line.find('=');
  if (eq == std::string::npos || !strptime(line.c_str() + eq + 1, "%b %d %H:%M:%S %Y", &tm)) return 0;
  return timegm(&tm);
}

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
  // Logs alice in; with wait_for_upload, until the login's certificate upload was answered (the
  // first signer must then find the key).
  void log_in(bool wait_for_upload = true) {
    ASSERT_EQ(q_->setUser("alice").errorCode, 0);
    ASSERT_TRUE(host_.wait_for("getPassword"));
    ASSERT_EQ(q_->setPassword(kPassword, static_cast<QORAChallengeOpMode>(host_.last("getPassword").op_mode)).errorCode,
              0);
    ASSERT_TRUE(host_.wait_for("onUserLoggedIn"));
    if (!wait_for_upload) return;
    ASSERT_TRUE(gw_->command(R"({"cmd": "wait", "what": "responses", "path": "/updateCertificate.htm"})").flag("ok"));
  }
  // True when the gateway has answered n uploads within the time (seconds).
  bool uploads_answered_within(size_t n, double seconds) {
    return gw_->command(R"({"cmd": "wait", "what": "responses", "path": "/updateCertificate.htm", "count": )" +
                        std::to_string(n) + R"(, "timeout_s": )" + std::to_string(seconds) + "}")
        .flag("ok");
  }
  const char* text(const gwt::Json& doc, const char* key) {
    json_object* v = doc.get(key);
    return v ? json_object_get_string(v) : "";
  }
  // Signs the bytes and waits for the nth sign-data result.
  sdktest::Call sign(const std::string& data, int nth) {
    EXPECT_EQ(SignData(q_->currentCoreContext(), reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size()), "rent"),
              0);
    EXPECT_TRUE(host_.wait_for("onSignDataResponse", nth));
    return host_.last("onSignDataResponse");
  }
  // The gateway's judgement of the nth sign-data request.
  gwt::Json judged_signature(size_t nth) {
    std::vector<gwt::Json> all = records("/SignDataRequest.htm");
    EXPECT_GE(all.size(), nth);
    json_object* judged = all.size() < nth ? nullptr : all[nth - 1].get("sign_data");
    return gwt::Json(judged ? json_object_get(judged) : json_object_new_object());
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

// Making the key holds the loop thread, so the login's upload waits (here 10 timer seconds of
// 100 ms) for the requests that open the session. A log-off before then drops it: nothing goes
// out after the session's invalidation, which the gateway answers late here so that the login's
// timer runs out while the log-off is under way. A signer before then makes the one upload
// itself, and the login's timer then finds it running or done.
struct LoginUploadCase {
  const char* name;
  bool sign_at_once;
  size_t uploads;
};

class LoginUpload : public QoraExNotifications, public ::testing::WithParamInterface<LoginUploadCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core_settings_override("vunt_timer_unit_ms", "100"));
    ASSERT_TRUE(core_settings_override("core_login_key_upload_delay_s", "10"));
    QoraExNotifications::SetUp();
  }
  void TearDown() override {
    QoraExNotifications::TearDown();
    core_settings_reset();
  }
};

TEST_P(LoginUpload, WaitsAndGivesWayToLogOffAndSigners) {
  const LoginUploadCase& c = GetParam();
  log_in(false);
  if (c.sign_at_once) {
    ASSERT_EQ(q_->getNotifications(0, 1, "", "", "").errorCode, 0);
    fetched_uuids(1);
    QORAStatusUpdateNotification done = answer("note-signed", "ACCEPT", 1);
    EXPECT_EQ(done.errorCode, 0);
    EXPECT_EQ(std::string(json_object_get_string(last_update().get("signature"))), "valid");
  }
  const std::string late = R"({"path": "/invalidateUserSession.htm", "use_handler": true, "delay_ms": 1500})";
  ASSERT_TRUE(gw_->command(R"({"cmd": "reply", "rule": )" + late + "}").flag("ok"));
  ASSERT_EQ(q_->logOff("alice").errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onUserLoggedOff"));
  // Nothing more goes out, also once the login's timer would have run.
  EXPECT_FALSE(uploads_answered_within(c.uploads + 1, 1.5));
  EXPECT_EQ(records("/updateCertificate.htm").size(), c.uploads);
  ASSERT_EQ(q_->terminate().errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onTerminate"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginUpload,
                         ::testing::Values(LoginUploadCase{"LogOffAtOnce", false, 0},
                                           LoginUploadCase{"SignerAtOnce", true, 1}),
                         [](const ::testing::TestParamInfo<LoginUploadCase>& info) { return info.param.name; });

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

TEST_F(QoraExNotifications, DataIsSignedWithTheCertificateUploadedAtLogin) {
  log_in();
  // The certificate as uploaded, checked by the openssl command line.
  const std::vector<gwt::Json> uploads = records("/updateCertificate.htm");
  ASSERT_EQ(uploads.size(), 1u);
  gwt::Json upload = gwt::Json::parse(text(uploads[0], "body"));
  const std::string cert = dir_ + "/cert.pem";
  write_file(cert, b64_decode(text(upload, "certificate")));
  int status = -1;
  const std::string shown = run("openssl x509 -in " + cert + " -noout -text", &status);
  ASSERT_EQ(status, 0) << shown;
  std::string subject;  // the primary user id
  {
    core_ctx_t* core = q_->currentCoreContext();
    core_ctx_lock_t guard(core);
    if (core->primary_user_id) subject = core->primary_user_id;
  }
  for (const std::string& expected :
       {std::string("Version: 3 (0x2)"), std::string("Serial Number: 0 (0x0)"),
        std::string("Signature Algorithm: sha256WithRSAEncryption"), std::string("Issuer: O = ZELKOR INC, CN = ZAVRID"),
        std::string("Public-Key: (2048 bit)")}) {
    EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;
  }
  EXPECT_NE(subject, "");
  EXPECT_NE(shown.find("Subject: CN = " + subject + "\n"), std::string::npos) << subject << "\n" << shown;
  const std::string dates = run("openssl x509 -in " + cert + " -noout -startdate -enddate", &status);
  ASSERT_EQ(status, 0);
  const size_t nl = dates.find('\n');
  const time_t not_before = cert_time(dates.substr(0, nl)), not_after = cert_time(dates.substr(nl + 1));
  const time_t now = std::time(nullptr);
  EXPECT_LE(std::llabs(static_cast<long long>(not_before - (now - 600))), 120) << dates;
  EXPECT_LE(std::llabs(static_cast<long long>(not_after - (now + 365LL * 86400))), 720) << dates;

  // A signature over the original bytes (with a NUL among them), verified by openssl with the
  // certificate's key; the gateway judged the key as the one it holds.
  const std::string data("transfer 250 EUR\0to carol\n", 27);
  sdktest::Call done = sign(data, 1);
  EXPECT_EQ(done.error.longErrorCode, 0) << done.error.errorString;
  EXPECT_EQ(done.status.statusCode, 100);
  ASSERT_EQ(done.list.size(), 4u);
  EXPECT_NE(done.list[3], "");
  write_file(dir_ + "/data.bin", data);
  write_file(dir_ + "/data.sig", b64_decode(done.list[2].c_str()));
  run("openssl x509 -in " + cert + " -noout -pubkey > " + dir_ + "/pub.pem", &status);
  ASSERT_EQ(status, 0);
  const std::string verdict = run("openssl dgst -sha256 -verify " + dir_ + "/pub.pem -signature " + dir_ +
                                      "/data.sig " + dir_ + "/data.bin",
                                  &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_NE(verdict.find("Verified OK"), std::string::npos) << verdict;
  gwt::Json judged = judged_signature(1);
  EXPECT_STREQ(text(judged, "key"), "valid") << judged.text();
  EXPECT_STREQ(text(judged, "cred_name"), "NONE") << judged.text();
  EXPECT_EQ(std::string(text(judged, "signature_id")), done.list[3]);

  // The gateway no longer knows the key: a new one is uploaded and the request sent once more.
  ASSERT_TRUE(gw_->command(R"({"cmd": "signing_cert", "user": "alice", "action": "forget"})").flag("ok"));
  done = sign(data, 2);
  EXPECT_EQ(done.error.longErrorCode, 0) << done.error.errorString;
  EXPECT_EQ(records("/updateCertificate.htm").size(), 2u);
  EXPECT_STREQ(text(judged_signature(2), "key"), "unknown");
  EXPECT_STREQ(text(judged_signature(3), "key"), "valid");
  EXPECT_EQ(host_.count("onSignDataResponse"), 2);

  // No key stored: a "ds_required" answer waits for a fresh upload and goes out signed with it.
  intern_clear_signing_key(q_->currentCoreContext());
  ASSERT_EQ(q_->getNotifications(0, 1, "", "", "").errorCode, 0);
  fetched_uuids(1);
  QORAStatusUpdateNotification answered = answer("note-signed", "ACCEPT", 1);
  EXPECT_EQ(answered.errorCode, 0);
  EXPECT_EQ(records("/updateCertificate.htm").size(), 3u);
  EXPECT_STREQ(text(last_update(), "signature"), "valid");
  EXPECT_EQ(host_.count("onUpdateNotification"), 1);
  ASSERT_EQ(q_->terminate().errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onTerminate"));
}

}  // namespace

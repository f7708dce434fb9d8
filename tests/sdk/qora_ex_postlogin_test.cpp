// QORAEx's post-login services against the test gateway's own handlers: the device list with this
// device marked, a rename, deleting another device, the cooling period (refused without a request,
// sent after its end), deleting this device (error 414, log-off, and the next start offers no
// stored user); login ids: one added after login (the next start offers it as the last user), a
// login that waits for a login id, and a forgotten one asked before login. The gateway checks
// every request ("problems" empty).
#include "core/context/init_host.h"
#include "core/context/core_context.h"
#include "base/errors/core_error.h"
#include "core/postlogin/idv_biometrics.h"
#include "core/postlogin/postlogin_state.h"
#include "gateway/gateway_test_support.h"
#include "sdk/qora_ex.h"
#include "sdk/recording_callbacks.h"
#include "vunt/vunt.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using sdktest::Call;
using sdktest::RecordingCallbacks;

const char kPassword[] = "Post-login-pass-8642";

// alice (account_services.json: a primary user name, the alternate id "alice.alt", a phone beside
// this device, device UUIDs in upper case) with a password; dave without alternate ids.
std::string scenario(const std::string& extra = "{}") {
  gwt::Json s = gwt::Json::parse(
      gwt::read_file(std::string(QORA_SOURCE_DIR) + "/tests/testgateway/scenarios/account_services.json"));
  json_object_object_del(s.obj, "_about");
  gwt::Json mine = gwt::Json::parse(std::string(R"({
    "login": {"flows": {"login": [["pass"]]}},
    "users": {"alice": {"password": ")") + kPassword + R"(", "state": "active", "email": "alice@example.test"},
              "dave": {"password": ")" + kPassword + R"(", "state": "active", "login_ids": []}}
  })");
  gwt::Json more = gwt::Json::parse(extra);
  for (json_object* part : {mine.obj, more.obj}) {
    json_object_object_foreach(part, key, value) {
      json_object* old = nullptr;
      if (json_object_object_get_ex(s.obj, key, &old) && json_object_is_type(old, json_type_object) &&
          json_object_is_type(value, json_type_object)) {
        json_object_object_foreach(value, k2, v2) {
          json_object* inner = nullptr;
          if (json_object_object_get_ex(old, k2, &inner) && json_object_is_type(inner, json_type_object) &&
              json_object_is_type(v2, json_type_object)) {
            json_object_object_foreach(v2, k3, v3) { json_object_object_add(inner, k3, json_object_get(v3)); }
          } else {
            json_object_object_add(old, k2, json_object_get(v2));
          }
        }
      } else {
        json_object_object_add(s.obj, key, json_object_get(value));
      }
    }
  }
  return s.text();
}

class QoraExPostLogin : public ::testing::Test {
 protected:
  void TearDown() override {
    if (gw_) {
      EXPECT_EQ(gw_->problems(), "");
    }
    QORAEx::DestroyInstance();
    EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
    std::filesystem::remove_all(dir_);
  }
  void start_gateway(const std::string& text) {
    gw_ = std::make_unique<gwt::TestGateway>(gwt::TestGateway::Options{false, "none", text});
    ASSERT_TRUE(gw_->running());
    dir_ = std::filesystem::temp_directory_path() / ("qora-ex-postlogin-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    host_.set_app_value(QORA_APP_DATA_DIR, dir_);
  }
  void initialize() {
    q_ = QORAEx::GetInstance();
    const int before = host_.count("getUser");
    ASSERT_EQ(q_->initialize("127.0.0.1", gw_->port(), inittest::fixture_agent_info(gw_->fixtures()), "", "", {},
                             nullptr, nullptr, QORA_LOG_DEBUG, &host_, nullptr)
                  .errorCode,
              0);
    ASSERT_TRUE(host_.wait_for("getUser", before + 1));
  }
  // Answers the login id and the password; the login's end is the caller's to wait for.
  void log_in(const std::string& user) {
    const int prompts = host_.count("getPassword");
    ASSERT_EQ(q_->setUser(user).errorCode, 0);
    ASSERT_TRUE(host_.wait_for("getPassword", prompts + 1));
    ASSERT_EQ(q_->setPassword(kPassword, static_cast<QORAChallengeOpMode>(host_.last("getPassword").op_mode)).errorCode,
              0);
  }
  // The login's own follow-ups, each on a connection of its own: the subscription for server
  // events and the list of updatable credentials. A case that ends the session right after the
  // login waits for their answers (those of the nth login to this gateway), or a slow one
  // reaches the gateway after the invalidation.
  void wait_login_follow_ups(int nth = 1) {
    for (const char* path : {"/subscribeForServerEvents.htm", "/updateCredentials.htm"}) {
      EXPECT_TRUE(gw_->command(std::string(R"({"cmd": "wait", "what": "responses", "path": ")") + path +
                               R"(", "count": )" + std::to_string(nth) + R"(, "timeout_s": 30})")
                      .flag("ok"))
          << path;
    }
  }
  int count(const std::string& path) {
    gwt::Json answer = gw_->command(R"({"cmd": "requests", "path": ")" + path + R"("})");
    json_object* list = answer.get("requests");
    return list ? static_cast<int>(json_object_array_length(list)) : 0;
  }
  gwt::Json user(const std::string& name) {
    gwt::Json answer = gw_->command(R"({"cmd": "users", "user": ")" + name + R"("})");
    json_object* u = answer.get("user");
    return gwt::Json(u ? json_object_get(u) : json_object_new_object());
  }
  // The device list of the nth report.
  std::vector<QORADeviceDetails> list_devices(int nth) {
    EXPECT_EQ(q_->getRegisteredDeviceDetails(" alice ").errorCode, 0);
    EXPECT_TRUE(host_.wait_for("onGetRegistredDeviceDetails", nth));
    return host_.last("onGetRegistredDeviceDetails").devices.devices;
  }
  QORAStatusUpdateDeviceDetails_s update(const QORADeviceDetails& device, int nth) {
    EXPECT_EQ(q_->updateDeviceDetails("alice", {device}).errorCode, 0);
    EXPECT_TRUE(host_.wait_for("onUpdateDeviceDetails", nth));
    return host_.last("onUpdateDeviceDetails").device_update;
  }

  std::unique_ptr<gwt::TestGateway> gw_;
  std::string dir_;
  RecordingCallbacks host_;
  QORAEx* q_ = nullptr;
};

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(QoraExPostLogin, Devices) {
  // The login-id challenge lets the SDK offer the stored users (none once this device is deleted).
  start_gateway(scenario(R"({"login": {"checkuser_info": [{"key": "SDK_CHLNG", "value": "YES"}]}})"));
  initialize();
  log_in("alice");
  ASSERT_TRUE(host_.wait_for("onUserLoggedIn"));
  std::string device_id;
  ASSERT_EQ(q_->getDeviceID(device_id).errorCode, 0);

  // The list: this device (its UUID in upper case at the gateway) and the phone.
  std::vector<QORADeviceDetails> list = list_devices(1);
  const Call first = host_.last("onGetRegistredDeviceDetails");
  EXPECT_EQ(first.devices.errorCode, 0);
  EXPECT_EQ(first.devices.status.statusCode, 0);
  ASSERT_EQ(list.size(), 2u);
  QORADeviceDetails self, phone;
  for (const QORADeviceDetails& d : list) {
    if (d.currentDevice) {
      self = d;
    } else {
      phone = d;
    }
  }
  EXPECT_EQ(strcasecmp(self.devUUID.c_str(), device_id.c_str()), 0);
  EXPECT_NE(self.devUUID, device_id);  // the gateway hands it out in upper case
  EXPECT_EQ(phone.devName, "Alice's phone");
  EXPECT_FALSE(phone.currentDevice);

  // A rename of this device, then the phone deleted.
  QORADeviceDetails renamed = self;
  renamed.status = 2;
  renamed.devName = "Work laptop";
  QORAStatusUpdateDeviceDetails_s done = update(renamed, 1);
  EXPECT_EQ(done.errorCode, 0);
  EXPECT_EQ(done.status.statusCode, 0);
  QORADeviceDetails gone = phone;
  gone.status = 3;
  done = update(gone, 2);
  EXPECT_EQ(done.errorCode, 0);
  list = list_devices(2);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].devName, "Work laptop");
  EXPECT_TRUE(list[0].currentDevice);
  gwt::Json alice = user("alice");
  json_object* others = alice.get("other_devices");
  EXPECT_TRUE(!others || !json_object_is_type(others, json_type_array) || json_object_array_length(others) == 0)
      << alice.text();

  // The cooling period: the list says so with its end; an update within it never reaches the
  // gateway; after its end it does.
  ASSERT_TRUE(gw_->command(R"({"cmd": "configure", "set": {"device_management": {"cooling_period": )"
                           R"({"seconds": 1, "message": "Device management is closed until __TIME__"}}}})")
                  .flag("ok"));
  list_devices(3);
  const Call cooling = host_.last("onGetRegistredDeviceDetails");
  EXPECT_EQ(cooling.devices.status.statusCode, 46);
  EXPECT_EQ(cooling.devices.status.statusMessage, "Device management is closed until __TIME__");
  ASSERT_FALSE(cooling.devices.devMgmtCoolingPeriodEndTs.empty());
  const long long end = std::stoll(cooling.devices.devMgmtCoolingPeriodEndTs);
  const int sent = count("/updateDeviceDetails.htm");
  renamed.devName = "Laptop in the cooling period";
  done = update(renamed, 3);
  EXPECT_EQ(done.errorCode, 0);
  EXPECT_EQ(done.status.statusCode, 46);
  EXPECT_EQ(done.status.statusMessage, "Device management is closed until __TIME__");
  EXPECT_EQ(count("/updateDeviceDetails.htm"), sent);
  while (now_ms() <= end + 20) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  renamed.devName = "Laptop";
  done = update(renamed, 4);
  EXPECT_EQ(done.errorCode, 0);
  EXPECT_EQ(done.status.statusCode, 0);
  EXPECT_EQ(count("/updateDeviceDetails.htm"), sent + 1);

  // This device deleted: the user is told why and logged off; the gateway forgot the device.
  QORADeviceDetails self_gone = self;
  self_gone.status = 3;
  done = update(self_gone, 5);
  EXPECT_EQ(QORAEx::GetErrorInfo(static_cast<int>(done.errorCode)).errorCode, 414);
  uint16_t layer = 0, api = 0, operation = 0, error = 0;
  core_decode_error(static_cast<int>(done.errorCode), &layer, &api, &operation, &error);
  EXPECT_EQ(api, 46);
  EXPECT_EQ(error, 812);
  ASSERT_TRUE(host_.wait_for("onUserLoggedOff"));
  gwt::Json after = user("alice");
  json_object* devices = after.get("devices");
  for (size_t i = 0; devices && json_object_is_type(devices, json_type_array) && i < json_object_array_length(devices);
       ++i) {
    EXPECT_NE(strcasecmp(json_object_get_string(json_object_array_get_idx(devices, i)), device_id.c_str()), 0);
  }
  ASSERT_EQ(q_->terminate().errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onTerminate"));
  // Its local records went with it: the next start offers no stored user.
  QORAEx::DestroyInstance();
  ASSERT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
  initialize();
  const Call offered = host_.last("getUser");
  EXPECT_EQ(offered.text, "");
  EXPECT_TRUE(offered.list.empty());
  ASSERT_EQ(q_->terminate().errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onTerminate", 2));
}

TEST_F(QoraExPostLogin, AlternateLoginIdAddedAfterLogin) {
  // The login-id challenge lets the SDK offer the stored users.
  start_gateway(scenario(R"({"login": {"checkuser_info": [{"key": "SDK_CHLNG", "value": "YES"}]}})"));
  initialize();
  log_in("alice");
  ASSERT_TRUE(host_.wait_for("onUserLoggedIn"));
  // The login ends with the list of updatable credentials. Its reply names the session's user as
  // the gateway knew it when asked: wait for it, or a slow reply would name "alice" again after
  // the add below.
  ASSERT_TRUE(gw_->command(R"({"cmd": "wait", "what": "responses", "path": "/updateCredentials.htm", "timeout_s": 30})")
                  .flag("ok"));
  // Refused before anything is sent: the primary user name, a line break.
  EXPECT_EQ(q_->addAlternateLoginId("Alice Example").errorCode, 216);
  EXPECT_NE(q_->addAlternateLoginId("al\r\nACTION: DELETE").errorCode, 0);
  EXPECT_EQ(count("/manageLoginIds.htm"), 0);

  ASSERT_EQ(q_->addAlternateLoginId("alice.work").errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onLoginIdUpdateStatus"));
  const Call added = host_.last("onLoginIdUpdateStatus");
  EXPECT_EQ(added.error.errorCode, 0);
  EXPECT_EQ(added.status.statusCode, 100);
  gwt::Json alice = user("alice");
  EXPECT_NE(alice.text().find("alice.work"), std::string::npos);
  // An id in use is refused by the gateway and changes nothing here.
  ASSERT_EQ(q_->addAlternateLoginId("alice.alt").errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onLoginIdUpdateStatus", 2));
  EXPECT_EQ(host_.last("onLoginIdUpdateStatus").status.statusCode, 409);

  // The next start offers the new id as the last user, in place of the old one.
  ASSERT_EQ(q_->logOff("alice.work").errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onUserLoggedOff"));
  ASSERT_EQ(q_->terminate().errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onTerminate"));
  QORAEx::DestroyInstance();
  ASSERT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
  initialize();
  const Call offered = host_.last("getUser");
  EXPECT_EQ(offered.text, "alice.work");
  EXPECT_EQ(offered.list, std::vector<std::string>{"alice.work"});
  // And it logs in as alice.
  log_in("alice.work");
  ASSERT_TRUE(host_.wait_for("onUserLoggedIn", 2));
  EXPECT_EQ(host_.last("onUserLoggedIn").error.errorCode, 0);
  wait_login_follow_ups(2);
  ASSERT_EQ(q_->terminate().errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onTerminate", 2));
}

TEST_F(QoraExPostLogin, LoginWaitsForALoginId) {
  start_gateway(scenario(R"({"create_session": {"general_config": {"is_login_id_mandate": true}}})"));
  initialize();
  log_in("dave");
  ASSERT_TRUE(host_.wait_for("onGetLoginID"));
  EXPECT_EQ(host_.count("onUserLoggedIn"), 0);
  ASSERT_EQ(q_->addAlternateLoginId("dave.d").errorCode, 0);
  // The held logged-in report comes instead of a login-id status.
  ASSERT_TRUE(host_.wait_for("onUserLoggedIn"));
  const Call in = host_.last("onUserLoggedIn");
  EXPECT_EQ(in.error.errorCode, 0);
  EXPECT_EQ(in.user, "dave.d");
  EXPECT_EQ(host_.count("onLoginIdUpdateStatus"), 0);
  wait_login_follow_ups();
  ASSERT_EQ(q_->terminate().errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onTerminate"));
}

TEST_F(QoraExPostLogin, ForgottenLoginIdBeforeLogin) {
  start_gateway(scenario());
  initialize();
  ASSERT_EQ(q_->forgotLoginId("alice@example.test", "EMAILID").errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onForgotLoginIdStatus"));
  const Call found = host_.last("onForgotLoginIdStatus");
  EXPECT_EQ(found.error.errorCode, 0);
  EXPECT_EQ(found.status.statusCode, 100);
  ASSERT_EQ(q_->forgotLoginId("nobody@example.test", "EMAILID").errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onForgotLoginIdStatus", 2));
  EXPECT_EQ(host_.last("onForgotLoginIdStatus").status.statusCode, 117);
  // After login it is refused at once.
  log_in("alice");
  ASSERT_TRUE(host_.wait_for("onUserLoggedIn"));
  EXPECT_NE(q_->forgotLoginId("alice@example.test", "EMAILID").errorCode, 0);
  EXPECT_EQ(count("/manageLoginIds.htm"), 2);
  wait_login_follow_ups();
  ASSERT_EQ(q_->terminate().errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onTerminate"));
}

// The selfie template through the gateway's own handlers: the status check, a server biometric
// authentication whose first selfie is not matched, and the opt-out behind the password step-up
// (the template is gone afterwards). The interface layer has no methods for these yet: the core
// is called directly and the gateway's records show each step.
TEST_F(QoraExPostLogin, SelfieTemplateAndServerBiometric) {
  start_gateway(scenario(R"({"idv_biometrics": {"auth_statuses": [500, 100]}})"));
  initialize();
  log_in("alice");
  ASSERT_TRUE(host_.wait_for("onUserLoggedIn"));
  core_ctx_t* core = q_->currentCoreContext();
  auto selfie = [&](const char* path, int nth) {
    EXPECT_TRUE(gw_->command(std::string(R"({"cmd": "wait", "what": "responses", "path": ")") + path +
                             R"(", "count": )" + std::to_string(nth) + "}")
                    .flag("ok"));
    gwt::Json answer = gw_->command(std::string(R"({"cmd": "requests", "path": ")") + path + R"("})");
    json_object* list = answer.get("requests");
    json_object* record = list && json_object_array_length(list) >= static_cast<size_t>(nth)
                              ? json_object_array_get_idx(list, nth - 1)
                              : nullptr;
    json_object* judged = nullptr;
    if (record) json_object_object_get_ex(record, "selfie", &judged);
    return gwt::Json(judged ? json_object_get(judged) : json_object_new_object());
  };
  auto number = [](const gwt::Json& doc, const char* key) {
    json_object* v = doc.get(key);
    return v ? json_object_get_int(v) : -1;
  };
  const char* const check = "/isUserOptInForIdvSelfieTemplate.htm";
  const char* const authenticate = "/idvSelfieBiometricAuthentication.htm";

  ASSERT_EQ(CheckUserBiometricTemplateStatus(core), 0);
  gwt::Json judged = selfie(check, 1);
  EXPECT_EQ(number(judged, "status_code"), 100) << judged.text();

  ASSERT_EQ(InitiateServerBiometricAuthentication(core, "open the vault"), 0);
  judged = selfie(check, 2);
  EXPECT_EQ(number(judged, "status_code"), 100) << judged.text();
  ASSERT_EQ(SubmitServerBiometricAuthenticationData(core, 0, nullptr, 25, R"({"selfie": "Zmlyc3Q="})"), 0);
  judged = selfie(authenticate, 1);
  EXPECT_EQ(number(judged, "authentication"), 500) << judged.text();
  EXPECT_GT(number(judged, "attempts_left"), 0) << judged.text();
  ASSERT_EQ(SubmitServerBiometricAuthenticationData(core, 0, nullptr, 25, R"({"selfie": "c2Vjb25k"})"), 0);
  judged = selfie(authenticate, 2);
  EXPECT_EQ(number(judged, "authentication"), 100) << judged.text();
  EXPECT_TRUE(inittest::wait_until([&] {
    core_ctx_lock_t guard(core);
    return core_postlogin_state(core)->idv_biometric_in_progress == 0;
  }));

  const int prompts = host_.count("getPassword");
  ASSERT_EQ(UpdateIDVBiometric(core, 7), 0);
  ASSERT_TRUE(host_.wait_for("getPassword", prompts + 1));
  ASSERT_EQ(q_->setPassword(kPassword, static_cast<QORAChallengeOpMode>(host_.last("getPassword").op_mode)).errorCode,
            0);
  judged = selfie("/optOutIdvSelfieTemplate.htm", 1);
  EXPECT_NE(judged.text().find("opt_out"), std::string::npos) << judged.text();
  EXPECT_FALSE(json_object_get_boolean(user("alice").get("selfie_template")));
  ASSERT_EQ(q_->terminate().errorCode, 0);
  ASSERT_TRUE(host_.wait_for("onTerminate"));
}

}  // namespace

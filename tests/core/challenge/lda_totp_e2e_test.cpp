// Local device authentication and time-based codes end to end against the test gateway:
//  - the code-generator configuration of the user-session reply registered on "/validateTOTP.htm"
//    (accepted, time mismatch, a reply without a status), codes while logged in and, after the
//    session ended, offline behind the password with its attempts and the wipe after the last;
//  - a user with local authenticators: the authenticator registered while the first login
//    completes, the next login answered by the fingerprint, a cancelled fingerprint falling back
//    to the password;
//  - a passwordless user's device authenticator registered and removed on
//    "/postLoginAuthentication.htm" ("manageldaauth"), and a login answered with it.
// The gateway checks every request on its own ("problems" empty).
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/challenge/device_auth.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/local_device_auth.h"
#include "core/challenge/totp.h"
#include "core/context/totp_context.h"
#include "core/challenge/credential_setters.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/init_host.h"
#include "core/context/initialize.h"
#include "base/crypto/protected_text.h"
#include "core/context/session_end.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/postlogin/postlogin_state.h"
#include "gateway/gateway_test_support.h"
#include "login_host.h"
#include "vunt/vunt.h"
#include "tunnels/tunnels.h"

namespace {

using logintest::LoginHost;
using logintest::Script;
using Call = FakeHost::ChallengeCall;
using std::chrono::milliseconds;

int word(int layer, int api, int operation, int error) {
  return (layer << 28) | (api << 21) | (operation << 13) | error;
}

// A user who answers the authenticator and consent prompts besides the login script.
class LdaHost : public LoginHost {
 public:
  LdaHost() {
    enable_lda_entries();
    set_challenge_hook([this](const FakeHost::ChallengeCall& c) { route(c); });
  }
  // What the authenticator prompt of a login answers (0 success, a host error otherwise).
  void set_login_status(int status) { login_status_ = status; }

 private:
  void route(const FakeHost::ChallengeCall& c) {
    core_ctx_t* context = ctx();
    if (!context) return;
    if (c.entry == "lda_consent") {
      SetUserConsentForLDA(context, 1, c.op_mode, c.lda_type);
    } else if (c.entry == "get_lda_auth") {
      SetBioLocalAuthStatus(context, c.op_mode == 0 ? login_status_.load() : 0, nullptr, c.lda_type, c.op_mode);
    } else {
      answer(c);
    }
  }
  std::atomic<int> login_status_{0};
};

class LdaTotpE2e : public ::testing::Test {
 protected:
  void TearDown() override {
    end_context();
    DestroyTOTPContext(&totp_);
    hosts_.clear();
    core_log_clear();
  }

  void end_context() {
    if (ctx_) {
      vunt_runtime_t* runtime = inittest::runtime_of(ctx_);
      core_ctx_t* c = ctx_;
      ctx_ = nullptr;
      if (runtime) inittest::run_on_loop(runtime, [&] { destroyCoreContext(&c); });
    }
    EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
  }

  gwt::TestGateway& start_gateway(const std::string& scenario) {
    gateway_ = std::make_unique<gwt::TestGateway>(gwt::TestGateway::Options{false, "none", scenario});
    return *gateway_;
  }

  // A new host with the device's store so far (the previous context ends first) and a login.
  // secure: the host's store keeps records of the secure class (the device keeps its identity
  // from one session to the next, which the device's authenticator records depend on).
  LdaHost& login(const Script& script, const std::vector<std::string>& caps = {"Password"}, bool secure = false) {
    std::map<std::string, FakeHost::Record> records;
    if (!hosts_.empty()) records = hosts_.back()->records();
    end_context();
    hosts_.push_back(std::make_unique<LdaHost>());
    LdaHost& host = *hosts_.back();
    for (const auto& r : records) host.put(r.first, r.second.value, r.second.storage_class);
    host.set_lda_capabilities(caps);
    host.set_script(script);
    host.set_accept_secure(secure);
    // A fingerprint to carry the device's tag: the gateway keeps the device (its id and key) for it.
    host.set_fingerprint(R"({"AppName": "engine-test", "OsVersion": "12"})");
    const core_callbacks_t table = host.login_table();
    const std::string agent = inittest::fixture_agent_info(gateway_->fixtures());
    DestroyTOTPContext(&totp_);
    core_challenge_install();
    core_postlogin_install();
    tunnels_install_hooks();
    EXPECT_EQ(coreInitializeEx(&ctx_, &totp_, agent.c_str(), nullptr, &table, "127.0.0.1", gateway_->port(), nullptr,
                               nullptr, nullptr, nullptr, nullptr, CORE_LOG_REQRESP, host.app_ctx(), nullptr),
              0);
    host.set_ctx(ctx_);
    return host;
  }

  std::vector<Call> calls(const LdaHost& host, const std::string& entry) { return host.challenge_calls(entry); }
  bool wait_call(const LdaHost& host, const std::string& entry, size_t n = 1) {
    return inittest::wait_until([&] { return calls(host, entry).size() >= n; }, milliseconds(60000));
  }

  std::string problems() { return gateway_->problems(); }
  // The bodies the gateway received on a path, in order.
  std::vector<std::string> bodies(const char* path) {
    gwt::Json answer = gateway_->command(std::string(R"({"cmd": "requests", "path": ")") + path + "\"}");
    json_object* list = answer.get("requests");
    std::vector<std::string> out;
    for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
      json_object* body = nullptr;
      json_object_object_get_ex(json_object_array_get_idx(list, i), "body", &body);
      out.emplace_back(body ? json_object_get_string(body) : "");
    }
    return out;
  }
  std::string story(const LdaHost& host) {
    std::string out = "problems:\n" + problems() + "host calls:";
    for (const Call& c : host.challenge_calls()) out += " " + c.entry;
    out += "\nlog tail:\n";
    const std::vector<std::string> lines = host.log_lines();
    for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) {
      if (lines[i].find(" : VUNT    : ") == std::string::npos) out += lines[i].substr(0, 300) + "\n";
    }
    return out;
  }
  // The user's code now, as the gateway computes it (with the seconds left in its step).
  std::string gateway_code(const char* user, int* seconds_left = nullptr) {
    gwt::Json answer = gateway_->command(std::string(R"({"cmd": "totp_code", "user": ")") + user + "\"}");
    if (seconds_left) *seconds_left = static_cast<int>(answer.num("seconds_left"));
    return answer.str("code");
  }
  // A code computed by the core matches the gateway's code of the moment (either side of a
  // step boundary that fell between the two).
  void expect_gateway_code(const std::string& code, const std::string& before, const char* user) {
    const std::string after = gateway_code(user);
    EXPECT_TRUE(code == before || code == after) << code << " vs " << before << "/" << after;
    EXPECT_EQ(code.size(), 6u);
  }
  void run_on_loop(const std::function<void()>& fn) { inittest::run_on_loop(inittest::runtime_of(ctx_), fn); }
  // The name of one of the logged-in user's records.
  std::string user_record(const char* tag) {
    std::string app_uuid, puid;
    {
      core_ctx_lock_t guard(ctx_);
      if (ctx_->app_uuid) app_uuid = ctx_->app_uuid;
      if (ctx_->primary_user_id) puid = ctx_->primary_user_id;
    }
    return FakeHost::name_of(app_uuid.c_str(), puid.c_str(), tag);
  }

  std::unique_ptr<gwt::TestGateway> gateway_;
  std::vector<std::unique_ptr<LdaHost>> hosts_;
  core_ctx_t* ctx_ = nullptr;
  totp_ctx_t* totp_ = nullptr;
};

const char kAlice[] = R"({"alice": {"password": "Pw-alice-4711"}})";

Script alice() {
  Script s;
  s.login_id = "alice";
  s.passwords = {"Pw-alice-4711"};
  return s;
}

// dave, passwordless: he activates with a code and a password on a device with no authenticator.
const char kPasswordlessDave[] = R"({"users": {"dave": {"state": "inactive", "password": null,
                                                       "new_password": "Activ8ted", "activation_code": "135790"}},
  "login": {"auth_type": "ZAVRID_PASSWORDLESS",
            "flows": {"activation": [["actcode"], ["pass:set"]], "login": [["pass"]]}}})";

// An inactive user who activates with a code and sets the password "Activ8ted".
Script dave() {
  Script s;
  s.login_id = "dave";
  s.activation_code = "135790";
  s.new_password = "Activ8ted";
  s.passwords = {"Activ8ted"};
  return s;
}

// ---- time-based codes ------------------------------------------------------------------------------------

TEST_F(LdaTotpE2e, CodesRegisteredThenLoggedInThenOfflineBehindThePassword) {
  start_gateway(std::string(R"({"totp": {"enabled": true}, "users": )") + kAlice + "}");
  ASSERT_TRUE(gateway_->running());
  LdaHost& host = login(alice());
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
  ASSERT_TRUE(wait_call(host, "totp_registration")) << story(host);
  const Call registered = calls(host, "totp_registration")[0];
  EXPECT_EQ(registered.error, word(1, 63, 110, 399));
  EXPECT_EQ(coreGetErrorInfo(registered.error), 106);  // "User successfully registered for TOTP."
  // The gateway accepted the code the core computed, which went in the TOTP header.
  gwt::Json validation = gateway_->command(R"({"cmd": "requests", "path": "/validateTOTP.htm"})");
  json_object* list = validation.get("requests");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(json_object_array_length(list), 1u);
  json_object* accepted = nullptr;
  json_object_object_get_ex(json_object_array_get_idx(list, 0), "totp_accepted", &accepted);
  EXPECT_TRUE(accepted && json_object_get_boolean(accepted));

  // Logged in: the session's secret opens the configuration at once.
  std::string before = gateway_code("alice");
  ASSERT_EQ(GenerateTOTP(ctx_, totp_, "alice"), 0);
  ASSERT_EQ(calls(host, "totp_generated").size(), 1u);
  const Call online = calls(host, "totp_generated")[0];
  EXPECT_EQ(online.error, 0);
  expect_gateway_code(online.text, before, "alice");
  EXPECT_TRUE(calls(host, "totp_password").empty());
  EXPECT_EQ(GenerateTOTP(ctx_, totp_, "bob"), word(1, 64, 0, 408));

  // Offline: the session is gone, the code is still there behind the password.
  end_context();
  char** users = nullptr;
  ASSERT_EQ(FetchRegisteredTOTPUsers(nullptr, totp_, &users), 0);
  ASSERT_NE(users, nullptr);
  EXPECT_STREQ(users[0], "alice");
  EXPECT_EQ(users[1], nullptr);
  core_free_text_list(&users);
  ClearTOTPContext(nullptr, totp_);  // as the host does at log-off
  ASSERT_EQ(GenerateTOTP(nullptr, totp_, "alice"), 0);
  ASSERT_EQ(calls(host, "totp_password").size(), 1u);
  EXPECT_EQ(calls(host, "totp_password")[0].attempts_left, 3);
  EXPECT_EQ(SetTOTPPassword(nullptr, totp_, "not-the-password"), word(1, 65, 0, 401));
  before = gateway_code("alice");
  ASSERT_EQ(SetTOTPPassword(nullptr, totp_, "Pw-alice-4711"), 0);
  const Call offline = calls(host, "totp_generated").back();
  EXPECT_EQ(offline.error, 0);
  expect_gateway_code(offline.text, before, "alice");

  // Three wrong passwords in a row: the registration is gone from the device.
  ClearTOTPContext(nullptr, totp_);
  ASSERT_EQ(GenerateTOTP(nullptr, totp_, "alice"), 0);
  EXPECT_EQ(calls(host, "totp_password").back().attempts_left, 3);  // restored by the success
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SetTOTPPassword(nullptr, totp_, "wrong"), word(1, 65, 0, 401));
  EXPECT_EQ(calls(host, "totp_generated").back().error, word(1, 65, 0, 413));
  EXPECT_FALSE(calls(host, "totp_generated").back().has_text);
  ASSERT_EQ(FetchRegisteredTOTPUsers(nullptr, totp_, &users), 0);
  EXPECT_EQ(users, nullptr);
  EXPECT_EQ(GenerateTOTP(nullptr, totp_, "alice"), word(1, 64, 0, 406));
  EXPECT_EQ(problems(), "");
  // The log never shows a code or the password.
  for (const std::string& line : host.log_lines()) {
    EXPECT_EQ(line.find("Pw-alice-4711"), std::string::npos);
    EXPECT_EQ(line.find(online.text), std::string::npos) << line;
  }
}

TEST_F(LdaTotpE2e, RegistrationRefusedOrUnansweredIsAFailure) {
  start_gateway(std::string(R"({"totp": {"enabled": true}, "users": )") + kAlice + "}");
  ASSERT_TRUE(gateway_->running());
  struct Case {
    const char* name;
    const char* body;
    int registration_error;
    int generate_error;
  };
  const Case cases[] = {
      {"time mismatch", R"({"status_code": 101, "message": "Time mismatch"})", word(3, 63, 110, 101), 431},
      {"no status", R"({"message": "Nothing to say"})", word(1, 63, 110, 430), 430},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One command per line on the control channel.
    ASSERT_TRUE(
        gateway_->command(std::string(R"({"cmd": "reply", "rule": {"path": "/validateTOTP.htm", "times": 1, "body": )") +
                          c.body + "}}")
            .flag("ok"));
    end_context();
    hosts_.clear();  // a device without a registration
    LdaHost& host = login(alice());
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    ASSERT_TRUE(wait_call(host, "totp_registration")) << story(host);
    const Call registered = calls(host, "totp_registration")[0];
    EXPECT_EQ(registered.error, c.registration_error);
    EXPECT_NE(coreGetErrorInfo(registered.error), 0);  // never reads as a success
    EXPECT_EQ(GenerateTOTP(ctx_, totp_, "alice"), word(1, 64, 0, c.generate_error));
    EXPECT_TRUE(calls(host, "totp_generated").empty());
  }
}

// ---- a user with local authenticators -----------------------------------------------------------------------

TEST_F(LdaTotpE2e, FingerprintRegisteredAtActivationAnswersTheNextLogins) {
  start_gateway(R"({"users": {"dave": {"state": "inactive", "password": null, "new_password": "Activ8ted",
                                       "activation_code": "135790"}},
                    "login": {"auth_type": "ZAVRID_MANUAL_LDA",
                              "flows": {"activation": [["actcode"], ["pass:set"]], "login": [["pass"]]}}})");
  ASSERT_TRUE(gateway_->running());
  const Script script = dave();
  const std::vector<std::string> caps = {"FingerPrint", "Password"};
  {
    // The activation completes only once the fingerprint offered at its end was registered.
    LdaHost& host = login(script, caps, true);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    EXPECT_EQ(host.last_outcome("logged_in").workflow, "FirstTimeUserActivation");
    EXPECT_EQ(host.count_outcome("logged_in"), 1);
    ASSERT_EQ(calls(host, "lda_consent").size(), 1u) << story(host);
    EXPECT_EQ(calls(host, "lda_consent")[0].op_mode, CORE_CHLNG_OP_SET);
    const std::vector<Call> prompts = calls(host, "get_lda_auth");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].lda_type, CORE_LDA_FINGERPRINT);
    EXPECT_TRUE(host.has(user_record("FingerPrint")));
    EXPECT_FALSE(host.has(user_record("LDA_PATTERN_KEY")));
  }
  {
    // The next login: the fingerprint stands for the password.
    LdaHost& host = login(script, caps, true);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    EXPECT_EQ(host.last_outcome("logged_in").workflow, "NormalLogin");
    const std::vector<Call> prompts = calls(host, "get_lda_auth");
    ASSERT_EQ(prompts.size(), 1u) << story(host);
    EXPECT_EQ(prompts[0].op_mode, 0);
    EXPECT_TRUE(calls(host, "get_password").empty());
    EXPECT_EQ(problems(), "");
  }
  {
    // The user cancels the fingerprint: the password is asked, with the cancel shown.
    LdaHost& host = login(script, caps, true);
    host.set_login_status(89);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    const std::vector<Call> passwords = calls(host, "get_password");
    ASSERT_EQ(passwords.size(), 1u) << story(host);
    EXPECT_EQ(passwords[0].error, 89);
    EXPECT_EQ(problems(), "");
  }
}

// ---- a passwordless user's device authenticator ---------------------------------------------------------------

TEST_F(LdaTotpE2e, DeviceAuthenticatorRegisteredWithTheGatewayThenUsedAndRemoved) {
  start_gateway(kPasswordlessDave);
  ASSERT_TRUE(gateway_->running());
  const Script script = dave();
  const std::vector<std::string> caps = {"FingerPrint", "Password"};
  {
    // Activation with the password on a device that offers no authenticator yet.
    LdaHost& host = login(script, {"Password"}, true);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    // Now the device offers one: enabled after the management's step-up, as the post-login
    // services continue it.
    host.set_lda_capabilities(caps);
    int rc = -1;
    run_on_loop([&] { rc = intern_handle_auto_lda_registration(ctx_, CORE_CHLNG_OP_LDA_REGISTER); });
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(wait_call(host, "device_auth_management")) << story(host);
    const Call added = calls(host, "device_auth_management")[0];
    EXPECT_EQ(added.error, 0);
    EXPECT_EQ(added.status_code, 100);
    EXPECT_EQ(added.op_mode, CORE_LDA_OP_ENABLE);
    EXPECT_EQ(added.lda_type, CORE_LDA_DEVICE);
    EXPECT_EQ(calls(host, "lda_consent").size(), 1u);
    const std::vector<std::string> sent = bodies("/postLoginAuthentication.htm");
    ASSERT_EQ(sent.size(), 1u);
    gwt::Json body = gwt::Json::parse(sent[0]);
    EXPECT_EQ(body.str("use_case"), "manageldaauth");
    EXPECT_EQ(body.str("action"), "ADD");
    EXPECT_EQ(body.str("reason"), "ENABLING_LDA_FOR_LOGIN_VIA_MANAGE_LDA");
    EXPECT_EQ(body.str("authenticated_with"), "DEVICE_LDA");
    EXPECT_EQ(body.str("lda_token").size(), 32u);
    EXPECT_TRUE(host.has(user_record("DeviceLDA")));
    EXPECT_EQ(problems(), "");
  }
  {
    // The next login is answered by the device authenticator.
    LdaHost& host = login(script, caps, true);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    EXPECT_EQ(host.last_outcome("logged_in").workflow, "NormalLogin");
    const std::vector<Call> prompts = calls(host, "get_lda_auth");
    ASSERT_EQ(prompts.size(), 1u) << story(host);
    EXPECT_EQ(prompts[0].lda_type, CORE_LDA_DEVICE);
    EXPECT_TRUE(calls(host, "get_password").empty());
    EXPECT_EQ(problems(), "");

    // A refusal of the gateway changes nothing and is reported with its status.
    ASSERT_TRUE(gateway_
                    ->command(R"({"cmd": "reply", "rule": {"path": "/postLoginAuthentication.htm", "times": 1, )"
                              R"("body": {"status_code": 101, "message": "Not now"}}})")
                    .flag("ok"));
    {
      core_ctx_lock_t guard(ctx_);
      ctx_->engine->lda_mgmt_op_mode = CORE_LDA_OP_DISABLE;
      ctx_->engine->lda_mgmt_type = CORE_LDA_DEVICE;
      char* kept = nullptr;
      intern_encrypt_secret_data("Activ8ted", &kept);  // the step-up password, as SetPassword keeps it
      core_free_secret(&ctx_->engine->lda_mgmt_password);
      ctx_->engine->lda_mgmt_password = kept;
    }
    UpdateLDARegistrationWithServer(ctx_, LDA_ACTION_DELETE, nullptr, CORE_CHLNG_OP_LDA_MANAGEMENT_EX);
    ASSERT_TRUE(wait_call(host, "device_auth_management")) << story(host);
    const Call refused = calls(host, "device_auth_management")[0];
    EXPECT_EQ(refused.status_code, 101);
    EXPECT_EQ(refused.text, "Not now");
    EXPECT_EQ(refused.op_mode, CORE_LDA_OP_DISABLE);
    EXPECT_TRUE(host.has(user_record("DeviceLDA")));
    int authenticated_with = 0;
    {
      core_ctx_lock_t guard(ctx_);
      authenticated_with = ctx_->authenticated_with_type;
    }
    EXPECT_EQ(authenticated_with, CORE_LDA_DEVICE);

    // The removal: the device authenticator goes, the password is the login secret again.
    UpdateLDARegistrationWithServer(ctx_, LDA_ACTION_DELETE, nullptr, CORE_CHLNG_OP_LDA_MANAGEMENT_EX);
    ASSERT_TRUE(wait_call(host, "device_auth_management", 2)) << story(host);
    const Call removed = calls(host, "device_auth_management")[1];
    EXPECT_EQ(removed.error, 0);
    EXPECT_EQ(removed.status_code, 100);
    std::string secret;
    {
      core_ctx_lock_t guard(ctx_);
      authenticated_with = ctx_->authenticated_with_type;
      if (ctx_->encrypted_pass_response) secret = ctx_->encrypted_pass_response;
    }
    EXPECT_EQ(authenticated_with, CORE_LDA_PASSWORD);
    EXPECT_FALSE(host.has(user_record("DeviceLDA")));
    char* plain = nullptr;
    ASSERT_EQ(intern_decrypt_secret_data(secret.c_str(), &plain, nullptr), 0);
    EXPECT_STREQ(plain, "Activ8ted");
    core_free_secret(&plain);
    const std::vector<std::string> sent = bodies("/postLoginAuthentication.htm");
    ASSERT_EQ(sent.size(), 3u);
    gwt::Json body = gwt::Json::parse(sent[2]);
    EXPECT_EQ(body.str("action"), "DELETE");
    EXPECT_EQ(body.str("reason"), "DISBLING_LDA_FOR_LOGIN_VIA_MANAGE_LDA");
    EXPECT_EQ(body.get("lda_token"), nullptr);

    // A registration whose connection closes unanswered is reported by its clean-up.
    ASSERT_TRUE(gateway_
                    ->command(R"({"cmd": "reply", "rule": {"path": "/postLoginAuthentication.htm", "times": 1, )"
                              R"("action": "close"}})")
                    .flag("ok"));
    UpdateLDARegistrationWithServer(ctx_, LDA_ACTION_ADD, "0123456789abcdefghijklmnopqrstuv", 16);
    ASSERT_TRUE(wait_call(host, "device_auth_management", 3)) << story(host);
    const Call lost = calls(host, "device_auth_management")[2];
    EXPECT_NE(lost.error, 0);
    EXPECT_EQ(lost.op_mode, CORE_LDA_OP_ENABLE);
    EXPECT_EQ(lost.lda_type, CORE_LDA_DEVICE);
    EXPECT_EQ(lost.status_code, -1);
    EXPECT_EQ(problems(), "");
  }
}

// A passwordless user enables the device authenticator through the public management call: the
// gateway first confirms that the user has a password, the user proves it, and the registration
// follows; the gateway's own handlers answer every step.
TEST_F(LdaTotpE2e, PasswordlessUserEnablesTheDeviceAuthenticator) {
  start_gateway(kPasswordlessDave);
  ASSERT_TRUE(gateway_->running());
  LdaHost& host = login(dave(), {"Password"}, true);
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
  std::vector<int> setter_results;
  host.set_intercept([&](const Call& call, core_ctx_t* context) {
    if (call.entry != "get_password" || call.op_mode != CORE_CHLNG_OP_LDA_MANAGEMENT_EX) return false;
    setter_results.push_back(SetPassword(context, "Activ8ted", call.op_mode));
    return true;
  });
  host.set_lda_capabilities({"FingerPrint", "Password"});
  core_device_auth_detail_t* details = nullptr;
  ASSERT_EQ(GetDeviceAuthenticationDetails(ctx_, &details), 0);
  ASSERT_EQ(ManageDeviceAuthenticationModes(ctx_, CORE_LDA_OP_ENABLE, CORE_LDA_DEVICE), 0);
  ASSERT_TRUE(wait_call(host, "device_auth_management")) << story(host);
  const Call done = calls(host, "device_auth_management")[0];
  EXPECT_EQ(done.error, 0);
  EXPECT_EQ(done.status_code, 100);
  EXPECT_EQ(done.op_mode, CORE_LDA_OP_ENABLE);
  EXPECT_EQ(done.lda_type, CORE_LDA_DEVICE);
  EXPECT_EQ(setter_results, std::vector<int>{0});
  EXPECT_TRUE(host.has(user_record("DeviceLDA")));
  // The presence check, the password check, then the registration.
  std::vector<std::string> steps;
  for (const std::string& text : bodies("/postLoginAuthentication.htm")) {
    gwt::Json body = gwt::Json::parse(text);
    steps.push_back(body.str("use_case") + "/" + body.str("reason"));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"check_if_password_present/LDA_MANAGEMENT",
                                             "verify_password/ENABLE_DEVICE_AUTH",
                                             "manageldaauth/ENABLING_LDA_FOR_LOGIN_VIA_MANAGE_LDA"}));
  EXPECT_EQ(problems(), "");
}

}  // namespace

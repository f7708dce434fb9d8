// The flows that leave the plain answer path before login, end to end against the test gateway:
// forgot password, the unblock of a blocked account, a new activation or access code, the
// activation of a new device instead of a verification elsewhere, the previous challenge and the
// restart. Each sends the session's initial batch with the login id and its mark; the gateway
// checks every request on its side ("problems" empty) and the host meets the new flow's
// challenges and ends logged in.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/core_error.h"
#include "core/challenge/auth_flows.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/credential_setters.h"
#include "core/context/core_context.h"
#include "core/context/init_host.h"
#include "engine_e2e.h"
#include "login_host.h"

namespace {

using logintest::alice_base_script;
using logintest::users_scenario;
using logintest::decode;
using logintest::LoginHost;
using logintest::Script;
using std::chrono::milliseconds;

const char kUsers[] = R"({
  "alice": {"password": "Pw-alice-4711", "new_password": "Nw-alice-5151",
            "secqa": [{"question": "Name of your first pet?", "answer": "pet-654ded"},
                      {"question": "City you were born in?", "answer": "city-8f45ed"}],
            "fixed_codes": {"emailotp": "246810"}},
  "bob": {"password": "Pw-bob-2718", "state": "blocked", "fixed_codes": {"emailotp": "135246"}},
  "dave": {"state": "inactive", "password": null, "new_password": "Activ8ted", "activation_code": "135790"},
  "erin": {"password": "Pw-erin-3030", "bound_devices": [], "fixed_codes": {"emailotp": "112233"}}
})";

std::string scenario(const std::string& login) { return users_scenario(kUsers, login); }

Script alice_script() {
  Script s = alice_base_script();
  s.new_password = "Nw-alice-5151";
  s.email_code = "246810";
  return s;
}

bool has_flag(const gwt::Json& body, const char* key) {
  json_object* v = body.get(key);
  return v && json_object_get_boolean(v);
}

// The number of submissions that carried a member set to true.
int count_flagged(const std::vector<gwt::Json>& bodies, const char* key) {
  int n = 0;
  for (const auto& b : bodies) n += has_flag(b, key) ? 1 : 0;
  return n;
}

class AuthFlowsE2e : public logintest::EngineE2e {
 protected:
  // Results of public calls made from inside the host's entries, for the test thread to check.
  std::vector<int> results() {
    std::lock_guard<std::mutex> g(mu_);
    return results_;
  }
  void clear_results() {
    std::lock_guard<std::mutex> g(mu_);
    results_.clear();
  }
  void note(int rc) {
    std::lock_guard<std::mutex> g(mu_);
    results_.push_back(rc);
  }
  std::mutex mu_;
  std::vector<int> results_;
};

// Forgot password at the password challenge, by the held login id or by a given one: the gateway
// starts the forgot flow (a secret question, the e-mailed code, a new password); the login ends in
// the user session, and the new password is the one the next login takes.
TEST_F(AuthFlowsE2e, ForgotPasswordLeadsToANewPassword) {
  for (const bool by_user_id : {false, true}) {
    SCOPED_TRACE(by_user_id ? "ForgotPasswordByUserID" : "ForgotPassword");
    start_gateway(scenario(R"({"flows": {"login": [["pass"]]}})"));
    ASSERT_TRUE(gateway_->running());
    LoginHost& host = new_host();
    std::atomic<int> asked{0};
    host.set_intercept([&](const FakeHost::ChallengeCall& call, core_ctx_t* ctx) {
      if (call.entry != "get_password" || call.op_mode != CORE_CHLNG_OP_VERIFY || asked++ != 0) return false;
      if (by_user_id) {
        note(ForgotPasswordByUserID(ctx, "bob"));  // another user than the one logging in
        note(ForgotPasswordByUserID(ctx, "alice"));
      } else {
        note(ForgotPassword(ctx));
      }
      return true;
    });
    start_login(host, alice_script());
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    EXPECT_EQ(host.last_outcome("logged_in").workflow, "ForgotCredentials");
    const std::vector<int> rcs = results();
    if (by_user_id) {
      ASSERT_EQ(rcs.size(), 2u);
      EXPECT_EQ(decode(rcs[0]).api, CORE_API_FORGOT_PASSWORD);
      EXPECT_EQ(decode(rcs[0]).error, CORE_FLOW_ERR_OTHER_USER);
      EXPECT_EQ(rcs[1], 0);
    } else {
      EXPECT_EQ(rcs, std::vector<int>{0});
    }
    const auto bodies = this->bodies("/checkChallenges.htm");
    int forgot = 0;
    for (const auto& b : bodies) {
      if (has_flag(b, "forgot_creds") && has_flag(b, "generate_forgot_pass_zavrid")) {
        ++forgot;
        EXPECT_EQ(b.str("user_id"), "alice");
      }
    }
    EXPECT_EQ(forgot, 1);
    EXPECT_EQ(problems(), "");
    EXPECT_FALSE(logintest::contains_secret(host.log_lines(), {"Nw-alice-5151", "Pw-alice-4711"}));

    // The next login with the new password.
    LoginHost& next = new_host();
    Script s = alice_script();
    s.passwords = {"Nw-alice-5151"};
    start_login(next, s);
    ASSERT_TRUE(next.wait_outcome("logged_in", 1, milliseconds(60000))) << story(next);
    EXPECT_EQ(next.last_outcome("logged_in").workflow, "NormalLogin");
    EXPECT_EQ(problems(), "");
    clear_results();
  }
}

// A blocked user meets the login id again with the gateway's 141 and unblocks the account from
// there: an e-mailed code and the password, and the user is active again.
TEST_F(AuthFlowsE2e, BlockedUserResetsTheAccount) {
  start_gateway(scenario(R"({"flows": {"login": [["pass"]]}})"));
  ASSERT_TRUE(gateway_->running());
  LoginHost& host = new_host();
  std::atomic<int> login_prompts{0};
  host.set_intercept([&](const FakeHost::ChallengeCall& call, core_ctx_t* ctx) {
    if (call.entry != "get_user" || login_prompts++ != 1) return false;
    note(call.status_code);
    note(ResetBlockedUserAccount(ctx));
    return true;
  });
  Script s;
  s.login_id = "bob";
  s.passwords = {"Pw-bob-2718"};
  s.email_code = "135246";
  start_login(host, s);
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
  EXPECT_EQ(results(), (std::vector<int>{141, 0}));
  EXPECT_EQ(host.last_outcome("logged_in").user, "bob");
  EXPECT_EQ(count_flagged(bodies("/checkChallenges.htm"), "SELF_RESET_BLOCKED_USER"), 1);
  gwt::Json user = gateway_->command(R"({"cmd": "users", "user": "bob"})");
  json_object* record = user.get("user");
  json_object* state = nullptr;
  ASSERT_TRUE(record && json_object_object_get_ex(record, "state", &state));
  EXPECT_STREQ(json_object_get_string(state), "active");
  EXPECT_EQ(problems(), "");
}

// A new activation code: the gateway makes one and asks for it again; the old one is gone. A new
// access code: the same batch again with the flow's name.
TEST_F(AuthFlowsE2e, ResendActivationAndAccessCodes) {
  {
    SCOPED_TRACE("activation code");
    start_gateway(scenario(R"({"flows": {"activation": [["actcode"], ["pass:set"]]}})"));
    ASSERT_TRUE(gateway_->running());
    LoginHost& host = new_host();
    std::atomic<int> prompts{0};
    host.set_intercept([&](const FakeHost::ChallengeCall& call, core_ctx_t* ctx) {
      if (call.entry != "get_activation_code") return false;
      // The first prompt asks for a new code; the second is answered by the test below.
      if (prompts++ == 0) note(ResendActivationCode(ctx));
      return true;
    });
    Script s;
    s.login_id = "dave";
    s.new_password = "Activ8ted";
    start_login(host, s);
    ASSERT_TRUE(host.wait_challenge_call("get_activation_code", 2, nullptr, 30000)) << story(host);
    EXPECT_EQ(results(), std::vector<int>{0});
    gwt::Json codes = gateway_->command(R"({"cmd": "codes", "user": "dave"})");
    std::string code = codes.str("activation_code");
    if (code.empty() && codes.get("codes")) {
      json_object* c = nullptr;
      if (json_object_object_get_ex(codes.get("codes"), "activation_code", &c)) code = json_object_get_string(c);
    }
    ASSERT_FALSE(code.empty()) << codes.text();
    EXPECT_NE(code, "135790");
    ASSERT_EQ(SetActivationCode(ctx_, code.c_str()), 0);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    EXPECT_EQ(host.last_outcome("logged_in").workflow, "FirstTimeUserActivation");
    EXPECT_EQ(count_flagged(bodies("/checkChallenges.htm"), "resend_activation_code"), 1);
    EXPECT_EQ(problems(), "");
    EXPECT_FALSE(logintest::contains_secret(host.log_lines(), {code, "Activ8ted"}));
    clear_results();
  }
  {
    SCOPED_TRACE("access code");
    start_gateway(scenario(R"({"flows": {"login": [["pass"], ["emailotp"]]}})"));
    ASSERT_TRUE(gateway_->running());
    LoginHost& host = new_host();
    std::atomic<int> prompts{0};
    host.set_intercept([&](const FakeHost::ChallengeCall& call, core_ctx_t* ctx) {
      if (call.entry != "email_code" || prompts++ != 0) return false;
      note(ResendActivationCode(ctx));
      return true;
    });
    start_login(host, alice_script());
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    EXPECT_EQ(results(), std::vector<int>{0});
    EXPECT_EQ(prompts.load(), 2);
    const auto bodies = this->bodies("/checkChallenges.htm");
    int resends = 0;
    for (const auto& b : bodies) {
      if (!has_flag(b, "resend_access_code")) continue;
      ++resends;
      EXPECT_EQ(b.str("workflow_name"), "activeUserBoundState");
      EXPECT_FALSE(b.get("resend_activation_code"));
    }
    EXPECT_EQ(resends, 1);
    EXPECT_EQ(problems(), "");
  }
}

// The verification from another device is given up for the activation of this device: the
// gateway starts the fall-back flow, and every later submission of the login says so.
TEST_F(AuthFlowsE2e, FallbackToNewDeviceActivation) {
  start_gateway(scenario(
      R"({"flows": {"new_device": [["pass"], ["verifyauth"]], "new_device_fallback": [["emailotp"], ["devname"]]}})"));
  ASSERT_TRUE(gateway_->running());
  LoginHost& host = new_host();
  host.set_intercept([&](const FakeHost::ChallengeCall& call, core_ctx_t* ctx) {
    if (call.entry != "activate_new_device_options") return false;
    note(FallbackNewDeviceActivationFlow(ctx));
    return true;
  });
  Script s;
  s.login_id = "erin";
  s.passwords = {"Pw-erin-3030"};
  s.email_code = "112233";
  start_login(host, s);
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
  EXPECT_EQ(results(), std::vector<int>{0});
  EXPECT_EQ(host.last_outcome("logged_in").workflow, "AdditionalDeviceActivation");
  const auto bodies = this->bodies("/checkChallenges.htm");
  // The reset, then the e-mailed code and the device name: each says the verification was given up.
  size_t first = bodies.size();
  for (size_t i = 0; i < bodies.size(); ++i) {
    if (has_flag(bodies[i], "discard_verifyauth")) {
      first = i;
      break;
    }
  }
  ASSERT_LT(first, bodies.size());
  EXPECT_EQ(count_flagged(bodies, "discard_verifyauth"), static_cast<int>(bodies.size() - first));
  EXPECT_GE(bodies.size() - first, 3u);
  EXPECT_EQ(problems(), "");
}

// A restart while the submission with the verification waits for the approval on another device:
// the waiting request is given up, so the approval that the gateway gives it later never reaches
// the flow that follows. The restart of the newer interface runs on the core's thread and goes
// on with the restarted flow; the older interface's reset runs on the caller's thread.
TEST_F(AuthFlowsE2e, RestartGivesUpAVerificationStillWaiting) {
  for (const bool on_callers_thread : {false, true}) {
    SCOPED_TRACE(on_callers_thread ? "coreResetChallenge" : "ResetSDKAuthState");
    start_gateway(
        scenario(R"({"verifyauth_auto_approve_ms": 3000, "flows": {"new_device": [["pass"], ["verifyauth"]]}})"));
    ASSERT_TRUE(gateway_->running());
    clear_results();
    LoginHost& host = new_host();
    std::atomic<int> logins{0};
    host.set_intercept([&](const FakeHost::ChallengeCall& call, core_ctx_t* ctx) {
      if (call.entry == "activate_new_device_options") {
        note(AddDeviceUsingVerifyAuth(ctx, "true"));
        return true;
      }
      // The restarted flow's login id is answered only once the test says so.
      return call.entry == "get_user" && logins++ == 1;
    });
    Script s;
    s.login_id = "erin";
    s.passwords = {"Pw-erin-3030"};
    s.logins = 2;
    start_login(host, s);
    // Login id, password, then the verification: the third submission waits at the gateway.
    ASSERT_TRUE(gateway_->command(R"({"cmd": "wait", "what": "requests", "path": "/checkChallenges.htm", )"
                                  R"("count": 3, "timeout_s": 30})")
                    .flag("ok"))
        << story(host);
    if (on_callers_thread) {
      EXPECT_EQ(coreResetChallenge(ctx_), 0);
    } else {
      EXPECT_EQ(ResetSDKAuthState(ctx_), 0);
      ASSERT_TRUE(host.wait_challenge_call("get_user", 2, nullptr, 30000)) << story(host);
    }
    // The gateway approves the verification it still holds and answers it; the flow that follows
    // hears nothing of it.
    gateway_->command(R"({"cmd": "wait", "what": "responses", "path": "/checkChallenges.htm", "count": 3, )"
                      R"("timeout_s": 10})");
    // Read into the flow, that answer would complete the login (a user session, logged in).
    EXPECT_FALSE(host.wait_outcome("logged_in", 1, milliseconds(3000)));
    EXPECT_EQ(json_object_array_length(requests("/createUserSession.htm").obj), 0u);
    // The prompts the host met, in order (the capability checks aside).
    auto prompts = [&host] {
      std::vector<std::string> out;
      for (const std::string& e : host.challenge_entries()) {
        if (e != "check_lda_capabilities") out.push_back(e);
      }
      return out;
    };
    std::vector<std::string> expected = {"get_user", "get_password", "activate_new_device_options"};
    if (!on_callers_thread) expected.push_back("get_user");
    EXPECT_EQ(prompts(), expected);
    if (on_callers_thread) continue;

    // The restarted flow: the login id, the password and a verification of its own.
    ASSERT_EQ(SetUser(ctx_, "erin"), 0);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    EXPECT_EQ(host.count_outcome("logged_in"), 1);
    EXPECT_EQ(prompts(), (std::vector<std::string>{"get_user", "get_password", "activate_new_device_options",
                                                   "get_user", "get_password", "activate_new_device_options"}));
    EXPECT_EQ(results(), (std::vector<int>{0, 0}));
    EXPECT_EQ(problems(), "");
  }
}

// Back to where the flow started: one step back from the first challenge after the login id, or
// the restart of the whole flow, both meet the login id again; the login then goes through.
TEST_F(AuthFlowsE2e, PreviousChallengeAndRestart) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "ResetSDKAuthState" : "GoToPreviousAuthChallenge");
    start_gateway(scenario(R"({"flows": {"login": [["pass"]]}})"));
    ASSERT_TRUE(gateway_->running());
    LoginHost& host = new_host();
    std::atomic<int> asked{0};
    host.set_intercept([&](const FakeHost::ChallengeCall& call, core_ctx_t* ctx) {
      if (call.entry != "get_password" || asked++ != 0) return false;
      note(restart ? ResetSDKAuthState(ctx) : GoToPreviousAuthChallenge(ctx));
      return true;
    });
    Script s = alice_script();
    s.logins = 2;
    start_login(host, s);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    EXPECT_EQ(results(), std::vector<int>{0});
    std::vector<std::string> prompts;
    for (const std::string& e : host.challenge_entries()) {
      if (e == "get_user" || e == "get_password") prompts.push_back(e);
    }
    EXPECT_EQ(prompts, (std::vector<std::string>{"get_user", "get_password", "get_user", "get_password"}));
    EXPECT_EQ(host.setters(), (std::vector<std::string>{"SetUser", "SetUser", "SetPassword"}));
    EXPECT_EQ(problems(), "");
    clear_results();
  }
}

}  // namespace

namespace {

// An application with an authentication type: the device proves itself with its token in the
// forgot-password request too (the gateway compares it with the one the device showed before),
// and the forgot flow closes the user data under a new device token.
TEST_F(AuthFlowsE2e, ForgotPasswordWithTheDeviceToken) {
  start_gateway(R"({"users": {"dave": {"state": "inactive", "password": null, "new_password": "Activ8ted",
                                       "activation_code": "135790", "fixed_codes": {"emailotp": "357913"}}},
                    "login": {"auth_type": "ZAVRID_MANUAL_ONLY",
                              "flows": {"activation": [["actcode"], ["pass:set"]], "login": [["pass"]],
                                        "forgot": [["emailotp"], ["pass:set"]]}}})");
  ASSERT_TRUE(gateway_->running());
  Script script;
  script.login_id = "dave";
  script.activation_code = "135790";
  script.new_password = "Activ8ted";
  script.passwords = {"Activ8ted"};
  script.email_code = "357913";
  {
    LoginHost& host = new_host();
    start_login(host, script);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
  }
  // The same device: its store goes over to the next host, which forgets the password.
  const auto records = host_->records();
  end_context();
  gateway_->command(R"({"cmd": "clear", "what": "records"})");
  gateway_->command(R"({"cmd": "set_user", "user": "dave", "set": {"new_password": "Second-2nd"}})");
  LoginHost& host = new_host();
  for (const auto& r : records) host.put(r.first, r.second.value, r.second.storage_class);
  std::atomic<int> asked{0};
  host.set_intercept([&](const FakeHost::ChallengeCall& call, core_ctx_t* ctx) {
    if (call.entry != "get_password" || call.op_mode != CORE_CHLNG_OP_VERIFY || asked++ != 0) return false;
    note(ForgotPassword(ctx));
    return true;
  });
  script.new_password = "Second-2nd";
  start_login(host, script);
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
  EXPECT_EQ(results(), std::vector<int>{0});
  EXPECT_EQ(host.last_outcome("logged_in").workflow, "ForgotCredentials");
  const auto bodies = this->bodies("/checkChallenges.htm");
  ASSERT_GE(bodies.size(), 2u);
  // The login id and the forgot request showed the same device token.
  std::string login_token, forgot_token;
  for (const auto& b : bodies) {
    if (has_flag(b, "forgot_creds")) forgot_token = b.str("token");
    if (login_token.empty() && !b.str("token").empty()) login_token = b.str("token");
  }
  EXPECT_NE(login_token, "");
  EXPECT_NE(login_token, "NO_TOKEN");
  EXPECT_EQ(forgot_token, login_token);
  EXPECT_EQ(problems(), "");
  EXPECT_FALSE(logintest::contains_secret(host.log_lines(), {"Second-2nd", "Activ8ted"}));
}

}  // namespace

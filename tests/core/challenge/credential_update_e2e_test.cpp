// The credential update after login, end to end against the test gateway: the updatable
// credentials reach the host when the login completes; the host updates the password (the gateway
// first confirms that the user has one) and the secret questions; an expired password is updated
// before the login completes. The gateway checks every request on its side ("problems" empty),
// and the next login takes the new password and the new answers.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/core_error.h"
#include "core/challenge/auth_flows.h"
#include "core/challenge/engine_flows.h"
#include "core/context/core_context.h"
#include "core/context/init_host.h"
#include "engine_e2e.h"
#include "login_host.h"

namespace {

using logintest::alice_base_script;
using logintest::users_scenario;
using logintest::decode;
using logintest::LoginHost;
using logintest::nth_call;
using logintest::Outcome;
using logintest::Script;
using std::chrono::milliseconds;

const char kUsers[] = R"({
  "alice": {"password": "Pw-alice-4711", "new_password": "Nw-alice-5151",
            "secqa": [{"question": "Name of your first pet?", "answer": "pet-654ded"},
                      {"question": "City you were born in?", "answer": "city-8f45ed"}]},
  "carol": {"password": "Pw-carol-1414", "password_expired": true, "new_password": "Fresh-9x!"}
})";

std::string scenario(const std::string& login) { return users_scenario(kUsers, login); }

const std::map<std::string, std::string> kOldAnswers = {{"Name of your first pet?", "pet-654ded"},
                                                        {"City you were born in?", "city-8f45ed"}};
// The update chooses the first two questions offered.
const std::map<std::string, std::string> kNewAnswers = {{"Name of your first school?", "school-77a1"},
                                                        {"Name of your first pet?", "pet-new-19c4"}};

Script alice_script() {
  Script s = alice_base_script();
  s.answers = kOldAnswers;
  s.current_password = "Pw-alice-4711";
  s.updated_password = "Nw-alice-5151";
  s.updated_answers = kNewAnswers;
  return s;
}

std::vector<Outcome> outcomes_of(const LoginHost& host, const std::string& entry) {
  std::vector<Outcome> out;
  for (const Outcome& o : host.outcomes()) {
    if (o.entry == entry) out.push_back(o);
  }
  return out;
}

class CredentialUpdateE2e : public logintest::EngineE2e {
 protected:
  std::vector<int> results() {
    std::lock_guard<std::mutex> g(mu_);
    return results_;
  }
  void note(int rc) {
    std::lock_guard<std::mutex> g(mu_);
    results_.push_back(rc);
  }
  std::mutex mu_;
  std::vector<int> results_;
};

// get-all-challenges after login, then the password (after the gateway's presence check) and the
// secret questions; the update requests carry what the gateway checks (counts, digests, the user
// data closed under the new password), no secret reaches the log, and the next login uses the
// new password and answers.
TEST_F(CredentialUpdateE2e, PasswordAndSecretQuestionsAfterLogin) {
  start_gateway(scenario(R"({"flows": {"login": [["pass", "secqa"]]}})"));
  ASSERT_TRUE(gateway_->running());
  LoginHost& host = new_host();
  std::atomic<int> update_prompts{0};
  host.set_intercept([&](const FakeHost::ChallengeCall& call, core_ctx_t* ctx) {
    if (call.entry != "get_password" || call.op_mode != CORE_CHLNG_OP_UPDATE || update_prompts++ != 0) return false;
    // Refused before anything is sent: a mode the update does not know, and a new password that
    // is the old one in other letters.
    note(UpdatePassword(ctx, "Pw-alice-4711", "Nw-alice-5151", CORE_CHLNG_OP_NOTIFICATION_AUTH));
    note(UpdatePassword(ctx, "Pw-alice-4711", "PW-ALICE-4711", CORE_CHLNG_OP_UPDATE));
    return false;  // then the script answers
  });
  start_login(host, alice_script());
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
  ASSERT_TRUE(host.wait_outcome("creds_available", 1, milliseconds(30000))) << story(host);
  const Outcome offered = outcomes_of(host, "creds_available").front();
  EXPECT_EQ(offered.detail, "Password,SecQA");
  EXPECT_EQ(offered.error, 0);
  EXPECT_EQ(offered.user, "alice");

  // Nothing asked the host for a password yet; a credential that is not offered is refused.
  EXPECT_EQ(decode(UpdatePassword(ctx_, "Pw-alice-4711", "Nw-alice-5151", CORE_CHLNG_OP_UPDATE)).error,
            CORE_FLOW_ERR_NOT_ASKED);
  EXPECT_EQ(decode(InitiateUpdateFlowForCredential(ctx_, "FingerPrint")).error, CORE_FLOW_ERR_UNKNOWN_CREDENTIAL);

  ASSERT_EQ(InitiateUpdateFlowForCredential(ctx_, "password"), 0);
  ASSERT_TRUE(host.wait_outcome("update_creds", 1, milliseconds(30000))) << story(host);
  Outcome done = outcomes_of(host, "update_creds").back();
  EXPECT_EQ(done.detail, "Password");
  EXPECT_EQ(done.status_code, 100);
  EXPECT_EQ(done.message, "Credential updated successfully");
  EXPECT_EQ(done.error, 0);
  const std::vector<int> refused = results();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(decode(refused[0]).api, CORE_API_UPDATE_PASSWORD);
  EXPECT_EQ(decode(refused[0]).error, CORE_FLOW_ERR_OP_MODE);
  EXPECT_EQ(decode(refused[1]).error, CORE_FLOW_ERR_SAME_PASSWORD);

  // The list again (the gateway hands out each list for one update), then the questions.
  ASSERT_EQ(coreGetAllChallenges(ctx_, "alice", 5), 0);
  ASSERT_TRUE(host.wait_outcome("creds_available", 2, milliseconds(30000))) << story(host);
  ASSERT_EQ(InitiateUpdateFlowForCredential(ctx_, "SecQA"), 0);
  ASSERT_TRUE(host.wait_outcome("update_creds", 2, milliseconds(30000))) << story(host);
  done = outcomes_of(host, "update_creds").back();
  EXPECT_EQ(done.detail, "SecQA");
  EXPECT_EQ(done.status_code, 100);
  EXPECT_EQ(done.error, 0);
  const std::vector<FakeHost::ChallengeCall> calls = host.challenge_calls();
  const auto choose = nth_call(calls, "select_secret_qa", 1);
  ASSERT_TRUE(choose.has_value());
  EXPECT_EQ(choose->op_mode, CORE_CHLNG_OP_UPDATE);

  // The requests: the list, the password with its user data, the list, the secret questions.
  const auto updates = bodies("/updateCredentials.htm");
  ASSERT_EQ(updates.size(), 4u) << story(host);
  EXPECT_TRUE(updates[0].get("get_all_challenges"));
  EXPECT_TRUE(updates[2].get("get_all_challenges"));
  for (size_t i : {1u, 3u}) {
    EXPECT_EQ(updates[i].num("chlng_count"), 1);
    EXPECT_EQ(updates[i].num("total_no_of_chlngs"), 1);
    EXPECT_EQ(updates[i].str("user_id"), "alice");
  }
  json_object* user_data = updates[1].get("user_data");
  ASSERT_TRUE(user_data);
  EXPECT_EQ(json_object_array_length(user_data), 1u);
  const auto checks = bodies("/postLoginAuthentication.htm");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].str("use_case"), "check_if_password_present");
  EXPECT_EQ(checks[0].str("authenticated_with"), "USER_PSWD");
  EXPECT_EQ(problems(), "");
  EXPECT_FALSE(logintest::contains_secret(host.log_lines(), {"Nw-alice-5151", "Pw-alice-4711", "school-77a1",
                                                              "pet-new-19c4"}));
  EXPECT_EQ(host.locked_calls(), 0);

  // The next login: the new password and one of the new questions.
  LoginHost& next = new_host();
  Script s = alice_script();
  s.passwords = {"Nw-alice-5151"};
  s.answers = kNewAnswers;
  start_login(next, s);
  ASSERT_TRUE(next.wait_outcome("logged_in", 1, milliseconds(60000))) << story(next);
  EXPECT_EQ(next.count_outcome("setter"), 0);
  EXPECT_EQ(problems(), "");
}

// The password expired: the login asks the host for a new one (mode 4, with the gateway's 118)
// before it completes, and the next login takes the new password. A user who gives up instead
// is logged off and meets the login id again.
TEST_F(CredentialUpdateE2e, ExpiredPasswordUpdatedBeforeTheLoginCompletes) {
  start_gateway(scenario(R"({"flows": {"login": [["pass"]]}})"));
  ASSERT_TRUE(gateway_->running());
  Script s;
  s.login_id = "carol";
  s.passwords = {"Pw-carol-1414"};
  s.current_password = "Pw-carol-1414";
  s.updated_password = "Fresh-9x!";
  {
    LoginHost& host = new_host();
    start_login(host, s);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    const auto prompt = nth_call(host.challenge_calls(), "get_password", 2);
    ASSERT_TRUE(prompt.has_value());
    EXPECT_EQ(prompt->op_mode, CORE_CHLNG_OP_EXPIRED_UPDATE);
    EXPECT_EQ(prompt->status_code, 118);
    EXPECT_EQ(host.setters(), (std::vector<std::string>{"SetUser", "SetPassword", "UpdatePassword"}));
    ASSERT_TRUE(host.wait_outcome("creds_available", 1, milliseconds(30000))) << story(host);
    EXPECT_EQ(host.count_outcome("logged_off"), 0);
    EXPECT_EQ(state(), CORE_CTX_STATE_SECONDARY);
    EXPECT_EQ(problems(), "");
    EXPECT_FALSE(logintest::contains_secret(host.log_lines(), {"Fresh-9x!", "Pw-carol-1414"}));
  }
  {
    LoginHost& host = new_host();
    s.passwords = {"Fresh-9x!"};
    start_login(host, s);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    EXPECT_FALSE(nth_call(host.challenge_calls(), "get_password", 2).has_value());
    EXPECT_EQ(problems(), "");
  }
  {
    SCOPED_TRACE("the user gives up");
    gateway_->command(R"({"cmd": "set_user", "user": "carol", "set": {"password_expired": true}})");
    LoginHost& host = new_host();
    host.set_intercept([&](const FakeHost::ChallengeCall& call, core_ctx_t* ctx) {
      if (call.entry != "get_password" || call.op_mode != CORE_CHLNG_OP_EXPIRED_UPDATE) return false;
      note(ResetSDKAuthState(ctx));
      return true;
    });
    start_login(host, s);
    ASSERT_TRUE(host.wait_challenge_call("get_user", 2, nullptr, 30000)) << story(host);
    logintest::settle(ctx_);
    EXPECT_EQ(results(), std::vector<int>{0});
    EXPECT_EQ(host.count_outcome("logged_in"), 0);
    EXPECT_EQ(state(), CORE_CTX_STATE_PRIMARY);
    const std::vector<std::string> p = paths();
    EXPECT_EQ(std::count(p.begin(), p.end(), "/invalidateUserSession.htm"), 1);
    EXPECT_EQ(problems(), "");
  }
}

// An update that fails on the way reaches the host with the credential's name and an error, once:
// the presence check's connection dropped, or the update itself refused by the gateway.
TEST_F(CredentialUpdateE2e, FailedUpdateReachesTheHost) {
  struct Case {
    const char* name;
    const char* rule;
    bool error;        // an error word (else a gateway status)
    int status_code;   // the gateway's status when there is one
  } cases[] = {
      {"presence check dropped", R"({"path": "/postLoginAuthentication.htm", "action": "close", "times": 1})", true, -1},
      {"update refused",
       R"({"path": "/updateCredentials.htm", "skip": 1, "times": 1, "body_patch": {"status_code": 119}})", false,
       119},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_gateway(scenario(R"({"flows": {"login": [["pass"]]}})"));
    ASSERT_TRUE(gateway_->running());
    ASSERT_TRUE(reply(c.rule));
    LoginHost& host = new_host();
    start_login(host, alice_script());
    ASSERT_TRUE(host.wait_outcome("creds_available", 1, milliseconds(60000))) << story(host);
    ASSERT_EQ(InitiateUpdateFlowForCredential(ctx_, "Password"), 0);
    ASSERT_TRUE(host.wait_outcome("update_creds", 1, milliseconds(30000))) << story(host);
    logintest::settle(ctx_);
    const std::vector<Outcome> updates = outcomes_of(host, "update_creds");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].detail, "Password");
    if (c.error) {
      EXPECT_NE(updates[0].error, 0);
      EXPECT_EQ(decode(updates[0].error).api, CORE_API_UPDATE_PASSWORD);
    } else {
      EXPECT_EQ(updates[0].status_code, c.status_code);
    }
    EXPECT_EQ(state(), CORE_CTX_STATE_SECONDARY);
  }
}

// With an authentication type the gateway checks the current password itself ("verify_password",
// both passwords sealed under the user session's key) before the new one is sent.
TEST_F(CredentialUpdateE2e, PasswordCheckedByTheGatewayWithAnAuthenticationType) {
  start_gateway(std::string(R"({"users": {"alice": {"password": "Pw-alice-4711", "new_password": "Nw-alice-5151",
                                                    "fixed_codes": {"emailotp": "246810"}}},
                                "login": {"auth_type": "ZAVRID_MANUAL_ONLY", "flows": {"login": [["pass"]]}}})"));
  ASSERT_TRUE(gateway_->running());
  LoginHost& host = new_host();
  Script s = alice_script();
  s.email_code = "246810";
  start_login(host, s);
  ASSERT_TRUE(host.wait_outcome("creds_available", 1, milliseconds(60000))) << story(host);
  EXPECT_EQ(outcomes_of(host, "creds_available").front().detail, "Password,SecQA");
  ASSERT_EQ(InitiateUpdateFlowForCredential(ctx_, "Password"), 0);
  ASSERT_TRUE(host.wait_outcome("update_creds", 1, milliseconds(30000))) << story(host);
  const Outcome done = outcomes_of(host, "update_creds").back();
  EXPECT_EQ(done.status_code, 100);
  EXPECT_EQ(done.error, 0);
  const auto checks = bodies("/postLoginAuthentication.htm");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1].str("use_case"), "verify_password");
  EXPECT_EQ(checks[1].str("reason"), "PASSWORD_UPDATE");
  // Neither password travels in clear.
  EXPECT_NE(checks[1].str("current_password"), "");
  EXPECT_NE(checks[1].str("current_password"), "Pw-alice-4711");
  EXPECT_NE(checks[1].str("new_password"), "");
  EXPECT_NE(checks[1].str("new_password"), "Nw-alice-5151");
  EXPECT_EQ(problems(), "");
  EXPECT_FALSE(logintest::contains_secret(host.log_lines(), {"Nw-alice-5151", "Pw-alice-4711"}));
}

}  // namespace

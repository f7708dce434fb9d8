// Logins end to end against the test gateway: the core initialises, the host answers each
// challenge through its credential setter, the engine submits the answers (salted digests, the
// extra-verification token, the user data closed under the user's secret), reads the replies and
// reaches the user session. The gateway checks every request independently ("problems" empty).
// The failures of a login end the way the engine specifies, reach the host once and never hang.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/init_host.h"
#include "core/context/initialize.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "gateway/gateway_test_support.h"
#include "engine_e2e.h"
#include "login_host.h"
#include "vunt/vunt.h"

namespace {

using logintest::alice_base_script;
using logintest::users_scenario;
using logintest::contains_secret;
using logintest::decode;
using logintest::Decoded;
using logintest::LoginHost;
using logintest::nth_call;
using logintest::settle;
using logintest::Outcome;
using logintest::Script;
using std::chrono::milliseconds;

// A user of the scenarios, with every secret the user is asked for.
const char kUsers[] = R"({
  "alice": {"password": "Pw-alice-4711", "activation_code": "818851",
            "secqa": [{"question": "Name of your first pet?", "answer": "pet-654ded"},
                      {"question": "City you were born in?", "answer": "city-8f45ed"}],
            "fixed_codes": {"emailotp": "246810"}},
  "bob": {"password": "Pw-bob-2718", "state": "blocked"},
  "carol": {"password": "Pw-carol-1414", "password_expired": true, "new_password": "Fresh-9x!"}
})";

std::string scenario(const std::string& login) { return users_scenario(kUsers, login); }

Script alice_script() {
  Script s = alice_base_script();
  s.activation_code = "818851";
  s.email_code = "246810";
  return s;
}

class LoginE2e : public logintest::EngineE2e {};

// ---- the main road ---------------------------------------------------------------------------------

// Login id -> password -> activation code -> device name -> secret questions -> e-mailed code ->
// user session: one batch per kind, each answered through its setter.
TEST_F(LoginE2e, EveryKindThroughItsSetterReachesTheUserSession) {
  gwt::TestGateway& g = start_gateway(
      scenario(R"({"flows": {"login": [["pass"], ["actcode"], ["devname"], ["secqa"], ["emailotp"]]}})"));
  ASSERT_TRUE(g.running());
  LoginHost& host = new_host();
  start_login(host, alice_script());
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);

  EXPECT_EQ(host.setters(), (std::vector<std::string>{"SetUser", "SetPassword", "SetActivationCode", "SetDeviceName",
                                                       "SetSecretQuestionAnswer", "SetEmailAccessCode"}));
  // The credentials list the login queues may answer right after it; nothing else ends the login.
  for (const Outcome& o : host.outcomes()) {
    EXPECT_TRUE(o.entry == "logged_in" || o.entry == "creds_available") << o.entry;
  }
  ASSERT_EQ(host.count_outcome("logged_in"), 1);
  const Outcome logged_in = host.last_outcome("logged_in");
  EXPECT_EQ(logged_in.user, "alice");
  EXPECT_EQ(logged_in.status_code, 100);
  EXPECT_EQ(logged_in.workflow, "NormalLogin");
  EXPECT_EQ(logged_in.error, 0);
  EXPECT_EQ(state(), CORE_CTX_STATE_SECONDARY);
  EXPECT_EQ(problems(), "");
  // Answers leave only as digests, and the log never shows them.
  EXPECT_FALSE(contains_secret(host.log_lines(), {"Pw-alice-4711", "818851", "pet-654ded", "city-8f45ed", "246810"}));
  EXPECT_EQ(host.count_entry("init_failure"), 0);
  EXPECT_EQ(host.locked_calls(), 0);
}

// ---- failures ----------------------------------------------------------------------------------------

// Failures that start the login over: the host is asked for the login id again, once, with the
// gateway's status or the error that ended the attempt.
struct RestartCase {
  const char* name;
  const char* login;  // scenario "login" settings
  const char* rule;   // reply rule added before the login, or ""
  const char* user;
  std::vector<std::string> passwords;
  int status_code;
  int layer, operation, error;  // the error shown with the login id prompt (0: none)
};

TEST_F(LoginE2e, FailuresStartOverAtTheLoginIdOnce) {
  const RestartCase cases[] = {
      {"attempts exhausted", R"({"flows": {"login": [["pass"]]}})", "", "alice", {"wrong-1"}, 141, 0, 0, 0},
      {"blocked user", R"({"flows": {"login": [["pass"]]}})", "", "bob", {"Pw-bob-2718"}, 141, 0, 0, 0},
      {"reply without return-code", R"({"flows": {"login": [["pass"]]}})",
       R"({"path": "/checkChallenges.htm", "omit_headers": ["return-code"], "times": 1})", "alice", {"Pw-alice-4711"},
       100, 1, 59, 215},
      {"return code 36", R"({"flows": {"login": [["pass"]]}})",
       R"({"path": "/checkChallenges.htm", "return_code": 36, "times": 1})", "alice", {"Pw-alice-4711"}, 100, 3, 60,
       452},
  };
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.name);
    start_gateway(scenario(c.login));
    ASSERT_TRUE(gateway_->running());
    if (*c.rule) {
      ASSERT_TRUE(reply(c.rule));
    }
    LoginHost& host = new_host();
    Script script = alice_script();
    script.login_id = c.user;
    script.passwords = c.passwords;
    start_login(host, script);
    FakeHost::ChallengeCall again;
    ASSERT_TRUE(host.wait_challenge_call("get_user", 2, &again, 30000)) << story(host);
    settle(ctx_);
    const auto calls = host.challenge_calls();
    EXPECT_EQ(again.status_code, c.status_code);
    const Decoded d = decode(again.error);
    EXPECT_EQ(d.layer, c.error ? c.layer : 0);
    EXPECT_EQ(d.api, c.error ? 34 : 0);
    EXPECT_EQ(d.operation, c.operation);
    EXPECT_EQ(d.error, c.error);
    EXPECT_FALSE(nth_call(calls, "get_user", 3).has_value());
    EXPECT_EQ(host.count_outcome("logged_in"), 0);
    EXPECT_EQ(state(), CORE_CTX_STATE_PRIMARY);
    EXPECT_EQ(problems(), "");
    EXPECT_EQ(host.locked_calls(), 0);
  }
}

// A wrong password with attempts left: the same challenge again, with the gateway's status and one
// attempt less; the right one completes the login.
TEST_F(LoginE2e, WrongPasswordWithAttemptsLeft) {
  start_gateway(scenario(R"({"flows": {"login": [["pass"]]}})"));
  ASSERT_TRUE(gateway_->running());
  LoginHost& host = new_host();
  Script script = alice_script();
  script.passwords = {"not-the-password", "Pw-alice-4711"};
  start_login(host, script);
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
  const auto calls = host.challenge_calls();
  const std::optional<FakeHost::ChallengeCall> first = nth_call(calls, "get_password", 1);
  const std::optional<FakeHost::ChallengeCall> second = nth_call(calls, "get_password", 2);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status_code, 103);
  EXPECT_EQ(second->attempts_left, first->attempts_left - 1);
  EXPECT_FALSE(nth_call(calls, "get_user", 2).has_value());
  settle(ctx_);
  EXPECT_EQ(host.count_outcome("logged_in"), 1);
  EXPECT_EQ(problems(), "");
}

// The session runs out at the gateway in the middle of a login: the host hears of the end once,
// through its session-time-out entry, and the context is gone.
TEST_F(LoginE2e, SessionExpiredMidLogin) {
  for (int code : {59, 35}) {
    SCOPED_TRACE(code);
    start_gateway(scenario(R"({"flows": {"login": [["pass"]]}})"));
    ASSERT_TRUE(gateway_->running());
    ASSERT_TRUE(reply(R"({"path": "/checkChallenges.htm", "skip": 1, "times": 1, "end_session": true, "return_code": )" +
                      std::to_string(code) + "}"));
    LoginHost& host = new_host();
    start_login(host, alice_script());
    ASSERT_TRUE(host.wait_entry("session_timeout", 1)) << story(host);
    ctx_ = nullptr;  // the host was told: the context is gone
    ASSERT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
    EXPECT_EQ(host.count_entry("session_timeout"), 1);
    EXPECT_EQ(host.count_outcome("logged_in"), 0);
    EXPECT_FALSE(nth_call(host.challenge_calls(), "get_user", 2).has_value());
    EXPECT_EQ(host.locked_calls(), 0);
  }
}

// The upgraded credential cannot be handed back: the gateway drops the connection that carries
// it, or no channel can be had for it (the pooled one closes after the upgrade's answer and every
// new connection fails its handshake). Either way the failure reaches the host with the login id
// prompt, once, instead of a login that waits.
TEST_F(LoginE2e, UpgradeHandOverFailureStartsOver) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    const char* fault;  // handshake fault rule, or ""
  };
  const Case cases[] = {
      // checkuser and password go through; the hand-back after "/getZavrid.htm" is the third.
      {"hand-back dropped", {R"({"path": "/checkChallenges.htm", "skip": 2, "times": 1, "action": "close"})"}, ""},
      {"no channel for the hand-back",
       {R"({"path": "/getZavrid.htm", "close_after": true, "times": 1})"},
       R"({"fault": "close", "skip": 1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_gateway(R"({"users": {"carol": {"password": "Pw-carol-1414", "is_ad_user": true, "upgrade": "stale"}},
                      "login": {"flows": {"login": [["pass"]]}}})");
    ASSERT_TRUE(gateway_->running());
    for (const std::string& rule : c.replies) ASSERT_TRUE(reply(rule));
    if (*c.fault) {
      ASSERT_TRUE(gateway_->fault(c.fault));
    }
    LoginHost& host = new_host();
    Script script;
    script.login_id = "carol";
    script.passwords = {"Pw-carol-1414"};
    start_login(host, script);
    FakeHost::ChallengeCall again;
    ASSERT_TRUE(host.wait_challenge_call("get_user", 2, &again, 60000)) << story(host);
    settle(ctx_);
    const Decoded d = decode(again.error);
    EXPECT_EQ(d.api, 58);
    EXPECT_NE(d.error, 0);
    EXPECT_EQ(host.count_outcome("logged_in"), 0);
    EXPECT_FALSE(nth_call(host.challenge_calls(), "get_user", 3).has_value());
    const std::vector<std::string> p = paths();
    EXPECT_EQ(std::count(p.begin(), p.end(), "/getZavrid.htm"), 1);
    EXPECT_EQ(std::count(p.begin(), p.end(), "/createUserSession.htm"), 0);
    EXPECT_EQ(problems(), "");
    EXPECT_EQ(state(), CORE_CTX_STATE_PRIMARY);
    {
      core_ctx_lock_t guard(ctx_);
      EXPECT_EQ(ctx_->engine->pending_credential, nullptr);  // nothing of the failed exchange is kept
      EXPECT_EQ(ctx_->user_data, nullptr);
    }
  }
}

// Replies that arrive in pieces (head and body split at many points) are read whole.
TEST_F(LoginE2e, RepliesSplitAcrossReads) {
  start_gateway(scenario(R"({"flows": {"login": [["pass"], ["actcode"]]}})"));
  ASSERT_TRUE(gateway_->running());
  ASSERT_TRUE(reply(R"({"path": "/checkChallenges.htm", "split": [1, 7, 30, 31, 120, 200], "split_delay_ms": 20, "times": 1})"));
  ASSERT_TRUE(reply(R"({"path": "/checkChallenges.htm", "split": "head_body", "times": 1})"));
  LoginHost& host = new_host();
  start_login(host, alice_script());
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
  EXPECT_EQ(host.setters(), (std::vector<std::string>{"SetUser", "SetPassword", "SetActivationCode"}));
  EXPECT_EQ(problems(), "");
  // Both split replies were sent as split.
  gwt::Json rules = gateway_->command(R"({"cmd": "rules"})");
  json_object* list = rules.get("replies");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(json_object_array_length(list), 2u);
  for (size_t i = 0; i < 2; ++i) {
    json_object* used = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(list, i), "used", &used);
    EXPECT_EQ(json_object_get_int(used), 1);
  }
}

// A directory user whose stored user data no longer opens (the directory password changed) or is
// of the older key form: the gateway hands out the upgraded credential ("/getZavrid.htm"), the
// engine opens it with the application session's key and hands it back closed under the user's
// password before the user session.
TEST_F(LoginE2e, CredentialUpgradeBeforeTheUserSession) {
  for (const char* user : {"dave", "carol"}) {
    SCOPED_TRACE(user);
    const std::string users = std::string(R"({"dave": {"password": "Pw-dave-1732", "is_ad_user": true, "upgrade": "legacy"},
                                              "carol": {"password": "Pw-carol-1414", "is_ad_user": true, "upgrade": "stale"}})");
    start_gateway(std::string(R"({"users": )") + users + R"(, "login": {"flows": {"login": [["pass"]]}}})");
    ASSERT_TRUE(gateway_->running());
    LoginHost& host = new_host();
    Script script;
    script.login_id = user;
    script.passwords = {std::string(user) == "dave" ? "Pw-dave-1732" : "Pw-carol-1414"};
    start_login(host, script);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    const std::vector<std::string> p = paths();
    EXPECT_EQ(std::count(p.begin(), p.end(), "/getZavrid.htm"), 1);
    EXPECT_EQ(problems(), "");
    settle(ctx_);
    EXPECT_EQ(host.count_outcome("logged_in"), 1);
    EXPECT_FALSE(contains_secret(host.log_lines(), {script.passwords[0]}));
  }
}

// The password has expired: the login reaches the user session with the gateway's 118 kept
// aside. When the gateway offers no password among the updatable credentials, the update cannot
// happen: the user is logged off and meets the login id again with status 118 and the reason,
// once.
TEST_F(LoginE2e, PasswordExpiredEndsAtTheLoginIdWithTheReason) {
  start_gateway(scenario(R"({"flows": {"login": [["pass"]]}, "update_flow": ["secqa:set"]})"));
  ASSERT_TRUE(gateway_->running());
  LoginHost& host = new_host();
  Script script;
  script.login_id = "carol";
  script.passwords = {"Pw-carol-1414"};
  start_login(host, script);
  FakeHost::ChallengeCall again;
  ASSERT_TRUE(host.wait_challenge_call("get_user", 2, &again, 30000)) << story(host);
  settle(ctx_);
  EXPECT_EQ(again.status_code, 118);
  EXPECT_EQ(host.count_outcome("logged_in"), 0);
  EXPECT_EQ(host.count_outcome("logged_off"), 0);
  EXPECT_FALSE(nth_call(host.challenge_calls(), "get_user", 3).has_value());
  EXPECT_EQ(state(), CORE_CTX_STATE_PRIMARY);
  const std::vector<std::string> p = paths();
  EXPECT_EQ(std::count(p.begin(), p.end(), "/invalidateUserSession.htm"), 1) << story(host);
  EXPECT_EQ(problems(), "");
}

// An application whose users have an authentication type of their own: the activation opens the
// user data with the application session's key and ends on the activate-and-create path, closing
// it under a new device token that the device keeps; the next login of the user proves the
// device with the extra-verification token and opens the user data with that token.
TEST_F(LoginE2e, AuthenticationTypeActivationThenLoginWithTheDeviceToken) {
  start_gateway(R"({"users": {"dave": {"state": "inactive", "password": null, "new_password": "Activ8ted",
                                       "activation_code": "135790"}},
                    "login": {"auth_type": "ZAVRID_MANUAL_ONLY", "activate_and_create": true,
                              "password_policy": {"minL": 8, "minDg": 1, "msg": "Eight characters with a digit"},
                              "flows": {"activation": [["actcode"], ["pass:set"]], "login": [["pass"]]}}})");
  ASSERT_TRUE(gateway_->running());
  Script script;
  script.login_id = "dave";
  script.activation_code = "135790";
  script.new_password = "Activ8ted";
  script.passwords = {"Activ8ted"};
  {
    LoginHost& host = new_host();
    host.set_accept_secure(false);
    start_login(host, script);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
    EXPECT_EQ(host.last_outcome("logged_in").workflow, "FirstTimeUserActivation");
    EXPECT_EQ(host.setters(), (std::vector<std::string>{"SetUser", "SetActivationCode", "SetPassword"}));
    const std::vector<std::string> p = paths();
    EXPECT_EQ(std::count(p.begin(), p.end(), "/activateAndCreateUserSession.htm"), 1) << story(host);
    EXPECT_EQ(problems(), "");
  }
  // The same device again: its store goes over to the next host.
  const std::map<std::string, FakeHost::Record> records = host_->records();
  end_context();
  gateway_->command(R"({"cmd": "clear", "what": "records"})");
  LoginHost& host = new_host();
  for (const auto& r : records) host.put(r.first, r.second.value, r.second.storage_class);
  start_login(host, script);
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
  EXPECT_EQ(host.last_outcome("logged_in").workflow, "NormalLogin");
  // The login id went with the device's token, which the gateway checked.
  gwt::Json answer = gateway_->command(R"({"cmd": "requests", "path": "/checkChallenges.htm"})");
  json_object* list = answer.get("requests");
  ASSERT_NE(list, nullptr);
  ASSERT_GE(json_object_array_length(list), 1u);
  json_object* body = nullptr;
  json_object_object_get_ex(json_object_array_get_idx(list, 0), "body", &body);
  gwt::Json first = gwt::Json::parse(body ? json_object_get_string(body) : "");
  EXPECT_NE(first.str("token"), "");
  EXPECT_NE(first.str("token"), "NO_TOKEN");
  EXPECT_EQ(problems(), "");
  EXPECT_FALSE(contains_secret(host.log_lines(), {"Activ8ted", "135790"}));
}

// A first activation: the activation code opens the way, the reply hands over the user data under
// the application session's key and names the new password as the secret that closes it again;
// the submission of the new password and secret questions carries it, closed, for the gateway to
// check.
TEST_F(LoginE2e, ActivationClosesTheUserDataUnderTheNewPassword) {
  start_gateway(R"({"users": {"dave": {"state": "inactive", "password": null, "new_password": "Activ8ted",
                                       "activation_code": "135790"}},
                    "login": {"flows": {"activation": [["actcode"], ["pass:set", "secqa:set"], ["devname"]]}}})");
  ASSERT_TRUE(gateway_->running());
  LoginHost& host = new_host();
  Script script;
  script.login_id = "dave";
  script.activation_code = "135790";
  script.new_password = "Activ8ted";
  start_login(host, script);
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story(host);
  EXPECT_EQ(host.last_outcome("logged_in").workflow, "FirstTimeUserActivation");
  EXPECT_EQ(host.setters(), (std::vector<std::string>{"SetUser", "SetActivationCode", "SetPassword",
                                                       "SetSecretQuestionAnswer", "SetDeviceName"}));
  // The submission of the new password carried the user data.
  gwt::Json answer = gateway_->command(R"({"cmd": "requests", "path": "/checkChallenges.htm"})");
  json_object* list = answer.get("requests");
  int with_user_data = 0;
  for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
    json_object* body = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(list, i), "body", &body);
    gwt::Json request = gwt::Json::parse(body ? json_object_get_string(body) : "");
    if (request.get("user_data")) ++with_user_data;
  }
  EXPECT_EQ(with_user_data, 1);
  EXPECT_EQ(problems(), "");
  EXPECT_FALSE(contains_secret(host.log_lines(), {"Activ8ted", "135790"}));
}

}  // namespace

// The configuration and user-management requests, end to end against the test gateway: the
// configuration reply reaches the host unparsed as a status of type 5, before and after login;
// the enrolment of a user reaches the host through its enrolment entry, with the gateway's
// status. After login only an identity-verification agent may enrol (the gateway refuses others
// on its own side too), and a reply that cannot be read reaches the host as an error, never as
// an empty success.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errors/core_error.h"
#include "core/challenge/config_requests.h"
#include "core/context/core_context.h"
#include "core/context/init_host.h"
#include "engine_e2e.h"
#include "login_host.h"

namespace {

using logintest::decode;
using logintest::LoginHost;
using logintest::Outcome;
using logintest::Script;
using std::chrono::milliseconds;

const char kUsers[] = R"({
  "alice": {"password": "Pw-alice-4711"},
  "carol": {"password": "Pw-carol-1414", "role": "IDV_AGENT"},
  "frank": {"password": "Pw-frank-2222", "role": "CUSTOMER"}
})";

std::string scenario(const std::string& extra = "") {
  return std::string(R"({"users": )") + kUsers +
         R"(, "get_config": {"status_code": 100, "message": "Success", "config": {"control_panel": "basic"}},
              "login": {"flows": {"login": [["pass"]]}})" +
         extra + "}";
}

Script script_of(const std::string& user, const std::string& password) {
  Script s;
  s.login_id = user;
  s.passwords = {password};
  return s;
}

std::vector<inittest::HostEvent> config_reports(const LoginHost& host) {
  std::vector<inittest::HostEvent> out;
  for (const auto& e : host.events()) {
    if (e.entry == "status" && e.status_type == 5) out.push_back(e);
  }
  return out;
}

std::vector<Outcome> enrolments(const LoginHost& host) {
  std::vector<Outcome> out;
  for (const Outcome& o : host.outcomes()) {
    if (o.entry == "enrolment") out.push_back(o);
  }
  return out;
}

class ConfigRequestsE2e : public logintest::EngineE2e {
 protected:
  // Logs the user in; false when the login did not complete.
  bool log_in(LoginHost& host, const std::string& user, const std::string& password) {
    start_login(host, script_of(user, password));
    return host.wait_outcome("logged_in", 1, milliseconds(60000));
  }
  // Initialises the core and waits for the first challenge (the application session exists).
  bool start_session(LoginHost& host) {
    Script s;  // no login: the login-id prompt stays unanswered
    s.logins = 0;
    start_login(host, s);
    return host.wait_for_challenge_calls(1, 30000);
  }
  bool user_exists(const std::string& user) {
    gwt::Json answer = gateway_->command(R"({"cmd": "users"})");
    json_object* users = answer.get("users");
    json_object* entry = nullptr;
    return users && json_object_object_get_ex(users, user.c_str(), &entry);
  }
};

// Before and after login the gateway's configuration reaches the host as it came; only the named
// part of the request text is sent, and a request without length is refused at once.
TEST_F(ConfigRequestsE2e, ConfigurationBeforeAndAfterLogin) {
  start_gateway(scenario());
  ASSERT_TRUE(gateway_->running());
  LoginHost& host = new_host();
  ASSERT_TRUE(start_session(host)) << story(host);

  const std::string request = R"({"chlng" : "alice"})";
  const std::string with_tail = request + "not part of the request";
  EXPECT_EQ(coreGetConfig(ctx_, with_tail.c_str(), static_cast<int>(request.size())), 0);
  ASSERT_TRUE(inittest::wait_until([&] { return config_reports(host).size() == 1; }, milliseconds(30000)))
      << story(host);
  const auto zero = decode(coreGetConfig(ctx_, request.c_str(), 0));
  EXPECT_EQ(zero.api, CORE_API_GET_CONFIG);
  EXPECT_EQ(zero.error, CORE_CFG_ERR_NO_REQUEST);

  ASSERT_TRUE(host.wait_entry("status", 1));
  auto reports = config_reports(host);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].error, 0);
  gwt::Json config = gwt::Json::parse(reports[0].chlng_text);
  ASSERT_TRUE(config.obj) << reports[0].chlng_text;
  EXPECT_EQ(config.num("status_code"), 100);
  EXPECT_NE(reports[0].chlng_text.find("control_panel"), std::string::npos);
  gwt::Json sent = requests("/getConfig.htm");
  ASSERT_EQ(json_object_array_length(sent.obj), 1u);
  json_object* body = nullptr;
  json_object_object_get_ex(json_object_array_get_idx(sent.obj, 0), "body", &body);
  EXPECT_STREQ(json_object_get_string(body), request.c_str());

  // After login.
  LoginHost& logged = new_host();
  ASSERT_TRUE(log_in(logged, "alice", "Pw-alice-4711")) << story(logged);
  EXPECT_EQ(coreGetConfig(ctx_, request.c_str(), static_cast<int>(request.size())), 0);
  ASSERT_TRUE(inittest::wait_until([&] { return config_reports(logged).size() == 1; }, milliseconds(30000)))
      << story(logged);
  EXPECT_EQ(config_reports(logged)[0].error, 0);
  EXPECT_NE(config_reports(logged)[0].chlng_text.find("control_panel"), std::string::npos);
  EXPECT_EQ(problems(), "");
}

// Enrolment before login (the gateway allows self-enrolment) and by a logged-in agent: the
// gateway creates the user and the host hears of it with the user's id. A logged-in user who is
// no agent is refused without a request, also when the gateway named no role at all.
TEST_F(ConfigRequestsE2e, EnrolmentByWhomItIsAllowed) {
  start_gateway(scenario());
  ASSERT_TRUE(gateway_->running());
  {
    LoginHost& host = new_host();
    ASSERT_TRUE(start_session(host)) << story(host);
    ASSERT_EQ(enrollUser(ctx_, "erin", "Erin", nullptr, "erin@example.test", "", nullptr), 0);
    ASSERT_TRUE(host.wait_outcome("enrolment", 1, milliseconds(30000))) << story(host);
    const Outcome o = enrolments(host)[0];
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.status_code, 100);
    EXPECT_EQ(o.user, "erin");
    EXPECT_TRUE(user_exists("erin"));
    gwt::Json sent = requests("/manageZAVRIDUser.htm");
    ASSERT_EQ(json_object_array_length(sent.obj), 1u);
    json_object* body = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(sent.obj, 0), "body", &body);
    gwt::Json enrolment = gwt::Json::parse(json_object_get_string(body));
    EXPECT_EQ(enrolment.str("isAgentBasedEnrollUser"), "false");
    EXPECT_EQ(enrolment.str("lastName"), "");
    EXPECT_EQ(enrolment.str("mobileNumber"), "");
    EXPECT_FALSE(enrolment.get("groupName"));
  }
  {
    LoginHost& host = new_host();
    ASSERT_TRUE(log_in(host, "carol", "Pw-carol-1414")) << story(host);
    // The list of updatable credentials that follows the login names no role: the agent keeps it.
    ASSERT_TRUE(host.wait_outcome("creds_available", 1, milliseconds(30000))) << story(host);
    ASSERT_EQ(enrollUser(ctx_, "gina", "Gina", "Green", "gina@example.test", "+100200300", "tellers"), 0);
    ASSERT_TRUE(host.wait_outcome("enrolment", 1, milliseconds(30000))) << story(host);
    const Outcome o = enrolments(host)[0];
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.status_code, 100);
    EXPECT_TRUE(user_exists("gina"));
    gwt::Json sent = requests("/manageZAVRIDUser.htm");
    json_object* body = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(sent.obj, json_object_array_length(sent.obj) - 1), "body",
                              &body);
    gwt::Json enrolment = gwt::Json::parse(json_object_get_string(body));
    EXPECT_EQ(enrolment.str("isAgentBasedEnrollUser"), "true");
    EXPECT_EQ(enrolment.str("groupName"), "tellers");
  }
  for (const char* user : {"alice", "frank"}) {
    SCOPED_TRACE(user);
    LoginHost& host = new_host();
    ASSERT_TRUE(log_in(host, user, std::string(user) == "alice" ? "Pw-alice-4711" : "Pw-frank-2222")) << story(host);
    const size_t before = json_object_array_length(requests("/manageZAVRIDUser.htm").obj);
    const auto refused = decode(enrollUser(ctx_, "hank", "Hank", "", "", "", nullptr));
    EXPECT_EQ(refused.api, CORE_API_ENROLL_USER);
    EXPECT_EQ(refused.error, CORE_CFG_ERR_NOT_AGENT);
    logintest::settle(ctx_);
    EXPECT_EQ(json_object_array_length(requests("/manageZAVRIDUser.htm").obj), before);
    EXPECT_TRUE(enrolments(host).empty());
    EXPECT_FALSE(user_exists("hank"));
  }
  EXPECT_EQ(problems(), "");
}

// The gateway decides on its own side: without self-enrolment it refuses a caller before login,
// and it refuses a user it knows; the host hears of the refusal, not of a success.
TEST_F(ConfigRequestsE2e, GatewayRefusesEnrolment) {
  start_gateway(scenario(R"(, "enrolment": {"self_enrolment": false})"));
  ASSERT_TRUE(gateway_->running());
  LoginHost& host = new_host();
  ASSERT_TRUE(start_session(host)) << story(host);
  ASSERT_EQ(enrollUser(ctx_, "ivan", "Ivan", "", "", "", nullptr), 0);
  ASSERT_TRUE(host.wait_outcome("enrolment", 1, milliseconds(30000))) << story(host);
  Outcome o = enrolments(host)[0];
  EXPECT_EQ(o.status_code, 403);
  EXPECT_EQ(o.user, "ivan");
  EXPECT_FALSE(user_exists("ivan"));

  gateway_->command(R"({"cmd": "configure", "set": {"enrolment": {"self_enrolment": true}}})");
  ASSERT_EQ(enrollUser(ctx_, "alice", "Alice", "", "", "", nullptr), 0);
  ASSERT_TRUE(host.wait_outcome("enrolment", 2, milliseconds(30000))) << story(host);
  o = enrolments(host)[1];
  EXPECT_EQ(o.status_code, 409);
}

// Replies that cannot be read (no return code, a connection closed without an answer, a body cut
// short) reach the host as errors of their request: the configuration as a type-5 status with an
// error and no configuration, the enrolment through its entry with an error.
TEST_F(ConfigRequestsE2e, UnreadableRepliesAreErrors) {
  struct Rule {
    const char* name;
    const char* rule;  // without the path
  } rules[] = {
      {"no return code", R"("omit_headers": ["return-code"])"},
      {"closed without an answer", R"("action": "close")"},
      {"body cut short", R"("content_length": 4096, "close_after": true)"},
  };
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.name);
    start_gateway(scenario());
    ASSERT_TRUE(gateway_->running());
    ASSERT_TRUE(reply(std::string(R"({"path": "/getConfig.htm", "times": 1, )") + r.rule + "}"));
    ASSERT_TRUE(reply(std::string(R"({"path": "/manageZAVRIDUser.htm", "times": 1, )") + r.rule + "}"));
    LoginHost& host = new_host();
    ASSERT_TRUE(start_session(host)) << story(host);
    const std::string request = R"({"chlng" : "alice"})";
    ASSERT_EQ(coreGetConfig(ctx_, request.c_str(), static_cast<int>(request.size())), 0);
    ASSERT_EQ(enrollUser(ctx_, "jack", "Jack", "", "", "", nullptr), 0);
    ASSERT_TRUE(inittest::wait_until([&] { return !config_reports(host).empty(); }, milliseconds(30000)))
        << story(host);
    ASSERT_TRUE(host.wait_outcome("enrolment", 1, milliseconds(30000))) << story(host);
    logintest::settle(ctx_);

    const auto reports = config_reports(host);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].error, 0);
    EXPECT_EQ(decode(reports[0].error).api, CORE_API_GET_CONFIG);
    EXPECT_TRUE(reports[0].chlng_text.empty());
    const auto e = enrolments(host);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].error, 0);
    EXPECT_EQ(decode(e[0].error).api, CORE_API_ENROLL_USER);
    EXPECT_EQ(e[0].user, "jack");
    EXPECT_EQ(state(), CORE_CTX_STATE_PRIMARY);
  }
}

}  // namespace

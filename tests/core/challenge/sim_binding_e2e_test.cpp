// SIM binding end to end against the test gateway, with a host that reports a mobile platform:
// consent, the chosen SIM, the SMS the device sends, the accounts of the number, the one-time
// password before or after the binding, the login that follows and, at the next login, the
// binding recognised by the token kept for the SIM. The gateway checks the token, the SMS and the
// one-time password on its own ("problems" empty). Failures, refusals and cancellations continue
// the flow: the binding starts again at consent on a device without users, or the login resumes.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <functional>
#include <string>
#include <vector>

#include "base/errors/core_error.h"
#include "core/challenge/auth_flows.h"
#include "core/challenge/credential_setters.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/sim_binding.h"
#include "core/context/core_context.h"
#include "core/context/user_records.h"
#include "engine_e2e_support.h"

namespace {

using enginetest::Call;
using enginetest::decode;
using enginetest::Recorded;
using logintest::Script;
using std::chrono::milliseconds;

constexpr const char* kMobile = "+15550002222";
constexpr const char* kCode = "135790";

// alice and bob share a mobile number; the one-time codes are fixed.
std::string scenario(const std::string& extra = "") {
  std::string patch = std::string(R"({"users": {"alice": {"password": "Pw-alice-4711", "mobile": ")") + kMobile +
                      R"("}, "bob": {"password": "Pw-bob-2718", "mobile": ")" + kMobile +
                      R"("}}, "otp": {"code": ")" + kCode + R"("})";
  if (!extra.empty()) patch += ", " + extra;
  return enginetest::scenario_with("sim_binding.json", patch + "}");
}

Script alice() {
  Script s;
  s.login_id = "alice";
  s.passwords = {"Pw-alice-4711"};
  return s;
}

json_object* parse(const std::string& text) { return json_tokener_parse(text.c_str()); }

int word_of_api(int api, int error) { return core_generate_error(CORE_ERR_LAYER_CORE, api, 0, error); }

std::string member(const std::string& json, const char* key) {
  json_object* doc = parse(json);
  json_object* v = nullptr;
  std::string out = doc && json_object_object_get_ex(doc, key, &v) && v ? json_object_get_string(v) : "<absent>";
  json_object_put(doc);
  return out;
}

bool has_account(const Call& c, const std::string& account) {
  for (const std::string& a : c.list) {
    if (a == account) return true;
  }
  return false;
}

class SimBindingE2e : public enginetest::EngineE2e {
 protected:
  void SetUp() override { ASSERT_TRUE(start_gateway(scenario()).running()); }

  int state() { return field(&core_engine_state_t::sim_binding_state); }

  // The device's SMS reaches the gateway's numbers.
  bool send_sms(const std::string& text) {
    return gateway_->command(R"({"cmd": "sms", "text": ")" + text + R"(", "from": ")" + kMobile + R"("})").flag("ok");
  }

  // From consent to the account prompt (the SIM with the given details; nth: which round of
  // prompts this is for the host).
  void bind_up_to_accounts(size_t nth = 1, const std::string& sim = R"({"mobile_number": "+15550002222",
      "selected_slot": "2", "carrier": "Acme", "sim_type": "esim"})") {
    const Call consent = wait_call("sb_consent", nth);
    ASSERT_EQ(SetUserConsentForSIMBinding(ctx_, 1, consent.op_mode, 0), 0);
    const Call info = wait_call("sb_sim_info", nth);
    ASSERT_EQ(SetSimDetailsFromUserForSIMBinding(ctx_, sim.c_str(), info.op_mode, 0), 0);
    const Call registration = wait_call("sb_registration", nth);
    ASSERT_TRUE(send_sms(registration.text2));
    ASSERT_EQ(SetSimbindingInitiatedStatus(ctx_, 1, registration.op_mode, 0), 0);
    wait_call("sb_account", nth);
  }
};

// ---- the new binding and the next login ------------------------------------------------------------

class SimBindingPlatform : public SimBindingE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(SimBindingPlatform, NewBindingThroughEveryStateThenTheSimIsRecognisedAtTheNextLogin) {
  const std::string platform = GetParam();
  logintest::LoginHost& host = new_host(platform);
  start(host, alice(), true);

  // 1: consent (the OTP comes after the binding: mode 18).
  const Call consent = wait_call("sb_consent");
  EXPECT_EQ(consent.op_mode, 18);
  EXPECT_EQ(consent.error, 0);
  EXPECT_EQ(state(), 1);
  EXPECT_EQ(field(&core_engine_state_t::sb_flags) & 0x2, 0x2);
  ASSERT_EQ(SetUserConsentForSIMBinding(ctx_, 1, consent.op_mode, 0), 0);

  // 2: the mobile number and SIM.
  const Call info = wait_call("sb_sim_info");
  EXPECT_EQ(info.op_mode, 20);
  EXPECT_EQ(state(), 2);
  ASSERT_EQ(SetSimDetailsFromUserForSIMBinding(
                ctx_, R"({"mobile_number": "+15550002222", "selected_slot": "2", "carrier": "Acme", "sim_type": "esim"})",
                info.op_mode, 0),
            0);

  // 4: the SMS goes to the gateway's numbers from the device.
  const Call registration = wait_call("sb_registration");
  EXPECT_EQ(registration.op_mode, 1);
  EXPECT_EQ(registration.text, "+15550001111");
  EXPECT_EQ(state(), 4);
  const std::string token = text_field(&core_engine_state_t::sim_binding_token);
  EXPECT_EQ(registration.text2, "QORA-SB " + token);
  ASSERT_TRUE(send_sms(registration.text2));
  ASSERT_EQ(SetSimbindingInitiatedStatus(ctx_, 1, registration.op_mode, 0), 0);

  // 6: the accounts of the number.
  const Call account = wait_call("sb_account");
  EXPECT_EQ(account.op_mode, 24);
  EXPECT_TRUE(has_account(account, "alice")) << account.list.size();
  EXPECT_EQ(state(), 6);
  EXPECT_EQ(SetSelectedUserIDForSimBinding(ctx_, 24, "Alice"), word_of_api(108, 819));
  ASSERT_EQ(SetSelectedUserIDForSimBinding(ctx_, 24, "alice"), 0);

  // 5: the one-time password after the binding, then 7: the bound account answers "checkuser".
  const Call code = wait_call("sms_code");
  EXPECT_EQ(code.op_mode, 23);
  EXPECT_EQ(state(), 5);
  ASSERT_EQ(SetSMSAccessCode(ctx_, kCode, 23), 0);
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story();
  EXPECT_EQ(state(), 7);
  EXPECT_EQ(host.last_outcome("logged_in").user, "alice");
  EXPECT_EQ(count_calls("get_user"), 0u);

  // The wire: compact bodies with the host's words, the code for the user being bound, the token
  // with the binding and the login.
  const std::vector<Recorded> consents = requests("/simBindingConsent.htm");
  ASSERT_EQ(consents.size(), 2u);
  EXPECT_EQ(consents[0].body, R"({"consent_step":"USER_CONSENT","result":"true","mobile_number":""})");
  EXPECT_EQ(consents[1].body,
            R"({"consent_step":"SIM_SLOT_SELECTED","result":"true","mobile_number":"+15550002222","error_code":0,)"
            R"("error_message":"Sim binding SMS token sent"})");
  const std::vector<Recorded> initiated = requests("/initiateSimBinding.htm");
  ASSERT_EQ(initiated.size(), 1u);
  EXPECT_EQ(member(initiated[0].body, "sb_token"), token);
  EXPECT_EQ(member(initiated[0].body, "user_id"), "");
  EXPECT_EQ(initiated[0].body.find("\\/"), std::string::npos);
  const std::vector<Recorded> generated = requests("/generateOTP.htm");
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(generated[0].header("USER-ID"), "alice");
  EXPECT_EQ(generated[0].body, "{ }");
  const std::vector<Recorded> submissions = requests("/checkChallenges.htm");
  ASSERT_FALSE(submissions.empty());
  EXPECT_EQ(member(submissions[0].body, "sb_token"), token);
  EXPECT_EQ(problems(), "");
  // Neither the token nor the code reaches the log.
  for (const std::string& line : host.log_lines()) {
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find(kCode), std::string::npos) << line;
  }

  // The next login: the last user's SIM is looked up among the device's SIMs and its token sent.
  end_context();
  gateway_->command(R"({"cmd": "clear", "what": "records"})");
  start(host, alice(), true);
  const Call details = wait_call("sb_sim_details");
  EXPECT_EQ(details.op_mode, 21);
  EXPECT_EQ(state(), 4);
  EXPECT_EQ(text_field(&core_engine_state_t::sb_user_id), "alice");
  SetSIMDetailsForSimbinding(ctx_,
                             R"({"simDetails": [{"carrier": "Other", "sim_type": "physical", "slot": "1"},
                                                {"carrier": "Acme", "sim_type": "esim", "slot": "2"}]})",
                             21, 0);
  ASSERT_TRUE(host.wait_outcome("logged_in", 2, milliseconds(60000))) << story();
  EXPECT_EQ(state(), 8);
  EXPECT_EQ(count_calls("sb_consent"), 1u);
  const std::vector<Recorded> second = requests("/checkChallenges.htm");
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(member(second[0].body, "sb_token"), token);
  EXPECT_EQ(problems(), "");
}

INSTANTIATE_TEST_SUITE_P(Platforms, SimBindingPlatform, ::testing::Values("android", "iOS"));

// ---- refusals and failures continue the flow -------------------------------------------------------

TEST_F(SimBindingE2e, RefusedConsentGoesOutWithTheHostsErrorAndTheBindingStartsAgain) {
  logintest::LoginHost& host = new_host("android");
  start(host, alice(), true);
  const Call consent = wait_call("sb_consent");
  EXPECT_EQ(SetUserConsentForSIMBinding(ctx_, 2, consent.op_mode, 0), word_of_api(106, 27));
  ASSERT_EQ(SetUserConsentForSIMBinding(ctx_, 0, consent.op_mode, 1006), 0);
  // A device without users must bind: consent is asked again, with the refusal's error.
  const Call again = wait_call("sb_consent", 2);
  const enginetest::Decoded d = decode(again.error);
  EXPECT_EQ(d.api, 106);
  EXPECT_EQ(d.error, 829);
  EXPECT_EQ(state(), 1);
  const std::vector<Recorded> consents = requests("/simBindingConsent.htm");
  ASSERT_EQ(consents.size(), 1u);
  EXPECT_EQ(consents[0].body, R"({"consent_step":"USER_CONSENT","result":"false","mobile_number":"","error_code":1006,)"
                              R"("error_message":"User cancelled sim binding process"})");
  EXPECT_EQ(problems(), "");
}

TEST_F(SimBindingE2e, WrongCodesGetNewCodesThreeTimesThenTheBindingStartsAgain) {
  logintest::LoginHost& host = new_host("android");
  start(host, alice(), true);
  ASSERT_NO_FATAL_FAILURE(bind_up_to_accounts());
  ASSERT_EQ(SetSelectedUserIDForSimBinding(ctx_, 24, "alice"), 0);
  wait_call("sms_code");
  for (int retry = 1; retry <= 3; ++retry) {
    ASSERT_EQ(SetSMSAccessCode(ctx_, "000000", 23), 0);
    const Call next = wait_call("sms_code", static_cast<size_t>(retry) + 1);
    EXPECT_EQ(next.status_code, 12117) << retry;
    EXPECT_FALSE(next.status_message.empty()) << retry;
    EXPECT_EQ(field(&core_engine_state_t::sb_otp_retries_left), 3 - retry);
  }
  ASSERT_EQ(SetSMSAccessCode(ctx_, "000000", 23), 0);
  const Call consent = wait_call("sb_consent", 2);
  const enginetest::Decoded d = decode(consent.error);
  EXPECT_EQ(d.api, 91);
  EXPECT_EQ(d.error, 820);
  EXPECT_EQ(requests("/generateOTP.htm").size(), 4u);
  EXPECT_EQ(requests("/validateOTP.htm").size(), 4u);
  // The code is no longer asked for: a late answer is refused.
  EXPECT_EQ(SetSMSAccessCode(ctx_, kCode, 23), word_of_api(91, 256));
  EXPECT_EQ(host.count_outcome("logged_in"), 0);
}

// The host gives up the binding (the public reset of the authentication state): the cancellation
// goes to the gateway as a security event naming the state, and its reply decides.
TEST_F(SimBindingE2e, CancellationIsLoggedAndItsReplyStartsAgainOrResumesTheLogin) {
  logintest::LoginHost& host = new_host("android");
  start(host, alice(), true);
  wait_call("sb_consent");
  ASSERT_EQ(ResetSDKAuthState(ctx_), 0);
  // No user on the device: the binding starts again.
  const Call again = wait_call("sb_consent", 2);
  EXPECT_EQ(again.error, 0);
  std::vector<Recorded> events = requests("/logSIEMEvent.htm");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].body, R"({ "event_id": "SIM_BINDING_CANCELLED_BY_USER", "event_logs": [ "User aborted SIM )"
                            R"(binding registration process from User consent for Sim Binding" ], "additional_info": )"
                            R"({ "usecase": "SIM_BINDING" } })");

  // A device that knows a user, cancelled while the SIM is asked for: the login goes on without
  // the binding.
  ASSERT_EQ(SetUserConsentForSIMBinding(ctx_, 1, again.op_mode, 0), 0);
  wait_call("sb_sim_info");
  ASSERT_EQ(state(), 2);
  ASSERT_EQ(SaveUserInLocalStorage(ctx_, CORE_USER_LIST, "bob"), 0);
  ASSERT_EQ(ResetSDKAuthState(ctx_), 0);
  const Call get_user = wait_call("get_user");
  EXPECT_EQ(get_user.error, 0);
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story();
  events = requests("/logSIEMEvent.htm");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].body.find("registration process from Get Sim details from user"), std::string::npos)
      << events[1].body;
  EXPECT_EQ(count_calls("sb_consent"), 2u);
  EXPECT_EQ(count_calls("siem_log"), 0u);
  EXPECT_EQ(problems(), "");
}

TEST_F(SimBindingE2e, AConsentRequestLostOnTheWayStartsOverAtTheLoginId) {
  logintest::LoginHost& host = new_host("android");
  start(host, alice(), true);
  ASSERT_TRUE(reply(R"({"path": "/simBindingConsent.htm", "action": "close", "times": 1})"));
  const Call consent = wait_call("sb_consent");
  ASSERT_EQ(SetUserConsentForSIMBinding(ctx_, 1, consent.op_mode, 0), 0);
  const Call get_user = wait_call("get_user");
  EXPECT_EQ(decode(get_user.error).api, 106);
  EXPECT_NE(decode(get_user.error).error, 0);
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story();
  EXPECT_EQ(count_calls("sb_consent"), 1u);
}

// A step that nobody can answer does not leave the flow waiting: it goes to the fallback.
TEST_F(SimBindingE2e, AnEntryTheHostLeftEmptyEndsInTheFallbackWithItsError) {
  struct Case {
    const char* removed;
    int api;
  };
  for (const Case& c : {Case{"sms_code", 32}, Case{"sb_account", 107}}) {
    SCOPED_TRACE(c.removed);
    logintest::LoginHost& host = new_host("android");
    host.remove_entry(c.removed);
    start(host, alice(), true);
    const Call consent = wait_call("sb_consent");
    ASSERT_EQ(SetUserConsentForSIMBinding(ctx_, 1, consent.op_mode, 0), 0);
    const Call info = wait_call("sb_sim_info");
    ASSERT_EQ(SetSimDetailsFromUserForSIMBinding(ctx_, R"({"mobile_number": "+15550002222", "selected_slot": "1"})",
                                                 info.op_mode, 0),
              0);
    const Call registration = wait_call("sb_registration");
    ASSERT_TRUE(send_sms(registration.text2));
    ASSERT_EQ(SetSimbindingInitiatedStatus(ctx_, 1, 1, 0), 0);
    if (c.api == 32) {
      wait_call("sb_account");
      ASSERT_EQ(SetSelectedUserIDForSimBinding(ctx_, 24, "alice"), 0);
    }
    const Call again = wait_call("sb_consent", 2);
    const enginetest::Decoded d = decode(again.error);
    EXPECT_EQ(d.api, c.api);
    EXPECT_EQ(d.error, 29);
    end_context();
  }
}

// ---- the one-time password before the binding ---------------------------------------------------------

TEST_F(SimBindingE2e, CodeBeforeTheBindingThenTheAccountAnswersAtOnce) {
  // One control line: the binding's configuration asks for the code before the binding.
  const std::string configure =
      R"({"cmd": "configure", "set": {"sim_binding": {"initiate_status": 12000}, "login": {"checkuser_info": [)"
      R"({"key": "SDK_CHLNG", "value": "YES"}, {"key": "SDK_CHLNG_MODE", "value": "SEMIAUTO"}, )"
      R"({"key": "SIM_BINDING_CONFIG", "value": {"sms_gateway_numbers": "+15550001111", "sms_key": "QORA-SB", )"
      R"("enforce_smsotp": "pre_sb"}}]}}})";
  ASSERT_TRUE(gateway_->command(configure).flag("ok"));
  logintest::LoginHost& host = new_host("android");
  start(host, alice(), true);
  const Call consent = wait_call("sb_consent");
  EXPECT_EQ(consent.op_mode, 17);
  ASSERT_EQ(SetUserConsentForSIMBinding(ctx_, 1, consent.op_mode, 0), 0);
  const Call info = wait_call("sb_sim_info");
  EXPECT_EQ(info.op_mode, 19);
  // The code goes to the mobile number: without one nothing is sent.
  EXPECT_EQ(SetSimDetailsFromUserForSIMBinding(ctx_, R"({"selected_slot": "1"})", info.op_mode, 0),
            word_of_api(23, 817));
  ASSERT_EQ(SetSimDetailsFromUserForSIMBinding(ctx_, R"({"mobile_number": "+15550002222", "selected_slot": "1"})",
                                               info.op_mode, 0),
            0);
  const Call code = wait_call("sms_code");
  EXPECT_EQ(state(), 2);
  ASSERT_EQ(SetSMSAccessCode(ctx_, kCode, code.op_mode), 0);
  const Call registration = wait_call("sb_registration");
  ASSERT_TRUE(send_sms(registration.text2));
  ASSERT_EQ(SetSimbindingInitiatedStatus(ctx_, 1, 1, 0), 0);
  const Call account = wait_call("sb_account");
  EXPECT_EQ(account.status_code, 12000);
  ASSERT_EQ(SetSelectedUserIDForSimBinding(ctx_, 24, "alice"), 0);
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story();
  EXPECT_EQ(state(), 7);
  EXPECT_EQ(count_calls("sms_code"), 1u);
  const std::vector<Recorded> generated = requests("/generateOTP.htm");
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(generated[0].body, R"({ "mobile_number": "+15550002222" })");
  EXPECT_EQ(problems(), "");
}

}  // namespace

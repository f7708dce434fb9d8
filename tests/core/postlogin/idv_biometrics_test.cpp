// Identity-verification biometrics in the core, with canned gateway replies and a host that
// records every entry: the template check names the operation it prepares ("uri") per use; an
// opt-in whose check answers 600 asks for the selfie and uploads it; the step-up answer's verdict;
// an opt-out goes out only after 100; a server biometric authentication asks for the selfie,
// again after 500 with attempts left, and ends with none left; captured data that is not JSON;
// a check answered 141 is reported and then logs the user off.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <string>
#include <vector>

#include "core/context/core_context.h"
#include "core/postlogin/idv_biometrics.h"
#include "postlogin_fixture.h"

namespace {

using pltest::Call;
using pltest::core_word;

const char* const kCheck = "/isUserOptInForIdvSelfieTemplate.htm";
const char* const kAuth = "/idvSelfieBiometricAuthentication.htm";
const char* const kOptIn = "/optInForIdvSelfieTemplate.htm";
const char* const kOptOut = "/optOutIdvSelfieTemplate.htm";

std::string text_of(const gwt::Json& doc, const char* key) {
  json_object* v = doc.get(key);
  return v ? json_object_get_string(v) : "";
}

std::string status_reply(int status, int attempts) {
  return R"({"status_code": )" + std::to_string(status) + R"(, "status_message": "s", "attempts_left": )" +
         std::to_string(attempts) + R"(, "purpose": "p"})";
}

class IdvBiometrics : public pltest::PostLoginCore {
 protected:
  size_t sent(const char* path) { return json_object_array_length(requests(path).obj); }
  gwt::Json last_body(const char* path) {
    std::vector<gwt::Json> all = bodies(path);
    return all.empty() ? gwt::Json(json_object_new_object()) : std::move(all.back());
  }
  int in_progress() { return get(&core_postlogin_state_t::idv_biometric_in_progress); }
};

TEST_F(IdvBiometrics, TemplateCheckNamesTheOperationPerUse) {
  start();
  struct Case {
    int api, mode;
    const char* uri;
    const char* entry;  // where the use hears of a status other than 100
  } cases[] = {
      {49, 3, kAuth, nullptr},
      {78, 5, kAuth, "device_auth_management"},
      {84, 25, kAuth, "server_bio_status"},
      {86, 6, kOptIn, "idv_bio_opt"},
      {86, 7, kOptOut, "idv_bio_opt"},
      {101, 12, kAuth, "auth_and_sign"},
      {87, 25, kCheck, "idv_template"},
      {86, 9, "INVALID_API", nullptr},  // another mode: nothing follows
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.api) + "/" + std::to_string(c.mode));
    ASSERT_TRUE(reply_once(kCheck, status_reply(700, 0)));
    const size_t before = c.entry ? calls(c.entry).size() : 0;
    int operation = -1;
    ASSERT_EQ(intern_check_user_bio_template(ctx_, c.api, c.mode, "why", 2, &operation), 0);
    ASSERT_TRUE(wait_requests(kCheck, static_cast<int>(++n)));
    const gwt::Json body = last_body(kCheck);
    EXPECT_EQ(text_of(body, "uri"), c.uri);
    EXPECT_EQ(text_of(body, "user_id"), "alice");
    EXPECT_EQ(text_of(body, "app_uuid"), app_uuid_);
    const bool authentication = c.api != 87;
    EXPECT_EQ(text_of(body, "transaction_id").size(), authentication ? 32u : 0u);
    EXPECT_EQ(text_of(body, "purpose"), authentication ? "why" : "");
    EXPECT_EQ(body.get("attempts") != nullptr, authentication);
    if (c.entry) {
      EXPECT_TRUE(wait_call(c.entry, before + 1));
    }
  }
  settle();
  EXPECT_EQ(sent(kAuth) + sent(kOptIn) + sent(kOptOut), 0u);
}

TEST_F(IdvBiometrics, OptInAsksForTheSelfieAndUploadsIt) {
  start();
  // The step-up answer's verdict: what is refused never reaches the gateway.
  struct Verdict {
    const char* name;
    int mode, lda_type;
    const char* secret;
    int status, word;
    bool reported;
  } verdicts[] = {
      {"wrong password", 6, CORE_LDA_PASSWORD, "not-it", 0, core_word(86, 122, 424), true},
      {"no password", 6, CORE_LDA_PASSWORD, nullptr, 0, core_word(86, 122, 27), false},
      {"unknown mode", 9, CORE_LDA_PASSWORD, pltest::kPassword, 0, core_word(86, 122, 387), true},
      {"unusable authenticator", 6, 5, nullptr, 0, core_word(86, 122, 424), true},
  };
  size_t reports = 0;
  for (const Verdict& v : verdicts) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(interHandleStepUpAuthResponseForUpdateIDVBiometric(ctx_, v.mode, v.lda_type, v.secret, v.status), v.word);
    if (v.reported) ++reports;
    EXPECT_EQ(calls("idv_bio_opt").size(), reports);
  }
  EXPECT_EQ(sent(kCheck), 0u);

  // The right password: the check finds no template, the host is asked for the selfie.
  ASSERT_TRUE(reply_once(kCheck, status_reply(600, 0)));
  ASSERT_EQ(interHandleStepUpAuthResponseForUpdateIDVBiometric(ctx_, 6, CORE_LDA_PASSWORD, pltest::kPassword, 0), 0);
  Call call;
  ASSERT_TRUE(wait_call("idv_update_status", 1, &call));
  EXPECT_EQ(call.op_mode, 6);
  EXPECT_EQ(call.request_status, 600);
  EXPECT_EQ(call.error, 0);
  EXPECT_EQ(text_of(last_body(kCheck), "purpose"), "IDV_OPT_IN");

  // A failed capture is mapped and reported, and nothing is sent.
  EXPECT_EQ(SubmitIDVDataForOptIn(ctx_, 6, 5, "camera", nullptr), 224);
  EXPECT_EQ(SubmitIDVDataForOptIn(ctx_, 6, 0, nullptr, "not json"), core_word(94, 0, 131));
  EXPECT_EQ(calls("idv_bio_opt").size(), reports + 2);

  ASSERT_TRUE(reply_once(kOptIn, R"({"status_code": 100, "status_message": "Success"})"));
  ASSERT_EQ(SubmitIDVDataForOptIn(ctx_, 6, 0, nullptr, R"({"selfie": "c2VsZmll"})"), 0);
  ASSERT_TRUE(wait_call("idv_bio_opt", reports + 3, &call));
  EXPECT_EQ(call.error, 0);
  EXPECT_EQ(call.op_mode, 6);
  EXPECT_EQ(call.request_status, 100);
  const gwt::Json upload = last_body(kOptIn);
  EXPECT_EQ(text_of(upload, "selfie"), "c2VsZmll");
  EXPECT_EQ(text_of(upload, "user_id"), "alice");
}

TEST_F(IdvBiometrics, OptOutGoesOutOnlyAfter100) {
  start();
  // No template: the status is reported and nothing more is sent.
  ASSERT_TRUE(reply_once(kCheck, status_reply(600, 0)));
  ASSERT_EQ(interHandleStepUpAuthResponseForUpdateIDVBiometric(ctx_, 7, CORE_LDA_FINGERPRINT, nullptr, 0), 0);
  Call call;
  ASSERT_TRUE(wait_call("idv_bio_opt", 1, &call));
  EXPECT_EQ(call.request_status, 600);
  EXPECT_EQ(call.error, 0);
  EXPECT_EQ(call.op_mode, 7);
  settle();
  EXPECT_EQ(sent(kOptOut), 0u);

  ASSERT_TRUE(reply_once(kCheck, status_reply(100, 0)));
  ASSERT_TRUE(reply_once(kOptOut, R"({"status_code": 100, "status_message": "gone"})"));
  ASSERT_EQ(interHandleStepUpAuthResponseForUpdateIDVBiometric(ctx_, 7, CORE_LDA_FINGERPRINT, nullptr, 0), 0);
  ASSERT_TRUE(wait_call("idv_bio_opt", 2, &call));
  EXPECT_EQ(call.request_status, 100);
  EXPECT_EQ(call.error, 0);
  EXPECT_EQ(sent(kOptOut), 1u);
  EXPECT_EQ(text_of(last_body(kOptOut), "user_id"), "alice");
}

TEST_F(IdvBiometrics, ServerBiometricCapturesAgainWhileAttemptsRemain) {
  start();
  ASSERT_TRUE(reply_once(kCheck, status_reply(100, 3)));
  ASSERT_EQ(InitiateServerBiometricAuthentication(ctx_, "open the vault"), 0);
  Call call;
  ASSERT_TRUE(wait_call("server_bio_request", 1, &call));
  EXPECT_EQ(call.op_mode, 25);
  EXPECT_EQ(call.attempts_left, 3);
  EXPECT_EQ(text_of(last_body(kCheck), "purpose"), "open the vault");
  EXPECT_EQ(in_progress(), 1);

  // Not matched, attempts left: the host may capture again and the authentication goes on.
  ASSERT_TRUE(reply_once(kAuth, status_reply(500, 2)));
  ASSERT_EQ(SubmitServerBiometricAuthenticationData(ctx_, 0, nullptr, 25, R"({"selfie": "one"})"), 0);
  ASSERT_TRUE(wait_call("server_bio_status", 1, &call));
  EXPECT_EQ(call.request_status, 500);
  EXPECT_EQ(call.attempts_left, 2);
  EXPECT_EQ(call.error, 0);
  EXPECT_EQ(in_progress(), 1);
  EXPECT_EQ(text_of(last_body(kAuth), "selfie"), "one");

  // Not matched with none left: it ends.
  ASSERT_TRUE(reply_once(kAuth, status_reply(500, 0)));
  ASSERT_EQ(SubmitServerBiometricAuthenticationData(ctx_, 0, nullptr, 25, R"({"selfie": "two"})"), 0);
  ASSERT_TRUE(wait_call("server_bio_status", 2, &call));
  EXPECT_EQ(call.attempts_left, 0);
  EXPECT_EQ(in_progress(), 0);

  // Refusals come through the mode's entry too; the call itself always answers 0.
  EXPECT_EQ(SubmitServerBiometricAuthenticationData(ctx_, 0, nullptr, 25, "not json"), 0);
  ASSERT_TRUE(wait_call("server_bio_status", 3, &call));
  EXPECT_EQ(call.error, core_word(92, 0, 474));
  EXPECT_EQ(SubmitServerBiometricAuthenticationData(ctx_, 0, nullptr, 25, nullptr), 0);
  ASSERT_TRUE(wait_call("server_bio_status", 4, &call));
  EXPECT_EQ(call.error, core_word(92, 0, 27));
  EXPECT_EQ(sent(kAuth), 2u);
}

TEST_F(IdvBiometrics, CheckAnswered141IsReportedThenLogsOff) {
  start();
  ASSERT_TRUE(reply_once(kCheck, status_reply(141, 0)));
  ASSERT_EQ(CheckUserBiometricTemplateStatus(ctx_), 0);
  Call call;
  ASSERT_TRUE(wait_call("idv_template", 1, &call));
  EXPECT_EQ(call.request_status, 141);
  EXPECT_EQ(call.error, 0);
  EXPECT_TRUE(wait_ended());
}

}  // namespace

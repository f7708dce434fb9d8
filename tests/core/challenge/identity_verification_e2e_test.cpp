// Identity verification and digital identity end to end against the test gateway: the results
// that answer an identity-verification challenge of the login (or restart it with the host's
// error), the use cases after login with the session's identity in their JSON (checked by the
// gateway), every outcome of their replies and failures reaching the host's result entries once,
// and the digital-identity request.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <functional>
#include <string>
#include <vector>

#include "base/errors/core_error.h"
#include "core/challenge/identity_verification.h"
#include "core/context/core_context.h"
#include "engine_e2e_support.h"

namespace {

using enginetest::Call;
using enginetest::decode;
using enginetest::Recorded;
using logintest::Script;
using std::chrono::milliseconds;

// The flows text is inserted as raw JSON, so it must be a complete array of flows. The default
// yields "flows": {"login": [["pass"]]}, a login with the password step alone.
std::string scenario(const std::string& flows = R"([["pass"]])") {
  return std::string(R"({"users": {"alice": {"password": "Pw-alice-4711"}}, "login": {"flows": {"login": )") + flows +
         "}}}";
}

// The number of logins goes into the script as given: 2 for the test whose flow starts over at the
// login id, and 0 for the one that has to stay before login.
Script alice(int logins = 1) {
  Script s;
  s.login_id = "alice";
  s.passwords = {"Pw-alice-4711"};
  s.logins = logins;
  return s;
}

// Packs an expected error word with the core layer filled in, so the tests name only the api, the
// operation and the error.
int word_of(int api, int operation, int error) { return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error); }

// Unparsable text, a missing key and a JSON null all read as "<absent>". Numbers come back as
// text, so a status_code of 100 compares equal to "100". The value is copied before the document
// that owns it is released.
std::string member(const std::string& json, const char* key) {
  json_object* doc = json_tokener_parse(json.c_str());
  json_object* v = nullptr;
  std::string out = doc && json_object_object_get_ex(doc, key, &v) && v ? json_object_get_string(v) : "<absent>";
  json_object_put(doc);
  return out;
}

class IdentityE2e : public enginetest::EngineE2e {
 protected:
  // Logs alice in; the use cases need a user session.
  void login() {
    // A fatal assertion here leaves only this helper, not the test, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(start_gateway(scenario()).running());
    logintest::LoginHost& host = new_host();
    start(host, alice(), false);
    ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story();
  }
};

// ---- answering the login's challenge -------------------------------------------------------------------

TEST_F(IdentityE2e, KycResultAnswersTheChallengeAndAFailureStartsOverWithItsError) {
  // The flow asks for the KYC step after the password, and the gateway expects exactly
  // "kyc-result-1" there; a different answer would show up in problems() at the end.
  ASSERT_TRUE(start_gateway(scenario(R"([["pass"], [{"kind": "custom", "name": "ZAVRID-IDV-KYC",
                                                      "expect": ["kyc-result-1"]}]])"))
                  .running());
  logintest::LoginHost& host = new_host();
  start(host, alice(2), false);

  wait_call("idv_kyc");
  // The host could not verify: the flow starts again at the login id with the mapped error.
  EXPECT_EQ(SetIDVDataForKYC(ctx_, 181, "document unreadable", 8, nullptr), 0);
  // The first get_user call belongs to the start of the login, so the second proves the restart.
  // It carries the host's 181 mapped to error 400 under api 95.
  const Call again = wait_call("get_user", 2);
  EXPECT_EQ(again.error, word_of(95, 0, 400));

  wait_call("idv_kyc", 2);
  // Another kind's result does not answer this challenge.
  EXPECT_EQ(SetIDVSelfieConfirmation(ctx_, "kyc-result-1", 8), word_of(90, 0, 379));
  // This succeeds after the refused selfie answer, which shows that the refusal left the challenge
  // open.
  EXPECT_EQ(SetIDVDataForKYC(ctx_, 0, nullptr, 8, "kyc-result-1"), 0);
  ASSERT_TRUE(host.wait_outcome("logged_in", 1, milliseconds(60000))) << story();
  EXPECT_EQ(problems(), "");
  // After login the challenge answers are refused.
  EXPECT_EQ(SetIDVDataForKYC(ctx_, 0, nullptr, 8, "late"), word_of(95, 0, 61));
}

// ---- use cases after login ----------------------------------------------------------------------------

TEST_F(IdentityE2e, UseCasesCarryTheSessionsIdentityAndReachTheirEntries) {
  ASSERT_NO_FATAL_FAILURE(login());
  struct Case {
    const char* name;
    // The calls are kept as functions because each must run inside the loop, after the counts for
    // its own case have been taken.
    std::function<int()> call;
    const char* path;
    const char* entry;
    int mode;
    const char* for_user;  // "" when the entry carries none
  };
  // The host's JSON tries to name other users. The "mallory" given as user_id must not survive,
  // and the "carol" given as for_user_id has to reach the host's entry in mode 10.
  const std::vector<Case> cases = {
      {"selfie, mode 9",
       [this] { return SetIDVSelfieData(ctx_, 0, nullptr, R"({"selfie": "s1", "user_id": "mallory"})", 9); },
       "/idvDocAndSelfieMatch.htm", "idv_doc_selfie_response", 9, ""},
      {"KYC, mode 10",
       [this] { return SetIDVDataForKYC(ctx_, 0, nullptr, 10, R"({"doc": "d1", "for_user_id": "bob"})"); },
       "/idvKyc.htm", "idv_kyc_response", 10, ""},
      {"opt-in, mode 10",
       [this] { return SetIDVBiometricOptInConsent(ctx_, R"({"opt_in": true, "for_user_id": "carol"})", 10); },
       "/optInForIdvSelfieTemplate.htm", "idv_usecase_response_ex", 10, "carol"},
      {"opt-in, mode 9", [this] { return SetIDVBiometricOptInConsent(ctx_, R"({"opt_in": false})", 9); },
       "/optInForIdvSelfieTemplate.htm", "idv_usecase_response", 9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting first lets cases share a path: the last opt-in finds one request already recorded
    // and expects two afterwards.
    const size_t before = count_calls(c.entry);
    const size_t sent = requests(c.path).size();
    ASSERT_EQ(c.call(), 0);
    const Call result = wait_call(c.entry, before + 1);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.request_status, 100);
    EXPECT_EQ(result.op_mode, c.mode);
    EXPECT_EQ(result.user_id, "alice");
    // An empty for_user skips the check, so nothing is claimed about text2 for those entries.
    if (*c.for_user) {
      EXPECT_EQ(result.text2, c.for_user);
    }
    // Only these two entries are checked for the reply's JSON in their text; the opt-in entries
    // are judged by their other fields.
    if (std::string(c.entry) == "idv_doc_selfie_response" || std::string(c.entry) == "idv_kyc_response") {
      EXPECT_EQ(member(result.text, "status_code"), "100");
    }
    const std::vector<Recorded> bodies = requests(c.path);
    ASSERT_EQ(bodies.size(), sent + 1);
    // The session's identity replaces whatever the host put there.
    EXPECT_EQ(member(bodies.back().body, "user_id"), "alice");
    // These two values are made at run time, so the test checks only that they are present.
    EXPECT_NE(member(bodies.back().body, "user_uuid"), "<absent>");
    EXPECT_NE(member(bodies.back().body, "session_id"), "<absent>");
  }
  EXPECT_EQ(problems(), "");
}

TEST_F(IdentityE2e, UseCaseFailuresReachTheHostOnceWithWhatIsKnown) {
  ASSERT_NO_FATAL_FAILURE(login());
  struct Case {
    const char* name;
    const char* rule;
    int mode;
    int status;       // the request status's code; -1 without a status record
    int layer, operation, error;
  };
  // A layer of 0 expects error word 0, and -1 means that just the api and a nonzero word are
  // checked, as for the closed connection. A reply without a status code still counts as a reply:
  // status 0 and word 0. The split reply arrives in pieces and must end like an ordinary success.
  const std::vector<Case> cases = {
      {"status 400", R"({"path": "/idvKyc.htm", "body_patch": {"status_code": 400}, "times": 1})", 9, 400, 0, 0, 0},
      {"no status", R"({"path": "/idvKyc.htm", "body": {"status_message": "?"}, "times": 1})", 10, 0, 0, 0, 0},
      {"not JSON", R"({"path": "/idvKyc.htm", "body": "<html>", "times": 1})", 9, -1, 1, 135, 133},
      {"closed", R"({"path": "/idvKyc.htm", "action": "close", "times": 1})", 9, -1, -1, -1, -1},
      {"split", R"({"path": "/idvKyc.htm", "split": [1, 9, 40], "split_delay_ms": 30, "times": 1})", 9, 100, 0, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every rule applies once, so the follow-up request of the same round gets the gateway's
    // normal answer.
    ASSERT_TRUE(reply(c.rule));
    const size_t before = host_->challenge_calls().size();
    ASSERT_EQ(SetIDVDataForKYC(ctx_, 0, nullptr, c.mode, R"({"doc": "d"})"), 0);
    ASSERT_TRUE(host_->wait_for_challenge_calls(before + 1, 30000)) << story();
    // Exactly one report, and the next request still goes out.
    const Call result = host_->challenge_calls()[before];
    // Only status 100 reaches the KYC entry. Every other outcome goes to the general use-case
    // entry, and the mode picks which one: 10 the extended form, 9 the plain one.
    if (c.status == 100) {
      EXPECT_EQ(result.entry, "idv_kyc_response");
    } else {
      EXPECT_EQ(result.entry, c.mode == 10 ? "idv_usecase_response_ex" : "idv_usecase_response");
      EXPECT_EQ(result.op_mode, c.mode);
    }
    EXPECT_EQ(result.request_status, c.status);
    const enginetest::Decoded d = decode(result.error);
    if (c.layer >= 0) {
      // For the reply that is not JSON this is layer 1, api 95, operation 135 and error 133.
      EXPECT_EQ(result.error, c.layer ? core_generate_error(c.layer, 95, c.operation, c.error) : 0);
    } else {
      EXPECT_EQ(d.api, 95);
      EXPECT_NE(result.error, 0);
    }
    // Counted after the first report, because the split case has already used this entry once and
    // the follow-up must be the one after it.
    const size_t answered = count_calls("idv_kyc_response");
    ASSERT_EQ(SetIDVDataForKYC(ctx_, 0, nullptr, 9, R"({"doc": "again"})"), 0);
    const Call next = wait_call("idv_kyc_response", answered + 1);
    EXPECT_EQ(next.error, 0);
    // One report for the tested request and one for the follow-up make before + 2; a duplicate
    // report of the first outcome would push the total higher.
    EXPECT_EQ(host_->challenge_calls().size(), before + 2);
  }
}

TEST_F(IdentityE2e, ResultsWithoutAUseCaseAreReportedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(login());
  struct Case {
    const char* name;
    std::function<int()> call;
    const char* entry;  // "" when nothing is reported
    int error;
  };
  // Each error is the host's own code mapped or a fault in its data: 181 becomes 400, 182 becomes
  // 146, a selfie that is not JSON gives 474 and a missing KYC text gives 27. A document scan has
  // no use case in either mode, so even a good result gives 379. The code -3 is reported nowhere.
  const std::vector<Case> cases = {
      {"document scan, mode 9", [this] { return SetIDVDocScanData(ctx_, 0, nullptr, "{}", 9); }, "idv_usecase_response",
       word_of(83, 0, 379)},
      {"document scan, mode 10", [this] { return SetIDVDocScanData(ctx_, 0, nullptr, "{}", 10); },
       "idv_usecase_response_ex", word_of(83, 0, 379)},
      {"document scan failed", [this] { return SetIDVDocScanData(ctx_, 181, "glare", nullptr, 9); },
       "idv_usecase_response", word_of(83, 0, 400)},
      {"document scan, no error", [this] { return SetIDVDocScanData(ctx_, -3, nullptr, nullptr, 9); }, "", 0},
      {"selfie failed", [this] { return SetIDVSelfieData(ctx_, 182, "dark", nullptr, 10); }, "idv_usecase_response_ex",
       word_of(85, 0, 146)},
      {"selfie not JSON", [this] { return SetIDVSelfieData(ctx_, 0, nullptr, "selfie", 9); }, "idv_usecase_response",
       word_of(85, 0, 474)},
      {"KYC without JSON", [this] { return SetIDVDataForKYC(ctx_, 0, nullptr, 9, nullptr); }, "idv_usecase_response",
       word_of(95, 0, 27)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = host_->challenge_calls().size();
    // The call returns 0 even for a bad result; the error travels only through the host's entry.
    EXPECT_EQ(c.call(), 0);
    // The calls are read without waiting, so the report has to be made before the function
    // returns.
    const std::vector<Call> calls = host_->challenge_calls();
    if (*c.entry) {
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back().entry, c.entry);
      EXPECT_EQ(calls.back().error, c.error);
      // Nothing was sent, so there is no request status, which reads as -1.
      EXPECT_EQ(calls.back().request_status, -1);
    } else {
      EXPECT_EQ(calls.size(), before);
    }
  }
  // The selfie and KYC cases do have a gateway path after login, so this shows that their bad
  // results were stopped before a request went out.
  EXPECT_EQ(requests("/idvDocAndSelfieMatch.htm").size(), 0u);
  EXPECT_EQ(requests("/idvKyc.htm").size(), 0u);
}

// ---- before login ---------------------------------------------------------------------------------------------

TEST_F(IdentityE2e, BeforeLoginUseCasesAndDigitalIdentityAreRefused) {
  ASSERT_TRUE(start_gateway(scenario()).running());
  logintest::LoginHost& host = new_host();
  // With no scripted logins the flow rests at get_user, which keeps the context running but
  // without a user session.
  start(host, alice(0), false);
  wait_call("get_user");
  // Digital identity returns its refusal directly, while the selfie call below returns 0 and
  // delivers the same error 61 through the host's entry.
  EXPECT_EQ(InitiateZAVRIDDigitalIdentity(ctx_, "early"), word_of(102, 0, 61));
  // The request road serves the use cases after login only: the host hears of the refusal.
  ASSERT_EQ(SetIDVSelfieData(ctx_, 0, nullptr, R"({"selfie": "s"})", 9), 0);
  const Call refused = wait_call("idv_usecase_response");
  EXPECT_EQ(decode(refused.error).api, 85);
  EXPECT_EQ(decode(refused.error).error, 61);
  EXPECT_EQ(requests("/idvDocAndSelfieMatch.htm").size(), 0u);
  EXPECT_EQ(requests("/InitiateDigitalIdentity.htm").size(), 0u);
}

// ---- digital identity -------------------------------------------------------------------------------------

TEST_F(IdentityE2e, DigitalIdentityPostsThePayloadAndReportsEveryOutcome) {
  ASSERT_NO_FATAL_FAILURE(login());
  // The null payload is refused by the return value alone; the first digital_identity_response
  // awaited below belongs to the valid request.
  EXPECT_EQ(InitiateZAVRIDDigitalIdentity(ctx_, nullptr), word_of(102, 0, 27));
  const std::string payload = R"({"document": "passport", "n": 1})";
  ASSERT_EQ(InitiateZAVRIDDigitalIdentity(ctx_, payload.c_str()), 0);
  const Call ok = wait_call("digital_identity_response");
  EXPECT_EQ(ok.error, 0);
  EXPECT_EQ(ok.request_status, 100);
  EXPECT_EQ(member(ok.text, "status_code"), "100");
  std::vector<Recorded> sent = requests("/InitiateDigitalIdentity.htm");
  ASSERT_EQ(sent.size(), 1u);
  // The payload travels as a JSON string, not as a nested object, so its spacing comes back
  // exactly as the host wrote it.
  EXPECT_EQ(member(sent[0].body, "payload"), payload);

  // The status is the host's to judge: a 500 comes with word 0.
  ASSERT_TRUE(reply(R"({"path": "/InitiateDigitalIdentity.htm", "body_patch": {"status_code": 500}, "times": 1})"));
  // The payload need not be JSON: this plain word is accepted and sent as well.
  ASSERT_EQ(InitiateZAVRIDDigitalIdentity(ctx_, "second"), 0);
  const Call failed = wait_call("digital_identity_response", 2);
  EXPECT_EQ(failed.error, 0);
  EXPECT_EQ(failed.request_status, 500);

  ASSERT_TRUE(reply(R"({"path": "/InitiateDigitalIdentity.htm", "action": "close", "times": 1})"));
  ASSERT_EQ(InitiateZAVRIDDigitalIdentity(ctx_, "third"), 0);
  const Call lost = wait_call("digital_identity_response", 3);
  // A lost connection leaves no reply to judge, so here the word itself is nonzero and names api
  // 102, with status -1 and no text.
  EXPECT_EQ(decode(lost.error).api, 102);
  EXPECT_NE(lost.error, 0);
  EXPECT_EQ(lost.request_status, -1);
  EXPECT_FALSE(lost.has_text);
  EXPECT_EQ(problems(), "");
}

}  // namespace

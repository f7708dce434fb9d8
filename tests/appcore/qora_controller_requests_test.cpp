// The SDK controller's requests against the fake SDK: each answer kind reaches its setter with
// its arguments and leaves no secret in the record; initialisation hands over only what it
// should; each request row makes its call and, when the SDK refuses it, exactly its one signal.
#include "appcore/app_literals.h"
#include "appcore/zvui_strings.h"
#include "tests/app/support/controller_fixture.h"

#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// The text a record must carry when its kind has no SDK setter. The refusal test compares it
// whole, with error 119 in both code fields, so a change of wording in the controller has to be
// made here too.
const char kUnsupported[] =
    "Un-supported user authentication sequence configured on server. Please re-launch the application and try "
    "again. If the issue persists, kindly contact admin.";

// Builds the record a screen would hand back. It lives on the heap because QoraHandleAuthResponse
// takes it over: an accepted record is deleted there, a refused one comes back through
// handleChallenge at the same address. Callers may therefore look at their pointer again only
// after a refusal.
QORAAuthResponse_s* answerRecord(AppTypes::Challenge kind, int opMode, const char* answer,
                                 const char* challengeText = "", const char* question = "",
                                 const char* secretAnswer = "") {
  auto* r = new QORAAuthResponse_s;
  r->challengeType = kind;
  r->opMode = opMode;
  // The literals are UTF-8, so a password such as pässwörd reaches the record as real characters,
  // and the expected argument then proves that the controller passes UTF-8 on to the SDK.
  r->answer = QString::fromUtf8(answer);
  r->challengeText = challengeText;
  r->secretQuestion = question;
  r->secretAnswer = secretAnswer;
  // A leftover status from an earlier failed attempt. It differs from the 100 and empty message
  // expected after a refusal, so the refusal test can see that the controller cleared it.
  r->challengeResponse.status.statusCode = 103;
  r->challengeResponse.status.statusMessage = "Invalid credentials";
  return r;
}

// ---- answers -------------------------------------------------------------------------------------

struct AnswerCase {
  AppTypes::Challenge kind;
  // For a password the mode picks the call: 0, 1 and 3 go to setPassword, 2 and 4 go to
  // updatePassword, which needs the current password as well.
  int opMode;
  const char* answer;
  // In the update rows this holds the current password, which must be sent ahead of the new one;
  // in the custom row it is the filled-in challenge that is submitted in place of answer.
  const char* challengeText;
  const char* question;
  const char* secretAnswer;
  const char* call;  // nullptr: no SDK call (answered with 119)
  // The arguments in the order the fake SDK records them, numbers written as text. A mode 2 update
  // from old-pw to new-pw gives old-pw, new-pw, 2.
  Args args;
};

// One table for two tests: the accepted run skips the rows without a call, the refused run takes
// them too. A new kind added here is checked both ways. The table is built on first use and
// returned by reference, so the rows stay valid while a test loops over them.
const std::vector<AnswerCase>& answerCases() {
  static const std::vector<AnswerCase> cases = {
      {AppTypes::CHLNG_CHECK_USER, 0, "alice", "", "", "", "setUser", {"alice"}},
      {AppTypes::CHLNG_SEC_QA, 1, "", "", "First pet?", "Rex", "setSecretQuestionAnswer",
       {"1", "First pet?", "Rex", "1"}},
      {AppTypes::CHLNG_ACT_CODE, 0, "AC-1234", "", "", "", "setActivationCode", {"AC-1234"}},
      {AppTypes::CHLNG_PASSWORD, 0, "pässwörd", "", "", "", "setPassword", {"pässwörd", "0"}},
      {AppTypes::CHLNG_PASSWORD, 1, "new-pw", "", "", "", "setPassword", {"new-pw", "1"}},
      {AppTypes::CHLNG_PASSWORD, 3, "pw", "", "", "", "setPassword", {"pw", "3"}},
      {AppTypes::CHLNG_PASSWORD, 2, "new-pw", "old-pw", "", "", "updatePassword", {"old-pw", "new-pw", "2"}},
      {AppTypes::CHLNG_PASSWORD, 4, "new-pw", "old-pw", "", "", "updatePassword", {"old-pw", "new-pw", "4"}},
      {AppTypes::CHLNG_EMAIL_ACCESS_CODE, 0, "E-777", "", "", "", "setEmailAccessCode", {"E-777"}},
      {AppTypes::CHLNG_SMS_ACCESS_CODE, 0, "S-555", "", "", "", "setSMSAccessCode", {"S-555", "0"}},
      {AppTypes::CHLNG_DEV_NAME, 0, "Desk", "", "", "", "setDeviceName", {"Desk"}},
      {AppTypes::CHLNG_VERIFY_AUTH_OPTIONS, 0, "ZAVRID Verify Authentication", "", "", "",
       "activateDeviceUsingVerifyAuth", {"ZAVRID Verify Authentication"}},
      {AppTypes::CHLNG_VERIFY_AUTH, 0, "ok", "", "", "", "activateDeviceUsingVerifyAuth", {"ok"}},
      {AppTypes::CHLNG_VERIFY_AUTH_MANUAL, 0, "ok", "", "", "", "activateDeviceUsingVerifyAuth", {"ok"}},
      {AppTypes::CHLNG_CUSTOM, 0, "ignored", "{\"chlng_name\":\"x\"}", "", "", "submitCustomChallengeResponse",
       {"{\"chlng_name\":\"x\"}"}},
      {AppTypes::CHLNG_USER_BIOMETRIC, 0, "template", "", "", "", "setUserBiometric", {"template", "0"}},
      {AppTypes::CHLNG_TOTP, 0, "123456", "", "", "", "setTOTPPassword", {"123456"}},
      {AppTypes::CHLNG_LOGIN_ID, 0, "lid", "", "", "", nullptr, {}},
      {AppTypes::CHLNG_NONE, 0, "x", "", "", "", nullptr, {}},
      {AppTypes::CHLNG_DEV_BIND, 0, "x", "", "", "", nullptr, {}},
  };
  return cases;
}

// The tests on this fixture call the controller's slots directly and look at the recorded calls
// and signals as soon as the slot returns, with no waiting for a worker thread.
class AnswerTest : public ControllerFixture {};

TEST_F(AnswerTest, EachKindReachesItsSetterAndAnAcceptedRecordIsReleased) {
  for (const AnswerCase& c : answerCases()) {
    // Rows without a setter cannot be accepted; the refusal test covers them.
    if (!c.call) continue;
    SCOPED_TRACE(c.call + std::string(" kind ") + std::to_string(c.kind));
    sdk.clearCalls();
    emitted.clear();
    // Accepted: the controller deletes the record (the sanitizer run would report a leak).
    controller.QoraHandleAuthResponse(
        answerRecord(c.kind, c.opMode, c.answer, c.challengeText, c.question, c.secretAnswer));
    const std::vector<SdkCall> calls = sdk.calls();
    // Exactly one call: an update that also went through setPassword, for example, would fail
    // here.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, c.call);
    EXPECT_EQ(calls[0].args, c.args);
    // Acceptance is silent. A signal at this point would put a challenge or an error on the screen
    // although the SDK has not asked for anything yet.
    EXPECT_TRUE(emitted.events.empty());
  }
}

// Several secret questions set at once: every pair in the order set, in one call; a refusal
// brings the record back without any answer, so the screen starts again at the first question.
TEST_F(AnswerTest, SeveralSecretQuestionsGoTogether) {
  // The accepted round runs first, and each round sets its own result, so neither depends on what
  // the fake was told before.
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    sdk.clearCalls();
    emitted.clear();
    sdk.setResult("setSecretQuestionAnswer",
                  refused ? FakeQoraSdk::Failure(103, 0x2001, "Invalid credentials from the SDK") : QORAError_s());
    QORAAuthResponse_s* sent = answerRecord(AppTypes::CHLNG_SEC_QA, 1, "", "", "City?", "Paris");
    // Three questions in total: the two already answered wait in challengePairs, and the last one
    // is still in the record's own question and answer fields.
    sent->questionCount = 3;
    sent->challengePairs = {{"First pet?", "Rex"}, {"School?", "Hill"}};
    controller.QoraHandleAuthResponse(sent);
    const std::vector<SdkCall> calls = sdk.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The count comes first, then the stored pairs, then the pair from the record's own fields,
    // then the mode: 3, the pet and school pairs, City? with Paris, and 1. Sending the current
    // pair first would break the order in which the user set them.
    EXPECT_EQ(calls[0].args, (Args{"3", "First pet?", "Rex", "School?", "Hill", "City?", "Paris", "1"}));
    // After an accepted answer the record is gone, so the checks below, which read it, are for the
    // refused round alone.
    if (!refused) {
      EXPECT_TRUE(emitted.events.empty());
      continue;
    }
    ASSERT_EQ(emitted.names(), std::vector<std::string>{"handleChallenge"});
    const apptest::Emitted& back = emitted.last("handleChallenge");
    EXPECT_EQ(back.auth, sent);
    // Stored pairs left in place would be sent again, along with the new ones, when the user
    // starts over at the first question.
    EXPECT_TRUE(back.auth->challengePairs.empty());
    EXPECT_TRUE(back.auth->secretAnswer.empty());
  }
}

// A record released without being sent (the user cancelled the screen half-way through several
// questions) leaves no answer in the memory it held. Short answers live inside the record itself,
// so its own bytes show what it left behind.
TEST(AuthResponseRecord, ReleasedRecordLeavesNoAnswerBehind) {
  // Raw storage owned by the test, so its bytes can still be read once the record's lifetime is
  // over; reading a deleted heap record would be undefined. The alignment is needed because the
  // record is constructed in place here.
  alignas(QORAAuthResponse_s) unsigned char storage[sizeof(QORAAuthResponse_s)];
  auto* record = new (storage) QORAAuthResponse_s;
  record->secretQuestion = "City?";
  // Seven characters, and eight for the challenge text below, fit the inline buffer that common
  // standard libraries give std::string. A longer text would move to the heap, and the search of
  // these bytes would prove nothing.
  record->secretAnswer = "Paris-9";
  record->challengeText = "Old-pw-7";
  record->challengePairs = {{"Pet?", "Rex-42"}};
  // The destructor is called by hand because the storage is an automatic array: delete would try
  // to free memory that did not come from new.
  record->~QORAAuthResponse_s();
  // The explicit length keeps the copy going past zero bytes, so the whole record is searched and
  // not just the part up to the first terminator.
  const std::string bytes(reinterpret_cast<const char*>(storage), sizeof storage);
  for (const char* secret : {"Paris-9", "Old-pw-7"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
}

TEST_F(AnswerTest, ARefusedAnswerComesBackInTheSameRecordWithoutItsSecrets) {
  for (const AnswerCase& c : answerCases()) {
    // The call may be null in this table, and building a std::string from a null pointer is
    // undefined, hence the substitute text.
    SCOPED_TRACE(std::string(c.call ? c.call : "no call") + " kind " + std::to_string(c.kind));
    sdk.clearCalls();
    emitted.clear();
    // The identifier 103 and the long code 0x2001 differ on purpose: if the controller copied one
    // into both fields, the checks below would show it.
    if (c.call) sdk.setResult(c.call, FakeQoraSdk::Failure(103, 0x2001, "Invalid credentials from the SDK"));
    QORAAuthResponse_s* sent = answerRecord(c.kind, c.opMode, c.answer, c.challengeText, c.question, c.secretAnswer);
    controller.QoraHandleAuthResponse(sent);

    ASSERT_EQ(emitted.names(), std::vector<std::string>{"handleChallenge"});
    const apptest::Emitted& back = emitted.last("handleChallenge");
    // The address is compared first because the screen gets its own record back, with kind and
    // question intact, rather than a fresh copy.
    EXPECT_EQ(back.auth, sent);  // the same record
    // Both texts are overwritten even where they were empty before: the user name row sends no
    // challenge text and still gets 0000 back. The secret answer is emptied instead, so a screen
    // must not take 0000 for something the user typed.
    EXPECT_EQ(back.auth->answer, "0000");
    EXPECT_EQ(back.auth->challengeText, "0000");
    EXPECT_TRUE(back.auth->secretAnswer.empty());
    // The 103 and its message from answerRecord are reset; the reason for this refusal is carried
    // by the record's error alone.
    EXPECT_EQ(back.auth->challengeResponse.status.statusCode, 100);
    EXPECT_EQ(back.auth->challengeResponse.status.statusMessage, "");
    EXPECT_EQ(back.auth->challengeType, c.kind);
    if (c.call) {
      EXPECT_EQ(sdk.count(c.call), 1);
      EXPECT_EQ(back.auth->error.errorCode, 103);
      EXPECT_EQ(back.auth->error.longErrorCode, 0x2001);
      EXPECT_EQ(back.auth->error.errorString, "Invalid credentials from the SDK");
      // Puts the accepting result back so the refusal ends with its row.
      sdk.setResult(c.call, QORAError_s());
    } else {
      EXPECT_TRUE(sdk.calls().empty()) << "an answer the application cannot send reached the SDK";
      // With no SDK error to pass on, the controller makes its own and puts 119 in both fields.
      // The long code matters, since that is the field by which a failure is recognised.
      EXPECT_EQ(back.auth->error.errorCode, 119);
      EXPECT_EQ(back.auth->error.longErrorCode, 119);
      EXPECT_EQ(back.auth->error.errorString, kUnsupported);
    }
  }
}

TEST_F(AnswerTest, APasswordUpdateRefusedFor147Or167ShowsTheApplicationsOwnText) {
  struct Case {
    int id;
    QString text;
  };
  // The row for 141 is the control: any identifier other than the two special ones must let the
  // SDK's text through unchanged.
  const Case cases[] = {
      {147, QStringLiteral("Passcode update failed - incorrect current passcode. For security reasons you will be "
                           "logged out. Please try again.")},
      {167, QStringLiteral("Current and new passcode should be different")},
      {141, "the SDK's own text"},
  };
  for (const Case& c : cases) {
    emitted.clear();
    // The long code is derived from the identifier, 0x3093 for 147 and 0x30A7 for 167, so both
    // fields have a distinct value to check for each row.
    sdk.setResult("updatePassword", FakeQoraSdk::Failure(c.id, 0x3000 + c.id, "the SDK's own text"));
    controller.QoraHandleAuthResponse(answerRecord(AppTypes::CHLNG_PASSWORD, 2, "new", "old"));
    ASSERT_EQ(emitted.count("handleChallenge"), 1) << c.id;
    const QORAError_s& e = emitted.last("handleChallenge").auth->error;
    EXPECT_EQ(e.errorCode, c.id);
    // Just the text is replaced. Both codes stay as the SDK gave them, so whoever receives the
    // record can still tell the cases apart.
    EXPECT_EQ(e.longErrorCode, 0x3000 + c.id);
    EXPECT_EQ(QString::fromStdString(e.errorString), c.text) << c.id;
  }
}

// A refused time-based-code password: the SDK asks again (one attempt fewer) or reports that the
// attempts ran out before it returns the refusal. What it said then is what the user sees; the
// refused record is not shown over it. A refusal with nothing said before it comes back as any
// refused answer does.
TEST_F(AnswerTest, ARefusedTimeBasedCodePasswordLeavesTheSdksNextWordStanding) {
  struct Case {
    const char* name;
    // What the SDK says to the controller while setTOTPPassword is still running, that is, before
    // the refusal is returned; null when it says nothing.
    std::function<void(QORACallbacksEx&)> raised;
    int refusal;
    // The signals expected in order. One handleChallenge in the first case means that the new
    // prompt was shown and the refused record was not emitted after it.
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"asked again",
       [](QORACallbacksEx& cb) {
         // Asks again with two attempts left. The low part of the long code repeats the
         // identifier: 0x191 is 401.
         cb.getTOTPPassword("alice", QORAChallengeOpMode(0), 2, QORAChallengeResponse_s(),
                            FakeQoraSdk::Failure(401, 0x10400191, "Invalid password"));
       },
       401, {"handleChallenge"}},
      {"attempts ran out",
       [](QORACallbacksEx& cb) {
         // The end of the attempts arrives as a generation result with an empty code and error 413
         // (0x19D), not as a challenge, so no prompt may follow it.
         cb.onTOTPGenerated("alice", "", 0, FakeQoraSdk::Failure(413, 0x1040019D, "attempts exhausted"));
       },
       401, {"TOTPGenerated"}},
      {"nothing said", nullptr, 394, {"handleChallenge"}},
  };
  initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emitted.clear();
    // Assigned for every case, so the null of the last one also removes the callback of the case
    // before it.
    sdk.duringTotpUnlock = c.raised;
    sdk.setResult("setTOTPPassword", FakeQoraSdk::Failure(c.refusal, 0x10400000 + c.refusal, "refused"));
    QORAAuthResponse_s* sent = answerRecord(AppTypes::CHLNG_TOTP, 0, "wrong", "", "", "");
    // Three here against two in the SDK's new prompt: the number alone tells which of the two
    // records is on show.
    sent->attemptsLeft = 3;
    controller.QoraHandleAuthResponse(sent);
    ASSERT_EQ(emitted.names(), c.said);
    // When the attempts ran out there is no challenge record to look at; the list of signals was
    // the whole check.
    if (c.said.front() != "handleChallenge") continue;
    const QORAAuthResponse_s* shown = emitted.last("handleChallenge").auth;
    if (c.raised) {
      EXPECT_NE(shown, sent);  // the SDK's new prompt, not the refused record
      EXPECT_EQ(shown->attemptsLeft, 2);
      EXPECT_EQ(shown->error.errorCode, 401);
    } else {
      EXPECT_EQ(shown, sent);
      EXPECT_EQ(shown->attemptsLeft, 3);
      EXPECT_EQ(shown->error.errorCode, 394);
    }
    EXPECT_EQ(shown->challengeType, AppTypes::CHLNG_TOTP);
  }
  // The hook and the refusal are both taken back, so the fake is left accepting, as it was before
  // the loop.
  sdk.duringTotpUnlock = nullptr;
  sdk.setResult("setTOTPPassword", QORAError_s());
}

TEST_F(AnswerTest, FailureIsTheLongCode) {
  // An identifier without a long code is not a refusal; a long code alone is.
  sdk.setResult("setUser", FakeQoraSdk::Failure(5, 0));
  // Identifier 5 with long code 0 counts as accepted, so nothing is emitted. The second answer
  // below has identifier 0 and long code 77, and its record comes back.
  controller.QoraHandleAuthResponse(answerRecord(AppTypes::CHLNG_CHECK_USER, 0, "alice"));
  EXPECT_TRUE(emitted.events.empty());
  sdk.setResult("setUser", FakeQoraSdk::Failure(0, 77));
  controller.QoraHandleAuthResponse(answerRecord(AppTypes::CHLNG_CHECK_USER, 0, "alice"));
  EXPECT_EQ(emitted.count("handleChallenge"), 1);
}

// ---- initialisation ----------------------------------------------------------------------------------

struct InitCase {
  const char* name;
  // Ports 1 and 65535 are the accepted ends of the range. 0, -1 and 70000 must be stopped by the
  // controller; cut down to 16 bits, 70000 would silently become 4464.
  int port;
  // Only the value 1 hands SSL settings over. The row with 2 has a certificate and password and
  // still sends none.
  int ssl;
  const char* certificate;
  // A certificate goes out only together with its password; if either is empty, SSL stays on
  // without both.
  const char* certificatePassword;
  const char* proxyHost;
  // The proxy needs a host and a port other than 0; with either missing, the start goes ahead
  // without a proxy.
  int proxyPort;
  const char* proxyUser;
  // User and password are sent as a pair. If one is empty the proxy is still used, but both are
  // left blank.
  const char* proxyPassword;
  const char* exceptions;
  // expected
  bool calls;
  bool hasSsl;
  bool hasCertificate;
  bool hasProxy;
  bool proxyCredentials;
  // The exceptions split at semicolons with empty parts dropped: "a.test;;b.test;" gives a.test
  // and b.test, and ";;" gives an empty list.
  Args bypass;
  int sentPort;
};

class InitializeTest : public ControllerFixture {};

TEST_F(InitializeTest, WhatReachesTheSdk) {
  const InitCase cases[] = {
      {"plain", 8443, 0, "", "", "", 0, "", "", "", true, false, false, false, false, {}, 8443},
      {"ssl 1 with certificate", 443, 1, "P12DATA", "p12pw", "", 0, "", "", "", true, true, true, false, false, {}, 443},
      {"ssl 1 without certificate", 443, 1, "", "", "", 0, "", "", "", true, true, false, false, false, {}, 443},
      {"ssl 1 without password", 443, 1, "P12DATA", "", "", 0, "", "", "", true, true, false, false, false, {}, 443},
      {"ssl 2", 443, 2, "P12DATA", "p12pw", "", 0, "", "", "", true, false, false, false, false, {}, 443},
      {"proxy", 1, 0, "", "", "proxy.test", 3128, "", "", "", true, false, false, true, false, {}, 1},
      {"proxy port 0", 65535, 0, "", "", "proxy.test", 0, "u", "p", "", true, false, false, false, false, {}, 65535},
      {"proxy without host", 8443, 0, "", "", "", 3128, "u", "p", "", true, false, false, false, false, {}, 8443},
      {"proxy user only", 8443, 0, "", "", "proxy.test", 3128, "u", "", "", true, false, false, true, false, {}, 8443},
      {"proxy password only", 8443, 0, "", "", "proxy.test", 3128, "", "p", "", true, false, false, true, false, {},
       8443},
      {"proxy credentials", 8443, 0, "", "", "proxy.test", 3128, "u", "p", "a.test;;b.test;", true, false, false,
       true, true, {"a.test", "b.test"}, 8443},
      {"bypass of separators only", 8443, 0, "", "", "proxy.test", 3128, "", "", ";;", true, false, false, true, false,
       {}, 8443},
      {"port 70000", 70000, 0, "", "", "", 0, "", "", "", false, false, false, false, false, {}, 0},
      {"port 0", 0, 0, "", "", "", 0, "", "", "", false, false, false, false, false, {}, 0},
      {"port -1", -1, 0, "", "", "", 0, "", "", "", false, false, false, false, false, {}, 0},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    sdk.clearCalls();
    emitted.clear();
    // The settings live in the static store, so every row sets the profile and the proxy in full;
    // otherwise a proxy or certificate from an earlier row would leak into the next.
    AppStateMgr::SetCurrentProfile("p", "gw.example.test", c.port, "AGENT-INFO", "cert", c.certificate,
                                   c.certificatePassword, c.ssl);
    AppStateMgr::SetProxySettings(c.proxyHost, c.proxyPort, c.proxyUser, c.proxyPassword, c.exceptions, "MANUAL");
    AppStateMgr::SetLoggingLevel(QORA_LOG_NETWORK);
    controller.QoraInitialize();

    if (!c.calls) {
      // Counts initialize alone and not all calls, because a failed start may still ask the SDK
      // for the registered TOTP users, as the next test shows.
      EXPECT_EQ(sdk.count("initialize"), 0);
      ASSERT_EQ(emitted.names(), std::vector<std::string>{"InitializeFailed"});
      // This error comes from the controller itself: with an unusable port it does not ask the SDK
      // at all.
      EXPECT_EQ(emitted.last("InitializeFailed").error.errorCode, 9);
      EXPECT_EQ(emitted.last("InitializeFailed").error.longErrorCode, 9);
      continue;
    }
    ASSERT_EQ(sdk.count("initialize"), 1);
    // A start that was taken on is not yet a success, so nothing may be reported here.
    EXPECT_TRUE(emitted.events.empty());
    const SdkInitArgs a = sdk.initArgs();
    EXPECT_EQ(a.host, "gw.example.test");
    EXPECT_EQ(a.port, c.sentPort);
    EXPECT_EQ(a.agentInfo, "AGENT-INFO");
    EXPECT_EQ(a.cipherSpec, AppLiterals::APP_CIPHER_SPEC.toStdString());
    EXPECT_EQ(a.cipherSalt, AppLiterals::APP_CIPHER_SALT.toStdString());
    EXPECT_EQ(a.optionCount, 0u);
    EXPECT_EQ(a.logLevel, QORA_LOG_NETWORK);
    // The controller is a QObject as well as the callback interface, so the address of that base
    // may differ from the object's own. The cast compares like with like.
    EXPECT_EQ(a.callbacks, static_cast<QORACallbacksEx*>(&controller));
    EXPECT_EQ(a.appContext, QoraController::AppContext());
    EXPECT_EQ(a.hasSsl, c.hasSsl);
    if (c.hasSsl) {
      EXPECT_EQ(a.sslEnabled, 1);
      EXPECT_EQ(a.hasCertificate, c.hasCertificate);
      // Compared with hasCertificate on purpose: a password without its certificate must not reach
      // the SDK either.
      EXPECT_EQ(a.hasCertificatePassword, c.hasCertificate);
      if (c.hasCertificate) {
        EXPECT_EQ(a.certificate, c.certificate);
        EXPECT_EQ(a.certificatePassword, c.certificatePassword);
      }
    }
    EXPECT_EQ(a.hasProxy, c.hasProxy);
    if (c.hasProxy) {
      EXPECT_EQ(a.proxy.proxyHost, c.proxyHost);
      EXPECT_EQ(a.proxy.proxyPort, c.proxyPort);
      EXPECT_EQ(a.proxy.proxyUsername, c.proxyCredentials ? c.proxyUser : "");
      EXPECT_EQ(a.proxy.proxyPassword, c.proxyCredentials ? c.proxyPassword : "");
      EXPECT_EQ(a.proxy.exceptionList, c.bypass);
    }
  }
}

// When initialize is refused outright, the controller must emit InitializeFailed itself or the
// window would wait for a result that does not come. It still loads the names of the TOTP users
// into the store, so they are known without a running session.
TEST_F(InitializeTest, ARefusedStartIsReportedAsTheSdkWouldReportIt) {
  sdk.totpUsers = {"offline-user"};
  sdk.setResult("initialize", FakeQoraSdk::Failure(10, 10, "Invalid connection settings."));
  controller.QoraInitialize();
  ASSERT_EQ(emitted.names(), std::vector<std::string>{"InitializeFailed"});
  EXPECT_EQ(emitted.last("InitializeFailed").error.errorCode, 10);
  EXPECT_EQ(emitted.last("InitializeFailed").error.errorString, "Invalid connection settings.");
  // The user list is fetched after the refusal, not before the start.
  EXPECT_EQ(sdk.names(), (std::vector<std::string>{"initialize", "fetchRegisteredTOTPUsers"}));
  EXPECT_EQ(AppStateMgr::GetTotpUsernames(), std::vector<std::string>{"offline-user"});
  // The core never ran: the direct calls answer without reaching the SDK.
  QString name("svc");
  // The answer 1 comes from the controller's own check that the SDK is running, which is why the
  // fake sees no call.
  EXPECT_EQ(controller.QoraServiceStartStop(name, true), 1);
  EXPECT_EQ(sdk.count("serviceAccessStart"), 0);
}

// The context is compared by address, not by content: two controllers must pass the same object,
// and it has to outlive both, since the SDK holds a plain pointer to it.
TEST_F(InitializeTest, OneContextObjectForEveryStart) {
  controller.QoraInitialize();
  void* first = sdk.initArgs().appContext;
  QoraController other;
  other.QoraInitialize();
  EXPECT_EQ(sdk.initArgs().appContext, first);
  EXPECT_EQ(*static_cast<QString*>(first), "AppCtx");
}

// ---- the other requests ----------------------------------------------------------------------------

enum class FailsOn { Long, Id, Never };

struct RequestRow {
  const char* slot;
  // Calls the slot with fixed arguments; args lists what must come out at the SDK, which is not
  // always the same text or order.
  std::function<void(QoraController&)> send;
  const char* call;
  Args args;
  FailsOn failsOn;
  const char* signal;  // the one signal of a failure; nullptr: none
  // Gets the recorded signal and the error the fake returned. It may be null only where signal is
  // null, because the refusal test calls it without a check.
  std::function<void(const apptest::Emitted&, const QORAError_s&)> check;
};

// At namespace scope, so the row's lambda can pass its address without a capture and the object is
// still there when the lambda runs.
QORADeviceDetails g_device(0, 2, "Laptop", "", "", "dev-1", "app-1", true);

// The shared checks below are local lambdas, so rows that build on one capture it by copy; a
// reference would dangle once this function has returned.
std::vector<RequestRow> requestRows() {
  // The record's single errorCode field takes the SDK's long code: a refusal of 0 and 0x4242
  // arrives as 0x4242. The null pointers tell the receiver that there is no data to read.
  const auto failureRecord = [](const apptest::Emitted& e, const QORAError_s& error) {
    // A fatal assertion leaves just this lambda, which is enough to keep the lines below from
    // reading a null record.
    ASSERT_NE(e.record, nullptr);
    EXPECT_EQ(e.record->errorCode, error.longErrorCode);
    EXPECT_EQ(e.record->responseStatus, nullptr);
    EXPECT_EQ(e.record->configText, nullptr);
    EXPECT_EQ(e.record->devices, nullptr);
  };
  const auto failureDetails = [](const apptest::Emitted& e, const QORAError_s& error) {
    ASSERT_NE(e.details, nullptr);
    EXPECT_EQ(e.details->errorCode, error.longErrorCode);
    EXPECT_EQ(e.details->responseStatus, nullptr);
    EXPECT_EQ(e.details->notifications, nullptr);
  };
  // These signals carry status 100 and "Success" even when the request was refused, so a receiver
  // has to judge by the error and not by the status.
  const auto errorAndSuccessStatus = [](const apptest::Emitted& e, const QORAError_s& error) {
    EXPECT_EQ(e.error.errorCode, error.errorCode);
    EXPECT_EQ(e.error.longErrorCode, error.longErrorCode);
    EXPECT_EQ(e.status.statusCode, 100);
    EXPECT_EQ(e.status.statusMessage, "Success");
  };
  const auto errorOnly = [](const apptest::Emitted& e, const QORAError_s& error) {
    EXPECT_EQ(e.error.errorCode, error.errorCode);
    EXPECT_EQ(e.error.longErrorCode, error.longErrorCode);
    EXPECT_EQ(e.error.errorString, error.errorString);
  };
  // Points to watch in the rows: the token, the login id and the forgot-login-id values are
  // trimmed, while the notification id goes to the SDK with its blanks. forgotLoginId takes its
  // two arguments in the reverse order of the slot. Where a slot takes no user name, "alice" is
  // supplied by the controller.
  return {
      {"QoraResetSDKAuthState", [](QoraController& c) { c.QoraResetSDKAuthState(); }, "resetChallenge", {},
       FailsOn::Never, nullptr, nullptr},
      {"QoraGetConfig", [](QoraController& c) { c.QoraGetConfig("control_panel"); }, "getConfig", {"control_panel"},
       FailsOn::Long, "ConfigReceived", failureRecord},
      {"QoraGetAllChallenges", [](QoraController& c) { c.QoraGetAllChallenges(); }, "getAllChallenges", {"alice"},
       FailsOn::Long, "CredsForUpdate",
       [](const apptest::Emitted& e, const QORAError_s&) {
         // A refused list looks like an empty one: the signal names the user and offers no
         // credential to update.
         EXPECT_EQ(e.texts, QStringList{"alice"});
         EXPECT_TRUE(e.list.isEmpty());
       }},
      {"QoraLogOff", [](QoraController& c) { c.QoraLogOff(); }, "logOff", {"alice"}, FailsOn::Long, "UserLoggedOff",
       [](const apptest::Emitted& e, const QORAError_s& error) {
         ASSERT_NE(e.record, nullptr);
         EXPECT_EQ(e.record->errorCode, error.longErrorCode);
         EXPECT_EQ(e.record->message.toStdString(), error.errorString);
       }},
      {"QoraTerminate", [](QoraController& c) { c.QoraTerminate(); }, "terminate", {}, FailsOn::Long, "Terminated",
       failureRecord},
      {"QoraGetRegisteredDeviceDetails", [](QoraController& c) { c.QoraGetRegisteredDeviceDetails(); },
       "getRegisteredDeviceDetails", {"alice"}, FailsOn::Long, "RegisteredDeviceDetailsRcvd", failureRecord},
      {"UpdateDeviceDetails", [](QoraController& c) { c.UpdateDeviceDetails(&g_device); }, "updateDeviceDetails",
       {"alice", "1", "Laptop"}, FailsOn::Long, "DeviceDetailsUpdated", failureRecord},
      {"QoraGetNotifications",
       [](QoraController& c) { c.QoraGetNotifications("ent", 10, 2, "2025-01-01", "2025-02-01"); },
       "getNotifications", {"10", "2", "ent", "2025-01-01", "2025-02-01"}, FailsOn::Long, "NotificationsReceived",
       failureDetails},
      {"QoraGetNotificationsEx",
       [](QoraController& c) { c.QoraGetNotificationsEx("ent", 5, 0, "a", "b"); }, "getNotificationsEx",
       {"5", "0", "ent", "a", "b"}, FailsOn::Long, "NotificationPollReceived", failureDetails},
      {"QoraGetNotificationHistory",
       [](QoraController& c) { c.QoraGetNotificationHistory(5, "ent", 3, "s", "e", "st", "ac", "kw", "dev"); },
       "getNotificationHistory", {"5", "ent", "3", "s", "e", "st", "ac", "kw", "dev"}, FailsOn::Long,
       "NotificationHistoryReceived", failureDetails},
      {"UpdateNotification", [](QoraController& c) { c.UpdateNotification(" note-1 ", "ACCEPT"); },
       "updateNotification", {" note-1 ", "ACCEPT"}, FailsOn::Long, "NotificationUpdated", failureDetails},
      {"QoraRequestNewJWTToken", [](QoraController& c) { c.QoraRequestNewJWTToken(" refresh "); },
       "requestNewJWTToken", {"refresh"}, FailsOn::Long, "NewJWTTokenReceived",
       [errorAndSuccessStatus](const apptest::Emitted& e, const QORAError_s& error) {
         EXPECT_EQ(e.texts, QStringList{QString()});
         errorAndSuccessStatus(e, error);
       }},
      {"QoraHandleInitiateUpdateSequence", [](QoraController& c) { c.QoraHandleInitiateUpdateSequence("PASSWORD"); },
       "initiateUpdateFlowForCredential", {"PASSWORD"}, FailsOn::Long, "UpdateResponse",
       [errorAndSuccessStatus](const apptest::Emitted& e, const QORAError_s& error) {
         EXPECT_EQ(e.texts, (QStringList{"alice", "PASSWORD"}));
         errorAndSuccessStatus(e, error);
       }},
      {"QoraAddLoginId", [](QoraController& c) { c.QoraAddLoginId(" alice.alt "); }, "addAlternateLoginId",
       {"alice.alt"}, FailsOn::Id, "LoginIdUpdateStatus", errorAndSuccessStatus},
      {"QoraForgotLoginId", [](QoraController& c) { c.QoraForgotLoginId(" EMAILID ", " alice@example.test "); },
       "forgotLoginId", {"alice@example.test", "EMAILID"}, FailsOn::Id, "ForgotLoginIdStatus", errorAndSuccessStatus},
      {"QoraFallbackToNewDeviceActivationFlow", [](QoraController& c) { c.QoraFallbackToNewDeviceActivationFlow(); },
       "fallbackNewDeviceActivationFlow", {}, FailsOn::Id, "FallbackToNewDeviceActivationFlowStatus", errorOnly},
      {"QoraForgotPassword", [](QoraController& c) { c.QoraForgotPassword(); }, "forgotPassword", {}, FailsOn::Long,
       "OnSDKErrorReceived",
       [errorOnly](const apptest::Emitted& e, const QORAError_s& error) {
         errorOnly(e, error);
         EXPECT_EQ(e.texts, QStringList{QString()});
       }},
      {"QoraForgotPasswordByUserID", [](QoraController& c) { c.QoraForgotPasswordByUserID("bob"); },
       "forgotPasswordByUserID", {"bob"}, FailsOn::Long, nullptr, nullptr},
      {"QoraResendActivationCode", [](QoraController& c) { c.QoraResendActivationCode(); }, "resendActivationCode",
       {}, FailsOn::Long, "OnSDKErrorReceived", errorOnly},
      {"QoraResetBlockedUserAccount", [](QoraController& c) { c.QoraResetBlockedUserAccount(); },
       "resetBlockedUserAccount", {}, FailsOn::Long, "OnSDKErrorReceived", errorOnly},
      {"QoraGenerateTotp", [](QoraController& c) { c.QoraGenerateTotp("carol"); }, "generateTOTP", {"carol"},
       FailsOn::Long, "TOTPGenerated",
       [errorOnly](const apptest::Emitted& e, const QORAError_s& error) {
         errorOnly(e, error);
         EXPECT_EQ(e.texts, (QStringList{"carol", QString()}));
         EXPECT_EQ(e.number, 0);
       }},
  };
}

class RequestTest : public ControllerFixture {};

// Nothing is set on the fake, so every call is accepted. The result of a request arrives later
// through a callback; a signal from the slot itself would report it twice.
TEST_F(RequestTest, EachRowMakesItsCallAndNothingElseOnSuccess) {
  for (const RequestRow& row : requestRows()) {
    SCOPED_TRACE(row.slot);
    sdk.clearCalls();
    emitted.clear();
    row.send(controller);
    ASSERT_EQ(sdk.calls().size(), 1u);
    EXPECT_EQ(sdk.calls()[0].name, row.call);
    EXPECT_EQ(sdk.calls()[0].args, row.args);
    EXPECT_TRUE(emitted.events.empty());
  }
}

TEST_F(RequestTest, ARefusalEndsInExactlyItsOneSignal) {
  for (const RequestRow& row : requestRows()) {
    SCOPED_TRACE(row.slot);
    // The field the row tests fails: its one signal. The other field alone: silence.
    const QORAError_s onTested = row.failsOn == FailsOn::Id ? FakeQoraSdk::Failure(130, 0, "refused by id")
                                                            : FakeQoraSdk::Failure(0, 0x4242, "refused by code");
    const QORAError_s onOther = row.failsOn == FailsOn::Id ? FakeQoraSdk::Failure(0, 0x4242, "refused by code")
                                                           : FakeQoraSdk::Failure(130, 0, "refused by id");
    for (const bool tested : {true, false}) {
      const QORAError_s& error = tested ? onTested : onOther;
      sdk.clearCalls();
      emitted.clear();
      sdk.setResult(row.call, error);
      row.send(controller);
      // Rows without a signal, such as the reset and the forgotten password by user id, must stay
      // silent in both runs, even though the tested field reports a refusal.
      if (tested && row.signal) {
        ASSERT_EQ(emitted.names(), std::vector<std::string>{row.signal});
        row.check(emitted.last(row.signal), error);
      } else {
        EXPECT_TRUE(emitted.events.empty()) << (tested ? "tested field" : "other field");
      }
    }
    // Returns the call to accepting before the next row.
    sdk.setResult(row.call, QORAError_s());
  }
}

TEST_F(RequestTest, RowsWithSideEffects) {
  // A refused forgot-password-by-id takes the SDK back to its first challenge.
  sdk.setResult("forgotPasswordByUserID", FakeQoraSdk::Failure(46, 46));
  controller.QoraForgotPasswordByUserID("bob");
  // The order matters: the reset follows the refused request. No signal is involved, so this list
  // of calls is the only trace of the recovery.
  EXPECT_EQ(sdk.names(), (std::vector<std::string>{"forgotPasswordByUserID", "resetChallenge"}));

  // The notification being answered is known to the store before the request goes out.
  controller.UpdateNotification("  note-7\t", "REJECT");
  // The store keeps the id without the blanks and the tab, although the SDK is given it as it
  // came. Code that compares against the stored id must use the trimmed form.
  EXPECT_EQ(AppStateMgr::GetUUIDOfUpdatedNotification(), "note-7");

  // The system proxy is restored before the SDK ends the session or itself.
  sdk.clearCalls();
  // Forgets restores made earlier, so that the two entries below belong to the log-off and the
  // termination.
  proxy.restores.clear();
  controller.QoraLogOff();
  controller.QoraTerminate();
  ASSERT_EQ(proxy.restores.size(), 2u);
  EXPECT_TRUE(proxy.restores[0].logOff);
  // callsBefore is the number of SDK calls already made at the time of the restore: 0 means before
  // logOff was sent. The 1 for the termination is that logOff, so terminate had not gone out yet.
  EXPECT_EQ(proxy.restores[0].callsBefore, 0u);
  EXPECT_FALSE(proxy.restores[1].logOff);
  EXPECT_EQ(proxy.restores[1].callsBefore, 1u);
}

}  // namespace

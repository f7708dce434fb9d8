// The SDK controller's callbacks, fired by the fake SDK from its own thread: each becomes its
// record and its signal (received queued on the test's thread, as on the GUI thread), with the
// store written before the signal; the application values; the Windows-login exchange.
#include "appcore/app_settings.h"
#include "appcore/utils.h"
#include "appcore/zvui_strings.h"
#include "sdk/host/os_tag.h"
#include "tests/app/support/controller_fixture.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <string>
#include <vector>

namespace {

using Fire = std::function<void(QORACallbacksEx&)>;

// Any status other than 100 gets the blocked message, which the 141 row relies on. The session id
// and the single info pair are fixed marks by which the checks recognise that this response
// reached the record.
QORAChallengeResponse_s response(int status = 100) {
  QORAChallengeResponse_s r;
  r.status.statusCode = status;
  r.status.statusMessage = status == 100 ? "Success" : "User is blocked";
  r.sessionID = "ssn-42";
  r.challengeInfo = {{"ADDITIONAL_INFO", "hello"}};
  return r;
}

// The short and the long code differ, so a record that takes one for the other is noticed. The
// short one is cast because the field has an enumeration type.
QORAError_s error() {
  QORAError_s e;
  e.errorCode = static_cast<QORAErrorID>(103);
  e.longErrorCode = 0x1203;
  e.errorString = "Invalid credentials";
  return e;
}

// Base of the tests below. The controller is already initialized when a test body starts, so the
// fake SDK has callbacks to fire at, and emitted collects the signals that arrive on the test's
// thread.
class CallbackTest : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    initialize();
  }
  // Fires on the fake's thread and waits until the signal has reached the test's thread.
  const apptest::Emitted& fireFor(const Fire& fire, const std::string& signal) {
    // Cleared before firing, since a signal of the same name from an earlier call would end the
    // wait at once and be returned as the new one. Callers therefore read the returned entry
    // before they fire again.
    emitted.clear();
    sdk.fire(fire);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(emitted.waitFor(signal)) << signal;
    return emitted.last(signal);
  }
};

// ---- challenges --------------------------------------------------------------------------------------

struct ChallengeCase {
  // One callback with the signal it must cause. kind is compared with the record's challengeType
  // in the loop, and check looks at the fields that are particular to this callback.
  const char* name;
  Fire fire;
  const char* signal;
  AppTypes::Challenge kind;
  std::function<void(const QORAAuthResponse_s&)> check;
};

TEST_F(CallbackTest, EachChallengeBecomesItsRecord) {
  // Holds for the callbacks that are given bob, response() and error() and hand all three on. A
  // row that differs in one of them, such as getUser with its empty userId, spells out its own
  // checks.
  const auto common = [](const QORAAuthResponse_s& r) {
    EXPECT_EQ(r.userId, "bob");
    EXPECT_EQ(r.challengeResponse.sessionID, "ssn-42");
    EXPECT_EQ(r.challengeResponse.challengeInfo.size(), 1u);
    EXPECT_EQ(r.error.longErrorCode, 0x1203);
    EXPECT_EQ(r.error.errorString, "Invalid credentials");
  };
  // For callbacks that have no error parameter: the record must then report zero codes and
  // "Success" instead of leftovers from an earlier error.
  const auto cleanError = [](const QORAAuthResponse_s& r) {
    EXPECT_EQ(r.error.errorCode, 0);
    EXPECT_EQ(r.error.longErrorCode, 0);
    EXPECT_EQ(r.error.errorString, "Success");
  };
  const std::vector<ChallengeCase> cases = {
      {"getUser", [](QORACallbacksEx& cb) { cb.getUser({"alice", "bob"}, "bob", response(), error()); },
       "handleChallenge", AppTypes::CHLNG_CHECK_USER,
       [](const QORAAuthResponse_s& r) {
         // At this stage no user is settled: the suggested name goes to userText, to be shown, and
         // userId stays empty. The known names become the options in the order given.
         EXPECT_EQ(r.userId, "");
         EXPECT_EQ(r.userText, "bob");
         EXPECT_EQ(r.options, (std::vector<std::string>{"alice", "bob"}));
         EXPECT_EQ(r.error.longErrorCode, 0x1203);
       }},
      {"getUser blocked", [](QORACallbacksEx& cb) { cb.getUser({}, "bob", response(141), error()); },
       "handleBlockedUser", AppTypes::CHLNG_CHECK_USER,
       [](const QORAAuthResponse_s& r) {
         // Status 141 changes the signal to handleBlockedUser while the kind remains
         // CHLNG_CHECK_USER. The receiver reads the reason from the status, so code and message
         // must both arrive.
         EXPECT_EQ(r.challengeResponse.status.statusCode, 141);
         EXPECT_EQ(r.challengeResponse.status.statusMessage, "User is blocked");
       }},
      {"getActivationCode",
       [](QORACallbacksEx& cb) { cb.getActivationCode("bob", "Code sent", 2, response(), error()); },
       "handleChallenge", AppTypes::CHLNG_ACT_CODE,
       [common](const QORAAuthResponse_s& r) {
         common(r);
         // verificationKey carries the text that came with the code request. The e-mail and SMS
         // rows below use the same field for the masked address and the masked number.
         EXPECT_EQ(r.verificationKey, "Code sent");
         EXPECT_EQ(r.attemptsLeft, 2);
       }},
      {"selectSecretQuestionAnswer",
       [](QORACallbacksEx& cb) {
         cb.selectSecretQuestionAnswer("bob", 1, {{"q1", "q2"}, {"q3"}}, 2, response(), error());
       },
       "handleChallenge", AppTypes::CHLNG_SEC_QA,
       [common](const QORAAuthResponse_s& r) {
         common(r);
         EXPECT_EQ(r.opMode, 1);
         // The questions keep their grouping: one inner list for each question to be asked, here
         // two choices in the first and one in the second.
         EXPECT_EQ(r.questions, (std::vector<std::vector<std::string>>{{"q1", "q2"}, {"q3"}}));
         EXPECT_EQ(r.questionCount, 2);  // the screen asks for two questions
       }},
      {"getSecretAnswer",
       [](QORACallbacksEx& cb) { cb.getSecretAnswer("bob", 0, 3, {"First pet?", ""}, response(), error()); },
       "handleChallenge", AppTypes::CHLNG_SEC_QA,
       [common](const QORAAuthResponse_s& r) {
         common(r);
         EXPECT_EQ(r.opMode, 0);
         EXPECT_EQ(r.attemptsLeft, 3);
         // The callback's pair is question first, answer second. The answer is empty because the
         // user has yet to give it.
         EXPECT_EQ(r.secretQuestion, "First pet?");
         EXPECT_EQ(r.secretAnswer, "");
       }},
      {"getPassword", [](QORACallbacksEx& cb) { cb.getPassword("bob", 4, 1, response(), error()); }, "handleChallenge",
       AppTypes::CHLNG_PASSWORD,
       [common](const QORAAuthResponse_s& r) {
         common(r);
         EXPECT_EQ(r.opMode, 4);
         EXPECT_EQ(r.attemptsLeft, 1);
       }},
      {"getDeviceName", [](QORACallbacksEx& cb) { cb.getDeviceName("bob", "bob's laptop", response(), error()); },
       "handleChallenge", AppTypes::CHLNG_DEV_NAME,
       [common](const QORAAuthResponse_s& r) {
         common(r);
         EXPECT_EQ(r.deviceName, "bob's laptop");
       }},
      {"activateNewDeviceOptions",
       [](QORACallbacksEx& cb) {
         cb.activateNewDeviceOptions("bob", {"ZAVRID Verify Authentication"}, {{"VERIFY_TIMEOUT", "210"}});
       },
       "handleChallenge", AppTypes::CHLNG_VERIFY_AUTH_OPTIONS,
       [cleanError](const QORAAuthResponse_s& r) {
         cleanError(r);
         // The callback is given "bob", yet the record's userId is empty. It brings no response or
         // error either, so the controller makes up a successful one: status 100, no session id,
         // and the callback's own key and value pairs as challengeInfo.
         EXPECT_EQ(r.userId, "");
         EXPECT_EQ(r.options, std::vector<std::string>{"ZAVRID Verify Authentication"});
         ASSERT_EQ(r.challengeResponse.challengeInfo.size(), 1u);
         EXPECT_EQ(r.challengeResponse.challengeInfo[0].key, "VERIFY_TIMEOUT");
         EXPECT_EQ(r.challengeResponse.status.statusCode, 100);
         EXPECT_EQ(r.challengeResponse.sessionID, "");
       }},
      {"getTOTPPassword", [](QORACallbacksEx& cb) { cb.getTOTPPassword("bob", 0, 2, response(), error()); },
       "handleChallenge", AppTypes::CHLNG_TOTP,
       [common](const QORAAuthResponse_s& r) {
         common(r);
         EXPECT_EQ(r.attemptsLeft, 2);
       }},
      {"onGetLoginID", [](QORACallbacksEx& cb) { cb.onGetLoginID(); }, "handleChallenge", AppTypes::CHLNG_LOGIN_ID,
       [cleanError](const QORAAuthResponse_s& r) {
         cleanError(r);
         EXPECT_EQ(r.userId, "");
       }},
      {"onHandleCustomChallenge",
       [](QORACallbacksEx& cb) {
         // This callback hands over a bare status instead of a whole response. The status must be
         // placed inside the record's challengeResponse, whose challengeInfo stays empty, and the
         // challenge JSON is passed on as text without being parsed.
         QORARequestStatus_s status;
         status.statusCode = 103;
         status.statusMessage = "Try again";
         cb.onHandleCustomChallenge("bob", R"({"chlng_name":"favouriteNumber"})", status, error());
       },
       "handleChallenge", AppTypes::CHLNG_CUSTOM,
       [](const QORAAuthResponse_s& r) {
         EXPECT_EQ(r.userId, "bob");
         EXPECT_EQ(r.challengeText, R"({"chlng_name":"favouriteNumber"})");
         EXPECT_EQ(r.challengeResponse.status.statusCode, 103);
         EXPECT_EQ(r.challengeResponse.status.statusMessage, "Try again");
         EXPECT_TRUE(r.challengeResponse.challengeInfo.empty());
         EXPECT_EQ(r.error.longErrorCode, 0x1203);
       }},
      {"getUserBiometric", [](QORACallbacksEx& cb) { cb.getUserBiometric("bob", 0, 2, response(), error()); },
       "handleChallenge", AppTypes::CHLNG_USER_BIOMETRIC,
       [common](const QORAAuthResponse_s& r) {
         common(r);
         EXPECT_EQ(r.attemptsLeft, 2);
       }},
      {"getEmailAccessCode",
       [](QORACallbacksEx& cb) { cb.getEmailAccessCode("bob", "b***@example.test", 3, response(), error()); },
       "handleChallenge", AppTypes::CHLNG_EMAIL_ACCESS_CODE,
       [common](const QORAAuthResponse_s& r) {
         common(r);
         EXPECT_EQ(r.verificationKey, "b***@example.test");
         EXPECT_EQ(r.attemptsLeft, 3);
       }},
      {"getSMSAccessCode",
       [](QORACallbacksEx& cb) { cb.getSMSAccessCode("bob", "+1***99", 1, response(), error()); }, "handleChallenge",
       AppTypes::CHLNG_SMS_ACCESS_CODE,
       [common](const QORAAuthResponse_s& r) {
         common(r);
         EXPECT_EQ(r.verificationKey, "+1***99");
         EXPECT_EQ(r.attemptsLeft, 1);
       }},
  };
  for (const ChallengeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const apptest::Emitted& e = fireFor(c.fire, c.signal);
    // The list must hold exactly this one signal. It shows, for instance, that a blocked user does
    // not cause handleChallenge in addition to handleBlockedUser.
    ASSERT_EQ(emitted.names(), std::vector<std::string>{c.signal});
    // Stops the test here, because the next lines read through the pointer.
    ASSERT_NE(e.auth, nullptr);
    EXPECT_EQ(e.auth->challengeType, c.kind);
    c.check(*e.auth);
  }
}

// Both values are tried, so a flag left over from the round before cannot pass for the new one.
TEST_F(CallbackTest, APasswordChallengeStoresTheDirectoryFlagBeforeItIsEmitted) {
  for (bool ad : {true, false}) {
    // Starts as the opposite of the expected value: if the slot does not run, or the flag is
    // stored too late, the final comparison fails.
    bool seen = !ad;
    // The connection is direct, so the slot runs inside the emit and sees the store as it is at
    // that moment. A queued slot would run later and could not tell whether the flag was written
    // before or after the signal.
    auto connection = QObject::connect(
        &controller, &QoraController::handleChallenge, &controller,
        [&seen](QORAAuthResponse*) { seen = AppStateMgr::IsADUser(); }, Qt::DirectConnection);
    QORAChallengeResponse_s r = response();
    r.isADUser = ad;
    // r is copied into the callback, which runs on the fake's thread and so does not depend on
    // this loop's variable. The wait inside makes sure that the slot has run before seen is read.
    fireFor([r](QORACallbacksEx& cb) { cb.getPassword("bob", 0, 3, r, QORAError_s()); }, "handleChallenge");
    // The slot refers to seen, which ends with this round, while the controller lives on. Left
    // connected, it would write to a dead variable on the next challenge.
    QObject::disconnect(connection);
    EXPECT_EQ(seen, ad);
  }
}

// ---- login, log-off and the start -----------------------------------------------------------------------

TEST_F(CallbackTest, ALoginStoresItsFactsBeforeItIsEmitted) {
  // stored is what GetLoginIds must return: the login ids in order, then the primary user id. It
  // is appended even when empty, so {"a", "b"} with "" gives three entries, the last of them
  // blank.
  struct Case {
    std::vector<std::string> loginIds;
    std::string primaryUserId;
    QStringList stored;
  };
  const Case cases[] = {
      {{"a", "b"}, "", {"a", "b", ""}},
      {{}, "primary", {"primary"}},
      {{"alice.alt"}, "alice", {"alice.alt", "alice"}},
  };
  // The users that the fake reports as registered for TOTP. The login callback has to fetch them
  // itself and store them before it emits.
  sdk.totpUsers = {"alice", "carol"};
  for (const Case& c : cases) {
    // Without the reset, the group names and TOTP users stored by the first row would still be
    // there and would hide a later row that failed to store them.
    AppStateMgr::ResetAppState();
    QStringList idsAtEmit, secondaryAtEmit;
    QString userAtEmit, groupAtEmit;
    std::vector<std::string> totpAtEmit;
    // Takes a copy of the store during the emit, again over a direct connection. The comparisons
    // wait until after fireFor, when the slot has finished and the test's thread may read the
    // copies.
    auto connection = QObject::connect(
        &controller, &QoraController::UserLoggedIn, &controller,
        [&](QORAChallengeResponse) {
          userAtEmit = AppStateMgr::GetSessionUsername();
          idsAtEmit = AppStateMgr::GetLoginIds();
          groupAtEmit = AppStateMgr::GetPrimaryGroupName();
          secondaryAtEmit = AppStateMgr::GetSecondaryGroupNames();
          totpAtEmit = AppStateMgr::GetTotpUsernames();
        },
        Qt::DirectConnection);
    QORAChallengeResponse_s r = response();
    r.loginIDs = c.loginIds;
    r.primaryUserID = c.primaryUserId;
    // The blanks around the name are there to be trimmed: the store must hold "Staff".
    r.primaryGroupName = " Staff ";
    r.secondaryGroupNames = {"Ops", "Audit"};
    // Drops the calls recorded so far, so that the list compared at the end of the round shows
    // what the login callback alone asked of the SDK.
    sdk.clearCalls();
    const apptest::Emitted& e =
        fireFor([r](QORACallbacksEx& cb) { cb.onUserLoggedIn("alice", r, QORAError_s()); }, "UserLoggedIn");
    // The slot captured this round's locals by reference, so it must be gone before they are.
    QObject::disconnect(connection);
    EXPECT_EQ(e.response.sessionID, "ssn-42");
    EXPECT_EQ(userAtEmit, "alice");
    EXPECT_EQ(idsAtEmit, c.stored);
    EXPECT_EQ(groupAtEmit, "Staff");
    EXPECT_EQ(secondaryAtEmit, (QStringList{"Ops", "Audit"}));
    EXPECT_EQ(totpAtEmit, (std::vector<std::string>{"alice", "carol"}));
    EXPECT_EQ(sdk.names(), std::vector<std::string>{"fetchRegisteredTOTPUsers"});
  }
}

// The agent id is kept in scrambled form, and a slot of SDKInitialized may already read it. It
// therefore has to be fetched, scrambled and stored before the signal goes out.
TEST_F(CallbackTest, TheStartStoresTheScrambledAgentBeforeItIsEmitted) {
  QString agentAtEmit;
  QObject::connect(
      &controller, &QoraController::SDKInitialized, &controller,
      [&](QORAChallengeResponse) { agentAtEmit = AppStateMgr::GetAgentId(); }, Qt::DirectConnection);
  sdk.agentId = "agent-7f3e";
  const apptest::Emitted& e =
      fireFor([](QORACallbacksEx& cb) { cb.onInitialized(response()); }, "SDKInitialized");
  EXPECT_EQ(e.response.sessionID, "ssn-42");
  QString clear("agent-7f3e");
  // Two checks: the stored text equals what Scramble makes of the id, and Unscramble brings the id
  // back, so code that reads the store can recover it.
  EXPECT_EQ(agentAtEmit, utils::Scramble(clear));
  EXPECT_EQ(utils::Unscramble(agentAtEmit), "agent-7f3e");
}

// ---- results ---------------------------------------------------------------------------------------------

struct ResultCase {
  // One callback with its whole visible effect. expected lists the signals in order, and its last
  // entry is the one the loop waits for, so it must not be empty. An empty calls means that the
  // callback must not call the SDK.
  const char* name;
  Fire fire;
  std::vector<std::string> expected;  // the signals, in order
  std::vector<std::string> calls;    // SDK calls the callback makes
  std::function<void(const apptest::ControllerSignals&)> check;
};

// count and listed are separate so that a row can state a count that does not match the list.
// total, start and count also differ in the rows, which brings a mixed-up field to light.
QORAStatusGetNotifications_s notifications(int methodId, int count, size_t listed) {
  QORAStatusGetNotifications_s s;
  s.appContext = QoraController::AppContext();
  s.errorCode = 0;
  s.total = 12;
  s.start = 4;
  s.count = count;
  s.methodID = methodId;
  s.status.statusMessage = "Success";
  s.status.statusCode = 0;
  for (size_t i = 0; i < listed; ++i) {
    QORANotification n;
    n.notification_uuid = "note-" + std::to_string(i);
    s.notifications.push_back(n);
  }
  return s;
}

TEST_F(CallbackTest, EachResultBecomesItsSignal) {
  // Shared by the rows that carry a plain status. 110 differs from the 100 that the controller
  // uses for a success it makes up itself, so the two cannot be confused.
  QORARequestStatus_s status;
  status.statusCode = 110;
  status.statusMessage = "Done";
  const std::vector<ResultCase> cases = {
      {"onInitializeError", [](QORACallbacksEx& cb) { cb.onInitializeError(error()); }, {"InitializeFailed"},
       {"fetchRegisteredTOTPUsers"},
       [](const apptest::ControllerSignals& s) { EXPECT_EQ(s.last("InitializeFailed").error.longErrorCode, 0x1203); }},
      {"onUserLoggedOff",
       [](QORACallbacksEx& cb) { cb.onUserLoggedOff(response(), error()); }, {"UserLoggedOffEx"}, {},
       [](const apptest::ControllerSignals& s) {
         EXPECT_EQ(s.last("UserLoggedOffEx").response.sessionID, "ssn-42");
         EXPECT_EQ(s.last("UserLoggedOffEx").error.longErrorCode, 0x1203);
       }},
      {"onTOTPRegistrationStatus", [](QORACallbacksEx& cb) { cb.onTOTPRegistrationStatus(error()); },
       {"TotpRegistrationStatusReceived"}, {"fetchRegisteredTOTPUsers"},
       [](const apptest::ControllerSignals& s) {
         EXPECT_EQ(s.last("TotpRegistrationStatusReceived").error.longErrorCode, 0x1203);
       }},
      {"onTOTPGenerated", [](QORACallbacksEx& cb) { cb.onTOTPGenerated("carol", "123456", 27, error()); },
       {"TOTPGenerated"}, {},
       [](const apptest::ControllerSignals& s) {
         // Both texts travel in one list, the user first and the code second; the number is the
         // callback's third argument.
         EXPECT_EQ(s.last("TOTPGenerated").texts, (QStringList{"carol", "123456"}));
         EXPECT_EQ(s.last("TOTPGenerated").number, 27);
       }},
      {"credsAvailableForUpdate",
       [](QORACallbacksEx& cb) { cb.credsAvailableForUpdate("alice", {"pass", "secqa", "pattern"}); },
       {"CredsForUpdate"}, {},
       [](const apptest::ControllerSignals& s) {
         EXPECT_EQ(s.last("CredsForUpdate").texts, QStringList{"alice"});
         EXPECT_EQ(s.last("CredsForUpdate").list, (QVector<QString>{"pass", "secqa", "pattern"}));
       }},
      {"UpdateCredentialResponse",
       [status](QORACallbacksEx& cb) { cb.UpdateCredentialResponse("alice", "pass", status, error()); },
       {"UpdateResponse"}, {},
       [](const apptest::ControllerSignals& s) {
         EXPECT_EQ(s.last("UpdateResponse").texts, (QStringList{"alice", "pass"}));
         EXPECT_EQ(s.last("UpdateResponse").status.statusCode, 110);
       }},
      {"onLoginIdUpdateStatus", [status](QORACallbacksEx& cb) { cb.onLoginIdUpdateStatus(status, error()); },
       {"LoginIdUpdateStatus"}, {},
       [](const apptest::ControllerSignals& s) {
         EXPECT_EQ(s.last("LoginIdUpdateStatus").status.statusMessage, "Done");
         EXPECT_EQ(s.last("LoginIdUpdateStatus").error.longErrorCode, 0x1203);
       }},
      {"onForgotLoginIdStatus", [status](QORACallbacksEx& cb) { cb.onForgotLoginIdStatus(status, error()); },
       {"ForgotLoginIdStatus"}, {},
       [](const apptest::ControllerSignals& s) { EXPECT_EQ(s.last("ForgotLoginIdStatus").status.statusCode, 110); }},
      {"onNewJWTTokenReceived",
       [status](QORACallbacksEx& cb) { cb.onNewJWTTokenReceived(R"({"access_token":"t"})", status, error()); },
       {"NewJWTTokenReceived"}, {},
       [](const apptest::ControllerSignals& s) {
         EXPECT_EQ(s.last("NewJWTTokenReceived").texts, QStringList{R"({"access_token":"t"})"});
       }},
      {"onSdkLogPrintRequest",
       [](QORACallbacksEx& cb) { cb.onSdkLogPrintRequest(nullptr, QORA_LOG_NOTIFY, "100% done: é"); },
       {"PrintSdkLogs"}, {},
       [](const apptest::ControllerSignals& s) {
         // The per cent sign would be lost or misread if the message were used as a format string,
         // and the é would be garbled if its UTF-8 bytes were decoded as Latin-1.
         EXPECT_EQ(s.last("PrintSdkLogs").texts, QStringList{QString::fromUtf8("100% done: é")});
         EXPECT_EQ(s.last("PrintSdkLogs").level, QORA_LOG_NOTIFY);
       }},
      {"onTerminate",
       [](QORACallbacksEx& cb) {
         QORAStatusTerminate_s t;
         t.appContext = QoraController::AppContext();
         t.errorCode = 26;
         cb.onTerminate(t);
       },
       {"Terminated"}, {},
       [](const apptest::ControllerSignals& s) {
         const QoraCallBackStatus_s* r = s.last("Terminated").record;
         // The record is reached through a pointer, so a missing one must end the check before it
         // is read.
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->context, QoraController::AppContext());
         EXPECT_EQ(r->errorCode, 26);
       }},
      {"onConfigReceived",
       [](QORACallbacksEx& cb) {
         QORAStatusGetConfig_s c;
         c.appContext = QoraController::AppContext();
         c.config = R"({"data":[]})";
         cb.onConfigReceived(c);
       },
       {"ConfigReceived"}, {},
       [](const apptest::ControllerSignals& s) {
         const QoraCallBackStatus_s* r = s.last("ConfigReceived").record;
         ASSERT_NE(r, nullptr);
         ASSERT_NE(r->configText, nullptr);
         EXPECT_EQ(*r->configText, R"({"data":[]})");
         EXPECT_EQ(r->context, QoraController::AppContext());
       }},
      {"onConfigReceived empty",
       [](QORACallbacksEx& cb) {
         QORAStatusGetConfig_s c;
         // No config is set here. The record must then carry a null configText, not a pointer to
         // an empty string, so receivers test the pointer before reading it. The error code still
         // arrives.
         c.errorCode = 42;
         cb.onConfigReceived(c);
       },
       {"ConfigReceived"}, {},
       [](const apptest::ControllerSignals& s) {
         EXPECT_EQ(s.last("ConfigReceived").record->configText, nullptr);
         EXPECT_EQ(s.last("ConfigReceived").record->errorCode, 42);
       }},
      {"onGetRegistredDeviceDetails",
       [](QORACallbacksEx& cb) {
         QORAStatusGetRegisteredDeviceDetails_s d;
         d.devMgmtCoolingPeriodEndTs = "1767225600000";
         d.devices = {QORADeviceDetails(0, 1, "Laptop", "", "", "d1", "a1", true),
                      QORADeviceDetails(0, 1, "Phone", "", "", "d2", "a1", false)};
         d.status = {"Success", 0};
         cb.onGetRegistredDeviceDetails(d);
       },
       {"RegisteredDeviceDetailsRcvd"}, {},
       [](const apptest::ControllerSignals& s) {
         const QoraCallBackStatus_s* r = s.last("RegisteredDeviceDetailsRcvd").record;
         ASSERT_NE(r, nullptr);
         // The end of the cooling period has no field of its own: it travels in the general text
         // field, unchanged and still a string.
         EXPECT_EQ(r->text, "1767225600000");
         ASSERT_NE(r->responseStatus, nullptr);
         EXPECT_EQ(r->responseStatus->statusMessage, "Success");
         ASSERT_NE(r->devices, nullptr);
         ASSERT_EQ(r->devices->size(), 2u);
         EXPECT_EQ((*r->devices)[1].devName, "Phone");
       }},
      {"onGetRegistredDeviceDetails without devices",
       [](QORACallbacksEx& cb) { cb.onGetRegistredDeviceDetails(QORAStatusGetRegisteredDeviceDetails_s()); },
       {"RegisteredDeviceDetailsRcvd"}, {},
       [](const apptest::ControllerSignals& s) {
         // An empty device list becomes a null pointer, so a receiver must check devices before it
         // loops over them.
         EXPECT_EQ(s.last("RegisteredDeviceDetailsRcvd").record->devices, nullptr);
       }},
      {"onUpdateDeviceDetails",
       [](QORACallbacksEx& cb) {
         QORAStatusUpdateDeviceDetails_s u;
         u.errorCode = 3;
         u.status = {"Cooling period", 46};
         cb.onUpdateDeviceDetails(u);
       },
       {"DeviceDetailsUpdated"}, {},
       [](const apptest::ControllerSignals& s) {
         const QoraCallBackStatus_s* r = s.last("DeviceDetailsUpdated").record;
         // Two separate results: the SDK's own error code and the code in the response status.
         // Here they are 3 and 46, and neither may overwrite the other.
         EXPECT_EQ(r->errorCode, 3);
         EXPECT_EQ(r->responseStatus->statusCode, 46);
       }},
      {"onGetNotifications kind 14", [](QORACallbacksEx& cb) { cb.onGetNotifications(notifications(14, 2, 2)); },
       {"NotificationsReceived"}, {},
       [](const apptest::ControllerSignals& s) {
         // The method id chooses the signal: 14 leads to NotificationsReceived and 18, in the next
         // row, to NotificationPollReceived. The list is attached in both cases.
         const QoraNotfDetails_s* d = s.last("NotificationsReceived").details;
         EXPECT_EQ(d->context, QoraController::AppContext());
         EXPECT_EQ(d->total, 12);
         EXPECT_EQ(d->count, 2);
         ASSERT_NE(d->notifications, nullptr);
         EXPECT_EQ(d->notifications->at(1).notification_uuid, "note-1");
       }},
      {"onGetNotifications kind 18", [](QORACallbacksEx& cb) { cb.onGetNotifications(notifications(18, 1, 1)); },
       {"NotificationPollReceived"}, {},
       [](const apptest::ControllerSignals& s) {
         ASSERT_NE(s.last("NotificationPollReceived").details->notifications, nullptr);
       }},
      {"onGetNotifications count 0", [](QORACallbacksEx& cb) { cb.onGetNotifications(notifications(14, 0, 3)); },
       {"NotificationsReceived"}, {},
       [](const apptest::ControllerSignals& s) {
         // The count decides, not the list: with a count of 0 the pointer is null although three
         // notifications were supplied.
         EXPECT_EQ(s.last("NotificationsReceived").details->notifications, nullptr);
       }},
      {"onUpdateNotification",
       [](QORACallbacksEx& cb) {
         QORAStatusUpdateNotification u;
         u.appContext = QoraController::AppContext();
         u.notification_uuid = "note-9";
         u.status = {"Accepted", 3569};
         cb.onUpdateNotification(u);
       },
       {"NotificationUpdated"}, {},
       [](const apptest::ControllerSignals& s) {
         const QoraNotfDetails_s* d = s.last("NotificationUpdated").details;
         // The context was set in the callback's data but must be null in the record. The id of
         // the updated notification arrives in text instead.
         EXPECT_EQ(d->context, nullptr);
         EXPECT_EQ(d->text, "note-9");
         EXPECT_EQ(d->responseStatus->statusCode, 3569);
       }},
      {"onGetNotificationHistory",
       [](QORACallbacksEx& cb) {
         QORAStatusGetNotificationHistory_s h;
         h.total_count = 19;
         h.history.resize(3);
         h.history[2].notification_uuid = "old-2";
         cb.onGetNotificationHistory(h);
       },
       {"NotificationHistoryReceived"}, {},
       [](const apptest::ControllerSignals& s) {
         const QoraNotfDetails_s* d = s.last("NotificationHistoryReceived").details;
         // count is the number of entries delivered, 3, and not the SDK's total_count of 19, so it
         // can serve as the bound for reading history.
         EXPECT_EQ(d->count, 3);
         ASSERT_NE(d->history, nullptr);
         EXPECT_EQ(d->history->at(2).notification_uuid, "old-2");
       }},
      {"onGetNotificationHistory empty",
       [](QORACallbacksEx& cb) { cb.onGetNotificationHistory(QORAStatusGetNotificationHistory_s()); },
       {"NotificationHistoryReceived"}, {},
       [](const apptest::ControllerSignals& s) {
         EXPECT_EQ(s.last("NotificationHistoryReceived").details->count, 0);
         EXPECT_EQ(s.last("NotificationHistoryReceived").details->history, nullptr);
       }},
      {"onSessionTimeout", [](QORACallbacksEx& cb) { cb.onSessionTimeout(QoraController::AppContext()); },
       {"closeModalDialog", "showSysTrayMessage", "SessionTimeOutWithError"}, {},
       [](const apptest::ControllerSignals& s) {
         // The callback brings nothing but the context, so the controller supplies a status of 100
         // and an error without codes. The tray texts are title, message and image, in that order.
         const apptest::Emitted& tray = s.last("showSysTrayMessage");
         EXPECT_EQ(tray.texts,
                   (QStringList{QStringLiteral("Trevana"), "Your session has expired.", zvui::APP_IMAGE_SMALL.text()}));
         EXPECT_EQ(tray.number, 10000);
         const apptest::Emitted& end = s.last("SessionTimeOutWithError");
         EXPECT_EQ(end.status.statusCode, 100);
         EXPECT_EQ(end.status.statusMessage, "Success");
         EXPECT_EQ(end.error.errorCode, 0);
         EXPECT_EQ(end.error.longErrorCode, 0);
         EXPECT_EQ(end.error.errorString, "Success");
       }},
      {"onSessionTerminated", [status](QORACallbacksEx& cb) { cb.onSessionTerminated(status, error()); },
       {"closeModalDialog", "showSysTrayMessage", "SessionTimeOutWithError"}, {},
       [](const apptest::ControllerSignals& s) {
         // Same three signals as for a timeout, but here the SDK gives a status and an error, and
         // those must be passed on in place of the made-up success.
         EXPECT_EQ(s.last("SessionTimeOutWithError").status.statusCode, 110);
         EXPECT_EQ(s.last("SessionTimeOutWithError").error.longErrorCode, 0x1203);
       }},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows such as a failed start, a log-off or a termination come in between, so each row begins
    // with initialization again. emitted is cleared after it, which keeps signals of the
    // initialization out of the comparison.
    initialize();
    emitted.clear();
    sdk.fire(c.fire);
    // Waiting for the last expected signal is enough, because queued signals from one thread reach
    // a receiver in the order they were emitted.
    ASSERT_TRUE(emitted.waitFor(c.expected.back()));
    EXPECT_EQ(emitted.names(true), c.expected);
    EXPECT_EQ(sdk.names(), c.calls);
    c.check(emitted);
  }
}

TEST_F(CallbackTest, CallbacksWithNothingToReport) {
  // These callbacks are received without any signal or SDK call, even when they carry an error or
  // an option list. One that starts to emit something must move to the table of results above.
  const Fire quiet[] = {
      [](QORACallbacksEx& cb) { cb.onInitializeProgress(error()); },
      [](QORACallbacksEx& cb) { cb.hideLoader(); },
      [](QORACallbacksEx& cb) { cb.showLoader(); },
      [](QORACallbacksEx& cb) { cb.activateUserOptions("bob", {"a"}, {}); },
      [](QORACallbacksEx& cb) { cb.onGetPostLoginChallenges(QORAStatusGetPostLoginChallenges_s()); },
      [](QORACallbacksEx& cb) { cb.onUserEnrollmentResponseReceived("{}", QORARequestStatus_s(), error()); },
      [](QORACallbacksEx& cb) { cb.onResetUserResponseReceived("{}", QORARequestStatus_s(), error()); },
      [](QORACallbacksEx& cb) { cb.onSignDataResponse("a", "b", "c", "d", QORARequestStatus_s(), error()); },
  };
  for (const Fire& f : quiet) sdk.fire(f);
  // A marker behind them: once it has arrived, anything they emitted would have too.
  sdk.fire([](QORACallbacksEx& cb) { cb.onTOTPGenerated("m", "", 0, QORAError_s()); });
  ASSERT_TRUE(emitted.waitFor("TOTPGenerated"));
  EXPECT_EQ(emitted.names(), std::vector<std::string>{"TOTPGenerated"});
  // Silence towards the SDK counts as well: neither the quiet callbacks nor the marker may call
  // it.
  EXPECT_TRUE(sdk.calls().empty());
}

// ---- application values ----------------------------------------------------------------------------------

TEST_F(CallbackTest, ApplicationValues) {
  // The inputs are set first, as the callback reads them when asked. The blanks in the path must
  // come back unchanged, without quotes or escapes.
  AppStateMgr::SetAppDirPath("/tmp/qora app dir");
  QCoreApplication::setApplicationName("Trevana");
  QCoreApplication::setApplicationVersion("25.10.03");
  const std::string tag = zv::getOsVersionInfo();
  // Value 5 is a compact JSON object whose one entry is the system tag in Base64. The expected
  // text is built from the tag at run time, so the test does not depend on the machine it runs on.
  const std::string expectedJson =
      QJsonDocument(QJsonObject{{"OS_MAJOR", QString::fromLatin1(QByteArray::fromStdString(tag).toBase64())}})
          .toJson(QJsonDocument::Compact)
          .toStdString();
  // The number asked for, and the answer. 4, 6 and -1 have no value here and are answered with an
  // empty string.
  const std::pair<int, std::string> cases[] = {
      {0, "/tmp/qora app dir"},
      {1, "Trevana"},
      {2, "25.10.03"},
      {3, AppSettings::Text("platform_name").toStdString()},
      {4, ""},
      {5, expectedJson},
      {6, ""},
      {-1, ""},
  };
  for (const auto& c : cases) {
    // Differs from the empty string that some rows expect, so a callback that did not run cannot
    // pass as an empty answer.
    std::string answer = "unset";
    sdk.fire([&](QORACallbacksEx& cb) {
      answer = cb.getApplicationSpecificValues(static_cast<QORAApplicationValueType>(c.first));
    });
    EXPECT_EQ(answer, c.second) << c.first;
  }
  // Decodes the expected text as its reader would: one key, and a value that turns back into the
  // tag. This guards against an expectation that is itself malformed.
  const QJsonObject five = QJsonDocument::fromJson(QByteArray::fromStdString(expectedJson)).object();
  EXPECT_EQ(five.keys(), QStringList{"OS_MAJOR"});
  EXPECT_EQ(QByteArray::fromBase64(five.value("OS_MAJOR").toString().toLatin1()).toStdString(), tag);
}

// ---- Windows login -------------------------------------------------------------------------------------

TEST_F(CallbackTest, AWindowsLoginRequestWaitsForOneAnswerPerAddress) {
  const std::string url = "https://intranet.example.test/app";
  QORAIWACreds_s first, second;
  // The first request for an address emits GetIwaCreds. The second comes while that one is
  // unanswered, so it asks for nothing new and emits ShowAppWidget instead.
  sdk.fire([&](QORACallbacksEx& cb) { first = cb.getCredentials(url); });
  sdk.fire([&](QORACallbacksEx& cb) { second = cb.getCredentials(url); });
  ASSERT_TRUE(emitted.waitFor("ShowAppWidget"));
  EXPECT_EQ(emitted.names(), (std::vector<std::string>{"GetIwaCreds", "ShowAppWidget"}));
  EXPECT_EQ(emitted.last("GetIwaCreds").texts, QStringList{QString::fromStdString(url)});
  for (const QORAIWACreds_s& c : {first, second}) {
    // The SDK's thread is not held up for the user: both requests return at once with status 2 and
    // empty fields, and the answer follows later through ProvideIwaCreds.
    EXPECT_EQ(c.iwaStatus, 2);
    EXPECT_EQ(c.userName, "");
    EXPECT_EQ(c.password, "");
  }
}

TEST_F(CallbackTest, AnAnswerGoesToTheSdkAndEndsTheWait) {
  // Whether the user gave credentials, and the arguments that must reach setIWACredentials. In the
  // false row a name and a password are handed over all the same, but empty ones must be sent,
  // with status "1" instead of "0".
  struct Case {
    bool given;
    std::vector<std::string> sent;  // url, user, password, status
  };
  const std::string url = "https://intranet.example.test/app";
  const Case cases[] = {
      {true, {url, "CORP\\alice", "S3cret!", "0"}},
      {false, {url, "", "", "1"}},
  };
  for (const Case& c : cases) {
    emitted.clear();
    sdk.fire([&](QORACallbacksEx& cb) { cb.getCredentials(url); });
    ASSERT_TRUE(emitted.waitFor("GetIwaCreds"));
    // Drops earlier calls so that the answer is the one call counted below.
    sdk.clearCalls();
    controller.ProvideIwaCreds(c.given, "CORP\\alice", "S3cret!", QString::fromStdString(url));
    ASSERT_EQ(sdk.calls().size(), 1u);
    EXPECT_EQ(sdk.calls()[0].name, "setIWACredentials");
    EXPECT_EQ(sdk.calls()[0].args, c.sent);
    // The address is no longer pending: the next request asks the application again.
    emitted.clear();
    sdk.fire([&](QORACallbacksEx& cb) { cb.getCredentials(url); });
    // Were the address still pending, this request would emit ShowAppWidget and the wait for
    // GetIwaCreds would fail.
    ASSERT_TRUE(emitted.waitFor("GetIwaCreds"));
    EXPECT_EQ(emitted.count("ShowAppWidget"), 0);
    // Answers the second request too. Otherwise the address would stay pending, and the next row's
    // first request would not emit GetIwaCreds.
    controller.ProvideIwaCreds(false, "", "", QString::fromStdString(url));
  }
}

}  // namespace

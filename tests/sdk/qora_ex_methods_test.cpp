// Every public operation of QORAEx, one row each: the core function it reaches with the arguments
// that reach it (as a recording core sees the call), and the identifier it answers. Operations
// whose core function is not built yet must say so with an error; none may answer "Success" for
// work it did not do. Also the argument checks and the callback table's layout.
#include "sdk/qora_ex.h"

#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/context/core_context.h"
#include "sdk/core_call_log.h"
#include "sdk/qora_callback_table.h"
#include "sdk/qora_challenge_bridge.h"
#include "sdk/qora_error_info.h"
#include "sdk/qora_ex_internal.h"
#include "sdk/qora_services.h"
#include "sdk/qora_status_bridge.h"
#include "sdk/recording_callbacks.h"
#include "tunnels/tunnel_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using Op = std::function<QORAError_s(QORAEx&)>;
using sdktest::calls_of;
using sdktest::core;
using sdktest::CoreCall;
using sdktest::CoreCallLog;
using sdktest::kCoreAnswer;
using sdktest::not_built;
using sdktest::nothing_behind;
using sdktest::Reach;

// One expectation per operation. The name labels failures and is also counted for uniqueness, the
// op runs the wrapper on the given object, and the reach holds the core call as text together with
// the answer the wrapper must hand back.
struct Row {
  const char* name;
  Op op;
  Reach reach;
};

// The QORAEx object is never initialised, so the core context (and the time-based-code context)
// is null in every call; the arguments after it are the operation's.
std::vector<Row> every_operation() {
  // These are static because the rows run after this function has returned. The lambdas use them
  // without capturing them, as output arguments or by address, so automatic variables would not do
  // here. Values that are only read, such as the service and the device list, are captured by copy
  // instead.
  static std::string out_text;
  static std::vector<std::string> out_list;
  static QORAService_s service;
  static std::vector<QORAService_s> services;
  static std::vector<QORAService_s>* all_services = nullptr;
  static unsigned char* buffer = nullptr;
  static int length = 0;
  static int request_id = 0;
  static const unsigned char bytes[] = {1, 2, 3};
  static QORAHTTPRequest_s request;
  request.url = "https://intranet.example.test/";
  QORAService_s svc;
  svc.serviceName = "mail";
  const std::vector<QORADeviceDetails> devices = {QORADeviceDetails(0, 3, "old", "", "", "dev-1", "app", false)};
  auto http_cb = [](QORAHttpStatus_s*) { return 0; };

  // The expected call is plain text: null for an absent pointer, quotes around strings, ptr where
  // some address is passed. Lengths count the text that really reaches the core, so the JSON for
  // "alice" gives 19 and the trimmed " alice\t" gives 5. Argument order can differ between the two
  // sides: getNotificationsEx(10, 1, "bank", ...) arrives as 10, 'bank', 1.
  return {
      // Answers to challenges: the op modes are passed on as given.
      {"setUser", [](QORAEx& q) { return q.setUser("alice"); }, core("SetUser(null, 'alice')")},
      {"setActivationCode", [](QORAEx& q) { return q.setActivationCode("123456"); },
       core("SetActivationCode(null, '123456')")},
      {"activateUsing", [](QORAEx& q) { return q.activateUsing("ActivationCode"); },
       core("ActivateUsing(null, 'ActivationCode')")},
      {"setDeviceName", [](QORAEx& q) { return q.setDeviceName("Laptop"); }, core("SetDeviceName(null, 'Laptop')")},
      {"setPassword", [](QORAEx& q) { return q.setPassword("pw", 14); }, core("SetPassword(null, 'pw', 14)")},
      {"setEmailAccessCode", [](QORAEx& q) { return q.setEmailAccessCode("1234"); },
       core("SetEmailAccessCode(null, '1234')")},
      {"setSMSAccessCode", [](QORAEx& q) { return q.setSMSAccessCode("5678", 23); },
       core("SetSMSAccessCode(null, '5678', 23)")},
      {"setSecretQuestionAnswer",
       [](QORAEx& q) { return q.setSecretQuestionAnswer({{"Pet?", "Rex"}, {"City?", "Oslo"}}, 2); },
       core("SetSecretQuestionAnswer(null, [{'Pet?', 'Rex'}, {'City?', 'Oslo'}], 2)")},
      {"activateDeviceUsingVerifyAuth", [](QORAEx& q) { return q.activateDeviceUsingVerifyAuth("approved"); },
       core("AddDeviceUsingVerifyAuth(null, 'approved')")},
      {"setUserBiometric", [](QORAEx& q) { return q.setUserBiometric("tpl", 6); },
       core("SetUserBiometric(null, 'tpl', 6)")},
      {"submitCustomChallengeResponse", [](QORAEx& q) { return q.submitCustomChallengeResponse(R"({"a":1})"); },
       core(R"(SubmitCustomChallengeResponse(null, '{"a":1}'))")},
      {"updatePassword", [](QORAEx& q) { return q.updatePassword("old", "new", 4); },
       core("UpdatePassword(null, 'old', 'new', 4)")},
      // Time-based codes: the core context, then the time-based-code context.
      {"generateTOTP", [](QORAEx& q) { return q.generateTOTP("alice"); }, core("GenerateTOTP(null, null, 'alice')")},
      {"setTOTPPassword", [](QORAEx& q) { return q.setTOTPPassword("pw"); },
       core("SetTOTPPassword(null, null, 'pw')")},
      {"fetchRegisteredTOTPUsers", [](QORAEx& q) { return q.fetchRegisteredTOTPUsers(out_list); },
       core("FetchRegisteredTOTPUsers(null, null, ptr)")},
      // Flows.
      {"initiateUpdateFlowForCredential", [](QORAEx& q) { return q.initiateUpdateFlowForCredential("Password"); },
       core("InitiateUpdateFlowForCredential(null, 'Password')")},
      {"resetChallenge", [](QORAEx& q) { return q.resetChallenge(); }, core("ResetSDKAuthState(null)")},
      {"fallbackNewDeviceActivationFlow", [](QORAEx& q) { return q.fallbackNewDeviceActivationFlow(); },
       core("FallbackNewDeviceActivationFlow(null)")},
      {"forgotPassword", [](QORAEx& q) { return q.forgotPassword(); }, core("ForgotPassword(null)")},
      {"forgotPasswordByUserID", [](QORAEx& q) { return q.forgotPasswordByUserID("alice"); },
       core("ForgotPasswordByUserID(null, 'alice')")},
      {"resendActivationCode", [](QORAEx& q) { return q.resendActivationCode(); }, core("ResendActivationCode(null)")},
      {"resetBlockedUserAccount", [](QORAEx& q) { return q.resetBlockedUserAccount(); },
       core("ResetBlockedUserAccount(null)")},
      {"addAlternateLoginId", [](QORAEx& q) { return q.addAlternateLoginId("al"); },
       core("AddAlternateLoginID(null, 'al')")},
      {"forgotLoginId", [](QORAEx& q) { return q.forgotLoginId("a@example.test", "EMAILID"); },
       core("ForgotLoginID(null, 'a@example.test', 'EMAILID')")},
      {"requestNewJWTToken", [](QORAEx& q) { return q.requestNewJWTToken("expired"); },
       core("RequestNewJWTToken(null, 'expired')")},
      // Nothing to send and nothing that could fail: a success without any core call.
      {"updateBiometric", [](QORAEx& q) { return q.updateBiometric(true); }, Reach{"", QORA_ERR_NONE}},
      {"enrollUserInZAVRID", [](QORAEx& q) { return q.enrollUserInZAVRID("u", "F", "L", "e", "m", "g"); },
       core("enrollUser(null, 'u', 'F', 'L', 'e', 'm', 'g')")},
      {"resetUserInZAVRID", [](QORAEx& q) { return q.resetUserInZAVRID("alice"); }, nothing_behind()},
      // Services: names and hosts reach the core without the blanks around them.
      {"getServiceByServiceName", [](QORAEx& q) { return q.getServiceByServiceName(" mail ", service); },
       core("coreGetServiceByServiceName(null, 'mail', ptr)")},
      {"getServiceByTargetCoordinate",
       [](QORAEx& q) { return q.getServiceByTargetCoordinate("\t10.0.0.1 ", 25, services); },
       core("coreGetServiceByTargetCoordinate(null, '10.0.0.1', 25, ptr)")},
      {"getAllServices", [](QORAEx& q) { return q.getAllServices(&all_services); }, core("coreGetAllServices(null, ptr)")},
      // Start and stop pass a temporary record that carries the service's name.
      {"serviceAccessStart", [svc](QORAEx& q) { return q.serviceAccessStart(svc); },
       core("coreServiceAccessStart(null, ptr)")},
      {"serviceAccessStop", [svc](QORAEx& q) { return q.serviceAccessStop(svc); },
       core("coreServiceAccessStop(null, ptr)")},
      {"serviceAccessStartAll", [](QORAEx& q) { return q.serviceAccessStartAll(); },
       core("coreServiceAccessStartAll(null)")},
      {"serviceAccessStopAll", [](QORAEx& q) { return q.serviceAccessStopAll(); },
       core("coreServiceAccessStopAll(null)")},
      // Session facts and local encryption: the privacy scope, cipher and lengths as given.
      {"getDefaultCipherSpec", [](QORAEx& q) { return q.getDefaultCipherSpec(out_text); },
       core("coreGetDefaultCipherSpec(null, ptr)")},
      {"getDefaultCipherSalt", [](QORAEx& q) { return q.getDefaultCipherSalt(out_text); },
       core("coreGetDefaultCipherSalt(null, ptr)")},
      {"getSessionID", [](QORAEx& q) { return q.getSessionID(out_text); }, core("coreGetSessionID(null, ptr)")},
      {"getAgentID", [](QORAEx& q) { return q.getAgentID(out_text); }, core("coreGetAgentID(null, ptr)")},
      {"getDeviceID", [](QORAEx& q) { return q.getDeviceID(out_text); }, core("coreGetDeviceID(null, ptr)")},
      {"encryptDataPacket",
       [](QORAEx& q) { return q.encryptDataPacket(2, "AES-256", "salt-e", bytes, 3, &buffer, &length); },
       core("coreEncryptDataPacket(null, 2, 'AES-256', 'salt-e', ptr, 3, ptr, ptr)")},
      {"decryptDataPacket",
       [](QORAEx& q) { return q.decryptDataPacket(8, "AES-128", "salt-d", bytes, 2, &buffer, &length); },
       core("coreDecryptDataPacket(null, 8, 'AES-128', 'salt-d', ptr, 2, ptr, ptr)")},
      // Gateway requests: the configuration request carries the user id as the core's JSON.
      {"terminate", [](QORAEx& q) { return q.terminate(); }, core("coreTerminate(null)")},
      {"getConfig", [](QORAEx& q) { return q.getConfig("alice"); },
       core(R"(coreGetConfig(null, '{"chlng" : "alice"}', 19))")},
      {"getAllChallenges", [](QORAEx& q) { return q.getAllChallenges(" alice\t"); },
       core("coreGetAllChallenges(null, 'alice', 5)")},
      {"logOff", [](QORAEx& q) { return q.logOff("\talice "); }, core("coreLogOff(null, 'alice', 5)")},
      // Notifications: empty texts reach the core as absent; the strings are not trimmed.
      {"getNotifications", [](QORAEx& q) { return q.getNotifications(10, 0, "", "", ""); },
       core("coreGetNotifications(null, 10, null, 0, null, null)")},
      {"getNotificationsEx", [](QORAEx& q) { return q.getNotificationsEx(10, 1, "bank", "", "2026-01-02"); },
       core("coreGetNotificationsEx(null, 10, 'bank', 1, null, '2026-01-02')")},
      {"updateNotification", [](QORAEx& q) { return q.updateNotification(" n-1", "ACCEPT"); },
       core("coreUpdateNotification(null, ' n-1', 'ACCEPT')")},
      {"getNotificationHistory",
       [](QORAEx& q) { return q.getNotificationHistory(10, "", -1, "", "", "answered", "", "pay", ""); },
       core("coreGetNotificationHistory(null, 10, null, -1, null, null, 'answered', null, 'pay', null)")},
      {"getRegisteredDeviceDetails", [](QORAEx& q) { return q.getRegisteredDeviceDetails("alice"); },
       core("coreGetRegistredDeviceDetails(null, 'alice')")},
      {"updateDeviceDetails", [devices](QORAEx& q) { return q.updateDeviceDetails("alice", devices); },
       core(R"(coreUpdateDeviceDetails(null, 'alice', '{ "Permanent": [ { "devName": "old", "createdTs": "", )"
            R"("devUUID": "dev-1", "lastAccessedTs": "", "appUuid": "app", "status": "Delete" } ], "Temporary": [ ] }'))")},
      {"setIWACredentials", [](QORAEx& q) { return q.setIWACredentials("http://x/", QORAIWACreds_s{}); },
       core("coreSetIWACredentials(null, 'http://x/', '', '', 0)")},
      {"openHttpConnection",
       [http_cb](QORAEx& q) { return q.openHttpConnection(&request, http_cb, nullptr, request_id); },
       core("coreOpenHttpConnection(null, ptr, 0, 'https://intranet.example.test/', null, 0, '', 0, ptr)")},
  };
}

// Each operation reaches its own core function with its arguments and answers what that call
// answered (an error here: there is no context); a wrapper that called another function, dropped
// an argument or answered a constant of its own fails its row.
TEST(QoraExMethods, EveryOperationReachesItsCoreFunction) {
  QORAEx* q = QORAEx::GetInstance();  // never initialised: the core has no context
  // Taking the calls also empties the log. This first take drops whatever earlier tests recorded,
  // which would otherwise be counted against the first row.
  CoreCallLog::instance().take();
  // A set, so that two rows with the same name count once and the total at the end fails if a row
  // was copied without being renamed.
  std::set<std::string> names;
  for (const Row& row : every_operation()) {
    SCOPED_TRACE(row.name);
    names.insert(row.name);
    QORAError_s e = row.op(*q);
    const std::vector<CoreCall> calls = CoreCallLog::instance().take();
    // An empty call text means that the core must not be reached at all. Whole lists are compared,
    // so a second, unexpected core call fails a row just as a missing one does.
    const std::vector<std::string> expected =
        row.reach.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.reach.call};
    EXPECT_EQ(calls_of(calls), expected);
    // Every row but those that expect QORA_ERR_NONE must fail here, since no operation can do its
    // work without a context. This also covers the rows marked kCoreAnswer, whose exact error is
    // not written in the table.
    if (row.reach.answer != QORA_ERR_NONE) {
      EXPECT_NE(e.errorCode, QORA_ERR_NONE);
      EXPECT_NE(e.errorString, "Success");
    }
    // kCoreAnswer is a marker and not an identifier: the value to expect is whatever the recorded
    // call returned. The two ASSERT checks come first because the comparison reads calls[0] and
    // its answer, which exist only if exactly one call was logged and it has returned.
    if (row.reach.answer == kCoreAnswer) {
      ASSERT_EQ(calls.size(), 1u);
      ASSERT_TRUE(calls[0].answered);
      EXPECT_EQ(e.longErrorCode, calls[0].answer) << "the core's answer, handed on";
    } else {
      // Here the wrapper decides the answer itself, so no packed core word is involved and the
      // long code equals the short one.
      EXPECT_EQ(e.errorCode, row.reach.answer);
      EXPECT_EQ(e.longErrorCode, row.reach.answer);
    }
    // Text and short code must both agree with the lookup, which catches a wrapper that fills in
    // the fields of the record by hand and lets them drift apart.
    EXPECT_EQ(e.errorString, QORAErrorText(e.errorCode));
    EXPECT_EQ(e.errorCode, QORAErrorFromCode(e.longErrorCode).errorCode);
  }
  // A new operation needs both a row and a higher number here. The count is of distinct names, so
  // it does not notice by itself that the interface has grown.
  EXPECT_EQ(names.size(), 54u);  // one row per operation of the interface besides initialize
  QORAEx::DestroyInstance();
}

TEST(QoraExMethods, NotSupportedSaysSo) {
  // Only the key words are checked, so the rest of the sentence may be reworded freely. The full
  // text is printed when they are missing.
  const std::string text = QORAErrorText(QORA_ERR_FEATURE_NOT_SUPPORTED);
  EXPECT_NE(text.find("not supported"), std::string::npos) << text;
}

// The initialize rows each supply one more argument, which shows the order of the checks: with
// nothing the answer is 10, with agent information 7, with callbacks as well 8, and with a host
// but port 0 it is 9. In the same way a missing HTTP callback answers 4 although the URL is blank
// too, so the callback is checked before the URL.
TEST(QoraExMethods, ArgumentChecksComeFirstAndInOrder) {
  QORAEx* q = QORAEx::GetInstance();
  sdktest::RecordingCallbacks cb;
  // The text starts out non-empty so that the check near the end can tell an emptied output from
  // an untouched one.
  std::string out = "stale";
  // One element, for two reasons: a row passes list[0] as its output, and the size check after the
  // loop can only show that a refused call kept the list if there was something in it.
  std::vector<QORAService_s> list(1);
  int request_id = 0;
  QORAHTTPRequest_s blank_url;
  // Blanks and a tab instead of an empty string, so the row for the URL passes only if the wrapper
  // ignores surrounding blanks before it decides that the URL is missing.
  blank_url.url = " \t ";
  auto http_cb = [](QORAHttpStatus_s*) { return 0; };
  const unsigned char bytes[] = {1};
  unsigned char* buffer = nullptr;
  int length = 0;

  // The operations capture the locals by reference and run inside this test, so those locals must
  // outlive the loop. The expected value is the short code. For the getConfig row with a blank it
  // is worked out from the packed core word, because there the core refuses and not the wrapper.
  struct Check {
    const char* name;
    std::function<QORAError_s()> op;
    int expected;
    const char* core_call = nullptr;  // the checks refuse before the core is reached, but for this
  } checks[] = {
      // initialize: agent information before callbacks before host before port.
      {"initialize: nothing", [&] { return q->initialize("", 0, "", "", "", {}, nullptr, nullptr, QORA_LOG_NONE, nullptr, nullptr); }, 10},
      {"initialize: no callbacks", [&] { return q->initialize("", 0, "x", "", "", {}, nullptr, nullptr, QORA_LOG_NONE, nullptr, nullptr); }, 7},
      {"initialize: no host", [&] { return q->initialize("", 0, "x", "", "", {}, nullptr, nullptr, QORA_LOG_NONE, &cb, nullptr); }, 8},
      {"initialize: port 0", [&] { return q->initialize("h", 0, "x", "", "", {}, nullptr, nullptr, QORA_LOG_NONE, &cb, nullptr); }, 9},
      {"logOff: blank and tab", [&] { return q->logOff(" \t"); }, 44},
      {"getAllChallenges: blank", [&] { return q->getAllChallenges("  "); }, 43},
      {"getConfig: empty", [&] { return q->getConfig(""); }, 42},
      // The blank reaches the core, which has no context to send it with.
      {"getConfig: a blank is a user id", [&] { return q->getConfig(" "); },
       QORAErrorFromCode(core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_GET_CONFIG, 0, 48)).errorCode,
       R"(coreGetConfig(null, '{"chlng" : " "}', 15))"},
      {"getServiceByServiceName: blanks", [&] { return q->getServiceByServiceName(" \t", list[0]); }, 17},
      {"getServiceByTargetCoordinate: blank host", [&] { return q->getServiceByTargetCoordinate(" ", 1, list); }, 8},
      {"getServiceByTargetCoordinate: port 0", [&] { return q->getServiceByTargetCoordinate("h", 0, list); }, 9},
      {"getRegisteredDeviceDetails: blank", [&] { return q->getRegisteredDeviceDetails("\t"); }, 79},
      {"updateDeviceDetails: no id", [&] { return q->updateDeviceDetails(" ", {QORADeviceDetails()}); }, 79},
      {"updateDeviceDetails: no devices", [&] { return q->updateDeviceDetails("alice", {}); }, 79},
      {"openHttpConnection: no request", [&] { return q->openHttpConnection(nullptr, http_cb, nullptr, request_id); }, 4},
      {"openHttpConnection: no callback", [&] { return q->openHttpConnection(&blank_url, nullptr, nullptr, request_id); }, 4},
      {"openHttpConnection: blank url", [&] { return q->openHttpConnection(&blank_url, http_cb, nullptr, request_id); }, 72},
      {"encryptDataPacket: no input", [&] { return q->encryptDataPacket(1, "", "", nullptr, 1, &buffer, &length); }, 77},
      {"encryptDataPacket: length 0", [&] { return q->encryptDataPacket(1, "", "", bytes, 0, &buffer, &length); }, 78},
      {"decryptDataPacket: no input", [&] { return q->decryptDataPacket(1, "", "", nullptr, 1, &buffer, &length); }, 76},
      {"decryptDataPacket: length -1", [&] { return q->decryptDataPacket(1, "", "", bytes, -1, &buffer, &length); }, 75},
  };
  // Starts from an empty log, so that the first row is not charged with calls made before this
  // test.
  CoreCallLog::instance().take();
  for (const Check& c : checks) {
    SCOPED_TRACE(c.name);
    QORAError_s e = c.op();
    EXPECT_EQ(e.errorCode, c.expected);
    EXPECT_EQ(e.errorString, QORAErrorText(c.expected));
    // The log is taken once per row, after the operation. For rows without a core call the list
    // must be empty, which proves that the wrapper refused the arguments before it went to the
    // core.
    EXPECT_EQ(calls_of(CoreCallLog::instance().take()),
              c.core_call ? std::vector<std::string>{c.core_call} : std::vector<std::string>{});
  }
  // A failed check leaves the outputs alone; port 0 keeps the list.
  EXPECT_EQ(list.size(), 1u);
  // A getter empties its output even when the core has nothing to give.
  q->getSessionID(out);
  EXPECT_EQ(out, "");
  // The refused initialize calls that were given this object answer through their return value
  // alone; nothing is reported to the callbacks as well.
  EXPECT_TRUE(cb.calls().empty());
  QORAEx::DestroyInstance();
}

// The order of the steps is what is tested here: a failed initialize, the end of the interface
// object, the deletion of the callbacks, and only then another log line from the core.
TEST(QoraExMethods, AFailedInitialisationIsReportedAndLeavesNothingBehind) {
  // Agent information that does not decrypt: the core refuses it at once.
  auto* cb = new sdktest::RecordingCallbacks();
  cb->set_app_value(QORA_APP_DATA_DIR, ::testing::TempDir());
  QORAEx* q = QORAEx::GetInstance();
  // Host, port and callbacks are all acceptable, so the argument checks let the call through and
  // the error comes from the core. The same object is passed for both of the last two arguments,
  // so a single delete later removes both.
  QORAError_s e = q->initialize("127.0.0.1", 9, "bm90IGFuIGFnZW50", "", "", {"127.0.0.1"}, nullptr, nullptr,
                                QORA_LOG_DEBUG, cb, cb);
  EXPECT_NE(e.errorCode, QORA_ERR_NONE);
  EXPECT_EQ(e.errorString, QORAErrorText(e.errorCode));
  // A failed start must not leave a context on the object, or later calls would work with a core
  // that never came up.
  EXPECT_EQ(q->currentCoreContext(), nullptr);
  EXPECT_FALSE(cb->log_lines().empty());  // the core logs through the host context

  // Once the object is gone its host context reaches nobody: the callbacks may go too, and a
  // later log line of the core (which still holds the host context) touches neither.
  QORAEx::DestroyInstance();
  // This has to follow DestroyInstance. Until then the interface object can still pass log lines
  // to the callbacks, and one arriving after the delete would use freed memory.
  delete cb;
  core_log(CORE_LOG_WARN, "a line after the interface object has gone");
}

// A null result means that no proxy is used. That is the answer for absent settings, for a blank
// host even with a valid port, and for port 0 even with a valid host.
TEST(QoraExMethods, ProxySettingsForTheCore) {
  EXPECT_EQ(initializeProxySettings(nullptr), nullptr);
  QORAProxySettings_s s;
  s.proxyHost = " \t";
  s.proxyPort = 3128;
  EXPECT_EQ(initializeProxySettings(&s), nullptr);
  // The leading blank is deliberate: blanks count when deciding whether a host is present, but the
  // host is handed on exactly as given.
  s.proxyHost = " proxy.example.test";
  s.proxyPort = 0;
  EXPECT_EQ(initializeProxySettings(&s), nullptr);
  s.proxyPort = 3128;
  // A password is only of use with a user name, so a blank name drops "secret" too. The opposite
  // case further down keeps the name "bob" and drops just the blank password.
  s.proxyUsername = " ";
  s.proxyPassword = "secret";
  // The record belongs to the caller and is released with freeProxySettings. The same variable is
  // reused for the second case, so the first record has to be freed before that assignment.
  core_proxy_settings_t* p = initializeProxySettings(&s);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->host, " proxy.example.test");  // untrimmed
  EXPECT_EQ(p->port, 3128);
  EXPECT_EQ(p->user_name, nullptr);  // blank user: neither name nor password
  EXPECT_EQ(p->password, nullptr);
  // With no exceptions the list pointer itself is null, not a list that holds only a terminator,
  // so a reader has to test the pointer before walking it.
  EXPECT_EQ(p->exception_list, nullptr);
  freeProxySettings(p);

  s.proxyUsername = "bob";
  s.proxyPassword = "\t";
  s.exceptionList = {"*.local", "10.*"};
  p = initializeProxySettings(&s);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->user_name, "bob");
  EXPECT_EQ(p->password, nullptr);
  ASSERT_NE(p->exception_list, nullptr);
  EXPECT_STREQ(p->exception_list[0], "*.local");
  EXPECT_STREQ(p->exception_list[1], "10.*");
  // The list carries no count and ends with a null entry: two exceptions take up three slots.
  EXPECT_EQ(p->exception_list[2], nullptr);
  freeProxySettings(p);
}

// The two records complement each other. The first has its fields filled in and two flags set; the
// second leaves name and host null and sets just the third flag, so a flag copied to the wrong
// member shows up in one of them.
TEST(QoraExMethods, ServiceRecordsAndPrivacyScopes) {
  char name[] = "mail";
  char host[] = "10.1.2.3";
  core_service_t a{};
  a.service_name = name;
  a.target_host = host;
  a.target_port = 993;
  a.flags = CORE_SERVICE_STARTED | CORE_SERVICE_AUTO_START;
  a.port_type = 2;
  a.local_port = 41993;
  core_service_t b{};
  // A value outside the accepted port types: it comes out as 1, while the 2 of the first record is
  // kept.
  b.port_type = 7;
  b.flags = CORE_SERVICE_LOCAL_ONLY;
  // The conversion gets no length and stops at the null entry, so leaving that entry out would
  // make it read past the array.
  core_service_t* list[] = {&a, &b, nullptr};
  std::vector<QORAService_s> out = getQORAServiceList(list);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].serviceName, "mail");
  EXPECT_EQ(out[0].targetHost, "10.1.2.3");
  EXPECT_EQ(out[0].targetPort, 993);
  EXPECT_TRUE(out[0].accessStarted);
  EXPECT_FALSE(out[0].localOnly);
  EXPECT_TRUE(out[0].autoStart);
  EXPECT_EQ(out[0].portType, 2);
  EXPECT_EQ(out[0].localPort, 41993);
  // The service name is null in this record. It has to become an empty string, because building a
  // std::string from a null pointer is undefined.
  EXPECT_EQ(out[1].serviceName, "");
  EXPECT_TRUE(out[1].localOnly);
  EXPECT_EQ(out[1].portType, 1);
  // A null list is accepted and gives an empty result, so a caller need not test for it first.
  EXPECT_TRUE(getQORAServiceList(nullptr).empty());

  // Pairs of input and result. The single values 1, 2, 4 and 8 pass unchanged and the other inputs
  // tried become 1. Scopes are not combined as bits: 3 is not read as 1 and 2 together but falls
  // back to 1, and so do 0, 16 and -2.
  const int scopes[][2] = {{1, 1}, {2, 2}, {3, 1}, {4, 4}, {5, 1}, {6, 1}, {7, 1}, {8, 8}, {0, 1}, {16, 1}, {-2, 1}};
  for (const auto& s : scopes) EXPECT_EQ(getCorePrivacyScope(s[0]), s[1]) << s[0];
}

TEST(CallbackTable, NinetyPositionsSeventyOneFilled) {
  core_callbacks_t* table = initializeCallbacks();
  ASSERT_NE(table, nullptr);
  // The table is viewed as plain slots, so that positions can be checked without naming each
  // member. The assertion on the sizes guards this view: if the structure gained a member without
  // a matching change to the entry count, the build would fail here.
  void* entries[CORE_CALLBACKS_ENTRY_COUNT];
  static_assert(sizeof(entries) == sizeof(core_callbacks_t), "one slot per entry");
  std::memcpy(entries, table, sizeof(entries));
  // Positions count from 1, so position 54 is entries[53]. The set holds 19 positions, which
  // leaves 71 of the 90 filled.
  const std::set<int> empty = {54, 55, 56, 57, 58, 59, 60, 63, 64, 65, 66, 69, 70, 71, 73, 78, 79, 80, 81};
  int filled = 0;
  for (int pos = 1; pos <= CORE_CALLBACKS_ENTRY_COUNT; ++pos) {
    const bool is_set = entries[pos - 1] != nullptr;
    filled += is_set ? 1 : 0;
    EXPECT_EQ(is_set, empty.count(pos) == 0) << "position " << pos;
  }
  // The loop alone would accept any change made to the table and to the set of empty positions
  // together. The fixed total makes such a change visible once more.
  EXPECT_EQ(filled, 71);
  // A few fixed positions by the function they hold.
  EXPECT_EQ(table->pfnVuntStatusUpdate, &onVuntStatusUpdate_cb);
  // The loop above only tells filled from empty, so two handlers that had changed places would
  // pass it. Comparing by member name catches that for these entries.
  EXPECT_EQ(table->pfnUpdateCoreContext, &UpdateCoreContext);
  EXPECT_EQ(table->pfnVuntHttpResponse, &on_Vunt_Http_Response_cb);
  EXPECT_EQ(table->pfnSessionTerminated, &fn_session_terminated_cb);
  EXPECT_EQ(table->pfnGetPassword, &fn_get_password_cb);
  EXPECT_EQ(table->pfnGetSmsAccessCode, &fn_get_sms_access_code_cb);
  EXPECT_EQ(table->pfnLogSiemEvent, &fn_on_log_siem_event_cb);
  // The table is one plain block that the caller owns and releases with free; the entries point to
  // functions and need no release of their own.
  std::free(table);
}

TEST(CallbackTable, InterfacesWithNothingOverriddenAnswerTheirDefaults) {
  // An empty subclass compiles only while the interface has no pure virtual method, so this line
  // also checks that an application may override just what it needs.
  struct Nothing : QORACallbacksEx {};
  Nothing n;
  QORAIWACreds_s creds = n.getCredentials("http://x/");
  EXPECT_EQ(creds.userName, "");
  EXPECT_EQ(creds.iwaStatus, 0);
  // An application that does not override this gives an empty answer for its data directory, so
  // code that asks for the value has to cope with an empty string.
  EXPECT_EQ(n.getApplicationSpecificValues(QORA_APP_DATA_DIR), "");
  EXPECT_EQ(n.onTerminate(QORAStatusTerminate_s{}), 0);
}

}  // namespace

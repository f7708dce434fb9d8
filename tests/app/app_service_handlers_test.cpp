// The application controller's service switch (run on the SDK worker, answered queued), the
// automatic Windows-login answer, and the results of credential updates, login ids, the
// fall-back to new-device activation, access tokens and time-based codes, with the real SDK
// controller over the fake SDK and the window, boxes and toasts recorded.
#include "appcore/zvui_strings.h"
#include "tests/app/support/result_handler_test.h"

#include <QFrame>
#include <QSignalSpy>

#include <memory>

using namespace handlertest;

namespace {

// Stands for the gateway's verdict on a request; the tests below use 100 for an accepted one and
// other codes for refusals.
QORARequestStatus_s status(int code, const char* message) {
  QORARequestStatus_s s;
  s.statusCode = code;
  s.statusMessage = message;
  return s;
}

// Takes the short and the long code separately because handlers differ in which one they show.
// Text alone makes no failure: error(0, 0, "No session") still passes as "no error", so a data row
// can switch the failure off with its code while the text stays the same.
QORAError_s error(int id, int longCode, const char* text) {
  QORAError_s e;
  e.errorCode = static_cast<QORAErrorID>(id);
  e.longErrorCode = longCode;
  e.errorString = text;
  return e;
}

// Sets just the name and the host and leaves the other fields at their defaults; the local port is
// expected to be filled in later, by the lookup that follows a successful switch.
QORAService_s service(const char* name, const char* host) {
  QORAService_s s;
  s.serviceName = name;
  s.targetHost = host;
  return s;
}

// The SDK's request for Windows-login credentials of the URL, from its runtime thread.
void askIwa(const std::string& url) {
  // The answer comes back as a separate SDK call, so callers wait for setIWACredentials before
  // they read it.
  Fire([&](QORACallbacksEx& cb) { cb.getCredentials(url); });
}

}  // namespace

// Each test starts from the dashboard session that init() builds, then either fires an SDK
// callback or emits a window signal, and compares the recorded window calls, boxes and toasts with
// what it expects. Callback results are checked straight after Fire, while requests that go
// through the worker are waited for. The application state and the fake SDK are reached through
// shared accessors, so a test that plants a result or a user list in the fake takes it out again.
class AppServiceHandlersTest : public ResultHandlerTest {
  Q_OBJECT

  // The setIWACredentials calls the SDK got: url, user, password, status.
  std::vector<std::vector<std::string>> iwaAnswers() {
    // Keeps the order of the calls, so at(n) is the n-th answer since init() cleared the list. The
    // arguments are recorded as strings, which is why the status is compared with "0" or "1".
    std::vector<std::vector<std::string>> out;
    for (const SdkCall& call : Sdk().calls()) {
      if (call.name == "setIWACredentials") out.push_back(call.args);
    }
    return out;
  }

 private slots:
  void initTestCase() { qRegisterMetaType<QFrame*>(); }  // so that the spies keep the frame
  void init() {
    FreshStart();
    QVERIFY(InitializeSdk(SessionResult("{}")));
    AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
    AppStateMgr::SetSessionUserName("alice");
    AppStateMgr::SetSessionPassword("s3cret");
    // The first host is in mixed case while the tests ask for intranet.bank.test, so the automatic
    // answer works only if hosts are matched without regard to case. The intranet service must
    // stay first, because serviceSwitch reads its port at index 0.
    AppStateMgr::SetServiceDetails(std::make_unique<std::vector<QORAService_s>>(
        std::vector<QORAService_s>{service("intranet", "Intranet.Bank.Test"), service("mail", "mail.bank.test")}));
    // Comes after InitializeSdk so that the calls made while starting the SDK are left out of the
    // counts, and before the recording so that a test sees only its own effects.
    Sdk().clearCalls();
    startRecording();
  }
  // Qt Test runs this also after a failed check, which leaves the test function early, so the
  // recording doesn't carry over into the next test.
  void cleanup() { stopRecording(); }

  // ---- services ----

  void blankServiceNameIsRefusedBeforeTheOverlay() {
    QFrame frame;
    QSignalSpy handled(App(), &AppController::ServiceToggleHandled);
    // Marks the end of the log so far; searching only what follows keeps an earlier test's message
    // from satisfying the check.
    const int logBefore = LogText().size();
    emit Window()->RequestToggleService(&frame, "   ", true);
    QCOMPARE(handled.count(), 0);  // answered queued, after the request returned
    QVERIFY(WaitFor([&] { return handled.count() == 1; }, 2000));
    QCOMPARE(handled[0][0].value<QFrame*>(), &frame);
    QVERIFY(handled[0][1].toInt() != 0);  // the switch goes back
    QVERIFY(window->calls.isEmpty());     // no overlay
    QVERIFY(LogText().mid(logBefore).contains("Invalid service"));
    QCOMPARE(Sdk().count("serviceAccessStart"), 0);
  }

  void serviceSwitch_data() {
    // The failure column holds the long error code, with 0 for success. The same number is
    // expected in the answer to the frame and in the log.
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("failure");
    QTest::newRow("start") << true << 0;
    QTest::newRow("stop") << false << 0;
    QTest::newRow("start failed") << true << 0x210021;
  }
  void serviceSwitch() {
    QFETCH(bool, on);
    QFETCH(int, failure);
    const std::string op = on ? "serviceAccessStart" : "serviceAccessStop";
    // The short code 33 differs from the long one on purpose: the answer has to carry the long
    // code.
    if (failure) Sdk().setResult(op, FakeQoraSdk::Failure(33, failure));
    QFrame frame;
    QSignalSpy handled(App(), &AppController::ServiceToggleHandled);
    const int logBefore = LogText().size();
    emit Window()->RequestToggleService(&frame, "intranet", on);
    QCOMPARE(window->calls, QStringList({"ShowProgressFrame"}));  // the GUI thread goes on meanwhile
    // A second switch while the first runs goes back at once.
    QFrame other;
    // Nothing has returned to the event loop since the first request, so that one is still
    // unanswered here whatever the speed of the worker.
    emit Window()->RequestToggleService(&other, "mail", on);
    QVERIFY(WaitFor([&] { return handled.count() == 2; }, 5000));
    // Taken back only once both answers are in, as the worker could otherwise pick up the success
    // result; and before the comparisons, since a failing one would leave the planted failure
    // behind.
    Sdk().setResult(op, QORAError_s());
    QMap<QFrame*, int> results;  // the worker's answer may come before or after the refusal
    for (const QList<QVariant>& answer : handled) results[answer[0].value<QFrame*>()] = answer[1].toInt();
    // Two answers under two different frames means one each; had one frame been answered twice,
    // the map would hold a single entry.
    QCOMPARE(results.size(), 2);
    QVERIFY(results.value(&other) != 0);
    // The default of -1 keeps a missing answer from looking like the success value 0.
    QCOMPARE(results.value(&frame, -1), failure);
    // One pair for two requests: the refused switch neither shows the overlay a second time nor
    // hides the one that belongs to the running switch.
    QCOMPARE(window->calls, QStringList({"ShowProgressFrame", "HideProgressFrame"}));
    QCOMPARE(Sdk().count(op), 1);
    // The service's record is looked up after a stop as well as after a start, but not after a
    // failure.
    QCOMPARE(Sdk().count("getServiceByServiceName"), failure ? 0 : 1);
    if (failure) {
      // The code is logged in decimal, so 0x210021 is searched for as 2162721.
      QVERIFY(LogText().mid(logBefore).contains(QString("Unable to perform service operation, error : %1").arg(failure)));
    } else {
      // The lookup's record (the fake's local port) is kept for the service.
      QCOMPARE(int(AppStateMgr::GetServiceDetails().at(0).localPort), 8443);
    }
  }

  // ---- Windows-login credentials ----

  void iwaOnTheDashboard() {
    RecordingIwaPrompt prompt(true, "bob", "typed");
    askIwa("http://intranet.bank.test/app");
    QVERIFY(WaitForCall("setIWACredentials", 1));
    // The session's own name and password go out with status 0, and the check after this one shows
    // that no prompt was opened for them.
    QCOMPARE(iwaAnswers().at(0), std::vector<std::string>({"http://intranet.bank.test/app", "alice", "s3cret", "0"}));
    QVERIFY(prompt.targets.isEmpty());
    // Asked again: the session's credentials were refused, so the user is asked.
    askIwa("http://intranet.bank.test/app");
    QVERIFY(WaitForCall("setIWACredentials", 2));
    QCOMPARE(prompt.targets, QStringList({"http://intranet.bank.test/app"}));
    QCOMPARE(iwaAnswers().at(1), std::vector<std::string>({"http://intranet.bank.test/app", "bob", "typed", "0"}));
    QVERIFY(window->calls.contains("BringToTop"));
    // A host that is no service of the session always asks.
    askIwa("http://elsewhere.example/");
    QVERIFY(WaitForCall("setIWACredentials", 3));
    QCOMPARE(prompt.targets.size(), 2);
    // After log-off the first request is answered automatically again.
    Fire([&](QORACallbacksEx& cb) { cb.onUserLoggedOff(SessionResult("{}"), QORAError_s()); });
    // The log-off clears the session's user and replaces its services, so a matching session is
    // built again. What remains to be shown is that the controller has also forgotten that it
    // already answered this URL.
    AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
    AppStateMgr::SetSessionUserName("alice");
    AppStateMgr::SetSessionPassword("s3cret");
    AppStateMgr::SetServiceDetails(std::make_unique<std::vector<QORAService_s>>(
        std::vector<QORAService_s>{service("intranet", "intranet.bank.test")}));
    askIwa("http://intranet.bank.test/app");
    QVERIFY(WaitForCall("setIWACredentials", 4));
    QCOMPARE(iwaAnswers().at(3)[1], std::string("alice"));
    // Still two prompts, so the fourth answer came without asking the user.
    QCOMPARE(prompt.targets.size(), 2);
  }

  void iwaOutsideTheDashboardAsks_data() {
    QTest::addColumn<bool>("submit");
    QTest::newRow("submitted") << true;
    QTest::newRow("cancelled") << false;
  }
  void iwaOutsideTheDashboardAsks() {
    QFETCH(bool, submit);
    // The host is one of the session's services and this is the first request for it, so the
    // application state is the sole reason to ask.
    AppStateMgr::SetAppState(APP_STATE_CHALLENGE);
    RecordingIwaPrompt prompt(submit, "bob", "typed");
    askIwa("http://intranet.bank.test/");
    QVERIFY(WaitForCall("setIWACredentials", 1));
    QCOMPARE(prompt.targets.size(), 1);
    // Copied, not bound by reference: iwaAnswers() returns a temporary, and a reference into it
    // would dangle after this line.
    const auto answer = iwaAnswers().at(0);
    QCOMPARE(answer[1], submit ? std::string("bob") : std::string());
    QCOMPARE(answer[2], submit ? std::string("typed") : std::string());
    // A cancelled prompt is answered too, with empty credentials and status 1, so the SDK's
    // request doesn't stay open.
    QCOMPARE(answer[3], submit ? std::string("0") : std::string("1"));
  }

  // ---- credential updates ----

  void credentialUpdated_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    // Only the "Password" type replaces the session's password; for the other types "s3cret" from
    // init() has to survive although a new password is pending.
    QTest::addColumn<QString>("sessionPassword");
    QTest::newRow("Password") << "Password" << QStringLiteral("User credential updated successfully.") << "n3w-pass";
    QTest::newRow("secqa") << "secqa" << QStringLiteral("User credential updated successfully.") << "s3cret";
    QTest::newRow("other") << "pin" << "User credential updated successfully." << "s3cret";
  }
  void credentialUpdated() {
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QString, sessionPassword);
    // The pending password, stored before the result arrives. It moves into the session on a
    // "Password" result and is then wiped; with "secqa" or "pin" it stays where it is.
    AppStateMgr::SetUpdatedPassword("n3w-pass");
    Fire([&](QORACallbacksEx& cb) { cb.UpdateCredentialResponse("alice", type.toStdString(), status(100, "Done"), QORAError_s()); });
    QCOMPARE(window->calls, QStringList({"HideProgressFrame", "on_btnHome_clicked"}));
    QCOMPARE(newBoxes().size(), size_t(1));
    QCOMPARE(newBoxes()[0].icon, AppTypes::MBICON_INFO);
    QCOMPARE(newBoxes()[0].text, text);
    QCOMPARE(newBoxes()[0].code, 0);
    QCOMPARE(AppStateMgr::GetSessionPassword(), sessionPassword);
    QCOMPARE(AppStateMgr::GetUpdatedPassword().isEmpty(), type == "Password");
  }

  void credentialUpdateRefused_data() {
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<int>("longError");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::newRow("153: box only") << 153 << 0 << QStringList({"HideProgressFrame"}) << "Refused" << 153;
    QTest::newRow("119: dashboard") << 119 << 0 << QStringList({"HideProgressFrame", "on_btnHome_clicked"}) << "Refused"
                                    << 119;
    // Any other refusal and an SDK error: said once, back on the dashboard, nothing sent again.
    QTest::newRow("other: dashboard") << 120 << 0 << QStringList({"HideProgressFrame", "on_btnHome_clicked"})
                                      << "Refused" << 120;
    // Status 100 does not help when the SDK reports an error: the error's text and its long code
    // are shown in place of the gateway's "Refused".
    QTest::newRow("SDK error: dashboard") << 100 << 0x300012
                                          << QStringList({"HideProgressFrame", "on_btnHome_clicked"})
                                          << "Bad password" << 0x300012;
  }
  void credentialUpdateRefused() {
    QFETCH(int, statusCode);
    QFETCH(int, longError);
    QFETCH(QStringList, calls);
    QFETCH(QString, text);
    QFETCH(int, code);
    Fire([&](QORACallbacksEx& cb) {
      cb.UpdateCredentialResponse("alice", "Password", status(statusCode, "Refused"),
                                  longError ? error(18, longError, "Bad password") : QORAError_s());
    });
    QCOMPARE(window->calls, calls);
    QCOMPARE(newBoxes().size(), size_t(1));
    QCOMPARE(newBoxes()[0].icon, AppTypes::MBICON_ERROR);
    QCOMPARE(newBoxes()[0].text, text);
    QCOMPARE(newBoxes()[0].code, code);
  }

  // A failed update sends nothing again by itself: a gateway that fails every answer at once
  // would otherwise get a new request for each failure (the failures arriving inside the box's
  // own loop), with a box each.
  void aFailedUpdateSendsNothingAgain_data() {
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<int>("longError");
    QTest::newRow("refused") << 120 << 0;
    QTest::newRow("gateway gone") << 100 << 0x2000000c;
  }
  void aFailedUpdateSendsNothingAgain() {
    QFETCH(int, statusCode);
    QFETCH(int, longError);
    window.reset();  // the window's request, as the program sends it
    // Calls are examined from this index on, so requests made during the set-up don't count.
    const size_t before = Sdk().calls().size();
    for (int i = 0; i < 3; ++i) {
      Fire([&](QORACallbacksEx& cb) {
        cb.UpdateCredentialResponse("alice", "Password", status(statusCode, "Refused"),
                                    longError ? error(12, longError, "Failed to connect") : QORAError_s());
      });
    }
    QTest::qWait(300);  // room for a request that must not come
    for (size_t i = before; i < Sdk().calls().size(); ++i) {
      QVERIFY2(Sdk().calls()[i].name != "initiateUpdateFlowForCredential", "the update was started again");
    }
  }

  // ---- login ids ----

  void forgotLoginId_data() {
    // The handler gets the status message "Login id sent" in each row, so the refused row expects
    // those words too, only in an error box with the gateway's code 131.
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<int>("errorId");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("resets");
    QTest::newRow("sent") << 100 << 0 << QStringList({"HideProgressFrame"}) << int(AppTypes::MBICON_INFO)
                          << "Login id sent" << 0 << 1;
    QTest::newRow("refused") << 131 << 0 << QStringList({"HideProgressFrame", "ShowLoginIDFrame 2"})
                             << int(AppTypes::MBICON_ERROR) << "Login id sent" << 131 << 0;
    QTest::newRow("SDK error") << 100 << 61 << QStringList({"HideProgressFrame", "ShowLoginIDFrame 2"})
                               << int(AppTypes::MBICON_ERROR) << "No session" << 61 << 0;
  }
  void forgotLoginId() {
    QFETCH(int, statusCode);
    QFETCH(int, errorId);
    QFETCH(QStringList, calls);
    QFETCH(int, icon);
    QFETCH(QString, text);
    QFETCH(int, code);
    QFETCH(int, resets);
    // Success starts the SDK's authentication over; after a failure the user is put back on the
    // login id screen and no reset may be signalled.
    QSignalSpy reset(App(), &AppController::ResetSDKAuthState);
    Fire([&](QORACallbacksEx& cb) {
      cb.onForgotLoginIdStatus(status(statusCode, "Login id sent"), error(errorId, errorId, "No session"));
    });
    QCOMPARE(window->calls, calls);
    QCOMPARE(newBoxes().size(), size_t(1));
    QCOMPARE(int(newBoxes()[0].icon), icon);
    QCOMPARE(newBoxes()[0].text, text);
    QCOMPARE(newBoxes()[0].code, code);
    QCOMPARE(reset.count(), resets);
  }

  void loginIdUpdated_data() {
    // The mode decides which screen a failure returns to: 1 leads to ShowLoginIDFrame 1, while 2
    // and 0 lead to ShowLoginIDFrame 0. Error 142 is the exception, going to the dashboard even in
    // mode 1. A code of -1 marks the row that expects a toast and no box.
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<int>("errorId");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::newRow("added: toast") << 100 << 0 << 1 << QStringList({"HideProgressFrame", "respectAppState"}) << ""
                                  << -1;
    QTest::newRow("limit exceeded: dashboard") << 100 << 142 << 1
                                               << QStringList({"HideProgressFrame", "on_btnHome_clicked"})
                                               << "Limit" << 142;
    QTest::newRow("SDK error, limit screen") << 100 << 61 << 1
                                             << QStringList({"HideProgressFrame", "ShowLoginIDFrame 1"}) << "Limit"
                                             << 61;
    QTest::newRow("SDK error, add screen") << 100 << 61 << 2
                                           << QStringList({"HideProgressFrame", "ShowLoginIDFrame 0"}) << "Limit" << 61;
    QTest::newRow("gateway refusal") << 131 << 0 << 0 << QStringList({"HideProgressFrame", "ShowLoginIDFrame 0"})
                                     << "Login id added" << 131;
  }
  void loginIdUpdated() {
    QFETCH(int, statusCode);
    QFETCH(int, errorId);
    QFETCH(int, mode);
    QFETCH(QStringList, calls);
    QFETCH(QString, text);
    QFETCH(int, code);
    // Set before the callback, which reads it to choose the screen.
    AppStateMgr::SetLoginIdMode(mode);
    Fire([&](QORACallbacksEx& cb) {
      cb.onLoginIdUpdateStatus(status(statusCode, "Login id added"), error(errorId, errorId, "Limit"));
    });
    QCOMPARE(window->calls, calls);
    if (code < 0) {
      QCOMPARE(newBoxes().size(), size_t(0));
      // Exactly one toast, with an empty header and the gateway's message as its text.
      QCOMPARE(toast->headers(), QStringList({QString()}));
      QCOMPARE(toast->texts(), QStringList({"Login id added"}));
      return;
    }
    QCOMPARE(newBoxes().size(), size_t(1));
    QCOMPARE(newBoxes()[0].icon, AppTypes::MBICON_ERROR);
    QCOMPARE(newBoxes()[0].text, text);
    QCOMPARE(newBoxes()[0].code, code);
  }

  void fallbackFailureSwitchesUser() {
    AppStateMgr::SetAppState(APP_STATE_CHALLENGE);
    QSignalSpy reset(App(), &AppController::ResetSDKAuthState);
    Sdk().setResult("fallbackNewDeviceActivationFlow", FakeQoraSdk::Failure(57, 0x570057, "Activation refused"));
    emit Window()->InitiateActivateDeviceFallbackOption();
    QVERIFY(WaitFor([&] { return newBoxes().size() == 1; }, 5000));
    // The failure has to stay planted until the box proves that it was used.
    Sdk().setResult("fallbackNewDeviceActivationFlow", QORAError_s());
    QCOMPARE(newBoxes()[0].icon, AppTypes::MBICON_ERROR);
    QCOMPARE(newBoxes()[0].text, QString("Activation refused"));
    // The short code is shown here, not 0x570057; the credential update's box shows the long one.
    QCOMPARE(newBoxes()[0].code, 57);
    QVERIFY(WaitFor([&] { return reset.count() == 1; }, 2000));  // switch user: the SDK starts over
    QVERIFY(WaitForCall("resetChallenge"));
  }

  // ---- tokens and time-based codes ----

  void tokenFailuresAreLogged() {
    const int logBefore = LogText().size();
    // Three reports in turn: an SDK error despite status 100, a refusal by status alone, and a
    // good token. The first two are logged in different wordings and the third adds no failure
    // line, hence the count of 2 below.
    Fire([&](QORACallbacksEx& cb) { cb.onNewJWTTokenReceived("{}", status(100, "OK"), error(26, 0x260026, "No token")); });
    Fire([&](QORACallbacksEx& cb) { cb.onNewJWTTokenReceived("{}", status(131, "Refused"), QORAError_s()); });
    Fire([&](QORACallbacksEx& cb) { cb.onNewJWTTokenReceived("{\"t\":1}", status(100, "OK"), QORAError_s()); });
    const QString log = LogText().mid(logBefore);
    // The long code appears in decimal, 0x260026 as 2490406, next to the short code 26.
    QVERIFY(log.contains(QString("Access token generation failed long error (%1), short error (26), reason (No token)")
                             .arg(0x260026)));
    QVERIFY(log.contains("Access token generation failed status code (131), status message (Refused)"));
    QCOMPARE(log.count("Access token generation failed"), 2);
    // Token failures go to the log only; the user sees no box.
    QCOMPARE(newBoxes().size(), size_t(0));
  }

  void totpIsHandedToTheWindow() {
    Fire([&](QORACallbacksEx& cb) { cb.onTOTPGenerated("alice", "123456", 27, QORAError_s()); });
    QCOMPARE(window->calls, QStringList({"ShowTOTPFrame alice 123456 27 0"}));
    // A registration status refreshes the online mode from the users the SDK lists.
    AppStateMgr::SetTotpMode(TOTP_MODE_OFF);
    Sdk().totpUsers = {"alice"};
    // The error passed along doesn't prevent the refresh: the mode follows from "alice", the
    // session's user, being in the SDK's list.
    Fire([&](QORACallbacksEx& cb) { cb.onTOTPRegistrationStatus(error(3, 3, "ignored")); });
    // Emptied before the comparison, because a failing one would return and leave the user listed
    // for later tests.
    Sdk().totpUsers.clear();
    QCOMPARE(AppStateMgr::GetTotpMode(), TOTP_MODE_ONLINE);
  }
};

QORA_HANDLER_TEST_MAIN(AppServiceHandlersTest)
#include "app_service_handlers_test.moc"

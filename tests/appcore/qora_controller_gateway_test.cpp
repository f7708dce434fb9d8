// The SDK controller end to end: the real SDK against the test gateway, the controller on its
// worker thread as the program runs it, and the test playing the main window (its requests as
// queued signals, the controller's results received on this thread). A login through every
// challenge kind the controller answers, the credentials the user may update, a password
// update, log-off back to the first challenge, a second login (the gateway pushes to a user
// session only), a pushed end of the session, and termination after a fresh start.
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "appcore/qora_sdk.h"
#include "core/postlogin/signing_key_job.h"
#include "tests/app/support/controller_signals.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/test_gateway_process.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vunt/vunt.h"

namespace {

const char kNewPassword[] = "N3w-Alice-Pass-2468";  // the scenario's new_password

// Emits what the main window would.
class TestWindow : public QObject {
  Q_OBJECT
 signals:
  void Initialize();
  void SubmitAuthResponse(QORAAuthResponse* response);
  void LogOff();
  void GetAllChallenges();
  void InitiateUpdateSequence(QString credential);
  void QoraTerminate();
};

class ControllerGateway : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { apptest::EnsureCoreApp(); }

  void SetUp() override {
    ASSERT_TRUE(appDir.isValid());
    ASSERT_TRUE(gw.running()) << "the test gateway did not start";
    AppStateMgr::ResetAppState();
    AppStateMgr::SetAppDirPath(appDir.path());
    AppStateMgr::SetLoggingLevel(QORA_LOG_NOTIFY);
    AppStateMgr::SetCurrentProfile("testgw", gw.host(), gw.port(), gw.agentInfo(), "", "", "", 0);
    AppStateMgr::SetProxySettings("", 0, "", "", "", "");
    alice = gw.user("alice");
    ASSERT_FALSE(alice.isEmpty());

    controller = new QoraController;
    emitted.reset(new apptest::ControllerSignals(controller));
    QObject::connect(&window, &TestWindow::Initialize, controller, &QoraController::QoraInitialize);
    QObject::connect(&window, &TestWindow::SubmitAuthResponse, controller, &QoraController::QoraHandleAuthResponse);
    QObject::connect(&window, &TestWindow::LogOff, controller, &QoraController::QoraLogOff);
    QObject::connect(&window, &TestWindow::GetAllChallenges, controller, &QoraController::QoraGetAllChallenges);
    QObject::connect(&window, &TestWindow::InitiateUpdateSequence, controller,
                     &QoraController::QoraHandleInitiateUpdateSequence);
    QObject::connect(&window, &TestWindow::QoraTerminate, controller, &QoraController::QoraTerminate);
    sdkThread.start();
    controller->moveToThread(&sdkThread);
  }

  void TearDown() override {
    endController();
    AppStateMgr::ResetAppState();
  }

  // The controller's end, as at the program's end.
  void endController() {
    if (!controller) return;
    sdkThread.quit();
    EXPECT_TRUE(sdkThread.wait(20000));
    emitted.reset();
    delete controller;  // destroys the SDK's object after its callbacks are done
    controller = nullptr;
  }

  QString code(const QString& kind) {
    const QJsonObject answer = gw.command(QJsonObject{{"cmd", "codes"}, {"user", "alice"}});
    const QJsonObject codes = answer.value("codes").toObject();
    if (kind == "activation_code") return answer.value("activation_code").toString(codes.value(kind).toString());
    const QJsonValue v = codes.value(kind);
    return v.isArray() ? v.toArray().last().toString() : v.toString();
  }

  QString secretAnswer(const std::string& question) {
    for (const QJsonValue& qa : alice.value("secqa").toArray()) {
      if (qa.toObject().value("question").toString().toStdString() == question) {
        return qa.toObject().value("answer").toString();
      }
    }
    return QString();
  }

  // A challenge not answered yet (its record is still with the recorder), or null.
  QORAAuthResponse_s* pendingChallenge() {
    for (const apptest::Emitted& e : emitted->events) {
      if (e.name == "handleChallenge" && e.auth) return e.auth;
    }
    return nullptr;
  }

  // Waits for the next challenge (or for `until`) and answers it as the screens would.
  // Returns false when neither came.
  bool answerNext(const char* until, std::vector<int>& kinds, int& otpSeen) {
    const auto pending = [&] { return pendingChallenge() != nullptr; };
    const bool arrived = apptest::WaitFor(
        [&] { return pending() || emitted->count(until) > 0 || emitted->count("InitializeFailed") > 0; }, 30000);
    if (!arrived || !pending()) return arrived;
    QORAAuthResponse_s* r = emitted->take("handleChallenge");
    EXPECT_NE(r, nullptr);
    if (!r) return false;
    EXPECT_EQ(r->error.longErrorCode, 0) << "kind " << r->challengeType << ": " << r->error.errorString;
    kinds.push_back(r->challengeType);
    switch (r->challengeType) {
      case AppTypes::CHLNG_CHECK_USER:
        r->answer = "alice";
        break;
      case AppTypes::CHLNG_PASSWORD:
        r->answer = alice.value("password").toString();
        break;
      case AppTypes::CHLNG_SEC_QA:
        r->secretAnswer = secretAnswer(r->secretQuestion).toStdString();
        break;
      case AppTypes::CHLNG_ACT_CODE:
        // The activation code first, then the one-time code (one batch each).
        r->answer = otpSeen++ == 0 ? code("activation_code") : code("otp");
        break;
      case AppTypes::CHLNG_EMAIL_ACCESS_CODE:
        r->answer = code("emailotp");
        break;
      case AppTypes::CHLNG_SMS_ACCESS_CODE:
        r->answer = code("smsotp");
        break;
      case AppTypes::CHLNG_DEV_NAME:
        r->answer = "Test desk";
        break;
      case AppTypes::CHLNG_USER_BIOMETRIC:
        r->answer = alice.value("biometric").toString();
        break;
      case AppTypes::CHLNG_VERIFY_AUTH_OPTIONS:
        r->answer = QString::fromStdString(r->options.empty() ? std::string() : r->options.front());
        break;
      case AppTypes::CHLNG_CUSTOM:
        r->challengeText = FilledCustomChallenge(r->challengeText, "42");
        break;
      default:
        ADD_FAILURE() << "a challenge kind the test does not answer: " << r->challengeType;
        delete r;
        return false;
    }
    emit window.SubmitAuthResponse(r);
    return true;
  }

  // Logs in from the first challenge on; the kinds answered, in order.
  std::vector<int> login() {
    std::vector<int> kinds;
    int actcodes = 0;
    for (int i = 0; i < 40 && emitted->count("UserLoggedIn") == 0; ++i) {
      if (!answerNext("UserLoggedIn", kinds, actcodes)) break;
    }
    EXPECT_EQ(emitted->count("UserLoggedIn"), 1) << "answered kinds: " << kinds.size();
    return kinds;
  }

  QTemporaryDir appDir;
  TestGatewayProcess gw{"controller_every_kind.json", "alice,bob,carol,dave"};
  QJsonObject alice;
  TestWindow window;
  QThread sdkThread;
  QoraController* controller = nullptr;
  std::unique_ptr<apptest::ControllerSignals> emitted;
};

TEST_F(ControllerGateway, ALoginThroughEveryKindAndTheWayBack) {
  // Start: the application session and the first challenge.
  emit window.Initialize();
  ASSERT_TRUE(emitted->waitFor("SDKInitialized", 1, 30000)) << "InitializeFailed: "
                                                           << emitted->last("InitializeFailed").error.errorString;
  EXPECT_FALSE(AppStateMgr::GetAgentId().isEmpty());

  // Every kind the controller answers, one after another, until the user is logged in.
  const std::vector<int> kinds = login();
  const std::set<int> seen(kinds.begin(), kinds.end());
  const std::set<int> expected{AppTypes::CHLNG_CHECK_USER,        AppTypes::CHLNG_PASSWORD,
                               AppTypes::CHLNG_SEC_QA,            AppTypes::CHLNG_ACT_CODE,
                               AppTypes::CHLNG_EMAIL_ACCESS_CODE, AppTypes::CHLNG_SMS_ACCESS_CODE,
                               AppTypes::CHLNG_DEV_NAME,          AppTypes::CHLNG_USER_BIOMETRIC,
                               AppTypes::CHLNG_VERIFY_AUTH_OPTIONS, AppTypes::CHLNG_CUSTOM};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(emitted->count("UserLoggedIn"), 1);
  EXPECT_EQ(AppStateMgr::GetSessionUsername(), "alice");
  EXPECT_FALSE(AppStateMgr::GetLoginIds().isEmpty());
  EXPECT_FALSE(controller->QoraGetSSNId().isEmpty());

  // The credentials alice may update, then a password update from the dashboard. The login asks
  // for the list itself; a second request while that one is out would race it (the gateway takes
  // the echo of its latest reply only), so the dashboard's request follows the login's report.
  ASSERT_TRUE(emitted->waitFor("CredsForUpdate", 1, 20000));
  emitted->clear();
  emit window.GetAllChallenges();
  ASSERT_TRUE(emitted->waitFor("CredsForUpdate", 1, 20000));
  const apptest::Emitted& creds = emitted->last("CredsForUpdate");
  EXPECT_EQ(creds.texts, QStringList{"alice"});
  ASSERT_TRUE(creds.list.contains("Password"));
  emit window.InitiateUpdateSequence("Password");
  ASSERT_TRUE(apptest::WaitFor([&] { return pendingChallenge() != nullptr; }, 20000));
  QORAAuthResponse_s* update = emitted->take("handleChallenge");
  ASSERT_EQ(update->challengeType, AppTypes::CHLNG_PASSWORD);
  ASSERT_EQ(update->opMode, AppTypes::OP_MODE_UPDATE);
  update->challengeText = alice.value("password").toString().toStdString();
  update->answer = kNewPassword;
  emit window.SubmitAuthResponse(update);
  ASSERT_TRUE(emitted->waitFor("UpdateResponse", 1, 20000));
  EXPECT_EQ(emitted->last("UpdateResponse").error.longErrorCode, 0) << emitted->last("UpdateResponse").error.errorString;
  EXPECT_EQ(emitted->last("UpdateResponse").status.statusCode, 100);
  alice.insert("password", kNewPassword);

  // Log-off: back on the application session, at the first challenge.
  emitted->clear();
  emit window.LogOff();
  ASSERT_TRUE(emitted->waitFor("UserLoggedOffEx", 1, 20000));
  EXPECT_EQ(emitted->last("UserLoggedOffEx").error.longErrorCode, 0);
  ASSERT_TRUE(emitted->waitFor("handleChallenge", 1, 20000));
  EXPECT_EQ(emitted->last("handleChallenge").auth->challengeType, AppTypes::CHLNG_CHECK_USER);

  // Logged in again, the gateway ends the session (it pushes to a user session): the window
  // is asked to close its box first, then told.
  login();
  const QString session = controller->QoraGetSSNId();
  const QJsonObject channel = gw.command(
      QJsonObject{{"cmd", "wait"}, {"what", "push_channels"}, {"ssnid", session}, {"timeout_s", 20}}, 30000);
  ASSERT_TRUE(channel.value("ok").toBool()) << QJsonDocument(channel).toJson().toStdString();
  emitted->clear();
  const QJsonObject pushed = gw.command(QJsonObject{
      {"cmd", "push"}, {"ssnid", session}, {"message", QJsonObject{{"body", QJsonObject{{"req_type", "cache_cleanup"}}}}}});
  ASSERT_FALSE(pushed.value("pushed").toArray().isEmpty()) << QJsonDocument(pushed).toJson().toStdString();
  ASSERT_TRUE(emitted->waitFor("SessionTimeOutWithError", 1, 20000));
  std::vector<std::string> ending;
  for (const std::string& name : emitted->names()) {
    if (name != "CredsForUpdate") ending.push_back(name);  // the login's own report may still arrive
  }
  EXPECT_EQ(ending, (std::vector<std::string>{"closeModalDialog", "showSysTrayMessage", "SessionTimeOutWithError"}));
  EXPECT_EQ(controller->QoraGetSSNId(), "");  // the core is gone: no call reaches the SDK

  // A fresh start, then the SDK is terminated.
  emitted->clear();
  emit window.Initialize();
  ASSERT_TRUE(emitted->waitFor("SDKInitialized", 1, 30000));
  ASSERT_TRUE(emitted->waitFor("handleChallenge", 1, 20000));
  emit window.QoraTerminate();
  ASSERT_TRUE(emitted->waitFor("Terminated", 1, 20000));
  ASSERT_NE(emitted->last("Terminated").record, nullptr);
  EXPECT_EQ(emitted->last("Terminated").record->errorCode, 0);
  EXPECT_EQ(emitted->last("Terminated").record->context, QoraController::AppContext());

  EXPECT_TRUE(gw.problems().isEmpty()) << gw.problems().join("\n").toStdString();
}

// The program ends right after a login whose signing key is still being made: the SDK's network
// thread releases the core last and waits for that worker, and the program's end waits for the
// thread, so nothing of the process (the crypto library's state among it) goes away under it.
std::atomic<bool> g_keyWorkerStarted{false};
std::atomic<bool> g_keyWorkerReleased{false};
std::atomic<bool> g_keyWorkerEnded{false};

TEST_F(ControllerGateway, TheProgramsEndWaitsForTheKeyStillBeingMade) {
  // The worker waits, before it makes the key, until the test lets it go (20 s at most).
  core_set_signing_key_job_hook([](int stage) {
    if (stage == 0) {
      g_keyWorkerStarted = true;
      apptest::WaitFor([] { return g_keyWorkerReleased.load(); }, 20000);
    } else {
      g_keyWorkerEnded = true;
    }
  });
  emit window.Initialize();
  ASSERT_TRUE(emitted->waitFor("SDKInitialized", 1, 30000));
  login();
  ASSERT_TRUE(apptest::WaitFor([] { return g_keyWorkerStarted.load(); }, 20000));
  emit window.QoraTerminate();
  ASSERT_TRUE(emitted->waitFor("Terminated", 1, 20000));

  // The controller and the SDK's object are gone; the network thread still waits for the worker.
  endController();
  EXPECT_EQ(vunt_ending_runtime_count(), 1);
  EXPECT_FALSE(g_keyWorkerEnded.load());

  // The worker goes on a moment later; the program's end returns only after the thread is gone.
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_keyWorkerReleased = true;
  });
  QoraSdk::AwaitEndingThreads();
  EXPECT_EQ(vunt_ending_runtime_count(), 0);
  EXPECT_EQ(vunt_live_runtime_count(), 0);
  EXPECT_TRUE(g_keyWorkerEnded.load());
  release.join();
  core_set_signing_key_job_hook(nullptr);
}

}  // namespace

#include "qora_controller_gateway_test.moc"

// A new user's first days with the real program: qora-client started as a user starts it
// (--no-elevation, a fresh application directory, the test gateway's profile) on the X display
// the test runs under, driven only through its window with real keystrokes. dave activates the
// computer (the activation code, a new password under the gateway's policy with a secret
// question, the device's name), logs in again with an e-mailed access code, finds the desktop's
// proxy pointed at the program's local proxy, exits (the desktop's proxy comes back as it was) and
// starts the program again, which remembers him. Each step is one test function, run in order on
// the same program and gateway; each asserts on what the gateway recorded and on the program's
// windows, and leaves a picture of every screen it passes under
// build/screenshots/activation_journey/. The dashboard's features are the demo journey's
// (journey_e2e_test.cpp).
#include "tests/e2e/support/journey_steps.h"
#include "tests/e2e/support/process_ports.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>

using e2e::Journey;
using e2e::LinesWith;
using e2e::Text;

namespace {

// Shortened session timers of the last login: the idle notice comes 6 s after the last traffic.
constexpr int kIdleTimeoutS = 30;
constexpr int kIdleNoticeBeforeS = 24;
const char kIdleNoticeLog[] = "callback to signal idle timeout";

constexpr const char* kUser = "dave";
constexpr const char* kPassword = "Journey-7x";  // the scenario's new password
constexpr const char* kDeviceName = "Journey desk";
constexpr const char* kSecretAnswer = "Blue Lagoon";

const char* const kChallengePath = "/checkChallenges.htm";
const char* const kProxySchema = "org.gnome.system.proxy";
const char* const kHttpSchema = "org.gnome.system.proxy.http";

}  // namespace

class ActivationJourneyE2eTest : public QObject {
  Q_OBJECT

  Journey journey_{"journey.json", kUser, "activation_journey"};
  e2e::JourneySteps steps_{journey_};
  QImage& screen_ = steps_.screen();
  QString usersProxy_;  // the desktop's proxy setting as the user had it before the program
  bool loggedIn_ = false;  // the second login reached the dashboard
  bool activated_ = false;  // the first start reached the dashboard

  void answer(const QString& text, const QString& shot) { steps_.answer(text, shot); }

 private slots:
  // The steps after the logins need the dashboard and a running program.
  void init() {
    const QByteArray step = QTest::currentTestFunction();
    if (step == "firstStartOnNewDevice" || step == "secondLogin") return;
    if (!loggedIn_) QSKIP("the second login did not reach the dashboard");
    steps_.stillRunning();
  }

  void cleanup() { steps_.afterStep(); }

  void initTestCase() {
    QVERIFY2(journey_.gateway().running(), "the test gateway did not start");
    QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
    // The user's own desktop proxy setting (gsettings, when the program reaches it): none in use,
    // a company proxy filled in from earlier.
    e2e::TestDesktop& desktop = journey_.desktop();
    if (!e2e::TestDesktop::asRoot()) {
      QVERIFY(desktop.set(kProxySchema, "mode", "'none'"));
      QVERIFY(desktop.set(kProxySchema, "ignore-hosts", "['localhost', '127.0.0.0/8', '*.corp.example']"));
      QVERIFY(desktop.set(kHttpSchema, "host", "'proxy.corp.example'"));
      QVERIFY(desktop.set(kHttpSchema, "port", "3128"));
      usersProxy_ = desktop.proxy(QByteArray()).text;
    }
  }

  // First start on a new device: the login id, the activation code the gateway sent, a new
  // password under the gateway's policy with a secret question, the device's name; then the
  // dashboard.
  void firstStartOnNewDevice() {
    steps_.startToLoginId(true, "login-id");
    if (QTest::currentTestFailed()) return;
    answer(kUser, "activation-code");
    if (QTest::currentTestFailed()) return;
    steps_.answerWithCode(kUser, "activation_code", "new-password");
    if (QTest::currentTestFailed()) return;
    // The new password twice (the second field follows with Tab).
    steps_.typedInSecret(kPassword);
    QVERIFY(journey_.window().type(kPassword));
    QVERIFY(journey_.window().key("Tab"));
    steps_.answerOnScreen(kPassword, "secret-question");
    if (QTest::currentTestFailed()) return;
    // A secret question picked from the offered list, its answer twice: the batch goes out.
    QVERIFY(journey_.window().key("Down"));
    QVERIFY(journey_.window().key("Tab"));
    steps_.typedInSecret(kSecretAnswer);
    QVERIFY(journey_.window().type(kSecretAnswer));
    QVERIFY(journey_.window().key("Tab"));
    answer(kSecretAnswer, "device-name");
    if (QTest::currentTestFailed()) return;
    QCOMPARE(steps_.lastLoginStatus(), 100);
    // The device's name: the proposed one replaced.
    QVERIFY(journey_.window().key("ctrl+a"));
    answer(kDeviceName, "dashboard");
    if (QTest::currentTestFailed()) return;
    steps_.onDashboard();
    // The gateway activated the user on this device under the name typed.
    const QJsonObject dave = journey_.user(kUser);
    QCOMPARE(dave.value("state").toString(), QString("active"));
    QVERIFY2(Text(dave.value("device_names")).contains(kDeviceName), Text(dave).constData());
    steps_.noProblems();
    activated_ = !QTest::currentTestFailed();
  }

  // Log-off, then a second login of the same user: the login id, the password, the access code
  // the gateway e-mailed; then the dashboard and its time-based code.
  void secondLogin() {
    if (!activated_) QSKIP("the first start did not reach the dashboard");
    steps_.logOff();
    if (QTest::currentTestFailed()) return;
    answer(kUser, "password");
    if (QTest::currentTestFailed()) return;
    answer(kPassword, "email-access-code");
    if (QTest::currentTestFailed()) return;
    steps_.answerWithCode(kUser, "emailotp", "second-dashboard");
    if (QTest::currentTestFailed()) return;
    steps_.onDashboard();
    steps_.noProblems();
    loggedIn_ = !QTest::currentTestFailed();
    // The header's clock shows the time-based code.
    steps_.timeBasedCode(kUser);
  }


  // The desktop proxy points at the program's local proxy, whose service (started by itself)
  // reaches the portal behind the gateway for the user's other programs.
  void desktopProxy() {
    journey_.window().pinMainWindow(journey_.window().mainWindow().id);
    e2e::DesktopProxy desktop;
    QVERIFY2(e2e::WaitUntil(
                 [&] {
                   desktop = journey_.desktop().proxy(journey_.client()->log());
                   return desktop.mode == "manual" && desktop.httpHost == "127.0.0.1" && desktop.httpPort > 0;
                 },
                 20000),
             qPrintable(desktop.text + "\n" + LinesWith(journey_.client()->log(), "proxy")));
    QVERIFY2(e2e::ListeningPorts(journey_.client()->pid()).contains(desktop.httpPort), qPrintable(desktop.text));
    const QString proxy = QString("http://127.0.0.1:%1").arg(desktop.httpPort);
    QCOMPARE(e2e::TestDesktop::curl("http://portal.example.test/", proxy), QByteArray("portal home\n"));
  }

  // The log-off, then the exit, which puts the desktop's proxy back as the user had it; a second
  // start offers the remembered user, who logs in again; with shortened
  // session timers the core raises the session's idle notice, and the user logs off.
  void logOffExitAndRestart() {
    steps_.logOff();
    if (QTest::currentTestFailed()) return;
    // The user closes the window and confirms.
    e2e::XWindowDriver& window = journey_.window();
    const e2e::XWindow main = window.mainWindow();
    QVERIFY2(e2e::WaitUntil(
                 [&] {
                   if (window.windows().size() > 1) return true;
                   window.requestClose(main.id);
                   QThread::msleep(1000);
                   return window.windows().size() > 1;
                 },
                 20000),
             "no question before the exit");
    QVERIFY(journey_.shot("exit-question"));
    QVERIFY(window.keyToBox("Return"));
    QCOMPARE(journey_.client()->waitForExit(30000), 0);
    const e2e::DesktopProxy restored = journey_.desktop().proxy(journey_.client()->log());
    QVERIFY2(restored.mode == "none" && restored.httpHost != "127.0.0.1", qPrintable(restored.text));
    if (!usersProxy_.isEmpty()) QCOMPARE(restored.text, usersProxy_);
    steps_.noSecretsInLogs();  // the first run's logs, before the second run writes on

    // Before the next start: the program logs everything (the settings screen's most detailed
    // level, so the core's notices show and every secret typed is looked for in the most the
    // program ever writes), and the gateway hands out short session timers.
    {
      QSettings ini(journey_.appDir() + "/qora-client.ini", QSettings::IniFormat);
      ini.setValue("LOGGING/Level", "REQRESP");
    }
    const QJsonObject timers{
        {"create_session",
         QJsonObject{{"general_config", QJsonObject{{"session_idle_timeout", kIdleTimeoutS}}},
                     {"sdk_app_settings", QJsonObject{{"time_intervals_before_idle_timeout", QJsonArray{kIdleNoticeBeforeS}}}}}},
        {"create_user_session", QJsonObject{{"user_settings", QJsonObject{{"NOTIFICATION_POLL_INTERVAL", 600}}}}}};
    QVERIFY(journey_.gateway().command(QJsonObject{{"cmd", "configure"}, {"set", timers}}).value("ok").toBool());

    // The second start (the gateway's profile stands for the one built into the installed
    // program, so it comes again) offers the remembered user: Return alone sends that login id.
    steps_.startToLoginId(true, "second-start");
    if (QTest::currentTestFailed()) return;
    const int since = journey_.nextRequest();
    journey_.markRequests();
    QVERIFY(journey_.window().key("Return"));
    QVERIFY2(journey_.submitAndSettle(kChallengePath, screen_, &screen_), "no answer to the remembered user");
    QVERIFY(journey_.shot("remembered-user-password"));
    const QJsonArray sent = journey_.requests(since, kChallengePath);
    QVERIFY(!sent.isEmpty());
    QVERIFY2(sent.first().toObject().value("body").toString().contains(QString("\"%1\"").arg(kUser)),
             Text(sent.first()).constData());
    answer(kPassword, "email-access-code-again");
    if (QTest::currentTestFailed()) return;
    steps_.answerWithCode(kUser, "emailotp", "dashboard-with-short-timers");
    if (QTest::currentTestFailed()) return;
    // The idle notice: the core raises it once the logged-in session has been idle long enough
    // (one may have come on the login screens already, for the session before the login).
    const auto notices = [&] { return journey_.client()->sdkLog().count(kIdleNoticeLog); };
    const int before = notices();
    steps_.onDashboard();
    QVERIFY2(e2e::WaitUntil([&] { return notices() > before; }, (kIdleTimeoutS - kIdleNoticeBeforeS + 10) * 1000),
             "no idle notice");
    // The program shows no notice of its own (its SDK takes none); the core's word is the log.
    qInfo("%s", qPrintable(LinesWith(journey_.client()->sdkLog(), kIdleNoticeLog).section('\n', -1)));
    QVERIFY(journey_.shot("idle-notice"));
    steps_.logOff();
  }

  void cleanupTestCase() {
    steps_.noSecretsInLogs();
    journey_.stopClient();
  }
};

E2E_JOURNEY_MAIN(ActivationJourneyE2eTest)

#include "activation_journey_e2e_test.moc"

// The user's journey through the real program: qora-client started as a user starts it
// (--no-elevation, a fresh application directory, the test gateway's profile) on the X display
// the test runs under, driven only through its window with real keystrokes. Each step is one
// test function, run in order on the same program and gateway; each asserts on what the gateway
// recorded (the answers it got, no problems) and on the program's windows, and leaves a picture
// of every screen it passes under build/screenshots/journey/.
#include "tests/e2e/support/journey.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using e2e::Journey;

namespace {

constexpr const char* kUser = "dave";
constexpr const char* kPassword = "Journey-7x";  // the scenario's new password
constexpr const char* kDeviceName = "Journey desk";
constexpr const char* kSecretAnswer = "Blue Lagoon";

const char* const kChallengePath = "/checkChallenges.htm";

// The gateway's record of requests as text (for failure messages).
QByteArray Text(const QJsonValue& v) {
  return v.isObject() ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)
                      : QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
}

}  // namespace

class JourneyE2eTest : public QObject {
  Q_OBJECT

  Journey journey_{"journey.json", kUser};
  QImage screen_;  // the picture of the screen shown now
  QStringList secretsTyped_;
  int loginStart_ = 0;  // the gateway's first request record of the login under way
  bool activated_ = false;  // the first start reached the dashboard

  // Types into the screen's focused field and submits it with Return; waits for the gateway's
  // answer and the next screen.
  void answer(const QString& text, const QString& shot) {
    journey_.markRequests();
    QVERIFY(journey_.window().type(text));
    QVERIFY(journey_.window().key("Return"));
    QVERIFY2(journey_.submitAndSettle(kChallengePath, screen_, &screen_), qPrintable("no answer to " + shot));
    QVERIFY(journey_.shot(shot));
  }

  // Types and submits an answer the window keeps until the screens of the same batch are filled
  // (nothing goes to the gateway yet).
  void answerOnScreen(const QString& text, const QString& shot) {
    QVERIFY(journey_.window().type(text));
    QVERIFY(journey_.window().key("Return"));
    QVERIFY2(journey_.window().waitSettled(screen_, 20000, &screen_), qPrintable("no screen after " + shot));
    QVERIFY(journey_.shot(shot));
  }

  // The last login answer the gateway took: its status code.
  int lastLoginStatus() {
    const QJsonArray all = journey_.requests(0, kChallengePath);
    return all.isEmpty() ? -1 : all.last().toObject().value("login").toObject().value("status_code").toInt(-1);
  }

  // The login ended in a user session: the gateway created it and answered every login request
  // with success.
  void onDashboard() {
    QCOMPARE(lastLoginStatus(), 100);
    QVERIFY(journey_.waitAnswered("/createUserSession.htm", loginStart_, 1, 20000));
    QVERIFY(journey_.client()->running());
  }

  // The header's log-off button (the right-most, at the window's top right), the question
  // answered yes with Return; the program starts a new session for the next login.
  void logOff() {
    loginStart_ = journey_.nextRequest();
    const e2e::XWindow main = journey_.window().mainWindow();
    QVERIFY(main.id);
    QVERIFY(journey_.window().click(main.width - 51, 22));
    QVERIFY(journey_.window().waitSettled(screen_, 10000, &screen_));
    QVERIFY(journey_.shot("log-off"));
    QVERIFY2(journey_.window().windows().size() > 1, "no question before the log-off");
    QVERIFY(journey_.window().keyToBox("Return"));
    QVERIFY(journey_.waitAnswered("/invalidateUserSession.htm", loginStart_, 1, 20000));
    QVERIFY(journey_.window().waitSettled(screen_, 20000, &screen_));
    QVERIFY(journey_.shot("login-id-again"));
  }

  void noProblems() {
    const QStringList problems = journey_.gateway().problems();
    if (!problems.isEmpty()) journey_.shot("failed");
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
  }

  // Starts the program and waits for the login id screen (the program starts the session
  // itself).
  void startToLoginId(bool withProfile, const QString& shot) {
    journey_.markRequests();
    loginStart_ = journey_.nextRequest();
    QVERIFY(journey_.startClient(withProfile));
    QVERIFY2(journey_.window().waitForWindow(60000), "the program showed no window");
    QVERIFY(journey_.waitAnswered("/createSession.htm", loginStart_, 1, 60000));
    // The start view keeps still with its busy sign a while after the session is up; the login id
    // screen then replaces it. Should it already be there, the wait for a change runs out and
    // the screen shown is it.
    const QImage start = journey_.window().settle(30000, 300);
    journey_.window().waitSettled(start, 15000, &screen_);
    QVERIFY(journey_.shot(shot));
  }

 private slots:
  void initTestCase() {
    QVERIFY2(journey_.gateway().running(), "the test gateway did not start");
    QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
  }

  // First start on a new device: the login id, the activation code the gateway sent, a new
  // password under the gateway's policy with a secret question, the device's name; then the
  // dashboard.
  void firstStartOnNewDevice() {
    startToLoginId(true, "login-id");
    if (QTest::currentTestFailed()) return;
    answer(kUser, "activation-code");
    if (QTest::currentTestFailed()) return;
    const QString activation = journey_.code(kUser, "activation_code");
    QVERIFY(!activation.isEmpty());
    secretsTyped_ << activation;
    answer(activation, "new-password");
    if (QTest::currentTestFailed()) return;
    // The new password twice (the second field follows with Tab).
    secretsTyped_ << kPassword;
    QVERIFY(journey_.window().type(kPassword));
    QVERIFY(journey_.window().key("Tab"));
    answerOnScreen(kPassword, "secret-question");
    if (QTest::currentTestFailed()) return;
    // A secret question picked from the offered list, its answer twice: the batch goes out.
    QVERIFY(journey_.window().key("Down"));
    QVERIFY(journey_.window().key("Tab"));
    secretsTyped_ << kSecretAnswer;
    QVERIFY(journey_.window().type(kSecretAnswer));
    QVERIFY(journey_.window().key("Tab"));
    answer(kSecretAnswer, "device-name");
    if (QTest::currentTestFailed()) return;
    QCOMPARE(lastLoginStatus(), 100);
    // The device's name: the proposed one replaced.
    QVERIFY(journey_.window().key("ctrl+a"));
    answer(kDeviceName, "dashboard");
    if (QTest::currentTestFailed()) return;
    onDashboard();
    // The gateway activated the user on this device under the name typed.
    const QJsonObject dave = journey_.user(kUser);
    QCOMPARE(dave.value("state").toString(), QString("active"));
    QVERIFY2(Text(dave.value("device_names")).contains(kDeviceName), Text(dave).constData());
    noProblems();
    activated_ = !QTest::currentTestFailed();
  }

  // Log-off, then a second login of the same user: the login id, the password, the access code
  // the gateway e-mailed; then the dashboard and its time-based code.
  void secondLogin() {
    if (!activated_) QSKIP("the first start did not reach the dashboard");
    logOff();
    if (QTest::currentTestFailed()) return;
    answer(kUser, "password");
    if (QTest::currentTestFailed()) return;
    answer(kPassword, "email-access-code");
    if (QTest::currentTestFailed()) return;
    const QString emailed = journey_.code(kUser, "emailotp");
    QVERIFY(!emailed.isEmpty());
    secretsTyped_ << emailed;
    answer(emailed, "second-dashboard");
    if (QTest::currentTestFailed()) return;
    onDashboard();
    noProblems();
    // The header's clock (left of the notifications' bell) shows the time-based code. The driver
    // cannot read it off the window; the code the gateway expects goes to the log for whoever
    // looks at the picture.
    const e2e::XWindow main = journey_.window().mainWindow();
    QVERIFY(journey_.window().click(main.width - 169, 22));
    QVERIFY2(journey_.window().waitChanged(screen_, 15000), "no time-based code screen");
    QTest::qWait(500);  // its countdown never keeps still: let it draw once
    QVERIFY(journey_.shot("time-based-code"));
    const QJsonObject expected = journey_.gateway().command(QJsonObject{{"cmd", "totp_code"}, {"user", kUser}});
    qInfo("the gateway expects the time-based code %s", qPrintable(expected.value("code").toString()));
  }

  void cleanupTestCase() {
    if (journey_.client()) {
      // Nothing the user typed in secret reaches the program's logs.
      const QByteArray logs = journey_.client()->log() + journey_.client()->sdkLog() + journey_.client()->output();
      for (const QString& secret : secretsTyped_) QVERIFY2(!logs.contains(secret.toUtf8()), qPrintable(secret));
    }
    journey_.stopClient();
  }
};

int main(int argc, char** argv) {
  // The driver sees the program's windows on the same X display.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  JourneyE2eTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "journey_e2e_test.moc"

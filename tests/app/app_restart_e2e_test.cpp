// The real program killed (kill -9) while a user is logged in, then started again on the same
// application directory, against the same test gateway: the new start makes a new application
// session and asks for a login again; it never shows the dashboard on the strength of what the
// killed run left behind. The test plays the user at the X display through the end-to-end
// tests' window driver, asserts on what the gateway recorded, and saves pictures of the window
// under screenshots/<test>/.
#include "tests/app/support/client_process.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/e2e/support/client_under_test.h"
#include "tests/support/qt_peers.h"
#include "tests/support/screenshot_folder.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QString ShotDir() { return ScreenshotFolder("app_restart_e2e_test"); }

// How long a screen keeps still before it counts as shown.
constexpr int kScreenStillMs = 1500;

}  // namespace

class AppRestartE2eTest : public QObject {
  Q_OBJECT

  TestGatewayProcess gw_{QString(), "alice"};
  QTemporaryDir dir_;
  std::unique_ptr<e2e::ClientUnderTest> client_;

  QString appDir() const { return dir_.path() + "/app"; }

  // The gateway's records of the requests on the path (each with its "index" in the order of
  // arrival), all of them or those from the index on.
  QJsonArray requests(const QString& path) {
    return gw_.command(QJsonObject{{"cmd", "requests"}, {"path", path}}).value("requests").toArray();
  }
  QJsonArray requestsSince(const QString& path, int index) {
    return gw_.command(QJsonObject{{"cmd", "requests"}, {"path", path}, {"since", index}}).value("requests").toArray();
  }
  int requestsTo(const QString& path) { return requests(path).size(); }

  // Waits until the gateway has recorded at least `count` requests on the path.
  bool waitRequests(const QString& path, int count, int timeoutMs = 30000) {
    return clienttest::WaitFor([&] { return requestsTo(path) >= count; }, timeoutMs);
  }

  // Starts the real program on the (same) application directory with the gateway's profile and
  // waits for its main window (the largest: the start message is smaller).
  void startClient() {
    client_ = std::make_unique<e2e::ClientUnderTest>(appDir(), gw_.fixtures() + QStringLiteral("/profile.json"));
    QVERIFY(client_->start());
    QVERIFY(clienttest::WaitFor(
        [&] {
          const e2e::XWindow main = client_->window().mainWindow();
          return main.width * main.height >= 600 * 400;
        },
        30000));
  }

  // The program starts the application session itself; its login id screen comes after the start
  // view with its busy sign, which keeps still like a screen (the sign changes too few pixels to
  // count) for seconds after the gateway answered on a loaded machine.
  void waitForLoginId(int sessions) {
    QVERIFY(waitRequests("/createSession.htm", sessions));
    client_->window().settlePastBusyView(30000, 15000, kScreenStillMs);
  }

  // Keystrokes into the main window, as the user types them: what the focused field holds is
  // replaced, then the keys that follow (xdotool names) are pressed.
  void type(const QString& text, const QStringList& keys = {"Return"}) {
    e2e::XWindowDriver& w = client_->window();
    QVERIFY(w.key("ctrl+a"));
    QVERIFY(w.key("BackSpace"));
    QVERIFY(w.type(text));
    for (const QString& key : keys) QVERIFY(w.key(key));
  }

  // Waits until the screen keeps still, whatever it shows, and saves its picture.
  void shot(const QString& name) {
    client_->window().settle(20000, kScreenStillMs);
    QVERIFY(client_->window().screenshot(ShotDir(), name));
  }

  // A login as alice from the check-user screen: the id (with "Remember Me" ticked on the way
  // when asked: Tab to the box, Space, back to the id), then the password.
  void logIn(int loginsBefore, const QString& prefix, bool tickRememberMe) {
    const int answersBefore = requestsTo("/checkChallenges.htm");
    shot(prefix + "_check_user");
    type("alice", tickRememberMe ? QStringList{"Tab", "space", "shift+Tab", "Return"} : QStringList{"Return"});
    QVERIFY(waitRequests("/checkChallenges.htm", answersBefore + 1));
    shot(prefix + "_password");
    type(gw_.user("alice").value("password").toString());
    QVERIFY(waitRequests("/createUserSession.htm", loginsBefore + 1));
  }

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != "xcb") QORA_QSKIP_WITHOUT_PEER(QStringLiteral("xvfb-run"), "no X display");
    QORA_QSKIP_UNLESS_INSTALLED("xdotool");
    QVERIFY2(gw_.running(), "the test gateway did not start");
    QDir(ShotDir()).removeRecursively();
    QDir().mkpath(ShotDir());
  }

  void loggedInThenKilled() {
    startClient();
    waitForLoginId(1);
    logIn(0, "01", true);
    // The dashboard asks for the notifications once it is shown.
    QVERIFY(waitRequests("/getNotifications.htm", 1));
    shot("02_dashboard");
    QVERIFY(client_->kill());  // nothing of the exit sequence runs
  }

  void theNextStartAsksForALoginAgain() {
    const int sessionsBefore = requestsTo("/createSession.htm");
    const int loginsBefore = requestsTo("/createUserSession.htm");
    const int notificationsBefore = requestsTo("/getNotifications.htm");
    startClient();
    // A new application session, and nothing of the user's: no user session, no dashboard.
    waitForLoginId(sessionsBefore + 1);
    shot("03_after_restart");
    const QJsonArray created = requests("/createSession.htm");
    const QJsonValue killedRun = created.first().toObject().value("created_session");
    const QJsonValue newRun = created.last().toObject().value("created_session");
    QVERIFY2(!newRun.isUndefined() && !newRun.isNull(), "the gateway recorded no new application session");
    QVERIFY(newRun != killedRun);
    const int restartedAt = created.last().toObject().value("index").toInt();
    // The screen is the login: the user logs in again from the check-user screen.
    logIn(loginsBefore, "04", false);
    QVERIFY(waitRequests("/getNotifications.htm", notificationsBefore + 1));
    shot("05_dashboard_again");
    // Nothing of the killed run's user came back by itself: since the restart there is exactly
    // one user session, made after the check-user screen's first answer, and the dashboard's
    // first request comes after it. A session of the program's own making, before the user
    // typed or while the test went on, would be a second one or come before any answer.
    const QJsonArray checks = requestsSince("/checkChallenges.htm", restartedAt);
    const QJsonArray logins = requestsSince("/createUserSession.htm", restartedAt);
    const QJsonArray dashboard = requestsSince("/getNotifications.htm", restartedAt);
    QCOMPARE(logins.size(), 1);
    QCOMPARE(requestsTo("/createUserSession.htm"), loginsBefore + 1);
    QVERIFY(!checks.isEmpty() && !dashboard.isEmpty());
    const int typedAt = checks.first().toObject().value("index").toInt();
    const int loginAt = logins.first().toObject().value("index").toInt();
    QVERIFY2(typedAt < loginAt, "the login came before the user typed the login id");
    QVERIFY2(loginAt < dashboard.first().toObject().value("index").toInt(), "the dashboard came before the login");
    QCOMPARE(gw_.problems(), QStringList());
  }

  void cleanupTestCase() { client_.reset(); }
};

int main(int argc, char** argv) {
  // The X display of xvfb-run: the program runs on it.
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  AppRestartE2eTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "app_restart_e2e_test.moc"

// The real program killed (kill -9) while a user is logged in, then started again on the same
// application directory, against the same test gateway: the new start makes a new application
// session and asks for a login again; it never shows the dashboard on the strength of what the
// killed run left behind. The test plays the user at the X display (xdotool keystrokes into the
// window), asserts on what the gateway recorded, and saves pictures of the window under
// screenshots/<test>/.
#include "tests/app/support/client_process.h"
#include "tests/app/support/test_gateway_process.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString ShotDir() { return QStringLiteral(QORA_BINARY_DIR) + "/screenshots/app_restart_e2e_test"; }

// xdotool with these arguments; its output (empty on failure).
QString xdotool(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  if (!p.waitForFinished(15000) || p.exitCode() != 0) return QString();
  return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

}  // namespace

class AppRestartE2eTest : public QObject {
  Q_OBJECT

  TestGatewayProcess gw_{QString(), "alice"};
  QTemporaryDir dir_;
  QProcess client_;
  QString window_;  // the X window id of the client's main window

  QString appDir() const { return dir_.path() + "/app"; }

  int requestsTo(const QString& path) {
    return gw_.command(QJsonObject{{"cmd", "requests"}, {"path", path}}).value("requests").toArray().size();
  }

  // Waits until the gateway has recorded at least `count` requests on the path.
  bool waitRequests(const QString& path, int count, int timeoutMs = 30000) {
    return clienttest::WaitFor([&] { return requestsTo(path) >= count; }, timeoutMs);
  }

  // Starts the real program on the application directory with the gateway's profile and waits
  // for its main window.
  void startClient() {
    QProcessEnvironment env =
        clienttest::ClientEnvironment(dir_.path() + "/run", clienttest::WriteTickSettings(dir_.path()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    clienttest::StartClient(client_, env, appDir(),
                            {QStringLiteral("--profile"), gw_.fixtures() + QStringLiteral("/profile.json")});
    QVERIFY(client_.waitForStarted(10000));
    const QString pid = QString::number(client_.processId());
    // The largest visible window of the process: the main window (the start message is smaller).
    QVERIFY(clienttest::WaitFor(
        [&] {
          window_.clear();
          int best = 0;
          for (const QString& id : xdotool({"search", "--onlyvisible", "--pid", pid}).split('\n', Qt::SkipEmptyParts)) {
            const QString geometry = xdotool({"getwindowgeometry", id});
            const QRegularExpression size(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
            const auto m = size.match(geometry);
            const int area = m.hasMatch() ? m.captured(1).toInt() * m.captured(2).toInt() : 0;
            if (area > best) {
              best = area;
              window_ = id;
            }
          }
          return best >= 600 * 400;
        },
        30000));
  }

  // Keystrokes into the main window, as the user types them: what the focused field holds is
  // replaced, then the keys that follow (xdotool names) are pressed.
  void type(const QString& text, const QStringList& keys = {"Return"}) {
    QCOMPARE(QProcess::execute("xdotool", {"windowfocus", "--sync", window_}), 0);
    QCOMPARE(QProcess::execute("xdotool", {"key", "ctrl+a", "BackSpace"}), 0);
    QCOMPARE(QProcess::execute("xdotool", {"type", "--delay", "20", "--", text}), 0);
    QCOMPARE(QProcess::execute("xdotool", QStringList{"key", "--delay", "50"} + keys), 0);
  }

  void shot(const QString& name) {
    QTest::qWait(500);  // let the screen settle
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    QVERIFY(screen->grabWindow(window_.toULong()).toImage().save(ShotDir() + "/" + name + ".png"));
  }

  // A login as alice from the check-user screen: the id (with "Remember Me" ticked on the way
  // when asked: Tab to the box, Space, back to the id), then the password.
  void logIn(int loginsBefore, const QString& prefix, bool tickRememberMe) {
    const int answersBefore = requestsTo("/checkChallenges.htm");
    shot(prefix + "_check_user");
    type("alice", tickRememberMe ? QStringList{"Tab", "space", "shift+Tab", "Return"} : QStringList{"Return"});
    QVERIFY(waitRequests("/checkChallenges.htm", answersBefore + 1));
    QTest::qWait(500);
    shot(prefix + "_password");
    type(gw_.user("alice").value("password").toString());
    QVERIFY(waitRequests("/createUserSession.htm", loginsBefore + 1));
  }

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != "xcb") QSKIP("needs an X display");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool is not installed");
    QVERIFY2(gw_.running(), "the test gateway did not start");
    QDir(ShotDir()).removeRecursively();
    QDir().mkpath(ShotDir());
  }

  void loggedInThenKilled() {
    startClient();
    QVERIFY(waitRequests("/createSession.htm", 1));
    QTest::qWait(1000);
    logIn(0, "01", true);
    // The dashboard asks for the notifications once it is shown.
    QVERIFY(waitRequests("/getNotifications.htm", 1));
    shot("02_dashboard");
    client_.kill();  // SIGKILL: nothing of the exit sequence runs
    QVERIFY(client_.waitForFinished(10000));
    QCOMPARE(client_.exitStatus(), QProcess::CrashExit);
  }

  void theNextStartAsksForALoginAgain() {
    const int sessionsBefore = requestsTo("/createSession.htm");
    const int loginsBefore = requestsTo("/createUserSession.htm");
    const int notificationsBefore = requestsTo("/getNotifications.htm");
    startClient();
    // A new application session, and nothing of the user's: no user session, no dashboard.
    QVERIFY(waitRequests("/createSession.htm", sessionsBefore + 1));
    QTest::qWait(3000);
    shot("03_after_restart");
    QCOMPARE(requestsTo("/createUserSession.htm"), loginsBefore);
    QCOMPARE(requestsTo("/getNotifications.htm"), notificationsBefore);
    const QJsonArray created =
        gw_.command(QJsonObject{{"cmd", "requests"}, {"path", "/createSession.htm"}}).value("requests").toArray();
    const QJsonValue killedRun = created.first().toObject().value("created_session");
    const QJsonValue newRun = created.last().toObject().value("created_session");
    QVERIFY2(!newRun.isUndefined() && !newRun.isNull(), "the gateway recorded no new application session");
    QVERIFY(newRun != killedRun);
    // The screen is the login: the user logs in again from the check-user screen.
    logIn(loginsBefore, "04", false);
    QVERIFY(waitRequests("/getNotifications.htm", notificationsBefore + 1));
    shot("05_dashboard_again");
    QCOMPARE(gw_.problems(), QStringList());
  }

  void cleanupTestCase() {
    if (client_.state() == QProcess::NotRunning) return;
    client_.terminate();
    if (!client_.waitForFinished(15000)) {
      client_.kill();
      client_.waitForFinished(5000);
    }
  }
};

int main(int argc, char** argv) {
  // The X display of xvfb-run: the test grabs the program's window from it.
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  AppRestartE2eTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "app_restart_e2e_test.moc"

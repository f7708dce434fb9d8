// The user's journey broken at one point each: the real program, driven through its window as in
// the journey, meets one break per row of a table during a login (the gateway goes silent, sends
// garbage, closes in the middle of its reply or ends the session; the user cancels; a wrong
// password three times). Every row asserts what a user relies on then:
// - a clear message on screen (a message box over the main window, pictured under
//   build/screenshots/broken_journey/), one box for the break and not a flood, whose text is the
//   one expected (the program logs each box it shows with its text), and a line about the fault
//   in the program's log;
// - nothing hangs or crashes: the message comes within a bound and the program still runs;
// - the program stays usable: a new login through the window reaches the dashboard;
// - no password, code or key that the row typed or the gateway sent is in the log folder.
// The program reads shortened time-outs, so a silent gateway costs seconds.
#include "tests/e2e/support/e2e_main.h"
#include "tests/e2e/support/journey.h"
#include "tests/e2e/support/shown_boxes.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

using e2e::Journey;

namespace {

constexpr const char* kUser = "alice";
// The scenario's gateway name: the gateway keeps its session tokens by it.
constexpr const char* kServerName = "qora-broken-journey-gateway";
const char* const kChallengePath = "/checkChallenges.htm";

// Time-outs the program reads over config/settings.json: a request the gateway leaves unanswered
// fails after 5 s instead of 15 s (room for a loaded machine: every request has that long).
const QByteArray kShortTimers = R"({
  "vunt_req_resp_timeout_ms": {"value": 5000},
  "app_start_box_tick_ms": {"value": 100},
  "app_session_end_box_wait_ms": {"value": 1000},
  "app_toast_fade_in_ms": {"value": 50},
  "app_toast_visible_ms": {"value": 500},
  "app_toast_fade_out_ms": {"value": 50}
})";

// The longest a break may take to show its message: the shortened time-out and the program's own
// retries with room for a loaded machine.
constexpr int kMessageBoundMs = 20000;

enum class Break { Silence, Garbage, CutShort, SessionEnded, SessionEndedOnDashboard, Cancel, WrongPassword };

// Where the program stands once the user has closed the message: the login id screen of a new
// session, or the start screen whose login button the user presses for one.
enum class After { LoginId, StartScreen };

}  // namespace

Q_DECLARE_METATYPE(Break)
Q_DECLARE_METATYPE(After)

class BrokenJourneyE2eTest : public QObject {
  Q_OBJECT

  Journey journey_{"broken_journey.json", QStringLiteral("alice"), QStringLiteral("broken_journey")};
  QImage screen_;            // the picture of the screen shown now
  QStringList secrets_;      // what must never reach the logs
  int loginStart_ = 0;       // the gateway's first request record of the login under way
  bool ready_ = false;       // the program stands on the login id screen
  qint64 rowLog_ = 0;        // the size of the program's log when the row began
  int boxesSeen_ = 0;        // the boxes of the row whose text was looked at

  // Types into the screen's focused field and submits it with Return; waits for the gateway's
  // answer and the next screen.
  bool answer(const QString& text, const QString& shot) {
    journey_.markRequests();
    // A field may hold what the program filled in (the remembered login id): replaced.
    if (!journey_.window().key("ctrl+a") || !journey_.window().type(text) || !journey_.window().key("Return")) {
      return false;
    }
    if (!journey_.submitAndSettle(kChallengePath, screen_, &screen_)) {
      journey_.shot("no-answer-to-" + shot);
      return false;
    }
    return journey_.shot(shot);
  }

  // A left click on the main window at a point of it (from its size).
  template <typename Where>
  bool clickAt(Where where) {
    const e2e::XWindow main = journey_.window().mainWindow();
    if (!main.id) return false;
    const QPoint at = where(main.width, main.height);
    return journey_.window().click(at.x(), at.y());
  }

  // The challenge screen's Cancel button, right of Submit under the form.
  bool clickCancel() {
    return clickAt([](int width, int height) { return QPoint(width / 2 + 90, height - 61); });
  }
  // The start screen's "Click here to log in" button, in the middle of the content area.
  bool clickLoginButton() {
    return clickAt([](int width, int height) { return QPoint(width / 2 + 34, height / 2 + 24); });
  }
  // The header's notification bell, left of the log-off button.
  bool clickNotifications() {
    return clickAt([](int width, int) { return QPoint(width - 132, 22); });
  }
  // The header's log-off button, at the window's top right.
  bool clickLogOff() {
    return clickAt([](int width, int) { return QPoint(width - 51, 22); });
  }

  // The box that opened is the one box the program showed since the last one looked at, and it
  // says the text. The program logs a box before it opens it (in its own log, not the SDK's), so
  // the line is there once the box is; the wait covers a log that has not reached the file yet.
  void boxSays(const QString& text) {
    QList<e2e::LoggedBox> shown;
    e2e::WaitUntil(
        [&] {
          shown = e2e::BoxesInLog(journey_.client()->log().mid(rowLog_));
          return shown.size() > boxesSeen_;
        },
        10000, e2e::kBoxPollMs);
    QStringList said;
    for (int i = boxesSeen_; i < shown.size(); ++i) said << QString::number(shown[i].code) + ": " + shown[i].text;
    boxesSeen_ = shown.size();
    QVERIFY2(said.size() == 1, qPrintable("one box expected, the program showed: " + said.join(" / ")));
    QCOMPARE(shown.last().text, text);
  }

  // Waits until a window besides the main one is open (a message box); false after timeoutMs.
  bool waitForBox(int timeoutMs) {
    bool open = false;
    return e2e::WaitUntil(
               [&] { return (open = journey_.window().windows().size() > 1) || !journey_.client()->running(); },
               timeoutMs, e2e::kBoxPollMs) &&
           open;
  }

  bool waitBoxGone(int timeoutMs) {
    return e2e::WaitUntil([&] { return journey_.window().windows().size() <= 1; }, timeoutMs, e2e::kBoxPollMs);
  }

  // The program's log folder: every file of it, from the sizes they had at `since` on (from the
  // start when no sizes are given).
  QByteArray logFolder(const QMap<QString, int>& since = {}) {
    QByteArray all;
    QDirIterator it(journey_.appDir() + "/logs", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      all += e2e::ClientUnderTest::ReadAll(path).mid(since.value(path, 0));
    }
    return all;
  }
  QMap<QString, int> logSizes() {
    QMap<QString, int> sizes;
    QDirIterator it(journey_.appDir() + "/logs", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      sizes.insert(path, static_cast<int>(QFileInfo(path).size()));
    }
    return sizes;
  }

  // The secrets the gateway knows: the user's password and time-based seed, the split keys'
  // private halves, and the tokens and keys of every session it handed out.
  void collectGatewaySecrets() {
    const QString fixtures = journey_.gateway().fixtures();
    const QJsonObject user = journey_.gateway().user(kUser);
    secrets_ << user.value("password").toString() << user.value("totp").toObject().value("seed").toString();
    for (const QString& file : {fixtures + "/agent_split_key.txt", fixtures + "/users/" + kUser + ".split_key.txt"}) {
      const QList<QByteArray> lines = e2e::ClientUnderTest::ReadAll(file).split('\n');
      // The private key (PEM in Base64, and the PEM's first line of key data) and the shared text.
      if (lines.size() < 8) continue;
      secrets_ << QString::fromLatin1(lines[6]) << QString::fromLatin1(lines[7]);
      const QList<QByteArray> pem = QByteArray::fromBase64(lines[6]).split('\n');
      if (pem.size() > 1) secrets_ << QString::fromLatin1(pem[1]);
    }
    const int before = secrets_.size();
    collectSessionSecrets(journey_.gateway().command(QJsonObject{{"cmd", "state"}}), QString());
    QVERIFY2(secrets_.size() > before, "the gateway's state named no keys or tokens");
  }

  // Texts of the gateway's state that are keys or tokens: access and refresh tokens, session
  // tokens (by the gateway's name), nonces, and the privacy keys of sessions, devices, the agent
  // and users (ids and names are no secrets).
  void collectSessionSecrets(const QJsonValue& value, const QString& name) {
    if (value.isObject()) {
      const QJsonObject object = value.toObject();
      for (auto it = object.begin(); it != object.end(); ++it) collectSessionSecrets(it.value(), it.key());
    } else if (value.isArray()) {
      for (const QJsonValue& v : value.toArray()) collectSessionSecrets(v, name);
    } else if (value.isString()) {
      static const QStringList kSecretNames{"access_token", "refresh_token", "rnnc",  "key",
                                            "session",      "device",        "agent", "user",
                                            kServerName};
      if (kSecretNames.contains(name) && value.toString().size() >= 16) secrets_ << value.toString();
    }
  }

  void noSecretsInLogs() {
    collectGatewaySecrets();
    if (QTest::currentTestFailed()) return;
    const QByteArray logs = logFolder() + journey_.client()->output();
    QVERIFY2(!logs.isEmpty(), "the program wrote no log");
    secrets_.removeDuplicates();
    for (const QString& secret : qAsConst(secrets_)) {
      // Named by its start only: the test's own output is a log too.
      QVERIFY2(!e2e::SecretInLog(logs, secret),
               qPrintable("a secret is in the logs: " + secret.left(6) + "...: " + e2e::WhereSecretInLog(logs, secret)));
    }
  }

  // A whole login from the login id screen: the login id, the password, the e-mailed access code;
  // then the dashboard.
  void loginToDashboard(const QString& prefix) {
    loginStart_ = journey_.nextRequest();
    const QString password = journey_.gateway().user(kUser).value("password").toString();
    QVERIFY2(answer(kUser, prefix + "-password"), "the login id got no answer");
    QVERIFY2(answer(password, prefix + "-access-code"), "the password got no answer");
    const QString emailed = journey_.code(kUser, "emailotp");
    QVERIFY(!emailed.isEmpty());
    secrets_ << emailed;
    QVERIFY2(answer(emailed, prefix + "-dashboard"), "the access code got no answer");
    QVERIFY2(journey_.waitAnswered("/createUserSession.htm", loginStart_, 1, 20000), "no user session");
    QVERIFY(journey_.client()->running());
  }

  // The header's log-off button, the question answered yes; the login id screen of the next
  // session follows.
  void logOff(const QString& prefix) {
    const int since = journey_.nextRequest();
    // The last answer's screen can settle before the dashboard and its header's button come on a
    // loaded machine: a click that met no button is made again (a question already open keeps
    // clicks on the window from doing anything).
    bool asked = false;
    for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
      QVERIFY2(clickLogOff(), "the log-off button could not be clicked");
      asked = waitForBox(5000);
    }
    QVERIFY2(asked, "no question before the log-off");
    QVERIFY(journey_.window().keyToBox("Return"));
    QVERIFY(journey_.waitAnswered("/invalidateUserSession.htm", since, 1, 20000));
    journey_.window().waitSettled(screen_, 20000, &screen_);
    QVERIFY(journey_.shot(prefix + "-logged-off"));
  }

  // Starts the program and waits for the login id screen (it starts the session itself).
  void startToLoginId() {
    const int since = journey_.nextRequest();
    QVERIFY(journey_.startClient(true, kShortTimers));
    QVERIFY2(journey_.window().waitForWindow(60000), "the program showed no window");
    QVERIFY(journey_.waitAnswered("/createSession.htm", since, 1, 60000));
    screen_ = journey_.window().settlePastBusyView(30000, 15000, 300);
    QVERIFY(journey_.shot("start"));
  }

 private slots:
  void initTestCase() {
    QVERIFY2(journey_.gateway().running(), "the test gateway did not start");
    QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
    startToLoginId();
    ready_ = !QTest::currentTestFailed();
  }

  void brokenLogin_data() {
    QTest::addColumn<Break>("kind");
    QTest::addColumn<QJsonObject>("rule");  // the gateway's answer to the password, when it is scripted
    QTest::addColumn<bool>("box");          // the program says it in a message box (else its start screen)
    QTest::addColumn<QString>("says");      // what the box says
    QTest::addColumn<QString>("logged");    // what the program's log says of it (a pattern)
    QTest::addColumn<After>("after");

    auto once = [](const QJsonObject& more) {
      QJsonObject rule{{"path", kChallengePath}, {"times", 1}};
      for (auto it = more.begin(); it != more.end(); ++it) rule.insert(it.key(), it.value());
      return rule;
    };
    QTest::newRow("gateway-silent") << Break::Silence << once({{"action", "silence"}}) << true
                                    << QString("The server failed to respond within the specified time. Please try "
                                               "again. If the issue persists, kindly contact admin.")
                                    << QString("Challenge auth error \\d+, The server failed to respond")
                                    << After::LoginId;
    QTest::newRow("gateway-garbage") << Break::Garbage
                                     << once({{"raw", "#!garbage\x7f that is no HTTP at all\r\n\r\n{{{{"}}) << true
                                     << QString("An internal error occurred while performing a challenge request "
                                                "response. Please try again. If the issue persists, kindly contact "
                                                "admin.")
                                     << QString("Challenge auth error \\d+, An internal error occurred")
                                     << After::LoginId;
    QTest::newRow("gateway-closes-mid-reply")
        << Break::CutShort
        << once({{"use_handler", true}, {"content_length", 4096}, {"split", "head"}, {"close_after", true}}) << true
        << QString("Internal network error occurred.")
        << QString("Challenge auth error \\d+, Internal network error") << After::LoginId;
    const QString expired =
        "Your session has expired and you have been logged out. You will be redirected to login page.";
    QTest::newRow("gateway-ends-session") << Break::SessionEnded << QJsonObject() << true << expired
                                          << QString("session ended by the gateway") << After::StartScreen;
    QTest::newRow("gateway-ends-user-session")
        << Break::SessionEndedOnDashboard << QJsonObject() << true << expired
        << QString("session ended by the gateway") << After::StartScreen;
    QTest::newRow("user-cancels") << Break::Cancel << QJsonObject() << false << QString()
                                  << QString("Terminated with error 0")
                                  << After::StartScreen;
    QTest::newRow("wrong-password-thrice")
        << Break::WrongPassword << QJsonObject() << true << QString("Attempts exhausted, the user is blocked")
        << QString("Challenge auth status invalid 103, Invalid credentials[\\s\\S]*User blocked - 141")
        << After::LoginId;
  }

  void brokenLogin() {
    QFETCH(Break, kind);
    QFETCH(QJsonObject, rule);
    QFETCH(bool, box);
    QFETCH(QString, says);
    QFETCH(QString, logged);
    QFETCH(After, after);
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    if (!ready_ || !journey_.client() || !journey_.client()->running()) {
      // A row before left the program broken: this one starts it again.
      journey_.stopClient();
      startToLoginId();
    }
    ready_ = false;

    const QMap<QString, int> logAt = logSizes();
    rowLog_ = journey_.client()->log().size();
    boxesSeen_ = 0;
    const int rowStart = journey_.nextRequest();
    const QString password = journey_.gateway().user(kUser).value("password").toString();
    loginStart_ = rowStart;
    if (kind != Break::SessionEndedOnDashboard) {
      QVERIFY2(answer(kUser, row + "-password"), "the login id got no answer");
    }

    QElapsedTimer clock;
    switch (kind) {
      case Break::Silence:
      case Break::Garbage:
      case Break::CutShort:
        QVERIFY(journey_.gateway().command(QJsonObject{{"cmd", "reply"}, {"rule", rule}}).value("ok").toBool());
        QVERIFY(journey_.window().type(password));
        QVERIFY(journey_.window().key("Return"));
        clock.start();
        break;
      case Break::SessionEnded: {
        const QJsonObject ended =
            journey_.gateway().command(QJsonObject{{"cmd", "end_session"}, {"kind", "app"}, {"reason", "test"}});
        QVERIFY2(!ended.value("ended").toArray().isEmpty(), QJsonDocument(ended).toJson().constData());
        QVERIFY(journey_.window().type(password));
        QVERIFY(journey_.window().key("Return"));
        clock.start();
        break;
      }
      case Break::SessionEndedOnDashboard: {
        loginToDashboard(row + "-before");
        if (QTest::currentTestFailed()) return;
        const QJsonObject ended =
            journey_.gateway().command(QJsonObject{{"cmd", "end_session"}, {"kind", "user"}, {"reason", "test"}});
        QVERIFY2(!ended.value("ended").toArray().isEmpty(), QJsonDocument(ended).toJson().constData());
        // The user opens the notifications: the program learns from the gateway's answer.
        QVERIFY(clickNotifications());
        clock.start();
        break;
      }
      case Break::Cancel:
        QVERIFY(clickCancel());
        clock.start();
        break;
      case Break::WrongPassword:
        for (int attempt = 1; attempt <= 3; ++attempt) {
          const QString wrong = QString("Wrong-%1-%2").arg(attempt).arg(QDateTime::currentMSecsSinceEpoch());
          secrets_ << wrong;
          journey_.markRequests();
          QVERIFY(journey_.window().type(wrong));
          QVERIFY(journey_.window().key("Return"));
          clock.start();
          if (attempt < 3) {
            QVERIFY(journey_.waitAnswered(kChallengePath, loginStart_, attempt + 1, 20000));
            // The screen asks again (with the gateway's message) for the next attempt.
            QVERIFY2(waitForBox(kMessageBoundMs) || journey_.window().waitSettled(screen_, 5000, &screen_),
                     "no answer to a wrong password");
            journey_.shot(QString("%1-attempt-%2").arg(row).arg(attempt));
            if (journey_.window().windows().size() > 1) {
              boxSays("Invalid credentials");
              QVERIFY(journey_.window().keyToBox("Return"));
              QVERIFY(waitBoxGone(10000));
            }
          }
        }
        break;
    }

    // A message within the bound, the program alive.
    const bool shown =
        box ? waitForBox(kMessageBoundMs) : journey_.window().waitSettled(screen_, kMessageBoundMs, &screen_);
    const qint64 tookMs = clock.elapsed();
    journey_.shot(row + "-message");
    QVERIFY2(journey_.client()->running(), "the program ended");
    QVERIFY2(shown, qPrintable(QString("no message on screen within %1 ms").arg(kMessageBoundMs)));
    qInfo("%s: the message came after %lld ms", qPrintable(row), tookMs);
    if (box) boxSays(says);
    if (QTest::currentTestFailed()) return;
    const QByteArray newLog = logFolder(logAt);
    const QString logText = QString::fromUtf8(newLog);
    const auto logSays = [&logText](const QString& pattern) {
      return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption).match(logText).hasMatch();
    };
    if (!logged.isEmpty()) QVERIFY2(logSays(logged), qPrintable("the log does not say " + logged + ":\n" + logText));

    // The user closes the message; a new login through the window reaches the dashboard.
    if (box) {
      // The blocked user's question ("Yes" starts the unblocking) is answered "No", the button
      // after "Yes"; any other message has OK only.
      if (kind == Break::WrongPassword) QVERIFY(journey_.window().keyToBox("Tab"));
      QVERIFY(journey_.window().keyToBox("Return"));
      QVERIFY2(waitBoxGone(10000), "the message did not close");
    }
    if (kind == Break::WrongPassword) {
      // The gateway blocked the user; the bank's help desk puts him back.
      QCOMPARE(journey_.user(kUser).value("state").toString(), QString("blocked"));
      QVERIFY(journey_.gateway()
                  .command(QJsonObject{{"cmd", "set_user"},
                                       {"user", kUser},
                                       {"set", QJsonObject{{"state", "active"}, {"attempts", QJsonObject()}}}})
                  .value("ok")
                  .toBool());
    }
    const QImage closed = journey_.window().settle(20000, 400);
    journey_.shot(row + "-after-message");
    if (after == After::StartScreen) {
      const int since = journey_.nextRequest();
      QVERIFY(clickLoginButton());
      QVERIFY2(journey_.waitAnswered("/createSession.htm", since, 1, 30000), "the login button started no session");
      journey_.window().waitSettled(closed, 15000, &screen_);
    } else {
      screen_ = closed;
    }
    journey_.shot(row + "-login-id");
    loginToDashboard(row);
    if (QTest::currentTestFailed()) return;
    logOff(row);
    if (QTest::currentTestFailed()) return;
    noSecretsInLogs();
    if (QTest::currentTestFailed()) return;
    // Nothing the program sent in this row was wrong, but for what went to the session the
    // gateway had ended before the program could know.
    QStringList problems;
    const QJsonArray found =
        journey_.gateway().command(QJsonObject{{"cmd", "problems"}, {"since", rowStart}}).value("problems").toArray();
    for (const QJsonValue& v : found) {
      const QString problem = v.toObject().value("problem").toString();
      const bool ended = kind == Break::SessionEnded || kind == Break::SessionEndedOnDashboard;
      if (ended && problem.contains("has ended")) continue;
      problems << v.toObject().value("path").toString() + ": " + problem;
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    ready_ = true;
  }

  void cleanupTestCase() { journey_.stopClient(); }
};

E2E_JOURNEY_MAIN(BrokenJourneyE2eTest)

#include "broken_journey_e2e_test.moc"

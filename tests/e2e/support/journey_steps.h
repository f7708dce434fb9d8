// The steps the user's journeys share, as the user takes them through the window: start the
// program to the login id screen, answer a screen, reach the dashboard, log off; and the checks
// after every step (the gateway found no problem, nothing typed in secret reached the logs, the
// program still runs). A failed check ends the step that called it (QtTest's checks return from
// the helper; the step looks at QTest::currentTestFailed()).
#pragma once

#include "tests/e2e/support/e2e_main.h"
#include "tests/e2e/support/journey.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtTest>

namespace e2e {

// The lines of a log that hold the text (for failure messages).
inline QString LinesWith(const QByteArray& log, const QString& text) {
  QStringList found;
  for (const QString& line : QString::fromUtf8(log).split('\n')) {
    if (line.contains(text, Qt::CaseInsensitive)) found << line;
  }
  return found.join('\n');
}

// The gateway's records as text (for failure messages and searches).
inline QByteArray Text(const QJsonValue& v) {
  return v.isObject() ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)
                      : QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
}

// The program's visible windows (for failure messages).
inline QString WindowNames(const XWindowDriver& window) {
  QStringList names;
  for (const XWindow& w : window.windows()) names << QString("%1 %2x%3").arg(w.name).arg(w.width).arg(w.height);
  return names.join(", ");
}

class JourneySteps {
 public:
  static constexpr const char* kChallengePath = "/checkChallenges.htm";

  explicit JourneySteps(Journey& journey) : journey_(journey) {}

  // The picture of the screen shown now.
  QImage& screen() { return screen_; }
  // What the user typed in secret: never in the program's logs or output.
  void typedInSecret(const QString& secret) { secrets_ << secret; }

  // Starts the program and waits for the login id screen (the program starts the session
  // itself).
  void startToLoginId(bool withProfile, const QString& shot) {
    journey_.markRequests();
    loginStart_ = journey_.nextRequest();
    QVERIFY(journey_.startClient(withProfile));
    QVERIFY2(journey_.window().waitForWindow(60000), "the program showed no window");
    const bool session = journey_.waitAnswered("/createSession.htm", loginStart_, 1, 60000);
    if (!session) journey_.shot(shot + "-no-session");
    QVERIFY2(session, (journey_.client()->output().right(3000) + "\n" + journey_.client()->log().right(3000)).constData());
    // The start view keeps still with its busy sign a while after the session is up; the login id
    // screen then replaces it. Should it already be there, the wait for a change runs out and
    // the screen shown is it.
    screen_ = journey_.window().settlePastBusyView(30000, 15000, 300);
    QVERIFY(journey_.shot(shot));
  }

  // Types into the screen's focused field and submits it with Return; waits for the gateway's
  // answer and the next screen.
  void answer(const QString& text, const QString& shot) {
    journey_.markRequests();
    QVERIFY(journey_.window().type(text));
    QVERIFY(journey_.window().key("Return"));
    QVERIFY2(journey_.submitAndSettle(kChallengePath, screen_, &screen_), qPrintable("no answer to " + shot));
    QVERIFY(journey_.shot(shot));
  }

  // Answers with the code the gateway "sent" the user: "activation_code", or the last one of a
  // kind ("emailotp").
  void answerWithCode(const QString& user, const QString& kind, const QString& shot) {
    const QString code = journey_.code(user, kind);
    QVERIFY2(!code.isEmpty(), qPrintable("the gateway sent no " + kind));
    typedInSecret(code);
    answer(code, shot);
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
  // answered yes with Return; the program starts a new session for the next login. The picture
  // of the question is named `shot` (a journey that logs off twice tells them apart).
  void logOff(const QString& shot = "log-off") {
    loginStart_ = journey_.nextRequest();
    const XWindow main = journey_.window().mainWindow();
    QVERIFY(main.id);
    QVERIFY(journey_.window().click(main.width - 51, 22));
    // The question is a window of its own, which a loaded machine shows well after the button's
    // look under the pointer changed the main window's picture.
    QVERIFY2(WaitUntil([&] { return journey_.window().windows().size() > 1; }, 15000), "no question before the log-off");
    screen_ = journey_.window().settle(3000);
    QVERIFY(journey_.shot(shot));
    QVERIFY(journey_.window().keyToBox("Return"));
    QVERIFY(journey_.waitAnswered("/invalidateUserSession.htm", loginStart_, 1, 20000));
    QVERIFY(journey_.window().waitSettled(screen_, 20000, &screen_));
    QVERIFY(journey_.shot("login-id-again"));
  }

  // The header's clock (left of the notifications' bell) shows the user's time-based code. The
  // driver cannot read it off the window; the code the gateway expects goes to the log for
  // whoever looks at the picture.
  void timeBasedCode(const QString& user) {
    const XWindow main = journey_.window().mainWindow();
    QVERIFY(journey_.window().click(main.width - 169, 22));
    QVERIFY2(journey_.window().waitChanged(screen_, 15000), "no time-based code screen");
    QTest::qWait(500);  // its countdown never keeps still: let it draw once
    QVERIFY(journey_.shot("time-based-code"));
    const QJsonObject expected = journey_.gateway().command(QJsonObject{{"cmd", "totp_code"}, {"user", user}});
    qInfo("the gateway expects the time-based code %s", qPrintable(expected.value("code").toString()));
  }

  // Nothing the user typed in secret reaches the program's logs or its output.
  void noSecretsInLogs() {
    if (!journey_.client()) return;
    const QByteArray logs = journey_.client()->log() + journey_.client()->sdkLog() + journey_.client()->output();
    for (const QString& secret : secrets_) {
      QVERIFY2(!SecretInLog(logs, secret), qPrintable(secret + " is in the logs: " + WhereSecretInLog(logs, secret)));
    }
  }

  // The program still runs (else what it wrote last, for the failure message).
  void stillRunning() {
    QVERIFY2(journey_.client() && journey_.client()->running(),
             journey_.client() ? (journey_.client()->output().right(3000) + "\n" + journey_.client()->log().right(3000)).constData()
                               : "no program");
  }

  // After every step: the gateway found nothing wrong in what the program sent, and nothing the
  // user typed in secret is in the program's logs.
  void afterStep() {
    noProblems();
    noSecretsInLogs();
  }

  void noProblems() {
    const QStringList problems = journey_.gateway().problems();
    if (!problems.isEmpty()) journey_.shot("failed");
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
  }

 private:
  Journey& journey_;
  QImage screen_;
  QStringList secrets_;
  int loginStart_ = 0;  // the gateway's first request record of the login under way
};

}  // namespace e2e

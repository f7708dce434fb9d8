// The real program with the network's other parties misbehaving: the test gateway behind a
// byte relay of the test's own (tests/support/fault_relay.h), which the program's connection
// profile names, so that the test can make the gateway go silent, answer with something that is
// not the gateway, or refuse, and can kill the gateway's process and start it again on the same
// fixtures (a gateway that comes back knows the same agent and users, but none of the sessions it
// had). The steps of the user through the window (log in, log off, the start screen's button) and
// what the test watches while a fault runs: the program's top-level windows (a message box is one
// more than the main window), the message boxes it logged, the connections it opened.
#pragma once

#include "tests/app/support/test_gateway_process.h"
#include "tests/e2e/support/client_under_test.h"
#include "tests/e2e/support/shown_boxes.h"
#include "tests/e2e/support/wait_until.h"
#include "tests/support/fault_relay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace e2e {

// Time-outs of the program under faults (over config/settings.json): a request the gateway
// leaves unanswered fails after 3 s, runtime timers tick four times faster, boxes and toasts of
// the program's own wait less.
inline const QByteArray kFaultShortTimers = R"({
  "vunt_req_resp_timeout_ms": {"value": 3000},
  "vunt_timer_unit_ms": {"value": 250},
  "app_start_box_tick_ms": {"value": 100},
  "app_session_end_box_wait_ms": {"value": 1000},
  "app_toast_fade_in_ms": {"value": 50},
  "app_toast_visible_ms": {"value": 500},
  "app_toast_fade_out_ms": {"value": 50}
})";

class FaultBench {
 public:
  static constexpr const char* kUser = "alice";

  // scenario: the gateway's scenario (a JSON object text); the relay's port is known by then, so
  // that tunnels can name it. shotsFolder: pictures under build/screenshots/<folder>.
  FaultBench(const QString& shotsFolder, const std::function<QByteArray(int relayPort)>& scenario)
      : relay_(0), shots_(QStringLiteral(QORA_BINARY_DIR) + "/screenshots/" + shotsFolder) {
    QDir(shots_).removeRecursively();
    QDir().mkpath(shots_);
    QFile file(scenarioPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(scenario(relay_.port())) < 0) return;
    file.close();
    gw_ = std::make_unique<TestGatewayProcess>(scenarioPath(), QString::fromLatin1(kUser),
                                               QStringList{"--keep-fixtures"});
    if (!gw_->running()) return;
    fixtures_ = gw_->fixtures();
    relay_.set_upstream(static_cast<uint16_t>(gw_->port()));
    // The profile names the relay, never the gateway itself.
    QProcess profile;
    profile.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(QORA_SOURCE_DIR) + "/tests/testgateway/run_gateway.py", "profile", "--fixtures",
                   fixtures_, "--port", QString::number(relay_.port()), "--out", profilePath()});
    ready_ = profile.waitForFinished(60000) && profile.exitCode() == 0 && QFile::exists(profilePath());
  }
  ~FaultBench() {
    client_.reset();
    gw_.reset();
    if (!fixtures_.isEmpty() && fixtures_.startsWith(QDir::tempPath())) QDir(fixtures_).removeRecursively();
  }
  FaultBench(const FaultBench&) = delete;
  FaultBench& operator=(const FaultBench&) = delete;

  bool ready() const { return ready_ && relay_.listening(); }
  TestGatewayProcess& gateway() { return *gw_; }
  qora_test::FaultRelay& relay() { return relay_; }
  ClientUnderTest* client() { return client_.get(); }
  XWindowDriver& window() { return client_->window(); }
  QString appDir() const { return work_.path() + "/app"; }
  QString profilePath() const { return work_.path() + "/profile.json"; }
  QString scenarioPath() const { return work_.path() + "/scenario.json"; }
  QString password() const { return gw_ ? gw_->user(QString::fromLatin1(kUser)).value("password").toString() : QString(); }

  // The gateway dies at once (SIGKILL): its connections end, nothing listens behind the relay.
  bool killGateway() {
    killed_ = gw_ && gw_->kill();
    return killed_;
  }
  // The gateway comes back: a new process on the same fixtures, behind the same relay.
  bool restartGateway() {
    gw_ = std::make_unique<TestGatewayProcess>(scenarioPath(), QString(), QStringList{"--fixtures", fixtures_});
    if (!gw_->running()) return false;
    killed_ = false;
    relay_.set_upstream(static_cast<uint16_t>(gw_->port()));
    return true;
  }
  bool gatewayRunning() const { return gw_ && gw_->running() && !killed_; }

  // The faults of the gateway: its process killed, silent (connections accepted, nothing
  // answered, as a hung server), answering bytes that are not HTTP, answering every request with
  // an HTTP error status.
  enum class Fault { Killed, Silent, Garbage, ErrorStatus };
  // The fault begins.
  bool inject(Fault fault) {
    switch (fault) {
      case Fault::Killed: return killGateway();
      case Fault::Silent: relay_.set_mode(qora_test::FaultRelay::Mode::Silent); return true;
      case Fault::Garbage:
        // No head end ever comes: an answer that cannot be HTTP from its first bytes on.
        return command(QJsonObject{
            {"cmd", "reply"},
            {"rule", QJsonObject{{"path", "*"}, {"raw", "\x16\x03\x01 this is no HTTP answer and it never ends"}}}});
      case Fault::ErrorStatus:
        return command(QJsonObject{
            {"cmd", "reply"},
            {"rule", QJsonObject{{"path", "*"}, {"status", 503}, {"reason", "Service Unavailable"}, {"body", "busy"}}}});
    }
    return false;
  }
  // The gateway is back.
  bool restore(Fault fault) {
    switch (fault) {
      case Fault::Killed: return restartGateway();
      case Fault::Silent: relay_.set_mode(qora_test::FaultRelay::Mode::Pass); return true;
      case Fault::Garbage:
      case Fault::ErrorStatus: return command(QJsonObject{{"cmd", "clear"}, {"what", "replies"}});
    }
    return false;
  }

  bool startClient(const QByteArray& settings) {
    client_ = std::make_unique<ClientUnderTest>(appDir(), profilePath(), settings);
    return client_->start();
  }
  // A start of the program with other arguments (a profile that cannot be used).
  bool startClientWithProfile(const QString& profile, const QByteArray& settings) {
    client_ = std::make_unique<ClientUnderTest>(appDir(), profile, settings);
    return client_->start();
  }
  void stopClient() { client_.reset(); }

  // ---- the gateway's records ----

  int nextRequest() { return gw_->command(QJsonObject{{"cmd", "requests"}}).value("next").toInt(); }
  bool waitAnswered(const QString& path, int since, int count = 1, int timeoutMs = 30000) {
    return gw_
        ->command(QJsonObject{{"cmd", "wait"},
                              {"what", "responses"},
                              {"path", path},
                              {"since", since},
                              {"count", count},
                              {"timeout_s", timeoutMs / 1000.0}},
                  timeoutMs + 5000)
        .value("ok")
        .toBool();
  }
  bool command(const QJsonObject& cmd) { return gw_->command(cmd).value("ok").toBool(); }
  // The login's signing key: a device that holds no valid key makes one on a worker thread a
  // moment after the login and uploads it (tried up to three times, each try with a new key). A
  // fault that starts meanwhile meets those tries besides the user's own step. Waits until the
  // gateway answered the upload (since the index), or as long as making the key can take on a
  // loaded machine when none comes (the device held a valid key).
  void waitLoginKeyUpload(int since) { waitAnswered(QStringLiteral("/updateCertificate.htm"), since, 1, 6000); }
  // The paths of the requests the gateway received from the index on.
  QStringList requestPaths(int since) {
    QStringList out;
    const QJsonArray requests = gw_->command(QJsonObject{{"cmd", "requests"}, {"since", since}}).value("requests").toArray();
    for (const QJsonValue& r : requests) out << r.toObject().value("path").toString();
    return out;
  }

  // ---- what the test watches ----

  // The program's top-level windows besides the main one: its message boxes (the program's
  // toasts and pop-ups would count too, which is what a user sees as well).
  int boxes() {
    const int n = client_->window().windows().size();
    return n > 0 ? n - 1 : 0;
  }
  // The message boxes the program logged from the log's offset on: "code|text" each.
  QStringList boxesLogged(qint64 since) {
    QStringList out;
    for (const LoggedBox& box : BoxesInLog(client_->log().mid(since))) out << QString::number(box.code) + "|" + box.text;
    return out;
  }
  qint64 logSize() const { return QFileInfo(appDir() + "/logs/qora-client.log").size(); }

  // Saves the picture of the screen shown now (and any box) as NN-name.png.
  bool shot(const QString& name) {
    return client_ && client_->window().screenshot(shots_, QString("%1-%2").arg(++shots_n_, 3, 10, QChar('0')).arg(name));
  }

  // ---- the user's steps ----

  // A left click on the main window at a point computed from its size.
  template <typename Where>
  bool clickAt(Where where) {
    const XWindow main = window().mainWindow();
    if (!main.id) return false;
    const QPoint at = where(main.width, main.height);
    return window().click(at.x(), at.y());
  }
  // The header's log-off button, at the window's top right.
  bool clickLogOff() {
    return clickAt([](int width, int) { return QPoint(width - 51, 22); });
  }
  // The header's notification bell, left of the log-off button.
  bool clickBell() {
    return clickAt([](int width, int) { return QPoint(width - 132, 22); });
  }
  // The start screen's "Click here to log in" button, in the middle of the content area.
  bool clickLoginButton() {
    return clickAt([](int width, int height) { return QPoint(width / 2 + 34, height / 2 + 24); });
  }

  // Waits until a box is open (true), or the time is up or the program ended (false).
  bool waitForBox(int timeoutMs) {
    bool ended = false;
    return WaitUntil([&] { return (ended = !client_->running()) || boxes() > 0; }, timeoutMs, kBoxPollMs) && !ended;
  }
  bool waitNoBox(int timeoutMs) {
    return WaitUntil([&] { return boxes() == 0; }, timeoutMs, kBoxPollMs);
  }
  // Closes the box that is open with a click on its button (in the middle of its bottom row) as a
  // person does: a click needs no keyboard focus, which a window that has just appeared may not
  // take yet. Return on the box when a click did not take. True when the box went.
  bool closeBox(int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    for (int attempt = 0; timer.elapsed() < timeoutMs; ++attempt) {
      const QList<XWindow> all = window().windows();
      if (all.size() < 2) return true;
      const XWindow box = all.last();
      if (attempt % 3 < 2) {
        clickOnScreen(box.id, box.width / 2, box.height - 31);
      } else {
        window().keyToBox("Return");
      }

      if (waitNoBox(1000)) return true;
    }
    return boxes() == 0;
  }
  // A left click at a point of a window, at its place on the screen (no focus asked for).
  static bool clickOnScreen(unsigned long id, int x, int y) {
    const QString geometry = Xdotool({"getwindowgeometry", QString::number(id)});
    static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    const QRegularExpressionMatch m = position.match(geometry);
    if (!m.hasMatch()) return false;
    const int sx = m.captured(1).toInt() + x;
    const int sy = m.captured(2).toInt() + y;
    Xdotool({"mousemove", QString::number(sx + 1), QString::number(sy + 1)});
    bool ok = false;
    Xdotool({"mousemove", "--sync", QString::number(sx), QString::number(sy), "click", "1"}, 10000, &ok);
    return ok;
  }
  // What the program did last and where its threads stand, for a failure message.
  QString diagnosis() {
    QString out = "log:\n" + QString::fromUtf8(client_->log().right(2500));
    out += "\nSDK log:\n" + QString::fromUtf8(client_->sdkLog().right(2500));
    QProcess gdb;
    gdb.start(QStringLiteral("gdb"), {"-p", QString::number(client_->pid()), "-batch", "-ex", "thread apply all bt 12"});
    if (gdb.waitForFinished(60000)) {
      const QString stacks = QString::fromUtf8(gdb.readAllStandardOutput());
      out += "\nthreads:\n" + stacks.right(8000);
    }
    return out;
  }

  // Closes every box there is with its default button (OK, or "Yes" of a question), one at a
  // time; how many it closed.
  int closeBoxes(int timeoutMs = 10000) {
    int closed = 0;
    QElapsedTimer timer;
    timer.start();
    while (boxes() > 0 && timer.elapsed() < timeoutMs) {
      if (window().keyToBox("Return")) ++closed;
      QThread::msleep(300);
    }
    return closed;
  }

  // Types into the focused field of the main window, submits it with Return and waits until the
  // gateway answered the path (since the index). The screen may not have been the form yet: the
  // progress screen between the start screen's button and the login id screen keeps still too,
  // and on a loaded machine it can stay long enough for the test to take it for the next screen.
  // When the gateway got nothing for a while, the keys went there and the user types again, once
  // (nothing was sent, so nothing is sent twice).
  bool submit(const QString& text, const QString& path, int since, int timeoutMs = 30000) {
    const auto typeIt = [&] { return window().key("ctrl+a") && window().type(text) && window().key("Return"); };
    if (!typeIt()) return false;
    if (!waitReceived(path, since, kKeysTakenMs) && !typeIt()) return false;
    return waitAnswered(path, since, 1, timeoutMs);
  }
  // Whether the gateway received a request of the path since the index, within the time.
  bool waitReceived(const QString& path, int since, int timeoutMs) {
    return gw_
        ->command(QJsonObject{{"cmd", "wait"},
                              {"what", "requests"},
                              {"path", path},
                              {"since", since},
                              {"count", 1},
                              {"timeout_s", timeoutMs / 1000.0}},
                  timeoutMs + 5000)
        .value("ok")
        .toBool();
  }
  // How long a screen keeps still before it counts as the next one: longer than the progress
  // screen between the start screen and the login id screen keeps still on a loaded machine (a
  // caret does not count as a change).
  static constexpr int kScreenStillMs = 1500;
  // How long typed keys may take to reach the gateway as a request before they count as lost.
  static constexpr int kKeysTakenMs = 8000;

  // From the login id screen of a session the gateway knows: the login id, the password, then
  // the dashboard (the gateway created the user session). False at the first step that failed.
  bool loginFromLoginId(QString* failed) {
    int since = nextRequest();
    if (!submit(QString::fromLatin1(kUser), "/checkChallenges.htm", since)) return fail(failed, "the login id got no answer");
    QImage screen = window().settle(3000, 250);
    since = nextRequest();
    if (!submit(password(), "/checkChallenges.htm", since)) return fail(failed, "the password got no answer");
    if (!waitAnswered("/createUserSession.htm", since, 1, 30000)) return fail(failed, "no user session");
    window().waitSettled(screen, 8000, &screen);
    if (boxes() > 0) return fail(failed, "a box after the login");
    return true;
  }
  // From the start screen: its login button starts a session, whose login id screen follows.
  bool startSessionFromStartScreen(QString* failed) {
    const QImage before = window().settle(3000, 250);
    const int since = nextRequest();
    if (!clickLoginButton()) return fail(failed, "the login button could not be clicked");
    if (!waitAnswered("/createSession.htm", since, 1, 30000)) return fail(failed, "the login button started no session");
    QImage screen;
    window().waitSettled(before, 20000, &screen, nullptr, nullptr, kScreenStillMs);
    return true;
  }
  // From the dashboard: the log-off button, the question answered yes; the login id screen of
  // the application session follows.
  bool logOff(QString* failed) {
    const QImage before = window().settle(3000, 250);
    const int since = nextRequest();
    if (!clickLogOff()) return fail(failed, "the log-off button could not be clicked");
    if (!waitForBox(10000)) return fail(failed, "no question before the log-off");
    if (!window().keyToBox("Return")) return fail(failed, "the question could not be answered");
    if (!waitAnswered("/invalidateUserSession.htm", since, 1, 30000)) return fail(failed, "no log-off at the gateway");
    QImage screen;
    window().waitSettled(before, 8000, &screen);
    return waitNoBox(5000) || fail(failed, "a box after the log-off");
  }

 private:
  static bool fail(QString* failed, const char* why) {
    if (failed) *failed = QString::fromLatin1(why);
    return false;
  }

  QTemporaryDir work_;
  qora_test::FaultRelay relay_;
  std::unique_ptr<TestGatewayProcess> gw_;
  std::unique_ptr<ClientUnderTest> client_;
  QString fixtures_;
  QString shots_;
  int shots_n_ = 0;
  bool ready_ = false;
  bool killed_ = false;
};

}  // namespace e2e

#include "bench/app/window_login.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace bench {

namespace {

// A log line of the program: "2026-12-15T13:39:06:1797341946743 : SUCCESS   : text", the last
// member of the first field being the wall clock in ms.
bool ParseLogLine(const QByteArray& line, qint64* atMs, QString* text) {
  const QList<QByteArray> fields = line.split(':');
  if (fields.size() < 5) return false;
  bool ok = false;
  *atMs = fields[3].trimmed().toLongLong(&ok);
  const int second = line.indexOf(" : ", line.indexOf(" : ") + 3);
  if (!ok || second < 0) return false;
  *text = QString::fromUtf8(line.mid(second + 3)).trimmed();
  return true;
}

// Presses and releases Return on the display as a keyboard does (the X server sends it to the window
// with the input focus). Done here rather than by a driver program, whose own start would count.
bool PressReturn() {
  static Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const KeyCode code = XKeysymToKeycode(display, XK_Return);
  const bool sent = code != 0 && XTestFakeKeyEvent(display, code, True, CurrentTime) &&
                    XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
  return sent;
}

}  // namespace

WindowLogin::WindowLogin(TestGatewayProcess& gw, e2e::ClientUnderTest& client) : gw_(gw), client_(client) {
  since_ = next();
}

bool WindowLogin::fail(const QString& why) {
  failure_ = why;
  return false;
}

int WindowLogin::next() { return gw_.command(QJsonObject{{"cmd", "requests"}}).value("next").toInt(); }

bool WindowLogin::waitAnswered(const QString& path, int since) {
  return gw_
      .command(QJsonObject{{"cmd", "wait"}, {"what", "responses"}, {"path", path}, {"since", since}, {"timeout_s", 30}},
               35000)
      .value("ok")
      .toBool();
}

bool WindowLogin::waitLoginId() {
  e2e::XWindowDriver& w = client_.window();
  if (!w.waitForWindow(60000)) return fail("no window");
  if (!waitAnswered("/createSession.htm", since_)) return fail("no session");
  const QImage start = w.settle(30000, 300);
  w.waitSettled(start, 15000, &screen_);
  return true;
}

bool WindowLogin::submit(const QString& text, const QString& path, Phase& phase, qint64* windowMs) {
  e2e::XWindowDriver& w = client_.window();
  phase.since = next();
  // Typing puts the input focus on the window: the Return goes straight to it, so the clock holds
  // one key event and not the driver's focusing.
  if (!w.type(text)) return fail("typing failed");
  QElapsedTimer clock;
  phase.returnAtMs = QDateTime::currentMSecsSinceEpoch();
  clock.start();
  const bool sent = PressReturn();
  qint64 shownAt = 0;
  if (!sent) return fail("Return not sent");
  if (!waitAnswered(path, phase.since)) return fail("no answer to " + path);
  if (!w.waitSettled(screen_, 30000, &screen_, &shownAt, &clock)) return fail("no new screen after " + path);
  phase.shownAtMs = phase.returnAtMs + shownAt;
  *windowMs = shownAt;
  return true;
}

double WindowLogin::logIn(const QString& user, const QString& password) {
  timeline_.clear();
  Phase id, secret;
  qint64 idMs = 0, secretMs = 0;
  if (!submit(user, "/checkChallenges.htm", id, &idMs)) return -1;
  if (!submit(password, "/createUserSession.htm", secret, &secretMs)) return -1;
  timeline_ << describe("login id -> password screen", id) << describe("password -> dashboard", secret);
  return (idMs + secretMs) / 1000.0;
}

// "name: shown +T ms; gateway: /path +t ...; log: text +t ..." with offsets from the Return.
QString WindowLogin::describe(const char* name, const Phase& phase) {
  std::vector<std::pair<qint64, QString>> events;
  const QJsonArray requests =
      gw_.command(QJsonObject{{"cmd", "requests"}, {"since", phase.since}}).value("requests").toArray();
  for (const QJsonValue& r : requests) {
    const qint64 at = static_cast<qint64>(r.toObject().value("time").toDouble() * 1000);
    if (at <= phase.shownAtMs) {
      events.emplace_back(at, QString("request %1 (conn %2)")
                                  .arg(r.toObject().value("path").toString())
                                  .arg(r.toObject().value("conn").toVariant().toString()));
    }
  }
  // New connections show where a request waited for a handshake instead of a pooled channel.
  const QJsonArray connections = gw_.command(QJsonObject{{"cmd", "connections"}}).value("connections").toArray();
  for (const QJsonValue& c : connections) {
    const QJsonValue opened = c.toObject().value("opened");
    if (!opened.isDouble()) continue;
    const qint64 at = static_cast<qint64>(opened.toDouble() * 1000);
    if (at >= phase.returnAtMs && at <= phase.shownAtMs) {
      events.emplace_back(at, "connection " + c.toObject().value("conn").toVariant().toString() + " opened");
    }
  }
  for (const QByteArray& line : client_.log().split('\n')) {
    qint64 at = 0;
    QString text;
    if (!ParseLogLine(line, &at, &text) || at < phase.returnAtMs || at > phase.shownAtMs) continue;
    events.emplace_back(at, "log \"" + text.left(48) + "\"");
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QString out = QString("%1: shown +%2 ms").arg(name).arg(phase.shownAtMs - phase.returnAtMs);
  for (const auto& [at, what] : events) out += QString("; %1 +%2").arg(what).arg(at - phase.returnAtMs);
  return out;
}

}  // namespace bench

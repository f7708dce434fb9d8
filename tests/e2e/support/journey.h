// What every step of the user's journey shares: the test gateway with the journey's scenario, the
// application directory that lives across starts of the program, the program itself, and the
// pictures of every screen the journey passes (numbered in the order seen). A step waits for the
// gateway to answer what the window sent, then for the window to settle, and asserts on what the
// gateway recorded.
#pragma once

#include "tests/app/support/test_gateway_process.h"
#include "tests/e2e/support/client_under_test.h"
#include "tests/e2e/support/test_desktop.h"
#include "tests/e2e/support/wait_until.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace e2e {

// Where a secret is in a log (-1: nowhere). A short one (a six-digit access code) counts only where it stands
// as a word of its own: inside a longer number or a hex string (times, ids, digests) any six
// digits turn up in a long log by chance, and so do they as the last field of a number or a time
// (the log's time stamps end in six digits of microseconds: "18:23:49:599220"). A longer secret
// counts wherever it is.
inline int SecretInLogAt(const QByteArray& log, const QString& secret) {
  const QByteArray text = secret.toUtf8();
  if (text.isEmpty()) return -1;
  if (text.size() >= 16) return log.indexOf(text);
  const auto wordChar = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (int at = log.indexOf(text); at >= 0; at = log.indexOf(text, at + 1)) {
    const int end = at + text.size();
    const bool fieldOfNumber = at >= 2 && (log[at - 1] == ':' || log[at - 1] == '.') && log[at - 2] >= '0' &&
                               log[at - 2] <= '9';
    if ((at == 0 || !wordChar(log[at - 1])) && (end >= log.size() || !wordChar(log[end])) && !fieldOfNumber) {
      return at;
    }
  }
  return -1;
}
inline bool SecretInLog(const QByteArray& log, const QString& secret) { return SecretInLogAt(log, secret) >= 0; }

// For a failure message: where the secret stands in the log, the secret itself left out.
inline QString WhereSecretInLog(const QByteArray& log, const QString& secret) {
  const int at = SecretInLogAt(log, secret);
  if (at < 0) return QString();
  const int size = secret.toUtf8().size();
  const int from = qMax(0, at - 80);
  return QString::fromUtf8(log.mid(from, at - from)) + "<the secret>" + QString::fromUtf8(log.mid(at + size, 80));
}

class Journey {
 public:
  // users: the gateway's fixture users ("dave,alice").
  Journey(const QString& scenario, const QString& users)
      : gw_(scenario, users, {"--profile-out", work_.path() + "/profile.json"}),
        shots_(QStringLiteral(QORA_BINARY_DIR) + "/screenshots/journey") {
    QDir(shots_).removeRecursively();
    QDir().mkpath(shots_);
  }

  // A journey of its own: its pictures go to build/screenshots/<folder> (tests that run at the same
  // time keep theirs apart).
  Journey(const QString& scenario, const QString& users, const QString& folder)
      : gw_(scenario, users, {"--profile-out", work_.path() + "/profile.json"}),
        shots_(QStringLiteral(QORA_BINARY_DIR) + "/screenshots/" + folder) {
    QDir(shots_).removeRecursively();
    QDir().mkpath(shots_);
  }

  TestGatewayProcess& gateway() { return gw_; }
  QString appDir() const { return work_.path() + "/app"; }
  QString profile() const { return work_.path() + "/profile.json"; }
  ClientUnderTest* client() { return client_.get(); }
  // The desktop every start of the program runs on (its proxy setting, its opener).
  TestDesktop& desktop() { return desktop_; }
  XWindowDriver& window() { return client_->window(); }

  // Starts the program (a first start imports the gateway's profile).
  bool startClient(bool withProfile) {
    client_ = std::make_unique<ClientUnderTest>(appDir(), withProfile ? profile() : QString());
    client_->setEnvironment(desktop_.environment(), TestDesktop::removedEnvironment());
    return client_->start();
  }
  // Starts the program with values over config/settings.json (a JSON object text: shortened
  // timers), on the same desktop.
  bool startClient(bool withProfile, const QByteArray& settings) {
    client_ = std::make_unique<ClientUnderTest>(appDir(), withProfile ? profile() : QString(), settings);
    client_->setEnvironment(desktop_.environment(), TestDesktop::removedEnvironment());
    return client_->start();
  }
  void stopClient() { client_.reset(); }

  // Saves the picture of the screen shown now as NN-name.png.
  bool shot(const QString& name) {
    return client_ && client_->window().screenshot(shots_, QString("%1-%2").arg(++shotCount_, 2, 10, QChar('0')).arg(name));
  }

  // The index the gateway's next request record will get.
  int nextRequest() {
    return gw_.command(QJsonObject{{"cmd", "requests"}}).value("next").toInt();
  }
  // Waits until the gateway has answered `count` requests to path since the index.
  bool waitAnswered(const QString& path, int since, int count = 1, int timeoutMs = 30000) {
    const QJsonObject answer = gw_.command(QJsonObject{{"cmd", "wait"},
                                                       {"what", "responses"},
                                                       {"path", path},
                                                       {"since", since},
                                                       {"count", count},
                                                       {"timeout_s", timeoutMs / 1000.0}},
                                           timeoutMs + 5000);
    return answer.value("ok").toBool();
  }
  // The requests recorded since the index (all paths, or one).
  QJsonArray requests(int since, const QString& path = QString()) {
    QJsonObject cmd{{"cmd", "requests"}, {"since", since}};
    if (!path.isEmpty()) cmd.insert("path", path);
    return gw_.command(cmd).value("requests").toArray();
  }
  // What the gateway knows of a user (state, devices, device names, codes sent, ...).
  QJsonObject user(const QString& name) {
    return gw_.command(QJsonObject{{"cmd", "users"}, {"user", name}}).value("user").toObject();
  }
  // The codes the gateway "sent" to the user: activation_code, or the last of a kind (emailotp).
  QString code(const QString& user, const QString& kind) {
    const QJsonObject answer = gw_.command(QJsonObject{{"cmd", "codes"}, {"user", user}});
    if (kind == "activation_code" && answer.contains("activation_code")) return answer.value("activation_code").toString();
    const QJsonValue v = answer.value("codes").toObject().value(kind);
    return v.isArray() ? v.toArray().last().toString() : v.toString();
  }

  // The requests the origin (a web server behind the gateway's tunnels) received since the index.
  QJsonArray originRequests(const QString& origin, int since = 0) {
    return gw_.command(QJsonObject{{"cmd", "origin_requests"}, {"origin", origin}, {"since", since}})
        .value("requests")
        .toArray();
  }

  // The last request the origin received whose target starts with the prefix (empty when none).
  QJsonObject originAsked(const QString& origin, const QString& prefix) {
    QJsonObject asked;
    for (const QJsonValue& r : originRequests(origin)) {
      if (r.toObject().value("target").toString().startsWith(prefix)) asked = r.toObject();
    }
    return asked;
  }

  // The window's answer to a screen: what it sent reached the gateway and was answered, then the
  // next screen settled. The settled picture goes to *screen.
  bool submitAndSettle(const QString& path, const QImage& before, QImage* screen, int timeoutMs = 30000) {
    const int since = lastSince_;
    if (!waitAnswered(path, since, 1, timeoutMs)) return false;
    lastSince_ = nextRequest();
    return window().waitSettled(before, timeoutMs, screen);
  }
  // Marks where the next answer's request will be found.
  void markRequests() { lastSince_ = nextRequest(); }

 private:
  QTemporaryDir work_;
  TestDesktop desktop_;
  TestGatewayProcess gw_;
  QString shots_;
  int shotCount_ = 0;
  int lastSince_ = 0;
  std::unique_ptr<ClientUnderTest> client_;
};

}  // namespace e2e

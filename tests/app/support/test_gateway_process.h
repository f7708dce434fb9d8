// The test gateway as a subprocess for the application's end-to-end tests (QtCore only): it is
// started with a scenario file, its listening line read, and driven through its control
// commands on stdin (one JSON line in, one JSON line out). It stops when the object goes.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <mutex>

class TestGatewayProcess {
 public:
  // scenario: a file of tests/testgateway/scenarios (empty: none); users: "alice,bob,...";
  // extraArgs: further options of "serve" (such as "--plain-port", "0").
  TestGatewayProcess(const QString& scenario, const QString& users, const QStringList& extraArgs = {}) {
    const QString root = QStringLiteral(QORA_SOURCE_DIR) + "/tests/testgateway";
    QStringList args{root + "/run_gateway.py", "serve", "--port", "0", "--control-port", "none"};
    // A scenario of the test's own is given by its absolute path.
    if (!scenario.isEmpty()) {
      args << "--scenario" << (QFileInfo(scenario).isAbsolute() ? scenario : root + "/scenarios/" + scenario);
    }
    if (!users.isEmpty()) args << "--users" << users;
    args << extraArgs;
    // Its log goes straight to the test's own error output (nothing to drain here).
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setReadChannel(QProcess::StandardOutput);
    process_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process_.start(QStringLiteral("/usr/bin/python3"), args);
    if (!process_.waitForStarted(10000)) return;
    // Its first line says it listens: a second normally, far longer on a machine under a
    // heavy load (Python and its crypto module loading).
    listening_ = readObject(90000);
  }
  ~TestGatewayProcess() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();  // the end of stdin stops it
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  TestGatewayProcess(const TestGatewayProcess&) = delete;
  TestGatewayProcess& operator=(const TestGatewayProcess&) = delete;

  bool running() const { return listening_.value("event").toString() == "listening"; }
  // Ends the gateway at once (SIGKILL), as a crash or a pulled plug would: nothing of its own
  // shutdown runs. True when it ended so.
  bool kill() {
    process_.kill();
    return process_.waitForFinished(10000);
  }
  QString host() const { return listening_.value("host").toString(); }
  int port() const { return listening_.value("port").toInt(); }
  // The plain-HTTP port (0 unless started with "--plain-port").
  int plainPort() const { return listening_.value("plain_port").toInt(); }
  QString agentInfo() const { return listening_.value("agent_info").toString(); }
  QString fixtures() const { return listening_.value("fixtures").toString(); }

  // The fixture users' secrets (users.json of the fixture directory).
  QJsonObject user(const QString& name) const {
    QFile file(fixtures() + "/users.json");
    if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object().value(name).toObject();
  }

  // One control command; its answer (empty when none came in time).
  QJsonObject command(const QJsonObject& cmd, int timeoutMs = 20000) {
    std::lock_guard<std::mutex> guard(lock_);
    process_.write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + "\n");
    process_.waitForBytesWritten(5000);
    return readObject(timeoutMs);
  }

  // The user's time-based codes around a moment (seconds since the epoch): of its time step and
  // of the steps before and after, for a code made while the step may have turned.
  QStringList totpCodesAround(const QString& user, qint64 at, int step = 30) {
    QStringList codes;
    for (qint64 t : {at - step, at, at + step}) {
      codes << command(QJsonObject{{"cmd", "totp_code"}, {"user", user}, {"time", double(t)}}).value("code").toString();
    }
    return codes;
  }

  // Every recorded request's problems, joined (empty when the gateway found none).
  QStringList problems() {
    QStringList out;
    const QJsonArray requests = command(QJsonObject{{"cmd", "requests"}}).value("requests").toArray();
    for (const QJsonValue& r : requests) {
      const QJsonObject request = r.toObject();
      for (const QJsonValue& p : request.value("problems").toArray()) {
        out << request.value("path").toString() + ": " + p.toString();
      }
    }
    return out;
  }

 private:
  QJsonObject readObject(int timeoutMs) {
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(timeoutMs)) return QJsonObject();
    }
    return QJsonDocument::fromJson(process_.readLine()).object();
  }

  std::mutex lock_;
  QProcess process_;
  QJsonObject listening_;
};

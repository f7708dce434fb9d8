// The real qora-client as a user starts it on a new machine: --no-elevation, a fresh application
// directory of its own, a connection profile of the test gateway, on the X display the test runs
// under. It is stopped (SIGTERM, then SIGKILL) by its own id when the object goes.
#pragma once

#include "tests/e2e/support/x_window_driver.h"

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace e2e {

class ClientUnderTest {
 public:
  // appDir: the application directory (kept between two starts of the journey); profile: the
  // connection profile to import at start; settings: values that override config/settings.json
  // (a JSON object text, e.g. shortened timers; empty: none).
  ClientUnderTest(const QString& appDir, const QString& profile, const QByteArray& settings = QByteArray())
      : appDir_(appDir), profile_(profile), settings_(settings) {}
  ~ClientUnderTest() { stop(); }
  ClientUnderTest(const ClientUnderTest&) = delete;
  ClientUnderTest& operator=(const ClientUnderTest&) = delete;

  bool start() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QORA_RUNTIME_DIR", runtime_.path());
    env.remove("QORA_APP_DIR");
    for (const QString& name : unset_) env.remove(name);
    for (auto it = extraEnv_.cbegin(); it != extraEnv_.cend(); ++it) env.insert(it.key(), it.value());
    if (!settings_.isEmpty()) {
      const QString path = runtime_.path() + "/settings.json";
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly) || file.write(settings_) != settings_.size()) return false;
      env.insert("CORE_SETTINGS_FILE", path);
    }
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(runtime_.path() + "/output.txt");
    QStringList args{"--no-elevation", "--app-dir", appDir_};
    if (!profile_.isEmpty()) args << "--profile" << profile_;
    process_.start(QStringLiteral(QORA_CLIENT_PATH), args);
    if (!process_.waitForStarted(10000)) return false;
    driver_ = std::make_unique<XWindowDriver>(static_cast<pid_t>(process_.processId()));
    return true;
  }

  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  // Ends the program at once (SIGKILL), as a crash or a power cut would: nothing of its exit
  // runs. True when it ended so.
  bool kill() {
    process_.kill();
    return process_.waitForFinished(10000) && process_.exitStatus() == QProcess::CrashExit;
  }

  // Environment of the next start beside the test's own: variables set (PATH with a recording
  // xdg-open first, the desktop's settings backend) and removed.
  void setEnvironment(const QMap<QString, QString>& set, const QStringList& unset) {
    extraEnv_ = set;
    unset_ = unset;
  }
  // Waits for the program to end by itself (the user closed it); its exit code, -1 if it did
  // not end in time or crashed.
  int waitForExit(int timeoutMs) {
    if (!process_.waitForFinished(timeoutMs) && process_.state() != QProcess::NotRunning) return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

  bool running() const { return process_.state() == QProcess::Running; }
  XWindowDriver& window() { return *driver_; }
  qint64 pid() const { return process_.processId(); }
  // What the program wrote on its standard output and error.
  QByteArray output() const { return ReadAll(runtime_.path() + "/output.txt"); }
  // The program's own log.
  QByteArray log() const { return ReadAll(appDir_ + "/logs/qora-client.log"); }
  QByteArray sdkLog() const { return ReadAll(appDir_ + "/logs/SDK.log"); }

  static QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

 private:
  QString appDir_;
  QString profile_;
  QByteArray settings_;
  QMap<QString, QString> extraEnv_;
  QStringList unset_;
  QTemporaryDir runtime_;
  QProcess process_;
  std::unique_ptr<XWindowDriver> driver_;
};

}  // namespace e2e

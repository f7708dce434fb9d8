// Helpers for tests that start the real qora-client: a private runtime folder and application
// folder per test, a shortened start message, the offscreen platform, and waits on conditions
// instead of sleeps.
#pragma once

#include "tests/app/support/wait_for.h"
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSharedMemory>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

namespace clienttest {

// The ticks of the start message in the tests: two of them close it.
constexpr int kStartTickMs = 20;

inline QString ClientPath() {
  return QStringLiteral(QORA_CLIENT_PATH);
}

// A settings file that shortens the start message; CORE_SETTINGS_FILE names it.
inline QString WriteTickSettings(const QString& folder) {
  const QString path = folder + QStringLiteral("/settings.json");
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(QByteArray("{\"app_start_box_tick_ms\": {\"value\": ") + QByteArray::number(kStartTickMs) + "}}");
  }
  return path;
}

// Polls the condition until it holds or the time runs out (the event loop keeps running).
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs) { return ::WaitFor(condition, timeoutMs); }

inline QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The environment of a client started by a test: offscreen, its own runtime folder, the short
// start message.
inline QProcessEnvironment ClientEnvironment(const QString& runtimeDir, const QString& settingsFile) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("QORA_RUNTIME_DIR"), runtimeDir);
  env.insert(QStringLiteral("CORE_SETTINGS_FILE"), settingsFile);
  env.remove(QStringLiteral("QORA_APP_DIR"));
  return env;
}

// Starts `qora-client --no-elevation --app-dir appDir` with the further arguments given.
inline void StartClient(QProcess& process, const QProcessEnvironment& env, const QString& appDir,
                        const QStringList& more = QStringList()) {
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(ClientPath(), QStringList{QStringLiteral("--no-elevation"), QStringLiteral("--app-dir"), appDir} + more);
}

// True once the client's log holds its start banner (it has claimed the single instance and
// built its window).
inline bool HasBanner(const QString& appDir, const QString& appName = QStringLiteral("qora-client")) {
  return ReadFile(appDir + QStringLiteral("/logs/") + appName + QStringLiteral(".log")).contains("Start of Session V:");
}

// Removes a single-instance segment that a killed client left behind (it outlives the process).
inline void RemoveLeftoverSegment(const QString& keyPath) {
  QSharedMemory leftover;
  leftover.setNativeKey(keyPath);
  if (leftover.attach()) leftover.detach();
}

}  // namespace clienttest

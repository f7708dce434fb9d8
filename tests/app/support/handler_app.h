// The application controller as the program builds it (Initialize on a fresh application
// directory), with the real SDK controller on its worker thread over the fake SDK, whose
// callbacks come from a thread of its own. Message boxes go to a recording seam that answers
// OK; the proxy manager and the updater record what they are asked (services/service_call_log.h).
// One per test program: QORA_HANDLER_TEST_MAIN builds it before the tests run.
#pragma once

#include "app/app_controller.h"
#include "app/process_entry.h"
#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "appcore/resource.h"
#include "services/service_call_log.h"
#include "tests/app/support/fake_qora_sdk.h"
#include "tests/app/support/recording_seams.h"
#include "tests/app/support/wait_for.h"

#include <unistd.h>
#include "ui/challenges/app_widget.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>

// The members the handlers work on, in view of the tests.
class HandlerApp : public AppController {
 public:
  using AppController::AppController;
  using AppController::mainWidget;
  using AppController::credsForUpdateReceived;
  using AppController::pendingNotificationIds;
  using AppController::qoraController;
  using AppController::sdkThread;
  using AppController::updater;
  using AppController::updaterThread;
  using AppController::userLoggedIn;
};

namespace handlertest {

struct Env {
  QTemporaryDir dir;
  FakeQoraSdk* sdk = nullptr;
  RecordingMessageBox* box = nullptr;
};

inline Env& env() {
  static Env e;
  return e;
}
inline HandlerApp* App() { return static_cast<HandlerApp*>(QCoreApplication::instance()); }
inline FakeQoraSdk& Sdk() { return *env().sdk; }
inline RecordingMessageBox& Box() { return *env().box; }
inline AppWidget* Window() { return App()->mainWidget; }
inline QString AppDir() { return env().dir.path() + QStringLiteral("/app"); }
inline QString IniPath() { return AppStateMgr::GetIniFile(); }

// Runs the callback on the fake SDK's thread, as the SDK's runtime thread would, then delivers
// the signals it queued for the GUI thread.
inline void Fire(const std::function<void(QORACallbacksEx&)>& callback) {
  Sdk().fire(callback);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

// Waits until the SDK controller's thread has made n calls of the operation (counted from the
// last clearCalls).
inline bool WaitForCall(const std::string& op, int n = 1, int timeoutMs = 5000) {
  return WaitFor([&] { return Sdk().count(op) >= n; }, timeoutMs);
}

// The window asks for the SDK (as its start screen does); the fake accepts, and the SDK reports
// the application session with this response.
inline bool InitializeSdk(const QORAChallengeResponse_s& response = QORAChallengeResponse_s()) {
  const int before = Sdk().count("initialize");
  emit Window()->Initialize();
  if (!WaitForCall("initialize", before + 1)) return false;
  Fire([&](QORACallbacksEx& cb) { cb.onInitialized(response); });
  return AppStateMgr::IsSdkInitialized();
}

// A challenge response of a session result.
inline QORAChallengeResponse_s SessionResult(const std::string& settings, const std::string& config = std::string(),
                                             int proxyPort = 0, bool systemWide = false) {
  QORAChallengeResponse_s r;
  r.responseTextB = settings;
  r.responseTextC = config;
  r.responseValue = proxyPort;
  r.responseFlagA = true;
  r.responseFlagB = systemWide;
  r.sessionID = " ssn-user-1 ";
  return r;
}

// The login report and the credentials report, as the SDK sends them after the last answer.
inline void ReportLogin(const QORAChallengeResponse_s& response, const std::string& user = "alice") {
  Fire([&](QORACallbacksEx& cb) { cb.onUserLoggedIn(user, response, QORAError_s()); });
}
inline void ReportCredentials(const std::vector<std::string>& names = {"Password"}, const std::string& user = "alice") {
  Fire([&](QORACallbacksEx& cb) { cb.credsAvailableForUpdate(user, names); });
}

inline QStringList ServiceCalls() { return ServiceCallLog::Calls(); }
inline int CountCalls(const QString& prefix) {
  int n = 0;
  for (const QString& call : ServiceCallLog::Calls()) n += call.startsWith(prefix);
  return n;
}

// The application log (named after the test program).
inline QString LogText() {
  QFile log(AppDir() + QStringLiteral("/logs/") + QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
            QStringLiteral(".log"));
  return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

inline QByteArray IniText() {
  QFile file(IniPath());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteIni(const QByteArray& text) {
  QFile file(IniPath());
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text);
}

// A fresh start for each test: the store reset to a usable profile with the SDK not
// initialised, an empty INI file, no records of earlier calls or boxes.
inline void FreshStart() {
  AppController::mExitApplication = false;
  AppStateMgr::ResetAppState();
  AppStateMgr::SetCurrentProfile("test", "gw.example.test", 8443, "AGENT-INFO", "", "", "", 0);
  AppStateMgr::SetProxySettings("", 0, "", "", "", "");
  AppStateMgr::SetTotpUsernames({});
  AppStateMgr::SetTotpMode(TOTP_MODE_OFF);
  AppStateMgr::SetUpgradeStatus(UPGRADE_NONE);
  WriteIni("[Upgrade]\nEnabled=false\n");
  Sdk().clearCalls();
  ServiceCallLog::Clear();
}

}  // namespace handlertest

// The program of a handler test: the application object, a fake SDK and the recording box
// before Initialize, a fresh application directory, then the tests.
#define QORA_HANDLER_TEST_MAIN(TestObject)                                                        \
  int main(int argc, char** argv) {                                                               \
    handlertest::Env& e = handlertest::env();                                                      \
    qputenv("QORA_APP_DIR", (e.dir.path() + "/app").toUtf8());                                   \
    qputenv("QORA_RUNTIME_DIR", (e.dir.path() + "/run").toUtf8());                                \
    QDir().mkpath(e.dir.path() + "/app");                                                         \
    ProcessEntry::PreparePrivilegedProcess(::geteuid() == 0); /* the keyboard's web engine */    \
    Resource::GetInstance();                                                                      \
    int result = 0;                                                                               \
    {                                                                                             \
      FakeQoraSdk sdk;                                                                            \
      RecordingMessageBox box(true);                                                              \
      e.sdk = &sdk;                                                                               \
      e.box = &box;                                                                               \
      HandlerApp app(argc, argv);                                                                 \
      app.setAttribute(Qt::AA_Use96Dpi, true);                                                    \
      if (!app.Initialize()) return 1;                                                            \
      TestObject test;                                                                            \
      QTEST_SET_MAIN_SOURCE_PATH                                                                  \
      result = QTest::qExec(&test, argc, argv);                                                   \
    }                                                                                             \
    Resource::DestroyInstance();                                                                  \
    return result;                                                                                \
  }

// What the end-to-end tests through the real window share: the application controller as the
// privileged program builds it (fresh application directory, no elevation, a real X display
// under xvfb-run), and the start of the SDK from the start screen's button.
#pragma once

#include "app/app_controller.h"
#include "app/process_entry.h"
#include "app/single_instance_guard.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "appcore/resource.h"
#include "tests/app/support/screen_window.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/wait_for.h"
#include "ui/challenges/app_widget.h"

#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <unistd.h>

class WindowE2eApp : public AppController {
 public:
  using AppController::AppController;
  using AppController::mainWidget;
  using AppController::qoraController;
};

inline WindowE2eApp* E2eApp() { return static_cast<WindowE2eApp*>(QCoreApplication::instance()); }
inline AppWidget* E2eWindow() { return E2eApp()->mainWidget; }

// The program's window on its start screen, the single instance taken and the controller
// built; the start button is left to the user (no automatic start). The screenshot folder
// starts empty. False when the program did not come up.
inline bool OpenStartScreen(const QString& shotDir) {
  QDir(shotDir).removeRecursively();
  QDir().mkpath(shotDir);
  if (!E2eApp()->GetInstanceChecker()->CheckAndCreateSingleInstance() || !E2eApp()->Initialize()) return false;
  AppStateMgr::SetAutoInit(false);
  E2eWindow()->respectAppState();
  return QTest::qWaitForWindowExposed(E2eWindow());
}

// The connection profile of the test gateway (the profile manager's choice).
inline void ChooseGatewayProfile(const TestGatewayProcess& gw) {
  AppStateMgr::SetCurrentProfile("testgw", gw.host(), gw.port(), gw.agentInfo(), "", "", "", 0);
}

// OpenStartScreen with the test gateway's profile chosen (after the start-up, which loads the
// profiles of the application directory).
inline bool OpenStartScreen(const QString& shotDir, const TestGatewayProcess& gw) {
  if (!OpenStartScreen(shotDir)) return false;
  ChooseGatewayProfile(gw);
  return true;
}

// Clicks the start screen's button (after its picture) and waits until the SDK runs; the first
// challenge is left to the caller.
inline bool StartFromStartScreen(ScreenWindow& window, const QString& shotName) {
  if (AppStateMgr::GetAppState() != APP_STATE_START) return false;
  window.shot(shotName);
  // Looked up after the picture: a late view switch of the previous flow (a cancelled login
  // ends in one) may have built the start view anew in the meantime.
  QPointer<QPushButton> button = E2eWindow()->findChild<QPushButton*>("BtnLogin");
  if (!button || !button->isVisible()) return false;
  window.attach();  // the SDK controller of this start
  ScreenWindow::click(button);
  return WaitFor([] { return AppStateMgr::IsSdkInitialized(); }, 30000);
}

// Ends the SDK and waits for the start screen.
inline bool BackToStart() {
  emit E2eApp()->QoraTerminate();
  return WaitFor([] { return AppStateMgr::GetAppState() == APP_STATE_START && !AppStateMgr::IsSdkInitialized(); },
                 20000);
}

// How a test's process is prepared before its application object exists. By default as
// qora-client --no-elevation prepares it: root runs the web engine unsandboxed.
struct E2eProcess {
  bool asRoot = ::geteuid() == 0;
  std::function<void()> beforePrepare;  // switches a user may have set, overwritten by the preparation
  std::function<void()> afterPrepare;   // what the test adds to the prepared process
};

// The main of such a test: a fresh application directory and runtime folder, a real X display
// under xvfb-run, the process prepared, the resource tables, then the application object of
// class App and the test.
template <class Test, class App = WindowE2eApp>
int RunWindowE2e(int argc, char** argv, const E2eProcess& process = E2eProcess()) {
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
  QTemporaryDir dir;
  qputenv("QORA_APP_DIR", (dir.path() + "/app").toUtf8());
  qputenv("QORA_RUNTIME_DIR", (dir.path() + "/run").toUtf8());
  if (process.beforePrepare) process.beforePrepare();
  ProcessEntry::PreparePrivilegedProcess(process.asRoot);
  if (process.afterPrepare) process.afterPrepare();
  Resource::GetInstance();
  int result = 0;
  {
    App app(argc, argv);
    Test test;
    result = QTest::qExec(&test, argc, argv);
  }
  Resource::DestroyInstance();
  return result;
}

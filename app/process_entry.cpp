#include "app/process_entry.h"

#include "app/admin_authorization.h"
#include "app/app_controller.h"
#include "app/core/high_dpi.h"
#include "app/core/launch_options.h"
#include "app/core/resource.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <sys/stat.h>
#include <unistd.h>

namespace ProcessEntry {

int RunLauncher(int& argc, char** argv) {
  QCoreApplication launcher(argc, argv);
  AdminAuthorization::execute(QStringList{LaunchOptions::kRelaunchMarker} +
                              LaunchOptions::ForwardedOptions(QCoreApplication::arguments()));
  return 0;
}

void PreparePrivilegedProcess(bool isRoot) {
  // Logs hold user ids and the INI file holds settings: nothing the client creates is for
  // other users.
  ::umask(077);
  qputenv("QTWEBENGINE_DISABLE_ACCESSIBILITY", "1");
  qputenv("QT_ACCESSIBILITY", "0");
  qputenv("QT_ENABLE_ACCESSIBILITY", "0");
  if (isRoot) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // The web engine shares OpenGL contexts with Qt; it must be said before the application
  // object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  PrepareHighDpiScaling();
}

int RunPrivileged(int& argc, char** argv) {
  PreparePrivilegedProcess(::geteuid() == 0);
  Resource::GetInstance();
  AppController::InitiateApplication(argc, argv);
  Resource::DestroyInstance();
  return 0;
}

}  // namespace ProcessEntry

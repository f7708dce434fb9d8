#include "app/process_entry.h"

#include "app/admin_authorization.h"
#include "app/app_controller.h"
#include "app/shared_gl_context.h"
#include "appcore/high_dpi.h"
#include "appcore/launch_options.h"
#include "appcore/resource.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace ProcessEntry {

int RunLauncher(int& argc, char** argv) {
  QCoreApplication launcher(argc, argv);
  QStringList dropped;
  const QStringList options = LaunchOptions::ForwardedOptions(QCoreApplication::arguments(), &dropped);
  for (const QString& option : qAsConst(dropped)) {
    std::fprintf(stderr, "qora-client: %s is not an option of the client; it is not handed on\n",
                 option.toLocal8Bit().constData());
  }
  AdminAuthorization::execute(QStringList{LaunchOptions::kRelaunchMarker} + options);
  return 0;
}

void PreparePrivilegedProcess(bool isRoot, const QStringList& arguments) {
  // The session's values that the launcher handed on as options (pkexec cleared them).
  LaunchOptions::ApplySessionOptions(LaunchOptions::Parse(arguments));
  // Logs hold user ids and the INI file holds settings: nothing the client creates is for
  // other users.
  ::umask(077);
  qputenv("QTWEBENGINE_DISABLE_ACCESSIBILITY", "1");
  qputenv("QT_ACCESSIBILITY", "0");
  qputenv("QT_ENABLE_ACCESSIBILITY", "0");
  if (isRoot) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // The web engine shares OpenGL contexts with Qt; it must be said before the application
  // object exists. The program makes the context itself after its start message
  // (app/shared_gl_context.h).
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  PrepareHighDpiScaling();
}

int RunPrivileged(int& argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  PreparePrivilegedProcess(::geteuid() == 0, arguments);
  SharedGlContext::Reserve();
  Resource::GetInstance();
  const int status = AppController::InitiateApplication(argc, argv);
  Resource::DestroyInstance();
  return status;
}

}  // namespace ProcessEntry

// The maintenance tool that stands beside the program (named after the product's prefix and
// "MaintenanceTool"). The updater starts it detached with the unpacked update package as its
// repository:
//   <prefix>MaintenanceTool --updater --add-repository=file:///<folder> [--script <file>]
// It waits until no program of its install tree (the folder it lies in) runs any more, then
// copies the repository's files into the tree. It always works unattended, so the install
// script that a package may carry is accepted and left out of the install.
//
// Exit status: 0 installed, 1 refused or failed, 2 wrong arguments, 3 the programs did not end
// in time (setting "maintenance_tool_wait_ms").
#include "app/core/app_settings.h"
#include "services/maintenance_install.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// How often the tool looks whether the programs of its tree still run.
constexpr int kPollMs = 100;

void say(const QString& line) {
  std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(line));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication tool(argc, argv);
  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();
  const MaintenanceInstall::Request request = MaintenanceInstall::ParseArguments(arguments);
  if (!request.valid) {
    say(request.error);
    say(QStringLiteral("usage: --updater --add-repository=file:///<folder> [--script <file>]"));
    return 2;
  }
  const QString tree = QCoreApplication::applicationDirPath();
  if (!MaintenanceInstall::WaitForProgramsToEnd(tree, QCoreApplication::applicationPid(),
                                                AppSettings::Integer("maintenance_tool_wait_ms"), kPollMs)) {
    say(QStringLiteral("the programs of %1 still run; nothing installed").arg(tree));
    return 3;
  }
  QString error;
  if (!MaintenanceInstall::InstallRepository(request.repository, tree, request.script, &error)) {
    say(QStringLiteral("update refused: ") + error);
    return 1;
  }
  say(QStringLiteral("update from %1 installed in %2").arg(request.repository, tree));
  return 0;
}

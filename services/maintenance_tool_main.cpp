// The maintenance tool that stands beside the program (named after the product's prefix and
// "MaintenanceTool"). The updater starts it detached with the unpacked update package as its
// repository:
//   <prefix>MaintenanceTool --updater --add-repository=file:///<folder> [--script <file>]
// It checks the package the updater kept beside the repository ("<repository>.zip") against its
// detached signature ("<repository>.zip.sig") with the update key of the settings, and the
// repository against the package, before anything else; then it waits until no program of its
// install tree (the folder it lies in) runs any more, and copies the repository's files into the
// tree. It always works unattended, so the install
// script that a package may carry is accepted and left out of the install.
//
// Exit status: 0 installed, 1 refused (no valid signature, a repository that is not the
// package's) or failed, 2 wrong arguments, 3 the programs did not end
// in time (setting "maintenance_tool_wait_ms").
#include "appcore/app_settings.h"
#include "services/maintenance_install.h"
#include "services/update_signature.h"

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
  // Nothing is copied unless the package the updater kept beside the repository carries a
  // valid signature by the update key and the repository holds exactly that package's files.
  const QString package = UpdateSignature::PackageOf(request.repository);
  QString refusal;
  if (!UpdateSignature::Verify(package, UpdateSignature::SignatureOf(package),
                               AppSettings::Text("update_public_key").toUtf8(), &refusal) ||
      !UpdateSignature::RepositoryMatchesPackage(request.repository, package, &refusal)) {
    say(QStringLiteral("update refused: the package %1: %2").arg(package, refusal));
    return 1;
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

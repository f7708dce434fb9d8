// qora-client: the launcher asks for administrator rights and starts the program again; the
// relaunched process (or one already root, or one started with --no-elevation) runs the client.
#include "app/process_entry.h"
#include "appcore/launch_options.h"

#include <QCoreApplication>
#include <QStringList>

#include <unistd.h>

#include <vector>

int main(int argc, char** argv) {
  QCoreApplication::setSetuidAllowed(true);
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const LaunchOptions::Path path =
      LaunchOptions::Decide(arguments, ::geteuid() == 0, LaunchOptions::NoElevationFromEnvironment());
  if (path == LaunchOptions::Path::Launcher) return ProcessEntry::RunLauncher(argc, argv);
  if (!LaunchOptions::HasRelaunchMarker(arguments)) return ProcessEntry::RunPrivileged(argc, argv);
  // The relaunched process runs with administrator rights: the framework and the web engine
  // read their own switches from the command line, so only the program's own options stay.
  static std::vector<QByteArray> kept;
  static std::vector<char*> keptArgv;
  for (const QString& arg : LaunchOptions::KnownArguments(arguments)) kept.push_back(arg.toLocal8Bit());
  for (QByteArray& arg : kept) keptArgv.push_back(arg.data());
  keptArgv.push_back(nullptr);
  int keptArgc = static_cast<int>(kept.size());
  return ProcessEntry::RunPrivileged(keptArgc, keptArgv.data());
}

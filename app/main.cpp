// qora-client: the launcher asks for administrator rights and starts the program again; the
// relaunched process (or one already root, or one started with --no-elevation) runs the client.
#include "app/core/launch_options.h"
#include "app/process_entry.h"

#include <QCoreApplication>
#include <QStringList>

#include <unistd.h>

int main(int argc, char** argv) {
  QCoreApplication::setSetuidAllowed(true);
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const LaunchOptions::Path path =
      LaunchOptions::Decide(arguments, ::geteuid() == 0, LaunchOptions::NoElevationFromEnvironment());
  if (path == LaunchOptions::Path::Launcher) return ProcessEntry::RunLauncher(argc, argv);
  return ProcessEntry::RunPrivileged(argc, argv);
}

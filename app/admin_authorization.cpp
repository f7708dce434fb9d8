#include "app/admin_authorization.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

namespace {

// The variables a desktop program needs to reach the user's display and session bus.
const char* const kForwarded[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "LOGNAME"};

}  // namespace

QStringList AdminAuthorization::pkexecArguments(const QString& executable, const QStringList& arguments) {
  QStringList args{QStringLiteral("env")};
  for (const char* name : kForwarded) {
    if (qEnvironmentVariableIsSet(name)) args << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
  }
  args << executable << arguments;
  return args;
}

bool AdminAuthorization::execute(const QStringList& arguments) {
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  if (pkexec.isEmpty()) {
    std::fprintf(stderr,
                 "qora-client: pkexec (polkit) is not installed, so the client cannot ask for administrator "
                 "rights. Install it (apt-get install pkexec), start the client as root, or start it with "
                 "--no-elevation to run as yourself.\n");
    return false;
  }
  const QStringList args = pkexecArguments(QCoreApplication::applicationFilePath(), arguments);
  if (!QProcess::startDetached(pkexec, args)) {
    std::fprintf(stderr, "qora-client: could not start %s\n", pkexec.toLocal8Bit().constData());
    return false;
  }
  return true;
}

/*
 * Finds pkexec on the PATH, puts together its argument vector and launches it detached, with
 * failures going to stderr and the caller.
 */
#include "app/admin_authorization.h"

#include "appcore/launch_options.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

QStringList AdminAuthorization::pkexecArguments(const QString& executable, const QStringList& arguments) {
  // The executable must come first: pkexec takes that element as the program to run and passes the
  // rest on to it.
  return QStringList{executable} + LaunchOptions::SessionArguments() + arguments;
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
  // Needs a live QCoreApplication, without which applicationFilePath() is empty and pkexec gets no
  // program to run.
  const QStringList args = pkexecArguments(QCoreApplication::applicationFilePath(), arguments);
  if (!QProcess::startDetached(pkexec, args)) {
    std::fprintf(stderr, "qora-client: could not start %s\n", pkexec.toLocal8Bit().constData());
    return false;
  }
  return true;
}

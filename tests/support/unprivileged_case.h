// Cases that need an unprivileged user (a read-only folder or file means nothing to root), for
// QtTest programs that the test command runs as root: such a case runs again in a copy of its
// program as the user 65534 (nobody) through setpriv, with a home and temporary folder of that
// user's own, and its result is the case's result. Run by another user the case runs as it
// stands.
//
//   void readOnlyFolder() {
//     QORA_RUN_CASE_AS_UNPRIVILEGED_USER();
//     ... the case as an ordinary user runs it ...
//   }
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace qora_unprivileged {

constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;

struct Outcome {
  bool passed = false;
  QString output;  // what the case printed, with why it did not pass
};

// Runs the current case (function and data row) in a copy of this program as the user: the copy
// lives in a folder of root's own that the user may only read and run (the build tree may be out
// of the user's reach), the user's files in folders of the user's own.
inline Outcome RunCurrentCase() {
  Outcome out;
  QTemporaryDir dir;
  if (!dir.isValid()) {
    out.output = QStringLiteral("no temporary folder");
    return out;
  }
  ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
  const QString program = dir.path() + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  if (!QFile::copy(QCoreApplication::applicationFilePath(), program) ||
      ::chmod(QFile::encodeName(program).constData(), 0755) != 0) {
    out.output = QStringLiteral("could not copy the program to ") + program;
    return out;
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"home", "tmp", "run"}) {
    const QString path = dir.path() + QLatin1Char('/') + QLatin1String(name);
    if (!QDir().mkpath(path) || ::chown(QFile::encodeName(path).constData(), kUser, kGroup) != 0 ||
        ::chmod(QFile::encodeName(path).constData(), 0700) != 0) {
      out.output = QStringLiteral("could not prepare ") + path;
      return out;
    }
  }
  env.insert(QStringLiteral("HOME"), dir.path() + QStringLiteral("/home"));
  env.insert(QStringLiteral("TMPDIR"), dir.path() + QStringLiteral("/tmp"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path() + QStringLiteral("/run"));
  env.remove(QStringLiteral("XDG_CONFIG_HOME"));
  env.remove(QStringLiteral("XDG_CACHE_HOME"));
  env.remove(QStringLiteral("XDG_DATA_HOME"));

  const QString function = QString::fromLatin1(QTest::currentTestFunction());
  const QString tag = QString::fromUtf8(QTest::currentDataTag());
  const QString selected = tag.isEmpty() ? function : function + QLatin1Char(':') + tag;
  QProcess child;
  child.setProcessEnvironment(env);
  child.setWorkingDirectory(dir.path() + QStringLiteral("/tmp"));
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QStringLiteral("setpriv"),
              {QStringLiteral("--reuid=%1").arg(kUser), QStringLiteral("--regid=%1").arg(kGroup),
               QStringLiteral("--clear-groups"), QStringLiteral("--"), program, selected});
  if (!child.waitForStarted(10000)) {
    out.output = QStringLiteral("setpriv could not start: ") + child.errorString();
    return out;
  }
  if (!child.waitForFinished(120000)) {
    child.kill();
    child.waitForFinished(5000);
    out.output = QString::fromUtf8(child.readAll()) + QStringLiteral("\n(no end within two minutes)");
    return out;
  }
  out.output = QString::fromUtf8(child.readAll());
  const QString className = QString::fromLatin1(QTest::testObject()->metaObject()->className());
  const QString passLine = QStringLiteral("PASS   : ") + className + QStringLiteral("::") + function +
                           QLatin1Char('(') + (tag.isEmpty() ? QString() : tag) + QLatin1Char(')');
  out.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && out.output.contains(passLine) &&
               !out.output.contains(QStringLiteral("SKIP   : "));
  if (!out.passed)
    out.output += QStringLiteral("\n(exit code %1; expected the line \"%2\")").arg(child.exitCode()).arg(passLine);
  return out;
}

}  // namespace qora_unprivileged

// Runs the rest of the current case as the unprivileged user when the process is root (see
// above), and ends the case with that run's result.
#define QORA_RUN_CASE_AS_UNPRIVILEGED_USER()                                                                \
  do {                                                                                                      \
    if (::geteuid() == 0) {                                                                                 \
      const ::qora_unprivileged::Outcome qora_outcome_ = ::qora_unprivileged::RunCurrentCase();             \
      qInfo("as the user %u:\n%s", unsigned(::qora_unprivileged::kUser), qPrintable(qora_outcome_.output)); \
      QVERIFY2(qora_outcome_.passed, "the case failed as the unprivileged user");                           \
      return;                                                                                               \
    }                                                                                                       \
  } while (0)

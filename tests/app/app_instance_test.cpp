// The real program as a process: a start on a folder it creates leaves only private files
// (the folder and logs 0700, files 0600) and its banner; after it is killed with SIGKILL, the
// next start on the same folder takes over the single instance that the dead one still
// seems to hold, and starts clean (its download folder and the default group gone).
#include "app/single_instance_guard.h"
#include "app/support/client_process.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

namespace {

int mode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

int banners(const QString& appDir) {
  return clienttest::ReadFile(appDir + "/logs/qora-client.log").count("Start of Session V:");
}

}  // namespace

class AppInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void killedClientIsTakenOver() {
    QTemporaryDir scratch;
    const QString runtime = scratch.path() + "/run";
    const QString appDir = scratch.path() + "/fresh/app";
    const QProcessEnvironment env = clienttest::ClientEnvironment(runtime, clienttest::WriteTickSettings(scratch.path()));
    const SingleInstanceGuard names("8", runtime);

    QProcess first;
    clienttest::StartClient(first, env, appDir);
    QVERIFY(clienttest::WaitFor([&] { return banners(appDir) == 1; }, 30000));
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(mode(appDir), 0700);
    QCOMPARE(mode(scratch.path() + "/fresh"), 0700);
    QCOMPARE(mode(appDir + "/logs"), 0700);
    QCOMPARE(mode(appDir + "/logs/qora-client.log"), 0600);
    QCOMPARE(mode(appDir + "/logs/SDK.log"), 0600);
    QCOMPARE(mode(appDir + "/qora-client.ini"), 0600);
    QCOMPARE(mode(runtime), 0700);
    QVERIFY(QFileInfo::exists(names.ServerPath()));

    first.kill();  // SIGKILL: the segment and the socket file stay behind
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(QFileInfo::exists(names.ServerPath()));

    // What a run leaves for the next start: a downloaded package and a default group.
    QDir().mkpath(appDir + "/Downloads/pkg");
    QFile(appDir + "/Downloads/pkg/update.zip").open(QIODevice::WriteOnly);
    {
      QSettings ini(appDir + "/qora-client.ini", QSettings::IniFormat);
      ini.setValue("CACHE/DEFAULTGRP", "Branch A");
      ini.setValue("CACHE/USERS", "jdoe");
    }

    QProcess second;
    QElapsedTimer timer;
    timer.start();
    clienttest::StartClient(second, env, appDir);
    QVERIFY(clienttest::WaitFor([&] { return banners(appDir) == 2; }, 30000));
    const qint64 tookOver = timer.elapsed();
    qInfo("the next start took over after %lld ms", tookOver);
    QCOMPARE(second.state(), QProcess::Running);
    QVERIFY(!QFileInfo::exists(appDir + "/Downloads"));
    // The default group is forgotten a little after the banner.
    QVERIFY(clienttest::WaitFor(
        [&] { return !clienttest::ReadFile(appDir + "/qora-client.ini").contains("DEFAULTGRP"); }, 10000));
    QSettings ini(appDir + "/qora-client.ini", QSettings::IniFormat);
    QCOMPARE(ini.value("CACHE/USERS").toString(), QString("jdoe"));

    second.kill();
    QVERIFY(second.waitForFinished(10000));
    clienttest::RemoveLeftoverSegment(names.SegmentKeyPath());
  }
};

QTEST_GUILESS_MAIN(AppInstanceTest)
#include "app_instance_test.moc"

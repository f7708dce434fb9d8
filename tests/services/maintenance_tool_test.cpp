// The maintenance tool on temporary install trees: its arguments, the install of a repository
// with everything that would leave the tree refused before anything is written, and the real
// program waiting for a program of its tree to end.
#include "appcore/app_settings.h"
#include "services/maintenance_install.h"
#include "services/support/update_peers.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

bool link(const QString& target, const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  return QFile::link(target, path);
}

}  // namespace

class MaintenanceToolTest : public QObject {
  Q_OBJECT

  // A scratch folder with an install tree (the real tool in it, data/file.txt "old") and the
  // place of the updater's repository.
  struct Scene {
    QTemporaryDir scratch;
    QString tree = scratch.path() + "/opt/app";
    QString repo = scratch.path() + "/appdir/Downloads/App";
    QString tool = installTool(tree);
    bool ready = !tool.isEmpty() && updatetest::WriteFile(tree + "/data/file.txt", "old");
  };

  // The real tool copied into tree; its path, or empty.
  static QString installTool(const QString& tree) {
    QDir().mkpath(tree);
    const QString tool = tree + "/TrevanaMaintenanceTool";
    return QFile::copy(QStringLiteral(QORA_MAINTENANCE_TOOL_PATH), tool) ? tool : QString();
  }

  // What the updater leaves for the tool: the repository (data/file.txt "new"), the package beside
  // it and the package's signature as signature says ("good", "none", "bad" over other bytes,
  // "other key", "changed": the package changed after signing), and a settings file naming the
  // test's update key and the tool's wait (scratch/settings.json).
  static bool prepareUpdate(const QString& scratch, const QString& repo, const QString& signature, int waitMs,
                            QString* error) {
    const QString keys = scratch + "/keys";
    QDir().mkpath(keys);
    const QByteArray publisher = updatetest::MakeSigningKey(keys, "publisher", error);
    if (publisher.isEmpty() || updatetest::MakeSigningKey(keys, "other", error).isEmpty()) return false;
    if (!updatetest::WriteFile(repo + "/data/file.txt", "new")) return false;
    const QString package = repo + ".zip";
    if (!updatetest::WriteZip(package, {{"data/file.txt", "new"}})) return false;
    QByteArray bytes = updatetest::ReadFile(package);
    const QByteArray sig = updatetest::Sign(keys, signature == "other key" ? "other" : "publisher",
                                            signature == "bad" ? bytes + "other bytes" : bytes, error);
    if (sig.isEmpty()) return false;
    if (signature != "none" && !updatetest::WriteFile(package + ".sig", sig)) return false;
    if (signature == "changed") {
      // One more file: still a valid package that the repository matches, but not the signed one.
      if (!updatetest::WriteZip(package, {{"data/file.txt", "new"}, {"data/more.txt", "more"}})) return false;
      if (!updatetest::WriteFile(repo + "/data/more.txt", "more")) return false;
    }
    return updatetest::WriteFile(scratch + "/settings.json",
                                 "{\"maintenance_tool_wait_ms\": {\"value\": " + QByteArray::number(waitMs) +
                                     "}, \"update_public_key\": {\"value\": " + updatetest::JsonText(publisher) + "}}");
  }

 private slots:
  void arguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("repository");
    QTest::addColumn<QString>("script");
    QTest::newRow("as the updater starts it") << QStringList{"--updater", "--add-repository=file:////opt/app/Downloads/App"}
                                              << true << "/opt/app/Downloads/App" << "";
    QTest::newRow("with the script")
        << QStringList{"--updater", "--add-repository=file:////d/App", "--script", "/d/App/auto_update.qs"} << true
        << "/d/App" << "/d/App/auto_update.qs";
    QTest::newRow("three slashes") << QStringList{"--add-repository=file:///d/App", "--updater"} << true << "/d/App"
                                   << "";
    QTest::newRow("without --updater") << QStringList{"--add-repository=file:////d/App"} << false << "/d/App" << "";
    QTest::newRow("no repository") << QStringList{"--updater"} << false << "" << "";
    QTest::newRow("empty repository") << QStringList{"--updater", "--add-repository=file:///"} << false << "/" << "";
    QTest::newRow("relative repository") << QStringList{"--updater", "--add-repository=file://App"} << false << "App"
                                         << "";
    QTest::newRow("remote repository") << QStringList{"--updater", "--add-repository=https://host/repo"} << false << ""
                                       << "";
    QTest::newRow("unknown argument") << QStringList{"--updater", "--add-repository=file:////d/App", "--uninstall"}
                                      << false << "/d/App" << "";
  }
  void arguments() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, valid);
    QFETCH(QString, repository);
    QFETCH(QString, script);
    const MaintenanceInstall::Request r = MaintenanceInstall::ParseArguments(arguments);
    QCOMPARE(r.valid, valid);
    QCOMPARE(r.error.isEmpty(), valid);
    QCOMPARE(r.repository, repository);
    QCOMPARE(r.script, script);
  }

  // Each case starts from an install tree holding bin/client ("old") and keep.txt, and a
  // repository with bin/client ("new"), lib/libx.so and auto_update.qs; then changes one thing.
  void install_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("error");  // a part of the refusal
    QTest::newRow("plain install") << "" << true << "";
    QTest::newRow("repository inside the tree") << "repository inside" << true << "";
    QTest::newRow("link in the repository") << "repository link" << false << "link in the repository: lib/evil";
    QTest::newRow("tree folder is a link out") << "tree folder link" << false
                                               << "target is a link: lib";
    QTest::newRow("tree file is a link out") << "tree file link" << false << "target is a link: bin/client";
    QTest::newRow("file where the tree has a folder") << "folder in tree" << false
                                                      << "a file and a folder of the same name: lib/libx.so";
    QTest::newRow("tree inside the repository") << "tree inside" << false << "install folder lies inside";
    QTest::newRow("no repository") << "no repository" << false << "no repository folder";
  }
  void install() {
    QFETCH(QString, change);
    QFETCH(bool, installed);
    QFETCH(QString, error);
    QTemporaryDir scratch;
    const QString outside = scratch.path() + "/outside";
    QDir().mkpath(outside);
    QString tree = scratch.path() + "/tree";
    QString repo = scratch.path() + "/repo";
    if (change == "repository inside") repo = tree + "/Downloads/App";
    if (change == "tree inside") tree = repo + "/nested";
    QVERIFY(updatetest::WriteFile(tree + "/bin/client", "old"));
    QVERIFY(updatetest::WriteFile(tree + "/keep.txt", "keep"));
    QVERIFY(updatetest::WriteFile(repo + "/bin/client", "new"));
    QVERIFY(updatetest::WriteFile(repo + "/lib/libx.so", "lib"));
    QVERIFY(updatetest::WriteFile(repo + "/auto_update.qs", "script"));
    QVERIFY(QFile::setPermissions(repo + "/bin/client", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    if (change == "repository link") QVERIFY(link("/etc/passwd", repo + "/lib/evil"));
    if (change == "tree folder link") QVERIFY(link(outside, tree + "/lib"));
    if (change == "tree file link") {
      QVERIFY(updatetest::WriteFile(outside + "/client", "outside"));
      QFile::remove(tree + "/bin/client");
      QVERIFY(link(outside + "/client", tree + "/bin/client"));
    }
    if (change == "folder in tree") QDir().mkpath(tree + "/lib/libx.so");
    if (change == "no repository") repo = scratch.path() + "/missing";
    const QStringList treeBefore = updatetest::Tree(tree);

    QString why;
    QCOMPARE(MaintenanceInstall::InstallRepository(repo, tree, repo + "/auto_update.qs", &why), installed);
    QVERIFY2(why.contains(error), qPrintable(why));
    QVERIFY(updatetest::Tree(outside).isEmpty() || change == "tree file link");
    QCOMPARE(updatetest::ReadFile(outside + "/client"), QByteArray(change == "tree file link" ? "outside" : ""));
    if (!installed) {
      QCOMPARE(updatetest::Tree(tree), treeBefore);  // nothing written
      return;
    }
    QCOMPARE(updatetest::ReadFile(tree + "/bin/client"), QByteArray("new"));
    QCOMPARE(updatetest::ReadFile(tree + "/lib/libx.so"), QByteArray("lib"));
    QCOMPARE(updatetest::ReadFile(tree + "/keep.txt"), QByteArray("keep"));
    QVERIFY(!QFileInfo::exists(tree + "/auto_update.qs"));  // the script is no payload
    QCOMPARE(QFileInfo(tree + "/bin/client").permissions() & 0x7000, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    for (const QString& entry : updatetest::Tree(tree)) QVERIFY2(!entry.contains("maintenance-new"), qPrintable(entry));
    if (change == "repository inside") {
      QCOMPARE(updatetest::ReadFile(repo + "/bin/client"), QByteArray("new"));
    }
  }

  // The signature rows through the real tool: only a package signed by the update key of the
  // settings, unchanged since, whose repository holds exactly its files, is installed; every
  // other leaves the tree as it was, before any waiting or copying.
  void signatureRows_data() {
    QTest::addColumn<QString>("signature");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("good") << "good" << 0 << "installed";
    QTest::newRow("bad") << "bad" << 1 << "its signature does not verify with the update key";
    QTest::newRow("missing") << "none" << 1 << "it has no signature";
    QTest::newRow("signed by another key") << "other key" << 1 << "its signature does not verify with the update key";
    QTest::newRow("package changed after signing") << "changed" << 1 << "its signature does not verify with the update key";
    QTest::newRow("repository changed after unpacking") << "repository" << 1
                                                        << "the repository holds more than the package: data/extra";
  }
  void signatureRows() {
    QFETCH(QString, signature);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    Scene scene;
    QVERIFY(scene.ready);
    const QTemporaryDir& scratch = scene.scratch;
    const QString& tree = scene.tree;
    const QString& repo = scene.repo;
    const QString& tool = scene.tool;
    QString error;
    QVERIFY2(prepareUpdate(scratch.path(), repo, signature, 300000, &error), qPrintable(error));
    if (signature == "repository") QVERIFY(updatetest::WriteFile(repo + "/data/extra", "planted"));
    const QStringList before = updatetest::Tree(tree);
    QProcess maintenance;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORE_SETTINGS_FILE", scratch.path() + "/settings.json");
    maintenance.setProcessEnvironment(env);
    maintenance.setProcessChannelMode(QProcess::MergedChannels);
    maintenance.start(tool, {"--updater", "--add-repository=file:///" + repo});
    QVERIFY(maintenance.waitForFinished(20000));
    const QString output = QString::fromLocal8Bit(maintenance.readAll());
    QVERIFY2(maintenance.exitStatus() == QProcess::NormalExit && maintenance.exitCode() == exitCode, qPrintable(output));
    QVERIFY2(output.contains(said), qPrintable(output));
    if (exitCode == 0) {
      QCOMPARE(updatetest::ReadFile(tree + "/data/file.txt"), QByteArray("new"));
    } else {
      QCOMPARE(updatetest::Tree(tree), before);
      QCOMPARE(updatetest::ReadFile(tree + "/data/file.txt"), QByteArray("old"));
    }
  }

  // The real program, copied into a temporary install tree beside a stand-in of the client (a
  // copy of sleep): it installs only after the client has ended; with a client that does not
  // end it gives up at the limit of the settings; wrong arguments end it at once.
  void realToolWaitsForTheProgram_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("the client ends") << "ends" << 0;
    QTest::newRow("the client keeps running") << "runs" << 3;
    QTest::newRow("wrong arguments") << "arguments" << 2;
  }
  void realToolWaitsForTheProgram() {
    QFETCH(QString, how);
    QFETCH(int, exitCode);
    Scene scene;
    QVERIFY(scene.ready);
    const QTemporaryDir& scratch = scene.scratch;
    const QString& tree = scene.tree;
    const QString& repo = scene.repo;
    const QString& tool = scene.tool;
    QVERIFY(QFile::copy("/bin/sleep", tree + "/qora-client"));
    QString error;
    QVERIFY2(prepareUpdate(scratch.path(), repo, "good", how == "runs" ? 400 : 300000, &error), qPrintable(error));

    QProcess client;
    client.start(tree + "/qora-client", {"60"});
    QVERIFY(client.waitForStarted(5000));
    QProcess maintenance;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORE_SETTINGS_FILE", scratch.path() + "/settings.json");
    maintenance.setProcessEnvironment(env);
    maintenance.setProcessChannelMode(QProcess::MergedChannels);
    maintenance.setWorkingDirectory(scratch.path() + "/appdir");
    QStringList args{"--updater", "--add-repository=file:///" + repo};
    if (how == "arguments") args.removeFirst();
    maintenance.start(tool, args);
    QVERIFY(maintenance.waitForStarted(5000));

    if (how == "ends") {
      QVERIFY(!maintenance.waitForFinished(500));  // still waiting for the client
      QCOMPARE(updatetest::ReadFile(tree + "/data/file.txt"), QByteArray("old"));
      client.kill();
      QVERIFY(client.waitForFinished(5000));
    }
    QVERIFY(maintenance.waitForFinished(20000));
    const QByteArray output = maintenance.readAll();
    QVERIFY2(maintenance.exitStatus() == QProcess::NormalExit && maintenance.exitCode() == exitCode, output.constData());
    QCOMPARE(updatetest::ReadFile(tree + "/data/file.txt"), QByteArray(exitCode == 0 ? "new" : "old"));
    client.kill();
    client.waitForFinished(5000);
  }
};

QTEST_GUILESS_MAIN(MaintenanceToolTest)
#include "maintenance_tool_test.moc"

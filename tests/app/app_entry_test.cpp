// The process entry: which path a command line takes, the options the launcher hands on, the
// application directory it settles on, the GPU verdict, and the launcher itself started as an
// ordinary user with and without pkexec.
#include "app/admin_authorization.h"
#include "app/gpu_probe.h"
#include "app/support/client_process.h"
#include "appcore/app_directory.h"
#include "appcore/launch_options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using LaunchOptions::Path;
// Checks the start-up decisions twice: as plain function calls fed from tables, and by running the
// built client as a child process. The table cases pass arguments, root status and folders in as
// values, so they need neither real privileges nor an installed client. The process cases put a
// fake pkexec on the PATH, or none, and read back what the launcher handed it. Cases that change
// the environment or the current directory put it back, because later cases run in the same
// process. The metatype declaration lets Path be a column of the decision table.
Q_DECLARE_METATYPE(Path)

class AppEntryTest : public QObject {
  Q_OBJECT

  // Runs the client as the launcher: as an unprivileged user when the tests run as root (root
  // takes the privileged path at once), with PATH holding only binDir.
  static int runLauncher(const QString& binDir, const QString& workDir, const QStringList& args,
                         QByteArray* stderrText) {
    // Starts empty instead of copying the test's own environment, so the launcher sees these
    // entries and nothing else. With PATH reduced to binDir, pkexec is found only if the case put
    // one there, which is also why setpriv is started by its full path.
    QProcessEnvironment env;
    env.insert("PATH", binDir);
    env.insert("DISPLAY", ":42");
    env.insert("XAUTHORITY", "/home/alice/.Xauthority");
    env.insert("WAYLAND_DISPLAY", "wayland-0");
    env.insert("XDG_RUNTIME_DIR", "/run/user/4242");
    env.insert("LOGNAME", "alice");
    // The pkexec case compares the whole argument vector, so this entry would show up there if the
    // launcher passed on more than the session's values.
    env.insert("FOO", "not forwarded");
    // DISPLAY is only a value to be handed on; the offscreen platform keeps Qt from trying to
    // connect to :42.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.setWorkingDirectory(workDir);
    if (geteuid() == 0) {
      launcher.start("/usr/bin/setpriv",
                     QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", clienttest::ClientPath()} + args);
    } else {
      launcher.start(clienttest::ClientPath(), args);
    }
    // Failures of the run itself are negative, -1 for no end within 30 seconds and -2 for a crash,
    // so they cannot be mistaken for an exit code. On -1 the caller's stderrText is left as it
    // was.
    if (!launcher.waitForFinished(30000)) return -1;
    if (stderrText) *stderrText = launcher.readAllStandardError();
    return launcher.exitStatus() == QProcess::NormalExit ? launcher.exitCode() : -2;
  }

  // A folder an unprivileged user may enter and write.
  static QString openFolder(QTemporaryDir& dir) {
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    // QTemporaryDir creates its folder for the owner alone; without the wider mode a launcher
    // running as uid 65534 could not enter it.
    return dir.path();
  }

 private slots:
  void relaunchDecision_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("root");
    QTest::addColumn<bool>("envSwitch");
    QTest::addColumn<Path>("path");
    const QString exe = "/opt/qora/qora-client";
    QTest::newRow("no argument") << QStringList{exe} << false << false << Path::Launcher;
    // This row and the next pin how the program path counts. Alone, it does not trigger the
    // marker; once any option follows, a marker inside the path is enough, although neither
    // --profile nor p.json contains it.
    QTest::newRow("no argument, marker in the program path")
        << QStringList{"/opt/launchDesktopApp/qora-client"} << false << false << Path::Launcher;
    QTest::newRow("an option, marker in the program path")
        << QStringList{"/opt/launchDesktopApp/qora-client", "--profile", "p.json"} << false << false << Path::Privileged;
    QTest::newRow("marker") << QStringList{exe, "launchDesktopApp"} << false << false << Path::Privileged;
    QTest::newRow("marker as a substring") << QStringList{exe, "x-launchDesktopApp-y"} << false << false << Path::Privileged;
    QTest::newRow("marker in another letter case") << QStringList{exe, "LaunchDesktopApp"} << false << false << Path::Launcher;
    QTest::newRow("options only") << QStringList{exe, "--app-dir", "/srv/q"} << false << false << Path::Launcher;
    QTest::newRow("root") << QStringList{exe, "--app-dir", "/srv/q"} << true << false << Path::Privileged;
    QTest::newRow("--no-elevation") << QStringList{exe, "--no-elevation"} << false << false << Path::Privileged;
    QTest::newRow("QORA_NO_ELEVATION=1") << QStringList{exe} << false << true << Path::Privileged;
    // The switch is consumed here as the value of --profile, so it must not count as a switch; a
    // plain search of the list for --no-elevation would get this row wrong.
    QTest::newRow("--no-elevation as the value of --profile")
        << QStringList{exe, "--profile", "--no-elevation"} << false << false << Path::Launcher;
  }
  void relaunchDecision() {
    QFETCH(QStringList, args);
    QFETCH(bool, root);
    QFETCH(bool, envSwitch);
    QFETCH(Path, path);
    QCOMPARE(LaunchOptions::Decide(args, root, envSwitch), path);
  }

  void elevationSwitchOnlyForOne() {
    // An unset variable is put back as an empty one, which reads the same to this function: the
    // last row shows that empty means off.
    const QByteArray saved = qgetenv("QORA_NO_ELEVATION");
    for (const auto& [value, on] : {std::pair<const char*, bool>{"1", true}, {"0", false}, {"yes", false}, {"", false}}) {
      qputenv("QORA_NO_ELEVATION", value);
      QCOMPARE(LaunchOptions::NoElevationFromEnvironment(), on);
    }
    qputenv("QORA_NO_ELEVATION", saved);
  }

  void optionsAndWhatTheLauncherHandsOn() {
    const QStringList args{"/opt/qora/qora-client", "--app-dir", "first", "--profile=demo.json", "--no-elevation",
                           "--app-dir=data", "extra"};
    const LaunchOptions::Options options = LaunchOptions::Parse(args);
    QCOMPARE(options.appDir, QString("data"));  // the last one wins
    QCOMPARE(options.profile, QString("demo.json"));
    QVERIFY(options.noElevation);
    const QString cwd = QDir::currentPath();
    QStringList dropped;
    // Unlike Parse, forwarding keeps both --app-dir entries in order and leaves the last-one-wins
    // rule to the receiver. Each option becomes two elements, and relative paths are made
    // absolute, since pkexec does not keep the caller's working directory: --profile=demo.json
    // turns into --profile and cwd/demo.json.
    QCOMPARE(LaunchOptions::ForwardedOptions(args, &dropped),
             (QStringList{"--app-dir", cwd + "/first", "--profile", cwd + "/demo.json", "--app-dir", cwd + "/data"}));
    QCOMPARE(dropped, (QStringList{"--no-elevation", "extra"}));
    QCOMPARE(LaunchOptions::ForwardedOptions({"/opt/qora/qora-client", "--profile", "/abs/p.json"}),
             (QStringList{"--profile", "/abs/p.json"}));
  }

  // The session's values as options, and what the relaunched process keeps of its command line:
  // the program's own options only, never a switch of the framework or the web engine.
  void sessionOptionsAndKnownArguments() {
    const QStringList args{"/opt/qora/qora-client", "--display=:3", "--xauthority", "/home/a/.Xauthority",
                           "--wayland-display=w-1", "--xdg-runtime-dir=/run/user/7", "--logname=alice",
                           "launchDesktopApp", "--remote-debugging-port=9222", "-platformpluginpath", "/tmp/evil",
                           "--app-dir=/srv/q", "--single-process", "--profile", "/p.json", "--display=:4"};
    const LaunchOptions::Options options = LaunchOptions::Parse(args);
    // --display is given twice, :3 and later :4, and must yield one entry holding the last value.
    const std::vector<std::pair<QString, QString>> session{{"DISPLAY", ":4"},
                                                           {"XAUTHORITY", "/home/a/.Xauthority"},
                                                           {"WAYLAND_DISPLAY", "w-1"},
                                                           {"XDG_RUNTIME_DIR", "/run/user/7"},
                                                           {"LOGNAME", "alice"}};
    QVERIFY(options.session == session);
    // The relaunched process puts them back into its environment.
    std::vector<std::pair<const char*, QByteArray>> saved;
    for (const auto& entry : LaunchOptions::SessionOptions()) {
      // A null QByteArray marks a variable that was not set, so the restore loop can unset it
      // again instead of leaving it set but empty. The save has to come before ApplySessionOptions
      // overwrites the values.
      saved.emplace_back(entry.first, qEnvironmentVariableIsSet(entry.first) ? qgetenv(entry.first) : QByteArray());
    }
    LaunchOptions::ApplySessionOptions(options);
    for (const auto& [name, value] : session) QCOMPARE(qgetenv(name.toLatin1().constData()), value.toLocal8Bit());
    for (const auto& [name, value] : saved) {
      if (value.isNull()) qunsetenv(name); else qputenv(name, value);
    }
    // Kept arguments stay exactly as typed, with either spelling and with both --display entries.
    // An unknown switch takes its value with it: /tmp/evil goes together with -platformpluginpath.
    QCOMPARE(LaunchOptions::KnownArguments(args),
             (QStringList{"/opt/qora/qora-client", "--display=:3", "--xauthority", "/home/a/.Xauthority",
                          "--wayland-display=w-1", "--xdg-runtime-dir=/run/user/7", "--logname=alice",
                          "launchDesktopApp", "--app-dir=/srv/q", "--profile", "/p.json", "--display=:4"}));
    // Typed session options are not handed on: the launcher's own environment is.
    QStringList dropped;
    QCOMPARE(LaunchOptions::ForwardedOptions(args, &dropped), (QStringList{"--app-dir", "/srv/q", "--profile", "/p.json"}));
    // The session options appear in neither list: they are not forwarded, but they are not
    // reported as dropped either.
    QCOMPARE(dropped, (QStringList{"launchDesktopApp", "--remote-debugging-port=9222", "-platformpluginpath",
                                   "/tmp/evil", "--single-process"}));
  }

  void applicationDirectory_data() {
    QTest::addColumn<QString>("option");  // "@" stands for the test's scratch folder
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("expected");  // "" when refused
    QTest::newRow("missing folder is created") << "@/new/app" << "" << "@/new/app";
    QTest::newRow("empty folder") << "@/empty" << "" << "@/empty";
    // The folder also holds notes.txt, so it is the INI that makes a non-empty folder acceptable.
    // The foreign folder has files but no INI and is refused.
    QTest::newRow("folder holding our INI") << "@/ours" << "" << "@/ours";
    QTest::newRow("someone else's folder") << "@/foreign" << "" << "";
    QTest::newRow("a file") << "@/file" << "" << "";
    QTest::newRow("cannot be created") << "@/file/sub" << "" << "";
    QTest::newRow("cannot be created in /proc") << "/proc/qora-client-test" << "" << "";
    QTest::newRow("environment") << "" << "@/env" << "@/env";
    QTest::newRow("option beats environment") << "@/empty" << "@/foreign" << "@/empty";
    QTest::newRow("someone else's folder through the environment") << "" << "@/foreign" << "";
    // The fallback folder is exempt from that rule: it contains the program file and no INI, yet
    // it is accepted.
    QTest::newRow("executable's folder, not empty") << "" << "" << "@/exe";
    QTest::newRow("relative path") << "rel/app" << "" << "@/rel/app";
  }
  void applicationDirectory() {
    QFETCH(QString, option);
    QFETCH(QString, env);
    QFETCH(QString, expected);
    QTemporaryDir scratch;
    const QString root = scratch.path();
    QDir(root).mkpath("empty");
    QDir(root).mkpath("ours");
    QDir(root).mkpath("foreign/docs");
    QDir(root).mkpath("exe");
    // Opening the temporary QFile creates an empty file and closes it at the end of the statement,
    // so the INI is recognised by its name, not its content.
    QFile(root + "/ours/qora-client.ini").open(QIODevice::WriteOnly);
    QFile(root + "/ours/notes.txt").open(QIODevice::WriteOnly);
    QFile(root + "/foreign/report.pdf").open(QIODevice::WriteOnly);
    QFile(root + "/exe/qora-client").open(QIODevice::WriteOnly);
    QFile(root + "/file").open(QIODevice::WriteOnly);
    const QString saved = QDir::currentPath();
    // The relative row resolves against the current directory, so it must be the scratch folder
    // during the call. It is set back before the first check, because a failing check returns from
    // the function at once.
    QDir::setCurrent(root);
    const AppDirectory::Result result = AppDirectory::Resolve(option.replace("@", root), env.replace("@", root),
                                                              root + "/exe", "qora-client.ini");
    QDir::setCurrent(saved);
    const QString got = result.error.isEmpty() ? result.folder : QString();
    // An error must be reported exactly when the row expects a refusal. The error text is printed
    // on a mismatch, which explains an unexpected refusal.
    QVERIFY2(result.error.isEmpty() != expected.isEmpty(), qPrintable(result.error));
    QCOMPARE(got, expected.replace("@", root));
    if (!got.isEmpty()) QVERIFY(QFileInfo(got).isDir());
    QVERIFY(QFileInfo::exists(root + "/foreign/report.pdf"));
  }

  void gpuVerdict_data() {
    QTest::addColumn<QByteArray>("renderer");  // "<null>" for a missing string
    QTest::addColumn<QByteArray>("vendor");
    QTest::addColumn<bool>("usable");
    QTest::newRow("hardware") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << QByteArray("Intel") << true;
    QTest::newRow("discrete") << QByteArray("NVIDIA GeForce RTX 3060/PCIe/SSE2") << QByteArray("NVIDIA Corporation") << true;
    QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << QByteArray("Mesa") << false;
    QTest::newRow("upper-case LLVMPIPE") << QByteArray("LLVMPIPE") << QByteArray("Mesa") << false;
    // The vendor is an arbitrary non-null string, so the renderer name alone has to cause the
    // refusal.
    QTest::newRow("remote desktop adapter") << QByteArray("Microsoft Basic Render Driver") << QByteArray("x") << false;
    QTest::newRow("software rasteriser") << QByteArray("Apple Software Renderer") << QByteArray("Apple") << false;
    QTest::newRow("no renderer") << QByteArray("<null>") << QByteArray("Intel") << false;
    QTest::newRow("no vendor") << QByteArray("Mesa Intel(R) Xe Graphics") << QByteArray("<null>") << false;
  }
  void gpuVerdict() {
    QFETCH(QByteArray, renderer);
    QFETCH(QByteArray, vendor);
    QFETCH(bool, usable);
    // A QByteArray never hands out a null pointer through constData(), so the table spells the
    // missing string as "<null>" and it is turned into nullptr here.
    auto text = [](const QByteArray& s) { return s == "<null>" ? nullptr : s.constData(); };
    QCOMPARE(GpuProbe::IsUsableRenderer(text(renderer), text(vendor)), usable);
  }

  void launcherStartsPkexecWithTheArgumentVector() {
    QTemporaryDir bin, work, out;
    QFile fake(bin.path() + "/pkexec");
    QVERIFY(fake.open(QIODevice::WriteOnly));
    // The fake pkexec runs under the launcher's user, so its output folder must be writable for
    // others, while the bin folder only has to be readable.
    const QString record = openFolder(out) + "/pkexec-args";
    // The script writes one argument per line to a .tmp file and renames it when done, so the
    // record never appears half written. It calls /bin/mv by full path because PATH holds only the
    // bin folder. arg() fills in every %1 and leaves the %s for printf.
    fake.write(QString("#!/bin/sh\n: > '%1.tmp'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1.tmp'; done\n"
                       "/bin/mv '%1.tmp' '%1'\n")
                   .arg(record)
                   .toUtf8());
    // Linux refuses to execute a file that is still open for writing, so it must be closed before
    // the launcher runs.
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    ::chmod(QFile::encodeName(bin.path()).constData(), 0755);
    const QString cwd = openFolder(work);

    // The order is fixed: the client's real path, the session values as single --name=value
    // elements, the marker, then the user's options with paths made absolute against the
    // launcher's working directory.
    const QStringList expected{QFileInfo(clienttest::ClientPath()).canonicalFilePath(),
                               "--display=:42",
                               "--xauthority=/home/alice/.Xauthority",
                               "--wayland-display=wayland-0",
                               "--xdg-runtime-dir=/run/user/4242",
                               "--logname=alice",
                               "launchDesktopApp",
                               "--app-dir",
                               cwd + "/data",
                               "--profile",
                               cwd + "/demo.json"};
    QByteArray err;
    QCOMPARE(runLauncher(bin.path(), cwd, {"--app-dir", "data", "--profile=demo.json"}, &err), 0);
    QVERIFY2(err.isEmpty(), err.constData());
    // The launcher's exit does not prove that the script has finished, so the test waits for the
    // renamed record.
    QVERIFY(clienttest::WaitFor([&] { return QFileInfo::exists(record); }, 10000));
    QCOMPARE(QString::fromUtf8(clienttest::ReadFile(record)).split('\n', Qt::SkipEmptyParts), expected);

    // Switches the program does not know stay behind, and the launcher says so.
    QFile::remove(record);
    // The old record was removed first, or the wait below would be satisfied by the first run's
    // file. The expected vector is unchanged: the typed --display=:9 loses to :42 from the
    // environment, and without a message.
    QCOMPARE(runLauncher(bin.path(), cwd,
                         {"--app-dir", "data", "--remote-debugging-port=9222", "--profile=demo.json", "--display=:9"},
                         &err),
             0);
    QCOMPARE(QString::fromLocal8Bit(err),
             QString("qora-client: --remote-debugging-port=9222 is not an option of the client; it is not handed on\n"));
    QVERIFY(clienttest::WaitFor([&] { return QFileInfo::exists(record); }, 10000));
    QCOMPARE(QString::fromUtf8(clienttest::ReadFile(record)).split('\n', Qt::SkipEmptyParts), expected);
  }

  void launcherWithoutPkexecSaysSoAndEndsWithZero() {
    QTemporaryDir bin, work;
    ::chmod(QFile::encodeName(bin.path()).constData(), 0755);
    QByteArray err;
    QCOMPARE(runLauncher(bin.path(), openFolder(work), {}, &err), 0);
    QVERIFY2(err.contains("pkexec (polkit) is not installed"), err.constData());
    // The launcher must also leave nothing behind in its working directory when it gives up.
    QVERIFY(QDir(work.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  }
};

// The cases create no windows themselves, so a QCoreApplication is enough and the test needs no
// display.
QTEST_GUILESS_MAIN(AppEntryTest)
#include "app_entry_test.moc"

// The installed program: cmake --install into a staging folder (DESTDIR) holds the program, its
// browser module, its maintenance tool, the desktop entry and the polkit action whose exec.path
// names the installed program. Installed on this machine, polkit itself names that path: pkaction
// asks a polkit daemon of the test's own on a private system bus.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <unistd.h>

namespace {

// Runs the build's install step once into a temporary folder that the tests share, then checks the
// files there and the paths written inside them. The last test goes further: it copies the staged
// policy file into the machine's own actions folder and queries it through a private bus and
// daemon. The two folders are appended straight to the staging path, so they must begin with a
// slash. Used without that prefix, they name the real place on the machine.
const QString kInstallDir = QStringLiteral(QORA_INSTALL_DIR);
const QString kActionsDir = QStringLiteral(QORA_POLKIT_ACTIONS_DIR);
const QString kActionId = QStringLiteral(QORA_POLKIT_ACTION_ID);
const QString kProgram = kInstallDir + QStringLiteral("/qora-client");

// Tries fixed paths in order because distributions keep the daemon in different folders outside
// the usual PATH. An empty result means none of them is executable.
QString polkitd() {
  for (const char* path : {"/usr/lib/polkit-1/polkitd", "/usr/libexec/polkitd", "/usr/lib/policykit-1/polkitd"}) {
    if (QFileInfo(path).isExecutable()) return QString::fromLatin1(path);
  }
  return QString();
}

// An empty result means the program was found; otherwise the text is ready to use as the failure
// message.
QString missing(const QString& program) {
  return QStandardPaths::findExecutable(program).isEmpty()
             ? program + QStringLiteral(" is not installed (scripts/install-deps.sh installs it)")
             : QString();
}

// The annotations of the action id in a polkit action file.
QMap<QString, QString> annotationsOf(const QString& file, const QString& id, QString* error) {
  // An action that is absent from a well-formed file gives an empty map and no error, so callers
  // notice it only when they compare values.
  QMap<QString, QString> found;
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read ") + file;
    return found;
  }
  QXmlStreamReader xml(&in);
  bool inAction = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == QLatin1String("action")) {
      // Decided anew at each action element, so annotations of other actions in the same file are
      // passed over.
      inAction = xml.attributes().value("id") == id;
    } else if (xml.isEndElement() && xml.name() == QLatin1String("action")) {
      inAction = false;
    } else if (inAction && xml.isStartElement() && xml.name() == QLatin1String("annotate")) {
      // The key is copied out first, because readElementText moves the reader on to the closing
      // tag and the attributes are then gone.
      const QString key = xml.attributes().value("key").toString();
      found.insert(key, xml.readElementText().trimmed());
    }
  }
  // atEnd is also true after a parse error, so malformed XML leaves the loop early and is told
  // apart from a normal end here.
  if (xml.hasError()) *error = xml.errorString();
  return found;
}

// A process of the test that is ended with the test.
struct Daemon {
  QProcess process;
  // Asks politely first, and kills only when five seconds pass without an exit. The last wait
  // reaps a killed process.
  ~Daemon() {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(5000);
  }
};

}  // namespace

class InstallTreeTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir staging_;

 private slots:
  // QtTest runs this before the tests and skips them if it fails, so each test can rely on a
  // completed install.
  void initTestCase() {
    QVERIFY(staging_.isValid());
    QProcess install;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // DESTDIR is put in front of every absolute install path: with /tmp/s and /opt/q, files land
    // in /tmp/s/opt/q.
    env.insert("DESTDIR", staging_.path());
    install.setProcessEnvironment(env);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(QORA_CMAKE_COMMAND), {"--install", QStringLiteral(QORA_BINARY_DIR)});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, install.readAll().constData());
  }

  void programFileChooserAndMaintenanceToolInOneFolder() {
    for (const QString& name :
         {QStringLiteral("qora-client"), QStringLiteral("qora-file-chooser"), QStringLiteral("TrevanaMaintenanceTool")}) {
      const QFileInfo file(staging_.path() + kInstallDir + "/" + name);
      QVERIFY2(file.isFile() && file.isExecutable(), qPrintable(file.filePath()));
    }
    // The browser module lies beside the program, which loads it from its own folder only.
    const QFileInfo module(staging_.path() + kInstallDir + "/libqora-browser.so");
    QVERIFY2(module.isFile(), qPrintable(module.filePath()));
  }

  void polkitActionNamesTheInstalledProgram() {
    const QString policy = staging_.path() + kActionsDir + "/" + kActionId + ".policy";
    QString error;
    const QMap<QString, QString> annotations = annotationsOf(policy, kActionId, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Compared with the path without the staging prefix: the file must name the place where the
    // program finally lies.
    QCOMPARE(annotations.value("org.freedesktop.policykit.exec.path"), kProgram);
    QCOMPARE(annotations.value("org.freedesktop.policykit.exec.allow_gui"), QString("true"));
  }

  void desktopEntryStartsTheInstalledProgram() {
    QFile entry(staging_.path() + "/usr/share/applications/qora-client.desktop");
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
    QCOMPARE(lines.value(0), QString("[Desktop Entry]"));
    QVERIFY(lines.contains("Type=Application"));
    // Matches a whole line, so an Exec entry with arguments after the path would fail.
    QVERIFY(lines.contains("Exec=" + kProgram));
    QVERIFY(QFileInfo::exists(staging_.path() + "/usr/share/icons/hicolor/scalable/apps/qora-client.svg"));
  }

  // Installed on this machine, polkit knows the action and its path.
  void pkactionNamesThePath() {
    for (const QString& peer : {QStringLiteral("pkaction"), QStringLiteral("dbus-daemon")}) {
      const QString why = missing(peer);
      QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    const QString daemon = polkitd();
    QVERIFY2(!daemon.isEmpty(), "polkitd is not installed (scripts/install-deps.sh installs it)");
    // Comes after the tool checks, so a missing tool fails the test even for an ordinary user.
    if (::geteuid() != 0) QSKIP("installing a polkit action on this machine needs root");

    const QString installed = kActionsDir + "/" + kActionId + ".policy";
    QVERIFY2(!QFileInfo::exists(installed), qPrintable(installed + " is there already; not replaced by a test"));
    QVERIFY(QFile::copy(staging_.path() + installed, installed));
    // Declared only after the existence check and the copy have passed, so it deletes nothing but
    // this test's own file, also when a later check returns early.
    struct Remove {
      QString path;
      ~Remove() { QFile::remove(path); }
    } removeAfterwards{installed};

    // polkitd gives up root for a user of its own: the bus's folder must be open to it.
    QTemporaryDir bus;
    // QTemporaryDir creates its folder for the owner alone (0700); this makes it 0705.
    QVERIFY(QFile::setPermissions(bus.path(), QFile::permissions(bus.path()) | QFile::ExeOther | QFile::ReadOther));
    QFile config(bus.path() + "/bus.conf");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QString("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>system</type><listen>unix:path=%1/socket</listen><auth>EXTERNAL</auth>"
                         "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                         "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n")
                     .arg(bus.path())
                     .toUtf8());
    // Flushes the text to disk before dbus-daemon reads it.
    config.close();
    // Locals are destroyed in reverse order: polkitd stops before its bus, then the bus folder
    // goes, and the copied policy file last.
    Daemon dbus, polkit;
    // Without forking, the daemon stays the child that Daemon can end.
    dbus.process.start("dbus-daemon", {"--nofork", "--config-file=" + config.fileName()});
    QVERIFY(dbus.process.waitForStarted(10000));
    // A started process does not yet listen; polkitd needs the socket to be there when it
    // connects.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(bus.path() + "/socket"), 20000);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points polkitd, and later pkaction, at the private bus in place of the machine's system bus.
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + bus.path() + "/socket");
    polkit.process.setProcessEnvironment(env);
    polkit.process.setProcessChannelMode(QProcess::MergedChannels);
    polkit.process.start(daemon, {"--no-debug"});
    QVERIFY(polkit.process.waitForStarted(10000));


    // The daemon takes its name on the bus a moment after it starts.
    QString answer;
    bool answered = false;
    QElapsedTimer waited;
    waited.start();
    while (!answered && waited.elapsed() < 30000) {
      // Ends the wait at once, with the daemon's own output, if polkitd has died.
      QVERIFY2(polkit.process.state() == QProcess::Running,
               qPrintable("polkitd ended: " + QString::fromLocal8Bit(polkit.process.readAll())));
      QProcess pkaction;
      pkaction.setProcessEnvironment(env);
      pkaction.setProcessChannelMode(QProcess::MergedChannels);
      pkaction.start("pkaction", {"--action-id", kActionId, "--verbose"});
      pkaction.waitForFinished(10000);
      answer = QString::fromUtf8(pkaction.readAll());
      answered = pkaction.exitStatus() == QProcess::NormalExit && pkaction.exitCode() == 0;
      if (!answered) QTest::qWait(200);
    }
    QVERIFY2(answered, qPrintable(answer));
    // The path is escaped so its dots match literally, and the newline makes it end there: a
    // longer name such as qora-client-old does not pass.
    QVERIFY2(answer.contains(QRegularExpression("org\\.freedesktop\\.policykit\\.exec\\.path -> " +
                                                QRegularExpression::escape(kProgram) + "\\n")),
             qPrintable(answer));
  }
};

// Uses a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(InstallTreeTest)
#include "install_tree_test.moc"

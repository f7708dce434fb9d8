// The running client's start-up and exit in one process whose application object is the
// application controller, on a real X display (xvfb-run): the privileged process's settings,
// the start message, an unusable application directory, a start on a prepared folder (logs,
// INI, "Downloads/", proxy, tray, the first view saved as a screenshot), the start-up settings
// table, a second real client knocking, the tray, the exit paths and the clipboard guard.
#include "app/app_controller.h"
#include "app/mac_message_box.h"
#include "app/process_entry.h"
#include "app/single_instance_guard.h"
#include "app/support/client_process.h"
#include "app/support/loop_around.h"
#include "app/support/recording_seams.h"
#include "appcore/app_directory.h"
#include "appcore/app_state_mgr.h"
#include "appcore/resource.h"
#include "platform/fakes/memory_credential_store.h"
#include "platform/fakes/recording_system_proxy.h"
#include "services/service_call_log.h"
#include "tests/app/support/window_e2e_app.h"
#include "tests/app/support/window_grab.h"
#include "tests/support/qt_peers.h"
#include "tests/support/screenshot_folder.h"
#include "ui/challenges/app_widget.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

namespace {

QTemporaryDir* g_settingsDir = nullptr;

AppController* controller() {
  return static_cast<AppController*>(QCoreApplication::instance());
}

AppWidget* window() {
  return static_cast<AppWidget*>(AppStateMgr::GetAppWidget());
}

int mode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

}  // namespace

class AppStartupTest : public QObject {
  Q_OBJECT

  QTemporaryDir scratch_;
  RecordingMessageBox box_{true};
  // The desktop's proxy and the protected store as the platform services see them: no proxy.
  RecordingSystemProxy desktopProxy_;
  MemoryCredentialStore credentials_;
  QString appDir_;

  QString logText() {
    return QString::fromUtf8(clienttest::ReadFile(appDir_ + "/logs/app_startup_test.log"));
  }

 private slots:
  void privilegedProcessSettings() {
    // main() set the switches as a user might have, then prepared the process as qora-client.
    QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_ACCESSIBILITY"), QByteArray("1"));
    QCOMPARE(qgetenv("QT_ACCESSIBILITY"), QByteArray("0"));
    QCOMPARE(qgetenv("QT_ENABLE_ACCESSIBILITY"), QByteArray("0"));
    QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));  // not root: the sandbox stays on
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QCOMPARE(int(mask), 077);
    QVERIFY(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling));
    QVERIFY(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));  // icons at the screen's resolution
  }

  void startMessageClosesItselfAfterTwoTicks() {
    MacMessageBox message(nullptr);
    message.setText("Initializing Application...");
    message.setStandardButtons(QMessageBox::Ok);
    message.mnTimeout = 2;
    message.mbAutoClose = true;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(message.exec(), 0);
    QVERIFY2(timer.elapsed() >= 2 * clienttest::kStartTickMs - 5, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(message.mnCurrentTime, 2);  // closed by its second tick, with result 0
  }

  void okClosesTheStartMessageAtOnce() {
    MacMessageBox message(nullptr);
    message.setText("Initializing Application...");
    message.setStandardButtons(QMessageBox::Ok);
    message.mnTimeout = 100000;  // far beyond the test's patience
    message.mbAutoClose = true;
    QTimer::singleShot(50, &message, [&message] { message.button(QMessageBox::Ok)->click(); });
    QCOMPARE(message.exec(), int(QMessageBox::Ok));  // the click, long before its ticks would
    QVERIFY(message.mnCurrentTime < message.mnTimeout);
  }

  // A folder the program cannot use stops it with one box that names the folder and the reason
  // (the same line goes to standard error); nothing in the folder, and nothing a link there
  // leads to, is touched. Run as root for the desktop user nobody (PKEXEC_UID=65534), the rows
  // are what that user can place: a folder of the user's own (made by the user with setpriv)
  // with a link at every file and folder the program opens, creates, chmods or chowns; and,
  // in a folder of root's, a link or a folder of the user's at each of them.
  void unusableApplicationDirectoryStopsWithTheBox_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");  // %1 the scratch folder
    QTest::newRow("holds files of something else")
        << "foreign" << "it holds files of something else and no app_startup_test.ini";
    QTest::newRow("not a folder") << "file" << "it is not a folder";
    QTest::newRow("cannot be created") << "below a file" << "it cannot be created (Not a directory)";
    QTest::newRow("writable by others") << "0777" << "other users may write in it";
    if (::geteuid() != 0) return;
    QTest::newRow("the user's folder with a link at every entry")
        << "user's" << "it belongs to user nobody (65534), not to user root (0)";
    QTest::newRow("inside a folder of the user's")
        << "inside user's" << "it lies in %1/users, which belongs to user nobody (65534), who could replace it";
    for (const QString& entry : AppDirectory::OwnEntries("app_startup_test.ini") + QStringList{"AppDownloads"}) {
      if (entry == "AppDownloads") continue;  // the user's own folder, reached only as the user
      QTest::newRow(qPrintable("a link at " + entry)) << "link " + entry << entry + " is a link";
    }
    QTest::newRow("logs of the user's") << "user's logs" << "logs: it belongs to user nobody (65534), not to user root (0)";
  }
  void unusableApplicationDirectoryStopsWithTheBox() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir scratch;
    ::chmod(QFile::encodeName(scratch.path()).constData(), 0755);
    // What the links lead to: files and folders of root's that must stay as they are.
    const QString targets = scratch.path() + "/targets";
    QDir().mkpath(targets + "/folder");
    writeFile(targets + "/file", "root's file");
    ::chmod(QFile::encodeName(targets + "/file").constData(), 0644);
    const auto facts = [&] {
      QStringList out;
      for (const QString& t : {targets, targets + "/folder", targets + "/file"}) {
        struct stat st {};
        ::lstat(QFile::encodeName(t).constData(), &st);
        out << QString("%1 %2 %3 %4 %5.%6").arg(t).arg(st.st_uid).arg(st.st_mode, 0, 8).arg(st.st_size)
                   .arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
      }
      out << QDir(targets + "/folder").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
      return out;
    };
    auto asNobody = [](const QStringList& command) {
      return QProcess::execute("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--"} + command);
    };
    const QStringList folderEntries{"logs", "Downloads", "Staging", "AppDownloads"};
    QString folder = scratch.path() + "/app";
    if (kind == "foreign") {
      QDir().mkpath(folder);
      writeFile(folder + "/thesis.odt", "mine");
    } else if (kind == "file") {
      writeFile(folder, "a file");
    } else if (kind == "below a file") {
      writeFile(scratch.path() + "/plain", "a file");
      folder = scratch.path() + "/plain/app";
    } else if (kind == "0777") {
      QDir().mkpath(folder);
      ::chmod(QFile::encodeName(folder).constData(), 0777);
    } else if (kind == "user's" || kind == "inside user's") {
      // The user makes the folder, and plants the links, as the user.
      QVERIFY(QDir().mkpath(scratch.path() + "/users"));
      QVERIFY(::chown(QFile::encodeName(scratch.path() + "/users").constData(), 65534, 65534) == 0);
      folder = scratch.path() + "/users/app";
      QCOMPARE(asNobody({"mkdir", "-m", "0755", folder}), 0);
      if (kind == "inside user's") {
        QVERIFY(::chown(QFile::encodeName(folder).constData(), 0, 0) == 0);
      } else {
        for (const QString& entry : AppDirectory::OwnEntries("app_startup_test.ini") + QStringList{"AppDownloads"}) {
          const QString target = folderEntries.contains(entry) ? targets + "/folder" : targets + "/file";
          QCOMPARE(asNobody({"ln", "-s", target, folder + "/" + entry}), 0);
        }
      }
    } else if (kind.startsWith("link ")) {
      const QString entry = kind.mid(5);
      QDir().mkpath(folder);
      // The folder is the client's own (it holds the INI file), or the link is the INI file.
      if (entry != "app_startup_test.ini") writeFile(folder + "/app_startup_test.ini", "");
      const QString target = folderEntries.contains(entry) ? targets + "/folder" : targets + "/file";
      QVERIFY(QFile::link(target, folder + "/" + entry));
    } else if (kind == "user's logs") {
      QDir().mkpath(folder + "/logs");
      writeFile(folder + "/app_startup_test.ini", "");
      QVERIFY(::chown(QFile::encodeName(folder + "/logs").constData(), 65534, 65534) == 0);
      QVERIFY(QFile::link(targets + "/file", folder + "/logs/app_startup_test.log"));
    }
    const QStringList before = facts();
    const QStringList contentBefore = QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    const QByteArray savedUser = qgetenv("PKEXEC_UID");
    if (::geteuid() == 0) qputenv("PKEXEC_UID", "65534");
    qputenv("QORA_APP_DIR", folder.toUtf8());
    const size_t shown = box_.boxes().size();
    const bool initialized = controller()->Initialize();
    qunsetenv("QORA_APP_DIR");
    if (savedUser.isNull()) qunsetenv("PKEXEC_UID"); else qputenv("PKEXEC_UID", savedUser);
    QVERIFY(!initialized);
    const auto boxes = box_.boxes();
    QCOMPARE(int(boxes.size()), int(shown) + 1);
    QCOMPARE(boxes.back().icon, AppTypes::MBICON_ERROR);
    QCOMPARE(boxes.back().code, 0);
    QCOMPARE(QTextDocumentFragment::fromHtml(boxes.back().text).toPlainText(),
             QString("The application folder %1 cannot be used: %2.").arg(folder, reason.arg(scratch.path())));
    QVERIFY(!AppStateMgr::GetAppWidget());
    QCOMPARE(facts(), before);
    QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), contentBefore);
  }

  // The real program on the same display: the box stops it before anything is built, it ends
  // once the box is answered, with a non-zero status and the folder and the reason on standard
  // error.
  void unusableFolderEndsTheRealProgramAfterTheBox_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("holds files of something else") << "foreign" << "it holds files of something else and no qora-client.ini";
    QTest::newRow("not a folder") << "file" << "it is not a folder";
    QTest::newRow("cannot be created") << "below a file" << "it cannot be created (Not a directory)";
    if (::geteuid() == 0) {
      QTest::newRow("owned by another user") << "nobody's" << "it belongs to user nobody (65534), not to user root (0)";
    }
  }
  void unusableFolderEndsTheRealProgramAfterTheBox() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    if (QGuiApplication::platformName() != "xcb") QORA_QSKIP_WITHOUT_PEER(QStringLiteral("xvfb-run"), "no X display");
    QORA_QSKIP_UNLESS_INSTALLED("xdotool");
    QTemporaryDir dir;
    QString foreign = dir.path() + "/foreign";
    if (kind == "foreign" || kind == "nobody's") {
      QDir().mkpath(foreign);
      writeFile(foreign + "/thesis.odt", "mine");
      if (kind == "nobody's") QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
      if (kind == "nobody's") writeFile(foreign + "/qora-client.ini", "");
    } else if (kind == "file") {
      writeFile(foreign, "a file");
    } else {
      writeFile(dir.path() + "/plain", "a file");
      foreign = dir.path() + "/plain/app";
    }
    const QStringList contentBefore = QDir(foreign).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    QProcessEnvironment env = clienttest::ClientEnvironment(dir.path() + "/run", clienttest::WriteTickSettings(dir.path()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess client;
    client.setProcessEnvironment(env);
    client.start(clienttest::ClientPath(), {"--no-elevation", "--app-dir", foreign});
    QVERIFY(client.waitForStarted());
    // Only the error box has a title that goes on with " | V" and the versions: the start
    // message, also a window of the program, is titled with the bare application name. On a
    // display without a window manager the hunt needs patience: xdotool gives up with nothing
    // when a window it is looking at goes away under it, a window found may be gone by the time
    // it is asked for the focus (BadWindow), one just shown can be refused it for a moment
    // (BadMatch), and a key pressed before the box listens is lost. So keep looking, and put the
    // focus on every box found and press Return there, until the program ends.
    bool found = false;
    bool runningWhenFound = false;
    QElapsedTimer waited;
    waited.start();
    while (client.state() != QProcess::NotRunning && waited.elapsed() < 90000) {
      QProcess search;
      search.start("xdotool",
                   {"search", "--onlyvisible", "--pid", QString::number(client.processId()), "--name", " \\| V[0-9]"});
      QVERIFY(search.waitForFinished(30000));
      const QStringList boxes = QString::fromLatin1(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
      if (!boxes.isEmpty() && !found) {
        found = true;
        runningWhenFound = client.state() == QProcess::Running;  // waiting on the box
      }
      for (const QString& box : boxes) {
        if (QProcess::execute("xdotool", {"windowfocus", "--sync", box.trimmed()}) == 0) {
          QProcess::execute("xdotool", {"key", "Return"});
        }
      }
      client.waitForFinished(found ? 500 : 150);
    }
    QVERIFY2(found, "no message box appeared");
    QVERIFY(runningWhenFound);
    QVERIFY2(client.state() == QProcess::NotRunning, "the program did not end after its message box");
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 1);
    const QString stderrText = QString::fromLocal8Bit(client.readAllStandardError());
    QVERIFY2(stderrText.contains(QString("qora-client: The application folder %1 cannot be used: %2.\n").arg(foreign, reason)),
             qPrintable(stderrText));
    QCOMPARE(QDir(foreign).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), contentBefore);
  }

  void startOnAPreparedFolder() {
    appDir_ = scratch_.path() + "/app";
    QDir().mkpath(appDir_ + "/Downloads/pkg");
    writeFile(appDir_ + "/Downloads/pkg/update.zip", "old package");
    writeFile(appDir_ + "/app_startup_test.ini",
              "[CACHE]\nDEFAULTGRP=Branch A\nUSERS=jdoe\n[GENERALSETTINGS]\nAUTOINIT=False\n");
    qputenv("QORA_APP_DIR", appDir_.toUtf8());
    qputenv("QORA_RUNTIME_DIR", (scratch_.path() + "/run").toUtf8());
    ServiceCallLog::Clear();

    QVERIFY(controller()->GetInstanceChecker()->CheckAndCreateSingleInstance());
    QVERIFY(controller()->Initialize());

    QVERIFY(!QFileInfo::exists(appDir_ + "/Downloads"));
    QSettings ini(appDir_ + "/app_startup_test.ini", QSettings::IniFormat);
    QVERIFY(!ini.contains("CACHE/DEFAULTGRP"));
    QCOMPARE(ini.value("CACHE/USERS").toString(), QString("jdoe"));
    QVERIFY(!AppStateMgr::GetAutoInit());
    QVERIFY(!AppStateMgr::AskBeforeDownload());
    QCOMPARE(AppStateMgr::GetAppDirPath(), appDir_);
    QCOMPARE(AppStateMgr::GetIniFile(), appDir_ + "/app_startup_test.ini");
    QCOMPARE(AppStateMgr::GetAppVersion(), QString("25.10.03"));

    QVERIFY(logText().contains(QRegularExpression(
        "\n\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d:\\d+ : SUCCESS   : "
        "--------------------------Start of Session V:25\\.10\\.03-.*--------------------------")));
    QCOMPARE(mode(appDir_ + "/logs"), 0700);
    QCOMPARE(mode(appDir_ + "/logs/app_startup_test.log"), 0600);
    QCOMPARE(mode(appDir_ + "/logs/SDK.log"), 0600);
    QCOMPARE(mode(appDir_ + "/app_startup_test.ini"), 0600);
    QCOMPARE(mode(scratch_.path() + "/run"), 0700);

    QCOMPARE(ServiceCallLog::Calls(),
             (QStringList{"ProxyMgr::GetRegistryKey()", "ProxyMgr::CheckAndRevertSystemProxy(false)",
                          "ProxyMgr::LoadProxySettingFromDatabase()"}));
    // The first run follows the desktop's proxy (none here) and keeps that choice.
    QCOMPARE(ini.value("Proxy/ProxyMode").toString(), QString("SYSTEM"));
    QVERIFY(desktopProxy_.applied().empty());
    QVERIFY(window());
    QVERIFY(window()->findChild<QSystemTrayIcon*>());
    QCOMPARE(window()->windowTitle(), QString("Trevana"));

    window()->respectAppState();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    QTest::qWait(100);  // let the style and the picture settle before the shot
    QVERIFY(window()->isVisible());
    // Its own size where the screen has room, else as high as the screen's free area.
    QCOMPARE(window()->width(), 700);
    QTRY_COMPARE(window()->height(), qMin(500, window()->screen()->availableGeometry().height()));
    const QString shots = ScreenshotFolder("app_startup_test");
    const QImage shot = GrabWindowImage(window());
    QVERIFY(shot.save(shots + "/first_view.png"));
  }

  void startupSettings_data() {
    QTest::addColumn<QByteArray>("general");  // the [GENERALSETTINGS] lines
    QTest::addColumn<bool>("autoInit");
    QTest::addColumn<bool>("askBeforeDownload");
    QTest::newRow("nothing set") << QByteArray() << true << false;
    QTest::newRow("false") << QByteArray("AUTOINIT=false\nAskBeforeDownload=false\n") << false << false;
    QTest::newRow("FALSE and FaLsE") << QByteArray("AUTOINIT=FALSE\nAskBeforeDownload=FaLsE\n") << false << false;
    QTest::newRow("true") << QByteArray("AUTOINIT=true\nAskBeforeDownload=true\n") << true << true;
    QTest::newRow("digit zero") << QByteArray("AUTOINIT=0\nAskBeforeDownload=0\n") << true << true;
    QTest::newRow("no") << QByteArray("AUTOINIT=no\nAskBeforeDownload=no\n") << true << true;
    QTest::newRow("empty values") << QByteArray("AUTOINIT=\nAskBeforeDownload=\n") << true << true;
  }
  void startupSettings() {
    QFETCH(QByteArray, general);
    QFETCH(bool, autoInit);
    QFETCH(bool, askBeforeDownload);
    QTemporaryDir dir;
    const QString path = dir.path() + "/settings.ini";
    writeFile(path, "[CACHE]\nDEFAULTGRP=Ops\nREMEMBER=1\n[GENERALSETTINGS]\n" + general);
    const QString saved = AppStateMgr::GetIniFile();
    AppStateMgr::SetIniFile(path);
    AppStateMgr::SetAutoInit(!autoInit);
    AppStateMgr::SetAskBeforeDownload(!askBeforeDownload);
    controller()->ReadStartupSettings();
    AppStateMgr::SetIniFile(saved);
    QCOMPARE(AppStateMgr::GetAutoInit(), autoInit);
    QCOMPARE(AppStateMgr::AskBeforeDownload(), askBeforeDownload);
    QSettings ini(path, QSettings::IniFormat);
    QVERIFY(!ini.contains("CACHE/DEFAULTGRP"));
    QVERIFY(ini.contains("CACHE/REMEMBER"));
  }

  void secondClientEndsAndBringsTheWindowBack() {
    QTemporaryDir second;
    window()->showMinimized();
    QTRY_VERIFY(window()->isMinimized());
    QProcess client;
    clienttest::StartClient(client,
                            clienttest::ClientEnvironment(scratch_.path() + "/run",
                                                          clienttest::WriteTickSettings(second.path())),
                            second.path() + "/app");
    // The knock arrives through this process's event loop while the second client runs.
    QVERIFY(clienttest::WaitFor([&] { return client.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    QTRY_VERIFY(!window()->isMinimized());
    QVERIFY(window()->isVisible());
    QVERIFY(!QFileInfo::exists(second.path() + "/app/logs"));  // it ended before building anything
  }

  void trayIcon_data() {
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("shown");
    QTest::newRow("click") << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << true;
    QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false;
    QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << false;
  }
  void trayIcon() {
    QFETCH(int, reason);
    QFETCH(bool, shown);
    window()->hide();
    emit window()->findChild<QSystemTrayIcon*>()->activated(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(window()->isVisible(), shown);
    window()->show();
  }

  void exitPaths_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("sdkInitialized");
    QTest::addColumn<int>("upgrade");
    QTest::addColumn<int>("loopResult");  // 0 left at once, 99 the loop went on
    QTest::addColumn<int>("terminates");
    QTest::addColumn<int>("installs");
    QTest::addColumn<bool>("exiting");  // mExitApplication afterwards
    QTest::addColumn<int>("questions");
    QTest::newRow("close before initialisation") << "close" << false << 0 << 0 << 0 << 0 << false << 0;
    QTest::newRow("close before initialisation, update waiting") << "close" << false << 3 << 0 << 0 << 1 << false << 0;
    QTest::newRow("exit sequence without the SDK") << "exit" << false << 3 << 0 << 0 << 1 << true << 0;
    // With the SDK running, the loop is left once the SDK's termination result has come back.
    QTest::newRow("close after initialisation") << "close" << true << 3 << 0 << 1 << 1 << true << 1;
    QTest::newRow("exit sequence with the SDK") << "exit" << true << 0 << 0 << 1 << 0 << true << 0;
    QTest::newRow("cancelled challenge") << "cancel" << true << 3 << 99 << 1 << 0 << false << 0;
  }
  void exitPaths() {
    QFETCH(QString, how);
    QFETCH(bool, sdkInitialized);
    QFETCH(int, upgrade);
    QFETCH(int, loopResult);
    QFETCH(int, terminates);
    QFETCH(int, installs);
    QFETCH(bool, exiting);
    QFETCH(int, questions);
    AppController::mExitApplication = false;
    // The start view a cancel returns to would start the SDK again by itself (without a profile
    // here) if an earlier case left the automatic start on.
    AppStateMgr::SetAutoInit(false);
    AppStateMgr::SetSdkInitialized(sdkInitialized);
    AppStateMgr::SetAppState(APP_STATE_START);
    AppStateMgr::SetAppBusyState(false);
    AppStateMgr::SetUpgradeStatus(UpgradeStatus_e(upgrade));
    window()->show();
    const size_t boxesBefore = box_.boxes().size();
    QSignalSpy terminate(controller(), &AppController::QoraTerminate);
    QSignalSpy install(controller(), &AppController::InstallUpdates);
    const int logBefore = logText().size();
    // A path that goes on ends with the SDK's termination result, which the log records.
    const int result = looptest::RunLoopAround(
        [&] {
          if (how == "close") window()->close();
          if (how == "exit") controller()->InitiateExitSequence();
          if (how == "cancel") emit window()->RequestChallengeCancel();
        },
        [&] { return logText().mid(logBefore).contains(" : SUCCESS   : Terminated with error"); });
    QCOMPARE(result, loopResult);
    QCOMPARE(terminate.count(), terminates);
    QCOMPARE(install.count(), installs);
    QCOMPARE(AppController::mExitApplication, exiting);
    QCOMPARE(int(box_.boxes().size() - boxesBefore), questions);
    QCOMPARE(window()->isVisible(), loopResult == 99);  // leaving at once hides the window
    if (sdkInitialized) {
      // The termination result reset the state store; after a cancel it shows the start view
      // without the overlay that covered the window meanwhile.
      QVERIFY(!AppStateMgr::IsSdkInitialized());
      QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_START);
      if (how == "cancel") QVERIFY(!AppStateMgr::WasAppBusy());
    }
    // A cancelled challenge shows the view of state 6 (no frame of its own) before the reset.
    if (how == "cancel") QVERIFY(logText().mid(logBefore).contains("Appstate invalid no widget to display 6"));
    AppStateMgr::SetUpgradeStatus(UPGRADE_NONE);
  }

  void clipboardGuard_data() {
    QTest::addColumn<bool>("text");
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("copyBlocked");
    QTest::addColumn<bool>("captureBlocked");
    QTest::addColumn<QString>("logLine");  // empty: the contents stay
    QTest::newRow("text, copying blocked") << true << false << true << false << "ClipBoard Text Copy Detected";
    QTest::newRow("text, only capture blocked") << true << false << false << true << "";
    QTest::newRow("image, capture blocked") << false << true << false << true << "ClipBoard Image Copy Detected";
    QTest::newRow("image, only copying blocked") << false << true << true << false << "";
    QTest::newRow("text and image, both blocked") << true << true << true << true << "";
  }
  void clipboardGuard() {
    QFETCH(bool, text);
    QFETCH(bool, image);
    QFETCH(bool, copyBlocked);
    QFETCH(bool, captureBlocked);
    QFETCH(QString, logLine);
    QClipboard* board = QGuiApplication::clipboard();
    board->setText("left from before");
    AppStateMgr::BlockCopyPaste(copyBlocked);
    AppStateMgr::BlockPrintScreen(captureBlocked);
    controller()->StartMonitoringClipBoard();
    QVERIFY(!board->mimeData()->hasText());  // the guard starts from an empty clipboard
    const int logBefore = logText().size();

    auto* data = new QMimeData;
    if (text) data->setText("account 12345678");
    if (image) {
      QImage pixels(8, 8, QImage::Format_RGB32);
      pixels.fill(Qt::red);
      data->setImageData(pixels);
    }
    board->setMimeData(data);
    QCoreApplication::processEvents();
    const QMimeData* now = board->mimeData();
    const bool kept = now && (now->hasText() || now->hasImage());
    QCOMPARE(kept, logLine.isEmpty());
    const QString newLog = logText().mid(logBefore);
    if (!logLine.isEmpty()) QVERIFY2(newLog.contains(" : SUCCESS   : " + logLine), qPrintable(newLog));
    QVERIFY(!newLog.contains("ClipBoard") || !logLine.isEmpty());

    controller()->StopMonitoringClipBoard();
    board->setText("after the guard");
    QCoreApplication::processEvents();
    QCOMPARE(board->text(), QString("after the guard"));
    AppStateMgr::BlockCopyPaste(false);
    AppStateMgr::BlockPrintScreen(false);
  }
};

int main(int argc, char** argv) {
  QTemporaryDir settingsDir;
  g_settingsDir = &settingsDir;
  E2eProcess process;
  process.asRoot = false;  // the sandbox check above expects the unprivileged path
  // Switches a user may have set; the privileged path overwrites them.
  process.beforePrepare = [] {
    qputenv("QTWEBENGINE_DISABLE_ACCESSIBILITY", "0");
    qputenv("QT_ACCESSIBILITY", "1");
    qputenv("QT_ENABLE_ACCESSIBILITY", "1");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QORA_APP_DIR");  // each start below names its own
  };
  process.afterPrepare = [] {
    qputenv("CORE_SETTINGS_FILE", clienttest::WriteTickSettings(g_settingsDir->path()).toUtf8());
  };
  return RunWindowE2e<AppStartupTest, AppController>(argc, argv, process);
}

#include "app_startup_test.moc"

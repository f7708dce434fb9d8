// The running client's start-up and exit in one process whose application object is the
// application controller, on a real X display (xvfb-run): the privileged process's settings,
// the start message, an unusable application directory, a start on a prepared folder (logs,
// INI, "Downloads/", proxy, tray, the first view saved as a screenshot), the start-up settings
// table, a second real client knocking, the tray, the exit paths and the clipboard guard.
#include "app/app_controller.h"
#include "app/core/app_state_mgr.h"
#include "app/core/resource.h"
#include "app/mac_message_box.h"
#include "app/process_entry.h"
#include "app/single_instance_guard.h"
#include "app/support/client_process.h"
#include "app/support/recording_seams.h"
#include "platform/fakes/memory_credential_store.h"
#include "platform/fakes/recording_system_proxy.h"
#include "services/service_call_log.h"
#include "tests/app/support/window_e2e_app.h"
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
#include <QStandardPaths>
#include <QSystemTrayIcon>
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

  // Runs the application's event loop until the action leaves it, or for a while when it does
  // not: the result is 0 when the action left the loop, 99 when the loop went on.
  static int runLoopAround(const std::function<void()>& action) {
    QTimer::singleShot(0, action);
    QTimer later;
    later.setSingleShot(true);
    connect(&later, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    later.start(300);
    return QApplication::exec();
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

  void unusableApplicationDirectoryStopsWithTheBox() {
    const QString foreign = scratch_.path() + "/foreign";
    QDir().mkpath(foreign);
    writeFile(foreign + "/thesis.odt", "mine");
    qputenv("QORA_APP_DIR", foreign.toUtf8());
    QVERIFY(!controller()->Initialize());
    const auto boxes = box_.boxes();
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].icon, AppTypes::MBICON_ERROR);
    QCOMPARE(boxes[0].code, 0);
    QCOMPARE(boxes[0].text, QString("Unable to access filesystem for application. Kindly install the application in a "
                                    "location where filesystem is accessible. If the issue persists, kindly contact "
                                    "admin."));
    QVERIFY(!AppStateMgr::GetAppWidget());
    QCOMPARE(QDir(foreign).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"thesis.odt"});
  }

  // The real program on the same display: the box stops it before anything is built, and it
  // ends once the box is answered.
  void unusableFolderEndsTheRealProgramAfterTheBox() {
    if (QGuiApplication::platformName() != "xcb") QSKIP("needs an X display");
    // xdotool comes with scripts/install-deps.sh: without it the installation is broken.
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool is not installed");
    QTemporaryDir dir;
    const QString foreign = dir.path() + "/foreign";
    QDir().mkpath(foreign);
    writeFile(foreign + "/thesis.odt", "mine");
    QProcessEnvironment env = clienttest::ClientEnvironment(dir.path() + "/run", clienttest::WriteTickSettings(dir.path()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess client;
    clienttest::StartClient(client, env, foreign);
    QVERIFY(client.waitForStarted());
    // The error box carries the application's name in its title; the start message does not.
    // On a display without a window manager the hunt needs patience: xdotool gives up with
    // nothing when a window it is looking at goes away under it (the program's other windows
    // come and go meanwhile), a window found may be gone by the time it is asked for the focus
    // (BadWindow), and one just shown can be refused it for a moment (BadMatch). So look again,
    // and try every window found, until one of them takes the focus.
    bool found = false;
    bool focused = false;
    QElapsedTimer waited;
    waited.start();
    while (!focused && waited.elapsed() < 30000) {
      QProcess search;
      search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(client.processId()), "--name",
                               "^Trevana"});
      QVERIFY(search.waitForFinished(10000));
      const QStringList boxes = QString::fromLatin1(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
      found = found || !boxes.isEmpty();
      for (const QString& box : boxes) {
        if (QProcess::execute("xdotool", {"windowfocus", "--sync", box.trimmed()}) == 0) {
          focused = true;
          break;
        }
      }
      if (!focused) QTest::qWait(150);
    }
    QVERIFY2(found, "no message box appeared");
    QCOMPARE(client.state(), QProcess::Running);  // waiting on the box
    QVERIFY2(focused, "the message box never took the input focus");
    QCOMPARE(QProcess::execute("xdotool", {"key", "Return"}), 0);
    QVERIFY(client.waitForFinished(20000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(QDir(foreign).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList{"thesis.odt"});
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
    QCOMPARE(window()->size(), QSize(700, 500));
    const QString shots = QStringLiteral(QORA_BINARY_DIR) + "/screenshots/app_startup_test";
    QDir().mkpath(shots);
    QImage shot = QGuiApplication::platformName() == "xcb"
                      ? window()->screen()->grabWindow(window()->winId()).toImage()
                      : window()->grab().toImage();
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
    const int result = runLoopAround([&] {
      if (how == "close") window()->close();
      if (how == "exit") controller()->InitiateExitSequence();
      if (how == "cancel") emit window()->RequestChallengeCancel();
    });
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

// The application controller's logging members: the folder and files named after the
// application, the SDK's level read from the INI file, and SDK lines written literally.
#include "app/app_controller.h"
#include "app/support/controller_test_main.h"
#include "appcore/app_state_mgr.h"
#include "appcore/zv_logging.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Checks the log files on disk and the level taken from the INI file, each in its own temporary
// folder.
class AppLogMembersTest : public QObject {
  Q_OBJECT

 private slots:
  void logsOpenAndSdkLinesStayLiteral() {
    QTemporaryDir dir;
    AppStateMgr::SetAppDirPath(dir.path());
    AppController& controller = *TheController();
    // The spaces around the name must not reach the file name: the log is expected as
    // qora-client.log.
    controller.SetupLoggingFramework("  qora-client ");
    TSLOG_NOTIFY("started %d", 1);
    // "%" and "%s" come from the SDK as plain text. Used as a format string, they would ask for
    // arguments that do not exist.
    controller.WriteLogsToFile(QORA_LOG_DEBUG, "  [core] 50% of %s done  ");
    QFile app(dir.path() + "/logs/qora-client.log");
    QFile sdk(dir.path() + "/logs/SDK.log");
    QVERIFY(app.open(QIODevice::ReadOnly));
    QVERIFY(sdk.open(QIODevice::ReadOnly));
    QVERIFY(app.readAll().endsWith(" : SUCCESS   : started 1"));
    QCOMPARE(sdk.readAll(), QByteArray("[core] 50% of %s done\n"));
    FILE* a = ZvLogging::logFilePtr;
    FILE* s = ZvLogging::sdkLogFilePtr;
    // Detaches the logger before the files are closed, so nothing writes to a closed FILE. The
    // pointers are saved first because this call replaces them.
    ZvLogging::setupLogSystem(nullptr, nullptr);
    fclose(a);
    fclose(s);
  }

  void levelFromTheIniFile_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("level");
    // A missing key gives 2, an unknown name 0; known names match in any letter case.
    QTest::newRow("missing key") << QByteArray("[LOGGING]\n") << 2;
    QTest::newRow("verbose") << QByteArray("[LOGGING]\nLevel=VERBOSE\n") << 6;
    QTest::newRow("lower case") << QByteArray("[LOGGING]\nLevel=reqresp\n") << 7;
    QTest::newRow("unknown name") << QByteArray("[LOGGING]\nLevel=SDKDEBUG\n") << 0;
  }
  void levelFromTheIniFile() {
    QFETCH(QByteArray, ini);
    QFETCH(int, level);
    QTemporaryDir dir;
    QFile f(dir.filePath("qora-client.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(ini);
    // Closing flushes the text before the controller reads it.
    f.close();
    AppStateMgr::SetIniFile(f.fileName());
    AppStateMgr::SetLoggingLevel(QORA_LOG_WARN);
    TheController()->ReadLoggingLevel();
    QCOMPARE(int(AppStateMgr::GetLoggingLevel()), level);
  }
};

QORA_CONTROLLER_TEST_MAIN(AppLogMembersTest)
#include "app_log_members_test.moc"

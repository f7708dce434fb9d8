// Connection profiles end to end, on an X display of its own: the program's controller and
// window as the privileged program builds them, with a built-in profile naming a first test
// gateway. The connection-profiles screen, opened by the window's own side-panel button,
// imports, over https verified with the test authority, a profile naming a second test gateway
// (the window keeps repainting while the download waits), selects it, and the start button
// initialises the real SDK, which logs in through the second gateway only. After the session
// ends, the screen opened again selects the built-in profile and deletes the imported one with
// its INI groups.
// Boxes are answered by a recording presenter; screenshots go to screenshots/profile_e2e_test/.
#include "e2e_support.h"
#include "app/app_controller.h"
#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "appcore/resource.h"
#include "appcore/ui_seams.h"
#include "appcore/zvui_strings.h"
#include "app/process_entry.h"
#include "app/single_instance_guard.h"
#include "services/support/update_peers.h"
#include "tests/app/support/boundary_window.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/wait_for.h"
#include "tests/support/screenshot_folder.h"
#include "tests/ui/support/layout_check.h"
#include "ui/challenges/app_widget.h"
#include "ui/management/profiles/connection_profile_mgr.h"
#include "ui/management/profiles/connection_profile_obj.h"
#include "ui/management/profiles/connection_profiles_frame.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QSettings>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QtTest>

namespace {

using e2e::App;
using e2e::ProfileDocument;
using e2e::RecordingBox;

QString ShotDir() { return ScreenshotFolder("profile_e2e_test"); }

// The widget's own rendering: the display of xvfb-run is smaller than the two windows together.
QImage Grab(QWidget* w) { return w->grab().toImage(); }

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

ConnectionProfileObj* RowOf(ConnectionProfilesFrame* screen, const QString& name) {
  for (ConnectionProfileObj* row : screen->rows()) {
    if (row->profileName() == name) return row;
  }
  return nullptr;
}

}  // namespace

class ProfileE2eTest : public QObject {
  Q_OBJECT

  TestGatewayProcess first_{"app_dashboard.json", "alice,bob,carol,dave"};
  TestGatewayProcess second_{"app_dashboard.json", "alice,bob,carol,dave"};
  QTemporaryDir scratch_;
  QProcess server_;
  quint16 serverPort_ = 0;
  std::unique_ptr<BoundaryWindow> window_;
  RecordingBox boxes_;
  QPointer<ConnectionProfilesFrame> screen_;  // the window's frame cache owns it

  void shot(QWidget* w, const QString& name) {
    QTest::qWait(150);
    QVERIFY(Grab(w).save(ShotDir() + "/" + name + ".png"));
    QCOMPARE(layoutcheck::Problems(w), QStringList());
  }
  bool loggedIn() { return LoggedInOrOnDashboard(); }
  // The window's side-panel button shows the screen in the window's content area.
  void openFromTheSidePanel() {
    auto* button = App()->mainWidget->findChild<QToolButton*>("btnConnectionProfileSettings");
    QVERIFY(button && button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    screen_ = qobject_cast<ConnectionProfilesFrame*>(App()->mainWidget->currentContentWidget());
    QVERIFY(screen_ && screen_->isVisible() && screen_->isEnabled());
    QCOMPARE(App()->mainWidget->findChild<QLabel*>("lblHeaderTitle")->text(), QString("CONNECTION PROFILE SETTINGS"));
  }
  int requestsAt(TestGatewayProcess& gw) {
    return gw.command(QJsonObject{{"cmd", "requests"}}).value("requests").toArray().size();
  }

 private slots:
  void initTestCase() {
    QVERIFY2(first_.running() && second_.running(), "a test gateway did not start");
    QDir().mkpath(ShotDir());
    const QString pki = scratch_.path() + "/pki";
    QDir().mkpath(pki);
    const QString made = updatetest::MakeTestPki(pki);
    QVERIFY2(made.isEmpty(), qPrintable(made));
    updatetest::UseSettings(scratch_.path() + "/settings.json",
                            {{"extra_ca_file", "\"" + QFile::encodeName(pki) + "/ca.pem\""}});

    // The built-in profile names the first gateway.
    const QString builtIn = scratch_.path() + "/builtin.json";
    QVERIFY(updatetest::WriteFile(builtIn, ProfileDocument("first-gateway", "first-agent", first_)));
    zvui::CONNECTION_PROFILE.setText(builtIn);
    // The document to import names the second one; the server answers it after a pause.
    const QString www = scratch_.path() + "/www";
    QDir().mkpath(www);
    QVERIFY(updatetest::WriteFile(www + "/second.json", ProfileDocument("second-gateway", "second-agent", second_)));
    server_.start("python3", {QStringLiteral(QORA_SOURCE_DIR "/tests/ui/management/profile_import_server.py"),
                              pki + "/server.pem", pki + "/server.key", www});
    QString error;
    serverPort_ = updatetest::ReadPortLine(server_, &error);
    QVERIFY2(serverPort_ > 0, qPrintable(error));

    QVERIFY(App()->GetInstanceChecker()->CheckAndCreateSingleInstance());
    QVERIFY(App()->Initialize());
    uiseam::SetMessageBox(&boxes_);
    AppStateMgr::SetAutoInit(false);  // the user presses the start button
    App()->mainWidget->respectAppState();
    QVERIFY(QTest::qWaitForWindowExposed(App()->mainWidget));
    QCOMPARE(ConnectionProfileMgr::GetInstance()->GetSelectedProfile(), QString("first-gateway"));
    window_.reset(new BoundaryWindow(App()->mainWidget, [] { return App()->qoraController; }));
  }

  void importNamesTheSecondGateway() {
    openFromTheSidePanel();
    QVERIFY(screen_);
    QVERIFY(RowOf(screen_, "first-gateway"));
    shot(App()->mainWidget, "01_profiles_built_in");

    // While the download waits, the window keeps painting (the server holds its answer for 3 s, so
    // a loaded machine still paints many times at the 20 ms asked for).
    PaintCounter counter(App()->mainWidget);
    QTimer repaint;
    connect(&repaint, &QTimer::timeout, App()->mainWidget, [] { App()->mainWidget->update(); });
    repaint.start(20);
    int paintsWhileBusy = -1;
    connect(screen_, &ConnectionProfilesFrame::RequestProgressFrame, this, [&] { counter.paints = 0; });
    connect(screen_, &ConnectionProfilesFrame::RequestProgressFrameHide, this, [&] { paintsWhileBusy = counter.paints; });
    screen_->findChild<QLineEdit*>("leFile")->setText(
        QStringLiteral("https://127.0.0.1:%1/delay/3000/second.json").arg(serverPort_));
    QTest::mouseClick(screen_->findChild<QPushButton*>("btnImport"), Qt::LeftButton);
    repaint.stop();
    QVERIFY2(paintsWhileBusy >= 5, qPrintable(QString::number(paintsWhileBusy)));
    QVERIFY2(boxes_.texts.isEmpty(), qPrintable(boxes_.texts.join('|')));
    QVERIFY(RowOf(screen_, "second-gateway"));
    QVERIFY(screen_->findChild<QLineEdit*>("leFile")->text().isEmpty());
    QVERIFY(!App()->mainWidget->busyOverlay());
    shot(App()->mainWidget, "02_imported");
  }

  void selectItAndLogInThroughIt() {
    ConnectionProfileObj* row = RowOf(screen_, "second-gateway");
    QVERIFY(row);
    QTest::mouseClick(row->findChild<QPushButton*>("btnSelect"), Qt::LeftButton);
    QCOMPARE(AppStateMgr::GetCurrentProfileName(), QString("second-gateway"));
    QVERIFY(!row->findChild<QPushButton*>("btnSelect")->isEnabled());
    shot(App()->mainWidget, "03_second_selected");

    // Home, then the start button.
    const int firstBefore = requestsAt(first_);
    QTest::mouseClick(App()->mainWidget->findChild<QToolButton*>("btnHome"), Qt::LeftButton);
    auto* start = App()->mainWidget->findChild<QPushButton*>("BtnLogin");
    QVERIFY(start && start->isVisible());
    window_->attach();
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(WaitFor([] { return AppStateMgr::IsSdkInitialized(); }, 30000));
    GatewayUser alice(second_, "alice");
    QVERIFY(alice.known());
    alice.groupLabel = "Branch A";
    LogIn(*window_, alice, [this] { return loggedIn(); });
    QVERIFY(loggedIn());
    QCOMPARE(AppStateMgr::GetSessionUsername(), QString("alice"));
    QVERIFY(requestsAt(second_) > 0);
    QCOMPARE(requestsAt(first_), firstBefore);
    shot(App()->mainWidget, "04_logged_in_through_second");
    QCOMPARE(second_.problems(), QStringList());
  }

  void builtInAgainAndTheImportedOneDeleted() {
    // The session ends; the start screen offers the profiles again.
    emit App()->QoraTerminate();
    QVERIFY(WaitFor([] { return AppStateMgr::GetAppState() == APP_STATE_START && !AppStateMgr::IsSdkInitialized(); },
                    20000));
    openFromTheSidePanel();
    QVERIFY(screen_);
    ConnectionProfileObj* builtIn = RowOf(screen_, "first-gateway");
    QVERIFY(builtIn);
    QVERIFY(builtIn->findChild<QPushButton*>("btnDelete")->isHidden());
    QTest::mouseClick(builtIn->findChild<QPushButton*>("btnSelect"), Qt::LeftButton);
    QCOMPARE(AppStateMgr::GetCurrentProfileName(), QString("first-gateway"));

    QTest::mouseClick(RowOf(screen_, "second-gateway")->findChild<QPushButton*>("btnDelete"), Qt::LeftButton);
    QCOMPARE(boxes_.texts.last(), QString("Are you sure you want to delete second-gateway profile"));
    QVERIFY(!RowOf(screen_, "second-gateway"));
    QSettings ini(AppStateMgr::GetIniFile(), QSettings::IniFormat);
    ini.beginGroup("ConnectionSettings");
    QVERIFY(!ini.childGroups().contains("second-gateway"));
    QCOMPARE(ini.value("ConnectedTo").toString(), QString("first-gateway"));
    ini.endGroup();
    QVERIFY(!ini.contains("Connectors/second-agent"));
    shot(App()->mainWidget, "05_imported_deleted");
    // Home leaves the screen; the window's start screen is back.
    QTest::mouseClick(App()->mainWidget->findChild<QToolButton*>("btnHome"), Qt::LeftButton);
    QCOMPARE(App()->mainWidget->currentContentWidget()->objectName(), QString("LoginFrame"));
  }

  void cleanupTestCase() {
    emit App()->QoraTerminate();
    WaitFor([] { return AppStateMgr::GetAppState() == APP_STATE_START && !AppStateMgr::IsSdkInitialized(); }, 20000);
    uiseam::SetMessageBox(nullptr);
    server_.closeWriteChannel();
    if (!server_.waitForFinished(3000)) server_.kill();
  }
};

int main(int argc, char** argv) { return e2e::Run<ProfileE2eTest>(argc, argv); }

#include "profile_e2e_test.moc"

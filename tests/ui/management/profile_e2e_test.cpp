// Connection profiles end to end, on an X display of its own: the program's controller and
// window as the privileged program builds them, with a built-in profile naming a first test
// gateway. The connection-profiles screen imports, over https verified with the test authority,
// a profile naming a second test gateway (the window keeps repainting while the download
// waits), selects it, and the real SDK initialises and logs in through the second gateway only.
// Then the built-in profile is selected again and the imported one deleted with its INI groups.
// Boxes are answered by a recording presenter; screenshots go to screenshots/profile_e2e_test/.
#include "e2e_support.h"
#include "app/app_controller.h"
#include "app/core/app_settings.h"
#include "app/core/app_state_mgr.h"
#include "app/core/qora_controller.h"
#include "app/core/resource.h"
#include "app/core/ui_seams.h"
#include "app/core/zvui_strings.h"
#include "app/process_entry.h"
#include "app/single_instance_guard.h"
#include "services/support/update_peers.h"
#include "tests/app/support/boundary_window.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/wait_for.h"
#include "ui/challenges/app_widget.h"
#include "ui/management/profiles/connection_profile_mgr.h"
#include "ui/management/profiles/connection_profile_obj.h"
#include "ui/management/profiles/connection_profiles_frame.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QtTest>

namespace {

using e2e::App;
using e2e::ProfileDocument;
using e2e::RecordingBox;

QString ShotDir() { return QStringLiteral(QORA_BINARY_DIR) + "/screenshots/profile_e2e_test"; }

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
  ConnectionProfilesFrame* screen_ = nullptr;

  void shot(QWidget* w, const QString& name) {
    QTest::qWait(150);
    QVERIFY(Grab(w).save(ShotDir() + "/" + name + ".png"));
  }
  bool loggedIn() { return LoggedInOrOnDashboard(); }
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
    QVERIFY(server_.waitForStarted());
    QVERIFY(server_.waitForReadyRead(10000));
    serverPort_ = quint16(server_.readLine().trimmed().toUInt());
    QVERIFY(serverPort_ > 0);

    QVERIFY(App()->GetInstanceChecker()->CheckAndCreateSingleInstance());
    QVERIFY(App()->Initialize());
    uiseam::SetMessageBox(&boxes_);
    App()->mainWidget->respectAppState();
    QVERIFY(QTest::qWaitForWindowExposed(App()->mainWidget));
    QCOMPARE(ConnectionProfileMgr::GetInstance()->GetSelectedProfile(), QString("first-gateway"));
    window_.reset(new BoundaryWindow(App()->mainWidget, [] { return App()->qoraController; }));
  }

  void importNamesTheSecondGateway() {
    screen_ = new ConnectionProfilesFrame();
    screen_->setAttribute(Qt::WA_DeleteOnClose);
    connect(screen_, &ConnectionProfilesFrame::RequestProgressFrame, App()->mainWidget, &AppWidget::ShowProgressFrame);
    connect(screen_, &ConnectionProfilesFrame::RequestProgressFrameHide, App()->mainWidget,
            &AppWidget::HideProgressFrame);
    screen_->resize(560, 380);
    screen_->show();
    QVERIFY(QTest::qWaitForWindowExposed(screen_));
    shot(screen_, "01_profiles_built_in");

    // While the download waits, the window keeps painting.
    PaintCounter counter(App()->mainWidget);
    QTimer repaint;
    connect(&repaint, &QTimer::timeout, App()->mainWidget, [] { App()->mainWidget->update(); });
    repaint.start(20);
    int paintsWhileBusy = -1;
    connect(screen_, &ConnectionProfilesFrame::RequestProgressFrame, this, [&] { counter.paints = 0; });
    connect(screen_, &ConnectionProfilesFrame::RequestProgressFrameHide, this, [&] { paintsWhileBusy = counter.paints; });
    screen_->findChild<QLineEdit*>("leFile")->setText(
        QStringLiteral("https://127.0.0.1:%1/delay/800/second.json").arg(serverPort_));
    QTest::mouseClick(screen_->findChild<QPushButton*>("btnImport"), Qt::LeftButton);
    repaint.stop();
    QVERIFY2(paintsWhileBusy >= 5, qPrintable(QString::number(paintsWhileBusy)));
    QVERIFY2(boxes_.texts.isEmpty(), qPrintable(boxes_.texts.join('|')));
    QVERIFY(RowOf(screen_, "second-gateway"));
    QVERIFY(screen_->findChild<QLineEdit*>("leFile")->text().isEmpty());
    shot(screen_, "02_imported");
  }

  void selectItAndLogInThroughIt() {
    ConnectionProfileObj* row = RowOf(screen_, "second-gateway");
    QVERIFY(row);
    QTest::mouseClick(row->findChild<QPushButton*>("btnSelect"), Qt::LeftButton);
    QCOMPARE(AppStateMgr::GetCurrentProfileName(), QString("second-gateway"));
    QVERIFY(!row->findChild<QPushButton*>("btnSelect")->isEnabled());
    shot(screen_, "03_second_selected");

    const int firstBefore = requestsAt(first_);
    window_->attach();
    emit App()->mainWidget->Initialize();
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
    ConnectionProfileObj* builtIn = RowOf(screen_, "first-gateway");
    QVERIFY(builtIn);
    QVERIFY(builtIn->findChild<QPushButton*>("btnDelete")->isHidden());
    QTest::mouseClick(builtIn->findChild<QPushButton*>("btnSelect"), Qt::LeftButton);
    QCOMPARE(AppStateMgr::GetCurrentProfileName(), QString("first-gateway"));
    // The SDK runs: the box says the choice takes effect at the next initialisation.
    QVERIFY(boxes_.texts.last().contains("Re-Initialize application for this profile to take effect"));

    QTest::mouseClick(RowOf(screen_, "second-gateway")->findChild<QPushButton*>("btnDelete"), Qt::LeftButton);
    QCOMPARE(boxes_.texts.last(), QString("Are you sure you want to delete second-gateway profile"));
    QVERIFY(!RowOf(screen_, "second-gateway"));
    QSettings ini(AppStateMgr::GetIniFile(), QSettings::IniFormat);
    ini.beginGroup("ConnectionSettings");
    QVERIFY(!ini.childGroups().contains("second-gateway"));
    QCOMPARE(ini.value("ConnectedTo").toString(), QString("first-gateway"));
    ini.endGroup();
    QVERIFY(!ini.contains("Connectors/second-agent"));
    shot(screen_, "05_imported_deleted");
  }

  void cleanupTestCase() {
    if (screen_) screen_->close();
    emit App()->QoraTerminate();
    WaitFor([] { return AppStateMgr::GetAppState() == APP_STATE_START && !AppStateMgr::IsSdkInitialized(); }, 20000);
    uiseam::SetMessageBox(nullptr);
    server_.closeWriteChannel();
    if (!server_.waitForFinished(3000)) server_.kill();
  }
};

int main(int argc, char** argv) { return e2e::Run<ProfileE2eTest>(argc, argv); }

#include "profile_e2e_test.moc"

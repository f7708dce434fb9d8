// The dashboard and its management screens through the program's real window, end to end: the
// side-panel buttons before login (proxy, connection profiles, settings; the proxy screen
// stores a manual proxy, tinyproxy, that the next initialisation goes through), a login through the
// real screens against a test gateway that configures a button panel and tunnelled services,
// then each screen reached by its own button: the services with a service started and stopped
// by its switch, the settings with a new log level in the INI file, the device list (the
// gateway holds its reply for 2 s while the window keeps answering under the busy overlay) with
// a device renamed, the URL and external-application buttons, and the log-off. Every view is
// saved under screenshots/<test>/.
#include "app/app_window_calls.h"
#include "app/core/app_ini.h"
#include "app/core/app_state_mgr.h"
#include "app/core/zvui_strings.h"
#include "app/single_instance_guard.h"
#include "platform/fakes/recording_user_launcher.h"
#include "services/support/update_peers.h"
#include "tests/app/support/box_watcher.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/window_e2e_app.h"
#include "ui/challenges/login_frame.h"
#include "ui/challenges/progress_frame.h"
#include "ui/challenges/widget_manager.h"
#include "ui/management/control_panel_frame.h"
#include "ui/management/device_mgmt_frame.h"
#include "ui/management/profiles/connection_profiles_frame.h"
#include "ui/management/proxy_settings_frame.h"
#include "ui/management/services_frame.h"
#include "ui/management/settings_frame.h"
#include "ui/management/ssdm_frame.h"
#include "ui/management/switch_button.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// The window's offer when the launcher cannot find a program the dashboard names.
const char kLocateQuestion[] = "Sorry, the application is not found.";

QString ShotDir() { return QStringLiteral(QORA_BINARY_DIR) + "/screenshots/dashboard_window_e2e_test"; }

bool atDashboard() { return AppStateMgr::GetAppState() == APP_STATE_DASHBOARD; }

QJsonObject button(const QString& name, const QString& action, const QJsonObject& extra = {}) {
  QJsonObject b = extra;
  b.insert("name", name);
  b.insert("action", action);
  return b;
}

// The button panel the gateway hands out with its configuration.
QJsonArray Buttons() {
  return QJsonArray{
      button("Manage Devices", "BTN_MANAGE_DEVICES", {{"img", ":/DesktopDevice"}}),
      button("Bank Portal", "BTN_OPEN_URL",
             {{"img", ":/SurfWeb"}, {"exe", "https://portal.example.test/start?user=__USERNAME__"}}),
      button("Remote Desktop", "BTN_EXT_APP",
             {{"img", ":/RDP"},
              {"exe", "remote-desktop"},
              {"params", QJsonObject{{"path", "/opt/tools"}, {"args", "--user;__USERNAME__;--fullscreen"}}}}),
  };
}

// The device list as the window shows it: in the dashboard's view page. The window's own slot
// for this arrives with the device and notification views; until then the test's calls do what
// it will, and forward everything else to the program's forwarder.
class WindowCallsWithDevices : public AppWindowCalls {
 public:
  explicit WindowCallsWithDevices(AppWindowCalls& base) : base_(base) {}

  void ShowProgressFrame() override { base_.ShowProgressFrame(); }
  void HideProgressFrame() override { base_.HideProgressFrame(); }
  void BringToTop() override { base_.BringToTop(); }
  void respectAppState() override { base_.respectAppState(); }
  void on_btnHome_clicked() override { E2eWindow()->on_btnHome_clicked(); }
  void ShowDeviceMgmtFrame(const std::vector<QORADeviceDetails>& devices, int statusCode, const QString& statusMessage,
                           const QString& coolingPeriodExpiry) override {
    AppWidget* w = E2eWindow();
    auto* panel = qobject_cast<ControlPanelFrame*>(w->frameCache()->getWidget(WidgetManager::CONTROL_PANEL_FRAME));
    panel->RemoveWidgetFromLayout();
    w->HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::DEVICE_MGMT_HEADER_ICON.text(),
                         QStringLiteral("DEVICE MANAGEMENT"), true);
    w->frameCache()->destroyWidget(WidgetManager::DEVICE_MGMT_FRAME);
    auto* list = qobject_cast<SSDMFrame*>(w->frameCache()->getWidget(WidgetManager::DEVICE_MGMT_FRAME));
    list->AddDevices(new std::vector<QORADeviceDetails>(devices), statusCode, statusMessage, coolingPeriodExpiry);
    panel->AddWidgetToLayout(list);
    QObject::connect(list, &SSDMFrame::UpdateDeviceDetails, w, &AppWidget::ShowProgressFrame, Qt::UniqueConnection);
    QObject::connect(list, &SSDMFrame::UpdateDeviceDetails, w, &AppWidget::UpdateDeviceDetails, Qt::UniqueConnection);
    QObject::connect(w, &AppWidget::ResetDeviceMgmtFrameOnError, list, &SSDMFrame::onDeviceMgmtFrameReset,
                     Qt::UniqueConnection);
    ++deviceLists;
  }
  void FetchDeviceDetails() override {
    auto* panel = qobject_cast<ControlPanelFrame*>(
        E2eWindow()->frameCache()->getWidget(WidgetManager::CONTROL_PANEL_FRAME));
    panel->FetchDeviceDetails();
  }
  void SetNotificationBellIcon(bool pending) override { base_.SetNotificationBellIcon(pending); }
  void ResetNotificationIcon() override { base_.ResetNotificationIcon(); }
  void StartNotificationPoller() override { base_.StartNotificationPoller(); }
  void ShowNotificationsFrame(AppTypes::NotfViewState view, const QoraNotfDetails_s& details, int count) override {
    base_.ShowNotificationsFrame(view, details, count);
  }
  void GetNotifications() override { base_.GetNotifications(); }
  void ShowLoginIDFrame(int mode) override { base_.ShowLoginIDFrame(mode); }
  void InitiateUpdateSequence(const QString& credentialType) override { base_.InitiateUpdateSequence(credentialType); }
  void ShowTOTPFrame(const QString& userId, const QString& code, int expirySeconds, const QORAError_s& error) override {
    base_.ShowTOTPFrame(userId, code, expirySeconds, error);
  }
  void Alert(int msecs) override { base_.Alert(msecs); }
  bool TraySupportsMessages() override { return base_.TraySupportsMessages(); }

  int deviceLists = 0;

 private:
  AppWindowCalls& base_;
};

}  // namespace

class DashboardWindowE2eTest : public QObject {
  Q_OBJECT

  TestGatewayProcess gw_{"services.json", "alice"};
  std::unique_ptr<ScreenWindow> window_;
  std::unique_ptr<GatewayUser> alice_;
  std::unique_ptr<WindowCallsWithDevices> calls_;
  BoxWatcher boxes_{ShotDir()};
  RecordingUserLauncher launcher_;
  QTemporaryDir scratch_;
  std::unique_ptr<updatetest::Tinyproxy> proxy_;

  AppWidget* w() { return E2eWindow(); }
  QWidget* content() { return w()->currentContentWidget(); }
  template <class T>
  T* child(const char* name) {
    return w()->findChild<T*>(QLatin1String(name));
  }
  QString subTitle() { return child<QLabel>("lblHeaderTitle")->text(); }
  // Clicks a side-panel or header button of the window, as the user does.
  void press(const char* name) {
    auto* b = child<QAbstractButton>(name);
    QVERIFY2(b && b->isVisible() && b->isEnabled(), name);
    ScreenWindow::click(b);
  }
  // The screen in the content area is of the class, shown, enabled, the size of the area.
  template <class T>
  T* shown() {
    T* screen = qobject_cast<T*>(content());
    if (!screen || !screen->isVisible() || !screen->isEnabled()) return nullptr;
    return screen;
  }
  QJsonObject command(const QJsonObject& cmd) { return gw_.command(cmd); }

 private slots:
  void initTestCase() {
    boxes_.declined << kLocateQuestion;
    QVERIFY2(gw_.running(), "the test gateway did not start");
    QDir(ShotDir()).removeRecursively();
    QDir().mkpath(ShotDir());
    // The services screen is on, the dashboard a button panel fetched after login, and alice has
    // a second device to rename.
    const QJsonObject set{
        {"create_session", QJsonObject{{"app_settings", QJsonObject{{"ENABLE_SERVICES_FRAME", true}}}}},
        {"get_config",
         QJsonObject{{"status_code", 100},
                     {"message", "Success"},
                     {"config", QJsonArray{QJsonObject{
                                    {"key", "control_panel_v1"},
                                    {"value", QJsonObject{{"mode", "BUTTON_PANEL"}, {"data", Buttons()}}}}}}}},
    };
    QVERIFY(command(QJsonObject{{"cmd", "configure"}, {"set", set}}).value("ok").toBool());
    const QJsonObject otherDevice{{"devName", "Old laptop"},
                                  {"devUUID", "0b5e8a6c-2f1d-4c43-9d1e-7f00aa11bb22"},
                                  {"createdTs", 1700000000000.0},
                                  {"lastAccessedTs", 1710000000000.0},
                                  {"appUuid", "other-app"}};
    QVERIFY(command(QJsonObject{{"cmd", "set_user"},
                                {"user", "alice"},
                                {"set", QJsonObject{{"other_devices", QJsonArray{otherDevice}}}}})
                .value("ok")
                .toBool());
    alice_.reset(new GatewayUser(gw_, "alice"));
    QVERIFY(alice_->known());
    proxy_ = std::make_unique<updatetest::Tinyproxy>(scratch_.path() + "/tinyproxy");
    const QString error = proxy_->start();
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QVERIFY(E2eApp()->GetInstanceChecker()->CheckAndCreateSingleInstance());
    QVERIFY(E2eApp()->Initialize());
    AppStateMgr::SetAutoInit(false);  // the user presses the start button
    AppStateMgr::SetCurrentProfile("testgw", gw_.host(), gw_.port(), gw_.agentInfo(), "", "", "", 0);
    appwindow::Install(nullptr);
    calls_.reset(new WindowCallsWithDevices(appwindow::Calls(w())));
    appwindow::Install(calls_.get());
    w()->respectAppState();
    QVERIFY(QTest::qWaitForWindowExposed(w()));
    window_.reset(new ScreenWindow(w(), [] { return E2eApp()->qoraController; }, ShotDir()));
  }

  // Before login the side panel offers the proxy, profile and settings screens; each fills the
  // content area under its own sub-header and Home returns to the start screen.
  void sidePanelScreensBeforeLogin() {
    QVERIFY(shown<QWidget>());
    window_->shot("01_start");
    const struct {
      const char* button;
      const char* title;
      const char* screen;
      const char* shot;
    } kScreens[] = {
        {"btnProxySettings", "CONFIGURE PROXY TO ACCESS THE INTERNET", "ProxySettingsFrame", "02_proxy_settings"},
        {"btnConnectionProfileSettings", "CONNECTION PROFILE SETTINGS", "ConnectionProfilesFrame", "03_profiles"},
        {"btnSettings", "GENERAL SETTINGS", "SettingsFrame", "04_settings"},
    };
    for (const auto& s : kScreens) {
      press(s.button);
      QWidget* screen = shown<QWidget>();
      QVERIFY2(screen, s.button);
      QCOMPARE(screen->metaObject()->className(), s.screen);
      QCOMPARE(subTitle(), QString(s.title));
      QCOMPARE(screen->size(), child<QWidget>("fraContent")->contentsRect().size());
      QCOMPARE(int(AppStateMgr::GetAppState()), int(APP_STATE_START));
      window_->shot(s.shot);
    }
    // The profile screen lists the profile in use.
    press("btnConnectionProfileSettings");
    QVERIFY(!shown<ConnectionProfilesFrame>()->findChildren<QLabel*>().isEmpty());
    // The proxy screen's Cancel goes back to the view of the stored state.
    press("btnProxySettings");
    ScreenWindow::click(shown<ProxySettingsFrame>()->findChild<QPushButton*>("btnCancel"));
    QVERIFY(shown<LoginFrame>());
    press("btnSettings");
    press("btnHome");
    QVERIFY(shown<LoginFrame>());
  }

  // The proxy screen keeps a manual proxy; the next initialisation reaches the gateway through it.
  void proxyScreenStoresAManualProxy() {
    press("btnProxySettings");
    auto* proxy = shown<ProxySettingsFrame>();
    QVERIFY(proxy);
    ScreenWindow::click(proxy->findChild<QWidget*>("rbManualProxy"));
    auto type = [&](const char* name, const QString& text) {
      auto* edit = proxy->findChild<QLineEdit*>(name);
      QVERIFY2(edit && edit->isEnabled(), name);
      edit->setFocus();
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Backspace);
      QTest::keyClicks(edit, text);
    };
    type("leProxyHnip", "127.0.0.1");
    type("leProxyPort", QString::number(proxy_->port()));
    window_->shot("05_proxy_manual");
    const int boxesBefore = boxes_.texts.size();
    ScreenWindow::click(proxy->findChild<QPushButton*>("btnSubmit"));
    // One notice: saved.
    QVERIFY(WaitFor([&] { return boxes_.texts.size() > boxesBefore; }, 5000));
    QCOMPARE(boxes_.texts.size(), boxesBefore + 1);
    QSettings ini(AppStateMgr::GetIniFile(), QSettings::IniFormat);
    QCOMPARE(ini.value("Proxy/ProxyPort").toInt(), int(proxy_->port()));
    QCOMPARE(ini.value("Proxy/ProxyIP").toString(), QString("127.0.0.1"));
    press("btnHome");
    QVERIFY(shown<LoginFrame>());
  }

  void loginShowsTheButtonPanel() {
    QVERIFY(StartFromStartScreen(*window_, "06_start_before_login"));
    const std::vector<int> kinds = LogIn(*window_, *alice_, [] { return atDashboard(); });
    QVERIFY2(atDashboard(), qPrintable(QString("kinds answered: %1; boxes: %2").arg(kinds.size()).arg(boxes_.texts.join(" | "))));
    QVERIFY(WaitFor([this] { return shown<ControlPanelFrame>() && !w()->busyOverlay(); }, 20000));
    auto* panel = shown<ControlPanelFrame>();
    window_->shot("07_dashboard");
    QStringList names;
    for (QToolButton* b : panel->buttons()) {
      QVERIFY(b->isVisible());
      names << b->toolTip();
    }
    QVERIFY2(names.contains("Manage Devices") && names.contains("Bank Portal") && names.contains("Remote Desktop"),
             qPrintable(names.join(", ") + " mode " + QString::number(AppStateMgr::GetControlPanelMode()) + " " +
                        AppStateMgr::GetControlPanelData()));
    QCOMPARE(subTitle(), QString("DASHBOARD"));
    QVERIFY(child<QWidget>("btnServices")->isVisible());
    QVERIFY(child<QWidget>("btnLogout")->isVisible());
    window_->shot("07_dashboard");
    // The session went through the proxy the start screen's side panel stored.
    QVERIFY2(proxy_->log().contains(QStringLiteral("CONNECT %1:%2").arg(gw_.host()).arg(gw_.port())),
             qPrintable(proxy_->log()));
  }

  // Services: the session's services with switches; a switch starts and stops its service at
  // the tunnel layer; Home shows the dashboard again and the stored state stayed the dashboard.
  void servicesStartAndStop() {
    press("btnServices");
    auto* services = shown<ServicesFrame>();
    QVERIFY(services);
    QCOMPARE(subTitle(), QString("HTTP/HTTPS PROXY DETAILS"));
    QCOMPARE(int(AppStateMgr::GetAppState()), int(APP_STATE_DASHBOARD));
    SwitchButton* intranet = nullptr;
    QStringList listed;
    for (SwitchButton* s : services->findChildren<SwitchButton*>()) {
      listed << s->property("svcName").toString();
      if (s->property("svcName").toString() == "intranet") intranet = s;
    }
    QVERIFY2(intranet, qPrintable(listed.join(", ")));
    QVERIFY(listed.contains("reports"));  // the user session's own service
    QVERIFY(!intranet->value());
    window_->shot("08_services");

    auto started = [](bool on) {
      for (const QORAService_s& s : AppStateMgr::GetServiceDetails()) {
        if (s.serviceName == "intranet") return s.accessStarted == on;
      }
      return false;
    };
    ScreenWindow::click(intranet);
    QVERIFY(WaitFor([&] { return started(true) && intranet->value() && !w()->busyOverlay(); }, 20000));
    window_->shot("09_service_started");
    ScreenWindow::click(intranet);
    QVERIFY(WaitFor([&] { return started(false) && !intranet->value() && !w()->busyOverlay(); }, 20000));

    press("btnHome");
    QVERIFY(shown<ControlPanelFrame>());
    QCOMPARE(subTitle(), QString("DASHBOARD"));
  }

  // Settings: a new log level goes to the INI file.
  void settingsChangeTheLogLevel() {
    press("btnSettings");
    auto* settings = shown<SettingsFrame>();
    QVERIFY(settings);
    auto* level = settings->findChild<QComboBox*>("cbLoggingLevel");
    QVERIFY(level);
    const int debug = level->findText("DEBUG");
    QVERIFY(debug >= 0);
    level->setCurrentIndex(debug);
    QSettings ini(AppStateMgr::GetIniFile(), QSettings::IniFormat);
    QCOMPARE(ini.value(AppIni::GRP_LOGGING + "/" + AppIni::LOGGING_LEVEL).toString(), QString("DEBUG"));
    window_->shot("10_settings");
    press("btnHome");
  }

  // Devices: the gateway holds the list for 2 s; the window keeps answering under the busy
  // overlay; then the list shows both devices and a rename reaches the gateway and the new list.
  void devicesWithoutAFrozenWindow() {
    QVERIFY(command(QJsonObject{{"cmd", "reply"},
                                {"rule", QJsonObject{{"path", "/getDeviceDetails.htm"},
                                                     {"use_handler", true},
                                                     {"delay_ms", 2000},
                                                     {"times", 1}}}})
                .value("ok")
                .toBool());
    auto* panel = shown<ControlPanelFrame>();
    QVERIFY(panel);
    QToolButton* manage = nullptr;
    for (QToolButton* b : panel->buttons()) {
      if (b->toolTip() == "Manage Devices") manage = b;
    }
    QVERIFY(manage);

    // A GUI-thread timer measures the longest pause of the event loop.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    bool overlaySeen = false;
    QTimer beat;
    connect(&beat, &QTimer::timeout, this, [&] {
      const qint64 now = clock.elapsed();
      longest = std::max(longest, now - last);
      last = now;
      ProgressFrame* overlay = w()->busyOverlay();
      if (overlay && overlay->isVisible()) overlaySeen = true;
    });
    const int listsBefore = calls_->deviceLists;
    clock.start();
    beat.start(20);
    ScreenWindow::click(manage);
    QVERIFY(WaitFor([&] { return calls_->deviceLists > listsBefore; }, 20000));
    const qint64 waited = clock.elapsed();
    beat.stop();
    QVERIFY2(waited >= 1900, qPrintable(QString("the reply came after %1 ms").arg(waited)));
    QVERIFY2(longest < 500, qPrintable(QString("the event loop stopped for %1 ms").arg(longest)));
    QVERIFY(overlaySeen);
    QVERIFY(WaitFor([this] { return !w()->busyOverlay(); }, 10000));

    QCOMPARE(content(), static_cast<QWidget*>(panel));
    auto* list = panel->findChild<SSDMFrame*>();
    QVERIFY(list && list->isVisible());
    QCOMPARE(subTitle(), QString("DEVICE MANAGEMENT"));
    auto rows = [&] { return list->findChildren<DeviceMgmtFrame*>(); };
    QCOMPARE(rows().size(), 2);
    window_->shot("11_devices");

    // Rename the other device.
    DeviceMgmtFrame* old = nullptr;
    for (DeviceMgmtFrame* row : rows()) {
      if (row->findChild<QLineEdit*>("leDeviceName")->text() == "Old laptop") old = row;
    }
    QVERIFY(old);
    ScreenWindow::click(old->findChild<QWidget*>("btnEdit"));
    QLineEdit* name = old->findChild<QLineEdit*>("leDeviceName");
    QVERIFY(!name->isReadOnly());
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    QTest::keyClicks(name, "Spare laptop");
    window_->shot("12_device_rename");
    const int listsAfterFirst = calls_->deviceLists;
    ScreenWindow::click(old->findChild<QWidget*>("btnSelect"));
    QVERIFY(command(QJsonObject{{"cmd", "wait"}, {"what", "requests"}, {"path", "/updateDeviceDetails.htm"}})
                .value("ok")
                .toBool());
    // The list comes again, with the new name.
    QVERIFY(WaitFor([&] { return calls_->deviceLists > listsAfterFirst && !w()->busyOverlay(); }, 20000));
    list = panel->findChild<SSDMFrame*>();
    QStringList names;
    for (DeviceMgmtFrame* row : list->findChildren<DeviceMgmtFrame*>()) {
      names << row->findChild<QLineEdit*>("leDeviceName")->text();
    }
    QVERIFY2(names.contains("Spare laptop") && !names.contains("Old laptop"), qPrintable(names.join(", ")));
    const QJsonObject user = command(QJsonObject{{"cmd", "users"}, {"user", "alice"}}).value("user").toObject();
    QVERIFY2(QJsonDocument(user.value("other_devices").toArray()).toJson().contains("Spare laptop"),
             QJsonDocument(user).toJson().constData());
    window_->shot("13_devices_renamed");
    press("btnHome");
    QVERIFY(shown<ControlPanelFrame>());
  }

  // The URL button opens the address, macros filled, through the desktop's opener; the
  // external-application button asks the window to start the program with its arguments.
  void urlAndExternalApplicationButtons() {
    auto* panel = shown<ControlPanelFrame>();
    QVERIFY(panel);
    QSignalSpy external(panel, &ControlPanelFrame::OpenExternalApp);
    for (QToolButton* b : panel->buttons()) {
      if (b->toolTip() == "Bank Portal" || b->toolTip() == "Remote Desktop") ScreenWindow::click(b);
    }
    const std::vector<LaunchRequest> opened = launcher_.requests();
    QCOMPARE(int(opened.size()), 1);
    QCOMPARE(opened[0].program, std::string("xdg-open"));
    QCOMPARE(opened[0].arguments, std::vector<std::string>{"https://portal.example.test/start?user=alice"});
    QCOMPARE(external.count(), 1);
    QCOMPARE(external[0], (QVariantList{"/opt/tools", "remote-desktop", "--user;alice;--fullscreen"}));
    // The program is not on this machine: the window offers to locate it, and the user declines.
    QVERIFY(WaitFor([&] { return boxes_.texts.filter(kLocateQuestion).size() == 1; }, 10000));
  }

  // Log-off: the question answered Yes, the gateway ends the session, the window offers the
  // first challenge again and the dashboard's buttons go.
  void logOff() {
    const int boxesBefore = boxes_.texts.size();
    boxes_.nextShot = "14_logout_question";
    press("btnLogout");
    QVERIFY(command(QJsonObject{{"cmd", "wait"}, {"what", "requests"}, {"path", "/invalidateUserSession.htm"}})
                .value("ok")
                .toBool());
    QVERIFY(boxes_.texts.size() > boxesBefore);
    QCOMPARE(boxes_.texts[boxesBefore], QString("Are you sure you want to logout?"));
    const QORAAuthResponse_s* first = window_->waitForChallenge(20000);
    QVERIFY(first);
    QCOMPARE(first->challengeType, AppTypes::CHLNG_CHECK_USER);
    QVERIFY(!child<QWidget>("btnLogout")->isVisible());
    window_->shot("15_logged_off");
    QCOMPARE(gw_.problems(), QStringList());
  }

  void cleanupTestCase() {
    appwindow::Install(nullptr);
    emit E2eApp()->QoraTerminate();
    WaitFor([] { return AppStateMgr::GetAppState() == APP_STATE_START && !AppStateMgr::IsSdkInitialized(); }, 20000);
  }
};

int main(int argc, char** argv) { return RunWindowE2e<DashboardWindowE2eTest>(argc, argv); }
#include "dashboard_window_e2e_test.moc"

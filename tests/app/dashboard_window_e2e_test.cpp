// The dashboard and its management screens through the program's real window, end to end: the
// side-panel buttons before login (proxy, connection profiles, settings; the proxy screen
// stores a manual proxy, tinyproxy, that the next initialisation goes through), a login through the
// real screens against a test gateway that configures a button panel and tunnelled services,
// then each screen reached by its own button: the services with a service started and stopped
// by its switch (once while the gateway holds the service's tunnel reply for 2 s), the settings
// with a new log level and a download folder chosen in the folder dialog, the device list
// through the window's own route (the gateway holds its reply for 2 s while the window keeps
// answering under the busy overlay) with a device renamed, the URL button and the
// external-application button (a stand-in program records its arguments), an access code
// counting down and renewed at zero, and the log-off. Every view is saved under
// screenshots/<test>/.
#include "app/single_instance_guard.h"
#include "appcore/app_ini.h"
#include "appcore/app_state_mgr.h"
#include "appcore/zvui_strings.h"
#include "platform/user_launcher.h"
#include "services/support/update_peers.h"
#include "tests/app/support/box_watcher.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/window_e2e_app.h"
#include "tests/support/screenshot_folder.h"
#include "ui/challenges/login_frame.h"
#include "ui/challenges/progress_frame.h"
#include "ui/challenges/widget_manager.h"
#include "ui/management/control_panel_frame.h"
#include "ui/management/cp_bar.h"
#include "ui/management/device_mgmt_frame.h"
#include "ui/management/profiles/connection_profiles_frame.h"
#include "ui/management/proxy_settings_frame.h"
#include "ui/management/services_frame.h"
#include "ui/management/settings_frame.h"
#include "ui/management/ssdm_frame.h"
#include "ui/management/switch_button.h"
#include "ui/management/totp_frame.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cmath>

namespace {

// The window's offer when the launcher cannot find a program the dashboard names.
const char kLocateQuestion[] = "Sorry, the application is not found.";

QString ShotDir() { return ScreenshotFolder("dashboard_window_e2e_test"); }

bool atDashboard() { return AppStateMgr::GetAppState() == APP_STATE_DASHBOARD; }

QJsonObject button(const QString& name, const QString& action, const QJsonObject& extra = {}) {
  QJsonObject b = extra;
  b.insert("name", name);
  b.insert("action", action);
  return b;
}

// The button panel the gateway hands out with its configuration; the remote-desktop program
// lives in toolFolder.
QJsonArray Buttons(const QString& toolFolder) {
  return QJsonArray{
      button("Manage Devices", "BTN_MANAGE_DEVICES", {{"img", ":/DesktopDevice"}}),
      button("Bank Portal", "BTN_OPEN_URL",
             {{"img", ":/SurfWeb"}, {"exe", "https://portal.example.test/start?user=__USERNAME__"}}),
      button("Remote Desktop", "BTN_EXT_APP",
             {{"img", ":/RDP"},
              {"exe", "remote-desktop"},
              {"params", QJsonObject{{"path", toolFolder},
                                     {"args", "--user;__USERNAME__;--host=__CONNECTEDIP__;--title=Bank Desk"}}}}),
  };
}

// Links go to a recording stand-in of the desktop's opener (no browser starts); every other
// program, such as the external application, really starts, as the invoking user.
class DesktopLauncher : public UserLauncher {
 public:
  DesktopLauncher() { platform_set_user_launcher(this); }
  ~DesktopLauncher() override { platform_set_user_launcher(nullptr); }

  StartResult start(const LaunchRequest& request) override {
    if (request.program != "xdg-open") return real_.start(request);
    QMutexLocker hold(&lock_);
    opened_.push_back(request);
    return StartResult{true, std::string()};
  }
  std::vector<LaunchRequest> opened() const {
    QMutexLocker hold(&lock_);
    return opened_;
  }

 private:
  LinuxUserLauncher real_;
  mutable QMutex lock_;
  std::vector<LaunchRequest> opened_;
};

// A stand-in for the remote-desktop program: it writes its arguments, one a line, into the
// record folder and exits. Its folder name holds a macro that must stay as it is (only the
// arguments get the session's values). Every folder is open to others, so the program also
// runs when the launcher starts it as another (invoking) user.
struct FakeProgram {
  QTemporaryDir root;
  QString folder() const { return root.path() + "/tools-__USERNAME__"; }
  QString record() const { return root.path() + "/record/args"; }

  bool create(const QString& name) {
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    if (!root.isValid() || !QDir().mkpath(folder()) || !QDir().mkpath(root.path() + "/record")) return false;
    QFile script(folder() + "/" + name);
    if (!script.open(QIODevice::WriteOnly)) return false;
    script.write(
        "#!/bin/sh\n"
        "out=\"$(dirname \"$0\")/../record\"\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out/args.part\" && mv \"$out/args.part\" \"$out/args\"\n");
    script.close();
    return QFile::setPermissions(root.path(), open) && QFile::setPermissions(folder(), open) &&
           QFile::setPermissions(script.fileName(), open) &&
           QFile::setPermissions(root.path() + "/record", open | QFile::WriteGroup | QFile::WriteOther);
  }
  QStringList arguments() const {
    QFile file(record());
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }
};

// How long the gateway holds a reply in the cases of a window that must keep answering: far
// beyond what the window needs to answer on a loaded machine.
constexpr int kHoldMs = 4000;

// Watches the GUI thread while the gateway holds a reply: a 20 ms timer on the GUI thread
// counts its beats and measures the longest pause of the event loop, and the busy overlay counts
// as seen when it was shown at any moment (even between two beats).
class GuiBeat : public QObject {
 public:
  explicit GuiBeat(AppWidget* window) : window_(window) {
    connect(&beat_, &QTimer::timeout, this, [this] {
      const qint64 now = clock_.elapsed();
      ++beats;
      longest = std::max(longest, now - last_);
      last_ = now;
      ProgressFrame* overlay = window_->busyOverlay();
      if (overlay && overlay->isVisible()) overlaySeen = true;
    });
    qApp->installEventFilter(this);
    clock_.start();
    beat_.start(20);
  }
  ~GuiBeat() override { qApp->removeEventFilter(this); }
  qint64 elapsed() const { return clock_.elapsed(); }
  void stop() {
    beat_.stop();
    longest = std::max(longest, clock_.elapsed() - last_);
  }

  qint64 longest = 0;
  int beats = 0;
  bool overlaySeen = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<ProgressFrame*>(watched)) overlaySeen = true;
    return false;
  }

 private:
  AppWidget* window_;
  QTimer beat_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
};

// Answers the next folder dialog as the user does: puts the folder into the dialog's name
// field, takes the dialog's picture and chooses it. It acts when the dialog shows, before the
// box watcher (which answers any other modal window) would accept the dialog's start folder.
class FolderDialogAnswer : public QObject {
 public:
  FolderDialogAnswer(QString folder, QString shot) : folder_(std::move(folder)), shot_(std::move(shot)) {
    qApp->installEventFilter(this);
  }
  ~FolderDialogAnswer() override { qApp->removeEventFilter(this); }
  bool answered = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<QFileDialog*>(watched);
    if (!dialog || event->type() != QEvent::Show || answered) return false;
    answered = true;
    QPointer<QFileDialog> shown(dialog);
    QTimer::singleShot(0, this, [this, shown] {
      if (!shown) return;
      auto* name = shown->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (name) {
        // Pasted at once: typed key by key, the field's completer would quote its proposals.
        name->setFocus();
        name->setText(folder_);
      } else {
        shown->selectFile(folder_);
      }
      shown->grab().save(shot_);
      auto* buttons = shown->findChild<QDialogButtonBox*>();
      QAbstractButton* choose = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
      if (choose) {
        choose->click();
      } else {
        QMetaObject::invokeMethod(shown, "accept");
      }
    });
    return false;
  }

 private:
  QString folder_;
  QString shot_;
};

// The seconds of the access-code screen's caption ("Refreshing in" over "<n> Sec").
int CaptionSeconds(TotpFrame* view) {
  static const QRegularExpression seconds(QStringLiteral(">(-?\\d+) Sec<"));
  const QRegularExpressionMatch match = seconds.match(view->findChild<QLabel*>("lblCountDownTimer")->text());
  return match.hasMatch() ? match.captured(1).toInt() : -1000;
}

// One tick of the countdown as the screen shows it right after the tick.
struct Tick {
  QString code;
  int caption;
  double ring;
};

}  // namespace

class DashboardWindowE2eTest : public QObject {
  Q_OBJECT

  TestGatewayProcess gw_{"services.json", "alice"};
  std::unique_ptr<ScreenWindow> window_;
  std::unique_ptr<GatewayUser> alice_;
  BoxWatcher boxes_{ShotDir()};
  DesktopLauncher launcher_;
  FakeProgram remoteDesktop_;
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
  ControlPanelFrame* dashboard() {
    return qobject_cast<ControlPanelFrame*>(w()->frameCache()->getWidget(WidgetManager::CONTROL_PANEL_FRAME));
  }
  // The device list on the dashboard's view page, when one is shown.
  SSDMFrame* shownDeviceList() {
    auto* list = qobject_cast<SSDMFrame*>(dashboard()->viewPanelWidget());
    return list && list->isVisible() ? list : nullptr;
  }
  // The gateway answers the next request of the path after kHoldMs.
  bool holdNextReply(const char* path) {
    const QJsonObject rule{{"path", path}, {"use_handler", true}, {"delay_ms", kHoldMs}, {"times", 1}};
    return command(QJsonObject{{"cmd", "reply"}, {"rule", rule}}).value("ok").toBool();
  }
  // Whether the gateway has sent its reply to the latest request of the path (false while it
  // holds it, or before the request came).
  bool replied(const char* path) {
    const QJsonArray records = command(QJsonObject{{"cmd", "requests"}, {"path", path}}).value("requests").toArray();
    return !records.isEmpty() && records.last().toObject().contains("response");
  }
  // The session's record of a service, as the state store keeps it (empty when unknown).
  static QORAService_s serviceRecord(const std::string& name) {
    for (const QORAService_s& s : AppStateMgr::GetServiceDetails()) {
      if (s.serviceName == name) return s;
    }
    return QORAService_s();
  }
  // The gateway's time-based code of alice at a time (seconds since the epoch).
  QJsonObject gatewayCode(qint64 at) {
    return command(QJsonObject{{"cmd", "totp_code"}, {"user", "alice"}, {"time", double(at)}});
  }

 private slots:
  void initTestCase() {
    boxes_.declined << kLocateQuestion;
    QVERIFY2(gw_.running(), "the test gateway did not start");
    QVERIFY(remoteDesktop_.create("remote-desktop"));
    QDir(ShotDir()).removeRecursively();
    QDir().mkpath(ShotDir());
    // The services screen is on, the dashboard a button panel fetched after login, and alice has
    // a second device to rename. Time-based codes are on, with the shortest step the client
    // accepts (16 s), so that the test sees a code run out.
    const QJsonObject set{
        {"totp", QJsonObject{{"enabled", true}, {"defaults", QJsonObject{{"timeStepSize", 16}}}}},
        {"create_session", QJsonObject{{"app_settings", QJsonObject{{"ENABLE_SERVICES_FRAME", true}}}}},
        {"get_config",
         QJsonObject{{"status_code", 100},
                     {"message", "Success"},
                     {"config", QJsonArray{QJsonObject{
                                    {"key", "control_panel_v1"},
                                    {"value", QJsonObject{{"mode", "BUTTON_PANEL"},
                                                                  {"data", Buttons(remoteDesktop_.folder())}}}}}}}},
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

    auto started = [](bool on) { return serviceRecord("intranet").accessStarted == on; };
    ScreenWindow::click(intranet);
    QVERIFY(WaitFor([&] { return started(true) && intranet->value() && !w()->busyOverlay(); }, 20000));
    window_->shot("09_service_started");
    ScreenWindow::click(intranet);
    QVERIFY(WaitFor([&] { return started(false) && !intranet->value() && !w()->busyOverlay(); }, 20000));

    press("btnHome");
    QVERIFY(shown<ControlPanelFrame>());
    QCOMPARE(subTitle(), QString("DASHBOARD"));
  }

  // A connection through a started service while the gateway holds the service's tunnel reply:
  // the user switches the service off meanwhile; the window keeps answering, shows the busy
  // overlay for the switch, and the switch ends off before the gateway has replied (nothing
  // waits for the held tunnel).
  void serviceSwitchedWhileTheGatewayHoldsItsReply() {
    QVERIFY(holdNextReply("/createTunnel.htm"));
    press("btnServices");
    auto* services = shown<ServicesFrame>();
    QVERIFY(services);
    SwitchButton* intranet = nullptr;
    for (SwitchButton* s : services->findChildren<SwitchButton*>()) {
      if (s->property("svcName").toString() == "intranet") intranet = s;
    }
    QVERIFY(intranet);
    auto record = [] { return serviceRecord("intranet"); };
    ScreenWindow::click(intranet);
    QVERIFY(WaitFor([&] { return record().accessStarted && intranet->value() && !w()->busyOverlay(); }, 20000));
    QVERIFY(record().localPort != 0);

    QTcpSocket local;
    local.connectToHost(QHostAddress::LocalHost, record().localPort);
    QVERIFY(local.waitForConnected(5000));
    QVERIFY(command(QJsonObject{{"cmd", "wait"}, {"what", "requests"}, {"path", "/createTunnel.htm"}})
                .value("ok")
                .toBool());
    GuiBeat beat(w());
    ScreenWindow::click(intranet);
    QVERIFY(WaitFor([&] { return !record().accessStarted && !intranet->value() && !w()->busyOverlay(); }, 20000));
    QVERIFY2(!replied("/createTunnel.htm"), "the switch ended only after the gateway's held reply");
    QVERIFY(beat.overlaySeen);
    // Until the gateway has replied, the loop runs (the look at the gateway's records is short).
    QVERIFY(WaitFor([&] { return replied("/createTunnel.htm"); }, 30000));
    beat.stop();
    // The window kept answering all along: no pause of the event loop came near the hold.
    QVERIFY2(beat.longest < kHoldMs / 2, qPrintable(QString("the event loop stopped for %1 ms").arg(beat.longest)));
    press("btnHome");
    QVERIFY(shown<ControlPanelFrame>());
  }

  // Settings: a new log level and a new download folder (chosen in the folder dialog) go to the
  // INI file.
  void settingsChangeTheLogLevelAndDownloadFolder() {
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

    const QString downloads = scratch_.path() + "/Bank downloads";
    QVERIFY(QDir().mkpath(downloads));
    {
      FolderDialogAnswer answer(downloads, ShotDir() + "/10_download_folder_dialog.png");
      ScreenWindow::click(settings->findChild<QPushButton*>("btnChange"));
      QVERIFY(WaitFor([&] { return answer.answered && !QApplication::activeModalWidget(); }, 10000));
    }
    QCOMPARE(settings->findChild<QLabel*>("lblSettingsDownloadLocationValue")->text(), downloads + "/");
    QCOMPARE(AppStateMgr::GetDownloadLocation(), downloads + "/");
    ini.sync();
    QCOMPARE(ini.value(AppIni::GRP_GENERALSETTINGS + "/" + AppIni::DOWNLOAD_DIR).toString(), downloads + "/");
    window_->shot("10_settings_download_folder");
    press("btnHome");
  }

  // Devices, reached through the window's own route: the gateway holds the list; the window
  // keeps answering under the busy overlay meanwhile; then the list shows both devices and a
  // rename reaches the gateway and the new list.
  void devicesWithoutAFrozenWindow() {
    QVERIFY(holdNextReply("/getDeviceDetails.htm"));
    auto* panel = shown<ControlPanelFrame>();
    QVERIFY(panel);
    QToolButton* manage = nullptr;
    for (QToolButton* b : panel->buttons()) {
      if (b->toolTip() == "Manage Devices") manage = b;
    }
    QVERIFY(manage);
    QVERIFY(!shownDeviceList());

    GuiBeat beat(w());
    ScreenWindow::click(manage);
    // The window answers while the gateway still holds the list: the overlay shows and the
    // event loop beats before the gateway has sent its reply.
    QVERIFY(WaitFor([&] { return beat.overlaySeen && beat.beats >= 3; }, 20000));
    QVERIFY2(!replied("/getDeviceDetails.htm"), "the window answered only once the gateway had replied");
    QVERIFY(WaitFor([&] { return shownDeviceList() != nullptr; }, 30000));
    const qint64 waited = beat.elapsed();
    beat.stop();
    QVERIFY2(waited >= kHoldMs - 100, qPrintable(QString("the reply came after %1 ms").arg(waited)));
    QVERIFY2(beat.longest < kHoldMs / 2, qPrintable(QString("the event loop stopped for %1 ms").arg(beat.longest)));
    QVERIFY(WaitFor([this] { return !w()->busyOverlay(); }, 10000));

    QCOMPARE(content(), static_cast<QWidget*>(panel));
    QPointer<SSDMFrame> list = shownDeviceList();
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
    ScreenWindow::click(old->findChild<QWidget*>("btnSelect"));
    QVERIFY(command(QJsonObject{{"cmd", "wait"}, {"what", "requests"}, {"path", "/updateDeviceDetails.htm"}})
                .value("ok")
                .toBool());
    // The list comes again (the window builds a new screen for it), with the new name.
    QVERIFY(WaitFor([&] { return list.isNull() && shownDeviceList() && !w()->busyOverlay(); }, 20000));
    QStringList names;
    for (DeviceMgmtFrame* row : shownDeviceList()->findChildren<DeviceMgmtFrame*>()) {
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
  // external-application button starts the program from its configured folder with the
  // arguments split at ";" and the session's values in place of the macros.
  void urlAndExternalApplicationButtons() {
    auto* panel = shown<ControlPanelFrame>();
    QVERIFY(panel);
    QSignalSpy external(panel, &ControlPanelFrame::OpenExternalApp);
    for (QToolButton* b : panel->buttons()) {
      if (b->toolTip() == "Bank Portal" || b->toolTip() == "Remote Desktop") ScreenWindow::click(b);
    }
    const std::vector<LaunchRequest> opened = launcher_.opened();
    QCOMPARE(int(opened.size()), 1);
    QCOMPARE(opened[0].program, std::string("xdg-open"));
    QCOMPARE(opened[0].arguments, std::vector<std::string>{"https://portal.example.test/start?user=alice"});
    QCOMPARE(external.count(), 1);
    QCOMPARE(external[0][0].toString(), remoteDesktop_.folder());
    QVERIFY(WaitFor([&] { return QFile::exists(remoteDesktop_.record()); }, 10000));
    QCOMPARE(remoteDesktop_.arguments(), (QStringList{"--user", "alice", "--host=" + gw_.host(), "--title=Bank Desk"}));
    // The program was found where the button says: the window never offered to locate it.
    QVERIFY2(boxes_.texts.filter(kLocateQuestion).isEmpty(), qPrintable(boxes_.texts.join(" | ")));
  }

  // The access code: the code the gateway computes for this moment, inside the ring, with a
  // caption that counts the seconds down; at zero a new code of the next time step replaces it
  // and the count starts again from that code's validity.
  void accessCodeCountsDownAndIsRenewed() {
    auto* button = child<QPushButton>("btnTotp");
    QVERIFY(WaitFor([button] { return button->isVisible() && button->isEnabled(); }, 20000));
    ScreenWindow::click(button);
    QPointer<TotpFrame> view;
    QVERIFY(WaitFor(
        [&] {
          view = qobject_cast<TotpFrame*>(dashboard()->viewPanelWidget());
          return view && view->isVisible() && !w()->busyOverlay() && !view->ring()->text.isEmpty();
        },
        20000));
    const QString first = view->ring()->text;
    const int validity = CaptionSeconds(view);

    // The ticks and the renewal are recorded from here on, before anything slow (the gateway's
    // answer, a picture) lets the events run: on a loaded machine a short validity can run out
    // meanwhile.
    std::vector<Tick> ticks;
    // The recording ends with this case however it ends: the screen's timer outlives it, and a
    // later tick must not reach this case's gone locals.
    QObject recording;
    connect(view->timer(), &QTimer::timeout, &recording,
            [&] { ticks.push_back(Tick{view->ring()->text, CaptionSeconds(view), view->ring()->value}); });
    QSignalSpy renewals(view.data(), &TotpFrame::RegenerateTotpForUser);
    const QJsonObject atShow = gatewayCode(QDateTime::currentSecsSinceEpoch());
    QCOMPARE(subTitle(), QStringLiteral("Access Token"));
    // The ring moves only at the ticks, to the seconds left out of the validity (never to a value
    // between two whole seconds), and never goes back up within one code.
    double lowest = 2;
    bool between = false;
    bool rose = false;
    QTimer sample;
    connect(&sample, &QTimer::timeout, this, [&] {
      if (view->ring()->text != first) return;
      const double value = std::min(view->ring()->value, 1.0);
      if (value > lowest + 1e-9) rose = true;
      lowest = std::min(lowest, value);
      const double scaled = value * validity;
      if (std::fabs(scaled - std::round(scaled)) > 0.05) between = true;
    });
    sample.start(20);

    QVERIFY2(validity >= 1 && validity <= 16, qPrintable(QString::number(validity)));
    if (validity >= 4) {  // else the step may have turned since the code was made
      const int left = atShow.value("seconds_left").toInt();
      QVERIFY2(left <= validity && validity - left <= 2, qPrintable(QString("caption %1, gateway %2").arg(validity).arg(left)));
      QCOMPARE(first, atShow.value("code").toString());
    }
    window_->shot("16_access_code");

    // The renewal at zero, then two ticks of the new code.
    QVERIFY(WaitFor([&] { return view && view->ring()->text != first; }, (validity + 10) * 1000));
    const QString renewed = view->ring()->text;
    const int renewedValidity = CaptionSeconds(view);
    const QJsonObject atRenewal = gatewayCode(QDateTime::currentSecsSinceEpoch());
    window_->shot("17_access_code_renewed");
    QVERIFY(WaitFor([&] { return ticks.size() >= size_t(validity) + 2; }, 5000));
    sample.stop();

    QCOMPARE(renewals.count(), 1);
    QCOMPARE(renewals[0][0].toString(), QString("alice"));
    // Each tick of the first code: one second less, the ring at the fraction left.
    for (int i = 0; i < validity; ++i) {
      QCOMPARE(ticks[i].code, first);
      QCOMPARE(ticks[i].caption, validity - 1 - i);
      QVERIFY(std::fabs(ticks[i].ring - double(validity - 1 - i) / validity) < 1e-9);
    }
    for (int i = 0; i < 2; ++i) {
      const Tick& t = ticks[validity + i];
      QCOMPARE(t.code, renewed);
      QCOMPARE(t.caption, renewedValidity - 1 - i);
      QVERIFY(std::fabs(t.ring - double(renewedValidity - 1 - i) / renewedValidity) < 1e-9);
    }
    QVERIFY(!rose);
    QVERIFY(!between);
    // The new code is the gateway's code of the new step, valid for (nearly) the whole step.
    QCOMPARE(renewed, atRenewal.value("code").toString());
    QVERIFY2(renewedValidity >= 12 && renewedValidity <= 16, qPrintable(QString::number(renewedValidity)));
    QVERIFY(renewed != first);
    window_->shot("18_access_code_counting");
    press("btnHome");
    QVERIFY(WaitFor([this] { return shown<ControlPanelFrame>() && !w()->busyOverlay(); }, 10000));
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
    emit E2eApp()->QoraTerminate();
    WaitFor([] { return AppStateMgr::GetAppState() == APP_STATE_START && !AppStateMgr::IsSdkInitialized(); }, 20000);
  }
};

int main(int argc, char** argv) { return RunWindowE2e<DashboardWindowE2eTest>(argc, argv); }
#include "dashboard_window_e2e_test.moc"

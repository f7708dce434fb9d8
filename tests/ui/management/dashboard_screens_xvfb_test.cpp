// Screenshots of the dashboard and the management screens as a user sees them, on a real X
// display with the application's style sheet: the button panel, the services, the settings,
// the proxy settings, the device list in its cooling period and the access token mid-count.
// Saved in build/screenshots/dashboard_screens_xvfb_test/ for review; the assertions are on
// widgets, never on pixels.
#include "appcore/high_dpi.h"
#include "appcore/resource.h"
#include "appcore/utils.h"
#include "appcore/zvui_strings.h"
#include "dashboard_test_support.h"
#include "platform/fakes/memory_credential_store.h"
#include "platform/fakes/recording_system_proxy.h"
#include "tests/support/screenshot_folder.h"
#include "ui/management/control_panel_frame.h"
#include "ui/management/proxy_settings_frame.h"
#include "ui/management/services_frame.h"
#include "ui/management/settings_frame.h"
#include "ui/management/ssdm_frame.h"
#include "ui/management/switch_button.h"
#include "ui/management/totp_frame.h"

#include <QDir>
#include <QLabel>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The main window's content area.
const QSize kContentArea(635, 455);

// A window the size of the content area holding one screen.
struct ContentWindow {
  QFrame window;
  explicit ContentWindow(QWidget* screen) {
    window.setObjectName("fraContent");
    window.setFixedSize(kContentArea);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }
};

void save(QWidget* widget, const QString& name) {
  // The switches' knobs at rest (a loaded machine may still be sliding them), then a moment for
  // the style and the fonts.
  for (QPropertyAnimation* slide : widget->findChildren<QPropertyAnimation*>()) {
    QTRY_COMPARE_WITH_TIMEOUT(slide->state(), QAbstractAnimation::Stopped, 10000);
  }
  QTest::qWait(150);
  const QString path = ScreenshotFolder("dashboard_screens_xvfb_test") + "/" + name + ".png";
  QVERIFY2(widget->grab().save(path), qPrintable(path));
}


}  // namespace

class DashboardScreensXvfbTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X display (run under xvfb-run)");
    Resource::GetInstance();
    qApp->setStyleSheet(utils::ReadDataFromFile(zvui::STYLESHEET_FILE.text()));
    QVERIFY(!qApp->styleSheet().isEmpty());
  }

  void buttonPanel() {
    AppStateMgr::SetUpdatePasswordChallengeCount(1);
    AppStateMgr::SetUpdateUpdateSecQaChallengeCount(1);
    auto* panel = new ControlPanelFrame;
    panel->RenderControlPanel(
        AppTypes::CP_MODE_BUTTON_PANEL,
        "[{\"name\":\"Surf the Web\",\"action\":\"BTN_OPEN_APPVIEWER\",\"img\":\":/SurfWeb\",\"params\":{\"path\":\"https://intranet\"}},"
        "{\"name\":\"Remote Desktop\",\"action\":\"BTN_EXT_APP\",\"img\":\":/RDP\",\"exe\":\"xfreerdp\"},"
        "{\"name\":\"Terminal\",\"action\":\"BTN_EXT_APP\",\"img\":\":/Terminal\",\"exe\":\"xterm\"},"
        "{\"name\":\"Manage Devices\",\"action\":\"BTN_MANAGE_DEVICES\",\"img\":\":/DesktopDevice\"},"
        "{\"name\":\"Generate Access Code\",\"action\":\"BTN_GENERATE_ACCESS_CODE\",\"img\":\":/TOTP_Button\"},"
        "{\"name\":\"Notification History Of Everything\",\"action\":\"BTN_GET_NOTF_HIST\",\"img\":\":/NotificationHistory\"}]");
    ContentWindow content(panel);
    QCOMPARE(panel->buttons().size(), 8);
    for (QToolButton* b : panel->buttons()) QVERIFY(b->isVisible());
    save(&content.window, "dashboard_buttons");
    AppStateMgr::SetUpdatePasswordChallengeCount(0);
    AppStateMgr::SetUpdateUpdateSecQaChallengeCount(0);
  }

  void services() {
    AppStateMgr::SetVuntDetails(true, 8123, true);
    AppStateMgr::SetServiceDetails(std::make_unique<std::vector<QORAService_s>>(std::vector<QORAService_s>{
        serviceRecord("intranet-web", 0, true, 41001), serviceRecord("mail", 1, false, 0), serviceRecord("reports api", 2, false, 0),
        serviceRecord("ssh-jump", 1, true, 41002)}));
    auto* frame = new ServicesFrame;
    frame->PopulateServiceDetails();
    ContentWindow content(frame);
    QCOMPARE(frame->findChildren<SwitchButton*>().size(), 3);
    save(&content.window, "services");
  }

  void settings() {
    TempAppDir dir;
    dir.write("[LOGGING]\nLevel=REQRESP\n[GENERALSETTINGS]\nAUTOINIT=false\n");
    AppStateMgr::SetDownloadLocation(dir.path() + "/Downloads/");
    auto* frame = new SettingsFrame;
    ContentWindow content(frame);
    QVERIFY(!frame->findChild<SwitchButton*>("tbAutoInit")->value());
    save(&content.window, "settings");
  }

  void proxySettings() {
    TempAppDir dir;
    dir.write("[Proxy]\nProxyMode=MANUAL\nProxyIP=proxy.corp.example\nProxyPort=3128\nProxyUser=bob\n");
    AppStateMgr::ForgetProxySettings();
    SystemProxyState state;
    RecordingSystemProxy system(state);
    MemoryCredentialStore store;
    auto* frame = new ProxySettingsFrame;
    ContentWindow content(frame);
    save(&content.window, "proxy_manual");
  }

  void deviceList() {
    auto* devices = new std::vector<QORADeviceDetails>{
        QORADeviceDetails(0, 1, "Office laptop", "2024-05-01T08:15:00.000Z", "2023-11-20T10:00:00Z", "a", "x", true),
        QORADeviceDetails(0, 5, "Old desktop", "2022-01-01T00:00:00Z", "2021-06-06T06:06:06Z", "b", "x", false)};
    auto* frame = new SSDMFrame;
    frame->AddDevices(devices, 46,
                      "Device management is in its cooling period until __TIME__. Changes are possible after it.",
                      "1893456000000");
    ContentWindow content(frame);
    QVERIFY(frame->coolingNotice()->isVisible());
    save(&content.window, "devices_cooling");
    auto* normal = new SSDMFrame;
    normal->AddDevices(new std::vector<QORADeviceDetails>(*devices), 0, QString(), QString());
    ContentWindow second(normal);
    save(&second.window, "devices");
  }

  void accessToken() {
    auto* frame = new TotpFrame;
    ContentWindow content(frame);
    frame->ShowTotp("alice", " 482 913 ", 30);
    for (int i = 0; i < 10; ++i) frame->onTimedOutEvent();
    QCOMPARE(frame->findChild<QLabel*>("lblCountDownTimer")->isVisible(), true);
    save(&content.window, "access_token");
  }
};

// The screens are shot on the X display xvfb-run gives, not on the offscreen platform the other
// widget tests use.
int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
  PrepareHighDpiScaling();  // as the program draws on a scaled desktop
  QApplication app(argc, argv);
  DashboardScreensXvfbTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "dashboard_screens_xvfb_test.moc"

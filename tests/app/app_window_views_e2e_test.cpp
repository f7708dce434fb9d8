// The main window's dashboard views end to end, continuing a login: the program's controller
// and window as the privileged program builds them, the real SDK against the test gateway
// (four pending notifications for alice, a configuration list whose dashboard is a page this
// test serves on loopback, a one-second poll). The pending list arrives after login and the
// poll runs; an answer leaves as "/updateNotification.htm"; the dashboard page's buttons call
// the page object: the device list (in a cooling period, then a rename), a quick app in the
// dashboard, a browser tab and the start of a password update. Before the login, the registration page over HTTPS (the
// fixtures' CA trusted by the web engine through a temporary store) and its cancel back to the
// check-user challenge. Every view is saved under screenshots/<test>/.
#include "appcore/app_state_mgr.h"
#include "appcore/zvui_strings.h"
#include "app/single_instance_guard.h"
#include "browser/browser.h"
#include "browser/browser_main_window.h"
#include "browser/chromium_web_view.h"
#include "browser/support/loopback_http_server.h"
#include "browser/support/web_test.h"
#include "browser/tab_widget.h"
#include "browser/web_view.h"
#include "tests/app/support/boundary_window.h"
#include "tests/app/support/box_watcher.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/window_e2e_app.h"
#include "tests/app/support/window_grab.h"
#include "tests/support/screenshot_folder.h"
#include "ui/challenges/widget_manager.h"
#include "ui/challenges/app_widget.h"
#include "tests/ui/challenges/ui_test_support.h"
#include "tests/ui/support/layout_check.h"
#include "ui/management/control_panel_frame.h"
#include "ui/management/device_mgmt_frame.h"
#include "ui/management/notifications/live_notification_list_frame.h"
#include "ui/management/notifications/live_notification_object_frame.h"
#include "ui/management/ssdm_frame.h"

#include <QDir>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

namespace {

WindowE2eApp* App() { return E2eApp(); }
AppWidget* Window() { return E2eWindow(); }

QString ShotDir() { return ScreenshotFolder("app_window_views_e2e_test"); }

// The dashboard page: one button per request, each handing the page object the data a
// gateway's dashboard would.
const char kDashboardPage[] =
    "<script src='qrc:///qtwebchannel/qwebchannel.js'></script>"
    "<style>body{font-family:sans-serif;margin:16px} button{display:block;margin:8px 0;padding:6px 12px}</style>"
    "<h3>Portal</h3><p id='out'>waiting</p>"
    "<button id='devices' onclick='go({action:\"BTN_MANAGE_DEVICES\"})'>Devices</button>"
    "<button id='quick' onclick='go({action:\"BTN_QUICK_APP\",params:\"%1\"})'>Quick app</button>"
    "<button id='tab' onclick='go({action:\"BTN_OPEN_APPVIEWER\",params:JSON.stringify({path:\"%2\","
    "args:\"name=Portal tab;mode=tab\"})})'>Portal tab</button>"
    "<button id='password' onclick='go({action:\"BTN_UPDATE_PASS\"})'>Change password</button>"
    "<script>window.clicks = 0;"
    "function go(data) { window.api.HandleButtonClick(JSON.stringify(data), function(r) { window.clicks++; }); }"
    "new QWebChannel(qt.webChannelTransport, function(ch) { window.api = ch.objects.ZAVRIDAPI;"
    "  document.getElementById('out').textContent = window.api ? 'ready' : 'no object'; });"
    "</script>";

// The registration page: its cancel asks the page object to go back to the login.
const char kRegistrationPage[] =
    "<html><head><title>Registration</title><script src='qrc:///qtwebchannel/qwebchannel.js'></script></head>"
    "<body style='font-family:sans-serif;margin:16px'><h3>Register a new user</h3><p id='out'>waiting</p>"
    "<button id='cancel' onclick='window.reg.CancelRegistration()'>Cancel</button><script>"
    "new QWebChannel(qt.webChannelTransport, function(ch) { window.reg = ch.objects.Register;"
    "  document.getElementById('out').textContent = window.reg ? 'ready' : 'no object'; });"
    "</script></body></html>";

// An HTTPS server on 127.0.0.1 with the fixtures' server certificate (signed by their test CA):
// every request gets the one page; the paths asked are kept.
class TlsPageServer : public QTcpServer {
 public:
  QStringList asked;
  TlsPageServer(const QString& fixtures, QByteArray page) : page_(std::move(page)) {
    QFile cert(fixtures + "/tls/server.pem"), key(fixtures + "/tls/server.key");
    if (cert.open(QIODevice::ReadOnly)) cert_ = QSslCertificate(cert.readAll());
    if (key.open(QIODevice::ReadOnly)) key_ = QSslKey(key.readAll(), QSsl::Ec);
    if (key_.isNull() && key.seek(0)) key_ = QSslKey(key.readAll(), QSsl::Rsa);
    listen(QHostAddress::LocalHost, 0);
  }
  bool ready() const { return isListening() && !cert_.isNull() && !key_.isNull(); }

 protected:
  void incomingConnection(qintptr handle) override {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
      delete socket;
      return;
    }
    socket->setLocalCertificate(cert_);
    socket->setPrivateKey(key_);
    connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
      buffers_[socket] += socket->readAll();
      if (!buffers_[socket].contains("\r\n\r\n")) return;
      asked << QString::fromLatin1(buffers_[socket].split(' ').value(1));
      buffers_.remove(socket);
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(page_.size()) + "\r\n\r\n" + page_);
      socket->disconnectFromHost();
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
  }

 private:
  QByteArray page_;
  QSslCertificate cert_;
  QSslKey key_;
  QHash<QSslSocket*, QByteArray> buffers_;
};

// A home folder of its own whose NSS store trusts the fixtures' CA: the web engine verifies
// the registration page against it (verification stays on). Set before the engine starts.
class TrustingHome {
 public:
  explicit TrustingHome(const QString& caFile) {
    const QString db = dir_.path() + "/.pki/nssdb";
    QDir().mkpath(db);
    ok_ = QProcess::execute("certutil", {"-N", "-d", "sql:" + db, "--empty-password"}) == 0 &&
          QProcess::execute("certutil", {"-A", "-d", "sql:" + db, "-n", "qora-test-ca", "-t", "C,,", "-i", caFile}) == 0;
    previous_ = qgetenv("HOME");
    qputenv("HOME", dir_.path().toUtf8());
  }
  ~TrustingHome() { qputenv("HOME", previous_); }
  bool ok() const { return ok_; }

 private:
  QTemporaryDir dir_;
  QByteArray previous_;
  bool ok_ = false;
};

// The screen's picture of the window (web pages included); the widget's own rendering when the
// screen has none to give.
QImage grab(QWidget* w) { return GrabWindowImage(w); }

template <class T>
T* cached(int id) {
  return qobject_cast<T*>(Window()->frameCache()->getWidget(id));
}

}  // namespace

class AppWindowViewsE2eTest : public QObject {
  Q_OBJECT

  TestGatewayProcess gw_{"notifications.json", "alice,bob,carol,dave"};
  TrustingHome home_{gw_.fixtures() + "/tls/ca.pem"};
  TlsPageServer registration_{gw_.fixtures(), kRegistrationPage};
  std::unique_ptr<uitest::SettingsOverride> settings_;
  LoopbackHttpServer pages_;
  std::unique_ptr<BoundaryWindow> window_;
  std::unique_ptr<GatewayUser> alice_;
  BoxWatcher boxes_{ShotDir()};

  void shot(const QString& name) {
    QVERIFY(QTest::qWaitForWindowExposed(Window()));
    QTest::qWait(300);  // let the view (and a page) settle before its picture
    QVERIFY(grab(Window()).save(ShotDir() + "/" + name + ".png"));
    const QStringList problems = layoutcheck::TakeReported() + layoutcheck::Problems(Window());
    QVERIFY2(problems.isEmpty(), qPrintable(name + ": " + problems.join("\n")));
  }

  QJsonArray requests(const QString& path) {
    return gw_.command(QJsonObject{{"cmd", "requests"}, {"path", path}}).value("requests").toArray();
  }

  QWebEnginePage* dashboardPage() {
    auto* dashboard = cached<ControlPanelFrame>(WidgetManager::CONTROL_PANEL_FRAME);
    auto* view = dashboard ? dashboard->findChild<ChromiumWebView*>() : nullptr;
    return view ? view->page() : nullptr;
  }

  // Back to the dashboard page (home), its page object ready: the page's view, or null.
  ChromiumWebView* home() {
    QTest::mouseClick(Window()->findChild<QToolButton*>("btnHome"), Qt::LeftButton);
    auto* dashboard = cached<ControlPanelFrame>(WidgetManager::CONTROL_PANEL_FRAME);
    auto* view = dashboard ? dashboard->findChild<ChromiumWebView*>() : nullptr;
    if (!view || !WebTest::WaitForScript(view->page(), "document.getElementById('out').textContent", "ready", 20000)) {
      return nullptr;
    }
    return view;
  }

  // Back to the dashboard page and a click on one of its buttons.
  bool clickOnDashboard(const char* id) {
    ChromiumWebView* view = home();
    if (!view) return false;
    const int before = WebTest::Run(view->page(), "window.clicks").toInt();
    QTest::qWait(200);  // the page is laid out before it is clicked
    if (!WebTest::ClickElement(view, QString("#%1").arg(id))) return false;
    return WebTest::WaitForScript(view->page(), QString("window.clicks > %1").arg(before), true, 10000);
  }

 private slots:
  void initTestCase() {
    QVERIFY2(gw_.running(), "the test gateway did not start");
    QVERIFY(pages_.isListening());
    QVERIFY2(home_.ok(), "certutil could not make the temporary store");
    QVERIFY(registration_.ready());
    settings_.reset(new uitest::SettingsOverride(
        QString(R"({"app_registration_port": {"value": %1}})").arg(registration_.serverPort()).toUtf8()));
    QDir(ShotDir()).removeRecursively();
    QDir().mkpath(ShotDir());
    pages_.route("/quick", LoopbackHttpServer::Page("Quick", "<h3>Quick app</h3><p>Balance: 42</p>"));
    pages_.route("/portal", LoopbackHttpServer::Page("Portal", "<h3>Portal in a tab</h3>"));
    pages_.route("/cp", LoopbackHttpServer::Page(
                            "Dashboard", QString(kDashboardPage).arg(pages_.url("/quick"), pages_.url("/portal"))));
    // The session's configuration names this test's dashboard page; the poll runs every second;
    // device management is in a cooling period.
    const QJsonObject set{
        {"create_user_session",
         QJsonObject{{"user_settings", QJsonObject{{"NOTIFICATION_POLL_INTERVAL", 1}}},
                     {"config", QJsonObject{{"config", QJsonArray{QJsonObject{{"key", "control_panel_url"},
                                                                              {"value", pages_.url("/cp")}}}}}}}},
        {"device_management", QJsonObject{{"cooling_period", QJsonObject{{"seconds", 600}}}}}};
    QVERIFY(gw_.command(QJsonObject{{"cmd", "configure"}, {"set", set}}).value("ok").toBool(true));

    QVERIFY(App()->GetInstanceChecker()->CheckAndCreateSingleInstance());
    QVERIFY(App()->Initialize());
    AppStateMgr::SetAutoInit(false);
    Window()->respectAppState();
    QVERIFY(QTest::qWaitForWindowExposed(Window()));
    AppStateMgr::SetCurrentProfile("testgw", gw_.host(), gw_.port(), gw_.agentInfo(), "", "", "", 0);
    window_.reset(new BoundaryWindow(Window(), [] { return App()->qoraController; }));
    alice_.reset(new GatewayUser(gw_, "alice"));
    QVERIFY(alice_->known());
    window_->attach();
    emit Window()->Initialize();
    QVERIFY(WaitFor([] { return AppStateMgr::IsSdkInitialized(); }, 30000));
    const QORAAuthResponse_s* first = window_->waitForChallenge(20000);
    QVERIFY(first);
    QCOMPARE(first->challengeType, AppTypes::CHLNG_CHECK_USER);
  }

  // Registration from the login: the page over HTTPS, trusted through the temporary store,
  // with its page object; its cancel leads back to the check-user challenge.
  void registrationPageAndItsClose() {
    // The challenge held now is marked; the return brings a new one.
    auto* held = const_cast<QORAAuthResponse_s*>(window_->waitForChallenge(0));
    QVERIFY(held);
    held->answer = QStringLiteral("seen before the registration");
    Window()->RegisterNewUser(AppTypes::QAV_REGISTER);
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_USER_REGISTRATION);
    auto* page = cached<QWidget>(WidgetManager::REGISTRATION_WEB_VIEW);
    QVERIFY(page && Window()->currentContentWidget() == page);
    auto* view = page->findChild<ChromiumWebView*>();
    QVERIFY(view);
    QVERIFY2(WebTest::WaitForScript(view->page(), "document.getElementById('out').textContent", "ready", 20000),
             qPrintable(view->url().toString()));
    QCOMPARE(registration_.asked.value(0), QString("/userreg/UserRegistrationForm.htm?view=register"));
    QCOMPARE(view->url().scheme(), QString("https"));
    shot("00_registration_page");
    QVERIFY(WebTest::ClickElement(view, "#cancel"));
    const QORAAuthResponse_s* again = nullptr;
    QVERIFY(WaitFor([&] {
      again = window_->waitForChallenge(0);
      return again && again->answer != QStringLiteral("seen before the registration");
    }, 20000));
    QCOMPARE(again->challengeType, AppTypes::CHLNG_CHECK_USER);
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
  }

  void logIn() {
    LogIn(*window_, *alice_, [] { return AppStateMgr::GetAppState() == APP_STATE_DASHBOARD; });
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_DASHBOARD);
    QCOMPARE(AppStateMgr::GetControlPanelMode(), AppTypes::CP_MODE_URL);
  }

  // The fetch after login finds four: the list on the dashboard's view page, the bell red.
  void pendingNotificationsAfterLogin() {
    QVERIFY(WaitFor([] {
      auto* list = cached<LiveNotificationListFrame>(WidgetManager::LIVE_NOTIFICATIONS_FRAME);
      return list && list->isVisible() && list->rows().size() == 4;
    }, 30000));
    QVERIFY(AppStateMgr::IsNotificationFrameActive());
    QCOMPARE(Window()->findChild<QLabel*>("lblHeaderTitle")->text(), QString("NOTIFICATIONS"));
    QCOMPARE(Window()->findChild<QPushButton*>("btnNotification")->icon().pixmap(24).toImage(),
             QIcon(zvui::NOTIFICATION_BELL_RED.text()).pixmap(24).toImage());
    QVERIFY(WaitFor([] { return !Window()->busyOverlay(); }, 10000));
    shot("01_pending_notifications");
  }

  // The poller started with the first list and asks again every second.
  void thePollRuns() {
    QVERIFY(Window()->notificationPollTimer());
    QCOMPARE(Window()->notificationPollTimer()->interval(), 1000);
    const int before = requests("/getNotificationsNoSessExt.htm").size() + requests("/getNotifications.htm").size();
    QVERIFY(WaitFor([&] {
      return requests("/getNotificationsNoSessExt.htm").size() + requests("/getNotifications.htm").size() >= before + 2;
    }, 15000));
  }

  // The user answers the plain notification on its row: it leaves as the window's update.
  void anAnswerReachesTheGateway() {
    auto* list = cached<LiveNotificationListFrame>(WidgetManager::LIVE_NOTIFICATIONS_FRAME);
    QVERIFY(list);
    LiveNotificationObjectFrame* row = nullptr;
    for (LiveNotificationObjectFrame* r : list->rows()) {
      if (r->mqszNotfID == "note-plain") row = r;
    }
    QVERIFY(row);
    QTest::mouseClick(row, Qt::LeftButton);
    QPushButton* accept = nullptr;
    for (QPushButton* b : list->responseButtons()) {
      if (b->property("ResponseAction").toString() == "ACCEPT") accept = b;
    }
    QVERIFY(accept);
    QTest::mouseClick(accept, Qt::LeftButton);
    QVERIFY(WaitFor([this] { return !requests("/updateNotification.htm").isEmpty(); }, 20000));
    const QJsonObject update = requests("/updateNotification.htm").first().toObject().value("notification_update").toObject();
    QCOMPARE(update.value("uuid").toString(), QString("note-plain"));
    QCOMPARE(update.value("action").toString(), QString("ACCEPT"));
    QVERIFY(WaitFor([] {
      auto* l = cached<LiveNotificationListFrame>(WidgetManager::LIVE_NOTIFICATIONS_FRAME);
      return l && l->rows().size() == 3 && !Window()->busyOverlay();
    }, 20000));
    shot("02_after_answer");
  }

  // The dashboard page's device button: the list with the cooling period, no changes allowed.
  void devicesInACoolingPeriod() {
    QVERIFY(home() && dashboardPage());
    shot("03_dashboard_page");
    QVERIFY(clickOnDashboard("devices"));
    QVERIFY(WaitFor([] {
      auto* devices = cached<SSDMFrame>(WidgetManager::DEVICE_MGMT_FRAME);
      return devices && devices->isVisible() && devices->findChild<QLabel*>("lblCoolingPeriod") &&
             !Window()->busyOverlay();
    }, 20000));
    QCOMPARE(Window()->findChild<QLabel*>("lblHeaderTitle")->text(), QString("DEVICE MANAGEMENT"));
    auto* devices = cached<SSDMFrame>(WidgetManager::DEVICE_MGMT_FRAME);
    QVERIFY(!devices->findChildren<DeviceMgmtFrame*>().isEmpty());
    shot("04_devices_cooling_period");
  }

  // After the cooling period the user renames this device on its row.
  void aRename() {
    QVERIFY(gw_.command(QJsonObject{{"cmd", "configure"},
                                    {"set", QJsonObject{{"device_management", QJsonObject{{"cooling_period", QJsonValue()}}}}}})
                .value("ok")
                .toBool(true));
    QVERIFY(clickOnDashboard("devices"));
    QVERIFY(WaitFor([] {
      auto* devices = cached<SSDMFrame>(WidgetManager::DEVICE_MGMT_FRAME);
      return devices && devices->isVisible() && !devices->findChild<QLabel*>("lblCoolingPeriod") &&
             !devices->findChildren<DeviceMgmtFrame*>().isEmpty() && !Window()->busyOverlay();
    }, 20000));
    DeviceMgmtFrame* row = cached<SSDMFrame>(WidgetManager::DEVICE_MGMT_FRAME)->findChildren<DeviceMgmtFrame*>().first();
    QTest::mouseClick(row->findChild<QPushButton*>("btnEdit"), Qt::LeftButton);
    auto* name = row->findChild<QLineEdit*>("leDeviceName");
    QVERIFY(name && !name->isReadOnly());
    name->selectAll();
    QTest::keyClicks(name, "Desk in room 4");
    shot("05_device_rename");
    QTest::mouseClick(row->findChild<QPushButton*>("btnSelect"), Qt::LeftButton);
    QVERIFY(WaitFor([this] { return !requests("/updateDeviceDetails.htm").isEmpty(); }, 20000));
    const QByteArray body = requests("/updateDeviceDetails.htm").last().toObject().value("body").toString().toUtf8();
    QVERIFY2(body.contains("Desk in room 4"), body.constData());
    QVERIFY(WaitFor([] { return !Window()->busyOverlay(); }, 20000));
    shot("06_device_renamed");
  }

  // The page's quick-app button loads the quick app into the dashboard.
  void aQuickAppFromThePage() {
    QVERIFY(clickOnDashboard("quick"));
    QVERIFY(WaitFor([] {
      QWidget* quick = cached<QWidget>(WidgetManager::QUICK_APP_WEB_VIEW);
      auto* view = quick ? quick->findChild<ChromiumWebView*>() : nullptr;
      return view && quick->isVisible() && view->url().path() == "/quick";
    }, 20000));
    QVERIFY(WebTest::WaitForScript(
        cached<QWidget>(WidgetManager::QUICK_APP_WEB_VIEW)->findChild<ChromiumWebView*>()->page(),
        "document.readyState", "complete"));
    shot("07_quick_app");
  }

  // The page's app-viewer button opens a browser tab named by the request.
  void aBrowserTabFromThePage() {
    QVERIFY(clickOnDashboard("tab"));
    BrowserMainWindow* browser = nullptr;
    QVERIFY(WaitFor([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* b = qobject_cast<BrowserMainWindow*>(w);
        if (b && b->isVisible() && !b->IsDevToolWindow()) browser = b;
      }
      return browser != nullptr;
    }, 20000));
    TabWidget* tabs = browser->GetTabWidget();
    auto* view = qobject_cast<ChromiumWebView*>(tabs->currentWidget());
    QVERIFY(view);
    QCOMPARE(static_cast<WebView*>(view)->mName, QString("Portal tab"));
    QVERIFY(view && WebTest::WaitForLoad(view));
    QCOMPARE(view->url().path(), QString("/portal"));
    QTest::qWait(300);
    QVERIFY(grab(browser).save(ShotDir() + "/08_browser_tab.png"));
    Browser::DestroyInstance();
  }

  // The page's password button: the window starts the update of the password the gateway
  // listed, and the SDK raises the password challenge to update (operation mode 2).
  void aCredentialUpdateFromThePage() {
    QVERIFY(WaitFor([] { return AppStateMgr::GetUpdatePasswordChallengeCount() != 0; }, 10000));
    QSignalSpy updates(Window(), &AppWidget::InitiateUpdateSequence);
    auto* held = const_cast<QORAAuthResponse_s*>(window_->waitForChallenge(0));
    if (held) held->answer = QStringLiteral("held before the update");
    QVERIFY(clickOnDashboard("password"));
    QTRY_COMPARE(updates.count(), 1);
    QCOMPARE(updates.at(0).at(0).toString(), QString("Password"));
    const QORAAuthResponse_s* update = nullptr;
    QVERIFY(WaitFor([&] {
      update = window_->waitForChallenge(0);
      return update && update->answer != QStringLiteral("held before the update");
    }, 20000));
    QCOMPARE(update->challengeType, AppTypes::CHLNG_PASSWORD);
    QCOMPARE(int(update->opMode), 2);
  }

  void theGatewayFoundNothingWrong() { QCOMPARE(gw_.problems(), QStringList()); }

  void cleanupTestCase() { BackToStart(); }
};

int main(int argc, char** argv) { return RunWindowE2e<AppWindowViewsE2eTest>(argc, argv); }
#include "app_window_views_e2e_test.moc"

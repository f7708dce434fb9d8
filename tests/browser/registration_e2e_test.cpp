// User registration end to end: the registration page in the in-app view (real web engine)
// submits its form to "Register", the application controller sends it as an enrolment request
// through the SDK's HTTP path and the test gateway's tunnel of a REST service to an enrolment
// server of this test, and the page's object tells the outcome in a box and leaves the page,
// or not, for every kind of answer. A form field that cannot travel as a header field is
// refused before anything is sent.
#include "app/app_controller.h"
#include "app/process_entry.h"
#include "app/single_instance_guard.h"
#include "app/support/recording_seams.h"
#include "app/support/test_gateway_process.h"
#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/resource.h"
#include "browser/chromium_web_view.h"
#include "browser/in_app_web_view.h"
#include "browser/support/loopback_http_server.h"
#include "browser/support/web_test.h"
#include "browser/user_registration_js_bridge.h"
#include "ui/challenges/app_widget.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const char kTest[] = "registration_e2e_test";
// The REST service on the gateway's host through which the enrolment service is reached; its
// port is only a name in the service list (the gateway relays its tunnels to this test's server).
const int kEnrolmentServicePort = 8443;

const char kRegistrationPage[] =
    "<script src='qrc:///qtwebchannel/qwebchannel.js'></script>"
    "<h3>Register</h3><form id='f'>"
    "<input id='first' value='Ada'> <input id='last' value='Lovelace'> <input id='mobile' value='+44 20 7946 0000'>"
    "<button id='submit' type='button'>Register</button></form><p id='out'>waiting</p><script>"
    "window.sent = [];"
    "new QWebChannel(qt.webChannelTransport, function(ch) {"
    "  window.reg = ch.objects.Register;"
    "  document.getElementById('out').textContent = Object.keys(ch.objects).join(',');"
    "  document.getElementById('submit').onclick = function() {"
    "    var form = {firstName: document.getElementById('first').value, lastName: document.getElementById('last').value,"
    "                mobileNumber: document.getElementById('mobile').value};"
    "    if (window.extra) for (var k in window.extra) form[k] = window.extra[k];"
    "    window.reg.SubmitUserDetails(JSON.stringify(form), function(code) { window.sent.push(code); });"
    "  };"
    "});"
    "</script>";

class E2eApp : public AppController {
 public:
  using AppController::AppController;
  using AppController::mainWidget;
};

E2eApp* App() { return static_cast<E2eApp*>(QCoreApplication::instance()); }

QString headerValue(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name) {
  for (const auto& header : headers) {
    if (header.first.compare(name, Qt::CaseInsensitive) == 0) return QString::fromUtf8(header.second);
  }
  return QString();
}

}  // namespace

class RegistrationE2eTest : public QObject {
  Q_OBJECT

  TestGatewayProcess gw_{"services.json", "alice"};
  LoopbackHttpServer enrolment_;
  RecordingMessageBox boxes_;
  std::unique_ptr<InAppWebView> frame_;

  ChromiumWebView* view() { return frame_->findChild<ChromiumWebView*>(); }

  UserRegistrationJSBridge* bridge() {
    return qobject_cast<UserRegistrationJSBridge*>(
        AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_USER_REGISTRATION).value("Register"));
  }

  bool configure(const QJsonObject& set) {
    return gw_.command(QJsonObject{{"cmd", "configure"}, {"set", set}}).value("ok").toBool();
  }

  // The enrolment service's peer: this test's server, or nobody (the gateway refuses).
  bool routeEnrolment(bool reachable) {
    const QString service = QString("%1:%2").arg(gw_.host()).arg(kEnrolmentServicePort);
    return configure(QJsonObject{
        {"tunnels", QJsonObject{{"targets", QJsonObject{{service, reachable ? QJsonValue(enrolment_.port())
                                                                             : QJsonValue(QJsonValue::Null)}}}}}});
  }

 private slots:
  void initTestCase() {
    QVERIFY2(gw_.running(), "the test gateway did not start");
    QVERIFY(enrolment_.isListening());
    // The session's services: a REST service on the gateway's own host, which the enrolment
    // address names.
    const QJsonObject service{{"service_name", "enrolment"},
                              {"masked_hnip", gw_.host()},
                              {"masked_port", QString::number(kEnrolmentServicePort)},
                              {"service_type", "rest"},
                              {"start_mode", "manual"},
                              {"service_privy", "public"}};
    const QJsonObject access{{"access_name", "testgw-access"},
                             {"access_hnip_port", QJsonArray{QJsonObject{{"access_hnip", gw_.host()},
                                                                         {"access_port", QString::number(gw_.port())}}}},
                             {"tunnel_list", QJsonArray{service}}};
    const QJsonObject tunnels{{"proxy_port", "0"}, {"proxy_localhost_only", "true"}, {"tunnel_access", QJsonArray{access}}};
    QVERIFY(configure(QJsonObject{
        {"create_session", QJsonObject{{"vunt_config", QJsonObject{{"tunnel_config", tunnels}}}}}}));
    QVERIFY(routeEnrolment(true));
    enrolment_.route("/register", LoopbackHttpServer::Page("Registration", kRegistrationPage));

    QVERIFY(App()->GetInstanceChecker()->CheckAndCreateSingleInstance());
    QVERIFY(App()->Initialize());
    // Start-up published the registration page's object.
    QVERIFY(bridge());
    AppStateMgr::SetCurrentProfile("testgw", gw_.host(), gw_.port(), gw_.agentInfo(), "", "", "", 0);
    emit App()->mainWidget->Initialize();
    QVERIFY(QTest::qWaitFor([] { return AppStateMgr::IsSdkInitialized(); }, 30000));

    frame_.reset(new InAppWebView);
    frame_->resize(528, 351);
    frame_->show();
    // The page stands in for the registration page on the gateway's host: its plain-http origin
    // is one the gateway's configuration names.
    AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_URL, enrolment_.url("/"));
    frame_->LoadUrl(enrolment_.url("/register"), AppTypes::QAV_REGISTER);
    QVERIFY(view());
    QVERIFY(WebTest::WaitForLoad(view()));
    QVERIFY(WebTest::WaitForScript(view()->page(), "document.getElementById('out').textContent", "Register"));
    WebTest::SaveScreenshot(frame_.get(), kTest, "registration_page");
  }

  // Each answer of the enrolment service (or none): the box the user sees, and whether the
  // page is left for the first challenge.
  void outcomes_data() {
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("codeShown");  // a non-zero code in the box
    QTest::addColumn<bool>("leaves");
    QJsonParseError broken{};
    QJsonDocument::fromJson("{\"isError\": ", &broken);
    QTest::newRow("no tunnel: transport error") << false << 200 << QByteArray("{}")
                                                << "User Registration failed. Internal error occured." << 0 << true
                                                << true;
    QTest::newRow("status 500") << true << 500 << QByteArray("server trouble")
                                << "User Registration failed. Request failed." << 0 << false << true;
    QTest::newRow("not JSON") << true << 200 << QByteArray("{\"isError\": ") << broken.errorString() << 0 << true
                              << true;
    QTest::newRow("JSON, not an object") << true << 200 << QByteArray("[true]")
                                         << "User registration failed. Invalid response received." << 0 << false
                                         << true;
    QTest::newRow("isError not a boolean") << true << 200 << QByteArray(R"({"isError":"true"})") << "" << 0 << false
                                           << true;
    QTest::newRow("isError true: stays") << true << 200
                                         << QByteArray(R"({"isError":true,"errorMessage":"  Mobile number in use  "})")
                                         << "Mobile number in use" << 2 << false << false;
    QTest::newRow("isError false") << true << 200
                                   << QByteArray(R"({"isError":false,"successMessage":" Welcome, Ada "})")
                                   << "Welcome, Ada" << 0 << false << true;
  }
  void outcomes() {
    QFETCH(bool, reachable);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(int, icon);
    QFETCH(bool, codeShown);
    QFETCH(bool, leaves);
    QVERIFY(routeEnrolment(reachable));
    LoopbackHttpServer::Response answer;
    answer.status = status;
    answer.reason = status == 200 ? "OK" : "Internal Server Error";
    answer.contentType = "application/json";
    answer.body = body;
    enrolment_.route("/enrol", answer);
    const int hitsBefore = enrolment_.hits("/enrol");
    const size_t boxesBefore = boxes_.boxes().size();
    QSignalSpy left(bridge(), &UserRegistrationJSBridge::ShowCheckUserFrame);
    QVERIFY(WebTest::ClickElement(view(), "#submit"));
    QTRY_VERIFY_WITH_TIMEOUT(boxes_.boxes().size() > boxesBefore, 20000);
    const RecordedBox box = boxes_.boxes().back();
    QVERIFY2(box.text == message, qPrintable(QString("box \"%1\" code %2").arg(box.text).arg(box.code)));
    QCOMPARE(int(box.icon), icon);
    QCOMPARE(box.code != 0, codeShown);
    QCOMPARE(left.size(), leaves ? 1 : 0);
    QVERIFY(!AppStateMgr::WasAppBusy());
    if (leaves) QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
    QCOMPARE(WebTest::Run(view()->page(), "window.sent[window.sent.length - 1]").toInt(), 0);
    if (!reachable) {
      QCOMPARE(enrolment_.hits("/enrol"), hitsBefore);
      return;
    }
    // The form's fields and the fixed fields as header fields of one POST.
    QCOMPARE(enrolment_.hits("/enrol"), hitsBefore + 1);
    const auto headers = enrolment_.lastHeaders("/enrol");
    QCOMPARE(headerValue(headers, "firstName"), QString("Ada"));
    QCOMPARE(headerValue(headers, "lastName"), QString("Lovelace"));
    QCOMPARE(headerValue(headers, "mobileNumber"), QString("+44 20 7946 0000"));
    QCOMPARE(headerValue(headers, "X-Request-Type"), QString("UserEnrollment"));
    QCOMPARE(headerValue(headers, "Content-Length"), QString("0"));
  }

  // A field whose value would end its header line is refused with nothing sent.
  void aLineFeedIsRefused() {
    QVERIFY(routeEnrolment(true));
    const int hitsBefore = enrolment_.hits("/enrol");
    const size_t boxesBefore = boxes_.boxes().size();
    WebTest::Run(view()->page(), "window.extra = {note: 'one\\nX-Injected: yes'}");
    QVERIFY(WebTest::ClickElement(view(), "#submit"));
    QTRY_VERIFY_WITH_TIMEOUT(boxes_.boxes().size() > boxesBefore, 10000);
    QCOMPARE(boxes_.boxes().back().text, QString("User Registration failed. Internal error occured."));
    QVERIFY(boxes_.boxes().back().code != 0);
    QTest::qWait(500);
    QCOMPARE(enrolment_.hits("/enrol"), hitsBefore);
    WebTest::Run(view()->page(), "window.extra = null");
  }

  // Bad form text from the page: the box, its code back to the page, nothing sent.
  void badFormText() {
    const int hitsBefore = enrolment_.hits("/enrol");
    const size_t boxesBefore = boxes_.boxes().size();
    WebTest::Run(view()->page(), "window.reg.SubmitUserDetails('[1,2]', function(c) { window.code = c; })");
    QVERIFY(WebTest::WaitForScript(view()->page(), "window.code", 0));
    QCOMPARE(boxes_.boxes().size(), boxesBefore + 1);
    QCOMPARE(boxes_.boxes().back().text, QString("Invalid Json Document"));
    QCOMPARE(boxes_.boxes().back().code, 0);
    QTest::qWait(300);
    QCOMPARE(enrolment_.hits("/enrol"), hitsBefore);
  }

  void theGatewayFoundNothingWrong() { QCOMPARE(gw_.problems(), QStringList()); }

  void cleanupTestCase() {
    frame_.reset();
    emit App()->QoraTerminate();
    QVERIFY(QTest::qWaitFor([] { return !AppStateMgr::IsSdkInitialized(); }, 20000));
  }
};

int main(int argc, char** argv) {
  WebTest::PrepareProcess();
  QTemporaryDir dir;
  qputenv("QORA_APP_DIR", (dir.path() + "/app").toUtf8());
  qputenv("QORA_RUNTIME_DIR", (dir.path() + "/run").toUtf8());
  // The enrolment service behind the gateway host's REST service, over plain HTTP here.
  QFile settings(dir.path() + "/settings.json");
  if (!settings.open(QIODevice::WriteOnly)) return 1;
  settings.write(QString("{\"app_enrolment_url\": {\"value\": \"http://${gateway_host}:%1/enrol\"}}")
                     .arg(kEnrolmentServicePort)
                     .toUtf8());
  settings.close();
  qputenv("CORE_SETTINGS_FILE", settings.fileName().toUtf8());
  AppSettings::Reload();
  ProcessEntry::PreparePrivilegedProcess(false);
  int result = 0;
  {
    E2eApp app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    RegistrationE2eTest test;
    result = QTest::qExec(&test, argc, argv);
  }
  Resource::DestroyInstance();
  return result;
}

#include "registration_e2e_test.moc"

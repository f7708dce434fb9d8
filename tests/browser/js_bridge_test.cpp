// The objects published to dashboard, quick-app and app-viewer pages, called by real pages in
// the real web engine through "qrc:///qtwebchannel/qwebchannel.js": every button action with
// the signal the page sees and what the main window's receivers then do, bad handler data, the
// password check, the credential-update question, the biometric answer, which pages get the
// objects at all, and how long the objects live.
#include "app/support/recording_seams.h"
#include "appcore/app_ini.h"
#include "appcore/app_state_mgr.h"
#include "browser/browser.h"
#include "browser/browser_main_window.h"
#include "browser/chromium_web_view.h"
#include "browser/in_app_web_view.h"
#include "browser/support/loopback_http_server.h"
#include "browser/support/web_test.h"
#include "browser/tab_widget.h"
#include "browser/zavrid_api_js_bridge.h"
#include "platform/fakes/recording_user_launcher.h"
#include "services/external_app_handler.h"
#include "tests/support/log_capture.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/widget_manager.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const char kTest[] = "js_bridge_test";

// Lists the objects it was given ("none" without a channel, "empty" for a channel without
// objects), keeps every signal of the bridge object it finds, and offers call() for methods.
const char kBridgePage[] =
    "<script src='qrc:///qtwebchannel/qwebchannel.js'></script>"
    "<h3>Bridge page</h3><p id='out'>waiting</p><a id='away' href='%1'>away</a><script>"
    "window.seen = [];"
    "function call(method, args) { window.result = undefined;"
    "  window.api[method].apply(window.api, args.concat([function(r) { window.result = r; }])); }"
    "if (typeof qt === 'undefined' || !qt.webChannelTransport) {"
    "  document.getElementById('out').textContent = 'none';"
    "} else { new QWebChannel(qt.webChannelTransport, function(ch) {"
    "  var api = ch.objects.ZAVRIDAPI || ch.objects.ZAVRID_APP_VIEWER_API; window.api = api;"
    "  if (api) Object.keys(api).forEach(function(k) {"
    "    if (k.indexOf('CP_') === 0 && k.indexOf('(') < 0 && api[k] && api[k].connect)"
    "      api[k].connect(function() { window.seen.push([k].concat(Array.prototype.slice.call(arguments))); });"
    "  });"
    "  document.getElementById('out').textContent = Object.keys(ch.objects).sort().join(',') || 'empty'; }); }"
    "</script>";

const char kObjectsSeen[] = "document.getElementById('out').textContent";

// The main window's receivers of the dashboard object's requests, wired by the window itself
// (its web-page dashboard): what they send on is recorded from the window's own signals;
// browser tabs and quick apps are seen where they open.
class WindowReceivers : public QObject {
 public:
  QStringList calls;
  AppWidget window;

  WindowReceivers() {
    connect(&window, &AppWidget::onOpenExternalApp, this, [this](QString exe, QString path, QString args) {
      calls << "onOpenExternalApp " + exe + "|" + path + "|" + args;
    });
    connect(&window, &AppWidget::GetRegisteredDeviceDetails, this, [this] { calls << "GetRegisteredDeviceDetails"; });
    connect(&window, &AppWidget::GetNotificationHistory, this,
            [this](int count, QString, int start) { calls << QString("GetNotificationHistory %1|%2").arg(count).arg(start); });
    connect(&window, &AppWidget::InitiateUpdateSequence, this,
            [this](QString name) { calls << "InitiateUpdateSequence " + name; });
  }
  // The web-page dashboard as the window shows it after login.
  void showDashboard() {
    window.resize(700, 500);
    window.AddWidgetToLayout(window.GetControlPanel(AppTypes::CP_MODE_URL, QString()));
    window.show();
  }
  QWidget* quickApp() { return window.frameCache()->getWidget(WidgetManager::QUICK_APP_WEB_VIEW); }
};

ChromiumWebView* viewOf(QWidget* frame) { return frame->findChild<ChromiumWebView*>(); }

BrowserMainWindow* browserWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<BrowserMainWindow*>(widget);
    if (window && window->isVisible() && !window->IsDevToolWindow()) return window;
  }
  return nullptr;
}

QString seenJson(QWebEnginePage* page) { return WebTest::Run(page, "JSON.stringify(window.seen)").toString(); }

// Calls a method of the page's bridge object and waits for its result (as JSON).
QString callOnPage(QWebEnginePage* page, const QString& method, const QString& argsJson) {
  WebTest::Run(page, QString("call('%1', %2)").arg(method, argsJson));
  if (!WebTest::WaitForScript(page, "window.result !== undefined", true)) return "no result";
  return WebTest::Run(page, "JSON.stringify(window.result)").toString();
}

// Handler data with a JSON text inside a JSON text: the inner quotes are written as ' here.
QString nested(const char* text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1String("\\\"")); }

// The launcher asks the window to let the user locate a program it could not find; that
// question comes from the real receivers on their own time and is no handler-data box.
const char kLocateQuestion[] = "Sorry, the application is not found. Do you want to browse and locate the application?";

std::vector<RecordedBox> handlerBoxes(RecordingMessageBox& boxes) {
  std::vector<RecordedBox> kept;
  for (const RecordedBox& box : boxes.boxes()) {
    if (box.text != QLatin1String(kLocateQuestion)) kept.push_back(box);
  }
  return kept;
}

QString jsonText(const QString& text) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

}  // namespace

class JsBridgeTest : public QObject {
  Q_OBJECT

 private:
  LoopbackHttpServer server_;
  LoopbackHttpServer otherHost_{QHostAddress("127.0.0.2")};
  // The gateway's host on another port.
  LoopbackHttpServer otherPort_;
  QTemporaryDir dir_;
  std::unique_ptr<RecordingUserLauncher> programs_;
  std::unique_ptr<InAppWebView> dashboard_;
  std::unique_ptr<WindowReceivers> window_;
  // Answers "No" to the launcher's locate question whenever no case records boxes itself.
  std::unique_ptr<RecordingMessageBox> declining_;
  std::unique_ptr<LogCapture> log_;

  // The application log so far.
  QString logText() { return log_->text(); }

  ZAVRID_APIJSBridge* dashboardObject() {
    return qobject_cast<ZAVRID_APIJSBridge*>(
        AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_ZAVRID_API).value("ZAVRIDAPI"));
  }

  // A frame of its own showing url as view kind, loaded; its view.
  ChromiumWebView* showInFrame(InAppWebView& frame, const QString& url, AppTypes::QuickAppView kind) {
    frame.resize(500, 300);
    frame.show();
    frame.LoadUrl(url, kind);
    ChromiumWebView* view = viewOf(&frame);
    if (!view || !WebTest::WaitForLoad(view)) return nullptr;
    return view;
  }

  QString objectsSeenBy(QWebEngineView* view) {
    // The page writes its answer once the channel has answered (or at once without one).
    WebTest::WaitForScript(view->page(), QString(kObjectsSeen) + " !== 'waiting'", true);
    return WebTest::Run(view->page(), kObjectsSeen).toString();
  }

 private slots:
  void initTestCase() {
    QVERIFY(server_.isListening());
    QVERIFY2(otherHost_.isListening(), "127.0.0.2 is not a loopback address here");
    QVERIFY(otherPort_.isListening());
    for (LoopbackHttpServer* server : {&server_, &otherHost_, &otherPort_}) {
      const QString away = server == &server_ ? otherHost_.url("/bridge") : server_.url("/bridge");
      server->route("/bridge", LoopbackHttpServer::Page("Bridge", QString(kBridgePage).arg(away)));
      server->route("/tab", LoopbackHttpServer::Page("Tab", QString(kBridgePage).arg(away)));
      server->route("/quick", LoopbackHttpServer::Page("Quick", QString(kBridgePage).arg(away)));
    }
    // The gateway of the current profile is this machine's first loopback address, without TLS,
    // at the port of the page server.
    AppStateMgr::SetCurrentProfile("test", "127.0.0.1", server_.port(), "", "", "", "", 0);
    AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_NONE, QString());
    AppStateMgr::SetSessionUserName("alice");
    QVERIFY(WebTest::UseAppDirectory(dir_.path()));
    AppStateMgr::SetIniFile(dir_.path() + "/client.ini");
    {
      QSettings ini(AppStateMgr::GetIniFile(), QSettings::IniFormat);
      ini.setValue(AppIni::ALLOWED_EXTERNAL_APPLICATIONS, "fakeapp");
    }
    AppStateMgr::UpdateKeywordsMap();
    AppStateMgr::SetDeveloperToolsDisabled(true);
    log_.reset(new LogCapture);
    programs_.reset(new RecordingUserLauncher);
    declining_.reset(new RecordingMessageBox(false));
    window_.reset(new WindowReceivers);
    dashboard_.reset(new InAppWebView);
    QVERIFY(showInFrame(*dashboard_, server_.url("/bridge"), AppTypes::QAV_CONTROL_PANEL));
    QCOMPARE(objectsSeenBy(viewOf(dashboard_.get())), QString("ZAVRIDAPI"));
    QVERIFY(dashboardObject());
    window_->showDashboard();
  }

  void cleanupTestCase() {
    window_.reset();
    dashboard_.reset();
    Browser::DestroyInstance();
    AppStateMgr::RemoveJsBridgeObject(AppTypes::JSB_ZAVRID_API);
  }

  void init() {
    window_->calls.clear();
    programs_.reset();  // the old one uninstalls itself first
    programs_.reset(new RecordingUserLauncher);
    WebTest::Run(viewOf(dashboard_.get())->page(), "window.seen = []");
  }

  // Every action through HandleButtonClick: the signal the page sees (with its arguments) and
  // what the main window's receivers were asked.
  void buttonActions_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("seen");
    QTest::addColumn<QStringList>("calls");
    const QString quick = server_.url("/quick");
    const QString tab = server_.url("/tab?u=");
    QTest::newRow("external application, macros in args only")
        << nested(R"({"action":"BTN_EXT_APP","params":"{'path':'execute','args':'--user=__USERNAME__;-v'}","exe":"fakeapp"})")
        << R"([["CP_RequestOpenExternalApp","execute","fakeapp","--user=alice;-v"]])"
        << QStringList{"onOpenExternalApp fakeapp|execute|--user=alice;-v"};
    QTest::newRow("external application, macros in the path stay")
        << nested(R"({"action":"BTN_EXT_APP","params":"{'path':'/opt/__USERNAME__'}","exe":"fakeapp"})")
        << R"([["CP_RequestOpenExternalApp","/opt/__USERNAME__","fakeapp",""]])"
        << QStringList{"onOpenExternalApp fakeapp|/opt/__USERNAME__|"};
    QTest::newRow("access code") << R"({"action":"BTN_GENERATE_ACCESS_CODE"})"
                                 << R"([["CP_RequestGenerateAccessCodeFrame"]])" << QStringList{};
    QTest::newRow("app viewer, macros in the address")
        << QString(nested(R"({"action":"BTN_OPEN_APPVIEWER","params":"{'path':'%1__USERNAME__','args':'name=Portal;enablejsbridge=true'}"})"))
               .arg(tab)
        << QString(R"([["CP_RequestHandleBrowser","%1alice","name=Portal;enablejsbridge=true"]])").arg(tab)
        << QStringList{};
    QTest::newRow("password update, small letters and blanks") << R"({"action":" btn_update_pass "})"
                                                               << R"([["CP_RequestShowUpdateCredentialsFrame",4]])"
                                                               << QStringList{};
    QTest::newRow("security questions") << R"({"action":"BTN_UPDATE_SEC_QA"})"
                                        << R"([["CP_RequestShowUpdateCredentialsFrame",1]])"
                                        << QStringList{};
    QTest::newRow("devices") << R"({"action":"BTN_MANAGE_DEVICES"})" << R"([["CP_RequestShowDeviceMgmtFrame"]])"
                             << QStringList{"GetRegisteredDeviceDetails"};
    QTest::newRow("open URL: no signal") << "{\"action\":\"BTN_OPEN_URL\",\"exe\":\"https://help.example.test/\"}"
                                         << "[]" << QStringList{};
    QTest::newRow("notification history") << R"({"action":"BTN_GET_NOTF_HIST"})"
                                          << R"([["CP_RequestGetNotificationHistory"]])"
                                          << QStringList{"GetNotificationHistory 10|0"};
    QTest::newRow("login id") << R"({"action":"BTN_ADD_LOGIN_ID"})" << R"([["CP_RequestRequestLoginIDFrame",1]])"
                              << QStringList{};
    QTest::newRow("quick app, parameter text trimmed")
        << QString(R"({"action":"BTN_QUICK_APP","params":"  %1  "})").arg(quick)
        << QString(R"([["CP_RequestQuickApp","%1"]])").arg(quick) << QStringList{};
    QTest::newRow("app viewer, parameters not JSON: empty request, no box")
        << R"({"action":"BTN_OPEN_APPVIEWER","params":"not json"})" << R"([["CP_RequestHandleBrowser","",""]])"
        << QStringList{};
  }
  void buttonActions() {
    QFETCH(QString, data);
    QFETCH(QString, seen);
    QFETCH(QStringList, calls);
    RecordingMessageBox boxes;
    QWebEnginePage* page = viewOf(dashboard_.get())->page();
    QCOMPARE(callOnPage(page, "HandleButtonClick", "[" + jsonText(data) + "]"), QString("0"));
    QTRY_COMPARE(seenJson(page), seen);
    QCOMPARE(window_->calls, calls);
    QCOMPARE(int(handlerBoxes(boxes).size()), 0);
  }

  // The receivers act: the launcher starts the allowed program with the argument vector, the
  // browser opens a tab with the app-viewer object, the quick app loads in the in-app view, and
  // an address from "exe" goes to the desktop's browser (only a web address).
  void receiversAct() {
    QWebEnginePage* page = viewOf(dashboard_.get())->page();
    auto click = [&](const QString& data) { return callOnPage(page, "HandleButtonClick", "[" + jsonText(data) + "]"); };

    click(nested(R"({"action":"BTN_EXT_APP","params":"{'path':'execute','args':'--user=__USERNAME__;-v'}","exe":"fakeapp"})"));
    QTRY_COMPARE(int(programs_->requests().size()), 1);
    QCOMPARE(QString::fromStdString(programs_->requests()[0].program), QString("fakeapp"));
    QCOMPARE(programs_->requests()[0].arguments, (std::vector<std::string>{"--user=alice", "-v"}));
    // A program that neither the buttons nor the INI list names does not start.
    click(nested(R"({"action":"BTN_EXT_APP","params":"{'path':'execute'}","exe":"rm"})"));
    QTest::qWait(200);
    QCOMPARE(int(programs_->requests().size()), 1);

    click("{\"action\":\"BTN_OPEN_URL\",\"exe\":\" https://help.example.test/?u=__USERNAME__ \"}");
    QTRY_COMPARE(int(programs_->requests().size()), 2);
    QCOMPARE(QString::fromStdString(programs_->requests()[1].program), QString("xdg-open"));
    QCOMPARE(programs_->requests()[1].arguments, (std::vector<std::string>{"https://help.example.test/?u=alice"}));
    // The log shows the address as the page wrote it: values put in may be the session's secrets.
    QVERIFY(logText().contains("Open URL status 1 for (https://help.example.test/?u=__USERNAME__)"));
    for (const char* refused : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)"}) {
      click(QString(R"({"action":"BTN_OPEN_URL","exe":"%1"})").arg(refused));
    }
    QTest::qWait(200);
    QCOMPARE(int(programs_->requests().size()), 2);
    QVERIFY(logText().contains("Open URL status 0 for (file:///etc/passwd)"));

    const QString tab = server_.url("/tab?u=");
    click(QString(nested(R"({"action":"BTN_OPEN_APPVIEWER","params":"{'path':'%1__USERNAME__','args':'name=Portal;enablejsbridge=true'}"})"))
              .arg(tab));
    QTRY_VERIFY(browserWindow());
    auto* tabView = qobject_cast<ChromiumWebView*>(browserWindow()->GetTabWidget()->currentWidget());
    QVERIFY(tabView);
    QVERIFY(WebTest::WaitForLoad(tabView));
    QCOMPARE(tabView->url().toString(), tab + "alice");
    QCOMPARE(objectsSeenBy(tabView), QString("ZAVRID_APP_VIEWER_API"));
    WebTest::SaveScreenshot(browserWindow(), kTest, "app_viewer_tab");

    click(QString(R"({"action":"BTN_QUICK_APP","params":"%1"})").arg(server_.url("/quick")));
    QTRY_VERIFY(window_->quickApp());
    ChromiumWebView* quick = viewOf(window_->quickApp());
    QTRY_VERIFY(quick);
    QVERIFY(WebTest::WaitForLoad(quick));
    QCOMPARE(quick->url().path(), QString("/quick"));
    // The quick app shares the dashboard's object.
    QCOMPARE(objectsSeenBy(quick), QString("ZAVRIDAPI"));
    QVERIFY(window_->quickApp()->isVisible());
    WebTest::SaveScreenshot(&window_->window, kTest, "quick_app");
  }

  // Bad handler data: one error box (through the seam) and its code back to the page; nothing
  // is emitted. An unlisted action shows nothing either.
  void badHandlerData_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("seen");
    QTest::addColumn<QString>("logLine");
    QJsonParseError broken{};
    QJsonDocument::fromJson("{\"action\": ", &broken);
    QTest::newRow("blanks") << "  \t " << 1001 << "Invalid handler data" << "[]" << "";
    QTest::newRow("array") << R"(["BTN_UPDATE_PASS"])" << 0 << "Invalid Json Document" << "[]" << "";
    QTest::newRow("broken JSON") << "{\"action\": " << int(broken.error) << broken.errorString() << "[]" << "";
    QTest::newRow("params holding an object") << R"({"action":"BTN_EXT_APP","params":{"path":"x","args":"y"},"exe":"fakeapp"})"
                                              << 0 << "" << R"([["CP_RequestOpenExternalApp","","fakeapp",""]])" << "";
    QTest::newRow("unlisted action") << R"({"action":" BTN_FORMAT_DISK "})" << 0 << "" << "[]"
                                     << "No handler associated with this action - BTN_FORMAT_DISK";
    QTest::newRow("action 8 has no name") << R"({"action":"8"})" << 0 << "" << "[]"
                                          << "No handler associated with this action - 8";
  }
  void badHandlerData() {
    QFETCH(QString, data);
    QFETCH(int, result);
    QFETCH(QString, box);
    QFETCH(QString, seen);
    QFETCH(QString, logLine);
    RecordingMessageBox boxes;
    QWebEnginePage* page = viewOf(dashboard_.get())->page();
    const int logBefore = logText().size();
    QCOMPARE(callOnPage(page, "HandleButtonClick", "[" + jsonText(data) + "]"), QString::number(result));
    if (!logLine.isEmpty()) QVERIFY2(logText().mid(logBefore).contains(logLine), qPrintable(logText().mid(logBefore)));
    const std::vector<RecordedBox> shown = handlerBoxes(boxes);
    if (box.isEmpty()) {
      QCOMPARE(int(shown.size()), 0);
    } else {
      QCOMPARE(int(shown.size()), 1);
      QCOMPARE(shown[0].icon, AppTypes::MBICON_ERROR);
      QCOMPARE(shown[0].text, box);
      QCOMPARE(shown[0].code, result);
    }
    QTest::qWait(100);
    QCOMPARE(seenJson(page), seen);
  }

  // The remaining methods as a page calls them.
  void pageQuestions_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("answer");
    QTest::newRow("password with blanks around") << "VerifyUserPassword" << R"([" S3cret pw\t"])" << "true";
    QTest::newRow("wrong password") << "VerifyUserPassword" << R"(["S3cret pW"])" << "false";
    QTest::newRow("longer password") << "VerifyUserPassword" << R"(["S3cret pw2"])" << "false";
    QTest::newRow("blank password") << "VerifyUserPassword" << R"(["   "])" << "false";
    QTest::newRow("password update offered, capitals") << "HideUpdateCredButton" << R"(["PASSWORD"])" << "true";
    QTest::newRow("leading blank") << "HideUpdateCredButton" << R"([" password"])" << "false";
    QTest::newRow("security questions not offered") << "HideUpdateCredButton" << R"(["SecQA"])" << "false";
    QTest::newRow("other credential") << "HideUpdateCredButton" << R"(["pin"])" << "false";
    QTest::newRow("macros, text") << "GetStringValue" << R"(["  hi __USERNAME__ "])" << R"("hi alice")";
    QTest::newRow("macros, address") << "ReplaceMacrosFromURL" << "[\"https://x.test/?a=__APP_NAME__\"]"
                                     << "\"https://x.test/?a=Trevana%20Client\"";
  }
  void pageQuestions() {
    AppStateMgr::ResetPagePasswordFailures();
    QFETCH(QString, method);
    QFETCH(QString, args);
    QFETCH(QString, answer);
    AppStateMgr::SetSessionPassword("S3cret pw");
    AppStateMgr::SetUpdatePasswordChallengeCount(1);
    AppStateMgr::SetUpdateUpdateSecQaChallengeCount(0);
    AppStateMgr::SetAppName("Trevana Client");
    AppStateMgr::UpdateKeywordsMap();
    QCOMPARE(callOnPage(viewOf(dashboard_.get())->page(), method, args), answer);
  }

  // Guesses end at five wrong answers: from then on even the right password is refused, until
  // the next login.
  void passwordGuessesEndUntilTheNextLogin() {
    QWebEnginePage* page = viewOf(dashboard_.get())->page();
    AppStateMgr::ResetPagePasswordFailures();
    AppStateMgr::SetSessionPassword("S3cret pw");
    struct Answer {
      const char* given;
      const char* answer;
    };
    const Answer answers[] = {{R"(["S3cret pw"])", "true"},  {R"(["guess 1"])", "false"}, {R"(["guess 2"])", "false"},
                              {R"(["   "])", "false"},       {R"(["guess 4"])", "false"}, {R"(["S3cret pw"])", "true"},
                              {R"(["guess 5"])", "false"},   {R"(["S3cret pw"])", "false"},
                              {R"(["S3cret pw"])", "false"}};
    for (const Answer& a : answers) QCOMPARE(callOnPage(page, "VerifyUserPassword", a.given), QString(a.answer));
    QVERIFY(logText().contains("Password check: 5 wrong answers, refused until the next login"));
    // A log-off and the next login.
    AppStateMgr::ResetAppStateOnLogOff();
    AppStateMgr::SetSessionUserName("alice");
    AppStateMgr::SetSessionPassword("S3cret pw");
    QCOMPARE(callOnPage(page, "VerifyUserPassword", R"(["S3cret pw"])"), QString("true"));
    QCOMPARE(callOnPage(page, "VerifyUserPassword", R"(["guess 1"])"), QString("false"));
    AppStateMgr::ResetPagePasswordFailures();
  }

  // The biometric answer stays valid JSON whatever the user id holds, and ignores the rest.
  void biometricAnswer() {
    QWebEnginePage* page = viewOf(dashboard_.get())->page();
    const QString answer =
        callOnPage(page, "captureUsersBiometrics", "[\" al\\\"ice\\\\ \", \"finger\", [\"1\",\"2\"], \"yes\"]");
    const QJsonObject reply = QJsonDocument::fromJson(QJsonDocument::fromJson("[" + answer.toUtf8() + "]")
                                                          .array()
                                                          .at(0)
                                                          .toString()
                                                          .toUtf8())
                                  .object();
    QCOMPARE(reply.value("UserID").toString(), QString("al\"ice\\"));
    QCOMPARE(reply.value("ReturnCode").toString(), QString("82"));
    QCOMPARE(reply.value("ReturnMsg").toString(), QString("Biometric authentication not supported"));
    QCOMPARE(callOnPage(page, "captureUsersBiometrics", R"(["bob", "", [], ""])"),
             jsonText(R"({ "UserID" : "bob", "ReturnCode" : "82", "ReturnMsg" : "Biometric authentication not supported"})"));
  }

  void transactionAndDashboardSignals() {
    QWebEnginePage* page = viewOf(dashboard_.get())->page();
    callOnPage(page, "TransactionAuthorization", "[]");
    callOnPage(page, "SwitchToControlPanel", "[]");
    QTRY_COMPARE(seenJson(page), QString(R"([["CP_CheckForNotifications"],["CP_ShowDashBoard"]])"));
  }

  // Only pages of the gateway's host or of an origin its configuration names get objects.
  void origins() {
    // The same page from another host gets none; the gateway's own host does.
    {
      InAppWebView frame;
      ChromiumWebView* view = showInFrame(frame, otherHost_.url("/quick"), AppTypes::QAV_QUICK_APP);
      QVERIFY(view);
      QCOMPARE(objectsSeenBy(view), QString("empty"));
      WebTest::SaveScreenshot(&frame, kTest, "other_host");
      // Back to the gateway's host in the same view: the objects are there again.
      frame.LoadUrl(server_.url("/quick"), AppTypes::QAV_QUICK_APP);
      QVERIFY(WebTest::WaitForLoad(view));
      QCOMPARE(objectsSeenBy(view), QString("ZAVRIDAPI"));
      // A link to another origin loses them.
      WebTest::Run(view->page(), "document.getElementById('away').click()");
      QTRY_COMPARE(view->url().host(), QString("127.0.0.2"));
      QVERIFY(WebTest::WaitForLoad(view));
      QCOMPARE(objectsSeenBy(view), QString("empty"));
    }
    // An origin that the gateway's configuration names (a button's address) is trusted: a
    // quick app's address, or the "path" of a button's parameters, which the gateway's
    // configuration carries as an object (as a text too).
    for (const QString& panel :
         {QString(R"([{"action":"BTN_QUICK_APP","params":"%1"}])").arg(otherHost_.url("/quick")),
          QString(R"([{"action":"BTN_OPEN_APPVIEWER","params":{"path":"%1","args":"name=Portal"}}])")
              .arg(otherHost_.url("/portal")),
          QString(R"([{"action":"BTN_QUICK_APP","params":{"path":"%1"}}])").arg(otherHost_.url("/quick")),
          QString(nested(R"([{"action":"BTN_OPEN_APPVIEWER","params":"{'path':'%1'}"}])")).arg(otherHost_.url("/portal"))}) {
      AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_BUTTON_PANEL, panel);
      InAppWebView frame;
      ChromiumWebView* view = showInFrame(frame, otherHost_.url("/bridge"), AppTypes::QAV_QUICK_APP);
      QVERIFY(view);
      QVERIFY2(objectsSeenBy(view) == QString("ZAVRIDAPI"), qPrintable(panel));
      AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_NONE, QString());
    }
    // A browser tab with the bridge flag: window.open to another origin gets none, to the
    // gateway's host the app-viewer object; a tab without the flag gets no channel at all.
    {
      Browser* browser = Browser::GetInstance();
      BrowserMainWindow* window = browser->CreateBrowserWindow(true);
      WebViewSpecs flagged;
      flagged.title = "Flagged";
      flagged.url = server_.url("/tab");
      flagged.enableJsBridge = true;
      window->loadUrl(flagged);
      auto* opener = qobject_cast<ChromiumWebView*>(window->GetTabWidget()->currentWidget());
      QVERIFY(WebTest::WaitForLoad(opener));
      QCOMPARE(objectsSeenBy(opener), QString("ZAVRID_APP_VIEWER_API"));
      WebTest::Run(opener->page(), QString("window.open('%1', 'w1', 'width=400,height=300')").arg(otherHost_.url("/tab")));
      auto findPopup = []() -> BrowserMainWindow* {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          auto* candidate = qobject_cast<BrowserMainWindow*>(widget);
          auto* view = candidate ? qobject_cast<ChromiumWebView*>(candidate->GetTabWidget()->currentWidget()) : nullptr;
          if (view && view->url().host() == "127.0.0.2") return candidate;
        }
        return nullptr;
      };
      QTRY_VERIFY_WITH_TIMEOUT(findPopup(), 10000);
      BrowserMainWindow* popup = findPopup();
      auto* popupView = qobject_cast<ChromiumWebView*>(popup->GetTabWidget()->currentWidget());
      QVERIFY(WebTest::WaitForLoad(popupView));
      QCOMPARE(objectsSeenBy(popupView), QString("empty"));
      WebTest::SaveScreenshot(popup, kTest, "popup_other_origin");

      WebViewSpecs plain;
      plain.title = "Plain";
      plain.url = server_.url("/tab");
      window->loadUrl(plain);
      auto* plainView = qobject_cast<ChromiumWebView*>(window->GetTabWidget()->currentWidget());
      QVERIFY(plainView != opener);
      QVERIFY(WebTest::WaitForLoad(plainView));
      QCOMPARE(objectsSeenBy(plainView), QString("none"));
      Browser::DestroyInstance();
    }
  }

  // Which documents see the objects: the origin (scheme, host and port) of the gateway, of the
  // registration page and of what the configuration names, and the program's own pages; every
  // other origin of the same hosts sees none.
  void bridgeOrigins_data() {
    QTest::addColumn<QString>("profileHost");
    QTest::addColumn<int>("profileTls");
    QTest::addColumn<QString>("panel");  // the gateway's button configuration; %1 the page server's port
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("seen");
    const QString P = QString::number(server_.port());
    const QString Q = QString::number(otherHost_.port());
    const QString R = QString::number(otherPort_.port());
    const QString quickAt = R"([{"action":"BTN_QUICK_APP","params":"%1"}])";
    QTest::newRow("the gateway's origin") << "127.0.0.1" << 0 << "" << "http://127.0.0.1:" + P + "/bridge" << "ZAVRIDAPI";
    QTest::newRow("the gateway's host over http, the gateway over https")
        << "127.0.0.1" << 1 << "" << "http://127.0.0.1:" + P + "/bridge" << "empty";
    QTest::newRow("the gateway's host on another port") << "127.0.0.1" << 0 << "" << "http://127.0.0.1:" + R + "/bridge"
                                                        << "empty";
    QTest::newRow("the gateway by name") << "localhost" << 0 << "" << "http://localhost:" + P + "/bridge" << "ZAVRIDAPI";
    QTest::newRow("a sub-domain of the gateway's host")
        << "localhost" << 0 << "" << "http://sub.localhost:" + P + "/bridge" << "empty";
    QTest::newRow("an origin the configuration names")
        << "127.0.0.1" << 0 << quickAt.arg("http://127.0.0.2:" + Q + "/quick") << "http://127.0.0.2:" + Q + "/bridge"
        << "ZAVRIDAPI";
    QTest::newRow("a configured host on another port")
        << "127.0.0.1" << 0 << quickAt.arg("http://127.0.0.2:" + R + "/quick") << "http://127.0.0.2:" + Q + "/bridge"
        << "empty";
    QTest::newRow("a configured host over another scheme")
        << "127.0.0.1" << 0 << quickAt.arg("https://127.0.0.2:" + Q + "/quick") << "http://127.0.0.2:" + Q + "/bridge"
        << "empty";
    QTest::newRow("the program's own page") << "127.0.0.1" << 0 << "" << "qrc:/bridge-test/bridge.html" << "ZAVRIDAPI";
  }
  void bridgeOrigins() {
    QFETCH(QString, profileHost);
    QFETCH(int, profileTls);
    QFETCH(QString, panel);
    QFETCH(QString, page);
    QFETCH(QString, seen);
    AppStateMgr::SetCurrentProfile("test", profileHost, server_.port(), "", "", "", "", profileTls);
    AppStateMgr::SetControlPanelInfo(panel.isEmpty() ? AppTypes::CP_MODE_NONE : AppTypes::CP_MODE_BUTTON_PANEL, panel);
    InAppWebView frame;
    ChromiumWebView* view = showInFrame(frame, page, AppTypes::QAV_QUICK_APP);
    QVERIFY2(view, qPrintable(page));
    QCOMPARE(view->url().toString(), page);
    QCOMPARE(objectsSeenBy(view), seen);
    AppStateMgr::SetCurrentProfile("test", "127.0.0.1", server_.port(), "", "", "", "", 0);
    AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_NONE, QString());
  }

  // One kind-3 object for the dashboard and the in-app views until the frames go; one kind-4
  // object until the browser goes; the next need makes fresh ones.
  void registryLifetimes() {
    QPointer<QObject> shared = dashboardObject();
    QVERIFY(shared);
    {
      InAppWebView frame;
      QVERIFY(showInFrame(frame, server_.url("/quick"), AppTypes::QAV_QUICK_APP));
      QCOMPARE(AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_ZAVRID_API).value("ZAVRIDAPI"),
               static_cast<QObject*>(shared));
    }
    {
      WidgetManager frames;
      frames.destroyAllWidgets(true);
    }
    QVERIFY(!shared);
    QVERIFY(AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_ZAVRID_API).isEmpty());
    {
      InAppWebView frame;
      ChromiumWebView* view = showInFrame(frame, server_.url("/quick"), AppTypes::QAV_QUICK_APP);
      QVERIFY(view);
      QCOMPARE(objectsSeenBy(view), QString("ZAVRIDAPI"));
      QVERIFY(dashboardObject());
    }

    Browser::GetInstance();
    QPointer<QObject> viewerApi = AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_BROWSER).value("ZAVRID_APP_VIEWER_API");
    QVERIFY(viewerApi);
    Browser::DestroyInstance();
    QVERIFY(!viewerApi);
    QVERIFY(AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_BROWSER).isEmpty());
    Browser::GetInstance();
    QVERIFY(AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_BROWSER).value("ZAVRID_APP_VIEWER_API"));
    Browser::DestroyInstance();
  }
};

QORA_WEB_TEST_MAIN(JsBridgeTest)
#include "js_bridge_test.moc"

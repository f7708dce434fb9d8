// The in-app view of the main window in the real web engine: which published objects a page
// sees through the web channel for each view kind, the progress bar, and a second load that
// stops the first and reuses the one view.
#include "appcore/app_state_mgr.h"
#include "browser/chromium_web_page.h"
#include "browser/chromium_web_view.h"
#include "browser/in_app_web_view.h"
#include "browser/support/loopback_http_server.h"
#include "browser/support/web_test.h"

#include <QApplication>
#include <QProgressBar>
#include <QtTest>

namespace {

const char kTest[] = "in_app_web_view_test";

// A page that lists the objects its web channel delivers, or "none" without a channel.
const char kChannelPage[] =
    "<script src='qrc:///qtwebchannel/qwebchannel.js'></script>"
    "<p id='out'>waiting</p><script>"
    "if (typeof qt === 'undefined' || !qt.webChannelTransport) {"
    "  document.getElementById('out').textContent = 'none';"
    "} else { new QWebChannel(qt.webChannelTransport, function(ch) {"
    "  document.getElementById('out').textContent = Object.keys(ch.objects).sort().join(',') || 'empty'; }); }"
    "</script>";

class Marker : public QObject {
  Q_OBJECT
};

}  // namespace

class InAppWebViewTest : public QObject {
  Q_OBJECT

 private:
  LoopbackHttpServer server_;
  Marker* dashboard_ = nullptr;  // the registry owns and deletes it

 private slots:
  void initTestCase() {
    QVERIFY(server_.isListening());
    // Pages get objects only from the gateway's host: the loopback server stands in for it.
    AppStateMgr::SetCurrentProfile("test", "127.0.0.1", server_.port(), "", "", "", "", 0);
    server_.route("/channel", LoopbackHttpServer::Page("Channel", kChannelPage));
    LoopbackHttpServer::Response slow = LoopbackHttpServer::Page("Slow", QString(200000, QLatin1Char('x')));
    slow.trickleMs = 100;
    slow.trickleBytes = 512;
    server_.route("/slow", slow);
  }

  void cleanup() {
    AppStateMgr::RemoveJsBridgeObject(AppTypes::JSB_USER_REGISTRATION);
    AppStateMgr::RemoveJsBridgeObject(AppTypes::JSB_ZAVRID_API);
  }

  // Registration and recovery see kind 1, control panel and quick apps kind 3 ("ZAVRIDAPI"
  // made on first use when nobody registered one), other kinds no channel at all.
  void objectsByViewKind_data() {
    QTest::addColumn<int>("view");
    QTest::addColumn<bool>("registerFirst");
    QTest::addColumn<QString>("seen");
    QTest::newRow("registration") << int(AppTypes::QAV_REGISTER) << true << "Register";
    QTest::newRow("recovery") << int(AppTypes::QAV_RECOVER) << true << "Register";
    QTest::newRow("registration, nothing published") << int(AppTypes::QAV_REGISTER) << false << "none";
    QTest::newRow("control panel, dashboard's object") << int(AppTypes::QAV_CONTROL_PANEL) << true << "ZAVRIDAPI";
    QTest::newRow("quick app, made on first use") << int(AppTypes::QAV_QUICK_APP) << false << "ZAVRIDAPI";
    QTest::newRow("browser kind") << int(AppTypes::QAV_BROWSER) << true << "none";
  }
  void objectsByViewKind() {
    QFETCH(int, view);
    QFETCH(bool, registerFirst);
    QFETCH(QString, seen);
    if (registerFirst) {
      dashboard_ = new Marker;
      AppStateMgr::addJavascriptAPIObject(AppTypes::JSB_USER_REGISTRATION, "Register", new Marker);
      AppStateMgr::addJavascriptAPIObject(AppTypes::JSB_ZAVRID_API, "ZAVRIDAPI", dashboard_);
    }
    InAppWebView frame;
    frame.resize(500, 300);
    frame.show();
    frame.LoadUrl(server_.url("/channel"), static_cast<AppTypes::QuickAppView>(view));
    auto* webView = frame.findChild<ChromiumWebView*>();
    QVERIFY(webView);
    QVERIFY(WebTest::WaitForLoad(webView));
    QVERIFY(WebTest::WaitForScript(webView->page(), "document.getElementById('out').textContent", seen));
    if (registerFirst) {
      // The dashboard's object is used unchanged, never replaced.
      QCOMPARE(AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_ZAVRID_API).value("ZAVRIDAPI"),
               static_cast<QObject*>(dashboard_));
    } else if (view == AppTypes::QAV_QUICK_APP) {
      QVERIFY(AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_ZAVRID_API).contains("ZAVRIDAPI"));
    }
    WebTest::SaveScreenshot(&frame, kTest, QString("kind_%1").arg(view));
    QCOMPARE(frame.findChild<QProgressBar*>("progressBar")->value(), 0);
  }

  // A second load stops the slow first one and goes into the same view, which still fills the
  // content area after a resize.
  void secondLoadStopsFirstAndReusesView() {
    InAppWebView frame;
    frame.resize(500, 300);
    frame.show();
    frame.LoadUrl(server_.url("/slow"), AppTypes::QAV_QUICK_APP);
    auto* webView = frame.findChild<ChromiumWebView*>();
    QVERIFY(webView);
    auto* bar = frame.findChild<QProgressBar*>("progressBar");
    QTRY_VERIFY(bar->value() > 0 && bar->value() < 100);
    QSignalSpy finished(webView, &QWebEngineView::loadFinished);
    // How the first load ended, as the view's page tells it at that moment.
    QList<bool> stopped;
    auto* page = static_cast<ChromiumWebPage*>(webView->page());
    connect(webView, &QWebEngineView::loadFinished, page, [&] { stopped << page->LoadWasStopped(); });
    frame.LoadUrl(server_.url("/channel"), AppTypes::QAV_CONTROL_PANEL);
    // The slow page would trickle for half a minute: its load ends at once instead, as a stop.
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 5000);
    QVERIFY(!stopped.isEmpty());
    QVERIFY(stopped.first());
    QTRY_COMPARE(webView->url().path(), QString("/channel"));
    QCOMPARE(frame.findChildren<ChromiumWebView*>().size(), 1);
    frame.resize(600, 400);
    QTRY_COMPARE(webView->width(), 600);
  }
};

QORA_WEB_TEST_MAIN(InAppWebViewTest)
#include "in_app_web_view_test.moc"

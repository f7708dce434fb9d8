// The browser shell in the real web engine on an X display of its own, with pages from a
// loopback server: tab look-up and reuse across windows, window reuse and developer-tools
// windows, closing, pages that open tabs and windows, the header (stop/reload, address line),
// developer tools, certificate errors, zoom keys, printing and uploads through the seams.
#include "app/support/recording_seams.h"
#include "appcore/app_state_mgr.h"
#include "browser/browser.h"
#include "browser/browser_main_window.h"
#include "browser/chromium_web_view.h"
#include "browser/in_app_web_view.h"
#include "browser/support/loopback_http_server.h"
#include "browser/support/web_test.h"
#include "browser/tab_widget.h"
#include "tests/ui/support/layout_check.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

namespace {

const char kTest[] = "browser_shell_test";

QList<BrowserMainWindow*> openWindows() {
  QList<BrowserMainWindow*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<BrowserMainWindow*>(widget);
    if (window && window->isVisible()) windows << window;
  }
  return windows;
}

ChromiumWebView* tabAt(BrowserMainWindow* window, int index) {
  return qobject_cast<ChromiumWebView*>(window->GetTabWidget()->widget(index));
}

ChromiumWebView* currentTab(BrowserMainWindow* window) {
  return qobject_cast<ChromiumWebView*>(window->GetTabWidget()->currentWidget());
}

// What the main window does with a browser request.
QWidget* request(const QString& title, const QString& url, bool bridge = false) {
  Browser* browser = Browser::GetInstance();
  QString name = title.trimmed();
  if (QWidget* found = browser->GetTabByTitle(name)) return found;
  WebViewSpecs specs;
  specs.title = title;
  specs.url = url;
  specs.enableJsBridge = bridge;
  BrowserMainWindow* window = browser->CreateBrowserWindow(false);
  window->loadUrl(specs);
  return window;
}

void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

bool sameIcon(const QIcon& shown, const QString& path) {
  return shown.pixmap(20, 20).toImage() == QIcon(path).pixmap(20, 20).toImage();
}

int inspectorEntries(QMenu* menu) {
  int count = 0;
  for (QAction* action : menu->actions()) {
    if (action->text() == "Inspect" || action->text() == "Inspect element") ++count;
  }
  return count;
}

}  // namespace

class BrowserShellTest : public QObject {
  Q_OBJECT

 private:
  LoopbackHttpServer server_;
  QTemporaryDir appDir_;

 private slots:
  void initTestCase() {
    QVERIFY(server_.isListening());
    QVERIFY(WebTest::UseAppDirectory(appDir_.path()));
    AppStateMgr::SetAppName("Trevana");
    server_.route("/count", LoopbackHttpServer::Page("Counted", "<p>counted</p>"));
    LoopbackHttpServer::Response slow = LoopbackHttpServer::Page("Slow", QString(200000, QLatin1Char('x')));
    slow.trickleMs = 100;
    slow.trickleBytes = 512;
    server_.route("/slow", slow);
    server_.route("/portal", LoopbackHttpServer::Page("Portal Home", "<h1>Portal</h1><p>Welcome to the portal.</p>"));
    server_.route("/target", LoopbackHttpServer::Page("Target", "<p id='t'>target</p>"));
    server_.route("/links", LoopbackHttpServer::Page(
                                "Links", "<a id='blank' href='/target' target='_blank'>new tab</a>"
                                         "<button id='popup' onclick=\"window.open('/target','w2',"
                                         "'width=400,height=300')\">popup</button>"));
    server_.route("/upload", LoopbackHttpServer::Page(
                                 "Upload", "<input id='file' type='file' accept='.pdf,image/png' "
                                           "style='width:300px;height:40px'>"));
    server_.route("/print", LoopbackHttpServer::Page("Printable", "<h1>Printable page</h1><p>Quarterly statement</p>"));
    server_.route("/statement", LoopbackHttpServer::Download("statement.txt", "opening balance 100.00\n"));
    server_.route("/statements", LoopbackHttpServer::Page(
                                     "Statements", "<a id='file' href='/statement'>statement.txt</a>"));
  }

  void init() {
    Browser::DestroyInstance();
    settle();
    AppStateMgr::SetDeveloperToolsDisabled(true);
    AppStateMgr::UrlToBeShown(false);
  }

  void cleanupTestCase() {
    Browser::DestroyInstance();
    settle();
  }

  // A second request with the same name finds the open tab: no new tab, no new load.
  void sameTitleReusesTab() {
    auto* window = qobject_cast<BrowserMainWindow*>(request("Mail", server_.url("/count")));
    QVERIFY(window);
    QVERIFY(WebTest::WaitForLoad(currentTab(window)));
    QCOMPARE(server_.hits("/count"), 1);
    ChromiumWebView* first = currentTab(window);
    // The title comes with its own signal, after the load's end on a busy machine.
    QTRY_COMPARE_WITH_TIMEOUT(window->GetTabWidget()->tabText(0), QString("Counted"), 20000);

    QCOMPARE(request("Mail", server_.url("/count")), window);
    QTest::qWait(300);
    QCOMPARE(window->GetTabWidget()->count(), 1);
    QCOMPARE(currentTab(window), first);
    QCOMPARE(server_.hits("/count"), 1);
    QCOMPARE(openWindows().size(), 1);
    WebTest::SaveScreenshot(window, kTest, "tab_reused");
  }

  // Names: trimmed, blank → "Untitled", compared case-sensitively across all windows; each window
  // holding the name gets that tab current and the last one in list order is returned.
  void tabLookupAcrossWindows() {
    Browser* browser = Browser::GetInstance();
    BrowserMainWindow* first = browser->CreateBrowserWindow(false);
    for (QString title : {QString(" Mail "), QString("   "), QString("Docs")}) {
      WebViewSpecs specs;
      specs.title = title;
      specs.url = "about:blank";
      first->loadUrl(specs);
    }
    BrowserMainWindow* second = browser->CreateBrowserWindow(true);
    WebViewSpecs specs;
    specs.title = "Mail";
    specs.url = "about:blank";
    second->loadUrl(specs);
    WebViewSpecs other;
    other.title = "Calendar";
    other.url = "about:blank";
    second->loadUrl(other);
    QCOMPARE(tabAt(first, 0)->mName, QString("Mail"));
    QCOMPARE(tabAt(first, 1)->mName, QString("Untitled"));

    struct Row {
      QString name;
      QWidget* found;
      int firstCurrent;
      int secondCurrent;
    };
    const Row rows[] = {
        {"mail", nullptr, 2, 1},  // letter case differs: nothing, nothing changes
        {"Mail", second, 0, 0},
        {"Untitled", first, 1, 0},
        {"Docs", first, 2, 0},
        {" Mail ", nullptr, 2, 0},  // the look-up does not trim
        {"", nullptr, 2, 0},
    };
    for (const Row& row : rows) {
      QString name = row.name;
      QCOMPARE(browser->GetTabByTitle(name), row.found);
      QCOMPARE(first->GetTabWidget()->currentIndex(), row.firstCurrent);
      QCOMPARE(second->GetTabWidget()->currentIndex(), row.secondCurrent);
    }
  }

  // The last tab closes its window, which leaves the list; the next request opens a new one.
  void closingLastTabClosesWindow() {
    auto* window = qobject_cast<BrowserMainWindow*>(request("One", "about:blank"));
    WebViewSpecs specs;
    specs.title = "Two";
    specs.url = "about:blank";
    window->loadUrl(specs);
    QPointer<BrowserMainWindow> watched(window);
    TabWidget* tabs = window->GetTabWidget();
    QCOMPARE(tabs->count(), 2);
    tabs->CloseTab(5);  // no page there
    QCOMPARE(tabs->count(), 2);
    tabs->CloseTab(0);
    QCOMPARE(tabs->count(), 1);
    QVERIFY(window->isVisible());
    tabs->CloseTab(0);
    settle();
    QVERIFY(watched.isNull());
    QString name = "Two";
    QCOMPARE(Browser::GetInstance()->GetTabByTitle(name), nullptr);
    QWidget* again = request("Two", "about:blank");
    QVERIFY(again);
    QCOMPARE(openWindows().size(), 1);
  }

  // Developer-tools windows are never reused; among normal windows the first created is.
  void createBrowserWindowSkipsDeveloperTools() {
    AppStateMgr::SetDeveloperToolsDisabled(false);
    auto* window = qobject_cast<BrowserMainWindow*>(request("Portal", server_.url("/portal")));
    QVERIFY(WebTest::WaitForLoad(currentTab(window)));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(currentTab(window)->focusProxy(), Qt::Key_F12);
    QTRY_COMPARE(openWindows().size(), 2);
    BrowserMainWindow* tools = nullptr;
    for (BrowserMainWindow* candidate : openWindows()) {
      if (candidate->IsDevToolWindow()) tools = candidate;
    }
    QVERIFY(tools);
    QCOMPARE(tabAt(tools, 0)->mName, QString("Untitled"));
    for (const char* button : {"btnBack", "btnForward", "btnStopReload", "btnDownload"}) {
      QVERIFY(tools->findChild<QPushButton*>(button)->isHidden());
    }
    QTRY_VERIFY(!tabAt(tools, 0)->url().isEmpty());
    WebTest::SaveScreenshot(tools, kTest, "developer_tools");

    window->close();
    settle();
    QCOMPARE(openWindows(), QList<BrowserMainWindow*>{tools});
    Browser* browser = Browser::GetInstance();
    BrowserMainWindow* fresh = browser->CreateBrowserWindow(false);
    QVERIFY(fresh != tools);
    QVERIFY(!fresh->IsDevToolWindow());
    BrowserMainWindow* forced = browser->CreateBrowserWindow(true);
    QVERIFY(forced != fresh);
    QCOMPARE(browser->CreateBrowserWindow(false), fresh);
  }

  // A link with target "_blank" opens a current tab in the same window, window.open with
  // features a new window; a page of the in-app view opens nothing.
  void pagesOpenTabsAndWindows() {
    auto* window = qobject_cast<BrowserMainWindow*>(request("Links", server_.url("/links"), true));
    QVERIFY(WebTest::WaitForLoad(currentTab(window)));
    WebTest::Run(currentTab(window)->page(), "document.getElementById('blank').click()");
    QTRY_COMPARE(window->GetTabWidget()->count(), 2);
    ChromiumWebView* opened = tabAt(window, 1);
    QCOMPARE(window->GetTabWidget()->currentIndex(), 1);
    QCOMPARE(opened->mName, QString("Untitled"));
    QTRY_COMPARE(opened->url().path(), QString("/target"));
    // The opener's objects come along: the new page has a web channel.
    QVERIFY(WebTest::WaitForScript(opened->page(), "typeof qt !== 'undefined' && !!qt.webChannelTransport", true));
    QTRY_COMPARE(window->GetTabWidget()->tabText(1), QString("Target"));
    WebTest::SaveScreenshot(window, kTest, "link_opened_tab");

    window->GetTabWidget()->setCurrentIndex(0);
    WebTest::Run(tabAt(window, 0)->page(), "document.getElementById('popup').click()");
    QTRY_COMPARE(openWindows().size(), 2);
    BrowserMainWindow* popup = openWindows().first() == window ? openWindows().last() : openWindows().first();
    QCOMPARE(window->GetTabWidget()->count(), 2);
    QCOMPARE(popup->GetTabWidget()->count(), 1);
    QTRY_COMPARE(currentTab(popup)->url().path(), QString("/target"));

    InAppWebView inApp;
    inApp.resize(500, 300);
    inApp.show();
    inApp.LoadUrl(server_.url("/links"), AppTypes::QAV_QUICK_APP);
    auto* inAppView = inApp.findChild<ChromiumWebView*>();
    QVERIFY(WebTest::WaitForLoad(inAppView));
    WebTest::Run(inAppView->page(), "document.getElementById('blank').click();"
                                    "document.getElementById('popup').click()");
    QTest::qWait(500);
    QCOMPARE(openWindows().size(), 2);
    QCOMPARE(window->GetTabWidget()->count(), 2);
    QCOMPARE(inApp.findChildren<ChromiumWebView*>().size(), 1);
    QCOMPARE(inAppView->url().path(), QString("/links"));
    AppStateMgr::RemoveJsBridgeObject(AppTypes::JSB_ZAVRID_API);
  }

  void stopReloadButton_data() {
    QTest::addColumn<int>("progress");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("bar");
    QTest::newRow("0") << 0 << false << 0;
    QTest::newRow("1") << 1 << true << 1;
    QTest::newRow("99") << 99 << true << 99;
    QTest::newRow("100") << 100 << false << 0;
    QTest::newRow("failed") << -1 << false << 0;
  }
  void stopReloadButton() {
    QFETCH(int, progress);
    QFETCH(bool, stop);
    QFETCH(int, bar);
    BrowserMainWindow* window = Browser::GetInstance()->CreateBrowserWindow(false);
    emit window->GetTabWidget()->LoadProgress(progress);
    auto* button = window->findChild<QPushButton*>("btnStopReload");
    QVERIFY(sameIcon(button->icon(), stop ? ":/stoploading" : ":/refresh"));
    QCOMPARE(button->toolTip(), QString(stop ? "Stop loading the current page" : "Reload the current page"));
    QCOMPARE(window->findChild<QProgressBar*>("progressBar")->value(), bar);
  }

  // The stop button ends a running load: the tab reports it as not finished (the engine calls
  // a stopped page whose first bytes arrived a success), and a finished load afterwards as
  // finished again.
  void stoppedLoadIsNotReportedAsFinished() {
    auto* window = qobject_cast<BrowserMainWindow*>(request("Slow", server_.url("/slow")));
    ChromiumWebView* view = currentTab(window);
    QTRY_VERIFY(view->LoadProgress() > 0 && view->LoadProgress() < 100);
    auto* button = window->findChild<QPushButton*>("btnStopReload");
    QVERIFY(sameIcon(button->icon(), ":/stoploading"));
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    button->click();
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 5000);
    QCOMPARE(view->LoadProgress(), -1);
    QVERIFY(sameIcon(view->FavIcon(), ":/Warning"));
    QVERIFY(sameIcon(button->icon(), ":/refresh"));
    view->LoadUrl(QUrl(server_.url("/portal")));
    QVERIFY(WebTest::WaitForLoad(view));
    QCOMPARE(view->LoadProgress(), 100);
    window->close();
    settle();
  }

  // A link that turns into a download leaves the page it was clicked on shown as loaded: the
  // engine ends that navigation as failed, which must not put the failure sign on the tab.
  void downloadLinkKeepsThePageLoaded() {
    RecordingFileDialog declined;
    declined.answerSave = [](const QString&, const QString&) { return QString(); };
    AppStateMgr::SetAskBeforeDownload(false);
    auto* window = qobject_cast<BrowserMainWindow*>(request("Statements", server_.url("/statements")));
    ChromiumWebView* view = currentTab(window);
    QVERIFY(WebTest::WaitForLoad(view));
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    WebTest::Run(view->page(), "document.getElementById('file').click()");
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && !declined.dialogs().empty(), 5000);
    settle();
    QCOMPARE(view->LoadProgress(), 100);
    QVERIFY(!sameIcon(view->FavIcon(), ":/Warning"));
    QCOMPARE(view->url().path(), QString("/statements"));
    window->close();
    settle();
  }

  // The address line shows the page's title (then not framed as an address field), or with the
  // setting on its address; a new window shows the application's name; the line always shows
  // its beginning.
  void addressLineModes() {
    auto line = [](BrowserMainWindow* window) { return window->findChild<QLineEdit*>("leURL"); };
    AppStateMgr::UrlToBeShown(false);
    BrowserMainWindow* titled = Browser::GetInstance()->CreateBrowserWindow(true);
    QCOMPARE(line(titled)->text(), QString("ZAVRIDAppViewer: Trevana"));
    WebViewSpecs specs;
    specs.title = "Portal";
    specs.url = server_.url("/portal");
    titled->loadUrl(specs);
    QVERIFY(WebTest::WaitForLoad(currentTab(titled)));
    QTRY_COMPARE(line(titled)->text(), QString("Portal Home"));
    QCOMPARE(line(titled)->cursorPosition(), 0);
    QVERIFY(!line(titled)->hasFrame());  // a title, not dressed as an address field
    QCOMPARE(layoutcheck::Problems(titled), QStringList());  // within its screen, nothing cut off
    WebTest::SaveScreenshot(titled, kTest, "address_line_title");

    AppStateMgr::UrlToBeShown(true);
    BrowserMainWindow* addressed = Browser::GetInstance()->CreateBrowserWindow(true);
    QCOMPARE(line(addressed)->text(), QString("ZAVRIDAppViewer: Trevana"));
    addressed->loadUrl(specs);
    QVERIFY(WebTest::WaitForLoad(currentTab(addressed)));
    QTRY_COMPARE(line(addressed)->text(), server_.url("/portal"));
    QVERIFY(line(addressed)->hasFrame());
    line(addressed)->setCursorPosition(5);
    QCOMPARE(line(addressed)->cursorPosition(), 0);
    WebTest::SaveScreenshot(addressed, kTest, "address_line_url");
  }

  // Off: no context menu, no F12, no developer-tools window. On: exactly one inspector entry,
  // before and after the page has an inspector.
  void developerToolsSwitch() {
    auto* window = qobject_cast<BrowserMainWindow*>(request("Portal", server_.url("/portal")));
    ChromiumWebView* view = currentTab(window);
    QVERIFY(WebTest::WaitForLoad(view));
    QCOMPARE(view->contextMenuPolicy(), Qt::NoContextMenu);
    for (QShortcut* shortcut : view->findChildren<QShortcut*>()) QVERIFY(shortcut->key() != QKeySequence(Qt::Key_F12));
    emit view->DevToolsRequestedByPage(view->page());
    QTest::qWait(200);
    QCOMPARE(openWindows().size(), 1);

    Browser::DestroyInstance();
    settle();
    AppStateMgr::SetDeveloperToolsDisabled(false);
    window = qobject_cast<BrowserMainWindow*>(request("Portal", server_.url("/portal")));
    view = currentTab(window);
    QVERIFY(WebTest::WaitForLoad(view));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    for (int round = 0; round < 2; ++round) {
      QVERIFY(WebTest::ClickElement(view, "h1", Qt::RightButton));
      QMenu* menu = nullptr;
      QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr);
      QCOMPARE(inspectorEntries(menu), 1);
      if (round == 0) {
        QCOMPARE(menu->actions().last()->text(), QString("Inspect"));
        WebTest::SaveScreenshot(window, kTest, "context_menu");
        QSignalSpy asked(view, &ChromiumWebView::DevToolsRequestedByPage);
        menu->actions().last()->trigger();
        QCOMPARE(asked.count(), 1);
        menu->close();
        QTRY_COMPARE(openWindows().size(), 2);
      } else {
        // With an inspector attached the engine offers its own entry, relabelled.
        QCOMPARE(view->page()->action(QWebEnginePage::InspectElement)->text(), QString("Inspect element"));
        menu->close();
      }
      settle();
    }
  }

  void selfSignedCertificateRefused() {
    QTemporaryDir dir;
    QProcess make;
    make.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                           "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir.filePath("key.pem"), "-out",
                           dir.filePath("cert.pem")});
    QVERIFY(make.waitForFinished(20000));
    QCOMPARE(make.exitCode(), 0);
    QProcess tls;
    tls.setProcessChannelMode(QProcess::MergedChannels);
    tls.start("openssl", {"s_server", "-accept", "127.0.0.1:0", "-www", "-cert", dir.filePath("cert.pem"), "-key",
                          dir.filePath("key.pem")});
    QVERIFY(tls.waitForStarted());
    QString port;
    const QRegularExpression accept("ACCEPT 127\\.0\\.0\\.1:([0-9]+)");
    QTRY_VERIFY((port = accept.match(QString::fromLatin1(tls.peek(4096))).captured(1)) != QString());

    auto* window = qobject_cast<BrowserMainWindow*>(request("Bank", "https://127.0.0.1:" + port + "/"));
    ChromiumWebView* view = currentTab(window);
    QVERIFY(!WebTest::WaitForLoad(view));
    QCOMPARE(view->LoadProgress(), -1);
    QVERIFY(sameIcon(view->FavIcon(), ":/Warning"));
    QVERIFY(WebTest::Run(view->page(), "document.body.innerText").toString().indexOf("GET /") < 0);
    // The engine's page about the refused certificate names the reason. Its text and its first
    // painted frame come well after the load's end on a scaled desktop: the picture waits for
    // both.
    QVERIFY(WebTest::WaitForPageText(view, "ERR_CERT_AUTHORITY_INVALID"));
    WebTest::SaveScreenshot(window, kTest, "certificate_refused");
    tls.kill();
    tls.waitForFinished();
  }

  void zoomKeys() {
    auto* window = qobject_cast<BrowserMainWindow*>(request("Portal", server_.url("/portal")));
    ChromiumWebView* view = currentTab(window);
    QVERIFY(WebTest::WaitForLoad(view));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(view->zoomFactor(), 1.0);
    QTest::keyClick(view->focusProxy(), Qt::Key_Equal, Qt::ControlModifier);
    QTest::keyClick(view->focusProxy(), Qt::Key_Plus, Qt::ControlModifier);
    QTRY_VERIFY(qAbs(view->zoomFactor() - 1.2) < 1e-6);
    QTest::keyClick(view->focusProxy(), Qt::Key_Minus, Qt::ControlModifier);
    QTRY_VERIFY(qAbs(view->zoomFactor() - 1.1) < 1e-6);
    QTest::keyClick(view->focusProxy(), Qt::Key_0, Qt::ControlModifier);
    QTRY_COMPARE(view->zoomFactor(), 1.0);
  }

  // The page's print request and the print key both go through the dialog seam to the printer.
  void printsToPdf() {
    QTemporaryDir dir;
    const QString pdf = dir.filePath("page.pdf");
    PdfPrintDialog dialog(pdf);
    auto* window = qobject_cast<BrowserMainWindow*>(request("Print", server_.url("/print")));
    ChromiumWebView* view = currentTab(window);
    QVERIFY(WebTest::WaitForLoad(view));
    WebTest::Run(view->page(), "window.print()");
    QTRY_COMPARE_WITH_TIMEOUT(dialog.shown, 1, 10000);
    // The engine renders the whole page into the file: on a loaded machine that takes tens of
    // seconds. This bound stays above the program's own wait for the printing's result.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pdf).size() > 1000, PrintWaitMs());
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(5), QByteArray("%PDF-"));
    file.close();
    QFile::remove(pdf);

    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keySequence(view->focusProxy(), QKeySequence::Print);
    QTRY_COMPARE(dialog.shown, 2);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pdf).size() > 1000, PrintWaitMs());  // as above
  }

  // Even a field that takes one file gets a dialog in which several may be chosen.
  void uploadOffersSeveralFiles() {
    QTemporaryDir dir;
    for (const char* name : {"a.pdf", "b.pdf"}) {
      QFile file(dir.filePath(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("%PDF-1.4\n");
    }
    RecordingFileDialog files;
    files.openAnswer = QStringList{dir.filePath("a.pdf"), dir.filePath("b.pdf")};
    auto* window = qobject_cast<BrowserMainWindow*>(request("Upload", server_.url("/upload")));
    ChromiumWebView* view = currentTab(window);
    QVERIFY(WebTest::WaitForLoad(view));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(WebTest::ClickElement(view, "#file"));
    QTRY_COMPARE(files.dialogs().size(), size_t(1));
    QCOMPARE(files.dialogs().front().caption, QString("Upload File"));
    QCOMPARE(files.dialogs().front().folder, QString());
    QVERIFY(files.dialogs().front().filter.endsWith("All Files (*.*)"));
    QVERIFY(WebTest::WaitForScript(view->page(), "document.getElementById('file').files.length > 0", true));
  }
};

QORA_WEB_TEST_MAIN(BrowserShellTest)
#include "browser_shell_test.moc"

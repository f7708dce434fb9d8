/*
 * Keeps the process's single browser object and the list of its windows. GetInstance builds it on
 * first use, hooks the default profile's downloads and registers the bridge object. A page request
 * is first matched against open tabs with GetTabByTitle and otherwise goes to a window from
 * CreateBrowserWindow. Windows take themselves off the list through RemoveBrowserWindow when they
 * close or are destroyed, so it holds no dangling pointers. DestroyInstance deletes the windows
 * first and the bridge objects after them.
 */
#include "browser/browser.h"

#include "appcore/app_state_mgr.h"
#include "browser/browser_main_window.h"
#include "browser/chromium_web_view.h"
#include "browser/download_manager.h"
#include "browser/tab_widget.h"
#include "browser/zavrid_api_js_bridge.h"

#include <QWebEngineProfile>
#include <QWebEngineSettings>

Browser* Browser::mpBrowser = nullptr;

namespace {

// Clears only the minimized bit, so a window that was maximized before it was minimized comes back
// maximized.
void activate(QWidget* window) {
  window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
}

}  // namespace

Browser::Browser() {
  QWebEngineSettings* settings = QWebEngineSettings::defaultSettings();
  settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
  // Running http scripts inside https pages stays refused: it would hand a page that the user
  // sees as protected to anyone on the path of the plain request.
  settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
}

Browser::~Browser() {
  // Each window's destructor calls RemoveBrowserWindow, which would change the list while
  // qDeleteAll walks it. Working on a copy with the member already empty makes those calls
  // harmless.
  const QList<BrowserMainWindow*> windows = windows_;
  windows_.clear();
  qDeleteAll(windows);
}

Browser* Browser::GetInstance() {
  if (!mpBrowser) {
    mpBrowser = new Browser();
    connect(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested, mpBrowser,
            &Browser::OnDownloadRequested, Qt::UniqueConnection);
    mpBrowser->InitializeJsBridge();
  }
  return mpBrowser;
}

void Browser::DestroyInstance() {
  delete mpBrowser;
  mpBrowser = nullptr;
  AppStateMgr::RemoveJsBridgeObject(AppTypes::JSB_BROWSER);
}

void Browser::InitializeJsBridge() {
  // A group that already holds an object is left alone, so the name is not registered twice.
  if (!AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_BROWSER).isEmpty()) return;
  AppStateMgr::addJavascriptAPIObject(AppTypes::JSB_BROWSER, QStringLiteral("ZAVRID_APP_VIEWER_API"),
                                      new ZAVRID_APIJSBridge(nullptr));
}

QWidget* Browser::GetTabByTitle(QString& title) {
  QWidget* found = nullptr;
  for (BrowserMainWindow* window : qAsConst(windows_)) {
    TabWidget* tabs = window->GetTabWidget();
    for (int i = 0; i < tabs->count(); ++i) {
      auto* view = dynamic_cast<WebView*>(tabs->widget(i));
      if (!view || view->mName != title) continue;
      tabs->setCurrentIndex(i);
      activate(window);
      found = window;
      break;
    }
  }
  return found;
}

BrowserMainWindow* Browser::CreateBrowserWindow(bool forceNew) {
  BrowserMainWindow* window = nullptr;
  if (!forceNew) {
    for (BrowserMainWindow* candidate : qAsConst(windows_)) {
      if (!candidate->IsDevToolWindow()) {
        window = candidate;
        break;
      }
    }
  }
  if (!window) {
    window = new BrowserMainWindow();
    window->SetBrowser(this);
    windows_.append(window);
  }
  if (!AppStateMgr::IsDeveloperToolsDisabled()) {
    // A reused window passes here again on each call; without the unique connection one request
    // would open several developer-tools windows.
    connect(window, &BrowserMainWindow::RequestDevTools, this, &Browser::CreateDevToolWindow, Qt::UniqueConnection);
  }
  activate(window);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

void Browser::RemoveBrowserWindow(BrowserMainWindow* window) { windows_.removeOne(window); }

void Browser::OnDownloadRequested(QWebEngineDownloadItem* download) {
  DownloadManager* manager = DownloadManager::GetInstance();
  manager->show_download_manager();
  manager->StartDownload(download);
}

void Browser::CreateDevToolWindow(QWebEnginePage* pPage) {
  if (!pPage) return;
  auto* window = new BrowserMainWindow();
  window->SetBrowser(this);
  windows_.append(window);
  // The flag makes CreateBrowserWindow pass over this window, so ordinary pages never land in it.
  window->SetDevToolWindow(true);
  WebViewSpecs specs;
  QHash<QString, QObject*> objects = AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_BROWSER);
  auto* view = qobject_cast<ChromiumWebView*>(window->GetTabWidget()->CreateTab(specs, objects));
  if (!view) return;
  // The view must be attached before the action is triggered, since InspectElement works on the
  // inspector already attached to the page.
  pPage->setDevToolsPage(view->page());
  pPage->triggerAction(QWebEnginePage::InspectElement);
}

// The engine's side of the browser table: the calls over the browser, the download window and the
// web view. Exported from the module; linked in directly by programs that carry the engine.
#include "browser/browser.h"
#include "browser/browser_engine.h"
#include "browser/browser_main_window.h"
#include "browser/chromium_web_view.h"
#include "browser/download_manager.h"

#include <QUrl>

namespace {

// A title match wins over the address: when a tab already carries the title, request.url is not
// loaded and the tab keeps its present page.
void openPage(WebViewSpecs& request) {
  Browser* browser = Browser::GetInstance();
  QWidget* tab = browser->GetTabByTitle(request.title);
  // GetTabByTitle returns the browser window rather than the tab's view, and window() of a
  // top-level widget is the widget itself.
  QWidget* holder = tab ? tab->window() : nullptr;
  if (!tab) {
    BrowserMainWindow* window = browser->CreateBrowserWindow(false);
    window->loadUrl(request);
    holder = window;
  }
  if (holder) {
    holder->show();
    holder->raise();
    holder->activateWindow();
  }
}

bool downloading() {
  DownloadManager* downloads = DownloadManager::GetInstance();
  return downloads && downloads->is_download_in_progress();
}

void showDownloads() {
  if (DownloadManager* downloads = DownloadManager::GetInstance()) downloads->show_download_manager();
}

QWidget* createView(const QHash<QString, QObject*>& objects, QWidget* parent, AppTypes::QuickAppView view) {
  return new ChromiumWebView(objects, parent, view);
}

QWidget* createKeyboardView(const QHash<QString, QObject*>& objects) {
  auto* view = new ChromiumWebView(objects, nullptr, AppTypes::QAV_BROWSER);
  // Marked before the view is handed out, so the flag is set by the time the caller loads a page
  // through loadView.
  view->SetIsVirtualKeyboardWidget(true);
  return view;
}

// A null pointer or a widget of another class fails the cast and is ignored.
void loadView(QWidget* view, const QUrl& url) {
  if (auto* web = qobject_cast<ChromiumWebView*>(view)) web->LoadUrl(url);
}

void stopView(QWidget* view) {
  if (auto* web = qobject_cast<ChromiumWebView*>(view)) web->stop();
}

// The entries are matched to the struct's fields by position. closeBrowser, closeDownloads and
// showDownloads share one signature, so the compiler would not notice if two of them were swapped.
const BrowserEngineCalls kCalls{
    openPage, &Browser::DestroyInstance, &DownloadManager::DestroyInstance, downloading, showDownloads,
    createView, createKeyboardView, loadView, stopView,
};

}  // namespace

// C linkage keeps the name unmangled, because the loader finds this function with dlsym by its
// exact text; default visibility keeps it exported.
extern "C" __attribute__((visibility("default"))) const BrowserEngineCalls* qora_browser_engine_calls() {
  return &kCalls;
}

// The application's browser with one tab showing one page (the URL of the first argument),
// opened through the browser's own classes as the program's services open it. It runs until it
// is stopped.
#include "app/core/resource.h"
#include "app/process_entry.h"
#include "browser/browser.h"
#include "browser/browser_main_window.h"
#include "browser/web_view_specs.h"

#include <QApplication>

#include <unistd.h>

int main(int argc, char** argv) {
  ProcessEntry::PreparePrivilegedProcess(::geteuid() == 0);
  Resource::GetInstance();
  QApplication app(argc, argv);
  WebViewSpecs specs;
  specs.title = QStringLiteral("Bench page");
  specs.url = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("about:blank");
  BrowserMainWindow* window = Browser::GetInstance()->CreateBrowserWindow(false);
  window->loadUrl(specs);
  window->show();
  const int rc = app.exec();
  Browser::DestroyInstance();
  Resource::DestroyInstance();
  return rc;
}

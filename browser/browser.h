// The browser singleton and its windows. A placeholder: it opens no window and no page yet.
#pragma once

#include <QString>

class BrowserMainWindow;

// A request to open a page in the browser.
struct WebViewSpecs {
  QString title;
  int engine = 0;  // 0 the embedded engine; 1 for "IE" (opens no tab)
  QString url;
  int openMode = 0;  // 0 default, 1 "TAB", 2 "POPUP"
  bool options[5] = {false, true, true, true, true};  // display options the browser does not read
  bool enableJsBridge = false;
};

class BrowserMainWindow {
 public:
  void loadUrl(WebViewSpecs& specs);
};

class Browser {
 public:
  static Browser* GetInstance();
  // Deletes the singleton when it exists; in every case removes the browser tabs' bridge
  // objects from the state store.
  static void DestroyInstance();

  BrowserMainWindow* CreateBrowserWindow(bool developerTools);
  BrowserMainWindow* GetTabByTitle(QString& title);

 private:
  Browser() = default;
  static Browser* instance_;
};

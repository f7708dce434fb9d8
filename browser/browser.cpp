#include "browser/browser.h"

#include "app/core/app_state_mgr.h"

Browser* Browser::instance_ = nullptr;

void BrowserMainWindow::loadUrl(WebViewSpecs& /*specs*/) {}

Browser* Browser::GetInstance() {
  if (!instance_) instance_ = new Browser();
  return instance_;
}

void Browser::DestroyInstance() {
  delete instance_;
  instance_ = nullptr;
  AppStateMgr::RemoveJsBridgeObject(AppTypes::JSB_BROWSER);
}

BrowserMainWindow* Browser::CreateBrowserWindow(bool /*developerTools*/) {
  return nullptr;
}

BrowserMainWindow* Browser::GetTabByTitle(QString& /*title*/) {
  return nullptr;
}

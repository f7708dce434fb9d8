#include "browser/in_app_web_view.h"

#include "appcore/app_state_mgr.h"
#include "browser/chromium_web_view.h"
#include "browser/zavrid_api_js_bridge.h"
#include "ui_in_app_web_view.h"

namespace {

AppTypes::JSBridge bridgeKindFor(AppTypes::QuickAppView view) {
  switch (view) {
    case AppTypes::QAV_REGISTER:
    case AppTypes::QAV_RECOVER: return AppTypes::JSB_USER_REGISTRATION;
    case AppTypes::QAV_CONTROL_PANEL:
    case AppTypes::QAV_QUICK_APP: return AppTypes::JSB_ZAVRID_API;
    default: return AppTypes::JSB_NONE;
  }
}

}  // namespace

InAppWebView::InAppWebView(QWidget* parent) : QFrame(parent), ui(new Ui::InAppWebView) { ui->setupUi(this); }

InAppWebView::~InAppWebView() {
  if (view_) {
    view_->stop();
    delete view_.data();
  }
  delete ui;
}

void InAppWebView::LoadUrl(const QString& url, AppTypes::QuickAppView view) {
  const AppTypes::JSBridge kind = bridgeKindFor(view);
  if (kind == AppTypes::JSB_ZAVRID_API && AppStateMgr::getJavascriptAPIObjects(kind).isEmpty()) {
    AppStateMgr::addJavascriptAPIObject(kind, QStringLiteral("ZAVRIDAPI"), new ZAVRID_APIJSBridge(nullptr));
  }
  // The view stays where the layout put it: it keeps filling the content area on later loads.
  if (view_) {
    view_->stop();
  } else {
    view_ = new ChromiumWebView(AppStateMgr::getJavascriptAPIObjects(kind), this, view);
    ui->progressBar->setValue(0);
    connect(view_, &ChromiumWebView::WebViewLoadProgress, this, &InAppWebView::OnLoadProgress);
    ui->verticalLayout_2->addWidget(view_);
  }
  view_->LoadUrl(QUrl(url, QUrl::TolerantMode));
}

void InAppWebView::StopLoading() {
  if (view_) view_->stop();
}

void InAppWebView::OnLoadProgress(int progress, QWidget* /*webView*/) {
  ui->progressBar->setValue(progress >= 1 && progress <= 99 ? progress : 0);
}

/*
 * Hosts a single engine view in a frame and feeds its progress to the bar. The engine is reached
 * through a table of calls, so the view is held as a plain QWidget. Script objects live in
 * AppStateMgr and are shared by the frames that use the same kind.
 */
#include "browser/in_app_web_view.h"

#include "appcore/app_state_mgr.h"
#include "browser/browser_engine.h"
#include "browser/zavrid_api_js_bridge.h"
#include "ui_in_app_web_view.h"

#include <QUrl>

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
    // A view exists only once the engine is there.
    if (const BrowserEngineCalls* engine = BrowserEngine::IfLoaded()) engine->stopView(view_);
    delete view_.data();
  }
  delete ui;
}

void InAppWebView::LoadUrl(const QString& url, AppTypes::QuickAppView view) {
  const AppTypes::JSBridge kind = bridgeKindFor(view);
  // Registered once per kind, and before createView below, which takes the list of objects for the
  // new view.
  if (kind == AppTypes::JSB_ZAVRID_API && AppStateMgr::getJavascriptAPIObjects(kind).isEmpty()) {
    AppStateMgr::addJavascriptAPIObject(kind, QStringLiteral("ZAVRIDAPI"), new ZAVRID_APIJSBridge(nullptr));
  }
  const BrowserEngineCalls* engine = BrowserEngine::Get();
  // Without an engine no view is made and the frame stays as it was; a later call tries again.
  if (!engine) return;
  // The view stays where the layout put it: it keeps filling the content area on later loads.
  if (view_) {
    engine->stopView(view_);
  } else {
    view_ = engine->createView(AppStateMgr::getJavascriptAPIObjects(kind), this, view);
    ui->progressBar->setValue(0);
    // Connected by name because view_ is typed as QWidget; a mismatch in the signature shows up
    // only at run time.
    connect(view_, SIGNAL(WebViewLoadProgress(int, QWidget*)), this, SLOT(OnLoadProgress(int, QWidget*)));
    ui->verticalLayout_2->addWidget(view_);
  }
  engine->loadView(view_, QUrl(url, QUrl::TolerantMode));
}

void InAppWebView::StopLoading() {
  const BrowserEngineCalls* engine = BrowserEngine::IfLoaded();
  if (view_ && engine) engine->stopView(view_);
}

void InAppWebView::OnLoadProgress(int progress, QWidget* /*webView*/) {
  // A finished load empties the bar: 45 shows 45, while 100 and anything outside 1 to 99 show 0.
  ui->progressBar->setValue(progress >= 1 && progress <= 99 ? progress : 0);
}

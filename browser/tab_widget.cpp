/*
 * Manages browser tabs whose pages are ChromiumWebView objects and passes their reports on to the
 * window around it. CreateTab connects each view's signals to the slots here. Title, address,
 * progress, hover and icon reports go on when they come from the current tab. What a background
 * tab reported meanwhile is read back from the view by HandleCurrentTabChange when the user
 * switches to it, so the window shows the state of the tab in front.
 */
#include "browser/tab_widget.h"

#include "browser/browser_main_window.h"
#include "browser/chromium_web_view.h"

#include <QTabBar>

TabWidget::TabWidget(QWidget* parent) : QTabWidget(parent) {
  connect(this, &QTabWidget::tabCloseRequested, this, &TabWidget::CloseTab);
  connect(this, &QTabWidget::currentChanged, this, &TabWidget::HandleCurrentTabChange);
}

TabWidget::~TabWidget() {
  // The tabs' views are children, deleted by the base class after this part of the object is
  // gone; their pages still report changes while they close, which must not reach this widget.
  for (ChromiumWebView* view : findChildren<ChromiumWebView*>()) view->disconnect(this);
}

void TabWidget::LoadUrl(QUrl const& url, QWidget* view) {
  // A null pointer or a widget that is no WebView fails the cast and is ignored.
  if (auto* webView = dynamic_cast<WebView*>(view)) webView->LoadUrl(url);
}

void TabWidget::TriggerWebPageAction(QWebEnginePage::WebAction action) {
  if (auto* webView = dynamic_cast<WebView*>(currentWidget())) webView->TriggerWebPageAction(action, false);
}

QWidget* TabWidget::CreateTab(WebViewSpecs& specs, QHash<QString, QObject*>& jsObjects) {
  // Only engine 0 is served, so callers must be ready for a null result.
  if (specs.engine != 0) return nullptr;
  auto* view = new ChromiumWebView(jsObjects, this, AppTypes::QAV_BROWSER);
  const QString name = specs.title.trimmed();
  view->mName = name.isEmpty() ? QStringLiteral("Untitled") : name;
  connect(view, &ChromiumWebView::WebViewLinkHovered, this, &TabWidget::OnLinkHovered, Qt::UniqueConnection);
  connect(view, &ChromiumWebView::WebViewUrlChanged, this, &TabWidget::OnUrlChanged, Qt::UniqueConnection);
  connect(view, &ChromiumWebView::WebViewTitleChanged, this, &TabWidget::OnTitleChanged, Qt::UniqueConnection);
  connect(view, &ChromiumWebView::WebViewActionEnabledChanged, this, &TabWidget::WebViewActionEnabledChanged,
          Qt::UniqueConnection);
  connect(view, &ChromiumWebView::WebViewLoadProgress, this, &TabWidget::OnLoadProgress, Qt::UniqueConnection);
  connect(view, &ChromiumWebView::WebViewFavIconChanged, this, &TabWidget::OnFavIconChanged, Qt::UniqueConnection);
  connect(view, &ChromiumWebView::WebViewWindowClose, this, &TabWidget::OnWindowCloseRequested,
          Qt::UniqueConnection);
  connect(view, &ChromiumWebView::DevToolsRequestedByPage, this, &TabWidget::RequestDevToolWindowForPage,
          Qt::UniqueConnection);
  // The signals are connected before this, so no report is missed. Becoming the current tab runs
  // HandleCurrentTabChange, which replaces the label given here with the view's own title.
  addTab(view, specs.title);
  setCurrentWidget(view);
  return view;
}

void TabWidget::OnTitleChanged(QString title, QWidget* webView) {
  const int index = indexOf(webView);
  if (index != -1) {
    // The "Untitled" fallback is for the tab only; TitleChanged carries the title as reported,
    // even when empty.
    const QString label = title.isEmpty() ? tr("Untitled") : title;
    setTabText(index, label);
    setTabToolTip(index, label);
  }
  if (index == currentIndex()) emit TitleChanged(title);
}

void TabWidget::OnLoadProgress(int progress, QWidget* webView) {
  // Progress of a background tab is dropped here; switching to the tab fetches it from the view.
  if (indexOf(webView) == currentIndex()) emit LoadProgress(progress);
}

void TabWidget::OnUrlChanged(QUrl url, QWidget* webView) {
  if (indexOf(webView) == currentIndex()) emit UrlChanged(url);
}

void TabWidget::OnLinkHovered(QUrl url, QWidget* webView) {
  if (indexOf(webView) == currentIndex()) emit LinkHovered(url.toString());
}

void TabWidget::OnFavIconChanged(QIcon icon, QWidget* webView) {
  const int index = indexOf(webView);
  // The tab gets its icon even in the background, while the signal is for the current tab.
  if (index != -1) setTabIcon(index, icon);
  if (index == currentIndex()) emit FavIconChanged(icon);
}

void TabWidget::OnWindowCloseRequested(QWidget* webView) {
  const int index = indexOf(webView);
  // A view that is no longer a tab has nothing to close.
  if (index != -1) CloseTab(index);
}

void TabWidget::HandleCurrentTabChange(int index) {
  // Qt reports -1 once the last tab is gone, and there is no view to read from.
  if (index == -1) return;
  QWidget* page = widget(index);
  auto* view = dynamic_cast<WebView*>(page);
  if (!view) return;
  // Goes through the slot rather than the signal so that the tab's label and tooltip are refreshed
  // too.
  OnTitleChanged(view->WebViewTitle(), page);
  emit LoadProgress(view->LoadProgress());
  emit UrlChanged(view->WebViewUrl());
  emit FavIconChanged(view->FavIcon());
  // These states belong to each page, so they are sent again for the tab now in front.
  for (QWebEnginePage::WebAction action :
       {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Stop, QWebEnginePage::Reload}) {
    emit WebViewActionEnabledChanged(action, view->isWebActionEnabled(action));
  }
}

void TabWidget::CloseTab(int index) {
  QWidget* page = widget(index);
  if (!page) return;
  // Read before the removal, because removeTab hides the page and it loses the focus.
  const bool hadFocus = page->hasFocus();
  removeTab(index);
  if (hadFocus && count() > 0) currentWidget()->setFocus(Qt::OtherFocusReason);
  // removeTab does not delete the page. Deletion waits for the event loop because the call may
  // come from the view's own close signal, through OnWindowCloseRequested.
  page->deleteLater();
  if (count() == 0) {
    // Closing the last tab closes the nearest enclosing browser window. The walk is needed because
    // other widgets may lie between it and the tabs; with no such window, nothing more happens.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
      if (auto* window = qobject_cast<BrowserMainWindow*>(ancestor)) {
        window->close();
        break;
      }
    }
  }
}

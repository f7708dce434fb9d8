// The tab strip of a browser window: each page is a web view (ChromiumWebView). It forwards
// the current tab's title, progress, address, hovered link, icon and action states to its
// window, and closes the window when its last tab goes.
#pragma once

#include "browser/web_view_specs.h"

#include <QHash>
#include <QIcon>
#include <QTabWidget>
#include <QUrl>
#include <QWebEnginePage>

class TabWidget : public QTabWidget {
  Q_OBJECT

 public:
  explicit TabWidget(QWidget* parent = nullptr);
  ~TabWidget() override;

  // Hands the URL to the view's LoadUrl.
  void LoadUrl(QUrl const& url, QWidget* view);
  // Triggers the action on the current tab's view; nothing without a current tab.
  void TriggerWebPageAction(QWebEnginePage::WebAction action);

 signals:
  void LinkHovered(QString link);
  void LoadProgress(int progress);
  void TitleChanged(QString title);
  void UrlChanged(QUrl url);
  void WebViewActionEnabledChanged(QWebEnginePage::WebAction action, bool enabled);
  void RequestDevToolWindowForPage(QWebEnginePage* pPage);
  void FavIconChanged(QIcon icon);

 public slots:
  // A new current tab holding a view that publishes jsObjects; null (and nothing created)
  // for an engine other than 0.
  QWidget* CreateTab(WebViewSpecs& specs, QHash<QString, QObject*>& jsObjects);
  void CloseTab(int index);
  void HandleCurrentTabChange(int index);
  void OnTitleChanged(QString title, QWidget* webView);
  void OnLoadProgress(int progress, QWidget* webView);
  void OnUrlChanged(QUrl url, QWidget* webView);
  void OnLinkHovered(QUrl url, QWidget* webView);
  void OnFavIconChanged(QIcon icon, QWidget* webView);
  void OnWindowCloseRequested(QWidget* webView);
};

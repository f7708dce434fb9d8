// The engine-neutral face of a web view through which the browser's tab strip drives its pages.
#pragma once

#include <QIcon>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

class WebView {
 public:
  virtual void LoadUrl(QUrl const& url) = 0;
  virtual int LoadProgress() = 0;
  virtual QString WebViewTitle() = 0;
  virtual QUrl WebViewUrl() = 0;
  virtual bool isWebActionEnabled(QWebEnginePage::WebAction action) = 0;
  // The toggle argument is not used: every action is triggered as not checked.
  virtual void TriggerWebPageAction(QWebEnginePage::WebAction action, bool checked) = 0;
  virtual QIcon FavIcon() = 0;

  // The last load progress: 0 at construction, -1 after a failed load of a browser tab.
  int mLoadProgress = 0;
  // The tab's name that Browser::GetTabByTitle compares.
  QString mName;

 protected:
  ~WebView() = default;
};

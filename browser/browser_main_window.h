// One browser window: a header with back, forward, stop/reload and download buttons and a
// read-only address line, a thin progress bar and the tabs. It has no parent, deletes itself
// when closed and leaves its owner's list then. Developer-tools windows are the same class with
// the four buttons hidden.
#pragma once

#include "browser/web_view_specs.h"

#include <QMainWindow>
#include <QPointer>
#include <QWebEnginePage>

class Browser;
class QAction;
class TabWidget;

namespace Ui {
class BrowserMainWindow;
}

class BrowserMainWindow : public QMainWindow {
  Q_OBJECT
  Q_DISABLE_COPY(BrowserMainWindow)

 public:
  BrowserMainWindow();
  ~BrowserMainWindow() override;

  // A new tab for the request (publishing the app-viewer objects when it asks for them) with
  // its URL loading; nothing for an engine other than 0.
  void loadUrl(WebViewSpecs& specs);
  TabWidget* GetTabWidget() const;
  void SetBrowser(Browser* browser);
  Browser* browser() const;
  // A developer-tools window shows none of the four header buttons.
  void SetDevToolWindow(bool devTools);
  bool IsDevToolWindow() const;
  void ToggleBasicToolsVisibility(bool visible);

 signals:
  void RequestDevTools(QWebEnginePage* pPage);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void HandleWebViewTitleChanged(QString title);
  void HandleWebViewLoadProgress(int progress);
  void HandleWebActionEnabledChanged(QWebEnginePage::WebAction action, bool enabled);
  void on_btnBack_clicked();
  void on_btnForward_clicked();
  void on_btnStopReload_clicked();
  void on_btnDownload_clicked();

 private:
  void SetUpUi();
  void SetUpTabWidgetConnections();

  Ui::BrowserMainWindow* ui;
  QPointer<Browser> browser_;
  QAction* urlIconAction_ = nullptr;
  bool devToolWindow_ = false;
};

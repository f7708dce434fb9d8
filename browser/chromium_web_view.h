// The one web view class of the application: browser tabs, the in-app frame of the main window
// and the virtual keyboard's window. It publishes the JavaScript objects of one page kind on its
// page's web channel, tells its container about title, address, progress, icon, hovered links,
// action states, close and developer-tools requests, offers zoom, print and developer-tools keys,
// opens pages that ask for new windows (only inside a browser window), and prints. The objects
// reach a document only while its address is trusted (browser/bridge_origin_policy.h).
#pragma once

#include "appcore/app_types.h"
#include "browser/web_view.h"

#include <QHash>
#include <QPointer>
#include <QWebEngineView>

#include <functional>

class QPrinter;
class QWebChannel;

class ChromiumWebView : public QWebEngineView, public WebView {
  Q_OBJECT

 public:
  // jsObjects: JavaScript name to object, published to every page of this view (none when
  // empty: the page then gets no web channel at all). The objects belong to the application's
  // registry; the view only publishes them, and only to documents of trusted pages (others
  // find a channel without objects). view decides which signals the view forwards.
  ChromiumWebView(const QHash<QString, QObject*>& jsObjects, QWidget* parent, AppTypes::QuickAppView view);
  ~ChromiumWebView() override;

  // The keyboard's window only hides when closed, so it can be shown again.
  void SetIsVirtualKeyboardWidget(bool isKeyboard);
  void registerJavaScriptObjects();
  void createWebActionTrigger(QWebEnginePage* page, QWebEnginePage::WebAction action);
  QIcon favIcon() const;

  void LoadUrl(QUrl const& url) override;
  int LoadProgress() override;
  QString WebViewTitle() override;
  QUrl WebViewUrl() override;
  bool isWebActionEnabled(QWebEnginePage::WebAction action) override;
  void TriggerWebPageAction(QWebEnginePage::WebAction action, bool checked) override;
  QIcon FavIcon() override;

 public slots:
  // The print dialog (through its seam), then the page onto the chosen printer.
  void print();
  // Prints the page and waits for the engine's result in a local event loop; a failed print
  // puts one line of text on the printer instead.
  // Prints the page on printer and waits for the engine's answer and the end of its painting;
  // *printed tells whether the engine printed. False when the printer is still in use (it must
  // then not be deleted).
  bool printDocument(QPrinter* printer, bool* printed);

 signals:
  void WebViewLinkHovered(QUrl url, QWidget* webView);
  void WebViewUrlChanged(QUrl url, QWidget* webView);
  void WebViewLoadProgress(int progress, QWidget* webView);
  void WebViewTitleChanged(QString title, QWidget* webView);
  void WebViewActionEnabledChanged(QWebEnginePage::WebAction webAction, bool enabled);
  void WebViewFavIconChanged(QIcon icon, QWidget* webView);
  void WebViewWindowClose(QWidget* webView);
  void DevToolsRequestedByPage(QWebEnginePage* pPage);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

 private:
  void SetUpConnections(AppTypes::QuickAppView view);
  // Prints once the page's own print state has ended (see the .cpp).
  void printAfterPageScript();
  void waitForPrintState(int pollsLeft);
  void addShortcut(const QKeySequence& keys, std::function<void()> action);
  // Hands the page the channel with the objects when url is trusted, else the empty one.
  void publishFor(const QUrl& url);
  void withdrawObjects();

  QWebChannel* channel_ = nullptr;
  // Attached instead of channel_ while the document may not see the objects: the engine keeps
  // its transport in every document, so a trusted page that follows another finds it at once.
  QWebChannel* emptyChannel_ = nullptr;
  // Registry objects can be deleted while the view lives (their kind removed); the view then
  // must not touch them again.
  QHash<QString, QPointer<QObject>> jsObjects_;
  bool isKeyboard_ = false;
};

/*
 * Builds a browser window and ties its header to the tabs: signals from the tab widget update the
 * address line, icon, progress bar and buttons, and button clicks go back to it as page actions.
 * The progress bar's value also serves as the loading state that decides what the stop/reload
 * button does. The owner calls SetBrowser after construction; from then on the window reports its
 * own closing or destruction to that owner. Developer-tools requests are only passed on as a
 * signal, which the owner may or may not be connected to.
 */
#include "browser/browser_main_window.h"

#include "appcore/app_state_mgr.h"
#include "browser/browser.h"
#include "browser/download_manager.h"
#include "browser/tab_widget.h"
#include "ui_browser_main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QScreen>
#include <QStatusBar>

namespace {

// The header's icons, loaded once and shared by every window of the process.
struct HeaderIcons {
  QIcon back{QStringLiteral(":/back")};
  QIcon forward{QStringLiteral(":/forward")};
  QIcon download{QStringLiteral(":/download")};
  QIcon stopLoading{QStringLiteral(":/stoploading")};
  QIcon refresh{QStringLiteral(":/refresh")};
};

const HeaderIcons& headerIcons() {
  // Never destroyed: pixmaps must not outlive the application object.
  static const HeaderIcons* icons = new HeaderIcons();
  return *icons;
}

// Both ends count as idle: 1 and 99 are loading, 0 and 100 are not.
bool isLoading(int progress) { return progress >= 1 && progress <= 99; }

}  // namespace

BrowserMainWindow::BrowserMainWindow() : QMainWindow(nullptr), ui(new Ui::BrowserMainWindow) {
  ui->setupUi(this);
  // Closing deletes the window, so it has to be created with new and must not be used after it is
  // closed.
  setAttribute(Qt::WA_DeleteOnClose);
  ui->progressBar->setStyleSheet(
      QStringLiteral("QProgressBar {border: 0px} QProgressBar::chunk {background-color: #da4453}"));
  // Starts with an empty icon as a placeholder; FavIconChanged fills it in later.
  urlIconAction_ = ui->leURL->addAction(QIcon(), QLineEdit::LeadingPosition);
  setWindowTitle(AppStateMgr::GetAppName());
  SetUpUi();
  setFocusPolicy(Qt::ClickFocus);
  SetUpTabWidgetConnections();
  // An empty title puts the application's name in the line until a page reports something, whether
  // the line will later show addresses or titles.
  HandleWebViewTitleChanged(QString());
  // Restored from maximised (or where nothing maximises it) the window still fits its screen,
  // which a scaled desktop makes smaller than the form.
  if (QScreen* shownOn = screen()) resize(size().boundedTo(shownOn->availableGeometry().size()));
  showMaximized();
}

BrowserMainWindow::~BrowserMainWindow() {
  // A window deleted without being closed must not stay in its owner's list.
  if (browser_) browser_->RemoveBrowserWindow(this);
  delete ui;
}

void BrowserMainWindow::SetUpUi() {
  const HeaderIcons& icons = headerIcons();
  ui->btnBack->setIcon(icons.back);
  ui->btnForward->setIcon(icons.forward);
  ui->btnDownload->setIcon(icons.download);
  ui->btnStopReload->setIcon(icons.refresh);
  ui->btnStopReload->setToolTip(tr("Reload the current page"));
}

void BrowserMainWindow::SetUpTabWidgetConnections() {
  TabWidget* tabs = ui->tabWidget;
  connect(tabs, &TabWidget::LinkHovered, this, [this](const QString& link) { statusBar()->showMessage(link); });
  // Read once for each window, while it is being built: a later change of the setting reaches only
  // windows created after it.
  if (AppStateMgr::ShowUrl()) {
    connect(tabs, &TabWidget::UrlChanged, this, [this](const QUrl& url) {
      ui->leURL->setText(url.toDisplayString());
      ui->leURL->setCursorPosition(0);
    });
  } else {
    connect(tabs, &TabWidget::TitleChanged, this, &BrowserMainWindow::HandleWebViewTitleChanged);
    // The line then holds the page's title, a text of the page's own: dressed as an address
    // field it could pass for an address. It shows as the window's heading instead.
    ui->leURL->setFrame(false);
    ui->leURL->setProperty("showsTitle", true);
  }
  // The line always shows its beginning.
  connect(ui->leURL, &QLineEdit::cursorPositionChanged, this, [this] { ui->leURL->setCursorPosition(0); });
  connect(tabs, &TabWidget::LoadProgress, this, &BrowserMainWindow::HandleWebViewLoadProgress);
  connect(tabs, &TabWidget::WebViewActionEnabledChanged, this, &BrowserMainWindow::HandleWebActionEnabledChanged);
  connect(tabs, &TabWidget::FavIconChanged, this, [this](const QIcon& icon) { urlIconAction_->setIcon(icon); });
  // Signal to signal: the window opens nothing itself. Browser connects RequestDevTools only when
  // developer tools are allowed, and in a window never connected the request has no effect.
  connect(tabs, &TabWidget::RequestDevToolWindowForPage, this, &BrowserMainWindow::RequestDevTools,
          Qt::UniqueConnection);
}

void BrowserMainWindow::loadUrl(WebViewSpecs& specs) {
  // A request without the bridge asks for the JSB_NONE group, so the app-viewer objects are not
  // handed to its tab.
  QHash<QString, QObject*> objects =
      AppStateMgr::getJavascriptAPIObjects(specs.enableJsBridge ? AppTypes::JSB_BROWSER : AppTypes::JSB_NONE);
  QWidget* view = ui->tabWidget->CreateTab(specs, objects);
  if (view) ui->tabWidget->LoadUrl(QUrl(specs.url, QUrl::TolerantMode), view);
}

TabWidget* BrowserMainWindow::GetTabWidget() const { return ui->tabWidget; }
void BrowserMainWindow::SetBrowser(Browser* browser) { browser_ = browser; }
Browser* BrowserMainWindow::browser() const { return browser_; }

void BrowserMainWindow::SetDevToolWindow(bool devTools) {
  devToolWindow_ = devTools;
  ToggleBasicToolsVisibility(!devTools);
}

bool BrowserMainWindow::IsDevToolWindow() const { return devToolWindow_; }

void BrowserMainWindow::ToggleBasicToolsVisibility(bool visible) {
  ui->btnBack->setVisible(visible);
  ui->btnForward->setVisible(visible);
  ui->btnDownload->setVisible(visible);
  ui->btnStopReload->setVisible(visible);
}

void BrowserMainWindow::closeEvent(QCloseEvent* event) {
  // With WA_DeleteOnClose the deletion comes only after this event, so the window leaves the list
  // now and CreateBrowserWindow cannot pick one that is closing. The destructor's second call then
  // finds nothing to remove.
  if (browser_) browser_->RemoveBrowserWindow(this);
  event->accept();
}

void BrowserMainWindow::HandleWebViewTitleChanged(QString title) {
  if (title.isEmpty()) {
    ui->leURL->setText(tr("ZAVRIDAppViewer: %1").arg(AppStateMgr::GetAppName()));
  } else {
    ui->leURL->setText(tr("%1").arg(title));
  }
  // setText leaves the cursor at the end, which would scroll a long title to its tail.
  ui->leURL->setCursorPosition(0);
}

void BrowserMainWindow::HandleWebViewLoadProgress(int progress) {
  const HeaderIcons& icons = headerIcons();
  if (isLoading(progress)) {
    ui->btnStopReload->setIcon(icons.stopLoading);
    ui->btnStopReload->setToolTip(tr("Stop loading the current page"));
    ui->progressBar->setValue(progress);
  } else {
    ui->btnStopReload->setIcon(icons.refresh);
    ui->btnStopReload->setToolTip(tr("Reload the current page"));
    // The reset matters beyond the display, because on_btnStopReload_clicked reads this value. At
    // progress 40 the bar holds 40 and a click stops the load; at 100 the bar goes back to 0 and a
    // click reloads.
    ui->progressBar->setValue(0);
  }
}

// Actions other than these four are ignored, as the header has no button for them.
void BrowserMainWindow::HandleWebActionEnabledChanged(QWebEnginePage::WebAction action, bool enabled) {
  switch (action) {
    case QWebEnginePage::Back: ui->btnBack->setEnabled(enabled); break;
    case QWebEnginePage::Forward: ui->btnForward->setEnabled(enabled); break;
    // One button serves both: it stays usable whichever of the two is offered.
    case QWebEnginePage::Stop:
    case QWebEnginePage::Reload: ui->btnStopReload->setEnabled(true); break;
    default: break;
  }
}

// The on_<object>_clicked slots are connected by name inside setupUi. Renaming a button in the
// form or a slot here breaks the link without a compile error.
void BrowserMainWindow::on_btnBack_clicked() { ui->tabWidget->TriggerWebPageAction(QWebEnginePage::Back); }
void BrowserMainWindow::on_btnForward_clicked() { ui->tabWidget->TriggerWebPageAction(QWebEnginePage::Forward); }

void BrowserMainWindow::on_btnStopReload_clicked() {
  ui->tabWidget->TriggerWebPageAction(isLoading(ui->progressBar->value()) ? QWebEnginePage::Stop
                                                                            : QWebEnginePage::Reload);
}

void BrowserMainWindow::on_btnDownload_clicked() { DownloadManager::GetInstance()->show_download_manager(); }

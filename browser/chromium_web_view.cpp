#include "browser/chromium_web_view.h"

#include "appcore/app_directory.h"
#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/ui_seams.h"
#include "appcore/user_file_access.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "browser/bridge_origin_policy.h"
#include "browser/browser.h"
#include "browser/browser_main_window.h"
#include "browser/chromium_web_page.h"
#include "browser/tab_widget.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QShortcut>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebChannel>

#include <memory>

namespace {

// Counts the page's print events (see printAfterPageScript).
const char kPrintCounterScript[] =
    "window.qoraBeforePrint=0;window.qoraAfterPrint=0;"
    "window.addEventListener('beforeprint',function(){window.qoraBeforePrint++;});"
    "window.addEventListener('afterprint',function(){window.qoraAfterPrint++;});";
const char kPrintEndedScript[] = "(window.qoraBeforePrint||0)===(window.qoraAfterPrint||0)";
constexpr int kPrintStatePollMs = 20;
constexpr int kPrintStatePolls = 250;
// The engine leaves its print state a moment after "afterprint" reaches the page.
constexpr int kPrintSettleMs = 300;
// A print whose result never comes must not hold the window in its wait for ever; the wait is a
// setting ("app_print_result_timeout_ms") long enough for a whole page on a busy machine.
int PrintResultTimeoutMs() {
  return int(AppSettings::Integer("app_print_result_timeout_ms"));
}

// Fallback icons are built once and kept for the whole process (never destroyed, so nothing
// outlives the application object that pixmaps need).
const QIcon& cachedIcon(const ZvResStr& path, QIcon*& slot) {
  if (!slot) slot = new QIcon(path.text());
  return *slot;
}

}  // namespace

ChromiumWebView::ChromiumWebView(const QHash<QString, QObject*>& jsObjects, QWidget* parent,
                                 AppTypes::QuickAppView view)
    : QWebEngineView(parent) {
  for (auto it = jsObjects.cbegin(); it != jsObjects.cend(); ++it) jsObjects_.insert(it.key(), it.value());
  setAttribute(Qt::WA_DeleteOnClose);
  setPage(new ChromiumWebPage(this));
  for (QWebEnginePage::WebAction action : {QWebEnginePage::Forward, QWebEnginePage::Back, QWebEnginePage::Reload,
                                           QWebEnginePage::Stop, QWebEnginePage::InspectElement}) {
    createWebActionTrigger(page(), action);
  }
  if (AppStateMgr::IsDeveloperToolsDisabled()) setContextMenuPolicy(Qt::NoContextMenu);
  SetUpConnections(view);
  if (!jsObjects_.isEmpty()) registerJavaScriptObjects();
}

ChromiumWebView::~ChromiumWebView() {
  stop();
  if (channel_) {
    for (const QPointer<QObject>& object : qAsConst(jsObjects_)) {
      if (object) channel_->deregisterObject(object);
    }
    page()->setWebChannel(nullptr);
    delete channel_;
    channel_ = nullptr;
    delete emptyChannel_;
    emptyChannel_ = nullptr;
  }
}

void ChromiumWebView::SetIsVirtualKeyboardWidget(bool isKeyboard) { isKeyboard_ = isKeyboard; }

void ChromiumWebView::registerJavaScriptObjects() {
  const bool first = !channel_;
  if (first) {
    channel_ = new QWebChannel(page());
    emptyChannel_ = new QWebChannel(page());
  }
  QHash<QString, QObject*> live;
  for (auto it = jsObjects_.cbegin(); it != jsObjects_.cend(); ++it) {
    if (it.value()) live.insert(it.key(), it.value());
  }
  channel_->registerObjects(live);
  if (!first) return;
  // Nothing is shown yet: the first document gets the objects only once its address is known.
  page()->setWebChannel(emptyChannel_);
  auto* webPage = static_cast<ChromiumWebPage*>(page());
  // A navigation elsewhere takes the objects away before it starts; the new address gives them
  // back only when it is trusted. The address changes when the new document commits (or, for
  // a load the application starts, when it starts), before the document's scripts can talk.
  connect(webPage, &ChromiumWebPage::MainFrameNavigation, this, [this](const QUrl& target) {
    if (!BridgeOriginPolicy::IsTrusted(target)) withdrawObjects();
  });
  connect(this, &QWebEngineView::urlChanged, this, &ChromiumWebView::publishFor);
  // A navigation that ends without a new document (a download, a refused request) leaves the
  // trusted page as it was.
  connect(this, &QWebEngineView::loadFinished, this, [this] { publishFor(url()); });
}

void ChromiumWebView::publishFor(const QUrl& address) {
  if (!channel_) return;
  if (BridgeOriginPolicy::IsTrusted(address)) {
    page()->setWebChannel(channel_);
  } else {
    withdrawObjects();
  }
}

void ChromiumWebView::withdrawObjects() {
  if (emptyChannel_) page()->setWebChannel(emptyChannel_);
}

void ChromiumWebView::createWebActionTrigger(QWebEnginePage* webPage, QWebEnginePage::WebAction action) {
  QAction* webAction = webPage->action(action);
  connect(webAction, &QAction::changed, this,
          [this, webAction, action] { emit WebViewActionEnabledChanged(action, webAction->isEnabled()); });
}

QIcon ChromiumWebView::favIcon() const {
  const QIcon pageIcon = icon();
  if (!pageIcon.isNull()) return pageIcon;
  static QIcon* failed = nullptr;
  static QIcon* loaded = nullptr;
  static QIcon* loading = nullptr;
  if (mLoadProgress < 0) return cachedIcon(zvui::MB_WARN, failed);
  if (mLoadProgress >= 100) return cachedIcon(zvui::CP_SURF_WEB, loaded);
  return cachedIcon(zvui::BROWSER_PAGE_LOAD, loading);
}

void ChromiumWebView::LoadUrl(QUrl const& url) { setUrl(url); }
int ChromiumWebView::LoadProgress() { return mLoadProgress; }
QString ChromiumWebView::WebViewTitle() { return title(); }
QUrl ChromiumWebView::WebViewUrl() { return url(); }
bool ChromiumWebView::isWebActionEnabled(QWebEnginePage::WebAction action) { return pageAction(action)->isEnabled(); }

void ChromiumWebView::TriggerWebPageAction(QWebEnginePage::WebAction action, bool /*checked*/) {
  page()->triggerAction(action, false);
  setFocus(Qt::OtherFocusReason);
}

QIcon ChromiumWebView::FavIcon() { return favIcon(); }

void ChromiumWebView::addShortcut(const QKeySequence& keys, std::function<void()> action) {
  auto* shortcut = new QShortcut(keys, this);
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, this, std::move(action));
}

void ChromiumWebView::SetUpConnections(AppTypes::QuickAppView view) {
  if (view == AppTypes::QAV_BROWSER) {
    connect(page(), &QWebEnginePage::linkHovered, this,
            [this](const QString& link) { emit WebViewLinkHovered(QUrl(link), this); });
    connect(page(), &QWebEnginePage::windowCloseRequested, this, [this] { emit WebViewWindowClose(this); });
    connect(this, &QWebEngineView::urlChanged, this, [this](const QUrl& url) { emit WebViewUrlChanged(url, this); });
    connect(this, &QWebEngineView::titleChanged, this,
            [this](const QString& title) { emit WebViewTitleChanged(title, this); });
    connect(this, &QWebEngineView::loadStarted, this, [this] {
      mLoadProgress = 0;
      emit WebViewFavIconChanged(favIcon(), this);
    });
    connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
      // A stopped load did not finish, whatever the engine says about the part that arrived.
      mLoadProgress = ok && !static_cast<ChromiumWebPage*>(page())->LoadWasStopped() ? 100 : -1;
      emit WebViewFavIconChanged(favIcon(), this);
    });
    connect(static_cast<ChromiumWebPage*>(page()), &ChromiumWebPage::FailedLoadWasDownload, this, [this] {
      mLoadProgress = 100;
      emit WebViewFavIconChanged(favIcon(), this);
    });
    connect(this, &QWebEngineView::iconChanged, this, [this] { emit WebViewFavIconChanged(favIcon(), this); });
    addShortcut(QKeySequence::Print, [this] { print(); });
    QWebEngineScript printCounter;
    printCounter.setName(QStringLiteral("qora-print-state"));
    printCounter.setWorldId(QWebEngineScript::ApplicationWorld);
    printCounter.setInjectionPoint(QWebEngineScript::DocumentCreation);
    printCounter.setSourceCode(QLatin1String(kPrintCounterScript));
    page()->scripts().insert(printCounter);
    connect(page(), &QWebEnginePage::printRequested, this, &ChromiumWebView::printAfterPageScript);
  }
  addShortcut(QKeySequence::ZoomIn, [this] { setZoomFactor(zoomFactor() + 0.1); });
  addShortcut(QKeySequence(Qt::CTRL + Qt::Key_Equal), [this] { setZoomFactor(zoomFactor() + 0.1); });
  addShortcut(QKeySequence::ZoomOut, [this] { setZoomFactor(zoomFactor() - 0.1); });
  addShortcut(QKeySequence(Qt::CTRL + Qt::Key_0), [this] { setZoomFactor(1.0); });
  connect(this, &QWebEngineView::loadProgress, this, [this](int progress) {
    mLoadProgress = progress;
    emit WebViewLoadProgress(progress, this);
  });
  if (!AppStateMgr::IsDeveloperToolsDisabled()) {
    addShortcut(QKeySequence(Qt::Key_F12), [this] { emit DevToolsRequestedByPage(page()); });
  }
}

void ChromiumWebView::closeEvent(QCloseEvent* event) {
  if (isKeyboard_) {
    hide();
    event->ignore();
    return;
  }
  QWebEngineView::closeEvent(event);
}

void ChromiumWebView::contextMenuEvent(QContextMenuEvent* event) {
  // Outside a menu request of the page there is no standard menu; the inspector entry is
  // offered all the same.
  QMenu* menu = page()->createStandardContextMenu();
  if (!menu) menu = new QMenu(this);
  const QList<QAction*> entries = menu->actions();
  QAction* inspectElement = page()->action(QWebEnginePage::InspectElement);
  if (entries.contains(inspectElement)) {
    inspectElement->setText(tr("Inspect element"));
  } else {
    if (!entries.contains(page()->action(QWebEnginePage::ViewSource))) menu->addSeparator();
    QAction* inspect = menu->addAction(tr("Inspect"));
    connect(inspect, &QAction::triggered, this, [this] { emit DevToolsRequestedByPage(page()); });
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

QWebEngineView* ChromiumWebView::createWindow(QWebEnginePage::WebWindowType type) {
  auto* window = qobject_cast<BrowserMainWindow*>(this->window());
  if (!window) return nullptr;
  WebViewSpecs specs;
  QHash<QString, QObject*> objects;
  for (auto it = jsObjects_.cbegin(); it != jsObjects_.cend(); ++it) {
    if (it.value()) objects.insert(it.key(), it.value());
  }
  switch (type) {
    case QWebEnginePage::WebBrowserTab:
    case QWebEnginePage::WebBrowserBackgroundTab:
      return qobject_cast<ChromiumWebView*>(window->GetTabWidget()->CreateTab(specs, objects));
    case QWebEnginePage::WebBrowserWindow:
    case QWebEnginePage::WebDialog: {
      Browser* owner = window->browser();
      if (!owner) return nullptr;
      BrowserMainWindow* opened = owner->CreateBrowserWindow(true);
      return qobject_cast<ChromiumWebView*>(opened->GetTabWidget()->CreateTab(specs, objects));
    }
  }
  return nullptr;
}

// A page's own print request (window.print()) arrives while the engine still holds the page
// in its print state, and the engine drops a print that reaches the page before that state has
// ended: the wait for its result would never end. The state ends with the page's "afterprint"
// event, so a print request waits until every "beforeprint" has had its "afterprint" (counted
// from a script world of our own, so the page's globals stay untouched), at most a few seconds.
void ChromiumWebView::printAfterPageScript() { waitForPrintState(kPrintStatePolls); }

void ChromiumWebView::waitForPrintState(int pollsLeft) {
  QPointer<ChromiumWebView> self(this);
  page()->runJavaScript(QLatin1String(kPrintEndedScript), QWebEngineScript::ApplicationWorld,
                        [self, pollsLeft](const QVariant& ended) {
                          if (!self) return;
                          if (ended.toBool() || pollsLeft <= 0) {
                            QTimer::singleShot(kPrintSettleMs, self, [self] { if (self) self->print(); });
                            return;
                          }
                          QTimer::singleShot(kPrintStatePollMs, self,
                                             [self, pollsLeft] { if (self) self->waitForPrintState(pollsLeft - 1); });
                        });
}

void ChromiumWebView::print() {
  // The engine may go on painting on the printer after its answer: the printer is deleted only
  // once that painting has ended, and kept when it never does (rather than pulled from under it).
  std::unique_ptr<QPrinter> owned(new QPrinter(QPrinter::HighResolution));
  QPrinter& printer = *owned;
  if (!uiseam::SetUpPrinter(&printer, this)) return;
  const QString target = printer.outputFileName();
  bool printed = false;
  if (target.isEmpty()) {
    if (!printDocument(&printer, &printed)) owned.release();
    return;
  }
  // A print to a file: the program writes it into its staging folder, and a process of the
  // desktop user writes it to the chosen path, so the choice cannot make root write anywhere the
  // user could not.
  QString error;
  const QString folder = UserFileAccess::NewStagingFolder(&error);
  bool written = !folder.isEmpty();
  if (written) {
    const QString staged = folder + QStringLiteral("/print.pdf");
    printer.setOutputFileName(staged);
    if (!printDocument(&printer, &printed)) {
      owned.release();
      error = tr("the printing did not end");
    }
    // Only a whole file is handed on.
    written = printed && printer.printerState() != QPrinter::Active &&
              UserFileAccess::PlaceForUser(staged, target, true, &error);
    AppDirectory::RemoveEntry(QLatin1String(AppDirectory::kStagingFolder) + QLatin1Char('/') + QFileInfo(folder).fileName(),
                              nullptr);
  }
  if (!written) {
    TSLOG_ERROR("The print file was not written: %s", error.toUtf8().constData());
    uiseam::ShowMessage(AppTypes::MBICON_ERROR,
                        utils::PlainTextToRichText(tr("The print file cannot be written: %1").arg(error)), 0);
  }
}

bool ChromiumWebView::printDocument(QPrinter* printer, bool* printed) {
  *printed = false;
  // The engine's answer may come after this frame is gone (the view deleted while waiting);
  // it then only touches the shared record.
  struct Outcome {
    bool done = false;
    bool ok = false;
    QPointer<QEventLoop> loop;
  };
  auto outcome = std::make_shared<Outcome>();
  QEventLoop loop;
  outcome->loop = &loop;
  QPointer<ChromiumWebView> self(this);
  connect(page(), &QObject::destroyed, &loop, &QEventLoop::quit);
  QTimer::singleShot(PrintResultTimeoutMs(), &loop, &QEventLoop::quit);
  page()->print(printer, [outcome](bool ok) {
    outcome->done = true;
    outcome->ok = ok;
    if (outcome->loop) outcome->loop->quit();
  });
  if (!outcome->done) loop.exec();
  outcome->loop = nullptr;
  if (!outcome->done) {
    TSLOG_ERROR("Printing gave no result in time");
    return printer->printerState() != QPrinter::Active;
  }
  // The answer may come while the engine still paints the pages on a thread of its own.
  QElapsedTimer painting;
  painting.start();
  while (printer->printerState() == QPrinter::Active && painting.elapsed() < PrintResultTimeoutMs()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, kPrintStatePollMs);
    QThread::msleep(kPrintStatePollMs);
  }
  if (printer->printerState() == QPrinter::Active) {
    TSLOG_ERROR("Printing did not end in time");
    return false;
  }
  *printed = outcome->ok;
  if (!self || outcome->ok) return true;
  QPainter painter;
  if (!painter.begin(printer)) return true;
  QFont font = painter.font();
  font.setPixelSize(20);
  painter.setFont(font);
  painter.drawText(10, 25, tr("Could not generate print preview."));
  painter.end();
  return true;
}

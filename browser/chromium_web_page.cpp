#include "browser/chromium_web_page.h"

#include "app/core/ui_seams.h"
#include "app/core/utils.h"

#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>

ChromiumWebPage::ChromiumWebPage(QObject* parent) : QWebEnginePage(parent) {
  connect(this, &QWebEnginePage::loadStarted, this, [this] {
    loading_ = true;
    stopped_ = false;
    lastLoadFailed_ = false;
  });
  connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    loading_ = false;
    lastLoadFailed_ = !ok;
  });
  connect(profile(), &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadItem* item) {
    if (!item || item->page() != this || loading_ || !lastLoadFailed_) return;
    lastLoadFailed_ = false;
    emit FailedLoadWasDownload();
  });
}

void ChromiumWebPage::triggerAction(WebAction action, bool checked) {
  if (action == Stop && loading_) stopped_ = true;
  QWebEnginePage::triggerAction(action, checked);
}

QStringList ChromiumWebPage::chooseFiles(FileSelectionMode /*mode*/, QStringList const& /*oldFiles*/,
                                         QStringList const& acceptedMimeTypes) {
  // The dialog reads the patterns inside the parentheses split at blanks.
  return uiseam::GetOpenFileNames(nullptr, tr("Upload File"), QString(),
                                  utils::toDialogNameFilter(utils::getAcceptFilterString(acceptedMimeTypes)));
}

bool ChromiumWebPage::certificateError(QWebEngineCertificateError const& /*error*/) { return false; }

bool ChromiumWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (isMainFrame) emit MainFrameNavigation(url);
  return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

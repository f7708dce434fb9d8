#include "browser/chromium_web_page.h"

#include "app/core/ui_seams.h"
#include "app/core/utils.h"

ChromiumWebPage::ChromiumWebPage(QObject* parent) : QWebEnginePage(parent) {
  connect(this, &QWebEnginePage::loadStarted, this, [this] {
    loading_ = true;
    stopped_ = false;
  });
  connect(this, &QWebEnginePage::loadFinished, this, [this] { loading_ = false; });
}

void ChromiumWebPage::triggerAction(WebAction action, bool checked) {
  if (action == Stop && loading_) stopped_ = true;
  QWebEnginePage::triggerAction(action, checked);
}

QStringList ChromiumWebPage::chooseFiles(FileSelectionMode /*mode*/, QStringList const& /*oldFiles*/,
                                         QStringList const& acceptedMimeTypes) {
  return uiseam::GetOpenFileNames(nullptr, tr("Upload File"), QString(),
                                  utils::getAcceptFilterString(acceptedMimeTypes));
}

bool ChromiumWebPage::certificateError(QWebEngineCertificateError const& /*error*/) { return false; }

bool ChromiumWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (isMainFrame) emit MainFrameNavigation(url);
  return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

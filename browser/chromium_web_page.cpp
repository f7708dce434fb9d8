#include "browser/chromium_web_page.h"

#include "appcore/ui_seams.h"
#include "appcore/user_file_access.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"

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
  const QStringList chosen =
      uiseam::GetOpenFileNames(nullptr, tr("Upload File"), QString(),
                               utils::toDialogNameFilter(utils::getAcceptFilterString(acceptedMimeTypes)));
  // The engine reads what it is given with the program's rights: it gets a copy of each file,
  // read with the desktop user's rights, so a page never receives a file the user could not
  // read alone.
  QStringList offered;
  QStringList refused;
  for (const QString& path : chosen) {
    QString error;
    const QString copy = UserFileAccess::StageUserFile(path, &error);
    if (copy.isEmpty()) {
      TSLOG_ERROR("Upload refused: %s", error.toUtf8().constData());
      refused << error;
    } else {
      offered << copy;
    }
  }
  if (!refused.isEmpty()) {
    uiseam::ShowMessage(AppTypes::MBICON_ERROR,
                        utils::PlainTextToRichText(tr("These files cannot be uploaded:\n%1").arg(refused.join('\n'))), 0);
  }
  return offered;
}

bool ChromiumWebPage::certificateError(QWebEngineCertificateError const& /*error*/) { return false; }

bool ChromiumWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (isMainFrame) emit MainFrameNavigation(url);
  return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

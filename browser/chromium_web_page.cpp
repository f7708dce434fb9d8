#include "browser/chromium_web_page.h"

#include "app/core/ui_seams.h"
#include "app/core/utils.h"

ChromiumWebPage::ChromiumWebPage(QObject* parent) : QWebEnginePage(parent) {}

QStringList ChromiumWebPage::chooseFiles(FileSelectionMode /*mode*/, QStringList const& /*oldFiles*/,
                                         QStringList const& acceptedMimeTypes) {
  return uiseam::GetOpenFileNames(nullptr, tr("Upload File"), QString(),
                                  utils::getAcceptFilterString(acceptedMimeTypes));
}

bool ChromiumWebPage::certificateError(QWebEngineCertificateError const& /*error*/) { return false; }

// The page class of every web view of the application: uploads go through the file-dialog seam
// and every certificate error is refused.
#pragma once

#include <QStringList>
#include <QWebEnginePage>

class ChromiumWebPage : public QWebEnginePage {
  Q_OBJECT

 public:
  explicit ChromiumWebPage(QObject* parent);

 protected:
  // Always a dialog in which several files may be chosen, whatever the page's field asks; the
  // filter is built from the types the field accepts. Cancelled: no files.
  QStringList chooseFiles(FileSelectionMode mode, QStringList const& oldFiles,
                          QStringList const& acceptedMimeTypes) override;
  // Refused, overridable or not: the load fails with the engine's error page.
  bool certificateError(QWebEngineCertificateError const& error) override;
};

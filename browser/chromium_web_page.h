// The page class of every web view of the application: uploads go through the file-dialog seam,
// every certificate error is refused, a stopped load and one that became a download are told
// apart from a finished one, and every main-frame navigation is announced before it starts so
// that the view can decide whether the next document may see the application's JavaScript
// objects.
#pragma once

#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>

class ChromiumWebPage : public QWebEnginePage {
  Q_OBJECT

 public:
  explicit ChromiumWebPage(QObject* parent);

  // Whether the current (or last) load was stopped before it ended: the engine reports a
  // stopped load whose page had begun to arrive as a successful one.
  bool LoadWasStopped() const { return stopped_; }

  void triggerAction(WebAction action, bool checked = false) override;

 signals:
  // A navigation of the main frame is about to be accepted (also redirects and history steps).
  void MainFrameNavigation(QUrl url);
  // The load that just ended as failed was a link turning into a download: the document shown is
  // still the one before it, loaded as it was. (The engine ends the navigation first and asks for
  // the download after.)
  void FailedLoadWasDownload();

 protected:
  // Always a dialog in which several files may be chosen, whatever the page's field asks; the
  // filter is built from the types the field accepts. Cancelled: no files.
  QStringList chooseFiles(FileSelectionMode mode, QStringList const& oldFiles,
                          QStringList const& acceptedMimeTypes) override;
  // Refused, overridable or not: the load fails with the engine's error page.
  bool certificateError(QWebEngineCertificateError const& error) override;
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

 private:
  bool loading_ = false;
  bool stopped_ = false;
  bool lastLoadFailed_ = false;
};

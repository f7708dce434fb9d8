// The app-viewer browser: the singleton that owns the browser windows, sets the engine's
// default settings, takes the downloads of the default web profile and registers the object
// published to app-viewer pages. Everything here runs on the GUI thread.
#pragma once

#include "browser/web_view_specs.h"

#include <QList>
#include <QObject>
#include <QString>

class BrowserMainWindow;
class QWebEngineDownloadItem;
class QWebEnginePage;
class QWidget;

class Browser : public QObject {
  Q_OBJECT

 public:
  static Browser* GetInstance();
  // Deletes the singleton (and so its windows) when there is one; in every case removes the
  // app-viewer bridge objects from the state store, which deletes them.
  static void DestroyInstance();

  // Makes the first tab named title (case-sensitive) current in every window that has one and
  // activates those windows; the last such window, or null.
  QWidget* GetTabByTitle(QString& title);
  // The first window that is not a developer-tools window, or a new one (always new when
  // forceNew); shown, raised and activated.
  BrowserMainWindow* CreateBrowserWindow(bool forceNew);
  // Forgets the window (its first occurrence) without deleting it.
  void RemoveBrowserWindow(BrowserMainWindow* window);

  static Browser* mpBrowser;

 public slots:
  void OnDownloadRequested(QWebEngineDownloadItem* download);
  void CreateDevToolWindow(QWebEnginePage* pPage);

 private:
  Browser();
  ~Browser() override;
  void InitializeJsBridge();

  QList<BrowserMainWindow*> windows_;
};

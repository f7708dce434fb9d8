// The embedded browser's parts that run on the web engine (the browser windows, the web views of
// the main window, the download window) are a module of their own, libqora-browser.so beside the
// program: its libraries are the largest of the program, and loading them when the first page
// opens rather than at start-up lets the first window show sooner. The rest of the program
// reaches those parts through this table only.
//
// A program that links the engine's part in (the tests) uses it directly; the client loads the
// module from its own folder on first use.
#pragma once

#include "appcore/app_types.h"
#include "browser/web_view_specs.h"

#include <QHash>
#include <QString>

class QObject;
class QUrl;
class QWidget;

struct BrowserEngineCalls {
  // The app viewer: makes the tab titled like the request current, or loads the request in the
  // browser window (a new one when there is none); the window holding it is shown, raised and
  // activated.
  void (*openPage)(WebViewSpecs& request);
  // Deletes the browser and its windows.
  void (*closeBrowser)();
  // Deletes the download window.
  void (*closeDownloads)();
  // Whether a download of the browser runs (asks the download window, made when missing).
  bool (*downloading)();
  // Refreshes and shows the download window.
  void (*showDownloads)();
  // A web view inside parent for an in-app page of the view kind; its page gets the objects.
  // It reports its load with the signal WebViewLoadProgress(int, QWidget*).
  QWidget* (*createView)(const QHash<QString, QObject*>& objects, QWidget* parent, AppTypes::QuickAppView view);
  // The on-screen keyboard's web view, a window of its own; its page gets the objects.
  QWidget* (*createKeyboardView)(const QHash<QString, QObject*>& objects);
  void (*loadView)(QWidget* view, const QUrl& url);
  void (*stopView)(QWidget* view);
};

namespace BrowserEngine {

// The module's file name, looked for in the program's own folder.
extern const char* const kModuleName;

// The engine's calls, loading the module on first use; null when it cannot be loaded (the
// reason is logged once per attempt).
const BrowserEngineCalls* Get();

// The calls only when the engine is there already; null while nothing of it was loaded (then no
// browser window, web view or download exists).
const BrowserEngineCalls* IfLoaded();

// Closes the download window and the browser with its windows, when the engine is there.
void CloseWindows();

// Whether a download of the browser runs; false while the engine is not there.
bool Downloading();

// Shows, or closes, the download window when the engine is there.
void ShowDownloads();
void CloseDownloads();

}  // namespace BrowserEngine

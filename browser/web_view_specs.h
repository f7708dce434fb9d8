// A request to open a page in the browser, filled by the caller and passed by reference; the
// browser keeps no copy.
#pragma once

#include <QString>

struct WebViewSpecs {
  QString title;     // name of the tab (trimmed; blank names it "Untitled"); the label as given
  int engine = 0;    // 0 the embedded engine; any other value (1 for "IE") opens no tab
  QString url;       // loaded in the new tab, parsed tolerantly
  int openMode = 0;  // 0 default, 1 "TAB", 2 "POPUP"; not read by the browser
  bool options[5] = {false, true, true, true, true};  // display options the browser does not read
  bool enableJsBridge = false;  // true: the tab publishes the app-viewer objects, else none
};

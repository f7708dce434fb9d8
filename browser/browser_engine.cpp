#include "browser/browser_engine.h"

#include "appcore/ui_seams.h"
#include "appcore/zv_logging.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

// Defined by the engine's part where a program links it in; the module defines it too.
extern "C" const BrowserEngineCalls* qora_browser_engine_calls() __attribute__((weak));

namespace BrowserEngine {

const char* const kModuleName = "libqora-browser.so";

namespace {

const BrowserEngineCalls* g_calls = nullptr;

const BrowserEngineCalls* loadModule() {
  // The program's own folder, named by the kernel's link to the running program: never a search
  // path or the working folder, since the program may run with administrator rights.
  const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kModuleName);
  void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  QString why;
  const BrowserEngineCalls* calls = nullptr;
  if (!module) {
    const char* error = ::dlerror();
    why = error ? QString::fromLocal8Bit(error) : path;
  } else {
    using Entry = const BrowserEngineCalls* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(module, "qora_browser_engine_calls"));
    calls = entry ? entry() : nullptr;
    if (!calls) {
      why = path + QStringLiteral(" is no browser module");
      ::dlclose(module);
    }
  }
  if (!calls) {
    TSLOG_ERROR("The browser cannot be started: %s", why.toLocal8Bit().constData());
    uiseam::ShowMessage(AppTypes::MBICON_ERROR,
                        QStringLiteral("The browser cannot be started: %1. Reinstalling the application may help.")
                            .arg(why.toHtmlEscaped()),
                        0);
    return nullptr;
  }
  // The module stays loaded for the life of the process: its windows and views may live as long.
  TSLOG_NOTIFY("The browser module is loaded");
  return calls;
}

}  // namespace

const BrowserEngineCalls* IfLoaded() {
  if (!g_calls && qora_browser_engine_calls) g_calls = qora_browser_engine_calls();
  return g_calls;
}

const BrowserEngineCalls* Get() {
  if (!IfLoaded()) g_calls = loadModule();
  return g_calls;
}

void CloseWindows() {
  if (const BrowserEngineCalls* engine = IfLoaded()) {
    engine->closeDownloads();
    engine->closeBrowser();
  }
}

void ShowDownloads() {
  if (const BrowserEngineCalls* engine = IfLoaded()) engine->showDownloads();
}

void CloseDownloads() {
  if (const BrowserEngineCalls* engine = IfLoaded()) engine->closeDownloads();
}

bool Downloading() {
  const BrowserEngineCalls* engine = IfLoaded();
  return engine && engine->downloading();
}

}  // namespace BrowserEngine

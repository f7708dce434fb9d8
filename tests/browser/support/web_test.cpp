/*
 * Drives a real web engine view from a test and turns its asynchronous outcomes into plain return
 * values, by running the event loop in short turns against a time limit. Run() does this for one
 * script, and the waits for a load, a script value or a text build on it, as does the search for
 * an element. Clicks take the other way in, as Qt mouse events sent to the widget that has the
 * view's input. PdfPrintDialog replaces the program's print dialog for as long as it lives.
 */
#include "browser/support/web_test.h"

#include "appcore/app_directory.h"
#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/resource.h"
#include "tests/support/screenshot_folder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QUrl>
#include <QMouseEvent>
#include <QPointer>
#include <QPrinter>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <unistd.h>

namespace WebTest {

bool UseAppDirectory(const QString& folder) {
  const AppDirectory::Result result = AppDirectory::Resolve(folder, QString(), QString(), QStringLiteral("qora-client.ini"));
  if (!result.error.isEmpty()) {
    qWarning("Application directory %s refused: %s", qPrintable(result.folder), qPrintable(result.error));
    return false;
  }
  // Reached only when the folder was accepted; a refused one leaves the application path as it
  // was.
  AppStateMgr::SetAppDirPath(result.folder);
  return true;
}

void PrepareProcess() {
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-logging");
  // Qt heeds this attribute only if it is set before the application object is constructed.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  Resource::GetInstance();  // the keyboard page and pictures live in the compiled resources
}

bool WaitForLoad(QWebEngineView* view, int timeoutMs) {
  if (!view) return false;
  // The spy sees only signals from here on, which is why the loop also needs the check of the
  // document itself.
  QSignalSpy finished(view, &QWebEngineView::loadFinished);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    if (!finished.isEmpty()) return finished.last().at(0).toBool();
    finished.wait(200);
    // A load that ended before the wait began: the document of the view's address is complete
    // and nothing reloads. A load still under way on a slow machine shows the document before
    // it (or, once it failed, the engine's error page), which is not at that address.
    if (finished.isEmpty() && clock.elapsed() > 2000 && !view->url().isEmpty()) {
      const QVariantList shown =
          Run(view->page(), QStringLiteral("[document.readyState, location.href]"), 2000).toList();
      // Run() turns the event loop, so loadFinished may have come meanwhile; its own result then
      // counts, read at the top of the next turn. Stripping the slash lets "/a/" match "/a".
      if (finished.isEmpty() && shown.size() == 2 && shown[0].toString() == QLatin1String("complete") &&
          QUrl(shown[1].toString()).adjusted(QUrl::StripTrailingSlash) == view->url().adjusted(QUrl::StripTrailingSlash)) {
        return true;
      }
    }
  }
  return false;
}

QVariant Run(QWebEnginePage* page, const QString& script, int timeoutMs) {
  if (!page) return QVariant();
  // Shared with the callback, which may still come after the timeout, when the locals here are
  // gone. On a timeout the result is an invalid QVariant, which callers read as an empty string,
  // list or false.
  auto done = std::make_shared<bool>(false);
  auto result = std::make_shared<QVariant>();
  page->runJavaScript(script, [done, result](const QVariant& value) {
    *result = value;
    *done = true;
  });
  QElapsedTimer clock;
  clock.start();
  while (!*done && clock.elapsed() < timeoutMs) QTest::qWait(10);
  return *result;
}

bool WaitForScript(QWebEnginePage* page, const QString& script, const QVariant& expected, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    // One try may take up to 2000 ms, so the whole wait can overrun timeoutMs by about that much.
    if (Run(page, script, 2000) == expected) return true;
    QTest::qWait(50);
  }
  return false;
}

bool ElementCentre(QWebEngineView* view, const QString& selector, QPoint& centre) {
  // The selector is put between single quotes, so quotes inside it have to be double ones, as in
  // a[href="x"].
  const QVariant rect = Run(view->page(), QStringLiteral("(function(){var e=document.querySelector(%1);"
                                                         "if(!e)return null;var r=e.getBoundingClientRect();"
                                                         "return [r.left+r.width/2,r.top+r.height/2];})()")
                                              .arg(QStringLiteral("'") + selector + QStringLiteral("'")));
  const QVariantList xy = rect.toList();
  if (xy.size() != 2) return false;
  // The page measures in CSS pixels: a centre at 40 lies at 60 in the view when the zoom is 1.5.
  const qreal zoom = view->zoomFactor();
  centre = QPoint(qRound(xy.at(0).toDouble() * zoom), qRound(xy.at(1).toDouble() * zoom));
  return true;
}

void Mouse(QWebEngineView* view, QEvent::Type type, const QPoint& at, Qt::MouseButton button) {
  QWidget* target = view->focusProxy() ? view->focusProxy() : view;
  // Qt gives the buttons held after the event: a press includes its own button, a release no
  // longer does. A move holds none, so it is a hover and not a drag.
  const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
  QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                    Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

bool ClickElement(QWebEngineView* view, const QString& selector, Qt::MouseButton button) {
  QPoint centre;
  if (!ElementCentre(view, selector, centre)) return false;
  // The pointer arrives first, so the page can handle the hover before the press. True at the end
  // means that the events were sent, not that the page has reacted.
  Mouse(view, QEvent::MouseMove, centre, Qt::NoButton);
  QTest::qWait(20);
  Mouse(view, QEvent::MouseButtonPress, centre, button);
  QTest::qWait(20);
  Mouse(view, QEvent::MouseButtonRelease, centre, button);
  return true;
}

bool WaitForDrawn(QWebEngineView* view, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (view && timer.elapsed() < timeoutMs) {
    // The cast to QRgb below needs 32-bit pixels, whatever format the grab has.
    const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); y += 2) {
      const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); x += 2) {
        // The first test finds a change within a row, the second finds rows that are flat but
        // differ from the top left pixel. Every second pixel of every second row is enough for
        // this.
        if (line[x] != line[0] || line[x] != image.pixel(0, 0)) return true;
      }
    }
    QTest::qWait(50);
  }
  return false;
}

bool WaitForPageText(QWebEngineView* view, const QString& text, int timeoutMs) {
  if (!view) return false;
  QElapsedTimer clock;
  clock.start();
  // Never below zero, and recomputed at each use, so that all stages share the one time limit.
  auto left = [&] { return int(qMax<qint64>(0, timeoutMs - clock.elapsed())); };
  while (!Run(view->page(), QStringLiteral("document.body ? document.body.innerText : ''"), 2000)
              .toString()
              .contains(text)) {
    if (left() == 0) return false;
    QTest::qWait(50);
  }
  // The text is laid out; two animation frames later the renderer has produced a frame with it.
  Run(view->page(), QStringLiteral("window.__qoraPainted = false;"
                                   "requestAnimationFrame(function(){requestAnimationFrame(function(){"
                                   "window.__qoraPainted = true;});});"),
      2000);
  // The script above first set the flag to false, so a true left by an earlier call on this page
  // does not count.
  if (!WaitForScript(view->page(), QStringLiteral("window.__qoraPainted === true"), true, left())) return false;
  // That frame has reached the view: its picture is drawn and no longer changes.
  QImage before;
  while (left() > 0) {
    if (!WaitForDrawn(view, left())) return false;
    const QImage now = view->grab().toImage();
    // The first round has nothing to compare with, so success takes at least two grabs, 100 ms or
    // more apart.
    if (!before.isNull() && now == before) return true;
    before = now;
    QTest::qWait(100);
  }
  return false;
}

void SaveScreenshot(QWidget* widget, const QString& test, const QString& name) {
  if (!widget) return;
  QTest::qWait(150);  // let the compositor draw the last frame
  const QString folder = ScreenshotFolder(test);
  // Takes the whole window that holds the widget, not just the widget.
  widget->window()->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace WebTest

int PrintWaitMs() {
  // A setting of 60000 gives a wait of 90000 ms.
  return int(AppSettings::Integer("app_print_result_timeout_ms")) + 30000;
}

// Remembers the dialog in place before and installs itself. Nested instances must therefore go in
// reverse order, or a destructor puts back the wrong one.
PdfPrintDialog::PdfPrintDialog(const QString& pdfPath) : path_(pdfPath), previous_(uiseam::GetPrintDialog()) {
  uiseam::SetPrintDialog(this);
}

PdfPrintDialog::~PdfPrintDialog() { uiseam::SetPrintDialog(previous_); }

bool PdfPrintDialog::setUpPrinter(QPrinter* printer, QWidget* /*parent*/) {
  ++shown;
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(path_);
  return true;
}

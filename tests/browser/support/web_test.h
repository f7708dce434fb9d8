// Helpers of the browser tests: waiting for pages and scripts of the real web engine, clicking
// page elements with real mouse events, and screenshots under build/screenshots/<test>/.
#pragma once

#include "appcore/ui_seams.h"

#include <QString>
#include <QVariant>
#include <QtTest>

class QWebEnginePage;
class QWebEngineView;
class QWidget;

namespace WebTest {

// Waits until the view's current load ends; its result (false for a failed load or a timeout).
bool WaitForLoad(QWebEngineView* view, int timeoutMs = 15000);
// Runs the script in the page's main world and waits for its result.
QVariant Run(QWebEnginePage* page, const QString& script, int timeoutMs = 10000);
// Polls the script until it gives expected.
bool WaitForScript(QWebEnginePage* page, const QString& script, const QVariant& expected, int timeoutMs = 10000);
// The centre of the first element matching selector, in view coordinates; false when none.
bool ElementCentre(QWebEngineView* view, const QString& selector, QPoint& centre);
// Presses and releases the button on the element's centre through the view's render widget.
bool ClickElement(QWebEngineView* view, const QString& selector, Qt::MouseButton button = Qt::LeftButton);
// Mouse press / release / move on the render widget at a view position.
void Mouse(QWebEngineView* view, QEvent::Type type, const QPoint& at, Qt::MouseButton button = Qt::LeftButton);
void SaveScreenshot(QWidget* widget, const QString& test, const QString& name);
// Waits until the view's picture shows a drawn page: more than one colour in it (before its
// first frame the compositor's area is one flat colour). False after the timeout.
bool WaitForDrawn(QWebEngineView* view, int timeoutMs = 15000);
// Waits until the page's text (document.body.innerText) contains text, then until the page has
// painted it: two animation frames have run in the page and the view's picture is drawn and the
// same in two grabs in a row. For pages (such as the engine's own error pages) whose first
// frame comes long after the load's end. False after the timeout.
bool WaitForPageText(QWebEngineView* view, const QString& text, int timeoutMs = 30000);
// Prepares the process for the web engine before the application object exists.
void PrepareProcess();
// Makes folder the application directory as start-up does (checked, with its descriptor), so
// that the browser has its private staging folder; false when it is refused.
bool UseAppDirectory(const QString& folder);

}  // namespace WebTest

// How long a test waits for a print's outcome: the program's own limit for the engine's
// printing ("app_print_result_timeout_ms") and some more, so that the program, not the test, is
// the one that gives up.
int PrintWaitMs();

// A print dialog that accepts at once with the printer set to write a PDF file; it counts how
// often it was shown.
class PdfPrintDialog : public uiseam::PrintDialog {
 public:
  explicit PdfPrintDialog(const QString& pdfPath);
  ~PdfPrintDialog() override;
  bool setUpPrinter(QPrinter* printer, QWidget* parent) override;
  int shown = 0;

 private:
  QString path_;
  uiseam::PrintDialog* previous_;
};

// The web engine wants shared OpenGL contexts and, as root, no sandbox; the tests run it on the
// X display that xvfb-run gives them.
#define QORA_WEB_TEST_MAIN(TestObject)          \
  int main(int argc, char** argv) {             \
    WebTest::PrepareProcess();                  \
    QApplication app(argc, argv);               \
    app.setAttribute(Qt::AA_Use96Dpi, true);    \
    TestObject test;                            \
    return QTest::qExec(&test, argc, argv);     \
  }

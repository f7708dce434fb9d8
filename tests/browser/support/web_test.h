// What the browser tests share: a main that prepares the web engine the way the program does
// (its sandbox off only as root) in a private profile folder, waiting for pages and their
// scripts, real mouse clicks on page elements, screenshots under build/screenshots/<test>/,
// and a print dialog that prints to a PDF file.
#pragma once

#include "app/core/ui_seams.h"

#include <QPrinter>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QWebEnginePage;
class QWebEngineView;
class QWidget;

namespace WebTest {

// Before the application object: the engine's environment and a private folder for its
// profile (so test programs running side by side share nothing).
void PrepareProcess();
// After it: the compiled resources and the application's name.
void PrepareApplication();

// Waits until the view's next load finishes; its result, false on a time-out.
bool WaitForLoad(QWebEngineView* view, int timeoutMs = 20000);
// Loads url into the view and waits for the result.
bool Load(QWebEngineView* view, const QString& url, int timeoutMs = 20000);
// Runs script in the page and waits for its result (invalid on a time-out).
QVariant Run(QWebEnginePage* page, const QString& script, int timeoutMs = 10000);
// Polls script until it yields expected; true when it did within the time.
bool WaitForScript(QWebEnginePage* page, const QString& script, const QVariant& expected, int timeoutMs = 10000);
// Clicks (left or right) the middle of the first element matching selector with the mouse.
bool ClickElement(QWebEngineView* view, const QString& selector, Qt::MouseButton button = Qt::LeftButton);

// Saves the window as build/screenshots/<test>/<name>.png.
void SaveScreenshot(QWidget* window, const QString& test, const QString& name);

}  // namespace WebTest

// A print dialog that accepts and sends the printer to a PDF file at a coarse resolution.
class PdfPrintDialog : public uiseam::PrintDialog {
 public:
  explicit PdfPrintDialog(QString pdfPath) : path_(std::move(pdfPath)), previous_(uiseam::GetPrintDialog()) {
    uiseam::SetPrintDialog(this);
  }
  ~PdfPrintDialog() override { uiseam::SetPrintDialog(previous_); }
  bool setUpPrinter(QPrinter* printer, QWidget* /*parent*/) override {
    ++shown;
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(path_);
    // The engine paints each page as an image at the printer's resolution: a coarse one keeps
    // the test quick (the high-resolution default takes minutes on a busy machine).
    printer->setResolution(72);
    return true;
  }
  int shown = 0;

 private:
  QString path_;
  uiseam::PrintDialog* previous_;
};

#define QORA_WEB_TEST_MAIN(TestObject)       \
  int main(int argc, char** argv) {          \
    WebTest::PrepareProcess();               \
    QApplication app(argc, argv);            \
    WebTest::PrepareApplication();           \
    TestObject test;                         \
    QTEST_SET_MAIN_SOURCE_PATH               \
    return QTest::qExec(&test, argc, argv);  \
  }

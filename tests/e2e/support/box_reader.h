// What the program's message box says, read as a person reads it: from its picture. The box is
// the program's window whose title goes on with " | V" and the versions (the main window and the
// start message have other titles); its picture, grabbed from the X server and enlarged, is read
// by tesseract's OCR (a peer of the tests that scripts/install-deps.sh installs). The program
// turns its accessibility off, so the picture is all there is to read.
#pragma once

#include "tests/e2e/support/x_window_driver.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

namespace e2e {

struct ShownBox {
  bool found = false;  // a message box was open
  QString title;
  QString text;        // the words OCR read (see Words)
  QString error;       // why nothing could be read
};

// The words of a text, for comparing what OCR read with what the box should say: letters and
// digits kept, every run of anything else (white space, the box's line breaks, punctuation that
// OCR may drop at a line's end, what it makes of the icon) one blank.
inline QString Words(const QString& text) {
  QString out;
  for (const QChar c : text) out += c.isLetterOrNumber() ? c : QChar(' ');
  return out.simplified();
}

inline ShownBox ReadMessageBox(const XWindowDriver& driver) {
  ShownBox box;
  for (const XWindow& w : driver.windows()) {
    if (!w.name.contains(QRegularExpression(QStringLiteral(" \\| V\\d")))) continue;
    box.found = true;
    box.title = w.name;
    // In grey, at its own size: the box's text is large enough for OCR as it is, and a larger
    // picture costs OCR many times the time on a loaded machine.
    const QImage picture = driver.grabWindow(w.id);
    if (picture.isNull()) {
      box.error = QStringLiteral("the box's picture could not be taken");
      return box;
    }
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/box.png");
    if (!picture.convertToFormat(QImage::Format_Grayscale8).save(file)) {
      box.error = QStringLiteral("the box's picture could not be saved");
      return box;
    }
    QProcess ocr;
    // One thread: OCR's own threads only wait for each other on a busy machine.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    ocr.setProcessEnvironment(env);
    // A uniform block of text; English.
    ocr.start(QStringLiteral("tesseract"), {file, QStringLiteral("stdout"), QStringLiteral("--psm"), QStringLiteral("6"),
                                            QStringLiteral("-l"), QStringLiteral("eng")});
    if (!ocr.waitForFinished(180000) || ocr.exitStatus() != QProcess::NormalExit || ocr.exitCode() != 0) {
      box.error = QStringLiteral("tesseract failed: ") + ocr.errorString() + QString::fromUtf8(ocr.readAllStandardError());
      return box;
    }
    box.text = Words(QString::fromUtf8(ocr.readAllStandardOutput()));
    return box;
  }
  box.error = QStringLiteral("no message box is open");
  return box;
}

}  // namespace e2e

// Answers every modal box of the application as the user would (OK, or "Yes"; "No" to a question
// the test declines), after taking its picture and its text, so that a modal box never holds an
// end-to-end test. What is wrong with a box's layout is reported for the next screen's check
// (layout_check.h).
#pragma once

#include "tests/ui/support/layout_check.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

class BoxWatcher : public QObject {
 public:
  explicit BoxWatcher(QString shotDir) : shotDir_(std::move(shotDir)) {
    connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    timer_.start(40);
  }
  QStringList texts;       // the texts of each box, its labels joined by new lines
  QString nextShot = "box";  // the picture's file name (without .png) of the next box
  QStringList declined;      // questions answered "No" (their text starts with one of these)
  // Called with each box before it is answered: what the window shows behind it.
  std::function<void(QWidget* box)> whenShown;

 private:
  void look() {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) {
      seen_ = nullptr;
      return;
    }
    if (box != seen_) {  // let it paint once before its picture
      seen_ = box;
      return;
    }
    QStringList parts;
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (label->isVisible() && !label->text().trimmed().isEmpty()) parts << label->text();
    }
    texts << parts.join('\n');
    box->grab().save(shotDir_ + "/" + nextShot + ".png");
    layoutcheck::Report(nextShot, layoutcheck::Problems(box));
    if (whenShown) whenShown(box);
    seen_ = nullptr;
    const QString text = parts.join('\n');
    for (const QString& question : declined) {
      if (!text.startsWith(question)) continue;
      auto* no = box->findChild<QPushButton*>(QStringLiteral("btnCancel"));
      if (no && no->isVisible()) {
        no->click();
      } else if (auto* message = qobject_cast<QMessageBox*>(box); message && message->button(QMessageBox::No)) {
        message->button(QMessageBox::No)->click();
      } else {
        box->close();
      }
      return;
    }
    // The application's own box: its first button is OK or "Yes".
    auto* submit = box->findChild<QPushButton*>(QStringLiteral("btnSubmit"));
    if (submit && submit->isVisible()) {
      submit->click();
      return;
    }
    if (auto* message = qobject_cast<QMessageBox*>(box)) {
      QAbstractButton* ok = message->button(QMessageBox::Ok) ? message->button(QMessageBox::Ok)
                                                             : message->button(QMessageBox::Yes);
      if (ok) {
        ok->click();
        return;
      }
    }
    if (auto* dialog = qobject_cast<QDialog*>(box)) {
      dialog->accept();
    } else {
      box->close();
    }
  }
  QString shotDir_;
  QTimer timer_;
  QPointer<QWidget> seen_;
};

/*
 * Routes Return, Enter and the window's close button to virtual functions, so that each concrete
 * dialog decides what submitting and cancelling do.
 */
#include "ui/challenges/application_dialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

ApplicationDialog::ApplicationDialog(QWidget* parent) : QDialog(parent, Qt::Dialog) {
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

void ApplicationDialog::setDialogButtons(QPushButton* submit, QPushButton* cancel) {
  mpSubmit = submit;
  mpCancel = cancel;
}

void ApplicationDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (mpCancel && mpCancel->hasFocus()) {
      cancelByKey();
    } else if (mpSubmit && mpSubmit->hasFocus()) {
      submitByKey();
    }
  }
  // Every key ends here, never in QDialog's handler: Escape must not close the dialog.
  event->accept();
}

void ApplicationDialog::closeEvent(QCloseEvent* event) {
  // Refusing the event keeps Qt from closing the window by itself; closeByButton() decides
  // instead, and by default it rejects the dialog.
  event->ignore();
  closeByButton();
}

// What the application's own dialogs (the message box, the Windows-login prompt) share: no
// context-help button in the title bar; their key handler answers only Return and Enter, by the
// button that has the focus, and swallows every other key (Escape does not close them); the
// window's close button counts as Cancel.
#pragma once

#include <QDialog>

class QPushButton;

class ApplicationDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ApplicationDialog(QWidget* parent = nullptr);

 protected:
  // The dialog's own Submit and Cancel buttons, which Return and Enter act on when focused.
  void setDialogButtons(QPushButton* submit, QPushButton* cancel);

  virtual void submitByKey() = 0;  // Return or Enter with Submit focused
  virtual void cancelByKey() = 0;  // Return or Enter with Cancel focused
  virtual void closeByButton() { reject(); }

  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QPushButton* mpSubmit = nullptr;
  QPushButton* mpCancel = nullptr;
};

// The modal dialog that asks for a user name and password when a protected web resource
// demands Windows-integrated authentication for a target. It drops the title bar's help button,
// answers only Return and Enter itself (Escape does not close it) and takes the window's close
// button as Cancel. Both entries are trimmed (the password too), as the gateway's own forms do.
#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class IWADialog;
}

class IWADialog : public QDialog {
  Q_OBJECT

 public:
  explicit IWADialog(QWidget* parent = nullptr);
  ~IWADialog() override;

  // Shows "Authentication required for " and the target and runs the dialog. True with both
  // outputs filled when the user submitted; false, outputs untouched, on Cancel or close.
  bool RequestIwaCreds(const QString& target, QString& user, QString& password);

  // The first steps of RequestIwaCreds without running the dialog; a test shows it, drives it
  // and reads submitted().
  void Prepare(const QString& target);
  bool submitted() const { return mbSubmitted; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void on_btnSubmit_clicked();
  void on_btnCancel_clicked();

 private:
  Q_DISABLE_COPY(IWADialog)

  Ui::IWADialog* ui;
  bool mbSubmitted = false;
  QString mqszUserName;
  QString mqszPassword;
};

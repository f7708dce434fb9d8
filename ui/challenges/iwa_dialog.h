// The modal dialog that asks for a user name and password when a protected web resource
// demands Windows-integrated authentication for a target. Keys and the close button as for every
// application dialog (application_dialog.h). Both entries are trimmed (the password too), as
// the gateway's own forms do.
#pragma once

#include "ui/challenges/application_dialog.h"

#include <QString>

namespace Ui {
class IWADialog;
}

class IWADialog : public ApplicationDialog {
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
  void submitByKey() override;
  void cancelByKey() override;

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

/*
 * Asks for a user name and password in a modal dialog and copies them to the caller once both are
 * filled in. RequestIwaCreds blocks in exec() while the submit slot stores the trimmed entries,
 * and mbSubmitted tells it afterwards whether they were accepted.
 */
#include "ui/challenges/iwa_dialog.h"

#include "appcore/app_state_mgr.h"
#include "appcore/secret_text.h"
#include "appcore/utils.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/mbox.h"
#include "ui_iwa_dialog.h"

#include <QPointer>

IWADialog::IWADialog(QWidget* parent) : ApplicationDialog(parent), ui(new Ui::IWADialog) {
  ui->setupUi(this);
  setDialogButtons(ui->btnSubmit, ui->btnCancel);
  ui->leUsername->setPlaceHolderMsg(zvui::PH_USER_NAME.text());
  ui->lePassword->setPlaceHolderMsg(zvui::PH_PASSWORD.text());
  connect(ui->leUsername, SIGNAL(returnPressed()), this, SLOT(on_btnSubmit_clicked()), Qt::UniqueConnection);
  connect(ui->lePassword, SIGNAL(returnPressed()), this, SLOT(on_btnSubmit_clicked()), Qt::UniqueConnection);
  setWindowTitle(AppStateMgr::GetAppName());
}

IWADialog::~IWADialog() {
  SecretQString::wipe(mqszPassword);
  delete ui;
}

void IWADialog::Prepare(const QString& target) {
  // The target comes from the web resource: shown as text, never as markup.
  ui->lblIWARequest->setText(utils::PlainTextToRichText(QStringLiteral("Authentication required for ") + target));
  ui->leUsername->setFocus(Qt::OtherFocusReason);
}

bool IWADialog::RequestIwaCreds(const QString& target, QString& user, QString& password) {
  Prepare(target);
  // exec() runs a nested event loop in which the dialog itself can be destroyed. The guarded
  // pointer then becomes null, and it has to be tested before any member is read.
  QPointer<IWADialog> self(this);
  exec();
  if (!self || !mbSubmitted) return false;
  user = mqszUserName;
  password = mqszPassword;
  SecretQString::wipe(mqszPassword);
  ui->lePassword->clear();
  return true;
}

void IWADialog::on_btnSubmit_clicked() {
  mqszUserName = ui->leUsername->text().trimmed();
  // A refused attempt leaves its password in the member, so that one is wiped before the new entry
  // replaces it.
  SecretQString::wipe(mqszPassword);
  mqszPassword = ui->lePassword->text().trimmed();
  if (mqszUserName.isEmpty()) {
    QString message = QStringLiteral("Username field cannot be empty.");
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, 0);
    // Returning without accept() keeps the dialog open for another try.
    return;
  }
  if (mqszPassword.isEmpty()) {
    QString message = QStringLiteral("Password field cannot be empty.");
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, 0);
    return;
  }
  // Set before accept(), which ends the exec() that RequestIwaCreds is waiting in.
  mbSubmitted = true;
  accept();
}

void IWADialog::on_btnCancel_clicked() {
  reject();
}

void IWADialog::submitByKey() {
  on_btnSubmit_clicked();
}

void IWADialog::cancelByKey() {
  reject();
}

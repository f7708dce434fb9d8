#include "ui/challenges/iwa_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

IWADialog::IWADialog(QWidget* parent)
    : QDialog(parent), prompt_(new QLabel(this)), user_(new QLineEdit(this)), password_(new QLineEdit(this)) {
  setModal(true);
  prompt_->setTextFormat(Qt::PlainText);
  password_->setEchoMode(QLineEdit::Password);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt_);
  layout->addWidget(user_);
  layout->addWidget(password_);
  layout->addWidget(buttons);
}

bool IWADialog::RequestIwaCreds(QString target, QString& user, QString& password) {
  prompt_->setText(QStringLiteral("Authentication required for ") + target);
  if (exec() != QDialog::Accepted) return false;
  user = user_->text();
  password = password_->text();
  password_->clear();
  return true;
}

#include "ui/challenges/toast_message.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

ToastMessage* ToastMessage::instance_ = nullptr;

ToastMessage* ToastMessage::CreateInstance(QWidget* parent) {
  if (!instance_) instance_ = new ToastMessage(parent);
  return instance_;
}

ToastMessage* ToastMessage::GetInstance() {
  return instance_;
}

void ToastMessage::DestroyInstance() {
  delete instance_;
  instance_ = nullptr;
}

ToastMessage::ToastMessage(QWidget* parent)
    : QFrame(parent), header_(new QLabel(this)), message_(new QLabel(this)), hideTimer_(new QTimer(this)) {
  setObjectName(QStringLiteral("fraToastMessageContent"));
  header_->setObjectName(QStringLiteral("lblAlertHeader"));
  message_->setObjectName(QStringLiteral("lblAlertMessage"));
  message_->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(header_);
  layout->addWidget(message_);
  hideTimer_->setSingleShot(true);
  connect(hideTimer_, &QTimer::timeout, this, &QWidget::hide);
  hide();
}

ToastMessage::~ToastMessage() {
  if (instance_ == this) instance_ = nullptr;
}

void ToastMessage::showMessage(QString header, QString text) {
  header_->setText(header);
  header_->setVisible(!header.isEmpty());
  message_->setText(text);
  adjustSize();
  if (parentWidget()) move((parentWidget()->width() - width()) / 2, parentWidget()->height() - height() - 20);
  show();
  raise();
  hideTimer_->start(1000 + 4000 + 2000);  // fade in, stay, fade out
}

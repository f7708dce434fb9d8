// The modal dialog that asks for Windows credentials for a target.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

class IWADialog : public QDialog {
  Q_OBJECT

 public:
  explicit IWADialog(QWidget* parent = nullptr);

  // Shows "Authentication required for " and the target; true with both filled when the user
  // submits, false (outputs untouched) when the user cancels.
  bool RequestIwaCreds(QString target, QString& user, QString& password);

 private:
  QLabel* prompt_;
  QLineEdit* user_;
  QLineEdit* password_;
};

// The toast: a non-modal notice over its parent window with an optional header line, which
// fades away by itself. One per process, created on the main window.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QTimer;

class ToastMessage : public QFrame {
  Q_OBJECT

 public:
  static ToastMessage* CreateInstance(QWidget* parent);
  static ToastMessage* GetInstance();  // null before CreateInstance
  static void DestroyInstance();

  // Shows the text, with the header above it unless the header is empty.
  void showMessage(QString header, QString text);

 private:
  explicit ToastMessage(QWidget* parent);
  ~ToastMessage() override;

  QLabel* header_;
  QLabel* message_;
  QTimer* hideTimer_;
  static ToastMessage* instance_;
};

// The start screen: one large click-to-login button with which the user starts the SDK
// initialisation. The button is disabled from its press until ResetState, so one press starts
// one initialisation; with automatic start set it presses itself once per run.
#pragma once

#include <QFrame>

class QKeyEvent;

namespace Ui {
class LoginFrame;
}

class LoginFrame : public QFrame {
  Q_OBJECT

 public:
  explicit LoginFrame(QWidget* parent = nullptr);
  ~LoginFrame() override;

  void ResetState();

 signals:
  void initializeApp();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void on_BtnLogin_clicked();

 private:
  Q_DISABLE_COPY(LoginFrame)

  Ui::LoginFrame* ui;
};

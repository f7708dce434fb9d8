// The login-id screen: sets the login id the gateway asks for (mode 0), adds an alternate login
// id from the dashboard (mode 1) or recovers a forgotten one by a search criterion such as the
// e-mail address (mode 2). It reads its settings from the state store and answers through its
// own request signals only.
#pragma once

#include "ui/challenges/challenge_frame.h"

class CustomLineEdit;

namespace Ui {
class LoginIDFrame;
}

class LoginIDFrame : public ChallengeFrame {
  Q_OBJECT

 public:
  enum Mode { SET_LOGIN_ID = 0, ADD_LOGIN_ID = 1, FORGOT_LOGIN_ID = 2 };

  explicit LoginIDFrame(QWidget* parent = nullptr);
  ~LoginIDFrame() override;

  // Stored only: the caller sets it before SetQoraChallenge.
  void SetMode(int mode) { mnLoginIdMode = mode; }
  int mode() const { return mnLoginIdMode; }
  void UpdateChallengeFrame() override;
  void ClearChallengeFrame() override;
  void EnableDisableLineEdit(bool enable) override;

 signals:
  void InitiateAddLoginId(QString LoginId);
  void InitiateForgotLoginID(QString qszSearchCriteriaKey, QString qszSearchCriteriaValue);
  void RequestProgressFrame();
  void RequestHideProgressFrame();

 public slots:
  void LIDCriteriaChanged(QString qszChangedCriteriaValue);
  void on_btnSubmit_clicked() override;

 private:
  Q_DISABLE_COPY(LoginIDFrame)

  bool forgotMode() const { return mnLoginIdMode != SET_LOGIN_ID && mnLoginIdMode != ADD_LOGIN_ID; }
  void refuse(const QString& message);

  Ui::LoginIDFrame* ui;
  CustomLineEdit* mpCriteriaEdit;
  int mnLoginIdMode = SET_LOGIN_ID;
};

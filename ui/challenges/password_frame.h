// The password ("passcode") screen: one form for four uses chosen when it is filled: verifying
// the password at login, authorising a notification action with it, setting a new password and
// updating it (from the dashboard or because it expired). It checks the entry against the
// gateway's password policy, shows that policy readably, and in verify mode submits by itself
// when the policy fixes the length and asks for it.
#pragma once

#include "ui/challenges/challenge_frame.h"

#include <QString>

class QLabel;

namespace Ui {
class PasswordFrame;
}

class PasswordFrame : public ChallengeFrame {
  Q_OBJECT

 public:
  explicit PasswordFrame(QWidget* parent = nullptr);
  ~PasswordFrame() override;

  void UpdateChallengeFrame() override;
  void ClearChallengeFrame() override;
  void EnableDisableLineEdit(bool enable) override;
  void on_btnSubmit_clicked() override;

  // Header, fields, links and attempts for the frame mode (after the record's overrides).
  void updateFrameOpMode();
  // The switch-user link by the record's operation mode and challenge type.
  void manageLinkVisibility();
  void HandleForgotPswdLinkClick();

  // 0 verify (or authorise), 1 set, 2 update; 4 until the first fill.
  int opMode() const { return mnOpMode; }

 signals:
  void RequestProgressFrame();
  void ForgotPassword();

 private slots:
  void on_lePassword_textChanged(const QString& text);

 private:
  Q_DISABLE_COPY(PasswordFrame)

  struct Overrides;
  Overrides readOverrides() const;
  void showAttempts(QLabel* label);

  Ui::PasswordFrame* ui;
  int mnOpMode = 4;
  QString mqszPasswordPolicy;
  bool mbAutoSubmit = false;
  bool mbSkipPolicyCheck = false;
};

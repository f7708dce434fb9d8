// The verify-auth screen: activating this computer as a new device of a user who has other
// active devices. The automatic panel waits for the approval on another device; the manual
// panel lets the user choose between that notification and an activation code instead.
#pragma once

#include "ui/challenges/challenge_frame.h"

namespace Ui {
class VerifyAuthFrame;
}

class VerifyAuthFrame : public ChallengeFrame {
  Q_OBJECT

 public:
  explicit VerifyAuthFrame(QWidget* parent = nullptr);
  ~VerifyAuthFrame() override;

  void UpdateChallengeFrame() override;
  void ClearChallengeFrame() override {}
  void EnableDisableLineEdit(bool) override {}
  void manageLinkVisibility();

 signals:
  void RequestActivateDeviceFallbackOption();

 public slots:
  void on_lblActivateDeviceFallbackOpt_linkActivated(QString link);
  void on_btnSubmit_clicked() override;

 private:
  Q_DISABLE_COPY(VerifyAuthFrame)

  void showPanel(bool automatic);
  void requestFallback();

  Ui::VerifyAuthFrame* ui;
};

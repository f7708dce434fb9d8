// The activation-code screen: shows the verification key that came with the challenge (to match
// it with the key in the activation message) and the attempts left, takes the code in a hidden
// field and answers with it. Its links switch the user or ask the gateway to send the code again.
#pragma once

#include "ui/challenges/code_challenge_frame.h"

namespace Ui {
class ActCodeFrame;
}

class ActCodeFrame : public CodeChallengeFrame {
  Q_OBJECT

 public:
  explicit ActCodeFrame(QWidget* parent = nullptr);
  ~ActCodeFrame() override;

  void UpdateChallengeFrame() override;
  void ClearChallengeFrame() override;
  // Switch-user link always; the resend link only when the dispatch allowed it.
  void manageLinkVisibility();

 public slots:
  void on_btnSubmit_clicked() override;

 private:
  Q_DISABLE_COPY(ActCodeFrame)

  Ui::ActCodeFrame* ui;
};

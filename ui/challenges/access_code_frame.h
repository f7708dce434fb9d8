// The access-code screen in two views. Challenge view: the one-time code sent by e-mail or SMS
// (or a plain access code), with its verification key and attempts, answered like the
// activation code. Generate view: a logged-in user asks the gateway host's access-code service
// for a code, which the view then shows.
#pragma once

#include "ui/challenges/code_challenge_frame.h"

namespace Ui {
class AccessCodeFrame;
}

class AccessCodeFrame : public CodeChallengeFrame {
  Q_OBJECT

 public:
  enum ViewMode { CHALLENGE_VIEW = 0, GENERATE_VIEW = 3 };

  explicit AccessCodeFrame(QWidget* parent = nullptr);
  ~AccessCodeFrame() override;

  // Challenge view with a challenge or a record, generate view with neither.
  void UpdateChallengeFrame() override;
  void ClearChallengeFrame() override;
  void UpdateFrame();
  void manageLinkVisibility();
  int viewMode() const { return mnViewMode; }

 public slots:
  void on_btnSubmit_clicked() override;

 private:
  Q_DISABLE_COPY(AccessCodeFrame)

  void generateAccessCode();

  Ui::AccessCodeFrame* ui;
  int mnViewMode = GENERATE_VIEW;
  bool mbGenerating = false;  // a generation request is running in the local loop
};

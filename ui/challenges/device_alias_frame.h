// The device-name screen: proposes the name that came with the challenge, lets the user edit
// it and hands it on as the name under which this computer is listed among the user's devices.
#pragma once

#include "ui/challenges/challenge_frame.h"

namespace Ui {
class DeviceAliasFrame;
}

class DeviceAliasFrame : public ChallengeFrame {
  Q_OBJECT

 public:
  explicit DeviceAliasFrame(QWidget* parent = nullptr);
  ~DeviceAliasFrame() override;

  void UpdateChallengeFrame() override;
  void ClearChallengeFrame() override;
  void EnableDisableLineEdit(bool enable) override;
  void manageLinkVisibility();

 public slots:
  void on_btnSubmit_clicked() override;

 private:
  Q_DISABLE_COPY(DeviceAliasFrame)

  Ui::DeviceAliasFrame* ui;
};

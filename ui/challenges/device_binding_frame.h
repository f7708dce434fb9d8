// The device-binding screen of the older answer path: asks whether this computer becomes a
// permanent device, beside a switch, and answers "true" (permanent) by itself as soon as it is
// filled, as the SDK does when it meets this challenge on its own.
#pragma once

#include "ui/challenges/challenge_frame.h"

class ToggleSwitch;

namespace Ui {
class DeviceBindingFrame;
}

class DeviceBindingFrame : public ChallengeFrame {
  Q_OBJECT

 public:
  explicit DeviceBindingFrame(QWidget* parent = nullptr);
  ~DeviceBindingFrame() override;

  void SetupUiResources();
  void UpdateChallengeFrame() override;
  void ClearChallengeFrame() override;
  // Nothing here is typed.
  void EnableDisableLineEdit(bool) override {}
  ToggleSwitch* toggleSwitch() const { return mpToggleSwitch; }

 public slots:
  void on_btnSubmit_clicked() override;

 private:
  Q_DISABLE_COPY(DeviceBindingFrame)

  Ui::DeviceBindingFrame* ui;
  ToggleSwitch* mpToggleSwitch = nullptr;
};

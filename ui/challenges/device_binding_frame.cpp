/*
 * Answers the device-binding challenge without user input: filling the screen sets the host's
 * header and then runs the submit slot directly. The slot writes the fixed answer into the
 * challenge record and signals that the next challenge can be handled.
 */
#include "ui/challenges/device_binding_frame.h"

#include "appcore/app_literals.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/challenge_info.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/management/toggle_switch.h"
#include "ui_device_binding_frame.h"

#include <QHBoxLayout>

using challengeinfo::KeyIs;
using challengeinfo::Value;

namespace {

const char kPermanent[] = "true";

}  // namespace

DeviceBindingFrame::DeviceBindingFrame(QWidget* parent) : ChallengeFrame(parent), ui(new Ui::DeviceBindingFrame) {
  ui->setupUi(this);
  // Nothing to type here: keys go on to the host.
  setPassesOtherKeysToHost(true);
  ui->lblBinding->setTextFormat(Qt::PlainText);
  SetupUiResources();
}

DeviceBindingFrame::~DeviceBindingFrame() {
  delete ui;
}

// Sets the caption, falling back to the built-in text when there is no INFO_TEXT entry or its
// value is empty. The switch is created only on the first call, so a repeated call refreshes the
// caption without adding a second switch.
void DeviceBindingFrame::SetupUiResources() {
  QString text;
  for (const QORAChallengeInfo_s& info : challengeinfo::List(mpAuthResponse)) {
    if (KeyIs(info.key, AppLiterals::INFO_TEXT)) text = Value(info.value);
  }
  ui->lblBinding->setText(text.isEmpty() ? zvui::MARK_PERMANENT_DEVICE.text() : text);
  if (!mpToggleSwitch) {
    mpToggleSwitch = new ToggleSwitch(this, 25, 5);
    ui->frmContainer->layout()->addWidget(mpToggleSwitch);
  }
}

void DeviceBindingFrame::ClearChallengeFrame() {
  // No null check is needed, because the constructor has already created the switch through
  // SetupUiResources.
  mpToggleSwitch->Toggle(false);
}

void DeviceBindingFrame::UpdateChallengeFrame() {
  QString header = zvui::HEADER_DEVICE_BINDING.text();
  for (const QORAChallengeInfo_s& info : challengeinfo::List(mpAuthResponse)) {
    if (KeyIs(info.key, AppLiterals::HEADER)) {
      const QString value = Value(info.value);
      header = value.isEmpty() ? zvui::HEADER_DEVICE_BINDING.text() : value;
    }
  }
  if (ChlngHandlerFrame* frameHost = host()) frameHost->SetFrameHeader(header);
  // Nothing to decide: the device is bound permanently without waiting for the user.
  on_btnSubmit_clicked();
}

void DeviceBindingFrame::on_btnSubmit_clicked() {
  // Only the older path supplies a challenge; when just a response record was set, nothing is
  // answered and no signal goes out.
  if (!mpChallenge) return;
  // The answer must be in the record before the signal, since directly connected slots run inside
  // the emit.
  mpChallenge->response = kPermanent;
  emit handleNextChlng();
}

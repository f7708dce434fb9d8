/*
 * Proposes a device name, lets the user edit it and hands the checked, trimmed result to
 * handOnAnswer. Filling takes the name from whichever record is set and lets the response's info
 * entries replace the built-in header, hint and caption. Submitting locks the field first; a
 * refusal unlocks it again, and otherwise it stays locked until the next fill.
 */
#include "ui/challenges/device_alias_frame.h"

#include "appcore/app_literals.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/challenge_info.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/mbox.h"
#include "ui_device_alias_frame.h"

using challengeinfo::KeyIs;
using challengeinfo::Value;

namespace {

// Characters the device list cannot show safely in its markup.
const char kForbidden[] = "<>(){}[]";
// Lists the same characters as kForbidden; a change to one needs the same change in the other.
const char kForbiddenMessage[] =
    "Device name cannot contain any of the following - '<', '>', '(', ')', '{', '}', '[', ']'";

}  // namespace

DeviceAliasFrame::DeviceAliasFrame(QWidget* parent) : ChallengeFrame(parent), ui(new Ui::DeviceAliasFrame) {
  ui->setupUi(this);
  setFamilyWidgets({ui->btnSubmit, ui->btnCancel, ui->fraAdditionalInfo, ui->lblInfo});
  // The caption can be replaced by text from the challenge, so any tags in it are displayed
  // literally.
  ui->lblDeviceAlias->setTextFormat(Qt::PlainText);
  ui->lblDeviceAlias->setText(zvui::DEVICE_ALIAS.text());
  ui->leDeviceAlias->setPlaceHolderMsg(zvui::PH_DEVICE_ALIAS.text());
  setFocusProxy(ui->leDeviceAlias);
  LinkOptions options;
  options.ignoreWhenDisabled = true;
  registerLink(ui->lblSwitchUser, [this] { emit switchUserLinkClicked(); }, options);
}

DeviceAliasFrame::~DeviceAliasFrame() {
  delete ui;
}

void DeviceAliasFrame::ClearChallengeFrame() {
  ui->leDeviceAlias->clear();
}

void DeviceAliasFrame::EnableDisableLineEdit(bool enable) {
  setInputsEnabled(enable, {ui->leDeviceAlias});
  ui->leDeviceAlias->setFocus(Qt::OtherFocusReason);
}

void DeviceAliasFrame::UpdateChallengeFrame() {
  std::string proposed;
  // A challenge of the older path takes precedence over the response record; with neither set the
  // field starts out empty.
  if (mpChallenge) {
    proposed = mpChallenge->response;
  } else if (mpAuthResponse) {
    proposed = mpAuthResponse->deviceName;
  }
  ui->leDeviceAlias->setText(QString::fromStdString(proposed));
  EnableDisableLineEdit(true);

  QString header = zvui::HEADER_DEVICE_ALIAS.text();
  // If a key occurs twice, the later entry wins, and an entry with an empty value selects the
  // built-in text. The header is only collected here and passed to the host once after the loop,
  // so the host gets one even when no entry names it.
  for (const QORAChallengeInfo_s& info : challengeinfo::List(mpAuthResponse)) {
    const QString value = Value(info.value);
    if (KeyIs(info.key, AppLiterals::HEADER)) {
      header = value.isEmpty() ? zvui::HEADER_DEVICE_ALIAS.text() : value;
    } else if (KeyIs(info.key, AppLiterals::PLACEHOLDER)) {
      ui->leDeviceAlias->setPlaceHolderMsg(value.isEmpty() ? zvui::PH_DEVICE_ALIAS.text() : value);
    } else if (KeyIs(info.key, AppLiterals::SUB_HEADER)) {
      ui->lblDeviceAlias->setText(value.isEmpty() ? zvui::DEVICE_ALIAS.text() : value);
    }
  }
  if (ChlngHandlerFrame* frameHost = host()) frameHost->SetFrameHeader(header);
  manageLinkVisibility();
}

void DeviceAliasFrame::manageLinkVisibility() {
  ui->lblSwitchUser->setEnabled(true);
  ui->lblSwitchUser->show();
  setLinkCaption(ui->lblSwitchUser, zvui::SWITCH_USER_LINK.text());
}

void DeviceAliasFrame::on_btnSubmit_clicked() {
  EnableDisableLineEdit(false);
  const QString name = ui->leDeviceAlias->text().trimmed();
  QString message;
  if (name.isEmpty()) {
    message = zvui::EMPTY_DEV_ALIAS.text();
  } else {
    // Going through a QByteArray stops at the terminating null, which a loop over the array itself
    // would include. One hit is enough to refuse the name: "Lab (2)" fails on its parenthesis.
    for (const char c : QByteArray(kForbidden)) {
      if (name.contains(QLatin1Char(c))) message = QLatin1String(kForbiddenMessage);
    }
  }
  if (!message.isEmpty()) {
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, 0);
    // The text is left in the field, so the user can correct the name instead of retyping it.
    EnableDisableLineEdit(true);
    return;
  }
  handOnAnswer(name);
}

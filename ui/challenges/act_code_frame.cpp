#include "ui/challenges/act_code_frame.h"

#include "app/core/app_literals.h"
#include "app/core/app_state_mgr.h"
#include "app/core/utils.h"
#include "app/core/zvui_strings.h"
#include "ui/challenges/challenge_info.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/mbox.h"
#include "ui_act_code_frame.h"

using challengeinfo::KeyIs;
using challengeinfo::Value;

ActCodeFrame::ActCodeFrame(QWidget* parent) : ChallengeFrame(parent), ui(new Ui::ActCodeFrame) {
  ui->setupUi(this);
  setFamilyWidgets({ui->btnSubmit, ui->btnCancel, ui->fraAdditionalInfo, ui->lblInfo});
  setWarnsOfCapsLock(true);
  challengeinfo::SetDisplayLetterCase(ui->leActCode, AppStateMgr::getActCodeOtpDisplayCase());
  ui->leActCode->setPlaceHolderMsg(zvui::PH_ACT_CODE.text());
  setFocusProxy(ui->leActCode);
  addVirtualKeyboardAction(ui->leActCode, QStringLiteral("password"));

  LinkOptions options;
  options.ignoreWhenDisabled = true;
  registerLink(ui->lblSwitchUser, [this] { emit switchUserLinkClicked(); }, options);
  registerLink(ui->lblResendActCode,
               [this] {
                 // The code is on its way again: nothing is typed until the next challenge.
                 EnableDisableLineEdit(false);
                 ui->lblResendActCode->setEnabled(false);
                 emit resendActCodeLinkClicked(QStringLiteral("ACTCODE"));
               },
               options);
  // The key and attempts come from the gateway: never read as markup.
  ui->lblVerificationKey->setTextFormat(Qt::PlainText);
}

ActCodeFrame::~ActCodeFrame() {
  delete ui;
}

void ActCodeFrame::ClearChallengeFrame() {
  ui->lblVerificationKey->clear();
  ui->leActCode->clear();
  ui->lblAttempts->clear();
}

void ActCodeFrame::EnableDisableLineEdit(bool enable) {
  setInputsEnabled(enable, {ui->leActCode});
  ui->leActCode->setFocus(Qt::OtherFocusReason);
}

void ActCodeFrame::UpdateChallengeFrame() {
  EnableDisableLineEdit(true);
  if (mpAuthResponse) {
    ui->lblVerificationKey->setText(QString::fromStdString(mpAuthResponse->verificationKey));
    ui->lblAttempts->setText(zvui::ATTEMPTS_LEFT.text().arg(mpAuthResponse->attemptsLeft));
  }
  QString header = zvui::HEADER_ACTCODE.text();
  for (const QORAChallengeInfo_s& info : challengeinfo::List(mpAuthResponse)) {
    const QString value = Value(info.value);
    if (KeyIs(info.key, AppLiterals::HEADER)) {
      header = value.isEmpty() ? zvui::HEADER_ACTCODE.text() : value;
    } else if (KeyIs(info.key, AppLiterals::PLACEHOLDER)) {
      ui->leActCode->setPlaceHolderMsg(value.isEmpty() ? zvui::PH_ACT_CODE.text() : value);
    }
  }
  if (ChlngHandlerFrame* frameHost = host()) frameHost->SetFrameHeader(header);
  utils::CheckCapsLockState();
  manageLinkVisibility();
}

void ActCodeFrame::manageLinkVisibility() {
  ui->lblSwitchUser->setEnabled(true);
  ui->lblSwitchUser->show();
  ui->lblResendActCode->setEnabled(false);
  ui->lblResendActCode->hide();
  if (AppStateMgr::IsResendActCodeLinkVisible()) {
    ui->lblResendActCode->setEnabled(true);
    ui->lblResendActCode->show();
  }
  setLinkCaption(ui->lblSwitchUser, zvui::SWITCH_USER_LINK.text());
  setLinkCaption(ui->lblResendActCode, zvui::RESEND_ACT_CODE_LINK.text());
}

void ActCodeFrame::on_btnSubmit_clicked() {
  EnableDisableLineEdit(false);
  const QString code = ui->leActCode->text().trimmed();
  if (code.isEmpty()) {
    QString message = zvui::EMPTY_ACTIVATION_CODE.text();
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, 0);
    ui->leActCode->clear();
    EnableDisableLineEdit(true);
    return;
  }
  // The frame stays locked until the next challenge refills it.
  handOnAnswer(challengeinfo::ApplyLetterCase(code, AppStateMgr::getActCodeOtpResponseCase()));
}

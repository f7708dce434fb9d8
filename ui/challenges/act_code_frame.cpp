/*
 * Fills the activation-code screen from the record of the current challenge and passes the typed
 * code to the base class to be answered. UpdateChallengeFrame enables the input, copies the key
 * and attempts, takes header and hint from the record's info list and then sets the links.
 * ClearChallengeFrame empties only the key, the code and the attempts.
 */
#include "ui/challenges/act_code_frame.h"

#include "appcore/app_literals.h"
#include "appcore/utils.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/challenge_info.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui_act_code_frame.h"

using challengeinfo::KeyIs;
using challengeinfo::Value;

ActCodeFrame::ActCodeFrame(QWidget* parent) : CodeChallengeFrame(parent), ui(new Ui::ActCodeFrame) {
  ui->setupUi(this);
  setCodeWidgets({ui->btnSubmit, ui->btnCancel, ui->fraAdditionalInfo, ui->lblInfo},
                 {ui->leActCode, ui->lblSwitchUser, ui->lblResendActCode}, zvui::PH_ACT_CODE.text());
  setFocusProxy(ui->leActCode);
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

void ActCodeFrame::UpdateChallengeFrame() {
  EnableDisableLineEdit(true);
  // The record may be null, in which case the key and attempts labels are not touched.
  if (mpAuthResponse) {
    ui->lblVerificationKey->setText(QString::fromStdString(mpAuthResponse->verificationKey));
    ui->lblAttempts->setText(zvui::ATTEMPTS_LEFT.text().arg(mpAuthResponse->attemptsLeft));
  }
  showKeyLine(ui->lblVerKey, ui->lblVerificationKey, true);
  // The built-in title stands unless the list holds a header entry with text; an empty entry keeps
  // it too.
  QString header = zvui::HEADER_ACTCODE.text();
  for (const QORAChallengeInfo_s& info : challengeinfo::List(mpAuthResponse)) {
    const QString value = Value(info.value);
    if (KeyIs(info.key, AppLiterals::HEADER)) {
      header = value.isEmpty() ? zvui::HEADER_ACTCODE.text() : value;
    } else if (KeyIs(info.key, AppLiterals::PLACEHOLDER)) {
      ui->leActCode->setPlaceHolderMsg(value.isEmpty() ? zvui::PH_ACT_CODE.text() : value);
    }
  }
  // Set after the loop, so the host receives only the final title.
  if (ChlngHandlerFrame* frameHost = host()) frameHost->SetFrameHeader(header);
  utils::CheckCapsLockState();
  manageLinkVisibility();
}

void ActCodeFrame::manageLinkVisibility() {
  showLinks(true, zvui::RESEND_ACT_CODE_LINK.text());
}

void ActCodeFrame::on_btnSubmit_clicked() {
  submitCode(zvui::EMPTY_ACTIVATION_CODE.text());
}

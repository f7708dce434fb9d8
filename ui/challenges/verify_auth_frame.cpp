/*
 * Fills the screen from the challenge record and turns the user's choice into an answer or a
 * request for the fallback. The constructor sets the built-in texts; UpdateChallengeFrame then
 * replaces those the record names, clears the choice and picks the automatic or the manual panel
 * by the challenge type. From the manual panel, submitting the notification hands on the answer
 * and moves to the automatic panel, while the fallback option and the link both emit
 * RequestActivateDeviceFallbackOption for whoever is connected to act on.
 */
#include "ui/challenges/verify_auth_frame.h"

#include "appcore/app_literals.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/challenge_info.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/mbox.h"
#include "ui_verify_auth_frame.h"

#include <QCoreApplication>
#include <QLabel>

using challengeinfo::KeyIs;
using challengeinfo::Value;

namespace {

const char kNotify[] = "true";

// The text's placeholder takes the application's name, so the built-in text is made here for both
// the constructor and the refill.
QString manualModeMessage() {
  return zvui::VERIFY_AUTH_MANUAL_MODE_MSG.text().arg(QCoreApplication::applicationName());
}

}  // namespace

VerifyAuthFrame::VerifyAuthFrame(QWidget* parent) : ChallengeFrame(parent), ui(new Ui::VerifyAuthFrame) {
  ui->setupUi(this);
  setFamilyWidgets({ui->btnSubmit, ui->btnCancel, ui->fraAdditionalInfo, ui->lblInfo});
  // No keys of its own but Return and Enter on its buttons: Escape cancels at the host.
  setPassesOtherKeysToHost(true);
  // Texts the gateway may replace: shown as text, never as markup.
  for (QLabel* label : {ui->lbNotfVAMessage, ui->lbOptMessage, ui->lbMessage}) label->setTextFormat(Qt::PlainText);
  setLinkCaption(ui->lblActivateDeviceFallbackOpt, zvui::TRY_ANOTHER_LINK.text());
  ui->lblActivateDeviceFallbackOpt->setToolTip(zvui::TT_VERIFY_AUTH.text());
  ui->lbNotfVAMessage->setText(zvui::VERIFY_AUTH_AUTO_MODE_MSG.text());
  ui->lbOptMessage->setText(manualModeMessage());
  ui->lbMessage->setText(zvui::OPTION_MSG.text());
  ui->rbNotify->setText(zvui::RB_NOTIFY_MSG.text());
  ui->rbFallback->setText(zvui::RB_FALLBACK_MSG.text());
  ui->lblActivateDeviceFallbackOpt->setEnabled(true);

  LinkOptions options;
  options.ignoreWhenDisabled = true;
  registerLink(ui->lblActivateDeviceFallbackOpt, [this] { requestFallback(); }, options);
  registerLink(ui->lblSwitchUser, [this] { emit switchUserLinkClicked(); }, options);
}

VerifyAuthFrame::~VerifyAuthFrame() {
  delete ui;
}

void VerifyAuthFrame::manageLinkVisibility() {
  ui->lblSwitchUser->setEnabled(true);
  ui->lblSwitchUser->show();
  setLinkCaption(ui->lblSwitchUser, zvui::SWITCH_USER_LINK.text());
}

void VerifyAuthFrame::UpdateChallengeFrame() {
  manageLinkVisibility();
  QString header = zvui::VERIFY_AUTH.text();
  for (const QORAChallengeInfo_s& info : challengeinfo::List(mpAuthResponse)) {
    const QString value = Value(info.value);
    // An empty value asks for the built-in text, not for a blank label.
    const bool keep = value.isEmpty();
    if (KeyIs(info.key, AppLiterals::HEADER)) {
      header = keep ? zvui::VERIFY_AUTH.text() : value;
    } else if (KeyIs(info.key, AppLiterals::VA_AUTO_MODE_MSG)) {
      ui->lbNotfVAMessage->setText(keep ? zvui::VERIFY_AUTH_AUTO_MODE_MSG.text() : value);
    } else if (KeyIs(info.key, AppLiterals::VA_MANUAL_MODE_MSG)) {
      ui->lbOptMessage->setText(keep ? manualModeMessage() : value);
    } else if (KeyIs(info.key, AppLiterals::VA_OPTION_MSG)) {
      ui->lbMessage->setText(keep ? zvui::OPTION_MSG.text() : value);
    } else if (KeyIs(info.key, AppLiterals::VA_FALLBACK_MSG)) {
      ui->rbFallback->setText(keep ? zvui::RB_FALLBACK_MSG.text() : value);
    } else if (KeyIs(info.key, AppLiterals::VA_NOTIFY_MSG)) {
      ui->rbNotify->setText(keep ? zvui::RB_NOTIFY_MSG.text() : value);
    }
  }
  // The host may be absent, and then only the header is skipped.
  if (ChlngHandlerFrame* frameHost = host()) frameHost->SetFrameHeader(header);

  layout()->setSpacing(0);
  ui->lblActivateDeviceFallbackOpt->setEnabled(true);
  // Exclusive radio buttons cannot be unchecked one by one while exclusive.
  for (QRadioButton* option : {ui->rbNotify, ui->rbFallback}) {
    option->setAutoExclusive(false);
    option->setChecked(false);
    option->setAutoExclusive(true);
    option->show();
  }
  // Without a record the manual panel is shown.
  showPanel(mpAuthResponse && mpAuthResponse->challengeType == AppTypes::CHLNG_VERIFY_AUTH);
}

void VerifyAuthFrame::showPanel(bool automatic) {
  ui->frmManual->setVisible(!automatic);
  ui->frmAuto->setVisible(automatic);
}

void VerifyAuthFrame::requestFallback() {
  // Disabled before the signal goes out and enabled again by the next UpdateChallengeFrame, so the
  // link stays out of use until the screen is filled again.
  ui->lblActivateDeviceFallbackOpt->setEnabled(false);
  emit RequestActivateDeviceFallbackOption();
}

void VerifyAuthFrame::on_lblActivateDeviceFallbackOpt_linkActivated(QString /*link*/) {
  requestFallback();
}

void VerifyAuthFrame::on_btnSubmit_clicked() {
  if (ui->rbNotify->isChecked()) {
    // The frame forgets the record as it leaves: only one notification per challenge.
    if (!handOnAnswer(QLatin1String(kNotify))) return;
    // Reached only once the answer was handed on; a refused one leaves the manual panel as it is.
    // The host is given the same type that UpdateChallengeFrame takes for the automatic panel, so
    // its mode and the panel shown agree.
    if (ChlngHandlerFrame* frameHost = host()) frameHost->SetMode(AppTypes::CHLNG_VERIFY_AUTH);
    showPanel(true);
  } else if (ui->rbFallback->isChecked()) {
    // This way leaves the panel and the link as they are.
    emit RequestActivateDeviceFallbackOption();
  } else {
    // UpdateChallengeFrame unchecks both options, so submitting without a choice is an ordinary
    // case; nothing is sent then.
    QString message = zvui::OPTION_NOT_SELECTED.text();
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, 0);
  }
}

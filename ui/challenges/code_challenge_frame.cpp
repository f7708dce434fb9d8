#include "ui/challenges/code_challenge_frame.h"

#include "appcore/app_state_mgr.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/challenge_info.h"
#include "ui/challenges/custom_line_edit.h"
#include "ui/challenges/mbox.h"

#include <QLabel>

CodeChallengeFrame::CodeChallengeFrame(QWidget* parent) : ChallengeFrame(parent) {}

CodeChallengeFrame::~CodeChallengeFrame() = default;

void CodeChallengeFrame::setCodeWidgets(const FamilyWidgets& family, const CodeWidgets& code, const QString& hint) {
  mCode = code;
  setFamilyWidgets(family);
  setWarnsOfCapsLock(true);
  // Beyond Return, Enter and Caps Lock the code screens keep no key: Escape cancels at the host,
  // as on the login-id screen (and in the generate view it goes back to the dashboard).
  setPassesOtherKeysToHost(true);
  challengeinfo::SetDisplayLetterCase(mCode.code, AppStateMgr::getActCodeOtpDisplayCase());
  mCode.code->setPlaceHolderMsg(hint);
  addVirtualKeyboardAction(mCode.code, QStringLiteral("password"));

  LinkOptions options;
  options.ignoreWhenDisabled = true;
  registerLink(mCode.switchUser, [this] { emit switchUserLinkClicked(); }, options);
  registerLink(mCode.resend,
               [this] {
                 // The code is on its way again: nothing is typed until the next challenge.
                 EnableDisableLineEdit(false);
                 mCode.resend->setEnabled(false);
                 // The host's resend request serves the activation, e-mail and SMS codes alike.
                 emit resendActCodeLinkClicked(QStringLiteral("ACTCODE"));
               },
               options);
}

void CodeChallengeFrame::EnableDisableLineEdit(bool enable) {
  setInputsEnabled(enable, {mCode.code});
  mCode.code->setFocus(Qt::OtherFocusReason);
}

void CodeChallengeFrame::showLinks(bool offered, const QString& resendCaption) {
  mCode.switchUser->setEnabled(offered);
  mCode.switchUser->setVisible(offered);
  const bool resend = offered && AppStateMgr::IsResendActCodeLinkVisible();
  mCode.resend->setEnabled(resend);
  mCode.resend->setVisible(resend);
  setLinkCaption(mCode.switchUser, zvui::SWITCH_USER_LINK.text());
  setLinkCaption(mCode.resend, resendCaption);
}

void CodeChallengeFrame::showKeyLine(QLabel* caption, QLabel* key, bool wanted) {
  const bool shown = wanted && !key->text().trimmed().isEmpty();
  caption->setVisible(shown);
  key->setVisible(shown);
}

void CodeChallengeFrame::submitCode(const QString& emptyMessage) {
  EnableDisableLineEdit(false);
  const QString code = mCode.code->text().trimmed();
  if (code.isEmpty()) {
    QString message = emptyMessage;
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, 0);
    mCode.code->clear();
    EnableDisableLineEdit(true);
    return;
  }
  // The frame stays locked until the next challenge refills it.
  handOnAnswer(challengeinfo::ApplyLetterCase(code, AppStateMgr::getActCodeOtpResponseCase()));
}

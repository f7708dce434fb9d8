#include "ui/challenges/password_frame.h"

#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/password_policy.h"
#include "appcore/secret_text.h"
#include "appcore/utils.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui_password_frame.h"

#include <QEvent>
#include <QJsonDocument>
#include <QScopedPointer>
#include <QTextDocument>
#include <QTextEdit>
#include <QtMath>

namespace {

const char kKeyboardMode[] = "password";

bool keyIs(const std::string& key, const QString& name) {
  return QString::fromStdString(key).trimmed().compare(name, Qt::CaseInsensitive) == 0;
}

QString trimmedValue(const std::string& value) {
  return QString::fromStdString(value).trimmed();
}

// A policy that cannot be read is treated as none: nothing shown, no check here (the gateway
// still checks), rather than refusing every password.
bool readable(const QString& policy) {
  return QJsonDocument::fromJson(policy.toUtf8()).isObject();
}

}  // namespace

// The screen texts the challenge information may replace; an empty value counts as absent.
struct PasswordFrame::Overrides {
  QString verifyHeader;
  QString verifyPlaceholder;
  QString setHeader;
  QString updateHeader;
  QString newPlaceholder;
  QString authorizeHeader;
};

namespace {

// Keeps a widget as wide as another: the password rules line up with the centred fields above
// them instead of reaching out to the left of them.
class WidthFollower : public QObject {
 public:
  WidthFollower(QWidget* leader, QWidget* follower) : QObject(leader), follower_(follower) {
    leader->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      const int width = static_cast<QWidget*>(watched)->width();
      if (width > 0 && follower_->width() != width) follower_->setFixedWidth(width);
    }
    return false;
  }

 private:
  QWidget* follower_;
};

// Lets the password rules take the room they need before the screen's spacers do, and no more:
// the list is never taller than its text, and where the screen has less room than the text
// needs, the list scrolls instead of cutting off its last rules.
void fitRulesHeight(QTextEdit* list) {
  // From the list's own size: its viewport may not have followed it yet when this runs.
  const QMargins margins = list->contentsMargins();
  QScopedPointer<QTextDocument> text(list->document()->clone());
  text->setTextWidth(list->width() - margins.left() - margins.right());
  const int wanted = qCeil(text->size().height()) + margins.top() + margins.bottom();
  if (wanted != list->maximumHeight()) list->setMaximumHeight(wanted);
  // A scroll bar shown while the list was short narrows the text, which then no longer fits
  // the height it was given: the bar only where the rules do not fit at the full width.
  const Qt::ScrollBarPolicy bar = list->height() >= wanted ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
  if (list->verticalScrollBarPolicy() != bar) list->setVerticalScrollBarPolicy(bar);
}

class HeightToText : public QObject {
 public:
  explicit HeightToText(QTextEdit* list) : QObject(list), list_(list) { list->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Its width, and its font once the style sheet has been applied (at the latest when shown).
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::FontChange:
      case QEvent::StyleChange:
        fitRulesHeight(list_);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QTextEdit* list_;
};

}  // namespace

PasswordFrame::PasswordFrame(QWidget* parent) : ChallengeFrame(parent), ui(new Ui::PasswordFrame) {
  ui->setupUi(this);
  setFocusProxy(ui->lePassword);
  setFamilyWidgets({ui->btnSubmit, ui->btnCancel, ui->lblInfo, ui->lblInfo});
  setWarnsOfCapsLock(true);

  ui->lePassword->setPlaceHolderMsg(zvui::PH_PASSWORD.text());
  ui->leConfirmNewPassword->setPlaceHolderMsg(zvui::PH_CONF_NEW_PASSWORD.text());
  ui->leCurrentPassword->setPlaceHolderMsg(zvui::PH_CURRENT_PASSWORD.text());

  LinkOptions linkOptions;
  linkOptions.ignoreWhenDisabled = true;
  linkOptions.metaPressDoesNotActivate = true;
  setLinkCaption(ui->lblForgotPswd, zvui::FORGOT_PASSWORD_LINK.text());
  registerLink(ui->lblForgotPswd, [this] { HandleForgotPswdLinkClick(); }, linkOptions);
  registerLink(ui->lblSwitchUser, [this] { emit switchUserLinkClicked(); }, linkOptions);
  ui->lblForgotPswd->setEnabled(false);
  ui->fraPasswordLink->hide();

  new WidthFollower(ui->lePassword, ui->tePassPolicy);
  // The rules sit flush in their box: the document's own margin would only push the last line
  // out of a list that just fits.
  ui->tePassPolicy->document()->setDocumentMargin(0);
  new HeightToText(ui->tePassPolicy);

  addVirtualKeyboardAction(ui->lePassword, QLatin1String(kKeyboardMode));
  addVirtualKeyboardAction(ui->leCurrentPassword, QLatin1String(kKeyboardMode));
  addVirtualKeyboardAction(ui->leConfirmNewPassword, QLatin1String(kKeyboardMode));

  ui->btnPassPolicy->hide();
  ui->tePassPolicy->hide();
}

PasswordFrame::~PasswordFrame() {
  delete ui;
}

void PasswordFrame::UpdateChallengeFrame() {
  // Frame mode from whichever answer path is in use; with neither the mode stays.
  if (mpChallenge) {
    mnOpMode = mpChallenge->opMode;
  } else if (mpAuthResponse) {
    mnOpMode = (mpAuthResponse->opMode != 0 && mpAuthResponse->opMode != 3) ? 1 : 0;
  }
  mbSkipPolicyCheck = false;
  const bool directoryUser = AppStateMgr::IsADUser();
  if (directoryUser && (!mpAuthResponse || mpAuthResponse->opMode != 3)) mnOpMode = 0;

  ui->btnPassPolicy->hide();
  ui->tePassPolicy->hide();
  mqszPasswordPolicy.clear();

  // A directory user's password is the directory's: no local policy applies.
  if (!directoryUser) {
    if (mpChallenge) {
      for (const QORAChallengeInfo_s& info : mpChallenge->chlng_info) {
        if (keyIs(info.key, AppLiterals::PASSWORD_POLICY)) {
          mqszPasswordPolicy = trimmedValue(info.value);
          break;
        }
      }
    } else if (mpAuthResponse) {
      QString platformPolicy;
      QString gatewayPolicy;
      for (const QORAChallengeInfo_s& info : mpAuthResponse->challengeResponse.challengeInfo) {
        if (keyIs(info.key, AppLiterals::ZAVRID_PASSWORD_POLICY)) platformPolicy = trimmedValue(info.value);
        if (keyIs(info.key, AppLiterals::PASSWORD_POLICY)) gatewayPolicy = trimmedValue(info.value);
      }
      // The platform's own policy was checked by the platform: shown, but not checked again.
      if (!platformPolicy.isEmpty()) {
        mqszPasswordPolicy = platformPolicy;
        mbSkipPolicyCheck = true;
      } else {
        mqszPasswordPolicy = gatewayPolicy;
      }
    }
  }

  if (!mqszPasswordPolicy.trimmed().isEmpty()) {
    const QString rules = utils::convertRegExToReadableFormat(mqszPasswordPolicy);
    ui->tePassPolicy->setHtml(rules);
    ui->tePassPolicy->setToolTip(rules);
    fitRulesHeight(ui->tePassPolicy);
    ui->tePassPolicy->setVisible(!rules.isEmpty());
  }

  const int formMaxLength = 30;
  int maxLength = formMaxLength;
  int minLength = 1;
  utils::getMinMaxLengthFromPolicy(mqszPasswordPolicy, maxLength, minLength, formMaxLength, 1);
  mbAutoSubmit = false;
  if (mnOpMode == 0 && minLength == maxLength) mbAutoSubmit = utils::autoSubmitPassword(mqszPasswordPolicy);
  ui->lePassword->setMaxLength(maxLength);
  // The current passcode was set under the rules of its day: the new rules' maximum would cut a
  // longer one short without a word, and the update would fail as a wrong current passcode,
  // which logs the user off.
  ui->leCurrentPassword->setMaxLength(formMaxLength);
  ui->leConfirmNewPassword->setMaxLength(maxLength);

  utils::CheckCapsLockState();

  updateFrameOpMode();
  ClearChallengeFrame();
  manageLinkVisibility();
}

PasswordFrame::Overrides PasswordFrame::readOverrides() const {
  Overrides overrides;
  // Overrides of an earlier challenge do not outlive it.
  ui->leConfirmNewPassword->setPlaceHolderMsg(zvui::PH_CONF_NEW_PASSWORD.text());
  ui->leCurrentPassword->setPlaceHolderMsg(zvui::PH_CURRENT_PASSWORD.text());
  if (!mpAuthResponse) return overrides;
  auto take = [](QString& target, const QString& value) {
    if (!value.isEmpty()) target = value;
  };
  for (const QORAChallengeInfo_s& info : mpAuthResponse->challengeResponse.challengeInfo) {
    const QString value = trimmedValue(info.value);
    if (keyIs(info.key, AppLiterals::HEADER)) take(overrides.verifyHeader, value);
    if (keyIs(info.key, AppLiterals::PLACEHOLDER)) take(overrides.verifyPlaceholder, value);
    if (keyIs(info.key, AppLiterals::SET_HEADER)) take(overrides.setHeader, value);
    if (keyIs(info.key, AppLiterals::UPDATE_HEADER)) take(overrides.updateHeader, value);
    if (keyIs(info.key, AppLiterals::NEW_PLACEHOLDER)) take(overrides.newPlaceholder, value);
    if (keyIs(info.key, AppLiterals::AUTHORIZE_HEADER)) take(overrides.authorizeHeader, value);
    if (keyIs(info.key, AppLiterals::CONFIRM_PLACEHOLDER)) {
      ui->leConfirmNewPassword->setPlaceHolderMsg(value.isEmpty() ? zvui::PH_CONF_NEW_PASSWORD.text() : value);
    }
    if (keyIs(info.key, AppLiterals::CURRENT_PLACEHOLDER)) {
      ui->leCurrentPassword->setPlaceHolderMsg(value.isEmpty() ? zvui::PH_CURRENT_PASSWORD.text() : value);
    }
  }
  return overrides;
}

void PasswordFrame::showAttempts(QLabel* label) {
  label->show();
  if (mpChallenge) {
    label->setText(zvui::ATTEMPTS_LEFT.text().arg(mpChallenge->attempts_left));
  } else if (mpAuthResponse) {
    if (mpAuthResponse->attemptsLeft < 0) {
      label->hide();
    } else {
      label->setText(zvui::ATTEMPTS_LEFT.text().arg(mpAuthResponse->attemptsLeft));
    }
  }
}

void PasswordFrame::updateFrameOpMode() {
  ChlngHandlerFrame* frameHost = host();
  auto setHeader = [frameHost](const QString& header) {
    if (frameHost) frameHost->SetFrameHeader(header);
  };

  EnableDisableLineEdit(true);
  ui->lePassword->clear();
  ui->leConfirmNewPassword->clear();

  const Overrides overrides = readOverrides();
  const int sourceOpMode = mpAuthResponse ? mpAuthResponse->opMode : mpChallenge ? int(mpChallenge->opMode) : -1;

  if (mpAuthResponse) {
    const bool dashboard = AppStateMgr::GetAppState() == APP_STATE_DASHBOARD;
    if ((dashboard && mpAuthResponse->opMode != 3) || (!dashboard && mpAuthResponse->opMode == 4)) mnOpMode = 2;
  }

  const QString newPlaceholder =
      overrides.newPlaceholder.isEmpty() ? zvui::PH_NEW_PASSWORD.text() : overrides.newPlaceholder;
  switch (mnOpMode) {
    case 2: {
      QString header = overrides.updateHeader;
      if (header.isEmpty()) {
        header = zvui::UPDATE_PASSWORD.text();
        if (sourceOpMode == 4) header += QStringLiteral(" On Expiry");
      }
      setHeader(header);
      ui->lePassword->setPlaceHolderMsg(newPlaceholder);
      ui->leCurrentPassword->show();
      ui->lePassword->show();
      ui->leConfirmNewPassword->show();
      ui->fraPasswordLink->hide();
      ui->lblAttempts->hide();
      showAttempts(ui->lblUpdateCurrentPasswordAttempts);
      setFocusProxy(ui->leCurrentPassword);
      break;
    }
    case 1:
      setHeader(overrides.setHeader.isEmpty() ? zvui::SET_PASSWORD.text() : overrides.setHeader);
      ui->lePassword->setPlaceHolderMsg(newPlaceholder);
      ui->leCurrentPassword->hide();
      ui->lePassword->show();
      ui->leConfirmNewPassword->show();
      ui->fraPasswordLink->hide();
      ui->lblAttempts->hide();
      ui->lblUpdateCurrentPasswordAttempts->hide();
      setFocusProxy(ui->lePassword);
      break;
    case 0: {
      if (sourceOpMode == 3) {
        setHeader(overrides.authorizeHeader.isEmpty() ? zvui::AUTHORIZE_PASSWORD.text() : overrides.authorizeHeader);
      } else {
        setHeader(overrides.verifyHeader.isEmpty() ? zvui::VERIFY_PASSWORD.text() : overrides.verifyHeader);
      }
      ui->lePassword->setPlaceHolderMsg(overrides.verifyPlaceholder.isEmpty() ? zvui::PH_PASSWORD.text()
                                                                              : overrides.verifyPlaceholder);
      const bool forgotAllowed = AppStateMgr::IsForgotPswdLinkVisible() && !AppStateMgr::IsADUser();
      ui->lblForgotPswd->setEnabled(forgotAllowed);
      ui->fraPasswordLink->setVisible(forgotAllowed);
      ui->lePassword->show();
      ui->leCurrentPassword->hide();
      ui->leConfirmNewPassword->hide();
      ui->lblUpdateCurrentPasswordAttempts->hide();
      showAttempts(ui->lblAttempts);
      ui->btnPassPolicy->hide();
      ui->tePassPolicy->hide();
      setFocusProxy(ui->lePassword);
      break;
    }
    default:
      break;
  }
  ui->lePassword->setFocus(Qt::OtherFocusReason);
}

void PasswordFrame::manageLinkVisibility() {
  const int opMode = mpAuthResponse ? mpAuthResponse->opMode : -1;
  if (opMode == 2 || opMode == 3 || opMode == 4) {
    ui->lblSwitchUser->setEnabled(false);
    ui->lblSwitchUser->hide();
  } else if (mpAuthResponse && mpAuthResponse->challengeType == AppTypes::CHLNG_TOTP) {
    DisableandDefocusLink();
    ui->lblSwitchUser->hide();
    ui->fraPasswordLink->hide();
  } else {
    setLinkCaption(ui->lblSwitchUser, zvui::SWITCH_USER_LINK.text());
    ui->lblSwitchUser->setEnabled(true);
    ui->lblSwitchUser->show();
  }
}

void PasswordFrame::ClearChallengeFrame() {
  ui->lePassword->clear();
  ui->leConfirmNewPassword->clear();
  ui->leCurrentPassword->clear();
  ui->lblForgotPswd->setEnabled(true);
}

void PasswordFrame::EnableDisableLineEdit(bool enable) {
  setInputsEnabled(enable, {ui->lePassword, ui->leConfirmNewPassword, ui->leCurrentPassword});
  if (enable) {
    connect(ui->lePassword, SIGNAL(textChanged(QString)), this, SLOT(on_lePassword_textChanged(QString)),
            Qt::UniqueConnection);
  }
  (mnOpMode > 1 ? ui->leCurrentPassword : ui->lePassword)->setFocus(Qt::OtherFocusReason);
}

void PasswordFrame::HandleForgotPswdLinkClick() {
  emit RequestProgressFrame();
  EnableDisableLineEdit(false);
  ui->lblForgotPswd->setEnabled(false);
  emit ForgotPassword();
}

void PasswordFrame::on_lePassword_textChanged(const QString& text) {
  // Only a password being verified goes by itself: a new one needs its confirmation first.
  if (mbAutoSubmit && mnOpMode == 0 && text.length() == ui->lePassword->maxLength()) on_btnSubmit_clicked();
}

void PasswordFrame::on_btnSubmit_clicked() {
  EnableDisableLineEdit(false);
  QString newPassword = ui->lePassword->text().trimmed();
  QString currentPassword = ui->leCurrentPassword->text().trimmed();
  QString confirmation = ui->leConfirmNewPassword->text().trimmed();
  ui->lePassword->clear();
  ui->leCurrentPassword->clear();
  ui->leConfirmNewPassword->clear();

  QString failure;
  switch (mnOpMode) {
    case 0:
      if (newPassword.isEmpty()) failure = zvui::EMPTY_PASSWORD.text();
      break;
    case 2:
      if (currentPassword.isEmpty()) {
        failure = zvui::PASSWORD_CURRENT_FIELD_EMPTY.text();
        break;
      }
      Q_FALLTHROUGH();
    case 1:
      if (newPassword.isEmpty()) {
        failure = zvui::PASSWORD_NEW_FIELD_EMPTY.text();
      } else if (confirmation.isEmpty()) {
        failure = zvui::PASSWORD_CONFIRM_FIELD_EMPTY.text();
      } else if (newPassword != confirmation) {
        failure = zvui::PASSWORD_NEW_CONFIRM_NOT_MATCH.text();
      } else if (!mbSkipPolicyCheck && !mqszPasswordPolicy.isEmpty() && readable(mqszPasswordPolicy) &&
                 !utils::validateStringWithRegEx(newPassword, mqszPasswordPolicy)) {
        failure = zvui::PASSWORD_POLICY_REGEX_FAILED.text();
      }
      break;
    default:
      failure = QStringLiteral("Invalid challenge operation specified");
      break;
  }

  if (!failure.isEmpty()) {
    SecretQString::wipe(newPassword);
    SecretQString::wipe(currentPassword);
    SecretQString::wipe(confirmation);
    reportFailedCheck(failure);
    return;
  }

  AppStateMgr::SetUpdatedPassword(newPassword);
  const bool authorising = !mpChallenge && mpAuthResponse && mpAuthResponse->opMode == 3;
  const bool updating = mnOpMode == 2;
  const bool handedOn = handOnAnswer(newPassword, [&](QORAAuthResponse_s& response) {
    response.challengeText = updating ? currentPassword.toStdString() : std::string();
  });
  if (handedOn && authorising) {
    AppStateMgr::SetNotificationFrameActive(true);
    AppStateMgr::SetStepUpFrameActive(false);
  }
  SecretQString::wipe(newPassword);
  SecretQString::wipe(currentPassword);
  SecretQString::wipe(confirmation);
}

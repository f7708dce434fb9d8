/*
 * Takes a login ID or, in forgot mode, a search value for a criterion picked from a combo box,
 * checks it against a pattern and emits it for further handling. forgotMode() selects the branch
 * both when the screen is filled and when it is submitted. Submitting locks and empties the field;
 * refuse() shows the reason and unlocks it. Patterns, length limits and letter cases come from
 * AppStateMgr, with built-in patterns where none is configured.
 */
#include "ui/challenges/login_id_frame.h"

#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/challenge_info.h"
#include "ui/challenges/custom_line_edit.h"
#include "ui/challenges/mbox.h"
#include "ui_login_id_frame.h"

#include <QAbstractItemView>

using challengeinfo::KeyIs;
using challengeinfo::Value;

namespace {

// Allows 1 to 50 characters, and the lookahead bars =, +, @ and - from the first place only:
// "jo-doe" matches, "-jo" does not.
const char kBuiltInLoginIdPattern[] = "(?![=+@-])[a-zA-Z0-9@.+_-]{1,50}";
const char kBuiltInEmailPattern[] =
    "[_A-Za-z0-9-]+([.][_A-Za-z0-9-]+)*@[A-Za-z0-9-]+([.][A-Za-z0-9-]+)*(.[A-Za-z]{2,})";
const char kNoPattern[] = "NoRegex";
const char kInvalidEmail[] = "Email-ID entered is invalid. Please enter valid Email-ID";

}  // namespace

LoginIDFrame::LoginIDFrame(QWidget* parent)
    : ChallengeFrame(parent), ui(new Ui::LoginIDFrame), mpCriteriaEdit(new CustomLineEdit) {
  ui->setupUi(this);
  setFamilyWidgets({ui->btnSubmit, ui->btnCancel, ui->fraAdditionalInfo, ui->lblInfo});
  // Return and Enter only: Escape goes on to the host, which cancels.
  setPassesOtherKeysToHost(true);
  // The combo box takes ownership of the edit, which was created without a parent. Having its own
  // line edit is what allows the chosen criterion to be centred.
  ui->cmbForgotUserId->setLineEdit(mpCriteriaEdit);
  connect(ui->cmbForgotUserId, &QComboBox::currentTextChanged, this, &LoginIDFrame::LIDCriteriaChanged);
  ui->lblOptionHeading->setTextFormat(Qt::PlainText);
  ui->lblOptionHeading->setText(zvui::COMBOBOX_HEADING.text());
  // The view's window is the drop-down list. Qt::Popup has to be given again because
  // setWindowFlags replaces the whole set, and it is what closes the list on a click outside.
  ui->cmbForgotUserId->view()->window()->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint |
                                                        Qt::NoDropShadowWindowHint);
  ui->cmbForgotUserId->setStyleSheet(QStringLiteral("QComboBox::down-arrow{\nimage: url(%1);\nborder-width: 0px;\n}")
                                         .arg(zvui::DROP_DOWN_ARROW_BLUE.text()));
  ui->leUserLoginId->setEnabled(true);
  addVirtualKeyboardAction(ui->leUserLoginId, QStringLiteral("text"));
  setFocusProxy(ui->leUserLoginId);
}

LoginIDFrame::~LoginIDFrame() {
  delete ui;
}

void LoginIDFrame::ClearChallengeFrame() {
  ui->leUserLoginId->clear();
  // UpdateChallengeFrame appends the criteria, so without this each refill would list them again.
  ui->cmbForgotUserId->clear();
}

void LoginIDFrame::EnableDisableLineEdit(bool enable) {
  setInputsEnabled(enable, {ui->leUserLoginId});
  ui->leUserLoginId->setFocus(Qt::OtherFocusReason);
}

// In forgot mode the label of the chosen criterion serves as the field's hint, so the hint tells
// what to type and follows each new choice.
void LoginIDFrame::LIDCriteriaChanged(QString qszChangedCriteriaValue) {
  ui->cmbForgotUserId->setToolTip(qszChangedCriteriaValue);
  ui->leUserLoginId->setPlaceHolderMsg(qszChangedCriteriaValue);
}

void LoginIDFrame::UpdateChallengeFrame() {
  EnableDisableLineEdit(true);
  QString placeholder;
  QString comboHeader;
  for (const QORAChallengeInfo_s& info : AppStateMgr::GetLoginFrameDetails()) {
    if (KeyIs(info.key, AppLiterals::PLACEHOLDER)) placeholder = Value(info.value);
    if (KeyIs(info.key, AppLiterals::COMBOBOX_HEADER)) comboHeader = Value(info.value);
  }

  if (forgotMode()) {
    ui->lblOptionHeading->setText(comboHeader.isEmpty() ? zvui::COMBOBOX_HEADING.text() : comboHeader);
    ui->lblOptionHeading->show();
    ui->cmbForgotUserId->show();
    mpCriteriaEdit->setAlignment(Qt::AlignCenter);
    mpCriteriaEdit->setEnabled(true);
    mpCriteriaEdit->setReadOnly(true);  // the user only picks a criterion
    const QMap<int, QMap<QString, QString>> criteria = AppStateMgr::GetLIDSearchCriteriaList();
    // QMap iterates in ascending key order, so the outer number fixes the order of the rows. The
    // inner value is the visible label and the inner key is stored as item data: for 1: {"mail":
    // "E-mail"} the user sees "E-mail" and a submit sends "mail".
    for (auto it = criteria.constBegin(); it != criteria.constEnd(); ++it) {
      for (auto entry = it.value().constBegin(); entry != it.value().constEnd(); ++entry) {
        const QString label = entry.value().trimmed();
        ui->cmbForgotUserId->addItem(label, entry.key().trimmed());
        const int row = ui->cmbForgotUserId->count() - 1;
        ui->cmbForgotUserId->setItemData(row, label, Qt::ToolTipRole);
        ui->cmbForgotUserId->setItemData(row, int(Qt::AlignHCenter | Qt::AlignVCenter), Qt::TextAlignmentRole);
      }
    }
    ui->leUserLoginId->setMaxLength(AppStateMgr::GetEmailInputLength());
    ui->cmbForgotUserId->setCurrentIndex(0);
  } else {
    ui->leUserLoginId->setPlaceHolderMsg(placeholder.isEmpty() ? zvui::PH_LOGIN_ID.text() : placeholder);
    challengeinfo::SetDisplayLetterCase(ui->leUserLoginId, AppStateMgr::getUserIDDisplayLetterCase());
    ui->leUserLoginId->setMaxLength(AppStateMgr::GetMaxUserIDInputLength());
    ui->cmbForgotUserId->hide();
    ui->lblOptionHeading->hide();
  }
  ui->leUserLoginId->setFocus(Qt::OtherFocusReason);
}

// Undoes the lock taken at the start of a submit, once the message has been shown.
void LoginIDFrame::refuse(const QString& message) {
  QString shown = message;
  MBox::ShowMessage(AppTypes::MBICON_ERROR, shown, 0);
  EnableDisableLineEdit(true);
}

void LoginIDFrame::on_btnSubmit_clicked() {
  EnableDisableLineEdit(false);
  QString value = ui->leUserLoginId->text().trimmed();
  const QString criterionKey = ui->cmbForgotUserId->currentData().toString().trimmed();
  // The entry has been copied by now; after a refusal the user starts with an empty field.
  ui->leUserLoginId->clear();

  if (value.isEmpty()) {
    const QString what = forgotMode() ? ui->cmbForgotUserId->currentText().trimmed() : zvui::PH_LOGIN_ID.text();
    return refuse(zvui::EMPTY_LOGINID.text().arg(what));
  }
  // Emitted only after the empty check, so that refusal has no progress display to take back. Each
  // refusal below must emit RequestHideProgressFrame.
  emit RequestProgressFrame();

  if (forgotMode()) {
    QString pattern = AppStateMgr::GetEmailIdRegex();
    if (pattern.isEmpty()) pattern = QLatin1String(kBuiltInEmailPattern);
    if (utils::RegExpExactMatch(value, pattern)) {
      // The search value goes out as typed, without the letter-case conversion that login IDs get.
      emit InitiateForgotLoginID(criterionKey, value);
      return;
    }
    refuse(QLatin1String(kInvalidEmail));
    emit RequestHideProgressFrame();
    return;
  }

  QString pattern = AppStateMgr::GetLoginIdRegex();
  if (pattern.isEmpty()) pattern = QLatin1String(kBuiltInLoginIdPattern);
  // The configured word NoRegex, in any letter case, switches the check off, so every non-empty ID
  // passes. The check sees the ID as typed, before its case is converted.
  const bool valid = pattern.compare(QLatin1String(kNoPattern), Qt::CaseInsensitive) == 0 ||
                     utils::RegExpExactMatch(value, pattern);
  const int displayCase = AppStateMgr::getUserIDDisplayLetterCase();
  // The display name must be derived before value is overwritten with the response case. With
  // lower case for display and upper case for the response, "JDoe" is displayed as "jdoe" and sent
  // as "JDOE". Any other display case stores an empty name.
  AppStateMgr::SetDisplayUserName(displayCase == LETTER_CASE_UPPER || displayCase == LETTER_CASE_LOWER
                                      ? challengeinfo::ApplyLetterCase(value, displayCase)
                                      : QString());
  value = challengeinfo::ApplyLetterCase(value, AppStateMgr::GetUserIDResponseLetterCase());
  if (valid) {
    emit InitiateAddLoginId(value);
    return;
  }
  refuse(zvui::INVALID_LOGINID_SET.text().arg(zvui::PH_LOGIN_ID.text()));
  emit RequestHideProgressFrame();
}

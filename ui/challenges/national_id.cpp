/*
 * Shows the entry field for a national id and writes what is typed into the JSON text held by the
 * current auth response. UpdateChallengeFrame prepares the screen from that record: header,
 * placeholder, attempts left and the switch-user link. A submit locks and empties the field, then
 * either reports a blank entry and unlocks it, or rewrites challengeText through AnswerDocument
 * and ends in handOnAnswer.
 */
#include "ui/challenges/national_id.h"

#include "appcore/app_literals.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/challenge_info.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/mbox.h"
#include "ui_national_id.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using challengeinfo::KeyIs;
using challengeinfo::Value;

NationalId::NationalId(QWidget* parent) : ChallengeFrame(parent), ui(new Ui::NationalId) {
  ui->setupUi(this);
  setFamilyWidgets({ui->btnSubmit, ui->btnCancel, ui->fraAdditionalInfo, ui->lblInfo});
  ui->leNationalID->setPlaceHolderMsg(zvui::PH_NATIONAL_ID.text());
  addVirtualKeyboardAction(ui->leNationalID, QStringLiteral("text"));
  // Return runs the same slot as the button, so both ways of submitting pass the same blank check.
  connect(ui->leNationalID, SIGNAL(returnPressed()), this, SLOT(on_btnSubmit_clicked()), Qt::UniqueConnection);
  setFocusProxy(ui->leNationalID);
  LinkOptions options;
  options.ignoreWhenDisabled = true;
  registerLink(ui->lblSwitchUser, [this] { emit switchUserLinkClicked(); }, options);
}

NationalId::~NationalId() {
  delete ui;
}

void NationalId::ClearChallengeFrame() {
  ui->leNationalID->clear();
}

void NationalId::EnableDisableLineEdit(bool enable) {
  setInputsEnabled(enable, {ui->leNationalID});
  ui->leNationalID->setFocus(Qt::OtherFocusReason);
}

void NationalId::UpdateChallengeFrame() {
  EnableDisableLineEdit(true);
  QString header = zvui::HEADER_NATIONAL_ID.text();
  for (const QORAChallengeInfo_s& info : challengeinfo::List(mpAuthResponse)) {
    const QString value = Value(info.value);
    if (KeyIs(info.key, AppLiterals::HEADER)) {
      // An empty value falls back to the built-in header; if the key occurs twice, the later entry
      // wins.
      header = value.isEmpty() ? zvui::HEADER_NATIONAL_ID.text() : value;
    } else if (KeyIs(info.key, AppLiterals::PLACEHOLDER)) {
      ui->leNationalID->setPlaceHolderMsg(value.isEmpty() ? zvui::PH_NATIONAL_ID.text() : value);
    }
  }
  if (ChlngHandlerFrame* frameHost = host()) frameHost->SetFrameHeader(header);

  // Shown first because an earlier update may have hidden it. mpChallenge's count takes
  // precedence; a negative attemptsLeft in the auth response hides the label.
  ui->lblAttempts->show();
  if (mpChallenge) {
    ui->lblAttempts->setText(zvui::ATTEMPTS_LEFT.text().arg(mpChallenge->attempts_left));
  } else if (mpAuthResponse && mpAuthResponse->attemptsLeft >= 0) {
    ui->lblAttempts->setText(zvui::ATTEMPTS_LEFT.text().arg(mpAuthResponse->attemptsLeft));
  } else {
    ui->lblAttempts->hide();
  }
  ui->leNationalID->setFocus(Qt::OtherFocusReason);
  manageLinkVisibility();
}

void NationalId::manageLinkVisibility() {
  ui->lblSwitchUser->setEnabled(true);
  ui->lblSwitchUser->show();
  setLinkCaption(ui->lblSwitchUser, zvui::SWITCH_USER_LINK.text());
}

// For example, {"chlng_resp":[{"id":1}]} with number 123 gives
// {"chlng_resp":[{"id":1,"response":"123"}]}. Text that does not parse as an object starts from an
// empty one and yields {"chlng_resp":[]}.
std::string NationalId::AnswerDocument(const std::string& challengeJson, const QString& number) {
  QJsonObject document = QJsonDocument::fromJson(QByteArray::fromStdString(challengeJson)).object();
  QJsonArray responses = document.value(QLatin1String("chlng_resp")).toArray();
  // The gateway's document decides where the number goes: without a first element there is no
  // place for it, and the document goes back with its (empty) array for the gateway to judge.
  if (!responses.isEmpty()) {
    QJsonObject first = responses.first().toObject();
    first.insert(QLatin1String("response"), number);
    // toArray and toObject return copies, so the changed element must go back into the array, and
    // the array into the document below.
    responses.replace(0, first);
  }
  document.insert(QLatin1String("chlng_resp"), responses);
  return QJsonDocument(document).toJson(QJsonDocument::Compact).toStdString();
}

void NationalId::on_btnSubmit_clicked() {
  EnableDisableLineEdit(false);
  const QString number = ui->leNationalID->text().trimmed();
  // Cleared once the text is copied, so the number does not stay in the field whichever way the
  // submit ends.
  ui->leNationalID->clear();
  if (number.isEmpty()) {
    QString message = zvui::EMPTY_NATIONAL_ID.text();
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, 0);
    EnableDisableLineEdit(true);
    return;
  }
  if (!mpAuthResponse) return;
  // Must precede handOnAnswer, which is given no number of its own.
  mpAuthResponse->challengeText = AnswerDocument(mpAuthResponse->challengeText, number);
  // The answer travels in the document; the record's answer text stays empty.
  handOnAnswer(QString());
}

/*
 * Runs the secret question screen in two shapes: choosing or typing a question with its answer
 * entered twice, and answering a question the gateway sent. UpdateChallengeFrame() fills it from
 * mpChallenge if set, otherwise from mpAuthResponse, and on_btnSubmit_clicked() checks the entry
 * and hands it on. Where several questions are to be set, each submit but the last stores a pair
 * in the record and fills the screen again, so the number of stored pairs tells the current step.
 * The questions sent are remembered, so that after a refusal the next fills can offer them again
 * in the same order.
 */
#include "ui/challenges/sec_qna_frame.h"

#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/password_policy.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/challenge_info.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/custom_line_edit.h"
#include "ui/challenges/mbox.h"
#include "ui_sec_qna_frame.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QIcon>
#include <QListView>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextDocument>

using challengeinfo::KeyIs;
using challengeinfo::Value;

namespace {

const char kEmptyQuestion[] = "Please type or select valid secret question";
const char kEmptyAnswers[] = "Please provide valid secret answer and confirm secret answer";
const char kAnswersDiffer[] = "Secret answer and confirm secret answer do not match";
const char kQuestionPolicy[] =
    "The question entered does not meet the policy requirements. Check the minimum requirements.";
const char kAnswerPolicy[] = "The answer entered does not meet the policy requirements. Check the minimum requirements.";
const char kEmptyAnswer[] = "Please provide valid secret answer";
const char kNoQuestions[] = "No secret questions were received. Kindly cancel and try again.";
const char kQuestionTaken[] = "This secret question is already chosen. Kindly choose another secret question.";
const char kQuestionProgress[] = "Question %1 of %2";
const char kQuestionFieldName[] = "cbSecretQuestion";
// Longest policy text, in characters after trimming, that showPolicy() puts on the button itself.
constexpr int kMaxPolicyText = 15;
// From this many characters on, a question starts with a taller field in verify mode.
constexpr int kShortQuestion = 46;

// Fits a box's drop-down to the rows it lists when it opens: the box sizes the drop-down before
// the word-wrapped rows are laid out at the drop-down's width, which leaves a blank area under
// short questions.
class DropDownFit : public QObject {
 public:
  // The filter sits on the drop-down's window rather than on the list, since updateFrame() gives
  // the box a new list on each set or update fill.
  DropDownFit(QComboBox* box, QObject* parent) : QObject(parent), box_(box) {
    box->view()->window()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) fit(static_cast<QWidget*>(watched));
    return QObject::eventFilter(watched, event);
  }

 private:
  // Adds up the list's frame and the heights of its visible rows and takes the unused rest off the
  // drop-down. With a list 200 high, a frame of 1 and three rows of 30, the content is 92 and the
  // drop-down loses 108. It only ever shrinks: where the rows need more than the list's height,
  // the size stays.
  void fit(QWidget* dropDown) {
    QAbstractItemView* list = box_->view();
    // Lays the rows out at the width the list has now; the heights read below would otherwise come
    // from the earlier layout.
    list->doItemsLayout();
    const auto* rows = qobject_cast<QListView*>(list);
    int content = 2 * list->frameWidth();
    for (int row = 0; row < box_->count(); ++row) {
      // The blank item that updateFrame() hides takes no space in the list.
      if (rows && rows->isRowHidden(row)) continue;
      content += list->visualRect(box_->model()->index(row, box_->modelColumn())).height();
    }
    const int spare = list->height() - content;
    if (spare > 0) dropDown->resize(dropDown->width(), dropDown->height() - spare);
  }

  QComboBox* box_;
};

}  // namespace

SecQnAFrame::SecQnAFrame(QWidget* parent)
    : ChallengeFrame(parent), ui(new Ui::SecQnAFrame), mpQuestionEdit(new CustomLineEdit) {
  ui->setupUi(this);
  setFamilyWidgets({ui->btnSubmit, ui->btnCancel, ui->fraAdditionalInfo, ui->lblInfo});
  setWarnsOfCapsLock(true);
  mpQuestionEdit->setPlaceHolderMsg(zvui::PH_SET_QUESTION.text());
  // The box takes ownership of the line edit, which was created without a parent.
  ui->cbQuestions->setLineEdit(mpQuestionEdit);
  ui->leAnswer->setPlaceHolderMsg(zvui::PH_ANSWER.text());
  ui->leConfirmAnswer->setPlaceHolderMsg(zvui::PH_CONFIRM_ANSWER.text());
  ui->cbQuestions->view()->window()->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint |
                                                    Qt::NoDropShadowWindowHint);
  new DropDownFit(ui->cbQuestions, this);
  ui->btnQuestionPolicy->hide();
  ui->btnAnswerPolicy->hide();
  connect(mpQuestionEdit, &QLineEdit::textChanged, this, &SecQnAFrame::QuestionEdited);
  // A chosen question reads from its start: the field is narrower than most questions.
  connect(ui->cbQuestions, QOverload<int>::of(&QComboBox::activated), this, &SecQnAFrame::ResetCursor);
  setFocusProxy(ui->leAnswer);
  addVirtualKeyboardAction(ui->leAnswer, QStringLiteral("password"));
  addVirtualKeyboardAction(ui->leConfirmAnswer, QStringLiteral("password"));
  mpQuestionEdit->setObjectName(QLatin1String(kQuestionFieldName));
  // A question from the gateway is text, never markup.
  ui->lblQuestion->setAcceptRichText(false);

  LinkOptions options;
  options.ignoreWhenDisabled = true;
  registerLink(ui->lblSwitchUser, [this] { emit switchUserLinkClicked(); }, options);
}

SecQnAFrame::~SecQnAFrame() {
  delete ui;
}

// mpChallenge goes before mpAuthResponse here and in operationMode(), so the texts and the mode of
// a fill come from the same source.
const std::vector<QORAChallengeInfo_s>& SecQnAFrame::infoList() const {
  return mpChallenge ? mpChallenge->chlng_info : challengeinfo::List(mpAuthResponse);
}

// With neither source set, the screen counts as verifying.
int SecQnAFrame::operationMode() const {
  if (mpChallenge) return mpChallenge->opMode;
  return mpAuthResponse ? mpAuthResponse->opMode : AppTypes::OP_MODE_VERIFY;
}

void SecQnAFrame::UpdateChallengeFrame() {
  // Has to run first: it reads the policies from which the length limits below are taken.
  updateFrame(AppTypes::OperatingMode(operationMode()));
  QString questionPolicy = mqszQuestionPolicy;
  QString answerPolicy = mqszAnswerPolicy;
  int maxLength = 70;
  int minLength = 1;
  utils::getMinMaxLengthFromPolicy(questionPolicy, maxLength, minLength, 70, 1);
  mpQuestionEdit->setMaxLength(maxLength);
  ResetCursor();  // the length limit sets the text again, which puts the cursor at its end
  // Set anew because the call for the question may have changed both values; the answer has its
  // own default of 30.
  maxLength = 30;
  minLength = 1;
  utils::getMinMaxLengthFromPolicy(answerPolicy, maxLength, minLength, 30, 1);
  ui->leAnswer->setMaxLength(maxLength);
  ui->leConfirmAnswer->setMaxLength(maxLength);
  utils::CheckCapsLockState();
  manageLinkVisibility();
}

// Sets up the screen for one mode. In set and update mode the questions are added without emptying
// the box, so ClearChallengeFrame() has to run between two fills, as on_btnSubmit_clicked() does;
// otherwise they would be listed twice.
void SecQnAFrame::updateFrame(AppTypes::OperatingMode mode) {
  // This also turns the submit button on again, so switching it off for missing questions has to
  // wait until the end of this method.
  EnableDisableLineEdit(true);
  mbNoQuestions = false;
  QString verifyHeader;
  QString setHeader;
  QString updateHeader;
  // The headers are only collected here, since the mode decides below which one is used. If a key
  // comes twice, the later entry counts.
  for (const QORAChallengeInfo_s& info : infoList()) {
    const QString value = Value(info.value);
    if (KeyIs(info.key, AppLiterals::HEADER)) {
      verifyHeader = value;
    } else if (KeyIs(info.key, AppLiterals::SET_HEADER)) {
      setHeader = value;
    } else if (KeyIs(info.key, AppLiterals::UPDATE_HEADER)) {
      updateHeader = value;
    } else if (KeyIs(info.key, AppLiterals::PLACEHOLDER)) {
      ui->leAnswer->setPlaceHolderMsg(value.isEmpty() ? zvui::PH_ANSWER.text() : value);
    } else if (KeyIs(info.key, AppLiterals::CONFIRM_PLACEHOLDER)) {
      ui->leConfirmAnswer->setPlaceHolderMsg(value.isEmpty() ? zvui::PH_CONFIRM_ANSWER.text() : value);
    }
  }
  ChlngHandlerFrame* frameHost = host();

  if (mode == AppTypes::OP_MODE_SET || mode == AppTypes::OP_MODE_UPDATE) {
    ui->lblQuestion->setEnabled(false);
    ui->lblQuestion->hide();
    ui->cbQuestions->show();
    // The box takes over the new list. Hidden rows are kept by the list and not by the box, so the
    // blank item has to be hidden again on each fill.
    auto* list = new QListView(ui->cbQuestions);
    list->setWordWrap(true);
    // As high as its questions (see DropDownFit), not a scroll view's minimum.
    list->setMinimumHeight(1);
    ui->cbQuestions->setView(list);
    ui->cbQuestions->setStyleSheet(QStringLiteral("#cbQuestions::down-arrow{\nimage: url(%1);\nborder-width: 0px;\n}")
                                       .arg(zvui::DROP_DOWN_ARROW_BLUE.text()));
    ui->btnQuestionPolicy->hide();
    ui->btnAnswerPolicy->hide();
    // Emptied so that a policy from an earlier fill does not stay in force when the new entries
    // carry none.
    mqszAnswerPolicy.clear();
    mqszQuestionPolicy.clear();
    QString header;
    if (mode == AppTypes::OP_MODE_SET) {
      header = setHeader.isEmpty() ? zvui::HEADER_SET_SECQA.text() : setHeader;
    } else {
      header = updateHeader.isEmpty() ? zvui::UPDATE_SEC_QA.text() : updateHeader;
    }
    if (frameHost) frameHost->SetFrameHeader(header);
    mnSetQnAMode = 1;
    mpQuestionEdit->setAlignment(Qt::AlignCenter);
    ui->cbQuestions->setEnabled(true);
    mpQuestionEdit->setEnabled(true);

    // A policy listed after own questions were forbidden no longer applies to anything.
    bool customAllowed = true;
    for (const QORAChallengeInfo_s& info : infoList()) {
      const QString value = Value(info.value);
      if (KeyIs(info.key, AppLiterals::CUSTOM_QUESTIONS_ALLOWED)) {
        if (value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) customAllowed = false;
      } else if (KeyIs(info.key, AppLiterals::SECRET_ANSWER_POLICY)) {
        mqszAnswerPolicy = value;
      } else if (KeyIs(info.key, AppLiterals::SECRET_QUESTION_POLICY) && customAllowed) {
        mqszQuestionPolicy = value;
      }
    }
    // Where own questions are not allowed the field takes no typing, and the user can only pick
    // from the list.
    mpQuestionEdit->setReadOnly(!customAllowed);

    std::vector<std::string> questions;
    if (mpChallenge) {
      questions = mpChallenge->chlng_prompt;
    } else if (mpAuthResponse && !mpAuthResponse->questions.empty()) {
      questions = mpAuthResponse->questions.front();
    } else if (mpAuthResponse) {
      mbNoQuestions = true;
    }

    if (customAllowed) {
      // The flag lets the keyboard action be added once; the line edit outlives the fills and
      // would otherwise gain another action with each of them.
      if (AppStateMgr::ShowVirtualKeyboard() && mbAddQuestionKbdAction) {
        addVirtualKeyboardAction(mpQuestionEdit, QStringLiteral("text"));
        mbAddQuestionKbdAction = false;
      }
      // The blank item has to be at index 0: the row hidden next and the typed question in
      // offerRefusedQuestion() both count on it.
      ui->cbQuestions->insertItem(0, QString());
      // The blank item only starts the box empty for typing: the drop-down lists questions.
      list->setRowHidden(0, true);
    }
    for (const std::string& question : questions) {
      const QString text = QString::fromStdString(question);
      if (alreadyChosen(text)) continue;  // each question is set once
      ui->cbQuestions->addItem(text);
      const int row = ui->cbQuestions->count() - 1;
      ui->cbQuestions->setItemData(row, text, Qt::ToolTipRole);
      ui->cbQuestions->setItemData(row, int(Qt::AlignHCenter | Qt::AlignVCenter), Qt::TextAlignmentRole);
    }

    // Has to come before offerRefusedQuestion() below, which reads the list renewed here.
    noteRefusal();

    if (!mqszAnswerPolicy.isEmpty()) showPolicy(ui->btnAnswerPolicy, mqszAnswerPolicy, true);
    if (!mqszQuestionPolicy.isEmpty()) showPolicy(ui->btnQuestionPolicy, mqszQuestionPolicy, false);

    // Several questions are set one after another on this screen: say which one this is.
    const int count = mpChallenge || !mpAuthResponse ? 1 : mpAuthResponse->questionCount;
    if (count > 1) {
      // The stored pairs are the finished questions: with one pair stored and a count of 3, the
      // label reads "Question 2 of 3".
      const int number = int(mpAuthResponse->challengePairs.size()) + 1;
      ui->lblAttempts->setText(QString::fromLatin1(kQuestionProgress).arg(number).arg(count));
      showAttemptsAsProgress(true);
      ui->lblAttempts->show();
    } else {
      ui->lblAttempts->hide();
    }
    ui->leConfirmAnswer->show();
    fitQuestionBoxToHint();
    setFocusProxy(ui->cbQuestions);
    // Index 0 is the blank item where own questions are allowed, otherwise the first question
    // listed.
    if (!offerRefusedQuestion(customAllowed)) ui->cbQuestions->setCurrentIndex(0);
  } else if (mode == AppTypes::OP_MODE_VERIFY) {
    // Verifying has no question to choose, so nothing is kept from an earlier round of setting
    // them.
    mlstSentQuestions.clear();
    mlstRefusedQuestions.clear();
    ui->cbQuestions->setEnabled(false);
    ui->cbQuestions->hide();
    if (frameHost) frameHost->SetFrameHeader(verifyHeader.isEmpty() ? zvui::HEADER_VERIFY_SECQA.text() : verifyHeader);
    mnSetQnAMode = 0;
    const int attempts = mpChallenge ? mpChallenge->attempts_left : (mpAuthResponse ? mpAuthResponse->attemptsLeft : 0);
    ui->lblAttempts->setText(zvui::ATTEMPTS_LEFT.text().arg(attempts));
    showAttemptsAsProgress(false);
    ui->lblAttempts->show();
    ui->leConfirmAnswer->hide();
    ui->btnQuestionPolicy->hide();
    ui->btnAnswerPolicy->hide();
    const QString question = QString::fromStdString(
        mpChallenge ? mpChallenge->challenge : (mpAuthResponse ? mpAuthResponse->secretQuestion : std::string()));
    ui->lblQuestion->setPlainText(question);
    ui->lblQuestion->setAlignment(Qt::AlignCenter);
    ui->lblQuestion->setFixedWidth(370);
    // The hidden confirmation field serves as the measure of one line. If it is 40 high, a
    // question of 45 characters starts at 40 and one of 46 at 52, and the wrapped text can raise
    // either.
    const int lineHeight = ui->leConfirmAnswer->height();
    const int height = question.size() < kShortQuestion ? lineHeight : int(lineHeight * 1.3);
    // Never shorter than the wrapped question itself: a long one would otherwise be cut off
    // behind a scroll bar.
    ui->lblQuestion->document()->setTextWidth(ui->lblQuestion->viewport()->width());
    const int needed = int(ui->lblQuestion->document()->size().height()) + 2 * ui->lblQuestion->frameWidth();
    ui->lblQuestion->setFixedHeight(qMax(height, needed));
    ui->lblQuestion->show();
    setFocusProxy(ui->leAnswer);
  }
  utils::CheckCapsLockState();

  if (mbNoQuestions) {
    // Nothing to choose from: say so, and leave only Cancel.
    QString message = QLatin1String(kNoQuestions);
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, 0);
    ui->btnSubmit->setEnabled(false);
  }
}

// A style sheet rule that depends on a property is evaluated when the label is polished, so a
// changed value shows only after unpolish() and polish(). A property not yet set reads as false,
// so a first call with false returns at once.
void SecQnAFrame::showAttemptsAsProgress(bool progress) {
  if (ui->lblAttempts->property("progress").toBool() == progress) return;
  ui->lblAttempts->setProperty("progress", progress);
  ui->lblAttempts->style()->unpolish(ui->lblAttempts);
  ui->lblAttempts->style()->polish(ui->lblAttempts);
}

// Shows a policy as a short text on the button or else as an icon. The text form needs the type
// "text" and 1 to 15 characters after trimming: "6 to 12 digits" has 14 and fits, "At least 8
// letters" has 18 and gives the icon. Both branches set text, icon, style and size, because the
// same button may still have the other form from an earlier fill.
void SecQnAFrame::showPolicy(QPushButton* button, const QString& policy, bool answerPolicy) {
  QString json = policy;
  QString type;
  QString text;
  utils::getPoilcyTypeAndPolicyData(json, type, text);
  type = type.trimmed();
  text = text.trimmed();
  const bool textType = !type.isEmpty() && type.compare(QLatin1String("text"), Qt::CaseInsensitive) == 0;
  const bool textFits = !text.isEmpty() && text.size() <= kMaxPolicyText;
  if (textType && textFits) {
    button->setIcon(QIcon());
    button->setText(text);
    button->setStyleSheet(QStringLiteral("color: %1;").arg(zvui::SIDE_COLOUR_BAR_ACTIVE.text()));
    button->setFixedSize(100, 40);
  } else {
    QIcon icon;
    const QPixmap pixmap(zvui::PASSPOLICY.text());
    icon.addPixmap(pixmap, QIcon::Normal);
    // The button ends up disabled, and without a pixmap of its own for that state the icon would
    // be drawn greyed.
    icon.addPixmap(pixmap, QIcon::Disabled);
    button->setText(QString());
    button->setStyleSheet(QString());
    button->setIcon(icon);
    button->setFixedSize(15, 20);
    if (textType) {
      TSLOG_NOTIFY("%s", answerPolicy ? "The text specified is either empty or does not meet the maximum length "
                                        "requirement.The maximum length should be 15."
                                      : "The text specified is either empty or does not meet the maximum length "
                                        "requirement.The maximum length should be 15");
    } else {
      TSLOG_NOTIFY("%s", answerPolicy ? "The type specified is either icon or invalid." : "The policy text is empty");
    }
  }
  // The button only informs: the rules show as its tooltip.
  button->setEnabled(false);
  button->show();
  button->setToolTip(utils::convertRegExToReadableFormat(policy));
}

// Judges the answer to the last submit, at a fill where the record holds no pairs yet. A status
// code other than 100 or a non-zero long error code counts as a refusal and keeps the questions
// sent for offerRefusedQuestion(); otherwise none are kept.
void SecQnAFrame::noteRefusal() {
  // Later steps of the same fill come back here with pairs already set: nothing changes then.
  if (mpChallenge || !mpAuthResponse || !mpAuthResponse->challengePairs.empty()) return;
  const bool refused =
      mpAuthResponse->challengeResponse.status.statusCode != 100 || mpAuthResponse->error.longErrorCode != 0;
  mlstRefusedQuestions = refused ? mlstSentQuestions : QStringList();
  mlstSentQuestions.clear();
}

// The number of stored pairs picks the question: after three were refused, the first fill offers
// index 0, and once that pair is stored the next fill offers index 1. Returns false, leaving the
// selection to the caller, when this step has no refused question, or when the question is not
// listed and own questions are not allowed.
bool SecQnAFrame::offerRefusedQuestion(bool customAllowed) {
  const int step = mpAuthResponse ? int(mpAuthResponse->challengePairs.size()) : 0;
  if (step >= mlstRefusedQuestions.size()) return false;
  const QString question = mlstRefusedQuestions.at(step);
  const int offered = ui->cbQuestions->findText(question);
  if (offered >= 0) {
    ui->cbQuestions->setCurrentIndex(offered);
  } else if (customAllowed) {
    // The index comes first, because selecting an item replaces the text in the field and would
    // wipe the question.
    ui->cbQuestions->setCurrentIndex(0);
    ui->cbQuestions->setEditText(question);
  } else {
    return false;
  }
  ResetCursor();
  return true;
}

// Compares with the pairs stored so far, ignoring case and outer spaces, so " First car?" matches
// "first car?". With mpChallenge just one question is set and nothing can repeat.
bool SecQnAFrame::alreadyChosen(const QString& question) const {
  if (mpChallenge || !mpAuthResponse) return false;
  for (const QORAChlngResp_s& pair : mpAuthResponse->challengePairs) {
    if (QString::fromStdString(pair.challenge).trimmed().compare(question.trimmed(), Qt::CaseInsensitive) == 0) {
      return true;
    }
  }
  return false;
}

// Widens the box so that its edit field can show the line edit's minimum size hint. The style
// tells how much of the box the field gets: with a box of 300 and a field of 270, the arrow and
// borders take 30, so a hint of 290 leads to a minimum width of 320.
void SecQnAFrame::fitQuestionBoxToHint() {
  QStyleOptionComboBox option;
  option.initFrom(ui->cbQuestions);
  option.editable = true;
  option.frame = ui->cbQuestions->hasFrame();
  const QRect field =
      ui->cbQuestions->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, ui->cbQuestions);
  const int besideField = ui->cbQuestions->width() - field.width();
  ui->cbQuestions->setMinimumWidth(besideField + mpQuestionEdit->minimumSizeHint().width());
}

// Empties the list of questions along with the entries, so a fill has to follow before a question
// can be chosen again. The pairs stored in the record stay.
void SecQnAFrame::ClearChallengeFrame() {
  ui->leAnswer->clear();
  ui->leConfirmAnswer->clear();
  ui->cbQuestions->clear();
}

void SecQnAFrame::EnableDisableLineEdit(bool enable) {
  setInputsEnabled(enable, {ui->leAnswer, ui->leConfirmAnswer});
  // This screen never leaves its buttons disabled: a refused answer is typed again at once.
  ui->btnSubmit->setEnabled(true);
  ui->btnCancel->setEnabled(true);
  // Non-zero after a set or update fill, where the question is entered first; zero after a verify
  // fill, where there is only the answer.
  if (mnSetQnAMode != 0) {
    ui->cbQuestions->setFocus(Qt::OtherFocusReason);
  } else {
    ui->leAnswer->setFocus(Qt::OtherFocusReason);
  }
}

void SecQnAFrame::manageLinkVisibility() {
  if (operationMode() == AppTypes::OP_MODE_UPDATE) {
    ui->lblSwitchUser->setEnabled(false);
    ui->lblSwitchUser->hide();
    return;
  }
  ui->lblSwitchUser->setEnabled(true);
  ui->lblSwitchUser->show();
  setLinkCaption(ui->lblSwitchUser, zvui::SWITCH_USER_LINK.text());
}

// Keeps the whole question readable as a tooltip when the field is too narrow for it.
void SecQnAFrame::QuestionEdited(QString editedQuestionText) {
  ui->cbQuestions->setToolTip(editedQuestionText);
}

void SecQnAFrame::ResetCursor() {
  mpQuestionEdit->setCursorPosition(0);
}

// Ends a submit that failed a check. The fields are enabled first, since on_btnSubmit_clicked()
// disabled them and a disabled field cannot take the focus. Both answers are always cleared; the
// question is cleared and focused only when it caused the failure, so a mistyped answer does not
// cost the user the chosen question.
void SecQnAFrame::failSubmit(const QString& message, bool aboutQuestion) {
  EnableDisableLineEdit(true);
  QString shown = message;
  MBox::ShowMessage(AppTypes::MBICON_ERROR, shown, 0);
  ui->leAnswer->clear();
  ui->leConfirmAnswer->clear();
  ui->leAnswer->setFocus(Qt::OtherFocusReason);
  if (aboutQuestion) {
    ui->cbQuestions->setEditText(QString());
    ui->cbQuestions->setFocus(Qt::OtherFocusReason);
  }
}

void SecQnAFrame::on_btnSubmit_clicked() {
  EnableDisableLineEdit(false);
  if (mbNoQuestions) return;
  QString question = ui->cbQuestions->currentText().trimmed();
  QString answer = ui->leAnswer->text().trimmed();

  if (mnSetQnAMode == 1) {
    const QString confirmation = ui->leConfirmAnswer->text().trimmed();
    // Both values are already copied, so the fields can be emptied before the checks; whichever
    // check fails, the answer is typed twice again.
    ui->leAnswer->clear();
    ui->leConfirmAnswer->clear();
    // The checks stop at the first failure, with the empty entries first, so the policies are only
    // tried on text that is there and on answers that match.
    if (question.isEmpty()) return failSubmit(QLatin1String(kEmptyQuestion), true);
    if (answer.isEmpty() || confirmation.isEmpty()) return failSubmit(QLatin1String(kEmptyAnswers), false);
    if (answer != confirmation) return failSubmit(QLatin1String(kAnswersDiffer), false);
    if (!mqszQuestionPolicy.isEmpty() && !utils::validateStringWithRegEx(question, mqszQuestionPolicy)) {
      return failSubmit(QLatin1String(kQuestionPolicy), true);
    }
    if (!mqszAnswerPolicy.isEmpty() && !utils::validateStringWithRegEx(answer, mqszAnswerPolicy)) {
      return failSubmit(QLatin1String(kAnswerPolicy), false);
    }
    // Needed although updateFrame() leaves chosen questions out of the list, because the same
    // question can also be typed in.
    if (alreadyChosen(question)) return failSubmit(QLatin1String(kQuestionTaken), true);
    // With a count of 3, this branch is taken while 0 or 1 pairs are stored. At 2 stored pairs, 2
    // + 1 is no longer below 3, and the third question goes on to the hand-over below.
    if (!mpChallenge && mpAuthResponse &&
        int(mpAuthResponse->challengePairs.size()) + 1 < mpAuthResponse->questionCount) {
      // More questions to set: keep this one with the record and ask for the next.
      mpAuthResponse->challengePairs.push_back(QORAChlngResp_s{question.toStdString(), answer.toStdString()});
      // Clearing has to come before the fill, which then lists the questions without the one just
      // stored and shows the next number.
      ClearChallengeFrame();
      UpdateChallengeFrame();
      return;
    }
    if (mpChallenge) mpChallenge->challenge = question.toStdString();
    // Rebuilt in the order the questions were set, stored pairs first and this one last, because
    // offerRefusedQuestion() finds them by step.
    mlstSentQuestions.clear();
    if (mpAuthResponse) {
      for (const QORAChlngResp_s& pair : mpAuthResponse->challengePairs) {
        mlstSentQuestions << QString::fromStdString(pair.challenge);
      }
    }
    mlstSentQuestions << question;
    // The last question travels in secretQuestion and secretAnswer and is not added to the stored
    // pairs. The lambda refers to local variables, so it must not be kept beyond this call.
    handOnAnswer(answer, [&question, &answer](QORAAuthResponse_s& record) {
      record.secretQuestion = question.toStdString();
      record.secretAnswer = answer.toStdString();
    });
    return;
  }

  // Verifying checks only that something was entered; the policies are applied when an answer is
  // set.
  if (answer.isEmpty()) return failSubmit(QLatin1String(kEmptyAnswer), false);
  // The question stays as the gateway sent it.
  handOnAnswer(answer, [&answer](QORAAuthResponse_s& record) { record.secretAnswer = answer.toStdString(); });
}

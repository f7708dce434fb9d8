// The secret question, login-id and device-name screens: modes, the gateway's overrides and
// policies, every submit check with its message, and what each hands on along either answer
// path.
#include "app/support/recording_seams.h"
#include "appcore/zvui_strings.h"
#include "hosted_frame.h"
#include "ui/challenges/device_alias_frame.h"
#include "ui/challenges/login_id_frame.h"
#include "ui/challenges/sec_qna_frame.h"
#include "ui_test_support.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>

namespace {

// Inputs of three characters, such as "Hi?" and "abc", fall one short of minL here, and the
// refusal tests rely on that. The text is exactly 15 characters long.
const char kShortPolicy[] = R"({"policyType":"text","policyText":"Fifteen chars!!","minL":4,"maxL":20})";

// Gives an empty string when no box was recorded, so a missing message fails the comparison with a
// readable difference instead of calling back() on an empty list.
QString lastBox(RecordingMessageBox& boxes) {
  return boxes.boxes().empty() ? QString() : boxes.boxes().back().text;
}

// Drives the secret-question frame through its widgets. question() is the combo box's own line
// edit, which Qt provides only while the box is editable.
struct SecQnA : Hosted<SecQnAFrame> {
  QComboBox* box() { return child<QComboBox>("cbQuestions"); }
  QLineEdit* question() { return box()->lineEdit(); }
  // Builds the record anew, so nothing from an earlier fill survives. The frame gets a pointer to
  // the member record, and the tests read the submitted question and answer back from that same
  // record.
  void setFill(Info details, int opMode = 1, std::vector<std::string> questions = {"Pet?", "City?"}) {
    record = QORAAuthResponse_s();
    record.challengeType = AppTypes::CHLNG_SEC_QA;
    record.opMode = opMode;
    record.questions = {questions};
    record.challengeResponse.challengeInfo = std::move(details);
    frame.SetQoraChallenge(nullptr, &record);
  }
  // Types without submitting. setEditText() changes the text but not the selected index, and it
  // works on a read-only field too, because read-only stops the user and not the code.
  void answer(const QString& question, const QString& a, const QString& confirm) {
    box()->setEditText(question);
    field("leAnswer")->setText(a);
    field("leConfirmAnswer")->setText(confirm);
  }
};

}  // namespace

// Each private slot is run by Qt Test; a slot ending in _data supplies the rows for the slot of
// the same name, which then runs once per row with a frame of its own.
class CredentialFramesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { uitest::InitApplication(); }
  // Runs before every test function and again before every data row. The AppStateMgr settings are
  // static, so a pattern, letter case or criteria list set by one test would otherwise reach the
  // next. An empty login-id pattern selects the built-in one, which the "built-in" rows of
  // loginIdPatterns depend on.
  void init() {
    uitest::ResetStore();
    AppStateMgr::SetUserIDDisplayLetterCase(LETTER_CASE_AS_IS);
    AppStateMgr::SetUserIDResponseLetterCase(LETTER_CASE_AS_IS);
    AppStateMgr::SetLoginIdRegex(QString());
    AppStateMgr::SetEmailIdRegex(QString());
    AppStateMgr::SetMaxUserIDInputLength(60);
    AppStateMgr::SetEmailInputLength(60);
    AppStateMgr::SetLoginFrameDetails({});
    AppStateMgr::SetLIDSearchCriteriaList({});
  }

  // ---- secret question ----

  void secretQuestionModes_data() {
    QTest::addColumn<int>("opMode");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<QStringList>("hidden");
    // Kept apart from the two name lists because the link does not follow the set/verify split:
    // modes 1 and 2 show the same fields, yet only mode 2 drops the link.
    QTest::addColumn<bool>("switchLink");
    QTest::newRow("verify") << 0 << "Verify Secret Answer" << QStringList{"lblQuestion", "leAnswer", "lblAttempts"}
                            << QStringList{"cbQuestions", "leConfirmAnswer"} << true;
    QTest::newRow("set") << 1 << "Set Secret Question and Answer"
                         << QStringList{"cbQuestions", "leAnswer", "leConfirmAnswer"}
                         << QStringList{"lblQuestion", "lblAttempts"} << true;
    QTest::newRow("update hides the switch link") << 2 << "Update Secret Question and Answer"
                                                  << QStringList{"cbQuestions", "leAnswer", "leConfirmAnswer"}
                                                  << QStringList{"lblQuestion", "lblAttempts"} << false;
  }

  void secretQuestionModes() {
    QFETCH(int, opMode);
    QFETCH(QString, header);
    QFETCH(QStringList, visible);
    QFETCH(QStringList, hidden);
    QFETCH(bool, switchLink);
    SecQnA screen;
    screen.record.secretQuestion = "Pet?";
    screen.setFill({}, opMode);
    QCOMPARE(screen.header(), header);
    // The widget's name doubles as the failure message, so a failing row says which entry of the
    // list was wrong.
    for (const QString& name : visible) QVERIFY2(screen.shown(qPrintable(name)), qPrintable(name));
    for (const QString& name : hidden) QVERIFY2(!screen.shown(qPrintable(name)), qPrintable(name));
    QCOMPARE(screen.shown("lblSwitchUser"), switchLink);
  }

  // A question longer than the field shows its beginning once chosen, not its last words.
  void chosenQuestionReadsFromItsStart() {
    SecQnA screen;
    const std::string longQuestion = "What was the name of the street you grew up on as a child?";
    // With own questions forbidden there is no blank first item, so index 0 is the long question
    // and index 1 is "City?".
    screen.setFill({{"CUSTOM_QUESTIONS_ALLOWED", "false"}}, 1, {longQuestion, "City?"});
    QCOMPARE(screen.question()->cursorPosition(), 0);
    screen.box()->setCurrentIndex(1);
    // Qt emits activated() for a choice by the user and not for setCurrentIndex(), so the test
    // sends it by hand to reach whatever the frame does on a real choice.
    emit screen.box()->activated(1);
    QCOMPARE(screen.question()->text(), QString("City?"));
    screen.box()->setCurrentIndex(0);
    emit screen.box()->activated(0);
    QCOMPARE(screen.question()->text(), QString::fromStdString(longQuestion));
    // Setting a line edit's text leaves the cursor at the end, which scrolls a long text to its
    // last words. Position 0 shows that the cursor was moved back after the choice.
    QCOMPARE(screen.question()->cursorPosition(), 0);
  }

  void customQuestionsAndPolicyOrder_data() {
    // The order of the entries matters: two rows hold the same two entries and differ only in
    // which comes first. A container that sorted its keys would make those rows identical.
    QTest::addColumn<Info>("details");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("firstItem");
    QTest::addColumn<bool>("questionPolicyShown");
    const QString policy = QString::fromLatin1(kShortPolicy);
    QTest::newRow("own questions allowed") << Info{} << false << "" << false;
    QTest::newRow("forbidden in any case") << info({{"CUSTOM_QUESTIONS_ALLOWED", "FaLsE"}}) << true << "Pet?" << false;
    QTest::newRow("policy before forbidding is kept")
        << Info{{"SECRET_QUESTION_POLICY", kShortPolicy}, {"CUSTOM_QUESTIONS_ALLOWED", "false"}} << true << "Pet?"
        << true;
    QTest::newRow("policy after forbidding is ignored")
        << Info{{"CUSTOM_QUESTIONS_ALLOWED", "false"}, {"SECRET_QUESTION_POLICY", kShortPolicy}} << true << "Pet?"
        << false;
    // No flag forbids own questions here, so the policy applies and the blank first item stays.
    QTest::newRow("policy with own questions") << Info{{"SECRET_QUESTION_POLICY", kShortPolicy}} << false << "" << true;
  }

  void customQuestionsAndPolicyOrder() {
    QFETCH(Info, details);
    QFETCH(bool, readOnly);
    QFETCH(QString, firstItem);
    QFETCH(bool, questionPolicyShown);
    SecQnA screen;
    screen.setFill(details);
    QCOMPARE(screen.question()->isReadOnly(), readOnly);
    QCOMPARE(screen.box()->currentIndex(), 0);
    QCOMPARE(screen.box()->itemText(0), firstItem);
    // setFill() offers two questions by default. The list holds just those two when own questions
    // are forbidden, and three when a blank item for typing one's own comes first.
    QCOMPARE(screen.box()->count(), readOnly ? 2 : 3);
    // The keyboard action on the question only where a question can be typed.
    QCOMPARE(screen.question()->actions().isEmpty(), readOnly);
    QCOMPARE(screen.shown("btnQuestionPolicy"), questionPolicyShown);
    if (questionPolicyShown) {
      // A question under the policy's 4 characters is refused with the question message.
      RecordingMessageBox boxes;
      // The two answers match and these rows set no answer policy, so the question is the one
      // thing that can cause a refusal.
      screen.answer("Hi?", "secret", "secret");
      if (readOnly) screen.box()->setCurrentIndex(0);
      screen.question()->setReadOnly(false);
      screen.box()->setEditText("Hi?");
      // The signal is named by text, so the compiler does not check it. After a rename Qt would
      // merely warn and the count would stay at 0, which a test expecting a refusal would accept;
      // keep the signature in step with the frame.
      QSignalSpy answered(&screen.frame, SIGNAL(handleAuthResponse(QORAAuthResponse*)));
      screen.frame.on_btnSubmit_clicked();
      QCOMPARE(answered.count(), 0);
      QCOMPARE(lastBox(boxes), QString("The question entered does not meet the policy requirements. Check the "
                                       "minimum requirements."));
      // A question that breaks its policy is removed, whereas a refused answer leaves the question
      // in place, as secretQuestionChecks expects.
      QVERIFY(screen.box()->currentText().isEmpty());
    }
  }

  void policyTextLength_data() {
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QString>("buttonText");
    // The limit lies between 15 and 16 characters. The type is in capitals here and in small
    // letters in the next row, so its letter case must not matter.
    QTest::newRow("15 characters show as text")
        << R"({"policyType":"TEXT","policyText":"Fifteen chars!!","maxL":20})" << "Fifteen chars!!";
    QTest::newRow("16 characters show the icon")
        << R"({"policyType":"text","policyText":"Sixteen chars!!!","maxL":20})" << "";
    // "Short" would fit easily at 5 characters, so this row shows that the icon type wins over the
    // length of the text.
    QTest::newRow("icon type") << R"({"policyType":"icon","policyText":"Short","maxL":20})" << "";
  }

  void policyTextLength() {
    QFETCH(QString, policy);
    QFETCH(QString, buttonText);
    SecQnA screen;
    screen.setFill(Info{{"SECRET_ANSWER_POLICY", policy.toStdString()}});
    auto* button = screen.child<QPushButton>("btnAnswerPolicy");
    QVERIFY(screen.shown("btnAnswerPolicy"));
    // The button only displays the policy: it stays disabled, and the tooltip must be filled
    // whether the button shows text or an icon.
    QVERIFY(!button->isEnabled());
    QCOMPARE(button->text(), buttonText);
    // Text and icon exclude each other: the icon has to be missing exactly when a button text is
    // expected.
    QCOMPARE(button->icon().isNull(), !buttonText.isEmpty());
    QVERIFY(!button->toolTip().isEmpty());
    // The policy's maxL becomes the field's own input limit, so an answer that is too long cannot
    // be typed in the first place.
    QCOMPARE(screen.field("leAnswer")->maxLength(), 20);
  }

  void secretQuestionChecks_data() {
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("questionCleared");
    // The rows also fix the order of the checks, since several inputs break more than one rule.
    // Here the answer "a" is under the policy's 4 characters, yet the question message is
    // expected, so the question is checked first.
    QTest::newRow("no question") << "  " << "a" << "a" << "Please type or select valid secret question" << true;
    // A confirmation of one blank counts as empty. It also differs from "a", and "a" is too short,
    // so the check for empty answers has to come before both the comparison and the policy.
    QTest::newRow("no confirmation") << "Pet?" << "a" << " "
                                     << "Please provide valid secret answer and confirm secret answer" << false;
    // "Rex" has 3 characters and would fail the policy as well. Expecting the mismatch message
    // puts the comparison before the policy check, and makes the comparison case-sensitive.
    QTest::newRow("answers differ in case") << "Pet?" << "Rex" << "rex"
                                            << "Secret answer and confirm secret answer do not match" << false;
    // Question given, answers filled and equal: just the policy is left to refuse, with 3
    // characters against a minimum of 4.
    QTest::newRow("answer breaks its policy") << "Pet?" << "abc" << "abc"
                                              << "The answer entered does not meet the policy requirements. Check "
                                                 "the minimum requirements."
                                              << false;
  }

  void secretQuestionChecks() {
    QFETCH(QString, question);
    QFETCH(QString, answer);
    QFETCH(QString, confirm);
    QFETCH(QString, message);
    QFETCH(bool, questionCleared);
    RecordingMessageBox boxes;
    SecQnA screen;
    screen.setFill(Info{{"SECRET_ANSWER_POLICY", kShortPolicy}});
    screen.answer(question, answer, confirm);
    QSignalSpy answered(&screen.frame, SIGNAL(handleAuthResponse(QORAAuthResponse*)));
    screen.frame.on_btnSubmit_clicked();
    QCOMPARE(answered.count(), 0);
    QCOMPARE(lastBox(boxes), message);
    // Both answers go after any refusal in this table, and the field must be editable again so
    // that the user can retry at once.
    QVERIFY(screen.field("leAnswer")->text().isEmpty());
    QVERIFY(screen.field("leConfirmAnswer")->text().isEmpty());
    QVERIFY(!screen.field("leAnswer")->isReadOnly());
    // The text is compared untrimmed, so in the "no question" row even the two typed blanks have
    // to be gone. In the other rows "Pet?" must still be there.
    QCOMPARE(screen.box()->currentText().isEmpty(), questionCleared || question.trimmed().isEmpty());
  }

  void secretQuestionAnswersBothPaths() {
    // Current path, set mode: the typed question and the trimmed answer go in the record.
    SecQnA screen;
    screen.setFill({});
    // The blanks around the first "Rex" are absent from the second, so this is accepted only if
    // both are trimmed before they are compared.
    screen.answer("  My own question ", " Rex ", "Rex");
    QSignalSpy answered(&screen.frame, SIGNAL(handleAuthResponse(QORAAuthResponse*)));
    screen.frame.on_btnSubmit_clicked();
    QCOMPARE(answered.count(), 1);
    QCOMPARE(screen.record.secretQuestion, std::string("My own question"));
    QCOMPARE(screen.record.secretAnswer, std::string("Rex"));
    // A second click after a successful submit must do nothing: the count stays at 1, so the same
    // answer is not sent twice.
    screen.frame.on_btnSubmit_clicked();
    QCOMPARE(answered.count(), 1);

    // Older path, verify: the challenge's question, its information and attempts.
    SecQnA older;
    QORAChallenge_s challenge;
    challenge.chlng_name = "secqa";
    challenge.challenge = "What was the name of your first school?? (a long question)";
    challenge.attempts_left = 2;
    challenge.chlng_info = {{"HEADER", "Answer it"}};
    older.fillOlder(challenge);
    QCOMPARE(older.header(), QString("Answer it"));
    QCOMPARE(older.child<QTextEdit>("lblQuestion")->toPlainText(), QString::fromStdString(challenge.challenge));
    QCOMPARE(older.child<QLabel>("lblAttempts")->text(), QString("Attempts Left : 2"));
    // The confirmation field is not shown in verify mode and serves here as a measure of one line.
    // With a field 30 pixels high the question needs at least 39, so a long question gets more
    // room than a single line.
    QVERIFY(older.child<QTextEdit>("lblQuestion")->height() >= int(older.field("leConfirmAnswer")->height() * 1.3));
    // On this path the frame reports through handleNextChlng() and leaves its result in the
    // challenge, where the current path emits handleAuthResponse() and fills the record.
    QSignalSpy next(&older.frame, SIGNAL(handleNextChlng()));
    older.field("leAnswer")->setText(" Hill ");
    older.frame.on_btnSubmit_clicked();
    QCOMPARE(next.count(), 1);
    QCOMPARE(older.challenge.response, std::string("Hill"));

    // Older path, set mode: the offered questions come from the prompt list.
    SecQnA olderSet;
    QORAChallenge_s setChallenge;
    setChallenge.opMode = 1;
    setChallenge.chlng_prompt = {"Q one", "Q two"};
    setChallenge.chlng_info = {{"CUSTOM_QUESTIONS_ALLOWED", "false"}};
    olderSet.fillOlder(setChallenge);
    QCOMPARE(olderSet.box()->count(), 2);
    // No blank item comes first because own questions are forbidden, so index 1 is "Q two".
    // activated() is not sent here: submitting has to work from what the box holds.
    olderSet.box()->setCurrentIndex(1);
    olderSet.field("leAnswer")->setText("x");
    olderSet.field("leConfirmAnswer")->setText("x");
    QSignalSpy nextSet(&olderSet.frame, SIGNAL(handleNextChlng()));
    olderSet.frame.on_btnSubmit_clicked();
    QCOMPARE(nextSet.count(), 1);
    // The chosen question is written over the challenge text and the answer goes into the
    // response, so the pair travels together.
    QCOMPARE(olderSet.challenge.challenge, std::string("Q two"));
    QCOMPARE(olderSet.challenge.response, std::string("x"));
  }

  // The gateway asks for several questions at once: the screen asks for each in turn, a question
  // already set is neither offered again nor taken when typed, and one answer goes with all.
  void severalSecretQuestions_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("opMode");
    QTest::newRow("one (no progress line)") << 1 << 1;
    QTest::newRow("two at activation") << 2 << 1;
    QTest::newRow("three from the dashboard") << 3 << 2;
  }

  void severalSecretQuestions() {
    QFETCH(int, count);
    QFETCH(int, opMode);
    RecordingMessageBox boxes;
    SecQnA screen;
    // Filled by hand because questionCount must be in the record before the frame receives it, and
    // setFill() builds the record and hands it over in one go.
    screen.record = QORAAuthResponse_s();
    screen.record.challengeType = AppTypes::CHLNG_SEC_QA;
    screen.record.opMode = opMode;
    screen.record.questions = {{"Pet?", "City?", "School?", "Car?"}};
    screen.record.questionCount = count;
    screen.frame.SetQoraChallenge(nullptr, &screen.record);
    QSignalSpy answered(&screen.frame, SIGNAL(handleAuthResponse(QORAAuthResponse*)));
    // The label that shows the remaining attempts in verify mode carries the progress line here.
    // It must stay hidden for a single question.
    auto* progress = screen.child<QLabel>("lblAttempts");
    QStringList chosen;
    for (int i = 0; i < count; ++i) {
      // isVisibleTo() tells whether the label would show once its host does, so the host window
      // need not be on screen.
      QCOMPARE(progress->isVisibleTo(&screen.host), count > 1);
      if (count > 1) QCOMPARE(progress->text(), QString("Question %1 of %2").arg(i + 1).arg(count));
      // blank own-question item + the questions not yet chosen
      QCOMPARE(screen.box()->count(), 1 + 4 - i);
      for (const QString& q : chosen) QCOMPARE(screen.box()->findText(q), -1);
      if (i > 0) {
        // A question already set, typed again in other letter case: refused, nothing sent.
        screen.answer(chosen.first().toUpper(), "again", "again");
        screen.frame.on_btnSubmit_clicked();
        QVERIFY2(lastBox(boxes).contains("already chosen"), qPrintable(lastBox(boxes)));
        QCOMPARE(answered.count(), 0);
        QVERIFY(screen.box()->currentText().isEmpty());
      }
      // Item 0 is the blank one, so item 1 is the first question still free. With three to set,
      // the passes choose "Pet?", "City?" and "School?" from lists of 5, 4 and 3 items.
      const QString question = screen.box()->itemText(1);
      chosen << question;
      screen.answer(question, QString("answer %1").arg(i), QString("answer %1").arg(i));
      screen.frame.on_btnSubmit_clicked();
      // Nothing goes out between steps. With three questions the count reads 0, 0 and then 1.
      QCOMPARE(answered.count(), i == count - 1 ? 1 : 0);
      if (i < count - 1) {
        QVERIFY(screen.field("leAnswer")->text().isEmpty());
        QVERIFY(!screen.field("leAnswer")->isReadOnly());
      }
    }
    // All the pairs in the order set: the earlier ones kept aside, the last in the record's pair.
    QCOMPARE(int(screen.record.challengePairs.size()), count - 1);
    for (int i = 0; i < count - 1; ++i) {
      QCOMPARE(QString::fromStdString(screen.record.challengePairs[i].challenge), chosen[i]);
      QCOMPARE(QString::fromStdString(screen.record.challengePairs[i].response), QString("answer %1").arg(i));
    }
    QCOMPARE(QString::fromStdString(screen.record.secretQuestion), chosen.last());
    QCOMPARE(QString::fromStdString(screen.record.secretAnswer), QString("answer %1").arg(count - 1));
  }

  // Two questions set, one chosen and one typed; the answer refused on the second step (a
  // local check) keeps the first pair and the typed question, and a refusal of the whole set
  // (the challenge again, not 100, or an error at once) offers both questions again, step by
  // step, with the answers to be typed anew. A fresh challenge starts blank.
  void refusedSecretQuestionsKeepWhatWasTyped_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("offered");  // the first question again ("" : blank)
    QTest::newRow("refused by the gateway") << 103 << 0 << "City?";
    // Differs from the last row only in the error code, and from the first in its status, so the
    // frame has to look at both fields to tell a refusal from a fresh challenge.
    QTest::newRow("refused at once") << 100 << 7 << "City?";
    QTest::newRow("a fresh challenge") << 100 << 0 << "";
  }
  void refusedSecretQuestionsKeepWhatWasTyped() {
    QFETCH(int, status);
    QFETCH(int, error);
    QFETCH(QString, offered);
    RecordingMessageBox boxes;
    SecQnA screen;
    // Replaces the whole record while the frame lives on. Whatever is offered again after a second
    // fill must therefore come from the frame's own memory, not from the record.
    auto fill = [&screen](int code, int errorCode) {
      screen.record = QORAAuthResponse_s();
      screen.record.challengeType = AppTypes::CHLNG_SEC_QA;
      screen.record.opMode = 1;
      screen.record.questions = {{"Pet?", "City?", "School?"}};
      screen.record.questionCount = 2;
      screen.record.challengeResponse.status.statusCode = code;
      screen.record.error.longErrorCode = errorCode;
      screen.frame.SetQoraChallenge(nullptr, &screen.record);
    };
    fill(100, 0);
    QSignalSpy answered(&screen.frame, SIGNAL(handleAuthResponse(QORAAuthResponse*)));
    // "City?" is not the first in the list on purpose: when it comes back after a refusal, it
    // cannot be mistaken for a default choice of the first question.
    screen.box()->setCurrentIndex(screen.box()->findText("City?"));
    screen.answer("City?", "Paris", "Paris");
    screen.frame.on_btnSubmit_clicked();
    const QString own = "Name of my first teacher?";
    screen.answer(own, "Smith", "Smyth");
    screen.frame.on_btnSubmit_clicked();  // the answers differ: refused here
    QVERIFY2(lastBox(boxes).contains("do not match"), qPrintable(lastBox(boxes)));
    // The typed question survives a refused answer, and the pair from the first step must be
    // neither lost nor added twice.
    QCOMPARE(screen.box()->currentText(), own);
    QCOMPARE(int(screen.record.challengePairs.size()), 1);
    QCOMPARE(QString::fromStdString(screen.record.challengePairs[0].challenge), QString("City?"));
    screen.answer(own, "Smith", "Smith");
    screen.frame.on_btnSubmit_clicked();
    // The local refusal in between sent nothing, so this is the first signal for the whole set.
    QCOMPARE(answered.count(), 1);

    fill(status, error);
    QCOMPARE(screen.box()->currentText(), offered);
    QVERIFY(screen.field("leAnswer")->text().isEmpty());
    QVERIFY(screen.field("leConfirmAnswer")->text().isEmpty());
    // A fresh challenge has nothing to restore, so that row ends here; the rest replays the two
    // steps with new answers.
    if (offered.isEmpty()) return;
    screen.answer(offered, "Rome", "Rome");
    screen.frame.on_btnSubmit_clicked();
    QCOMPARE(screen.box()->currentText(), own);  // the second step: the typed question again
    screen.answer(own, "Jones", "Jones");
    screen.frame.on_btnSubmit_clicked();
    // The spy has watched since the first round, so the replayed set brings the total to 2. Its
    // first step alone must not have sent anything.
    QCOMPARE(answered.count(), 2);
    QCOMPARE(QString::fromStdString(screen.record.secretQuestion), own);
    // Taken this time: the next set starts blank.
    fill(100, 0);
    QCOMPARE(screen.box()->currentText(), QString());
  }

  void secretQuestionWithoutBatchSendsNothing() {
    RecordingMessageBox boxes;
    SecQnA screen;
    // Built without setFill(), which would put its default questions in.
    screen.record = QORAAuthResponse_s();
    screen.record.challengeType = AppTypes::CHLNG_SEC_QA;
    screen.record.opMode = 1;
    screen.frame.SetQoraChallenge(nullptr, &screen.record);
    // The message comes while the challenge is being set, before anything is typed or submitted.
    QCOMPARE(int(boxes.boxes().size()), 1);
    QSignalSpy answered(&screen.frame, SIGNAL(handleAuthResponse(QORAAuthResponse*)));
    // The question and the matching answers are filled in, so nothing the user left out explains
    // why the submit sends nothing.
    screen.answer("Own question", "a", "a");
    screen.frame.on_btnSubmit_clicked();
    QCOMPARE(answered.count(), 0);
  }

  void keyboardModes() {
    RecordingVirtualKeyboard keyboard;
    // Switched on before the frame exists, so the setting holds while the frame is built as well
    // as when it is filled.
    AppStateMgr::SetVirtualKeyboard(true);
    SecQnA screen;
    screen.setFill({});
    // The casts give the list one element type, which a braced list in a loop needs. The order of
    // the fields is also the order of the requests compared below.
    for (QLineEdit* fieldWithAction : {screen.question(), static_cast<QLineEdit*>(screen.field("leAnswer")),
                                       static_cast<QLineEdit*>(screen.field("leConfirmAnswer"))}) {
      QVERIFY(!fieldWithAction->actions().isEmpty());
      fieldWithAction->actions().first()->trigger();
    }
    // The question is readable text while both answers are secret, so the first asks for the text
    // keyboard and the other two for the password one.
    QCOMPARE(keyboard.requests(), (QStringList{"show text", "show password", "show password"}));
  }

  // ---- login id ----

  void loginIdPatterns_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    const QString fifty(50, 'a');
    // An empty pattern stands for the built-in one. This row and the next place its limit at 50
    // characters.
    QTest::newRow("built-in: 50 characters") << "" << fifty << true;
    QTest::newRow("built-in: 51 characters") << "" << fifty + "b" << false;
    // The same signs are refused at the start in the rows below, so the rule for the first
    // character is stricter than for those after it.
    QTest::newRow("built-in: all allowed characters") << "" << "Ab9@.+_-x" << true;
    QTest::newRow("built-in: leading minus") << "" << "-abc" << false;
    QTest::newRow("built-in: leading plus") << "" << "+abc" << false;
    QTest::newRow("built-in: leading at") << "" << "@abc" << false;
    QTest::newRow("built-in: other character") << "" << "ab#c" << false;
    QTest::newRow("NoRegex in any case") << "noREGEX" << "#$ anything" << true;
    // "12345" contains four digits in a row, so a plain search would accept it; the pattern has to
    // cover the whole value.
    QTest::newRow("configured pattern, whole value") << "[0-9]{4}" << "12345" << false;
    QTest::newRow("configured pattern matches") << "[0-9]{4}" << "1234" << true;
  }

  void loginIdPatterns() {
    QFETCH(QString, pattern);
    QFETCH(QString, value);
    QFETCH(bool, valid);
    AppStateMgr::SetLoginIdRegex(pattern);
    RecordingMessageBox boxes;
    Hosted<LoginIDFrame> screen;
    // The mode is set before the challenge, as in the other login-id tests. Modes 0 and 1 add an
    // id and mode 2 looks up a forgotten one; none of them needs a record, hence the null
    // pointers.
    screen.frame.SetMode(0);
    screen.frame.SetQoraChallenge(nullptr, nullptr);
    QSignalSpy added(&screen.frame, &LoginIDFrame::InitiateAddLoginId);
    QSignalSpy busy(&screen.frame, &LoginIDFrame::RequestProgressFrame);
    QSignalSpy idle(&screen.frame, &LoginIDFrame::RequestHideProgressFrame);
    // The added blanks must be trimmed before the check: the 50-character id is typed as 52
    // characters and still has to pass. That stays below the input length of 60 set in init().
    screen.field("leUserLoginId")->setText(" " + value + " ");
    screen.frame.on_btnSubmit_clicked();
    QCOMPARE(added.count(), valid ? 1 : 0);
    // Progress is requested even for a value that is then refused, and a refusal has to take it
    // back. After a valid id it stays up and the field stays locked, because the request is still
    // under way.
    QCOMPARE(busy.count(), 1);
    QCOMPARE(idle.count(), valid ? 0 : 1);
    if (valid) {
      QCOMPARE(added[0][0].toString(), value);
      QVERIFY(screen.field("leUserLoginId")->isReadOnly());
    } else {
      QCOMPARE(lastBox(boxes), QString("Kindly enter valid Internet Banking User ID"));
      QVERIFY(!screen.field("leUserLoginId")->isReadOnly());
    }
  }

  void loginIdLetterCases() {
    AppStateMgr::SetUserIDDisplayLetterCase(LETTER_CASE_UPPER);
    AppStateMgr::SetUserIDResponseLetterCase(LETTER_CASE_LOWER);
    Hosted<LoginIDFrame> screen;
    screen.frame.SetMode(1);
    screen.frame.SetQoraChallenge(nullptr, nullptr);
    // This capitalization changes just how the text is drawn; text() still returns what was typed.
    // The conversion therefore has to happen on submit, where "MiXed.Id" is sent as "mixed.id" and
    // kept for display as "MIXED.ID".
    QCOMPARE(screen.field("leUserLoginId")->font().capitalization(), QFont::AllUppercase);
    QSignalSpy added(&screen.frame, &LoginIDFrame::InitiateAddLoginId);
    screen.field("leUserLoginId")->setText("MiXed.Id");
    screen.frame.on_btnSubmit_clicked();
    QCOMPARE(added.count(), 1);
    QCOMPARE(added[0][0].toString(), QString("mixed.id"));
    QCOMPARE(AppStateMgr::GetDisplayUserName(), QString("MIXED.ID"));
  }

  void forgotLoginId_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("message");
    QTest::newRow("e-mail address") << "a.b@bank.example" << 0 << true << "";
    QTest::newRow("no at sign, whatever criterion") << "0123456789" << 1 << false
                                                    << "Email-ID entered is invalid. Please enter valid Email-ID";
    // A blank value has no at sign either, so expecting this message puts the check for an empty
    // value before the one for the address.
    QTest::newRow("empty names the criterion") << " " << 1 << false << "Kindly enter Mobile number";
  }

  void forgotLoginId() {
    QFETCH(QString, value);
    QFETCH(int, selected);
    QFETCH(bool, sent);
    QFETCH(QString, message);
    // The blanks around both parts must be trimmed: the first part, "EMAILID", is what gets sent,
    // and the second, "Email-ID", is what the user sees in the list and as the placeholder.
    AppStateMgr::SetLIDSearchCriteriaList({{0, {{" EMAILID ", " Email-ID "}}}, {1, {{"MOBILE", "Mobile number"}}}});
    RecordingMessageBox boxes;
    Hosted<LoginIDFrame> screen;
    screen.frame.SetMode(2);
    screen.frame.SetQoraChallenge(nullptr, nullptr);
    auto* criteria = screen.child<QComboBox>("cmbForgotUserId");
    QCOMPARE(criteria->count(), 2);
    QCOMPARE(screen.field("leUserLoginId")->placeHolderMsg(), QString("Email-ID"));
    // Selecting 0 changes nothing, so that row checks the state right after filling. Selecting 1
    // checks that tooltip and placeholder follow the choice.
    criteria->setCurrentIndex(selected);
    QCOMPARE(criteria->toolTip(), criteria->currentText());
    QCOMPARE(screen.field("leUserLoginId")->placeHolderMsg(), criteria->currentText());
    QSignalSpy forgot(&screen.frame, &LoginIDFrame::InitiateForgotLoginID);
    screen.field("leUserLoginId")->setText(value);
    screen.frame.on_btnSubmit_clicked();
    QCOMPARE(forgot.count(), sent ? 1 : 0);
    if (sent) {
      QCOMPARE(forgot[0][0].toString(), QString("EMAILID"));
      QCOMPARE(forgot[0][1].toString(), value);
    } else {
      QCOMPARE(lastBox(boxes), message);
    }
  }

  // ---- device name ----

  void deviceNameChecks_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");  // empty: refused
    QTest::addColumn<QString>("message");
    const QString forbidden =
        "Device name cannot contain any of the following - '<', '>', '(', ')', '{', '}', '[', ']'";
    QTest::newRow("trimmed") << "  Office PC  " << "Office PC" << "";
    QTest::newRow("blanks only") << "   "
                                 << ""
                                 << QStringLiteral(
                                        "Device alias is empty. Kindly input a value in the device alias field.");
    // One row per character, so a failure names the one that slipped through. The character sits
    // inside the name, as in "PC < 1", where trimming cannot remove it.
    for (const char* c : {"<", ">", "(", ")", "{", "}", "[", "]"}) {
      QTest::addRow("forbidden %s", c) << QString("PC %1 1").arg(c) << "" << forbidden;
    }
    // Apostrophe, hash and slash must pass unchanged: the check refuses the listed brackets and
    // not punctuation in general.
    QTest::newRow("other punctuation is fine") << "Jo's PC #2 / x" << "Jo's PC #2 / x" << "";
  }

  void deviceNameChecks() {
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QFETCH(QString, message);
    RecordingMessageBox boxes;
    Hosted<DeviceAliasFrame> screen;
    screen.fill(13);
    QSignalSpy answered(&screen.frame, SIGNAL(handleAuthResponse(QORAAuthResponse*)));
    screen.field("leDeviceAlias")->setText(typed);
    screen.frame.on_btnSubmit_clicked();
    QCOMPARE(answered.count(), sent.isEmpty() ? 0 : 1);
    if (sent.isEmpty()) {
      QCOMPARE(lastBox(boxes), message);
      // Unlike a refused secret answer, the name stays in the field, outer blanks included, so
      // that the user can correct it.
      QCOMPARE(screen.field("leDeviceAlias")->text(), typed);  // left as typed
      QVERIFY(!screen.field("leDeviceAlias")->isReadOnly());
    } else {
      QCOMPARE(screen.record.answer, sent);
    }
  }

  void deviceNameProposalAndTexts() {
    Hosted<DeviceAliasFrame> screen;
    screen.record.deviceName = "";
    // The empty SUB_HEADER must count as not given: the label keeps its standard text, while the
    // header and the placeholder are replaced.
    screen.fill(13, info({{"HEADER", "Name it"}, {"SUB_HEADER", ""}, {"PLACEHOLDER", "Alias"}}));
    QCOMPARE(screen.header(), QString("Name it"));
    QCOMPARE(screen.child<QLabel>("lblDeviceAlias")->text(), QStringLiteral("Enter Alias name for this device"));
    QCOMPARE(screen.field("leDeviceAlias")->placeHolderMsg(), QString("Alias"));
    screen.record.deviceName = "linux-box [2]";
    // The same frame is filled again without overrides, so "Name it" from the first fill must give
    // way to the standard header.
    screen.record.challengeResponse.challengeInfo.clear();
    screen.frame.SetQoraChallenge(nullptr, &screen.record);
    // The proposal is shown as it is, although it has square brackets; those are checked on submit
    // and not when the field is filled.
    QCOMPARE(screen.field("leDeviceAlias")->text(), QString("linux-box [2]"));
    QCOMPARE(screen.header(), QStringLiteral("Set Device Alias"));

    // Older path: the proposal is the pair's response; the answer goes back into it.
    Hosted<DeviceAliasFrame> older;
    QORAChallenge_s challenge;
    challenge.chlng_name = "devname";
    challenge.response = "proposed";
    older.fillOlder(challenge);
    QCOMPARE(older.field("leDeviceAlias")->text(), QString("proposed"));
    QSignalSpy next(&older.frame, SIGNAL(handleNextChlng()));
    // A name outside ASCII shows that the answer goes back as UTF-8: four characters typed, five
    // bytes expected in the response. The hex escape ends before the "r", which is no hex digit.
    older.field("leDeviceAlias")->setText(QString::fromUtf8("B\xc3\xbcro"));
    older.frame.on_btnSubmit_clicked();
    QCOMPARE(next.count(), 1);
    QCOMPARE(older.challenge.response, std::string("B\xc3\xbcro"));
  }
};

// Provides main() with the application object that widgets need. The moc file has to be included
// after the class, since a class with Q_OBJECT in a .cpp file has no header for its generated
// code.
QTEST_MAIN(CredentialFramesTest)
#include "credential_frames_test.moc"

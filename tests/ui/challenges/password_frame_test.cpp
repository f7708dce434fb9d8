// The password screen in its four uses: mode, header, fields, links and attempts by operation
// mode, application state and directory user; the server's overrides; the policy shown and
// applied; each check with its message; automatic submission; and what leaves the screen.
#include "appcore/zvui_strings.h"
#include "app/support/recording_seams.h"
#include "app/support/platform_fakes.h"
#include "hosted_password.h"
#include "ui/challenges/custom_line_edit.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>

namespace {

using Info = std::vector<QORAChallengeInfo_s>;

// Equal minL and maxL fix the length at six, which automatic submission needs besides the flag.
// The flag comes as a string, not as a JSON boolean.
const char kFixedSixAuto[] = R"({"minL":6,"maxL":6,"AutoSubmitPassword":"true"})";
// The tests use "short", which has 5 characters and fails on length, and "Longer123", which has 9
// and passes. maxL also shows up as the fields' maximum length, 12.
const char kStrict[] = R"({"minL":8,"maxL":12,"minDg":1,"minUc":1})";

// Adds typed lookups and a way to fill all three passcode fields to the hosted frame. The fields
// exist in each mode, hidden or not, so tests can set and read them without asking which mode is
// on.
struct Screen : HostedPassword {
  CustomLineEdit* field(const char* name) { return frame.findChild<CustomLineEdit*>(name); }
  QLabel* label(const char* name) { return frame.findChild<QLabel*>(name); }
  QStringList visibleFields() {
    QStringList out;
    // This order is fixed, so the expected lists in the data have to name the current field first,
    // then the new one, then the confirmation.
    for (const char* name : {"leCurrentPassword", "lePassword", "leConfirmNewPassword"}) {
      if (shown(name)) out << name;
    }
    return out;
  }
  // Writes the hidden fields too. Rows for verify or set pass an empty string for a field their
  // mode does not show.
  void type(const char* current, const char* fresh, const char* confirm) {
    field("leCurrentPassword")->setText(QString::fromUtf8(current));
    field("lePassword")->setText(QString::fromUtf8(fresh));
    field("leConfirmNewPassword")->setText(QString::fromUtf8(confirm));
  }
};

}  // namespace

// The frame takes the application state and the kind of user from the static AppStateMgr when it
// is filled, so a test sets these before it calls fill(). init() resets the store before each test
// and each data row.
class PasswordFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { uitest::InitApplication(); }
  void init() { uitest::ResetStore(); }

  // opMode is what the record asks for and mode is what the frame makes of it: 0 verifies, 1 sets,
  // 2 updates. The mode decides the visible fields, while the header also depends on the
  // operation.
  void modeByOperationStateAndUser_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("opMode");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("directoryUser");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("forgotLink");
    QTest::addColumn<bool>("switchLink");
    QTest::addColumn<QString>("attemptsLabel");  // the label that shows the attempts, or empty
    QTest::addColumn<QString>("lePasswordHint");

    const int login = APP_STATE_CHALLENGE;
    const int dashboard = APP_STATE_DASHBOARD;
    const QStringList verify{"lePassword"};
    const QStringList set{"lePassword", "leConfirmNewPassword"};
    const QStringList update{"leCurrentPassword", "lePassword", "leConfirmNewPassword"};
    const QString pass = QStringLiteral("Passcode");
    const QString fresh = QStringLiteral("New Passcode");

    QTest::newRow("verify at login") << 4 << 0 << login << false << 3 << 0 << QStringLiteral("Verify Passcode")
                                     << verify << true << true << "lblAttempts" << pass;
    QTest::newRow("login mode 1 sets") << 4 << 1 << login << false << 3 << 1 << QStringLiteral("Set New Passcode")
                                       << set << false << true << "" << fresh;
    // Operation 4 becomes mode 2 with a header of its own. An update counts attempts on the
    // current passcode, so the count moves to the label that belongs to that field.
    QTest::newRow("expired at login") << 4 << 4 << login << false << 2 << 2
                                      << QStringLiteral("Update Passcode") + " On Expiry" << update << false << false
                                      << "lblUpdateCurrentPasswordAttempts" << fresh;
    // Operation 3 shares mode 0 with verifying, so a single field and lblAttempts are used. Its
    // header and the missing switch link set it apart.
    QTest::newRow("authorise in the dashboard")
        << 4 << 3 << dashboard << false << 3 << 0 << QStringLiteral("Authorize Notification") << verify << true << false
        << "lblAttempts" << pass;
    // The same operation 0 that verifies at login becomes an update in the dashboard: the state
    // decides, not the record alone.
    QTest::newRow("mode 0 in the dashboard updates")
        << 4 << 0 << dashboard << false << 3 << 2 << QStringLiteral("Update Passcode") << update << false << true
        << "lblUpdateCurrentPasswordAttempts" << fresh;
    QTest::newRow("dashboard update") << 4 << 2 << dashboard << false << 3 << 2 << QStringLiteral("Update Passcode")
                                      << update << false << false << "lblUpdateCurrentPasswordAttempts" << fresh;
    QTest::newRow("expired in the dashboard")
        << 4 << 4 << dashboard << false << 3 << 2 << QStringLiteral("Update Passcode") + " On Expiry" << update << false
        << false << "lblUpdateCurrentPasswordAttempts" << fresh;
    // For a directory user, operation 1 is turned into mode 0, so nobody is asked to confirm a new
    // passcode. An expired passcode, operation 4, keeps the update screen.
    QTest::newRow("directory user: set becomes verify")
        << 4 << 1 << login << true << 3 << 0 << QStringLiteral("Verify Passcode") << verify << false << true
        << "lblAttempts" << pass;
    QTest::newRow("directory user: expiry still updates")
        << 4 << 4 << login << true << 3 << 2 << QStringLiteral("Update Passcode") + " On Expiry" << update << false
        << false << "lblUpdateCurrentPasswordAttempts" << fresh;
    QTest::newRow("directory user authorises")
        << 4 << 3 << dashboard << true << 3 << 0 << QStringLiteral("Authorize Notification") << verify << false << false
        << "lblAttempts" << pass;
    // Type 25 verifies like type 4 at login but offers neither link.
    QTest::newRow("time-based code registration")
        << 25 << 0 << login << false << 3 << 0 << QStringLiteral("Verify Passcode") << verify << false << false
        << "lblAttempts" << pass;
    // A negative count means no count, and both labels stay hidden. The row after this one marks
    // the border: 0 is a real count and is shown.
    QTest::newRow("no attempts count hides the line")
        << 4 << 0 << login << false << -1 << 0 << QStringLiteral("Verify Passcode") << verify << true << true << ""
        << pass;
    QTest::newRow("zero attempts are shown") << 4 << 0 << login << false << 0 << 0 << QStringLiteral("Verify Passcode")
                                             << verify << true << true << "lblAttempts" << pass;
  }

  void modeByOperationStateAndUser() {
    QFETCH(int, type);
    QFETCH(int, opMode);
    QFETCH(int, state);
    QFETCH(bool, directoryUser);
    QFETCH(int, attempts);
    QFETCH(int, mode);
    QFETCH(QString, header);
    QFETCH(QStringList, fields);
    QFETCH(bool, forgotLink);
    QFETCH(bool, switchLink);
    QFETCH(QString, attemptsLabel);
    QFETCH(QString, lePasswordHint);

    AppStateMgr::SetAppState(AppState(state));
    AppStateMgr::SetIsADUser(directoryUser);
    Screen s;
    // The strict policy is sent in every row, so where it has no effect the cause is the kind of
    // user or the mode, not a missing policy.
    s.fill(type, opMode, {{"PASSWORD_POLICY", kStrict}}, attempts);

    QCOMPARE(s.frame.opMode(), mode);
    QCOMPARE(s.header(), header);
    QCOMPARE(s.visibleFields(), fields);
    QCOMPARE(s.shown("fraPasswordLink"), forgotLink);
    // A shown link must also be enabled. For a hidden one, the enabled state does not matter.
    QCOMPARE(s.label("lblForgotPswd")->isEnabled() && s.shown("fraPasswordLink"), forgotLink);
    QCOMPARE(s.shown("lblSwitchUser") && s.label("lblSwitchUser")->isEnabled(), switchLink);
    for (const char* name : {"lblAttempts", "lblUpdateCurrentPasswordAttempts"}) {
      // At most one of the two labels may show the count. With an empty expected name both
      // comparisons give false, and both must be hidden.
      const bool expected = attemptsLabel == QLatin1String(name);
      QCOMPARE(s.shown(name), expected);
      if (expected) QCOMPARE(s.label(name)->text(), QStringLiteral("Attempts Left : %1").arg(attempts));
    }
    QCOMPARE(s.field("lePassword")->placeHolderMsg(), lePasswordHint);
    QCOMPARE(s.field("lePassword")->accessibleName(), lePasswordHint);
    // The policy: never for a directory user, and only shown while a new password is typed.
    QCOMPARE(s.field("lePassword")->maxLength(), directoryUser ? 30 : 12);
    // In mode 0 the policy still limits the length for an ordinary user, but its text is not
    // listed.
    QCOMPARE(s.shown("tePassPolicy"), !directoryUser && mode != 0);
    QVERIFY(!s.shown("btnPassPolicy"));
  }

  // The same fill shows the link in the "verify at login" row above; here the setting alone takes
  // it away.
  void forgotLinkFollowsTheSetting() {
    AppStateMgr::SetForgotPswdLinkVisible(false);
    Screen s;
    s.fill(4, 0);
    QVERIFY(!s.shown("fraPasswordLink"));
    QVERIFY(!s.label("lblForgotPswd")->isEnabled() || !s.shown("fraPasswordLink"));
  }

  void serverOverrides() {
    AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
    Screen s;
    // Keys are matched without regard to case or blanks around them, values are trimmed, and an
    // empty value overrides nothing. "Update_Header" gives "My update", and the empty
    // UPDATE_HEADER at the end does not undo it; the empty NEW_PLACEHOLDER is likewise followed by
    // "My new".
    const Info info{{" header ", "My verify"},        {"PLACEHOLDER", "My pass"},
                    {"Update_Header", " My update "}, {"NEW_PLACEHOLDER", ""},
                    {"NEW_PLACEHOLDER", "My new"},    {"CONFIRM_PLACEHOLDER", "My confirm"},
                    {"CURRENT_PLACEHOLDER", ""},      {"AUTHORIZE_HEADER", "My authorise"},
                    {"SET_HEADER", "My set"},         {"UPDATE_HEADER", ""}};
    s.fill(4, 2, info);
    QCOMPARE(s.header(), QString("My update"));
    QCOMPARE(s.field("lePassword")->placeHolderMsg(), QString("My new"));
    QCOMPARE(s.field("leConfirmNewPassword")->placeHolderMsg(), QString("My confirm"));
    // The one entry for this field is empty, so the built-in hint stays.
    QCOMPARE(s.field("leCurrentPassword")->placeHolderMsg(), QStringLiteral("Current Passcode"));
    // The next challenge without overrides shows the built-in hints again.
    s.fill(4, 2);
    QCOMPARE(s.field("leConfirmNewPassword")->placeHolderMsg(), QStringLiteral("Confirm Passcode"));
    QCOMPARE(s.field("lePassword")->placeHolderMsg(), QStringLiteral("New Passcode"));

    // Back to the login state before operation 0, since in the dashboard that operation means an
    // update and would show the update header.
    AppStateMgr::SetAppState(APP_STATE_CHALLENGE);
    s.fill(4, 0, info);
    QCOMPARE(s.header(), QString("My verify"));
    QCOMPARE(s.field("lePassword")->placeHolderMsg(), QString("My pass"));
    s.fill(4, 1, info);
    QCOMPARE(s.header(), QString("My set"));
    s.fill(4, 3, info);
    QCOMPARE(s.header(), QString("My authorise"));
    // A header from the gateway is text, not markup.
    s.fill(4, 0, {{"HEADER", "<b>bold</b>"}});
    QCOMPARE(s.host.findChild<QLabel*>("lblHeader")->textFormat(), Qt::PlainText);
  }

  // maxLength and shown tell which policy reached the screen, and accepted tells whether it was
  // also checked on submission. The two can differ, as in the platform policy row.
  void policyShownAndApplied_data() {
    QTest::addColumn<Info>("info");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<bool>("shown");

    QTest::newRow("gateway policy refuses") << Info{{"PASSWORD_POLICY", kStrict}} << "short" << false << 12 << true;
    QTest::newRow("gateway policy accepts") << Info{{"PASSWORD_POLICY", kStrict}} << "Longer123" << true << 12 << true;
    // The platform policy takes precedence for the length and the list, 10 instead of 12. Its
    // presence also drops the check on submission, so "short" passes although the gateway's policy
    // in the same record would refuse it.
    QTest::newRow("platform policy is not checked here")
        << Info{{"PASSWORD_POLICY", kStrict}, {"zavrid_password_policy", R"({"maxL":10})"}} << "short" << true << 10
        << true;
    // A value of blanks counts as no platform policy: the gateway's applies again, with its check.
    QTest::newRow("an empty platform policy leaves the gateway's")
        << Info{{"ZAVRID_PASSWORD_POLICY", "  "}, {"PASSWORD_POLICY", kStrict}} << "short" << false << 12 << true;
    // Both entries are the same key once case is ignored. The later one replaces the earlier, so
    // the length is 12 and not 4.
    QTest::newRow("the last entry of a key wins")
        << Info{{"PASSWORD_POLICY", R"({"maxL":4})"}, {"password_policy", kStrict}} << "short" << false << 12 << true;
    QTest::newRow("no policy: lengths 1 to 30") << Info{} << "x" << true << 30 << false;
    // Text that cannot be parsed is treated like no policy at all: 30 characters, nothing listed
    // and no check.
    QTest::newRow("unreadable policy: nothing shown, no check")
        << Info{{"PASSWORD_POLICY", "{broken"}} << "x" << true << 30 << false;
  }

  void policyShownAndApplied() {
    QFETCH(Info, info);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    QFETCH(int, maxLength);
    QFETCH(bool, shown);
    RecordingMessageBox boxes;
    Screen s;
    // Operation 1, so that the policy is tested on a new passcode. The password is put in both
    // fields, and a refusal then cannot come from a mismatch.
    s.fill(4, 1, info);
    QCOMPARE(s.field("lePassword")->maxLength(), maxLength);
    QCOMPARE(s.field("leConfirmNewPassword")->maxLength(), maxLength);
    QCOMPARE(s.field("leCurrentPassword")->maxLength(), 30);  // whatever the new rules allow
    QCOMPARE(s.shown("tePassPolicy"), shown);
    // Created before the submission, as a spy records only what is emitted after it was connected.
    QSignalSpy answers(&s.frame, &ChallengeFrame::handleAuthResponse);
    s.field("lePassword")->setText(password);
    s.field("leConfirmNewPassword")->setText(password);
    s.frame.on_btnSubmit_clicked();
    // Either the answer leaves or a message appears, never both: one signal without a refusal, or
    // one box and no signal.
    QCOMPARE(answers.count(), accepted ? 1 : 0);
    if (!accepted) {
      QCOMPARE(int(boxes.boxes().size()), 1);
      QCOMPARE(boxes.boxes()[0].text, QStringLiteral("The passcode does not meet the passcode policy requirements. "
                                                     "Check the minimum passcode complexity requirements."));
    }
  }

  void readablePolicyIsShownWithItsToolTip() {
    Screen s;
    s.fill(4, 1, {{"PASSWORD_POLICY", kStrict}});
    auto* policy = s.frame.findChild<QTextEdit*>("tePassPolicy");
    // Built from minL and maxL in kStrict; the next line checked comes from minDg. The tool tip
    // repeats the length line.
    QVERIFY(policy->toPlainText().contains("Length 8-12 Characters"));
    QVERIFY(policy->toPlainText().contains("Min 1 digit"));
    QVERIFY(policy->toolTip().contains("Length 8-12 Characters"));
    // A list to read, not a field: out of the Tab chain and not editable, but enabled, so that a
    // list longer than its room scrolls and its tool tip shows.
    QVERIFY(policy->isEnabled());
    QVERIFY(policy->isReadOnly());
    QCOMPARE(policy->focusPolicy(), Qt::NoFocus);
  }

  // A current passcode from before a stricter rule on length still goes out whole.
  void currentPasscodeLongerThanTheNewRulesAllow() {
    AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
    RecordingMessageBox boxes;
    Screen s;
    // The new passcode, 11 characters with a digit, satisfies this policy. The current one has 17,
    // over maxL, and would be cut to 12 if its field took the new limit.
    s.fill(4, 2, {{"PASSWORD_POLICY", R"({"minL":8,"maxL":12,"minDg":1})"}});
    QSignalSpy answers(&s.frame, &ChallengeFrame::handleAuthResponse);
    s.type("Pw-alice-4d09b368", "Newer-pass1", "Newer-pass1");
    s.frame.on_btnSubmit_clicked();
    QVERIFY2(boxes.boxes().empty(), qPrintable(boxes.boxes().empty() ? QString() : boxes.boxes()[0].text));
    QCOMPARE(answers.count(), 1);
    // On an update the record carries both values: the current passcode in challengeText and the
    // new one in answer.
    QCOMPARE(QString::fromStdString(s.record.challengeText), QStringLiteral("Pw-alice-4d09b368"));
    QCOMPARE(s.record.answer, QStringLiteral("Newer-pass1"));
  }

  // The checks run in a fixed order and stop at the first failure: current passcode, new one,
  // confirmation, then equality. Each row fills what comes before its own check, so just one
  // message is expected.
  void checksAndTheirMessages_data() {
    QTest::addColumn<int>("opMode");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("message");  // empty: the answer leaves

    const int login = APP_STATE_CHALLENGE;
    const int dashboard = APP_STATE_DASHBOARD;
    QTest::newRow("verify: empty") << 0 << login << ""
                                   << ""
                                   << "" << QStringLiteral("Passcode field is empty. Kindly input valid passcode.");
    QTest::newRow("verify: blanks are empty")
        << 0 << login << ""
        << "   "
        << "" << QStringLiteral("Passcode field is empty. Kindly input valid passcode.");
    QTest::newRow("verify: ok") << 0 << login << "" << " Secret1 " << "" << "";
    QTest::newRow("set: new empty") << 1 << login << ""
                                    << ""
                                    << "Secret1" << QStringLiteral("New passcode is empty. Kindly enter new passcode.");
    QTest::newRow("set: confirmation empty")
        << 1 << login << ""
        << "Secret1"
        << "" << QStringLiteral("Confirm passcode is empty. Kindly enter confirm passcode same as new passcode.");
    // The comparison is case-sensitive.
    QTest::newRow("set: differ in case only")
        << 1 << login << ""
        << "Secret1"
        << "secret1"
        << QStringLiteral(
               "New and confirm passcode do not match. Kindly enter same passcode in new and confirm passcode fields.");
    // Both values are trimmed before they are compared, so blanks at different ends do not count
    // as a mismatch.
    QTest::newRow("set: blanks around match") << 1 << login << "" << " Secret1" << "Secret1 " << "";
    QTest::newRow("update: current empty")
        << 2 << dashboard << ""
        << "Secret1"
        << "Secret1" << QStringLiteral("Current passcode is empty. Kindly enter your current passcode.");
    QTest::newRow("update: then the set checks")
        << 2 << dashboard << "Old1"
        << "Secret1"
        << "Secret2"
        << QStringLiteral(
               "New and confirm passcode do not match. Kindly enter same passcode in new and confirm passcode fields.");
    QTest::newRow("update: ok") << 2 << dashboard << " Old1 " << "Secret1" << "Secret1" << "";
  }

  void checksAndTheirMessages() {
    QFETCH(int, opMode);
    QFETCH(int, state);
    QFETCH(QString, current);
    QFETCH(QString, fresh);
    QFETCH(QString, confirm);
    QFETCH(QString, message);

    AppStateMgr::SetAppState(AppState(state));
    RecordingMessageBox boxes;
    Screen s;
    // No policy is sent, so a refusal here comes from the field checks alone.
    s.fill(4, opMode);
    QSignalSpy answers(&s.frame, &ChallengeFrame::handleAuthResponse);
    s.type(current.toUtf8().constData(), fresh.toUtf8().constData(), confirm.toUtf8().constData());
    s.frame.on_btnSubmit_clicked();

    // The fields are emptied on both outcomes, so after a refusal the user types everything again.
    for (const char* name : {"leCurrentPassword", "lePassword", "leConfirmNewPassword"}) {
      QVERIFY2(s.field(name)->text().isEmpty(), name);
    }
    if (message.isEmpty()) {
      QCOMPARE(answers.count(), 1);
      // The signal carries the address of the record given to fill(), not a copy. The caller has
      // to keep that record alive until the answer is used.
      QCOMPARE(answers.at(0).at(0).value<QORAAuthResponse*>(), &s.record);
      QCOMPARE(s.record.answer, fresh.trimmed());
      // The current passcode is sent for an update only; in the other modes challengeText stays
      // empty.
      QCOMPARE(QString::fromStdString(s.record.challengeText), opMode == 2 ? current.trimmed() : QString());
      // Kept for each accepted answer, after a verification too and not just after a change.
      QCOMPARE(AppStateMgr::GetUpdatedPassword(), fresh.trimmed());
      QVERIFY(boxes.boxes().empty());
      // Locked until the next fill.
      QVERIFY(s.field("lePassword")->isReadOnly());
      QVERIFY(!s.frame.findChild<QPushButton*>("btnSubmit")->isEnabled());
    } else {
      QCOMPARE(answers.count(), 0);
      QCOMPARE(int(boxes.boxes().size()), 1);
      QCOMPARE(boxes.boxes()[0].icon, AppTypes::MBICON_ERROR);
      QCOMPARE(boxes.boxes()[0].text, message);
      QCOMPARE(boxes.boxes()[0].code, 0);
      QVERIFY(!s.field("lePassword")->isReadOnly());
      QVERIFY(s.frame.findChild<QPushButton*>("btnSubmit")->isEnabled());
      QVERIFY(s.record.answer.isEmpty());
      // Unlocked for real: typing and Return work again.
      QTest::keyClicks(s.field("lePassword"), "Typed9");
      QCOMPARE(s.field("lePassword")->text(), QString("Typed9"));
      QTest::keyClick(s.field("lePassword"), Qt::Key_Return);
      // Return must cause one more event, whichever it is. When verifying, "Typed9" is enough and
      // an answer leaves: 1 + 1. When setting or updating, the other fields are empty again and a
      // second message comes: 2 + 0.
      QCOMPARE(int(boxes.boxes().size()) + answers.count(), 2);
    }
  }

  // A new frame starts in mode 4, which is none of the three a fill gives, so Submit is refused
  // until a challenge has been set.
  void submitBeforeAnyFillIsRefused() {
    RecordingMessageBox boxes;
    PasswordFrame frame;
    QCOMPARE(frame.opMode(), 4);
    frame.findChild<QLineEdit*>("lePassword")->setText("x");
    frame.on_btnSubmit_clicked();
    QCOMPARE(int(boxes.boxes().size()), 1);
    QCOMPARE(boxes.boxes()[0].text, QString("Invalid challenge operation specified"));
  }

  // The slot is called directly, which passes by the disabled button, and setText works on a
  // read-only field. So the slot itself has to refuse the second submission, and the record keeps
  // its first answer.
  void theRecordLeavesOnce() {
    Screen s;
    s.fill(4, 0);
    QSignalSpy answers(&s.frame, &ChallengeFrame::handleAuthResponse);
    s.field("lePassword")->setText("first");
    s.frame.on_btnSubmit_clicked();
    s.field("lePassword")->setText("second");
    s.frame.on_btnSubmit_clicked();
    QCOMPARE(answers.count(), 1);
    QCOMPARE(s.record.answer, QString("first"));
  }

  // One frame serves several challenges in turn. What fill() sets up must not pile up: after three
  // fills a single Return still sends a single answer.
  void returnAfterSeveralFillsSubmitsOnce() {
    Screen s;
    for (int i = 0; i < 3; ++i) s.fill(4, 1);
    QSignalSpy answers(&s.frame, &ChallengeFrame::handleAuthResponse);
    s.field("lePassword")->setText("Secret1");
    s.field("leConfirmNewPassword")->setText("Secret1");
    emit s.field("leConfirmNewPassword")->returnPressed();
    QCOMPARE(answers.count(), 1);
  }

  void authorisingMarksTheNotificationFrames() {
    AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
    // Both flags start as the opposite of what is expected, so the test sees them change.
    AppStateMgr::SetNotificationFrameActive(false);
    AppStateMgr::SetStepUpFrameActive(true);
    Screen s;
    s.fill(4, 3);
    s.field("lePassword")->setText("Secret1");
    s.frame.on_btnSubmit_clicked();
    QVERIFY(AppStateMgr::IsNotificationFrameActive());
    QVERIFY(!AppStateMgr::IsStepUpFrameActive());
  }

  // Three conditions must hold together: mode 0, a fixed length and the flag in the policy. The
  // rows that do not submit each lack one of them.
  void automaticSubmission_data() {
    QTest::addColumn<int>("opMode");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<bool>("submits");
    QTest::newRow("verify, fixed length, asked") << 0 << int(APP_STATE_CHALLENGE) << kFixedSixAuto << true;
    QTest::newRow("verify, not asked") << 0 << int(APP_STATE_CHALLENGE) << R"({"minL":6,"maxL":6})" << false;
    // The flag is set, in capitals, but minL 4 and maxL 6 leave the length open, so the frame
    // cannot tell when the passcode is complete.
    QTest::newRow("verify, length not fixed")
        << 0 << int(APP_STATE_CHALLENGE) << R"({"minL":4,"maxL":6,"AutoSubmitPassword":"TRUE"})" << false;
    QTest::newRow("set") << 1 << int(APP_STATE_CHALLENGE) << kFixedSixAuto << false;
    // Operation 0 would verify at login, but in the dashboard it becomes an update, which also
    // needs the other two fields.
    QTest::newRow("update from the dashboard") << 0 << int(APP_STATE_DASHBOARD) << kFixedSixAuto << false;
  }

  void automaticSubmission() {
    QFETCH(int, opMode);
    QFETCH(int, state);
    QFETCH(QString, policy);
    QFETCH(bool, submits);
    AppStateMgr::SetAppState(AppState(state));
    RecordingMessageBox boxes;
    Screen s;
    s.fill(4, opMode, {{"PASSWORD_POLICY", policy.toStdString()}});
    QSignalSpy answers(&s.frame, &ChallengeFrame::handleAuthResponse);
    // Real key presses, one at a time: five characters of six must send nothing. The sixth then
    // submits without Return or a click, in the one row that allows it.
    for (QChar c : QString("12345")) QTest::keyClick(s.field("lePassword"), c.toLatin1());
    QCOMPARE(answers.count(), 0);
    QTest::keyClick(s.field("lePassword"), '6');
    QCOMPARE(answers.count(), submits ? 1 : 0);
    if (submits) QCOMPARE(s.record.answer, QString("123456"));
    // Automatic submission must also be silent: rows that do not qualify send nothing and show no
    // message.
    QVERIFY(boxes.boxes().empty());
  }

  // The warning comes from two places, the fill and the key itself, and both ask for the current
  // state. With the lock on the count goes to 1 and then 2; after it is set off, a key press and a
  // fill leave it at 2.
  void capsLockWarnsWhenFilledAndOnTheKey() {
    RecordingToast toast;
    FixedCapsLock caps(true);
    Screen s;
    s.fill(4, 0);
    QCOMPARE(toast.texts(), QStringList{"CapsLock is on"});
    QTest::keyClick(s.field("lePassword"), Qt::Key_CapsLock);
    QCOMPARE(toast.texts().size(), 2);
    caps.set(false);
    QTest::keyClick(s.field("lePassword"), Qt::Key_CapsLock);
    s.fill(4, 0);
    QCOMPARE(toast.texts().size(), 2);
  }
};

QTEST_MAIN(PasswordFrameTest)
#include "password_frame_test.moc"

// The host frame and the family rules, with the password screen as the hosted frame: Submit and
// header by mode, the information text by challenge type and information list, the resend
// relay, Escape, the link labels, hosting and unhosting, and the answer paths.
#include "app/support/recording_seams.h"
#include "appcore/zvui_strings.h"
#include "hosted_frame.h"
#include "hosted_password.h"
#include "ui/challenges/access_code_frame.h"
#include "ui/challenges/act_code_frame.h"
#include "ui/challenges/biometric_frame.h"
#include "ui/challenges/check_user_frame.h"
#include "ui/challenges/device_alias_frame.h"
#include "ui/challenges/device_binding_frame.h"
#include "ui/challenges/login_id_frame.h"
#include "ui/challenges/national_id.h"
#include "ui/challenges/sec_qna_frame.h"
#include "ui/challenges/verify_auth_frame.h"
#include "ui_test_support.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Leaves attemptsLeft and the answer fields at their defaults, since the tests using it look at
// the host's mode and information text, not at a filled screen. The information list is taken by
// value and moved in, so a caller's list stays as it was.
QORAAuthResponse_s record(int type, int opMode, Info info = {}) {
  QORAAuthResponse_s r;
  r.challengeType = AppTypes::Challenge(type);
  r.opMode = opMode;
  r.challengeResponse.challengeInfo = std::move(info);
  return r;
}

// Escape pressed where the focus is when the screen comes up in its host (the screen itself when
// nothing in it takes the focus): how often the host asked to cancel.
template <class Frame>
int cancelsOnEscape(int type) {
  // The screen is filled before the spy exists, so a signal raised while filling is not counted.
  // The result is then purely what the one Escape press caused.
  Hosted<Frame> h;
  h.fill(type);
  QSignalSpy cancel(&h.host, &ChlngHandlerFrame::ChallengeCancelRequested);
  h.showActive();
  QWidget* focused = QApplication::focusWidget();
  // With no focus, or with the focus outside the host, the key goes to the screen itself. A key
  // the screen ignores travels on to its parents, which is how the host gets to see it.
  if (!focused || !h.host.isAncestorOf(focused)) focused = &h.frame;
  QTest::keyClick(focused, Qt::Key_Escape);
  return cancel.count();
}

// Turns the source wording into what the plain-text label holds. A blank before the tag is kept:
// "Security <br>solution" becomes "Security ", a line feed, then "solution". Case is ignored
// because the texts use both <br> and <BR>.
QString withLineBreaks(QString text) {
  return text.replace(QRegularExpression("<br>", QRegularExpression::CaseInsensitiveOption), "\n");
}

}  // namespace

// Qt Test keeps table cells as QVariant, so the function type must be a known metatype before
// addColumn and QFETCH use it. The macro has to stand at global scope, hence outside the unnamed
// namespace.
Q_DECLARE_METATYPE(std::function<int()>)

class HostFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { uitest::InitApplication(); }
  // Qt Test calls init before each data row as well as before each plain test, so the store is
  // reset between rows too.
  void init() { uitest::ResetStore(); }

  // The type, opMode and info columns go into the record and decide the text; the mode column goes
  // to SetMode and decides Submit and header. They are separate because they can differ: type 15
  // is tried with modes 16 and 17, type 20 with mode 19.
  void modeAndInformation_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("opMode");
    QTest::addColumn<Info>("info");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("submitShown");
    QTest::addColumn<bool>("headerShown");
    QTest::addColumn<QString>("text");  // null: the information area is hidden

    const Info none;
    QTest::newRow("user id, default")
        << 0 << 0 << none << 0 << true << true
        << withLineBreaks(
               QStringLiteral("Trevana is an Internet Banking Security <br>solution offered by Holvik Bank."));
    QTest::newRow("secret answer to verify")
        << 1 << 0 << none << 1 << true << true
        << QStringLiteral("Kindly provide the answer (case-sensitive) which was set during activation");
    QTest::newRow("secret question to set")
        << 2 << 1 << none << 2 << true << true
        << withLineBreaks(QStringLiteral("Type your own question for better security.<BR>Please remember your answer "
                                         "for authentication on other devices."));
    // This key and its value are recognised despite surrounding blanks and different case, unlike
    // ADDITIONAL_INFO further down, which must match exactly. A false value drops the sentence
    // inviting an own question and keeps the reminder.
    QTest::newRow("secret question to set, own ones forbidden")
        << 2 << 1 << Info{{" custom_questions_allowed ", " FALSE "}} << 2 << true << true
        << QStringLiteral("Please remember your answer for authentication on other devices.");
    // An explicit true gives the same text as the row without an entry, so own questions count as
    // allowed unless the list forbids them. The key in capitals matches as well.
    QTest::newRow("secret question to update, own ones allowed")
        << 2 << 2 << Info{{"CUSTOM_QUESTIONS_ALLOWED", "true"}} << 2 << true << true
        << withLineBreaks(QStringLiteral("Type your own question for better security.<BR>Please remember your answer "
                                         "for authentication on other devices."));
    QTest::newRow("activation code") << 3 << 0 << none << 3 << true << true
                                     << QStringLiteral(
                                            "Note: Activation code will be sent to your registered contact details");
    QTest::newRow("notification step-up")
        << 7 << 3 << none << 7 << true << true
        << QStringLiteral("Note:  Password is required to authorize your notification action");
    QTest::newRow("e-mail code") << 11 << 0 << none << 11 << true << true
                                 << QStringLiteral("Note: OTP will be sent to your registered contact details");
    QTest::newRow("SMS code") << 12 << 0 << none << 12 << true << true
                              << QStringLiteral("Note: OTP will be sent to your registered contact details");
    QTest::newRow("set login id") << 19 << 0 << none << 19 << true << true
                                  << withLineBreaks(QStringLiteral(
                                         "Enter alternate login id of your choice which can be <BR>used as a login "
                                         "username alongside your existing Internet Banking User ID"));
    // The text follows the record's type: 19 and 20 share mode 19 but show different notes.
    QTest::newRow("forgot login id") << 20 << 0 << none << 19 << true << true
                                     << QStringLiteral(
                                            "Internet Banking User ID will be sent on your registered Email-ID");
    QTest::newRow("password: none, area hidden") << 4 << 0 << none << 4 << true << true << QString();
    // This row and the next have the same record and differ in mode alone, which shows that Submit
    // depends on the mode and not on the challenge type.
    QTest::newRow("verification panel hides Submit") << 15 << 0 << none << 16 << false << true << QString();
    QTest::newRow("manual verification shows Submit") << 15 << 0 << none << 17 << true << true << QString();
    QTest::newRow("biometric hides Submit and header") << 22 << 0 << none << 22 << false << false << QString();
    QTest::newRow("biometric without switch link") << 23 << 0 << none << 23 << false << false << QString();
    QTest::newRow("type 27 leaves both") << 4 << 0 << none << 27 << true << true << QString();

    // The blanks at both ends go, but the <b> tags stay as typed characters, because the label is
    // plain text and does not interpret markup.
    QTest::newRow("ADDITIONAL_INFO replaces, trimmed, shown as text")
        << 0 << 0 << Info{{"ADDITIONAL_INFO", "  Use your <b>card</b> number  "}} << 0 << true << true
        << QString("Use your <b>card</b> number");
    // A blank entry still counts as present: it suppresses the built-in text of type 0 instead of
    // falling back to it.
    QTest::newRow("ADDITIONAL_INFO of blanks hides the area")
        << 0 << 0 << Info{{"ADDITIONAL_INFO", "   "}} << 0 << true << true << QString();
    QTest::newRow("additional_info in other case is not taken")
        << 0 << 0 << Info{{"additional_info", "ignored"}} << 0 << true << true
        << withLineBreaks(
               QStringLiteral("Trevana is an Internet Banking Security <br>solution offered by Holvik Bank."));
    QTest::newRow("key with blanks around is not taken")
        << 3 << 0 << Info{{" ADDITIONAL_INFO", "ignored"}} << 3 << true << true
        << QStringLiteral("Note: Activation code will be sent to your registered contact details");
    // The first entry with the matching key is meant, not the first of the list: HEADER is passed
    // over, "first" is shown and "second" is ignored.
    QTest::newRow("the first entry wins")
        << 4 << 0 << Info{{"HEADER", "h"}, {"ADDITIONAL_INFO", "first"}, {"ADDITIONAL_INFO", "second"}} << 4 << true
        << true << QString("first");
    // Type 4 has no built-in text, so here the area is visible purely because of the entry.
    QTest::newRow("<br> in any case becomes a line break")
        << 4 << 0 << Info{{"ADDITIONAL_INFO", "one<Br>two<BR>three<br>four"}} << 4 << true << true
        << QString("one\ntwo\nthree\nfour");
  }

  void modeAndInformation() {
    QFETCH(int, type);
    QFETCH(int, opMode);
    QFETCH(Info, info);
    QFETCH(int, mode);
    QFETCH(bool, submitShown);
    QFETCH(bool, headerShown);
    QFETCH(QString, text);

    HostedPassword h;
    QORAAuthResponse_s r = record(type, opMode, info);
    // The spy is in place before SetMode, so the count of one also shows that SetMode itself sends
    // no information text. The signal is expected in the rows with a hidden area too, since it is
    // what tells the screen to hide it.
    QSignalSpy infoSpy(&h.host, &ChlngHandlerFrame::updateAdditionalInfo);
    h.host.SetMode(mode);
    h.host.SetAdditionalInfo(&r);
    QCOMPARE(infoSpy.count(), 1);

    // The host is never shown in this test, so isVisible would be false throughout. isVisibleTo
    // asks whether the widget would appear if the host did.
    QCOMPARE(h.child<QPushButton>("btnSubmit")->isVisibleTo(&h.host), submitShown);
    QCOMPARE(h.headerLabel()->isVisibleTo(&h.host), headerShown);
    auto* infoLabel = h.child<QLabel>("lblInfo");
    // A null QString in the table stands for a hidden area, so the row must use QString() and not
    // a blank text. The label of a hidden area must also be empty, so that no earlier text is left
    // in it.
    QCOMPARE(infoLabel->isVisibleTo(&h.host), !text.isNull());
    QCOMPARE(infoLabel->text(), text.isNull() ? QString() : text);
    QCOMPARE(infoLabel->textFormat(), Qt::PlainText);

    // Every call first shows both again.
    h.host.SetMode(4);
    QVERIFY(h.child<QPushButton>("btnSubmit")->isVisibleTo(&h.host));
    QVERIFY(h.headerLabel()->isVisibleTo(&h.host));
  }

  void blankAndLineFeedOnlyTextHidesTheArea() {
    HostedPassword h;
    // The signal is emitted directly, without a record, to test the screen's side alone. A real
    // text comes first so that the area is visible and its disappearance can be observed.
    emit h.host.updateAdditionalInfo("shown");
    QVERIFY(h.child<QLabel>("lblInfo")->isVisibleTo(&h.host));
    emit h.host.updateAdditionalInfo(" \n \t\n ");
    QVERIFY(!h.child<QLabel>("lblInfo")->isVisibleTo(&h.host));
    QVERIFY(h.child<QLabel>("lblInfo")->text().isEmpty());
  }

  void forgotLoginIdNamesTheApplicationWhereTheTextAsks() {
    HostedPassword h;
    // The text is an object shared by the whole program, so the built-in wording is kept for
    // putting back. It has no %1 in it, which is why this test needs a wording of its own.
    const QString builtIn = zvui::FORGOT_LOGIN_ID_LBLINFO.text();
    zvui::FORGOT_LOGIN_ID_LBLINFO.setText("Your %1 user id is on its way");
    QORAAuthResponse_s r = record(20, 0);
    h.host.SetAdditionalInfo(&r);
    // Restored before the comparison, because a failing QCOMPARE returns from the function at once
    // and would leave the changed wording to later tests.
    zvui::FORGOT_LOGIN_ID_LBLINFO.setText(builtIn);
    QCOMPARE(h.child<QLabel>("lblInfo")->text(), QString("Your Trevana user id is on its way"));
  }

  void resendRelaysByKind_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("relayed");
    QTest::newRow("access code, any case, blanks") << " accesscode " << QStringList{"progress", "access"};
    QTest::newRow("activation code") << "ACTCODE" << QStringList{"progress", "activation"};
    // An empty kind is treated like the activation code; the access code has to be named.
    QTest::newRow("empty") << "" << QStringList{"progress", "activation"};
  }

  void resendRelaysByKind() {
    QFETCH(QString, kind);
    QFETCH(QStringList, relayed);
    ChlngHandlerFrame host;
    QStringList seen;
    // Each signal adds a word to one list, so a single comparison checks which signals came, how
    // often, and that progress was requested before the resend.
    connect(&host, &ChlngHandlerFrame::RequestProgressFrame, [&] { seen << "progress"; });
    connect(&host, &ChlngHandlerFrame::ResendAccessCode, [&] { seen << "access"; });
    connect(&host, &ChlngHandlerFrame::ResendActivationCode, [&] { seen << "activation"; });
    host.HandleResendActivationCode(kind);
    QCOMPARE(seen, relayed);
  }

  void hostLinkSlotsRelay() {
    ChlngHandlerFrame host;
    QStringList seen;
    connect(&host, &ChlngHandlerFrame::RequestProgressFrame, [&] { seen << "progress"; });
    connect(&host, &ChlngHandlerFrame::RequestHideProgressFrame, [&] { seen << "hide"; });
    connect(&host, &ChlngHandlerFrame::ForgotPassword, [&] { seen << "forgot"; });
    connect(&host, &ChlngHandlerFrame::SwitchUser, [&] { seen << "switch"; });
    // The argument is written into the entry, so a wrong mode or view fails the comparison just as
    // a missing signal would.
    connect(&host, &ChlngHandlerFrame::ShowForgotLoginIdframe, [&](int m) { seen << QString("lid %1").arg(m); });
    connect(&host, &ChlngHandlerFrame::RegisterNewUser, [&](AppTypes::QuickAppView v) { seen << QString("reg %1").arg(v); });
    host.HandleForgotPswdLinkClick();
    host.HandleForgotLoginId();
    host.HandleSwitchUserLinkClick();
    host.HandleRegisterNewUser();
    host.HandleProgressFrameReqHide();
    // The two "forgot" slots ask for the progress frame before their own signal. Switching user
    // and registering go without it, and the hide request is passed on by itself.
    QCOMPARE(seen, (QStringList{"progress", "forgot", "progress", "lid 2", "switch", "reg 0", "hide"}));
  }

  void escapeCancelsOnTheHostButNotInsideTheScreen() {
    HostedPassword h;
    h.fill(4, 0);
    QSignalSpy cancel(&h.host, &ChlngHandlerFrame::ChallengeCancelRequested);
    h.showActive();

    h.child<QPushButton>("btnCancel")->setFocus();
    QTest::keyClick(h.child<QPushButton>("btnCancel"), Qt::Key_Escape);
    // keyClick delivers to the widget it is given, so the password field gets this Escape although
    // the focus is on Cancel.
    QTest::keyClick(h.child<QLineEdit>("lePassword"), Qt::Key_Escape);
    QCOMPARE(cancel.count(), 0);

    // Hosting makes the screen the host's focus proxy, so setFocus on the host would land in the
    // screen. The proxy is removed and a focus policy set so that the host itself can hold the
    // focus and receive the key.
    h.host.setFocusProxy(nullptr);
    h.host.setFocusPolicy(Qt::StrongFocus);
    h.host.setFocus();
    QTest::keyClick(&h.host, Qt::Key_Escape);
    QCOMPARE(cancel.count(), 1);

    // Cancel through the screen's button is relayed once as well.
    QTest::mouseClick(h.child<QPushButton>("btnCancel"), Qt::LeftButton);
    QCOMPARE(cancel.count(), 2);
  }

  // Screens whose keys are theirs keep Escape; the others leave it to the host, which cancels.
  void escapeByScreen_data() {
    // The screen class is a template argument and cannot be a table value, so each row carries a
    // function that has it built in. Calling it is left to the test, so the screen is built after
    // init has run for that row and not while the table is filled.
    QTest::addColumn<std::function<int()>>("press");
    QTest::addColumn<int>("cancels");
    QTest::newRow("check user") << std::function<int()>([] { return cancelsOnEscape<CheckUserFrame>(0); }) << 1;
    QTest::newRow("login id") << std::function<int()>([] { return cancelsOnEscape<LoginIDFrame>(19); }) << 1;
    // The number serves as both challenge type and host mode in Hosted::fill. Here 17 and 16 put
    // the same screen class into its two states.
    QTest::newRow("verify auth, manual") << std::function<int()>([] { return cancelsOnEscape<VerifyAuthFrame>(17); })
                                         << 1;
    QTest::newRow("verify auth, waiting") << std::function<int()>([] { return cancelsOnEscape<VerifyAuthFrame>(16); })
                                          << 1;
    QTest::newRow("device binding") << std::function<int()>([] { return cancelsOnEscape<DeviceBindingFrame>(9); })
                                    << 1;
    QTest::newRow("activation code") << std::function<int()>([] { return cancelsOnEscape<ActCodeFrame>(3); }) << 1;
    QTest::newRow("access code") << std::function<int()>([] { return cancelsOnEscape<AccessCodeFrame>(11); }) << 1;
    QTest::newRow("password") << std::function<int()>([] { return cancelsOnEscape<PasswordFrame>(4); }) << 0;
    QTest::newRow("secret question") << std::function<int()>([] { return cancelsOnEscape<SecQnAFrame>(1); }) << 0;
    QTest::newRow("device name") << std::function<int()>([] { return cancelsOnEscape<DeviceAliasFrame>(13); }) << 0;
    QTest::newRow("national id") << std::function<int()>([] { return cancelsOnEscape<NationalId>(18); }) << 0;
    QTest::newRow("fingerprint") << std::function<int()>([] { return cancelsOnEscape<BiometricAuthenticationFrame>(22); })
                                 << 0;
  }
  void escapeByScreen() {
    QFETCH(std::function<int()>, press);
    QFETCH(int, cancels);
    QCOMPARE(press(), cancels);
  }

  void returnSubmitsOrCancelsByFocus() {
    HostedPassword h;
    h.fill(4, 0);
    // Must stay empty to the end: neither cancelling without a password nor submitting one may
    // raise a message box.
    RecordingMessageBox boxes;
    QSignalSpy answers(&h.frame, &ChallengeFrame::handleAuthResponse);
    QSignalSpy cancel(&h.host, &ChlngHandlerFrame::ChallengeCancelRequested);
    h.showActive();

    h.child<QPushButton>("btnCancel")->setFocus();
    // Return follows the focused button. With Cancel focused it cancels, and no answer is sent
    // although Submit is on the screen too.
    QTest::keyClick(h.child<QPushButton>("btnCancel"), Qt::Key_Return);
    QCOMPARE(cancel.count(), 1);
    QCOMPARE(answers.count(), 0);

    h.child<QLineEdit>("lePassword")->setText("secret");
    h.child<QPushButton>("btnSubmit")->setFocus();
    QTest::keyClick(h.child<QPushButton>("btnSubmit"), Qt::Key_Enter);
    QCOMPARE(answers.count(), 1);
    // The screen was given a pointer to h.record in fill and writes the answer there, so the
    // result is read from the record and not from the signal.
    QCOMPARE(h.record.answer, QString("secret"));
    QVERIFY(boxes.boxes().empty());
  }

  void linksActivateOnceByLeftPressOrReturn_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("activations");
    QTest::newRow("left press") << "left" << 1;
    QTest::newRow("Return") << "return" << 1;
    QTest::newRow("Enter") << "enter" << 1;
    QTest::newRow("right press") << "right" << 0;
    // Modifiers are not treated alike: Meta with a left press stops the activation, Shift does
    // not.
    QTest::newRow("left press with Meta") << "meta" << 0;
    QTest::newRow("left press with Shift") << "shift" << 1;
    QTest::newRow("disabled link") << "disabled" << 0;
  }

  void linksActivateOnceByLeftPressOrReturn() {
    QFETCH(QString, how);
    QFETCH(int, activations);
    HostedPassword h;
    h.fill(4, 0);
    QSignalSpy switchUser(&h.host, &ChlngHandlerFrame::SwitchUser);
    QSignalSpy answers(&h.frame, &ChallengeFrame::handleAuthResponse);
    h.showActive();
    auto* link = h.child<QLabel>("lblSwitchUser");
    QVERIFY(link->isEnabled());
    QCOMPARE(link->accessibleName(), QStringLiteral("Sign in as different user"));
    if (how == "disabled") link->setEnabled(false);

    // Pressing twice is what proves "once": a link that stayed enabled would give a count of 2.
    for (int press = 0; press < 2; ++press) {  // the second press finds the link disabled
      if (how == "left" || how == "disabled") QTest::mousePress(link, Qt::LeftButton);
      if (how == "right") QTest::mousePress(link, Qt::RightButton);
      if (how == "meta") QTest::mousePress(link, Qt::LeftButton, Qt::MetaModifier);
      if (how == "shift") QTest::mousePress(link, Qt::LeftButton, Qt::ShiftModifier);
      if (how == "return" || how == "enter") {
        link->setFocus();
        QTest::keyClick(link, how == "return" ? Qt::Key_Return : Qt::Key_Enter);
      }
    }
    QCOMPARE(switchUser.count(), activations);
    // The link ends enabled just where nothing activated it and the test did not disable it. For
    // "right" that is 0 activations, so true; for "left" 1, so false; for "disabled" 0 activations
    // but still false.
    QCOMPARE(link->isEnabled(), activations == 0 && how != "disabled");
    QCOMPARE(answers.count(), 0);  // the key that activated the link pressed nothing else
  }

  void returnOnALinkPressesNothingElse() {
    HostedPassword h;
    h.fill(4, 0);
    QSignalSpy switchUser(&h.host, &ChlngHandlerFrame::SwitchUser);
    QSignalSpy answers(&h.frame, &ChallengeFrame::handleAuthResponse);
    // The window has to be active, as the test depends on real focus moving from the link to the
    // button.
    h.showActive();
    // Submit takes the focus from the link as the link disables itself.
    QWidget::setTabOrder(h.child<QLabel>("lblSwitchUser"), h.child<QPushButton>("btnSubmit"));
    // A password is present so that a stray press of Submit would produce an answer and be caught;
    // an empty field could hide the mistake.
    h.child<QLineEdit>("lePassword")->setText("typed");
    h.child<QLabel>("lblSwitchUser")->setFocus();
    QTest::keyClick(h.child<QLabel>("lblSwitchUser"), Qt::Key_Return);
    // Confirms that the focus really moved to Submit during the key press. Without that the zero
    // answers below would prove nothing.
    QCOMPARE(QApplication::focusWidget(), h.child<QPushButton>("btnSubmit"));
    QCOMPARE(switchUser.count(), 1);
    QCOMPARE(answers.count(), 0);
  }

  void forgotLinkLocksTheScreenAndAsksOnce() {
    HostedPassword h;
    h.fill(4, 0);
    QStringList seen;
    // These are the screen's own signals, taken before the host relays them, so the test covers
    // the screen's order: progress first, then the request.
    connect(&h.frame, &PasswordFrame::RequestProgressFrame, [&] { seen << "progress"; });
    connect(&h.frame, &PasswordFrame::ForgotPassword, [&] { seen << "forgot"; });
    h.host.show();
    auto* link = h.child<QLabel>("lblForgotPswd");
    QVERIFY(h.child<QFrame>("fraPasswordLink")->isVisibleTo(&h.host));
    QCOMPARE(link->accessibleName(), QStringLiteral("Forgot Passcode?"));
    QTest::mousePress(link, Qt::LeftButton);
    // The first press has disabled the link, so this one must add nothing to the list.
    QTest::mousePress(link, Qt::LeftButton);
    QCOMPARE(seen, (QStringList{"progress", "forgot"}));
    QVERIFY(!link->isEnabled());
    QVERIFY(h.child<QLineEdit>("lePassword")->isReadOnly());
    QVERIFY(!h.child<QPushButton>("btnSubmit")->isEnabled());

    // The next fill enables it again.
    h.fill(4, 0);
    QVERIFY(link->isEnabled());
  }

  void linkShowsAFocusBorderOnlyWhileFocused() {
    HostedPassword h;
    h.fill(4, 0);
    h.showActive();
    auto* link = h.child<QLabel>("lblForgotPswd");
    // The focus is put in the password field first to give Tab a known start; the forgot link is
    // expected as the very next stop.
    h.child<QLineEdit>("lePassword")->setFocus();
    QTest::keyClick(h.child<QLineEdit>("lePassword"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), link);
    QVERIFY(link->styleSheet().contains("dotted"));
    QTest::keyClick(link, Qt::Key_Tab);
    // Losing the focus sets the style back to a fixed borderless one, so the whole string is
    // compared and not just the absence of the dotted border.
    QCOMPARE(link->styleSheet(), QString("border:0px"));
  }

  void hostingReplacesAndReleasesTheFrame() {
    // The host is declared before the screens so that they are destroyed first. A widget deletes
    // its remaining children, and a screen on the stack must not be deleted that way when a failed
    // check leaves the function early.
    ChlngHandlerFrame host;
    PasswordFrame first;
    PasswordFrame second;
    host.addChallengeFrame(&first);
    // The screen is not a direct child of the host: one container widget lies between them.
    QCOMPARE(first.parentWidget()->parentWidget(), &host);
    QCOMPARE(host.focusProxy(), &first);
    QCOMPARE(host.currentChallengeFrame(), &first);

    QSignalSpy cancel(&host, &ChlngHandlerFrame::ChallengeCancelRequested);
    host.addChallengeFrame(&second);
    // A replaced screen is handed back without a parent, hidden and disabled, but not deleted. Its
    // owner stays responsible for it and may host it again.
    QVERIFY(!first.parentWidget());
    QVERIFY(first.isHidden());
    QVERIFY(!first.isEnabled());
    emit first.cancelClicked();  // no longer relayed
    QCOMPARE(cancel.count(), 0);
    emit second.cancelClicked();
    QCOMPARE(cancel.count(), 1);

    // Host signals reach the hosted frame only.
    emit host.showSubmitButton(false);
    // Visibility is asked relative to the screen and not the host, because the first screen is
    // itself hidden and no longer inside the host.
    QVERIFY(first.findChild<QPushButton*>("btnSubmit")->isVisibleTo(&first));
    QVERIFY(!second.findChild<QPushButton*>("btnSubmit")->isVisibleTo(&second));

    // Hosting again does not double the relays; null only takes the frame out.
    host.addChallengeFrame(&second);
    emit second.cancelClicked();
    // One click raises the count from 1 to 2. A second set of connections from hosting the same
    // screen again would have made it 3.
    QCOMPARE(cancel.count(), 2);
    host.addChallengeFrame(nullptr);
    QVERIFY(!host.currentChallengeFrame());
    QVERIFY(!second.parentWidget());
    QVERIFY(!host.focusProxy());
  }

  void frameDeletedWhileHostedLeavesTheHostSound() {
    ChlngHandlerFrame host;
    // Created on the heap because it must be destroyed while the host is still alive and still has
    // it as its current screen.
    auto* frame = new PasswordFrame;
    host.addChallengeFrame(frame);
    delete frame;
    QVERIFY(!host.currentChallengeFrame());
    PasswordFrame next;
    // Hosting normally releases the previous screen first; here that one is gone, so the host must
    // cope with having nothing to release.
    host.addChallengeFrame(&next);
    QCOMPARE(host.currentChallengeFrame(), &next);
  }

  void olderPathWritesTheChallengeAndContinues() {
    HostedPassword h;
    QORAChallenge_s challenge;
    challenge.opMode = 0;
    challenge.attempts_left = 2;
    QSignalSpy next(&h.frame, &ChallengeFrame::handleNextChlng);
    QSignalSpy answers(&h.frame, &ChallengeFrame::handleAuthResponse);
    // Passing a challenge and no record selects the older path. The answer then goes into the
    // challenge itself and handleNextChlng is raised in place of handleAuthResponse.
    h.frame.SetQoraChallenge(&challenge, nullptr);
    QCOMPARE(h.child<QLabel>("lblAttempts")->text(), QStringLiteral("Attempts Left : %1").arg(2));
    QVERIFY(h.child<QLabel>("lblSwitchUser")->isVisibleTo(&h.frame));
    // The blanks around the password are expected to be cut, and the umlauts must survive the
    // conversion to std::string and back, which fromStdString reads as UTF-8.
    h.child<QLineEdit>("lePassword")->setText(" pässwörd ");
    h.frame.on_btnSubmit_clicked();
    QCOMPARE(next.count(), 1);
    QCOMPARE(answers.count(), 0);
    QCOMPARE(QString::fromStdString(challenge.response), QString("pässwörd"));
  }

  void virtualKeyboardActionClearsTheFieldAndOpensThePasswordKeyboard() {
    RecordingVirtualKeyboard keyboard;
    HostedPassword h;
    h.fill(4, 0);
    auto* field = h.child<QLineEdit>("lePassword");
    QCOMPARE(field->actions().size(), 1);
    field->setText("half typed");
    // Triggering the action stands for a click on the field's icon. The half-typed text is dropped
    // before typing goes on with the on-screen keyboard.
    field->actions().first()->trigger();
    QVERIFY(field->text().isEmpty());
    QCOMPARE(keyboard.requests(), QStringList{"show password"});

    // The setting is switched off before the second screen is built, and that screen's password
    // field then gets no keyboard action.
    AppStateMgr::SetVirtualKeyboard(false);
    PasswordFrame without;
    QVERIFY(without.findChild<QLineEdit*>("lePassword")->actions().isEmpty());
  }
};

// Provides main with a QApplication, which widgets need. The moc include after it is required
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(HostFrameTest)
#include "host_frame_test.moc"

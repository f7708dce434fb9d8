// The activation-code and access-code screens: header and hint precedence, the letter case of
// the code shown and sent, the refused empty code, the resend link and what each view shows.
#include "app/support/recording_seams.h"
#include "appcore/zvui_strings.h"
#include "hosted_frame.h"
#include "ui/challenges/access_code_frame.h"
#include "ui/challenges/act_code_frame.h"
#include "ui_test_support.h"

#include <QPushButton>
#include <QSignalSpy>

namespace {

// Runs the check on a hosted screen of the kind the row names.
template <class Check>
void withScreen(const QString& kind, Check check) {
  // The two branches pass different screen types, so a check has to be a generic lambda, and it
  // gets the name of that screen's input field along with the screen. Any kind other than "act"
  // selects the access-code screen. A failed QCOMPARE inside a check returns from the check only,
  // so callers put nothing after withScreen().
  if (kind == "act") {
    Hosted<ActCodeFrame> screen;
    check(screen, "leActCode");
  } else {
    Hosted<AccessCodeFrame> screen;
    check(screen, "leAccessCodeValue");
  }
}

}  // namespace

// The letter cases and the resend permission live in AppStateMgr, not in the frames, so they would
// carry over from row to row without init(). Each test sets them first, then builds a hosted
// screen, hands it a challenge through fill() or SetQoraChallenge() and reads the widgets and the
// record back.
class CodeFramesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { uitest::InitApplication(); }
  void init() {
    uitest::ResetStore();
    // These are the neutral values: codes are shown and sent as typed, and the resend link is not
    // allowed. Rows that need something else set it after this.
    AppStateMgr::SetActCodeOtpDisplayCase(LETTER_CASE_AS_IS);
    AppStateMgr::SetActCodeOtpResponseCase(LETTER_CASE_AS_IS);
    AppStateMgr::SetResendActCodeLinkVisible(false);
  }

  // The type column is the challenge number: 3 goes to the activation screen, and 10, 11 and 12
  // are the plain, e-mail and SMS variants of the access-code screen. Details are ordered key and
  // value pairs in which a key may occur twice.
  void headerAndHint_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("type");
    QTest::addColumn<Info>("details");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("hint");

    const QString act = QStringLiteral("Activation Code");
    QTest::newRow("activation defaults") << "act" << 3 << Info{} << act << QStringLiteral("Activation Code");
    QTest::newRow("activation: empty HEADER keeps the default")
        << "act" << 3 << info({{"HEADER", ""}}) << act << QStringLiteral("Activation Code");
    // Blanks are cut from keys as well as values: " header " counts as HEADER, and " Bank code "
    // is shown as "Bank code".
    QTest::newRow("activation: both replaced, keys in any case, trimmed")
        << "act" << 3 << info({{" header ", " Bank code "}, {"Placeholder", " Code "}}) << "Bank code" << "Code";
    QTest::newRow("activation: later entry wins, empty puts back")
        << "act" << 3 << info({{"HEADER", "First"}, {"HEADER", ""}, {"PLACEHOLDER", "x"}, {"PLACEHOLDER", ""}}) << act
        << QStringLiteral("Activation Code");
    QTest::newRow("plain access code") << "access" << 10 << Info{} << "Access Code" << "Access Code";
    // Types 11 and 12 put their own title in both header and hint when no HEADER is sent, so
    // "Mine" is lost here. With a HEADER, or with type 10, the sent hint stays.
    QTest::newRow("e-mail code overrides the sent hint")
        << "access" << 11 << info({{"PLACEHOLDER", "Mine"}}) << "Email OTP" << "Email OTP";
    QTest::newRow("SMS code") << "access" << 12 << Info{} << "SMS OTP" << "SMS OTP";
    // A single blank is trimmed to nothing, so this row takes the path without a HEADER and the
    // type's title replaces "Mine" in the hint too.
    QTest::newRow("empty HEADER counts as none")
        << "access" << 12 << info({{"HEADER", " "}, {"PLACEHOLDER", "Mine"}}) << "SMS OTP" << "SMS OTP";
    QTest::newRow("a HEADER keeps the sent hint")
        << "access" << 11 << info({{"HEADER", "Mail code"}, {"PLACEHOLDER", "Mine"}}) << "Mail code" << "Mine";
    QTest::newRow("plain code with a sent hint") << "access" << 10 << info({{"PLACEHOLDER", "Mine"}}) << "Access Code"
                                                 << "Mine";
  }

  void headerAndHint() {
    QFETCH(QString, kind);
    QFETCH(int, type);
    QFETCH(Info, details);
    QFETCH(QString, header);
    QFETCH(QString, hint);
    withScreen(kind, [&](auto& screen, const char* field) {
      screen.fill(type, details);
      QCOMPARE(screen.header(), header);
      QCOMPARE(screen.field(field)->placeHolderMsg(), hint);
    });
  }

  // In both case columns 0 is upper, 1 is lower and 2 is as typed. The display case is expected as
  // the font's capitalization, which changes how text is drawn and not the text itself, so what is
  // sent has to be converted separately.
  void codeLetterCaseAndTrimming_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("displayCase");
    QTest::addColumn<int>("responseCase");
    QTest::addColumn<int>("capitalization");
    QTest::addColumn<QString>("sent");
    const int upper = QFont::AllUppercase;
    const int lower = QFont::AllLowercase;
    const int mixed = QFont::MixedCase;
    for (const char* kind : {"act", "access"}) {
      QTest::addRow("%s upper", kind) << kind << 0 << 0 << upper << "AB12CD";
      QTest::addRow("%s lower", kind) << kind << 1 << 1 << lower << "ab12cd";
      QTest::addRow("%s as typed", kind) << kind << 2 << 2 << mixed << "aB12cD";
      // The two settings differ here to prove that they are independent: the field draws AB12CD
      // while the answer is "ab12cd".
      QTest::addRow("%s shown upper, sent lower", kind) << kind << 0 << 1 << upper << "ab12cd";
    }
  }

  void codeLetterCaseAndTrimming() {
    QFETCH(QString, kind);
    QFETCH(int, displayCase);
    QFETCH(int, responseCase);
    QFETCH(int, capitalization);
    QFETCH(QString, sent);
    // Both cases are set before the screen is built and filled, so the row's values are there
    // whichever step reads them.
    AppStateMgr::SetActCodeOtpDisplayCase(AppLetterCase(displayCase));
    AppStateMgr::SetActCodeOtpResponseCase(AppLetterCase(responseCase));
    withScreen(kind, [&](auto& screen, const char* field) {
      const int type = kind == "act" ? 3 : 11;
      screen.fill(type);
      QCOMPARE(int(screen.field(field)->font().capitalization()), capitalization);
      // The signal is named as a string, which is looked up at run time, so this one line serves
      // both frame types. The signature has to match the declaration, or the spy stays at zero.
      QSignalSpy answered(&screen.frame, SIGNAL(handleAuthResponse(QORAAuthResponse*)));
      // Blanks and the tab around the code must go, while the mixed letters show the conversion:
      // with response case 0 this is sent as "AB12CD", with 2 as "aB12cD".
      screen.field(field)->setText("  aB12cD \t");
      screen.frame.on_btnSubmit_clicked();
      QCOMPARE(answered.count(), 1);
      // The frame writes the answer into the record it was given, so the test reads it from there
      // and not from the signal's argument.
      QCOMPARE(screen.record.answer, sent);
      // Locked until the next challenge, and a second submit hands nothing on.
      QVERIFY(screen.field(field)->isReadOnly());
      QVERIFY(!screen.template child<QPushButton>("btnSubmit")->isEnabled());
      // Calling the slot directly goes past the disabled button, so this shows that the slot
      // itself refuses a second submit.
      screen.frame.on_btnSubmit_clicked();
      QCOMPARE(answered.count(), 1);
      // Handing over a challenge again is what unlocks the field and the button, even on the same
      // frame with the same type.
      screen.fill(type);
      QVERIFY(!screen.field(field)->isReadOnly());
      QVERIFY(screen.template child<QPushButton>("btnSubmit")->isEnabled());
    });
  }

  void emptyCodeIsRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("activation") << "act"
                                << QStringLiteral(
                                       "Activation code value is empty. Kindly input valid activation code.");
    QTest::newRow("access") << "access" << QStringLiteral("OTP value is empty. Kindly input valid OTP.");
  }

  void emptyCodeIsRefused() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    RecordingMessageBox boxes;
    withScreen(kind, [&](auto& screen, const char* field) {
      screen.fill(kind == "act" ? 3 : 12);
      QSignalSpy answered(&screen.frame, SIGNAL(handleAuthResponse(QORAAuthResponse*)));
      // Blanks alone count as an empty code because the text is trimmed before the check. The
      // field is also cleared, so the blanks do not end up in front of the next try.
      screen.field(field)->setText("   ");
      screen.frame.on_btnSubmit_clicked();
      QCOMPARE(answered.count(), 0);
      QCOMPARE(int(boxes.boxes().size()), 1);
      QCOMPARE(boxes.boxes()[0].text, message);
      QCOMPARE(int(boxes.boxes()[0].icon), int(AppTypes::MBICON_ERROR));
      QVERIFY(screen.field(field)->text().isEmpty());
      QVERIFY(!screen.field(field)->isReadOnly());
      QVERIFY(screen.template child<QPushButton>("btnSubmit")->isEnabled());
      // Typed again, the same record goes.
      screen.field(field)->setText("123456");
      // A refusal must not use up the challenge: without another fill() the corrected code goes
      // out, and the count rises from 0 to 1.
      screen.frame.on_btnSubmit_clicked();
      QCOMPARE(answered.count(), 1);
      QCOMPARE(screen.record.answer, QString("123456"));
    });
  }

  // The switchShown column covers the switch-user link, which does not depend on the resend
  // permission. The generate row allows resending on purpose, so that the hidden link can only
  // come from the view.
  void resendLinkOnlyWhenAllowed_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("generateView");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("resendShown");
    QTest::addColumn<bool>("switchShown");
    QTest::newRow("activation, not allowed") << "act" << false << false << false << true;
    QTest::newRow("activation, allowed") << "act" << false << true << true << true;
    QTest::newRow("access code, not allowed") << "access" << false << false << false << true;
    QTest::newRow("access code, allowed") << "access" << false << true << true << true;
    QTest::newRow("generate view shows no link") << "access" << true << true << false << false;
  }

  void resendLinkOnlyWhenAllowed() {
    QFETCH(QString, kind);
    QFETCH(bool, generateView);
    QFETCH(bool, allowed);
    QFETCH(bool, resendShown);
    QFETCH(bool, switchShown);
    AppStateMgr::SetResendActCodeLinkVisible(allowed);
    withScreen(kind, [&](auto& screen, const char* field) {
      if (generateView) {
        screen.frame.SetQoraChallenge(nullptr, nullptr);
      } else {
        screen.fill(kind == "act" ? 3 : 11);
      }
      QCOMPARE(screen.shown("lblResendActCode"), resendShown);
      // A hidden link has to be disabled as well, so one expected value serves both checks.
      QCOMPARE(screen.template child<QLabel>("lblResendActCode")->isEnabled(), resendShown);
      QCOMPARE(screen.shown("lblSwitchUser"), switchShown);
      // This leaves the check only; the rest presses the link and makes sense only where it is
      // shown.
      if (!resendShown) return;
      // A press on the link asks the host for the code again and locks the screen.
      QSignalSpy asked(&screen.frame, SIGNAL(resendActCodeLinkClicked(QString)));
      // Two spies follow the request along its path: the frame's own signal, then the one the host
      // sends on. The argument is "ACTCODE" for the access-code screen too.
      QSignalSpy resend(&screen.host, &ChlngHandlerFrame::ResendActivationCode);
      QTest::mouseClick(screen.template child<QLabel>("lblResendActCode"), Qt::LeftButton);
      QCOMPARE(asked.count(), 1);
      QCOMPARE(asked[0][0].toString(), QString("ACTCODE"));
      QCOMPARE(resend.count(), 1);
      QVERIFY(screen.field(field)->isReadOnly());
      QVERIFY(!screen.template child<QLabel>("lblResendActCode")->isEnabled());
      // The first press disabled the label, so this second one must not reach the frame and the
      // count stays at 1.
      QTest::mouseClick(screen.template child<QLabel>("lblResendActCode"), Qt::LeftButton);
      QCOMPARE(asked.count(), 1);
    });
  }

  // The key with its caption, as sent (plain text); no key, no caption over an empty line. The
  // cached screen serves a challenge without a key after one with a key, and back.
  void verificationKeyAndAttempts_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("captionShown");
    for (const char* screen : {"act", "access"}) {
      // The key holds a two-byte UTF-8 letter and a piece of markup. The label must decode the
      // first and show the second literally, which is why the text format is checked as well.
      QTest::addRow("%s key", screen) << screen << QByteArray("K-\xc3\xa9<b>7") << true;
      QTest::addRow("%s no key", screen) << screen << QByteArray() << false;
      QTest::addRow("%s blank key", screen) << screen << QByteArray("  ") << false;
    }
  }

  void verificationKeyAndAttempts() {
    QFETCH(QString, screen);
    QFETCH(QByteArray, key);
    QFETCH(bool, captionShown);
    const bool act = screen == "act";
    const char* caption = act ? "lblVerKey" : "lblAccessCode";
    const char* keyLabel = act ? "lblVerificationKey" : "lblAccessCodeKey";
    auto check = [&](auto& hosted, int type) {
      // One screen gets three challenges in a row. For an empty key the caption has to be hidden,
      // shown for "OTHER" and hidden again, so a leftover from the previous challenge is caught in
      // both directions.
      for (const QByteArray& shownKey : {key, QByteArray("OTHER"), key}) {
        hosted.fill(type, {}, 2);
        hosted.record.verificationKey = shownKey.toStdString();
        // The key is put into the record after fill(), so the record has to be handed to the frame
        // once more for the labels to follow it.
        hosted.frame.SetQoraChallenge(nullptr, &hosted.record);
        const bool withKey = shownKey == "OTHER" || captionShown;
        QCOMPARE(hosted.shown(caption), withKey);
        QCOMPARE(hosted.shown(keyLabel), withKey);
        if (withKey) QCOMPARE(hosted.template child<QLabel>(keyLabel)->text(), QString::fromUtf8(shownKey));
        QCOMPARE(hosted.template child<QLabel>(keyLabel)->textFormat(), Qt::PlainText);
        QCOMPARE(hosted.template child<QLabel>("lblAttempts")->text(), QString("Attempts Left : 2"));
        QVERIFY(hosted.shown("lblAttempts"));
      }
    };
    if (act) {
      Hosted<ActCodeFrame> hosted;
      check(hosted, 3);
    } else {
      Hosted<AccessCodeFrame> hosted;
      check(hosted, 11);
    }
  }

  void accessViews_data() {
    QTest::addColumn<bool>("generateView");
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QString>("header");
    // The validity widgets are in the hidden list of both rows, as neither view uses them.
    QTest::newRow("challenge") << false
                               << QStringList{"lblAccessCode", "lblAccessCodeKey", "leAccessCodeValue", "lblAttempts"}
                               << QStringList{"lblValidity", "leValidity", "lblAccessCodeValueDisplay",
                                              "lblAccessCodeValue"}
                               << "Access Code";
    QTest::newRow("generate") << true << QStringList{"lblAccessCodeValueDisplay", "lblAccessCodeValue"}
                              << QStringList{"lblValidity", "leValidity", "lblAccessCode", "lblAccessCodeKey",
                                             "leAccessCodeValue", "lblAttempts"}
                              << "Generate TOTP";
  }

  void accessViews() {
    QFETCH(bool, generateView);
    QFETCH(QStringList, visible);
    QFETCH(QStringList, hidden);
    QFETCH(QString, header);
    Hosted<AccessCodeFrame> screen;
    // Both orders: the cached frame serves both views one after the other.
    screen.fill(10);
    // A null record selects the generate view. The challenge row then goes back with a second
    // fill(), so the frame has to restore the widgets that the generate view hid.
    screen.frame.SetQoraChallenge(nullptr, nullptr);
    if (!generateView) {
      screen.fill(10);
      // Without a key the caption and key label would stay hidden, and this row expects both to be
      // visible.
      screen.record.verificationKey = "KEY-1";
      screen.frame.SetQoraChallenge(nullptr, &screen.record);
    }
    // The expected view mode is 3 for the generate view and 0 for a challenge of type 10.
    QCOMPARE(screen.frame.viewMode(), generateView ? 3 : 0);
    for (const QString& name : visible) QVERIFY2(screen.shown(qPrintable(name)), qPrintable(name));
    for (const QString& name : hidden) QVERIFY2(!screen.shown(qPrintable(name)), qPrintable(name));
    QCOMPARE(screen.header(), header);
  }
};

QTEST_MAIN(CodeFramesTest)
#include "code_frames_test.moc"

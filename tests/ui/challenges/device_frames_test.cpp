// The device-binding, national-id, verify-auth and biometric screens: the binding answered by
// itself, the national id put into the custom challenge's JSON, the two verification panels,
// and the fingerprint exchange with a stand-in scanner.
#include "app/support/recording_seams.h"
#include "appcore/zvui_strings.h"
#include "hosted_frame.h"
#include "ui/challenges/biometric_frame.h"
#include "ui/challenges/device_binding_frame.h"
#include "ui/challenges/national_id.h"
#include "ui/challenges/verify_auth_frame.h"
#include "ui/management/toggle_switch.h"
#include "ui_test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

namespace {

// Stands in for a fingerprint scanner component: answers the capture request as a real one
// would, through the host's device signal and the frame's slots.
class FakeScanner : public QObject {
 public:
  // Keeps only references, so the host and the frame must outlive the scanner; biometricExchange
  // declares it after the hosted screen, and locals are destroyed in reverse order. Passing this
  // as the context object also drops the connection when the scanner goes away.
  FakeScanner(ChlngHandlerFrame& host, BiometricAuthenticationFrame& frame) : host_(host), frame_(frame) {
    connect(&frame, &BiometricAuthenticationFrame::SetUserBiometricsForAuthenticationAsync, this,
            [this](const QString& user, const QString& modality, int attempts) {
              // The attempt count is stored as decimal text so that a whole request compares as
              // one string list, for example alice, FINGER, "2".
              requests << QStringList{user, modality, QString::number(attempts)};
            });
  }
  // The signal is emitted on the host and not on the frame, so the exchange works only while the
  // frame listens to its host. Captured data and completion codes go straight into the frame's
  // slots.
  void deviceReady(const QString& name, const QString& id) { emit host_.DeviceDetailsSet(name, id); }
  void captured(const QString& data) { frame_.BiometricTemplate(data); }
  void completed(int code, const QString& text) { frame_.CaptureCompleteMsg(code, text); }
  QList<QStringList> requests;

 private:
  ChlngHandlerFrame& host_;
  BiometricAuthenticationFrame& frame_;
};

}  // namespace

// Qt Test runs the private slots by name, and a slot ending in _data supplies the rows for the
// slot it is named after. The tests build their own hosted screens, so no frame state passes from
// one to another.
class DeviceFramesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { uitest::InitApplication(); }
  // Qt Test calls this before each test function and again before each data row, so rows don't
  // depend on what an earlier row left in the store.
  void init() { uitest::ResetStore(); }

  // ---- device binding ----

  void bindingAnswersTrueByItself() {
    Hosted<DeviceBindingFrame> screen;
    QCOMPARE(screen.child<QLabel>("lblBinding")->text(), QString("Set this device as a Permanent device?"));
    QVERIFY(screen.frame.toggleSwitch());
    QCOMPARE(screen.frame.toggleSwitch()->sizeHint(), QSize(60, 35));
    // The spy has to be attached before fillOlder, because the frame answers while it is being
    // filled and an earlier signal would not be counted.
    QSignalSpy next(&screen.frame, SIGNAL(handleNextChlng()));
    QORAChallenge_s challenge;
    challenge.chlng_name = "devbind";
    screen.fillOlder(challenge);
    QCOMPARE(next.count(), 1);
    QCOMPARE(screen.challenge.response, std::string("true"));
    // The switch stays off although the answer is "true", so the response is not read from the
    // switch.
    QVERIFY(!screen.frame.toggleSwitch()->IsChecked());
    QCOMPARE(screen.header(), QString("Bind Device"));
    // With a record only (no challenge) nothing is answered.
    screen.fill(9, info({{"HEADER", ""}}));
    // The spy is never cleared, so its count is cumulative: 1 here means that the second fill
    // added nothing.
    QCOMPARE(next.count(), 1);
    QCOMPARE(screen.header(), QString("Bind Device"));
  }

  // ---- national id ----

  void nationalIdDocument_data() {
    // Answers are compared byte by byte. QJsonObject keeps its keys sorted, so the expected text
    // lists them alphabetically whatever their order in the challenge: attempts_left, chlng_name,
    // chlng_resp, x.
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<QByteArray>("answer");
    // Only the empty response changes, to "12345"; the element's other key and the unrelated x
    // array must come through untouched.
    QTest::newRow("one element") << QByteArray(R"({"chlng_name":"NationalID","attempts_left":3,"x":[1],)"
                                               R"("chlng_resp":[{"challenge":"id","response":""}]})")
                                 << QByteArray(R"({"attempts_left":3,"chlng_name":"NationalID",)"
                                               R"("chlng_resp":[{"challenge":"id","response":"12345"}],"x":[1]})");
    // The first element has no response key, so one is added to it, while the second keeps its own
    // "k".
    QTest::newRow("several: only the first") << QByteArray(R"({"chlng_resp":[{"a":1},{"b":2,"response":"k"}]})")
                                             << QByteArray(R"({"chlng_resp":[{"a":1,"response":"12345"},)"
                                                           R"({"b":2,"response":"k"}]})");
    // Without a first element the number has no place: the array goes back empty.
    QTest::newRow("empty array stays empty") << QByteArray(R"({"chlng_name":"NationalID","chlng_resp":[]})")
                                             << QByteArray(R"({"chlng_name":"NationalID","chlng_resp":[]})");
    QTest::newRow("missing: an empty array") << QByteArray(R"({"chlng_name":"NationalID"})")
                                             << QByteArray(R"({"chlng_name":"NationalID","chlng_resp":[]})");
    QTest::newRow("not an array: an empty array") << QByteArray(R"({"chlng_resp":"x"})")
                                                  << QByteArray(R"({"chlng_resp":[]})");
    // The number 7 can't hold a response, so an object with only that key takes its place; the
    // second element keeps its position.
    QTest::newRow("first element not an object") << QByteArray(R"({"chlng_resp":[7,{"b":2}]})")
                                                 << QByteArray(R"({"chlng_resp":[{"response":"12345"},{"b":2}]})");
    // A top-level array can't carry the key, so its contents are dropped and a new object with an
    // empty array is returned.
    QTest::newRow("not an object") << QByteArray("[1,2]") << QByteArray(R"({"chlng_resp":[]})");
  }

  void nationalIdDocument() {
    QFETCH(QByteArray, challenge);
    QFETCH(QByteArray, answer);
    Hosted<NationalId> screen;
    screen.fill(18);
    // The challenge JSON goes in after the fill and before the submit, and the answer is read back
    // from this same field: the frame rewrites the text in place.
    screen.record.challengeText = challenge.toStdString();
    QSignalSpy answered(&screen.frame, SIGNAL(handleAuthResponse(QORAAuthResponse*)));
    // The blanks around the number must be trimmed, since the expected answers hold exactly
    // "12345".
    screen.field("leNationalID")->setText("  12345 ");
    screen.frame.on_btnSubmit_clicked();
    QCOMPARE(answered.count(), 1);
    QCOMPARE(QByteArray::fromStdString(screen.record.challengeText), answer);
    // An accepted number locks the field. nationalIdScreen checks the opposite case, where a
    // refused number leaves it editable for another try.
    QVERIFY(screen.field("leNationalID")->isReadOnly());
  }

  void nationalIdScreen_data() {
    QTest::addColumn<int>("attempts");
    QTest::addColumn<Info>("details");
    QTest::addColumn<QString>("attemptsText");  // empty: hidden
    QTest::addColumn<QString>("header");
    // An attempt count of -1 stands for "not given" and hides the label. An empty HEADER counts as
    // absent, so the default heading is used.
    QTest::newRow("attempts not given, empty HEADER") << -1 << info({{"HEADER", ""}}) << "" << "Enter National-ID";
    // The lower-case key is honoured as well, and its value is trimmed: " ID please " becomes "ID
    // please".
    QTest::newRow("two attempts, own header") << 2 << info({{"header", " ID please "}}) << "Attempts Left : 2"
                                              << "ID please";
  }

  void nationalIdScreen() {
    QFETCH(int, attempts);
    QFETCH(Info, details);
    QFETCH(QString, attemptsText);
    QFETCH(QString, header);
    // Declared before the screen so that it is already in place when the refused submit raises its
    // message.
    RecordingMessageBox boxes;
    Hosted<NationalId> screen;
    screen.fill(18, details, attempts);
    QCOMPARE(screen.header(), header);
    QCOMPARE(screen.shown("lblAttempts"), !attemptsText.isEmpty());
    if (!attemptsText.isEmpty()) QCOMPARE(screen.child<QLabel>("lblAttempts")->text(), attemptsText);
    // An empty number is refused; nothing leaves.
    QSignalSpy answered(&screen.frame, SIGNAL(handleAuthResponse(QORAAuthResponse*)));
    screen.field("leNationalID")->setText("   ");
    screen.frame.on_btnSubmit_clicked();
    QCOMPARE(answered.count(), 0);
    QCOMPARE(boxes.boxes().back().text, QStringLiteral("National-ID field is empty.Kindly input valid national-id"));
    QVERIFY(!screen.field("leNationalID")->isReadOnly());
  }

  // ---- verify auth ----

  void verifyAuthPanels_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("autoPanelAfter");
    QTest::addColumn<int>("answers");
    QTest::addColumn<int>("fallbacks");
    QTest::addColumn<int>("boxes");
    // The three numbers are the answers, fallback requests and messages expected; the test scales
    // the last two for its two presses.
    QTest::newRow("manual: notify leaves once, then waits") << 17 << "rbNotify" << true << 1 << 0 << 0;
    QTest::newRow("manual: fallback asked once") << 17 << "rbFallback" << false << 0 << 1 << 0;
    QTest::newRow("manual: no choice gives the message") << 17 << "" << false << 0 << 0 << 1;
  }

  void verifyAuthPanels() {
    QFETCH(int, type);
    QFETCH(QString, choice);
    QFETCH(bool, autoPanelAfter);
    QFETCH(int, answers);
    QFETCH(int, fallbacks);
    QFETCH(int, boxes);
    RecordingMessageBox recorded;
    Hosted<VerifyAuthFrame> screen;
    screen.fill(type);
    QVERIFY(screen.shown("frmManual"));
    QVERIFY(!screen.shown("frmAuto"));
    QVERIFY(screen.shown("btnSubmit"));
    QSignalSpy answered(&screen.frame, SIGNAL(handleAuthResponse(QORAAuthResponse*)));
    QSignalSpy fallback(&screen.frame, &VerifyAuthFrame::RequestActivateDeviceFallbackOption);
    // With an empty choice neither option is checked, which is the state the message row needs.
    if (!choice.isEmpty()) screen.child<QRadioButton>(qPrintable(choice))->setChecked(true);
    // The slot is called directly because a notify answer hides the Submit button, and the second
    // press must still reach the frame.
    screen.frame.on_btnSubmit_clicked();
    screen.frame.on_btnSubmit_clicked();  // a second press sends no second answer
    QCOMPARE(answered.count(), answers);
    // Fallback requests are not limited to one: both presses emit, so the fallback row expects 1 *
    // 2 = 2. The other rows have 0, where the factor doesn't matter.
    QCOMPARE(fallback.count(), fallbacks * (choice == "rbFallback" ? 2 : 1));
    // Each press without a choice raises its own message, so the last row expects 1 * 2 = 2 boxes.
    QCOMPARE(int(recorded.boxes().size()), boxes * 2);
    if (boxes) QCOMPARE(recorded.boxes()[0].text, QString("Kindly select an option to proceed"));
    QCOMPARE(screen.shown("frmAuto"), autoPanelAfter);
    QCOMPARE(screen.shown("frmManual"), !autoPanelAfter);
    if (answers) {
      QCOMPARE(screen.record.answer, QString("true"));
      QVERIFY(!screen.shown("btnSubmit"));
    }
    // A new challenge clears the choice.
    screen.fill(type);
    // Both options must end up unchecked. Qt ignores setChecked(false) on the checked button of an
    // exclusive group, so a reset in the frame has to work around that.
    QVERIFY(!screen.child<QRadioButton>("rbNotify")->isChecked());
    QVERIFY(!screen.child<QRadioButton>("rbFallback")->isChecked());
  }

  void verifyAuthAutomaticAndTexts() {
    Hosted<VerifyAuthFrame> screen;
    // Type 16 opens the automatic panel, where type 17 opens the manual one. The radio text is
    // still set from the details although its panel is hidden.
    screen.fill(16, info({{"header", "Approve it"}, {"NOTIFY_MSG", "Ping my phone"}, {"OPTION_MSG", ""}}));
    QVERIFY(screen.shown("frmAuto"));
    QVERIFY(!screen.shown("frmManual"));
    QVERIFY(!screen.shown("btnSubmit"));
    QCOMPARE(screen.header(), QString("Approve it"));
    QCOMPARE(screen.child<QRadioButton>("rbNotify")->text(), QString("Ping my phone"));
    QCOMPARE(screen.child<QLabel>("lbMessage")->text(), QString("Select a verification method"));
    // The fallback link: right button nothing, left button once, then disabled.
    QSignalSpy fallback(&screen.frame, &VerifyAuthFrame::RequestActivateDeviceFallbackOption);
    auto* link = screen.child<QLabel>("lblActivateDeviceFallbackOpt");
    QTest::mouseClick(link, Qt::RightButton);
    QCOMPARE(fallback.count(), 0);
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(fallback.count(), 1);
    QVERIFY(!link->isEnabled());
    // Asking for the fallback also disables the switch-user link, so the user can't leave by it
    // while the request is under way.
    QVERIFY(!screen.child<QLabel>("lblSwitchUser")->isEnabled());
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(fallback.count(), 1);
    // Refilling the same frame must undo the disabled link and replace the earlier "Approve it"
    // with the default heading.
    screen.fill(16);
    QVERIFY(link->isEnabled());
    QCOMPARE(screen.header(), QString("Activate This Device"));
  }

  // ---- biometric ----

  void biometricExchange() {
    RecordingMessageBox boxes;
    Hosted<BiometricAuthenticationFrame> screen;
    // Must exist before the first fill, since the frame sends its capture request while it takes
    // the challenge.
    FakeScanner scanner(screen.host, screen.frame);
    // Starts from an empty record each time so that nothing from the previous user remains. The
    // frame receives a pointer to screen.record, which is why later checks read the answer there.
    auto fill = [&screen](const char* user, Info details, int attempts) {
      screen.record = QORAAuthResponse_s();
      screen.record.challengeType = AppTypes::CHLNG_USER_BIOMETRIC;
      screen.record.userId = user;
      screen.record.attemptsLeft = attempts;
      screen.record.challengeResponse.challengeInfo = std::move(details);
      screen.host.SetMode(22);
      screen.frame.SetQoraChallenge(nullptr, &screen.record);
    };
    fill("alice", info({{"bio_modality", " FINGER "}}), 2);
    QVERIFY(!screen.shown("btnSubmit"));
    QCOMPARE(screen.child<QLabel>("lblAttempts")->text(), QString("Attempts Left : 2"));
    // The modality is trimmed before it is passed on: " FINGER " is requested as "FINGER".
    QCOMPARE(scanner.requests, (QList<QStringList>{{"alice", "FINGER", "2"}}));
    QCOMPARE(screen.child<QLabel>("lblDeviceStatus")->text(), QString("Device is initializing. Please wait..."));

    // A scanner without a name failed to load: Retry offered, the id not kept.
    scanner.deviceReady("  ", "lost-id");
    QCOMPARE(screen.child<QLabel>("lblDeviceStatus")->text(), QString("Scanner: Failed to load scanner."));
    QVERIFY(screen.shown("btnRetry"));
    QSignalSpy retry(&screen.frame, &BiometricAuthenticationFrame::InitScanner);
    screen.child<QPushButton>("btnRetry")->click();
    QCOMPARE(retry.count(), 1);
    scanner.deviceReady("Reader 1", "dev-7");
    QCOMPARE(screen.child<QLabel>("lblDeviceStatus")->text(), QString("Scanner: Reader 1"));
    QVERIFY(!screen.shown("btnRetry"));

    // Codes 0 and 81 are silent; any other code is shown with its number.
    scanner.completed(0, "fine");
    scanner.completed(81, "cancelled");
    QVERIFY(boxes.boxes().empty());
    scanner.completed(5, "Finger not recognised");
    QCOMPARE(int(boxes.boxes().size()), 1);
    QCOMPARE(boxes.boxes()[0].text, QString("Finger not recognised"));
    QCOMPARE(boxes.boxes()[0].code, 5);

    // An empty template sends nothing; a template sends the JSON once.
    QSignalSpy answered(&screen.frame, SIGNAL(handleAuthResponse(QORAAuthResponse*)));
    // An empty capture must not use up the single answer; the real template that follows still has
    // to go out.
    scanner.captured(QString());
    QCOMPARE(answered.count(), 0);
    scanner.captured("QUJD");
    QCOMPARE(answered.count(), 1);
    // The keys are in sorted order, and upper case sorts before lower case, so template comes
    // last.
    QCOMPARE(screen.record.answer,
             QString(R"({"DeviceId":"dev-7","Modality":"FINGER","UserId":"alice","template":"QUJD"})"));
    scanner.captured("QUJD");
    QCOMPARE(answered.count(), 1);

    // The next challenge starts a fresh answer: no device id or template carried over.
    fill("bob", {}, -1);
    QVERIFY(!screen.shown("lblAttempts"));
    scanner.captured("WFla");
    // DeviceId is absent and not merely empty, because no scanner has reported since the refill.
    // Modality stays in the JSON as an empty string.
    QCOMPARE(screen.record.answer, QString(R"({"Modality":"","UserId":"bob","template":"WFla"})"));
  }

  void biometricLeftByCancelOrSwitch() {
    Hosted<BiometricAuthenticationFrame> screen;
    screen.fill(22);
    // Both exits are watched on the host: the buttons belong to the frame, but the requests leave
    // through the host's signals.
    QSignalSpy cancelled(&screen.host, &ChlngHandlerFrame::ChallengeCancelRequested);
    screen.child<QPushButton>("btnCancel")->click();
    QCOMPARE(cancelled.count(), 1);
    QSignalSpy switched(&screen.host, &ChlngHandlerFrame::SwitchUser);
    QTest::mouseClick(screen.child<QLabel>("lblSwitchUser"), Qt::LeftButton);
    QCOMPARE(switched.count(), 1);
    // Type 23 offers no switch link.
    screen.fill(23);
    QVERIFY(!screen.shown("lblSwitchUser"));
  }
};

// Generates main() with the application object. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(DeviceFramesTest)
#include "device_frames_test.moc"

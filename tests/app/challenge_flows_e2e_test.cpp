// Logins with the other challenge screens through the program's real window, end to end, each
// against a test gateway of its own scenario: a first activation (activation code, a new
// password under the gateway's policy, one secret question to set, device name; a question of
// the user's own taken by the gateway, and the screen where the gateway forbids them), a new device
// (password, e-mail code sent again, device name), a forgotten password (secret answer, e-mail
// code, new password), a national-id check, a challenge of the gateway's own that the
// application does not know (a box, then a user switch), a verification on another device
// approved at the gateway, a manual verification (its fall-back to an e-mail code, and the
// notification chosen), a fingerprint left by Cancel, and login ids (a forgotten one looked up
// by e-mail, then one the login asks for). The test types and clicks on the screens; every
// screen is saved under screenshots/<test>/.
#include "app/single_instance_guard.h"
#include "appcore/app_state_mgr.h"
#include "appcore/zvui_strings.h"
#include "tests/app/support/box_watcher.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/window_e2e_app.h"
#include "tests/support/screenshot_folder.h"
#include "ui/challenges/custom_line_edit.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QRadioButton>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

namespace {

QString ShotDir() { return ScreenshotFolder("challenge_flows_e2e_test"); }

UserAnswer typed(const QString& text) {
  UserAnswer a;
  a.text = text;
  return a;
}

bool atDashboard() { return AppStateMgr::GetAppState() == APP_STATE_DASHBOARD; }

}  // namespace

class ChallengeFlowsE2eTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestGatewayProcess> gw_;
  std::unique_ptr<ScreenWindow> window_;
  BoxWatcher boxes_{ShotDir()};

  // A gateway of the scenario, the profile pointing at it, the SDK started and the first
  // challenge (check-user) on the screen.
  void start(const QString& scenario, const QString& prefix) {
    gw_.reset(new TestGatewayProcess(scenario, "alice,dave"));
    QVERIFY2(gw_->running(), "the test gateway did not start");
    ChooseGatewayProfile(*gw_);
    QVERIFY(StartFromStartScreen(*window_, prefix + "_00_start"));
    // Also after the previous flow ended in the dashboard.
    QCOMPARE(E2eWindow()->findChild<QToolButton*>("btnHome")->text(), QString("Home"));
    expect(AppTypes::CHLNG_CHECK_USER, prefix + "_01_check_user");
  }

  // start(), then the check-user challenge answered with the user's id.
  void begin(const QString& scenario, const QString& user, const QString& prefix) {
    start(scenario, prefix);
    if (QTest::currentTestFailed()) return;
    window_->answer(typed(user));
  }

  // The user's password typed on the password screen that is shown now.
  void password(const QString& user, const QString& shotName) {
    expect(AppTypes::CHLNG_PASSWORD, shotName);
    if (QTest::currentTestFailed()) return;
    window_->answer(typed(gw_->user(user).value("password").toString()));
  }

  // Submits on the screen shown (its fields already filled) and waits for the box it opens;
  // the box's text.
  QString boxAfter(const std::function<void()>& act, const QString& shotName) {
    const int before = boxes_.texts.size();
    boxes_.nextShot = shotName;
    act();
    if (!WaitFor([&] { return boxes_.texts.size() > before; }, 20000)) return QString();
    return boxes_.texts.last();
  }

  // The requests the gateway received on a path so far.
  QJsonArray requests(const QString& path) {
    return gw_->command(QJsonObject{{"cmd", "requests"}, {"path", path}}).value("requests").toArray();
  }

  // Waits for the next screen, checks its kind and takes its picture.
  void expect(int kind, const QString& shotName) {
    const QORAAuthResponse_s* shown = window_->waitForChallenge(20000);
    QVERIFY2(shown, qPrintable("no challenge for " + shotName + "; boxes: " + boxes_.texts.join(" | ")));
    QCOMPARE(int(shown->challengeType), kind);
    window_->shot(shotName);
  }

  QString code(const QString& user, const QString& kind) {
    const QJsonObject answer = gw_->command(QJsonObject{{"cmd", "codes"}, {"user", user}});
    const QJsonValue v = answer.value("codes").toObject().value(kind);
    return v.isArray() ? v.toArray().last().toString() : v.toString();
  }

  // The digest chain of a secret answer as it goes over the wire: w = the answer's UTF-8 bytes;
  // for each digest named, w = H(w || salt); the result is w in Base64 ("" for a digest name
  // not known here).
  static QString answerDigest(const QString& answer, const QStringList& digests, const QString& saltBase64) {
    const QMap<QString, QCryptographicHash::Algorithm> known{{"SHA-1", QCryptographicHash::Sha1},
                                                             {"SHA-256", QCryptographicHash::Sha256},
                                                             {"SHA-384", QCryptographicHash::Sha384},
                                                             {"SHA-512", QCryptographicHash::Sha512}};
    const QByteArray salt = QByteArray::fromBase64(saltBase64.toLatin1());
    QByteArray w = answer.toUtf8();
    for (const QString& name : digests) {
      if (!known.contains(name.toUpper())) return QString();
      w = QCryptographicHash::hash(w + salt, known.value(name.toUpper()));
    }
    return QString::fromLatin1(w.toBase64());
  }

  static UserAnswer secret(const char* answer) {
    UserAnswer a;
    a.secretAnswer = QString::fromUtf8(answer);
    return a;
  }

  // dave's activation up to the secret-question screen, the gateway asking for the questions as
  // `questions` says ("secqa:set"); the pictures are named after the prefix, the question
  // screen's after `questionShot`.
  void toSecretQuestions(const QString& prefix, const QJsonObject& questions, const QString& questionShot) {
    start("app_flow_activation.json", prefix);
    if (QTest::currentTestFailed()) return;
    const QJsonObject kinds{{"secqa:set", questions}};
    QVERIFY(gw_->command(QJsonObject{{"cmd", "configure"}, {"set", QJsonObject{{"login", QJsonObject{{"kinds", kinds}}}}}})
                .value("ok")
                .toBool());
    window_->answer(typed("dave"));
    expect(AppTypes::CHLNG_ACT_CODE, prefix + "_02_activation_code");
    if (QTest::currentTestFailed()) return;
    window_->answer(typed(code("dave", "activation_code")));
    expect(AppTypes::CHLNG_PASSWORD, prefix + "_03_new_password");
    if (QTest::currentTestFailed()) return;
    window_->answer(typed("Activ8ted"));
    expect(AppTypes::CHLNG_SEC_QA, prefix + "_04_" + questionShot);
  }

  // The end of dave's activation: the device name, the dashboard, dave active at the gateway.
  void activatedWithDeviceName(const QString& deviceShot, const QString& dashboardShot) {
    expect(AppTypes::CHLNG_DEV_NAME, deviceShot);
    window_->answer(typed("Dave's desk"));
    finish(dashboardShot);
    const QJsonObject dave = gw_->command(QJsonObject{{"cmd", "users"}, {"user", "dave"}}).value("user").toObject();
    QCOMPARE(dave.value("state").toString(), QString("active"));
  }

  void finish(const QString& shotName) {
    QVERIFY(WaitFor([] { return atDashboard(); }, 30000));
    window_->shot(shotName);
    QCOMPARE(gw_->problems(), QStringList());
  }

 private slots:
  void initTestCase() {
    QVERIFY(OpenStartScreen(ShotDir()));
    window_.reset(new ScreenWindow(E2eWindow(), [] { return E2eApp()->qoraController; }, ShotDir()));
  }

  void firstActivation() {
    begin("app_flow_activation.json", "dave", "activation");
    expect(AppTypes::CHLNG_ACT_CODE, "activation_02_activation_code");
    window_->answer(typed(code("dave", "activation_code")));
    expect(AppTypes::CHLNG_PASSWORD, "activation_03_new_password");
    QVERIFY(window_->field<QLineEdit>("leConfirmNewPassword")->isVisible());
    // The gateway's policy is on the screen, and a password against it stays on the screen:
    // the box says why and nothing reaches the gateway.
    auto* rules = window_->field<QTextEdit>("tePassPolicy");
    QVERIFY(rules && rules->isVisible());
    QVERIFY2(rules->toPlainText().contains("Min 1 digit"), qPrintable(rules->toPlainText()));
    const int answersBefore = requests("/checkChallenges.htm").size();
    const QString refused = boxAfter([&] { window_->answer(typed("activated")); }, "activation_04_policy_refused");
    QVERIFY2(refused.contains(QStringLiteral("The passcode does not meet the passcode policy requirements. Check the "
                                             "minimum passcode complexity requirements.")),
             qPrintable(refused));
    QCOMPARE(requests("/checkChallenges.htm").size(), answersBefore);
    QVERIFY(window_->field<QLineEdit>("lePassword")->isEnabled());
    QVERIFY(window_->field<QLineEdit>("lePassword")->text().isEmpty());
    window_->answer(typed("Activ8ted"));
    expect(AppTypes::CHLNG_SEC_QA, "activation_05_secret_question_set");
    QVERIFY(window_->field<QComboBox>("cbQuestions")->isVisible());
    window_->answer(secret("Rex"));
    activatedWithDeviceName("activation_06_device_name", "activation_07_dashboard");
  }

  // The gateway asks for two secret questions at once: the screen asks for each in turn (the
  // first one chosen is no longer offered) and both answers reach the gateway together.
  void activationSettingTwoSecretQuestions() {
    toSecretQuestions("activation_two_questions", QJsonObject{{"count", 2}}, "first_question");
    if (QTest::currentTestFailed()) return;
    auto* questions = window_->field<QComboBox>("cbQuestions");
    auto* progress = window_->field<QLabel>("lblAttempts");
    QVERIFY(questions && progress);
    QCOMPARE(progress->text(), QString("Question 1 of 2"));
    QVERIFY(progress->isVisible());
    const int offered = questions->count();
    const int answersBefore = requests("/checkChallenges.htm").size();
    const QString firstQuestion = questions->itemText(1);  // the driver's choice: item 0 is the blank own one
    QVERIFY(!firstQuestion.isEmpty());
    window_->answer(secret("Rex"));

    // Still this screen, now for the second question; nothing went to the gateway yet.
    QVERIFY(WaitFor([&] { return progress->text() == QString("Question 2 of 2"); }, 5000));
    window_->shot("activation_two_questions_05_second_question");
    QCOMPARE(requests("/checkChallenges.htm").size(), answersBefore);
    QCOMPARE(questions->count(), offered - 1);
    QCOMPARE(questions->findText(firstQuestion), -1);
    QVERIFY(window_->field<QLineEdit>("leAnswer")->text().isEmpty());
    QVERIFY(window_->field<QPushButton>("btnSubmit")->isEnabled());
    // The first question typed again as one's own is refused.
    questions->setEditText(firstQuestion);
    window_->type(window_->field<QLineEdit>("leAnswer"), "Tom");
    window_->type(window_->field<QLineEdit>("leConfirmAnswer"), "Tom");
    const QString taken = boxAfter([&] { window_->submit(); }, "activation_two_questions_06_question_taken");
    QVERIFY2(taken.contains("already chosen"), qPrintable(taken));
    QCOMPARE(progress->text(), QString("Question 2 of 2"));
    QCOMPARE(requests("/checkChallenges.htm").size(), answersBefore);

    const QString secondQuestion = questions->itemText(1);  // the driver's choice again
    QVERIFY(!secondQuestion.isEmpty() && secondQuestion != firstQuestion);
    window_->answer(secret("Paris"));
    activatedWithDeviceName("activation_two_questions_07_device_name", "activation_two_questions_08_dashboard");
    // Both answers went in one submission, and the gateway took them.
    for (const QJsonValue& r : requests("/checkChallenges.htm")) {
      const QJsonValue login = r.toObject().value("login");
      if (login.isObject()) QVERIFY(login.toObject().value("status_code").toInt() != 103);
    }
    // What the gateway stored for dave: exactly the two questions chosen, each with the digest of
    // its own answer (salted with the salt and digests the gateway asked for).
    const QJsonObject dave = gw_->command(QJsonObject{{"cmd", "users"}, {"user", "dave"}}).value("user").toObject();
    const QJsonArray stored = dave.value("secqa").toArray();
    QCOMPARE(stored.size(), 2);
    const QMap<QString, QString> answers{{firstQuestion, "Rex"}, {secondQuestion, "Paris"}};
    QStringList storedQuestions;
    for (const QJsonValue& entry : stored) {
      const QString question = entry.toObject().value("question").toString();
      storedQuestions << question;
      QVERIFY2(answers.contains(question), qPrintable("a question nobody chose: " + question));
      const QJsonObject hash = entry.toObject().value("answer").toObject().value("hash").toObject();
      QVERIFY2(!hash.isEmpty(), qPrintable("no digest stored for " + question));
      QStringList digests;
      for (const QJsonValue& d : hash.value("digests").toArray()) digests << d.toString();
      QCOMPARE(hash.value("value").toString(), answerDigest(answers.value(question), digests, hash.value("salt").toString()));
    }
    storedQuestions.sort();
    QStringList chosen = answers.keys();
    chosen.sort();
    QCOMPARE(storedQuestions, chosen);
  }

  // Questions of the user's own: typed on the screen and taken by the gateway; where the
  // gateway forbids them, the question field only offers its list and the hint invites none.
  void activationWithAnOwnSecretQuestion() {
    toSecretQuestions("own_question", QJsonObject{{"count", 2}}, "first_question");
    if (QTest::currentTestFailed()) return;
    auto* questions = window_->field<QComboBox>("cbQuestions");
    QVERIFY(!questions->lineEdit()->isReadOnly());
    QVERIFY2(window_->field<QLabel>("lblInfo")->text().startsWith("Type your own question"),
             qPrintable(window_->field<QLabel>("lblInfo")->text()));
    const QString own = QStringLiteral("Name of my first teacher?");
    window_->type(questions->lineEdit(), own);
    window_->type(window_->field<QLineEdit>("leAnswer"), "Smith");
    window_->type(window_->field<QLineEdit>("leConfirmAnswer"), "Smith");
    window_->shot("own_question_05_typed");
    window_->submit();
    QVERIFY(WaitFor([&] { return window_->field<QLabel>("lblAttempts")->text() == QString("Question 2 of 2"); }));
    window_->answer(secret("Paris"));
    activatedWithDeviceName("own_question_06_device_name", "own_question_07_dashboard");
    const QJsonObject dave = gw_->command(QJsonObject{{"cmd", "users"}, {"user", "dave"}}).value("user").toObject();
    QVERIFY2(QJsonDocument(dave).toJson().contains(own.toUtf8()), QJsonDocument(dave).toJson().constData());
  }

  void ownSecretQuestionsForbiddenByTheGateway() {
    toSecretQuestions("no_own_question", QJsonObject{{"count", 1}, {"custom_questions", false}}, "question");
    if (QTest::currentTestFailed()) return;
    auto* questions = window_->field<QComboBox>("cbQuestions");
    QVERIFY(questions->lineEdit()->isReadOnly());
    QVERIFY(!questions->currentText().isEmpty());  // the first offered question, no blank item
    QCOMPARE(window_->field<QLabel>("lblInfo")->text(), zvui::SECQA_SET_ADDITIONAL_INFO.text());
    window_->answer(secret("Rex"));
    activatedWithDeviceName("no_own_question_05_device_name", "no_own_question_06_dashboard");
  }

  void newDevice() {
    begin("app_flow_new_device.json", "alice", "new_device");
    expect(AppTypes::CHLNG_PASSWORD, "new_device_02_password");
    const QString password = gw_->user("alice").value("password").toString();
    window_->answer(typed(password));
    expect(AppTypes::CHLNG_EMAIL_ACCESS_CODE, "new_device_03_email_code");
    // The code is sent again: the screen asks again with a new one.
    const QString firstCode = code("alice", "emailotp");
    auto* resend = window_->field<QLabel>("lblResendActCode");
    QVERIFY(resend && resend->isVisible());
    ScreenWindow::click(resend);
    expect(AppTypes::CHLNG_EMAIL_ACCESS_CODE, "new_device_04_email_code_again");
    const QString secondCode = code("alice", "emailotp");
    QVERIFY(secondCode != firstCode);
    window_->answer(typed(secondCode));
    expect(AppTypes::CHLNG_DEV_NAME, "new_device_05_device_name");
    window_->answer(typed("Alice's desk"));
    finish("new_device_06_dashboard");
  }

  void nationalId() {
    begin("app_flow_national_id.json", "alice", "national_id");
    expect(AppTypes::CHLNG_PASSWORD, "national_id_02_password");
    window_->answer(typed(gw_->user("alice").value("password").toString()));
    expect(AppTypes::CHLNG_CUSTOM, "national_id_03_national_id");
    QCOMPARE(E2eWindow()->currentChallengeKind(), 24);
    QVERIFY(window_->field<QLineEdit>("leNationalID"));
    UserAnswer number;
    number.custom = QStringLiteral("42");
    const int boxesBefore = boxes_.texts.size();
    window_->answer(number);
    finish("national_id_04_dashboard");
    QCOMPARE(boxes_.texts.size(), boxesBefore);  // one click, one answer
  }

  void aCustomChallengeOfAnotherNameSwitchesTheUser() {
    begin("app_flow_custom_other.json", "alice", "custom_other");
    expect(AppTypes::CHLNG_PASSWORD, "custom_other_02_password");
    const int boxesBefore = boxes_.texts.size();
    boxes_.nextShot = "custom_other_03_box";
    const int challengesBefore = window_->challenges();
    window_->answer(typed(gw_->user("alice").value("password").toString()));
    // The box, then the user switch: the check-user screen again (after the custom challenge).
    expect(AppTypes::CHLNG_CHECK_USER, "custom_other_04_check_user");
    QCOMPARE(window_->challenges(), challengesBefore + 2);
    QCOMPARE(boxes_.texts.size(), boxesBefore + 1);
    QVERIFY2(boxes_.texts.last().contains(
                 QStringLiteral("Invalid custom challenge, Please try again if issue persists kindly contact admin.")),
             qPrintable(boxes_.texts.last()));
    QCOMPARE(gw_->problems(), QStringList());
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
  }

  void verificationApprovedAtTheGateway() {
    begin("app_flow_verify_auth.json", "alice", "verify_auth");
    expect(AppTypes::CHLNG_PASSWORD, "verify_auth_02_password");
    window_->answer(typed(gw_->user("alice").value("password").toString()));
    expect(AppTypes::CHLNG_VERIFY_AUTH_OPTIONS, "verify_auth_03_waiting");
    QVERIFY(window_->field<QWidget>("lbNotfVAMessage"));
    QVERIFY(!E2eWindow()->busyOverlay());  // the screen waits on its own
    const QJsonObject approved = gw_->command(QJsonObject{{"cmd", "verify_auth"}, {"user", "alice"}});
    QVERIFY2(approved.value("ok").toBool(), QJsonDocument(approved).toJson().constData());
    finish("verify_auth_04_dashboard");
  }

  void forgotPassword() {
    begin("app_flow_forgot_password.json", "alice", "forgot");
    expect(AppTypes::CHLNG_PASSWORD, "forgot_02_password");
    auto* link = window_->field<QLabel>("lblForgotPswd");
    QVERIFY(link && link->isVisible() && link->isEnabled());
    ScreenWindow::click(link);
    expect(AppTypes::CHLNG_SEC_QA, "forgot_03_secret_question");
    const QString question = QString::fromStdString(window_->last().secretQuestion);
    QString secret;
    for (const QJsonValue& qa : gw_->user("alice").value("secqa").toArray()) {
      if (qa.toObject().value("question").toString() == question) secret = qa.toObject().value("answer").toString();
    }
    QVERIFY2(!secret.isEmpty(), qPrintable("no fixture answer to " + question));
    UserAnswer answer;
    answer.secretAnswer = secret;
    window_->answer(answer);
    expect(AppTypes::CHLNG_EMAIL_ACCESS_CODE, "forgot_04_email_code");
    window_->answer(typed(code("alice", "emailotp")));
    expect(AppTypes::CHLNG_PASSWORD, "forgot_05_new_password");
    QVERIFY(window_->field<QLineEdit>("leConfirmNewPassword")->isVisible());
    boxes_.nextShot = "forgot_06_recovery_notice";
    const int boxesBefore = boxes_.texts.size();
    window_->answer(typed("Rec0vered-Pass"));
    // The session ends after the change: the notice, then a login with the new password.
    expect(AppTypes::CHLNG_CHECK_USER, "forgot_07_check_user");
    QCOMPARE(boxes_.texts.size(), boxesBefore + 1);
    QVERIFY2(boxes_.texts.last().contains("Your account recovery was successful!"), qPrintable(boxes_.texts.last()));
    window_->answer(typed("alice"));
    expect(AppTypes::CHLNG_PASSWORD, "forgot_08_password");
    window_->answer(typed("Rec0vered-Pass"));
    finish("forgot_09_dashboard");  // the new password logs in
  }

  void manualVerificationFallsBackToAnEmailCode() {
    begin("app_flow_verify_manual.json", "alice", "verify_manual");
    password("alice", "verify_manual_02_password");
    expect(AppTypes::CHLNG_VERIFY_AUTH_OPTIONS, "verify_manual_03_choice");
    QVERIFY(window_->field<QWidget>("frmManual")->isVisible());
    QVERIFY(!window_->field<QWidget>("frmAuto")->isVisible());
    QVERIFY(window_->field<QPushButton>("btnSubmit")->isVisible());
    // No choice: the box, and the choice stays.
    const QString none = boxAfter([&] { window_->submit(); }, "verify_manual_04_no_choice");
    QVERIFY2(none.contains(QStringLiteral("Kindly select an option to proceed")), qPrintable(none));
    QVERIFY(window_->field<QWidget>("frmManual")->isVisible());
    ScreenWindow::click(window_->field<QRadioButton>("rbFallback"));
    QVERIFY(window_->field<QRadioButton>("rbFallback")->isChecked());
    window_->shot("verify_manual_05_fallback_chosen");
    // The next screen comes from the gateway's answer to this click: the choice, still the last
    // challenge shown, must not pass for it.
    window_->awaitNext();
    window_->submit();
    expect(AppTypes::CHLNG_EMAIL_ACCESS_CODE, "verify_manual_06_email_code");
    window_->answer(typed(code("alice", "emailotp")));
    expect(AppTypes::CHLNG_DEV_NAME, "verify_manual_07_device_name");
    window_->answer(typed("Alice's desk"));
    finish("verify_manual_08_dashboard");
  }

  void manualVerificationNotifiesTheOtherDevices() {
    begin("app_flow_verify_manual.json", "alice", "verify_notify");
    password("alice", "verify_notify_02_password");
    expect(AppTypes::CHLNG_VERIFY_AUTH_OPTIONS, "verify_notify_03_choice");
    ScreenWindow::click(window_->field<QRadioButton>("rbNotify"));
    // As above: the device-name screen comes only after the approval.
    window_->awaitNext();
    window_->submit();
    // The waiting panel at once, without Submit and without the busy overlay.
    QVERIFY(WaitFor([&] { return window_->field<QWidget>("frmAuto")->isVisible(); }));
    QVERIFY(!window_->field<QWidget>("frmManual")->isVisible());
    QVERIFY(!window_->field<QPushButton>("btnSubmit")->isVisible());
    QVERIFY(!E2eWindow()->busyOverlay());
    window_->shot("verify_notify_04_waiting");
    const QJsonObject approved = gw_->command(QJsonObject{{"cmd", "verify_auth"}, {"user", "alice"}});
    QVERIFY2(approved.value("ok").toBool(), QJsonDocument(approved).toJson().constData());
    expect(AppTypes::CHLNG_DEV_NAME, "verify_notify_05_device_name");
    window_->answer(typed("Alice's desk"));
    finish("verify_notify_06_dashboard");
  }

  void fingerprintLeftByCancel() {
    begin("app_flow_biometric.json", "alice", "biometric");
    password("alice", "biometric_02_password");
    expect(AppTypes::CHLNG_USER_BIOMETRIC, "biometric_03_fingerprint");
    // No scanner here: the screen waits for one, without Submit; Cancel is the way out.
    QCOMPARE(window_->field<QLabel>("lblDeviceStatus")->text(), QString("Device is initializing. Please wait..."));
    QVERIFY(!window_->field<QPushButton>("btnSubmit")->isVisible());
    QVERIFY(window_->field<QLabel>("lblSwitchUser")->isVisible());
    const int answersBefore = requests("/checkChallenges.htm").size();
    window_->cancel();
    QVERIFY(WaitFor([] { return AppStateMgr::GetAppState() == APP_STATE_START && !AppStateMgr::IsSdkInitialized(); },
                    20000));
    window_->shot("biometric_04_after_cancel");
    QCOMPARE(requests("/checkChallenges.htm").size(), answersBefore);  // no fingerprint answer went out
    QCOMPARE(gw_->problems(), QStringList());
  }

  void loginIds() {
    start("app_flow_login_id.json", "login_id");
    // A forgotten login id, looked up by the e-mail address.
    auto* forgot = window_->field<QLabel>("lblForgotUsername");
    QVERIFY(forgot && forgot->isVisible());
    ScreenWindow::click(forgot);
    QVERIFY(WaitFor([&] { return window_->field<QComboBox>("cmbForgotUserId") != nullptr && !E2eWindow()->busyOverlay(); }));
    auto* criteria = window_->field<QComboBox>("cmbForgotUserId");
    QVERIFY(criteria->isVisible());
    QCOMPARE(criteria->count(), 2);
    QCOMPARE(criteria->itemText(1), QString("Mobile Number"));
    QCOMPARE(criteria->currentText(), QString("Email-ID"));
    auto* value = window_->field<CustomLineEdit>("leUserLoginId");
    QCOMPARE(value->placeHolderMsg(), QString("Email-ID"));
    window_->shot("login_id_02_forgot_login_id");
    window_->type(value, gw_->user("alice").value("email").toString());
    const QString sent = boxAfter([&] { window_->submit(); }, "login_id_03_forgot_login_id_sent");
    QVERIFY2(!sent.isEmpty(), "no answer to the forgotten login id");
    const QJsonArray lookups = requests("/manageLoginIds.htm");
    QCOMPARE(lookups.size(), 1);
    const QJsonObject lookup = lookups[0].toObject().value("login_ids").toObject();
    QCOMPARE(lookup.value("request").toString(), QString("FGT_LID"));
    QVERIFY2(lookup.value("sent").toArray().contains(QJsonValue("alice")), QJsonDocument(lookup).toJson().constData());
    // Then a login that asks for a login id of the user's own.
    expect(AppTypes::CHLNG_CHECK_USER, "login_id_04_check_user");
    window_->answer(typed("alice"));
    password("alice", "login_id_05_password");
    expect(AppTypes::CHLNG_LOGIN_ID, "login_id_06_login_id");
    QVERIFY(!window_->field<QComboBox>("cmbForgotUserId")->isVisible());
    // An id another user goes by: the gateway's refusal in a box, and the screen again, usable.
    const QString taken = boxAfter([&] { window_->answer(typed("dave")); }, "login_id_07_login_id_taken");
    QVERIFY2(taken.contains("409"), qPrintable(taken));
    QVERIFY(WaitFor([&] {
      auto* field = window_->field<QLineEdit>("leUserLoginId");
      return field && field->isVisible() && field->isEnabled() && !field->isReadOnly() && !E2eWindow()->busyOverlay();
    }));
    window_->shot("login_id_08_login_id_again");
    window_->answer(typed("alice.desk"));
    finish("login_id_09_dashboard");
    const QJsonArray adds = requests("/manageLoginIds.htm");
    QCOMPARE(adds.size(), 3);
    for (int i : {1, 2}) QCOMPARE(adds[i].toObject().value("login_ids").toObject().value("request").toString(), QString("ADD"));
    const QJsonObject alice = gw_->command(QJsonObject{{"cmd", "users"}, {"user", "alice"}}).value("user").toObject();
    QVERIFY2(QJsonDocument(alice).toJson().contains("alice.desk"), QJsonDocument(alice).toJson().constData());
  }

  // Each flow ends at the start screen, also when it failed half-way.
  void cleanup() { QVERIFY(BackToStart()); }
};

int main(int argc, char** argv) { return RunWindowE2e<ChallengeFlowsE2eTest>(argc, argv); }

#include "challenge_flows_e2e_test.moc"

// Logins with the other challenge screens through the program's real window, end to end, each
// against a test gateway of its own scenario: a first activation (activation code, new password,
// one secret question to set, device name), a new device (password, e-mail code sent again,
// device name), a national-id check, a challenge of the gateway's own that the application
// does not know (a box, then a user switch) and a verification on another device approved at
// the gateway. The test types and clicks on the screens; every screen is saved under
// screenshots/<test>/.
#include "app/core/app_state_mgr.h"
#include "app/core/zvui_strings.h"
#include "app/single_instance_guard.h"
#include "tests/app/support/box_watcher.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/window_e2e_app.h"

#include <QDir>
#include <QJsonArray>
#include <QToolButton>
#include <QtTest>

namespace {

QString ShotDir() { return QStringLiteral(QORA_BINARY_DIR) + "/screenshots/challenge_flows_e2e_test"; }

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
  // challenge (check-user) answered with the user's id.
  void begin(const QString& scenario, const QString& user, const QString& prefix) {
    gw_.reset(new TestGatewayProcess(scenario, "alice,dave"));
    QVERIFY2(gw_->running(), "the test gateway did not start");
    AppStateMgr::SetCurrentProfile("testgw", gw_->host(), gw_->port(), gw_->agentInfo(), "", "", "", 0);
    QVERIFY(StartFromStartScreen(*window_, prefix + "_00_start"));
    // Also after the previous flow ended in the dashboard.
    QCOMPARE(E2eWindow()->findChild<QToolButton*>("btnHome")->text(), QString("Home"));
    expect(AppTypes::CHLNG_CHECK_USER, prefix + "_01_check_user");
    window_->answer(typed(user));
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
    window_->answer(typed("Activ8ted"));
    expect(AppTypes::CHLNG_SEC_QA, "activation_04_secret_question_set");
    QVERIFY(window_->field<QComboBox>("cbQuestions")->isVisible());
    UserAnswer secret;
    secret.secretAnswer = QStringLiteral("Rex");
    window_->answer(secret);
    expect(AppTypes::CHLNG_DEV_NAME, "activation_05_device_name");
    window_->answer(typed("Dave's desk"));
    finish("activation_06_dashboard");
    const QJsonObject dave = gw_->command(QJsonObject{{"cmd", "users"}, {"user", "dave"}}).value("user").toObject();
    QCOMPARE(dave.value("state").toString(), QString("active"));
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
    QVERIFY2(boxes_.texts.last().contains(zvui::INVALID_CUSTOM_CHALLENGE.text()), qPrintable(boxes_.texts.last()));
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

  // Each flow ends at the start screen, also when it failed half-way.
  void cleanup() { QVERIFY(BackToStart()); }
};

int main(int argc, char** argv) { return RunWindowE2e<ChallengeFlowsE2eTest>(argc, argv); }

#include "challenge_flows_e2e_test.moc"

// A login through the program's real window, end to end: the application controller and its
// window as the privileged program builds them (fresh application directory, no elevation), the
// real SDK against the test gateway. The test plays the user on the screens: the start button,
// the check-user screen with a group and "Remember Me", a wrong password (the attempts left are
// shown), the right one, the dashboard, the log-out question, the check-user screen again with
// the remembered id; Cancel on the password screen back to the start screen; the switch-user
// link back to the check-user screen; three wrong passwords that block another user. Every view
// is saved under screenshots/<test>/.
#include "app/single_instance_guard.h"
#include "appcore/app_state_mgr.h"
#include "appcore/zvui_strings.h"
#include "tests/app/support/box_watcher.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/window_e2e_app.h"
#include "tests/support/screenshot_folder.h"

#include <QDir>
#include <QJsonArray>
#include <QToolButton>
#include <QtTest>

namespace {

WindowE2eApp* App() { return E2eApp(); }
AppWidget* Window() { return E2eWindow(); }

QString ShotDir() { return ScreenshotFolder("app_login_e2e_test"); }

template <class T>
T* windowChild(const char* name) {
  return Window()->findChild<T*>(QLatin1String(name));
}

UserAnswer typed(const QString& text) {
  UserAnswer a;
  a.text = text;
  return a;
}

}  // namespace

class AppLoginE2eTest : public QObject {
  Q_OBJECT

  TestGatewayProcess gw_{"app_login.json", "alice,bob"};
  std::unique_ptr<ScreenWindow> window_;
  std::unique_ptr<GatewayUser> alice_;
  BoxWatcher boxes_{ShotDir()};

  bool atDashboard() { return AppStateMgr::GetAppState() == APP_STATE_DASHBOARD; }

  // The login statuses the gateway gave to the answers of the current login, in order.
  QList<int> loginStatuses() {
    QList<int> statuses;
    const QJsonArray requests =
        gw_.command(QJsonObject{{"cmd", "requests"}, {"path", "/checkChallenges.htm"}}).value("requests").toArray();
    for (const QJsonValue& r : requests) {
      const QJsonValue login = r.toObject().value("login");
      if (login.isObject() && login.toObject().contains("status_code")) {
        statuses << login.toObject().value("status_code").toInt();
      }
    }
    return statuses;
  }

  // Starts the SDK from the start screen and waits for the first challenge: the check-user screen.
  void start(const QString& shotName) {
    QVERIFY(StartFromStartScreen(*window_, shotName));
    const QORAAuthResponse_s* first = window_->waitForChallenge(20000);
    QVERIFY(first);
    QCOMPARE(first->challengeType, AppTypes::CHLNG_CHECK_USER);
  }

  // Answers the check-user screen as alice and waits for the password screen.
  void toPassword() {
    window_->answer(alice_->answerFor(window_->last()));
    const QORAAuthResponse_s* password = window_->waitForChallenge(20000);
    QVERIFY(password);
    QCOMPARE(password->challengeType, AppTypes::CHLNG_PASSWORD);
    QVERIFY(window_->field<QLineEdit>("lePassword"));
  }

 private slots:
  void initTestCase() {
    QVERIFY2(gw_.running(), "the test gateway did not start");
    // As qora-client --no-elevation builds it; the user presses the start button here.
    QVERIFY(OpenStartScreen(ShotDir(), gw_));
    window_.reset(new ScreenWindow(Window(), [] { return App()->qoraController; }, ShotDir()));
    alice_.reset(new GatewayUser(gw_, "alice"));
    QVERIFY(alice_->known());
    alice_->groupLabel = "Branch A";
    alice_->rememberMe = true;
  }

  void checkUserWithGroupAndRememberMe() {
    start("01_start");
    auto* group = window_->field<QComboBox>("cmbGroup");
    QVERIFY(group && group->isVisible());
    QVERIFY(group->findText("Branch A") >= 0);
    QVERIFY(window_->field<QCheckBox>("cbRememberUsername")->isVisible());
    QCOMPARE(windowChild<QLabel>("lblHeaderTitle")->text(), QString("LOGIN"));
    QVERIFY(!windowChild<QPushButton>("btnLogout")->isVisible());
    window_->shot("02_check_user");
    toPassword();
    QCOMPARE(AppStateMgr::GetDisplayUserName(), QString("alice#BRA"));
    QCOMPARE(AppStateMgr::GetSessionUsername(), QString("alice"));
    QVERIFY(AppStateMgr::IsUsernameRemembered() || AppStateMgr::ShouldAutoPopulateUserID());
    QCOMPARE(windowChild<QLabel>("lblWelcome")->text(), QStringLiteral("Welcome %1").arg("alice#BRA"));
    window_->shot("03_password");
  }

  void aWrongPasswordShowsTheAttemptsLeft() {
    const int boxesBefore = boxes_.texts.size();
    boxes_.nextShot = "04_wrong_password_box";
    window_->answer(typed(QStringLiteral("not-the-password")));
    const QORAAuthResponse_s* again = window_->waitForChallenge(20000);
    QVERIFY(again);
    QCOMPARE(again->challengeType, AppTypes::CHLNG_PASSWORD);
    QVERIFY(WaitFor([&] { return boxes_.texts.size() > boxesBefore; }, 10000));
    QVERIFY2(boxes_.texts.last().contains("Invalid credentials"), qPrintable(boxes_.texts.last()));
    auto* attempts = window_->field<QLabel>("lblAttempts");
    QVERIFY(attempts && attempts->isVisible());
    // The gateway allows alice three attempts: two are left.
    QCOMPARE(attempts->text(), QString("Attempts Left : 2"));
    QCOMPARE(window_->field<QLineEdit>("lePassword")->text(), QString());
    QCOMPARE(loginStatuses().last(), 103);
    window_->shot("05_password_again");
  }

  void theRightPasswordReachesTheDashboard() {
    window_->answer(typed(alice_->password()));
    QVERIFY(WaitFor([this] { return atDashboard(); }, 30000));
    QCOMPARE(loginStatuses().last(), 100);
    QVERIFY(windowChild<QPushButton>("btnLogout")->isVisible());
    QCOMPARE(windowChild<QLabel>("lblHeaderTitle")->text(), QString("DASHBOARD"));
    QCOMPARE(windowChild<QToolButton>("btnHome")->text(), QString("Dashboard"));
    QCOMPARE(windowChild<QLabel>("lblWelcome")->text(), QStringLiteral("Welcome %1").arg("alice#BRA"));
    QVERIFY(!AppStateMgr::GetSessionID().isEmpty());
    window_->shot("06_dashboard");
  }

  void logOutConfirmedAndTheRememberedId() {
    const int boxesBefore = boxes_.texts.size();
    boxes_.nextShot = "07_log_out_question";
    ScreenWindow::click(windowChild<QPushButton>("btnLogout"));
    QVERIFY(WaitFor([&] { return boxes_.texts.size() > boxesBefore; }, 10000));
    QVERIFY2(boxes_.texts.last().contains("Are you sure you want to logout?"), qPrintable(boxes_.texts.last()));
    QVERIFY(gw_.command(QJsonObject{{"cmd", "wait"}, {"what", "requests"}, {"path", "/invalidateUserSession.htm"}})
                .value("ok")
                .toBool());
    const QORAAuthResponse_s* first = window_->waitForChallenge(20000);
    QVERIFY(first);
    QCOMPARE(first->challengeType, AppTypes::CHLNG_CHECK_USER);
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
    QVERIFY(!windowChild<QPushButton>("btnLogout")->isVisible());
    QCOMPARE(window_->field<QLineEdit>("leUsername")->text(), QString("alice"));
    // The remembered id comes with the choice that remembered it.
    QVERIFY(window_->field<QCheckBox>("cbRememberUsername")->isChecked());
    window_->shot("08_check_user_remembered");
  }

  void cancelOnThePasswordScreenEndsAtTheStart() {
    toPassword();
    window_->shot("09_password_before_cancel");
    window_->cancel();
    QVERIFY(WaitFor([] { return AppStateMgr::GetAppState() == APP_STATE_START && !AppStateMgr::IsSdkInitialized(); },
                    30000));
    QVERIFY(WaitFor([] { return !Window()->busyOverlay(); }, 10000));
    QVERIFY(Window()->findChild<QPushButton*>("BtnLogin")->isVisible());
    QVERIFY(windowChild<QFrame>("fraSubHeader")->isHidden());
  }

  void switchUserLinkReturnsToCheckUser() {
    start("10_start_after_cancel");
    toPassword();
    const int before = window_->challenges();
    auto* link = window_->field<QLabel>("lblSwitchUser");
    QVERIFY(link && link->isVisible());
    ScreenWindow::click(link);
    const QORAAuthResponse_s* first = window_->waitForChallenge(20000);
    QVERIFY(first);
    QVERIFY(window_->challenges() > before);
    QCOMPARE(first->challengeType, AppTypes::CHLNG_CHECK_USER);
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
    // A user switch does not fill in the remembered id.
    QCOMPARE(window_->field<QLineEdit>("leUsername")->text(), QString());
    QVERIFY(!window_->field<QCheckBox>("cbRememberUsername")->isChecked());
    window_->shot("11_check_user_after_switch");
  }

  // The last allowed wrong password blocks the user: while the gateway's message is open, the
  // screen behind it shows no attempts left, not the count from before that answer. "No" to the
  // unblocking leads back to the check-user screen.
  void threeWrongPasswordsBlockTheUser() {
    GatewayUser bob(gw_, "bob");
    QVERIFY(bob.known());
    bob.groupLabel = "Branch A";
    window_->answer(bob.answerFor(window_->last()));
    const QORAAuthResponse_s* password = window_->waitForChallenge(20000);
    QVERIFY(password);
    QCOMPARE(password->challengeType, AppTypes::CHLNG_PASSWORD);
    QStringList behindBoxes;
    boxes_.whenShown = [&](QWidget*) {
      auto* attempts = window_->field<QLabel>("lblAttempts");
      behindBoxes << (attempts && attempts->isVisible() ? attempts->text() : QString("(none)"));
    };
    boxes_.declined << "Attempts exhausted";
    for (int attempt = 1; attempt <= 3; ++attempt) {
      const int boxesBefore = boxes_.texts.size();
      boxes_.nextShot = QString("12_wrong_password_%1_box").arg(attempt);
      window_->answer(typed(QStringLiteral("not-the-password")));
      QVERIFY(WaitFor([&] { return boxes_.texts.size() > boxesBefore; }, 20000));
      if (attempt < 3) {
        QVERIFY(window_->waitForChallenge(20000));
        window_->shot(QString("12_wrong_password_%1").arg(attempt));
      }
    }
    boxes_.whenShown = nullptr;
    QVERIFY2(boxes_.texts.last().startsWith("Attempts exhausted"), qPrintable(boxes_.texts.last()));
    QCOMPARE(loginStatuses().last(), 141);
    QCOMPARE(behindBoxes.last(), zvui::ATTEMPTS_LEFT.text().arg(0));
    const QORAAuthResponse_s* first = window_->waitForChallenge(20000);
    QVERIFY(first);
    QCOMPARE(first->challengeType, AppTypes::CHLNG_CHECK_USER);
    window_->shot("13_check_user_after_block");
  }

  void theGatewayFoundNothingWrong() { QCOMPARE(gw_.problems(), QStringList()); }

  void cleanupTestCase() { BackToStart(); }
};

int main(int argc, char** argv) { return RunWindowE2e<AppLoginE2eTest>(argc, argv); }

#include "app_login_e2e_test.moc"

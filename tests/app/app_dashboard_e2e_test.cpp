// From initialisation to the dashboard and back, end to end: the application controller and
// its window as the privileged program builds them (fresh application directory), the real SDK
// against the test gateway with application settings, user groups, user settings and a
// configuration list. The test plays the user at the window's boundary: each challenge the SDK
// controller hands to the window is answered through the window's own request, as the screens
// will. A login to the dashboard, log-off to the first challenge, a login whose configuration is
// fetched, the gateway ending the session (message, new SDK controller), and a login after it.
// Message boxes are the real ones; screenshots of each view go to screenshots/<test>/.
#include "app/app_controller.h"
#include "app/process_entry.h"
#include "app/single_instance_guard.h"
#include "appcore/app_ini.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "appcore/resource.h"
#include "appcore/utils.h"
#include "appcore/zvui_strings.h"
#include "tests/app/support/boundary_window.h"
#include "tests/app/support/box_watcher.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/wait_for.h"
#include "tests/app/support/window_e2e_app.h"
#include "tests/app/support/window_grab.h"
#include "tests/support/screenshot_folder.h"
#include "ui/challenges/app_widget.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

WindowE2eApp* App() { return E2eApp(); }

QString ShotDir() { return ScreenshotFolder("app_dashboard_e2e_test"); }

QImage grab(QWidget* w) { return GrabWindowImage(w); }

QString unscrambled(QString text) { return utils::Unscramble(text); }

}  // namespace

class AppDashboardE2eTest : public QObject {
  Q_OBJECT

  TestGatewayProcess gw_{"app_dashboard.json", "alice,bob,carol,dave"};
  std::unique_ptr<BoundaryWindow> window_;
  std::unique_ptr<GatewayUser> alice_;
  BoxWatcher boxes_{ShotDir()};

  void shot(const QString& name) {
    QTest::qWait(150);  // let the view settle before its picture
    QVERIFY(grab(App()->mainWidget).save(ShotDir() + "/" + name + ".png"));
  }

  bool loggedIn() { return AppStateMgr::GetAppState() == APP_STATE_DASHBOARD; }  // the built dashboard

  // Logs alice in from the first challenge; the kinds the window showed.
  std::vector<int> logIn() {
    return LogIn(*window_, *alice_, [this] { return loggedIn(); });
  }

  int requestsTo(const QString& path) {
    return gw_.command(QJsonObject{{"cmd", "requests"}, {"path", path}}).value("requests").toArray().size();
  }

 private slots:
  void initTestCase() {
    QVERIFY2(gw_.running(), "the test gateway did not start");
    // As qora-client --no-elevation builds it; the test starts the SDK itself, the start view
    // must not.
    QVERIFY(OpenStartScreen(ShotDir(), gw_));
    window_.reset(new BoundaryWindow(App()->mainWidget, [] { return App()->qoraController; }));
    alice_.reset(new GatewayUser(gw_, "alice"));
    QVERIFY(alice_->known());
    alice_->groupLabel = "Branch A";
    alice_->rememberMe = true;
    shot("01_start");
  }

  void initialisationAppliesTheApplicationSettings() {
    window_->attach();
    emit App()->mainWidget->Initialize();
    QVERIFY(WaitFor([] { return AppStateMgr::IsSdkInitialized(); }, 30000));
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
    QVERIFY(AppStateMgr::IsServiceFrameEnabled());
    QVERIFY(AppStateMgr::ShowUrl());
    QVERIFY(!AppStateMgr::ShowVirtualKeyboard());
    QVERIFY(!AppStateMgr::IsCopyPasteBlocked());
    QCOMPARE(AppStateMgr::getUserIDDisplayLetterCase(), LETTER_CASE_LOWER);
    QCOMPARE(AppStateMgr::GetUserIDResponseLetterCase(), LETTER_CASE_LOWER);
    QCOMPARE(AppStateMgr::GetEmailInputLength(), 64);
    QCOMPARE(AppStateMgr::GetLoginIdRegex(), QString("[a-z0-9.]{2,30}"));
    QCOMPARE(int(AppStateMgr::GetLoginFrameDetails().size()), 2);
    QVERIFY(!AppStateMgr::GetAgentId().isEmpty());
    const QORAAuthResponse_s* first = window_->waitForChallenge(20000);
    QVERIFY(first);
    QCOMPARE(first->challengeType, AppTypes::CHLNG_CHECK_USER);
    shot("02_first_challenge");
  }

  void aLoginReachesTheDashboard() {
    const std::vector<int> kinds = logIn();
    QVERIFY2(loggedIn(), qPrintable(QString("kinds answered: %1").arg(kinds.size())));
    QCOMPARE(kinds.front(), int(AppTypes::CHLNG_CHECK_USER));
    QVERIFY(std::find(kinds.begin(), kinds.end(), int(AppTypes::CHLNG_PASSWORD)) != kinds.end());

    // The session and the user's settings.
    QCOMPARE(AppStateMgr::GetSessionUsername(), QString("alice"));
    QCOMPARE(AppStateMgr::GetDisplayUserName(), QString("alice#BRA"));
    QCOMPARE(AppStateMgr::GetPrimaryGroupName(), QString("Staff"));
    QCOMPARE(AppStateMgr::GetSecondaryGroupNames(), (QStringList{"Ops", "Audit"}));
    QVERIFY(!AppStateMgr::GetSessionID().isEmpty());
    QVERIFY(!AppStateMgr::GetDeviceUuid().isEmpty());
    QCOMPARE(AppStateMgr::GetSessionPassword(), alice_->password());
    QCOMPARE(AppStateMgr::GetNotfTimeInterval(), 60);
    QCOMPARE(AppStateMgr::GetPassExpiryMessage(), QString("Your passcode expires in 5 days"));
    QCOMPARE(AppStateMgr::GetPassExpiryEpochTS(), QString("1767225600"));
    // The configuration list that came with the login: a web dashboard, updates announced.
    QCOMPARE(AppStateMgr::GetControlPanelMode(), AppTypes::CP_MODE_URL);
    QCOMPARE(AppStateMgr::GetControlPanelData(), QString("https://portal.example.test/home?user=__USERNAME__"));
    QCOMPARE(AppStateMgr::GetUpdateUrl(), QString("https://127.0.0.1:9/updates/config.json"));
    QCOMPARE(AppStateMgr::ReplaceMacrosFromString(AppStateMgr::GetControlPanelData()),
             QString("https://portal.example.test/home?user=alice"));

    // What the INI file remembers for the next start.
    QSettings ini(AppStateMgr::GetIniFile(), QSettings::IniFormat);
    QCOMPARE(ini.value("CACHE/REMEMBEREDGRP").toString(), QString("alice"));
    QCOMPARE(unscrambled(ini.value("USERGRPS/GROUP_NAME_LIST").toString()), QString("BRA"));
    const QString record = "USER_GROUP_DETAILS/" + AppStateMgr::GetAgentId() + "/";
    QCOMPARE(unscrambled(ini.value(record + AppIni::GroupDetailsGroupKey()).toString()), QString("BRA"));
    QCOMPARE(unscrambled(ini.value(record + AppIni::GroupDetailsUserKey()).toString()), QString("alice"));
    QCOMPARE(ini.value(record + "USERID_DISPLAY_TYPE").toString(), QString("FQDN"));
    QCOMPARE(ini.value(record + "USERID_SUBMISSION_TYPE").toString(), QString("RELATIVE"));
    QCOMPARE(ini.value(record + "SEPARATOR").toString(), QString("#"));
    QVERIFY(!AppStateMgr::IsUsernameRemembered());
    QCOMPARE(requestsTo("/getConfig.htm"), 0);
    // Nothing went wrong on the way: the only box is the dashboard's notice of the user's
    // password expiry (the user settings carry one).
    QCOMPARE(boxes_.texts, QStringList{"Your passcode expires in 5 days"});
    shot("03_logged_in");
  }

  void logOffReturnsToTheFirstChallenge() {
    emit App()->mainWidget->LogOff();
    QVERIFY(gw_.command(QJsonObject{{"cmd", "wait"}, {"what", "requests"}, {"path", "/invalidateUserSession.htm"}})
                .value("ok")
                .toBool());
    const QORAAuthResponse_s* first = window_->waitForChallenge(20000);
    QVERIFY(first);
    QCOMPARE(first->challengeType, AppTypes::CHLNG_CHECK_USER);
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
    QVERIFY(AppStateMgr::IsSdkInitialized());
    QCOMPARE(AppStateMgr::GetSessionID(), QString());
    QCOMPARE(AppStateMgr::GetControlPanelMode(), AppTypes::CP_MODE_NONE);
    // The dashboard is gone, and so is its header: nothing names a view that is not there while
    // the next login's first screen is on its way (the boundary took it here).
    auto* header = App()->mainWidget->findChild<QWidget*>("fraSubHeader");
    QVERIFY(header);
    QVERIFY(!header->isVisible());
    QVERIFY(!App()->mainWidget->findChild<QWidget*>("btnLogout")->isVisible());
    shot("04_logged_off");
  }

  // Without a configuration in the login reply the dashboard waits for the fetched one.
  void aLoginWithTheFetchedConfiguration() {
    const QJsonObject set = gw_.command(QJsonObject{
        {"cmd", "configure"}, {"set", QJsonObject{{"create_user_session", QJsonObject{{"config", ""}}}}}});
    QVERIFY(set.value("ok").toBool());
    alice_->rememberMe = false;
    logIn();
    QVERIFY(loggedIn());
    QCOMPARE(requestsTo("/getConfig.htm"), 1);
    QCOMPARE(AppStateMgr::GetControlPanelMode(), AppTypes::CP_MODE_BUTTON_PANEL);
    QVERIFY2(AppStateMgr::GetControlPanelData().contains("\"BTN_BROWSER\""), qPrintable(AppStateMgr::GetControlPanelData()));
    QCOMPARE(AppStateMgr::GetUpdateUrl(), QString());
    shot("05_second_login");
  }

  // The gateway ends the session: the message, a new SDK controller, and the user starts again.
  void anEndedSessionStartsAgain() {
    const QString session = AppStateMgr::GetSessionID();
    const QJsonObject channel = gw_.command(
        QJsonObject{{"cmd", "wait"}, {"what", "push_channels"}, {"ssnid", session}, {"timeout_s", 20}}, 30000);
    QVERIFY2(channel.value("ok").toBool(), QJsonDocument(channel).toJson().constData());
    QPointer<QoraController> old = App()->qoraController;
    const int boxesBefore = boxes_.texts.size();
    boxes_.nextShot = "06_session_expired_message";
    const QJsonObject pushed = gw_.command(QJsonObject{
        {"cmd", "push"}, {"ssnid", session}, {"message", QJsonObject{{"body", QJsonObject{{"req_type", "cache_cleanup"}}}}}});
    QVERIFY(!pushed.value("pushed").toArray().isEmpty());
    QVERIFY(WaitFor([&] { return boxes_.texts.size() > boxesBefore && App()->qoraController != old; }, 30000));
    boxes_.nextShot = "box";  // the next login's notice keeps its own picture
    QVERIFY(old.isNull());
    // The gateway's push carries neither an error nor a status of its own: the built-in text.
    QCOMPARE(boxes_.texts.size(), boxesBefore + 1);
    QCOMPARE(
        boxes_.texts.last(),
        QStringLiteral("Your session has expired and you have been logged out. You will be redirected to login page."));
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_START);
    QVERIFY(!AppStateMgr::IsSdkInitialized());
    QCOMPARE(AppStateMgr::GetSessionUsername(), QString());
    shot("07_start_after_expiry");

    window_->attach();
    emit App()->mainWidget->Initialize();
    QVERIFY(WaitFor([] { return AppStateMgr::IsSdkInitialized(); }, 30000));
    logIn();
    QVERIFY(loggedIn());
    QCOMPARE(AppStateMgr::GetSessionUsername(), QString("alice"));
    QCOMPARE(AppStateMgr::GetControlPanelMode(), AppTypes::CP_MODE_BUTTON_PANEL);
    shot("08_login_after_expiry");
  }

  void theGatewayFoundNothingWrong() { QCOMPARE(gw_.problems(), QStringList()); }

  void cleanupTestCase() {
    emit App()->QoraTerminate();
    WaitFor([] { return AppStateMgr::GetAppState() == APP_STATE_START && !AppStateMgr::IsSdkInitialized(); }, 20000);
  }
};

int main(int argc, char** argv) { return RunWindowE2e<AppDashboardE2eTest>(argc, argv); }

#include "app_dashboard_e2e_test.moc"

// The dashboard after a login through the program's real window, end to end against the test
// gateway: a password update the gateway refuses and one with a wrong current password (each
// followed by a new login), then the password and the secret question changed from the
// dashboard's own buttons (each screen inside the dashboard, the gateway checking what arrives),
// a time-based code shown
// and compared with the code the gateway computes, and the about box. The test types and clicks
// as a user; every view is saved under screenshots/<test>/.
#include "app/single_instance_guard.h"
#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/zvui_strings.h"
#include "tests/app/support/box_watcher.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/window_e2e_app.h"
#include "tests/support/screenshot_folder.h"
#include "ui/challenges/about_box.h"
#include "ui/challenges/widget_manager.h"
#include "ui/management/control_panel_frame.h"
#include "ui/management/cp_bar.h"
#include "ui/management/totp_frame.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {

QString ShotDir() { return ScreenshotFolder("dashboard_updates_e2e_test"); }

const QString kNewPassword = QStringLiteral("Upd4ted-Pass!");

ControlPanelFrame* Dashboard() {
  return qobject_cast<ControlPanelFrame*>(E2eWindow()->frameCache()->getWidget(WidgetManager::CONTROL_PANEL_FRAME));
}

ChlngHandlerFrame* Host() {
  return qobject_cast<ChlngHandlerFrame*>(E2eWindow()->frameCache()->getWidget(WidgetManager::CHALLENGE_HOST_FRAME));
}

// The update screen of that name, once it is in the dashboard's view page and the window is
// no longer busy.
QWidget* UpdateScreen(const QString& name) {
  QWidget* found = nullptr;
  WaitFor(
      [&] {
        ControlPanelFrame* dashboard = Dashboard();
        if (!dashboard || dashboard->viewPanelWidget() != Host() || E2eWindow()->busyOverlay()) return false;
        QWidget* screen = Host()->currentChallengeFrame();
        if (!screen || screen->objectName() != name || !screen->isVisible()) return false;
        found = screen;
        return true;
      },
      20000);
  return found;
}

// The dashboard's button for an update action.
QToolButton* UpdateButton(const QString& action) {
  for (QToolButton* button : Dashboard()->buttons()) {
    if (button->property(qUtf8Printable(AppLiterals::CP_BTN_PROP_ACTION)).toString() == action) return button;
  }
  return nullptr;
}

bool AtDashboardHome() {
  return AppStateMgr::GetAppState() == APP_STATE_DASHBOARD && E2eWindow()->currentContentWidget() == Dashboard() &&
         Dashboard()->currentIndex() == 0 && !E2eWindow()->busyOverlay();
}

}  // namespace

class DashboardUpdatesE2eTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestGatewayProcess> gw_;
  std::unique_ptr<ScreenWindow> window_;
  std::unique_ptr<GatewayUser> alice_;
  BoxWatcher boxes_{ShotDir()};

  int requestsTo(const QString& path) {
    return gw_->command(QJsonObject{{"cmd", "requests"}, {"path", path}}).value("requests").toArray().size();
  }

  // Waits for the next box and returns its text (empty when none came). The boxes after it get
  // the watcher's generic picture name, so that they do not overwrite its picture.
  QString nextBox(int before) {
    WaitFor([&] { return boxes_.texts.size() > before; }, 20000);
    boxes_.nextShot = QStringLiteral("box");
    return boxes_.texts.size() > before ? boxes_.texts.at(before) : QString();
  }

  // Back to the dashboard home after an update. The application controller sends the window
  // home itself once its window calls forward that request; until then the user's Home does.
  static void goHome() {
    if (!WaitFor([] { return AtDashboardHome(); }, 2000)) {
      ScreenWindow::click(E2eWindow()->findChild<QToolButton*>("btnHome"));
    }
    QVERIFY(WaitFor([] { return AtDashboardHome(); }, 10000));
  }

  // Submits the filled update screen: the gateway's success box, then the dashboard home.
  void submitUpdate(QWidget* screen, const QString& boxShot, const QString& success) {
    const int before = boxes_.texts.size();
    boxes_.nextShot = boxShot;
    ScreenWindow::click(screen->findChild<QPushButton*>("btnSubmit"));
    const QString box = nextBox(before);
    QVERIFY2(box.contains(success), qPrintable(box));
    goHome();
  }

  static void type(QWidget* screen, const char* field, const QString& text) {
    auto* edit = screen->findChild<QLineEdit*>(QLatin1String(field));
    QVERIFY2(edit && edit->isVisible(), field);
    edit->setFocus();
    QTest::keyClicks(edit, text);
  }

  // Logs off through the dashboard's button and logs in again, answering the password screen
  // with the given password.
  void logOffAndLogIn(const QString& password) {
    const int before = boxes_.texts.size();
    ScreenWindow::click(E2eWindow()->findChild<QPushButton*>("btnLogout"));  // the watcher answers "Yes"
    QVERIFY(nextBox(before).contains(QStringLiteral("logout")));
    logIn(password);
  }

  // Walks the login from its first screen to the dashboard, answering the password screen with
  // the given password.
  void logIn(const QString& password) {
    QVERIFY(WaitFor([] { return AppStateMgr::GetAppState() == APP_STATE_CHALLENGE; }, 20000));
    QElapsedTimer timer;
    timer.start();
    bool passwordAsked = false;
    QStringList story;  // what the window showed and what was answered
    while (!AtDashboardHome() && timer.elapsed() < 60000) {
      const QORAAuthResponse_s* shown = window_->waitForChallenge(200);
      if (!shown) continue;
      QWidget* screen = window_->screen();
      story << QString("kind %1 mode %2 on %3")
                   .arg(shown->challengeType)
                   .arg(shown->opMode)
                   .arg(screen ? screen->objectName() : QStringLiteral("no screen"));
      UserAnswer answer = alice_->answerFor(*shown);
      if (shown->challengeType == AppTypes::CHLNG_PASSWORD) {
        answer.text = password;
        passwordAsked = true;
      }
      window_->answer(answer);
    }
    if (!AtDashboardHome()) window_->shot("login_not_finished");
    const QWidget* content = E2eWindow()->currentContentWidget();
    story << QString("state %1, content %2, boxes: %3")
                 .arg(int(AppStateMgr::GetAppState()))
                 .arg(content ? content->objectName() : QStringLiteral("none"), boxes_.texts.join(" | "));
    QVERIFY2(passwordAsked, qPrintable(story.join('\n')));
    QVERIFY2(AtDashboardHome(), qPrintable(story.join('\n')));
    QCOMPARE(gw_->problems(), QStringList());
  }

  // Opens the dashboard's password update and fills it in (pictures of the screen before and
  // after, where named).
  QWidget* fillPasswordUpdate(const QString& openShot, const QString& filledShot,
                              const QString& current = QString()) {
    QToolButton* button = UpdateButton(AppLiterals::CP_BTN_ACTION_UPDATE_PASS);
    if (!button) return nullptr;
    ScreenWindow::click(button);
    QWidget* screen = UpdateScreen("PasswordFrame");
    if (!screen) return nullptr;
    if (!openShot.isEmpty()) window_->shot(openShot);
    type(screen, "leCurrentPassword", current.isEmpty() ? alice_->password() : current);
    type(screen, "lePassword", kNewPassword);
    type(screen, "leConfirmNewPassword", kNewPassword);
    if (!filledShot.isEmpty()) window_->shot(filledShot);
    return screen;
  }

 private slots:
  void initTestCase() {
    QVERIFY(OpenStartScreen(ShotDir()));
    window_.reset(new ScreenWindow(E2eWindow(), [] { return E2eApp()->qoraController; }, ShotDir()));

    // Time-based codes on, a password and a secret question at login; alice may change her
    // password to the test's new one and sets one secret question when she updates it.
    gw_.reset(new TestGatewayProcess("post_login.json", "alice"));
    QVERIFY2(gw_->running(), "the test gateway did not start");
    QVERIFY(gw_->command(QJsonObject{{"cmd", "set_user"}, {"user", "alice"},
                                     {"set", QJsonObject{{"new_password", kNewPassword}}}})
                .value("ok")
                .toBool());
    QVERIFY(gw_->command(QJsonObject{
                             {"cmd", "configure"},
                             {"set", QJsonObject{{"login", QJsonObject{{"kinds", QJsonObject{{"secqa:set",
                                                                         QJsonObject{{"count", 1}}}}}}}}}})
                .value("ok")
                .toBool());
    alice_.reset(new GatewayUser(*gw_, "alice"));
    AppStateMgr::SetCurrentProfile("testgw", gw_->host(), gw_->port(), gw_->agentInfo(), "", "", "", 0);
    QVERIFY(StartFromStartScreen(*window_, "00_start"));
    LogIn(*window_, *alice_, [] { return AppStateMgr::GetAppState() == APP_STATE_DASHBOARD; });
    QVERIFY2(WaitFor([] { return AtDashboardHome(); }, 30000), qPrintable(boxes_.texts.join(" | ")));
    QVERIFY(WaitFor([] { return AppStateMgr::GetUpdatePasswordChallengeCount() != 0; }, 10000));
    window_->shot("01_dashboard");
  }

  // The gateway refuses the first update: the user is told, stays on the dashboard, logs off and
  // logs in again with the password that still holds. The refused new password is not taken for
  // the one the user logged in with, so the update after that goes through.
  void passwordRefusedByTheGateway() {
    QVERIFY(gw_->command(QJsonObject{{"cmd", "reply"},
                                     {"rule", QJsonObject{{"path", "/updateCredentials.htm"},
                                                          {"times", 1},
                                                          {"body", QJsonObject{{"status_code", 119},
                                                                               {"message", "Update refused"}}}}}})
                .value("ok")
                .toBool());
    QWidget* screen = fillPasswordUpdate("02_password_update", QString());
    QVERIFY2(screen, "no password screen in the dashboard");
    const int before = boxes_.texts.size();
    boxes_.nextShot = "02a_password_refused_box";
    ScreenWindow::click(screen->findChild<QPushButton*>("btnSubmit"));
    const QString box = nextBox(before);
    QVERIFY2(!box.isEmpty() && !box.contains(QStringLiteral("successfully")), qPrintable(box));
    goHome();
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_DASHBOARD);
    logOffAndLogIn(alice_->password());
  }

  // A wrong current password: one box says so and that the session ends, and the login starts
  // again. The box's own event loop runs while the session ends behind it.
  void wrongCurrentPassword() {
    QWidget* screen = fillPasswordUpdate(QString(), QString(), QStringLiteral("Not-the-pass-1"));
    QVERIFY2(screen, "no password screen in the dashboard");
    const int before = boxes_.texts.size();
    boxes_.nextShot = "02b_wrong_current_password_box";
    ScreenWindow::click(screen->findChild<QPushButton*>("btnSubmit"));
    const QString box = nextBox(before);
    QVERIFY2(box.startsWith(zvui::UPDATE_FAIL_WRONG_CURRENT_PSWD.text()), qPrintable(box));
    logIn(alice_->password());
    QCOMPARE(boxes_.texts.size(), before + 1);
  }

  void passwordFromTheDashboard() {
    QWidget* screen = fillPasswordUpdate(QString(), "03_password_update_filled");
    QVERIFY2(screen, "no password screen in the dashboard");
    QCOMPARE(E2eWindow()->currentContentWidget(), static_cast<QWidget*>(Dashboard()));
    submitUpdate(screen, "04_password_updated_box", QStringLiteral("User credential updated successfully."));
    window_->shot("05_dashboard_after_password");
    QVERIFY(requestsTo("/updateCredentials.htm") >= 1);
    QCOMPARE(gw_->problems(), QStringList());
  }

  // The next login takes the new password (the gateway offers each listing of updatable
  // credentials for one update, so the secret question is changed in a new session).
  void logInAgainWithTheNewPassword() { logOffAndLogIn(kNewPassword); }

  // Cancel on an update screen goes back to the dashboard, and the secret question is then
  // changed on a fresh screen.
  void secretQuestionFromTheDashboard() {
    QToolButton* button = UpdateButton(AppLiterals::CP_BTN_ACTION_UPDATE_SECQA);
    QVERIFY(button);
    ScreenWindow::click(button);
    QWidget* screen = UpdateScreen("SecQnAFrame");
    QVERIFY2(screen, "no secret-question screen in the dashboard");
    window_->shot("06_secret_question_update");
    ScreenWindow::click(screen->findChild<QPushButton*>("btnCancel"));
    QVERIFY(WaitFor([] { return AtDashboardHome(); }, 10000));
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_DASHBOARD);
    window_->shot("07_cancelled_to_dashboard");

    ScreenWindow::click(UpdateButton(AppLiterals::CP_BTN_ACTION_UPDATE_SECQA));
    screen = UpdateScreen("SecQnAFrame");
    QVERIFY(screen);
    auto* questions = screen->findChild<QComboBox*>("cbQuestions");
    QVERIFY(questions && questions->isVisible() && questions->count() > 1);
    questions->setCurrentIndex(1);
    const QString question = questions->currentText();
    type(screen, "leAnswer", "Blue Harbour");
    auto* confirm = screen->findChild<QLineEdit*>("leConfirmAnswer");
    if (confirm && confirm->isVisible()) type(screen, "leConfirmAnswer", "Blue Harbour");
    window_->shot("08_secret_question_filled");
    submitUpdate(screen, "09_secret_question_updated_box", QStringLiteral("User credential updated successfully."));
    QCOMPARE(gw_->problems(), QStringList());
    // The gateway keeps the new question for the next login.
    const QJsonObject alice = gw_->command(QJsonObject{{"cmd", "users"}, {"user", "alice"}}).value("user").toObject();
    QVERIFY2(QJsonDocument(alice).toJson().contains(question.toUtf8()), QJsonDocument(alice).toJson().constData());
  }

  void timeBasedCode() {
    auto* totp = E2eWindow()->findChild<QPushButton*>("btnTotp");
    QVERIFY(WaitFor([totp] { return totp->isVisible() && totp->isEnabled(); }, 20000));
    ScreenWindow::click(totp);
    TotpFrame* view = nullptr;
    QVERIFY(WaitFor(
        [&] {
          view = qobject_cast<TotpFrame*>(Dashboard()->viewPanelWidget());
          return view && !E2eWindow()->busyOverlay() && !view->ring()->text.isEmpty();
        },
        20000));
    window_->shot("10_time_based_code");
    // The code of the time step the view shows, or of the one just before or after when the
    // step turned while the request travelled.
    const QStringList codes = gw_->totpCodesAround("alice", QDateTime::currentSecsSinceEpoch());
    QVERIFY2(codes.contains(view->ring()->text), qPrintable(view->ring()->text + " not in " + codes.join(",")));
    QCOMPARE(E2eWindow()->findChild<QLabel*>("lblHeaderTitle")->text(), QStringLiteral("Access Token"));
    ScreenWindow::click(E2eWindow()->findChild<QToolButton*>("btnHome"));
    QVERIFY(WaitFor([] { return AtDashboardHome(); }, 10000));
  }

  void aboutBox() {
    // What the box shows when it appears (the box watcher closes it right after its picture).
    struct OnShow : QObject {
      QString title, text;
      bool eventFilter(QObject* watched, QEvent* event) override {
        auto* about = qobject_cast<AboutUs*>(watched);
        if (about && event->type() == QEvent::Show && title.isEmpty()) {
          title = about->windowTitle();
          text = about->findChild<QTextBrowser*>("tbAboutusData")->toPlainText();
        }
        return false;
      }
    } shown;
    qApp->installEventFilter(&shown);
    boxes_.nextShot = "11_about_box";
    ScreenWindow::click(E2eWindow()->findChild<QPushButton*>("btnAboutUs"));  // the watcher closes it
    qApp->removeEventFilter(&shown);
    QCOMPARE(shown.title, "About " + AppStateMgr::GetAppName());
    QVERIFY2(shown.text.contains("Application Version : " + AppStateMgr::GetAppVersion()), qPrintable(shown.text));
    QVERIFY2(shown.text.contains("ZAVRID SDK Version : " + QoraController::QoraGetSdkVersion()),
             qPrintable(shown.text));
    QVERIFY(QFile::exists(ShotDir() + "/11_about_box.png"));
  }

  void cleanupTestCase() { QVERIFY(BackToStart()); }
};

int main(int argc, char** argv) { return RunWindowE2e<DashboardUpdatesE2eTest>(argc, argv); }

#include "dashboard_updates_e2e_test.moc"

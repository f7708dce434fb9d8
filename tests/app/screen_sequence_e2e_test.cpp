// Cancel and Escape on every screen of a login and of the dashboard, each reached the way a user
// reaches it, after each screen that can come before it, in the program's one real window
// against test gateways (one per kind of login, kept for the whole test). Each row of the table
// walks its path from the start screen, presses Cancel or Escape on the last screen, and checks
// where the window ends and what the gateway recorded since the key: a login ends at the start
// screen with the SDK ended (its application session invalidated, nothing answered, no user
// logged off); the dashboard's own screens end at the dashboard's home with the session kept
// (nothing invalidated). Screens that keep Escape for themselves stay as they are, and their
// Cancel then ends them. The code screens come for each kind of code (e-mail, SMS, one-time,
// the unblock flow's after a blocked user said "Yes"), the password screen also as the update
// of an expired password. "Remember Me" rows: the remembered id comes back ticked after a log-off
// and after the SDK starts again. A blocked user is asked before the unblock flow starts. After
// logins that registered time-based codes, the program starts again without its gateway: the
// header's button leads to the password that unlocks the codes (and first to the choice of the
// user when the device keeps two); Cancel abandons the unlock at the start screen with nothing
// sent, the right password shows the code, and three wrong ones make the device forget the
// codes. Every screen and ending is saved under screenshots/<test>/.
#include "app/single_instance_guard.h"
#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/zvui_strings.h"
#include "tests/app/support/box_watcher.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/window_e2e_app.h"
#include "tests/support/screenshot_folder.h"
#include "ui/challenges/widget_manager.h"
#include "ui/management/control_panel_frame.h"
#include "ui/management/cp_bar.h"
#include "ui/management/notifications/live_notification_list_frame.h"
#include "ui/management/notifications/live_notification_object_frame.h"
#include "ui/management/totp_frame.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <map>
#include <memory>

namespace {

QString ShotDir() { return ScreenshotFolder("screen_sequence_e2e_test"); }

// A port of this machine where nothing listens (the gateway out of reach).
int ClosedPort() {
  QTcpServer server;
  return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 1;  // closed when it goes
}

ControlPanelFrame* Dashboard() {
  return qobject_cast<ControlPanelFrame*>(E2eWindow()->frameCache()->getWidget(WidgetManager::CONTROL_PANEL_FRAME));
}

ChlngHandlerFrame* Host() {
  return qobject_cast<ChlngHandlerFrame*>(E2eWindow()->frameCache()->getWidget(WidgetManager::CHALLENGE_HOST_FRAME));
}

bool AtStart() {
  return AppStateMgr::GetAppState() == APP_STATE_START && !AppStateMgr::IsSdkInitialized() &&
         !E2eWindow()->busyOverlay();
}

bool AtDashboardHome() {
  return AppStateMgr::GetAppState() == APP_STATE_DASHBOARD && E2eWindow()->currentContentWidget() == Dashboard() &&
         Dashboard()->currentIndex() == 0 && !E2eWindow()->busyOverlay();
}

// The screen in the challenge host, wherever the host is (content area or dashboard page), once
// the window is no longer busy; null otherwise.
QWidget* HostedScreen() {
  ChlngHandlerFrame* host = Host();
  if (!host || !host->isVisible() || E2eWindow()->busyOverlay()) return nullptr;
  QWidget* screen = host->currentChallengeFrame();
  return screen && screen->isVisible() && screen->isEnabled() ? screen : nullptr;
}

LiveNotificationListFrame* LiveList() {
  auto* list = qobject_cast<LiveNotificationListFrame*>(
      E2eWindow()->frameCache()->getWidget(WidgetManager::LIVE_NOTIFICATIONS_FRAME));
  return list && list->isVisible() && !list->rows().isEmpty() && !E2eWindow()->busyOverlay() ? list : nullptr;
}

// The pending notifications on the dashboard's page, the one asked about still among them.
bool AtNotifications(const QString& pending) {
  if (AppStateMgr::GetAppState() != APP_STATE_DASHBOARD || !LiveList()) return false;
  for (LiveNotificationObjectFrame* row : LiveList()->rows()) {
    if (row->mqszNotfID == pending) return true;
  }
  return false;
}

// The side panel's button that shows itself as the active one (null: none or several).
QToolButton* ActiveSideButton() {
  QToolButton* active = nullptr;
  for (const char* name : {"btnHome", "btnProxySettings", "btnConnectionProfileSettings", "btnSettings", "btnServices"}) {
    auto* button = E2eWindow()->findChild<QToolButton*>(QLatin1String(name));
    if (!button || !button->styleSheet().contains(zvui::SIDE_PANEL_BUTTON_ACTIVE.text())) continue;
    if (active) return nullptr;
    active = button;
  }
  return active;
}

// The count of attempts the hosted screen shows (empty: none shown).
QString AttemptsShown() {
  auto* label = HostedScreen() ? HostedScreen()->findChild<QLabel*>("lblAttempts") : nullptr;
  return label && label->isVisible() ? label->text() : QString();
}

// The header's time-based-code button, shown and usable.
bool TotpButtonOffered() {
  auto* button = E2eWindow()->findChild<QPushButton*>("btnTotp");
  return button && button->isVisible() && button->isEnabled();
}

QToolButton* DashboardButton(const QString& action) {
  for (QToolButton* button : Dashboard()->buttons()) {
    if (button->property(qUtf8Printable(AppLiterals::CP_BTN_PROP_ACTION)).toString() == action) return button;
  }
  return nullptr;
}

QJsonObject button(const QString& name, const QString& action) {
  return QJsonObject{{"name", name}, {"action", action}, {"img", ":/SurfWeb"}};
}

// A login of batches of one kind each, in this order.
QJsonObject loginFlow(const QStringList& kinds) {
  QJsonArray batches;
  for (const QString& kind : kinds) batches.append(QJsonArray{kind});
  return QJsonObject{{"login", QJsonObject{{"flows", QJsonObject{{"login", batches}}}}}};
}

// The gateways of the table by name: the scenario file and what is set over it.
struct GatewaySetup {
  QString scenario;
  QJsonObject settings;
};

std::map<QString, GatewaySetup> Setups() {
  const QJsonObject dashboard{
      {"create_user_session",
       QJsonObject{{"config",
                    QJsonObject{{"config",
                                 QJsonArray{QJsonObject{
                                     {"key", "control_panel_v1"},
                                     {"value", QJsonObject{{"mode", "BUTTON_PANEL"},
                                                           {"data", QJsonArray{button("Access Code", "BTN_GENERATE_ACCESS_CODE"),
                                                                               button("Login Id", "BTN_ADD_LOGIN_ID")}}}}}}}}}}},
      {"login", QJsonObject{{"kinds", QJsonObject{{"secqa:set", QJsonObject{{"count", 1}}}}}}}};
  // Time-based codes on: each login registers the user's code generator on this device.
  QJsonObject codes = dashboard;
  codes.insert("totp", QJsonObject{{"enabled", true}});
  return {
      {"login ids", {"app_flow_login_id.json", {}}},
      {"activation", {"app_flow_activation.json", {}}},
      {"new device", {"app_flow_new_device.json", {}}},
      {"verify auth", {"app_flow_verify_auth.json", {}}},
      {"verify manual", {"app_flow_verify_manual.json", {}}},
      {"national id", {"app_flow_national_id.json", {}}},
      {"fingerprint", {"app_flow_biometric.json", {}}},
      {"forgot password", {"app_flow_forgot_password.json", {}}},
      {"dashboard", {QString(), dashboard}},
      {"time-based codes", {QString(), codes}},
      {"notifications", {"notifications.json", {}}},
      // After the password, a code sent by SMS; a plain one-time code.
      {"sms code", {QString(), loginFlow({"pass", "smsotp"})}},
      {"one-time code", {QString(), loginFlow({"pass", "otp"})}},
      // A blocked user who says "Yes" to the unblock question: an e-mail code, then the password.
      {"unblock", {QString(), {}}},
  };
}

// One row: the gateway, the path to the screen (steps as named in go()), the key, and where
// the window ends.
enum class Ending {
  Start,           // the login ends: the start screen, the SDK ended
  DashboardHome,   // back on the dashboard's home, the session kept
  StaysThenStart,  // Escape is the screen's own: nothing happens; its Cancel ends the login
  StaysThenHome,   // the same on a dashboard screen: Cancel goes home
  Notifications,   // back on the pending notifications, the one asked about still pending
  StaysThenNotifications,
  Offline,         // started without its gateway: the start screen, the time-based-code button kept
  StaysThenOffline,
};

// The ending a Cancel gives where Escape stays on the screen.
Ending AfterCancel(Ending e) {
  switch (e) {
    case Ending::StaysThenStart:
      return Ending::Start;
    case Ending::StaysThenHome:
      return Ending::DashboardHome;
    case Ending::StaysThenNotifications:
      return Ending::Notifications;
    case Ending::StaysThenOffline:
      return Ending::Offline;
    default:
      return e;
  }
}

bool Stays(Ending e) { return AfterCancel(e) != e; }

struct Row {
  QString gateway;
  QStringList path;
  QString screen;  // object name of the screen the path ends on
  bool escape;
  Ending ending;
  // The check-user screen: the id filled in and "Remember Me" ticked (null: not checked).
  QString filledId;
  bool ticked = false;
};

}  // namespace

Q_DECLARE_METATYPE(Row)

class ScreenSequenceE2eTest : public QObject {
  Q_OBJECT

  std::map<QString, std::unique_ptr<TestGatewayProcess>> gateways_;
  TestGatewayProcess* gw_ = nullptr;
  std::unique_ptr<ScreenWindow> window_;
  BoxWatcher boxes_{ShotDir()};
  QString rowName_;
  int shots_ = 0;

  TestGatewayProcess& gateway(const QString& name) {
    auto& slot = gateways_[name];
    if (!slot) {
      const GatewaySetup setup = Setups().at(name);
      slot.reset(new TestGatewayProcess(setup.scenario, "alice,bob,carol,dave"));
      if (slot->running() && !setup.settings.isEmpty()) {
        slot->command(QJsonObject{{"cmd", "configure"}, {"set", setup.settings}});
      }
    }
    return *slot;
  }

  // The next picture's file name: its number, the row and what it shows.
  QString shotName(const QString& what) {
    QString name = QStringLiteral("%1_%2_%3").arg(++shots_, 3, 10, QLatin1Char('0')).arg(rowName_, what);
    return name.replace(QRegularExpression("[^A-Za-z0-9_]+"), "_");
  }

  void shot(const QString& what) { window_->shot(shotName(what)); }

  QJsonObject user(const QString& name) { return gw_->user(name); }

  QString code(const QString& name, const QString& kind) {
    const QJsonObject answer = gw_->command(QJsonObject{{"cmd", "codes"}, {"user", name}});
    const QJsonValue v = answer.value("codes").toObject().value(kind);
    return v.isArray() ? v.toArray().last().toString() : v.toString();
  }

  int recorded(const QString& path, int since) {
    return gw_->command(QJsonObject{{"cmd", "requests"}, {"path", path}, {"since", since}})
        .value("requests")
        .toArray()
        .size();
  }

  // Every request the gateway recorded since that index, whatever its path.
  int allRecorded(int since) {
    return gw_->command(QJsonObject{{"cmd", "requests"}, {"since", since}}).value("requests").toArray().size();
  }

  // The index of the gateway's next request record.
  int nextRecord() {
    return gw_->command(QJsonObject{{"cmd", "requests"}, {"path", "/none"}}).value("next").toInt();
  }

  // The challenge of that kind on the screen.
  void expect(int kind) {
    const QORAAuthResponse_s* shown = window_->waitForChallenge(20000);
    QVERIFY2(shown, qPrintable(QString("no challenge %1; boxes: %2").arg(kind).arg(boxes_.texts.join(" | "))));
    QCOMPARE(int(shown->challengeType), kind);
  }

  // Some screen of that name in the host, usable.
  void expectScreen(const QString& name) {
    QVERIFY2(WaitFor([&] { return HostedScreen() && HostedScreen()->objectName() == name; }, 20000),
             qPrintable(QString("no %1 on the screen").arg(name)));
  }

  QString boxAfter(const std::function<void()>& act) {
    const int before = boxes_.texts.size();
    boxes_.nextShot = shotName("box");
    act();
    if (!WaitFor([&] { return boxes_.texts.size() > before; }, 20000)) return QString();
    return boxes_.texts.last();
  }

  void typeInto(const char* field, const QString& text) {
    auto* edit = HostedScreen() ? HostedScreen()->findChild<QLineEdit*>(QLatin1String(field)) : nullptr;
    QVERIFY2(edit && edit->isVisible(), field);
    window_->type(edit, text);
  }

  void clickIn(const char* name) {
    QWidget* widget = HostedScreen() ? HostedScreen()->findChild<QWidget*>(QLatin1String(name)) : nullptr;
    QVERIFY2(widget && widget->isVisible() && widget->isEnabled(), name);
    ScreenWindow::click(widget);
  }

  UserAnswer typed(const QString& text) {
    UserAnswer a;
    a.text = text;
    return a;
  }

  // One step of a path, as the user takes it.
  void go(const QString& step) {
    const QString password = user("alice").value("password").toString();
    if (step == "start") {
      QVERIFY(StartFromStartScreen(*window_, shotName("start")));
      expect(AppTypes::CHLNG_CHECK_USER);
    } else if (step == "alice" || step == "bob" || step == "dave") {
      window_->answer(typed(step));
      expect(step == "dave" ? AppTypes::CHLNG_ACT_CODE : AppTypes::CHLNG_PASSWORD);
    } else if (step == "alice remembered" || step == "bob remembered") {
      UserAnswer a = typed(step.section(' ', 0, 0));
      a.rememberMe = true;
      window_->answer(a);
      expect(AppTypes::CHLNG_PASSWORD);
    } else if (step == "password") {
      window_->answer(typed(password));
    } else if (step == "bob's password") {
      window_->answer(typed(user("bob").value("password").toString()));
    } else if (step == "wrong password") {
      const QString box = boxAfter([&] { window_->answer(typed("not-the-password")); });
      QVERIFY2(box.contains("Invalid credentials"), qPrintable(box));
      expect(AppTypes::CHLNG_PASSWORD);
    } else if (step == "switch user") {
      window_->awaitNext();
      clickIn("lblSwitchUser");
      expect(AppTypes::CHLNG_CHECK_USER);
    } else if (step == "forgot login id") {
      clickIn("lblForgotUsername");
      expectScreen("LoginIDFrame");
    } else if (step == "unknown e-mail") {
      typeInto("leUserLoginId", "nobody@example.test");
      const QString box = boxAfter([&] { clickIn("btnSubmit"); });
      QVERIFY2(!box.isEmpty(), "no answer to the unknown e-mail");
      expectScreen("LoginIDFrame");
    } else if (step == "login id") {
      expect(AppTypes::CHLNG_LOGIN_ID);
      expectScreen("LoginIDFrame");
    } else if (step == "taken login id") {
      typeInto("leUserLoginId", "dave");
      const QString box = boxAfter([&] { clickIn("btnSubmit"); });
      QVERIFY2(box.contains("409"), qPrintable(box));
      expectScreen("LoginIDFrame");
    } else if (step == "activation code") {
      window_->answer(typed(code("dave", "activation_code")));
      expect(AppTypes::CHLNG_PASSWORD);
    } else if (step == "new password") {
      window_->answer(typed("Activ8ted"));
      expect(AppTypes::CHLNG_SEC_QA);
    } else if (step == "secret question") {
      UserAnswer a;
      a.secretAnswer = "Rex";
      window_->answer(a);
      expect(AppTypes::CHLNG_DEV_NAME);
    } else if (step == "to the e-mail code") {
      window_->answer(typed(password));
      expect(AppTypes::CHLNG_EMAIL_ACCESS_CODE);
    } else if (step == "resend") {
      window_->awaitNext();
      clickIn("lblResendActCode");
      expect(AppTypes::CHLNG_EMAIL_ACCESS_CODE);
    } else if (step == "e-mail code") {
      window_->answer(typed(code("alice", "emailotp")));
      expect(AppTypes::CHLNG_DEV_NAME);
    } else if (step == "to the verification") {
      window_->answer(typed(password));
      expect(AppTypes::CHLNG_VERIFY_AUTH_OPTIONS);
    } else if (step == "no choice") {
      const QString box = boxAfter([&] { clickIn("btnSubmit"); });
      QVERIFY2(box.contains(zvui::OPTION_NOT_SELECTED.text()), qPrintable(box));
    } else if (step == "to the SMS code") {
      window_->answer(typed(password));
      expect(AppTypes::CHLNG_SMS_ACCESS_CODE);
    } else if (step == "to the one-time code") {
      // The SDK hands a plain one-time code to the activation-code callback: the window shows
      // it on the activation-code screen (no callback of the SDK brings kind 10).
      window_->answer(typed(password));
      expect(AppTypes::CHLNG_ACT_CODE);
    } else if (step == "carol") {
      window_->answer(typed(step));
      expect(AppTypes::CHLNG_PASSWORD);
    } else if (step == "carol's expired password") {
      // The login ends with the password expired: a notice, and the update on expiry follows.
      window_->answer(typed(user("carol").value("password").toString()));
      expect(AppTypes::CHLNG_PASSWORD);
      QVERIFY(WaitFor([] { return HostedScreen() && HostedScreen()->objectName() == "PasswordFrame" &&
                                  HostedScreen()->findChild<QLineEdit*>("leCurrentPassword")->isVisible(); },
                      20000));
    } else if (step == "blocked alice, yes") {
      // Blocked before this login: the gateway refuses her, the box asks, "Yes" (its default)
      // starts the unblock flow with an e-mail code.
      gw_->command(QJsonObject{{"cmd", "set_user"}, {"user", "alice"}, {"set", QJsonObject{{"state", "blocked"}}}});
      const QString box = boxAfter([&] { window_->answer(typed("alice")); });
      QVERIFY2(box.contains(zvui::UNBLOCK_ACCOUNT_QUESTION.text()), qPrintable(box));
      expect(AppTypes::CHLNG_EMAIL_ACCESS_CODE);
    } else if (step == "to the national id") {
      window_->answer(typed(password));
      expect(AppTypes::CHLNG_CUSTOM);
    } else if (step == "to the fingerprint") {
      window_->answer(typed(password));
      expect(AppTypes::CHLNG_USER_BIOMETRIC);
    } else if (step == "forgot password") {
      window_->awaitNext();
      clickIn("lblForgotPswd");
      expect(AppTypes::CHLNG_SEC_QA);
    } else if (step == "dashboard") {
      window_->answer(typed(password));
      QVERIFY2(WaitFor([] { return AtDashboardHome(); }, 30000), qPrintable(boxes_.texts.join(" | ")));
    } else if (step == "bob's dashboard") {
      window_->answer(typed(user("bob").value("password").toString()));
      QVERIFY2(WaitFor([] { return AtDashboardHome(); }, 30000), qPrintable(boxes_.texts.join(" | ")));
    } else if (step == "to the notifications") {
      window_->answer(typed(password));
      QVERIFY2(WaitFor([] { return AtNotifications("note-password"); }, 30000), qPrintable(boxes_.texts.join(" | ")));
    } else if (step == "answer with a step-up") {
      LiveNotificationListFrame* list = LiveList();
      QVERIFY(list);
      LiveNotificationObjectFrame* row = nullptr;
      for (LiveNotificationObjectFrame* r : list->rows()) {
        if (r->mqszNotfID == "note-password") row = r;
      }
      QVERIFY(row);
      ScreenWindow::click(row);
      QVERIFY(WaitFor([&] { return list->activeNotificationId() == "note-password"; }, 10000));
      QPushButton* accept = nullptr;
      for (QPushButton* b : list->responseButtons()) {
        if (b->property("ResponseAction").toString() == "ACCEPT") accept = b;
      }
      QVERIFY(accept);
      ScreenWindow::click(accept);
      expect(AppTypes::CHLNG_PASSWORD);
      expectScreen("PasswordFrame");
    } else if (step == "generate") {
      ScreenWindow::click(DashboardButton(AppLiterals::CP_BTN_ACTION_G_ACCESS_CODE));
      expectScreen("AccessCodeFrame");
    } else if (step == "add login id") {
      ScreenWindow::click(DashboardButton(AppLiterals::CP_BTN_ACTION_ADD_LOGIN_ID));
      expectScreen("LoginIDFrame");
    } else if (step == "update password") {
      ScreenWindow::click(DashboardButton(AppLiterals::CP_BTN_ACTION_UPDATE_PASS));
      expectScreen("PasswordFrame");
    } else if (step == "update secret question") {
      ScreenWindow::click(DashboardButton(AppLiterals::CP_BTN_ACTION_UPDATE_SECQA));
      expectScreen("SecQnAFrame");
    } else if (step == "cancel to home") {
      clickIn("btnCancel");
      QVERIFY(WaitFor([] { return AtDashboardHome(); }, 20000));
    } else if (step == "settings") {
      ScreenWindow::click(E2eWindow()->findChild<QToolButton*>("btnSettings"));
      QVERIFY(WaitFor([] {
        QWidget* shown = E2eWindow()->currentContentWidget();
        return shown && shown->objectName() == "SettingsFrame" && shown->isVisible();
      }, 20000));
    } else if (step == "log off") {
      QVERIFY(boxAfter([] { ScreenWindow::click(E2eWindow()->findChild<QPushButton*>("btnLogout")); })
                  .contains("Are you sure you want to logout?"));
      expect(AppTypes::CHLNG_CHECK_USER);
    } else if (step == "alice's codes" || step == "bob's codes") {
      // The login registered the user's time-based codes on this device (the gateway took the
      // first code): from then on the user is one of the device's users.
      const std::string name = step.section('\'', 0, 0).toStdString();
      QVERIFY2(WaitFor(
                   [&] {
                     const std::vector<std::string> users = AppStateMgr::GetTotpUsernames();
                     return std::find(users.begin(), users.end(), name) != users.end();
                   },
                   30000),
               qPrintable(QString::fromStdString(name) + " has no time-based codes"));
    } else if (step == "offline") {
      // The program starts again and its gateway cannot be reached: the start fails with a box,
      // and the start screen offers the time-based codes the device keeps.
      QVERIFY(BackToStart());
      AppStateMgr::SetTotpUsernames({});  // a new run knows only what the device stored
      AppStateMgr::SetCurrentProfile("testgw", gw_->host(), ClosedPort(), gw_->agentInfo(), "", "", "", 0);
      shot("offline start");
      QPointer<QPushButton> start = E2eWindow()->findChild<QPushButton*>("BtnLogin");
      QVERIFY(start && start->isVisible());
      window_->attach();
      const QString box = boxAfter([&] { ScreenWindow::click(start); });
      QVERIFY2(!box.isEmpty(), "no word of the unreachable gateway");
      QVERIFY2(WaitFor(
                   [] {
                     return AppStateMgr::GetAppState() == APP_STATE_INIT_FAILED && !E2eWindow()->busyOverlay() &&
                            TotpButtonOffered();
                   },
                   30000),
               "no time-based-code button after the failed start");
      shot("offline");
    } else if (step == "time-based code") {
      // One user of the device: the password that unlocks the codes; several: the choice first.
      window_->awaitNext();
      const bool choice = AppStateMgr::GetTotpUsernames().size() > 1;
      ScreenWindow::click(E2eWindow()->findChild<QPushButton*>("btnTotp"));
      if (choice) {
        expectScreen("CheckUserFrame");
      } else {
        expect(AppTypes::CHLNG_TOTP);
        expectScreen("PasswordFrame");
        QCOMPARE(AttemptsShown(), zvui::ATTEMPTS_LEFT.text().arg(3));  // every login gives them all again
      }
    } else if (step == "alice's time-based code") {
      typeInto("leUsername", "alice");
      clickIn("btnSubmit");
      expect(AppTypes::CHLNG_TOTP);
      expectScreen("PasswordFrame");
      // The names offered under the login id field went with its screen.
      for (QWidget* top : QApplication::topLevelWidgets()) {
        QVERIFY2(!(top->objectName() == "UserIDCompleterPopup" && top->isVisible()), "the list of names stayed open");
      }
      QCOMPARE(AttemptsShown(), zvui::ATTEMPTS_LEFT.text().arg(3));
    } else if (step == "wrong time-based-code password") {
      const int left = AttemptsShown().section(' ', -1).toInt();
      QVERIFY2(left > 1, qPrintable(AttemptsShown()));
      const QString box = boxAfter([&] { window_->answer(typed("not-the-password")); });
      QVERIFY2(box.contains("Invalid authentication details received."), qPrintable(box));
      expect(AppTypes::CHLNG_TOTP);
      expectScreen("PasswordFrame");
      // The SDK asks again at once, one attempt fewer, and then refuses the answer: the new
      // prompt's count stays (a late refused record would bring back the count from before).
      QTest::qWait(300);
      QCOMPARE(AttemptsShown(), zvui::ATTEMPTS_LEFT.text().arg(left - 1));
    } else if (step == "again") {
      // The SDK ended and started again, as a new run of the program starts it.
      QVERIFY(BackToStart());
      go("start");
    } else {
      QFAIL(qPrintable("unknown step " + step));
    }
  }

  void pressOn(QWidget* screen, bool escape) {
    if (!escape) {
      auto* cancel = screen->findChild<QPushButton*>(QStringLiteral("btnCancel"));
      QVERIFY(cancel && cancel->isVisible() && cancel->isEnabled());
      ScreenWindow::click(cancel);
      return;
    }
    // Where the user's keys go: the focused widget of the screen.
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !screen->isAncestorOf(focused)) focused = screen->focusWidget() ? screen->focusWidget() : screen;
    QTest::keyClick(focused, Qt::Key_Escape);
  }

  // Where a Cancel (or an Escape that cancels) ends, and what the gateway heard since.
  void checkEnding(Ending ending, int since) {
    if (ending == Ending::Notifications) {
      // The step-up was not given: the notification stays unanswered, the session stays.
      QVERIFY2(WaitFor([] { return AtNotifications("note-password"); }, 20000),
               "the pending notifications did not come back");
      QTest::qWait(300);  // a log-off, had one been asked for, would be under way by now
      QCOMPARE(recorded("/updateNotification.htm", since), 0);
      QCOMPARE(recorded("/invalidateUserSession.htm", since), 0);
      QCOMPARE(recorded("/invalidateAppSession.htm", since), 0);
      QVERIFY(AppStateMgr::IsSdkInitialized());
    } else if (ending == Ending::Offline) {
      // The unlock is abandoned: the start screen, where the device's users keep their codes.
      QVERIFY2(WaitFor([] { return AtStart(); }, 30000), "the window did not end at the start screen");
      QVERIFY2(WaitFor([] { return TotpButtonOffered(); }, 10000), "the time-based-code button went");
      QTest::qWait(300);  // anything sent for the cancel would be recorded by now
      QCOMPARE(allRecorded(since), 0);
    } else if (ending == Ending::Start) {
      QVERIFY2(WaitFor([] { return AtStart(); }, 30000), "the login did not end at the start screen");
      // The SDK ended: its application session goes; no user was logged off, nothing answered.
      QVERIFY(gw_->command(QJsonObject{{"cmd", "wait"}, {"what", "requests"}, {"path", "/invalidateAppSession.htm"},
                                       {"since", since}})
                  .value("ok")
                  .toBool());
      QCOMPARE(recorded("/invalidateUserSession.htm", since), 0);
    } else {
      QVERIFY2(WaitFor([] { return AtDashboardHome(); }, 20000), "the dashboard's home did not come back");
      QTest::qWait(300);  // a log-off, had one been asked for, would be under way by now
      QCOMPARE(recorded("/invalidateUserSession.htm", since), 0);
      QCOMPARE(recorded("/invalidateAppSession.htm", since), 0);
      QVERIFY(AppStateMgr::IsSdkInitialized());
    }
    QCOMPARE(recorded("/checkChallenges.htm", since), 0);
    shot("after");
  }

  static void add(const char* name, const QString& gateway, const QStringList& path, const QString& screen,
                  Ending ending, const QString& filledId = QString(), bool ticked = false) {
    for (bool escape : {false, true}) {
      // Cancel always ends as Escape on a screen that passes Escape on.
      QTest::addRow("%s, %s", name, escape ? "Escape" : "Cancel")
          << Row{gateway, path, screen, escape, escape ? ending : AfterCancel(ending), filledId, ticked};
    }
  }

  // Alice logs in once (her time-based codes get registered), logs off, and the program starts
  // again without its gateway: the start screen offers the time-based-code button.
  void toOfflineStart() {
    gw_ = &gateway("time-based codes");
    QVERIFY2(gw_->running(), "the test gateway did not start");
    ChooseGatewayProfile(*gw_);
    for (const char* step : {"start", "alice", "dashboard", "alice's codes", "log off", "offline"}) {
      go(step);
      if (QTest::currentTestFailed()) return;
    }
  }

 private slots:
  void initTestCase() {
    QVERIFY(OpenStartScreen(ShotDir()));
    window_.reset(new ScreenWindow(E2eWindow(), [] { return E2eApp()->qoraController; }, ShotDir()));
  }

  void cancelAndEscape_data() {
    QTest::addColumn<Row>("row");
    const Ending start = Ending::Start, stays = Ending::StaysThenStart, home = Ending::DashboardHome,
                 staysHome = Ending::StaysThenHome;
    // The check-user screen after the start screen, after a user switch, after a refused password.
    add("check user after the start", "login ids", {"start"}, "CheckUserFrame", start);
    add("check user after a user switch", "login ids", {"start", "alice", "switch user"}, "CheckUserFrame", start);
    // The password screen after the check-user screen and after a wrong password.
    add("password after check user", "login ids", {"start", "alice"}, "PasswordFrame", stays);
    add("password after a wrong one", "login ids", {"start", "alice", "wrong password"}, "PasswordFrame", stays);
    // The login-id screens: recovering one from the check-user screen (and again after the
    // gateway found nothing), setting one after the password (and again after a taken one).
    add("recover login id after check user", "login ids", {"start", "forgot login id"}, "LoginIDFrame", start);
    add("recover login id after no match", "login ids", {"start", "forgot login id", "unknown e-mail"},
        "LoginIDFrame", start);
    add("set login id after the password", "login ids", {"start", "alice", "password", "login id"}, "LoginIDFrame",
        start);
    add("set login id after a taken one", "login ids",
        {"start", "alice", "password", "login id", "taken login id"}, "LoginIDFrame", start);
    // A first activation: activation code, new password, secret question to set, device name.
    add("activation code after check user", "activation", {"start", "dave"}, "ActCodeFrame", start);
    add("new password after the activation code", "activation", {"start", "dave", "activation code"},
        "PasswordFrame", stays);
    add("secret question after the new password", "activation",
        {"start", "dave", "activation code", "new password"}, "SecQnAFrame", stays);
    add("device name after the secret question", "activation",
        {"start", "dave", "activation code", "new password", "secret question"}, "DeviceAliasFrame", stays);
    // A new device: the e-mail code after the password and after it was sent again; the device name.
    add("e-mail code after the password", "new device", {"start", "alice", "to the e-mail code"}, "AccessCodeFrame",
        start);
    add("e-mail code after a resend", "new device", {"start", "alice", "to the e-mail code", "resend"},
        "AccessCodeFrame", start);
    add("device name after the e-mail code", "new device", {"start", "alice", "to the e-mail code", "e-mail code"},
        "DeviceAliasFrame", stays);
    // Verification on another device: waiting, choosing, and choosing after no choice.
    add("waiting verification after the password", "verify auth", {"start", "alice", "to the verification"},
        "VerifyAuthFrame", start);
    add("verification choice after the password", "verify manual", {"start", "alice", "to the verification"},
        "VerifyAuthFrame", start);
    add("verification choice after no choice", "verify manual",
        {"start", "alice", "to the verification", "no choice"}, "VerifyAuthFrame", start);
    add("SMS code after the password", "sms code", {"start", "alice", "to the SMS code"}, "AccessCodeFrame", start);
    add("one-time code after the password", "one-time code", {"start", "alice", "to the one-time code"},
        "ActCodeFrame", start);
    // An expired password: the update on expiry after the login that found it.
    add("password update on expiry after the password", "activation", {"start", "carol", "carol's expired password"},
        "PasswordFrame", stays);
    // A blocked user said "Yes": the unblock flow's first screen.
    add("unblock e-mail code after the blocked box", "unblock", {"start", "blocked alice, yes"}, "AccessCodeFrame",
        start);
    add("national id after the password", "national id", {"start", "alice", "to the national id"}, "NationalId",
        stays);
    add("fingerprint after the password", "fingerprint", {"start", "alice", "to the fingerprint"},
        "BiometricAuthenticationFrame", stays);
    add("secret answer after forgot password", "forgot password", {"start", "alice", "forgot password"},
        "SecQnAFrame", stays);
    // The dashboard's own screens, each after the dashboard's home and after the others.
    add("generate view after the dashboard", "dashboard", {"start", "alice", "dashboard", "generate"},
        "AccessCodeFrame", home);
    add("generate view after its own cancel", "dashboard",
        {"start", "alice", "dashboard", "generate", "cancel to home", "generate"}, "AccessCodeFrame", home);
    add("add login id after the generate view", "dashboard",
        {"start", "alice", "dashboard", "generate", "cancel to home", "add login id"}, "LoginIDFrame", home);
    add("add login id after a taken one", "dashboard",
        {"start", "alice", "dashboard", "add login id", "taken login id"}, "LoginIDFrame", home);
    add("password update after the dashboard", "dashboard", {"start", "alice", "dashboard", "update password"},
        "PasswordFrame", staysHome);
    add("secret question update after a password update", "dashboard",
        {"start", "alice", "dashboard", "update password", "cancel to home", "update secret question"}, "SecQnAFrame",
        staysHome);
    add("generate view after a secret question update", "dashboard",
        {"start", "alice", "dashboard", "update secret question", "cancel to home", "generate"}, "AccessCodeFrame",
        home);
    add("add login id after a password update", "dashboard",
        {"start", "alice", "dashboard", "update password", "cancel to home", "add login id"}, "LoginIDFrame", home);
    // The password a notification's answer asks for: not given, the notification stays pending.
    add("step-up password after the notifications", "notifications",
        {"start", "alice", "to the notifications", "answer with a step-up"}, "PasswordFrame",
        Ending::StaysThenNotifications);
    // After a log-off, and after the SDK started again: the check-user screen of the next login,
    // with the last user's id when that user asked to be remembered (and after a new start as
    // well, as the last user's group details bring it back then).
    add("check user after a log-off", "dashboard", {"start", "alice", "dashboard", "log off"}, "CheckUserFrame",
        start, "", false);
    add("check user after the settings and a log-off", "dashboard",
        {"start", "alice", "dashboard", "settings", "log off"}, "CheckUserFrame", start, "", false);
    add("check user after a log-off, remembered", "dashboard",
        {"start", "alice remembered", "dashboard", "log off"}, "CheckUserFrame", start, "alice", true);
    add("check user after starting again, remembered", "dashboard",
        {"start", "alice remembered", "dashboard", "log off", "again"}, "CheckUserFrame", start, "alice", true);
    add("check user after a log-off, another user", "dashboard", {"start", "bob", "bob's dashboard", "log off"},
        "CheckUserFrame", start, "", false);
    add("check user after starting again, another user", "dashboard",
        {"start", "bob", "bob's dashboard", "log off", "again"}, "CheckUserFrame", start, "bob", false);
    // Started again without its gateway, after logins that registered time-based codes: the
    // header's button asks for the password that unlocks the codes (again after a wrong one), and
    // with two such users on the device for the choice of the user first. Cancel abandons the
    // unlock without a word to the gateway. Alice alone first: bob's login adds him for good.
    const QStringList alice{"start", "alice", "dashboard", "alice's codes", "log off"};
    const QStringList both = alice + QStringList{"bob", "bob's dashboard", "bob's codes", "log off"};
    add("time-based-code password offline", "time-based codes", alice + QStringList{"offline", "time-based code"},
        "PasswordFrame", Ending::StaysThenOffline);
    add("time-based-code password after a wrong one", "time-based codes",
        alice + QStringList{"offline", "time-based code", "wrong time-based-code password"}, "PasswordFrame",
        Ending::StaysThenOffline);
    add("time-based-code user offline", "time-based codes", both + QStringList{"offline", "time-based code"},
        "CheckUserFrame", Ending::Offline);
    add("time-based-code password after the user", "time-based codes",
        both + QStringList{"offline", "time-based code", "alice's time-based code"}, "PasswordFrame",
        Ending::StaysThenOffline);
  }

  void cancelAndEscape() {
    QFETCH(Row, row);
    rowName_ = QString::fromLatin1(QTest::currentDataTag());
    gw_ = &gateway(row.gateway);
    QVERIFY2(gw_->running(), "the test gateway did not start");
    ChooseGatewayProfile(*gw_);
    // The activation starts anew for every row: dave inactive, no password, all attempts.
    gw_->command(QJsonObject{{"cmd", "set_user"}, {"user", "dave"},
                             {"set", QJsonObject{{"attempts", QJsonObject()}}}});
    if (row.gateway == "activation") {
      gw_->command(QJsonObject{{"cmd", "set_user"}, {"user", "dave"},
                               {"set", QJsonObject{{"state", "inactive"}, {"password", QJsonValue()}}}});
    }
    gw_->command(QJsonObject{{"cmd", "set_user"}, {"user", "alice"},
                             {"set", QJsonObject{{"state", "active"}, {"attempts", QJsonObject()}}}});
    if (row.gateway == "activation") {
      gw_->command(QJsonObject{{"cmd", "set_user"}, {"user", "carol"}, {"set", QJsonObject{{"password_expired", true}}}});
    }

    QString titleBefore;  // the sub-header's title on the screen before the last one
    for (const QString& step : row.path) {
      titleBefore = E2eWindow()->findChild<QLabel*>("lblHeaderTitle")->text();
      go(step);
      if (QTest::currentTestFailed()) return;
    }
    QWidget* screen = nullptr;
    QVERIFY2(WaitFor([&] { return (screen = HostedScreen()) != nullptr; }, 20000), "no screen in the host");
    QCOMPARE(screen->objectName(), row.screen);
    if (row.screen == "DeviceAliasFrame") {
      // Naming the device is a step of the flow before it: its title stays, with no icon.
      QCOMPARE(E2eWindow()->findChild<QLabel*>("lblHeaderTitle")->text(), titleBefore);
      QVERIFY(E2eWindow()->findChild<QLabel*>("lblHeaderIcon")->pixmap(Qt::ReturnByValue).isNull());
    }
    if (!row.filledId.isNull()) {
      QCOMPARE(screen->findChild<QLineEdit*>("leUsername")->text(), row.filledId);
      QCOMPARE(screen->findChild<QCheckBox*>("cbRememberUsername")->isChecked(), row.ticked);
    }
    // Every screen of a login and of the dashboard belongs to Home.
    QVERIFY(ActiveSideButton());
    QCOMPARE(ActiveSideButton()->objectName(), QString("btnHome"));
    shot("screen");

    int since = nextRecord();
    pressOn(screen, row.escape);
    if (Stays(row.ending)) {
      // The screen keeps Escape: still there, usable, nothing sent.
      QTest::qWait(300);
      QCOMPARE(HostedScreen(), screen);
      QCOMPARE(AppStateMgr::IsSdkInitialized(), row.ending != Ending::StaysThenOffline);
      for (const char* path : {"/checkChallenges.htm", "/invalidateUserSession.htm", "/invalidateAppSession.htm"}) {
        QCOMPARE(recorded(path, since), 0);
      }
      since = nextRecord();
      pressOn(screen, false);
    }
    checkEnding(AfterCancel(row.ending), since);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(gw_->problems(), QStringList());
  }

  // A user blocked by a third wrong password is asked whether to unblock the account, under the
  // gateway's words; "No" goes back to the check-user screen of a new login, whose Cancel ends
  // it like any other.
  void blockedUserIsAskedThenLeaves() {
    rowName_ = QStringLiteral("blocked user");
    gw_ = &gateway("login ids");
    QVERIFY2(gw_->running(), "the test gateway did not start");
    ChooseGatewayProfile(*gw_);
    gw_->command(QJsonObject{{"cmd", "set_user"}, {"user", "alice"},
                             {"set", QJsonObject{{"state", "active"}, {"attempts", QJsonObject()}}}});
    for (const char* step : {"start", "alice", "wrong password", "wrong password"}) {
      go(step);
      if (QTest::currentTestFailed()) return;
    }
    const QString blocked = QStringLiteral("Attempts exhausted, the user is blocked");
    boxes_.declined << blocked;
    const QString box = boxAfter([&] { window_->answer(typed("not-the-password")); });
    boxes_.declined.clear();
    QVERIFY2(box.startsWith(blocked + "\n" + zvui::UNBLOCK_ACCOUNT_QUESTION.text()), qPrintable(box));
    expect(AppTypes::CHLNG_CHECK_USER);
    QWidget* screen = HostedScreen();
    QVERIFY(screen);
    shot("check_user");
    const int since = nextRecord();
    pressOn(screen, false);
    checkEnding(Ending::Start, since);
    gw_->command(QJsonObject{{"cmd", "set_user"}, {"user", "alice"},
                             {"set", QJsonObject{{"state", "active"}, {"attempts", QJsonObject()}}}});
  }

  // Offline, after an unlock cancelled once, the button asks again, and the right password shows
  // the user's code of the moment (the gateway's own) under the user's name; Home goes back to
  // the start screen. Nothing reaches the gateway.
  void offlineCodeAfterThePassword() {
    rowName_ = QStringLiteral("offline code");
    toOfflineStart();
    if (QTest::currentTestFailed()) return;
    const int since = nextRecord();
    for (bool cancelled : {false, true}) {
      go("time-based code");
      if (QTest::currentTestFailed()) return;
      if (HostedScreen()->objectName() == "CheckUserFrame") {
        shot("user");
        go("alice's time-based code");
        if (QTest::currentTestFailed()) return;
      }
      if (cancelled) break;
      pressOn(HostedScreen(), false);
      QVERIFY2(WaitFor([] { return AtStart() && TotpButtonOffered(); }, 30000), "the cancel did not end at the start");
    }
    shot("password");
    const int startState = AppStateMgr::GetAppState();  // the start screen's, after the cancel
    QCOMPARE(startState, int(APP_STATE_START));
    window_->answer(typed(user("alice").value("password").toString()));
    TotpFrame* view = nullptr;
    QVERIFY2(WaitFor(
                 [&] {
                   view = qobject_cast<TotpFrame*>(Dashboard()->viewPanelWidget());
                   return view && view->isVisible() && !E2eWindow()->busyOverlay() && !view->ring()->text.isEmpty();
                 },
                 20000),
             qPrintable(boxes_.texts.join(" | ")));
    const QStringList codes = gw_->totpCodesAround("alice", QDateTime::currentSecsSinceEpoch());
    QVERIFY2(codes.contains(view->ring()->text), qPrintable(view->ring()->text + " not in " + codes.join(",")));
    QCOMPARE(E2eWindow()->findChild<QLabel*>("lblHeaderTitle")->text(), zvui::HEADER_TOTP.text());
    QCOMPARE(E2eWindow()->findChild<QLabel*>("lblWelcome")->text(), zvui::WELCOME_USER_TEXT.text().arg("alice"));
    shot("code");
    ScreenWindow::click(E2eWindow()->findChild<QToolButton*>("btnHome"));
    QVERIFY2(WaitFor(
                 [&] {
                   QWidget* shown = E2eWindow()->currentContentWidget();
                   return AppStateMgr::GetAppState() == startState && !AppStateMgr::IsSdkInitialized() && shown &&
                          shown->objectName() == "LoginFrame" && shown->isVisible() && TotpButtonOffered();
                 },
                 20000),
             "Home did not go back to the start screen");
    shot("home");
    QCOMPARE(allRecorded(since), 0);
  }

  // Three wrong passwords offline: the device forgets the user's codes and the user hears so;
  // the window is back at the start screen, and the button then tells that user to log in to
  // have codes again. Nothing reaches the gateway.
  void offlineAttemptsRunOut() {
    rowName_ = QStringLiteral("offline attempts run out");
    toOfflineStart();
    if (QTest::currentTestFailed()) return;
    const int since = nextRecord();
    const auto toPassword = [&] {
      go("time-based code");
      if (!QTest::currentTestFailed() && HostedScreen()->objectName() == "CheckUserFrame") go("alice's time-based code");
    };
    toPassword();
    for (int wrong = 0; wrong < 2 && !QTest::currentTestFailed(); ++wrong) go("wrong time-based-code password");
    if (QTest::currentTestFailed()) return;
    const int before = boxes_.texts.size();
    const QString box = QStringLiteral("User authentication attempts for TOTP exhausted.");
    boxes_.nextShot = shotName("box");
    window_->answer(typed("not-the-password"));
    QVERIFY2(WaitFor([&] { return !boxes_.texts.mid(before).filter(box).isEmpty(); }, 20000),
             qPrintable(boxes_.texts.mid(before).join(" | ")));
    const auto atStartScreen = [] {
      QWidget* shown = E2eWindow()->currentContentWidget();
      return !AppStateMgr::IsSdkInitialized() && shown && shown->objectName() == "LoginFrame" && shown->isVisible() &&
             !E2eWindow()->busyOverlay() && !QApplication::activeModalWidget();
    };
    QVERIFY2(WaitFor(atStartScreen, 20000), "the window did not go back to the start screen");
    QTest::qWait(500);  // a late screen or box would be there by now
    QVERIFY(atStartScreen());
    shot("exhausted");
    // One box only: no second one inviting another try after the records went.
    WaitFor([&] { return boxes_.texts.size() - before > 1; }, 3000);
    QCOMPARE(boxes_.texts.size() - before, 1);
    QVERIFY(atStartScreen());

    // Asked again, the SDK no longer finds the user's codes.
    const QString again = boxAfter([&] {
      window_->awaitNext();
      const bool choice = AppStateMgr::GetTotpUsernames().size() > 1;
      ScreenWindow::click(E2eWindow()->findChild<QPushButton*>("btnTotp"));
      if (choice) {
        expectScreen("CheckUserFrame");
        typeInto("leUsername", "alice");
        clickIn("btnSubmit");
      }
    });
    QVERIFY2(again.startsWith("User is not registered for TOTP."), qPrintable(again));
    QVERIFY2(WaitFor(atStartScreen, 20000), "the window did not go back to the start screen");
    shot("not registered");
    QCOMPARE(allRecorded(since), 0);
  }

  // Each row ends at the start screen; a dashboard row logs off first.
  void cleanup() {
    if (AppStateMgr::GetAppState() == APP_STATE_DASHBOARD) {
      boxAfter([] { ScreenWindow::click(E2eWindow()->findChild<QPushButton*>("btnLogout")); });
      window_->waitForChallenge(20000);
    }
    QVERIFY(AppStateMgr::GetAppState() == APP_STATE_START || BackToStart());
  }
};

int main(int argc, char** argv) { return RunWindowE2e<ScreenSequenceE2eTest>(argc, argv); }

#include "screen_sequence_e2e_test.moc"

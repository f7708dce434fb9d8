// The main window's dashboard uses of the challenge host: a credential update from the request
// to the SDK through the update challenge on its screen inside the dashboard's view page and
// back home on Cancel; a generated time-based code (or its error) in the dashboard; the
// time-based-code button by mode. The SDK controller is played by the test: it records what the
// window emits and hands the window the records the SDK would raise.
#include "app/support/recording_seams.h"
#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/widget_manager.h"
#include "ui/management/control_panel_frame.h"
#include "ui/management/cp_bar.h"
#include "ui/management/totp_frame.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

template <class T>
T* child(QWidget* root, const char* name) {
  T* found = root->findChild<T*>(QLatin1String(name));
  if (!found) qFatal("no child %s", name);
  return found;
}

ControlPanelFrame* dashboardOf(AppWidget& w) {
  return qobject_cast<ControlPanelFrame*>(w.frameCache()->getWidget(WidgetManager::CONTROL_PANEL_FRAME));
}

ChlngHandlerFrame* hostOf(AppWidget& w) {
  return qobject_cast<ChlngHandlerFrame*>(w.frameCache()->getWidget(WidgetManager::CHALLENGE_HOST_FRAME));
}

QString subTitle(AppWidget& w) { return child<QLabel>(&w, "lblHeaderTitle")->text(); }

// The window on its dashboard home, as after a login that listed the credentials as updatable.
void openDashboard(AppWidget& w) {
  AppStateMgr::SetSessionUserName(QStringLiteral("alice"));
  AppStateMgr::SetAppState(APP_STATE_LOGGED_IN);
  w.respectAppState();
  QCOMPARE(int(AppStateMgr::GetAppState()), int(APP_STATE_DASHBOARD));
  QCOMPARE(w.currentContentWidget(), static_cast<QWidget*>(dashboardOf(w)));
  QCOMPARE(dashboardOf(w)->currentIndex(), 0);
}

}  // namespace

class DashboardUpdatesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    uitest::InitApplication();
    AppStateMgr::SetAutoInit(false);
  }
  void init() {
    uitest::ResetStore();
    AppStateMgr::SetIniFile(ini_.filePath(QStringLiteral("app.ini")));
  }

  void updates_data() {
    QTest::addColumn<int>("passwords");
    QTest::addColumn<int>("secretQuestions");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("requested");  // the credential asked of the SDK; empty: none
    QTest::addColumn<QString>("screen");     // the update screen in the dashboard
    QTest::newRow("password count 2") << 2 << 0 << 4 << "Password" << "PasswordFrame";
    QTest::newRow("secret question count 1") << 0 << 1 << 1 << "SecQA" << "SecQnAFrame";
    QTest::newRow("password not updatable") << 0 << 1 << 4 << "" << "";
    QTest::newRow("kind 25") << 1 << 1 << 25 << "" << "";
    QTest::newRow("kind 0") << 1 << 1 << 0 << "" << "";
  }
  void updates() {
    QFETCH(int, passwords);
    QFETCH(int, secretQuestions);
    QFETCH(int, kind);
    QFETCH(QString, requested);
    QFETCH(QString, screen);
    RecordingMessageBox boxes(true);
    AppStateMgr::SetUpdatePasswordChallengeCount(passwords);
    AppStateMgr::SetUpdateUpdateSecQaChallengeCount(secretQuestions);
    AppWidget w;
    openDashboard(w);
    QSignalSpy initiate(&w, &AppWidget::InitiateUpdateSequence);
    QSignalSpy loginCancel(&w, &AppWidget::RequestChallengeCancel);
    QORAAuthResponse* submitted = nullptr;
    connect(&w, &AppWidget::SubmitAuthResponse, this, [&](QORAAuthResponse* r) { submitted = r; });
    // The screen of an earlier use (the login's secret question) must not be reused.
    QPointer<QWidget> earlierScreen =
        w.frameCache()->getWidget(kind == 1 ? WidgetManager::SECQNA_FRAME : WidgetManager::PASSWORD_FRAME);

    w.ShowUpdateFrame(kind);
    if (requested.isEmpty()) {
      QCOMPARE(initiate.count(), 0);
      return;
    }
    QCOMPARE(initiate.count(), 1);
    QCOMPARE(initiate.at(0).at(0).toString(), requested);

    // The SDK answers with the update challenge, through the dispatch as every challenge.
    w.ShowProgressFrame();
    auto* r = new QORAAuthResponse;
    r->challengeType = AppTypes::Challenge(kind);
    r->opMode = AppTypes::OP_MODE_UPDATE;
    r->challengeResponse.status.statusCode = 100;
    if (kind == 1) r->questions = {{"First pet?", "Home town?"}};
    w.handleChallenge(r);

    ControlPanelFrame* dashboard = dashboardOf(w);
    ChlngHandlerFrame* host = hostOf(w);
    QCOMPARE(w.currentContentWidget(), static_cast<QWidget*>(dashboard));  // the dashboard stays
    QCOMPARE(dashboard->currentIndex(), 1);
    QCOMPARE(dashboard->viewPanelWidget(), static_cast<QWidget*>(host));
    QWidget* shown = host->currentChallengeFrame();
    QVERIFY(shown);
    QCOMPARE(shown->objectName(), screen);
    if (kind == 1) {
      QVERIFY(earlierScreen.isNull());
    } else {
      QCOMPARE(shown, earlierScreen.data());
    }
    QVERIFY(!w.busyOverlay());
    QVERIFY(!AppStateMgr::WasAppBusy());
    // Host modes 2 and 6 keep the header and the submit button.
    QVERIFY(!child<QLabel>(host, "lblHeader")->isHidden());
    QVERIFY(!child<QPushButton>(shown, "btnSubmit")->isHidden());
    QVERIFY(boxes.boxes().empty());

    // The answer goes to the SDK controller in the same record.
    QVERIFY(QMetaObject::invokeMethod(shown, "handleAuthResponse", Q_ARG(QORAAuthResponse*, r)));
    QCOMPARE(submitted, r);
    delete r;  // as the SDK controller does with an accepted answer

    // Cancel on the update screen: the dashboard home, not the login screens.
    w.HideProgressFrame();
    QTest::mouseClick(child<QPushButton>(shown, "btnCancel"), Qt::LeftButton);
    QCOMPARE(loginCancel.count(), 0);
    QCOMPARE(w.currentContentWidget(), static_cast<QWidget*>(dashboard));
    QCOMPARE(dashboard->currentIndex(), 0);
    QVERIFY(!dashboard->viewPanelWidget());
    QCOMPARE(subTitle(w), QStringLiteral("DASHBOARD"));
  }

  // The dashboard's own buttons reach the request (the window wires them when it builds it).
  void dashboardButtonRequestsTheUpdate() {
    AppStateMgr::SetUpdatePasswordChallengeCount(1);
    AppStateMgr::SetUpdateUpdateSecQaChallengeCount(1);
    AppWidget w;
    openDashboard(w);
    QSignalSpy initiate(&w, &AppWidget::InitiateUpdateSequence);
    for (QToolButton* button : dashboardOf(w)->buttons()) {
      if (button->property(qUtf8Printable(AppLiterals::CP_BTN_PROP_ACTION)).toString() ==
          AppLiterals::CP_BTN_ACTION_UPDATE_SECQA) {
        button->click();
      }
    }
    QCOMPARE(initiate.count(), 1);
    QCOMPARE(initiate.at(0).at(0).toString(), QStringLiteral("SecQA"));
  }

  // An answer the SDK refused at once comes back in the same record; the dispatch reports
  // nothing for secret-question updates, so the update screen says why.
  void refusedSecretQuestionUpdateSaysWhy() {
    RecordingMessageBox boxes(true);
    AppStateMgr::SetUpdateUpdateSecQaChallengeCount(1);
    AppWidget w;
    openDashboard(w);
    auto* r = new QORAAuthResponse;
    r->challengeType = AppTypes::CHLNG_SEC_QA;
    r->opMode = AppTypes::OP_MODE_UPDATE;
    r->questions = {{"First pet?", "Home town?"}};
    w.handleChallenge(r);
    QVERIFY(boxes.boxes().empty());
    // Submitted; the SDK controller refuses it and sends the same record back.
    QVERIFY(QMetaObject::invokeMethod(hostOf(w)->currentChallengeFrame(), "handleAuthResponse",
                                      Q_ARG(QORAAuthResponse*, r)));
    r->error.errorCode = QORAErrorID(7);
    r->error.longErrorCode = 4711;
    r->error.errorString = "Answer refused";
    w.handleChallenge(r);
    QCOMPARE(boxes.boxes().size(), size_t(1));
    QCOMPARE(int(boxes.boxes()[0].icon), int(AppTypes::MBICON_ERROR));
    QCOMPARE(boxes.boxes()[0].code, 4711);
    QCOMPARE(boxes.boxes()[0].text, QStringLiteral("Answer refused"));
    QCOMPARE(hostOf(w)->currentChallengeFrame()->objectName(), QStringLiteral("SecQnAFrame"));
  }

  void timeBasedCode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("longCode");
    QTest::addColumn<QString>("welcome");  // the welcome line afterwards
    const QString before = QStringLiteral("Welcome %1").arg(QStringLiteral("alice"));
    QTest::newRow("error") << 1 << 4242 << before;
    QTest::newRow("mode 1 keeps the welcome line") << 1 << 0 << before;
    QTest::newRow("mode 2 greets the code's user") << 2 << 0 << QStringLiteral("Welcome %1").arg("anna");
  }
  void timeBasedCode() {
    QFETCH(int, mode);
    QFETCH(int, longCode);
    QFETCH(QString, welcome);
    RecordingMessageBox boxes(true);
    AppStateMgr::SetUpdatePasswordChallengeCount(1);  // a dashboard of update buttons
    AppStateMgr::SetTotpMode(TotpMode(mode));
    AppWidget w;
    openDashboard(w);
    QSignalSpy again(&w, &AppWidget::RequestTotpForUser);
    w.ShowProgressFrame();
    QORAError_s error;
    error.longErrorCode = longCode;
    error.errorString = longCode ? "No time-based code for this user" : "";
    w.ShowTOTPFrame(QStringLiteral(" anna "), QStringLiteral("123456"), 25, error);

    ControlPanelFrame* dashboard = dashboardOf(w);
    QVERIFY(!w.busyOverlay());
    QVERIFY(!AppStateMgr::WasAppBusy());
    QCOMPARE(w.currentContentWidget(), static_cast<QWidget*>(dashboard));
    QCOMPARE(child<QLabel>(&w, "lblWelcome")->text(), welcome);
    if (longCode) {
      QCOMPARE(boxes.boxes().size(), size_t(1));
      QCOMPARE(int(boxes.boxes()[0].icon), int(AppTypes::MBICON_ERROR));
      QCOMPARE(boxes.boxes()[0].code, longCode);
      QCOMPARE(boxes.boxes()[0].text, QStringLiteral("No time-based code for this user"));
      QCOMPARE(dashboard->currentIndex(), 0);
      QVERIFY(!dashboard->viewPanelWidget());
      QCOMPARE(subTitle(w), QStringLiteral("DASHBOARD"));
      return;
    }
    QVERIFY(boxes.boxes().empty());
    auto* view = qobject_cast<TotpFrame*>(dashboard->viewPanelWidget());
    QVERIFY(view);
    QCOMPARE(dashboard->currentIndex(), 1);
    QCOMPARE(view->ring()->text, QStringLiteral("123456"));
    QCOMPARE(subTitle(w), QStringLiteral("Access Token"));
    QVERIFY(!child<QFrame>(&w, "fraSubHeader")->isHidden());
    // At the end of its countdown the view asks again for the same user.
    emit view->RegenerateTotpForUser(QStringLiteral("anna"));
    QCOMPARE(again.count(), 1);
    QCOMPARE(again.at(0).at(0).toString(), QStringLiteral("anna"));
    // The dashboard's buttons still work after the code was shown.
    QSignalSpy initiate(&w, &AppWidget::InitiateUpdateSequence);
    emit dashboard->ShowUpdateFrame(AppTypes::CHLNG_PASSWORD);
    QCOMPARE(initiate.count(), 1);
  }

  void totpButtonByMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("offered");
    QTest::newRow("off") << 0 << false;
    QTest::newRow("online") << 1 << true;
    QTest::newRow("offline") << 2 << true;
  }
  void totpButtonByMode() {
    QFETCH(int, mode);
    QFETCH(bool, offered);
    AppWidget w;
    auto* button = child<QPushButton>(&w, "btnTotp");
    button->setVisible(!offered);
    button->setEnabled(!offered);
    AppStateMgr::SetTotpMode(TotpMode(mode));
    w.ShowHideTotpButton();
    QCOMPARE(!button->isHidden(), offered);
    QCOMPARE(button->isEnabled(), offered);
  }

 private:
  QTemporaryDir ini_;
};

QTEST_MAIN(DashboardUpdatesTest)
#include "dashboard_updates_test.moc"

// How sessions and the SDK end in the application controller, with the real SDK controller over
// the fake SDK: the log-off result and its failure, termination for exit and after a cancelled
// challenge, a blocked user's choice, an SDK error for the user, and the gateway ending the
// session: its message, the replaced SDK controller and thread, and the bounded wait for them.
#include "appcore/zvui_strings.h"
#include "browser/download_manager.h"
#include "tests/app/support/handler_app.h"
#include "tests/app/support/loop_around.h"
#include "ui/challenges/chlng_handler_frame.h"

#include <QClipboard>
#include <QDialog>
#include <QPointer>
#include <QSignalSpy>

#include <chrono>

using namespace handlertest;

Q_DECLARE_METATYPE(QORARequestStatus_s)
Q_DECLARE_METATYPE(QORAError_s)

namespace {

// Reads QObject's protected receiver count of any object.
struct SignalPeek : QObject {
  static int count(const QObject* object, const QByteArray& signature) {
    int (QObject::*receivers)(const char*) const = &SignalPeek::receivers;
    return (object->*receivers)(QByteArray("2" + signature).constData());
  }
};

// The number of receivers of every signal of the object, by signature.
QMap<QByteArray, int> receiversOfEverySignal(const QObject* object) {
  QMap<QByteArray, int> out;
  const QMetaObject* meta = object->metaObject();
  for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
    const QMetaMethod method = meta->method(i);
    if (method.methodType() == QMetaMethod::Signal) out[method.methodSignature()] = SignalPeek::count(object, method.methodSignature());
  }
  return out;
}

// A dialog that will not close (it ignores every close request).
class StubbornDialog : public QDialog {
 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

QORARequestStatus_s status(int code, const char* message) {
  QORARequestStatus_s s;
  s.statusCode = code;
  s.statusMessage = message;
  return s;
}

QORAError_s error(int id, const char* text) {
  QORAError_s e;
  e.errorCode = static_cast<QORAErrorID>(id);
  e.longErrorCode = id ? 0x100000 + id : 0;
  e.errorString = text;
  return e;
}

}  // namespace

class AppSessionEndTest : public QObject {
  Q_OBJECT

  // A logged-in session as the handlers leave it.
  void loggedIn() {
    QVERIFY(InitializeSdk(SessionResult("{}")));
    AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
    AppStateMgr::SetSessionID("ssn-user-1");
    AppStateMgr::SetSessionUserName("alice");
    AppStateMgr::SetTotpMode(TOTP_MODE_ONLINE);
    QORAService_s mail;
    mail.serviceName = "webmail";
    AppStateMgr::SetServiceDetails(std::make_unique<std::vector<QORAService_s>>(std::vector<QORAService_s>{mail}));
    Window()->ShowProgressFrame();
    Sdk().clearCalls();
    ServiceCallLog::Clear();
  }

 private slots:
  void init() { FreshStart(); }

  // ---- log-off ----

  void logOffResult_data() {
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("services");
    QTest::newRow("logged off") << 0 << int(APP_STATE_CHALLENGE) << true;
    QTest::newRow("log-off with an error") << 12 << int(APP_STATE_LOGGED_OFF) << false;
  }
  void logOffResult() {
    QFETCH(int, errorCode);
    QFETCH(int, state);
    QFETCH(bool, services);
    loggedIn();
    QORAService_s portal;
    portal.serviceName = "portal";
    Sdk().services = {portal};  // the application session's own services
    Fire([&](QORACallbacksEx& cb) { cb.onUserLoggedOff(SessionResult("{}", "", 8080, false), error(errorCode, "x")); });
    Sdk().services.clear();
    QCOMPARE(int(AppStateMgr::GetAppState()), state);
    QVERIFY(AppStateMgr::IsSdkInitialized());
    QCOMPARE(AppStateMgr::GetTotpMode(), TOTP_MODE_OFF);
    QCOMPARE(AppStateMgr::GetSessionID(), QString());
    QCOMPARE(AppStateMgr::GetSessionUsername(), QString());
    QVERIFY(!AppStateMgr::WasAppBusy());
    QCOMPARE(AppStateMgr::HasServiceDetails(), services);
    if (services) {
      QCOMPARE(QString::fromStdString(AppStateMgr::GetServiceDetails().at(0).serviceName), QString("portal"));
      QCOMPARE(AppStateMgr::GetVuntDetails().localProxyPort, 8080);
      QVERIFY(ServiceCalls().contains("ProxyMgr::SetApplicationProxy(127.0.0.1,8080,false)"));
    } else {
      QVERIFY(ServiceCalls().isEmpty());
    }
  }

  void aFailedLogOffEndsTheSdk() {
    loggedIn();
    Sdk().setResult("logOff", FakeQoraSdk::Failure(61, 0x3d0061, "No user session"));
    const int logBefore = LogText().size();
    emit Window()->LogOff();
    QVERIFY(WaitForCall("terminate"));
    Sdk().setResult("logOff", QORAError_s());
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_LOGGED_OFF);
    QVERIFY(!AppStateMgr::WasAppBusy());
    QVERIFY(LogText().mid(logBefore).contains(
        QString(" : ERROR     : Error occurred while logoff - %1, terminating session").arg(0x3d0061)));
    // The SDK's termination result then returns the window to its start.
    Fire([](QORACallbacksEx& cb) { cb.onTerminate(QORAStatusTerminate_s()); });
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_START);
    QVERIFY(!AppStateMgr::IsSdkInitialized());
  }

  // ---- termination ----

  void termination_data() {
    QTest::addColumn<bool>("exiting");
    QTest::addColumn<int>("upgrade");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("loopResult");
    QTest::addColumn<int>("installs");
    QTest::newRow("exit, update downloaded") << true << int(UPGRADE_DOWNLOADED) << 0 << 0 << 1;
    QTest::newRow("exit, no update") << true << int(UPGRADE_NONE) << 0 << 0 << 0;
    QTest::newRow("exit, termination with an error") << true << int(UPGRADE_NONE) << 77 << 0 << 0;
    QTest::newRow("after a cancelled challenge") << false << int(UPGRADE_DOWNLOADED) << 0 << 99 << 0;
  }
  void termination() {
    QFETCH(bool, exiting);
    QFETCH(int, upgrade);
    QFETCH(int, errorCode);
    QFETCH(int, loopResult);
    QFETCH(int, installs);
    QVERIFY(InitializeSdk(SessionResult("{}")));
    Window()->show();
    Window()->ShowProgressFrame();
    AppController::mExitApplication = exiting;
    AppStateMgr::SetUpgradeStatus(UpgradeStatus_e(upgrade));
    QSignalSpy install(App(), &AppController::InstallUpdates);
    const int logBefore = LogText().size();
    // Handled once the controller has logged the end: it either left the loop at once or never.
    const QString handledLine = QString(" : SUCCESS   : Terminated with error %1").arg(errorCode);
    const int result = looptest::RunLoopAround(
        [&] {
          Sdk().fire([&](QORACallbacksEx& cb) {
            QORAStatusTerminate_s s;
            s.errorCode = errorCode;
            cb.onTerminate(s);
          });
        },
        [&] { return LogText().mid(logBefore).contains(handledLine); });
    QCOMPARE(result, loopResult);
    QCOMPARE(install.count(), installs);
    QVERIFY(!AppStateMgr::IsSdkInitialized());
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_START);
    QCOMPARE(Window()->isVisible(), !exiting);
    QCOMPARE(AppStateMgr::WasAppBusy(), exiting);  // the start view comes without the overlay
    QVERIFY(LogText().mid(logBefore).contains(QString(" : SUCCESS   : Terminated with error %1").arg(errorCode)));
    Window()->show();
  }

  // ---- a blocked user ----

  void blockedUser_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("call");
    QTest::newRow("Yes resets the account") << true << "resetBlockedUserAccount";
    QTest::newRow("No starts again") << false << "resetChallenge";
  }
  void blockedUser() {
    QFETCH(bool, yes);
    QFETCH(QString, call);
    QVERIFY(InitializeSdk(SessionResult("{}")));
    AppStateMgr::SetSessionUserName("bob");
    AppStateMgr::SetGroupDetails({"Ops", "#", "bob", 1, 1});
    Sdk().clearCalls();
    RecordingMessageBox answer(yes);
    Fire([](QORACallbacksEx& cb) {
      QORAChallengeResponse_s r;
      r.status = status(141, "User is blocked");
      cb.getUser({}, "", r, QORAError_s());
    });
    QVERIFY(WaitForCall(call.toStdString()));
    const auto boxes = answer.boxes();
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].icon, AppTypes::MBICON_QUESTION);
    // The box asks what "Yes" does, under the gateway's words.
    QCOMPARE(boxes[0].text, QString("User is blocked\nDo you want to unblock your account?"));
    QCOMPARE(boxes[0].code, 141);
    QCOMPARE(Sdk().names(), std::vector<std::string>{call.toStdString()});
    // "No" forgets the user: the first challenge comes again for someone else.
    QCOMPARE(AppStateMgr::GetSessionUsername(), yes ? QString("bob") : QString());
    QCOMPARE(AppStateMgr::GetGroupDetails().userId, yes ? QString("bob") : QString());
  }

  // The question under the gateway's message; alone without one; markup shown as text.
  void blockedUserQuestionText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    const QString question = zvui::UNBLOCK_ACCOUNT_QUESTION.text();
    QTest::newRow("message") << " Attempts exhausted, the user is blocked " << "Attempts exhausted, the user is blocked\n" + question;
    QTest::newRow("no message") << "  " << question;
    QTest::newRow("markup") << "<b>blocked</b>" << "<span>&lt;b&gt;blocked&lt;/b&gt;<br>" + question + "</span>";
  }
  void blockedUserQuestionText() {
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(AppController::BlockedUserQuestion(message), text);
  }

  void anSdkErrorIsShown() {
    QVERIFY(InitializeSdk(SessionResult("{}")));
    // The activation-code screen asked for a new code: it froze and the overlay covers it.
    auto* record = new QORAAuthResponse;
    record->challengeType = AppTypes::CHLNG_ACT_CODE;
    record->challengeResponse.status.statusCode = 100;
    Window()->handleChallenge(record);
    auto* host = Window()->findChild<ChlngHandlerFrame*>();
    QVERIFY(host && host->currentChallengeFrame());
    QWidget* screen = host->currentChallengeFrame();
    screen->setEnabled(false);
    Window()->ShowProgressFrame();
    Sdk().setResult("resendActivationCode", FakeQoraSdk::Failure(381, 0x2a017d, "No code to send again"));
    const size_t boxes = Box().boxes().size();
    emit Window()->ResendActivationCode();
    QVERIFY(WaitFor([&] { return Box().boxes().size() > boxes; }));
    Sdk().setResult("resendActivationCode", QORAError_s());
    QCOMPARE(Box().boxes().back().icon, AppTypes::MBICON_ERROR);
    QCOMPARE(Box().boxes().back().text, QString("No code to send again"));
    QCOMPARE(Box().boxes().back().code, 0x2a017d);
    QVERIFY(!AppStateMgr::WasAppBusy());
    QVERIFY(!Window()->busyOverlay());
    QCOMPARE(host->currentChallengeFrame(), screen);
    QVERIFY(screen->isEnabled());
  }

  // ---- the gateway ends the session ----

  void expiryMessage_data() {
    QTest::addColumn<QORARequestStatus_s>("status");
    QTest::addColumn<QORAError_s>("error");
    QTest::addColumn<bool>("downloading");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    const QString timeout = "Your session has expired and you have been logged out. You will be redirected to login page.";
    const QString downloads = "Your session has expired and you have been logged out. All your active downloads have "
                              "been cancelled. You will be redirected to login page.";
    QTest::newRow("SDK error") << status(59, "Ended") << error(31, "Session timed out") << true << "Session timed out"
                               << 31;
    QTest::newRow("SDK error without text") << status(100, "") << error(31, "  ") << false << timeout << 31;
    QTest::newRow("gateway status") << status(59, "Ended by the administrator") << error(0, "") << true
                                    << "Ended by the administrator" << 59;
    QTest::newRow("status without message") << status(59, "") << error(0, "") << false << timeout << 0;
    QTest::newRow("status 100 with message") << status(100, "Success") << error(0, "") << false << timeout << 0;
    QTest::newRow("downloads cut off") << status(100, "Success") << error(0, "") << true << downloads << 0;
  }
  void expiryMessage() {
    QFETCH(QORARequestStatus_s, status);
    QFETCH(QORAError_s, error);
    QFETCH(bool, downloading);
    QFETCH(QString, text);
    QFETCH(int, code);
    QString shown;
    int shownCode = -1;
    AppController::SessionExpiryMessage(status, error, downloading, shown, shownCode);
    QCOMPARE(shown, text);
    QCOMPARE(shownCode, code);
  }

  // The old SDK controller and its thread end, a new one is wired once per connection, and the
  // wait for the old thread ends although that thread was busy with a request.
  void expiryReplacesTheSdkController() {
    loggedIn();
    HandlerApp* app = App();
    QPointer<QoraController> old = app->qoraController;
    const QMap<QByteArray, int> sdkSignals = receiversOfEverySignal(old);
    const QMap<QByteArray, int> windowSignals = receiversOfEverySignal(Window());
    const QMap<QByteArray, int> appSignals = receiversOfEverySignal(app);
    const int destroyed = Sdk().destroyCount();
    QSignalSpy threadFinished(app->sdkThread, &QThread::finished);

    // A box the user still has open is closed first.
    QDialog open(Window());
    open.setModal(true);
    open.open();
    QVERIFY(QApplication::activeModalWidget() == &open);

    // The worker is inside a slow SDK call when the session ends.
    Sdk().setCallDelay(std::chrono::milliseconds(400));
    emit Window()->GetRegisteredDeviceDetails();
    QVERIFY(WaitForCall("getRegisteredDeviceDetails"));
    QElapsedTimer timer;
    timer.start();
    const size_t boxes = Box().boxes().size();
    Sdk().fire([](QORACallbacksEx& cb) { cb.onSessionTerminated(status(59, "Ended by the administrator"), QORAError_s()); });
    QVERIFY(WaitFor([&] { return Box().boxes().size() > boxes; }, 10000));
    const qint64 waited = timer.elapsed();
    Sdk().setCallDelay(std::chrono::microseconds(0));
    QVERIFY2(waited < 10000, qPrintable(QString::number(waited)));

    QVERIFY(!open.isVisible());
    QCOMPARE(Box().boxes().back().icon, AppTypes::MBICON_ERROR);
    QCOMPARE(Box().boxes().back().text, QString("Ended by the administrator"));
    QCOMPARE(Box().boxes().back().code, 59);
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_START);
    QVERIFY(!AppStateMgr::IsSdkInitialized());
    QVERIFY(!AppStateMgr::WasAppBusy());
    QVERIFY(ServiceCalls().contains("ProxyMgr::CheckAndRevertSystemProxy(true)"));

    // The old controller is gone, after its thread had finished; a new one runs on the thread.
    QVERIFY(old.isNull());
    QCOMPARE(Sdk().destroyCount(), destroyed + 1);
    QCOMPARE(threadFinished.count(), 1);
    QVERIFY(app->qoraController);
    QVERIFY(app->sdkThread->isRunning());
    QCOMPARE(app->qoraController->thread(), app->sdkThread);
    QCOMPARE(receiversOfEverySignal(app->qoraController), sdkSignals);
    QCOMPARE(receiversOfEverySignal(Window()), windowSignals);
    QCOMPARE(receiversOfEverySignal(app), appSignals);

    // The user can start again: the new controller is the one the SDK calls back.
    QVERIFY(InitializeSdk(SessionResult("{}")));
    QCOMPARE(Sdk().initArgs().callbacks, static_cast<QORACallbacksEx*>(app->qoraController));
  }

  // What the session opened goes with it when the gateway ends the session or a log-off fails:
  // the browser's windows (the download list stands for them), the clipboard guard, and a login
  // the SDK had reported while its credentials report was still to come (else a later report
  // could open the dashboard on the strength of it).
  void theEndTakesDownWhatTheSessionOpened_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("the gateway ends the session") << "expiry";
    QTest::newRow("the log-off fails") << "failed log-off";
  }
  void theEndTakesDownWhatTheSessionOpened() {
    QFETCH(QString, end);
    loggedIn();
    AppStateMgr::SetAppState(APP_STATE_CHALLENGE);
    ReportLogin(SessionResult("{}"));
    QVERIFY(App()->userLoggedIn);
    QVERIFY(!App()->credsForUpdateReceived);
    QCOMPARE(Sdk().count("getConfig"), 0);  // the dashboard waits for the second report
    QPointer<DownloadManager> downloads = DownloadManager::GetInstance();
    downloads->show();
    AppStateMgr::BlockCopyPaste(true);
    App()->StartMonitoringClipBoard();
    QClipboard* board = QGuiApplication::clipboard();
    board->setText("copied during the session");
    QCoreApplication::processEvents();
    QVERIFY(board->text().isEmpty());  // the guard works

    if (end == "expiry") {
      const size_t boxes = Box().boxes().size();
      Sdk().fire([](QORACallbacksEx& cb) { cb.onSessionTerminated(status(59, "Ended by the administrator"), QORAError_s()); });
      QVERIFY(WaitFor([&] { return Box().boxes().size() > boxes; }, 10000));
    } else {
      Sdk().setResult("logOff", FakeQoraSdk::Failure(61, 0x3d0061, "No user session"));
      emit Window()->LogOff();
      QVERIFY(WaitForCall("terminate"));
      Sdk().setResult("logOff", QORAError_s());
    }

    QVERIFY2(downloads.isNull(), "the download window outlived the session");
    QVERIFY(!App()->userLoggedIn);
    QVERIFY(!App()->credsForUpdateReceived);
    // The old guard no longer acts: with copying blocked again (as the next session's settings
    // may say before it starts a guard of its own), a text put on the clipboard stays.
    AppStateMgr::BlockCopyPaste(true);
    board->setText("copied after the session");
    QCoreApplication::processEvents();
    QCOMPARE(board->text(), QString("copied after the session"));
    AppStateMgr::BlockCopyPaste(false);
    if (end != "expiry") Fire([](QORACallbacksEx& cb) { cb.onTerminate(QORAStatusTerminate_s()); });
  }

  void aDialogThatWillNotCloseDoesNotHoldTheEnd() {
    AppStateMgr::InitiateLogOffOnDeviceDelete(true);
    AppStateMgr::SetSdkInitialized(true);
    StubbornDialog stubborn;
    stubborn.setModal(true);
    stubborn.open();
    App()->closeActiveModalDialog();
    QVERIFY(stubborn.isVisible());
    QVERIFY(!AppStateMgr::IsLogOffOnDeviceDeleteInitiated());
    QVERIFY(!AppStateMgr::IsSdkInitialized());
    stubborn.hide();
    QVERIFY(!QApplication::activeModalWidget());
  }
};

QORA_HANDLER_TEST_MAIN(AppSessionEndTest)

#include "app_session_end_test.moc"

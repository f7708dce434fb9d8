// The application's wiring: every row of the connection tables (written here by signature, as
// the tables give them) is connected exactly once, also after the SDK controller was replaced;
// requests reach the SDK controller on its worker thread; the relays pass through.
#include "app/app_controller.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "services/service_call_log.h"
#include "services/updater.h"
#include "tests/app/support/fake_qora_sdk.h"
#include "ui/challenges/app_widget.h"

#include <QFrame>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <functional>
#include <string>
#include <vector>

namespace {

// Reads QObject's protected receiver count of any object (through a pointer to the inherited
// member, which the derived class may form).
struct SignalPeek : QObject {
  // Takes the signal in the form the SIGNAL macro gives, with its leading code digit. The member
  // is declared in QObject, so the pointer can be applied to any object, not just a SignalPeek.
  // The result counts connections, not distinct receivers: one slot connected twice gives 2.
  static int count(const QObject* object, const char* signal) {
    int (QObject::*receivers)(const char*) const = &SignalPeek::receivers;
    return (object->*receivers)(signal);
  }
};

// The program's application object, with the members the wiring connects in view.
class WiredController : public AppController {
 public:
  using AppController::AppController;
  using AppController::mainWidget;
  using AppController::qoraController;
  using AppController::sdkThread;
  using AppController::updater;
};

// The ends of a connection by role rather than by pointer: init builds new objects for each test,
// so the fixed table can only name them, and AppWiringTest::object looks up the current one when a
// row is checked.
enum Who { Window, App, Sdk, Upd };

// Connects the row's pair once more, uniquely: false when the pair is already connected.
using ConnectAgain = std::function<bool(QObject* sender, QObject* receiver)>;

// Keeps the two member pointers, with their exact types, behind one common function type, so rows
// for different classes fit in one table. The method may itself be a signal:
// AppController::UpdateDeviceDetails is the receiving end of one row and the sending end of
// another.
template <typename Signal, typename Method>
ConnectAgain pair(Signal signal, Method method) {
  // The static casts check nothing at run time, so the row's sender and receiver roles must match
  // the classes named in its pair() call.
  return [signal, method](QObject* sender, QObject* receiver) {
    using S = typename QtPrivate::FunctionPointer<Signal>::Object;
    using R = typename QtPrivate::FunctionPointer<Method>::Object;
    // Qt returns an invalid connection, false as a bool, when this exact pair is already
    // connected. If the pair was missing, the call really connects it, so a true result also
    // changes the objects under test.
    return bool(QObject::connect(static_cast<S*>(sender), signal, static_cast<R*>(receiver), method,
                                 Qt::UniqueConnection));
  };
}

// One expected connection. The signal is named twice: as text for the receiver count and the
// failure message, and as a member pointer inside again. The compiler checks only the pointer; the
// text must match the normalized signature (no spaces, no const references), or the count is 0 and
// the row fails.
struct Row {
  Who sender;
  const char* signal;  // the signature as the table gives it
  Who receiver;
  ConnectAgain again;
};

// Tables 1 to 6, row by row.
const std::vector<Row>& rows() {
  // Built on the first call and shared by all tests, which works because it holds no object
  // pointers. A signal may appear once per sender: a second receiver for it would raise its count
  // to 2 and fail the check. Several signals may share a slot, as both LogOff() and QoraLogOff()
  // end in QoraController::QoraLogOff.
  static const std::vector<Row> table = {
      // 1: main window and application controller
      {Window, "WidgetCloseRequested()", App, pair(&AppWidget::WidgetCloseRequested, &AppController::MainWidgetCloseRequested)},
      {Window, "RequestChallengeCancel()", App, pair(&AppWidget::RequestChallengeCancel, &AppController::HandleChallengeCancelRequest)},
      {Window, "RequestSwitchUser()", App, pair(&AppWidget::RequestSwitchUser, &AppController::HandleSwitchUser)},
      {Window, "UpdateDeviceDetails(QORADeviceDetails*)", App, pair(&AppWidget::UpdateDeviceDetails, &AppController::UpdateDeviceDetails)},
      {App, "HandleDeviceMgmtFrameOnError()", Window, pair(&AppController::HandleDeviceMgmtFrameOnError, &AppWidget::ResetDeviceMgmtFrameOnError)},
      // 2: updater
      {Upd, "UpdateProcessed(bool,bool,QString,QString)", App, pair(&Updater::UpdateProcessed, &AppController::OnUpdateProcessed)},
      {Upd, "UpdateDownloadInstallFinished(bool,QString)", App, pair(&Updater::UpdateDownloadInstallFinished, &AppController::OnUpdateDownloadInstallFinished)},
      {App, "InitiateUpgrade()", Upd, pair(&AppController::InitiateUpgrade, &Updater::DownloadAndInstallUpdates)},
      {Upd, "UpdateDownloadedReadyToInstall()", App, pair(&Updater::UpdateDownloadedReadyToInstall, &AppController::OnUpdateDownloadedAndReadyToInstall)},
      // Direct to the updater's request, which hands the install to the updater's thread.
      {App, "InstallUpdates()", Upd, pair(&AppController::InstallUpdates, &Updater::RequestInstallUpdate)},
      // 3: main window to SDK controller
      {Window, "Initialize()", Sdk, pair(&AppWidget::Initialize, &QoraController::QoraInitialize)},
      {Window, "AddLoginId(QString)", Sdk, pair(&AppWidget::AddLoginId, &QoraController::QoraAddLoginId)},
      {Window, "SubmitAuthResponse(QORAAuthResponse*)", Sdk, pair(&AppWidget::SubmitAuthResponse, &QoraController::QoraHandleAuthResponse)},
      {Window, "LogOff()", Sdk, pair(&AppWidget::LogOff, &QoraController::QoraLogOff)},
      {Window, "GetAllChallenges()", Sdk, pair(&AppWidget::GetAllChallenges, &QoraController::QoraGetAllChallenges)},
      {Window, "InitiateUpdateSequence(QString)", Sdk, pair(&AppWidget::InitiateUpdateSequence, &QoraController::QoraHandleInitiateUpdateSequence)},
      {Window, "GetRegisteredDeviceDetails()", Sdk, pair(&AppWidget::GetRegisteredDeviceDetails, &QoraController::QoraGetRegisteredDeviceDetails)},
      {Window, "GetNotifications(QString,int,int,QString,QString)", Sdk, pair(&AppWidget::GetNotifications, &QoraController::QoraGetNotifications)},
      {Window, "PollForNotifications(QString,int,int,QString,QString)", Sdk, pair(&AppWidget::PollForNotifications, &QoraController::QoraGetNotificationsEx)},
      {Window, "GetNotificationHistory(int,QString,int,QString,QString,QString,QString,QString,QString)", Sdk, pair(&AppWidget::GetNotificationHistory, &QoraController::QoraGetNotificationHistory)},
      {Window, "UpdateNotification(QString,QString)", Sdk, pair(&AppWidget::UpdateNotification, &QoraController::UpdateNotification)},
      {Window, "ForgotPassword()", Sdk, pair(&AppWidget::ForgotPassword, &QoraController::QoraForgotPassword)},
      {Window, "ForgotPasswordByUserID(QString)", Sdk, pair(&AppWidget::ForgotPasswordByUserID, &QoraController::QoraForgotPasswordByUserID)},
      {Window, "ResendActivationCode()", Sdk, pair(&AppWidget::ResendActivationCode, &QoraController::QoraResendActivationCode)},
      {Window, "ForgotLoginId(QString,QString)", Sdk, pair(&AppWidget::ForgotLoginId, &QoraController::QoraForgotLoginId)},
      {Window, "InitiateActivateDeviceFallbackOption()", Sdk, pair(&AppWidget::InitiateActivateDeviceFallbackOption, &QoraController::QoraFallbackToNewDeviceActivationFlow)},
      {Window, "AppWidgetForgotPasswsordByUserID(QString)", Sdk, pair(&AppWidget::AppWidgetForgotPasswsordByUserID, &QoraController::QoraForgotPasswordByUserID)},
      {Window, "RequestNewJWTToken(QString)", Sdk, pair(&AppWidget::RequestNewJWTToken, &QoraController::QoraRequestNewJWTToken)},
      {Window, "RequestTotpForUser(QString)", Sdk, pair(&AppWidget::RequestTotpForUser, &QoraController::QoraGenerateTotp)},
      // 4: application controller to SDK controller
      {App, "ResetBlockedUserAccount()", Sdk, pair(&AppController::ResetBlockedUserAccount, &QoraController::QoraResetBlockedUserAccount)},
      {App, "QoraTerminate()", Sdk, pair(&AppController::QoraTerminate, &QoraController::QoraTerminate)},
      {App, "QoraLogOff()", Sdk, pair(&AppController::QoraLogOff, &QoraController::QoraLogOff)},
      {App, "RequestGetConfig(QString)", Sdk, pair(&AppController::RequestGetConfig, &QoraController::QoraGetConfig)},
      {App, "UpdateDeviceDetails(QORADeviceDetails*)", Sdk, pair(&AppController::UpdateDeviceDetails, &QoraController::UpdateDeviceDetails)},
      {App, "ProvideIwaCreds(bool,QString,QString,QString)", Sdk, pair(&AppController::ProvideIwaCreds, &QoraController::ProvideIwaCreds)},
      {App, "ResetSDKAuthState()", Sdk, pair(&AppController::ResetSDKAuthState, &QoraController::QoraResetSDKAuthState)},
      // 5: SDK controller to application controller
      {Sdk, "PrintSdkLogs(QORALoggingLevel,QString)", App, pair(&QoraController::PrintSdkLogs, &AppController::WriteLogsToFile)},
      {Sdk, "SDKInitialized(QORAChallengeResponse)", App, pair(&QoraController::SDKInitialized, &AppController::OnSdkInitialized)},
      {Sdk, "InitializeFailed(QORAError)", App, pair(&QoraController::InitializeFailed, &AppController::OnInitializedFailure)},
      {Sdk, "UserLoggedIn(QORAChallengeResponse)", App, pair(&QoraController::UserLoggedIn, &AppController::OnUserLoggedIn)},
      {Sdk, "UserLoggedOffEx(QORAChallengeResponse,QORAError)", App, pair(&QoraController::UserLoggedOffEx, &AppController::OnUserLoggedOff)},
      {Sdk, "CredsForUpdate(QString,QVector<QString>)", App, pair(&QoraController::CredsForUpdate, &AppController::OnCredsForUpdate)},
      {Sdk, "handleBlockedUser(QORAAuthResponse*)", App, pair(&QoraController::handleBlockedUser, &AppController::handleBlockedUser)},
      {Sdk, "UpdateResponse(QString,QString,QORARequestStatus,QORAError)", App, pair(&QoraController::UpdateResponse, &AppController::OnUpdateResponse)},
      {Sdk, "Terminated(QoraStatus*)", App, pair(&QoraController::Terminated, &AppController::OnTerminated)},
      {Sdk, "UserLoggedOff(QoraStatus*)", App, pair(&QoraController::UserLoggedOff, &AppController::OnLoggedOff)},
      {Sdk, "ConfigReceived(QoraStatus*)", App, pair(&QoraController::ConfigReceived, &AppController::OnConfigReceived)},
      {Sdk, "SessionTimeOutWithError(QORARequestStatus,QORAError)", App, pair(&QoraController::SessionTimeOutWithError, &AppController::OnSessionTimedOutWithError)},
      {Sdk, "RegisteredDeviceDetailsRcvd(QoraStatus*)", App, pair(&QoraController::RegisteredDeviceDetailsRcvd, &AppController::OnGetRegisteredDeviceDetails)},
      {Sdk, "DeviceDetailsUpdated(QoraStatus*)", App, pair(&QoraController::DeviceDetailsUpdated, &AppController::OnDeviceDetailsUpdated)},
      {Sdk, "GetIwaCreds(QString)", App, pair(&QoraController::GetIwaCreds, &AppController::OnGetIwaCreds)},
      {Sdk, "NotificationsReceived(QoraNotfDetails*)", App, pair(&QoraController::NotificationsReceived, &AppController::OnQoraGetNotifications)},
      {Sdk, "NotificationPollReceived(QoraNotfDetails*)", App, pair(&QoraController::NotificationPollReceived, &AppController::OnNotificationPollReceived)},
      {Sdk, "NotificationHistoryReceived(QoraNotfDetails*)", App, pair(&QoraController::NotificationHistoryReceived, &AppController::OnQoraGetNotificationHistory)},
      {Sdk, "NotificationUpdated(QoraNotfDetails*)", App, pair(&QoraController::NotificationUpdated, &AppController::OnQoraNotificationUpdated)},
      {Sdk, "ForgotLoginIdStatus(QORARequestStatus,QORAError)", App, pair(&QoraController::ForgotLoginIdStatus, &AppController::OnForgotLoginIdStatus)},
      {Sdk, "LoginIdUpdateStatus(QORARequestStatus,QORAError)", App, pair(&QoraController::LoginIdUpdateStatus, &AppController::OnLoginIdUpdateStatus)},
      {Sdk, "FallbackToNewDeviceActivationFlowStatus(QORAError)", App, pair(&QoraController::FallbackToNewDeviceActivationFlowStatus, &AppController::OnActivateDeviceFallBackStatus)},
      {Sdk, "NewJWTTokenReceived(QString,QORARequestStatus,QORAError)", App, pair(&QoraController::NewJWTTokenReceived, &AppController::OnNewJWTTokenResponseReceived)},
      // The tray notice carries its icon as a resource path; the controller relays it with the icon.
      {Sdk, "showSysTrayMessage(QString,QString,QString,int)", App, pair(&QoraController::showSysTrayMessage, &AppController::RelaySysTrayMessage)},
      {Sdk, "closeModalDialog()", App, pair(&QoraController::closeModalDialog, &AppController::closeActiveModalDialog)},
      {Sdk, "TOTPGenerated(QString,QString,int,QORAError)", App, pair(&QoraController::TOTPGenerated, &AppController::OnTotpGenerated)},
      {Sdk, "TotpRegistrationStatusReceived(QORAError)", App, pair(&QoraController::TotpRegistrationStatusReceived, &AppController::OnTotpRegistrationStatusReceived)},
      {Sdk, "OnSDKErrorReceived(QORAError,QString)", App, pair(&QoraController::OnSDKErrorReceived, &AppController::OnHandleSDKError)},
      // 6: SDK controller, main window and application controller
      {Sdk, "handleChallenge(QORAAuthResponse*)", Window, pair(&QoraController::handleChallenge, &AppWidget::handleChallenge)},
      {Window, "RequestToggleService(QFrame*,QString,bool)", App, pair(&AppWidget::RequestToggleService, &AppController::ToggleService)},
      {App, "ServiceToggleHandled(QFrame*,int)", Window, pair(&AppController::ServiceToggleHandled, &AppWidget::OnServiceToggleResponse)},
      {Sdk, "ShowAppWidget()", Window, pair(&QoraController::ShowAppWidget, &AppWidget::BringToTop)},
  };
  return table;
}

// Adds the digit that Qt's SIGNAL macro puts before a signature, so "LogOff()" becomes
// "2LogOff()". QObject::receivers expects this form.
QByteArray signalCode(const char* signature) { return QByteArray("2") + signature; }

}  // namespace

// Qt Test calls init before and cleanup after each test function, and for each data row of one, so
// every run gets a new window, updater, fake SDK and controller. The application object and the
// static state of AppStateMgr and ServiceCallLog last through all of them.
class AppWiringTest : public QObject {
  Q_OBJECT

 private:
  // Made before the SDK controller and deleted after it, so it exists for the controller's whole
  // life.
  FakeQoraSdk* sdk = nullptr;
  // Read while the test object is being constructed, so main must have created the WiredController
  // by then; the cast does not check the type.
  WiredController* app = static_cast<WiredController*>(QCoreApplication::instance());

  // Looks the object up at each call, so after the controller was replaced the same row is checked
  // against the new one.
  QObject* object(Who who) const {
    switch (who) {
      case Window:
        return app->mainWidget;
      case App:
        return app;
      case Sdk:
        return app->qoraController;
      case Upd:
        return app->updater;
    }
    return nullptr;
  }

  // Exactly one connection per row: the signal has one receiver, and that connection is the
  // row's (a second unique connection of the same pair is refused).
  void checkRows() {
    // No QSignalSpy may be attached to a listed signal here, since a spy counts as a receiver too.
    // The first row that fails ends the loop and is named in the message; the calling test
    // function itself still continues after checkRows returns.
    for (const Row& row : rows()) {
      QObject* sender = object(row.sender);
      QObject* receiver = object(row.receiver);
      const QByteArray sig = signalCode(row.signal);
      // The count has to come first, because again may add a connection. Each check covers what
      // the other misses: the right slot connected twice gives 2 here, though again would refuse
      // it; a single connection to a wrong slot gives 1 here, but again then succeeds and the row
      // fails.
      QVERIFY2(SignalPeek::count(sender, sig.constData()) == 1, row.signal);
      QVERIFY2(!row.again(sender, receiver), row.signal);
    }
  }

  // Ends the worker's event loop and waits up to ten seconds for the thread to finish. Callers
  // delete the controller next, which may be done from the main thread only when the thread it
  // lives on no longer runs.
  void stopSdkThread() {
    app->sdkThread->quit();
    QVERIFY(app->sdkThread->wait(10000));
  }

 private slots:
  // The spy in relaysPassThrough stores each signal argument as a QVariant, so the frame pointer's
  // type must be known to Qt's meta-type system before that spy is made.
  void initTestCase() { qRegisterMetaType<QFrame*>(); }

  // The order matters: the window and the updater must exist before they are connected, and the
  // argument types are registered before the controller's thread starts, as queued signals need
  // them. When instantiateQoraController returns, the tests expect the controller to be wired and
  // its thread running.
  void init() {
    sdk = new FakeQoraSdk;
    app->mainWidget = new AppWidget;
    app->updater = new Updater;
    // This is static state that outlasts a test. Emptying it ensures that the version
    // everyRowOnceAfterStartUp finds was set by this start and not left by an earlier one.
    AppStateMgr::SetSdkVersion("");
    app->SetupConnections();
    app->SetupUpdaterConnections();
    app->registerQoraDataTypes();
    app->instantiateQoraController();
  }

  // Takes things down in dependency order: the thread first, then the controller that lived on it,
  // then the window and the updater, and last the fake SDK. The pointers are cleared because the
  // application object lives on into the next test.
  void cleanup() {
    stopSdkThread();
    // Three null arguments cut every connection from the controller's signals, destroyed()
    // included, so nothing it emits while being deleted reaches the window or the application.
    QObject::disconnect(app->qoraController, nullptr, nullptr, nullptr);
    delete app->qoraController;
    app->qoraController = nullptr;
    delete app->mainWidget;
    app->mainWidget = nullptr;
    delete app->updater;
    app->updater = nullptr;
    delete sdk;
  }

  void everyRowOnceAfterStartUp() {
    QVERIFY(app->sdkThread->isRunning());
    // The controller's thread affinity decides where its queued slots run, so this is what takes
    // requests off the main thread.
    QCOMPARE(app->qoraController->thread(), app->sdkThread);
    // Compared without waiting, so the version must already be set when init returns.
    QCOMPARE(AppStateMgr::GetSdkVersion(), QString("25.10.03-fake"));
    checkRows();
    // Nothing listens to the one signal the controller never emits.
    QCOMPARE(SignalPeek::count(app->qoraController, SIGNAL(SessionTimedout())), 0);
  }

  void everyRowOnceAfterTheControllerWasReplaced() {
    // As after an expired session: the worker thread ends, the old controller goes, a new one
    // is created, wired and started on the same thread.
    QoraController* old = app->qoraController;
    // The old controller lives on this thread, so the thread must have ended before the delete
    // below.
    stopSdkThread();
    QObject::disconnect(old, nullptr, nullptr, nullptr);
    delete old;
    app->qoraController = nullptr;
    // Deleting the old controller removed its connections in both directions, so this call has to
    // restore every row with the SDK controller at one end. It must not repeat the others:
    // RequestSwitchUser(), which joins window and application, was never cut and would count 2 if
    // connected again.
    app->instantiateQoraController();
    QVERIFY(app->qoraController != nullptr);
    // A QThread that has finished can be started again, and the same thread object is expected to
    // be running here.
    QVERIFY(app->sdkThread->isRunning());
    QCOMPARE(app->qoraController->thread(), app->sdkThread);
    checkRows();
  }

  void requestsRunOnTheWorkerThread() {
    // Drops whatever the start-up recorded, so the three calls counted below are those of this
    // test.
    sdk->clearCalls();
    // This signal and the next are different ones that end in the same controller slot; the
    // differing arguments show that each arrived.
    emit app->mainWidget->ForgotPasswordByUserID("by-link");
    emit app->mainWidget->AppWidgetForgotPasswsordByUserID("by-check-user");
    // The signal carries the address of this local object, which therefore has to stay in scope
    // until the wait below has seen the third call. The request takes two steps: from the window
    // to the application's signal of the same name, and from there to the SDK controller.
    QORADeviceDetails device(0, 2, "Renamed", "", "", "dev-1", "app-1", true);
    emit app->mainWidget->UpdateDeviceDetails(&device);
    // The calls are recorded on another thread, so the count is polled for up to five seconds. The
    // size_t cast is there because QCOMPARE wants both sides to have the same type.
    QTRY_COMPARE_WITH_TIMEOUT(sdk->calls().size(), size_t(3), 5000);
    const std::vector<SdkCall> calls = sdk->calls();
    QCOMPARE(calls[0].name, std::string("forgotPasswordByUserID"));
    QCOMPARE(calls[0].args, std::vector<std::string>{"by-link"});
    QCOMPARE(calls[1].args, std::vector<std::string>{"by-check-user"});
    QCOMPARE(calls[2].name, std::string("updateDeviceDetails"));
    QCOMPARE(calls[2].args[2], std::string("Renamed"));
  }

  // The install requested as the application closes reaches the updater before clean-up stops
  // the updater's thread, also when the thread is stopped at once; with the thread not running
  // (updates never checked) it runs on the spot.
  void installAtExitBeforeTheUpdaterThreadStops_data() {
    // The test function below runs once for each row, with its own init and cleanup.
    QTest::addColumn<bool>("threadRunning");
    QTest::newRow("updater thread running") << true;
    QTest::newRow("updater thread never started") << false;
  }
  void installAtExitBeforeTheUpdaterThreadStops() {
    QFETCH(bool, threadRunning);
    // Stands in for the updater's thread. It must have finished before it goes out of scope, since
    // destroying a running QThread aborts the program; cleanup can then delete the updater from
    // the main thread.
    QThread thread;
    if (threadRunning) {
      thread.start();
      // Allowed because the updater has no parent and still belongs to the current thread; an
      // object can only be pushed to another thread, not pulled from one.
      app->updater->moveToThread(&thread);
    }
    // The log is static, so entries from earlier tests or from the set-up would otherwise spoil
    // the exact comparison at the end.
    ServiceCallLog::Clear();
    emit app->InstallUpdates();
    // Follows the emit with no pause on purpose: an install merely left in the thread's queue
    // could be lost when the loop ends. For a thread that was never started, quit does nothing and
    // wait returns true at once.
    thread.quit();
    QVERIFY(thread.wait(10000));
    // Compares the whole list, so a lost install (no entry) and a doubled one (two entries) both
    // fail.
    QCOMPARE(ServiceCallLog::Calls(), QStringList{"Updater::InstallUpdate()"});
  }

  void relaysPassThrough() {
    // Both spied members of the window are signals, so these relays join signal to signal. Sender
    // and receiver live on the main thread, so the counts can be read right after the emits
    // without running the event loop.
    QSignalSpy toggled(app->mainWidget, &AppWidget::OnServiceToggleResponse);
    QSignalSpy reset(app->mainWidget, &AppWidget::ResetDeviceMgmtFrameOnError);
    QSignalSpy balloon(app, &AppController::ShowBalloonMessage);
    QFrame frame;
    emit app->ServiceToggleHandled(&frame, 33);
    emit app->HandleDeviceMgmtFrameOnError();
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(toggled.at(0).at(0).value<QFrame*>(), &frame);
    QCOMPARE(toggled.at(0).at(1).toInt(), 33);
    QCOMPARE(reset.count(), 1);
    // The tray notice of an ended session comes from the SDK's thread and leaves as a balloon.
    emit app->qoraController->showSysTrayMessage("Trevana", "Your session has expired.", ":/AppImageSmall", 10000);
    // Waits because the relay may be delivered through the event loop. The text at position 1 and
    // the number at position 3 must come out as they went in; position 2, where the icon's
    // resource path goes in, is not compared.
    QTRY_COMPARE_WITH_TIMEOUT(balloon.count(), 1, 5000);
    QCOMPARE(balloon.at(0).at(1).toString(), QString("Your session has expired."));
    QCOMPARE(balloon.at(0).at(3).toInt(), 10000);
  }
};

int main(int argc, char** argv) {
  // Written out instead of QTEST_MAIN, which would create a plain application object. It has to
  // come before the test object, whose app member reads the application instance during
  // construction.
  WiredController app(argc, argv);
  AppWiringTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "app_wiring_test.moc"

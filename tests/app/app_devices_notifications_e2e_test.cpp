// Device and notification results end to end: the application controller with the real SDK
// against the test gateway (alice with a second device), the test playing the window: it sends
// the window's requests and records what the handlers ask of the window, the boxes and the log.
// The device list and a rename reach their handlers; a request whose core function is not
// built yet ends once in its failure path (overlay hidden, box shown, nothing pending).
#include "app/app_controller.h"
#include "app/single_instance_guard.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "sdk/qora_ex.h"
#include "tests/app/support/boundary_window.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/recording_seams.h"
#include "tests/app/support/recording_window.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/wait_for.h"
#include "tests/app/support/window_e2e_app.h"
#include "ui/challenges/app_widget.h"

#include <QtTest>

#include <memory>

namespace {

class DevicesE2eApp : public WindowE2eApp {
 public:
  using WindowE2eApp::WindowE2eApp;
  using AppController::pendingNotificationIds;
};

DevicesE2eApp* App() { return static_cast<DevicesE2eApp*>(QCoreApplication::instance()); }

// The SDK's long code for a request whose core function is not built yet.
int notBuiltCode() { return QORAEx::GetErrorInfo(QORA_ERR_FEATURE_NOT_SUPPORTED).longErrorCode; }

}  // namespace

class AppDevicesNotificationsE2eTest : public QObject {
  Q_OBJECT

  TestGatewayProcess gw_{"account_services.json", "alice,bob"};
  std::unique_ptr<BoundaryWindow> window_;
  std::unique_ptr<GatewayUser> alice_;
  std::unique_ptr<RecordingMessageBox> box_;
  std::unique_ptr<RecordingWindow> seen_;
  QORADeviceDetails renamed_;

  void notify(const char* uuid) {
    const QJsonObject added = gw_.command(
        QJsonObject{{"cmd", "notify"}, {"user", "alice"}, {"notification", QJsonObject{{"notification_uuid", uuid}}}});
    QVERIFY2(added.contains("notification"), QJsonDocument(added).toJson().constData());
  }

  // The fetch (already sent) ended in its failure path, once; the poll, the history and the
  // answer end the same way (the failed answer then asks for the list again).
  void notBuiltRequestsFailOnce(size_t boxesBefore) {
    const int code = notBuiltCode();
    QTest::qWait(200);  // nothing more follows
    QCOMPARE(box_->boxes().size(), boxesBefore + 1);
    QCOMPARE(box_->boxes().back().text, QString("Error occurred while fetching notification"));
    QCOMPARE(seen_->calls, QStringList({"HideProgressFrame"}));
    AppWidget* w = App()->mainWidget;
    struct Row {
      std::function<void()> request;
      QStringList texts;  // the boxes it ends with
    };
    const std::vector<Row> rows = {
        {[w] { emit w->PollForNotifications(QString(), 0, 1, QString(), QString()); }, {}},
        {[w] {
           emit w->GetNotificationHistory(10, QString(), 1, QString(), QString(), QString(), QString(), QString(),
                                          QString());
         },
         {"Error occurred while fetching notification history"}},
        {[w] { emit w->UpdateNotification("live-1", "ACCEPT"); }, {"Error occurred while updating notification"}},
    };
    for (const Row& row : rows) {
      seen_->calls.clear();
      const size_t boxes = box_->boxes().size();
      row.request();
      QTest::qWait(500);
      QCOMPARE(box_->boxes().size(), boxes + row.texts.size());
      for (int i = 0; i < row.texts.size(); ++i) {
        QCOMPARE(box_->boxes().at(boxes + i).text, row.texts[i]);
        QCOMPARE(box_->boxes().at(boxes + i).code, code);
      }
      QCOMPARE(seen_->count("HideProgressFrame"), row.texts.size());
    }
    QVERIFY(App()->pendingNotificationIds.isEmpty());
    QCOMPARE(requestsTo("/getNotifications.htm"), 0);
  }

  int requestsTo(const QString& path) {
    return gw_.command(QJsonObject{{"cmd", "requests"}, {"path", path}}).value("requests").toArray().size();
  }

 private slots:
  void initTestCase() {
    QVERIFY2(gw_.running(), "the test gateway did not start");
    QVERIFY(App()->GetInstanceChecker()->CheckAndCreateSingleInstance());
    QVERIFY(App()->Initialize());
    box_ = std::make_unique<RecordingMessageBox>(true);
    AppStateMgr::SetCurrentProfile("testgw", gw_.host(), gw_.port(), gw_.agentInfo(), "", "", "", 0);
    window_.reset(new BoundaryWindow(App()->mainWidget, [] { return App()->qoraController; }));
    alice_.reset(new GatewayUser(gw_, "alice"));
    QVERIFY(alice_->known());
    window_->attach();
    emit App()->mainWidget->Initialize();
    QVERIFY(WaitFor([] { return AppStateMgr::IsSdkInitialized(); }, 30000));
    LogIn(*window_, *alice_, LoggedInOrOnDashboard);
    QVERIFY(LoggedInOrOnDashboard());
    // The dashboard's own first fetch of the notifications has ended before the test plays the
    // window: its answer would otherwise reach the recorded calls in the middle of a case.
    QVERIFY(WaitFor(
        [] {
          return AppStateMgr::GetAppState() == APP_STATE_DASHBOARD && !AppStateMgr::IsInitialGetNotificationInProgress();
        },
        30000));
    seen_ = std::make_unique<RecordingWindow>();
  }

  void theDeviceListReachesItsScreen() {
    const size_t boxes = box_->boxes().size();
    emit App()->mainWidget->GetRegisteredDeviceDetails();
    QVERIFY(WaitFor([&] { return seen_->count("ShowDeviceMgmtFrame") == 1; }, 20000));
    QCOMPARE(seen_->calls.first(), QString("HideProgressFrame"));
    QCOMPARE(seen_->shownDevices.size(), size_t(2));
    int current = 0;
    bool phone = false;
    for (const QORADeviceDetails& d : seen_->shownDevices) {
      current += d.currentDevice;
      phone = phone || d.devName == "Alice's phone";
      if (d.currentDevice) renamed_ = d;
    }
    QCOMPARE(current, 1);
    QVERIFY(phone);
    QCOMPARE(box_->boxes().size(), boxes);  // status 0: no box
  }

  void aRenameReachesItsHandler() {
    QVERIFY(!renamed_.devUUID.empty());
    seen_->calls.clear();
    const size_t boxes = box_->boxes().size();
    renamed_.devName = "Alice's laptop";
    renamed_.status = 2;
    emit App()->mainWidget->UpdateDeviceDetails(&renamed_);
    QVERIFY(WaitFor([&] { return box_->boxes().size() > boxes; }, 20000));
    const RecordedBox shown = box_->boxes().back();
    QCOMPARE(shown.icon, AppTypes::MBICON_INFO);
    QCOMPARE(shown.text, QString("Device record updated successfully."));
    QCOMPARE(seen_->calls, QStringList({"HideProgressFrame", "FetchDeviceDetails"}));
    const QJsonObject users = gw_.command(QJsonObject{{"cmd", "users"}, {"user", "alice"}});
    QVERIFY2(QJsonDocument(users).toJson().contains("Alice's laptop"), QJsonDocument(users).toJson().constData());
  }

  // The notification requests: fetch, poll, answer and a history page reach their handlers.
  // Where the SDK's core function is not built yet, each request ends once in its failure path.
  void notificationRequests() {
    AppWidget* w = App()->mainWidget;
    notify("live-1");
    notify("live-2");
    seen_->calls.clear();
    const size_t boxes = box_->boxes().size();
    emit w->GetNotifications(QString(), 0, 1, QString(), QString());
    QVERIFY(WaitFor([&] { return box_->boxes().size() > boxes || seen_->count("ShowNotificationsFrame") > 0; }, 20000));
    if (box_->boxes().size() > boxes && box_->boxes().back().code == notBuiltCode()) {
      qInfo("The SDK's notification functions are not built yet: their failure path is checked");
      notBuiltRequestsFailOnce(boxes);
      return;
    }
    // The fetch: both pending ones, shown and kept in the order served.
    QCOMPARE(box_->boxes().size(), boxes);
    QCOMPARE(seen_->shownIds, QStringList({"live-1", "live-2"}));
    QCOMPARE(App()->pendingNotificationIds, QStringList({"live-1", "live-2"}));

    // A poll after a new one arrived: the list grows, the screen shows it.
    notify("live-3");
    seen_->calls.clear();
    emit w->PollForNotifications(QString(), 0, 1, QString(), QString());
    QVERIFY(WaitFor([&] { return seen_->count("ShowNotificationsFrame") > 0; }, 20000));
    QCOMPARE(App()->pendingNotificationIds, QStringList({"live-1", "live-2", "live-3"}));
    QCOMPARE(seen_->calls.first(), QString("SetNotificationBellIcon pending"));

    // The answer: accepted by the gateway, gone from the pending list, the list asked again.
    seen_->calls.clear();
    emit w->UpdateNotification("live-1", "ACCEPT");
    QVERIFY(WaitFor([&] { return seen_->count("GetNotifications") > 0; }, 20000));
    QCOMPARE(App()->pendingNotificationIds, QStringList({"live-2", "live-3"}));
    QCOMPARE(box_->boxes().size(), boxes);
    const QJsonArray answers = gw_.command(QJsonObject{{"cmd", "requests"}, {"path", "/updateNotification.htm"}})
                                   .value("requests")
                                   .toArray();
    QCOMPARE(answers.size(), 1);

    // The history page starts with the answer.
    seen_->calls.clear();
    emit w->GetNotificationHistory(10, QString(), 1, QString(), QString(), QString(), QString(), QString(), QString());
    QVERIFY(WaitFor([&] { return seen_->count("ShowNotificationsFrame history") > 0; }, 20000));
    QVERIFY(!seen_->shownIds.isEmpty());
    QCOMPARE(seen_->shownIds.first(), QString("live-1"));
    QCOMPARE(seen_->calls.last(), QString("HideProgressFrame"));
    QCOMPARE(box_->boxes().size(), boxes);
  }

  void theGatewayFoundNothingWrong() { QCOMPARE(gw_.problems(), QStringList()); }

  void cleanupTestCase() {
    seen_.reset();
    emit App()->QoraTerminate();
    WaitFor([] { return !AppStateMgr::IsSdkInitialized(); }, 20000);
    box_.reset();
  }
};

int main(int argc, char** argv) { return RunWindowE2e<AppDevicesNotificationsE2eTest, DevicesE2eApp>(argc, argv); }

#include "app_devices_notifications_e2e_test.moc"

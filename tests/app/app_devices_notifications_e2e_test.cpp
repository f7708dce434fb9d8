// Device and notification results end to end: the application controller with the real SDK
// against the test gateway (alice with a second device), the test playing the window: it sends
// the window's requests and records what the handlers ask of the window, the boxes and the log.
// The device list and a rename reach their handlers; a request whose core function is not
// built yet ends once in its failure path (overlay hidden, box shown, nothing pending).
#include "app/app_controller.h"
#include "app/core/app_state_mgr.h"
#include "app/core/qora_controller.h"
#include "app/core/resource.h"
#include "app/process_entry.h"
#include "app/single_instance_guard.h"
#include "sdk/qora_ex.h"
#include "tests/app/support/boundary_window.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/recording_seams.h"
#include "tests/app/support/recording_window.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/wait_for.h"
#include "ui/challenges/app_widget.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

class E2eApp : public AppController {
 public:
  using AppController::AppController;
  using AppController::mainWidget;
  using AppController::pendingNotificationIds;
  using AppController::qoraController;
};

E2eApp* App() { return static_cast<E2eApp*>(QCoreApplication::instance()); }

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
    LogIn(*window_, *alice_, [] { return AppStateMgr::GetAppState() == APP_STATE_LOGGED_IN; });
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_LOGGED_IN);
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

  // Requests whose core function is not built yet end once, in their failure path.
  void notBuiltNotificationRequestsFailOnce() {
    const int code = notBuiltCode();
    QVERIFY(code != 0);
    struct Row {
      std::function<void()> request;
      QString text;  // empty: nothing shown
    };
    AppWidget* w = App()->mainWidget;
    const std::vector<Row> rows = {
        {[w] { emit w->GetNotifications(QString(), 0, 1, QString(), QString()); },
         "Error occurred while fetching notification"},
        {[w] { emit w->PollForNotifications(QString(), 0, 1, QString(), QString()); }, QString()},
        {[w] { emit w->GetNotificationHistory(10, QString(), 1, QString(), QString(), QString(), QString(), QString(), QString()); },
         "Error occurred while fetching notification history"},
    };
    for (const Row& row : rows) {
      seen_->calls.clear();
      const size_t boxes = box_->boxes().size();
      row.request();
      if (row.text.isEmpty()) {
        QTest::qWait(500);  // a poll failure is only logged
        QCOMPARE(box_->boxes().size(), boxes);
        QVERIFY(seen_->calls.isEmpty());
        continue;
      }
      QVERIFY(WaitFor([&] { return box_->boxes().size() > boxes; }, 10000));
      QTest::qWait(200);  // nothing more follows
      QCOMPARE(box_->boxes().size(), boxes + 1);
      QCOMPARE(box_->boxes().back().text, row.text);
      QCOMPARE(box_->boxes().back().code, code);
      QCOMPARE(seen_->calls, QStringList({"HideProgressFrame"}));
    }
    QVERIFY(App()->pendingNotificationIds.isEmpty());
    QCOMPARE(requestsTo("/getNotifications.htm"), 0);
  }

  void theGatewayFoundNothingWrong() { QCOMPARE(gw_.problems(), QStringList()); }

  void cleanupTestCase() {
    seen_.reset();
    emit App()->QoraTerminate();
    WaitFor([] { return !AppStateMgr::IsSdkInitialized(); }, 20000);
    box_.reset();
  }
};

int main(int argc, char** argv) {
  QTemporaryDir dir;
  qputenv("QORA_APP_DIR", (dir.path() + "/app").toUtf8());
  qputenv("QORA_RUNTIME_DIR", (dir.path() + "/run").toUtf8());
  ProcessEntry::PreparePrivilegedProcess(false);
  Resource::GetInstance();
  int result = 0;
  {
    E2eApp app(argc, argv);
    AppDevicesNotificationsE2eTest test;
    result = QTest::qExec(&test, argc, argv);
  }
  Resource::DestroyInstance();
  return result;
}

#include "app_devices_notifications_e2e_test.moc"

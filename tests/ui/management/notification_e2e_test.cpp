// Notifications end to end, on an X display of its own: the program's controller as the
// privileged program builds it, the real SDK logged in at the test gateway (scenario with four
// pending notifications and 19 earlier ones). The pending list and the history screens are
// driven through their signals with the real SDK controller: pages of 10, 9 and none set the
// page buttons; a notification the gateway adds during the session (control call) appears at
// the next fetch with the rows already shown kept; an accept that must be signed and one with
// the password step-up are answered, leave the list and head the history.
#include "e2e_support.h"
#include "app/app_controller.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "appcore/resource.h"
#include "appcore/sdk_result_records.h"
#include "appcore/ui_seams.h"
#include "appcore/zvui_strings.h"
#include "app/process_entry.h"
#include "app/single_instance_guard.h"
#include "tests/app/support/boundary_window.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/wait_for.h"
#include "tests/support/screenshot_folder.h"
#include "tests/ui/support/layout_check.h"
#include "ui/challenges/app_widget.h"
#include "ui/management/notifications/live_notification_list_frame.h"
#include "ui/management/notifications/live_notification_object_frame.h"
#include "ui/management/notifications/notification_hist_list_frame.h"
#include "ui/management/notifications/notification_history_object_frame.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QtTest>

namespace {

using e2e::App;
using e2e::ProfileDocument;
using e2e::RecordingBox;

QString ShotDir() { return ScreenshotFolder("notification_e2e_test"); }

QStringList IdsOf(const LiveNotificationListFrame& list) {
  QStringList ids;
  for (LiveNotificationObjectFrame* row : list.rows()) ids << row->mqszNotfID;
  return ids;
}

}  // namespace

class NotificationE2eTest : public QObject {
  Q_OBJECT

  TestGatewayProcess gw_{"notifications.json", "alice,bob,carol,dave"};
  QTemporaryDir scratch_;
  std::unique_ptr<BoundaryWindow> window_;
  std::unique_ptr<GatewayUser> alice_;
  RecordingBox boxes_;
  LiveNotificationListFrame* list_ = nullptr;

  // The latest results of the SDK controller, taken over from the application controller.
  QVector<QORANotification> pending_;
  QVector<QORANotificationHistory> history_;
  int fetched_ = 0, historyPages_ = 0, updates_ = 0, lastUpdateError_ = -1;

  QoraController* controller() { return App()->qoraController; }

  void shot(QWidget* w, const QString& name) {
    QTest::qWait(100);
    QVERIFY(w->grab().save(ShotDir() + "/" + name + ".png"));
    if (w->isVisible()) QCOMPARE(layoutcheck::Problems(w), QStringList());
  }

  bool fetch() {
    const int before = fetched_;
    QMetaObject::invokeMethod(controller(), "QoraGetNotifications", Qt::QueuedConnection, Q_ARG(QString, QString()),
                              Q_ARG(int, 10), Q_ARG(int, 1), Q_ARG(QString, QString()), Q_ARG(QString, QString()));
    if (!WaitFor([&] { return fetched_ > before; }, 20000)) return false;
    list_->SetNotificationData(&pending_);
    return true;
  }

  // One history page as the window shows it: a fresh screen for every page.
  std::unique_ptr<NotificationHistListFrame> historyPage(int startRecord) {
    const int before = historyPages_;
    QMetaObject::invokeMethod(controller(), "QoraGetNotificationHistory", Qt::QueuedConnection, Q_ARG(int, 10),
                              Q_ARG(QString, QString()), Q_ARG(int, startRecord), Q_ARG(QString, QString()),
                              Q_ARG(QString, QString()), Q_ARG(QString, QString()), Q_ARG(QString, QString()),
                              Q_ARG(QString, QString()), Q_ARG(QString, QString()));
    if (!WaitFor([&] { return historyPages_ > before; }, 20000)) return nullptr;
    auto screen = std::make_unique<NotificationHistListFrame>();
    screen->resize(560, 420);
    screen->SetNotificationHistoryPayload(&history_);
    screen->show();
    return screen;
  }

  // Answers the active notification with the button of that action, playing the user through
  // any step-up the SDK asks for, until the update result arrives.
  bool answer(const QString& id, const QString& action) {
    LiveNotificationObjectFrame* row = nullptr;
    for (LiveNotificationObjectFrame* r : list_->rows()) {
      if (r->mqszNotfID == id) row = r;
    }
    if (!row) return false;
    QTest::mouseClick(row, Qt::LeftButton);
    if (list_->activeNotificationId() != id) return false;
    QPushButton* button = nullptr;
    for (QPushButton* b : list_->responseButtons()) {
      if (b->property("ResponseAction").toString() == action) button = b;
    }
    if (!button) return false;
    const int before = updates_;
    QTest::mouseClick(button, Qt::LeftButton);
    QElapsedTimer clock;
    clock.start();
    while (updates_ == before && clock.elapsed() < 30000) {
      if (const QORAAuthResponse_s* step = window_->waitForChallenge(50)) window_->answer(alice_->answerFor(*step));
    }
    return updates_ > before && lastUpdateError_ == 0;
  }

 private slots:
  void initTestCase() {
    QVERIFY2(gw_.running(), "the test gateway did not start");
    QDir().mkpath(ShotDir());
    const QString builtIn = scratch_.path() + "/builtin.json";
    QFile f(builtIn);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(ProfileDocument("gw", "gw", gw_));
    f.close();
    zvui::CONNECTION_PROFILE.setText(builtIn);

    QVERIFY(App()->GetInstanceChecker()->CheckAndCreateSingleInstance());
    QVERIFY(App()->Initialize());
    uiseam::SetMessageBox(&boxes_);
    // The test starts the SDK itself; the start view must not.
    AppStateMgr::SetAutoInit(false);
    App()->mainWidget->respectAppState();
    QVERIFY(QTest::qWaitForWindowExposed(App()->mainWidget));
    window_.reset(new BoundaryWindow(App()->mainWidget, [] { return App()->qoraController; }));
    alice_.reset(new GatewayUser(gw_, "alice"));
    QVERIFY(alice_->known());
    window_->attach();
    emit App()->mainWidget->Initialize();
    QVERIFY(WaitFor([] { return AppStateMgr::IsSdkInitialized(); }, 30000));
    LogIn(*window_, *alice_, LoggedInOrOnDashboard);
    QVERIFY(LoggedInOrOnDashboard());

    // The results come to the test from here on; it releases them.
    QoraController* q = controller();
    QObject::disconnect(q, &QoraController::NotificationsReceived, App(), nullptr);
    QObject::disconnect(q, &QoraController::NotificationHistoryReceived, App(), nullptr);
    QObject::disconnect(q, &QoraController::NotificationUpdated, App(), nullptr);
    connect(q, &QoraController::NotificationsReceived, this, [this](QoraNotfDetails* d) {
      pending_.clear();
      if (d && d->notifications) pending_ = QVector<QORANotification>(d->notifications->begin(), d->notifications->end());
      ReleaseNotfDetails(d);
      ++fetched_;
    });
    connect(q, &QoraController::NotificationHistoryReceived, this, [this](QoraNotfDetails* d) {
      history_.clear();
      if (d && d->history) history_ = QVector<QORANotificationHistory>(d->history->begin(), d->history->end());
      ReleaseNotfDetails(d);
      ++historyPages_;
    });
    connect(q, &QoraController::NotificationUpdated, this, [this](QoraNotfDetails* d) {
      lastUpdateError_ = d ? d->errorCode : -1;
      ReleaseNotfDetails(d);
      ++updates_;
    });

    list_ = new LiveNotificationListFrame();
    list_->setAttribute(Qt::WA_DeleteOnClose);
    list_->resize(640, 400);
    list_->show();
    // The answer goes through the window's own slot, as when the window hosts the list: every
    // step-up level but biometrics (2, not offered here) leaves as the window's
    // UpdateNotification, wired to the SDK controller.
    connect(list_, &LiveNotificationListFrame::DoStepUpAuthAndUpdateNotification, App()->mainWidget,
            &AppWidget::HandleNotificationUpdate);
  }

  void historyPages() {
    AppStateMgr::SetStartRecord(1);
    auto first = historyPage(1);
    QVERIFY(first);
    QCOMPARE(first->entries().size(), 10);
    QVERIFY(!first->previousEnabled());
    QVERIFY(first->nextEnabled());
    shot(first.get(), "01_history_first_page");

    QSignalSpy next(first.get(), &NotificationHistListFrame::GetNotificationHistory);
    QTest::mouseClick(first->findChild<QPushButton*>("btnNextPage"), Qt::LeftButton);
    QCOMPARE(next.count(), 1);
    auto second = historyPage(next.at(0).at(2).toInt());
    QVERIFY(second);
    QCOMPARE(second->entries().size(), 9);
    QVERIFY(second->previousEnabled());
    QVERIFY(!second->nextEnabled());
    shot(second.get(), "02_history_second_page");

    AppStateMgr::SetStartRecord(21);
    auto none = historyPage(21);
    QVERIFY(none);
    QCOMPARE(none->entries().size(), 0);
    QVERIFY(!none->nextEnabled());
    QVERIFY(none->previousEnabled());
    AppStateMgr::SetStartRecord(1);
  }

  void aNotificationAddedDuringTheSessionAppears() {
    QVERIFY(fetch());
    QCOMPARE(IdsOf(*list_), (QStringList{"note-plain", "note-signed", "note-password", "note-level1"}));
    const QList<LiveNotificationObjectFrame*> before = list_->rows();
    shot(list_, "03_pending");

    const QJsonObject added = gw_.command(QJsonObject{
        {"cmd", "notify"},
        {"user", "alice"},
        {"notification", QJsonObject{{"notification_uuid", "note-new"},
                                     {"body", QJsonArray{QJsonObject{{"lng", "English"},
                                                                     {"subject", "Sign in from a new browser"},
                                                                     {"message", "Was this you?"}}}}}}});
    QVERIFY(!added.value("notification").isUndefined());
    QVERIFY(fetch());
    QVERIFY(IdsOf(*list_).contains("note-new"));
    for (LiveNotificationObjectFrame* row : before) QVERIFY(list_->rows().contains(row));
    shot(list_, "04_pending_with_new");
  }

  void answersLeaveTheListAndHeadTheHistory() {
    // Answers enter the history as "Updated", a status whose action, signature and device rows
    // the history screen fills.
    gw_.command(QJsonObject{{"cmd", "configure"},
                            {"set", QJsonObject{{"notifications", QJsonObject{{"answered_status", "Updated"}}}}}});
    QVERIFY2(answer("note-signed", "ACCEPT"), qPrintable(QString("updates %1 error %2 problems %3").arg(updates_).arg(lastUpdateError_).arg(gw_.problems().join("|"))));
    QVERIFY(answer("note-password", "ACCEPT"));
    const QJsonArray updates =
        gw_.command(QJsonObject{{"cmd", "requests"}, {"path", "/updateNotification.htm"}}).value("requests").toArray();
    QVERIFY(updates.size() >= 2);
    QCOMPARE(gw_.problems(), QStringList());
    // What the gateway judged of each answer: the signed one carries a valid signature, the
    // password one came after the password check.
    QMap<QString, QJsonObject> judged;
    for (const QJsonValue& r : updates) {
      const QJsonObject u = r.toObject().value("notification_update").toObject();
      judged.insert(u.value("uuid").toString(), u);
    }
    QCOMPARE(judged.value("note-signed").value("signature").toString(), QString("valid"));
    QVERIFY(!judged.value("note-password").value("step_up").toArray().isEmpty());

    QVERIFY(fetch());
    QVERIFY(!IdsOf(*list_).contains("note-signed"));
    QVERIFY(!IdsOf(*list_).contains("note-password"));
    shot(list_, "05_pending_after_answers");

    auto page = historyPage(1);
    QVERIFY(page);
    QStringList top;
    for (NotificationHistoryObjectFrame* e : page->entries().mid(0, 2)) top << e->notificationId();
    QCOMPARE(top, (QStringList{"note-password", "note-signed"}));
    const NotificationHistoryObjectFrame* latest = page->entries().first();
    QVERIFY(latest->findChild<QLabel*>("lblNotfStatusValue")->text().startsWith("Updated on "));
    QCOMPARE(latest->findChild<QLabel*>("lblActionValue")->text(), QString("ACCEPT"));
    shot(page.get(), "06_history_with_answers");
  }

  void cleanupTestCase() {
    if (list_) list_->close();
    emit App()->QoraTerminate();
    WaitFor([] { return AppStateMgr::GetAppState() == APP_STATE_START && !AppStateMgr::IsSdkInitialized(); }, 20000);
    uiseam::SetMessageBox(nullptr);
  }
};

int main(int argc, char** argv) { return e2e::Run<NotificationE2eTest>(argc, argv); }

#include "notification_e2e_test.moc"

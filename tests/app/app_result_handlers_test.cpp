// The application controller's results of the device, notification and update requests, with
// the real SDK controller over the fake SDK (results fired from the fake's own thread) and the
// window, boxes, toasts and tray recorded.
#include "appcore/zvui_strings.h"
#include "tests/app/support/result_handler_test.h"
#include "services/updater.h"

#include <QSignalSpy>

#include <memory>

using namespace handlertest;

namespace {

// The uuid is derived from the name, so devices with different names have different uuids:
// "laptop" gives "uuid-laptop".
QORADeviceDetails device(const char* name) {
  QORADeviceDetails d;
  d.devName = name;
  d.devUUID = std::string("uuid-") + name;
  return d;
}

// A result can fail in two separate ways: errorCode is the SDK's own failure, statusCode and
// message are the gateway's answer. The lambda captures the parameters by reference, so it must
// have run before Fire returns. The tests rely on more: they read the recorders straight after
// this call, so the handler must have finished by then too.
void fireDeviceList(int errorCode, int statusCode, const char* message, std::vector<QORADeviceDetails> devices,
                    const char* expiry = "") {
  Fire([&](QORACallbacksEx& cb) {
    QORAStatusGetRegisteredDeviceDetails_s s;
    s.errorCode = errorCode;
    s.status.statusCode = statusCode;
    s.status.statusMessage = message;
    s.devices = devices;
    s.devMgmtCoolingPeriodEndTs = expiry;
    cb.onGetRegistredDeviceDetails(s);
  });
}

// Takes the same two failure channels as fireDeviceList; a test sets one of them and leaves the
// other at 0 to see which text the user gets.
void fireDeviceUpdate(int errorCode, int statusCode, const char* message) {
  Fire([&](QORACallbacksEx& cb) {
    QORAStatusUpdateDeviceDetails_s s;
    s.errorCode = errorCode;
    s.status.statusCode = statusCode;
    s.status.statusMessage = message;
    cb.onUpdateDeviceDetails(s);
  });
}

// A pending-list result (the bell's request, or the poll's with poll set).
void fireNotifications(const QStringList& ids, bool poll = false, int errorCode = 0, int statusCode = 0,
                       const char* message = "") {
  Fire([&](QORACallbacksEx& cb) {
    QORAStatusGetNotifications_s s;
    // Both requests come back through the same callback in the same structure, so of the fields
    // set here only methodID tells a poll (18) from the bell's request (14).
    s.methodID = poll ? 18 : 14;
    s.errorCode = errorCode;
    s.status.statusCode = statusCode;
    s.status.statusMessage = message;
    for (const QString& id : ids) {
      QORANotification n;
      // The id goes in exactly as given, blanks included, so a test can pass " b " and see where
      // the handler trims it.
      n.notification_uuid = id.toStdString();
      s.notifications.push_back(n);
    }
    s.count = ids.size();
    s.total = ids.size();
    cb.onGetNotifications(s);
  });
}

// The success status here is 100, not 0 as in the device results. The result carries no
// notification id, so the handler has to know from elsewhere which notification was answered.
void fireNotificationUpdated(int statusCode, const char* message, int sdkError = 0) {
  Fire([&](QORACallbacksEx& cb) {
    QORAStatusUpdateNotification s;
    s.status.statusCode = statusCode;
    s.status.statusMessage = message;
    s.errorCode = sdkError;
    cb.onUpdateNotification(s);
  });
}

}  // namespace

// The tests share one pattern: fire a result or emit an updater signal, then compare what the
// recorders for the window, the message boxes and the toasts took down. The controller and the
// static AppStateMgr outlive a single test, so a test depends on init() for its starting state.
class AppResultHandlersTest : public ResultHandlerTest {
  Q_OBJECT


 private slots:
  // Qt Test runs this before each data row as well as before each plain test. Recording starts
  // last, so that what the session start makes the window do stays out of window->calls, which
  // many tests compare as a whole list.
  void init() {
    FreshStart();
    QVERIFY(InitializeSdk(SessionResult("{}")));
    AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
    // An id left over from an earlier test would make a polled notification look already known,
    // and no balloon would be shown for it.
    App()->pendingNotificationIds.clear();
    startRecording();
  }
  void cleanup() { stopRecording(); }

  // ---- devices ----

  void deviceList_data() {
    QTest::addColumn<int>("statusCode");
    // The expected line is the recorder's text for the call: number of devices, status code,
    // message, end of the cooling period. With two devices and status 46 it reads
    // "ShowDeviceMgmtFrame 2 46 OK 2026-12-16 10:00:00".
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("errorBox");
    QTest::newRow("success") << 0 << "ShowDeviceMgmtFrame 2 0 OK 2026-12-16 10:00:00" << false;
    // Status 46 is handled like success, without an error box; status 12 shows the same frame and
    // adds the box.
    QTest::newRow("cooling period") << 46 << "ShowDeviceMgmtFrame 2 46 OK 2026-12-16 10:00:00" << false;
    QTest::newRow("another status") << 12 << "ShowDeviceMgmtFrame 2 12 OK 2026-12-16 10:00:00" << true;
  }
  void deviceList() {
    QFETCH(int, statusCode);
    QFETCH(QString, frame);
    QFETCH(bool, errorBox);
    // The blanks around "OK" are there to be trimmed: both the frame's line and the box are
    // expected to hold the bare "OK".
    fireDeviceList(0, statusCode, "  OK ", {device("laptop"), device("phone")}, "2026-12-16 10:00:00");
    // Comparing the whole list fixes the order, progress hidden before the frame is shown, and
    // also shows that nothing else was called.
    QCOMPARE(window->calls, QStringList({"HideProgressFrame", frame}));
    QCOMPARE(window->shownDevices.size(), size_t(2));
    QCOMPARE(window->shownDevices[1].devName, std::string("phone"));
    const auto boxes = newBoxes();
    QCOMPARE(boxes.size(), size_t(errorBox ? 1 : 0));
    if (errorBox) {
      QCOMPARE(boxes[0].icon, AppTypes::MBICON_ERROR);
      QCOMPARE(boxes[0].text, QString("OK"));
      QCOMPARE(boxes[0].code, statusCode);
    }
  }

  void deviceListWithoutDevices_data() {
    QTest::addColumn<int>("errorCode");
    // An empty text marks the row in which no box may appear; the test branches on it.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    // An empty list is reported as an error even though both the SDK and the gateway report
    // success, hence the code 0 in the box.
    QTest::newRow("empty list") << 0 << "Device list empty, kindly try again or contact admin" << 0;
    // The fake maps a long code to itself: identifier 17 is the SDK's invalid-service text.
    QTest::newRow("SDK error") << 17 << QoraController::GetErrorString(QORAErrorID(17)) << 17;
    // The request met the end of the session: the user was told of that end already.
    QTest::newRow("SDK error after the session ended") << 48 << QString() << 48;
  }
  void deviceListWithoutDevices() {
    QFETCH(int, errorCode);
    QFETCH(QString, text);
    QFETCH(int, code);
    // The SDK must be marked as no longer initialised before the result arrives, since that is the
    // situation in which the handler is expected to stay silent.
    if (text.isEmpty()) AppStateMgr::SetSdkInitialized(false);
    fireDeviceList(errorCode, 0, "", {});
    // The progress is hidden in all three rows, and the device frame is never shown without
    // devices.
    QCOMPARE(window->calls, QStringList({"HideProgressFrame"}));
    const auto boxes = newBoxes();
    if (text.isEmpty()) {
      QCOMPARE(boxes.size(), size_t(0));
      return;
    }
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].icon, AppTypes::MBICON_ERROR);
    QCOMPARE(boxes[0].text, text);
    QCOMPARE(boxes[0].code, code);
  }

  // The success box appears in both rows; only fetching the list again depends on the SDK still
  // being initialised.
  void deviceUpdated_data() {
    QTest::addColumn<bool>("sdkInitialized");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("SDK initialised") << true << QStringList({"HideProgressFrame", "FetchDeviceDetails"});
    QTest::newRow("SDK no longer initialised") << false << QStringList({"HideProgressFrame"});
  }
  void deviceUpdated() {
    QFETCH(bool, sdkInitialized);
    QFETCH(QStringList, calls);
    AppStateMgr::SetSdkInitialized(sdkInitialized);
    // A QSignalSpy records only what is emitted after its construction, so it has to exist before
    // the result is fired.
    QSignalSpy reset(App(), &AppController::HandleDeviceMgmtFrameOnError);
    fireDeviceUpdate(0, 0, "Success");
    QCOMPARE(window->calls, calls);
    const auto boxes = newBoxes();
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].icon, AppTypes::MBICON_INFO);
    QCOMPARE(boxes[0].text, QString("Device record updated successfully."));
    QCOMPARE(boxes[0].code, 0);
    QCOMPARE(reset.count(), 0);
  }

  void deviceUpdateFailed_data() {
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    // The number of HandleDeviceMgmtFrameOnError signals expected: one after an ordinary failure,
    // none when the user has been logged out.
    QTest::addColumn<int>("resets");
    QTest::newRow("logged out for security: information")
        << 0x41400 << 0 << int(AppTypes::MBICON_INFO)
        << "You have been logged out due to security reasons.Kindly login to activate your device." << 0 << 0;
    QTest::newRow("other SDK error") << 17 << 0 << int(AppTypes::MBICON_ERROR)
                                     << QoraController::GetErrorString(QORAErrorID(17)) << 17 << 1;
    QTest::newRow("gateway refusal") << 0 << 45 << int(AppTypes::MBICON_ERROR) << "Device limit reached" << 45 << 1;
  }
  void deviceUpdateFailed() {
    QFETCH(int, errorCode);
    QFETCH(int, statusCode);
    QFETCH(int, icon);
    QFETCH(QString, text);
    QFETCH(int, code);
    QFETCH(int, resets);
    // Maps the long code 0x41400 of the first row to identifier 414. Code 17 in the second row
    // needs no entry, because the fake maps it to itself.
    Sdk().errorInfo[0x41400] = 414;
    QSignalSpy reset(App(), &AppController::HandleDeviceMgmtFrameOnError);
    // The log keeps growing over the tests, so its length is noted here and only the text after it
    // is searched; a line from an earlier row cannot satisfy the check.
    const int logBefore = LogText().size();
    // The gateway's message is passed in all three rows but expected only in the last. The first
    // two thus show that the text for an SDK error takes precedence over the status message.
    fireDeviceUpdate(errorCode, statusCode, " Device limit reached ");
    QCOMPARE(window->calls, QStringList({"HideProgressFrame"}));
    const auto boxes = newBoxes();
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(int(boxes[0].icon), icon);
    QCOMPARE(boxes[0].text, text);
    QCOMPARE(boxes[0].code, code);
    QCOMPARE(reset.count(), resets);
    // Only the refusal row has a status code, which is why the expected log line can hold the
    // literal 45. The message is trimmed in the log too.
    if (statusCode) QVERIFY(LogText().mid(logBefore).contains("Update device details response failed - 45:Device limit reached"));
  }

  // The gateway's message is its JSON text, UTF-8: a message with non-ASCII letters is shown as
  // written, in the list's box and in a refused update's box alike.
  void deviceStatusMessageIsUtf8_data() {
    QTest::addColumn<bool>("update");
    QTest::newRow("device list") << false;
    QTest::newRow("device update") << true;
  }
  void deviceStatusMessageIsUtf8() {
    QFETCH(bool, update);
    const QString message = QString::fromUtf8("Ger\u00e4t gesperrt \u2013 \u00bfotra vez?");
    // constData() points into this array, so it has to stay alive until the fire function has
    // returned.
    const QByteArray bytes = message.toUtf8();
    if (update) {
      fireDeviceUpdate(0, 45, bytes.constData());
    } else {
      // Status 12 with one device makes the message appear twice, in the error box and in the
      // frame's line, and both are checked below.
      fireDeviceList(0, 12, bytes.constData(), {device("laptop")});
    }
    const auto boxes = newBoxes();
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, message);
    if (!update) QVERIFY(window->calls.last().contains(message));
  }

  // ---- notifications ----

  void initialFetchIsSilent_data() {
    QTest::addColumn<int>("errorCode");
    QTest::newRow("failure") << 5;
    QTest::newRow("no notifications") << 0;
  }
  void initialFetchIsSilent() {
    QFETCH(int, errorCode);
    // This flag is what makes the next result the initial fetch; the result itself looks like any
    // fetch from the bell.
    AppStateMgr::SetInitialGetNotificationInProgress(true);
    fireNotifications({}, false, errorCode);
    // The handler must clear the flag after a failure too, or later fetches from the bell would be
    // silent as well.
    QVERIFY(!AppStateMgr::IsInitialGetNotificationInProgress());
    // The poller is started first and even when the fetch failed, so a failed start does not leave
    // the user without polling.
    QCOMPARE(window->calls.first(), QString("StartNotificationPoller"));
    QCOMPARE(newBoxes().size(), size_t(0));
    QVERIFY(toast->texts().isEmpty());
    // The bell is set to "none" only when the gateway really answered with an empty list; after
    // error 5 nothing is known, and the icon is not set.
    QCOMPARE(window->count("SetNotificationBellIcon none"), errorCode ? 0 : 1);
    // A later fetch from the bell is no initial fetch: the poller is not started again.
    fireNotifications({}, false, errorCode);
    // The calls were not cleared in between, so this count covers both fetches: one start from the
    // first, none from the second.
    QCOMPARE(window->count("StartNotificationPoller"), 1);
    if (errorCode) {
      QCOMPARE(newBoxes().size(), size_t(1));
      QCOMPARE(newBoxes()[0].text, QString("Error occurred while fetching notification"));
      QCOMPARE(newBoxes()[0].code, 5);
    } else {
      QCOMPARE(toast->texts(), QStringList({"You have no new active notifications"}));
      QCOMPARE(toast->headers(), QStringList({QStringLiteral("Trevana") + " Notification"}));
    }
  }

  // A fetch replaces the pending ids and does not merge them: after a to e, a list of d, b and f
  // drops a, c and e, keeps d and b and adds f.
  void fetchKeepsOnlyTheReceivedIds() {
    fireNotifications({"a", "b", "c", "d", "e"});
    QCOMPARE(App()->pendingNotificationIds, QStringList({"a", "b", "c", "d", "e"}));
    window->calls.clear();
    // " b " has to be stored as "b"; kept with its blanks it would not match the same id received
    // without them.
    fireNotifications({"d", " b ", "f"});
    QCOMPARE(App()->pendingNotificationIds, QStringList({"d", "b", "f"}));
    QCOMPARE(window->calls, QStringList({"HideProgressFrame", "Alert 3000", "BringToTop", "SetNotificationBellIcon pending",
                                         "ShowNotificationsFrame live 3"}));
    QCOMPARE(window->shownIds, QStringList({"d", " b ", "f"}));  // the screen gets the list as received
    QCOMPARE(newBoxes().size(), size_t(0));
  }

  void pollOfKnownIdsShowsNothingNew() {
    // With a tray that can show balloons, a count of 0 below can only come from the ids being
    // known already.
    window->traySupportsMessages = true;
    fireNotifications({"a", "b"});
    window->calls.clear();
    QSignalSpy balloon(App(), &AppController::ShowBalloonMessage);
    fireNotifications({"a", "b"}, true);
    QCOMPARE(balloon.count(), 0);
    // A poll without new ids still sets the bell and alerts the user, since notifications are
    // pending; only the balloon and the list are left out.
    QCOMPARE(window->calls, QStringList({"SetNotificationBellIcon pending", "Alert 3000"}));
    // With the notification screen up the list is shown again, still without a balloon.
    AppStateMgr::SetNotificationFrameActive(true);
    fireNotifications({"a", "b"}, true);
    // A failing QCOMPARE leaves the function at once, so the static flag is put back before the
    // checks and cannot stay set because one of them failed.
    AppStateMgr::SetNotificationFrameActive(false);
    QCOMPARE(window->count("ShowNotificationsFrame live 2"), 1);
    QCOMPARE(balloon.count(), 0);
  }

  void newNotificationPolled_data() {
    QTest::addColumn<bool>("stepUp");
    QTest::addColumn<bool>("tray");
    // A step-up screen holds back only the notification list, which would cover it; the alert and
    // the balloon come all the same.
    QTest::newRow("under a step-up screen, tray with balloons") << true << true;
    QTest::newRow("dashboard, tray with balloons") << false << true;
    QTest::newRow("dashboard, tray without balloons") << false << false;
  }
  void newNotificationPolled() {
    QFETCH(bool, stepUp);
    QFETCH(bool, tray);
    window->traySupportsMessages = tray;
    AppStateMgr::SetStepUpFrameActive(stepUp);
    QSignalSpy balloon(App(), &AppController::ShowBalloonMessage);
    fireNotifications({" n-1 "}, true);
    AppStateMgr::SetStepUpFrameActive(false);
    QCOMPARE(App()->pendingNotificationIds, QStringList({"n-1"}));
    // The recorded line has arguments after the name, "ShowNotificationsFrame live 1", so count()
    // is given only its beginning.
    QCOMPARE(window->count("ShowNotificationsFrame"), stepUp ? 0 : 1);
    QCOMPARE(window->count("Alert 3000"), 1);
    QCOMPARE(balloon.count(), tray ? 1 : 0);
    if (tray) {
      QCOMPARE(balloon[0][0].toString(), QStringLiteral("Trevana"));
      QCOMPARE(balloon[0][1].toString(), QString("You have 1 new notification"));
      // Argument 3 is the balloon's display time, 30000 here against 10000 for the start of a
      // forced update.
      QCOMPARE(balloon[0][3].toInt(), 30000);
      // A second new one: the count covers every pending notification.
      fireNotifications({"n-1", "n-2"}, true);
      // By now n-1 is known, so n-2 alone triggers this balloon, while the text counts both.
      QCOMPARE(balloon.last()[1].toString(), QString("You have 2 new notifications"));
    }
  }

  void pollFailureIsOnlyLogged() {
    const int logBefore = LogText().size();
    // The SDK error is 0 and the gateway refuses with status 7, which the log joins to the message
    // as "Session busy-7".
    fireNotifications({}, true, 0, 7, "Session busy");
    QCOMPARE(newBoxes().size(), size_t(0));
    // Not even HideProgressFrame is called, unlike after a fetch from the bell: a poll leaves the
    // progress display alone.
    QVERIFY(window->calls.isEmpty());
    QVERIFY(LogText().mid(logBefore).contains("Notification Poll Failure: Session busy-7"));
  }

  void notificationUpdated_data() {
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<int>("sdkError");
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<QStringList>("pending");
    // Only status 100 takes "b" off the pending list. A refusal keeps all three ids, and the
    // status decides whether the list is fetched again: 500 does so, 127 does not.
    QTest::newRow("answered") << 100 << 0 << true << QStringList({"a", "c"});
    QTest::newRow("refused, no refresh (127)") << 127 << 0 << false << QStringList({"a", "b", "c"});
    QTest::newRow("refused, refresh (500)") << 500 << 0 << true << QStringList({"a", "b", "c"});
    // The gateway not reached: said once, nothing sent again by itself.
    QTest::newRow("SDK error, no refresh") << 0 << 12 << false << QStringList({"a", "b", "c"});
  }
  void notificationUpdated() {
    QFETCH(int, statusCode);
    QFETCH(int, sdkError);
    QFETCH(bool, refresh);
    QFETCH(QStringList, pending);
    App()->pendingNotificationIds = QStringList({"a", "b", "c"});
    // The handler removes the id stored here, as the result does not name the notification.
    // Without it the first row could not go from a, b, c to a, c.
    AppStateMgr::SetUUIDOfUpdatedNotification("b");
    fireNotificationUpdated(statusCode, "Notification expired", sdkError);
    QCOMPARE(App()->pendingNotificationIds, pending);
    // Both values are needed: in the SDK error row the status is 0, which is not the success value
    // 100, and in the refused rows sdkError is 0.
    const bool failed = statusCode != 100 || sdkError != 0;
    QCOMPARE(newBoxes().size(), size_t(failed ? 1 : 0));
    if (failed && sdkError == 0) {
      QCOMPARE(newBoxes()[0].text, QString("Notification expired"));
      QCOMPARE(newBoxes()[0].code, statusCode);
    } else if (failed) {
      // The gateway's message was passed in this row too, but after an SDK error a fixed text is
      // shown with the SDK's code.
      QCOMPARE(newBoxes()[0].text, QString("Error occurred while updating notification"));
      QCOMPARE(newBoxes()[0].code, sdkError);
    }
    QCOMPARE(window->count("GetNotifications"), refresh ? 1 : 0);
    // The last two calls are compared, as a refused update may record others before them. The
    // progress has to be up before the new request goes out.
    if (refresh) QCOMPARE(window->calls.mid(window->calls.size() - 2), QStringList({"ShowProgressFrame", "GetNotifications"}));
  }

  void historyPage_data() {
    QTest::addColumn<int>("statusCode");
    QTest::newRow("page") << 0;
    QTest::newRow("refused") << 9;
  }
  void historyPage() {
    QFETCH(int, statusCode);
    Fire([&](QORACallbacksEx& cb) {
      QORAStatusGetNotificationHistory_s s;
      s.status.statusCode = statusCode;
      s.status.statusMessage = "No history";
      QORANotificationHistory h;
      h.notification_uuid = "h-1";
      // The same entry twice: the page is expected to count 2, so entries with equal ids are not
      // merged.
      s.history = {h, h};
      cb.onGetNotificationHistory(s);
    });
    if (statusCode == 0) {
      // The order is the reverse of the device list's: the history is shown first and the progress
      // hidden after it.
      QCOMPARE(window->calls, QStringList({"ShowNotificationsFrame history 2", "HideProgressFrame"}));
      QCOMPARE(newBoxes().size(), size_t(0));
    } else {
      // The refused result also carries two entries, yet they are not shown: the status decides,
      // not the content of the list.
      QCOMPARE(window->calls, QStringList({"HideProgressFrame"}));
      QCOMPARE(newBoxes().size(), size_t(1));
      QCOMPARE(newBoxes()[0].text, QString("No history"));
      QCOMPARE(newBoxes()[0].code, 9);
    }
  }

  void toastTexts_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "You have no new active notifications";
    QTest::newRow("one") << 1 << "You have 1 active notification";
    QTest::newRow("three") << 3 << "You have 3 active notifications";
  }
  void toastTexts() {
    QFETCH(int, count);
    QFETCH(QString, text);
    // Called directly with a count, without a result from the SDK. Only 1 takes the singular; 0
    // has a sentence of its own.
    App()->OnShowNotificationToast(count);
    QCOMPARE(toast->texts(), QStringList({text}));
    QCOMPARE(toast->headers(), QStringList({QStringLiteral("Trevana") + " Notification"}));
  }

  // Without a recorder the handlers reach the window: its requests go to the SDK, and the tray
  // of this display (none here, as under Xvfb) shows no balloon.
  void theWindowsRequestsReachTheSdk() {
    window.reset();
    QSignalSpy balloon(App(), &AppController::ShowBalloonMessage);
    fireDeviceUpdate(0, 0, "Success");
    // The request reaches the fake by way of the real window and SDK controller, so the test waits
    // for the call instead of reading the list of calls at once.
    QVERIFY(WaitForCall("getRegisteredDeviceDetails"));
    fireNotificationUpdated(100, "Done");
    QVERIFY(WaitForCall("getNotifications"));
    // Looks at the last recorded call, so this holds only while no other SDK call follows the
    // getNotifications just waited for.
    QCOMPARE(Sdk().calls().back().args, std::vector<std::string>({"0", "1", "", "", ""}));
    fireNotifications({"fresh"}, true);
    QCOMPARE(App()->pendingNotificationIds, QStringList({"fresh"}));
    QCOMPARE(balloon.count(), 0);
  }

  // ---- updates ----

  void forcedUpdate_data() {
    QTest::addColumn<bool>("tray");
    QTest::newRow("tray with balloons") << true;
    QTest::newRow("tray without balloons") << false;
  }
  void forcedUpdate() {
    QFETCH(bool, tray);
    window->traySupportsMessages = tray;
    QSignalSpy upgrade(App(), &AppController::InitiateUpgrade);
    QSignalSpy balloon(App(), &AppController::ShowBalloonMessage);
    // The first flag says that there is an update, the second that it is mandatory: (true, true)
    // here, (true, false) for an optional one and (false, false) for none.
    emit App()->updater->UpdateProcessed(true, true, "9.1", "A mandatory update is available");
    QCoreApplication::processEvents();
    QCOMPARE(upgrade.count(), 1);
    const auto boxes = newBoxes();
    // The number of boxes is not fixed yet: the failing download may have added its own box by
    // now. For the same reason only the first two window calls are compared below.
    QVERIFY(!boxes.empty());
    QCOMPARE(boxes[0].icon, AppTypes::MBICON_INFO);  // OK only
    QCOMPARE(boxes[0].text, QString("A mandatory update is available"));
    QCOMPARE(window->calls.mid(0, 2), QStringList({"HideProgressFrame", "ShowProgressFrame"}));
    QCOMPARE(balloon.count(), tray ? 1 : 0);
    if (tray) {
      QCOMPARE(balloon[0][1].toString(), QString("Thank You. Application update process initiated..."));
      QCOMPARE(balloon[0][3].toInt(), 10000);
    }
    QVERIFY(LogText().contains("Mandatory update available - new version#(9.1)"));
    // This updater has no package: the download fails and the user is told why; the
    // application goes on.
    WaitFor([&] { return newBoxes().size() >= 2; }, 2000);
    // The result of the wait is not used; after a timeout this comparison fails and reports how
    // many boxes there were.
    QCOMPARE(newBoxes().size(), size_t(2));
    QCOMPARE(newBoxes()[1].icon, AppTypes::MBICON_INFO);
    QCOMPARE(newBoxes()[1].text, QString("Unable to update application, error - Update not available"));
    QCOMPARE(window->calls.last(), QString("HideProgressFrame"));
  }

  void optionalUpdate_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
  }
  void optionalUpdate() {
    QFETCH(bool, yes);
    // This recorder answers the question with Yes or No for the test, so the boxes are read from
    // it and not from newBoxes().
    RecordingMessageBox answer(yes);
    QSignalSpy upgrade(App(), &AppController::InitiateUpgrade);
    const int logBefore = LogText().size();
    emit App()->updater->UpdateProcessed(true, false, "9.2", "Install the new version?");
    QCOMPARE(answer.boxes().at(0).icon, AppTypes::MBICON_QUESTION);
    QCOMPARE(answer.boxes().at(0).text, QString("Install the new version?"));
    QCOMPARE(upgrade.count(), yes ? 1 : 0);
    // The two sides are opposites: with Yes the cancel line must be missing from the log, with No
    // it must be there.
    QCOMPARE(LogText().mid(logBefore).contains("User cancelled update"), !yes);
    QVERIFY(LogText().mid(logBefore).contains("New update available - new version#(9.2)"));
    // Unlike a forced update, an optional one puts up no progress from this handler, even after
    // Yes.
    QCOMPARE(window->count("ShowProgressFrame"), 0);
  }

  void noUpdateIsOnlyLogged() {
    QSignalSpy upgrade(App(), &AppController::InitiateUpgrade);
    emit App()->updater->UpdateProcessed(false, false, "", "Empty or invalid upgrade url");
    QCOMPARE(upgrade.count(), 0);
    QCOMPARE(newBoxes().size(), size_t(0));
    // The progress is hidden although there is no update, so a check that had put it up does not
    // leave it standing.
    QCOMPARE(window->calls, QStringList({"HideProgressFrame"}));
    QVERIFY(LogText().contains("Empty or invalid upgrade url"));
  }

  void downloadedUpdateInstallsAtExit() {
    window->traySupportsMessages = true;
    QSignalSpy balloon(App(), &AppController::ShowBalloonMessage);
    emit App()->updater->UpdateDownloadedReadyToInstall();
    // The status is kept in AppStateMgr, because the installation takes place only later, at exit.
    QCOMPARE(AppStateMgr::GetUpgradeStatus(), UPGRADE_DOWNLOADED);
    QCOMPARE(window->calls, QStringList({"Alert 3000"}));
    QCOMPARE(balloon.count(), 1);
    QCOMPARE(balloon[0][1].toString(), QString("Application update is downloaded and ready to install, you need to "
                                               "logout and close the app in-order to install updates"));
    QCOMPARE(balloon[0][3].toInt(), 30000);
    // The exit hands the update to the updater's installer.
    QSignalSpy install(App(), &AppController::InstallUpdates);
    AppStateMgr::SetSdkInitialized(false);
    App()->InitiateExitSequence();
    QCOMPARE(install.count(), 1);
    QVERIFY(ServiceCalls().contains("Updater::InstallUpdate()"));
    // The exit flag is static and would last into the tests that follow, so it is cleared and the
    // window shown again, as if the application had not been closed.
    AppController::mExitApplication = false;
    Window()->show();
  }

  void installFailureIsShown() {
    // The first argument false means failure. The handler puts its own prefix before the reason,
    // which itself contains " - ", and passes the reason on whole.
    emit App()->updater->UpdateDownloadInstallFinished(false, "Failed to download update - ReasonUnknown");
    QCOMPARE(window->calls, QStringList({"HideProgressFrame"}));
    QCOMPARE(newBoxes().size(), size_t(1));
    // The failure is shown with the information icon and code 0, just as the failed download in
    // forcedUpdate is.
    QCOMPARE(newBoxes()[0].icon, AppTypes::MBICON_INFO);
    QCOMPARE(newBoxes()[0].text, QString("Unable to update application, error - Failed to download update - ReasonUnknown"));
    QCOMPARE(newBoxes()[0].code, 0);
    QVERIFY(LogText().contains("Unable to update application, error - Failed to download update - ReasonUnknown"));
  }
};

QORA_HANDLER_TEST_MAIN(AppResultHandlersTest)
#include "app_result_handlers_test.moc"

// The notification history screen and its entries: the page buttons for full, short and empty
// pages, the requests of the two buttons, what each status shows, languages, and the active
// entry's side bar.
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"
#include "notification_records.h"
#include "screen_shots.h"
#include "ui/management/notifications/notification_hist_list_frame.h"
#include "ui/management/notifications/notification_history_object_frame.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace notftest;

namespace {

// Finds a label anywhere below w by its object name. It gives null when there is none, and the
// callers dereference the result at once, so the names used here must stay those the frames set.
QLabel* Label(QWidget* w, const char* name) { return w->findChild<QLabel*>(name); }

// Entry i gets the id "h" + i and the subject "S" + i, so Page(3) holds h0, h1 and h2, and Page(0)
// is an empty page.
QVector<QORANotificationHistory> Page(int size) {
  QVector<QORANotificationHistory> page;
  for (int i = 0; i < size; ++i) {
    page << History("h" + std::to_string(i), "Updated", {{"English", "S" + std::to_string(i), "M"}});
  }
  return page;
}

// The detail widgets that statuses() expects to be shown or hidden together. lblNotfStatus is left
// out because it has to stay visible for every status in the table.
const QStringList kDetailWidgets{"lblActionPerformed", "lblActionValue", "lblDSStatus", "lblDSStatusValue", "lblDevAlias",
                                 "lblDevName",         "lblColon3",      "lblColon4",   "lblColon5"};

}  // namespace

// Lets QTest::addColumn and QFETCH carry whole records in statuses(). It has to stand at global
// scope and before the first use of the type as a column.
Q_DECLARE_METATYPE(QORANotificationHistory)

class NotificationHistoryTest : public QObject {
  Q_OBJECT

 private slots:
  // The start record decides the previous button and the number of entries decides the next one.
  // Starting at 11 with 9 entries there is a page before, so previous is on, but the page is not
  // full, so next is off.
  void pageButtons_data() {
    QTest::addColumn<int>("startRecord");
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("previous");
    QTest::addColumn<bool>("next");
    QTest::newRow("first full page") << 1 << 10 << false << true;
    QTest::newRow("first page of 9") << 1 << 9 << false << false;
    QTest::newRow("second page of 9") << 11 << 9 << true << false;
    QTest::newRow("empty first page") << 1 << 0 << false << false;
    // A page can turn out empty after paging forward; previous has to stay on so that the user can
    // get back.
    QTest::newRow("empty later page") << 21 << 0 << true << false;
  }
  void pageButtons() {
    QFETCH(int, startRecord);
    QFETCH(int, entries);
    QFETCH(bool, previous);
    QFETCH(bool, next);
    // The start record is shared by the whole program, not held by the screen, so each test that
    // depends on it sets it before building the screen.
    AppStateMgr::SetStartRecord(startRecord);
    NotificationHistListFrame screen;
    QSignalSpy active(&screen, &NotificationHistListFrame::ActiveNotfHistObjChanged);
    QVector<QORANotificationHistory> page = Page(entries);
    screen.SetNotificationHistoryPayload(&page);
    QCOMPARE(screen.entries().size(), entries);
    QCOMPARE(screen.previousEnabled(), previous);
    QCOMPARE(screen.nextEnabled(), next);
    // How often the signal comes while a page is filled is left open. Only the last one counts: it
    // names the first entry, or carries an empty string when the page has none.
    QVERIFY(active.count() >= 1);
    QCOMPARE(active.last().at(0).toString(), entries ? QString("h0") : QString());
  }

  void nullPayloadIsAnEmptyPage() {
    AppStateMgr::SetStartRecord(1);
    NotificationHistListFrame screen;
    // A null pointer has to give the same buttons as an empty vector on the first page.
    screen.SetNotificationHistoryPayload(nullptr);
    QVERIFY(!screen.nextEnabled());
    QVERIFY(!screen.previousEnabled());
  }

  void pagingRequests() {
    AppStateMgr::SetStartRecord(1);
    NotificationHistListFrame screen;
    QSignalSpy request(&screen, &NotificationHistListFrame::GetNotificationHistory);
    // The slot is called directly, so the request is tested without a page being loaded and
    // whatever the state of the button.
    screen.on_btnNextPage_clicked();
    QCOMPARE(request.count(), 1);
    // All nine arguments are compared. The first is the page size 10 and the third the new start
    // record, 1 + 10 = 11, which is also stored for the next request.
    QCOMPARE(request.at(0), (QVariantList{10, "", 11, "", "", "", "", "", ""}));
    QCOMPARE(AppStateMgr::GetStartRecord(), 11);
    screen.on_btnPreviousPage_clicked();
    // Going back subtracts the same step, 11 - 10 = 1. The stored start record has to follow, or
    // the next request would count from the wrong place.
    QCOMPARE(request.at(1).at(2).toInt(), 1);
    QCOMPARE(AppStateMgr::GetStartRecord(), 1);
  }

  void statuses_data() {
    QTest::addColumn<QORANotificationHistory>("record");
    QTest::addColumn<QString>("statusValue");
    QTest::addColumn<bool>("detailsVisible");
    QTest::addColumn<QString>("action");
    // The expected times go through the program's own conversion, so the rows hold in any time
    // zone. The two timestamps must equal update_ts and expiry_timestamp as History() sets them.
    const QString updated = utils::ConvertToLocalDateTime("2026-01-02 03:04:05 UTC", QString());
    const QString expired = utils::ConvertToLocalDateTime("2026-01-03 03:04:05 UTC", QString());
    // The status is matched in any letter case but shown as received. An expired entry takes its
    // time from the expiry timestamp, the updated and tampered ones from update_ts.
    QTest::newRow("EXPIRED in capitals") << History("e", "EXPIRED") << "EXPIRED on " + expired << false << "";
    QTest::newRow("dismissed: no time") << History("d", "Dismissed") << "Dismissed" << false << "";
    QTest::newRow("discarded") << History("d", "discarded") << "discarded" << false << "";
    QTest::newRow("tampered: all rows") << History("t", "Tampered") << "Tampered on " + updated << true << "ACCEPT";
    QTest::newRow("updated") << History("u", "Updated") << "Updated on " + updated << true << "ACCEPT";
    // For a status the entry does not know, the detail rows stay visible but the status value and
    // the action are empty, although the record has an action.
    QTest::newRow("unknown status: empty rows") << History("a", "Active") << "" << true << "";
    QORANotificationHistory oddZone = History("z", "Expired");
    // XYZ is no zone the conversion knows, so the text after "on" is the timestamp unchanged.
    oddZone.expiry_timestamp = "2026-01-03 03:04:05 XYZ";
    QTest::newRow("unknown zone shown as received") << oddZone << "Expired on 2026-01-03 03:04:05 XYZ" << false << "";
  }
  void statuses() {
    QFETCH(QORANotificationHistory, record);
    QFETCH(QString, statusValue);
    QFETCH(bool, detailsVisible);
    QFETCH(QString, action);
    QWidget top;
    // The parent owns the entry and is shown first: isVisible() is true only when all ancestors
    // are visible too, so without this the detail checks would see false for every widget.
    auto* entry = new NotificationHistoryObjectFrame(&top);
    top.show();
    entry->SetNotificationHistoryData(record);
    QCOMPARE(Label(entry, "lblNotfStatusValue")->text(), statusValue);
    for (const QString& name : kDetailWidgets) {
      QVERIFY2(entry->findChild<QWidget*>(name)->isVisible() == detailsVisible, qPrintable(name));
    }
    QCOMPARE(Label(entry, "lblActionValue")->text(), action);
    QVERIFY(Label(entry, "lblNotfStatus")->isVisible());
  }

  void languages() {
    NotificationHistoryObjectFrame entry;
    // The spy is connected before the data is set, because setting it already emits the signal
    // once; the change of language below makes it two.
    QSignalSpy activeAsked(&entry, &NotificationHistoryObjectFrame::NotifyActive);
    entry.SetNotificationHistoryData(
        History("L", "Updated", {{" Hindi ", "HS", "HM"}, {"English", "<b>ES</b>", "EM"}, {"Tamil", "TS", "TM"}}));
    auto* box = entry.findChild<QComboBox*>("cbxLanguage");
    QCOMPARE(box->itemText(0), QString("Hindi"));
    // "Hindi" does not match " Hindi " exactly: the first body is shown.
    QCOMPARE(Label(&entry, "lblNotfHistorySubject")->text(), QString("HS"));
    QCOMPARE(activeAsked.count(), 1);
    box->setCurrentIndex(1);
    QCOMPARE(Label(&entry, "lblNotfHistorySubject")->text(), QString("<b>ES</b>"));
    // With plain text the tags in the subject appear as typed instead of being rendered as bold.
    QCOMPARE(Label(&entry, "lblNotfHistorySubject")->textFormat(), Qt::PlainText);
    QCOMPARE(Label(&entry, "lblNotfHistoryMessage")->text(), QString("EM"));
    QCOMPARE(activeAsked.count(), 2);
    QCOMPARE(activeAsked.last().at(0).toString(), QString("L"));
  }

  void entryWithoutBody() {
    NotificationHistoryObjectFrame entry;
    entry.SetNotificationHistoryData(History("x", "Updated"));
    QVERIFY(Label(&entry, "lblNotfHistorySubject")->text().isEmpty());
    QVERIFY(Label(&entry, "lblNotfHistoryMessage")->text().isEmpty());
    // isHidden() is needed here: the entry is never shown, so isVisible() would be false whether
    // or not the box had been hidden.
    QVERIFY(entry.findChild<QComboBox*>("cbxLanguage")->isHidden());
  }

  // The first entry starts active; a press on another makes that one active.
  void activeEntry() {
    AppStateMgr::SetStartRecord(1);
    NotificationHistListFrame screen;
    QVector<QORANotificationHistory> page = Page(3);
    screen.SetNotificationHistoryPayload(&page);
    // The active state is read from the bar's style sheet. The text is compared exactly, so even a
    // changed space or letter case in the frame's string fails the test.
    const auto colour = [](NotificationHistoryObjectFrame* e) { return Label(e, "lblColourBar")->styleSheet(); };
    const QList<NotificationHistoryObjectFrame*> entries = screen.entries();
    QCOMPARE(colour(entries[0]), QString("background-color:#2E85CA;"));
    QCOMPARE(colour(entries[1]), QString("background-color:#B2BFC6;"));
    // The click has to change two entries: the third turns blue and the first goes back to grey.
    QTest::mouseClick(entries[2], Qt::LeftButton);
    QCOMPARE(colour(entries[0]), QString("background-color:#B2BFC6;"));
    QCOMPARE(colour(entries[2]), QString("background-color:#2E85CA;"));
  }

  void looks() {
    shots::UseAppStyle();
    AppStateMgr::SetStartRecord(11);
    NotificationHistListFrame screen;
    screen.resize(560, 420);
    QVector<QORANotificationHistory> page{
        History("h1", "Updated", {{"English", "Approve the transfer of 1,250.00", "A transfer was requested."},
                                  {"Deutsch", "Überweisung", "Bitte bestätigen."}}),
        History("h2", "Expired", {{"English", "Sign in from a new browser", "Was this you?"}}),
        History("h3", "Dismissed", {{"English", "Password changed", "Your password was changed."}})};
    screen.SetNotificationHistoryPayload(&page);
    screen.show();
    // The window must be on screen before the picture is taken, or it could be grabbed before it
    // is laid out and painted.
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QVERIFY(shots::Save(&screen, "notification_history_test", "01_page"));
    // The style sheet belongs to the application, so it is cleared for the tests that run after
    // this one.
    qApp->setStyleSheet(QString());
  }

  // A page may replace the screen while an entry lays itself out: nothing runs in between.
  void layingOutRunsNoQueuedWork() {
    AppStateMgr::SetStartRecord(1);
    auto* screen = new NotificationHistListFrame();
    QPointer<NotificationHistListFrame> guard(screen);
    // The timer only queues the deletion; it runs as soon as something processes events. If
    // filling the page did so, the screen would be deleted in the middle of its own method.
    QTimer::singleShot(0, screen, [screen]() { delete screen; });
    QVector<QORANotificationHistory> page = Page(10);
    screen->SetNotificationHistoryPayload(&page);
    QVERIFY(!guard.isNull());
    // Now the queued deletion may run. The null guard after it proves that the timer was really
    // pending during the call, so the check before it meant something.
    QCoreApplication::processEvents();
    QVERIFY(guard.isNull());
  }
};

QTEST_MAIN(NotificationHistoryTest)
#include "notification_history_test.moc"

// The device list and its rows: what a row shows for each state and stamp, the cooling-period
// notice, renaming (refused names, unchanged names, a failed rename), deleting (the question for
// the device in use, a declined deletion) and the copy a request carries.
#include "dashboard_test_support.h"
#include "recording_seams.h"
#include "ui/management/device_mgmt_frame.h"
#include "ui/management/ssdm_frame.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// Drives an SSDMFrame that is never shown: each test hands a heap vector of records to AddDevices,
// finds the row widgets and their parts by object name, clicks and types as a user would, then
// checks the result. That result shows in three places: the texts and enabled states in the row,
// the UpdateDeviceDetails signal, and the vector itself, which the rows edit in place. Tests of
// renaming and deleting create a RecordingMessageBox before the first click, so that message boxes
// are recorded instead of waiting for a user.
Q_DECLARE_METATYPE(QORADeviceDetails*)

namespace {

// The first stamp is the last access and the second the creation. One has milliseconds and the
// other none, so a row built from this record exercises both forms.
QORADeviceDetails device(const char* name, int status, const char* uuid = "u-1") {
  return QORADeviceDetails(0, status, name, "2020-10-21T22:20:46.123Z", "2019-01-02T03:04:05Z", uuid, "app", false);
}

// The screen takes the vector over in AddDevices and it goes when the screen goes. Pass a new one
// to each screen, never delete it here, and read a kept pointer only while the screen lives.
std::vector<QORADeviceDetails>* list(std::initializer_list<QORADeviceDetails> devices) {
  return new std::vector<QORADeviceDetails>(devices);
}

// Rows come in the order of the records, which the tests rely on when they take row 0 for the
// first device.
QList<DeviceMgmtFrame*> rows(SSDMFrame& screen) {
  return screen.findChildren<DeviceMgmtFrame*>();
}

// Gives null when the row has no child of that type and name. Callers use the result unchecked, so
// the names here must match the object names the row sets.
template <class W>
W* part(QWidget* row, const char* name) {
  return row->findChild<W*>(name);
}

QString nameShown(DeviceMgmtFrame* row) {
  return part<QLineEdit>(row, "leDeviceName")->text();
}

}  // namespace

// Every test function builds its own screen, so rows and edits do not carry over from one data row
// to the next. A slot ending in _data feeds the test of the same name.
class DeviceMgmtFramesTest : public QObject {
  Q_OBJECT

 private slots:
  // QSignalSpy keeps signal arguments as QVariants, so the pointer type has to be registered
  // before a spy listens to UpdateDeviceDetails.
  void initTestCase() { qRegisterMetaType<QORADeviceDetails*>(); }

  void rowShowsItsDevice_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("active") << 1 << "ACTIVE";
    // 2 and 3 are the values a rename and a deletion put into the record they send, not states to
    // display, so they read NA just like the unknown 7.
    QTest::newRow("update") << 2 << "NA";
    QTest::newRow("delete") << 3 << "NA";
    QTest::newRow("inactive") << 4 << "INACTIVE";
    QTest::newRow("blocked") << 5 << "BLOCKED";
    QTest::newRow("suspended") << 6 << "SUSPENDED";
    QTest::newRow("seven") << 7 << "NA";
  }
  void rowShowsItsDevice() {
    QFETCH(int, status);
    QFETCH(QString, text);
    SSDMFrame screen;
    screen.AddDevices(list({device("laptop", status)}), 0, QString(), QString());
    // value(0) yields null on an empty list, so a missing row fails the check below instead of
    // indexing out of range.
    DeviceMgmtFrame* row = rows(screen).value(0);
    QVERIFY(row);
    QCOMPARE(nameShown(row), QString("laptop"));
    QVERIFY(part<QLineEdit>(row, "leDeviceName")->isReadOnly());
    QCOMPARE(part<QLabel>(row, "lblStatusVal")->text(), text);
    QCOMPARE(part<QLabel>(row, "lblCreatedTSVal")->text(), QString("2019-01-02 03:04:05"));
    QCOMPARE(part<QLabel>(row, "lblLastAccessTSVal")->text(), QString("2020-10-21 22:20:46"));
    // Whatever the device's own state, outside the cooling period it can be changed.
    QVERIFY(part<QPushButton>(row, "btnEdit")->isEnabled());
    QVERIFY(part<QPushButton>(row, "btnDelete")->isEnabled());
    // isHidden() is true only for an explicitly hidden widget. isVisible() would be false for
    // every part here, because the screen itself is not shown.
    QVERIFY(part<QPushButton>(row, "btnSelect")->isHidden());
    QVERIFY(!screen.coolingNotice());
  }

  // Stamps as date-time text or as the gateway's milliseconds since 1970, shown alike in UTC.
  void stampsShownAsDates_data() {
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("shown");
    QTest::newRow("date-time text") << "2020-10-21T22:20:46.123Z" << "2020-10-21 22:20:46";
    // 1603318846123 ms is 2020-10-21 22:20:46.123 UTC, the same moment as the text above; the
    // fraction is dropped in both.
    QTest::newRow("milliseconds") << "1603318846123" << "2020-10-21 22:20:46";
    // Zero is a real moment, the start of 1970, and must not be treated as a missing stamp; only
    // empty text leaves the label blank.
    QTest::newRow("zero") << "0" << "1970-01-01 00:00:00";
    QTest::newRow("empty") << "" << "";
  }
  void stampsShownAsDates() {
    QFETCH(QString, stamp);
    QFETCH(QString, shown);
    SSDMFrame screen;
    screen.AddDevices(list({QORADeviceDetails(0, 1, "laptop", stamp.toStdString(), stamp.toStdString(), "u-1", "app",
                                              false)}),
                      0, QString(), QString());
    DeviceMgmtFrame* row = rows(screen).value(0);
    QVERIFY(row);
    QCOMPARE(part<QLabel>(row, "lblCreatedTSVal")->text(), shown);
    QCOMPARE(part<QLabel>(row, "lblLastAccessTSVal")->text(), shown);
  }

  void coolingPeriod_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("logLine");
    const qint64 ms = 1603318846000;
    // Unlike the rows' stamps, the end of the period is shown in local time, so the expected text
    // is computed for the machine's own zone.
    const QString local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(Qt::TextDate);
    QTest::newRow("time put in") << QString::number(ms) << "Locked until __TIME__ (__TIME__)"
                                 << QString("Locked until %1 (%1)").arg(local) << "";
    // Without an end the notice still exists but is empty, rather than showing a raw __TIME__.
    QTest::newRow("no end: no text") << "" << "Locked until __TIME__" << "" << "";
    QTest::newRow("not a number") << "soon" << "Locked until __TIME__" << "Locked until __TIME__"
                                  << "Unable to translate epoch";
    QTest::newRow("markup shown as text") << QString::number(ms) << "<b>Wait</b>" << "<b>Wait</b>" << "";
  }
  void coolingPeriod() {
    QFETCH(QString, end);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QFETCH(QString, logLine);
    // Has to exist before AddDevices, which is where the end is parsed and a failure logged.
    LogCapture log;
    SSDMFrame screen;
    // The non-zero 46 is what brings the notice and locks the rows; the other tests pass 0. One
    // device is active and one blocked, to show that the lock ignores the device's state.
    screen.AddDevices(list({device("a", 1), device("b", 5)}), 46, message, end);
    QLabel* notice = screen.coolingNotice();
    QVERIFY(notice);
    QCOMPARE(notice->text(), shown);
    QCOMPARE(notice->textFormat(), Qt::PlainText);
    QVERIFY(notice->wordWrap());
    if (!logLine.isEmpty()) QVERIFY(log.text().contains(logLine));
    const auto all = rows(screen);
    QCOMPARE(all.size(), 2);
    for (DeviceMgmtFrame* row : all) {
      QVERIFY(!part<QPushButton>(row, "btnEdit")->isEnabled());
      QVERIFY(!part<QPushButton>(row, "btnDelete")->isEnabled());
    }
  }

  // Three outcomes: a changed name is sent and editing ends, an unchanged one ends editing
  // silently, a refused one shows an error and editing goes on. Trimming comes before the
  // comparison, so " laptop " counts as unchanged, while the inner blank of "desk 2" is kept.
  void rename_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("error");        // the box, empty: none
    QTest::addColumn<QString>("sentName");     // empty: nothing sent
    QTest::addColumn<bool>("editingAfter");
    QTest::newRow("new name") << "  desk 2 " << "" << "desk 2" << false;
    QTest::newRow("same name after trimming") << " laptop " << "" << "" << false;
    QTest::newRow("blanks") << "   " << "Device name cannot be empty." << "" << true;
    QTest::newRow("bracket")
        << "my[pc" << "Device name cannot contain any of the following - '<', '>', '(', ')', '{', '}', '[', ']'" << ""
        << true;
    QTest::newRow("non-ascii") << "Büro-PC" << "" << "Büro-PC" << false;
  }
  // In editing, btnSelect confirms and btnEdit turns into the cancel button, so the second click
  // on btnEdit below discards the typed text.
  void rename() {
    QFETCH(QString, typed);
    QFETCH(QString, error);
    QFETCH(QString, sentName);
    QFETCH(bool, editingAfter);
    RecordingMessageBox box;
    SSDMFrame screen;
    screen.AddDevices(list({device("laptop", 1)}), 0, QString(), QString());
    DeviceMgmtFrame* row = rows(screen)[0];
    QSignalSpy sent(&screen, &SSDMFrame::UpdateDeviceDetails);
    part<QPushButton>(row, "btnEdit")->click();
    QVERIFY(!part<QLineEdit>(row, "leDeviceName")->isReadOnly());
    QVERIFY(!part<QPushButton>(row, "btnSelect")->isHidden());
    part<QLineEdit>(row, "leDeviceName")->setText(typed);
    part<QPushButton>(row, "btnSelect")->click();

    const auto boxes = box.boxes();
    // QCOMPARE needs both sides of the same type, hence the size_t.
    QCOMPARE(boxes.size(), size_t(error.isEmpty() ? 0 : 1));
    if (!error.isEmpty()) {
      QCOMPARE(boxes[0].icon, AppTypes::MBICON_ERROR);
      QCOMPARE(boxes[0].text, error);
    }
    QCOMPARE(sent.count(), sentName.isEmpty() ? 0 : 1);
    if (!sentName.isEmpty()) {
      auto* copy = sent[0][0].value<QORADeviceDetails*>();
      QCOMPARE(QString::fromStdString(copy->devName), sentName);
      // Status 2 marks the sent record as a rename; the device itself was active (1).
      QCOMPARE(copy->status, 2);
      QCOMPARE(copy->devUUID, std::string("u-1"));
    }
    QCOMPARE(!part<QLineEdit>(row, "leDeviceName")->isReadOnly(), editingAfter);
    if (editingAfter) {
      QCOMPARE(nameShown(row), typed);  // the typed text stays, selected
      part<QPushButton>(row, "btnEdit")->click();  // the cross
      QCOMPARE(nameShown(row), QString("laptop"));
      QVERIFY(part<QLineEdit>(row, "leDeviceName")->isReadOnly());
    }
  }

  // Confirming writes the new name into the list before the outcome is known, so the row must
  // remember the old one. Traced: the list goes laptop, work, then laptop on the reset; the field
  // keeps "work" until the cancel click brings back "laptop". The reset is called on the screen,
  // so the second device checks that a row without a pending rename stays as it was.
  void failedRenameRestoresThePreviousName() {
    RecordingMessageBox box;
    auto* devices = list({device("laptop", 1), device("phone", 1)});
    SSDMFrame screen;
    screen.AddDevices(devices, 0, QString(), QString());
    DeviceMgmtFrame* row = rows(screen)[0];
    part<QPushButton>(row, "btnEdit")->click();
    part<QLineEdit>(row, "leDeviceName")->setText("work");
    part<QPushButton>(row, "btnSelect")->click();
    QCOMPARE((*devices)[0].devName, std::string("work"));
    screen.onDeviceMgmtFrameReset();  // the update failed
    QCOMPARE((*devices)[0].devName, std::string("laptop"));
    QCOMPARE(nameShown(row), QString("work"));  // back in editing with what was typed
    QVERIFY(!part<QLineEdit>(row, "leDeviceName")->isReadOnly());
    part<QPushButton>(row, "btnEdit")->click();
    QCOMPARE(nameShown(row), QString("laptop"));
    QCOMPARE((*devices)[1].devName, std::string("phone"));
  }

  void requestCarriesACopy() {
    RecordingMessageBox box;
    QSignalSpy* sent = nullptr;
    QORADeviceDetails* copy = nullptr;
    {
      SSDMFrame screen;
      // On the heap so that the spy, and the pointer it recorded, outlive the screen destroyed at
      // the end of the block.
      sent = new QSignalSpy(&screen, &SSDMFrame::UpdateDeviceDetails);
      screen.AddDevices(list({device("laptop", 1)}), 0, QString(), QString());
      DeviceMgmtFrame* row = rows(screen)[0];
      part<QPushButton>(row, "btnEdit")->click();
      part<QLineEdit>(row, "leDeviceName")->setText("renamed");
      part<QPushButton>(row, "btnSelect")->click();
      QCOMPARE(sent->count(), 1);
      copy = (*sent)[0][0].value<QORADeviceDetails*>();
    }
    // The screen and its list are gone (log-off); the record the worker reads is not.
    QCOMPARE(copy->devName, std::string("renamed"));
    delete sent;
  }

  void deletion_data() {
    QTest::addColumn<QString>("deviceUuid");
    QTest::addColumn<QString>("ownUuid");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("longQuestion");
    QTest::newRow("other device, yes") << "aa-11" << "bb-22" << true << false;
    // Identifiers are compared without regard to case: AA-11 and aa-11 are the same device, so the
    // log-out warning must appear.
    QTest::newRow("own device, case differs, no") << "AA-11" << "aa-11" << false << true;
    QTest::newRow("own device, yes") << "aa-11" << "aa-11" << true << true;
  }
  void deletion() {
    QFETCH(QString, deviceUuid);
    QFETCH(QString, ownUuid);
    QFETCH(bool, yes);
    QFETCH(bool, longQuestion);
    // The state store is shared by the whole process, so each data row sets its own identifier
    // before the button is clicked.
    AppStateMgr::SetDeviceUuid(ownUuid);
    RecordingMessageBox box(yes);
    auto* devices = list({device("laptop", 1, qPrintable(deviceUuid))});
    SSDMFrame screen;
    screen.AddDevices(devices, 0, QString(), QString());
    QSignalSpy sent(&screen, &SSDMFrame::UpdateDeviceDetails);
    DeviceMgmtFrame* row = rows(screen)[0];
    auto* del = part<QPushButton>(row, "btnDelete");
    del->click();
    auto boxes = box.boxes();
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].icon, AppTypes::MBICON_QUESTION);
    QCOMPARE(boxes[0].text, longQuestion ? QString("The device you are trying to delete is current logged in device. You "
                                                   "will be logged out if you delete this device. Are you sure you "
                                                   "want to continue?")
                                         : QString("Are you sure you want to delete this device?"));
    QCOMPARE(sent.count(), yes ? 1 : 0);
    // A confirmed deletion marks the record in the list as well as the copy sent; a declined one
    // leaves it at 1.
    QCOMPARE((*devices)[0].status, yes ? 3 : 1);
    if (yes) QCOMPARE(sent[0][0].value<QORADeviceDetails*>()->status, 3);
    // A sent deletion disarms the button until a reset; a declined one re-arms it.
    del->click();
    // After yes, the second click asks nothing and the count stays 1; after no, it asks again and
    // makes 2. Following a yes, the reset below lets the third click raise the count to 2.
    QCOMPARE(box.boxes().size(), size_t(yes ? 1 : 2));
    if (yes) {
      screen.onDeviceMgmtFrameReset();
      del->click();
      QCOMPARE(box.boxes().size(), size_t(2));
    }
  }
};

// Creates the QApplication the widgets need. The moc output is included after it because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(DeviceMgmtFramesTest)
#include "device_mgmt_frames_test.moc"

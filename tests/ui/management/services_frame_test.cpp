// The services screen: rows in name order with their ports and switches, the local proxy port,
// the request a flipped switch makes (a start under way says so in place of the port), and what
// the answer does to the switch and the port.
#include "dashboard_test_support.h"
#include "ui/management/services_frame.h"
#include "ui/management/switch_button.h"

#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QtTest>

namespace {

// These tests run the screen against the static store in AppStateMgr: they fill it with
// storeServices, build a ServicesFrame, call PopulateServiceDetails and read the result from the
// grid by row and column. Columns 0 to 3 hold the name, a colon, the port and the switch. The
// store outlives a test, so cleanup empties it before the next one. A click is observed as a
// ToggleService signal, and its answer is played by updating the store first and calling
// ServiceHandled second.
void storeServices(std::vector<QORAService_s> services) {
  AppStateMgr::SetServiceDetails(std::make_unique<std::vector<QORAService_s>>(std::move(services)));
}

QGridLayout* grid(ServicesFrame& frame) {
  return qobject_cast<QGridLayout*>(frame.findChild<QWidget*>("scrollAreaWidgetContents")->layout());
}

// Null for an empty position and also for a spacer, since a layout item that holds no widget
// returns null here.
QWidget* cell(ServicesFrame& frame, int row, int column) {
  QLayoutItem* item = grid(frame)->itemAtPosition(row, column);
  return item ? item->widget() : nullptr;
}

QString text(ServicesFrame& frame, int row, int column) {
  auto* label = qobject_cast<QLabel*>(cell(frame, row, column));
  return label ? label->text() : QString("<none>");
}

// Null when column 3 holds no switch; rowsInNameOrder relies on that to tell services with a
// switch from those without.
SwitchButton* toggle(ServicesFrame& frame, int row) {
  return qobject_cast<SwitchButton*>(cell(frame, row, 3));
}

}  // namespace

class ServicesFrameTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs after every test function and every data row, so noServices can start from an empty
  // store.
  void cleanup() {
    storeServices({});
    AppStateMgr::SetVuntDetails(true, 0, true);
  }

  void rowsInNameOrder() {
    AppStateMgr::SetVuntDetails(true, 8123, true);
    // Five records give four rows because "b" occurs twice. Upper case sorts before lower case: A,
    // NA, a, b. The stopped "a" carries port 9 but is expected to show 0.
    storeServices({serviceRecord("b", 0, false, 0), serviceRecord("A", 1, true, 4001), serviceRecord("a", 0, false, 9),
                   serviceRecord("NA", 2, false, 0), serviceRecord("b", 1, true, 4002)});
    ServicesFrame frame;
    frame.PopulateServiceDetails();
    QCOMPARE(frame.findChild<QLabel*>("lblPort")->text(), QString("8123"));
    struct Row {
      QString name, port;
      bool hasSwitch, on;
    };
    // Access type 2 has no switch; the later "b" replaced the earlier one.
    const QList<Row> rows{{"A", "4001", true, true}, {"NA", "NA", false, false}, {"a", "0", true, false},
                          {"b", "4002", true, true}};
    for (int r = 0; r < rows.size(); ++r) {
      QCOMPARE(text(frame, r, 0), rows[r].name);
      QCOMPARE(text(frame, r, 1), QString(":"));
      QCOMPARE(text(frame, r, 2), rows[r].port);
      QCOMPARE(toggle(frame, r) != nullptr, rows[r].hasSwitch);
      // The checks below dereference the switch, which is null in the NA row.
      if (!rows[r].hasSwitch) continue;
      QCOMPARE(toggle(frame, r)->value(), rows[r].on);
      QCOMPARE(toggle(frame, r)->objectName(), QString("btnToggle"));
      QCOMPARE(toggle(frame, r)->property("svcName").toString(), rows[r].name);
      QCOMPARE(toggle(frame, r)->property("row").toInt(), r);
    }
    // The spacer follows the last column in use: column 4 here, column 3 when no service has a
    // switch.
    QVERIFY(grid(frame)->itemAtPosition(0, 4)->spacerItem());
    QVERIFY(frame.findChild<QLabel*>("lblServiceStatus")->isHidden());
  }

  void onlyARestServiceAndNoProxyPort() {
    storeServices({serviceRecord("rest", 2, false, 0)});
    ServicesFrame frame;
    frame.PopulateServiceDetails();
    // The 0 that cleanup stored as the proxy port shows as empty text, not as "0".
    QCOMPARE(frame.findChild<QLabel*>("lblPort")->text(), QString());
    QVERIFY(grid(frame)->itemAtPosition(0, 3)->spacerItem());
  }

  void noServices() {
    ServicesFrame frame;
    frame.PopulateServiceDetails();
    QCOMPARE(frame.findChild<QLabel*>("lblServiceStatus")->text(), QString("Services not configured"));
    QVERIFY(frame.findChild<QScrollArea*>("scrollAreaServices")->isHidden());
    QVERIFY(!frame.findChild<QScrollArea*>("scrollAreaServices")->isEnabled());
  }

  // Result 0 means accepted, any other value here refused. In "stop refused" the click turns the
  // switch off, result 7 turns it on again, and port 4400 stays.
  void answers_data() {
    QTest::addColumn<bool>("startedBefore");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("storeStarted");  // what the controller wrote into the store
    QTest::addColumn<bool>("switchAfter");
    QTest::addColumn<QString>("portAfter");
    QTest::newRow("start refused") << false << 5 << false << false << "0";
    QTest::newRow("start accepted") << false << 0 << true << true << "4500";
    QTest::newRow("stop refused") << true << 7 << true << true << "4400";
    QTest::newRow("stop accepted") << true << 0 << false << false << "0";
  }
  void answers() {
    QFETCH(bool, startedBefore);
    QFETCH(int, result);
    QFETCH(bool, storeStarted);
    QFETCH(bool, switchAfter);
    QFETCH(QString, portAfter);
    // The second service, "z", is there to show that an answer changes only the row it belongs to.
    storeServices({serviceRecord("web ünï", 0, startedBefore, startedBefore ? 4400 : 0), serviceRecord("z", 0, false, 0)});
    QWidget window;
    auto* frame = new ServicesFrame(&window);
    frame->PopulateServiceDetails();
    window.show();
    QSignalSpy requests(frame, &ServicesFrame::ToggleService);
    QTest::mouseClick(toggle(*frame, 0), Qt::LeftButton);
    QCOMPARE(requests.count(), 1);
    QCOMPARE(requests[0][0].value<QFrame*>(), frame);
    QCOMPARE(requests[0][1].toString(), QString("web ünï"));
    QCOMPARE(requests[0][2].toBool(), !startedBefore);
    // While the start is under way the port says so; a stop keeps the port until it is done.
    QCOMPARE(text(*frame, 0, 2), startedBefore ? QString("4400") : QString("Starting..."));

    // ServiceHandled receives just the frame and the result, so the new port can reach the screen
    // only through the store. The store must therefore be updated before the call, with 4500 for
    // an accepted start.
    QORAService_s now = serviceRecord("web ünï", 0, storeStarted, storeStarted ? (startedBefore ? 4400 : 4500) : 0);
    AppStateMgr::UpdateServiceDetails(now);
    frame->ServiceHandled(frame, result);
    QCOMPARE(toggle(*frame, 0)->value(), switchAfter);
    QCOMPARE(text(*frame, 0, 2), portAfter);
    QCOMPARE(toggle(*frame, 1)->value(), false);
    QCOMPARE(requests.count(), 1);  // setting the switch back asks nothing
  }

  void flipToTheRecordedStateOnlyLogs() {
    storeServices({serviceRecord("svc", 0, true, 4000)});
    LogCapture log;
    ServicesFrame frame;
    frame.PopulateServiceDetails();
    QSignalSpy requests(&frame, &ServicesFrame::ToggleService);
    // Emitting the signal directly asks for "on" while the store already says started, a state
    // that a real click on this switch would not produce.
    emit toggle(frame, 0)->ButtonStateChanged(true);
    QCOMPARE(requests.count(), 0);
    QVERIFY(log.text().contains("Service svc already started"));
  }
};

QTEST_MAIN(ServicesFrameTest)
#include "services_frame_test.moc"

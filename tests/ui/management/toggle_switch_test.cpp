// The toggle switch: its size, which clicks change it, that a programmatic toggle is silent and
// shows a hidden switch, and where the thumb comes to rest.
#include "ui/management/toggle_switch.h"

#include <QSignalSpy>
#include <QtTest>

// These tests check a ToggleSwitch through IsChecked, its StateChanged signal and OffSet, the
// position of the thumb. The checked state changes at once while the thumb moves over time, so the
// resting position is polled. A left click signals the change; a call to Toggle does not.
class ToggleSwitchTest : public QObject {
  Q_OBJECT

 private slots:
  void sizeFromHeightAndMargin_data() {
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("m");
    QTest::addColumn<QSize>("hint");
    // Both rows fit a width of 2 * (h + m) and a height of h + 2 * m: 2 * (25 + 5) = 60 and 25 +
    // 10 = 35.
    QTest::newRow("device binding's") << 25 << 5 << QSize(60, 35);
    QTest::newRow("no margin") << 20 << 0 << QSize(40, 20);
  }

  void sizeFromHeightAndMargin() {
    QFETCH(int, h);
    QFETCH(int, m);
    QFETCH(QSize, hint);
    ToggleSwitch toggle(nullptr, h, m);
    QCOMPARE(toggle.sizeHint(), hint);
    QCOMPARE(toggle.OffSet(), h / 2);
    QVERIFY(!toggle.IsChecked());
  }

  void onlyTheLeftButtonToggles() {
    QWidget window;
    ToggleSwitch toggle(&window, 25, 5);
    // No layout sizes the switch here, and the "on" position depends on its width: 60 - 25 = 35.
    toggle.resize(toggle.sizeHint());
    window.show();
    QSignalSpy changed(&toggle, &ToggleSwitch::StateChanged);
    QTest::mouseClick(&toggle, Qt::RightButton);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!toggle.IsChecked());
    QTest::mouseClick(&toggle, Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toBool(), true);
    QVERIFY(toggle.IsChecked());
    QTRY_COMPARE(toggle.OffSet(), toggle.width() - 25);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed[1][0].toBool(), false);
    // Back to the "off" position, half the height in integer division: 12.
    QTRY_COMPARE(toggle.OffSet(), 25 / 2);
  }

  void programmaticToggleIsSilentAndShows() {
    QWidget window;
    ToggleSwitch toggle(&window, 25, 5);
    toggle.resize(toggle.sizeHint());
    window.show();
    // Hidden on purpose, so that the visibility checked below can come only from Toggle.
    toggle.hide();
    QSignalSpy changed(&toggle, &ToggleSwitch::StateChanged);
    toggle.Toggle(true);
    QVERIFY(toggle.isVisible());
    QVERIFY(toggle.IsChecked());
    QTRY_COMPARE(toggle.OffSet(), toggle.width() - 25);
    toggle.Toggle(false);
    QTRY_COMPARE(toggle.OffSet(), 25 / 2);
    QCOMPARE(changed.count(), 0);
  }
};

QTEST_MAIN(ToggleSwitchTest)
#include "toggle_switch_test.moc"

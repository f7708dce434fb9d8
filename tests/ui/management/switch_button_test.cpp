// The rectangular switch: presses emit the new state while setValue stays silent, the knob's
// slide, the on label of a disabled switch, the names its parts take from the switch's name and
// the size of each style.
#include "ui/management/switch_button.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

// These tests click a SwitchButton or call setValue on it, then compare its value, its
// ButtonStateChanged signals and the position of its inner parts. The knob slides to its place, so
// its position is polled, while the value is checked at once. Parts are looked up by label text or
// by type, because their object names depend on the name of the switch.
class SwitchButtonTest : public QObject {
  Q_OBJECT

 private:
  // Returns null when no label has exactly this text, so a wrong text would crash the caller
  // instead of failing a comparison.
  static QLabel* label(SwitchButton& s, const QString& text) {
    for (QLabel* l : s.findChildren<QLabel*>())
      if (l->text() == text) return l;
    return nullptr;
  }
  static SwitchNob* nob(SwitchButton& s) { return s.findChild<SwitchNob*>(); }

 private slots:
  void pressesEmitAndSetValueDoesNot() {
    QWidget window;
    auto* s = new SwitchButton(&window, SwitchButton::ON_OFF);
    window.show();
    QSignalSpy changed(s, &SwitchButton::ButtonStateChanged);

    QTest::mouseClick(s, Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toBool(), true);
    QVERIFY(s->value());
    // The switch is 54 wide and the knob half of that, so "on" puts its left edge at 54 - 27 = 27
    // and "off" at 0.
    QTRY_COMPARE(nob(*s)->pos(), QPoint(54 - 27, 0));

    QTest::mouseClick(s, Qt::RightButton);  // any button
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed[1][0].toBool(), false);
    QTRY_COMPARE(nob(*s)->pos(), QPoint(0, 0));

    s->setValue(true);
    QVERIFY(s->value());
    QTRY_COMPARE(nob(*s)->pos(), QPoint(27, 0));
    s->setValue(true);  // already on: nothing moves
    QVERIFY(s->value());
    s->setValue(false);
    QVERIFY(!s->value());
    // Still the two signals from the two clicks: none of the setValue calls added one.
    QCOMPARE(changed.count(), 2);
  }

  void disabledSwitchKeepsItsValueAndHidesTheOnLabelWhenOff() {
    QWidget window;
    auto* s = new SwitchButton(&window, SwitchButton::ON_OFF);
    window.show();
    s->setEnabled(false);
    // isVisibleTo asks about the label's own state relative to the switch.
    QVERIFY(!label(*s, "ON")->isVisibleTo(s));
    s->setValue(true);
    // A disabled switch ignores setValue, so it has to be enabled before its value can be set.
    QVERIFY(!s->value());
    s->setEnabled(true);
    QVERIFY(label(*s, "ON")->isVisibleTo(s));
    s->setValue(true);
    s->setEnabled(false);
    QVERIFY(label(*s, "ON")->isVisibleTo(s));  // on: the label stays
  }

  void partsAreNamedAfterTheSwitch() {
    SwitchButton s(nullptr, SwitchButton::ON_OFF);
    // The surrounding blanks are trimmed before the suffixes are added, giving "btnTogglelblOn".
    s.setObjectName(" btnToggle ");
    QCOMPARE(label(s, "ON")->objectName(), QString("btnTogglelblOn"));
    QCOMPARE(label(s, "OFF")->objectName(), QString("btnTogglelblOff"));
    QCOMPARE(nob(s)->objectName(), QString("btnTogglenob"));
  }

  void styles_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("offText");
    QTest::addColumn<QString>("onText");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("offAt");
    QTest::addColumn<QPoint>("onAt");
    QTest::newRow("yes/no") << 0 << "NO" << "YES" << QSize(54, 25) << QPoint(33, 5) << QPoint(12, 5);
    QTest::newRow("on/off") << 1 << "OFF" << "ON" << QSize(54, 25) << QPoint(30, 5) << QPoint(5, 5);
    QTest::newRow("true/false") << 2 << "FALSE" << "TRUE" << QSize(75, 24) << QPoint(37, 5) << QPoint(12, 5);
    // A value outside the known styles must give the same texts, size and positions as style 1.
    QTest::newRow("unknown acts as on/off") << 9 << "OFF" << "ON" << QSize(54, 25) << QPoint(30, 5) << QPoint(5, 5);
  }
  void styles() {
    QFETCH(int, style);
    QFETCH(QString, offText);
    QFETCH(QString, onText);
    QFETCH(QSize, size);
    QFETCH(QPoint, offAt);
    QFETCH(QPoint, onAt);
    SwitchButton s(nullptr, static_cast<SwitchButton::Style>(style));
    QCOMPARE(s.size(), size);
    QCOMPARE(label(s, offText)->pos(), offAt);
    QCOMPARE(label(s, onText)->pos(), onAt);
    // Integer division: the 75 wide style has a knob 37 wide.
    QCOMPARE(nob(s)->size(), QSize(size.width() / 2, size.height()));
  }
};

QTEST_MAIN(SwitchButtonTest)
#include "switch_button_test.moc"

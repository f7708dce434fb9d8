// The access-token screen: the caption and the ring's value at each tick, the renewal at zero, a
// code without validity, and a new code during a count.
#include "ui/management/cp_bar.h"
#include "ui/management/totp_frame.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

QString caption(TotpFrame& frame) {
  return frame.findChild<QLabel*>("lblCountDownTimer")->text();
}

QString captionFor(const QString& seconds) {
  return QStringLiteral(
             "<html><body><p align=\"middle\"><span style=\"color:#999999; font-size:18px;\">Refreshing in</span><br>"
             "<span style=\"color:#43262E;font: 75 14pt Roboto;\">%1 Sec</span></p></body></html>")
      .arg(seconds);
}

}  // namespace

class TotpFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void formAndIdleState() {
    TotpFrame frame;
    QCOMPARE(frame.objectName(), QString("TotpFrame"));
    QCOMPARE(frame.findChild<QLabel*>("lblHeader")->text(), QString());
    QCOMPARE(frame.ring()->size(), QSize(208, 208));
    QCOMPARE(frame.ring()->value, 60.0);
    QVERIFY(!frame.timer()->isActive());
  }

  void countsDownAndRenewsAtZero() {
    TotpFrame frame;
    QSignalSpy renew(&frame, &TotpFrame::RegenerateTotpForUser);
    frame.ShowTotp("alice", "  123 456 ", 30);
    QCOMPARE(frame.ring()->text, QString("123 456"));
    QCOMPARE(frame.ring()->value, 30.0);  // the validity itself: the whole ring
    QCOMPARE(caption(frame), captionFor("30"));
    QVERIFY(frame.timer()->isActive());
    QCOMPARE(frame.timer()->interval(), 1000);

    frame.onTimedOutEvent();
    QCOMPARE(caption(frame), captionFor("29"));
    QCOMPARE(frame.ring()->value, 29.0 / 30.0);
    // Nothing moves between two ticks: the ring keeps the tick's value until the next one (the
    // timer held meanwhile, so that a slow machine cannot tick in between).
    frame.timer()->stop();
    QTest::qWait(50);
    QCOMPARE(frame.ring()->value, 29.0 / 30.0);
    frame.timer()->start();

    for (int i = 0; i < 28; ++i) frame.onTimedOutEvent();
    QCOMPARE(caption(frame), captionFor("1"));
    QCOMPARE(renew.count(), 0);
    frame.onTimedOutEvent();
    QCOMPARE(caption(frame), captionFor("0"));
    QCOMPARE(frame.ring()->value, 0.0);
    QVERIFY(!frame.timer()->isActive());
    QCOMPARE(renew.count(), 1);
    QCOMPARE(renew[0][0].toString(), QString("alice"));
  }

  // The ring holds the validity until the first tick, which sets the fraction left; a whole
  // ring is painted for any value of 1 or more.
  void ringHoldsTheValidityUntilTheFirstTick() {
    TotpFrame frame;
    frame.ShowTotp("alice", "1", 10);
    QCOMPARE(frame.ring()->value, 10.0);
    frame.onTimedOutEvent();
    QCOMPARE(frame.ring()->value, 0.9);
    CPBar whole, one;
    whole.value = 10.0;
    one.value = 1.0;
    QImage a(whole.size(), QImage::Format_ARGB32), b(one.size(), QImage::Format_ARGB32);
    whole.render(&a);
    one.render(&b);
    QCOMPARE(a, b);
  }

  void codeWithoutValidityRenewsOnce() {
    TotpFrame frame;
    QSignalSpy renew(&frame, &TotpFrame::RegenerateTotpForUser);
    frame.ShowTotp("bob", "999", 0);
    QCOMPARE(frame.ring()->value, 0.0);  // only the light elapsed arc
    frame.onTimedOutEvent();
    QCOMPARE(caption(frame), captionFor("-1"));
    QVERIFY(std::isfinite(frame.ring()->value));
    QVERIFY(!frame.timer()->isActive());
    QCOMPARE(renew.count(), 1);
    // The renewed code has no validity either: shown, but not asked for every second.
    frame.ShowTotp("bob", "998", 0);
    frame.onTimedOutEvent();
    QCOMPARE(renew.count(), 1);
    QCOMPARE(frame.ring()->text, QString("998"));
    // A valid code resets that.
    frame.ShowTotp("bob", "997", 1);
    frame.onTimedOutEvent();
    QCOMPARE(renew.count(), 2);
  }

  void newCodeDuringACount() {
    TotpFrame frame;
    QSignalSpy renew(&frame, &TotpFrame::RegenerateTotpForUser);
    frame.ShowTotp("alice", "111", 30);
    frame.onTimedOutEvent();
    frame.ShowTotp("carol", "222", 5);
    QCOMPARE(caption(frame), captionFor("5"));
    for (int i = 0; i < 5; ++i) frame.onTimedOutEvent();
    QCOMPARE(renew.count(), 1);
    QCOMPARE(renew[0][0].toString(), QString("carol"));
  }

  void ringPaintsAnyValue() {
    CPBar ring;
    for (double value : {0.0, 0.5, 1.0, 30.0, -1.0, std::numeric_limits<double>::infinity()}) {
      ring.value = value;
      ring.text = "123";
      QImage image(ring.size(), QImage::Format_ARGB32);
      ring.render(&image);
      QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));
    }
  }
};

QTEST_MAIN(TotpFrameTest)
#include "totp_frame_test.moc"

// On a real X display (xvfb-run), pressing Caps Lock with xdotool turns the indicator on and the
// caps-lock check shows the toast "CapsLock is on" in the window.
#include "appcore/utils.h"
#include "platform/caps_lock.h"
#include "ui/challenges/challenge_dialogs.h"
#include "ui/challenges/toast_message.h"
#include "tests/support/qt_peers.h"

#include <QLabel>
#include <QProcess>
#include <QtTest>

// Only these two calls of the X client library (its header clashes with Qt's names).
extern "C" {
struct _XDisplay;
_XDisplay* XOpenDisplay(const char* name);
int XCloseDisplay(_XDisplay* display);
}

class CapsLockXvfbTest : public QObject {
  Q_OBJECT

  static bool press() { return QProcess::execute("xdotool", {"key", "Caps_Lock"}) == 0; }
  static bool waitFor(bool on) {
    XkbCapsLockIndicator indicator;
    for (int i = 0; i < 100; ++i) {
      if (indicator.isOn() == on) return true;
      QTest::qWait(20);
    }
    return false;
  }

 private slots:
  void capsLockToasts() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) QORA_QSKIP_WITHOUT_PEER(QStringLiteral("xvfb-run"), "no X display");
    QORA_QSKIP_UNLESS_INSTALLED("xdotool");
    // The X server resets its keyboard state when its last client leaves: stay connected while
    // xdotool and the indicator come and go.
    _XDisplay* keepAlive = XOpenDisplay(nullptr);
    QVERIFY(keepAlive);
    XkbCapsLockIndicator indicator;
    if (indicator.isOn()) {
      QVERIFY(press());
      QVERIFY(waitFor(false));
    }

    ChallengeDialogs::Install();
    QWidget window;
    window.resize(500, 400);
    ToastMessage::CreateInstance(&window);
    utils::CheckCapsLockState();
    QVERIFY(!ToastMessage::GetInstance()->isVisibleTo(&window));  // off: no toast

    QVERIFY(press());
    QVERIFY(waitFor(true));
    utils::CheckCapsLockState();
    ToastMessage* toast = ToastMessage::GetInstance();
    QVERIFY(toast->isVisibleTo(&window));
    QCOMPARE(toast->findChild<QLabel*>("lblAlertMessage")->text(), QString("CapsLock is on"));

    QVERIFY(press());  // leave the display as it was
    QVERIFY(waitFor(false));
    ToastMessage::DestroyInstance();
    ChallengeDialogs::Uninstall();
    XCloseDisplay(keepAlive);
  }
};

QTEST_MAIN(CapsLockXvfbTest)
#include "caps_lock_xvfb_test.moc"

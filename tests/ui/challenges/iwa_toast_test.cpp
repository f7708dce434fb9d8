// The Windows-login dialog (trimming, its two messages, what Cancel, the close button and
// Escape do, the target shown as text) and the toast (position, header line, the fade timeline
// with shortened times, a click, a second notice riding the first one's timer, the singleton).
#include "appcore/ui_seams.h"
#include "appcore/zvui_strings.h"
#include "app/support/recording_seams.h"
#include "ui/challenges/custom_line_edit.h"
#include "ui/challenges/challenge_dialogs.h"
#include "ui/challenges/iwa_dialog.h"
#include "ui/challenges/toast_message.h"
#include "ui_test_support.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>

namespace {

// Both helpers search the dialog's whole child tree by object name and type. The callers use the
// pointer unchecked, so a widget renamed in the dialog has to be renamed here too.
QLineEdit* field(QWidget* dialog, const char* name) { return dialog->findChild<QLineEdit*>(name); }
QPushButton* button(QWidget* dialog, const char* name) { return dialog->findChild<QPushButton*>(name); }

// The 1000 ms of rest are far longer than the two fades, so that a test can catch the toast fully
// shown between them. secondNoticeRidesTheFirstTimer also builds its 500 ms wait and its 950 ms
// bound on this value.
const QByteArray kShortToast = R"({"app_toast_fade_in_ms": {"value": 40},
                                   "app_toast_visible_ms": {"value": 1000},
                                   "app_toast_fade_out_ms": {"value": 60}})";

}  // namespace

// The toast is a singleton, so a test that creates one also ends it, by DestroyInstance or by
// deleting the parent; otherwise the next CreateInstance would return the old toast and ignore the
// new parent. When a check fails halfway, the test's window leaves scope and takes its child toast
// along.
class IwaToastTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { uitest::InitApplication(); }

  // Rows with result false expect "old user" and "old password", the values windowsLogin() puts
  // into the output arguments beforehand. They show that leaving the dialog without a valid Submit
  // does not touch the caller's strings.
  void windowsLogin_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("action");  // how the dialog is left
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("outUser");
    QTest::addColumn<QString>("outPassword");
    QTest::addColumn<QStringList>("messages");

    const QString emptyUser = "Username field cannot be empty.";
    const QString emptyPassword = "Password field cannot be empty.";
    QTest::newRow("both filled, Submit") << "CORP\\bob" << "pw" << "submit" << true << "CORP\\bob" << "pw"
                                         << QStringList{};
    QTest::newRow("blanks trimmed, the password too") << "  bob " << " pw " << "submit" << true << "bob" << "pw"
                                                      << QStringList{};
    QTest::newRow("Return in the user field") << "bob" << "pw" << "return-user" << true << "bob" << "pw"
                                              << QStringList{};
    // Both fields are empty, yet one message is expected: the user name is checked first and the
    // password is not looked at after that.
    QTest::newRow("empty user, then cancel")
        << "" << "" << "submit-cancel" << false << "old user" << "old password" << QStringList{emptyUser};
    QTest::newRow("user of blanks counts as empty")
        << "   " << "pw" << "submit-cancel" << false << "old user" << "old password" << QStringList{emptyUser};
    QTest::newRow("empty password") << "bob" << "  " << "submit-cancel" << false << "old user" << "old password"
                                    << QStringList{emptyPassword};
    QTest::newRow("Cancel") << "bob" << "pw" << "cancel" << false << "old user" << "old password" << QStringList{};
    QTest::newRow("close button") << "bob" << "pw" << "close" << false << "old user" << "old password"
                                  << QStringList{};
    QTest::newRow("Return on Cancel") << "bob" << "pw" << "return-cancel" << false << "old user" << "old password"
                                      << QStringList{};
  }

  // RequestIwaCreds returns only after the dialog is left, so all that drives the dialog is handed
  // to WhenModalOpens before the call. The callback may capture locals by reference because they
  // outlive the dialog's loop.
  void windowsLogin() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, action);
    QFETCH(bool, result);
    QFETCH(QString, outUser);
    QFETCH(QString, outPassword);
    QFETCH(QStringList, messages);

    // Has to exist before Submit is pressed: the messages raised by the empty-field checks are
    // read back from it at the end.
    RecordingMessageBox boxes;
    IWADialog dialog;
    bool stillOpenAfterEscape = false;
    uitest::WhenModalOpens([&](QWidget* modal) {
      QCOMPARE(modal, &dialog);
      QCOMPARE(dialog.focusWidget(), field(&dialog, "leUsername"));
      field(&dialog, "leUsername")->setText(user);
      field(&dialog, "lePassword")->setText(password);
      // Sent in each row after the fields are filled and before the row's own action, so a dialog
      // that closes on Escape fails whatever the row. The result is kept in a flag and checked
      // once the dialog's loop is over.
      QTest::keyClick(&dialog, Qt::Key_Escape);
      stillOpenAfterEscape = dialog.isVisible();
      if (action == "submit") button(&dialog, "btnSubmit")->click();
      if (action == "submit-cancel") {
        button(&dialog, "btnSubmit")->click();
        // A refused Submit leaves the dialog open, and then Cancel ends it. The guard keeps the
        // click away from a dialog that Submit has already closed.
        if (dialog.isVisible()) button(&dialog, "btnCancel")->click();
      }
      if (action == "return-user") QTest::keyClick(field(&dialog, "leUsername"), Qt::Key_Return);
      if (action == "cancel") button(&dialog, "btnCancel")->click();
      if (action == "close") dialog.close();
      if (action == "return-cancel") {
        // Cancel becomes the default button when it takes the focus, and a window takes the focus
        // only once it is active (late on a loaded machine); else Return would press nothing.
        if (!QTest::qWaitForWindowActive(&dialog, 30000)) {
          // QFAIL returns from this callback only. Without the reject first, the dialog would stay
          // open and RequestIwaCreds would go on waiting.
          dialog.reject();
          QFAIL("the dialog never became the active window");
        }
        button(&dialog, "btnCancel")->setFocus();
        QTest::keyClick(&dialog, Qt::Key_Return);
      }
    });
    // Recognisable values, so that an output argument cleared or overwritten on a refusal shows up
    // in the comparison below.
    QString gotUser = "old user";
    QString gotPassword = "old password";
    QCOMPARE(dialog.RequestIwaCreds("intranet.corp.example", gotUser, gotPassword), result);
    QVERIFY(stillOpenAfterEscape);
    QCOMPARE(gotUser, outUser);
    QCOMPARE(gotPassword, outPassword);
    QStringList shown;
    // The texts are collected in the order they were raised and compared as a list, so a missing,
    // repeated or swapped message fails as well as a wrong one.
    for (const RecordedBox& box : boxes.boxes()) {
      QCOMPARE(box.icon, AppTypes::MBICON_ERROR);
      QCOMPARE(box.code, 0);
      shown << box.text;
    }
    QCOMPARE(shown, messages);
  }

  // The label's source must hold the target with its markup characters escaped. "<b>intranet</b> &
  // co" becomes "&lt;b&gt;intranet&lt;/b&gt; &amp; co", which a rich-text label draws as the typed
  // characters and not as bold text.
  void targetIsShownAsText() {
    IWADialog dialog;
    dialog.Prepare("<b>intranet</b> & co");
    auto* request = dialog.findChild<QLabel*>("lblIWARequest");
    QVERIFY(request->text().contains("Authentication required for &lt;b&gt;intranet&lt;/b&gt; &amp; co"));
    QCOMPARE(dialog.findChild<CustomLineEdit*>("leUsername")->placeHolderMsg(),
             QStringLiteral("Internet Banking User ID"));
    QCOMPARE(dialog.findChild<CustomLineEdit*>("lePassword")->placeHolderMsg(), QStringLiteral("Passcode"));
  }

  // No dialog object appears here: Install() puts the real dialog behind uiseam::RequestIwaCreds,
  // and the callback finds it as whichever modal window opens. Uninstall() takes it away again, so
  // that later tests start without a presenter.
  void presenterAsksThroughTheDialog() {
    ChallengeDialogs::Install();
    uitest::WhenModalOpens([&](QWidget* modal) {
      field(modal, "leUsername")->setText("bob");
      field(modal, "lePassword")->setText("pw");
      button(modal, "btnSubmit")->click();
    });
    QString user;
    QString password;
    QVERIFY(uiseam::RequestIwaCreds("intranet", user, password));
    QCOMPARE(user, QString("bob"));
    QCOMPARE(password, QString("pw"));
    ChallengeDialogs::Uninstall();
  }

  // The place is worked out from the parent's geometry alone, so the window need not be shown.
  // Vertically that is three quarters down the window plus 50: 100 + 450 + 50 = 600.
  void toastPosition() {
    QWidget window;
    window.setGeometry(50, 100, 800, 600);
    ToastMessage* toast = ToastMessage::CreateInstance(&window);
    QCOMPARE(ToastMessage::CreateInstance(nullptr), toast);  // the second parent is ignored
    QCOMPARE(toast->parentWidget(), &window);
    toast->showMessage(QString(), "CapsLock is on");
    QCOMPARE(toast->height(), 50);
    QCOMPARE(toast->y(), 600);  // 100 + 600 * 3 / 4 + 50
    // The toast is centred on the window's middle, x = 450; one 300 wide would start at 300. Its
    // width is read back, so the check does not depend on the font or the text.
    QCOMPARE(toast->x(), 50 + 400 - toast->width() / 2);
    ToastMessage::DestroyInstance();
    QVERIFY(!ToastMessage::GetInstance());
  }

  // isVisibleTo(toast) tells whether the header would appear along with the toast, so the check
  // does not need the parent window to be on screen. An empty header hides the line, and a later
  // notice with a header brings it back on the same toast.
  void toastHeaderLine() {
    QWidget window;
    ToastMessage* toast = ToastMessage::CreateInstance(&window);
    auto* header = toast->findChild<QLabel*>("lblAlertHeader");
    auto* message = toast->findChild<QLabel*>("lblAlertMessage");
    toast->showMessage(QString(), "CapsLock is on");
    QVERIFY(!header->isVisibleTo(toast));
    QCOMPARE(message->text(), QString("CapsLock is on"));
    toast->showMessage("Trevana Notification", "<b>Approve</b> sign-in?");
    QVERIFY(header->isVisibleTo(toast));
    QCOMPARE(header->text(), QString("Trevana Notification"));
    // As plain text, the tags in the message are shown as typed and are not applied as formatting.
    QCOMPARE(message->textFormat(), Qt::PlainText);
    ToastMessage::DestroyInstance();
  }

  // One animation object serves both fades, so its end value and duration tell which fade was set
  // up last: 1.0 and 40 ms after showMessage, 0.0 and 60 ms once the visible time is over.
  void toastTimeline() {
    uitest::SettingsOverride times(kShortToast);
    QWidget window;
    window.show();
    ToastMessage* toast = ToastMessage::CreateInstance(&window);
    QPropertyAnimation* fade = toast->animation();
    toast->showMessage(QString(), "one");
    QVERIFY(toast->isVisible());
    QCOMPARE(fade->endValue().toDouble(), 1.0);
    QCOMPARE(fade->duration(), 40);
    // Waits for the fade-in's 40 ms with events running. The toast then rests for most of its 1000
    // ms, which leaves room for the two checks that follow.
    QTRY_COMPARE(fade->state(), QAbstractAnimation::Stopped);
    QVERIFY(toast->isVisible());  // a finished fade-in leaves it shown
    QCOMPARE(toast->alpha(), 1.0);
    QTRY_VERIFY_WITH_TIMEOUT(!toast->isVisible(), 5000);
    QCOMPARE(fade->endValue().toDouble(), 0.0);
    QCOMPARE(fade->duration(), 60);
    ToastMessage::DestroyInstance();
  }

  // The times are chosen so that the click alone can explain the end. A 5000 ms fade-in is still
  // running when the click comes, and with 60000 ms of visible time the toast's own timer cannot
  // hide it within the 3000 ms allowed below.
  void clickFadesOutFromFullOpacity() {
    uitest::SettingsOverride times(R"({"app_toast_fade_in_ms": {"value": 5000},
                                       "app_toast_visible_ms": {"value": 60000},
                                       "app_toast_fade_out_ms": {"value": 80}})");
    QWidget window;
    window.show();
    ToastMessage* toast = ToastMessage::CreateInstance(&window);
    toast->showMessage("h", "click me");
    // The animation must have moved off zero before the click, else the jump to full opacity would
    // not be seen to start from a half-faded toast.
    QTRY_VERIFY(toast->alpha() > 0.0);
    QVERIFY(toast->alpha() < 1.0);  // still fading in
    QTest::mouseClick(toast, Qt::LeftButton);
    // The click ends the fade-in by jumping to 1.0, and the fade-out then runs from there, not
    // from the partial opacity reached so far.
    QCOMPARE(toast->alpha(), 1.0);
    QCOMPARE(toast->animation()->startValue().toDouble(), 1.0);
    QCOMPARE(toast->animation()->endValue().toDouble(), 0.0);
    QTRY_VERIFY_WITH_TIMEOUT(!toast->isVisible(), 3000);
    ToastMessage::DestroyInstance();
  }

  // Timeline: the first notice at 0 ms, the second at about 500, the first one's timer at about
  // 1000, then 60 ms of fading. The toast is thus gone about 560 ms after the second notice.
  void secondNoticeRidesTheFirstTimer() {
    uitest::SettingsOverride times(kShortToast);
    QWidget window;
    window.show();
    ToastMessage* toast = ToastMessage::CreateInstance(&window);
    toast->showMessage(QString(), "first");
    QTest::qWait(500);
    QElapsedTimer sinceSecond;
    toast->showMessage(QString(), "second");
    sinceSecond.start();
    QTRY_VERIFY_WITH_TIMEOUT(!toast->isVisible(), 5000);
    // The first notice's timer (due ~500 ms after the second) hid it, well before the second
    // notice's own 1000 ms were up.
    QVERIFY2(sinceSecond.elapsed() < 950, qPrintable(QString::number(sinceSecond.elapsed())));
    // The label still holds the second text after hiding, which shows that the second notice
    // replaced the first in the same toast and was not queued behind it.
    QCOMPARE(toast->findChild<QLabel*>("lblAlertMessage")->text(), QString("second"));
    ToastMessage::DestroyInstance();
  }

  // The toast is destroyed right after its notice, while the 50 ms timer is still due. Waiting 150
  // ms lets that moment pass with events running, and creating a toast again shows that the
  // singleton can start afresh.
  void destroyedWithATimerPending() {
    uitest::SettingsOverride times(R"({"app_toast_visible_ms": {"value": 50}})");
    QWidget window;
    ToastMessage* toast = ToastMessage::CreateInstance(&window);
    toast->showMessage(QString(), "soon gone");
    ToastMessage::DestroyInstance();
    QTest::qWait(150);  // the timer would have fired by now; nothing may reach the deleted toast
    QVERIFY(!ToastMessage::GetInstance());
    ToastMessage* again = ToastMessage::CreateInstance(&window);
    QVERIFY(again);
    ToastMessage::DestroyInstance();
  }

  // There is no DestroyInstance here, because the parent's destructor has already deleted the
  // toast as its child. GetInstance must then give null, or the next CreateInstance would hand out
  // a dead pointer.
  void deletedWithItsParentLeavesNoDanglingInstance() {
    auto* window = new QWidget;
    ToastMessage::CreateInstance(window);
    delete window;
    QVERIFY(!ToastMessage::GetInstance());
  }
};

// Supplies main() with a QApplication and runs the private slots. The .moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(IwaToastTest)
#include "iwa_toast_test.moc"

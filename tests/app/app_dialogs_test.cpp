// The dialogs behind the seams: MBox reaches the installed message box (with or without the
// permit), the widget toast shows its texts, and the Windows-login prompt goes through its
// seam; without anything installed nothing blocks.
#include "app/support/recording_seams.h"
#include "appcore/message_box_permit.h"
#include "appcore/ui_seams.h"
#include "ui/challenges/challenge_dialogs.h"
#include "ui/challenges/mbox.h"
#include "ui/challenges/toast_message.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

// Calls the dialog entry points and checks what comes out on the far side, first through a
// recorder and later through the real widgets that ChallengeDialogs::Install connects. The
// installed dialogs, the MBox parent and the permit semaphore are shared across cases, so the
// widget cases undo their set-up before they end. Real boxes are modal, so a timer armed before
// the call has to press their buttons.
class AppDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void messageBoxGoesThroughTheSeam() {
    RecordingMessageBox box(false);
    QString text = "Delete?";
    QVERIFY(!MBox::ShowMessage(AppTypes::MBICON_QUESTION, text, 0));
    QString other = "Closing";
    MBox::ShowMessageEx(AppTypes::MBICON_ERROR, other, -5);
    const auto boxes = box.boxes();
    QCOMPARE(int(boxes.size()), 2);
    QCOMPARE(boxes[0].icon, AppTypes::MBICON_QUESTION);
    QVERIFY(boxes[0].waitForPermit);
    QCOMPARE(boxes[1].code, -5);
    QVERIFY(!boxes[1].waitForPermit);
  }

  // A real prompt would hang the run here, since nobody is there to answer it. Both requests must
  // come back with false instead, and the toast call must simply return.
  void nothingInstalledNeverBlocks() {
    QString text = "headless";
    QVERIFY(!MBox::ShowMessage(AppTypes::MBICON_INFO, text, 0));
    uiseam::ShowToast("h", "t");
    QString user, password;
    QVERIFY(!uiseam::RequestIwaCreds("intranet", user, password));
  }

  void widgetBoxTakesThePermitOnlyWhenFree() {
    ChallengeDialogs::Install();
    QWidget parent;
    MBox::SetParentWidget(&parent);
    // A semaphore count is never negative, so a remaining -1 means the timer's lambda did not run.
    int seenAvailable = -1;
    // Answer the box from inside its modal loop, noting whether it holds the permit.
    QTimer::singleShot(50, [&] {
      seenAvailable = sem.available();
      if (auto* box = qobject_cast<MBox*>(QApplication::activeModalWidget())) {
        QCOMPARE(box->findChild<QLabel*>("lblErrMsg")->text(), QString("Saved"));
        QCOMPARE(box->findChild<QLabel*>("lblErrCode")->text(), QString("Error Code: 12"));
        box->findChild<QPushButton*>("btnSubmit")->click();
      }
    });
    QString text = "Saved";
    QVERIFY(MBox::ShowMessage(AppTypes::MBICON_INFO, text, 12));
    // The count goes 1, 0, 1: the box holds the permit while it is open and gives it back once
    // btnSubmit has closed it.
    QCOMPARE(seenAvailable, 0);
    QCOMPARE(sem.available(), 1);

    // A box while another holds the permit opens anyway (it only tries the permit).
    QVERIFY(sem.tryAcquire(1));
    QTimer::singleShot(50, [] {
      if (auto* box = qobject_cast<MBox*>(QApplication::activeModalWidget())) {
        box->findChild<QPushButton*>("btnCancel")->click();
      }
    });
    QString question = "Leave?";
    QVERIFY(!MBox::ShowMessage(AppTypes::MBICON_QUESTION, question, 0));
    // Still 0, because a box must not release a permit it failed to get. The release below returns
    // the one the test took itself.
    QCOMPARE(sem.available(), 0);
    sem.release(1);
    ChallengeDialogs::Uninstall();
    MBox::SetParentWidget(nullptr);
  }

  void toastShowsHeaderOnlyWhenGiven() {
    ChallengeDialogs::Install();
    QWidget window;
    window.resize(600, 400);
    ToastMessage::CreateInstance(&window);
    uiseam::ShowToast(QString(), "CapsLock is on");
    ToastMessage* toast = ToastMessage::GetInstance();
    QVERIFY(toast);
    // The window is never shown, so isVisible() would be false for the toast; isVisibleTo asks
    // whether it would appear along with the window.
    QVERIFY(toast->isVisibleTo(&window));
    QCOMPARE(toast->findChild<QLabel*>("lblAlertMessage")->text(), QString("CapsLock is on"));
    QVERIFY(!toast->findChild<QLabel*>("lblAlertHeader")->isVisibleTo(toast));
    toast->showMessage("Passcode Expired!", "Your passcode has expired and must be changed");
    QVERIFY(toast->findChild<QLabel*>("lblAlertHeader")->isVisibleTo(toast));
    ToastMessage::DestroyInstance();
    QVERIFY(!ToastMessage::GetInstance());
    uiseam::ShowToast("after", "destroy");  // no toast left: nothing happens
    ChallengeDialogs::Uninstall();
  }

  void windowsLoginPromptThroughItsSeam() {
    RecordingIwaPrompt prompt(true, "CORP\\bob", "pw");
    QString user, password;
    QVERIFY(uiseam::RequestIwaCreds("intranet.corp", user, password));
    QCOMPARE(user, QString("CORP\\bob"));
    QCOMPARE(prompt.targets, QStringList{"intranet.corp"});
  }
};

QTEST_MAIN(AppDialogsTest)
#include "app_dialogs_test.moc"

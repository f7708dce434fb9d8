// The message box driven by keys and clicks: buttons and icon by kind, the code line, Return by
// focus, Escape ignored, the close button, the remember-choice checkbox, links opened as the
// desktop user, the title, the parent, the permit, one box at a time (a box asked for while one is
// open waits), and the seam's presenter.
#include "appcore/message_box_permit.h"
#include "appcore/ui_seams.h"
#include "appcore/zvui_strings.h"
#include "platform/fakes/recording_user_launcher.h"
#include "ui/challenges/challenge_dialogs.h"
#include "ui/challenges/mbox.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace {

// The same button reads OK on the kinds without a choice, so yes() also presses OK. no() finds its
// button on those kinds too, only hidden, which lets a test ask for its visibility to tell a
// question from a message.
QPushButton* yes(QWidget* box) { return box->findChild<QPushButton*>("btnSubmit"); }
QPushButton* no(QWidget* box) { return box->findChild<QPushButton*>("btnCancel"); }
QCheckBox* remember(QWidget* box) { return box->findChild<QCheckBox*>("cbRememberUserChoice"); }
QLabel* label(QWidget* box, const char* name) { return box->findChild<QLabel*>(name); }

// Focus and key tests need an active window, since a widget gets the keyboard focus only there. A
// failed wait returns from this helper only: the calling test runs on, already marked as failed.
void showActive(QWidget* box) {
  box->show();
  QApplication::setActiveWindow(box);
  QVERIFY(QTest::qWaitForWindowActive(box));
}

}  // namespace

// The boxes share static state: the installed presenter, the parent widget and the permit sem.
// Tests change these freely and rely on cleanup() to put them back.
class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { uitest::InitApplication(); }
  // Runs after each test and each data row. One permit must be free again, so a box that closes
  // without giving its permit back fails in the very row that lost it.
  void cleanup() {
    ChallengeDialogs::Uninstall();
    MBox::SetParentWidget(nullptr);
    QCOMPARE(sem.available(), 1);
  }

  // The kinds are the numeric values of AppTypes::MBIcon, cast back in the test. Kind 4, the
  // question, is the one row with a second button.
  void buttonsAndIconByKind_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("submit");
    QTest::addColumn<bool>("cancelShown");
    QTest::addColumn<QString>("icon");
    QTest::newRow("information") << 0 << "OK" << false << zvui::MB_INFO.text();
    QTest::newRow("warning") << 1 << "OK" << false << zvui::MB_WARN.text();
    QTest::newRow("error") << 2 << "OK" << false << zvui::MB_ERROR.text();
    QTest::newRow("critical") << 3 << "OK" << false << zvui::MB_CRITICAL.text();
    QTest::newRow("question") << 4 << "Yes" << true << zvui::MB_QUESTION.text();
  }

  // Each row asks for the checkbox, so its absence on kinds 0 to 3 is the box's own decision.
  // Visibility is checked with isVisibleTo before the box is shown; the click comes last because
  // it closes the box, and OK counts as a yes answer just as Yes does.
  void buttonsAndIconByKind() {
    QFETCH(int, kind);
    QFETCH(QString, submit);
    QFETCH(bool, cancelShown);
    QFETCH(QString, icon);
    MBox box;
    box.Prepare(AppTypes::MBIcon(kind), "Saved.", 0, true, "Remember");
    QCOMPARE(yes(&box)->text(), submit);
    QCOMPARE(no(&box)->isVisibleTo(&box), cancelShown);
    if (cancelShown) QCOMPARE(no(&box)->text(), QString("No"));
    QCOMPARE(label(&box, "lblIcon")->styleSheet(), QString("image: url(%1);").arg(icon));
    // Only a question carries the checkbox.
    QCOMPARE(remember(&box)->isVisibleTo(&box), kind == 4);
    showActive(&box);
    QTest::mouseClick(yes(&box), Qt::LeftButton);
    QVERIFY(box.answer());
    QCOMPARE(box.result(), int(QDialog::Accepted));
  }

  void codeLine_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");  // null: hidden
    QTest::newRow("0 hides it") << 0 << QString();
    QTest::newRow("-5 keeps the sign") << -5 << "Error Code: -5";
    QTest::newRow("7004") << 7004 << "Error Code: 7004";
  }

  // The box is prepared twice, first with code 12. In the row for 0 the label must be empty as
  // well as hidden, so the text of the earlier call has to be erased and not just covered.
  void codeLine() {
    QFETCH(int, code);
    QFETCH(QString, line);
    MBox box;
    box.Prepare(AppTypes::MBICON_ERROR, "Failed.", 12, false, QString());  // a line from before
    box.Prepare(AppTypes::MBICON_ERROR, "Failed.", code, false, QString());
    QCOMPARE(label(&box, "lblErrCode")->isVisibleTo(&box), !line.isNull());
    QCOMPARE(label(&box, "lblErrCode")->text(), line.isNull() ? QString() : line);
    QCOMPARE(label(&box, "lblErrMsg")->text(), QString("Failed."));
    QVERIFY(label(&box, "lblErrCode")->textInteractionFlags() & Qt::TextSelectableByMouse);
  }

  // -1 stands for a box still open, as it differs from both QDialog results, Rejected (0) and
  // Accepted (1). Answer is false both for No and for an open box, so the visibility check is what
  // tells the two apart.
  void keysByFocus_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");  // -1: still open
    QTest::addColumn<bool>("answer");
    QTest::newRow("Return on Yes") << "yes" << int(Qt::Key_Return) << int(QDialog::Accepted) << true;
    QTest::newRow("Enter on Yes") << "yes" << int(Qt::Key_Enter) << int(QDialog::Accepted) << true;
    QTest::newRow("Return on No") << "no" << int(Qt::Key_Return) << int(QDialog::Rejected) << false;
    QTest::newRow("Return on the checkbox") << "check" << int(Qt::Key_Return) << -1 << false;
    QTest::newRow("Escape on Yes") << "yes" << int(Qt::Key_Escape) << -1 << false;
    QTest::newRow("Escape on No") << "no" << int(Qt::Key_Escape) << -1 << false;
  }

  // Return answers by the button that has the focus and does nothing on the checkbox; Escape does
  // nothing on either button. The focus is set only after the box is active.
  void keysByFocus() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, result);
    QFETCH(bool, answer);
    MBox box;
    box.Prepare(AppTypes::MBICON_QUESTION, "Leave?", 0, true, "Do not ask again");
    showActive(&box);
    QWidget* target = focus == "yes" ? static_cast<QWidget*>(yes(&box))
                      : focus == "no" ? static_cast<QWidget*>(no(&box))
                                      : static_cast<QWidget*>(remember(&box));
    target->setFocus();
    // Once to the focused widget, once to the box itself: both paths answer alike.
    QTest::keyClick(target, Qt::Key(key));
    // Skipped once the first key has closed the box. In the rows that expect -1, both keys must
    // leave it open.
    if (box.isVisible()) QTest::keyClick(&box, Qt::Key(key));
    QCOMPARE(box.isVisible(), result == -1);
    if (result != -1) QCOMPARE(box.result(), result);
    QCOMPARE(box.answer(), answer);
  }

  // Ticking the checkbox disables No, so by the buttons only a Yes can be remembered. The steps go
  // tick, untick, partial, tick: No follows the first two, the partial state changes nothing, and
  // the last tick must survive the click on Yes.
  void rememberChoiceLeavesYesOnly() {
    MBox box;
    box.Prepare(AppTypes::MBICON_QUESTION, "Download?", 0, true, "Remember my choice");
    QCOMPARE(remember(&box)->text(), QString("Remember my choice"));
    QVERIFY(!remember(&box)->isChecked());
    remember(&box)->setChecked(true);
    QVERIFY(!no(&box)->isEnabled());
    QVERIFY(box.rememberChoice());
    remember(&box)->setChecked(false);
    QVERIFY(no(&box)->isEnabled());
    remember(&box)->setCheckState(Qt::PartiallyChecked);  // leaves the choice as it was
    QVERIFY(!box.rememberChoice());
    remember(&box)->setChecked(true);
    showActive(&box);
    QTest::mouseClick(yes(&box), Qt::LeftButton);
    QVERIFY(box.answer());
    QVERIFY(box.rememberChoice());
  }

  void closeButtonAnswersNoAndUnticks() {
    MBox box;
    box.Prepare(AppTypes::MBICON_QUESTION, "Download?", 0, true, "Remember my choice");
    showActive(&box);
    remember(&box)->setChecked(true);
    QVERIFY(!box.close());  // the close is ignored; the box rejects itself
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Rejected));
    QVERIFY(!box.answer());
    // The tick is dropped along with the answer. A remembered No is a pair the buttons cannot
    // give, and closing the box must not produce it either.
    QVERIFY(!box.rememberChoice());
    QVERIFY(!remember(&box)->isChecked());
  }

  void titleAndParent() {
    MBox orphan;
    QCOMPARE(orphan.windowTitle(), QString("Trevana | V25.10.03 : 4.2.1"));
    QVERIFY(!orphan.parentWidget());
    QVERIFY(!(orphan.windowFlags() & Qt::WindowContextHelpButtonHint));

    ChallengeDialogs::Install();
    // On the heap, because the test deletes it halfway to see what becomes of the stored parent.
    auto* window = new QWidget;
    MBox::SetParentWidget(window);
    QWidget* seenParent = nullptr;
    uitest::WhenModalOpens([&](QWidget* box) {
      // Read while the box is open, as the test holds no pointer to the box after ShowMessage
      // returns.
      seenParent = box->parentWidget();
      yes(box)->click();
    });
    QString text = "Parented";
    QVERIFY(MBox::ShowMessage(AppTypes::MBICON_INFO, text, 0));
    QCOMPARE(seenParent, window);
    // A deleted parent leaves later boxes without one instead of dangling.
    delete window;
    QVERIFY(!MBox::ParentWidget());
  }

  // The signal is emitted by hand in place of a click on the link. openExternalLinks must stay
  // off: with it on, QLabel would open the address itself and not emit linkActivated, and the
  // launcher would never be asked.
  void linksOpenAsTheDesktopUser() {
    RecordingUserLauncher launcher;
    MBox box;
    box.Prepare(AppTypes::MBICON_INFO, "See <a href=\"https://help.bank.example/x?a=1\">help</a>.", 0, false, QString());
    auto* message = label(&box, "lblErrMsg");
    QVERIFY(!message->openExternalLinks());
    emit message->linkActivated("https://help.bank.example/x?a=1");
    const auto requests = launcher.requests();
    QCOMPARE(int(requests.size()), 1);
    QCOMPARE(QString::fromStdString(requests[0].program), QString("xdg-open"));
    // The address goes out as one separate argument, with its ? and = unchanged.
    QCOMPARE(requests[0].arguments, std::vector<std::string>{"https://help.bank.example/x?a=1"});
  }

  // A box asked for while another is open (a result handled inside the open box's loop) never
  // opens over it: the same message again is dropped, another message waits and is shown once the
  // open box is closed, a question waits there for its answer. The permit is held by the box open.
  void aBoxAskedForWhileOneIsOpenWaits_data() {
    // The first box is an error reading "Failed to connect to server.". The first row repeats both
    // its kind and its text, and the other rows differ in the text.
    QTest::addColumn<int>("kind");      // of the second box
    QTest::addColumn<QString>("text");  // of the second box
    QTest::addColumn<QStringList>("order");
    QTest::newRow("the same message") << 2 << "Failed to connect to server." << QStringList({"first closed"});
    QTest::newRow("another message") << 2 << "Your session has expired."
                                     << QStringList({"first closed", "second open"});
    QTest::newRow("a question") << 4 << "Unblock your account?"
                                << QStringList({"first closed", "second open", "second answered no"});
  }
  // The first box opens, the second is asked for from inside its loop, the first is closed after
  // 200 ms, and a poll answers the second when it appears. Each step adds a word to seen, so the
  // list proves the order as well as the number of boxes.
  void aBoxAskedForWhileOneIsOpenWaits() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QStringList, order);
    ChallengeDialogs::Install();
    QStringList seen;
    int mostOpen = 0;
    // Stays -1 when no second box opens, as in the row with the same message; the permit check at
    // the end is skipped there.
    int permitsInSecond = -1;
    const auto openBoxes = [] {
      int n = 0;
      // Adds 1 for each visible top-level widget that is an MBox and 0 for the others.
      for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<MBox*>(w) && w->isVisible();
      return n;
    };
    // Samples the number of open boxes every 5 ms and keeps the highest. It also owns the poll
    // timer below, so that one ends with the test even if no second box came.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { mostOpen = std::max(mostOpen, openBoxes()); });
    watch.start(5);
    uitest::WhenModalOpens([&](QWidget* first) {
      // Inside the first box's loop: the second is asked for; when it opens, it is answered No.
      QTimer::singleShot(0, [&, first] {
        // The second box, once one other than the first is up, is answered No (OK).
        auto* poll = new QTimer(&watch);
        // The poll has to run before the second ShowMessage is called: for a question that call
        // returns only after the answer, so nothing placed behind it could give one.
        QObject::connect(poll, &QTimer::timeout, [&, first, poll] {
          QWidget* modal = QApplication::activeModalWidget();
          // Waits until the modal window is a visible one other than the first box.
          if (!modal || modal == first || !modal->isVisible()) return;
          // Stopped before the click, so that a later tick cannot record or answer the same box
          // twice.
          poll->stop();
          seen << "second open";
          permitsInSecond = sem.available();
          // An error box hides No and is closed by OK; a question is answered No.
          no(modal)->isVisible() ? no(modal)->click() : yes(modal)->click();
        });
        poll->start(10);
        QString second = text;
        const bool answer = MBox::ShowMessage(AppTypes::MBIcon(kind), second, 0);
        // The returned value is recorded for a question alone. For a waiting message the test
        // expects no answer in the list.
        if (kind == 4) seen << (answer ? "second answered yes" : "second answered no");
      });
      // The delay lets the second request arrive and the watch take many samples while the first
      // box is still up. A box opened too early would raise mostOpen to 2.
      QTimer::singleShot(200, [&, first] {
        QVERIFY(first->isVisible());
        seen << "first closed";
        yes(first)->click();
      });
    });
    QString outer = "Failed to connect to server.";
    MBox::ShowMessage(AppTypes::MBICON_ERROR, outer, 0);
    // The waiting box may open after the outer call has returned, so the list is awaited and not
    // read at once.
    QTRY_COMPARE_WITH_TIMEOUT(seen, order, 5000);
    QTest::qWait(300);  // nothing more comes
    QCOMPARE(seen, order);
    QCOMPARE(mostOpen, 1);
    if (order.contains("second open")) QCOMPARE(permitsInSecond, 0);
    QTRY_COMPARE(openBoxes(), 0);
  }

  // The session's end drops what waited: its own message is the one that counts.
  void waitingMessagesGoWhenTheSessionEnds() {
    ChallengeDialogs::Install();
    QStringList shown;
    uitest::WhenModalOpens([&](QWidget* first) {
      // The two texts differ from each other and from the open box's text, so neither is dropped
      // as a repeat. Both really wait until DiscardWaiting removes them.
      QString a = "Error occurred while fetching notification";
      QString b = "Failed to get registered user device details.";
      // Called inside the first box's loop, both calls must return without waiting for their box;
      // otherwise DiscardWaiting and the click that closes the first box would not be reached.
      MBox::ShowMessage(AppTypes::MBICON_ERROR, a, 5);
      MBox::ShowMessage(AppTypes::MBICON_ERROR, b, 6);
      MBox::DiscardWaiting();
      shown << "first";
      yes(first)->click();
    });
    QString outer = "Failed to connect to server.";
    MBox::ShowMessage(AppTypes::MBICON_ERROR, outer, 0);
    // Gives a message that outlived the discard time to open. It would then show in the list or as
    // an open box.
    QTest::qWait(300);
    QCOMPARE(shown, QStringList({"first"}));
    QVERIFY(!MBox::IsBoxOpen());
  }

  // ShowMessageEx opens its box without taking the permit, so 1 is still free while it is up. A
  // box from ShowMessage leaves 0, as the test for waiting boxes checks.
  void boxWithoutPermitLeavesThePermitAlone() {
    ChallengeDialogs::Install();
    int permits = -1;
    uitest::WhenModalOpens([&](QWidget* box) {
      permits = sem.available();
      no(box)->click();
    });
    QString text = "Exit?";
    QVERIFY(!MBox::ShowMessageEx(AppTypes::MBICON_QUESTION, text, 0));
    QCOMPARE(permits, 1);
  }

  // Checked is what the caller gets back, not what was ticked: "ticked, closed" ends in false.
  // "not a question" asks for the checkbox and still does not get it.
  void preferenceThroughThePresenter_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("show");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("checked");
    QTest::newRow("ticked, Yes") << 4 << true << true << "yes" << true << true;
    QTest::newRow("unticked, No") << 4 << true << false << "no" << false << false;
    QTest::newRow("ticked, closed") << 4 << true << true << "close" << false << false;
    QTest::newRow("not shown") << 4 << false << false << "yes" << true << false;
    QTest::newRow("not a question") << 0 << true << false << "yes" << true << false;
  }

  void preferenceThroughThePresenter() {
    QFETCH(int, kind);
    QFETCH(bool, show);
    QFETCH(bool, tick);
    QFETCH(QString, press);
    QFETCH(bool, answer);
    QFETCH(bool, checked);
    ChallengeDialogs::Install();
    bool shown = false;
    uitest::WhenModalOpens([&](QWidget* box) {
      shown = remember(box)->isVisible();
      if (tick) remember(box)->setChecked(true);
      if (press == "yes") yes(box)->click();
      if (press == "no") no(box)->click();
      if (press == "close") box->close();
    });
    QString text = "Open the file?";
    // Starts as the opposite of the expected value, so a presenter that never writes the output
    // argument fails in each row.
    bool out = !checked;
    QCOMPARE(MBox::ShowMessageWithUserPreference(AppTypes::MBIcon(kind), text, 0, show, "Remember", out), answer);
    QCOMPARE(out, checked);
    // The checkbox needs both the caller's request and a question: show true with kind 0 gives
    // false, and so does show false with kind 4.
    QCOMPARE(shown, show && kind == 4);
  }

  void offTheGuiThreadNothingOpens() {
    ChallengeDialogs::Install();
    // Starts as true, so the false checked at the end must come from ShowMessage itself.
    bool answer = true;
    QThread* worker = QThread::create([&] {
      QString text = "From a worker";
      answer = MBox::ShowMessage(AppTypes::MBICON_INFO, text, 0);
    });
    worker->start();
    // The GUI thread is blocked here and runs no events. A call that handed its box over to this
    // thread and waited for the answer would run into the 5000 ms limit. The thread must also have
    // finished before it is deleted.
    QVERIFY(worker->wait(5000));
    delete worker;
    QVERIFY(!answer);
    QVERIFY(!QApplication::activeModalWidget());
  }
};

QTEST_MAIN(MessageBoxTest)
#include "message_box_test.moc"

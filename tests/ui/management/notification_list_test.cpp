// The pending-notification row and list: which body a row shows, how it marks itself active,
// how a refresh keeps rows, the active notification and its language, which answer is
// highlighted, and what answering emits.
#include "appcore/zvui_strings.h"
#include "notification_records.h"
#include "screen_shots.h"
#include "ui/management/notifications/live_notification_list_frame.h"
#include "ui/management/notifications/live_notification_object_frame.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace notftest;

// Needed for the QORANotification columns of the two data-driven tests, which pass the records
// through Qt's meta-type system.
Q_DECLARE_METATYPE(QORANotification)

namespace {
QLabel* Label(QWidget* w, const char* name) { return w->findChild<QLabel*>(name); }
}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row.
class NotificationListTest : public QObject {
  Q_OBJECT

 private slots:
  void rowShowsEnglishOrFirstBody_data() {
    QTest::addColumn<QORANotification>("notification");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("message");
    // The English body is found in any letter case and wherever it stands: here it is second and
    // still wins over Hindi.
    QTest::newRow("english in lower case wins") << Notification("n", {{"Hindi", "HS", "HM"}, {"english", "ES", "EM"}})
                                                << "ES" << "EM";
    QTest::newRow("no english: the first") << Notification("n", {{"Hindi", "HS", "HM"}, {"Marathi", "MS", "MM"}}) << "HS"
                                           << "HM";
    QTest::newRow("message trimmed") << Notification("n", {{"English", "S", "\n  short one \n"}}) << "S" << "short one";
    QTest::newRow("markup stays text") << Notification("n", {{"English", "<b>bold</b>", "<i>x</i>"}}) << "<b>bold</b>"
                                       << "<i>x</i>";
    // A notification without bodies must leave both texts empty rather than fail.
    QTest::newRow("no body: empty texts") << Notification("n", {}) << "" << "";
  }
  void rowShowsEnglishOrFirstBody() {
    QFETCH(QORANotification, notification);
    QFETCH(QString, subject);
    QFETCH(QString, message);
    LiveNotificationObjectFrame row;
    row.SetNotfPayload(notification);
    QCOMPARE(row.mqszNotfID, QString("n"));
    QCOMPARE(row.subjectText(), subject);
    QCOMPARE(row.messageText(), message);
    QCOMPARE(Label(&row, "lblSubjectLine")->textFormat(), Qt::PlainText);
  }

  void rowElidesALongMessage() {
    LiveNotificationObjectFrame row;
    // 400 letters without a space are far more than the row has room for. Only the ellipsis at the
    // end and a length below 400 are checked, not where the cut falls.
    QORANotification n = Notification("n", {{"English", "S", std::string(400, 'w')}});
    row.SetNotfPayload(n);
    QVERIFY(row.messageText().endsWith(QChar(0x2026)));
    QVERIFY(row.messageText().size() < 400);
  }

  void rowState() {
    LiveNotificationObjectFrame row;
    QORANotification n = English("Abc");
    row.SetNotfPayload(n);
    // SetState gets the id of the active notification, and the row compares it with its own: equal
    // ids show the side bar and a white background, others hide the bar and clear the background.
    row.SetState("Abc");
    QVERIFY(row.sideBarVisible());
    QCOMPARE(row.styleSheet(), QString("background-color:#FFFFFF;"));
    row.SetState("abc");  // another letter case is another id
    QVERIFY(!row.sideBarVisible());
    QCOMPARE(row.styleSheet(), QString("background: transparent;"));
  }

  // A refresh keeps the rows of notifications still pending (the same widgets), follows the
  // list's order, deletes vanished rows, and keeps the active notification and its language.
  void refreshKeepsRowsAndTheActiveNotification() {
    LiveNotificationListFrame list;
    // Connected before the first data so that the automatic choice of the first row, a, is counted
    // as well.
    QSignalSpy active(&list, &LiveNotificationListFrame::CurrentActiveNotificationChanged);
    QVector<QORANotification> first = EnglishList({"a", "b", "c"});
    // Here b gets a Hindi body with its own caption for Accept, so that the chosen language can be
    // told from both the subject and the button.
    first[1] = Notification("b", {{"Hindi", "HS", "HM", {{"Accept", "Haan"}}}, {"English", "ES", "EM"}});
    list.SetNotificationData(&first);
    QCOMPARE(list.activeNotificationId(), QString("a"));
    QCOMPARE(active.count(), 1);
    // The pointers are kept to compare the widgets themselves after the refresh; equal ids alone
    // would not show that a row was reused.
    const QList<LiveNotificationObjectFrame*> before = list.rows();

    // The user makes b active and picks Hindi.
    QTest::mouseClick(before[1], Qt::LeftButton);
    QCOMPARE(list.activeNotificationId(), QString("b"));
    auto* language = list.findChild<QComboBox*>("cbxNotfLanguage");
    QCOMPARE(language->currentText(), QString("Hindi"));  // first item, English shown
    QCOMPARE(Label(&list, "lblNotfSubject")->text(), QString("ES"));
    // The box already stands at index 0 while English is shown, and setting the current index
    // again emits no change. Going to 1 and back to 0 makes it a real change, which brings up the
    // Hindi body.
    language->setCurrentIndex(0);
    language->setCurrentIndex(1);
    language->setCurrentIndex(0);
    QCOMPARE(Label(&list, "lblNotfSubject")->text(), QString("HS"));
    QCOMPARE(list.responseButtons().first()->text(), QString("Haan"));
    // A QPointer turns null when its widget is deleted, so it can tell that the row of a is gone
    // by the time the refresh returns. The plain pointer before[0] must not be used after that.
    QPointer<LiveNotificationObjectFrame> vanishing = before[0];

    // Against a, b, c this list drops a, adds d and moves b to the end. EnglishList would build b
    // with English only, so the next line puts the two-language record back.
    QVector<QORANotification> second = EnglishList({"c", "d", "b"});
    second[2] = first[1];
    // The active notification stays the same, so the refresh must not announce it again. An
    // unchanged count, with the Hindi subject still shown below, proves that.
    const int emitted = active.count();
    list.SetNotificationData(&second);
    const QList<LiveNotificationObjectFrame*> after = list.rows();
    QCOMPARE(after.size(), 3);
    QCOMPARE(after[0], before[2]);
    QCOMPARE(after[2], before[1]);
    QCOMPARE(after[1]->mqszNotfID, QString("d"));
    QVERIFY(vanishing.isNull());
    QCOMPARE(list.activeNotificationId(), QString("b"));
    QCOMPARE(active.count(), emitted);  // the right pane was not rebuilt
    QCOMPARE(Label(&list, "lblNotfSubject")->text(), QString("HS"));
    QCOMPARE(language->currentText(), QString("Hindi"));

    // Without b the first row becomes active.
    QVector<QORANotification> third = EnglishList({"d", "c"});
    // The order of the new list decides: d comes first and becomes active, although c is also
    // still pending.
    list.SetNotificationData(&third);
    QCOMPARE(list.activeNotificationId(), QString("d"));
    QVERIFY(list.rows()[0]->sideBarVisible());
    QVERIFY(!list.rows()[1]->sideBarVisible());

    // An empty list deletes every row.
    QVector<QORANotification> none;
    // An empty list is a valid refresh, different from leaving the old rows in place.
    list.SetNotificationData(&none);
    QVERIFY(list.rows().isEmpty());
  }

  void highlightedAnswer_data() {
    QTest::addColumn<QORANotification>("notification");
    QTest::addColumn<QStringList>("objectNames");
    QTest::addColumn<QStringList>("actions");
    const std::vector<Body> body{{"English", "S", "M"}};
    // The highlight goes to the action that reads accept in any letter case, here the second one,
    // and not to the first button. The action is kept in the spelling received.
    QTest::newRow("accept in any case") << Notification("n", body, {{"No", "reject", 0}, {"Yes", "Accept", 0}})
                                        << QStringList{"btnNotfResponse", "btnNotfResponseHighlight"}
                                        << QStringList{"reject", "Accept"};
    QTest::newRow("no accept: the first") << Notification("n", body, {{"Later", "LATER", 0}, {"No", "REJECT", 0}})
                                          << QStringList{"btnNotfResponseHighlight", "btnNotfResponse"}
                                          << QStringList{"LATER", "REJECT"};
    // Three actions give two buttons. The first has a blank label and is dropped although its
    // action is ACCEPT, Maybe has no action and so stands for itself, and the highlight falls to
    // the last.
    QTest::newRow("empty action uses its label; no label, no button")
        << Notification("n", body, {{" ", "ACCEPT", 0}, {"Maybe", "", 0}, {"ok", "accept", 0}})
        << QStringList{"btnNotfResponse", "btnNotfResponseHighlight"} << QStringList{"Maybe", "accept"};
  }
  void highlightedAnswer() {
    QFETCH(QORANotification, notification);
    QFETCH(QStringList, objectNames);
    QFETCH(QStringList, actions);
    LiveNotificationListFrame list;
    QVector<QORANotification> one{notification};
    // A single notification becomes active at once, which builds its answer buttons without a
    // click.
    list.SetNotificationData(&one);
    QStringList names, emittedActions;
    for (QPushButton* b : list.responseButtons()) {
      names << b->objectName();
      // The action travels in a dynamic property of the button, apart from its caption, so a
      // translated caption cannot change what is answered.
      emittedActions << b->property("ResponseAction").toString();
    }
    QCOMPARE(names, objectNames);
    QCOMPARE(emittedActions, actions);
  }

  void answeringEmitsIdActionAndLevel() {
    LiveNotificationListFrame list;
    QVector<QORANotification> notes{
        Notification("p1", {{"English", "S", "M", {{"Approve", "Approve & sign"}}}},
                     {{"Approve", "ACCEPT", 3}, {"Reject", "REJECT", 0}}),
        English("p2")};
    // p1 comes first and is therefore active, so the buttons below are its own. Its Approve label
    // has the caption "Approve & sign", the action ACCEPT and the level 3.
    list.SetNotificationData(&notes);
    QSignalSpy answer(&list, &LiveNotificationListFrame::DoStepUpAuthAndUpdateNotification);
    QPushButton* accept = list.responseButtons().first();
    QCOMPARE(accept->text(), QString("Approve && sign"));  // an ampersand is no mnemonic
    QTest::mouseClick(accept, Qt::LeftButton);
    QCOMPARE(answer.count(), 1);
    // The signal carries the id, the action and the level of the pressed button, and neither the
    // label nor the caption.
    QCOMPARE(answer.at(0), (QVariantList{"p1", "ACCEPT", 3}));
    // Answering clears the active notification but does not remove the row; that is left to a
    // later refresh.
    QVERIFY(list.activeNotificationId().isEmpty());
    // A click on the same row makes it active again.
    QTest::mouseClick(list.rows().first(), Qt::LeftButton);
    QCOMPARE(list.activeNotificationId(), QString("p1"));
  }

  void ctrlClickKeepsTheActiveNotification() {
    LiveNotificationListFrame list;
    QVector<QORANotification> notes = EnglishList({"x", "y"});
    list.SetNotificationData(&notes);
    // A left click with Ctrl and a right click leave x active, while a left click with Shift
    // counts as an ordinary one and moves on to y.
    QTest::mouseClick(list.rows()[1], Qt::LeftButton, Qt::ControlModifier);
    QCOMPARE(list.activeNotificationId(), QString("x"));
    QTest::mouseClick(list.rows()[1], Qt::RightButton);
    QCOMPARE(list.activeNotificationId(), QString("x"));
    QTest::mouseClick(list.rows()[1], Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(list.activeNotificationId(), QString("y"));
  }

  void looks() {
    shots::UseAppStyle();
    LiveNotificationListFrame list;
    list.resize(640, 400);
    QVector<QORANotification> notes{
        Notification("p1", {{"English", "Approve the transfer of 1,250.00 to account 0042",
                             "A transfer was requested from a new device at 09:14. Approve it only if you asked for it.",
                             {{"Accept", "Approve"}, {"Reject", "Reject"}}},
                            {"Deutsch", "Überweisung freigeben", "Bitte bestätigen.", {{"Accept", "Freigeben"}}}}),
        English("p2"), English("p3")};
    list.SetNotificationData(&notes);
    list.show();
    // Showing a window only asks the platform for it, so the test waits until it is exposed before
    // saving the picture.
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QVERIFY(shots::Save(&list, "notification_list_test", "01_pending"));
    // Clears the application-wide style so that the next test starts without it.
    qApp->setStyleSheet(QString());
  }

  // Bodies in two languages, the second English: the box shows the first language while the
  // texts and captions are English.
  void languageBoxAndEnglishTexts() {
    LiveNotificationListFrame list;
    QVector<QORANotification> notes{
        Notification("n", {{" Deutsch ", "DS", "DM", {{"Accept", "Ja"}}}, {"English", "ES", "EM", {{"Accept", "Yes"}}}},
                     {{"Accept", "ACCEPT", 0}, {"Reject", "REJECT", 0}})};
    list.SetNotificationData(&notes);
    auto* language = list.findChild<QComboBox*>("cbxNotfLanguage");
    QCOMPARE(language->count(), 2);
    // The spaces around the language are trimmed for the box only in what is shown; the record
    // keeps " Deutsch ".
    QCOMPARE(language->itemText(0), QString("Deutsch"));
    QCOMPARE(language->currentText(), QString("Deutsch"));
    QCOMPARE(Label(&list, "lblNotfSubject")->text(), QString("ES"));
    QCOMPARE(Label(&list, "lblNotfMessage")->text(), QString("EM"));
    // The caption is looked up by the action's label in the body being shown: Accept gives Yes
    // from the English body, not Ja from the first one.
    QCOMPARE(list.responseButtons()[0]->text(), QString("Yes"));
    QCOMPARE(list.responseButtons()[1]->text(), QString());  // no translation: no caption
  }
};

// Supplies main() with an application object. The moc include after it is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(NotificationListTest)
#include "notification_list_test.moc"

// The connection-profiles screen over the real manager on a temporary INI file: rows, the
// selection (with and without an initialised SDK, refused), deletion with its question, and the
// import field (empty with the chooser cancelled, too big, a typed path). Boxes and the file
// chooser are answered by recording fakes.
#include "appcore/ui_seams.h"
#include "appcore/zvui_strings.h"
#include "profile_support.h"
#include "screen_shots.h"
#include "ui/management/profiles/connection_profile_obj.h"
#include "ui/management/profiles/connection_profiles_frame.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocumentFragment>
#include <QtTest>

using profiletest::ProfileWorld;

namespace {

struct Box {
  AppTypes::MBIcon icon;
  QString text;  // as the user reads it
};

class RecordingBox : public uiseam::MessageBox {
 public:
  RecordingBox() { uiseam::SetMessageBox(this); }
  ~RecordingBox() override { uiseam::SetMessageBox(nullptr); }
  bool showMessage(AppTypes::MBIcon icon, const QString& text, int, bool) override {
    boxes << Box{icon, QTextDocumentFragment::fromHtml(text).toPlainText()};
    return answer;
  }
  QList<Box> boxes;
  bool answer = true;
};

class ScriptedChooser : public uiseam::FileDialog {
 public:
  ScriptedChooser() { uiseam::SetFileDialog(this); }
  ~ScriptedChooser() override { uiseam::SetFileDialog(nullptr); }
  QString getOpenFileName(const QString& caption, const QString&, const QString& filter, bool readOnly) override {
    ++calls;
    lastCaption = caption;
    lastFilter = filter;
    lastReadOnly = readOnly;
    return chosen;
  }
  int calls = 0;
  QString chosen, lastCaption, lastFilter;
  bool lastReadOnly = false;
};

QStringList RowTexts(const ConnectionProfilesFrame& screen) {
  QStringList texts;
  for (ConnectionProfileObj* row : screen.rows()) {
    texts << QTextDocumentFragment::fromHtml(row->findChild<QLabel*>("lblProfileName")->text()).toPlainText();
  }
  return texts;
}

bool SelectEnabled(ConnectionProfileObj* row) { return row->findChild<QPushButton*>("btnSelect")->isEnabled(); }
QPushButton* DeleteButton(ConnectionProfileObj* row) { return row->findChild<QPushButton*>("btnDelete"); }

const QByteArray kTwoImported =
    "[ConnectionSettings]\nConnectedTo=alpha\n[ConnectionSettings/alpha]\nHostname=a.test\n"
    "[ConnectionSettings/<u>beta]\nHostname=b.test\n";

}  // namespace

class ProfileScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { AppStateMgr::SetSdkInitialized(false); }

  void rowsMarkTheSelection() {
    ProfileWorld world(kTwoImported);
    RecordingBox boxes;
    ConnectionProfilesFrame screen;
    QCOMPARE(RowTexts(screen), (QStringList{"trevanaprod", "<u>beta", "alpha - selected"}));
    const QVector<ConnectionProfileObj*> rows = screen.rows();
    QVERIFY(DeleteButton(rows[0])->isHidden());  // built in
    QVERIFY(!DeleteButton(rows[1])->isHidden());
    QVERIFY(!SelectEnabled(rows[2]));
    QVERIFY(!DeleteButton(rows[2])->isEnabled());
    QVERIFY(SelectEnabled(rows[1]));
    QVERIFY(boxes.boxes.isEmpty());

    // The tick as each row shows it: in its colours on the selected row only, greyed where it
    // selects (the selected row's button is disabled, which would grey its tick).
    auto shownTick = [](ConnectionProfileObj* row) {
      auto* button = row->findChild<QPushButton*>("btnSelect");
      return button->icon()
          .pixmap(button->iconSize(), button->isEnabled() ? QIcon::Normal : QIcon::Disabled)
          .toImage();
    };
    const QImage colours = QIcon(zvui::SELECT_PROFILE_ICON.text()).pixmap(QSize(28, 28)).toImage();
    QCOMPARE(shownTick(rows[2]), colours);
    QVERIFY(shownTick(rows[1]) != colours);
    QVERIFY(shownTick(rows[0]) != colours);
  }

  void selection() {
    ProfileWorld world(kTwoImported);
    RecordingBox boxes;
    ConnectionProfilesFrame screen;
    // Before the SDK is initialised: no box.
    QTest::mouseClick(screen.rows()[0]->findChild<QPushButton*>("btnSelect"), Qt::LeftButton);
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(world.ini("ConnectionSettings/ConnectedTo").toString(), QString("trevanaprod"));
    QVERIFY(!SelectEnabled(screen.rows()[0]));
    QVERIFY(SelectEnabled(screen.rows()[2]));

    AppStateMgr::SetSdkInitialized(true);
    screen.OnSelectRequested("alpha");
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].icon, AppTypes::MBICON_INFO);
    QCOMPARE(boxes.boxes[0].text, QString("\nRe-Initialize application for this profile to take effectalpha"));

    // A refused name: the error names it, and the rows keep the manager's real selection.
    screen.OnSelectRequested("ghost");
    QCOMPARE(boxes.boxes.size(), 2);
    QCOMPARE(boxes.boxes[1].icon, AppTypes::MBICON_ERROR);
    QCOMPARE(boxes.boxes[1].text, QString("Failed to activate connection profile - ghost"));
    QCOMPARE(RowTexts(screen).last(), QString("alpha - selected"));
  }

  void singleProfileIsSelectedWhenFilling() {
    ProfileWorld world;
    ConnectionProfileMgr* mgr = world.mgr();
    QCOMPARE(mgr->GetSelectedProfile(), QString("trevanaprod"));
    RecordingBox boxes;
    ConnectionProfilesFrame screen;
    QCOMPARE(RowTexts(screen), QStringList{"trevanaprod - selected"});
  }

  void deletion() {
    ProfileWorld world(kTwoImported);
    RecordingBox boxes;
    ConnectionProfilesFrame screen;
    boxes.answer = false;
    screen.OnDeleteRequested("<u>beta", screen.rows()[1]);
    QCOMPARE(boxes.boxes.last().icon, AppTypes::MBICON_QUESTION);
    QCOMPARE(boxes.boxes.last().text, QString("Are you sure you want to delete <u>beta profile"));
    QCOMPARE(screen.rows().size(), 3);

    boxes.answer = true;
    QTest::mouseClick(DeleteButton(screen.rows()[1]), Qt::LeftButton);
    QCOMPARE(RowTexts(screen), (QStringList{"trevanaprod", "alpha - selected"}));
    QVERIFY(!world.iniGroups("ConnectionSettings").contains("<u>beta"));
    QCOMPARE(boxes.boxes.size(), 2);  // success shows nothing

    screen.OnDeleteRequested("trevanaprod", nullptr);
    QCOMPARE(boxes.boxes.last().text, QString("Cannot delete inbuilt profile, please choose another profile"));
    screen.OnDeleteRequested("", nullptr);
    QCOMPARE(boxes.boxes.last().text, QString("Please select a profile to delete"));
    // Refused by the manager without a reason.
    const int before = boxes.boxes.size();
    screen.OnDeleteRequested("never-there", nullptr);
    QCOMPARE(boxes.boxes.size(), before + 2);  // the question, then the failure
    QCOMPARE(boxes.boxes.last().text, QString("Failed to delete conenction profile - never-there"));
  }

  void importField() {
    ProfileWorld world(kTwoImported);
    world.mgr();
    RecordingBox boxes;
    ScriptedChooser chooser;
    ConnectionProfilesFrame screen;
    QSignalSpy busy(&screen, &ConnectionProfilesFrame::RequestProgressFrame);
    QSignalSpy idle(&screen, &ConnectionProfilesFrame::RequestProgressFrameHide);
    auto* field = screen.findChild<QLineEdit*>("leFile");
    auto* import = screen.findChild<QPushButton*>("btnImport");

    // Blanks count as empty: the chooser opens; cancelled, nothing happens and all is unlocked.
    field->setText("   ");
    screen.on_btnImport_clicked();
    QCOMPARE(chooser.calls, 1);
    QCOMPARE(chooser.lastCaption, QString("Select Profile file to upload"));
    QCOMPARE(chooser.lastFilter, QString("Text Files (*.txt *.rtf);;Json (*.json);;Connection (*.connection)"));
    QVERIFY(chooser.lastReadOnly);
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(import->isEnabled());
    QVERIFY(!field->isReadOnly());
    QCOMPARE(busy.count(), 0);

    // One byte over the bound: refused by the screen, field cleared.
    const QString big = world.path("big.json");
    QFile f(big);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(100000001));
    f.close();
    field->setText(big);
    screen.on_btnImport_clicked();
    QCOMPARE(boxes.boxes.last().text,
             QString("Failed to import connection profile, file is too big. Try with file size upto 100Mb"));
    QVERIFY(field->text().isEmpty());
    QCOMPARE(busy.count(), 0);

    // Exactly at the bound: handed to the manager, whose message is shown; the path stays.
    QVERIFY(f.resize(100000000));
    field->setText(big);
    screen.on_btnImport_clicked();
    QCOMPARE(busy.count(), 1);
    QCOMPARE(idle.count(), 1);
    QCOMPARE(boxes.boxes.last().text, QString("Failed to import profile"));  // zero bytes: no document
    QCOMPARE(field->text(), big);
    QVERIFY(import->isEnabled());

    // A good document chosen in the chooser: imported, rows rebuilt, field cleared, no box.
    const QString good = world.path("good.json");
    ProfileWorld::write(good, R"({"Profiles": [{"Name": "gamma", "Host": "g.test", "Port": 443}]})");
    const int shown = boxes.boxes.size();
    field->clear();
    chooser.chosen = " " + good + " ";
    screen.on_btnImport_clicked();
    QCOMPARE(boxes.boxes.size(), shown);
    QVERIFY(field->text().isEmpty());
    QVERIFY(RowTexts(screen).contains("gamma"));

    // The field's placeholder offers to browse: the Browse button opens the chooser and puts the
    // chosen file into the field, importing nothing by itself; cancelled, the field stays.
    auto* browse = screen.findChild<QPushButton*>("btnBrowse");
    QVERIFY(browse);
    QCOMPARE(browse->text(), QString("Browse"));
    const int asked = chooser.calls;
    const int imports = busy.count();
    chooser.chosen = " /home/alice/profiles/lab.json ";
    browse->click();
    QCOMPARE(chooser.calls, asked + 1);
    QCOMPARE(chooser.lastCaption, QString("Select Profile file to upload"));
    QCOMPARE(chooser.lastFilter, QString("Text Files (*.txt *.rtf);;Json (*.json);;Connection (*.connection)"));
    QCOMPARE(field->text(), QString("/home/alice/profiles/lab.json"));
    chooser.chosen.clear();
    browse->click();
    QCOMPARE(chooser.calls, asked + 2);
    QCOMPARE(field->text(), QString("/home/alice/profiles/lab.json"));
    QCOMPARE(busy.count(), imports);
    QCOMPARE(boxes.boxes.size(), shown);
  }

  void looks() {
    shots::UseAppStyle();
    ProfileWorld world(kTwoImported);
    ConnectionProfilesFrame screen;
    screen.resize(560, 380);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QVERIFY(shots::Save(&screen, "profile_screen_test", "01_profiles"));
    qApp->setStyleSheet(QString());
  }

  void keys() {
    ProfileWorld world;
    ConnectionProfilesFrame screen;
    QSignalSpy aborted(&screen, &ConnectionProfilesFrame::ConnectionProfileSettingsAborted);
    screen.show();
    QApplication::setActiveWindow(&screen);
    QVERIFY(QTest::qWaitForWindowActive(&screen));
    screen.findChild<QPushButton*>("btnClose")->setFocus();
    QTest::keyClick(&screen, Qt::Key_Return);
    QCOMPARE(aborted.count(), 1);
    QTest::keyClick(&screen, Qt::Key_Escape);
    QCOMPARE(aborted.count(), 1);
  }
};

QTEST_MAIN(ProfileScreenTest)
#include "profile_screen_test.moc"

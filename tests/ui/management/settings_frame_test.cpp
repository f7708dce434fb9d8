// The settings screen on a temporary INI file: the level shown and kept, the two switches, the
// download folder and the reveal of the application folder; a folder refused or not shown is
// said in a box.
#include "app/support/recording_seams.h"
#include "dashboard_test_support.h"
#include "platform/fakes/recording_folder_revealer.h"
#include "ui/management/settings_frame.h"
#include "ui/management/switch_button.h"
#include "tests/support/unprivileged_case.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Answers the folder dialog with a chosen path and counts how often it was asked.
class AnsweredSettingsFrame : public SettingsFrame {
 public:
  QString answer;
  int asked = 0;
  // The folder the dialog was told to open in, which should be the download location in force.
  QString askedFrom;

 protected:
  // Replaces the modal dialog, which would block the test; the frame handles the returned path as
  // if the user had picked it.
  QString askForDownloadFolder(const QString& startFolder) override {
    ++asked;
    askedFrom = startFolder;
    return answer;
  }
};

// Shows the frame as the active window so that a button can hold the keyboard focus.
void focusOn(QWidget& window, QWidget* widget) {
  // Keyboard focus is given only inside an active window, so the window is shown and activated
  // before the widget asks for focus.
  window.show();
  QApplication::setActiveWindow(&window);
  // A failed check in this helper returns from the helper alone; the calling test is marked as
  // failed but goes on.
  QVERIFY(QTest::qWaitForWindowActive(&window));
  widget->setFocus();
  QTRY_VERIFY(widget->hasFocus());
}

// Reads the edit field, which is what the user sees, because the text shown can differ from the
// level kept in the file.
QString shownLevel(SettingsFrame& frame) {
  return frame.findChild<QComboBox*>("cbLoggingLevel")->lineEdit()->text();
}

}  // namespace

// The frame reads the INI file and AppStateMgr while it is being constructed, so each test
// prepares both before it creates the frame. Changes are then checked in up to three places: the
// widget, the value in the file and the value in AppStateMgr.
class SettingsFrameTest : public QObject {
  Q_OBJECT

 private slots:
  // The flag is static and disables the level box, so leaving it set by levelFixedOnceTheSdkRuns
  // would break choosingFromTheList if that ran later.
  void cleanup() { AppStateMgr::SetSdkInitialized(false); }

  void storedLevel_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<int>("sdkLevel");
    QTest::addColumn<bool>("warned");
    // REQRESP is the stored name and SDKDEBUG the displayed one. The file must keep REQRESP, since
    // the displayed name is not accepted when read back, as the third row shows.
    QTest::newRow("REQRESP shown as SDKDEBUG") << QByteArray("[LOGGING]\nLevel=REQRESP\n") << "SDKDEBUG" << "REQRESP"
                                               << 7 << false;
    QTest::newRow("lower case kept") << QByteArray("[LOGGING]\nLevel=notify\n") << "notify" << "notify" << 2 << false;
    // The displayed name is not a valid stored one: it is replaced by NOTIFY in the file too, and
    // a warning is logged.
    QTest::newRow("unknown becomes NOTIFY") << QByteArray("[LOGGING]\nLevel=SDKDEBUG\n") << "NOTIFY" << "NOTIFY" << 2
                                            << true;
    // An absent key gets the same default written to the file, but without the warning that an
    // invalid value causes.
    QTest::newRow("missing key") << QByteArray() << "NOTIFY" << "NOTIFY" << 2 << false;
    QTest::newRow("verbose") << QByteArray("[LOGGING]\nLevel=VERBOSE\n") << "VERBOSE" << "VERBOSE" << 6 << false;
  }
  void storedLevel() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, shown);
    QFETCH(QString, kept);
    QFETCH(int, sdkLevel);
    QFETCH(bool, warned);
    TempAppDir dir;
    dir.write(ini);
    // Capture starts before the frame exists because the warning is logged during its
    // construction.
    LogCapture log;
    SettingsFrame frame;
    QCOMPARE(shownLevel(frame), shown);
    QCOMPARE(dir.value("LOGGING/Level"), kept);
    QCOMPARE(int(AppStateMgr::GetLoggingLevel()), sdkLevel);
    QCOMPARE(log.text().contains("Invalid Logging Level specified"), warned);
    // Asking again for the stored level changes nothing.
    frame.HandleLogLevelChange();
    QCOMPARE(dir.value("LOGGING/Level"), kept);
    QCOMPARE(shownLevel(frame), shown);
  }

  void choosingFromTheList() {
    TempAppDir dir;
    dir.write("[LOGGING]\nLevel=REQRESP\n");
    SettingsFrame frame;
    auto* box = frame.findChild<QComboBox*>("cbLoggingLevel");
    QVERIFY(box->isEnabled());
    QCOMPARE(box->count(), 5);
    // Selecting an entry is enough: the file, the shown text and the level in AppStateMgr all
    // change at once, with no separate save step.
    box->setCurrentIndex(box->findText("WARN"));
    QCOMPARE(dir.value("LOGGING/Level"), QString("WARN"));
    QCOMPARE(shownLevel(frame), QString("WARN"));
    QCOMPARE(int(AppStateMgr::GetLoggingLevel()), 1);
    // The box has an edit field only to display text; a level cannot be typed in.
    QVERIFY(box->lineEdit()->isReadOnly());
  }

  void levelFixedOnceTheSdkRuns() {
    TempAppDir dir;
    dir.write("[LOGGING]\nLevel=DEBUG\n");
    // Set before the frame is built, because the constructor decides whether the box is enabled.
    AppStateMgr::SetSdkInitialized(true);
    SettingsFrame frame;
    QVERIFY(!frame.findChild<QComboBox*>("cbLoggingLevel")->isEnabled());
    QCOMPARE(shownLevel(frame), QString("DEBUG"));
  }

  // Only the word "false", in any mix of case, turns the switch off. "0", an empty value and a
  // missing key all leave it on.
  void autoInitFromTheFile_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("on");
    QTest::newRow("false") << QByteArray("[GENERALSETTINGS]\nAUTOINIT=false\n") << false;
    QTest::newRow("mixed case") << QByteArray("[GENERALSETTINGS]\nAUTOINIT=FaLsE\n") << false;
    QTest::newRow("zero") << QByteArray("[GENERALSETTINGS]\nAUTOINIT=0\n") << true;
    QTest::newRow("empty") << QByteArray("[GENERALSETTINGS]\nAUTOINIT=\n") << true;
    QTest::newRow("absent") << QByteArray() << true;
  }
  void autoInitFromTheFile() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, on);
    TempAppDir dir;
    dir.write(ini);
    SettingsFrame frame;
    QCOMPARE(frame.findChild<SwitchButton*>("tbAutoInit")->value(), on);
  }

  void missingSettingsFolderShowsAutoInitOn() {
    // No temporary folder is made here, so there is no file to read and the switch must fall back
    // to on.
    AppStateMgr::SetIniFile("/nonexistent-qora-folder/qora-client.ini");
    SettingsFrame frame;
    QVERIFY(frame.findChild<SwitchButton*>("tbAutoInit")->value());
  }

  void switchesWriteAtOnce() {
    TempAppDir dir;
    // Gives the second switch a known start. With no AUTOINIT key the first starts on, so one
    // click on each writes "false" for the first and "true" for the second.
    AppStateMgr::SetAskBeforeDownload(false);
    QWidget window;
    auto* frame = new SettingsFrame(&window);
    window.show();
    auto* autoInit = frame->findChild<SwitchButton*>("tbAutoInit");
    auto* ask = frame->findChild<SwitchButton*>("tbToggleAskBeforeDownloading");
    QVERIFY(autoInit->value());
    QVERIFY(!ask->value());
    QTest::mouseClick(autoInit, Qt::LeftButton);
    QCOMPARE(dir.value("GENERALSETTINGS/AUTOINIT"), QString("false"));
    QVERIFY(!AppStateMgr::GetAutoInit());
    QTest::mouseClick(ask, Qt::LeftButton);
    QCOMPARE(dir.value("GENERALSETTINGS/AskBeforeDownload"), QString("true"));
    QVERIFY(AppStateMgr::AskBeforeDownload());
  }

  void downloadFolder_data() {
    QTest::addColumn<QString>("relative");  // under the temporary folder; "<file>" names a plain file
    QTest::addColumn<bool>("accepted");
    QTest::newRow("existing, no final slash") << "dl" << true;
    QTest::newRow("created with parents") << "a/b/c" << true;
    QTest::newRow("a plain file") << "<file>" << false;
    QTest::newRow("read-only folder") << "<ro>" << false;
    QTest::newRow("cancelled") << "" << false;
  }
  void downloadFolder() {
    QFETCH(QString, relative);
    QFETCH(bool, accepted);
    if (relative == "<ro>") QORA_RUN_CASE_AS_UNPRIVILEGED_USER();  // root writes into read-only folders
    TempAppDir dir;
    const QString previous = dir.path() + "/previous/";
    AppStateMgr::SetDownloadLocation(previous);
    QString chosen;
    if (relative == "<file>") {
      chosen = dir.path() + "/file";
      QFile f(chosen);
      QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (relative == "<ro>") {
      chosen = dir.path() + "/ro";
      QVERIFY(QDir().mkpath(chosen));
      // The owner may list and enter the folder but not write to it, so it passes as a directory
      // and fails only the write check.
      QFile::setPermissions(chosen, QFile::ReadOwner | QFile::ExeOwner);
    } else if (!relative.isEmpty()) {
      chosen = dir.path() + "/" + relative;
      // Only "dl" exists beforehand; for "a/b/c" the frame itself has to create the folder and its
      // parents.
      if (relative == "dl") QVERIFY(QDir().mkpath(chosen));
    }
    LogCapture log;
    RecordingMessageBox boxes;
    AnsweredSettingsFrame frame;
    // Cancelling is played with two blanks rather than an empty string, so a blank answer must
    // also count as no choice.
    frame.answer = chosen.isEmpty() ? QString("  ") : chosen;
    focusOn(frame, frame.findChild<QPushButton*>("btnChange"));
    // The key goes to the frame, not to the button, so the frame must find out which button has
    // the focus. That is why focusOn comes first.
    QTest::keyClick(&frame, Qt::Key_Return);  // Return on "Change" opens the dialog
    QCOMPARE(frame.asked, 1);
    QCOMPARE(frame.askedFrom, previous);
    auto* label = frame.findChild<QLabel*>("lblSettingsDownloadLocationValue");
    if (accepted) {
      // The final slash is added by the frame: a choice ending in "/dl" is shown, stored and
      // written as "/dl/".
      QCOMPARE(label->text(), chosen + "/");
      QCOMPARE(label->toolTip(), chosen + "/");
      QCOMPARE(AppStateMgr::GetDownloadLocation(), chosen + "/");
      QCOMPARE(dir.value("GENERALSETTINGS/DownloadDir"), chosen + "/");
    } else {
      QCOMPARE(label->text(), previous);
      QCOMPARE(AppStateMgr::GetDownloadLocation(), previous);
      // A refused or cancelled choice must not write the key at all, not even with the previous
      // folder.
      QCOMPARE(dir.value("GENERALSETTINGS/DownloadDir"), QString());
      if (!chosen.isEmpty())
        QVERIFY2(log.text().contains(QString("Download directory (%1) is either not a valid directory or not writable, "
                                      "falling back to previous set directory (%2)")
                                  .arg(chosen, previous)),
                 qPrintable(log.text()));
    }
    // A refused folder is not only a log line: the user is told, with both folders.
    const bool refused = !accepted && !chosen.isEmpty();
    // Cancelling is not a refusal, so it brings up no box, just like an accepted folder.
    QCOMPARE(int(boxes.boxes().size()), refused ? 1 : 0);
    if (refused) {
      const RecordedBox box = boxes.boxes().front();
      QCOMPARE(box.icon, AppTypes::MBICON_ERROR);
      QCOMPARE(box.code, 0);
      QVERIFY2(box.text.contains(chosen) && box.text.contains(previous), qPrintable(box.text));
    }
  }

  // Run as root for the desktop user nobody: the chosen folder is made and checked with that
  // user's rights, so a folder only root may write (or a link of the user's into one) is refused
  // and left as it was.
  void downloadFolderForTheDesktopUser_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the user's folder") << "user" << true;
    QTest::newRow("made in the user's folder") << "user/new/sub" << true;
    QTest::newRow("a folder only root may write") << "root" << false;
    QTest::newRow("made in a folder only root may write") << "root/new" << false;
    // The link sits in a folder the user may write to but leads to one only root may write to, so
    // the target decides.
    QTest::newRow("the user's link to a folder of root") << "user/link" << false;
  }
  void downloadFolderForTheDesktopUser() {
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    if (geteuid() != 0) QSKIP("acting for another user needs root");
    TempAppDir dir;
    // A temporary folder is open to its owner alone, here root. The mode 0755 set next lets the
    // other user pass through it, so that a refusal comes from the inner folders.
    QTemporaryDir place;
    ::chmod(QFile::encodeName(place.path()).constData(), 0755);
    QVERIFY(QDir().mkpath(place.path() + "/user"));
    QVERIFY(QDir().mkpath(place.path() + "/root"));
    ::chmod(QFile::encodeName(place.path() + "/root").constData(), 0755);
    QVERIFY(::chown(QFile::encodeName(place.path() + "/user").constData(), 65534, 65534) == 0);
    QVERIFY(QFile::link(place.path() + "/root", place.path() + "/user/link"));
    // Taken after all the setup, since creating the folder and setting its mode would otherwise
    // show up as differences at the end.
    struct stat before {};
    QVERIFY(::stat(QFile::encodeName(place.path() + "/root").constData(), &before) == 0);
    const QByteArray saved = qgetenv("PKEXEC_UID");
    // Names the user to act for, and matches the owner given to the "user" folder above. It has to
    // be set before the button is clicked.
    qputenv("PKEXEC_UID", "65534");
    const QString previous = dir.path() + "/previous/";
    AppStateMgr::SetDownloadLocation(previous);
    const QString chosen = place.path() + "/" + kind;
    AnsweredSettingsFrame frame;
    frame.answer = chosen;
    QTest::mouseClick(frame.findChild<QPushButton*>("btnChange"), Qt::LeftButton);
    // Restored before the first check on the outcome, because a failing check returns at once and
    // would leave the variable set for later tests. A null value means it was not set before,
    // which differs from set but empty.
    if (saved.isNull()) qunsetenv("PKEXEC_UID"); else qputenv("PKEXEC_UID", saved);
    QCOMPARE(frame.asked, 1);
    QCOMPARE(AppStateMgr::GetDownloadLocation(), accepted ? chosen + "/" : previous);
    if (accepted) {
      // A folder created by the root process must still belong to the user, as in the
      // "user/new/sub" row.
      QCOMPARE(QFileInfo(chosen).ownerId(), 65534u);
    } else {
      QVERIFY(!QFileInfo::exists(place.path() + "/root/new"));
    }
    struct stat after {};
    QVERIFY(::stat(QFile::encodeName(place.path() + "/root").constData(), &after) == 0);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_mode, before.st_mode);
    // Creating or deleting an entry changes a folder's modification time, so equal seconds and
    // nanoseconds show that not even a short-lived probe file was made in it.
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }

  void revealsTheApplicationFolder() {
    TempAppDir dir;
    // A blank and double quotes in the name check that the path reaches the revealer without
    // quoting or escaping.
    const QString quoted = dir.path() + "/my \"app\"";
    QVERIFY(QDir().mkpath(quoted));
    AppStateMgr::SetAppDirPath(quoted);
    RecordingFolderRevealer revealer;
    SettingsFrame frame;
    QCOMPARE(frame.findChild<QLabel*>("lblPath")->text(), quoted);
    auto* open = frame.findChild<QPushButton*>("btnLogCopy");
    QCOMPARE(open->toolTip(), QString("Open Directory Location"));
    // The folder is opened twice, once by a click and once by Enter on the focused button, which
    // gives the two recorded paths.
    open->click();
    focusOn(frame, open);
    QTest::keyClick(&frame, Qt::Key_Enter);
    const auto paths = revealer.paths();
    QCOMPARE(paths.size(), size_t(2));
    QCOMPARE(QString::fromStdString(paths[0]), quoted + "/");
  }

  // A folder the file manager cannot be asked to show is said in a box, the path shown as it is.
  void aFolderNotShownIsSaidInABox() {
    TempAppDir dir;
    // The name looks like markup and the folder is never created; the failure itself comes from
    // the fake revealer.
    const QString odd = dir.path() + "/<b>gone</b>";
    AppStateMgr::SetAppDirPath(odd);
    RecordingFolderRevealer revealer;
    revealer.fail_with("cannot show " + odd.toStdString() + "/: No such file or directory");
    RecordingMessageBox boxes;
    SettingsFrame frame;
    frame.findChild<QPushButton*>("btnLogCopy")->click();
    QCOMPARE(revealer.paths().size(), size_t(1));
    QCOMPARE(int(boxes.boxes().size()), 1);
    const RecordedBox box = boxes.boxes().front();
    QCOMPARE(box.icon, AppTypes::MBICON_ERROR);
    // The path must appear escaped, as "&lt;b&gt;gone", or the box could render it as bold text
    // and hide part of the name.
    QVERIFY2(box.text.contains((odd + "/").toHtmlEscaped()), qPrintable(box.text));
    QVERIFY2(box.text.contains("No such file or directory"), qPrintable(box.text));
    QVERIFY(!box.text.contains("<b>gone"));

    // An empty message makes the fake succeed again. The same recorder is still in use, so the
    // count stays at the one earlier box.
    revealer.fail_with("");
    frame.findChild<QPushButton*>("btnLogCopy")->click();
    QCOMPARE(int(boxes.boxes().size()), 1);  // shown: nothing to say
  }
};

QTEST_MAIN(SettingsFrameTest)
#include "settings_frame_test.moc"

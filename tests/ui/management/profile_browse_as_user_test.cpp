// The connection-profile screen's Browse button with the program's real file dialog, run as root
// for the desktop user nobody (PKEXEC_UID=65534): the dialog is the chooser program started as
// that user on an X display of the test's own (Xvfb without access control, so the user may
// draw there), answered with xdotool. The dialog's process runs as the user, the chosen path
// lands in the field, a cancel leaves the field alone, and an import of a file only root may
// read is refused with the user's rights.
#include "profile_support.h"
#include "tests/support/log_capture.h"
#include "ui/challenges/challenge_dialogs.h"
#include "ui/challenges/user_file_dialog.h"
#include "ui/management/profiles/connection_profiles_frame.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextDocumentFragment>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using profiletest::ProfileWorld;

namespace {

const QString kTitle = QStringLiteral("Select Profile file to upload");

QString run(const QString& program, const QStringList& args, const QString& display) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  env.remove("XAUTHORITY");
  p.setProcessEnvironment(env);
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The uid of a process (from /proc), or -1.
long uidOf(const QString& pid) {
  QFile status("/proc/" + pid + "/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("Uid:")) return line.mid(4).trimmed().split('\t').value(0).toLong();
  }
  return -1;
}

}  // namespace

class ProfileBrowseAsUserTest : public QObject {
  Q_OBJECT

 private:
  QProcess xvfb_;
  QString display_;
  QTemporaryDir place_;
  QString home_;
  QByteArray savedUser_, savedDisplay_, savedAuthority_;

  LogCapture log_;
  QString seen_;  // what the answering side met, for a failure message

  // Answers the user's dialog once it shows: records the uid of its process and types keys. A
  // program's start as another user takes a while on a loaded machine: the dialog is waited for
  // for up to a minute (the chooser has no time limit of its own).
  void answerDialog(const QStringList& keys, long* uid) {
    seen_.clear();
    QTimer::singleShot(0, this, [this, keys, uid] {
      QString window;
      QElapsedTimer waited;
      waited.start();
      while (window.isEmpty() && waited.elapsed() < 60000) {
        window = run("xdotool", {"search", "--onlyvisible", "--name", "^" + kTitle + "$"}, display_).section('\n', 0, 0);
        if (window.isEmpty()) QThread::msleep(100);
      }
      if (window.isEmpty()) {
        seen_ = QString("no dialog in %1 ms").arg(waited.elapsed());
        return;
      }
      QString pid;
      for (int tries = 0; pid.isEmpty() && tries < 20; ++tries) {
        pid = run("xdotool", {"getwindowpid", window}, display_);
        if (pid.isEmpty()) QThread::msleep(100);
      }
      *uid = uidOf(pid);
      seen_ = QString("dialog %1 after %2 ms, process \"%3\"").arg(window).arg(waited.elapsed()).arg(pid);
      run("xdotool", {"windowfocus", "--sync", window}, display_);
      for (const QString& key : keys) {
        if (key.startsWith("type:")) {
          run("xdotool", {"type", "--delay", "20", key.mid(5)}, display_);
        } else {
          run("xdotool", {"key", key}, display_);
        }
      }
    });
  }
  QByteArray why() const { return (seen_ + "\nthe program's log:" + log_.text()).toUtf8(); }

 private slots:
  void initTestCase() {
    if (::geteuid() != 0) QSKIP("acting for the desktop user needs root");
    for (const char* peer : {"Xvfb", "xdotool"}) {
      QVERIFY2(!QStandardPaths::findExecutable(peer).isEmpty(),
               qPrintable(QString("%1 is not installed (scripts/install-deps.sh installs it)").arg(peer)));
    }
    xvfb_.start("Xvfb", {"-displayfd", "1", "-ac", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    QVERIFY(xvfb_.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(xvfb_.canReadLine() || xvfb_.waitForReadyRead(100), 20000);
    display_ = ":" + QString::fromLatin1(xvfb_.readLine()).trimmed();
    QVERIFY(display_.size() > 1);
    ::chmod(QFile::encodeName(place_.path()).constData(), 0755);
    home_ = place_.path() + "/home";
    QVERIFY(QDir().mkpath(home_));
    QVERIFY(::chown(QFile::encodeName(home_).constData(), 65534, 65534) == 0);
    ProfileWorld::write(home_ + "/lab.json", R"({"Profiles": [{"Name": "lab", "Host": "lab.test", "Port": 443}]})");
    QVERIFY(::chown(QFile::encodeName(home_ + "/lab.json").constData(), 65534, 65534) == 0);
    ProfileWorld::write(place_.path() + "/root-only.json", R"({"Profiles": [{"Name": "x", "Host": "x.test"}]})");
    ::chmod(QFile::encodeName(place_.path() + "/root-only.json").constData(), 0600);
    savedUser_ = qgetenv("PKEXEC_UID");
    savedDisplay_ = qgetenv("DISPLAY");
    savedAuthority_ = qgetenv("XAUTHORITY");
    qputenv("PKEXEC_UID", "65534");
    qputenv("DISPLAY", display_.toLatin1());
    qunsetenv("XAUTHORITY");
    UserFileDialog::SetChooserProgram(QStringLiteral(QORA_FILE_CHOOSER_PATH));
    ChallengeDialogs::Install();
  }

  void cleanupTestCase() {
    ChallengeDialogs::Uninstall();
    auto restore = [](const char* name, const QByteArray& value) {
      if (value.isNull()) qunsetenv(name); else qputenv(name, value);
    };
    restore("PKEXEC_UID", savedUser_);
    restore("DISPLAY", savedDisplay_);
    restore("XAUTHORITY", savedAuthority_);
    if (xvfb_.state() != QProcess::NotRunning) {
      xvfb_.terminate();
      xvfb_.waitForFinished(5000);
    }
  }

  void browseRunsTheDialogAsTheUser() {
    ProfileWorld world;
    world.mgr();
    ConnectionProfilesFrame screen;
    auto* field = screen.findChild<QLineEdit*>("leFile");
    long uid = -1;
    answerDialog({"ctrl+a", "type:" + home_ + "/lab.json", "Return"}, &uid);
    screen.findChild<QPushButton*>("btnBrowse")->click();
    QVERIFY2(uid == 65534L, why().constData());
    QCOMPARE(field->text(), home_ + "/lab.json");

    // Cancelled: the field keeps what it had.
    answerDialog({"Escape"}, &uid);
    screen.findChild<QPushButton*>("btnBrowse")->click();
    QCOMPARE(field->text(), home_ + "/lab.json");
  }

  // What the user names is read with the user's rights: a file only root may read is refused.
  void importReadsAsTheUser() {
    ProfileWorld world;
    QString message;
    QVERIFY(!world.mgr()->LoadProfileFromImportedFile(message, place_.path() + "/root-only.json"));
    QCOMPARE(message, "Failed to import profile : " + place_.path() + "/root-only.json: Permission denied");
    QVERIFY(world.mgr()->LoadProfileFromImportedFile(message, home_ + "/lab.json"));
  }
};

QTEST_MAIN(ProfileBrowseAsUserTest)
#include "profile_browse_as_user_test.moc"

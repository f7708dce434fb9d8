// The external-application launcher: every way a start can end (no name, a failed search, a bundle,
// a remembered folder gone or broken, a located file of another name or that does not start, an
// unusable INI file) and the allow-list as one table over
// recording scripts in temporary folders (each writes its argument vector, `id -u` and working
// folder); the locate exchange with the main window through the dialog seams and the folder it
// remembers. When the test runs as root the invoking user is nobody (PKEXEC_UID=65534), so
// every started script must run as 65534.
#include "app/support/recording_seams.h"
#include "appcore/app_state_mgr.h"
#include "platform/session_test_support.h"
#include "services/external_app_handler.h"
#include "services/services_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>

#include <memory>

namespace {

// Holds one HandleLogErrorAndAppError emission, its fields in the order of the signal's
// parameters. logOnly separates the two uses: true is a line for the log, false asks the main
// window to let the user locate the program.
struct Report {
  QString exeName, message, appPath, fromConfig, args;
  bool logOnly;
  bool operator==(const Report& o) const {
    return exeName == o.exeName && message == o.message && appPath == o.appPath && fromConfig == o.fromConfig &&
           args == o.args && logOnly == o.logOnly;
  }
};

// Lets a failed comparison print readable reports. It must stay in the namespace of Report,
// because gtest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "{" << r.exeName.toStdString() << " | " << r.message.toStdString() << " | " << r.appPath.toStdString()
             << " | " << r.fromConfig.toStdString() << " | " << r.args.toStdString() << " | " << r.logOnly << "}";
}

// The placeholders stay unfilled here because the launcher reports the template and its values
// separately. MainWindowSide below puts them together.
const QString kCandidateFailed = QStringLiteral("Could not start External App %s from said path (%s)");
const QString kNotAllowed = QStringLiteral("Could not start External App %s, as it is not an allowed application");
const QString kPathNotConfigured = QStringLiteral(
    "Could not start External App %s from said path (%s), as the gateway's configuration does not name that path");

// An omitted path is a null QString, which compares equal to an empty one, so rows name a path
// only where the report carries one.
Report logged(const QString& exe, const QString& message, const QString& path = QString()) {
  return {exe, message, path, QString(), QString(), true};
}
// The arguments travel with the request because the answer has to bring them back to
// SetExtAppPath; the launcher is called anew then.
Report locate(const QString& exe, const QString& args = QString()) { return {exe, {}, {}, {}, args, false}; }

// Under root the scripts must have dropped to 65534, matching the PKEXEC_UID of the fixture.
// Otherwise they run as the test's own effective user.
uid_t invokingUid() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }

// Gives an empty string when the user database has no entry for the uid.
std::string invokingName() {
  const passwd* pw = ::getpwuid(invokingUid());
  return pw ? pw->pw_name : "";
}

// Polls while running the calling thread's events. Queued signals to objects of this thread are
// delivered only here, so sleeping alone would stall an exchange that needs them. The condition is
// tested before the clock, so one that already holds succeeds at once.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents();
    QThread::msleep(5);
  }
  return true;
}

// The records that scripts under folder wrote (their paths without ".rec").
std::vector<std::string> recordsUnder(const std::string& folder) {
  std::vector<std::string> found;
  for (const QString& path : QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
    const std::string full = folder + "/" + path.toStdString();
    // Cuts the four characters of ".rec", so bin/tool.rec is returned as the full path of bin/tool
    // and can be compared with the script itself.
    if (path.endsWith(".rec")) found.push_back(full.substr(0, full.size() - 4));
    struct stat st;
    // Goes down into folders as well, so a script started from an unexpected place, such as inside
    // the bundle, is found too.
    if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      for (const std::string& inner : recordsUnder(full)) found.push_back(inner);
    }
  }
  return found;
}

// A folder of programs for one case: recording scripts bin/tool, bin/Tool, apps/Foo.app (a bundle),
// <user name>/tool, and broken/tool that is not executable. Open to the invoking user.
class Programs {
 public:
  Programs() {
    // Parents stand before their children because mkdir makes one level at a time. The chmod after
    // it is needed since the umask reduces the mode given to mkdir, and the scripts may run as
    // another user.
    for (const std::string& folder : std::vector<std::string>{"bin", "apps", "apps/Foo.app", "apps/Foo.app/Contents", "apps/Foo.app/Contents/MacOS",
                                      "broken", invokingName()}) {
      ::mkdir((dir_ / folder).c_str(), 0777);
      ::chmod((dir_ / folder).c_str(), 0777);  // the scripts write their records there
    }
    // bin/tool and bin/Tool differ only in case, so that a row can tell which of them ran; this
    // needs a case-sensitive file system. Each record lies beside its script, as bin/tool.rec for
    // bin/tool.
    for (const std::string& script :
         std::vector<std::string>{"bin/tool", "bin/Tool", "apps/Foo.app/Contents/MacOS/Foo", invokingName() + "/tool"})
      write_recording_script(dir_ / script, dir_ / script + ".rec");
    // The file exists but has no execute bit, so looking it up succeeds and only the start fails.
    // That separates the "does not start" rows from the "is gone" row.
    write_file(dir_ / "broken/tool", "#!/bin/sh\nexit 0\n", 0644);
  }
  // The text with "${dir}" replaced by the folder.
  QString expand(const QString& text) const { return QString(text).replace("${dir}", QString::fromStdString(dir_.path())); }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_{true};
};

// Collects the reports of one launcher in the order they are emitted. The control panel is static
// state of the process, so it is reset both before and after a test.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) user_ = std::make_unique<ScopedEnv>("PKEXEC_UID", "65534");
    AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_NONE, QString());
    // A lambda connected without a context object is called directly in the emitting thread. The
    // reports are therefore complete when OpenExtApp or SetExtAppPath returns, with no event loop
    // needed.
    QObject::connect(&handler_, &ExternalAppHandler::HandleLogErrorAndAppError,
                     [this](QString exe, QString message, QString path, QString fromConfig, QString args, bool logOnly) {
                       reports_.push_back({exe, message, path, fromConfig, args, logOnly});
                     });
  }
  void TearDown() override { AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_NONE, QString()); }

  // Constructed before SetUp runs and destroyed after user_, since members go in reverse order.
  // The PKEXEC_UID set for root thus lies within its lifetime.
  NoInvokingUser clean_;
  // Stays null unless the test runs as root.
  std::unique_ptr<ScopedEnv> user_;
  ExternalAppHandler handler_;
  std::vector<Report> reports_;
};

// Each row builds its own programs, INI file and button panel, makes one direct call, then checks
// the result, the exact reports and which script ran. Only handler_ and reports_ live on from row
// to row.
TEST_F(Launcher, Rows) {
  // Open calls OpenExtApp, the page's request. Locate calls SetExtAppPath, the answer of the file
  // dialog.
  enum Call { Open, Locate };
  // The INI file as the row finds it; without a usable file the allow-list comes from the
  // gateway's buttons.
  enum Ini { Usable, Missing, Unreadable };
  struct Row {
    const char* label;
    Call call;
    // For Open, path is a list of folders separated by semicolons and tried in turn, "system" or
    // "EXECUTE" for a program search, or empty for the remembered folder. With
    // "C:\Apps;${dir}/apps" the first candidate fails and is logged as
    // C:/Apps/Foo.app/Contents/MacOS/Foo, then the one under ${dir}/apps starts.
    QString name, path, args;  // for Locate: path is the chosen file
    QString remembered;        // folder under "ExternalApplications" (empty: none)
    Ini ini;
    bool result;
    // Order counts: a failed candidate is logged before the locate request that follows it.
    std::vector<Report> reports;
    std::string started;  // the script expected to run ("" none)
    // The arguments after splitting at semicolons, with outer spaces and empty parts dropped:
    // "a;;b" gives a and b, and " $(touch x);second; " gives "$(touch x)" and "second".
    std::vector<std::string> argv;
    QString cwd;  // its working folder ("" not checked)
    // The "path" of the gateway's BTN_EXT_APP button for the name ("" no button); "=" the row's path.
    QString configured = QString();
  } rows[] = {
      {"no name", Open, "", "system", "", {}, Usable, false,
       {logged("", "Could not start External Application, as application name is empty")}, "", {}, {}},
      {"not on the allow-list", Open, "evil", "${dir}/bin", "", {}, Usable, false, {logged("evil", kNotAllowed)}, "",
       {}, {}},
      {"program search", Open, " tool ", "EXECUTE", "a;;b", {}, Usable, true, {}, "bin/tool", {"a", "b"}, {}},
      {"program search fails, nothing remembered", Open, "qora-no-such-tool", "system", "x", {}, Usable, false,
       {logged("qora-no-such-tool", "Could not start External App %s (System Path)"), locate("qora-no-such-tool", "x")},
       "", {}, {}},
      {"a bundle after a failed candidate", Open, "Foo.app", "C:\\Apps;${dir}/apps", "", {}, Usable, true,
       {logged("Foo.app", kCandidateFailed, "C:/Apps/Foo.app/Contents/MacOS/Foo")},
       "apps/Foo.app/Contents/MacOS/Foo", {}, "${dir}/apps", "="},
      {"the bundle's own program gets the suffix again", Open, "Foo.app", "${dir}/apps/Foo.app/Contents/MacOS/Foo",
       "", {}, Usable, false,
       {logged("Foo.app", kCandidateFailed, "${dir}/apps/Foo.app/Contents/MacOS/Foo/Contents/MacOS/Foo"),
        locate("Foo.app")},
       "", {}, {}, "="},
      {"no candidate in the path", Open, "tool", ";;", "", {}, Usable, false,
       {logged("tool", kCandidateFailed, ";;"), locate("tool")}, "", {}, {}, "="},
      {"an unknown variable fails its candidate", Open, "tool", "%QORANOSUCHVARIABLE%/bin;${dir}/bin", "", {},
       Usable, true, {logged("tool", kCandidateFailed, "%QORANOSUCHVARIABLE%/bin")}, "bin/tool", {}, "${dir}/bin", "="},
      {"a %USER% segment is the invoking user's name", Open, "tool", "${dir}/%USER%", "", {}, Usable, true, {},
       invokingName() + "/tool", {}, "${dir}/" + QString::fromStdString(invokingName()), "="},
      {"the argument $(touch x) arrives literally", Open, "tool", "${dir}/bin", " $(touch x);second; ", {}, Usable, true,
       {}, "bin/tool", {"$(touch x)", "second"}, "${dir}/bin", "="},
      {"an empty path goes to the remembered folder", Open, "tool", "", "", "${dir}/bin", Usable, true, {}, "bin/tool",
       {}, "${dir}/bin"},
      {"the remembered folder is gone", Open, "tool", "", "", "${dir}/gone", Usable, false,
       {logged("${dir}/gone/tool", "Application path nor the executable does not exists at %s", "${dir}/gone/tool"),
        locate("tool")},
       "", {}, {}},
      {"the remembered program does not start", Open, "tool", "", "q", "${dir}/broken", Usable, false,
       {logged("tool", "Could not start External App %s (From INI)"), locate("tool", "q")}, "", {}, {}},
      {"the chosen file has another name", Locate, "tool", "${dir}/bin/other", "", {}, Usable, false,
       {logged("other", "Wrong Exe name: %s selected instead of %s", "tool")}, "", {}, {}},
      {"a chosen folder path has an empty name", Locate, "tool", "${dir}/bin/", "", {}, Usable, false,
       {logged("", "Wrong Exe name: %s selected instead of %s", "tool")}, "", {}, {}},
      {"the chosen file does not start", Locate, "tool", "${dir}/broken/tool", "", {}, Usable, false,
       {logged("", "Could not open the application. Please try again")}, "", {}, {}},
      {"the dialog was cancelled", Locate, "tool", "", "", {}, Usable, false, {}, "", {}, {}},
      {"a chosen file not on the allow-list", Locate, "evil", "${dir}/bin/evil", "", {}, Usable, false,
       {logged("evil", kNotAllowed)}, "", {}, {}},
      {"the allow-list compares names exactly", Locate, "TOOL", "${dir}/bin/tool", "x;y", {}, Usable, false,
       {logged("TOOL", kNotAllowed)}, "", {}, {}},
      {"the chosen file starts, its name compared ignoring case", Locate, "tool", "${dir}/bin/Tool", "x;y", {}, Usable,
       true, {}, "bin/Tool", {"x", "y"}, "${dir}/bin"},
      {"a folder the page chose is refused", Open, "tool", "${dir}/bin", "", {}, Usable, false,
       {logged("tool", kPathNotConfigured, "${dir}/bin"), locate("tool")}, "", {}, {}},
      {"a folder other than the configured one is refused", Open, "tool", "${dir}/bin", "", {}, Usable, false,
       {logged("tool", kPathNotConfigured, "${dir}/bin"), locate("tool")}, "", {}, {}, "${dir}/apps"},
      {"the configured folder runs as the user", Open, "tool", " ${dir}/bin ", "", {}, Usable, true, {}, "bin/tool", {},
       "${dir}/bin", "${dir}/bin"},
      {"the INI folder is gone", Open, "tool", "", "", {}, Missing, false,
       {logged("", "INI file not found."), locate("tool")}, "", {}, {}},
      {"the INI file cannot be read", Open, "tool", "", "", {}, Unreadable, false,
       {logged("", "Load ExternalApplications Setting failed: status=1"), locate("tool")}, "", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Programs programs;
    // The value is quoted because QSettings ends an unquoted one at a semicolon. The space before
    // tool checks that entries are trimmed. qora-no-such-tool is listed so that its row gets past
    // the allow-list and fails in the search; evil is left out on purpose.
    TempIni ini("[General]\nAllowedExternalApplications=\"Foo.app; tool;qora-no-such-tool\"\n");
    // The temporary QSettings writes the file when it is destroyed at the end of the statement, so
    // the launcher finds the entry on disk.
    if (!row.remembered.isEmpty())
      QSettings(ini.path(), QSettings::IniFormat).setValue("ExternalApplications/" + row.name.trimmed(),
                                                           programs.expand(row.remembered));
    if (row.ini == Missing) AppStateMgr::SetIniFile(ini.folder() + "/gone/client.ini");
    if (row.ini == Unreadable) {  // a folder where the file should be
      // The file has to go first, as mkpath cannot make a folder where a file of that name exists.
      // Opening the folder as a file then gives status 1, QSettings::AccessError.
      QFile::remove(ini.path());
      QDir().mkpath(ini.path());
    }
    QJsonArray panel;
    // The action in lower case and the spaces around both values are deliberate: these rows expect
    // the INI error and not kNotAllowed, so the button must be recognised in spite of them.
    if (row.ini != Usable) panel << QJsonObject{{"name", "Tool"}, {"action", " btn_ext_app "}, {"exe", " tool "}};
    if (!row.configured.isEmpty()) {
      // "=" configures the row's whole path text, semicolons included, so the request matches it.
      // A different folder, or no button, leads to kPathNotConfigured.
      const QString configured = programs.expand(row.configured == "=" ? row.path : row.configured);
      panel << QJsonObject{{"name", "Configured"},
                           {"action", "BTN_EXT_APP"},
                           {"exe", row.name.trimmed()},
                           {"params", QJsonObject{{"path", configured}}}};
    }
    // Set for every row, also without buttons, so that the panel of the row before cannot allow a
    // path here.
    AppStateMgr::SetControlPanelInfo(panel.isEmpty() ? AppTypes::CP_MODE_NONE : AppTypes::CP_MODE_BUTTON_PANEL,
                                     QString::fromUtf8(QJsonDocument(panel).toJson(QJsonDocument::Compact)));
    // Puts the case's bin folder first, so the program search for tool finds the recording script
    // before any installed program of that name.
    ScopedEnv path("PATH", (programs.path() + "/bin:" + std::getenv("PATH")).c_str());
    reports_.clear();

    const bool result = row.call == Open
                            ? handler_.OpenExtApp(row.name, programs.expand(row.path), row.args)
                            : handler_.SetExtAppPath(programs.expand(row.path), row.name, row.args);
    EXPECT_EQ(result, row.result);
    std::vector<Report> expected;
    // Works on a copy because the folder is known only now. exeName is expanded too, as the row
    // with the folder gone reports the full program path in it.
    for (Report r : row.reports) {
      r.exeName = programs.expand(r.exeName);
      r.appPath = programs.expand(r.appPath);
      expected.push_back(r);
    }
    // Compares number, order and all fields, so an extra or missing report fails the row.
    EXPECT_EQ(reports_, expected);

    if (!row.started.empty()) {
      const std::string record = programs.path() + "/" + row.started + ".rec";
      // The script is a process of its own and may write its record after the call has returned. A
      // missing record ends the whole test, since the checks below need its text.
      ASSERT_TRUE(wait_for_file(record));
      const std::string text = read_file(record);
      EXPECT_EQ(record_value(text, "uid"), std::to_string(invokingUid()));
      EXPECT_EQ(record_values(text, "arg"), row.argv);
      if (!row.cwd.isEmpty()) {
        EXPECT_EQ(record_value(text, "cwd"), programs.expand(row.cwd).toStdString());
      }
      // Exactly one record may exist in the whole tree. This catches a second start, or bin/tool
      // run in place of the chosen bin/Tool.
      EXPECT_EQ(recordsUnder(programs.path()), std::vector<std::string>{programs.path() + "/" + row.started});
    } else {
      EXPECT_TRUE(recordsUnder(programs.path()).empty());
    }
    // This is the file that "touch x" would leave in the working folder if a shell had expanded
    // the argument.
    EXPECT_FALSE(file_exists(programs.path() + "/bin/x"));
    // Only a located program that started is remembered.
    if (row.call == Locate) {
      // The folder is stored without the file name: choosing ${dir}/bin/Tool for tool stores
      // ${dir}/bin. After a refused or failed choice the key must still be absent.
      EXPECT_EQ(ini.value("ExternalApplications/" + row.name), row.result ? programs.expand("${dir}/bin") : QString());
    }
  }
}

// The main window's side of the exchange, as the launcher expects it: log-only reports are
// logged, a locate request asks the user, shows the file dialog and answers with the choice.
class MainWindowSide : public QObject {
  Q_OBJECT

 public:
  QStringList logLines;

 public slots:
  void CaptureLogErrorAndAppError(QString exeName, QString message, QString appPath, QString fromConfig, QString args,
                                  bool logOnly) {
    if (logOnly) {
      QString line = message;
      // Each value replaces the first placeholder still left, name before path. A message with a
      // single placeholder takes the name and ignores the path; one without any stays as it is.
      for (const QString& value : {exeName, appPath}) {
        const int at = line.indexOf("%s");
        if (at >= 0) line.replace(at, 2, value);
      }
      logLines << line;
      return;
    }
    // A refusal sends nothing back, so the launcher's request simply ends here.
    if (!uiseam::ShowMessage(AppTypes::MBICON_QUESTION,
                             "Sorry, the application is not found. Do you want to browse and locate the application?", 0))
      return;
    // fromConfig is the folder in which the dialog opens. A cancelled dialog is answered as well,
    // with an empty path, which SetExtAppPath turns down without a report.
    const QString chosen = uiseam::GetOpenFileName("Open External Application", fromConfig,
                                                   QString("Application (%1)").arg(exeName), true);
    emit SetExtAppPathonUserRequest(chosen, exeName, args);
  }

 signals:
  void onOpenExternalApp(QString name, QString path, QString args);
  void SetExtAppPathonUserRequest(QString chosen, QString name, QString args);
};

// Makes three requests over two threads: one that needs the user, one served from the remembered
// folder, and one where the user declines.
TEST_F(Launcher, TheUserLocatesTheProgramOnceAndItIsRememberedForTheNextTime) {
  Programs programs;
  TempIni ini("[General]\nAllowedExternalApplications=tool\n");
  RecordingMessageBox box(true);
  RecordingFileDialog dialog(programs.expand("${dir}/bin/tool"));
  MainWindowSide window;
  // The gateway's button gives the folder that the requests name.
  AppStateMgr::SetControlPanelInfo(
      AppTypes::CP_MODE_BUTTON_PANEL,
      QString::fromUtf8(QJsonDocument(QJsonArray{QJsonObject{{"action", "BTN_EXT_APP"},
                                                              {"exe", "tool"},
                                                              {"params", QJsonObject{{"path", programs.expand("${dir}/nowhere")}}}}})
                            .toJson(QJsonDocument::Compact)));

  // As the main window sets it up: the launcher on a thread of its own, reached through queued
  // signals.
  auto* launcher = new ExternalAppHandler;
  QThread thread;
  // The connection type is chosen at each emission from the receiver's thread, so connecting
  // before moveToThread still gives queued calls both ways.
  QObject::connect(&window, &MainWindowSide::onOpenExternalApp, launcher, &ExternalAppHandler::OpenExtApp);
  QObject::connect(launcher, &ExternalAppHandler::HandleLogErrorAndAppError, &window,
                   &MainWindowSide::CaptureLogErrorAndAppError);
  QObject::connect(&window, &MainWindowSide::SetExtAppPathonUserRequest, launcher, &ExternalAppHandler::SetExtAppPath);
  thread.start();
  // Has to be called from the thread that owns the launcher, which is this one until the move, and
  // works only for an object without a parent.
  launcher->moveToThread(&thread);

  const std::string record = programs.path() + "/bin/tool.rec";
  // Returns at once. The folder is configured and so accepted, but holds no tool: the launcher
  // logs the failed candidate and asks the window, whose answer then starts bin/tool.
  emit window.onOpenExternalApp("tool", programs.expand("${dir}/nowhere"), "first");
  // The window's slot runs on this thread inside waitFor, so the record can appear only if events
  // are processed while waiting.
  ASSERT_TRUE(waitFor([&] { return file_exists(record); }));
  // "first" has gone to the window with the locate request and come back with the chosen file.
  EXPECT_EQ(record_values(read_file(record), "arg"), std::vector<std::string>{"first"});
  EXPECT_EQ(record_value(read_file(record), "uid"), std::to_string(invokingUid()));
  // An assertion that ends the test, because the next line reads the first element.
  ASSERT_EQ(box.boxes().size(), 1u);
  EXPECT_EQ(box.boxes()[0].icon, AppTypes::MBICON_QUESTION);
  ASSERT_EQ(dialog.dialogs().size(), 1u);
  EXPECT_EQ(dialog.dialogs()[0].caption, "Open External Application");
  EXPECT_EQ(dialog.dialogs()[0].folder, "");
  EXPECT_EQ(dialog.dialogs()[0].filter, "Application (tool)");
  EXPECT_TRUE(dialog.dialogs()[0].readOnly);
  EXPECT_EQ(window.logLines, QStringList{"Could not start External App tool from said path (" +
                                         programs.expand("${dir}/nowhere/tool") + ")"});
  // Polled because the launcher's thread may store the folder after the script has already written
  // its record.
  EXPECT_TRUE(waitFor([&] { return ini.value("ExternalApplications/tool") == programs.expand("${dir}/bin"); }));

  // The next request whose candidates fail starts from the remembered folder, without asking.
  ::unlink(record.c_str());
  // The old record was deleted just before, so the wait below can end only on a new start.
  emit window.onOpenExternalApp("tool", programs.expand("${dir}/nowhere"), "again");
  ASSERT_TRUE(waitFor([&] { return file_exists(record); }));
  EXPECT_EQ(record_values(read_file(record), "arg"), std::vector<std::string>{"again"});
  EXPECT_EQ(record_value(read_file(record), "cwd"), programs.path() + "/bin");
  // Both counts are still one: the remembered folder was used without a question or a dialog.
  EXPECT_EQ(box.boxes().size(), 1u);
  EXPECT_EQ(dialog.dialogs().size(), 1u);

  // A refused question asks for no file.
  QSettings(ini.path(), QSettings::IniFormat).remove("ExternalApplications/tool");
  // With the remembered entry removed and an empty path, the launcher has nothing to try and must
  // ask again; this box answers no.
  RecordingMessageBox no(false);
  emit window.onOpenExternalApp("tool", "", "");
  EXPECT_TRUE(waitFor([&] { return no.boxes().size() == 1; }));
  // Conclusive at this point, because the question and the dialog belong to the same slot call,
  // which has finished by the time waitFor sees the box.
  EXPECT_EQ(dialog.dialogs().size(), 1u);
  AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_NONE, QString());
  // Ends the thread's event loop and waits for it. Only then may the launcher be deleted from
  // here, as no slot of it can still be running.
  thread.quit();
  thread.wait();
  delete launcher;
}

}  // namespace

#include "external_app_handler_test.moc"

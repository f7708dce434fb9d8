// The two logs: record bytes, the environment switches, literal SDK lines, the instrument switch
// silencing the SDK log, whole records from concurrent threads, and the files' modes.
#include "appcore/zv_logging.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The tests drive the two logs of ZvLogging through real files in a temporary folder: they open
// the logs, write through the macros and writeSdkLine, then read the files back and compare bytes,
// modes or counts. The open streams are static pointers in ZvLogging, shared by all the tests, so
// the fixture detaches and closes them after each test, and a test that opens the logs again
// closes them first. The switches are process-wide environment variables, which a test sets before
// opening and the fixture clears.
const char* const kSwitches[] = {"ZAVRID_LOG_ERROR", "ZAVRID_LOG_NOTIFY", "ZAVRID_LOG_WARNING", "ZAVRID_LOG_INSTRUMENT"};

class AppLog : public ::testing::Test {
 protected:
  // A switch inherited from the shell that runs the tests could silence a level, so the variables
  // are cleared here as well as in TearDown.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    for (const char* s : kSwitches) unsetenv(s);
  }
  // The fixture's members are destroyed after TearDown, so the streams are closed before dir_
  // removes its folder.
  void TearDown() override {
    for (const char* s : kSwitches) unsetenv(s);
    close();
  }
  // The blanks around the name are deliberate: the files are read back as Trevana.log, so the name
  // has to be trimmed on the way.
  void open() { ZvLogging::openLogFiles(dir_.path(), " Trevana "); }
  // The pointers are copied first because setupLogSystem(nullptr, nullptr) clears them. Detaching
  // before fclose means no writer can pick up a closed stream, and the null checks let it run when
  // a log was not opened.
  void close() {
    FILE* a = ZvLogging::logFilePtr;
    FILE* b = ZvLogging::sdkLogFilePtr;
    ZvLogging::setupLogSystem(nullptr, nullptr);
    if (a) std::fclose(a);
    if (b) std::fclose(b);
  }
  QByteArray appLog() { return contents("/logs/Trevana.log"); }
  QByteArray sdkLog() { return contents("/logs/SDK.log"); }
  // Reads through a second handle, often while the log is still open, so the tests need records to
  // reach the file as they are written. The "<missing>" text keeps an absent file from passing as
  // an empty one.
  QByteArray contents(const char* name) {
    QFile f(dir_.path() + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  QTemporaryDir dir_;
};

TEST_F(AppLog, RecordBytes) {
  open();
  TSLOG_NOTIFY("user %s logged in (%d)", "alice", 7);
  TSLOG_ERROR("e");
  TSLOG_WARN("w");
  TSLOG_INSTRUMENT("i");
  TSLOG_DEBUG("never %d", 1);
  const QString log = QString::fromUtf8(appLog());
  // A record begins with its line feed instead of ending with one, and the level is padded to ten
  // columns, the length of INSTRUMENT. The pattern ends right after the fourth record, so a debug
  // record would break the match.
  const QRegularExpression record(
      "^\\n\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}:\\d{13} : SUCCESS   : user alice logged in \\(7\\)"
      "\\n\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}:\\d{13} : ERROR     : e"
      "\\n\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}:\\d{13} : WARNING   : w"
      "\\n\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}:\\d{13} : INSTRUMENT: i$");
  EXPECT_TRUE(record.match(log).hasMatch()) << log.toStdString();
}

TEST_F(AppLog, SwitchesTurnALevelOffOnlyForExactlyZero) {
  const struct {
    const char* variable;
    const char* value;
    bool silenced;
  } cases[] = {
      {"ZAVRID_LOG_ERROR", "0", true},     {"ZAVRID_LOG_ERROR", "00", false},
      {"ZAVRID_LOG_ERROR", "false", false}, {"ZAVRID_LOG_ERROR", "", false},
      {"ZAVRID_LOG_ERROR", " 0", false},   {"ZAVRID_LOG_NOTIFY", "0", true},
      {"ZAVRID_LOG_WARNING", "0", true},   {"ZAVRID_LOG_INSTRUMENT", "0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    close();
    // The log is opened for appending, so records left by the row before would spoil the count
    // below.
    QFile::remove(dir_.path() + "/logs/Trevana.log");
    setenv(c.variable, c.value, 1);
    open();
    TSLOG_ERROR("error-record");
    TSLOG_NOTIFY("notify-record");
    TSLOG_WARN("warning-record");
    TSLOG_INSTRUMENT("instrument-record");
    const QByteArray log = appLog();
    const std::string var = c.variable;
    const char* mine = var == "ZAVRID_LOG_ERROR" ? "error-record" : var == "ZAVRID_LOG_NOTIFY" ? "notify-record"
                       : var == "ZAVRID_LOG_WARNING" ? "warning-record" : "instrument-record";
    EXPECT_EQ(log.contains(mine), !c.silenced);
    // The total shows that the other levels are untouched: ZAVRID_LOG_ERROR=0 leaves three
    // records, while "00" leaves all four.
    EXPECT_EQ(log.count("-record"), c.silenced ? 3 : 4);
    unsetenv(c.variable);
  }
}

TEST_F(AppLog, SdkLinesAreWrittenLiterallyAndTheInstrumentSwitchSilencesThem) {
  open();
  // The line holds conversion marks, %n among them, which would read absent arguments if the text
  // were used as a format.
  ZvLogging::writeSdkLine("core: 100% done %s %d %n");
  SDK_LOG("formatted %d", 5);
  EXPECT_EQ(sdkLog(), QByteArray("core: 100% done %s %d %n\nformatted 5\n"));
  EXPECT_TRUE(appLog().isEmpty());

  close();
  setenv("ZAVRID_LOG_INSTRUMENT", "0", 1);
  open();
  ZvLogging::writeSdkLine("silenced");
  TSLOG_INSTRUMENT("silenced too");
  TSLOG_NOTIFY("still written");
  // The lines of the first half are still in the appended files, so the check looks for the word
  // instead of comparing the whole content.
  EXPECT_FALSE(sdkLog().contains("silenced"));
  EXPECT_FALSE(appLog().contains("silenced"));
  EXPECT_TRUE(appLog().contains("still written"));
}

// Without log files (none set up, or a folder that cannot be made because a file stands in its
// way) every writer writes nothing anywhere: not into the files of an earlier set-up, not to the
// standard streams, not beside the file in the way.
TEST_F(AppLog, WritersBeforeSetupOrWithoutFilesWriteNothing) {
  open();
  TSLOG_NOTIFY("earlier record");
  SDK_LOG("earlier line");
  close();
  const QByteArray appBefore = appLog();
  const QByteArray sdkBefore = sdkLog();
  ASSERT_TRUE(appBefore.contains("earlier record"));
  ASSERT_EQ(sdkBefore, QByteArray("earlier line\n"));
  const QString blocked = dir_.filePath("blocked");
  {
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a file, not a folder");
  }

  const struct {
    const char* name;
    std::function<void()> setUp;
  } cases[] = {
      {"nothing set up", [] { ZvLogging::setupLogSystem(nullptr, nullptr); }},
      {"the folder cannot be made", [&] { ZvLogging::openLogFiles(blocked, " Trevana "); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    c.setUp();
    // Sampled before the writers run but checked only after the capture has ended, so a failure
    // message is not swallowed by it.
    const bool noFiles = ZvLogging::logFilePtr == nullptr && ZvLogging::sdkLogFilePtr == nullptr;
    TSLOG_ERROR("nowhere %d", 1);
    TSLOG_NOTIFY("nowhere %d", 2);
    TSLOG_WARN("nowhere %d", 3);
    TSLOG_INSTRUMENT("nowhere %d", 4);
    SDK_LOG("nowhere %d", 5);
    ZvLogging::writeSdkLine("nowhere 6");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(noFiles);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(appLog(), appBefore);
    EXPECT_EQ(sdkLog(), sdkBefore);
    // The listing is sorted by name and includes hidden entries, so a stray file of any name would
    // show up.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"blocked", "logs"}));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("a file, not a folder"));
    close();
  }
}

// A link (or another user's folder) at the log folder or at a log file leaves that log closed
// and its target as it was: owner, mode, size and time of change.
TEST_F(AppLog, LinksAtTheLogsAreNeverFollowed) {
  struct Row {
    const char* label;
    const char* planted;  // the entry made a link to the target (a folder for "logs")
    bool appLogOpen;
    bool sdkLogOpen;
  } rows[] = {
      {"the log folder", "/logs", false, false},
      {"the application log", "/logs/Trevana.log", false, true},
      {"the SDK log", "/logs/SDK.log", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    QTemporaryDir app, targets;
    ASSERT_TRUE(QDir().mkpath(targets.path() + "/folder"));
    QFile target(targets.path() + "/file");
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("root's file");
    target.close();
    ::chmod(QFile::encodeName(target.fileName()).constData(), 0644);
    const bool folder = QString(row.planted) == "/logs";
    // A link to a log file needs a real folder to stand in; in the folder row the name must stay
    // free for the link itself.
    if (!folder) ASSERT_TRUE(QDir().mkpath(app.path() + "/logs"));
    const QString goal = folder ? targets.path() + "/folder" : target.fileName();
    ASSERT_TRUE(QFile::link(goal, app.path() + row.planted));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(goal).constData(), &before), 0);
    ZvLogging::openLogFiles(app.path(), " Trevana ");
    EXPECT_EQ(ZvLogging::logFilePtr != nullptr, row.appLogOpen);
    EXPECT_EQ(ZvLogging::sdkLogFilePtr != nullptr, row.sdkLogOpen);
    // Both writers run in each row, so a followed link would show as a changed size or time on the
    // target.
    TSLOG_ERROR("a record");
    SDK_LOG("an SDK line");
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(goal).constData(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(QDir(targets.path() + "/folder").isEmpty());
    close();
  }
}

TEST_F(AppLog, RecordsOfTwoThreadsNeverInterleave) {
  open();
  // A record carries two chunks, over 6000 bytes, which gives another thread room to cut in if a
  // record were written in pieces.
  const QByteArray chunkA(3000, 'a');
  const QByteArray chunkB(3000, 'b');
  auto writeMany = [](const QByteArray& chunk, bool sdk) {
    for (int i = 0; i < 200; ++i) {
      if (sdk) SDK_LOG("%s", chunk.constData());
      else TSLOG_NOTIFY("%s|%s", chunk.constData(), chunk.constData());
    }
  };
  std::thread a(writeMany, chunkA, false), b(writeMany, chunkB, false);
  std::thread c(writeMany, chunkA, true), d(writeMany, chunkB, true);
  a.join();
  b.join();
  c.join();
  d.join();
  const QList<QByteArray> records = appLog().split('\n');
  ASSERT_EQ(records.size(), 401);  // leading empty line + 400 records
  for (int i = 1; i < records.size(); ++i) {
    // The searched text is 15 characters long, so mid() starts right at the message. A torn record
    // fails the comparison that follows.
    const QByteArray body = records[i].mid(records[i].indexOf(" : SUCCESS   : ") + 15);
    EXPECT_TRUE(body == chunkA + "|" + chunkA || body == chunkB + "|" + chunkB) << "record " << i;
  }
  const QList<QByteArray> lines = sdkLog().split('\n');
  ASSERT_EQ(lines.size(), 401);  // 400 lines + what follows the last line feed
  for (int i = 0; i < 400; ++i) EXPECT_TRUE(lines[i] == chunkA || lines[i] == chunkB) << "line " << i;
}

TEST_F(AppLog, FilesAre0600InA0700Folder) {
  open();
  TSLOG_NOTIFY("x");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(dir_.path() + "/logs").constData(), &st), 0);
  // The mask drops the file type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* name : {"/logs/Trevana.log", "/logs/SDK.log"}) {
    ASSERT_EQ(::stat(QFile::encodeName(dir_.path() + name).constData(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // Existing, wider files and folder are narrowed; earlier records stay (appending).
  close();
  ::chmod(QFile::encodeName(dir_.path() + "/logs").constData(), 0755);
  ::chmod(QFile::encodeName(dir_.path() + "/logs/SDK.log").constData(), 0644);
  open();
  ASSERT_EQ(::stat(QFile::encodeName(dir_.path() + "/logs").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(dir_.path() + "/logs/SDK.log").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TSLOG_NOTIFY("y");
  // One record from before the reopening and one from after it make two; a truncating open would
  // leave one.
  EXPECT_EQ(appLog().count("SUCCESS"), 2);
}

}  // namespace

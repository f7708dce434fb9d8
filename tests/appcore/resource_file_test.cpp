// The resource-string file: its line grammar as one table of cases, a sample file, and the
// ownership rule (read only when it belongs to root or to us and nobody else may write it).
#include "appcore/resource_string.h"
#include "appcore/zvui_strings.h"

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class ResourceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The strings are shared by the whole process, so every text is saved by identifier before a
    // test changes it.
    for (auto it = ZvResStr::ZvResStrs->cbegin(); it != ZvResStr::ZvResStrs->cend(); ++it) saved_[it.key()] = it.value()->text();
  }
  // Only reads saved_, so tests also call it between cases to return to the defaults.
  void TearDown() override {
    for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) ZvResStr::ZvResStrs->value(it.key())->setText(it.value());
  }
  QString write(const QByteArray& bytes, mode_t mode = 0600) {
    const QString path = dir_.filePath(QStringLiteral("res"));
    // An earlier case may have left the file read-only (mode 0400), which could not be opened for
    // writing again; removing it first avoids that.
    QFile::remove(path);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
  }
  // The identifier must be in the table: an unknown one gives a null pointer, which is
  // dereferenced here.
  QString text(int id) { return ZvResStr::ZvResStrs->value(id)->text(); }
  QString saved(int id) { return saved_.value(id); }

  QTemporaryDir dir_;
  QMap<int, QString> saved_;
};

TEST_F(ResourceFile, LineGrammar) {
  const QByteArray longA(2040, 'a');                // "1053 = " + 2040 = 2047 bytes before the line feed
  const QByteArray longB(2040, 'b');
  // 945 bytes: 3000 less the 2047 of the first piece, the 7 of "1004 = " and the line feed. The
  // second piece thus begins exactly at an identifier and is read as a line of its own.
  const QByteArray tail(3000 - 2047 - 7 - 1, 't');  // the rest of a 3000-byte line
  const struct {
    const char* name;
    // Carries its own length, so a case can contain a zero byte; that case passes 13 explicitly,
    // where a plain literal would stop after "ab".
    QByteArray file;
    int id;
    QString expected;  // null: the text keeps its default
  } cases[] = {
      {"word then text", "1053 = Renamed\n", 1053, "Renamed"},
      {"two blanks: empty word", "1053  Renamed\n", 1053, "Renamed"},
      {"one blank only sets nothing", "1053 Renamed\n", 1053, QString()},
      {"identifier alone sets nothing", "1053\n", 1053, QString()},
      {"comment", "# 1053 = Commented\n", 1053, QString()},
      {"empty line", "\n\n", 1053, QString()},
      {"carriage return dropped", "1053 = Windows\r\n", 1053, "Windows"},
      {"no final line feed", "1053 = Last", 1053, "Last"},
      {"Latin-1 bytes", "1053 = Caf\xe9", 1053, QString::fromUtf8("Caf\xc3\xa9")},
      {"UTF-8 bytes are taken as Latin-1", "1053 = \xc3\xa9", 1053, QString::fromLatin1("\xc3\xa9")},
      {"backslash-n is a line feed for id 1", "1 = one\\ntwo\n", 1, "one\ntwo"},
      {"backslash-n stays elsewhere", "1004 = one\\ntwo %1\n", 1004, "one\\ntwo %1"},
      {"zero byte ends the text", QByteArray("1053 = ab\0cd\n", 13), 1053, "ab"},
      {"unknown identifier", "999 = nothing\n", 1053, QString()},
      {"not a number is identifier 0", "abc = /tmp/style.qss\n", 0, "/tmp/style.qss"},
      {"leading blank shifts the grammar", " 1053 = x.qss\n", 0, "= x.qss"},
      {"id 0 replaces the style-sheet path", "0 = /etc/qora/style.qss\n", 0, "/etc/qora/style.qss"},
      {"2047-byte line is one line", "1053 = " + longA + "\n", 1053, QString::fromLatin1(longA)},
      {"3000-byte line is two lines (first)", "1053 = " + longB + "1004 = " + tail + "\n", 1053,
       QString::fromLatin1(longB)},
      {"3000-byte line is two lines (second)", "1053 = " + longB + "1004 = " + tail + "\n", 1004,
       QString::fromLatin1(tail)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    // True means the file was read, not that it set anything: the comment, the empty line and the
    // unknown identifier give true as well.
    EXPECT_TRUE(ZvResStr::loadResourceStringsFromFile(write(c.file)));
    // A null expected text stands for the saved default, which differs from expecting an empty
    // text.
    EXPECT_EQ(text(c.id), c.expected.isNull() ? saved(c.id) : c.expected);
  }
}

TEST_F(ResourceFile, SampleFileOfABrandedBuild) {
  QFile sample(QStringLiteral(QORA_SOURCE_DIR "/tests/app/fixtures/res_sample"));
  ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
  // The sample is copied through write() so that it has our owner and mode 0600, whatever those of
  // the source tree are.
  ASSERT_TRUE(ZvResStr::loadResourceStringsFromFile(write(sample.readAll())));
  EXPECT_EQ(zvui::APPLICATION_NAME.text(), QString::fromUtf8("Caf\xc3\xa9 Bank"));
  EXPECT_EQ(zvui::WELCOME_TEXT.text(), "<b>Two blanks</b>");
  EXPECT_EQ(zvui::CONNECTION_PROFILE.text(), "first\nsecond");
  // Backslash and n stay two characters here, while the text checked just before has a real line
  // feed.
  EXPECT_EQ(zvui::ATTEMPTS_LEFT.text(), "Tries left: %1\\n");
  EXPECT_EQ(zvui::WELCOME_USER_TEXT.text(), saved(1050));  // one blank only
}

TEST_F(ResourceFile, MissingFileKeepsEveryDefault) {
  EXPECT_FALSE(ZvResStr::loadResourceStringsFromFile(dir_.filePath(QStringLiteral("absent"))));
  EXPECT_EQ(text(1053), saved(1053));
}

TEST_F(ResourceFile, OnlyAFileNobodyElseMayWriteIsRead) {
  const struct {
    // Reading by others does no harm (0644 is taken), but one write bit for the group (0620) or
    // for others (0602) is enough to refuse the file.
    mode_t mode;
    bool read;
  } cases[] = {{0600, true}, {0644, true}, {0400, true}, {0620, false}, {0602, false}, {0666, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TearDown();
    EXPECT_EQ(ZvResStr::loadResourceStringsFromFile(write("1053 = Taken\n", c.mode)), c.read);
    EXPECT_EQ(text(1053), c.read ? QStringLiteral("Taken") : saved(1053));
  }
  // Giving a file away needs root, so other users skip this part.
  if (geteuid() == 0) {  // a file of another user is refused
    TearDown();
    const QString path = write("1053 = Taken\n");
    // The mode is still 0600, which passes above, so the refusal can only come from the owner.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_FALSE(ZvResStr::loadResourceStringsFromFile(path));
    EXPECT_EQ(text(1053), saved(1053));
  }
}

TEST_F(ResourceFile, SetResourceTextAnswersWhetherTheIdentifierExists) {
  EXPECT_TRUE(ZvResStr::setResourceText(1143, QStringLiteral("Text OTP")));
  EXPECT_EQ(zvui::SMS_OTP_CHLNG_SUB_HEADER.text(), "Text OTP");
  // An identifier without an entry is refused and not added to the table.
  EXPECT_FALSE(ZvResStr::setResourceText(1052, QStringLiteral("unused id")));
  EXPECT_FALSE(ZvResStr::setResourceText(64, QStringLiteral("out of range")));
}

}  // namespace

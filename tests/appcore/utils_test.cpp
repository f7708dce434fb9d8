// The general utilities: scrambling (both forms, and values files already hold), names of levels
// and actions, whole-value patterns, local time of gateway stamps, files and the INI reader, user
// and domain names, and the caps-lock toast through the seam.
#include "app/support/platform_fakes.h"
#include "app/support/recording_seams.h"
#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace {

// Scramble trims the caller's variable, so these wrappers take the text by value. Tests can then
// pass literals and keep their own strings unchanged.
QString scramble(QString text) { return utils::Scramble(text); }
QString unscramble(QString text) { return utils::Unscramble(text); }

TEST(Scramble, RoundTripsEveryCharacterFrom1To255) {
  // Each character is tried alone and then all in one string, because a fault may depend on
  // position. Zero is left out here; it takes the extended form, tested below.
  QString all;
  for (int c = 1; c <= 255; ++c) {
    const QString one(QChar(static_cast<ushort>(c)));
    // A lone tab (9) or space (32) is trimmed away before scrambling, so the expected result for
    // those is an empty string.
    const QString expected = one.trimmed();
    EXPECT_EQ(unscramble(scramble(one)), expected) << c;
    all.append(QChar(static_cast<ushort>(c)));
  }
  const QString s = scramble(all);
  EXPECT_FALSE(s.startsWith(utils::kScrambleExtendedPrefix));  // Latin-1 keeps the long-standing form
  EXPECT_EQ(unscramble(s), all.trimmed());
}

TEST(Scramble, TextAboveLatin1TakesTheExtendedFormAndSurvives) {
  const QString cases[] = {
      QString::fromUtf8("\xe2\x82\xac"),                       // euro sign
      QString::fromUtf8("p\xc3\xa4ss\xe2\x82\xac" "w\xc3\xb6rd"), // mixed
      QString::fromUtf8("\xe4\xbd\xa0\xe5\xa5\xbd"),           // CJK
      QString::fromUtf8("\xf0\x9f\x94\x91 key"),                // outside the BMP (surrogate pair)
      QString("nul") + QChar(0) + QString("inside"),            // a zero the long-standing form cut
  };
  for (const QString& text : cases) {
    const QString s = scramble(text);
    EXPECT_TRUE(s.startsWith(utils::kScrambleExtendedPrefix)) << s.toStdString();
    EXPECT_EQ(unscramble(s), text);
    EXPECT_FALSE(s.mid(1).contains(QLatin1Char('~')));  // the rest is plain Base64
  }
}

TEST(Scramble, ValuesOlderFilesHoldStillRead) {
  // Long-standing form as files already hold it.
  const struct {
    const char* stored;
    const char* clear;
  } cases[] = {
      {"FsOGwpY2Vg==", "alice"},
      {"w6TDtMOkVA==", "NONE"},
      {"BQQ3NwJ3AydGEg==", "P@ss w0rd!"},
      {"NBZmwp4Cw78=", "Caf\xc3\xa9 \xc3\xbf"},
      {"  FsOGwpY2Vg==  ", "alice"},  // trimmed first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unscramble(QString::fromLatin1(c.stored)), QString::fromUtf8(c.clear)) << c.stored;
    // The padded row is checked only in the reading direction, since scrambling cannot produce the
    // outer spaces. The other rows must match both ways, which fixes the written form exactly and
    // not just its ability to be read back.
    if (QString::fromLatin1(c.stored).trimmed() == QString::fromLatin1(c.stored)) {
      EXPECT_EQ(scramble(QString::fromUtf8(c.clear)), QString::fromLatin1(c.stored));
    }
  }
}

TEST(Scramble, TrimsInPlaceAndEmptyGivesEmpty) {
  QString text = "  alice \t";
  EXPECT_EQ(utils::Scramble(text), "FsOGwpY2Vg==");
  EXPECT_EQ(text, "alice");
  QString blank = "   ";
  EXPECT_TRUE(utils::Scramble(blank).isEmpty());
  EXPECT_TRUE(unscramble("").isEmpty());
}

TEST(Names, LoggingLevels) {
  // Case is ignored but spaces are not: "notify" gives 2, while "NOTIFY " with its trailing space
  // gives 0, the same answer as for an unknown or empty name.
  const struct {
    const char* name;
    int level;
  } cases[] = {{"VERBOSE", 6}, {"NETWORK", 3}, {"NOTIFY", 2}, {"notify", 2}, {"Warn", 1}, {"DEBUG", 5},
               {"REQRESP", 7}, {"NOTIFY ", 0}, {"SDKDEBUG", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(utils::GetQoraLoggingLevelFromString(c.name), c.level) << c.name;
}

TEST(Names, ButtonActions) {
  // Unlike the level names, action names are trimmed as well as matched without regard to case, so
  // "  btn_open_url " gives 7. Blank and unknown names give 0.
  const struct {
    const char* name;
    int action;
  } cases[] = {{"BTN_EXT_APP", 1},      {"BTN_GENERATE_ACCESS_CODE", 2}, {"BTN_OPEN_APPVIEWER", 3},
               {"BTN_UPDATE_PASS", 4},  {"BTN_UPDATE_SEC_QA", 5},        {"BTN_MANAGE_DEVICES", 6},
               {"  btn_open_url ", 7},  {"BTN_GET_NOTF_HIST", 9},        {"BTN_ADD_LOGIN_ID", 10},
               {"btn_quick_app", 11},   {"BTN_NOTHING", 0},              {"", 0}, {"   ", 0}};
  for (const auto& c : cases) EXPECT_EQ(utils::GetActionEnum(c.name), c.action) << c.name;
}

TEST(Patterns, RegExpExactMatchTakesTheWholeTrimmedValue) {
  const struct {
    const char* value;
    const char* pattern;
    bool match;
  } cases[] = {
      {"10.1.4.7", "10\\.1\\..*", true},
      {" 10.1.4.7\n", "10\\.1\\..*", true},   // the value is trimmed
      {"10.10.4.7", "10\\.1\\..*", false},
      {"10.1.4.7", "1\\.4", false},             // a part never matches
      {"x10.1.4.7", "10\\.1\\.4\\.7|y", false}, // every alternative is anchored
      {"10.1.4.7y", "x|10\\.1\\.4\\.7", false},
      {"y", "x|y", true},
      {"aaaa", "(.)\\1{2,}", true},
      {"aab", "(.)\\1{2,}", false},
      {"a b", "a b", true},                      // the pattern itself is not trimmed
      {"", ".*", false},
      {"   ", ".*", false},
      {"abc", "", false},
      {"abc", "  ", false},
      {"abc", "a(", false},                      // an invalid pattern never matches
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::RegExpExactMatch(QString::fromUtf8(c.value), QString::fromUtf8(c.pattern)), c.match)
        << c.value << " / " << c.pattern;
  }
}

// Saves and restores the TZ variable around each test, since the zone belongs to the whole process
// and a changed one would leak into later tests.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Unset and empty are different settings, so the flag records whether the variable existed.
    // TearDown then removes it again instead of setting it to an empty text.
    hadTz_ = tz != nullptr;
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    if (tz) oldTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void useZone(const char* tz) {
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again; without it a zone used earlier could stay in effect.
    tzset();
  }
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(LocalTime, GatewayStampsInTheComputersZone) {
  // The stamp's zone is first turned into UTC and then into the computer's zone. 09:14:27 IST is
  // 5:30 ahead, giving 03:44:27 in UTC; 09:14:27 EDT is four hours behind, giving 13:14:27; 23:30
  // UTC is 18:30 in New York in December. Blank input gives "NA", an impossible date gives an
  // empty text, and an unknown zone returns the stamp as it came.
  const struct {
    const char* tz;
    const char* stamp;
    const char* local;
  } cases[] = {
      {"UTC", "2025-10-03 09:14:27 UTC", "Fri Oct 3 09:14:27 2025"},
      {"UTC", "  2025-10-03 09:14:27 ist ", "Fri Oct 3 03:44:27 2025"},
      {"UTC", "2025-10-03 09:14:27 EDT", "Fri Oct 3 13:14:27 2025"},
      {"UTC", "2025-01-03 09:14:27 EST", "Fri Jan 3 14:14:27 2025"},
      {"Asia/Kolkata", "2025-10-03 09:14:27 UTC", "Fri Oct 3 14:44:27 2025"},
      {"America/New_York", "2025-12-31 23:30:00 UTC", "Wed Dec 31 18:30:00 2025"},
      {"UTC", "2025-10-03 09:14:27 CET", "2025-10-03 09:14:27 CET"},  // unknown zone: unchanged
      {"UTC", "not a date UTC", ""},                                   // fields do not form a date
      {"UTC", "", "NA"},
      {"UTC", "   ", "NA"},
  };
  for (const auto& c : cases) {
    useZone(c.tz);
    EXPECT_EQ(utils::ConvertToLocalDateTime(c.stamp, "ignored"), QString::fromUtf8(c.local)) << c.tz << " " << c.stamp;
  }
}

TEST(Files, ReadDataFromFileStopsAtTheFirstZeroByte) {
  QTemporaryDir dir;
  const QString path = dir.filePath("data.txt");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The length is given because the array would otherwise end at the zero byte: "h", two bytes for
  // "é", "llo", the zero and "rest" make 1 + 2 + 3 + 1 + 4 = 11.
  f.write(QByteArray("h\xc3\xa9llo\0rest", 11));
  f.close();
  EXPECT_EQ(utils::ReadDataFromFile(path), QString::fromUtf8("h\xc3\xa9llo"));
  EXPECT_TRUE(utils::ReadDataFromFile(dir.filePath("missing")).isEmpty());
  EXPECT_TRUE(utils::ReadDataFromFile("  ").isEmpty());
}

TEST(Files, CheckFileExistsLooksAtTheFolder) {
  QTemporaryDir dir;
  // The file was never created, yet the answer is true because its folder exists. A true result
  // therefore does not promise that the file can be opened.
  EXPECT_TRUE(utils::checkFileExists(dir.filePath("not-yet.ini")));
  EXPECT_FALSE(utils::checkFileExists(dir.filePath("no-folder/app.ini")));
}

TEST(Files, GetIniConfigStr) {
  QTemporaryDir dir;
  const QString ini = dir.filePath("app.ini");
  QFile f(ini);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The quotes keep the inner spaces when the INI file is read, so the trimmed result checked
  // below is the work of getIniConfigStr.
  f.write("[GENERALSETTINGS]\nDownloadDir=\"  /data/dl/  \"\nAUTOINIT=FALSE\n");
  f.close();
  AppStateMgr::SetIniFile(ini);
  // Both outputs start with old text, so the checks show that a call overwrites the value and
  // clears the error rather than leaving them.
  QString value = "stale", error = "stale";
  EXPECT_TRUE(utils::getIniConfigStr("GENERALSETTINGS", "DownloadDir", "def", value, error));
  EXPECT_EQ(value, "/data/dl/");
  EXPECT_TRUE(error.isEmpty());
  // A missing key is not a failure: the call returns true and gives the default, trimmed like a
  // stored value.
  EXPECT_TRUE(utils::getIniConfigStr("GENERALSETTINGS", "Missing", " def ", value, error));
  EXPECT_EQ(value, "def");
  EXPECT_TRUE(utils::getIniConfigStr("GENERALSETTINGS", "AUTOINIT", "true", value, error));
  EXPECT_EQ(value, "FALSE");

  AppStateMgr::SetIniFile(dir.filePath("gone/app.ini"));
  // False is returned only when the INI path fails the check, here because its folder is missing.
  // The value is then emptied and the default is not used, so callers must look at the result.
  EXPECT_FALSE(utils::getIniConfigStr("GENERALSETTINGS", "DownloadDir", "def", value, error));
  EXPECT_TRUE(value.isEmpty());
  EXPECT_EQ(error, "INI file not found");
}

TEST(UserAndMachine, LogInNameAndDirectoryDomain) {
  setenv("LOGNAME", "carol", 1);
  EXPECT_EQ(utils::getSystemUserName(), "carol");
  unsetenv("LOGNAME");
  EXPECT_TRUE(utils::getSystemUserName().isEmpty());
  {
    // LOGNAME is still unset here, so "dave" can come only from the fake.
    FixedLoginName fake("dave");
    EXPECT_EQ(utils::getSystemUserName(), "dave");
  }
  FixedDirectoryDomain domain(" corp.example ");
  EXPECT_EQ(utils::getUserDnsDomain(), "corp.example");
}

TEST(CapsLock, ToastsOnlyWhenTheIndicatorIsOn) {
  RecordingToast toast;
  FixedCapsLock caps(false);
  utils::CheckCapsLockState();
  EXPECT_TRUE(toast.texts().isEmpty());
  caps.set(true);
  utils::CheckCapsLockState();
  // The list covers both calls, so exactly one entry also proves that the first call, with the
  // indicator off, added nothing.
  ASSERT_EQ(toast.texts(), QStringList{"CapsLock is on"});
  EXPECT_EQ(toast.headers(), QStringList{QString()});
}

TEST(DisplayText, OutsideTextIsEscapedAndKeepsItsLines) {
  // Markup characters are escaped, while line ends become real <br> tags, so the tags must not
  // pass through the escaping. "\r\n" counts as one line end and gives one <br>, not two.
  struct {
    const char* text;
    const char* html;
  } cases[] = {
      {"", "<span style=\"white-space:pre-wrap;\"></span>"},
      {"Session <b>ended</b> & more", "<span style=\"white-space:pre-wrap;\">Session &lt;b&gt;ended&lt;/b&gt; &amp; more</span>"},
      {"line one\nline \"two\"\r\n3", "<span style=\"white-space:pre-wrap;\">line one<br>line &quot;two&quot;<br>3</span>"},
      {"<a href=\"http://x\">x</a>", "<span style=\"white-space:pre-wrap;\">&lt;a href=&quot;http://x&quot;&gt;x&lt;/a&gt;</span>"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::PlainTextToRichText(QString::fromUtf8(c.text)), QString::fromUtf8(c.html));
}

}  // namespace

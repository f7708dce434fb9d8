// The INI file: defaults of a file without the groups, the truth tables of its values, a file
// an earlier run wrote (group details under scrambled keys, legacy passwords), and round trips.
#include "appcore/app_ini.h"
#include "appcore/utils.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks how the settings helpers turn INI text into values, with each file placed in a temporary
// directory of the test. The input is a copied fixture or text built on the spot, read through a
// QSettings object or, for the upgrade switch and the logging level, by path. The last test goes
// the other way: it writes the details of two agents, searches the raw bytes for clear text, then
// reads both back through a new object.
const QString kFixtures = QStringLiteral(QORA_SOURCE_DIR "/tests/app/fixtures/");

// A private copy of a fixture (tests never write into the source tree).
QString copyFixture(const QTemporaryDir& dir, const QString& name) {
  const QString path = dir.filePath(name);
  // QFile::copy refuses to overwrite, so a file already under this name must go first.
  QFile::remove(path);
  EXPECT_TRUE(QFile::copy(kFixtures + name, path));
  // The copy takes over the source's permissions, so a read-only fixture would otherwise give a
  // file that can't be written.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
  return path;
}

// Uses one file name, so a second call in the same directory replaces the first text. The file is
// flushed and closed when f goes at the return, before the caller reads it.
QString writeIni(const QTemporaryDir& dir, const QByteArray& text) {
  const QString path = dir.filePath("table.ini");
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
  return path;
}

TEST(AppIni, DefaultsOfAFileWithoutTheGroups) {
  QTemporaryDir dir;
  const QString ini = copyFixture(dir, "app_defaults.ini");
  QSettings settings(ini, QSettings::IniFormat);
  const AppIni::StartupSettings startup = AppIni::ReadStartupSettings(settings);
  EXPECT_TRUE(startup.autoInit);
  EXPECT_FALSE(startup.askBeforeDownload);
  EXPECT_TRUE(AppIni::ReadUpgradeEnabled(ini));
  QORALoggingLevel level = QORA_LOG_NONE;
  EXPECT_TRUE(AppIni::ReadSdkLoggingLevel(ini, level));
  EXPECT_EQ(level, QORA_LOG_NOTIFY);
  const AppTypes::GroupDetails_s group = AppIni::ReadGroupDetails(settings, "agent-x");
  EXPECT_EQ(group.groupName, "NONE");
  EXPECT_EQ(group.displayRelative, 1);
  EXPECT_EQ(group.submissionRelative, 1);
}

TEST(AppIni, MissingFolderKeepsTheLevelAndCountsUpgradesOn) {
  QTemporaryDir dir;
  const QString ini = dir.filePath("gone/app.ini");
  // Logged, then read as a file without the key.
  QORALoggingLevel level = QORA_LOG_REQRESP;
  // Starting from REQRESP shows that the default is written over the caller's level.
  EXPECT_TRUE(AppIni::ReadSdkLoggingLevel(ini, level));
  EXPECT_EQ(level, QORA_LOG_NOTIFY);
  EXPECT_TRUE(AppIni::ReadUpgradeEnabled(ini));
}

TEST(AppIni, TruthTablesOfTheSwitches) {
  QTemporaryDir dir;
  // Of the values present, only "false" in its three spellings switches anything off; "0", "no",
  // an empty value and "falsely" count as on. AskBeforeDownload alone tells an absent key (false)
  // from an empty one (true).
  const struct {
    const char* value;  // null: key absent
    bool autoInit;      // AUTOINIT with this value
    bool ask;           // AskBeforeDownload with this value
    bool upgrade;       // Upgrade/Enabled with this value
  } cases[] = {
      {nullptr, true, false, true}, {"false", false, false, false}, {"FALSE", false, false, false},
      {"False", false, false, false}, {"0", true, true, true},      {"no", true, true, true},
      {"true", true, true, true},     {"", true, true, true},       {"falsely", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    QByteArray text = "[GENERALSETTINGS]\n";
    if (c.value) text += QByteArray("AUTOINIT=") + c.value + "\nAskBeforeDownload=" + c.value + "\n";
    text += "[Upgrade]\n";
    if (c.value) text += QByteArray("Enabled=") + c.value + "\n";
    const QString ini = writeIni(dir, text);
    QSettings settings(ini, QSettings::IniFormat);
    const AppIni::StartupSettings startup = AppIni::ReadStartupSettings(settings);
    EXPECT_EQ(startup.autoInit, c.autoInit);
    EXPECT_EQ(startup.askBeforeDownload, c.ask);
    EXPECT_EQ(AppIni::ReadUpgradeEnabled(ini), c.upgrade);
  }
}

TEST(AppIni, RulesOfListsTypesAndLocation) {
  // Empty pieces are dropped, so splitting "a;;b;" and joining it again gives "a;b", not the first
  // text.
  EXPECT_EQ(AppIni::SplitList("a;;b;"), (QStringList{"a", "b"}));
  EXPECT_TRUE(AppIni::SplitList("").isEmpty());
  EXPECT_EQ(AppIni::JoinList({"a", "b"}), "a;b");
  // Only the exact text "FQDN" gives 0 here; lower case, empty or unknown text falls to 1.
  const struct {
    const char* text;
    int relative;
  } types[] = {{"FQDN", 0}, {"RELATIVE", 1}, {"fqdn", 1}, {"", 1}, {"other", 1}};
  for (const auto& t : types) EXPECT_EQ(AppIni::RelativeFlag(t.text), t.relative) << t.text;
  EXPECT_EQ(AppIni::RelativeText(0), "FQDN");
  EXPECT_EQ(AppIni::RelativeText(7), "RELATIVE");
  // Unlike the type, case and outer spaces don't matter here, but the whole word must match:
  // "SYSTEMS" fails.
  for (const char* yes : {"SYSTEM", "system", " System "}) EXPECT_TRUE(AppIni::IsSystemSettingsLocation(yes)) << yes;
  for (const char* no : {"", "MANUAL", "SYSTEMS"}) EXPECT_FALSE(AppIni::IsSystemSettingsLocation(no)) << no;
}

TEST(AppIni, AFileAnEarlierRunWrote) {
  QTemporaryDir dir;
  const QString ini = copyFixture(dir, "app_settings.ini");
  QSettings settings(ini, QSettings::IniFormat);
  const AppIni::StartupSettings startup = AppIni::ReadStartupSettings(settings);
  EXPECT_FALSE(startup.autoInit);
  EXPECT_TRUE(startup.askBeforeDownload);  // "0" is not "false"
  EXPECT_FALSE(AppIni::ReadUpgradeEnabled(ini));
  QORALoggingLevel level = QORA_LOG_NONE;
  EXPECT_TRUE(AppIni::ReadSdkLoggingLevel(ini, level));
  EXPECT_EQ(level, QORA_LOG_DEBUG);

  const AppTypes::GroupDetails_s group = AppIni::ReadGroupDetails(settings, "agent1");
  EXPECT_EQ(group.groupName, "staff");
  EXPECT_EQ(group.userId, "alice");
  EXPECT_EQ(group.separator, "@");
  EXPECT_EQ(group.displayRelative, 0);
  EXPECT_EQ(group.submissionRelative, 1);  // "relative" is not "FQDN"
  EXPECT_EQ(AppIni::ReadGroupDetails(settings, "agent2").groupName, "NONE");

  settings.beginGroup(AppIni::GRP_PROXY);
  EXPECT_TRUE(AppIni::IsSystemSettingsLocation(settings.value(AppIni::PROXY_SETTINGS_LOCATION).toString()));
  EXPECT_EQ(AppIni::ReadLegacyPassword(settings.value(AppIni::PROXY_PASSWORD).toString(), true), "P@ss w0rd!");
  // The keys below are looked up from the root; with the proxy group still open, its name would be
  // put before them.
  settings.endGroup();
  EXPECT_EQ(AppIni::ReadLegacyPassword(settings.value(AppIni::SYSTEM_PROXY_PSWD).toString(), false),
            "clear-system-secret");
  EXPECT_EQ(AppIni::ReadLegacyPassword(settings.value("SSLSettings/client/Password").toString(), false),
            "clear-cert-secret");
}

TEST(AppIni, GroupDetailsRoundTripWithScrambledKeysAndValues) {
  QTemporaryDir dir;
  const QString ini = dir.filePath("app.ini");
  {
    // This object must be gone before the raw read below, as QSettings may hold changes back until
    // its destructor writes them.
    QSettings settings(ini, QSettings::IniFormat);
    // The last two numbers are the submission flag, then the display flag. The 0 here comes back
    // as submissionRelative 0 and is what puts USERID_SUBMISSION_TYPE=FQDN in the raw file; agentB
    // has them the other way round.
    AppIni::WriteGroupDetails(settings, "agentA", {"", " # ", "bob", 0, 1});
    AppIni::WriteGroupDetails(settings, "agentB", {QString::fromUtf8("\xc3\xa9quipe\xe2\x82\xac"), "@", "eve", 1, 0});
  }
  QFile raw(ini);
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  const QByteArray text = raw.readAll();
  EXPECT_FALSE(text.contains("bob"));  // neither value nor key in clear
  EXPECT_FALSE(text.contains("GROUPNAME"));
  EXPECT_TRUE(text.contains("USERID_SUBMISSION_TYPE=FQDN"));

  QSettings settings(ini, QSettings::IniFormat);
  const AppTypes::GroupDetails_s a = AppIni::ReadGroupDetails(settings, "agentA");
  EXPECT_EQ(a.groupName, "NONE");  // an empty group is stored as "NONE" and reads as no group
  // Written as " # ": the spaces around it don't survive the round trip.
  EXPECT_EQ(a.separator, "#");
  EXPECT_EQ(a.userId, "bob");
  EXPECT_EQ(a.submissionRelative, 0);
  EXPECT_EQ(a.displayRelative, 1);
  const AppTypes::GroupDetails_s b = AppIni::ReadGroupDetails(settings, "agentB");
  EXPECT_EQ(b.groupName, QString::fromUtf8("\xc3\xa9quipe\xe2\x82\xac"));
}

}  // namespace

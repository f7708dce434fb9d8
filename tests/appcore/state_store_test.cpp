// The state store: fresh defaults, what each of the three resets keeps, the INI path rule, the
// services list, the secret holders, the download-list name, the URL macros and the bridge
// registry.
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs first: nothing has touched the store yet.
TEST(StateStore, FreshDefaults) {
  // The store is static, so these checks hold only while no earlier test in the same process has
  // called a setter or a reset. A test added above this one must leave the store alone.
  EXPECT_EQ(AppStateMgr::GetAppState(), APP_STATE_START);
  EXPECT_FALSE(AppStateMgr::IsSdkInitialized());
  EXPECT_EQ(AppStateMgr::GetEmailInputLength(), 50);
  EXPECT_EQ(AppStateMgr::GetMaxUserIDInputLength(), 30);
  EXPECT_EQ(AppStateMgr::GetStartRecord(), 1);
  EXPECT_EQ(AppStateMgr::getUserIDDisplayLetterCase(), LETTER_CASE_AS_IS);
  EXPECT_EQ(AppStateMgr::GetUserIDResponseLetterCase(), LETTER_CASE_AS_IS);
  EXPECT_EQ(AppStateMgr::getActCodeOtpDisplayCase(), LETTER_CASE_AS_IS);
  EXPECT_EQ(AppStateMgr::getActCodeOtpResponseCase(), LETTER_CASE_AS_IS);
  EXPECT_EQ(AppStateMgr::GetUpdateRequestedForChallenge(), AppTypes::CHLNG_NONE);
  EXPECT_TRUE(AppStateMgr::IsUserNameFieldEditable());
  EXPECT_TRUE(AppStateMgr::IsAutoSubmitLoginID());
  EXPECT_FALSE(AppStateMgr::ShowVirtualKeyboard());
  EXPECT_FALSE(AppStateMgr::IsProxySettingAvailable());
  EXPECT_EQ(AppStateMgr::GetLoggingLevel(), QORA_LOG_NONE);
  EXPECT_EQ(AppStateMgr::GetTotpMode(), TOTP_MODE_OFF);
  EXPECT_EQ(AppStateMgr::GetUpgradeStatus(), UPGRADE_NONE);
  EXPECT_EQ(AppStateMgr::GetControlPanelMode(), AppTypes::CP_MODE_NONE);
  // A fresh store names the group with the text "NONE", while each of the three resets leaves the
  // name empty (the "group texts" row below expects "||"). A reset store is therefore not the same
  // as a fresh one, and code that tests for "no group" meets both values.
  EXPECT_EQ(AppStateMgr::GetGroupDetails().groupName, "NONE");
  const VuntDetails_s vunt = AppStateMgr::GetVuntDetails();
  // Port 0 goes together with both flags being true, so the flags alone do not tell that a local
  // proxy port has been set.
  EXPECT_EQ(vunt.localProxyPort, 0);
  EXPECT_TRUE(vunt.localProxyFlag);
  EXPECT_TRUE(vunt.systemWideProxy);
  EXPECT_FALSE(AppStateMgr::HasServiceDetails());
  // The language reaches the page only through its macro.
  AppStateMgr::UpdateKeywordsMap();
  // Macros are read from a map that UpdateKeywordsMap fills from the store, so the rebuild has to
  // come before the replacement.
  EXPECT_EQ(AppStateMgr::ReplaceMacrosFromString("__LANGUAGE__"), "en-us");
}

// Fills every item that one of the resets touches, plus some that none touches.
void fillStore() {
  // The values here differ from what a clearing reset leaves, so a kept item can be told from a
  // cleared one: the dashboard state reads "4" in the table below and the start state "0".
  AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
  AppStateMgr::SetSdkInitialized(true);
  AppStateMgr::SetUpdateUrl("https://updates/");
  AppStateMgr::BlockCopyPaste(true);
  AppStateMgr::BlockPrintScreen(true);
  AppStateMgr::SetForgotLoginIDVisible(true);
  // One default-built entry is enough, because the table asks only whether a list is present. The
  // store takes the list over through the moved pointer.
  auto services = std::make_unique<std::vector<QORAService_s>>(1);
  AppStateMgr::SetServiceDetails(std::move(services));
  AppStateMgr::SetIsADUser(true);
  AppStateMgr::SetSessionUserName("alice");
  AppStateMgr::SetSessionPassword("s3cret");
  AppStateMgr::SetDisplayUserName("Alice");
  AppStateMgr::SetPrimaryGroupName("staff");
  AppStateMgr::SetSecondaryGroupNames({"a", "b"});
  AppStateMgr::SetSwitchUser(true);
  AppStateMgr::SetGroupDetails({"staff", "@", "alice", 0, 0});
  AppStateMgr::SetUpdatePasswordChallengeCount(2);
  AppStateMgr::SetUpdateUpdateSecQaChallengeCount(3);
  AppStateMgr::SetUpdatedPassword("n3w");
  AppStateMgr::SetSessionID("sid-1");
  AppStateMgr::InitiateLogOffOnDeviceDelete(true);
  AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_URL, "https://cp/");
  AppStateMgr::SetUUIDOfUpdatedNotification("uuid-1");
  AppStateMgr::SetPassExpiryEpochTS("1700000000");
  AppStateMgr::SetPassExpiryMessage("soon");
  AppStateMgr::SetNotificationFrameActive(true);
  AppStateMgr::SetLoginIds({"alice", "alice2"});
  AppStateMgr::SetUpdateRequestedForChallenge(AppTypes::CHLNG_PASSWORD);
  // kept by every reset
  AppStateMgr::SetCurrentProfile("Demo", "gw.example", 8443, "agent", "", "", "", 0);
  // This call also turns IsProxySettingAvailable from its fresh false to true, which the "proxy"
  // row reads together with host and port.
  AppStateMgr::SetProxySettings("proxy", 3128, "u", "p", "", "MANUAL");
  AppStateMgr::SetLoggingLevel(QORA_LOG_DEBUG);
  AppStateMgr::SetAgentId("agent-id");
  AppStateMgr::SetTotpUsernames({"alice"});
  AppStateMgr::SetVuntDetails(true, 9000, false);
  AppStateMgr::SetEmailInputLength(80);
}

// The failure message prints these as numbers: 0 is the full reset, 1 the log-off and 2 the switch
// of user. Reordering them changes what a failing run reports.
enum class Reset { Full, LogOff, SwitchUser };

TEST(StateStore, WhatEachResetKeeps) {
  // For each item: its value after the full, the log-off and the switch-user reset ("set" =
  // the value fillStore gave it).
  struct Row {
    const char* item;
    // A function rather than a value, because the same row is read again after each of the three
    // resets and has to ask the store at that moment.
    std::function<QString()> value;
    // Expected values are texts, so flags, numbers and lists can share one table. An empty text
    // stands for a cleared string or an empty list.
    const char* afterFull;
    const char* afterLogOff;
    const char* afterSwitchUser;
  };
  // These two helpers turn flags and numbers into the table's texts. The rows capture them by
  // reference, so they must be declared before the table and live as long as it does.
  auto b = [](bool v) { return QString(v ? "true" : "false"); };
  auto n = [](int v) { return QString::number(v); };
  // The columns show three groups of items. Session identity and group data go in every reset;
  // items such as the session id and the expiry texts survive only a switch of user; the profile,
  // proxy and logging level survive all three. An item added to the store needs a row here and a
  // value in fillStore that differs from its cleared state.
  const Row rows[] = {
      {"view state", [&] { return n(AppStateMgr::GetAppState()); }, "0", "4", "4"},
      {"sdk initialised", [&] { return b(AppStateMgr::IsSdkInitialized()); }, "false", "true", "true"},
      {"copy-paste blocked", [&] { return b(AppStateMgr::IsCopyPasteBlocked()); }, "false", "true", "true"},
      {"print-screen blocked", [&] { return b(AppStateMgr::IsPrintScreenBlocked()); }, "false", "true", "true"},
      {"forgot-login-id link", [&] { return b(AppStateMgr::IsForgotLoginIDLinkVisible()); }, "false", "true", "true"},
      {"update url", [&] { return AppStateMgr::GetUpdateUrl(); }, "", "", "https://updates/"},
      {"services", [&] { return b(AppStateMgr::HasServiceDetails()); }, "false", "false", "true"},
      {"AD user", [&] { return b(AppStateMgr::IsADUser()); }, "false", "false", "false"},
      {"session user", [&] { return AppStateMgr::GetSessionUsername(); }, "", "", ""},
      {"session password", [&] { return AppStateMgr::GetSessionPassword(); }, "", "", ""},
      {"display name", [&] { return AppStateMgr::GetDisplayUserName(); }, "", "", ""},
      {"primary group", [&] { return AppStateMgr::GetPrimaryGroupName(); }, "", "", ""},
      {"secondary groups", [&] { return AppStateMgr::GetSecondaryGroupNames().join(","); }, "", "", ""},
      {"switch user", [&] { return b(AppStateMgr::IsSwitchUser()); }, "false", "false", "false"},
      {"group texts", [&] {
         // The separators keep the three texts apart, so a reset that left one of them filled
         // shows which one: only the user id left would read "||alice".
         auto g = AppStateMgr::GetGroupDetails();
         return g.groupName + "|" + g.separator + "|" + g.userId;
       }, "||", "||", "||"},
      {"group flags", [&] {
         auto g = AppStateMgr::GetGroupDetails();
         return n(g.submissionRelative) + n(g.displayRelative);
       }, "00", "00", "00"},
      {"password update count", [&] { return n(AppStateMgr::GetUpdatePasswordChallengeCount()); }, "0", "0", "2"},
      {"secqa update count", [&] { return n(AppStateMgr::GetUpdateSecQaChallengeCount()); }, "0", "0", "3"},
      {"updated password", [&] { return AppStateMgr::GetUpdatedPassword(); }, "", "", "n3w"},
      {"session id", [&] { return AppStateMgr::GetSessionID(); }, "", "", "sid-1"},
      {"log off on device delete", [&] { return b(AppStateMgr::IsLogOffOnDeviceDeleteInitiated()); }, "false", "false", "true"},
      {"control panel", [&] { return n(AppStateMgr::GetControlPanelMode()) + AppStateMgr::GetControlPanelData(); }, "0", "0", "1https://cp/"},
      {"answered notification", [&] { return AppStateMgr::GetUUIDOfUpdatedNotification(); }, "", "", "uuid-1"},
      {"expiry stamp", [&] { return AppStateMgr::GetPassExpiryEpochTS(); }, "", "", "1700000000"},
      {"expiry message", [&] { return AppStateMgr::GetPassExpiryMessage(); }, "", "", "soon"},
      {"notification screen", [&] { return b(AppStateMgr::IsNotificationFrameActive()); }, "false", "false", "true"},
      {"login ids", [&] { return AppStateMgr::GetLoginIds().join(","); }, "", "", "alice,alice2"},
      {"requested update", [&] { return n(AppStateMgr::GetUpdateRequestedForChallenge()); }, "27", "27", "4"},
      {"profile", [&] { return AppStateMgr::GetCurrentProfileName(); }, "Demo", "Demo", "Demo"},
      {"proxy", [&] {
         // GetProxySettings answers through its reference arguments, so all six must be passed
         // although only host and port are compared. The expected text is "proxy", "3128" and
         // "true" joined.
         QString h, u, p, e, m;
         int port = 0;
         AppStateMgr::GetProxySettings(h, port, u, p, e, m);
         return h + n(port) + b(AppStateMgr::IsProxySettingAvailable());
       }, "proxy3128true", "proxy3128true", "proxy3128true"},
      {"logging level", [&] { return n(AppStateMgr::GetLoggingLevel()); }, "5", "5", "5"},
      {"agent id", [&] { return AppStateMgr::GetAgentId(); }, "agent-id", "agent-id", "agent-id"},
      {"totp users", [&] { return n(static_cast<int>(AppStateMgr::GetTotpUsernames().size())); }, "1", "1", "1"},
      {"local proxy", [&] { return n(AppStateMgr::GetVuntDetails().localProxyPort); }, "9000", "9000", "9000"},
      {"gateway setting", [&] { return n(AppStateMgr::GetEmailInputLength()); }, "80", "80", "80"},
  };
  for (Reset reset : {Reset::Full, Reset::LogOff, Reset::SwitchUser}) {
    // The store is filled again in each round, because the reset before has cleared part of it.
    // Without this, the switch-user round would find the session id already emptied by the log-off
    // round.
    fillStore();
    switch (reset) {
      case Reset::Full: AppStateMgr::ResetAppState(); break;
      case Reset::LogOff: AppStateMgr::ResetAppStateOnLogOff(); break;
      case Reset::SwitchUser: AppStateMgr::ClearAppStateOnSwitchUser(); break;
    }
    for (const Row& row : rows) {
      const char* expected = reset == Reset::Full ? row.afterFull : reset == Reset::LogOff ? row.afterLogOff : row.afterSwitchUser;
      // The expected text is wrapped in a QString so that contents are compared and not pointers.
      // EXPECT lets the remaining rows run after a mismatch, so one run lists every wrong item
      // with its reset.
      EXPECT_EQ(row.value(), QString::fromUtf8(expected)) << row.item << " after reset " << static_cast<int>(reset);
    }
  }
}

TEST(StateStore, MacroMapIsRebuiltByTheLogOffResetFromTheClearedValues) {
  fillStore();
  AppStateMgr::SetAppVersion("1.2");
  // The setters do not write to the macro map, so this call is what makes the version and the
  // filled values visible to the replacement.
  AppStateMgr::UpdateKeywordsMap();
  EXPECT_EQ(AppStateMgr::ReplaceMacrosFromString("__USERNAME__/__SID__/__APPVERSION__"), "alice/sid-1/1.2");
  AppStateMgr::ResetAppStateOnLogOff();
  // There is no rebuild between the reset and this line, so the reset must do it itself, after
  // clearing. User name and session id have become empty while version and profile name are kept:
  // "" + "/" + "" + "/" + "1.2" + "/" + "Demo" gives "//1.2/Demo".
  EXPECT_EQ(AppStateMgr::ReplaceMacrosFromString("__USERNAME__/__SID__/__APPVERSION__/__AGENTNAME__"), "//1.2/Demo");
}

TEST(StateStore, IniPathIgnoresBlankArguments) {
  AppStateMgr::SetIniFile("/opt/app/qora.ini");
  // An empty or all-space path is ignored and does not clear the setting, so a path once set can
  // be replaced but not removed through this setter.
  AppStateMgr::SetIniFile("");
  AppStateMgr::SetIniFile("   ");
  EXPECT_EQ(AppStateMgr::GetIniFile(), "/opt/app/qora.ini");
  AppStateMgr::SetIniFile(" /other.ini ");
  EXPECT_EQ(AppStateMgr::GetIniFile(), " /other.ini ");  // kept as given
}

TEST(StateStore, TrimmedSetters) {
  // Trimming is decided setter by setter. Application name and primary group lose their outer
  // spaces, while the session user name keeps them, so a caller that compares names must not
  // assume one rule for all.
  AppStateMgr::SetAppName("  Trevana ");
  AppStateMgr::SetPrimaryGroupName(" g ");
  AppStateMgr::SetSessionUserName(" bob ");
  EXPECT_EQ(AppStateMgr::GetAppName(), "Trevana");
  EXPECT_EQ(AppStateMgr::GetPrimaryGroupName(), "g");
  EXPECT_EQ(AppStateMgr::GetSessionUsername(), " bob ");  // as given
}

TEST(StateStore, UpdateServiceDetailsChangesTheFirstMatchOnly) {
  // Three entries, two of them with the same name, so the update can show that it stops at the
  // first match. The other members keep their defaults, which the checks on the untouched entries
  // rely on.
  auto list = std::make_unique<std::vector<QORAService_s>>(3);
  (*list)[0].serviceName = "web";
  (*list)[1].serviceName = "db";
  (*list)[2].serviceName = "db";
  AppStateMgr::SetServiceDetails(std::move(list));

  QORAService_s update;
  update.serviceName = "db";
  update.accessStarted = true;
  update.localPort = 4000;
  // The target host is filled in to show that an update carries over only some members: access
  // state and local port arrive in the stored entry, the host does not.
  update.targetHost = "not copied";
  AppStateMgr::UpdateServiceDetails(update);
  // Neither this name nor the empty one below is in the list. Both calls must leave the entries as
  // they are and must not append a new one, which the size check of 3 confirms.
  update.serviceName = "nothing";
  AppStateMgr::UpdateServiceDetails(update);
  update.serviceName = "";
  AppStateMgr::UpdateServiceDetails(update);

  const auto kept = AppStateMgr::GetServiceDetails();
  // ASSERT and not EXPECT, because the lines below index the list and would read past its end if
  // it were shorter.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_FALSE(kept[0].accessStarted);
  EXPECT_TRUE(kept[1].accessStarted);
  EXPECT_EQ(kept[1].localPort, 4000);
  EXPECT_TRUE(kept[1].targetHost.empty());
  EXPECT_FALSE(kept[2].accessStarted);
  EXPECT_EQ(kept[2].localPort, 0);

  // Passing null drops the list, so HasServiceDetails answers false afterwards. That differs from
  // a list that is present but empty.
  AppStateMgr::SetServiceDetails(nullptr);
  AppStateMgr::UpdateServiceDetails(update);  // no list: nothing happens
  EXPECT_FALSE(AppStateMgr::HasServiceDetails());
}

TEST(StateStore, SecretsComeBackAsGivenAndAreClearedByResets) {
  // The text holds a Latin-1 letter, the euro sign from above Latin-1, and a trailing space. A
  // holder that narrowed the characters or trimmed the text would not give it back unchanged.
  const QString password = QString::fromUtf8("p\xc3\xa4ss w\xe2\x82\xac rd ");
  AppStateMgr::SetSessionPassword(password);
  EXPECT_EQ(AppStateMgr::GetSessionPassword(), password);  // clear text, untrimmed
  AppStateMgr::SetUpdatedPassword("  new one ");
  EXPECT_EQ(AppStateMgr::GetUpdatedPassword(), "new one");  // trimmed
  AppStateMgr::SetSessionPassword("second");
  EXPECT_EQ(AppStateMgr::GetSessionPassword(), "second");
  // The two secrets have different lifetimes: a switch of user empties the session password but
  // keeps the updated one, which goes only with the log-off reset below.
  AppStateMgr::ClearAppStateOnSwitchUser();
  EXPECT_TRUE(AppStateMgr::GetSessionPassword().isEmpty());
  EXPECT_EQ(AppStateMgr::GetUpdatedPassword(), "new one");
  AppStateMgr::ResetAppStateOnLogOff();
  EXPECT_TRUE(AppStateMgr::GetUpdatedPassword().isEmpty());
}

TEST(StateStore, DownloadListGroupName) {
  AppStateMgr::SetSessionUserName("alice");
  AppStateMgr::SetAgentId("AgEnT");
  // Scramble takes its argument by non-const reference, so a named variable is needed and a
  // literal would not compile.
  QString user = "alice";
  // The name is the scrambled user name, the agent id with its case kept, and a fixed ending. A
  // change to the long-standing scrambled form would therefore also change this name for existing
  // users.
  EXPECT_EQ(AppStateMgr::GetDownloadListIniName(), utils::Scramble(user) + "_AgEnT_DownloadItemList");
}

TEST(Macros, ReplacementOrderAndRules) {
  AppStateMgr::SetCurrentProfile("Prof", "gw.bank.example", 443, "", "", "", "", 0);
  AppStateMgr::SetAppVersion("25.10.03");
  AppStateMgr::SetSdkVersion("3.1");
  AppStateMgr::SetAppDirPath("/opt/trevana");
  AppStateMgr::SetAppName("Trevana");
  AppStateMgr::SetSessionID("S1");
  AppStateMgr::SetSessionUserName("__SID__ and __USERNAME__");
  // One rebuild after all setters is enough, since the map takes the values as they stand at this
  // moment.
  AppStateMgr::UpdateKeywordsMap();
  // A known macro with an empty value disappears, as "[__SSOTOKEN__]" gives "[]", while an unknown
  // one stays in the text. The host is inserted without its port, so the template supplies ":8443"
  // itself.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://__CONNECTEDIP__:8443/reg?view=register", "https://gw.bank.example:8443/reg?view=register"},
      {"__APPVERSION__ __SDKVERSION__ __APP_PATH__ __APP_NAME__ __AGENTNAME__",
       "25.10.03 3.1 /opt/trevana Trevana Prof"},
      {"[__SSOTOKEN__][__LANGUAGE__]", "[][en-us]"},
      {"__username__ __Username__", "__username__ __Username__"},  // lower case kept
      {"__OTHER__", "__OTHER__"},
      // The user name holds "__USERNAME__": inserted once, not expanded again; "__SID__" comes
      // before "__USERNAME__" in the order, so the one inside the value stays too.
      {"u=__USERNAME__&s=__SID__", "u=__SID__ and __USERNAME__&s=S1"},
      {"__USERNAME____USERNAME__", "__SID__ and __USERNAME____SID__ and __USERNAME__"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppStateMgr::ReplaceMacrosFromString(c.in), QString::fromUtf8(c.out)) << c.in;

  // A later name in the order is replaced inside an earlier value.
  AppStateMgr::SetCurrentProfile("by __USERNAME__", "h", 1, "", "", "", "", 0);
  AppStateMgr::SetSessionUserName("bob");
  AppStateMgr::UpdateKeywordsMap();
  // Here "__AGENTNAME__" first becomes "by __USERNAME__", and because "__USERNAME__" comes later
  // in the order it is then replaced inside that value. The result depends on the order of names,
  // so moving one changes the output.
  EXPECT_EQ(AppStateMgr::ReplaceMacrosFromString("__AGENTNAME__"), "by bob");

  // A snapshot: a profile change reaches the macros only at the next rebuild.
  AppStateMgr::SetCurrentProfile("P", "new.host", 1, "", "", "", "", 0);
  EXPECT_EQ(AppStateMgr::ReplaceMacrosFromString("__CONNECTEDIP__"), "h");
  AppStateMgr::UpdateKeywordsMap();
  EXPECT_EQ(AppStateMgr::ReplaceMacrosFromString("__CONNECTEDIP__"), "new.host");
}

TEST(Macros, UrlFormEncodesValuesAndNeverRescansThem) {
  AppStateMgr::SetCurrentProfile("by __USERNAME__", "gw.example", 1, "", "", "", "", 0);
  // Each character that would break a query is covered: "&" becomes %26, "=" %3D, the space %20
  // and "/" %2F, and "é" becomes its two UTF-8 bytes, %C3%A9.
  AppStateMgr::SetSessionUserName("a&b=c d/é");
  AppStateMgr::SetSessionID("S 1");
  AppStateMgr::UpdateKeywordsMap();
  // Only the inserted values are encoded. The "/", "?", "&" and "=" of the template itself stay,
  // so the template must already be a valid address.
  EXPECT_EQ(AppStateMgr::ReplaceMacrosInUrl("https://__CONNECTEDIP__/p?u=__USERNAME__&s=__SID__&l=__LANGUAGE__"),
            "https://gw.example/p?u=a%26b%3Dc%20d%2F%C3%A9&s=S%201&l=en-us");
  // The plain form would go on to replace the name inside this value. The URL form leaves it, so
  // text from a value cannot pull in another macro.
  EXPECT_EQ(AppStateMgr::ReplaceMacrosInUrl("x=__AGENTNAME__"), "x=by%20__USERNAME__");
  EXPECT_EQ(AppStateMgr::ReplaceMacrosInUrl("__username__"), "__username__");
}

// Counts destructor runs through a pointer to a counter of the test, so the test can see which
// objects the registry deletes. The counter must outlive every instance.
class Tracked : public QObject {
 public:
  explicit Tracked(int* deletions) : deletions_(deletions) {}
  ~Tracked() override { ++*deletions_; }

 private:
  int* deletions_;
};

TEST(BridgeRegistry, RegisterReadAndRemove) {
  int deletions = 0;
  // Asking for a kind that has no objects gives an empty map. This also requires that no earlier
  // test has left a bridge registered for it.
  EXPECT_TRUE(AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_BROWSER).isEmpty());
  AppStateMgr::RemoveJsBridgeObject(AppTypes::JSB_BROWSER);  // nothing registered: nothing happens

  auto* first = new Tracked(&deletions);
  auto* second = new Tracked(&deletions);
  auto* replaced = new Tracked(&deletions);
  // The same kind and name are registered twice. The second call only overwrites the stored
  // pointer, so "replaced" stays the test's to delete, while "first" and "second" pass to the
  // registry when their kind is removed.
  AppStateMgr::addJavascriptAPIObject(AppTypes::JSB_ZAVRID_API, "ZAVRIDAPI", replaced);
  AppStateMgr::addJavascriptAPIObject(AppTypes::JSB_ZAVRID_API, "ZAVRIDAPI", first);
  AppStateMgr::addJavascriptAPIObject(AppTypes::JSB_ZAVRID_API, "Other", second);
  // This object is owned by the unique_ptr and only lent to the registry, so the registry must not
  // reach a delete for it.
  auto other = std::make_unique<Tracked>(&deletions);
  AppStateMgr::addJavascriptAPIObject(AppTypes::JSB_BROWSER, "Tab", other.get());

  const auto objects = AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_ZAVRID_API);
  EXPECT_EQ(objects.size(), 2);
  EXPECT_EQ(objects.value("ZAVRIDAPI"), first);

  AppStateMgr::RemoveJsBridgeObject(AppTypes::JSB_ZAVRID_API);
  // The count is read without running an event loop, so the deletion has to happen within the
  // call. The pointers in "objects" are dangling from here on and must not be used.
  EXPECT_EQ(deletions, 2);  // both registered objects; the replaced one was not deleted
  EXPECT_TRUE(AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_ZAVRID_API).isEmpty());
  EXPECT_EQ(AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_BROWSER).size(), 1);
  delete replaced;
  // Overwriting the entry with null takes the borrowed object out of the registry. Otherwise the
  // removal would delete it and the unique_ptr would delete it again at the end of the test.
  AppStateMgr::addJavascriptAPIObject(AppTypes::JSB_BROWSER, "Tab", nullptr);
  AppStateMgr::RemoveJsBridgeObject(AppTypes::JSB_BROWSER);  // null objects are skipped
}

}  // namespace

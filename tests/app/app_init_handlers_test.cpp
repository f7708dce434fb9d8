// The application controller's handlers of the SDK's initialisation results, with the real SDK
// controller over the fake SDK: the gateway's application settings, the session's local proxy
// and services, the failure view, and the settings the controller reads from the INI file (the
// user's group per connection agent, the update switch, the download folder).
#include "appcore/app_ini.h"
#include "appcore/utils.h"
#include "tests/app/support/handler_app.h"
#include "tests/support/unprivileged_case.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <unistd.h>

using namespace handlertest;

namespace {

// Takes the text by value, so callers can pass literals while utils::Scramble gets a named local
// string. The tests build both stored and expected INI values with it, so no row has to spell out
// scrambled text.
QString scrambled(QString text) { return utils::Scramble(text); }

// The state expected after one initialisation. The member initialisers are the defaults, so a row
// names only what its settings change. The letter cases are plain ints, which is why the checks
// cast the application's values to int before comparing.
struct Gateway {
  bool copyBlocked = false, printBlocked = false, services = true, autoSubmit = false;
  bool autoMode = false, autoPopulate = false, showUrl = false, keyboard = true;
  int displayCase = LETTER_CASE_AS_IS, responseCase = LETTER_CASE_AS_IS, emailLength = 50;
};

}  // namespace

// Lets QTest::addColumn and QFETCH carry a Gateway inside a QVariant. The macro specialises a Qt
// template and so has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Gateway)

class AppInitHandlersTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init() before each test function and again before each data row, so the rows of
  // one table do not build on each other's state either.
  void init() { FreshStart(); }

  // ---- the gateway's application settings ----

  void applicationSettings_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<Gateway>("expected");
    QTest::addColumn<QString>("logLine");
    const Gateway defaults;
    Gateway none = defaults;  // an object without the key turns the services screen off
    none.services = false;
    // Applies the change to a copy, so `defaults` stays untouched for the rows that follow.
    auto with = [&](std::function<void(Gateway&)> change) {
      Gateway g = defaults;
      change(g);
      return g;
    };
    // Blank text counts as no settings: the services screen stays on, whereas the readable but
    // empty object "{}" further down turns it off.
    QTest::newRow("no settings text") << QByteArray("  ") << defaults << "Config json is empty";
    QTest::newRow("broken JSON") << QByteArray("{\"CLIP_BOARD_ACCESS_LEVEL\": 3,") << defaults
                                 << "Invalid app settings config json provided";
    // Well-formed JSON whose root is an array is refused with the same message as text that does
    // not parse.
    QTest::newRow("not an object") << QByteArray("[1]") << defaults << "Invalid app settings config json provided";
    QTest::newRow("empty object") << QByteArray("{}") << none << "";
    // Added to rows about other keys, because an object without this key would switch the services
    // screen off and add a second difference to the row. The fragment ends without a comma, so it
    // has to come last, just before the closing brace.
    const char* services = "\"ENABLE_SERVICES_FRAME\": true";
    // Level 1 blocks copying, 2 blocks print screen and 3 blocks both. Level 4 expects the same as
    // 0, so a number past the known range blocks nothing.
    QTest::newRow("clipboard 0") << QByteArray("{\"CLIP_BOARD_ACCESS_LEVEL\": 0, ") + services + "}" << defaults << "";
    QTest::newRow("clipboard 1") << QByteArray("{\"CLIP_BOARD_ACCESS_LEVEL\": 1, ") + services + "}"
                                 << with([](Gateway& g) { g.copyBlocked = true; }) << "";
    QTest::newRow("clipboard 2") << QByteArray("{\"CLIP_BOARD_ACCESS_LEVEL\": 2, ") + services + "}"
                                 << with([](Gateway& g) { g.printBlocked = true; }) << "";
    QTest::newRow("clipboard 3") << QByteArray("{\"CLIP_BOARD_ACCESS_LEVEL\": 3, ") + services + "}"
                                 << with([](Gateway& g) { g.copyBlocked = g.printBlocked = true; }) << "";
    QTest::newRow("clipboard 4") << QByteArray("{\"CLIP_BOARD_ACCESS_LEVEL\": 4, ") + services + "}" << defaults << "";
    // The string "true" is not a JSON boolean and counts like a missing key, so the services
    // screen is off.
    QTest::newRow("services as text") << QByteArray("{\"ENABLE_SERVICES_FRAME\": \"true\"}") << none << "";
    // Case words are matched without regard to their own letter case or surrounding spaces:
    // "Upper" gives upper case and " lower " gives lower case.
    QTest::newRow("display Upper, response  lower ")
        << QByteArray("{\"USER_ID_DISPLAY_CASE\": \"Upper\", \"USER_ID_RESPONSE_CASE\": \" lower \", ") + services + "}"
        << with([](Gateway& g) {
             g.displayCase = LETTER_CASE_UPPER;
             g.responseCase = LETTER_CASE_LOWER;
           })
        << "";
    // An unknown word and a value that is not text both end at LETTER_CASE_AS_IS.
    QTest::newRow("other case words") << QByteArray("{\"USER_ID_DISPLAY_CASE\": \"title\", \"USER_ID_RESPONSE_CASE\": 1, ") +
                                             services + "}"
                                      << defaults << "";
    // Mode 1 sets neither flag, mode 2 only the auto-populate flag and mode 3 only the automatic
    // mode; the two flags are not set together.
    QTest::newRow("login mode 1") << QByteArray("{\"LOGIN_MODE\": 1, ") + services + "}" << defaults << "";
    QTest::newRow("login mode 2") << QByteArray("{\"LOGIN_MODE\": 2, ") + services + "}"
                                  << with([](Gateway& g) { g.autoPopulate = true; }) << "";
    QTest::newRow("login mode 3") << QByteArray("{\"LOGIN_MODE\": 3, ") + services + "}"
                                  << with([](Gateway& g) { g.autoMode = true; }) << "";
    // Lengths of zero or less are not taken over: 0 and -5 both end at 50, while 80 is used as
    // given.
    QTest::newRow("e-mail length 0") << QByteArray("{\"EMAIL_INPUT_LENGTH\": 0, ") + services + "}" << defaults << "";
    QTest::newRow("e-mail length -5") << QByteArray("{\"EMAIL_INPUT_LENGTH\": -5, ") + services + "}" << defaults << "";
    QTest::newRow("e-mail length 80") << QByteArray("{\"EMAIL_INPUT_LENGTH\": 80, ") + services + "}"
                                      << with([](Gateway& g) { g.emailLength = 80; }) << "";
    // SHOW_VIRTUAL_KEYBOARD is sent as false because its default is true; sending true would show
    // no effect.
    QTest::newRow("switches") << QByteArray("{\"AUTO_SUBMIT_LID\": true, \"SHOW_URL\": true, \"SHOW_VIRTUAL_KEYBOARD\": "
                                            "false, ") + services + "}"
                              << with([](Gateway& g) {
                                   g.autoSubmit = g.showUrl = true;
                                   g.keyboard = false;
                                 })
                              << "";
  }
  // Gives several fields values other than their defaults before initialising, so that a default
  // found afterwards proves a reset. In the row "no settings text", for example, the services
  // screen is switched off first and must be on again at the end.
  void applicationSettings() {
    QFETCH(QByteArray, settings);
    QFETCH(Gateway, expected);
    QFETCH(QString, logLine);
    // What a previous session left behind: the defaults replace it before the settings are read.
    AppStateMgr::SetForgotLoginIDVisible(true);
    AppStateMgr::SetFQDNEnabled(true);
    AppStateMgr::SetIsADUser(true);
    AppStateMgr::SetTotpMode(TOTP_MODE_ONLINE);
    AppStateMgr::SetVirtualKeyboard(false);
    AppStateMgr::EnableServiceFrame(false);
    AppStateMgr::SetUserIDDisplayLetterCase(LETTER_CASE_LOWER);
    AppStateMgr::SetEmailInputLength(50);
    AppStateMgr::SetActCodeOtpDisplayCase(LETTER_CASE_UPPER);  // the code cases keep their values
    // Known text on the clipboard lets the later check tell a cleared clipboard from an untouched
    // one.
    QGuiApplication::clipboard()->setText("left on the clipboard");
    // Remembers where the log ends now, so that mid(logBefore) holds only the lines this row
    // causes and an equal message from an earlier row cannot satisfy the check.
    const int logBefore = LogText().size();

    // Initialisation has to succeed in every row, also with blank or broken settings: these cost
    // an error line in the log, not the session.
    QVERIFY(InitializeSdk(SessionResult(settings.toStdString())));

    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
    QVERIFY(Window()->isVisible());
    QCOMPARE(AppStateMgr::IsCopyPasteBlocked(), expected.copyBlocked);
    QCOMPARE(AppStateMgr::IsPrintScreenBlocked(), expected.printBlocked);
    QCOMPARE(AppStateMgr::IsServiceFrameEnabled(), expected.services);
    QCOMPARE(AppStateMgr::IsAutoSubmitLoginID(), expected.autoSubmit);
    QCOMPARE(AppStateMgr::IsUserOnAutoMode(), expected.autoMode);
    QCOMPARE(AppStateMgr::ShouldAutoPopulateUserID(), expected.autoPopulate);
    QCOMPARE(AppStateMgr::ShowUrl(), expected.showUrl);
    QCOMPARE(AppStateMgr::ShowVirtualKeyboard(), expected.keyboard);
    QCOMPARE(int(AppStateMgr::getUserIDDisplayLetterCase()), expected.displayCase);
    QCOMPARE(int(AppStateMgr::GetUserIDResponseLetterCase()), expected.responseCase);
    QCOMPARE(AppStateMgr::GetEmailInputLength(), expected.emailLength);
    QCOMPARE(AppStateMgr::getActCodeOtpDisplayCase(), LETTER_CASE_UPPER);
    QVERIFY(!AppStateMgr::IsForgotLoginIDLinkVisible());
    QVERIFY(!AppStateMgr::IsFQDNEnabled());
    QVERIFY(!AppStateMgr::IsADUser());
    QCOMPARE(AppStateMgr::GetTotpMode(), TOTP_MODE_OFF);
    // A block starts the clipboard guard from an empty clipboard; without one the clipboard stays.
    const bool blocked = expected.copyBlocked || expected.printBlocked;
    QCOMPARE(QGuiApplication::clipboard()->text().isEmpty(), blocked);
    const QString log = LogText().mid(logBefore);
    if (!logLine.isEmpty()) QVERIFY2(log.contains(" : ERROR     : " + logLine), qPrintable(log));
    // Ends the guard that a blocking row has started, before the next row puts its own text on the
    // clipboard.
    App()->StopMonitoringClipBoard();
  }

  void loginScreenDetailsAndPatterns() {
    // A pattern from before, which the settings have to replace.
    AppStateMgr::SetLoginIdRegex("old");
    QVERIFY(InitializeSdk(SessionResult(
        R"({"LID": {"zeta": "last", "alpha": "first", "num": 7}, "LOGIN_ID_REGEX": " [a-z]+ ", "ENABLE_SERVICES_FRAME": true})")));
    // The details come out ordered by key, not as written: "zeta" stands first in the JSON but is
    // expected last, after "alpha" and "num".
    const std::vector<QORAChallengeInfo_s> details = AppStateMgr::GetLoginFrameDetails();
    QCOMPARE(int(details.size()), 3);
    QCOMPARE(QString::fromStdString(details[0].key), QString("alpha"));
    QCOMPARE(QString::fromStdString(details[1].key), QString("num"));
    QCOMPARE(QString::fromStdString(details[1].value), QString());  // a number is no text
    QCOMPARE(QString::fromStdString(details[2].value), QString("last"));
    // The pattern is stored without its outer spaces: " [a-z]+ " becomes "[a-z]+".
    QCOMPARE(AppStateMgr::GetLoginIdRegex(), QString("[a-z]+"));
    QCOMPARE(AppStateMgr::GetEmailIdRegex(), QString());

    // Settings that do not parse are not applied: the login screen's details and patterns, which
    // initialisation does not reset, keep what the last readable settings gave them.
    QVERIFY(InitializeSdk(SessionResult("{broken")));
    QCOMPARE(int(AppStateMgr::GetLoginFrameDetails().size()), 3);
    QCOMPARE(AppStateMgr::GetLoginIdRegex(), QString("[a-z]+"));
  }

  // ---- the session's local proxy and services ----

  void localProxy_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("systemWide");
    // The expected calls in order. QCOMPARE on the whole list also fails on an extra call, so a
    // row with an unusable port proves that no proxy was set.
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("storedPort");
    const QString snapshot = "ProxyMgr::CheckCurrentProxy()";
    // Expected just in the rows whose port lies outside 1 to 65535, where an earlier system proxy
    // has to be taken back instead of a new one being set.
    const QString revert = "ProxyMgr::CheckAndRevertSystemProxy(true)";
    // The system-wide flag is true here and still has no effect, because without a usable port the
    // global proxy is reported as disabled.
    QTest::newRow("port 0") << 0 << true << QStringList{snapshot, revert, "ProxyMgr::SetGlobalProxyEnabled(false)"}
                            << 0;
    QTest::newRow("port 65536") << 65536 << true
                                << QStringList{snapshot, revert, "ProxyMgr::SetGlobalProxyEnabled(false)"} << 0;
    QTest::newRow("port -1") << -1 << false << QStringList{snapshot, revert, "ProxyMgr::SetGlobalProxyEnabled(false)"}
                             << 0;
    // The highest valid port. The application's own proxy is set first, then the system proxy with
    // the same address, and only then is the global proxy marked as enabled.
    QTest::newRow("port 65535, system-wide")
        << 65535 << true
        << QStringList{snapshot, "ProxyMgr::SetApplicationProxy(127.0.0.1,65535,false)",
                       "ProxyMgr::SetGlobalSystemProxy(127.0.0.1:65535,,true,false,,,false)",
                       "ProxyMgr::SetGlobalProxyEnabled(true)"}
        << 65535;
    // The lowest valid port. Without the system-wide flag the system proxy is not touched, and the
    // session's proxy serves the application alone.
    QTest::newRow("port 1, application only")
        << 1 << false
        << QStringList{snapshot, "ProxyMgr::SetApplicationProxy(127.0.0.1,1,false)",
                       "ProxyMgr::SetGlobalProxyEnabled(false)"}
        << 1;
  }
  void localProxy() {
    QFETCH(int, port);
    QFETCH(bool, systemWide);
    QFETCH(QStringList, calls);
    QFETCH(int, storedPort);
    QORAService_s mail;
    mail.serviceName = "webmail";
    mail.localPort = 8081;
    // Has to be in place before InitializeSdk(), since the service list is fetched during
    // initialisation. It is emptied right afterwards so that later tests do not inherit it; the
    // checks below read the application's own copy.
    Sdk().services = {mail};
    QVERIFY(InitializeSdk(SessionResult("{}", "", port, systemWide)));
    Sdk().services.clear();
    QCOMPARE(ServiceCalls(), calls);
    const VuntDetails_s vunt = AppStateMgr::GetVuntDetails();
    QCOMPARE(vunt.localProxyPort, storedPort);
    // Both flags depend on a usable port: port 65536 with systemWide true expects port 0, no local
    // proxy and no system-wide proxy.
    QCOMPARE(vunt.localProxyFlag, storedPort != 0);
    QCOMPARE(vunt.systemWideProxy, storedPort != 0 && systemWide);
    const std::vector<QORAService_s> services = AppStateMgr::GetServiceDetails();
    QCOMPARE(int(services.size()), 1);
    QCOMPARE(QString::fromStdString(services[0].serviceName), QString("webmail"));
  }

  // A failed fetch of the services does not fail the session: initialisation still succeeds, only
  // without a list. The fake's result is set back to a default QORAError_s before the check, so
  // the failure ends with this test.
  void servicesFetchFailureLeavesNoList() {
    Sdk().setResult("getAllServices", FakeQoraSdk::Failure(50, 50));
    QVERIFY(InitializeSdk(SessionResult("{}")));
    Sdk().setResult("getAllServices", QORAError_s());
    QVERIFY(!AppStateMgr::HasServiceDetails());
  }

  // ---- initialisation failed ----

  void initialisationFailure_data() {
    QTest::addColumn<bool>("registeredUsers");
    QTest::newRow("no time-based-code users") << false;
    QTest::newRow("time-based-code users") << true;
  }
  // Drives the start by hand, because the outcome wanted here is the error callback: signal from
  // the window, wait for the SDK call, then fire the failure.
  void initialisationFailure() {
    QFETCH(bool, registeredUsers);
    // The failure handler's choice of mode depends on these users: with "alice" registered it is
    // expected to offer offline codes, with nobody it leaves the mode off.
    Sdk().totpUsers = registeredUsers ? std::vector<std::string>{"alice"} : std::vector<std::string>{};
    AppStateMgr::SetTotpMode(TOTP_MODE_OFF);
    Window()->ShowProgressFrame();
    // The message boxes are counted from here, so the check for exactly one new box does not
    // depend on boxes recorded earlier.
    const size_t boxes = Box().boxes().size();
    emit Window()->Initialize();
    // The callback may only be fired once the SDK has been asked to initialise, so the test waits
    // for the call.
    QVERIFY(WaitForCall("initialize"));
    // The failure carries two numbers, 7 and 0x20140007. The box has to show the second one,
    // together with the message text.
    Fire([](QORACallbacksEx& cb) { cb.onInitializeError(FakeQoraSdk::Failure(7, 0x20140007, "Gateway unreachable")); });
    Sdk().totpUsers.clear();
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_INIT_FAILED);
    QVERIFY(!AppStateMgr::IsSdkInitialized());
    QVERIFY(!AppStateMgr::WasAppBusy());
    QCOMPARE(AppStateMgr::GetTotpMode(), registeredUsers ? TOTP_MODE_OFFLINE : TOTP_MODE_OFF);
    const auto shown = Box().boxes();
    QCOMPARE(int(shown.size() - boxes), 1);
    QCOMPARE(shown.back().icon, AppTypes::MBICON_ERROR);
    QCOMPARE(shown.back().text, QString("Gateway unreachable"));
    QCOMPARE(shown.back().code, 0x20140007);
    // The user may start again.
    QVERIFY(InitializeSdk(SessionResult("{}")));
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
  }

  // ---- the user's group per connection agent ----

  void groupDetailsFromIni_data() {
    QTest::addColumn<QString>("storedAgent");
    QTest::addColumn<QString>("group");  // stored clear (scrambled on writing); empty: key left out
    QTest::addColumn<QString>("displayType");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("groupName");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("displayRelative");
    // The display type is read without its spaces and in any letter case, and the separator " # "
    // is trimmed as well: user "jdoe" and group "Branch A" are shown as "jdoe#Branch A".
    QTest::newRow("full form in small letters") << "agent-1" << "Branch A" << " fqdn " << true << "Branch A"
                                                << "jdoe#Branch A" << 0;
    // With the relative form the user id is shown alone, although the group is still loaded.
    QTest::newRow("relative") << "agent-1" << "Branch A" << "RELATIVE" << true << "Branch A" << "jdoe" << 1;
    // "None" in any letter case means no group, so nothing is appended to the user id, yet the
    // stored spelling is kept as the group name. A missing key gives "NONE" instead.
    QTest::newRow("group NONE, full form") << "agent-1" << "None" << "FQDN" << true << "None" << "jdoe" << 0;
    QTest::newRow("no group key") << "agent-1" << "" << "FQDN" << true << "NONE" << "jdoe" << 0;
    // A record whose key differs only in letter case belongs to another agent. Nothing is loaded,
    // and the values "kept" and 1 set beforehand remain.
    QTest::newRow("agent in other letter case") << "~case" << "Branch A" << "FQDN" << false << "kept" << "kept" << 1;
  }
  void groupDetailsFromIni() {
    QFETCH(QString, storedAgent);
    QFETCH(QString, group);
    QFETCH(QString, displayType);
    QFETCH(bool, found);
    QFETCH(QString, groupName);
    QFETCH(QString, shown);
    QFETCH(int, displayRelative);
    {
      // The inner block destroys this QSettings before initialisation starts, which writes the
      // pending values to the file that the controller then reads.
      QSettings ini(IniPath(), QSettings::IniFormat);
      // "~case": the current agent's scrambled id with its letter case turned round.
      QString agentKey = scrambled(storedAgent);
      if (storedAgent == "~case") {
        agentKey = scrambled("agent-1");
        for (QChar& c : agentKey) c = c.isUpper() ? c.toLower() : c.toUpper();
      }
      const QString base = "USER_GROUP_DETAILS/" + agentKey + "/";
      if (!group.isEmpty()) ini.setValue(base + AppIni::GroupDetailsGroupKey(), scrambled(group));
      ini.setValue(base + "USERID_DISPLAY_TYPE", displayType);
      ini.setValue(base + "SEPARATOR", " # ");
      ini.setValue(base + AppIni::GroupDetailsUserKey(), scrambled("jdoe"));
    }
    // Marker values, set before initialisation: they show whether a record was loaded or, when
    // none matches, that the earlier details were left alone.
    AppStateMgr::SetGroupDetails({"kept", "", "kept", 1, 1});
    AppStateMgr::SetDisplayUserName("kept");
    Sdk().agentId = "agent-1";
    QVERIFY(InitializeSdk(SessionResult("{}")));  // the agent id is kept scrambled
    const AppTypes::GroupDetails_s details = AppStateMgr::GetGroupDetails();
    QCOMPARE(details.groupName, groupName);
    QCOMPARE(AppStateMgr::GetDisplayUserName(), shown);
    QCOMPARE(details.displayRelative, displayRelative);
    if (found) {
      QCOMPARE(details.userId, QString("jdoe"));
      QCOMPARE(details.separator, QString("#"));
      // No USERID_SUBMISSION_TYPE was written to the record; 1 is the value expected when that key
      // is missing.
      QCOMPARE(details.submissionRelative, 1);
    }
  }

  // Scrambled agent ids are Base64 texts: one holding "/" must still find its record.
  void groupDetailsRoundTripForEveryAgentForm_data() {
    QTest::addColumn<QString>("agentId");
    QTest::newRow("plain") << "agent-1";
    QTest::newRow("with a slash") << QString("ab/cd");
    QTest::newRow("Base64 padding") << QString("YWJj+/==");
  }
  // Writes a record, replaces the details in memory and reads the record back, so writing and
  // reading must agree on the key. The agent id is set directly, without initialising the SDK.
  void groupDetailsRoundTripForEveryAgentForm() {
    QFETCH(QString, agentId);
    AppStateMgr::SetAgentId(agentId);
    AppStateMgr::SetGroupDetails({"  ", " @ ", "eve", 0, 0});  // a blank group is no group
    App()->SetGroupDetailsInIni();
    // Replaces each field that is checked below, so the values found there can only come from the
    // file.
    AppStateMgr::SetGroupDetails(AppTypes::GroupDetails_s{"x", "", "", 1, 1});
    App()->GetGroupDetailsFromIni();
    const AppTypes::GroupDetails_s back = AppStateMgr::GetGroupDetails();
    QCOMPARE(back.groupName, QString("NONE"));
    QCOMPARE(back.userId, QString("eve"));
    QCOMPARE(back.separator, QString("@"));
    QCOMPARE(back.submissionRelative, 0);
    // Display type 0 asks for the full form, but without a group there is nothing to append, so
    // "eve" is shown and not "eve@NONE".
    QCOMPARE(AppStateMgr::GetDisplayUserName(), QString("eve"));
    QSettings ini(IniPath(), QSettings::IniFormat);
    // QSettings takes "/" as a separator of groups, so the id "ab/cd" becomes two nested levels.
    // The joined path still finds the value, because writer and reader split it in the same way.
    QCOMPARE(ini.value("USER_GROUP_DETAILS/" + agentId + "/" + AppIni::GroupDetailsGroupKey()).toString(),
             scrambled("NONE"));
    // Neither the user id nor the display name may stand in the file as clear text.
    QVERIFY(!IniText().contains("eve"));
  }

  // In the earlier layout the values are clear text under GROUP_DETAILS and USERGRP. Reading the
  // group details moves them to USER_GROUP_DETAILS and USERGRPS, trims and scrambles the names,
  // renames the user key and removes the old sections.
  void earlierLayoutIsMigrated() {
    {
      QSettings ini(IniPath(), QSettings::IniFormat);
      ini.setValue("GROUP_DETAILS/old-agent/" + AppIni::GroupDetailsGroupKey(), " Ops ");
      ini.setValue("GROUP_DETAILS/old-agent/USERID_DISPLAY_TYPE", "Fqdn");
      ini.setValue("GROUP_DETAILS/old-agent/USERID_SUBMISSION_TYPE", "FQDN");
      ini.setValue("GROUP_DETAILS/old-agent/SEPARATOR", "\\");
      ini.setValue("GROUP_DETAILS/old-agent/USERNAME", " jdoe ");
      ini.setValue("USERGRP/GROUP_NAME_LIST", " Ops;Branch A ");
    }
    AppStateMgr::SetAgentId("old-agent");
    App()->GetGroupDetailsFromIni();

    QSettings ini(IniPath(), QSettings::IniFormat);
    QVERIFY(!ini.childGroups().contains("GROUP_DETAILS"));
    QVERIFY(!ini.childGroups().contains("USERGRP"));
    // A named variable and not a temporary, since it is handed to utils::Unscramble.
    QString list = ini.value("USERGRPS/GROUP_NAME_LIST").toString();
    QCOMPARE(utils::Unscramble(list), QString("Ops;Branch A"));
    QCOMPARE(ini.value("USER_GROUP_DETAILS/old-agent/" + AppIni::GroupDetailsGroupKey()).toString(), scrambled("Ops"));
    QCOMPARE(ini.value("USER_GROUP_DETAILS/old-agent/USERID_SUBMISSION_TYPE").toString(), QString("FQDN"));
    QCOMPARE(ini.value("USER_GROUP_DETAILS/old-agent/" + AppIni::GroupDetailsUserKey()).toString(), scrambled("jdoe"));
    // The migrated record of the current agent is loaded at once.
    QCOMPARE(AppStateMgr::GetDisplayUserName(), QString("jdoe\\Ops"));
    QCOMPARE(AppStateMgr::GetGroupDetails().groupName, QString("Ops"));
  }

  // Two ways for the write to fail: the INI file's folder does not exist, or the path cannot be
  // opened as a file. Both must end in a log line, each with its own text.
  void groupDetailsCannotBeWritten() {
    const QString saved = IniPath();
    AppStateMgr::SetIniFile(AppDir() + "/missing-folder/app.ini");
    int logBefore = LogText().size();
    App()->SetGroupDetailsInIni();
    QVERIFY(LogText().mid(logBefore).contains("Unable to save group details"));
    // Saving must not create the missing folder as a side effect.
    QVERIFY(!QFileInfo::exists(AppDir() + "/missing-folder"));
    AppStateMgr::SetIniFile(saved);

    // A file that cannot be written (here a folder in its place, which even root cannot write).
    const QString folder = AppDir() + "/ini-is-a-folder";
    QVERIFY(QDir().mkpath(folder));
    AppStateMgr::SetIniFile(folder);
    logBefore = LogText().size();
    App()->SetGroupDetailsInIni();
    AppStateMgr::SetIniFile(saved);
    QVERIFY(LogText().mid(logBefore).contains(" : WARNING   : Unable to store group details."));
  }

  // ---- INI settings: the update switch and the download folder ----

  void upgradeSwitch_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("enabled");
    // Only the word "false", in any letter case, turns updates off. "0", "no", an empty value and
    // a missing key all leave them on.
    QTest::newRow("FALSE") << QByteArray("[Upgrade]\nEnabled=FALSE\n") << false;
    QTest::newRow("false") << QByteArray("[Upgrade]\nEnabled=false\n") << false;
    QTest::newRow("0") << QByteArray("[Upgrade]\nEnabled=0\n") << true;
    QTest::newRow("no") << QByteArray("[Upgrade]\nEnabled=no\n") << true;
    QTest::newRow("empty value") << QByteArray("[Upgrade]\nEnabled=\n") << true;
    QTest::newRow("no key") << QByteArray("[CACHE]\nX=1\n") << true;
  }
  void upgradeSwitch() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, enabled);
    WriteIni(ini);
    QCOMPARE(App()->IsUpgradeEnabled(), enabled);
  }

  // A missing INI file also leaves updates on, but unlike a missing key it is logged as an error.
  void upgradeSwitchWithoutTheFile() {
    const QString saved = IniPath();
    AppStateMgr::SetIniFile(AppDir() + "/missing-folder/app.ini");
    const int logBefore = LogText().size();
    QVERIFY(App()->IsUpgradeEnabled());
    // The path is put back before the log is checked, because a failed QVERIFY leaves the function
    // at once.
    AppStateMgr::SetIniFile(saved);
    QVERIFY(LogText().mid(logBefore).contains(" : ERROR     : INI file not found."));
  }

  // In the paths "$" stands for the application directory and "%" for the row's temporary working
  // folder; both are known only when the row runs.
  void downloadFolder_data() {
    QTest::addColumn<QString>("configured");  // "DownloadDir"; "-": none
    QTest::addColumn<QString>("prepare");     // "", "file", "read-only"
    QTest::addColumn<QString>("expected");    // relative to the application directory; "default"
    QTest::addColumn<bool>("warned");
    QTest::newRow("none configured") << "-" << "" << "default" << false;
    // The stored location ends with exactly one slash: it is added here and not doubled in the
    // next row, where the configured path already has it.
    QTest::newRow("missing folder is created") << "$/dl/new/deep" << "" << "$/dl/new/deep/" << false;
    QTest::newRow("existing folder with slash") << "$/dl/ok/" << "dir" << "$/dl/ok/" << false;
    QTest::newRow("a file") << "$/dl/file" << "file" << "default" << true;
    QTest::newRow("read-only folder") << "$/dl/ro" << "read-only" << "default" << true;
    // No folder can be made under /proc, not even by root, so this row needs no change of user.
    QTest::newRow("cannot be created") << "/proc/qora-downloads" << "" << "default" << true;
    QTest::newRow("relative to the working folder") << "rel/dl" << "" << "%/rel/dl/" << false;
  }
  void downloadFolder() {
    QFETCH(QString, configured);
    QFETCH(QString, prepare);
    QFETCH(QString, expected);
    QFETCH(bool, warned);
    if (prepare == "read-only") QORA_RUN_CASE_AS_UNPRIVILEGED_USER();  // root writes into it
    QTemporaryDir work;
    const QString savedCwd = QDir::currentPath();
    QDir::setCurrent(work.path());
    // Takes a copy, because QString::replace changes the string it is called on.
    auto place = [&](QString p) { return p.replace("$", AppDir()).replace("%", work.path()); };
    const QString path = place(configured);
    if (prepare == "file") {
      // Opening a file for writing does not create its parent folders, so they are made first.
      QDir().mkpath(QFileInfo(path).path());
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (prepare == "dir" || prepare == "read-only") {
      QVERIFY(QDir().mkpath(path));
      if (prepare == "read-only") QFile(path).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    WriteIni(configured == "-" ? QByteArray("[GENERALSETTINGS]\nAUTOINIT=true\n")
                               : "[GENERALSETTINGS]\nDownloadDir=" + path.toUtf8() + "\n");
    const int logBefore = LogText().size();
    App()->SetDownloadLocationFromIni();
    // Goes back before the checks, so that a failing one cannot leave the process in a folder that
    // `work` deletes on return.
    QDir::setCurrent(savedCwd);
    // Gives the owner write permission again, so that the folder can be cleaned up later.
    if (prepare == "read-only") QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString folder = expected == "default" ? AppDir() + "/AppDownloads/" : place(expected);
    QCOMPARE(AppStateMgr::GetDownloadLocation(), folder);
    QVERIFY(QFileInfo(folder).isDir());  // the default folder was made at start-up
    const QString log = LogText().mid(logBefore);
    QCOMPARE(log.contains("falling back to default directory"), warned);
    // Only the /proc row fails at creating the folder. The file and the read-only folder already
    // exist, so they cause the fallback warning without this line.
    QCOMPARE(log.contains("Unable to create download directory - " + path), configured.startsWith("/proc"));
  }
};

QORA_HANDLER_TEST_MAIN(AppInitHandlersTest)

#include "app_init_handlers_test.moc"

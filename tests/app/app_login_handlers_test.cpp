// The application controller's way from a login to the dashboard, with the real SDK controller
// over the fake SDK: the two reports in either order, the configuration list (with the login or
// fetched), the update check it leads to, the user's settings, the remembered users and groups
// in the INI file, and a session that ends between the two reports.
#include "appcore/app_ini.h"
#include "appcore/utils.h"
#include "services/updater.h"
#include "tests/app/support/handler_app.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/widget_manager.h"
#include "ui/management/control_panel_frame.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>

using namespace handlertest;

// timeBasedCodesOnline() has a test column of this type. QTest::addColumn and QFETCH work only
// with types known to Qt's meta-type system, and the macro has to stand at global scope, outside
// the anonymous namespace below.
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// A configuration that names a control panel. Given with the login, it spares the application its
// getConfig request, so cases that only need to get past the login use it.
const char kUrlConfig[] = "{\"config\": [{\"key\": \"control_panel_url\", \"value\": \"https://cp.example.test/home\"}]}";

// The remembered groups lie scrambled in the INI file. The cases write and read them through this
// pair, so they check the content of the list and not how its scrambled text looks.
QString scrambled(QString text) { return utils::Scramble(text); }
QString unscrambled(QString text) { return utils::Unscramble(text); }

// The update checks the updater was asked for so far (it is asked on its own thread).
int updateChecks() { return CountCalls("Updater::CheckForUpdates()"); }

// Has to run before the step that opens the dashboard, since that step is what leads to the update
// check the cases count.
void enableUpdates() { WriteIni("[Upgrade]\nEnabled=true\n"); }

// The dashboard's frame when one exists (without making one).
ControlPanelFrame* existingDashboard() {
  // allWidgets() also lists hidden widgets and those without a parent. That matters here, because
  // the frame is built hidden and outside the window's content before it is shown.
  for (QWidget* widget : QApplication::allWidgets()) {
    if (auto* frame = qobject_cast<ControlPanelFrame*>(widget)) return frame;
  }
  return nullptr;
}

// Builds the record that is handed straight to OnConfigReceived(), past the SDK controller. A null
// config leaves configText unassigned, which is a different input from an empty text.
QoraCallBackStatus_s* configStatus(int errorCode, const char* config) {
  auto* status = new QoraCallBackStatus_s;
  status->errorCode = errorCode;
  if (config) status->configText = new std::string(config);
  return status;
}

}  // namespace

// Most cases play the SDK's part with ReportLogin(), ReportCredentials() or Fire(), while a few
// call ParseConfigData() or OnConfigReceived() on the application directly. The outcome is then
// read from AppStateMgr, the log, the INI file and the recorded SDK and updater calls.
// AppStateMgr, the window and the log are shared by the whole process, so cases plant their own
// starting values and look only at the log text added since they began. Work on other threads is
// awaited with WaitFor() or WaitForCall().
class AppLoginHandlersTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before each case and again before each data row. The call records are
  // cleared last, so that the calls made by the initialisation itself do not count in a case.
  void init() {
    FreshStart();
    QVERIFY(InitializeSdk(SessionResult("{}")));
    Sdk().clearCalls();
    ServiceCallLog::Clear();
  }

  // ---- the two reports ----

  void bothOrdersReachTheDashboardOnce_data() {
    QTest::addColumn<bool>("loginFirst");
    QTest::newRow("login, then credentials") << true;
    QTest::newRow("credentials, then login") << false;
  }
  void bothOrdersReachTheDashboardOnce() {
    QFETCH(bool, loginFirst);
    enableUpdates();
    // Both lambdas pick from the same two reports, and the row only swaps them: with loginFirst
    // false, the credentials come first and the login, with its configuration, second.
    const auto first = [&] { loginFirst ? ReportLogin(SessionResult("{}", kUrlConfig)) : ReportCredentials(); };
    const auto second = [&] { loginFirst ? ReportCredentials() : ReportLogin(SessionResult("{}", kUrlConfig)); };
    first();
    // One report alone must not leave the login view, whichever of the two it is.
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
    second();
    // The dashboard is built (state logged in) and the window's view switch moves on to its
    // own state, the dashboard.
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_DASHBOARD);
    QCOMPARE(AppStateMgr::GetControlPanelMode(), AppTypes::CP_MODE_URL);
    // The check is made on another thread, so the count may still be 0 when the second report
    // returns.
    QVERIFY(WaitFor([] { return updateChecks() == 1; }));
    // The check runs on the updater's own thread. (The overlay it leaves up is also taken down by
    // the dashboard's first notification fetch, which the window now asks for, so it is not
    // checked here.)
    QCOMPARE(App()->updater->thread(), App()->updaterThread);
    QVERIFY(App()->updaterThread->isRunning());
    QVERIFY(LogText().contains(" : SUCCESS   : Checking for updates"));

    // A later credentials report (the user asks for the list again) does not lead there again.
    AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
    ReportCredentials({"Password", "SecQA"});
    // That something does not happen cannot be waited for, so a wrongly repeated check gets 50 ms
    // to show up before the count is compared with 1.
    QTest::qWait(50);
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_DASHBOARD);
    QCOMPARE(updateChecks(), 1);
    // The control panel came with the login, so there was nothing to fetch.
    QCOMPARE(Sdk().count("getConfig"), 0);
  }

  // An empty configuration text with the login makes the application ask for the list itself once
  // both reports are in. The dashboard then depends on a third event, the answer to getConfig.
  void withoutAControlPanelTheConfigurationIsFetched() {
    ReportLogin(SessionResult("{}", ""));
    ReportCredentials();
    QVERIFY(WaitForCall("getConfig"));
    // Reads the newest recorded call, so getConfig has to be the last one the application made up
    // to here.
    QCOMPARE(Sdk().calls().back().args, std::vector<std::string>{"all"});
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);  // waits for the configuration

    // Still early enough: the dashboard opens only with the answer fired below.
    enableUpdates();
    Fire([](QORACallbacksEx& cb) {
      QORAStatusGetConfig_s status;
      status.config = "{\"config\": [{\"key\": \"control_panel_v1\", \"value\": {\"mode\": \"BUTTON_PANEL\", \"data\": [{\"n\": 1}]}}]}";
      cb.onConfigReceived(status);
    });
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_DASHBOARD);
    QCOMPARE(AppStateMgr::GetControlPanelMode(), AppTypes::CP_MODE_BUTTON_PANEL);
    // The data is kept as compact JSON, so the blank after the colon in the answer is gone: [{"n":
    // 1}] becomes [{"n":1}].
    QCOMPARE(AppStateMgr::GetControlPanelData(), QString("[{\"n\":1}]"));
    QVERIFY(WaitFor([] { return updateChecks() == 1; }));
  }

  // The dashboard's frame is built while the credentials and the configuration are still on their
  // way, hidden and outside the window's content; their answers show that same frame. A login
  // that ends before it gets there leaves no frame behind.
  void theDashboardIsBuiltWhileItsRequestsAreInFlight() {
    Window()->frameCache()->destroyWidget(WidgetManager::CONTROL_PANEL_FRAME);  // an earlier case's
    QVERIFY(!existingDashboard());
    ReportLogin(SessionResult("{}", ""));
    // The frame may be built only after the login report has returned, so its appearance is
    // awaited.
    QVERIFY(WaitFor([] { return existingDashboard() != nullptr; }));
    // A QPointer turns null when its object is destroyed. The later check of it therefore proves
    // that this very frame survived until the dashboard was shown, and not that a second one took
    // its place.
    QPointer<ControlPanelFrame> prepared = existingDashboard();
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
    QVERIFY(!prepared->isVisible());
    QVERIFY(Window()->currentContentWidget() != prepared.data());

    ReportCredentials();
    QVERIFY(WaitForCall("getConfig"));
    Fire([](QORACallbacksEx& cb) {
      QORAStatusGetConfig_s status;
      status.config = "{\"config\": [{\"key\": \"control_panel_v1\", \"value\": {\"mode\": \"BUTTON_PANEL\", \"data\": [{\"n\": 1}]}}]}";
      cb.onConfigReceived(status);
    });
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_DASHBOARD);
    QVERIFY(prepared);
    QCOMPARE(Window()->currentContentWidget(), prepared.data());

    // The next login ends before its dashboard: the frame built for it goes with the view.
    Fire([](QORACallbacksEx& cb) { cb.onUserLoggedOff(QORAChallengeResponse_s(), QORAError_s()); });
    // The old frame has to be gone before the next login. Otherwise the wait after that login
    // would find the old frame and prove nothing about a new one.
    QVERIFY(WaitFor([] { return existingDashboard() == nullptr; }));
    ReportLogin(SessionResult("{}", ""));
    QVERIFY(WaitFor([] { return existingDashboard() != nullptr; }));
    Fire([](QORACallbacksEx& cb) { cb.onUserLoggedOff(QORAChallengeResponse_s(), QORAError_s()); });
    QVERIFY(WaitFor([] { return existingDashboard() == nullptr; }));
  }

  // A session that ends (or an SDK that starts again) between the two reports leaves nothing
  // behind: the next login's credentials report alone does not open the dashboard.
  void aSessionEndingBetweenTheReportsLeavesNoFlag_data() {
    // The text picks the branch in the case below. "initialisation" has no branch of its own:
    // there the SDK is just initialised again while the login's report is still pending.
    QTest::addColumn<QString>("end");
    QTest::newRow("log-off") << "log-off";
    QTest::newRow("termination") << "termination";
    QTest::newRow("expiry") << "expiry";
    QTest::newRow("initialisation") << "initialisation";
  }
  void aSessionEndingBetweenTheReportsLeavesNoFlag() {
    QFETCH(QString, end);
    // Only the first of the two reports, so the application now remembers a login that waits for
    // its credentials.
    ReportLogin(SessionResult("{}", kUrlConfig));
    if (end == "log-off") {
      Fire([](QORACallbacksEx& cb) { cb.onUserLoggedOff(QORAChallengeResponse_s(), QORAError_s()); });
    } else if (end == "termination") {
      Fire([](QORACallbacksEx& cb) { cb.onTerminate(QORAStatusTerminate_s()); });
    } else if (end == "expiry") {
      Fire([](QORACallbacksEx& cb) { cb.onSessionTerminated(QORARequestStatus_s(), QORAError_s()); });
    }
    // After a log-off the next login runs on the same SDK. The other rows initialise it again
    // first, and for the last row this is the event under test.
    if (end != "log-off") QVERIFY(InitializeSdk(SessionResult("{}")));
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
    Sdk().clearCalls();
    // With a control panel already set, a login flag left over would be enough for the credentials
    // report to open the dashboard. The check below thus cannot pass merely because a
    // configuration is lacking.
    AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_URL, "https://cp.example.test/home");
    ReportCredentials();
    QTest::qWait(50);
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
    QCOMPARE(Sdk().count("getConfig"), 0);
    // The next login's own report completes it.
    ReportLogin(SessionResult("{}", kUrlConfig));
    // The credentials report made above still counts. It is not sent again, so here the login is
    // the second of the two.
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_DASHBOARD);
  }

  // ---- what the login report stores ----

  void sessionFactsAndUserSettings() {
    // A password changed during the login becomes the session password, without the blanks around
    // it, and the stored new password is emptied.
    AppStateMgr::SetUpdatedPassword("  N3w-Pass  ");
    // The poll interval is a JSON number, the two expiry values are texts. Their surrounding
    // blanks are not kept.
    ReportLogin(SessionResult("{\"NOTIFICATION_POLL_INTERVAL\": 30, \"PASS_EXP_INFO_MSG\": \" expires soon \", "
                              "\"PASS_EXP_TS\": \" 1767225600 \"}",
                              kUrlConfig));
    QCOMPARE(AppStateMgr::GetSessionID(), QString("ssn-user-1"));
    QCOMPARE(AppStateMgr::GetDeviceUuid(), QString("device-1"));
    QCOMPARE(AppStateMgr::GetSessionPassword(), QString("N3w-Pass"));
    QCOMPARE(AppStateMgr::GetUpdatedPassword(), QString());
    QCOMPARE(AppStateMgr::GetNotfTimeInterval(), 30);
    QCOMPARE(AppStateMgr::GetPassExpiryMessage(), QString("expires soon"));
    QCOMPARE(AppStateMgr::GetPassExpiryEpochTS(), QString("1767225600"));
    // After the login report alone the application still counts as busy. credentialCounts() shows
    // the other side, where a credentials report leaves it not busy.
    QVERIFY(AppStateMgr::WasAppBusy());
    QVERIFY(LogText().contains(" : SUCCESS   : Notf poller configured for - 30"));
  }

  void userSettingsThatCannotBeUsed_data() {
    // Each row ends with an interval of 0. The last row shows that the type counts as well as the
    // value: 30 is accepted as a number, but "30" as text is refused.
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("no text") << QByteArray("") << " : ERROR     : Config json is empty";
    QTest::newRow("broken") << QByteArray("{\"NOTIFICATION_POLL_INTERVAL\": ") << " : ERROR     : Invalid user settings config json provided";
    QTest::newRow("interval 0") << QByteArray("{\"NOTIFICATION_POLL_INTERVAL\": 0}") << " : WARNING   : Invalid notf poller interval specified ";
    QTest::newRow("interval as text") << QByteArray("{\"NOTIFICATION_POLL_INTERVAL\": \"30\"}") << " : WARNING   : Invalid notf poller interval specified ";
  }
  void userSettingsThatCannotBeUsed() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, logLine);
    // A value other than 0, so that the 0 expected below must have been written by this login.
    AppStateMgr::SetNotfTimeInterval(45);
    // The log is not emptied between the steps of a case. Its length here marks where the text of
    // this login begins.
    const int logBefore = LogText().size();
    ReportLogin(SessionResult(settings.toStdString(), kUrlConfig));
    QCOMPARE(AppStateMgr::GetNotfTimeInterval(), 0);
    QVERIFY2(LogText().mid(logBefore).contains(logLine), qPrintable(LogText().mid(logBefore)));
  }

  // The mode is online when one of the login ids equals a registered name exactly. In the first
  // row "bob" matches nothing, but "alice.alt" does, and one match is enough. "Alice.Alt" does not
  // match "alice.alt".
  void timeBasedCodesOnline_data() {
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<std::vector<std::string>>("loginIds");
    QTest::addColumn<int>("mode");
    QTest::newRow("a login id registered") << QStringList{"bob", "alice.alt"}
                                           << std::vector<std::string>{"alice.alt"} << int(TOTP_MODE_ONLINE);
    QTest::newRow("differs in letter case") << QStringList{"Alice.Alt"} << std::vector<std::string>{"alice.alt"}
                                            << int(TOTP_MODE_OFF);
    QTest::newRow("none registered") << QStringList{} << std::vector<std::string>{"alice.alt"} << int(TOTP_MODE_OFF);
  }
  void timeBasedCodesOnline() {
    QFETCH(QStringList, registered);
    QFETCH(std::vector<std::string>, loginIds);
    QFETCH(int, mode);
    std::vector<std::string> users;
    for (const QString& u : registered) users.push_back(u.toStdString());
    AppStateMgr::SetTotpUsernames(users);
    QORAChallengeResponse_s r = SessionResult("{}", kUrlConfig);
    r.loginIDs = loginIds;
    // Equal to no registered name in these rows, so a match cannot come from the primary id.
    r.primaryUserID = "A-1001";
    ReportLogin(r);
    QCOMPARE(int(AppStateMgr::GetTotpMode()), mode);
  }

  // "Password" and "password" both count, which gives 2, so letter case is ignored. "pass",
  // "secret" and the empty name add nothing, so the whole name has to match.
  void credentialCounts() {
    ReportCredentials({"Password", "pass", "SecQA", "password", "secret", ""});
    QCOMPARE(AppStateMgr::GetUpdatePasswordChallengeCount(), 2);
    QCOMPARE(AppStateMgr::GetUpdateSecQaChallengeCount(), 1);
    QVERIFY(!AppStateMgr::WasAppBusy());
  }

  // ---- the configuration list ----

  void configuration_data() {
    // The expected mode is the enum's number: 1 in the rows where the URL is used, 2 for the
    // button panel, 0 where no control panel results.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("updateUrl");
    // The blanks around the address, and the blanks and small letters in the panel's mode below,
    // are deliberate: the values have to be recognised and stored in their plain form.
    const QByteArray url = "{\"key\": \"control_panel_url\", \"value\": \" https://cp.example.test/home \"}";
    const QByteArray panel = "{\"key\": \"control_panel_v1\", \"value\": {\"mode\": \" button_panel \", \"data\": [{\"b\": 1}]}}";
    const QByteArray panel2 = "{\"key\": \"control_panel_v1\", \"value\": {\"mode\": \"BUTTON_PANEL\", \"data\": [{\"b\": 2}]}}";
    // Joins the entries with commas into one list, so that list({url, panel}) gives {"config":
    // [url,panel]}. The entries are raw JSON, which lets a row include elements that are no
    // objects.
    auto list = [](std::initializer_list<QByteArray> entries) {
      QByteArray out = "{\"config\": [";
      bool first = true;
      for (const QByteArray& e : entries) {
        out += (first ? "" : ",") + e;
        first = false;
      }
      return out + "]}";
    };
    const QString home = "https://cp.example.test/home";
    // A usable URL wins over a panel in either order, so the result does not depend on how the
    // list is sorted.
    QTest::newRow("URL, then panel") << list({url, panel}) << 1 << home << "";
    QTest::newRow("panel, then URL") << list({panel, url}) << 1 << home << "";
    // A URL of blanks only counts as none, and the panel after it is used.
    QTest::newRow("blank URL, then panel")
        << list({"{\"key\": \"control_panel_url\", \"value\": \"   \"}", panel}) << 2 << "[{\"b\":1}]" << "";
    QTest::newRow("two panels: the first counts") << list({panel, panel2}) << 2 << "[{\"b\":1}]" << "";
    // A panel without data is still a panel: the mode is set and the data becomes an empty JSON
    // array, not an empty text.
    QTest::newRow("panel without data") << list({"{\"key\": \"control_panel_v1\", \"value\": {\"mode\": \"BUTTON_PANEL\"}}"})
                                        << 2 << "[]" << "";
    // An unknown mode is passed over as if the entry were not there, with no error in the log.
    QTest::newRow("panel of another mode") << list({"{\"key\": \"control_panel_v1\", \"value\": {\"mode\": \"TILES\", \"data\": [1]}}"})
                                           << 0 << "" << "";
    QTest::newRow("keys in capitals with blanks")
        << list({"{\"key\": \" CONTROL_PANEL_URL \", \"value\": \"https://cp.example.test/home\"}",
                 "{\"key\": \"  Update_URL \", \"value\": \" https://127.0.0.1:9/update.json \"}"})
        << 1 << home << "https://127.0.0.1:9/update.json";
    // The text and the number are skipped, and the object after them is still read.
    QTest::newRow("elements that are no objects") << list({"\"control_panel_url\"", "7", url}) << 1 << home << "";
    // In this row and the two after it there is no array under "config". That gives no control
    // panel, but it is not treated as an error either.
    QTest::newRow("config an object") << QByteArray("{\"config\": {\"key\": \"control_panel_url\", \"value\": \"https://x\"}}")
                                      << 0 << "" << "";
    QTest::newRow("config a text") << QByteArray("{\"config\": \"control_panel_url\"}") << 0 << "" << "";
    QTest::newRow("no config member") << QByteArray("{\"other\": []}") << 0 << "" << "";
  }
  void configuration() {
    QFETCH(QByteArray, config);
    QFETCH(int, mode);
    QFETCH(QString, data);
    QFETCH(QString, updateUrl);
    // Left over from an earlier session, so to speak. Rows that expect mode 0 and empty data also
    // prove that a new configuration clears the old control panel.
    AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_URL, "https://left.over/");
    AppStateMgr::SetUpdateUrl(QString());
    const int logBefore = LogText().size();
    App()->ParseConfigData(QString::fromUtf8(config));
    QCOMPARE(int(AppStateMgr::GetControlPanelMode()), mode);
    QCOMPARE(AppStateMgr::GetControlPanelData(), data);
    QCOMPARE(AppStateMgr::GetUpdateUrl(), updateUrl);
    // The text is logged as it came (a "%" in it too), and nothing more.
    const QString log = LogText().mid(logBefore);
    QVERIFY(log.contains(QString::fromUtf8(config.trimmed())));
    QVERIFY(!log.contains(" : ERROR     : "));
  }

  void configurationThatCannotBeRead_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("logLine");
    // Text of blanks only is treated as empty and logged without an error, while text that fails
    // to parse is logged as one. In both cases the control panel set beforehand has to be gone.
    QTest::newRow("empty") << "  " << " : SUCCESS   : Cannot parse : empty config data";
    QTest::newRow("not JSON") << "{config: 100%}" << " : ERROR     : Unable to parse config, error - ";
  }
  void configurationThatCannotBeRead() {
    QFETCH(QString, config);
    QFETCH(QString, logLine);
    AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_URL, "https://left.over/");
    const int logBefore = LogText().size();
    App()->ParseConfigData(config);
    QCOMPARE(AppStateMgr::GetControlPanelMode(), AppTypes::CP_MODE_NONE);
    QVERIFY2(LogText().mid(logBefore).contains(logLine), qPrintable(LogText().mid(logBefore)));
  }

  // The update location reaches the updater with the local proxy only when there is one.
  void updateLocation_data() {
    // A port such as 3128 is passed on together with 127.0.0.1. Port 0 and 70000, which is above
    // the highest possible port 65535, both lead to an empty host and port 0.
    QTest::addColumn<int>("localProxyPort");
    QTest::addColumn<QString>("proxyCall");
    QTest::newRow("local proxy") << 3128 << "Updater::SetProxySettings(127.0.0.1,3128)";
    QTest::newRow("no local proxy") << 0 << "Updater::SetProxySettings(,0)";
    QTest::newRow("port out of range") << 70000 << "Updater::SetProxySettings(,0)";
  }
  void updateLocation() {
    QFETCH(int, localProxyPort);
    QFETCH(QString, proxyCall);
    AppStateMgr::SetVuntDetails(true, localProxyPort, false);
    // The user and groups set here come back at the end of the updater's details, the secondary
    // groups joined with semicolons: alice,Staff,Ops;Audit.
    AppStateMgr::SetSessionUserName("alice");
    AppStateMgr::SetPrimaryGroupName("Staff");
    AppStateMgr::SetSecondaryGroupNames({"Ops", "Audit"});
    App()->ParseConfigData("{\"config\": [{\"key\": \"update_url\", \"value\": \"https://127.0.0.1:9/update.json\"}]}");
    QCOMPARE(AppStateMgr::GetUpdateUrl(), QString("https://127.0.0.1:9/update.json"));
    // The updater takes its settings on its own thread, after whatever it is busy with there.
    QVERIFY(WaitFor([] { return CountCalls("Updater::SetAppDetails(") == 1; }, 20000));
    // SetAppDetails is the last of the three calls, so once it has been seen the first two are
    // recorded as well and can be checked by position. value() yields an empty text for a missing
    // entry, which makes the comparison fail without a crash.
    const QStringList calls = ServiceCalls();
    QCOMPARE(calls.value(0), QString("Updater::SetUpgradeCheckUrl(https://127.0.0.1:9/update.json)"));
    QCOMPARE(calls.value(1), proxyCall);
    const QString details = calls.value(2);
    // The platform the client reports to the gateway; the address of a running network interface.
    const QString platform = AppSettings::Text("platform_name");
    // Only the start and the end are compared, because the network address between them depends on
    // the machine running the test.
    QVERIFY2(details.startsWith("Updater::SetAppDetails(Trevana,25.10.03," + AppDir() + "," + platform + ","),
             qPrintable(details));
    QVERIFY2(details.endsWith(",alice,Staff,Ops;Audit,Trevana)"), qPrintable(details));
  }

  void configurationResultFailures_data() {
    QTest::addColumn<int>("errorCode");  // -1: no record at all
    QTest::addColumn<QString>("text");
    QTest::newRow("SDK error") << 59 << "";
    QTest::newRow("no record") << -1 << "Error while fetching application configuration.";
  }
  void configurationResultFailures() {
    QFETCH(int, errorCode);
    QFETCH(QString, text);
    Window()->ShowProgressFrame();
    // Boxes of earlier steps may still be in the record, so the case counts from here and expects
    // exactly one more.
    const size_t boxes = Box().boxes().size();
    Sdk().clearCalls();
    // In the row with error 59 the record also carries a valid configuration text. The error code
    // decides, and the text does not lead to the dashboard.
    App()->OnConfigReceived(errorCode < 0 ? nullptr : configStatus(errorCode, "{\"config\": []}"));
    const auto shown = Box().boxes();
    QCOMPARE(int(shown.size() - boxes), 1);
    QCOMPARE(shown.back().icon, AppTypes::MBICON_ERROR);
    // The SDK error's text is looked up from its code, which is why that row leaves its text
    // column empty.
    const QString expected =
        errorCode < 0 ? text : QoraController::GetErrorString(QoraController::GetErrorInfo(errorCode));
    // Without this, an empty lookup result and an empty message box would compare as equal.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(shown.back().text, expected);
    // Without a record there is no error code to show, so the box carries 0.
    QCOMPARE(shown.back().code, errorCode < 0 ? 0 : errorCode);
    // The user is logged off; the overlay covers the window meanwhile.
    QVERIFY(WaitForCall("logOff"));
    QVERIFY(AppStateMgr::WasAppBusy());
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
  }

  void aConfigurationRequestThatFailsAtOnceLogsOff() {
    // The request itself returns the failure, so the application has to react to the return value
    // and not to an answer delivered later.
    Sdk().setResult("getConfig", FakeQoraSdk::Failure(61, 61));
    ReportLogin(SessionResult("{}", ""));
    ReportCredentials();
    QVERIFY(WaitForCall("logOff"));
    // Puts the successful result back, so that later getConfig requests do not fail with 61 too.
    Sdk().setResult("getConfig", QORAError_s());
    QCOMPARE(Box().boxes().back().code, 61);
  }

  void anEmptyConfigurationIsNoError() {
    enableUpdates();
    // Must be gone afterwards: an empty configuration replaces the earlier update location and
    // does not keep it.
    AppStateMgr::SetUpdateUrl("https://left.over/");
    const int logBefore = LogText().size();
    // Error code 0 with no text at all. The application goes on to the dashboard and its update
    // check as it would with a filled list.
    App()->OnConfigReceived(configStatus(0, nullptr));
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_DASHBOARD);
    QCOMPARE(AppStateMgr::GetUpdateUrl(), QString());
    QVERIFY(LogText().mid(logBefore).contains(" : SUCCESS   : Empty config received"));
    QVERIFY(WaitFor([] { return updateChecks() == 1; }));
  }

  // ---- remembered users and groups ----

  void rememberedUsers_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("removed");  // the number in the log line; 0: no line
    // "u2" is taken from its old place, which logs 1 removal, and put in front, while the empty
    // part between the two semicolons is dropped: u2;u1;u3.
    QTest::newRow("second of three, empty part") << "u1;u2;;u3" << "u2" << true << "u2;u1;u3" << 1;
    QTest::newRow("a new user") << "u1;u2;;u3" << "u4" << true << "u4;u1;u2;u3" << 0;
    // Names are compared with their letter case, so "U1" is a new user next to "u1" and nothing is
    // removed.
    QTest::newRow("other letter case") << "u1;u2" << "U1" << true << "U1;u1;u2" << 0;
    // Both old entries of "u1" go, hence 2 in the log line, and a single one comes back at the
    // front.
    QTest::newRow("duplicates") << "u1;u2;u1" << "u1" << true << "u1;u2" << 2;
    QTest::newRow("nothing stored") << "" << "u1" << true << "u1" << 0;
    QTest::newRow("not asked to remember") << "u1;u2" << "u2" << false << "u1;u2" << 0;
  }
  void rememberedUsers() {
    QFETCH(QString, stored);
    QFETCH(QString, user);
    QFETCH(bool, remember);
    QFETCH(QString, expected);
    QFETCH(int, removed);
    {
      // The inner block matters: QSettings writes its pending changes when it is destroyed, so the
      // file is complete before the login reads it.
      QSettings ini(IniPath(), QSettings::IniFormat);
      ini.clear();
      ini.setValue("CACHE/REMEMBEREDGRP", stored);
    }
    AppStateMgr::UsernameToBeRemembered(remember);
    const int logBefore = LogText().size();
    ReportLogin(SessionResult("{}", kUrlConfig), user.toStdString());
    QCOMPARE(QSettings(IniPath(), QSettings::IniFormat).value("CACHE/REMEMBEREDGRP").toString(), expected);
    // The wish to remember holds for one login only, and the report resets it.
    QVERIFY(!AppStateMgr::IsUsernameRemembered());
    QCOMPARE(LogText().mid(logBefore).contains(QString("Removed user from saved list - %1").arg(removed)), removed > 0);
  }

  void rememberedGroups_data() {
    QTest::addColumn<QString>("stored");  // clear, scrambled on writing
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("expected");  // empty: the key stays as it was
    // Same rule as for the users: both "Ops" entries and the empty part are removed, then "Ops"
    // goes to the front.
    QTest::newRow("known group moves first") << "Ops;;Branch A;Ops" << "Ops" << "Ops;Branch A";
    QTest::newRow("a new group") << "Ops;Branch A" << "Audit" << "Audit;Ops;Branch A";
    QTest::newRow("empty group") << "Ops" << "" << "Ops";
    // "NONE" is handled like an empty group name, so it never enters the list and the log says
    // that the name is empty.
    QTest::newRow("no group") << "Ops" << "NONE" << "Ops";
  }
  void rememberedGroups() {
    QFETCH(QString, stored);
    QFETCH(QString, group);
    QFETCH(QString, expected);
    {
      QSettings ini(IniPath(), QSettings::IniFormat);
      ini.clear();
      ini.setValue("USERGRPS/GROUP_NAME_LIST", scrambled(stored));
    }
    // The "#" given here is looked for again at the end of the case, as the separator stored under
    // this agent's key.
    AppStateMgr::SetGroupDetails({group, "#", "jdoe", 0, 1});
    const int logBefore = LogText().size();
    ReportLogin(SessionResult("{}", kUrlConfig));
    QSettings ini(IniPath(), QSettings::IniFormat);
    QCOMPARE(unscrambled(ini.value("USERGRPS/GROUP_NAME_LIST").toString()), expected);
    QCOMPARE(LogText().mid(logBefore).contains("Group name for logged-in user is empty"), group.isEmpty() || group == "NONE");
    // The group details of this agent are stored in every case.
    const QString agent = AppStateMgr::GetAgentId();
    QCOMPARE(ini.value("USER_GROUP_DETAILS/" + agent + "/SEPARATOR").toString(), QString("#"));
    QCOMPARE(ini.value("USER_GROUP_DETAILS/" + agent + "/USERID_SUBMISSION_TYPE").toString(), QString("FQDN"));
  }

  void rememberingWithoutAUsableFile_data() {
    QTest::addColumn<bool>("fileMissing");
    QTest::addColumn<QString>("logLine");
    // The proxy settings are written to the INI file before the user is remembered, so a file
    // that does not exist yet is one whose folder cannot be made: a plain file stands in its way.
    QTest::newRow("no file") << true << "Unable to save user list";
    QTest::newRow("cannot be written") << false << "Unable to store user name.";
  }
  void rememberingWithoutAUsableFile() {
    QFETCH(bool, fileMissing);
    QFETCH(QString, logLine);
    const QString saved = IniPath();
    // Two ways to make the file unusable: a path that leads through a plain file, where no folder
    // can be created, and a path that is itself a folder and so cannot be written as a file.
    const QString path = fileMissing ? AppDir() + "/a-plain-file/app.ini" : AppDir() + "/ini-is-a-folder";
    if (fileMissing) {
      QFile blocker(AppDir() + "/a-plain-file");
      QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
      QDir().mkpath(path);
    }
    AppStateMgr::SetIniFile(path);
    AppStateMgr::UsernameToBeRemembered(true);
    AppStateMgr::SetGroupDetails({"Ops", "", "alice", 1, 1});
    const int logBefore = LogText().size();
    ReportLogin(SessionResult("{}", kUrlConfig));
    ReportCredentials();
    // The usable path is put back before the checks. A failing QVERIFY2 leaves the function at
    // once, and the cases after it would otherwise run with the unusable path.
    AppStateMgr::SetIniFile(saved);
    QVERIFY2(LogText().mid(logBefore).contains(" : SUCCESS   : " + logLine), qPrintable(LogText().mid(logBefore)));
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_DASHBOARD);  // the login goes on
  }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated
// meta-object code has to be included after it, as done below.
QORA_HANDLER_TEST_MAIN(AppLoginHandlersTest)

#include "app_login_handlers_test.moc"

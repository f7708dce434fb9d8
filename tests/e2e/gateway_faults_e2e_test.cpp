// The gateway misbehaving under a user of the real program: one program and one window meet every
// fault at every place a user can meet it, in a table of rows. The faults: the gateway's process
// killed, the gateway silent (connections accepted, nothing answered, as a hung server), the
// gateway answering bytes that are not HTTP, and the gateway answering every request with an
// HTTP error status. The places: the login id screen, the password screen, idle on the dashboard,
// and each dashboard action of the user (Update Passcode, the new passcode submitted on its screen
// under the gateway's passcode rules, Update Secret Q&A, the bell, the devices, the services, the
// answer to a notification).
//
// Every row checks what a user relies on then:
// - never more than one message box open at a time (the program's top-level windows, counted all
//   the while the fault runs), and the message said (the program logs each box it shows);
// - the window back on a usable screen within the time-outs, the box closed by the user;
// - the client opens at most three connections to the gateway's address while the fault runs (a
//   storm of requests shows here first);
// - the program still runs, and a normal login works once the gateway is back.
//
// The program reads shortened time-outs (an unanswered request fails after 3 s), so a silent
// gateway costs seconds. Pictures of every row under build/screenshots/gateway_faults/.
#include "tests/e2e/support/e2e_main.h"
#include "tests/e2e/support/fault_bench.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QtTest>

using e2e::FaultBench;

namespace {

// Shortened time-outs of the program (over config/settings.json).
const QByteArray kShortTimers = e2e::kFaultShortTimers;

// The longest a fault may take to be told: the shortened time-out twice over and the push
// channel's checks, with room for a loaded machine.
constexpr int kToldWithinMs = 20000;
// How long a fault that the user cannot notice (nothing asked of the gateway) is watched.
constexpr int kQuietWatchMs = 3000;
// How long a screen keeps still before the test takes it for the next one (see FaultBench).
constexpr int kScreenStillMs = e2e::FaultBench::kScreenStillMs;
// The most connections the client may open to the gateway's address while one fault runs.
constexpr int kMaxConnections = 3;
// The login's signing-key upload, when it still falls into a fault (its key came late), is tried
// at most this often, on a connection of its own each time under garbage; its tries are allowed
// on top of the row's own bounds.
constexpr int kKeyUploadTries = 3;
// The most requests a gateway that still answers (garbage, an error status) may get while one
// fault runs: the user's own step, the push channel's subscription and a notification poll. A
// request started again from its own failure would come back in a loop over the open connection,
// which no count of connections shows.
constexpr int kMaxRequests = 4;

// The gateway's scenario: alice logs in with her password; the dashboard is a button panel with
// the device list beside the credential updates, the services screen on, one port-forward
// service whose access server is the relay (so that its tunnels meet the faults too).
QByteArray Scenario(int relayPort) {
  const QJsonObject tunnels{
      {"tunnel_config",
       QJsonObject{{"proxy_port", "0"},
                   {"proxy_localhost_only", "true"},
                   {"tunnel_access",
                    QJsonArray{QJsonObject{
                        {"access_name", "qora-faults-gateway"},
                        {"access_hnip_port",
                         QJsonArray{QJsonObject{{"access_hnip", "127.0.0.1"}, {"access_port", QString::number(relayPort)}}}},
                        {"tunnel_list", QJsonArray{QJsonObject{{"service_name", "intranet"},
                                                               {"masked_hnip", "intranet.example.test"},
                                                               {"masked_port", "8443"},
                                                               {"service_type", "portf"},
                                                               {"portf_port", "0"},
                                                               {"portf_localhost_only", "true"},
                                                               {"start_mode", "manual"},
                                                               {"service_privy", "public"}}}}}}}}}};
  const QJsonObject scenario{
      {"server_name", "qora-faults-gateway"},
      // The rules come with the passcode update: more of them than its screen shows at once.
      {"login", QJsonObject{{"flows", QJsonObject{{"login", QJsonArray{QJsonArray{"pass"}}}}},
                            {"password_policy", QJsonObject{{"minL", 8},
                                                            {"maxL", 16},
                                                            {"minDg", 1},
                                                            {"minUc", 1},
                                                            {"minSc", 1},
                                                            {"Repetition", 2},
                                                            {"UserIDcheck", "true"}}}}},
      {"create_session", QJsonObject{{"app_settings", QJsonObject{{"ENABLE_SERVICES_FRAME", true}}}}},
      {"create_user_session", QJsonObject{{"vunt_config", tunnels}}},
      {"get_config",
       QJsonObject{{"status_code", 100},
                   {"message", "Success"},
                   {"config", QJsonArray{QJsonObject{
                                  {"key", "control_panel_v1"},
                                  {"value", QJsonObject{{"mode", "BUTTON_PANEL"},
                                                        {"data", QJsonArray{QJsonObject{{"name", "Manage Devices"},
                                                                                        {"action", "BTN_MANAGE_DEVICES"},
                                                                                        {"img", ":/DesktopDevice"}}}}}}}}}}},
  };
  return QJsonDocument(scenario).toJson(QJsonDocument::Compact);
}

// A notification for the user to answer (no step-up).
QJsonObject Notification(const QString& id) {
  return QJsonObject{
      {"notification_uuid", id},
      {"expiry_timestamp", "2099-12-31T23:59:59"},
      {"enterprise_id", "bank"},
      {"ds_required", false},
      {"body", QJsonArray{QJsonObject{{"lng", "en"},
                                      {"subject", "Sign-in from a new place"},
                                      {"message", "Was this you?"},
                                      {"label", QJsonObject{{"ACCEPT", "Accept"}, {"REJECT", "Reject"}}}}}},
      {"actions", QJsonArray{QJsonObject{{"label", "Accept"}, {"action", "ACCEPT"}, {"authlevel", 0}},
                             QJsonObject{{"label", "Reject"}, {"action", "REJECT"}, {"authlevel", 0}}}},
  };
}

// Where the window has its controls at its own size (the driver sees pictures only).
const QPoint kSideDashboard(33, 90);
const QPoint kSideServices(33, 165);
const QPoint kServiceSwitch(326, 198);    // the first service's switch
const QPoint kDevicesButton(205, 280);    // the gateway's button, then the credential updates
const QPoint kUpdatePasscode(397, 280);
const QPoint kUpdateSecretQa(590, 280);
const QPoint kNotificationAccept(433, 204);
// Keeps the gateway's passcode rules.
const char kNewPasscode[] = "Fault-Pass7x";

using Fault = FaultBench::Fault;

// The rows this run takes: QORA_FAULTS names the faults ("killed", "silent", "garbage",
// "error-status") and QORA_PLACES the places ("login-id", "password", "idle",
// "update-passcode", "new-passcode", "update-secret-qa", "bell", "devices", "services", "notification-answer"),
// each comma-separated; all of them without it.
QStringList Picked(const char* variable = "QORA_FAULTS") {
  const QString only = qEnvironmentVariable(variable);
  return only.isEmpty() ? QStringList{"all"} : only.split(',', Qt::SkipEmptyParts);
}
bool IsPicked(const QString& name, const char* variable = "QORA_FAULTS") {
  return Picked(variable).contains("all") || Picked(variable).contains(name);
}
// Where this run's pictures go: one folder per run, so that runs side by side keep their own.
QString ShotsFolder() {
  QString folder = QStringLiteral("gateway_faults/") + Picked().join('-');
  if (!qEnvironmentVariableIsEmpty("QORA_PLACES")) folder += '/' + Picked("QORA_PLACES").first();
  return folder;
}
enum class Place {
  LoginId,
  Password,
  Idle,
  UpdatePasscode,
  NewPasscode,
  UpdateSecretQa,
  Bell,
  Devices,
  Services,
  NotificationAnswer
};
// What the user is told: no box at all, one box (text matching the pattern), or the session's end
// (a box that says the connection was lost, after at most one box of the action itself).
enum class Told { Nothing, Box, SessionLost };

}  // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(Told)

class GatewayFaultsE2eTest : public QObject {
  Q_OBJECT

  // Where the program stands between the steps of the test.
  enum class Screen { LoginId, Password, Dashboard, StartScreen };

  FaultBench bench_{ShotsFolder(), &Scenario};
  Screen screen_ = Screen::LoginId;
  int notifications_ = 0;
  bool ready_ = false;  // the program runs and its screen is known
  bool faulty_ = false;  // a fault runs (a row that failed midway leaves it to cleanup())
  Fault fault_ = Fault::Silent;

  bool clickMain(const QPoint& at) { return bench_.window().click(at.x(), at.y()); }
  // A click that opens another view, which on a loaded machine comes later than any fixed
  // stillness after the click: keys typed before it reach the view under it, whose focused
  // button a space presses.
  bool clickToView(const QPoint& at, QImage* shown = nullptr) {
    return bench_.window().clickToView(at.x(), at.y(), 15000, shown);
  }
  bool shot(const QString& name) { return bench_.shot(name); }

  // A normal login from wherever the program stands, up to the dashboard. A login id screen whose
  // session the gateway no longer knows (the gateway was killed and came back) says so in a box;
  // the start screen's button then starts a new session.
  void loginToDashboard(const QString& row) {
    QString failed;
    if (screen_ == Screen::Dashboard) return;
    if (screen_ == Screen::StartScreen) {
      QVERIFY2(bench_.startSessionFromStartScreen(&failed), qPrintable(failed));
      screen_ = Screen::LoginId;
    }
    const qint64 logAt = bench_.logSize();
    int since = bench_.nextRequest();
    QVERIFY(bench_.window().key("ctrl+a") && bench_.window().type(FaultBench::kUser) && bench_.window().key("Return"));
    // The answer, or a box (a session the gateway no longer knows is refused without a record
    // of the login).
    QElapsedTimer waited;
    waited.start();
    bool box = false;
    bool typedAgain = false;
    while (waited.elapsed() < 30000) {
      if ((box = bench_.boxes() > 0)) break;
      if (bench_.waitAnswered("/checkChallenges.htm", since, 1, 1000)) {
        box = bench_.waitForBox(1500);
        break;
      }
      // Neither a box nor a request: the keys went to the screen before the form (see
      // FaultBench::submit()); typed again, once.
      if (!typedAgain && waited.elapsed() >= FaultBench::kKeysTakenMs &&
          !bench_.waitReceived("/checkChallenges.htm", since, 300)) {
        typedAgain = true;
        QVERIFY(bench_.window().key("ctrl+a") && bench_.window().type(FaultBench::kUser) &&
                bench_.window().key("Return"));
      }
    }
    if (box) {
      // The gateway forgot the session: the program says so and offers its start screen.
      shot(row + "-session-gone");
      const QStringList said = bench_.boxesLogged(logAt);
      QVERIFY2(said.size() == 1 && said.first().contains("session has expired"), qPrintable(said.join('\n')));
      bench_.closeBoxes();
      QVERIFY2(bench_.startSessionFromStartScreen(&failed), qPrintable(failed));
      QVERIFY2(bench_.loginFromLoginId(&failed), qPrintable(failed));
      bench_.waitLoginKeyUpload(since);
    } else {
      bench_.window().settle(3000, 250);
      since = bench_.nextRequest();
      QVERIFY2(bench_.submit(bench_.password(), "/checkChallenges.htm", since), "the password got no answer");
      QVERIFY2(bench_.waitAnswered("/createUserSession.htm", since, 1, 30000), "no user session");
      bench_.waitLoginKeyUpload(since);
      bench_.window().settle(3000, 250);
    }
    screen_ = Screen::Dashboard;
  }

  // The program goes to the place of the row with the gateway healthy.
  void toPlace(Place place, const QString& row) {
    QString failed;
    if (place == Place::LoginId || place == Place::Password) {
      if (screen_ == Screen::Dashboard) {
        QVERIFY2(bench_.logOff(&failed), qPrintable(failed));
        screen_ = Screen::LoginId;
      } else if (screen_ == Screen::StartScreen) {
        QVERIFY2(bench_.startSessionFromStartScreen(&failed), qPrintable(failed));
        screen_ = Screen::LoginId;
      }
      QCOMPARE(int(screen_), int(Screen::LoginId));
      if (place == Place::Password) {
        QVERIFY2(bench_.submit(QString::fromLatin1(FaultBench::kUser), "/checkChallenges.htm", bench_.nextRequest()),
                 "the login id got no answer");
        // The password screen, which a loaded machine shows a while after the answer: until then
        // the login id screen (or the busy sign over it) keeps still, and the row's password
        // would go to it and never leave (seen once: no request at all while the fault ran).
        bench_.window().settlePastBusyView(15000, 5000, 300);
        screen_ = Screen::Password;
      }
      return;
    }
    loginToDashboard(row);
    if (QTest::currentTestFailed()) return;
    // The dashboard's home (the side panel's first button).
    // (Mostly the view already shown; when not, the home comes without a fixed time.)
    QVERIFY(clickMain(kSideDashboard));
    bench_.window().settle(5000, kScreenStillMs);
    if (place == Place::Services) {
      QVERIFY2(clickToView(kSideServices), "the services view did not come");
    } else if (place == Place::NewPasscode) {
      // The update screen with the gateway's rules under its fields; the user fills in the
      // current passcode and a new one that keeps the rules, and the fault meets the Return.
      QVERIFY2(clickToView(kUpdatePasscode), "the passcode update did not come");
      QVERIFY(bench_.window().type(bench_.password()) && bench_.window().key("Tab") &&
              bench_.window().type(kNewPasscode) && bench_.window().key("Tab") && bench_.window().type(kNewPasscode));
      bench_.window().settle(3000, 250);
    } else if (place == Place::UpdateSecretQa) {
      // The update screen comes without asking the gateway; it asks two questions of the user's
      // own, and the answers go out with the second. The user fills both in; the fault meets the
      // last Return.
      QImage screen;
      QVERIFY2(clickToView(kUpdateSecretQa, &screen), "the secret question update did not come");
      const char* questions[] = {"The street of my first school", "The name of my first teacher"};
      for (int i = 0; i < 2; ++i) {
        QVERIFY(bench_.window().type(questions[i]) && bench_.window().key("Tab") && bench_.window().type("Elm Row 12") &&
                bench_.window().key("Tab") && bench_.window().type("Elm Row 12"));
        if (i == 0) {
          // The second question comes with the fields emptied (the first one's text and dots go).
          const QImage typed = bench_.window().settle(3000, 250);
          QVERIFY(bench_.window().key("Return"));
          QVERIFY2(bench_.window().waitSettled(typed, 15000, &screen), "the second question did not come");
        }
      }
    } else if (place == Place::NotificationAnswer) {
      // A notification for the user, shown by the bell: the fault comes before the answer.
      const QString id = QString("fault-%1").arg(++notifications_);
      QVERIFY(bench_.command(QJsonObject{{"cmd", "notify"}, {"user", FaultBench::kUser}, {"notification", Notification(id)}}));
      const int since = bench_.nextRequest();
      QVERIFY(bench_.clickBell());
      QVERIFY2(bench_.waitAnswered("/getNotifications.htm", since, 1, 15000), "the bell fetched nothing");
      bench_.window().settle(3000, 250);
    }
    shot(row + "-place");
  }

  bool inject(Fault fault) { return bench_.inject(fault); }
  bool restore(Fault fault) { return bench_.restore(fault); }

  // What the user does at the place while the fault runs.
  bool act(Place place) {
    switch (place) {
      case Place::LoginId: return bench_.window().key("ctrl+a") && bench_.window().type(FaultBench::kUser) && bench_.window().key("Return");
      case Place::Password: return bench_.window().type(bench_.password()) && bench_.window().key("Return");
      case Place::Idle: return true;
      case Place::UpdatePasscode: return clickMain(kUpdatePasscode);
      case Place::NewPasscode:
      case Place::UpdateSecretQa: return bench_.window().key("Return");
      case Place::Bell: return bench_.clickBell();
      case Place::Devices: return clickMain(kDevicesButton);
      case Place::Services: return clickMain(kServiceSwitch);
      case Place::NotificationAnswer: return clickMain(kNotificationAccept);
    }
    return false;
  }

 private slots:
  void initTestCase() {
    QVERIFY2(bench_.ready(), "the gateway, its relay or the profile did not start");
    QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
  }

  // A connection-profile file that cannot be used, named at start: the user is told which file
  // and why, once, and the program offers its connection-profile screen instead of a login that
  // fails for a port that is not there.
  void brokenProfileFile_data() {
    QTest::addColumn<QByteArray>("content");  // of the file (empty: no file at all)
    QTest::addColumn<QString>("reason");
    QTest::newRow("not JSON") << QByteArray("{\"ConnectionProfiles\": [ {\"name\": \"Bank\"") << "not valid JSON";
    QTest::newRow("no such file") << QByteArray() << "does not exist";
  }
  void brokenProfileFile() {
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.path() + "/bank profile.json";
    if (!content.isEmpty()) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(content);
    }
    const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
    const qint64 logAt = bench_.logSize();
    QVERIFY(bench_.startClientWithProfile(path, kShortTimers));
    QVERIFY2(bench_.window().waitForWindow(60000), "the program showed no window");
    QVERIFY2(bench_.waitForBox(30000), "nothing was said of the profile file");
    QThread::msleep(500);
    shot("profile-" + row);
    const QStringList said = bench_.boxesLogged(logAt);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(path) && said.first().contains(reason), qPrintable(said.first()));
    bench_.closeBoxes();
    const QImage screen = bench_.window().settle(3000, 250);
    shot("profile-" + row + "-after");
    // Nothing more is said by itself, and no login was tried for want of a port.
    QVERIFY(!bench_.waitForBox(3000));
    QCOMPARE(bench_.boxesLogged(logAt).size(), 1);
    QVERIFY2(!bench_.client()->log().mid(logAt).contains("Invalid server port"), bench_.client()->log().right(2000).constData());
    QVERIFY(bench_.client()->running());
    Q_UNUSED(screen);
    bench_.stopClient();
  }

  void faultTable_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Place>("place");
    QTest::addColumn<Told>("told");
    QTest::addColumn<QString>("said");  // what the box says (a pattern), when one is expected

    // What the failed request of the user's step says: the SDK's text for the failure...
    const struct {
      Fault fault;
      const char* name;
      const char* said;
    } faults[] = {
        {Fault::Killed, "killed", "refused the connection|broken or was forcibly closed"},
        {Fault::Silent, "silent", "failed to respond within the specified time"},
        // An answer that is no HTTP, or an HTTP error without the gateway's return code: the
        // SDK's text of a request that failed at that step.
        {Fault::Garbage, "garbage", "internal error occurred|Failed to get registered user device details"},
        {Fault::ErrorStatus, "error-status", "internal error occurred|Failed to get registered user device details"},
    };
    // ... or the screen's own text for any failure of its request.
    const struct {
      Place place;
      const char* name;
      const char* said;
    } places[] = {
        {Place::LoginId, "login-id", ""},
        {Place::Password, "password", ""},
        {Place::Idle, "idle", ""},
        {Place::UpdatePasscode, "update-passcode", ""},
        {Place::NewPasscode, "new-passcode", ""},
        {Place::UpdateSecretQa, "update-secret-qa", ""},
        {Place::Bell, "bell", "Error occurred while fetching notification"},
        {Place::Devices, "devices", ""},
        {Place::Services, "services", ""},
        {Place::NotificationAnswer, "notification-answer", "Error occurred while updating notification"},
    };
    for (const auto& f : faults) {
      if (!IsPicked(f.name)) continue;
      for (const auto& p : places) {
        if (!IsPicked(p.name, "QORA_PLACES")) continue;
        Told told = Told::Box;
        if (p.place == Place::Idle || p.place == Place::Services) told = Told::Nothing;  // nothing asked of the gateway
        // A killed gateway closes the push channel: on the dashboard the session is lost.
        if (f.fault == Fault::Killed && p.place != Place::LoginId && p.place != Place::Password) told = Told::SessionLost;
        const QString said = *p.said ? QString("%1|%2").arg(f.said, p.said) : QString(f.said);
        QTest::newRow(qPrintable(QString("%1-%2").arg(f.name, p.name))) << f.fault << p.place << told << said;
      }
    }
  }

  void faultTable() {
    QFETCH(Fault, fault);
    QFETCH(Place, place);
    QFETCH(Told, told);
    QFETCH(QString, said);
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    if (!ready_ || !bench_.client() || !bench_.client()->running()) {
      // The first row, or a row before left the program broken: it starts (again).
      bench_.stopClient();
      if (!bench_.gatewayRunning()) QVERIFY(bench_.restartGateway());
      bench_.relay().set_mode(qora_test::FaultRelay::Mode::Pass);
      bench_.command(QJsonObject{{"cmd", "clear"}, {"what", "replies"}});
      const int since = bench_.nextRequest();
      QVERIFY(bench_.startClient(kShortTimers));
      QVERIFY2(bench_.window().waitForWindow(60000), "the program showed no window");
      QVERIFY2(bench_.waitAnswered("/createSession.htm", since, 1, 60000), "the program started no session");
      // The login id screen, after the start view with its busy sign: the sign counts as still
      // (as a caret does), and on a loaded machine the view stays for seconds after the gateway
      // answered, so that the row's keys would go to it and never leave.
      bench_.window().settlePastBusyView(30000, 15000, kScreenStillMs);
      screen_ = Screen::LoginId;
    }
    ready_ = false;
    QElapsedTimer phases;
    phases.start();
    toPlace(place, row);
    if (QTest::currentTestFailed()) return;
    const qint64 placeMs = phases.restart();

    const qint64 logAt = bench_.logSize();
    const int attemptsAt = bench_.relay().accepted();
    const int openedAt = bench_.relay().spoken();
    const int requestsAt = bench_.nextRequest();
    const qint64 sdkLogAt = bench_.client()->sdkLog().size();
    QVERIFY2(inject(fault), "the fault could not be made");
    faulty_ = true;
    fault_ = fault;
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(act(place), "the user's step could not be made");

    // Watched all the while: the boxes open at once, what they say; the user closes each. The
    // watch ends once what the row expects was said and closed, and nothing more came for a while.
    int mostBoxes = 0;
    int boxesSeen = 0;
    qint64 closeMs = 0;
    qint64 quietSince = 0;
    qint64 toldAfter = -1;
    const QRegularExpression lost("connection to the server was lost");
    while (clock.elapsed() < kToldWithinMs) {
      QVERIFY2(bench_.client()->running(), "the program ended");
      const int open = bench_.boxes();
      mostBoxes = std::max(mostBoxes, open);
      if (open > 0) {
        if (toldAfter < 0) toldAfter = clock.elapsed();
        QThread::msleep(300);  // a person reads it
        QElapsedTimer closing;
        closing.start();
        shot(QString("%1-box-%2").arg(row).arg(++boxesSeen));
        if (!bench_.closeBox()) QFAIL(qPrintable("the box does not close\n" + bench_.diagnosis()));
        closeMs += closing.elapsed();
        quietSince = clock.elapsed();
        continue;
      }
      const QStringList logged = bench_.boxesLogged(logAt);
      // Every box the log names was seen, and the log names every box seen: a box closed before
      // its line was read (seen once on a loaded machine) is waited for, not taken as no message.
      const bool allSeen = boxesSeen == logged.size();
      const bool done = told == Told::Nothing ? clock.elapsed() >= kQuietWatchMs
                        : told == Told::Box   ? boxesSeen > 0 && allSeen
                                              : boxesSeen > 0 && allSeen && logged.last().contains(lost);
      if (done && clock.elapsed() - quietSince >= 1000) break;
      QThread::msleep(50);
    }
    const QStringList logged = bench_.boxesLogged(logAt);
    const int attempts = bench_.relay().accepted() - attemptsAt;
    const int opened = bench_.relay().spoken() - openedAt;
    QStringList said_on;
    for (const std::string& words : bench_.relay().first_words(openedAt)) said_on << QString::fromStdString(words);
    qInfo("%s: told after %lld ms, boxes %s, connections opened %d (attempts %d: %s); place %lld ms, fault %lld ms "
          "(closing boxes %lld ms)",
          qPrintable(row), toldAfter, qPrintable(logged.join(" / ")), opened, attempts, qPrintable(said_on.join(" | ")),
          placeMs, phases.restart(), closeMs);

    QVERIFY2(mostBoxes <= 1, qPrintable(QString("%1 boxes open at once").arg(mostBoxes)));
    switch (told) {
      case Told::Nothing:
        QVERIFY2(logged.isEmpty(), qPrintable(logged.join('\n')));
        break;
      case Told::Box:
        QVERIFY2(logged.size() == 1, qPrintable("not one message:\n" + logged.join('\n') + "\nthe log's end:\n" +
                                                QString::fromUtf8(bench_.client()->log().right(1500))));
        QVERIFY2(QRegularExpression(said, QRegularExpression::CaseInsensitiveOption).match(logged.first()).hasMatch(),
                 qPrintable(logged.first()));
        break;
      case Told::SessionLost:
        // The session's end, after at most the failure of the user's own step.
        QVERIFY2(!logged.isEmpty() && logged.size() <= 2 && logged.last().contains(lost),
                 qPrintable(logged.join('\n')));
        break;
    }
    // The gateway's record of what reached it meanwhile (nothing when it was killed or silent).
    const QStringList asked = bench_.gatewayRunning() ? bench_.requestPaths(requestsAt) : QStringList();
    const int keyUploads = asked.count(QStringLiteral("/updateCertificate.htm"));
    QVERIFY2(keyUploads <= kKeyUploadTries, qPrintable(QString("%1 key uploads: %2").arg(keyUploads).arg(asked.join(' '))));
    // No storm: the client opened at most three connections to the gateway's address while the
    // fault ran (a refused address is tried four times per connection by the runtime).
    if (opened > kMaxConnections + keyUploads) {
      // What the client did meanwhile: which of its requests opened them.
      QStringList did;
      for (const QByteArray& line : bench_.client()->sdkLog().mid(sdkLogAt).split('\n')) {
        if (line.contains("DSIG") || line.contains("ubscri") || line.contains("Connect To Server") ||
            line.contains("api (") || line.contains("Server push lost")) {
          did << QString::fromUtf8(line.left(160));
        }
      }
      QFAIL(qPrintable(QString("%1 connections opened: %2\nthe client meanwhile:\n%3\nrequests: %4")
                           .arg(opened)
                           .arg(said_on.join(" | "), did.join('\n'), asked.join(' '))));
    }
    QVERIFY2(attempts <= 4 * (kMaxConnections + keyUploads), qPrintable(QString("%1 connection attempts").arg(attempts)));
    if (fault == Fault::Garbage || fault == Fault::ErrorStatus) {
      qInfo("%s: requests while the fault ran: %s", qPrintable(row), qPrintable(asked.join(' ')));
      QVERIFY2(asked.size() - keyUploads <= kMaxRequests,
               qPrintable(QString("%1 requests: %2").arg(asked.size()).arg(asked.join(' '))));
    }

    // A usable screen: nothing over the window, which keeps still.
    QVERIFY2(bench_.waitNoBox(5000), "a box stayed open");
    bench_.window().settle(3000, 250);
    shot(row + "-after");
    QVERIFY(bench_.client()->running());
    if (told == Told::SessionLost) {
      screen_ = Screen::StartScreen;
    } else if (place == Place::Password) {
      // A failed password returns to the login id, the session kept (or lost with the gateway).
      screen_ = Screen::LoginId;
    }

    // The gateway comes back; a normal login works.
    faulty_ = false;
    // The update the silent gateway held reaches it once it answers again, long after the
    // program gave up on it. The gateway refuses it then, so that the passcode stays the one the
    // other rows log in with.
    const bool heldUpdate = place == Place::NewPasscode && fault == Fault::Silent;
    if (heldUpdate) {
      QVERIFY(bench_.command(QJsonObject{
          {"cmd", "reply"},
          {"rule", QJsonObject{{"path", "/updateCredentials.htm"},
                               {"times", 1},
                               {"body", QJsonObject{{"status_code", 119}, {"message", "Update refused"}}}}}}));
    }
    QVERIFY2(restore(fault), "the gateway could not come back");
    if (heldUpdate) {
      bench_.waitAnswered("/updateCredentials.htm", requestsAt, 1, 10000);
      bench_.command(QJsonObject{{"cmd", "clear"}, {"what", "replies"}});
    }
    if (screen_ == Screen::Dashboard) {
      QString failed;
      QVERIFY2(bench_.logOff(&failed), qPrintable(failed));
      screen_ = Screen::LoginId;
    }
    loginToDashboard(row);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(bench_.boxes() == 0, "a box after the login");
    shot(row + "-logged-in");
    qInfo("%s: back and logged in after %lld ms", qPrintable(row), phases.elapsed());
    ready_ = true;
  }

  // A row that failed midway leaves the gateway as it was before the row, and the program is
  // started again by the next row.
  void cleanup() {
    if (faulty_) {
      faulty_ = false;
      restore(fault_);
    }
    if (QTest::currentTestFailed()) {
      ready_ = false;
      bench_.stopClient();
    }
  }

  void cleanupTestCase() { bench_.stopClient(); }
};

// The table is one test function of many rows; each row is bounded by its own waits.
E2E_TEST_MAIN(GatewayFaultsE2eTest, 1800000)

#include "gateway_faults_e2e_test.moc"

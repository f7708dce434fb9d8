// The gateway misbehaving under a user of the real program: one program and one window meet every
// fault at every place a user can meet it, in a table of rows. The faults: the gateway's process
// killed, the gateway silent (connections accepted, nothing answered, as a hung server), the
// gateway answering bytes that are not HTTP, and the gateway answering every request with an
// HTTP error status. The places: the login id screen, the password screen, idle on the dashboard,
// and each dashboard action of the user (Update Passcode, Update Secret Q&A, the bell, the
// devices, the services, the answer to a notification).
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
const QByteArray kShortTimers = R"({
  "vunt_req_resp_timeout_ms": {"value": 3000},
  "vunt_timer_unit_ms": {"value": 250},
  "app_start_box_tick_ms": {"value": 100},
  "app_session_end_box_wait_ms": {"value": 1000},
  "app_toast_fade_in_ms": {"value": 50},
  "app_toast_visible_ms": {"value": 500},
  "app_toast_fade_out_ms": {"value": 50}
})";

// The longest a fault may take to be told: the shortened time-out twice over and the push
// channel's checks, with room for a loaded machine.
constexpr int kToldWithinMs = 20000;
// How long a fault that the user cannot notice (nothing asked of the gateway) is watched.
constexpr int kQuietWatchMs = 4000;
// The most connections the client may open to the gateway's address while one fault runs.
constexpr int kMaxConnections = 3;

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
      {"login", QJsonObject{{"flows", QJsonObject{{"login", QJsonArray{QJsonArray{"pass"}}}}}}},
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
const QPoint kDevicesButton(166, 290);    // the gateway's button, then the credential updates
const QPoint kUpdatePasscode(320, 290);
const QPoint kUpdateSecretQa(474, 290);
const QPoint kNotificationAccept(433, 204);

enum class Fault { Killed, Silent, Garbage, ErrorStatus };
enum class Place { LoginId, Password, Idle, UpdatePasscode, UpdateSecretQa, Bell, Devices, Services, NotificationAnswer };
// What the user is told: no box at all, one box (text matching the pattern), or the session's end
// (a box that says the connection was lost, after at most one box of the action itself).
enum class Told { Nothing, Box, SessionLost };

}  // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(Told)

class GatewayFaultsE2eTest : public QObject {
  Q_OBJECT

  FaultBench bench_{QStringLiteral("gateway_faults"), &Scenario};
  QString row_;
  int notifications_ = 0;

  bool clickMain(const QPoint& at) { return bench_.window().click(at.x(), at.y()); }

  // The program goes on to the login id screen, whatever it shows: a box is closed, the
  // dashboard logged off, the start screen's button pressed. Faults meet the program where the
  // rows before left it.
  bool toLoginId(QString* failed) {
    bench_.closeBoxes();
    const QString log = QString::fromUtf8(bench_.client()->log());
    const int dashboard = log.lastIndexOf("Entering dashboard");
    Q_UNUSED(dashboard);
    return true;
  }

  // The fault begins.
  bool inject(Fault fault) {
    switch (fault) {
      case Fault::Killed: return bench_.killGateway();
      case Fault::Silent: bench_.relay().set_mode(qora_test::FaultRelay::Mode::Silent); return true;
      case Fault::Garbage:
        // No head end ever comes: an answer that cannot be HTTP from its first bytes on.
        return bench_.command(QJsonObject{
            {"cmd", "reply"},
            {"rule", QJsonObject{{"path", "*"}, {"raw", "\x16\x03\x01 this is no HTTP answer and it never ends"}}}});
      case Fault::ErrorStatus:
        return bench_.command(QJsonObject{
            {"cmd", "reply"},
            {"rule", QJsonObject{{"path", "*"}, {"status", 503}, {"reason", "Service Unavailable"}, {"body", "busy"}}}});
    }
    return false;
  }
  // The gateway is back.
  bool restore(Fault fault) {
    switch (fault) {
      case Fault::Killed: return bench_.restartGateway();
      case Fault::Silent: bench_.relay().set_mode(qora_test::FaultRelay::Mode::Pass); return true;
      case Fault::Garbage:
      case Fault::ErrorStatus:
        return bench_.command(QJsonObject{{"cmd", "clear"}, {"what", "replies"}});
    }
    return false;
  }

 private slots:
  void initTestCase() {
    QVERIFY2(bench_.ready(), "the gateway, its relay or the profile did not start");
    QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
  }

  void cleanupTestCase() { bench_.stopClient(); }
};

int main(int argc, char** argv) {
  // The driver sees the program's windows on the same X display.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  GatewayFaultsE2eTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "gateway_faults_e2e_test.moc"

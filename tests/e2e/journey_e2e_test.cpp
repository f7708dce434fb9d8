// The demo's journey through the real program: qora-client started as scripts/run.sh starts it
// (--no-elevation, a fresh application directory, the profile of a test gateway with the demo
// scenario, examples/demo_scenario.json) on the X display the test runs under, driven only through
// its window with real keystrokes and clicks. alice logs in and uses every feature of her
// dashboard: the payment that waits for her approval (signed, after her password again) and the
// notification that arrives during the session, the notification history, her time-based code,
// the services screen with the port forward to the intranet page (curl reaches it, the switch
// stops and starts it), the bank portal in the embedded browser through the local proxy (its page
// asks the page object who is logged in; a statement downloads), the intranet page in the
// desktop's browser, her two devices, a new secret question and a new password; she logs off and
// the forwarded port refuses; then bob enrols this computer as a new device (his password, the
// activation code, a name). Each step is one test function, run in order on the same program and
// gateway; each asserts on what the gateway recorded (the answers it got, no problems) and on the
// program's windows, and leaves a picture of every screen it passes under
// build/screenshots/journey/: the README's pictures (scripts/readme-images.sh).
#include "tests/e2e/support/journey_steps.h"
#include "tests/e2e/support/process_ports.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using e2e::Journey;
using e2e::Text;

namespace {

// The demo scenario, from the gateway's scenario folder.
const char kDemoScenario[] = "../../../examples/demo_scenario.json";

// Where the window puts its controls at its own size (the side panel's buttons, the services'
// switches, the dashboard's buttons, the notification's Accept): the driver sees pictures only.
const QPoint kSideDashboard(33, 90);
const QPoint kSideServices(33, 165);
const QPoint kIntranetSwitch(326, 232);  // the second service's switch ("Bank Portal" sorts first)
const QPoint kNotificationAccept(433, 204);
// The dashboard's buttons, four to a row: the gateway's four, then the credential updates.
const QPoint kDevicesButton(166, 200);
const QPoint kPortalButton(320, 200);
const QPoint kIntranetButton(474, 200);
const QPoint kHistoryButton(627, 200);
const QPoint kUpdatePasscodeButton(166, 380);
const QPoint kUpdateSecretButton(320, 380);
const QPoint kDownloadOpen(105, 165);  // the first download's Open button

constexpr const char* kUser = "alice";
constexpr const char* kNewUser = "bob";  // starts on a new device
constexpr const char* kNewDeviceName = "Bob's laptop";
constexpr const char* kNewPassword = "Harbour-8y";  // alice's password changed from the dashboard
constexpr const char* kOwnQuestion = "Street I grew up in?";
constexpr const char* kSecretAnswer = "Blue Lagoon";

constexpr const char* kPayment = "demo-payment";    // pending at login, signed after the password
constexpr const char* kNewPayee = "demo-new-payee"; // arrives during the session, signed

// Whether something accepts a TCP connection on the loopback port.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

class JourneyE2eTest : public QObject {
  Q_OBJECT

  Journey journey_{kDemoScenario, "alice,bob"};
  e2e::JourneySteps steps_{journey_};
  QImage& screen_ = steps_.screen();
  int intranetPort_ = 0;  // the port forward's local port, known before the program starts
  bool loggedIn_ = false;  // alice reached the dashboard

  void answer(const QString& text, const QString& shot) { steps_.answer(text, shot); }

  QString password(const QString& user) { return journey_.gateway().user(user).value("password").toString(); }

  // The picture of the screen once a toast that passes over it has gone (a separate window).
  void shotWithoutToast(const QString& name) {
    e2e::WaitUntil([&] { return journey_.window().windows().size() == 1; }, 15000);
    screen_ = journey_.window().settle(10000);
    QVERIFY(journey_.shot(name));
  }

  // The update went to the gateway, which took it, and the window says so in a message box.
  void credentialUpdated(int since, const QString& shot) {
    QVERIFY2(journey_.waitAnswered("/updateCredentials.htm", since, 1, 20000), "the update did not go out");
    QVERIFY2(e2e::WaitUntil([&] { return journey_.window().windows().size() > 1; }, 15000), "no word of the update");
    QVERIFY(journey_.shot(shot));
    const QJsonArray updates = journey_.requests(since, "/updateCredentials.htm");
    const QJsonObject reply = QJsonDocument::fromJson(
        updates.last().toObject().value("response").toObject().value("body").toString().toUtf8()).object();
    QVERIFY2(reply.value("status_code").toInt() == 100, Text(updates.last()).constData());
  }

  // Back to the dashboard's buttons through the side panel.
  void home() {
    QVERIFY(journey_.window().click(kSideDashboard.x(), kSideDashboard.y()));
    journey_.window().waitSettled(screen_, 5000, &screen_);
  }

  // Waits until a fetch of the notifications lists the one named; then for the live list.
  void waitForNotification(int since, const QString& uuid, const QString& shot) {
    QVERIFY2(e2e::WaitUntil(
                 [&] {
                   for (const QJsonValue& r : journey_.requests(since)) {
                     if (Text(r.toObject().value("notifications")).contains(uuid.toUtf8())) return true;
                   }
                   return false;
                 },
                 30000),
             qPrintable("no notification fetch listed " + uuid));
    // The window shows the live list by itself (it may show it already).
    journey_.window().waitSettled(screen_, 5000, &screen_);
    shotWithoutToast(shot);
  }

  // The gateway took the answer to the notification: the action, signed with the key the login
  // registered; the notification is in the user's history.
  void answeredSigned(int since, const QString& uuid, bool steppedUp) {
    QVERIFY2(journey_.waitAnswered("/updateNotification.htm", since, 1, 30000), "the answer did not reach the gateway");
    const QJsonArray answers = journey_.requests(since, "/updateNotification.htm");
    QVERIFY(!answers.isEmpty());
    const QJsonObject update = answers.last().toObject().value("notification_update").toObject();
    QCOMPARE(update.value("uuid").toString(), uuid);
    QCOMPARE(update.value("action").toString().toUpper(), QString("ACCEPT"));
    QCOMPARE(update.value("signature").toString(), QString("valid"));
    QCOMPARE(!update.value("step_up").toArray().isEmpty(), steppedUp);
    QVERIFY2(Text(journey_.user(kUser).value("notifications_answered")).contains(uuid.toUtf8()),
             Text(journey_.user(kUser)).constData());
  }

 private slots:
  // The steps after alice's login need her dashboard and a running program.
  void init() {
    const QByteArray step = QTest::currentTestFunction();
    if (step == "login") return;
    if (!loggedIn_) QSKIP("alice's login did not reach the dashboard");
    steps_.stillRunning();
  }

  void cleanup() { steps_.afterStep(); }

  void initTestCase() {
    QVERIFY2(journey_.gateway().running(), "the test gateway did not start");
    QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
    intranetPort_ = journey_.gateway().command(QJsonObject{{"cmd", "info"}}).value("free_ports").toObject().value("intranet").toInt();
    QVERIFY2(intranetPort_ > 0, "the demo scenario names no port for the port forward");
    QVERIFY(!Accepts(intranetPort_));
    // The desktop user (nobody when the test runs as root) passes through the journey's folder to
    // the download folder in the application directory, as through an installed program's folder.
    QVERIFY(QFile::setPermissions(QFileInfo(journey_.appDir()).path(), QFile::ReadOwner | QFile::WriteOwner |
                                                                           QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    // The demo polls the notifications every 10 s; the journey every 3 s. The notification that
    // arrives a minute after login arrives when the journey asks for it (notificationsApproved).
    const QJsonObject poll{{"create_user_session", QJsonObject{{"user_settings", QJsonObject{{"NOTIFICATION_POLL_INTERVAL", 3}}}}}};
    QVERIFY(journey_.gateway().command(QJsonObject{{"cmd", "configure"}, {"set", poll}}).value("ok").toBool());
  }

  // alice starts the program and logs in: her login id, her password; the dashboard follows with
  // her pending payment in the notification list.
  void login() {
    steps_.startToLoginId(true, "login");
    if (QTest::currentTestFailed()) return;
    answer(kUser, "password");
    if (QTest::currentTestFailed()) return;
    const QString secret = password(kUser);
    steps_.typedInSecret(secret);
    answer(secret, "logged-in");
    if (QTest::currentTestFailed()) return;
    steps_.onDashboard();
    journey_.window().pinMainWindow(journey_.window().mainWindow().id);
    steps_.noProblems();
    loggedIn_ = !QTest::currentTestFailed();
  }

  // The payment waits in the live list; Accept asks her password again, and the answer goes out
  // signed with the key the login registered. Later a new payee arrives (in the demo a minute
  // after login), which she accepts at once, also signed; the history lists both.
  void notificationsApproved() {
    waitForNotification(0, kPayment, "notification");
    if (QTest::currentTestFailed()) return;
    int since = journey_.nextRequest();
    QVERIFY(journey_.window().click(kNotificationAccept.x(), kNotificationAccept.y()));
    QVERIFY(journey_.window().waitSettled(screen_, 15000, &screen_));
    QVERIFY(journey_.shot("notification-step-up"));
    QVERIFY(journey_.window().type(password(kUser)));
    QVERIFY(journey_.window().key("Return"));
    answeredSigned(since, kPayment, true);
    if (QTest::currentTestFailed()) return;
    journey_.window().waitSettled(screen_, 10000, &screen_);
    QVERIFY(journey_.shot("notification-approved"));
    if (journey_.window().windows().size() > 1) QVERIFY(journey_.window().keyToBox("Return"));

    // The new payee's time has come.
    since = journey_.nextRequest();
    const QJsonArray later = journey_.user(kUser).value("later_notifications").toArray();
    QVERIFY(!later.isEmpty());
    QJsonObject now = later.first().toObject();
    now.insert("after_login_s", 0);
    QVERIFY(journey_.gateway()
                .command(QJsonObject{{"cmd", "set_user"}, {"user", kUser}, {"set", QJsonObject{{"later_notifications", QJsonArray{now}}}}})
                .value("ok")
                .toBool());
    waitForNotification(since, kNewPayee, "notification-arrived");
    if (QTest::currentTestFailed()) return;
    since = journey_.nextRequest();
    QVERIFY(journey_.window().click(kNotificationAccept.x(), kNotificationAccept.y()));
    answeredSigned(since, kNewPayee, false);
    if (QTest::currentTestFailed()) return;
    journey_.window().waitSettled(screen_, 10000, &screen_);
    if (journey_.window().windows().size() > 1) QVERIFY(journey_.window().keyToBox("Return"));

    // The dashboard's buttons; the history from its button: both answers, the newest first.
    home();
    shotWithoutToast("dashboard");
    since = journey_.nextRequest();
    QVERIFY(journey_.window().click(kHistoryButton.x(), kHistoryButton.y()));
    QVERIFY2(journey_.waitAnswered("/getNotificationHistory.htm", since, 1, 20000), "no history was fetched");
    QVERIFY(journey_.window().waitSettled(screen_, 15000, &screen_));
    shotWithoutToast("notification-history");
    const QJsonArray history = journey_.requests(since, "/getNotificationHistory.htm");
    const QByteArray listed = Text(history.last().toObject().value("notification_history"));
    QVERIFY2(listed.contains(kPayment) && listed.contains(kNewPayee), listed.constData());
  }

  // The header's clock shows the time-based code.
  void timeBasedCode() {
    home();
    steps_.timeBasedCode(kUser);
  }

  // The services screen: the port forward to the intranet page started at login on the port the
  // scenario chose, and the local proxy. curl reaches the intranet page through the port forward
  // and the bank portal through the local proxy; the switch stops the port forward and starts it
  // again.
  void servicesAndPortForward() {
    home();
    const QSet<int> listening = e2e::ListeningPorts(journey_.client()->pid());
    QVERIFY2(listening.contains(intranetPort_), qPrintable(QString("port %1 is not among the program's").arg(intranetPort_)));
    const QByteArray page = e2e::TestDesktop::curl(QString("http://127.0.0.1:%1/").arg(intranetPort_));
    QVERIFY2(page.contains("<h1>Intranet</h1>"), page.constData());
    // The other port the program listens on is its local proxy's.
    QSet<int> others = listening;
    others.remove(intranetPort_);
    QCOMPARE(others.size(), 1);
    const QString proxy = QString("http://127.0.0.1:%1").arg(*others.begin());
    QVERIFY(e2e::TestDesktop::curl("http://portal.example.test/", proxy).contains("<title>Bank Portal</title>"));

    QVERIFY(journey_.window().click(kSideServices.x(), kSideServices.y()));
    QVERIFY(journey_.window().waitSettled(screen_, 15000, &screen_));
    QVERIFY(journey_.shot("services"));
    QVERIFY(journey_.window().click(kIntranetSwitch.x(), kIntranetSwitch.y()));
    QVERIFY2(e2e::WaitUntil([&] { return !Accepts(intranetPort_); }, 20000), "the switch did not stop the port forward");
    journey_.window().waitSettled(screen_, 10000, &screen_);
    QVERIFY(journey_.shot("service-stopped"));
    QVERIFY(journey_.window().click(kIntranetSwitch.x(), kIntranetSwitch.y()));
    QVERIFY2(e2e::WaitUntil([&] { return Accepts(intranetPort_); }, 20000), "the switch did not start the port forward");
    journey_.window().waitSettled(screen_, 10000, &screen_);
    QVERIFY(e2e::TestDesktop::curl(QString("http://127.0.0.1:%1/").arg(intranetPort_)).contains("<h1>Intranet</h1>"));
    // The gateway granted the tunnels, as the user session named them.
    const QJsonObject counts = journey_.gateway().command(QJsonObject{{"cmd", "tunnels"}}).value("counts").toObject();
    QVERIFY2(counts.value("intranet.example.test:80").toObject().value("granted").toInt() >= 2, Text(counts).constData());
    QVERIFY2(counts.value("portal.example.test:80").toObject().value("granted").toInt() >= 1, Text(counts).constData());
  }

  // The bank portal's button opens its page in the embedded browser through the local proxy; the
  // page asks the browser's page object for the user and reports the answer to its server. The
  // user downloads the statement, which lands in the download folder and opens through the
  // desktop's opener as the user running the program.
  void webApplication() {
    e2e::XWindowDriver& window = journey_.window();
    const unsigned long main = window.mainWindow().id;
    home();
    QVERIFY(window.click(kPortalButton.x(), kPortalButton.y()));
    QJsonObject answered;
    QVERIFY2(e2e::WaitUntil([&] { return !(answered = journey_.originAsked("portal", "/bridge-answered")).isEmpty(); },
                            45000),
             "the portal's page did not report its page object's answer");
    QCOMPARE(answered.value("target").toString(), QString("/bridge-answered?user=%1").arg(kUser));
    // The browser's window: the other large one.
    e2e::XWindow browser;
    QVERIFY2(e2e::WaitUntil(
                 [&] {
                   for (const e2e::XWindow& w : window.windows()) {
                     if (w.id != main && w.width > 700) browser = w;
                   }
                   return browser.id != 0;
                 },
                 20000),
             qPrintable(e2e::WindowNames(window)));
    window.raise(browser.id);
    QThread::msleep(500);
    QVERIFY(journey_.shot("browser"));
    // The statement's link fills the page's width below its header: a click on it, wherever the
    // browser's own bars end. The question where to keep it is the desktop user's own file
    // dialog: run as root for another user, the program shows it from a process of that user, so
    // it is looked for on the whole display. The program's windows take no clicks while it shows.
    e2e::XWindow saveAs;
    const auto saveAsShown = [&] {
      saveAs.id = e2e::Xdotool({"search", "--onlyvisible", "--name", "^Save as$"}).section('\n', 0, 0).toULong();
      return saveAs.id != 0;
    };
    // Clicked lower down only while the link has not been hit: the portal has not been asked for
    // the file. The dialog comes only after that request, and on a loaded machine it may come
    // seconds later, over the browser: a further click would land in it (picking a folder in its
    // list, where Return then opens the folder instead of saving).
    const auto linkHit = [&] { return !journey_.originAsked("portal", "/files/statement.txt").isEmpty(); };
    bool hit = false;
    for (int y = 180; y <= 420 && !hit; y += 40) {
      QVERIFY(window.clickIn(browser.id, browser.width / 2, y));
      hit = e2e::WaitUntil([&] { return saveAsShown() || linkHit(); }, 2000) || linkHit();
    }
    QVERIFY2(hit, "no click on the page reached the statement's link");
    // A dialog program that starts slowly on a loaded machine comes well after the click.
    e2e::WaitUntil(saveAsShown, 30000);
    QVERIFY2(saveAs.id != 0, qPrintable("no question where to keep the download: " + e2e::WindowNames(window)));
    QThread::msleep(300);
    QVERIFY(journey_.shot("download-save-as"));
    window.grabWindow(saveAs.id).save(QStringLiteral(QORA_BINARY_DIR) + "/screenshots/journey/download-save-as-dialog.png");
    // Return keeps the offered name. A dialog that is drawn but not yet taking keys (its program
    // still starting on a loaded machine, where a desktop service it asks may keep it for the bus's
    // 25 s) loses the key: pressed again while the dialog stays, for up to a minute.
    const auto saveAsGone = [&] {
      return !e2e::Xdotool({"search", "--onlyvisible", "--name", "^Save as$"})
                  .split('\n', Qt::SkipEmptyParts)
                  .contains(QString::number(saveAs.id));
    };
    QStringList presses;
    QElapsedTimer pressing;
    pressing.start();
    while (!saveAsGone() && pressing.elapsed() < 60000) {
      // Fails only when the dialog went meanwhile, or would not take the input focus.
      presses << QStringLiteral("%1 ms: %2").arg(pressing.elapsed()).arg(window.keyIn(saveAs.id, "Return") ? "pressed" : "no focus");
      e2e::WaitUntil(saveAsGone, 5000);
    }
    if (!saveAsGone()) {
      window.grabWindow(saveAs.id).save(QStringLiteral(QORA_BINARY_DIR) + "/screenshots/journey/download-save-as-stayed.png");
    }
    QVERIFY2(saveAsGone(), qPrintable("the question where to keep the download stayed after Return (" + presses.join(", ") +
                                      "); windows: " + e2e::WindowNames(window)));
    // It lands in the download folder (the engine's copy waits elsewhere until it is whole).
    QString landed;
    QVERIFY2(e2e::WaitUntil(
                 [&] {
                   QDirIterator it(journey_.appDir() + "/AppDownloads", {"statement*.txt"}, QDir::Files);
                   if (it.hasNext()) landed = it.next();
                   return !landed.isEmpty() && QFileInfo(landed).size() > 0;
                 },
                 30000),
             "the statement did not land");
    QCOMPARE(e2e::ClientUnderTest::ReadAll(landed), QByteArray("Statement of account: nothing owed.\n"));
    e2e::XWindow downloads;
    QVERIFY2(e2e::WaitUntil([&] { return (downloads = window.windowTitled("Download")).id != 0; }, 15000),
             "no download list");
    QThread::msleep(500);
    QVERIFY(journey_.shot("download"));
    // Its Open button hands the file to the desktop's opener, as the invoking user.
    QVERIFY(window.clickIn(downloads.id, kDownloadOpen.x(), kDownloadOpen.y()));
    QVERIFY2(e2e::WaitUntil([&] { return !journey_.desktop().opened().isEmpty(); }, 10000), "nothing was opened");
    QCOMPARE(journey_.desktop().opened().last(), e2e::TestDesktop::openerUid() + "|" + landed);
    // The user closes the browser and the download list (again while one stays: a window that
    // is still settling can miss the first request); the main window stays.
    const bool closed = e2e::WaitUntil(
        [&] {
          const QList<e2e::XWindow> open = window.windows();
          for (const e2e::XWindow& w : open) {
            if (w.id != main) window.requestClose(w.id);
          }
          return open.size() == 1;
        },
        10000);
    if (!closed) journey_.shot("browser-not-closed");
    QVERIFY2(closed, qPrintable(e2e::WindowNames(window)));
  }

  // The intranet's button hands the forwarded page's address to the desktop's browser, as the
  // invoking user.
  void intranetInTheDesktopsBrowser() {
    home();
    const int before = journey_.desktop().opened().size();
    QVERIFY(journey_.window().click(kIntranetButton.x(), kIntranetButton.y()));
    QVERIFY2(e2e::WaitUntil([&] { return journey_.desktop().opened().size() > before; }, 10000), "nothing was opened");
    QCOMPARE(journey_.desktop().opened().last(),
             QString("%1|http://127.0.0.1:%2/").arg(e2e::TestDesktop::openerUid()).arg(intranetPort_));
  }

  // The device list: this computer (under the name the gateway knows it by) and her phone.
  void devices() {
    home();
    const int since = journey_.nextRequest();
    QVERIFY(journey_.window().click(kDevicesButton.x(), kDevicesButton.y()));
    QVERIFY(journey_.waitAnswered("/getDeviceDetails.htm", since, 1, 20000));
    QVERIFY(journey_.window().waitSettled(screen_, 15000, &screen_));
    QVERIFY(journey_.shot("devices"));
    const QJsonArray lists = journey_.requests(since, "/getDeviceDetails.htm");
    const QByteArray listed = Text(lists.last().toObject().value("response"));
    QVERIFY2(listed.contains("Alice's desktop") && listed.contains("Alice's phone"), listed.constData());
  }

  // A new secret question of her own with its answer; the gateway asks it at her next login.
  void secretQuestionUpdate() {
    e2e::XWindowDriver& window = journey_.window();
    home();
    const int since = journey_.nextRequest();
    // Typed into at once: the form must be there, not the button's hover look alone.
    QVERIFY(window.clickToView(kUpdateSecretButton.x(), kUpdateSecretButton.y(), 15000, &screen_));
    QVERIFY(journey_.shot("update-secret-question"));
    // The question typed into the question field, the answer twice.
    QVERIFY(window.type(kOwnQuestion));
    QVERIFY(window.key("Tab"));
    steps_.typedInSecret(kSecretAnswer);
    QVERIFY(window.type(kSecretAnswer));
    QVERIFY(window.key("Tab"));
    QVERIFY(window.type(kSecretAnswer));
    QVERIFY(window.waitSettled(screen_, 5000, &screen_));
    QVERIFY(journey_.shot("own-secret-question"));
    QVERIFY(window.key("Return"));
    credentialUpdated(since, "secret-question-changed");
    if (QTest::currentTestFailed()) return;
    const QJsonArray questions = journey_.user(kUser).value("secqa").toArray();
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions.first().toObject().value("question").toString(), QString(kOwnQuestion));
    QVERIFY(window.keyToBox("Return"));
    window.waitSettled(screen_, 5000, &screen_);
  }

  // A new password under the bank's policy: the current one, the new one twice.
  void passwordUpdate() {
    e2e::XWindowDriver& window = journey_.window();
    // The gateway checks the new password's user data against the password in clear.
    QVERIFY(journey_.gateway()
                .command(QJsonObject{{"cmd", "set_user"}, {"user", kUser}, {"set", QJsonObject{{"new_password", kNewPassword}}}})
                .value("ok")
                .toBool());
    home();
    const int since = journey_.nextRequest();
    // Typed into at once: the form must be there, not the button's hover look alone.
    QVERIFY(window.clickToView(kUpdatePasscodeButton.x(), kUpdatePasscodeButton.y(), 15000, &screen_));
    QVERIFY(journey_.shot("update-passcode"));
    steps_.typedInSecret(kNewPassword);
    QVERIFY(window.type(password(kUser)));
    QVERIFY(window.key("Tab"));
    QVERIFY(window.type(kNewPassword));
    QVERIFY(window.key("Tab"));
    QVERIFY(window.type(kNewPassword));
    QVERIFY(window.key("Return"));
    credentialUpdated(since, "passcode-changed");
    if (QTest::currentTestFailed()) return;
    // The gateway now holds the new password (it checked the new user data against it).
    QCOMPARE(journey_.user(kUser).value("password").toObject().value("clear").toString(), QString(kNewPassword));
    QVERIFY(window.keyToBox("Return"));
    window.waitSettled(screen_, 5000, &screen_);
  }

  // The log-off ends the session: the port forward's port refuses from then on, the local proxy
  // closes too (the program listens on no port), and the window is back at the login id.
  void logOffClosesThePortForward() {
    QVERIFY(Accepts(intranetPort_));
    steps_.logOff();
    if (QTest::currentTestFailed()) return;
    QVERIFY2(e2e::WaitUntil([&] { return !Accepts(intranetPort_); }, 20000), "the port forward still answers after the log-off");
    QVERIFY(e2e::TestDesktop::curl(QString("http://127.0.0.1:%1/").arg(intranetPort_)).isEmpty());
    QSet<int> listening;
    const bool closed = e2e::WaitUntil([&] { return (listening = e2e::ListeningPorts(journey_.client()->pid())).isEmpty(); }, 20000);
    QStringList open;
    for (int port : listening) open << QString::number(port);
    QVERIFY2(closed, qPrintable("still listening after the log-off: " + open.join(", ")));
  }

  // bob on this computer, a new device for him: his login id, his password, the activation code
  // the bank sent him, a name for the device; then his dashboard.
  void newDeviceEnrolment() {
    answer(kNewUser, "new-device-password");
    if (QTest::currentTestFailed()) return;
    const QString secret = password(kNewUser);
    steps_.typedInSecret(secret);
    answer(secret, "activation-code");
    if (QTest::currentTestFailed()) return;
    steps_.answerWithCode(kNewUser, "activation_code", "device-name");
    if (QTest::currentTestFailed()) return;
    QCOMPARE(steps_.lastLoginStatus(), 100);
    // The proposed name replaced by his own.
    QVERIFY(journey_.window().key("ctrl+a"));
    answer(kNewDeviceName, "new-device-dashboard");
    if (QTest::currentTestFailed()) return;
    steps_.onDashboard();
    // The gateway knows this computer as his device, under the name typed.
    const QJsonObject bob = journey_.user(kNewUser);
    QVERIFY2(Text(bob.value("device_names")).contains(kNewDeviceName), Text(bob).constData());
    QCOMPARE(bob.value("devices").toArray().size(), 1);
    steps_.logOff("new-device-log-off");
  }

  void cleanupTestCase() {
    steps_.noSecretsInLogs();
    journey_.stopClient();
  }
};

E2E_JOURNEY_MAIN(JourneyE2eTest)

#include "journey_e2e_test.moc"

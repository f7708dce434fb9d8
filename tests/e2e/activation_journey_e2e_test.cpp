// The user's journey through the real program: qora-client started as a user starts it
// (--no-elevation, a fresh application directory, the test gateway's profile) on the X display
// the test runs under, driven only through its window with real keystrokes. Each step is one
// test function, run in order on the same program and gateway; each asserts on what the gateway
// recorded (the answers it got, no problems) and on the program's windows, and leaves a picture
// of every screen it passes under build/screenshots/journey/.
#include "tests/e2e/support/journey.h"
#include "tests/e2e/support/process_ports.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QSet>
#include <QSettings>
#include <QtTest>

using e2e::Journey;

namespace {

// Where the window puts its controls at its own size (the side panel's buttons, the services'
// switches, the dashboard's buttons): the driver sees pictures only.
const QPoint kSideDashboard(33, 90);
const QPoint kSideServices(33, 165);
const QPoint kIntranetSwitch(326, 198);  // the first service's switch
const QPoint kNotificationAccept(433, 204);
// The dashboard's buttons: the gateway's two, then the credential updates.
const QPoint kDevicesButton(166, 290);
const QPoint kPortalButton(320, 290);
const QPoint kUpdatePasscodeButton(474, 290);
const QPoint kDownloadOpen(105, 165);  // the first download's Open button

// Shortened session timers of the last login: the idle notice comes 6 s after the last traffic.
constexpr int kIdleTimeoutS = 30;
constexpr int kIdleNoticeBeforeS = 24;
const char kIdleNoticeLog[] = "callback to signal idle timeout";

constexpr const char* kUser = "dave";
constexpr const char* kPassword = "Journey-7x";  // the scenario's new password
constexpr const char* kDeviceName = "Journey desk";
constexpr const char* kSecretAnswer = "Blue Lagoon";

constexpr const char* kNewPassword = "Journey-8y";  // the password changed from the dashboard

const char* const kChallengePath = "/checkChallenges.htm";
const char* const kProxySchema = "org.gnome.system.proxy";
const char* const kHttpSchema = "org.gnome.system.proxy.http";

// The notification the bank pushes during the session: a payment to sign, approved only after
// the password step-up.
QJsonObject PaymentNotification() {
  return QJsonObject{
      {"notification_uuid", "journey-payment"},
      {"expiry_timestamp", "2099-12-31T23:59:59"},
      {"enterprise_id", "bank"},
      {"ds_required", true},
      {"body", QJsonArray{QJsonObject{{"lng", "en"},
                                      {"subject", "Payment of 250.00 to Journey Travel"},
                                      {"message", "Payment of 250.00 to Journey Travel: approve or reject."},
                                      {"label", QJsonObject{{"ACCEPT", "Accept"}, {"REJECT", "Reject"}}}}}},
      {"actions", QJsonArray{QJsonObject{{"label", "Accept"}, {"action", "ACCEPT"}, {"authlevel", 3},
                                         {"authenticator", "Password"}},
                             QJsonObject{{"label", "Reject"}, {"action", "REJECT"}, {"authlevel", 0}}}},
  };
}

// The lines of a log that hold the text (for failure messages).
QString LinesWith(const QByteArray& log, const QString& text) {
  QStringList found;
  for (const QString& line : QString::fromUtf8(log).split('\n')) {
    if (line.contains(text, Qt::CaseInsensitive)) found << line;
  }
  return found.join('\n');
}

// The program's visible windows (for failure messages).
QString WindowNames(const e2e::XWindowDriver& window) {
  QStringList names;
  for (const e2e::XWindow& w : window.windows()) names << QString("%1 %2x%3").arg(w.name).arg(w.width).arg(w.height);
  return names.join(", ");
}

// The gateway's record of requests as text (for failure messages).
QByteArray Text(const QJsonValue& v) {
  return v.isObject() ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)
                      : QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
}

}  // namespace

class JourneyE2eTest : public QObject {
  Q_OBJECT

  Journey journey_{"journey.json", kUser};
  QImage screen_;  // the picture of the screen shown now
  QStringList secretsTyped_;
  QString usersProxy_;  // the desktop's proxy setting as the user had it before the program
  int localProxyPort_ = 0;
  bool loggedIn_ = false;  // the second login reached the dashboard
  bool passwordChanged_ = false;
  int loginStart_ = 0;  // the gateway's first request record of the login under way
  bool activated_ = false;  // the first start reached the dashboard

  // Types into the screen's focused field and submits it with Return; waits for the gateway's
  // answer and the next screen.
  void answer(const QString& text, const QString& shot) {
    journey_.markRequests();
    QVERIFY(journey_.window().type(text));
    QVERIFY(journey_.window().key("Return"));
    QVERIFY2(journey_.submitAndSettle(kChallengePath, screen_, &screen_), qPrintable("no answer to " + shot));
    QVERIFY(journey_.shot(shot));
  }

  // Types and submits an answer the window keeps until the screens of the same batch are filled
  // (nothing goes to the gateway yet).
  void answerOnScreen(const QString& text, const QString& shot) {
    QVERIFY(journey_.window().type(text));
    QVERIFY(journey_.window().key("Return"));
    QVERIFY2(journey_.window().waitSettled(screen_, 20000, &screen_), qPrintable("no screen after " + shot));
    QVERIFY(journey_.shot(shot));
  }

  // The last login answer the gateway took: its status code.
  int lastLoginStatus() {
    const QJsonArray all = journey_.requests(0, kChallengePath);
    return all.isEmpty() ? -1 : all.last().toObject().value("login").toObject().value("status_code").toInt(-1);
  }

  // The login ended in a user session: the gateway created it and answered every login request
  // with success.
  void onDashboard() {
    QCOMPARE(lastLoginStatus(), 100);
    QVERIFY(journey_.waitAnswered("/createUserSession.htm", loginStart_, 1, 20000));
    QVERIFY(journey_.client()->running());
  }

  // The header's log-off button (the right-most, at the window's top right), the question
  // answered yes with Return; the program starts a new session for the next login.
  void logOff() {
    loginStart_ = journey_.nextRequest();
    const e2e::XWindow main = journey_.window().mainWindow();
    QVERIFY(main.id);
    QVERIFY(journey_.window().click(main.width - 51, 22));
    QVERIFY(journey_.window().waitSettled(screen_, 10000, &screen_));
    QVERIFY(journey_.shot("log-off"));
    QVERIFY2(journey_.window().windows().size() > 1, "no question before the log-off");
    QVERIFY(journey_.window().keyToBox("Return"));
    QVERIFY(journey_.waitAnswered("/invalidateUserSession.htm", loginStart_, 1, 20000));
    QVERIFY(journey_.window().waitSettled(screen_, 20000, &screen_));
    QVERIFY(journey_.shot("login-id-again"));
  }

  // Nothing the user typed in secret reaches the program's logs or its output.
  void noSecretsInLogs() {
    if (!journey_.client()) return;
    const QByteArray logs = journey_.client()->log() + journey_.client()->sdkLog() + journey_.client()->output();
    for (const QString& secret : secretsTyped_) QVERIFY2(!logs.contains(secret.toUtf8()), qPrintable(secret));
  }

  // The program still runs (else what it wrote last, for the failure message).
  void stillRunning() {
    QVERIFY2(journey_.client() && journey_.client()->running(),
             journey_.client() ? (journey_.client()->output().right(3000) + "\n" + journey_.client()->log().right(3000)).constData()
                               : "no program");
  }

  void noProblems() {
    const QStringList problems = journey_.gateway().problems();
    if (!problems.isEmpty()) journey_.shot("failed");
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
  }

  // Starts the program and waits for the login id screen (the program starts the session
  // itself).
  void startToLoginId(bool withProfile, const QString& shot) {
    journey_.markRequests();
    loginStart_ = journey_.nextRequest();
    QVERIFY(journey_.startClient(withProfile));
    QVERIFY2(journey_.window().waitForWindow(60000), "the program showed no window");
    const bool session = journey_.waitAnswered("/createSession.htm", loginStart_, 1, 60000);
    if (!session) journey_.shot(shot + "-no-session");
    QVERIFY2(session, (journey_.client()->output().right(3000) + "\n" + journey_.client()->log().right(3000)).constData());
    // The start view keeps still with its busy sign a while after the session is up; the login id
    // screen then replaces it. Should it already be there, the wait for a change runs out and
    // the screen shown is it.
    const QImage start = journey_.window().settle(30000, 300);
    journey_.window().waitSettled(start, 15000, &screen_);
    QVERIFY(journey_.shot(shot));
  }

 private slots:
  // The steps after the logins need the dashboard and a running program.
  void init() {
    const QByteArray step = QTest::currentTestFunction();
    if (step == "firstStartOnNewDevice" || step == "secondLogin") return;
    if (!loggedIn_) QSKIP("the second login did not reach the dashboard");
    stillRunning();
  }

  // After every step: the gateway found nothing wrong in what the program sent, and nothing
  // the user typed in secret is in the program's logs.
  void cleanup() {
    noProblems();
    noSecretsInLogs();
  }

  void initTestCase() {
    QVERIFY2(journey_.gateway().running(), "the test gateway did not start");
    QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
    // The user's own desktop proxy setting (gsettings, when the program reaches it): none in use,
    // a company proxy filled in from earlier.
    e2e::TestDesktop& desktop = journey_.desktop();
    if (!e2e::TestDesktop::asRoot()) {
      QVERIFY(desktop.set(kProxySchema, "mode", "'none'"));
      QVERIFY(desktop.set(kProxySchema, "ignore-hosts", "['localhost', '127.0.0.0/8', '*.corp.example']"));
      QVERIFY(desktop.set(kHttpSchema, "host", "'proxy.corp.example'"));
      QVERIFY(desktop.set(kHttpSchema, "port", "3128"));
      usersProxy_ = desktop.proxy(QByteArray()).text;
    }
  }

  // First start on a new device: the login id, the activation code the gateway sent, a new
  // password under the gateway's policy with a secret question, the device's name; then the
  // dashboard.
  void firstStartOnNewDevice() {
    startToLoginId(true, "login-id");
    if (QTest::currentTestFailed()) return;
    answer(kUser, "activation-code");
    if (QTest::currentTestFailed()) return;
    const QString activation = journey_.code(kUser, "activation_code");
    QVERIFY(!activation.isEmpty());
    secretsTyped_ << activation;
    answer(activation, "new-password");
    if (QTest::currentTestFailed()) return;
    // The new password twice (the second field follows with Tab).
    secretsTyped_ << kPassword;
    QVERIFY(journey_.window().type(kPassword));
    QVERIFY(journey_.window().key("Tab"));
    answerOnScreen(kPassword, "secret-question");
    if (QTest::currentTestFailed()) return;
    // A secret question picked from the offered list, its answer twice: the batch goes out.
    QVERIFY(journey_.window().key("Down"));
    QVERIFY(journey_.window().key("Tab"));
    secretsTyped_ << kSecretAnswer;
    QVERIFY(journey_.window().type(kSecretAnswer));
    QVERIFY(journey_.window().key("Tab"));
    answer(kSecretAnswer, "device-name");
    if (QTest::currentTestFailed()) return;
    QCOMPARE(lastLoginStatus(), 100);
    // The device's name: the proposed one replaced.
    QVERIFY(journey_.window().key("ctrl+a"));
    answer(kDeviceName, "dashboard");
    if (QTest::currentTestFailed()) return;
    onDashboard();
    // The gateway activated the user on this device under the name typed.
    const QJsonObject dave = journey_.user(kUser);
    QCOMPARE(dave.value("state").toString(), QString("active"));
    QVERIFY2(Text(dave.value("device_names")).contains(kDeviceName), Text(dave).constData());
    noProblems();
    activated_ = !QTest::currentTestFailed();
  }

  // Log-off, then a second login of the same user: the login id, the password, the access code
  // the gateway e-mailed; then the dashboard and its time-based code.
  void secondLogin() {
    if (!activated_) QSKIP("the first start did not reach the dashboard");
    logOff();
    if (QTest::currentTestFailed()) return;
    answer(kUser, "password");
    if (QTest::currentTestFailed()) return;
    answer(kPassword, "email-access-code");
    if (QTest::currentTestFailed()) return;
    const QString emailed = journey_.code(kUser, "emailotp");
    QVERIFY(!emailed.isEmpty());
    secretsTyped_ << emailed;
    answer(emailed, "second-dashboard");
    if (QTest::currentTestFailed()) return;
    onDashboard();
    noProblems();
    loggedIn_ = !QTest::currentTestFailed();
    // The header's clock (left of the notifications' bell) shows the time-based code. The driver
    // cannot read it off the window; the code the gateway expects goes to the log for whoever
    // looks at the picture.
    const e2e::XWindow main = journey_.window().mainWindow();
    QVERIFY(journey_.window().click(main.width - 169, 22));
    QVERIFY2(journey_.window().waitChanged(screen_, 15000), "no time-based code screen");
    QTest::qWait(500);  // its countdown never keeps still: let it draw once
    QVERIFY(journey_.shot("time-based-code"));
    const QJsonObject expected = journey_.gateway().command(QJsonObject{{"cmd", "totp_code"}, {"user", kUser}});
    qInfo("the gateway expects the time-based code %s", qPrintable(expected.value("code").toString()));
  }


  // The dashboard's services: the desktop proxy points at the program's local proxy, whose
  // service (started by itself) reaches the portal behind the gateway; the services screen
  // starts the port forward by its switch and curl reaches the intranet through it.
  void servicesAndProxies() {
    journey_.window().pinMainWindow(journey_.window().mainWindow().id);
    // The desktop's proxy: manual, http at the local proxy on loopback.
    e2e::DesktopProxy desktop;
    QVERIFY2(e2e::WaitUntil(
                 [&] {
                   desktop = journey_.desktop().proxy(journey_.client()->log());
                   return desktop.mode == "manual" && desktop.httpHost == "127.0.0.1" && desktop.httpPort > 0;
                 },
                 20000),
             qPrintable(desktop.text + "\n" + LinesWith(journey_.client()->log(), "proxy")));
    localProxyPort_ = desktop.httpPort;
    const QSet<int> listening = e2e::ListeningPorts(journey_.client()->pid());
    QVERIFY2(listening.contains(localProxyPort_), qPrintable(desktop.text));
    // Another program of the user's, through the desktop's proxy, reaches the portal.
    const QString proxy = QString("http://127.0.0.1:%1").arg(localProxyPort_);
    QCOMPARE(e2e::TestDesktop::curl("http://portal.example.test/", proxy), QByteArray("portal home\n"));

    // The services screen lists the session's services; the port forward's switch starts it.
    QVERIFY(journey_.window().click(kSideServices.x(), kSideServices.y()));
    QVERIFY(journey_.window().waitSettled(screen_, 15000, &screen_));
    QVERIFY(journey_.shot("services"));
    QVERIFY(journey_.window().click(kIntranetSwitch.x(), kIntranetSwitch.y()));
    int forward = 0;
    QVERIFY2(e2e::WaitUntil(
                 [&] {
                   const QSet<int> now = e2e::ListeningPorts(journey_.client()->pid()) - listening;
                   forward = now.isEmpty() ? 0 : *now.begin();
                   return forward != 0;
                 },
                 20000),
             "no port forward listens after the switch");
    journey_.window().waitSettled(screen_, 10000, &screen_);
    QVERIFY(journey_.shot("service-started"));
    QCOMPARE(e2e::TestDesktop::curl(QString("http://127.0.0.1:%1/").arg(forward)), QByteArray("intranet home\n"));
    // The gateway granted one tunnel to each service, as the user session named them.
    const QJsonObject counts = journey_.gateway().command(QJsonObject{{"cmd", "tunnels"}}).value("counts").toObject();
    QVERIFY2(counts.value("intranet.example.test:8443").toObject().value("granted").toInt() >= 1, Text(counts).constData());
    QVERIFY2(counts.value("portal.example.test:80").toObject().value("granted").toInt() >= 1, Text(counts).constData());
    QVERIFY(journey_.window().click(kSideDashboard.x(), kSideDashboard.y()));
    QVERIFY(journey_.window().waitSettled(screen_, 15000, &screen_));
  }

  // A notification the bank pushes during the session shows in the live list; Accept asks the
  // password step-up, and the answer goes out signed with the key the login registered.
  void notificationApproved() {
    const int since = journey_.nextRequest();
    const QJsonObject pushed = journey_.gateway().command(
        QJsonObject{{"cmd", "notify"}, {"user", kUser}, {"notification", PaymentNotification()}});
    QVERIFY2(pushed.value("ok").toBool(), Text(pushed).constData());
    // The next poll lists it and the window shows the live list by itself.
    QVERIFY2(e2e::WaitUntil(
                 [&] {
                   for (const QJsonValue& r : journey_.requests(since)) {
                     if (Text(r.toObject().value("notifications")).contains("journey-payment")) return true;
                   }
                   return false;
                 },
                 20000),
             "no notification fetch listed the pushed notification");
    QVERIFY2(journey_.window().waitSettled(screen_, 15000, &screen_), "the live list did not show");
    QVERIFY(journey_.shot("notification"));
    journey_.markRequests();
    QVERIFY(journey_.window().click(kNotificationAccept.x(), kNotificationAccept.y()));
    QVERIFY(journey_.window().waitSettled(screen_, 15000, &screen_));
    QVERIFY(journey_.shot("notification-step-up"));
    // The step-up: the user's password again.
    QVERIFY(journey_.window().type(kPassword));
    QVERIFY(journey_.window().key("Return"));
    QVERIFY2(journey_.waitAnswered("/updateNotification.htm", since, 1, 30000), "the answer did not reach the gateway");
    journey_.window().waitSettled(screen_, 10000, &screen_);
    QVERIFY(journey_.shot("notification-approved"));
    const QJsonArray answers = journey_.requests(since, "/updateNotification.htm");
    QVERIFY(!answers.isEmpty());
    const QJsonObject update = answers.last().toObject().value("notification_update").toObject();
    QCOMPARE(update.value("uuid").toString(), QString("journey-payment"));
    QCOMPARE(update.value("action").toString().toUpper(), QString("ACCEPT"));
    QCOMPARE(update.value("signature").toString(), QString("valid"));
    QVERIFY2(!update.value("step_up").toArray().isEmpty(), Text(update).constData());
    QVERIFY2(Text(journey_.user(kUser).value("notifications_answered")).contains("journey-payment"),
             Text(journey_.user(kUser)).constData());
    if (journey_.window().windows().size() > 1) QVERIFY(journey_.window().keyToBox("Return"));
  }

  // The portal's button opens the page in the embedded browser through the local proxy; the
  // page's script asks the browser's page object for the user and reports the answer to its
  // server, then downloads a statement, which lands in the download folder and opens through
  // the desktop's opener as the user running the program.
  void browserBridgeAndDownload() {
    e2e::XWindowDriver& window = journey_.window();
    const unsigned long main = window.mainWindow().id;
    QVERIFY(window.click(kSideDashboard.x(), kSideDashboard.y()));
    window.waitSettled(screen_, 5000, &screen_);
    QVERIFY(window.click(kPortalButton.x(), kPortalButton.y()));
    QJsonObject answered;
    QVERIFY2(e2e::WaitUntil(
                 [&] {
                   for (const QJsonValue& r : journey_.originRequests("portal")) {
                     if (r.toObject().value("target").toString().startsWith("/bridge-answered")) answered = r.toObject();
                   }
                   return !answered.isEmpty();
                 },
                 45000),
             "the portal's page did not report its page object's answer");
    QCOMPARE(answered.value("target").toString(), QString("/bridge-answered?user=%1").arg(kUser));
    // The download: the program asks where to keep it, its download folder proposed; the user
    // takes that, and the file arrives there.
    e2e::XWindow saveAs;
    QVERIFY2(e2e::WaitUntil([&] { return (saveAs = window.windowTitled("Save as")).id != 0; }, 20000),
             "no question where to keep the download");
    QThread::msleep(300);
    QVERIFY(journey_.shot("download-save-as"));
    QVERIFY(window.keyIn(saveAs.id, "Return"));
    QString landed;
    QVERIFY2(e2e::WaitUntil(
                 [&] {
                   QDirIterator it(journey_.appDir(), {"statement*.txt"}, QDir::Files, QDirIterator::Subdirectories);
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
    QCOMPARE(journey_.desktop().opened().first(), e2e::TestDesktop::openerUid() + "|" + landed);
    // The page as the browser shows it, its page object's answer on it.
    for (const e2e::XWindow& w : window.windows()) {
      if (w.id != main && w.id != downloads.id && w.width > 700) window.raise(w.id);
    }
    QThread::msleep(300);
    QVERIFY(journey_.shot("browser"));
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
    QVERIFY2(closed, qPrintable(WindowNames(window)));
  }

  // The device list names this device; the password is changed from the dashboard.
  void devicesAndPasswordChange() {
    e2e::XWindowDriver& window = journey_.window();
    int since = journey_.nextRequest();
    QVERIFY(window.click(kSideDashboard.x(), kSideDashboard.y()));
    window.waitSettled(screen_, 5000, &screen_);
    QVERIFY(window.click(kDevicesButton.x(), kDevicesButton.y()));
    QVERIFY(journey_.waitAnswered("/getDeviceDetails.htm", since, 1, 20000));
    QVERIFY(window.waitSettled(screen_, 15000, &screen_));
    QVERIFY(journey_.shot("devices"));
    const QJsonArray lists = journey_.requests(since, "/getDeviceDetails.htm");
    QVERIFY2(Text(lists.last().toObject().value("response")).contains(kDeviceName), Text(lists.last()).constData());

    // The gateway checks the new password's user data against the password in clear.
    QVERIFY(journey_.gateway()
                .command(QJsonObject{{"cmd", "set_user"}, {"user", kUser}, {"set", QJsonObject{{"new_password", kNewPassword}}}})
                .value("ok")
                .toBool());
    QVERIFY(window.click(kSideDashboard.x(), kSideDashboard.y()));
    window.waitSettled(screen_, 5000, &screen_);
    since = journey_.nextRequest();
    // The update screen: the current password, the new one twice.
    QVERIFY(window.click(kUpdatePasscodeButton.x(), kUpdatePasscodeButton.y()));
    QVERIFY(window.waitSettled(screen_, 15000, &screen_));
    QVERIFY(journey_.shot("update-passcode"));
    secretsTyped_ << kNewPassword;
    QVERIFY(window.type(kPassword));
    QVERIFY(window.key("Tab"));
    QVERIFY(window.type(kNewPassword));
    QVERIFY(window.key("Tab"));
    QVERIFY(window.type(kNewPassword));
    QVERIFY(window.key("Return"));
    QVERIFY2(journey_.waitAnswered("/updateCredentials.htm", since, 1, 20000), "the new password did not go out");
    QVERIFY2(e2e::WaitUntil([&] { return window.windows().size() > 1; }, 15000), "no word of the update");
    QVERIFY(journey_.shot("passcode-changed"));
    const QJsonArray updates = journey_.requests(since, "/updateCredentials.htm");
    const QJsonObject reply = QJsonDocument::fromJson(
        updates.last().toObject().value("response").toObject().value("body").toString().toUtf8()).object();
    QVERIFY2(reply.value("status_code").toInt() == 100, Text(updates.last()).constData());
    // The gateway now holds the new password (it checked the new user data against it).
    QCOMPARE(journey_.user(kUser).value("password").toObject().value("clear").toString(), QString(kNewPassword));
    QVERIFY(window.keyToBox("Return"));
    window.waitSettled(screen_, 5000, &screen_);
    passwordChanged_ = !QTest::currentTestFailed();
  }

  // The log-off, then the exit, which puts the desktop's proxy back as the user had it; a second
  // start offers the remembered user, who logs in with the changed password; with shortened
  // session timers the core raises the session's idle notice, and the user logs off.
  void logOffExitAndRestart() {
    logOff();
    if (QTest::currentTestFailed()) return;
    // The user closes the window and confirms.
    e2e::XWindowDriver& window = journey_.window();
    const e2e::XWindow main = window.mainWindow();
    QVERIFY2(e2e::WaitUntil(
                 [&] {
                   if (window.windows().size() > 1) return true;
                   window.requestClose(main.id);
                   QThread::msleep(1000);
                   return window.windows().size() > 1;
                 },
                 20000),
             "no question before the exit");
    QVERIFY(journey_.shot("exit-question"));
    QVERIFY(window.keyToBox("Return"));
    QCOMPARE(journey_.client()->waitForExit(30000), 0);
    const e2e::DesktopProxy restored = journey_.desktop().proxy(journey_.client()->log());
    QVERIFY2(restored.mode == "none" && restored.httpHost != "127.0.0.1", qPrintable(restored.text));
    if (!usersProxy_.isEmpty()) QCOMPARE(restored.text, usersProxy_);
    noSecretsInLogs();  // the first run's logs, before the second run writes on

    // Before the next start: the program logs everything (the settings screen's most detailed
    // level, so the core's notices show and every secret typed is looked for in the most the
    // program ever writes), and the gateway hands out short session timers.
    {
      QSettings ini(journey_.appDir() + "/qora-client.ini", QSettings::IniFormat);
      ini.setValue("LOGGING/Level", "REQRESP");
    }
    const QJsonObject timers{
        {"create_session",
         QJsonObject{{"general_config", QJsonObject{{"session_idle_timeout", kIdleTimeoutS}}},
                     {"sdk_app_settings", QJsonObject{{"time_intervals_before_idle_timeout", QJsonArray{kIdleNoticeBeforeS}}}}}},
        {"create_user_session", QJsonObject{{"user_settings", QJsonObject{{"NOTIFICATION_POLL_INTERVAL", 600}}}}}};
    QVERIFY(journey_.gateway().command(QJsonObject{{"cmd", "configure"}, {"set", timers}}).value("ok").toBool());

    // The second start (the gateway's profile stands for the one built into the installed
    // program, so it comes again) offers the remembered user: Return alone sends that login id.
    startToLoginId(true, "second-start");
    if (QTest::currentTestFailed()) return;
    const int since = journey_.nextRequest();
    journey_.markRequests();
    QVERIFY(journey_.window().key("Return"));
    QVERIFY2(journey_.submitAndSettle(kChallengePath, screen_, &screen_), "no answer to the remembered user");
    QVERIFY(journey_.shot("remembered-user-password"));
    const QJsonArray sent = journey_.requests(since, kChallengePath);
    QVERIFY(!sent.isEmpty());
    QVERIFY2(sent.first().toObject().value("body").toString().contains(QString("\"%1\"").arg(kUser)),
             Text(sent.first()).constData());
    answer(passwordChanged_ ? kNewPassword : kPassword, "email-access-code-again");
    if (QTest::currentTestFailed()) return;
    const QString emailed = journey_.code(kUser, "emailotp");
    secretsTyped_ << emailed;
    answer(emailed, "dashboard-with-short-timers");
    if (QTest::currentTestFailed()) return;
    // The idle notice: the core raises it once the logged-in session has been idle long enough
    // (one may have come on the login screens already, for the session before the login).
    const auto notices = [&] { return journey_.client()->sdkLog().count(kIdleNoticeLog); };
    const int before = notices();
    onDashboard();
    QVERIFY2(e2e::WaitUntil([&] { return notices() > before; }, (kIdleTimeoutS - kIdleNoticeBeforeS + 10) * 1000),
             "no idle notice");
    // The program shows no notice of its own (its SDK takes none); the core's word is the log.
    qInfo("%s", qPrintable(LinesWith(journey_.client()->sdkLog(), kIdleNoticeLog).section('\n', -1)));
    QVERIFY(journey_.shot("idle-notice"));
    logOff();
  }

  void cleanupTestCase() {
    noSecretsInLogs();
    journey_.stopClient();
  }
};

int main(int argc, char** argv) {
  // The driver sees the program's windows on the same X display.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  JourneyE2eTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "journey_e2e_test.moc"

// The real program and the desktop's proxy: a gateway that asks for the system-wide proxy at
// initialisation has qora-client (--no-elevation, temporary application directory, gsettings
// with a keyfile backend in a temporary config home) point the desktop at its local proxy, and
// the program's normal exit puts the user's setting back exactly. A run that pointed the
// desktop at the local proxy and then died (kill -9) leaves the saved setting in the INI file;
// the next start puts the user's setting back before it loads the proxy settings, and a start
// after that leaves the desktop alone.
#include "app/single_instance_guard.h"
#include "app/support/client_process.h"
#include "app/support/test_gateway_process.h"
#include "appcore/zvui_strings.h"
#include "e2e/support/x_close_request.h"
#include "platform/fakes/memory_credential_store.h"
#include "platform/session_test_support.h"
#include "platform/system_proxy.h"
#include "services/proxy_mgr.h"
#include "services/services_test_support.h"
#include "support/peers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QFile>
#include <QSettings>
#include <QTcpSocket>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace {

SystemProxyState usersSetting() {
  SystemProxyState s;
  s.mode = SystemProxyMode::Manual;
  // The gateway of the tests listens on 127.0.0.1: the program reaches it directly.
  s.ignore_hosts = {"localhost", "127.0.0.1", "*.corp.example"};
  s.use_same_proxy = false;
  s.http = {"proxy.corp.example", 3128};
  s.https = {"secure-proxy.corp.example", 3129};
  s.http_enabled = true;
  return s;
}

// The output of a short command (empty when it failed).
QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(10000) || p.exitCode() != 0) return QString();
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Saves what the X display shows (its root window) under the build's screenshots folder, for a
// person to look at; nothing is asserted on it.
bool saveScreen(const QString& display, const QString& name) {
  xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return false;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                    screen->height_in_pixels, ~0u),
      nullptr);
  bool saved = false;
  // 24-bit depth arrives as 32 bits a pixel, which is QImage's RGB32 layout.
  if (reply && reply->depth == 24 &&
      xcb_get_image_data_length(reply) >= int(screen->width_in_pixels) * screen->height_in_pixels * 4) {
    const QImage image(xcb_get_image_data(reply), screen->width_in_pixels, screen->height_in_pixels,
                       QImage::Format_RGB32);
    const QString folder = QStringLiteral(QORA_BINARY_DIR) + "/screenshots/desktop_proxy_restart_test";
    QDir().mkpath(folder);
    saved = image.copy().save(folder + "/" + name + ".png");
  }
  std::free(reply);
  xcb_disconnect(c);
  return saved;
}

// The desktop of the test: gsettings with a keyfile backend in a temporary config home, and a
// fresh application folder whose INI file turns the start-up initialisation off unless told.
class DesktopProxyAcrossRuns : public ::testing::Test {
 protected:
  DesktopProxyAcrossRuns() {
    appDir = scratch.path() + "/app";
    iniPath = appDir + "/qora-client.ini";
    QDir().mkpath(appDir);
    QFile::setPermissions(appDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeIni("[GENERALSETTINGS]\nAUTOINIT=false\n");
  }

  void writeIni(const QByteArray& text) {
    QFile ini(iniPath);
    if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) ini.write(text);
  }

  // Sets the desktop's proxy as the user does.
  bool setDesktop(const SystemProxyState& state) {
    platform_set_system_proxy(&desktop);
    std::string error;
    const bool ok = desktop.apply(state, &error);
    EXPECT_TRUE(ok) << error;
    platform_set_system_proxy(nullptr);
    return ok;
  }

  SystemProxyState current() {
    SystemProxyState state;
    std::string why;
    EXPECT_TRUE(desktop.read(&state, nullptr, &why)) << why;
    return state;
  }

  int logCount(const char* line) {
    return QString::fromUtf8(clienttest::ReadFile(appDir + "/logs/qora-client.log")).count(line);
  }

  // What a failed check of a run shows: whether the program still runs, the end of its log, the
  // INI file and the desktop's setting as they are now.
  std::string runState(QProcess& client) {
    QString state = client.state() == QProcess::NotRunning
                        ? QString("the program ended (exit code %1, status %2)").arg(client.exitCode()).arg(client.exitStatus())
                        : QString("the program runs");
    return (state + "\n--- log:\n" + QString::fromUtf8(clienttest::ReadFile(appDir + "/logs/qora-client.log").right(4000)) +
            "\n--- INI:\n" + QString::fromUtf8(clienttest::ReadFile(iniPath)) + "\n--- desktop: ")
               .toStdString() +
           platform_proxy_state_to_text(current());
  }

  NoInvokingUser clean;
  TempDir config{true};
  ScopedEnv backend{"GSETTINGS_BACKEND", "keyfile"};
  ScopedEnv home{"XDG_CONFIG_HOME", config.path().c_str()};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  QTemporaryDir scratch;
  QString appDir;
  QString iniPath;
  GsettingsSystemProxy desktop{GsettingsProxyOptions()};
};

// The real program on an X display of its own: its start view's automatic log-in starts the SDK,
// the gateway asks for the system proxy, and the desktop's setting points at the local proxy until
// the program exits.
TEST_F(DesktopProxyAcrossRuns, AGatewayAskingForTheSystemProxyHasItUntilTheProgramEnds) {
  for (const char* peer : {"xvfb-run", "xdotool"}) {
    if (qora_peers::find_program(peer).empty()) QORA_SKIP_WITHOUT_PEER(peer, "not found on PATH");
  }
  // A gateway with a service behind the local proxy that asks for the system-wide proxy.
  TestGatewayProcess gateway("services.json", "alice");
  ASSERT_TRUE(gateway.running());
  ASSERT_TRUE(gateway
                  .command(QJsonObject{{"cmd", "configure"},
                                       {"set", QJsonObject{{"create_session",
                                                            QJsonObject{{"general_config",
                                                                         QJsonObject{{"system_wide_proxy", 1}}}}}}}})
                  .value("ok")
                  .toBool());
  const QString profile = scratch.path() + "/profile.json";
  {
    QFile file(profile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QJsonObject doc{
        {"Profiles", QJsonArray{QJsonObject{
                         {"Name", "testgw"}, {"Host", gateway.host()}, {"Port", gateway.port()}, {"Zavrid", "testgw"}}}},
        {"Zavrids", QJsonArray{QJsonObject{{"Name", "testgw"}, {"Zavrid", gateway.agentInfo()}}}}};
    file.write(QJsonDocument(doc).toJson());
  }
  writeIni("[GENERALSETTINGS]\nAUTOINIT=true\n");
  ASSERT_TRUE(setDesktop(usersSetting()));

  // The program on an X display of its own (the window closes as a user closes it there).
  const QString runtime = scratch.path() + "/run";
  QProcessEnvironment env = clienttest::ClientEnvironment(runtime, clienttest::WriteTickSettings(scratch.path()));
  env.insert("QT_QPA_PLATFORM", "xcb");
  const QString displayFile = scratch.path() + "/display";
  QProcess client;
  client.setProcessEnvironment(env);
  client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  client.start("xvfb-run", {"-a", "-s", "-ac -screen 0 1280x800x24", "sh", "-c",
                            "echo \"$DISPLAY $$\" > \"$0\"; exec \"$@\"", displayFile, clienttest::ClientPath(),
                            "--no-elevation", "--app-dir", appDir, "--profile", profile});
  ASSERT_TRUE(client.waitForStarted(10000));
  // The display's number and the program's process id, once the wrapper has written them.
  QStringList started;
  ASSERT_TRUE(clienttest::WaitFor(
      [&] { return (started = QString::fromUtf8(clienttest::ReadFile(displayFile)).split(' ')).size() == 2; }, 20000));
  const pid_t clientPid = started[1].trimmed().toInt();
  // A failed check never leaves the program (and so its X server) behind.
  struct Reaper {
    QProcess& wrapper;
    pid_t pid;
    ~Reaper() {
      if (wrapper.state() == QProcess::NotRunning) return;
      ::kill(pid, SIGKILL);
      wrapper.waitForFinished(10000);
    }
  } reaper{client, clientPid};

  // Initialisation points http and https at the local proxy, the rest of the user's setting kept.
  // The keys change one run of gsettings at a time: the wait is for the whole setting.
  int port = 0;
  const bool pointed = clienttest::WaitFor(
      [&] {
        const SystemProxyState now = current();
        port = now.http.port;
        return now.http.host == "127.0.0.1" && now == platform_proxy_pointed_at(usersSetting(), "127.0.0.1", port, {});
      },
      30000);
  saveScreen(started[0], "1_initialised");
  ASSERT_TRUE(pointed)
      << platform_proxy_state_to_text(current()) << "\n"
      << clienttest::ReadFile(appDir + "/logs/qora-client.log").right(4000).toStdString() << "\n"
      << clienttest::ReadFile(appDir + "/logs/SDK.log").right(4000).toStdString();
  QTcpSocket probe;
  probe.connectToHost("127.0.0.1", port);
  EXPECT_TRUE(probe.waitForConnected(5000)) << "nothing listens on the local proxy's port " << port;
  probe.abort();
  {
    QSettings ini(iniPath, QSettings::IniFormat);
    EXPECT_EQ(ini.value("ReplaceSystemProxy").toString(), "true");
  }

  // The user closes the window and confirms the exit.
  QProcessEnvironment x = QProcessEnvironment::systemEnvironment();
  x.insert("DISPLAY", started[0]);
  const QString title = QStringLiteral("Trevana");
  const QString mainWindow = run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}, x);
  ASSERT_FALSE(mainWindow.isEmpty());
  // Should the question not show, the test asks again every few seconds, as a user clicks again.
  QString box;
  QElapsedTimer sinceAsk;
  const bool asked = clienttest::WaitFor(
      [&] {
        if (!sinceAsk.isValid() || sinceAsk.elapsed() > 3000) {
          sinceAsk.start();
          e2e::XCloseRequest(x.value("DISPLAY").toLatin1().constData(), mainWindow.split('\n').first().toUInt());
        }
        return !(box = run("xdotool", {"search", "--onlyvisible", "--name", " \\| V"}, x)).isEmpty();
      },
      20000);
  if (!asked) saveScreen(started[0], "2_no_exit_question");
  ASSERT_TRUE(asked) << "visible windows: "
                     << run("xdotool", {"search", "--onlyvisible", "--name", ".", "getwindowname", "%@"}, x)
                            .toStdString()
                     << "\n"
                     << clienttest::ReadFile(appDir + "/logs/qora-client.log").right(4000).toStdString();
  saveScreen(started[0], "2_exit_question");
  run("xdotool", {"key", "--window", box.split('\n').first(), "Return"}, x);
  ASSERT_TRUE(client.waitForFinished(30000));
  EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client.exitCode(), 0);

  // The user's setting is back exactly, and nothing is left to put back at the next start.
  EXPECT_TRUE(current() == usersSetting()) << platform_proxy_state_to_text(current());
  QSettings ini(iniPath, QSettings::IniFormat);
  EXPECT_EQ(ini.value("ReplaceSystemProxy").toString(), "false");
  EXPECT_TRUE(ini.value("SystemProxyState").toString().isEmpty());
  EXPECT_NE(ini.value("Proxy/ProxyIP").toString(), "127.0.0.1");
  clienttest::RemoveLeftoverSegment(SingleInstanceGuard("8", runtime).SegmentKeyPath());
}

TEST_F(DesktopProxyAcrossRuns, TheNextStartPutsBackWhatAKilledRunLeft) {
  // The desktop as the user set it; then what a run does when the gateway asks for the
  // system-wide proxy (snapshot at initialisation, replacement by the local proxy).
  ASSERT_TRUE(setDesktop(usersSetting()));
  platform_set_system_proxy(&desktop);
  MemoryCredentialStore store;
  AppStateMgr::SetIniFile(iniPath);
  {
    ProxyMgr proxy;
    proxy.CheckCurrentProxy();
    proxy.SetGlobalSystemProxy("127.0.0.1:45678", "", true, false, "", "", "", false);
    proxy.SetGlobalProxyEnabled(true);
  }
  ASSERT_TRUE(current() == platform_proxy_pointed_at(usersSetting(), "127.0.0.1", 45678, {}))
      << platform_proxy_state_to_text(current());
  platform_set_system_proxy(nullptr);

  // That run was killed (kill -9): nothing put the setting back. The next start does.
  const QString runtime = scratch.path() + "/run";
  const QProcessEnvironment env = clienttest::ClientEnvironment(runtime, clienttest::WriteTickSettings(scratch.path()));
  QProcess client;
  clienttest::StartClient(client, env, appDir);
  // The proxy settings are loaded after the revert; the first run follows the desktop's proxy.
  ASSERT_TRUE(clienttest::WaitFor([&] { return logCount("Fetching System Proxy Setting") == 1; }, 30000))
      << runState(client);
  EXPECT_EQ(logCount("Read System Proxy Successful"), 1) << runState(client);
  EXPECT_EQ(logCount("The desktop proxy setting is reached through gsettings org.gnome.system.proxy"), 1)
      << runState(client);
  EXPECT_TRUE(current() == usersSetting()) << runState(client);
  // The client writes the file; this process read it before, so each look syncs its cached copy.
  EXPECT_TRUE(clienttest::WaitFor(
      [&] {
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.sync();
        return ini.value("Proxy/ProxyIP").toString() == "proxy.corp.example" &&
               ini.value("ReplaceSystemProxy").toString() == "false" &&
               ini.value("SystemProxyState").toString().isEmpty();
      },
      30000))
      << runState(client);
  client.kill();
  ASSERT_TRUE(client.waitForFinished(10000));

  // The user changes the setting; a start after that killed run has nothing to put back.
  ASSERT_TRUE(setDesktop(SystemProxyState()));
  clienttest::StartClient(client, env, appDir);
  ASSERT_TRUE(clienttest::WaitFor([&] { return logCount("Fetching System Proxy Setting") == 2; }, 30000))
      << runState(client);
  EXPECT_EQ(logCount("Read System Proxy Successful"), 2) << runState(client);
  EXPECT_TRUE(current() == SystemProxyState()) << runState(client);
  client.kill();
  ASSERT_TRUE(client.waitForFinished(10000));
  clienttest::RemoveLeftoverSegment(SingleInstanceGuard("8", runtime).SegmentKeyPath());
}

}  // namespace

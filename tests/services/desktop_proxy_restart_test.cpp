// The real program and the desktop's proxy across runs: a run that pointed the desktop's proxy
// at the local proxy and then died (kill -9) leaves the saved setting in the INI file; the
// next start of qora-client (--no-elevation, temporary application directory, gsettings with a
// keyfile backend in a temporary config home) puts the user's setting back exactly before it
// loads the proxy settings, and a start after that leaves the desktop alone.
#include "app/single_instance_guard.h"
#include "app/support/client_process.h"
#include "platform/fakes/memory_credential_store.h"
#include "platform/session_test_support.h"
#include "platform/system_proxy.h"
#include "services/proxy_mgr.h"
#include "services/services_test_support.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

namespace {

SystemProxyState usersSetting() {
  SystemProxyState s;
  s.mode = SystemProxyMode::Manual;
  s.ignore_hosts = {"localhost", "*.corp.example"};
  s.use_same_proxy = false;
  s.http = {"proxy.corp.example", 3128};
  s.https = {"secure-proxy.corp.example", 3129};
  s.http_enabled = true;
  return s;
}

TEST(DesktopProxyAcrossRuns, TheNextStartPutsBackWhatAKilledRunLeft) {
  NoInvokingUser clean;
  TempDir config(true);
  ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
  ScopedEnv home("XDG_CONFIG_HOME", config.path().c_str());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  QTemporaryDir scratch;
  const QString appDir = scratch.path() + "/app";
  const QString iniPath = appDir + "/qora-client.ini";
  QDir().mkpath(appDir);
  QFile::setPermissions(appDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  {
    QFile ini(iniPath);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[GENERALSETTINGS]\nAUTOINIT=false\n");
  }

  // The desktop as the user set it; then what a run does when the gateway asks for the
  // system-wide proxy (snapshot at initialisation, replacement by the local proxy).
  GsettingsSystemProxy desktop{GsettingsProxyOptions()};
  platform_set_system_proxy(&desktop);
  MemoryCredentialStore store;
  std::string error;
  ASSERT_TRUE(desktop.apply(usersSetting(), &error)) << error;
  AppStateMgr::SetIniFile(iniPath);
  {
    ProxyMgr proxy;
    proxy.CheckCurrentProxy();
    proxy.SetGlobalSystemProxy("127.0.0.1:45678", "", true, false, "", "", "", false);
    proxy.SetGlobalProxyEnabled(true);
  }
  auto current = [&] {
    SystemProxyState state;
    std::string why;
    EXPECT_TRUE(desktop.read(&state, nullptr, &why)) << why;
    return state;
  };
  ASSERT_TRUE(current() == platform_proxy_pointed_at(usersSetting(), "127.0.0.1", 45678, {}));
  platform_set_system_proxy(nullptr);

  // That run was killed (kill -9): nothing put the setting back. The next start does.
  const QString runtime = scratch.path() + "/run";
  const QProcessEnvironment env = clienttest::ClientEnvironment(runtime, clienttest::WriteTickSettings(scratch.path()));
  const QString log = appDir + "/logs/qora-client.log";
  auto logCount = [&](const char* line) { return QString::fromUtf8(clienttest::ReadFile(log)).count(line); };
  QProcess client;
  clienttest::StartClient(client, env, appDir);
  // The proxy settings are loaded after the revert; the first run follows the desktop's proxy.
  ASSERT_TRUE(clienttest::WaitFor([&] { return logCount("Fetching System Proxy Setting") == 1; }, 30000));
  EXPECT_EQ(logCount("Read System Proxy Successful"), 1);
  EXPECT_EQ(logCount("The desktop proxy setting is reached through gsettings org.gnome.system.proxy"), 1);
  EXPECT_TRUE(current() == usersSetting()) << platform_proxy_state_to_text(current());
  EXPECT_TRUE(clienttest::WaitFor(
      [&] {
        QSettings ini(iniPath, QSettings::IniFormat);
        return ini.value("Proxy/ProxyIP").toString() == "proxy.corp.example" &&
               ini.value("ReplaceSystemProxy").toString() == "false" &&
               ini.value("SystemProxyState").toString().isEmpty();
      },
      10000));
  client.kill();
  ASSERT_TRUE(client.waitForFinished(10000));

  // The user changes the setting; a start after that killed run has nothing to put back.
  platform_set_system_proxy(&desktop);
  ASSERT_TRUE(desktop.apply(SystemProxyState(), &error)) << error;
  platform_set_system_proxy(nullptr);
  clienttest::StartClient(client, env, appDir);
  ASSERT_TRUE(clienttest::WaitFor([&] { return logCount("Fetching System Proxy Setting") == 2; }, 30000));
  EXPECT_EQ(logCount("Read System Proxy Successful"), 2);
  EXPECT_TRUE(current() == SystemProxyState()) << platform_proxy_state_to_text(current());
  client.kill();
  ASSERT_TRUE(client.waitForFinished(10000));
  clienttest::RemoveLeftoverSegment(SingleInstanceGuard("8", runtime).SegmentKeyPath());
}

}  // namespace

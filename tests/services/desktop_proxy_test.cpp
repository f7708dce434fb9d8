// The desktop's proxy setting through the proxy manager: the snapshot saved in the INI file,
// the replacement by the local proxy and the revert, against the real gsettings (GNOME's
// schema, keyfile backend in a temporary config home, run as the invoking user: nobody when
// the test runs as root); the revert's rules on the saved keys; the file backend where
// gsettings is not reachable.
#include "appcore/app_state_mgr.h"
#include "platform/fakes/memory_credential_store.h"
#include "platform/fakes/recording_system_proxy.h"
#include "platform/session_test_support.h"
#include "platform/system_proxy.h"
#include "platform/user_process.h"
#include "services/proxy_mgr.h"
#include "services/service_call_log.h"
#include "services/services_test_support.h"
#include "services/session_backends.h"

#include <QNetworkProxy>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kLocalProxyPort = 45678;
const QString kLocalProxy = QStringLiteral("127.0.0.1:45678");

// A user's manual setting that the saved web proxy alone could not bring back: a separate
// https proxy, socks, authentication, ignore-hosts with odd entries.
SystemProxyState separateHttpsProxy() {
  SystemProxyState s;
  s.mode = SystemProxyMode::Manual;
  s.ignore_hosts = {"localhost", "*.corp.example", "it's,odd"};
  s.use_same_proxy = false;
  s.http = {"proxy.corp.example", 3128};
  s.https = {"secure-proxy.corp.example", 3129};
  s.socks = {"socks.corp.example", 1080};
  s.http_enabled = true;
  s.use_authentication = true;
  s.authentication_user = "CORP\\jdoe";
  return s;
}

SystemProxyState automaticProxy() {
  SystemProxyState s;
  s.mode = SystemProxyMode::Auto;
  s.pac_url = "http://wpad.corp.example/proxy.pac?v='1'&x=%20";
  s.ignore_hosts = {"localhost", "10.0.0.0/8"};
  s.http = {"stale.example", 8080};  // left over from an earlier manual setting
  return s;
}

SystemProxyState webProxy(const std::string& host, int port, std::vector<std::string> ignore) {
  SystemProxyState s;
  s.mode = SystemProxyMode::Manual;
  s.http = {host, port};
  s.https = {host, port};
  s.http_enabled = true;
  s.ignore_hosts = std::move(ignore);
  return s;
}

std::string describe(const SystemProxyState& s) { return platform_proxy_state_to_text(s); }

// What the saved system proxy keys hold.
struct SavedKeys {
  QString proxy, bypass, replace, disable, state;
};

SavedKeys saved(const TempIni& ini) {
  return {ini.value("SystemProxy"), ini.value("SystemBypass"), ini.value("ReplaceSystemProxy"),
          ini.value("DisableSystemProxy"), ini.value("SystemProxyState")};
}

void expectEmptied(const TempIni& ini) {
  for (const char* key : {"SystemProxy", "SystemBypass", "SystemProxyUser", "SystemProxyPswd", "SystemProxyPACURL",
                          "SystemProxyState"})
    EXPECT_EQ(ini.value(key), "") << key;
  EXPECT_EQ(ini.value("SystemProxyAutoDetect"), "false");
  EXPECT_EQ(ini.value("ReplaceSystemProxy"), "false");
  EXPECT_EQ(ini.value("DisableSystemProxy"), "false");
}

// The saved keys after a snapshot of the user's setting: the web proxy (expected, without the
// whole setting) and the whole setting.
void expectSnapshot(const TempIni& ini, const SystemProxyState& user, const SavedKeys& expected) {
  const SavedKeys keys = saved(ini);
  EXPECT_EQ(keys.proxy, expected.proxy);
  EXPECT_EQ(keys.bypass, expected.bypass);
  EXPECT_EQ(keys.replace, expected.replace);
  EXPECT_EQ(keys.disable, expected.disable);
  EXPECT_EQ(ini.value("SystemProxyUser"), "");
  EXPECT_EQ(ini.value("SystemProxyPswd"), "");
  SystemProxyState whole;
  ASSERT_TRUE(platform_proxy_state_from_text(keys.state.toStdString(), &whole)) << keys.state.toStdString();
  EXPECT_TRUE(whole == user) << describe(whole);
}

// What the application core does when the gateway asks for the system-wide proxy.
void pointAtLocalProxy() {
  ProxyMgr proxy;
  proxy.CheckCurrentProxy();
  proxy.SetGlobalSystemProxy(kLocalProxy, QString(), true, false, QString(), QString(), QString(), false);
  proxy.SetGlobalProxyEnabled(true);
}

// The real gsettings with a keyfile backend in a temporary config home, reached through a
// wrapper that records every argument vector it is given.
class GsettingsDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    ASSERT_FALSE(platform_find_program("gsettings", path ? path : "").empty())
        << "gsettings is not installed (scripts/install-deps.sh installs it)";
    if (::geteuid() == 0) user_ = std::make_unique<ScopedEnv>("PKEXEC_UID", "65534");
    ::mkdir((dir_ / "config").c_str(), 0777);
    ::chmod((dir_ / "config").c_str(), 0777);
    write_file(dir_ / "gsettings",
               "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir_ / "argv.log") + "'\nexec gsettings \"$@\"\n", 0755);
    write_file(dir_ / "argv.log", "", 0666);
    GsettingsProxyOptions options;
    options.program = dir_ / "gsettings";
    options.extra_env = extraEnv();
    backend_ = std::make_unique<GsettingsSystemProxy>(options);
    platform_set_system_proxy(backend_.get());
  }
  void TearDown() override { platform_set_system_proxy(nullptr); }

  EnvEntries extraEnv() const { return {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + (dir_ / "config")}; }

  // The tool itself, as the invoking user, bypassing the wrapper (so the test's own calls are
  // not in the record).
  std::string tool(const std::vector<std::string>& args) {
    InvokingUser user;
    std::string error;
    platform_invoking_user(&user, &error);
    ProcessSpec spec;
    spec.argv = {"gsettings"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = platform_user_environment(user, platform_process_environment(), extraEnv());
    return platform_run_as_user(user, spec, 5000).out;
  }
  std::string get(const std::string& schema, const std::string& key) {
    const std::string out = tool({"get", schema, key});
    return out.substr(0, out.find('\n'));
  }
  // Every key of the schema, one "schema key value" line each.
  std::string listing() { return tool({"list-recursively", "org.gnome.system.proxy"}); }

  SystemProxyState desktop() {
    SystemProxyState state;
    std::string error;
    EXPECT_TRUE(backend_->read(&state, nullptr, &error)) << error;
    return state;
  }
  void setDesktop(const SystemProxyState& state) {
    std::string error;
    ASSERT_TRUE(backend_->apply(state, &error)) << error;
  }

  NoInvokingUser clean_;
  std::unique_ptr<ScopedEnv> user_;
  TempDir dir_{true};
  std::unique_ptr<GsettingsSystemProxy> backend_;
  MemoryCredentialStore store_;
};

// The snapshot of a web proxy (the replacement test below covers the other kinds).
TEST_F(GsettingsDesktop, TheSnapshotSavesTheWebProxyAndTheWholeSetting) {
  struct Case {
    const char* label;
    SystemProxyState user;
    QString proxy, bypass;
  } cases[] = {
      {"a web proxy with two exceptions", webProxy("10.1.2.3", 8080, {"*.local", "169.254/16"}), "10.1.2.3:8080",
       "*.local;169.254/16;"},
      {"an IPv6 proxy", webProxy("fd00::1", 3128, {}), "[fd00::1]:3128", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempIni ini;
    setDesktop(c.user);
    EXPECT_TRUE(ProxyMgr().CheckCurrentProxy());
    expectSnapshot(ini, c.user, {c.proxy, c.bypass, "true", "false", {}});
  }
}

TEST_F(GsettingsDesktop, TheLocalProxyReplacesTheUsersSettingAndTheRevertBringsItBackExactly) {
  struct Case {
    const char* label;
    SystemProxyState user;
    bool keepSaved;
    SavedKeys snapshot;  // the web proxy as the saved keys hold it
  } cases[] = {
      {"separate https proxy, log-off", separateHttpsProxy(), true,
       {"proxy.corp.example:3128", "localhost;*.corp.example;it's,odd;", "true", "false", {}}},
      {"automatic setting (no web proxy), exit", automaticProxy(), false, {"", "", "true", "true", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempIni ini;
    setDesktop(c.user);
    tool({"set", "org.gnome.system.proxy.http", "authentication-password", "'pw-secret'"});
    write_file(dir_ / "argv.log", "", 0666);

    pointAtLocalProxy();
    expectSnapshot(ini, c.user, c.snapshot);
    const std::string during = listing();
    for (const std::string& line : std::vector<std::string>{
             "org.gnome.system.proxy mode 'manual'", "org.gnome.system.proxy.http host '127.0.0.1'",
          "org.gnome.system.proxy.http port " + std::to_string(kLocalProxyPort),
          "org.gnome.system.proxy.https host '127.0.0.1'",
          "org.gnome.system.proxy.https port " + std::to_string(kLocalProxyPort),
          "org.gnome.system.proxy ignore-hosts @as []", "org.gnome.system.proxy.http use-authentication false"})
      EXPECT_NE(during.find(line + "\n"), std::string::npos) << line << "\n" << during;
    EXPECT_EQ(ini.value("Proxy/IsSetGlobalProxy"), "true");

    ProxyMgr().CheckAndRevertSystemProxy(c.keepSaved);
    EXPECT_TRUE(desktop() == c.user) << describe(desktop());
    EXPECT_EQ(get("org.gnome.system.proxy.http", "authentication-password"), "'pw-secret'");
    if (c.keepSaved) {
      EXPECT_EQ(saved(ini).replace, "true");  // the target stays for the next revert
    } else {
      expectEmptied(ini);
    }

    if (c.keepSaved) {
      // The target stays for the exit: it is put back once more, then emptied (the rules of
      // the saved keys are in DesktopProxyRevert below).
      setDesktop(platform_proxy_pointed_at(c.user, "127.0.0.1", kLocalProxyPort, {}));
      ProxyMgr().CheckAndRevertSystemProxy(false);
      EXPECT_TRUE(desktop() == c.user) << describe(desktop());
      expectEmptied(ini);
    }

    // Neither the password nor its key ever reached the tool.
    const std::string argv = read_file(dir_ / "argv.log");
    EXPECT_EQ(argv.find("pw-secret"), std::string::npos) << argv;
    EXPECT_EQ(argv.find("authentication-password"), std::string::npos) << argv;
  }
}

// The revert's rules on what the INI file holds, on the recording backend (the desktop starts
// pointed at the local proxy).
TEST(DesktopProxyRevert, FollowsTheSavedKeys) {
  LogCapture log;
  MemoryCredentialStore store;
  const SystemProxyState local = webProxy("127.0.0.1", kLocalProxyPort, {});
  const std::string damaged = "mode=bogus";
  struct Case {
    const char* label;
    QByteArray ini;
    bool changes;
    SystemProxyState after;  // when it changes
  } cases[] = {
      {"disable in capitals wins over replace",
       "SystemProxy=10.1.2.3:8080\nSystemBypass=\"a.example;b.example;\"\nReplaceSystemProxy=true\n"
       "DisableSystemProxy=TRUE\n",
       true, platform_proxy_turned_off(local, {"a.example", "b.example"})},
      {"replace in capitals puts the saved web proxy back",
       "SystemProxy=10.1.2.3:8080\nSystemBypass=\"*.local;169.254/16;\"\nReplaceSystemProxy=TRUE\n"
       "DisableSystemProxy=false\n",
       true, webProxy("10.1.2.3", 8080, {"*.local", "169.254/16"})},
      {"an IPv6 proxy in brackets",
       "SystemProxy=\"[fd00::1]:3128\"\nReplaceSystemProxy=true\nDisableSystemProxy=false\n", true,
       webProxy("fd00::1", 3128, {})},
      {"a saved proxy without a port gives an empty host",
       "SystemProxy=10.1.2.3\nReplaceSystemProxy=true\nDisableSystemProxy=false\n", true, webProxy("", 0, {})},
      {"a damaged whole setting falls back to the saved web proxy",
       "SystemProxy=10.1.2.3:8080\nReplaceSystemProxy=true\nDisableSystemProxy=false\nSystemProxyState=" +
           QByteArray::fromStdString(damaged) + "\n",
       true, webProxy("10.1.2.3", 8080, {})},
      {"both flags false", "SystemProxy=10.1.2.3:8080\nReplaceSystemProxy=false\nDisableSystemProxy=false\n", false,
       {}},
      {"nothing saved", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingSystemProxy desktop(local);
    TempIni ini("[General]\n" + c.ini + "[Proxy]\nIsSetGlobalProxy=true\n");
    AppStateMgr::SetProxySettings("upstream.example", 3128, "", "", "", "MANUAL");
    ServiceCallLog::Clear();
    EXPECT_TRUE(ProxyMgr().CheckAndRevertSystemProxy(false));
    EXPECT_EQ(ServiceCallLog::Calls(), QStringList{"ProxyMgr::CheckAndRevertSystemProxy(false)"});
    EXPECT_EQ(QNetworkProxy::applicationProxy().hostName(), "upstream.example");
    if (c.changes) {
      ASSERT_EQ(desktop.applied().size(), 1u);
      EXPECT_TRUE(desktop.current() == c.after) << describe(desktop.current());
      expectEmptied(ini);
    } else {
      EXPECT_TRUE(desktop.applied().empty());
    }
    EXPECT_EQ(ini.value("Proxy/IsSetGlobalProxy"), "true");  // the revert never clears it
  }
  EXPECT_TRUE(log.text().contains("Read System Proxy Successful"));
  EXPECT_TRUE(log.text().contains("The saved desktop proxy setting cannot be read"));
}

TEST(DesktopProxyRevert, OnlyTheApplicationProxyWhenTheDesktopWasNotReplaced) {
  MemoryCredentialStore store;
  RecordingSystemProxy desktop(webProxy("127.0.0.1", kLocalProxyPort, {}));
  TempIni ini("[General]\nSystemProxy=10.1.2.3:8080\nReplaceSystemProxy=true\nDisableSystemProxy=false\n"
              "[Proxy]\nIsSetGlobalProxy=false\n");
  QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", kLocalProxyPort));
  EXPECT_TRUE(ProxyMgr().CheckAndRevertSystemProxy(true));
  EXPECT_EQ(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);  // no settings stored
  EXPECT_TRUE(desktop.applied().empty());
  EXPECT_EQ(ini.value("SystemProxy"), "10.1.2.3:8080");
}

TEST(DesktopProxyRevert, ASettingThatCouldNotBePutBackStaysSavedForTheNextStart) {
  LogCapture log;
  MemoryCredentialStore store;
  RecordingSystemProxy desktop(webProxy("127.0.0.1", kLocalProxyPort, {}));
  TempIni ini;
  desktop.set_current(automaticProxy());
  pointAtLocalProxy();
  desktop.fail_with("the desktop settings are locked");
  ProxyMgr().CheckAndRevertSystemProxy(false);
  EXPECT_EQ(saved(ini).replace, "true");
  EXPECT_TRUE(log.text().contains("it stays saved for the next start"));
  desktop.fail_with("");
  ProxyMgr().CheckAndRevertSystemProxy(false);
  EXPECT_TRUE(desktop.current() == automaticProxy());
  expectEmptied(ini);
}

// Without gsettings (no session bus, no backend named) the application keeps what it would set
// in a file of its folder.
TEST(DesktopProxyFileBackend, RecordsWhatWouldBeSet) {
  NoInvokingUser clean;
  TempDir runtime;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv backend("GSETTINGS_BACKEND", nullptr);
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  TempIni ini;
  SessionBackends::Install(ini.folder());
  ASSERT_NE(platform_system_proxy(), nullptr);
  const std::string file = ini.folder().toStdString() + "/system_proxy.state";
  EXPECT_EQ(platform_system_proxy()->describe(), "file " + file);

  pointAtLocalProxy();
  SystemProxyState recorded;
  ASSERT_TRUE(platform_proxy_state_from_text(read_file(file).substr(0, read_file(file).find('\n')), &recorded));
  EXPECT_TRUE(recorded == platform_proxy_pointed_at(SystemProxyState(), "127.0.0.1", kLocalProxyPort, {}));
  EXPECT_EQ(saved(ini).disable, "true");

  ProxyMgr().CheckAndRevertSystemProxy(false);
  ASSERT_TRUE(platform_proxy_state_from_text(read_file(file).substr(0, read_file(file).find('\n')), &recorded));
  EXPECT_TRUE(recorded == SystemProxyState()) << describe(recorded);
  platform_set_system_proxy(nullptr);
  platform_set_credential_store(nullptr);
}

}  // namespace

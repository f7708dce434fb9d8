// The desktop's proxy setting: the settings tool's value notation, the saved state's text
// form, the two changes the program makes, the real gsettings (keyfile backend in a temporary
// config home) and the file backend.
#include "platform/fakes/recording_system_proxy.h"
#include "platform/gvariant_text.h"
#include "platform/session_test_support.h"
#include "platform/system_proxy.h"
#include "platform/user_process.h"
#include "support/peers.h"

#include <gtest/gtest.h>

namespace {

// Checks the proxy setting at each layer it passes through: single values in the settings tool's
// notation, the one-line text of a whole state, the functions that derive a new state from the
// current one, and the backends that read and apply states. busy_manual_state() and auto_state()
// are the shared expected values; the keyfile texts further down spell out the same settings, so a
// change on one side needs the matching change on the other. The gsettings tests run the real tool
// through a logging wrapper, which lets them check both the stored result and the commands used.
const std::vector<std::string> kAwkwardTexts = {
    "", "plain", "it's", "a\"b", "back\\slash", "tab\tline\nfeed", std::string("\x01\x1f\x7f", 3),
    "ünï 秘 🔑", "$(touch x)", "'; mode 'auto'", "x, y", "%41&b=c",
};

// Each text makes the round trip alone and then as an item of one array, where a comma inside an
// item such as "x, y" must not split it and the empty item must survive.
TEST(GVariantText, StringsComeBackAsTheyWereWritten) {
  for (const auto& text : kAwkwardTexts) {
    std::string back;
    ASSERT_TRUE(gvariant_parse_string(gvariant_quote(text), &back)) << gvariant_quote(text);
    EXPECT_EQ(back, text);
  }
  std::vector<std::string> items;
  ASSERT_TRUE(gvariant_parse_string_array(gvariant_string_array(kAwkwardTexts), &items));
  EXPECT_EQ(items, kAwkwardTexts);
}

TEST(GVariantText, ReadsWhatTheToolPrints) {
  struct {
    const char* printed;
    const char* value;
  } strings[] = {
      {"'plain'", "plain"},
      {"\"it's \\\"quoted\\\"\"", "it's \"quoted\""},
      {"'\\u00e9\\U0001F511'", "é🔑"},
      {"  'blanks around'  ", "blanks around"},
  };
  for (const auto& c : strings) {
    std::string value;
    ASSERT_TRUE(gvariant_parse_string(c.printed, &value)) << c.printed;
    EXPECT_EQ(value, c.value);
  }
  for (const char* bad : {"'unterminated", "'a' 'b'", "bare", "'\\u00g1'", "'\\ud800'", ""}) {
    std::string value;
    EXPECT_FALSE(gvariant_parse_string(bad, &value)) << bad;
  }

  // An empty array has no item to show its type, so the tool prints it as "@as []"; the bare "[]"
  // is accepted too.
  struct {
    const char* printed;
    std::vector<std::string> items;
  } arrays[] = {
      {"['localhost', '127.0.0.0/8', '::1']", {"localhost", "127.0.0.0/8", "::1"}},
      {"@as []", {}},
      {"[]", {}},
      {"['x,y', 'é\\n']", {"x,y", "é\n"}},
  };
  for (const auto& c : arrays) {
    // The left-over item shows that the parser replaces the output instead of appending: for "[]"
    // the vector must end up empty.
    std::vector<std::string> items{"stale"};
    ASSERT_TRUE(gvariant_parse_string_array(c.printed, &items)) << c.printed;
    EXPECT_EQ(items, c.items);
  }
  // Commas must stand between items and nowhere else, nothing may follow the closing bracket, and
  // a lone string does not pass as an array of one.
  for (const char* bad : {"['a' 'b']", "['a',]", "[", "['a'] x", "'a'"}) {
    std::vector<std::string> items;
    EXPECT_FALSE(gvariant_parse_string_array(bad, &items)) << bad;
  }

  int number = 0;
  EXPECT_TRUE(gvariant_parse_int("8080", &number));
  EXPECT_EQ(number, 8080);
  // The tool may put the type name before a number, so the "int32" prefix is skipped.
  EXPECT_TRUE(gvariant_parse_int("int32 -1", &number));
  EXPECT_EQ(number, -1);
  // 99999999999 does not fit an int and must be refused, not wrapped; a number inside quotes is a
  // string and is refused as well.
  for (const char* bad : {"80a", "99999999999", "", "'80'"}) EXPECT_FALSE(gvariant_parse_int(bad, &number)) << bad;
  bool flag = false;
  EXPECT_TRUE(gvariant_parse_bool("true", &flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(gvariant_parse_bool("false", &flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(gvariant_parse_bool("True", &flag));
}

// A user's setting with every field away from its default.
SystemProxyState busy_manual_state() {
  SystemProxyState s;
  s.mode = SystemProxyMode::Manual;
  // "it's,odd" combines a quote, which needs escaping, with a comma, and the last entry is an
  // empty host that must not be dropped.
  s.ignore_hosts = {"localhost", "*.corp.example", "10.0.0.0/8", "it's,odd", ""};
  s.use_same_proxy = false;
  s.http = {"proxy.corp.example", 3128};
  s.https = {"secure-proxy.corp.example", 3129};
  s.ftp = {"ftp-proxy.corp.example", 2121};
  s.socks = {"socks.corp.example", 1080};
  s.http_enabled = true;
  s.use_authentication = true;
  // The value holds one backslash. The keyfile and the tool's output double it, which is why the
  // literals for those show four.
  s.authentication_user = "CORP\\jdoe";
  return s;
}

SystemProxyState auto_state() {
  SystemProxyState s;
  s.mode = SystemProxyMode::Auto;
  // The quotes test the tool's notation, while &, = and % test the state text, which uses them for
  // its own structure.
  s.pac_url = "http://wpad.corp.example/proxy.pac?v='1'&x=%20";
  s.ignore_hosts = {"localhost"};
  // kAutoKeyfile names no port for http, so 8080 here has to equal the schema's default, the value
  // ReadsTheDesktopsDefaults also expects.
  s.http = {"stale.example", 8080};  // kept though not in use
  return s;
}

TEST(SystemProxyStateText, HoldsEveryFieldExactly) {
  SystemProxyState unicode;
  unicode.authentication_user = "jürgen & co=1";
  // Hosts made of nothing but punctuation: in the state text & and = shape the fields and % begins
  // an escape, so unescaped entries would change the structure.
  unicode.ignore_hosts = {"%", ",", "&", "="};
  for (const SystemProxyState& state : {SystemProxyState(), busy_manual_state(), auto_state(), unicode}) {
    const std::string text = platform_proxy_state_to_text(state);
    // The file backend stores this text followed by a newline, so the text itself has to stay on
    // one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    SystemProxyState back;
    ASSERT_TRUE(platform_proxy_state_from_text(text, &back)) << text;
    EXPECT_TRUE(back == state) << text;
  }
  // No hosts and one empty host are different settings; if both gave the same text, one of them
  // could not be restored.
  SystemProxyState no_hosts, one_empty_host;
  one_empty_host.ignore_hosts = {""};
  EXPECT_NE(platform_proxy_state_to_text(no_hosts), platform_proxy_state_to_text(one_empty_host));

  const std::string good = platform_proxy_state_to_text(busy_manual_state());
  // The `from` text must occur in the good text: otherwise find() returns npos and replace()
  // throws std::out_of_range. The rows below therefore also pin the field names and their
  // spelling.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each row spoils one thing in a valid text: the case of the mode, a port above 65535, a flag
  // that is neither 0 nor 1, a missing field, an escape without hex digits. A missing field is
  // refused rather than filled with a default.
  for (const std::string& bad : {replaced("mode=manual", "mode=MANUAL"), replaced("http-port=3128", "http-port=70000"),
                                 replaced("&auth=1", "&auth=2"), replaced("&socks-host=socks.corp.example", ""),
                                 replaced("socks.corp", "socks%zzcorp"), std::string("garbage"), std::string()}) {
    SystemProxyState state;
    EXPECT_FALSE(platform_proxy_state_from_text(bad, &state)) << bad;
  }
}

TEST(SystemProxyChanges, PointingAtOurProxyChangesOnlyTheWebProxies) {
  // Same hosts as the manual case but with the mode off. Pointing at our proxy switches the mode
  // to manual, which would bring the old socks and ftp hosts into use if they were kept.
  SystemProxyState stale_none = busy_manual_state();
  stale_none.mode = SystemProxyMode::None;  // socks and ftp hosts left over, not in use
  struct {
    const char* label;
    SystemProxyState current;
    bool keeps_other_proxies;
  } cases[] = {
      {"manual: the user's socks and ftp proxies stay in use", busy_manual_state(), true},
      {"none: left-over hosts must not come into use", stale_none, false},
      {"auto", auto_state(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const SystemProxyState next = platform_proxy_pointed_at(c.current, "127.0.0.1", 45678, {"example.org"});
    EXPECT_EQ(next.mode, SystemProxyMode::Manual);
    EXPECT_TRUE(next.http == (ProxyEndpoint{"127.0.0.1", 45678}));
    EXPECT_TRUE(next.https == (ProxyEndpoint{"127.0.0.1", 45678}));
    EXPECT_EQ(next.ignore_hosts, std::vector<std::string>{"example.org"});
    EXPECT_FALSE(next.use_authentication);  // the user's proxy password must not go to ours
    // The user name and the PAC address are kept although neither is in use now; only the switch
    // for authentication goes off.
    EXPECT_EQ(next.authentication_user, c.current.authentication_user);
    EXPECT_EQ(next.pac_url, c.current.pac_url);
    // The mode of the current state decides, not whether a host is filled in: the manual and the
    // none case hold the same socks host, yet only the first keeps it.
    const ProxyEndpoint expected_other = c.keeps_other_proxies ? c.current.socks : ProxyEndpoint();
    EXPECT_TRUE(next.socks == expected_other);
    EXPECT_TRUE(next.ftp == (c.keeps_other_proxies ? c.current.ftp : ProxyEndpoint()));
  }

  const SystemProxyState off = platform_proxy_turned_off(busy_manual_state(), {"a", "b"});
  EXPECT_EQ(off.mode, SystemProxyMode::None);
  EXPECT_TRUE(off.http == ProxyEndpoint());
  EXPECT_TRUE(off.https == ProxyEndpoint());
  EXPECT_EQ(off.ignore_hosts, (std::vector<std::string>{"a", "b"}));
  // With the mode at none the socks host is not used, so it can stay; only the http and https
  // endpoints are emptied.
  EXPECT_TRUE(off.socks == busy_manual_state().socks);
}

// The real gsettings with its keyfile backend in a temporary config home. The tool is reached
// through a wrapper that records every argument vector it is given.
class GsettingsProxy : public ::testing::Test {
 protected:
  // The root test runs the tool as nobody, who must be able to create files in the config folder
  // and append to the log, hence the open modes. The chmod follows mkdir because the umask trims
  // the mode given to mkdir.
  void SetUp() override {
    if (platform_find_program("gsettings", std::getenv("PATH") ? std::getenv("PATH") : "").empty())
      QORA_SKIP_WITHOUT_PEER("gsettings", "not found on PATH");
    ::mkdir((dir_ / "config").c_str(), 0777);
    ::chmod((dir_ / "config").c_str(), 0777);
    // The wrapper logs one line per call and then replaces itself with the real tool, found
    // through PATH. "$*" joins the arguments with blanks, so quotes seen in the log belong to the
    // values and do not mark argument borders.
    write_file(dir_ / "gsettings", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir_ / "argv.log") +
                                       "'\nexec gsettings \"$@\"\n", 0755);
    write_file(dir_ / "argv.log", "", 0666);
    options_.program = dir_ / "gsettings";
    // The keyfile backend needs no session bus and stores below XDG_CONFIG_HOME, so the settings
    // of the person running the tests stay untouched.
    options_.extra_env = {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + (dir_ / "config")};
  }

  // Replaces the whole stored setting; keys left out of the content fall back to the schema's
  // defaults. A failed ASSERT here leaves only this helper, and the calling test goes on.
  void write_keyfile(const std::string& content) {
    const std::string folder = dir_ / "config/glib-2.0/settings";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    write_file(folder + "/keyfile", content, 0644);
  }

  // What the tool itself says (not through our parser).
  std::string tool_get(const std::string& schema, const std::string& key) {
    // Runs gsettings by its plain name, past the wrapper, so these calls do not show up in
    // argv.log. The result is the first line as printed, quotes included.
    InvokingUser user;
    std::string error;
    platform_invoking_user(&user, &error);
    ProcessSpec spec{{"gsettings", "get", schema, key},
                     platform_user_environment(user, platform_process_environment(), options_.extra_env), ""};
    RunResult run = platform_run_as_user(user, spec, 5000);
    return run.out.substr(0, run.out.find('\n'));
  }
  TempDir dir_{true};
  NoInvokingUser clean_;
  GsettingsProxyOptions options_;
};

// No keyfile has been written at this point, so the values come from the installed schema.
TEST_F(GsettingsProxy, ReadsTheDesktopsDefaults) {
  std::string why;
  ASSERT_TRUE(platform_gsettings_proxy_reachable(options_, &why)) << why;
  GsettingsSystemProxy proxy(options_);
  SystemProxyState state;
  std::string error;
  ASSERT_TRUE(proxy.read(&state, nullptr, &error)) << error;
  EXPECT_EQ(state.mode, SystemProxyMode::None);
  EXPECT_EQ(state.ignore_hosts, (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1"}));
  // The default port is set even though the host is empty, so a nonzero port alone does not mean
  // that a proxy is configured.
  EXPECT_TRUE(state.http == (ProxyEndpoint{"", 8080}));
}

// auto_state() as the desktop wrote it: the http host is left over from an earlier setting.
const char kAutoKeyfile[] =
    "[system/proxy]\n"
    "mode='auto'\n"
    "autoconfig-url=\"http://wpad.corp.example/proxy.pac?v='1'&x=%20\"\n"
    "ignore-hosts=['localhost']\n"
    "\n"
    "[system/proxy/http]\n"
    "host='stale.example'\n";

// Snapshot, point at the local proxy, restore: whatever the user had comes back exactly.
// The user's setting as the desktop wrote it (the keyfile backend's own file): the fields of
// busy_manual_state() and a password.
const char kBusyManualKeyfile[] =
    "[system/proxy]\n"
    "mode='manual'\n"
    "ignore-hosts=['localhost', '*.corp.example', '10.0.0.0/8', 'it\\'s,odd', '']\n"
    "use-same-proxy=false\n"
    "\n"
    "[system/proxy/http]\n"
    "host='proxy.corp.example'\n"
    "port=3128\n"
    "enabled=true\n"
    "use-authentication=true\n"
    "authentication-user='CORP\\\\jdoe'\n"
    "authentication-password='pw-secret\\'1'\n"
    "\n"
    "[system/proxy/https]\n"
    "host='secure-proxy.corp.example'\n"
    "port=3129\n"
    "\n"
    "[system/proxy/ftp]\n"
    "host='ftp-proxy.corp.example'\n"
    "port=2121\n"
    "\n"
    "[system/proxy/socks]\n"
    "host='socks.corp.example'\n"
    "port=1080\n";

// Snapshot, point at the local proxy, restore: whatever the user had comes back exactly, and
// the password is read but never written nor put on a command line.
TEST_F(GsettingsProxy, RestoresTheUsersSettingExactlyAfterReplacingIt) {
  write_keyfile(kBusyManualKeyfile);
  GsettingsSystemProxy proxy(options_);
  std::string error;
  SystemProxyState snapshot;
  SecretText password;
  ASSERT_TRUE(proxy.read(&snapshot, &password, &error)) << error;
  // Ties the keyfile to busy_manual_state(); the comparison after the restore rests on the two
  // being equal.
  ASSERT_TRUE(snapshot == busy_manual_state()) << platform_proxy_state_to_text(snapshot);
  // The password is handed out beside the state, not inside it, so it cannot end up in the saved
  // text. \' in the keyfile is read back as a plain quote.
  EXPECT_EQ(password.str(), "pw-secret'1");

  ASSERT_TRUE(proxy.apply(platform_proxy_pointed_at(snapshot, "127.0.0.1", 45678, {}), &error)) << error;
  EXPECT_EQ(tool_get("org.gnome.system.proxy.https", "host"), "'127.0.0.1'");
  SystemProxyState during;
  // `password` still holds the value from the first read, so finding it empty shows that read()
  // clears it and does not just leave it alone.
  ASSERT_TRUE(proxy.read(&during, &password, &error)) << error;
  EXPECT_TRUE(during.ignore_hosts.empty());
  EXPECT_TRUE(password.empty());  // authentication is off while ours is in place

  ASSERT_TRUE(proxy.apply(snapshot, &error)) << error;
  SystemProxyState back;
  ASSERT_TRUE(proxy.read(&back, &password, &error)) << error;
  EXPECT_TRUE(back == busy_manual_state()) << platform_proxy_state_to_text(back);
  // The password comes back because replacing the setting only switched authentication off; the
  // stored password was not changed.
  EXPECT_EQ(password.str(), "pw-secret'1");
  EXPECT_EQ(tool_get("org.gnome.system.proxy.http", "authentication-user"), "'CORP\\\\jdoe'");

  const std::string argv_log = read_file(dir_ / "argv.log");
  EXPECT_NE(argv_log.find("set org.gnome.system.proxy.http host '127.0.0.1'"), std::string::npos) << argv_log;
  // Command lines can be seen by other processes, so the password must not appear in them. The
  // key's name must be absent too, which means read() has to obtain the value without asking for
  // that key by name.
  EXPECT_EQ(argv_log.find("pw-secret"), std::string::npos) << argv_log;
  EXPECT_EQ(argv_log.find("authentication-password"), std::string::npos) << argv_log;

  // An automatic (PAC) setting comes back the same way.
  write_keyfile(kAutoKeyfile);
  // The keyfile was swapped under the same proxy object, so read() must fetch the stored values
  // again rather than answer from what it applied before.
  ASSERT_TRUE(proxy.read(&snapshot, nullptr, &error)) << error;
  ASSERT_TRUE(snapshot == auto_state());
  ASSERT_TRUE(proxy.apply(platform_proxy_pointed_at(snapshot, "127.0.0.1", 45678, {}), &error)) << error;
  ASSERT_TRUE(proxy.apply(snapshot, &error)) << error;
  EXPECT_EQ(tool_get("org.gnome.system.proxy", "mode"), "'auto'");
  EXPECT_EQ(tool_get("org.gnome.system.proxy", "autoconfig-url"), "\"http://wpad.corp.example/proxy.pac?v='1'&x=%20\"");
}

// Each key is set by a separate call, so other programs can see the steps in between. With the
// mode last, a change from none to manual takes effect only once the hosts and ports are complete.
TEST_F(GsettingsProxy, OnlyChangedKeysAreWrittenAndTheModeLast) {
  write_keyfile(kBusyManualKeyfile);
  GsettingsSystemProxy proxy(options_);
  std::string error;
  ASSERT_TRUE(proxy.apply(platform_proxy_turned_off(busy_manual_state(), {"x"}), &error)) << error;
  std::vector<std::string> sets;
  std::istringstream log(read_file(dir_ / "argv.log"));
  // Keeps only the writes; the other calls in the log, such as those reading the current values,
  // do not matter here.
  for (std::string line; std::getline(log, line);)
    if (line.rfind("set ", 0) == 0) sets.push_back(line);
  // The comparison covers order as well as content. ftp, socks and the authentication keys are
  // missing from the list because turning off leaves them as stored, and a cleared endpoint is
  // written as an empty host with port 0.
  EXPECT_EQ(sets, (std::vector<std::string>{
                      "set org.gnome.system.proxy.http host ''",
                      "set org.gnome.system.proxy.http port 0",
                      "set org.gnome.system.proxy.http enabled false",
                      "set org.gnome.system.proxy.https host ''",
                      "set org.gnome.system.proxy.https port 0",
                      "set org.gnome.system.proxy ignore-hosts ['x']",
                      "set org.gnome.system.proxy mode 'none'",
                  }));
}

// Port 70000 is above 65535. The empty log shows that the state is checked before the tool is run
// at all, so no key can be written ahead of the bad one.
TEST_F(GsettingsProxy, ARefusedStateChangesNothing) {
  write_keyfile(kBusyManualKeyfile);
  GsettingsSystemProxy proxy(options_);
  std::string error;
  EXPECT_FALSE(proxy.apply(platform_proxy_pointed_at(busy_manual_state(), "127.0.0.1", 70000, {}), &error));
  EXPECT_NE(error.find("70000"), std::string::npos) << error;
  EXPECT_EQ(read_file(dir_ / "argv.log"), "");
  EXPECT_EQ(read_file(dir_ / "config/glib-2.0/settings/keyfile"), kBusyManualKeyfile);
}

TEST_F(GsettingsProxy, RootChangesTheSettingOfTheInvokingUserAsThatUser) {
  SKIP_UNLESS_ROOT();
  ScopedEnv pkexec("PKEXEC_UID", "65534");
  GsettingsSystemProxy proxy(options_);
  std::string error;
  // No keyfile exists yet, so this call creates it and its owner tells which user the tool ran as.
  // Created by root, the file would be one the user could not change later.
  ASSERT_TRUE(proxy.apply(auto_state(), &error)) << error;
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "config/glib-2.0/settings/keyfile").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  SystemProxyState state;
  ASSERT_TRUE(proxy.read(&state, nullptr, &error)) << error;
  EXPECT_TRUE(state == auto_state());
}

TEST(SystemProxyChoice, WithoutAUsableGsettingsTheFileBackendIsUsed) {
  TempDir dir;
  NoInvokingUser clean;
  // With the address unset and the runtime folder pointing at an empty directory, a bus of the
  // real session cannot be picked up by accident.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  ScopedEnv backend("GSETTINGS_BACKEND", nullptr);
  // Each row spoils one requirement. The memory backend loses its values when the process ends, so
  // a value set by one gsettings call would be gone in the next; the last row aims the schema
  // search at an empty folder.
  struct {
    const char* label;
    GsettingsProxyOptions gsettings;
    const char* why_part;
  } cases[] = {
      {"not installed", {"/nonexistent/gsettings", {"GSETTINGS_BACKEND=keyfile"}, 5000}, "not installed"},
      {"no session bus", {"gsettings", {}, 5000}, "no session bus"},
      {"a backend that forgets", {"gsettings", {"GSETTINGS_BACKEND=memory"}, 5000}, "memory"},
      {"no proxy schema", {"gsettings", {"GSETTINGS_BACKEND=keyfile", "GSETTINGS_SCHEMA_DIR=" + dir.path(),
                                         "XDG_DATA_DIRS=" + dir.path()}, 5000}, "writable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SystemProxyOptions options;
    options.app_dir = dir.path();
    options.gsettings = c.gsettings;
    std::string why;
    // The fallback means the caller gets a usable proxy in each of these cases; `why` carries the
    // reason gsettings was passed over.
    auto proxy = platform_open_system_proxy(options, &why);
    EXPECT_EQ(proxy->describe(), "file " + (dir / "system_proxy.state"));
    EXPECT_NE(why.find(c.why_part), std::string::npos) << why;
  }
}

TEST(FileSystemProxy, RecordsWhatWouldBeSetAndReadsItBack) {
  TempDir dir;
  const std::string path = dir / "system_proxy.state";
  FileSystemProxy proxy(path);
  SystemProxyState state;
  // Filled beforehand to show that read() empties the password even when there is no file to read.
  SecretText password(std::string("stale"));
  std::string error;
  ASSERT_TRUE(proxy.read(&state, &password, &error)) << error;
  EXPECT_TRUE(state == SystemProxyState());  // nothing recorded: no proxy
  EXPECT_TRUE(password.empty());
  // Reading must not create the file; only apply() does.
  EXPECT_FALSE(file_exists(path));

  const SystemProxyState ours = platform_proxy_pointed_at(busy_manual_state(), "127.0.0.1", 45678, {});
  ASSERT_TRUE(proxy.apply(ours, &error)) << error;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(path), platform_proxy_state_to_text(ours) + "\n");
  // A second object on the same path has no memory of the first, so what it reads must come from
  // the file.
  FileSystemProxy again(path);
  ASSERT_TRUE(again.read(&state, nullptr, &error)) << error;
  EXPECT_TRUE(state == ours);

  // The bad port is refused before the file is touched, so the earlier record is still there
  // afterwards.
  EXPECT_FALSE(proxy.apply(platform_proxy_pointed_at(ours, "127.0.0.1", -1, {}), &error));
  ASSERT_TRUE(again.read(&state, nullptr, &error));
  EXPECT_TRUE(state == ours);

  // A damaged file is an error, unlike a missing one, which reads as no proxy. Treating it as no
  // proxy would hide that the recorded setting was lost.
  write_file(path, "mode=bogus\n", 0600);
  EXPECT_FALSE(proxy.read(&state, nullptr, &error));
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
}

TEST(RecordingSystemProxyFake, KeepsTheAppliedStates) {
  // Nothing may be installed before the fake exists; constructing it is what makes
  // platform_system_proxy() return it.
  EXPECT_EQ(platform_system_proxy(), nullptr);
  RecordingSystemProxy fake(busy_manual_state());
  ASSERT_EQ(platform_system_proxy(), &fake);
  std::string error;
  ASSERT_TRUE(fake.apply(auto_state(), &error));
  SystemProxyState state;
  ASSERT_TRUE(platform_system_proxy()->read(&state, nullptr, &error));
  EXPECT_TRUE(state == auto_state());
  // Only applied states are counted; the one passed to the constructor is not.
  ASSERT_EQ(fake.applied().size(), 1u);
  fake.fail_with("no desktop");
  EXPECT_FALSE(fake.apply(busy_manual_state(), &error));
  EXPECT_EQ(error, "no desktop");
}

}  // namespace

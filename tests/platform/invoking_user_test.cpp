// Who the invoking user is, and the environment a program started as that user gets.
#include "platform/invoking_user.h"
#include "platform/session_test_support.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Checks two steps that run in order: an effective uid and a list of NAME=value entries are
// resolved to an InvokingUser, and that user then shapes the environment of a program to be
// started. The entries are passed in as arguments, so a row can act as root without being root.
// The resolving checks are one table, and the environment checks first resolve a user and then
// compare single variables or the whole list. The rows that need a switch rely on the system
// knowing uid 65534 as nobody.
struct ResolveCase {
  const char* label;
  uid_t euid;
  EnvEntries env;
  bool ok;
  uid_t uid;
  // True when root acts for somebody else: euid 0 with PKEXEC_UID=65534 needs a switch, while euid
  // 0 with PKEXEC_UID=0 does not.
  bool switch_needed;
  // A part of the expected message, looked up only in rows with ok false; for a bad value it names
  // the variable at fault.
  const char* error_part;
};

TEST(InvokingUser, ResolvesFromTheFirstSetSource) {
  const ResolveCase cases[] = {
      {"not root: the current user, whatever is set", kNobody, {"PKEXEC_UID=0", "SUDO_UID=0"}, true, kNobody, false, ""},
      {"root, polkit", 0, {"PKEXEC_UID=65534"}, true, kNobody, true, ""},
      {"root, sudo", 0, {"SUDO_UID=65534"}, true, kNobody, true, ""},
      {"polkit before sudo", 0, {"SUDO_UID=0", "PKEXEC_UID=65534"}, true, kNobody, true, ""},
      {"an empty value is not set", 0, {"PKEXEC_UID=", "SUDO_UID=65534"}, true, kNobody, true, ""},
      {"log-in name", 0, {"LOGNAME=nobody"}, true, kNobody, true, ""},
      {"polkit before the log-in name", 0, {"LOGNAME=root", "PKEXEC_UID=65534"}, true, kNobody, true, ""},
      {"invoked by root itself", 0, {"PKEXEC_UID=0"}, true, 0, false, ""},
      {"nothing set: root itself", 0, {}, true, 0, false, ""},
      {"not a number", 0, {"PKEXEC_UID=abc", "SUDO_UID=65534"}, false, 0, false, "PKEXEC_UID"},
      {"blanks are not digits", 0, {"PKEXEC_UID= 65534"}, false, 0, false, "PKEXEC_UID"},
      {"negative", 0, {"SUDO_UID=-1"}, false, 0, false, "SUDO_UID"},
      {"no such uid: no fall back to root", 0, {"SUDO_UID=123456789"}, false, 0, false, "no known user"},
      {"no such log-in name", 0, {"LOGNAME=no-such-user-here"}, false, 0, false, "LOGNAME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InvokingUser user;
    std::string error;
    // An ASSERT leaves the whole test, so the rows after a wrong result do not run; the trace
    // label tells which row it was.
    ASSERT_EQ(platform_resolve_invoking_user(c.euid, c.env, &user, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(user.uid, c.uid);
    EXPECT_EQ(user.switch_needed, c.switch_needed);
    if (c.switch_needed) {
      // The fixed name works because every row with switch_needed set resolves to uid 65534.
      EXPECT_EQ(user.name, "nobody");
      EXPECT_FALSE(user.home.empty());
      // The primary group has to be in the group list too, not only in gid.
      EXPECT_NE(std::find(user.groups.begin(), user.groups.end(), user.gid), user.groups.end());
    }
  }
}

TEST(UserEnvironment, ASwitchedProgramGetsAFreshEnvironmentWithTheSessionForwarded) {
  InvokingUser nobody;
  std::string error;
  ASSERT_TRUE(platform_resolve_invoking_user(0, {"PKEXEC_UID=65534"}, &nobody, &error)) << error;

  const EnvEntries root_env = {"PATH=/opt/tools/bin:/usr/bin", "HOME=/root", "USER=root", "LOGNAME=root",
                               "DISPLAY=:5", "XAUTHORITY=/run/user/1000/xauth", "WAYLAND_DISPLAY=wayland-0",
                               "LC_ALL=C.UTF-8", "LD_PRELOAD=/tmp/evil.so", "PKEXEC_UID=65534",
                               "QORA_APP_DIR=/secret/app"};
  const EnvEntries env = platform_user_environment(nobody, root_env, {"GSETTINGS_BACKEND=keyfile", "DISPLAY=:7"});
  // The marker keeps a variable that is missing apart from one that is set to an empty value.
  auto value = [&](const char* name) {
    std::string v;
    return platform_env_entry(env, name, &v) ? v : std::string("<unset>");
  };
  EXPECT_EQ(value("HOME"), nobody.home);
  EXPECT_EQ(value("USER"), "nobody");
  EXPECT_EQ(value("LOGNAME"), "nobody");
  EXPECT_EQ(value("PATH"), "/opt/tools/bin:/usr/bin");
  EXPECT_EQ(value("DISPLAY"), ":7");  // extra wins
  EXPECT_EQ(value("XAUTHORITY"), "/run/user/1000/xauth");
  EXPECT_EQ(value("WAYLAND_DISPLAY"), "wayland-0");
  EXPECT_EQ(value("LC_ALL"), "C.UTF-8");
  EXPECT_EQ(value("GSETTINGS_BACKEND"), "keyfile");
  // None of these is forwarded, although all three stand in root_env: a switched program gets
  // chosen variables, not a copy of root's.
  for (const char* dropped : {"LD_PRELOAD", "PKEXEC_UID", "QORA_APP_DIR"}) EXPECT_EQ(value(dropped), "<unset>") << dropped;

  // With no PATH to carry over, a default one is filled in.
  const EnvEntries bare = platform_user_environment(nobody, {}, {});
  std::string path;
  ASSERT_TRUE(platform_env_entry(bare, "PATH", &path));
  EXPECT_EQ(path, "/usr/local/bin:/usr/bin:/bin");
}

TEST(UserEnvironment, TheSessionBusIsFoundInTheForwardedRuntimeFolder) {
  InvokingUser nobody;
  std::string error;
  ASSERT_TRUE(platform_resolve_invoking_user(0, {"PKEXEC_UID=65534"}, &nobody, &error)) << error;
  TempDir runtime;
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string bus = runtime / "bus";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", bus.c_str());
  // Binding creates the socket file at <runtime>/bus, which is enough for the bus to be found;
  // nobody has to listen on it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  std::string address;
  const EnvEntries env = platform_user_environment(nobody, {"XDG_RUNTIME_DIR=" + runtime.path()});
  ASSERT_TRUE(platform_env_entry(env, "DBUS_SESSION_BUS_ADDRESS", &address));
  // No address was passed in, so this one is derived from the runtime folder and the socket in it.
  EXPECT_EQ(address, "unix:path=" + bus);
  // A forwarded address is kept as it is.
  const EnvEntries given = platform_user_environment(
      nobody, {"XDG_RUNTIME_DIR=" + runtime.path(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/elsewhere"});
  ASSERT_TRUE(platform_env_entry(given, "DBUS_SESSION_BUS_ADDRESS", &address));
  EXPECT_EQ(address, "unix:path=/elsewhere");
  ::close(fd);
}

TEST(UserEnvironment, WithoutASwitchTheEnvironmentStaysAsItIs) {
  InvokingUser me;
  std::string error;
  ASSERT_TRUE(platform_resolve_invoking_user(kNobody, {}, &me, &error));
  const EnvEntries env = platform_user_environment(me, {"A=1", "LD_LIBRARY_PATH=/x", "B=2"}, {"B=3", "C=4"});
  // B=3 stands where B=2 stood and C=4 comes last; LD_LIBRARY_PATH stays, since nothing is
  // filtered when the user does not change.
  EXPECT_EQ(env, (EnvEntries{"A=1", "LD_LIBRARY_PATH=/x", "B=3", "C=4"}));
}

}  // namespace
